/*
 * Presents drivers, library files and links as one path tree by keeping a stack of levels, each
 * with a driver, a mount path and a current directory. ChangeDir reduces a path to names and Walk
 * steps through them, pushing and popping levels on the way. File operations other than Move go to
 * the target's directory in BeginOp, act on the last name through the top level's driver, and
 * finish in EndOp, which moves back. Streams handed out are recorded and hold references to the
 * file system; while one lives, level changes and Close are refused.
 */
#include "Core/fs/FileSystem.h"
#include "Core/base/QvObject.h"

#include "Core/fs/FsStreams.h"
#include "Core/fs/PathAlgebra.h"
#include "Core/interfaces/IContainers.h"
#include "Core/interfaces/IPathService.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/ITextCodec.h"
#include "Core/interfaces/ServicePointers.h"

namespace qv {

using Text = FileSystem::Text;

namespace {

// Existing files below this size (256 KiB) are opened as memory copies unless the caller passes
// kNoSmallCopy.
constexpr std::int32_t kSmallFile = 0x40000;
constexpr std::int32_t kLinkTargetMax = 1023;
// A link file is a few lines of text; anything larger is not one.
constexpr std::int32_t kLinkFileMax = 0x10000;

IQvKernel* Kernel() { return Services().kernel; }

// Errors of clean-up steps must not replace the caller's last error.
class ErrorsSuspended {
 public:
  ErrorsSuspended() {
    if (Kernel()) Kernel()->SuspendErrors();
  }
  ~ErrorsSuspended() {
    if (Kernel()) Kernel()->ResumeErrors();
  }
};

template <class I>
ErrorCode CreateByClass(ClassId classId, QvPtr<I>* out) {
  if (!Kernel()) return err::kNotAttached;
  return Kernel()->CreateInstance(out->OutVoid(), classId, I::kIid);
}

bool HasWrite(AccessMode m) { return (m & access::kWrite) != 0; }

// Clearing wipes the version too, so it is set again. The argument is returned so that the call
// can stand inside a GetInfo call.
EntryInfo* ZeroEntry(EntryInfo* info) {
  *info = EntryInfo{};
  info->version = kVersion100;
  return info;
}

void MakeSpecialDirectory(EntryInfo* info) {
  info->type = entrytype::kDirectory | entrytype::kSpecial;
  info->flags = info->attributes = 0;
  info->size = 0;
  info->created = info->accessed = info->modified = 0;
  info->linkTarget[0] = 0;
}

// The part of `current` beyond `mount`, "" or starting with "/".
Text BeyondMount(const Text& current, const Text& mount) {
  // "/" counts as empty, so that "/a" beyond "/" stays "/a". With current "/lib/sub" and mount
  // "/lib" the result is "/sub". Just the lengths are compared: current must lie at or below
  // mount.
  const Text c = current == u"/" ? Text() : current;
  const Text m = mount == u"/" ? Text() : mount;
  return c.size() >= m.size() ? c.substr(m.size()) : Text();
}

Text Parent(const Text& path) {
  std::size_t last = path.find_last_of(u"/\\");
  if (last == Text::npos || last == 0) return u"/";
  return path.substr(0, last);
}

Text WithoutLeadingSeps(const Text& p) {
  std::size_t i = 0;
  while (i < p.size() && paths::IsSep(p[i])) ++i;
  return p.substr(i);
}

// A missing entry was recorded with its name already.
ErrorCode Finish(ErrorCode e) { return e == err::kFileNotFound ? e : RecordError(e); }

std::int32_t LeadingSeps(const Text& p) {
  std::int32_t n = 0;
  while (n < static_cast<std::int32_t>(p.size()) && paths::IsSep(p[n])) ++n;
  return n;
}

}  // namespace

FileSystem::~FileSystem() {
  // Open streams hold references to this object, so none is left when the levels are taken down
  // here.
  ErrorsSuspended quiet;
  PopAbove(-1);
}

// A name is judged by the innermost level, where it lies, while PathsCaseSensitive judges a path
// by levels_[0], where it begins. The kCaseSensitive option overrides both.
bool FileSystem::NamesCaseSensitive() const {
  if (options_ & fsoptions::kCaseSensitive) return true;
  return top_ >= 0 && levels_[top_].local;
}

bool FileSystem::PathsCaseSensitive() const {
  if (options_ & fsoptions::kCaseSensitive) return true;
  return top_ >= 0 && levels_[0].local;
}

bool FileSystem::StreamsAlive() { return streams_ && streams_->GetCount() > 0; }

// Busy and alive streams forbid every change of the level stack.
ErrorCode FileSystem::LevelChange() {
  if (Busy()) return err::kFsBusy;
  if (StreamsAlive()) return err::kStreamsOpen;
  return err::kOk;
}

// ---- levels -----------------------------------------------------------------

void FileSystem::PushLevel(QvPtr<IFileSubsystem> driver, const Text& protocol, const Text& mount) {
  Level level;
  level.capabilities = driver->GetCapabilities();
  // Interfaces the driver does not offer stay null, and operations test them before use. The
  // queries have to come before the driver is moved into the level.
  level.directory = QueryAs<IFsDirectory>(driver.Get());
  level.fileOps = QueryAs<IFsFileOps>(driver.Get());
  level.library = QueryAs<IFsLibrary>(driver.Get());
  level.local = QueryAs<IFsLocal>(driver.Get());
  level.driver = std::move(driver);
  level.protocol = protocol;
  level.mount = mount;
  // This sets the level's own record and does not move the driver; protocol and link callers
  // follow up with SetCurrentDir.
  level.current = mount;
  Moved();
  // Adding a level may move the stored ones, so a Level reference taken before PushLevel must not
  // be used after it.
  if (levels_.size() % 4 == 0) levels_.reserve(levels_.size() + 4);
  levels_.push_back(std::move(level));
  top_ = static_cast<std::int32_t>(levels_.size()) - 1;
}

void FileSystem::PopLevel() {
  if (top_ < 0) return;
  ErrorsSuspended quiet;
  Level& level = levels_[top_];
  // The library is closed before the stream it works on goes back to the parent level. Errors go
  // to NoteLost, because this method has no result to return them in.
  if (level.driver) NoteLost(level.driver->Detach());
  if (level.library) NoteLost(level.library->Close());
  level.library.Reset();
  if (level.enteredStream) {
    if (level.parent >= 0 && levels_[level.parent].directory) {
      // The parent's CloseStream takes over our reference.
      NoteLost(levels_[level.parent].directory->CloseStream(level.enteredStream.Detach()));
    }
    level.enteredStream.Reset();
  }
  level.local.Reset();
  if (level.fileOps) NoteLost(level.fileOps->Flush());
  level.fileOps.Reset();
  level.directory.Reset();
  level.driver.Reset();
  levels_.pop_back();
  top_ = static_cast<std::int32_t>(levels_.size()) - 1;
  Moved();
}

void FileSystem::PopAbove(std::int32_t index) {
  while (top_ > index) PopLevel();
}

ErrorCode FileSystem::CreateProtocolDriver(const Text& protocol, QvPtr<IFileSubsystem>* out) {
  IQvKernel* kernel = Kernel();
  if (!kernel) return err::kNoProtocolDriver;
  char16_t value[kProtocolChars], key[kProtocolChars];
  for (std::int32_t i = 0;; ++i) {
    ClassId id = kernel->EnumClasses(kCategoryFileSubsystem, i);
    if (!id) break;
    if (kernel->GetClassProperty(id, 0, kFsProtocolKey, value, kProtocolChars, key, kProtocolChars) != err::kOk)
      continue;
    if (CompareNames(value, protocol.c_str()) != 0) continue;
    QvPtr<IFileSubsystem> driver;
    // The first class with the right word decides: if it cannot be created, later classes are not
    // tried.
    if (CreateByClass(id, &driver) != err::kOk || !driver) return err::kNoProtocolDriver;
    driver->Attach(mode_, this);
    *out = std::move(driver);
    return err::kOk;
  }
  return err::kNoProtocolDriver;
}

bool FileSystem::ExtensionClaimed(const Text& extension) {
  IQvKernel* kernel = Kernel();
  if (!kernel || extension.empty()) return false;
  char16_t value[kProtocolChars], key[kProtocolChars];
  for (std::int32_t i = 0;; ++i) {
    ClassId id = kernel->EnumClasses(kCategoryFileSubsystem, i);
    if (!id) return false;
    // A driver lists its extensions one per property line; the first line that cannot be read ends
    // its list. Case is ignored here whatever the options say.
    for (std::int32_t line = 0;
         kernel->GetClassProperty(id, line, kFsExtensionKey, value, kProtocolChars, key, kProtocolChars) == err::kOk;
         ++line) {
      if (paths::Compare(value, extension.c_str(), false) == 0) return true;
    }
  }
}

ErrorCode FileSystem::ProbeLibrary(ISeekStream* stream, AccessMode mode, QvPtr<IFileSubsystem>* out) {
  IQvKernel* kernel = Kernel();
  if (!kernel) return err::kNotThisFormat;
  char16_t name[kNameChars] = {};
  std::int32_t kind = 0;
  stream->GetName(name, kNameChars, &kind);
  const Text extension = paths::GetExtension(name);
  // The driver claiming the stream's extension first, then every other one.
  std::vector<ClassId> candidates;
  bool claimed = false;
  char16_t value[kProtocolChars], key[kProtocolChars];
  for (std::int32_t i = 0;; ++i) {
    ClassId id = kernel->EnumClasses(kCategoryFileSubsystem, i);
    if (!id) break;
    bool library = false, claims = false;
    for (std::int32_t line = 0;
         kernel->GetClassProperty(id, line, kFsExtensionKey, value, kProtocolChars, key, kProtocolChars) == err::kOk;
         ++line) {
      // One extension line is enough to make a class a library driver; classes with none are left
      // out of the probing.
      library = true;
      if (!extension.empty() && paths::Compare(value, extension.c_str(), false) == 0) claims = true;
    }
    if (!library) continue;
    // Just the first claiming driver jumps the queue. If A claims nothing and B and C both claim
    // the extension, the order becomes B, A, C.
    if (claims && !claimed) {
      candidates.insert(candidates.begin(), id);
      claimed = true;
    } else {
      candidates.push_back(id);
    }
  }
  for (ClassId id : candidates) {
    QvPtr<IFileSubsystem> driver;
    if (CreateByClass(id, &driver) != err::kOk || !driver) continue;
    QvPtr<IFsLibrary> library = QueryAs<IFsLibrary>(driver.Get());
    if (!library) continue;
    stream->Seek(0, seek::kStart);
    if (library->Probe(stream) != err::kOk) continue;
    driver->Attach(mode, this);
    stream->Seek(0, seek::kStart);
    // Once Probe has accepted the stream, a failing Open ends the search with its own error. A
    // damaged library is thus reported as such, and not handed on to drivers of other formats.
    ErrorCode e = library->Open(stream);
    if (e != err::kOk) {
      driver->Detach();
      return e;
    }
    *out = std::move(driver);
    return err::kOk;
  }
  return err::kNotThisFormat;
}

// ---- opening and closing ------------------------------------------------------

ErrorCode FileSystem::Open(AccessMode mode, const char16_t* path, std::int32_t flags) {
  if (IsOpen()) return RecordError(err::kInUse);
  IQvKernel* kernel = Kernel();
  char16_t buffer[kPathPartChars];
  Text working;
  // A non-empty path is used as given. A null path without kAppDir or kDocuments means the
  // protocol list "//". An empty path, or a null one with such a flag, takes the directory the
  // flags name, or else the kernel's current directory.
  if (path && *path) {
    working = path;
    if (flags & fsopen::kConvertNative) {
      ErrorCode e = paths::ToVfsPath(path, &working);
      if (e != err::kOk) return RecordError(e);
    }
  } else if (!path && !(flags & (fsopen::kAppDir | fsopen::kDocuments))) {
    working = u"//";
  } else {
    if (!kernel) return RecordError(err::kNotAttached);
    ErrorCode e = (flags & fsopen::kAppDir)      ? kernel->GetAppDir(buffer, kPathPartChars, false)
                  : (flags & fsopen::kDocuments) ? kernel->GetDocumentsDir(buffer, kPathPartChars, false)
                                                 : kernel->GetCurrentDir(buffer, kPathPartChars, false);
    if (e != err::kOk) return RecordError(e);
    working = buffer;
  }
  if (!paths::IsProtocolForm(working)) {
    // A relative (or converted native) path is taken against a known
    // directory only when the caller said it may be one.
    ErrorCode e = err::kSyntax;
    if (kernel && (flags & (fsopen::kAppDir | fsopen::kConvertNative))) {
      e = (flags & fsopen::kAppDir) ? kernel->GetAppDir(buffer, kPathPartChars, false)
                                    : kernel->GetCurrentDir(buffer, kPathPartChars, false);
    }
    if (e != err::kOk) return RecordError(e);
    working = paths::MakeAbsolute(working, buffer);
  }
  flags &= ~fsopen::kConvertNative;
  // Opening at "//" and then moving gives the same place but a wider reach: the state becomes
  // kAtRoot, so later calls may change to other protocols. If the move fails, the half-made
  // session is closed and the move's error is the one reported.
  if (flags & fsopen::kViaRoot) {
    ErrorCode e = OpenAt(mode, u"//", flags & ~fsopen::kViaRoot);
    if (e != err::kOk) return RecordError(e);
    e = ChangeDir(working.c_str());
    if (e != err::kOk) {
      ErrorsSuspended quiet;
      Close();
      return RecordError(e);
    }
    return RecordError(err::kOk);
  }
  return RecordError(OpenAt(mode, working, flags));
}

ErrorCode FileSystem::OpenAt(AccessMode mode, const Text& path, std::int32_t flags) {
  Text inner, protocol;
  paths::SplitProtocol(path, &inner, &protocol);
  root_ = path;
  mode_ = mode;
  openFlags_ = flags;
  state_ = kOpening;
  Moved();
  // The form of the path fixes how far later moves may go. Exactly two separators give kAtRoot, a
  // protocol with an empty or "/" inner path gives kAtProtocol, and anything deeper gives
  // kInsideProtocol. ChangeToProtocol, StepUp and CheckLinkTarget rely on this.
  if (path.size() == 2 && paths::IsSep(path[0]) && paths::IsSep(path[1])) {
    state_ |= kAtRoot;
  } else {
    state_ |= (inner.empty() || inner == u"/") ? kAtProtocol : kInsideProtocol;
  }
  top_ = base_ = -1;
  ErrorCode e = ChangeDir(root_.c_str());
  state_ = (state_ & ~kOpening) | kOpen;
  // The opening directory is the floor of the base level.
  if (e == err::kOk && top_ >= 0) {
    // Raising the mount makes this directory the visible root. Opened inside a protocol at "/a/b",
    // the file system reports "/" as its current path, and ".." does not climb to "/a".
    levels_[top_].mount = levels_[top_].current;
    Moved();
  }
  if (e == err::kOk && (flags & fsopen::kCurrentDir) && Kernel()) {
    char16_t current[kPathPartChars];
    e = Kernel()->GetCurrentDir(current, kPathPartChars, false);
    if (e == err::kOk) e = ChangeDir(current);
  }
  if (e != err::kOk) {
    ErrorsSuspended quiet;
    Close();
    return e;
  }
  // Set last, since the moves above may have pushed levels; from here on ".." does not pop this
  // level unless the state is kAtRoot.
  base_ = top_;
  return err::kOk;
}

ErrorCode FileSystem::OpenOnStream(AccessMode mode, ISeekStream* stream, std::int32_t flags) {
  if (IsOpen()) return RecordError(err::kInUse);
  if (!stream) return RecordError(err::kInvalidArg);
  QvPtr<IFileSubsystem> driver;
  ErrorCode e = ProbeLibrary(stream, mode, &driver);
  if (e == err::kNotThisFormat) return RecordError(err::kNoLibraryDriver);
  if (e != err::kOk) return RecordError(e);
  // Members change after the probe has succeeded, so a failed call leaves the object closed. This
  // is why ProbeLibrary takes the mode as an argument.
  mode_ = mode;
  openFlags_ = flags;
  root_.clear();
  state_ = kOpen | kOnStream;
  Moved();
  PushLevel(std::move(driver), kStreamProtocol, u"/");
  levels_[top_].enteredStream = QvPtr<ISeekStream>(stream);
  base_ = top_;
  return RecordError(err::kOk);
}

ErrorCode FileSystem::Close() {
  if (!IsOpen()) return RecordError(err::kOk);
  if (Busy()) return RecordError(err::kFsBusy);
  if (StreamsAlive()) return RecordError(err::kStreamsOpen);
  mode_ = 0;
  PopAbove(-1);
  state_ = 0;
  top_ = base_ = -1;
  Moved();
  // Write failures met while levels or streams were torn down had no caller to go to. They are
  // returned here once and then cleared, so a later session does not inherit them.
  const ErrorCode lost = lostWrite_;
  lostWrite_ = err::kOk;
  return RecordError(lost);
}

// ---- the current directory ---------------------------------------------------

const Text& FileSystem::CurrentPath() {
  // Built on demand and then kept. Code that changes a level's current directory, mount or entered
  // name must call Moved() so that a stale path is not returned.
  if (!pathKnown_) {
    path_ = BuildCurrentPath();
    pathKnown_ = true;
  }
  return path_;
}

Text FileSystem::BuildCurrentPath() {
  if (top_ < 0) return u"//";
  Text joined;
  // Each level adds the name it was entered by and its path beyond the mount. A base mounted at
  // "/data" with current "/data/x", then library "a.lib" at "/in", gives "/x/a.lib/in". The
  // protocol word is added in the kAtRoot state alone.
  for (std::int32_t i = 0; i <= top_; ++i) {
    const Level& level = levels_[i];
    if (!level.enteredName.empty()) joined += u"/" + level.enteredName;
    joined += BeyondMount(level.current, level.mount);
  }
  Text result;
  if (state_ & kAtRoot) {
    paths::Compose(&result, nullptr, joined.c_str(), levels_[0].protocol.c_str());
    if (result.empty()) result = u"//";
  } else {
    result = joined.empty() ? Text(u"/") : joined;
  }
  if (result.size() > 1 && paths::IsSep(result.back()) && result != u"//") result.pop_back();
  return paths::Normalise(result);
}

Text FileSystem::FullPath() {
  if (top_ < 0) return u"//";
  // Unlike BuildCurrentPath, this takes the whole path of level 0 and adds its protocol, so the
  // result does not depend on where the file system was opened. Clone uses it for that reason.
  Text joined = levels_[0].current == u"/" ? Text() : levels_[0].current;
  for (std::int32_t i = 1; i <= top_; ++i) {
    joined += u"/" + levels_[i].enteredName;
    joined += BeyondMount(levels_[i].current, levels_[i].mount);
  }
  Text result;
  paths::Compose(&result, nullptr, joined.c_str(), levels_[0].protocol.c_str());
  return paths::Normalise(result);
}

ErrorCode FileSystem::GetCurrentPath(char16_t* buffer, std::int32_t chars) {
  if (!IsOpen()) return RecordError(err::kNotAttached);
  if (!buffer) return RecordError(err::kInvalidArg);
  return RecordError(paths::ToBuffer(buffer, chars, CurrentPath()));
}

ErrorCode FileSystem::ChangeDir(const char16_t* path) {
  if (!IsOpen()) return RecordError(err::kNotAttached);
  if (!path) return RecordError(err::kInvalidArg);
  Text target = path;
  const std::int32_t seps = LeadingSeps(target);
  if (seps > 2) return RecordError(err::kNotDirectory);
  if (seps == 0) {
    // A relative path is walked as it is, so that a ".." at a level's root
    // reaches the level (leaving it, or refusing at the base).
    return Finish(Walk(paths::Normalise(target)));
  }
  // Going back to where the cursor is (as every file operation does after
  // its work) needs no walk.
  const Text& here = CurrentPath();
  if (target == here) return RecordError(err::kOk);
  // Seen from here, a path below the current one becomes a short walk that keeps the open levels.
  // Separators left in front tell what could not be shared: none means walk from here, one means
  // start again inside the protocol, two mean change the protocol.
  target = paths::MakeRelative(target, here, PathsCaseSensitive());
  if (target.empty()) return RecordError(err::kOk);
  const std::int32_t relSeps = LeadingSeps(target);
  if (relSeps == 0) return Finish(Walk(target));
  if (relSeps == 1) return Finish(ChangeInsideProtocol(target));
  if (relSeps == 2 && paths::IsProtocolForm(target)) return Finish(ChangeToProtocol(target));
  return RecordError(err::kNotDirectory);
}

ErrorCode FileSystem::ChangeInsideProtocol(const Text& path) {
  if (top_ >= 0) {
    // While opening, an absolute path starts at the driver's root. Afterwards it starts at the
    // base level's mount, so "/x" means x below the opening directory. Entered levels above the
    // base are popped first, which needs LevelChange's consent.
    if (Opening()) {
      PopAbove(0);
      Level& first = levels_[0];
      if (first.driver->SetCurrentDir(u"") != err::kOk) return err::kCannotEnter;
      first.current = u"/";
      Moved();
    } else {
      const std::int32_t base = base_ < 0 ? 0 : base_;
      if (top_ > base) {
        ErrorCode e = LevelChange();
        if (e != err::kOk) return e;
        PopAbove(base);
      }
      Level& level = levels_[base];
      // Drivers take paths without a leading separator, and "" for their root; level.current keeps
      // the separator.
      if (level.driver->SetCurrentDir(WithoutLeadingSeps(level.mount).c_str()) != err::kOk)
        return err::kCannotEnter;
      level.current = level.mount;
      Moved();
    }
  }
  return Walk(paths::Normalise(WithoutLeadingSeps(path)));
}

ErrorCode FileSystem::ChangeToProtocol(const Text& path) {
  if (state_ & kOnStream) return err::kNotEnterable;
  ErrorCode e = LevelChange();
  if (e != err::kOk) return e;
  Text inner, protocol;
  paths::SplitProtocol(path, &inner, &protocol);
  // Once open, the protocol can be changed in the kAtRoot state alone. During opening the checks
  // are skipped, because the first protocol has to be entered this way.
  if (!Opening()) {
    if (protocol.empty() && !(state_ & kAtRoot)) return err::kAccessDenied;
    if (state_ & (kAtProtocol | kInsideProtocol)) return err::kCannotEnterLink;
  }
  // From here on the old position is gone. A protocol that cannot be created leaves the file
  // system at "//", so a caller that needs the old place must save the path and return to it. An
  // empty protocol stops here on purpose, at the protocol list.
  PopAbove(-1);
  if (protocol.empty()) return err::kOk;
  QvPtr<IFileSubsystem> driver;
  if (CreateProtocolDriver(protocol, &driver) != err::kOk) return err::kCannotEnter;
  PushLevel(std::move(driver), protocol, u"/");
  if (levels_[top_].driver->SetCurrentDir(u"") != err::kOk) {
    PopLevel();
    return err::kCannotEnter;
  }
  const Text rest = paths::Normalise(WithoutLeadingSeps(inner));
  if (rest.empty()) return err::kOk;
  e = Walk(rest);
  if (e != err::kOk) PopAbove(-1);
  return e;
}

ErrorCode FileSystem::Walk(const Text& relative) {
  bool lastMissing = false;
  // The shortcut may cover the whole path, part of it or nothing; the steps go on from the offset
  // it returns. If a step fails, the cursor stays at the last directory reached, and putting it
  // back is left to the caller.
  std::size_t at = WalkLocal(relative, &lastMissing);
  Text comp;
  std::int32_t seps = 0;
  while (paths::NextComponent(relative, &at, &comp, &seps)) {
    if (comp.empty()) continue;
    ErrorCode e = lastMissing ? StepMissing(comp) : Step(comp);
    if (e != err::kOk) return e;
  }
  return err::kOk;
}

// On the local driver a directory the OS reaches through plain names is the
// one the steps would reach name by name (links and libraries are files, and
// a file on the way fails the OS lookup), so such a path costs one lookup in
// place of two per name. When the whole path fails, what is missing is most
// often its last name: the path before it is tried once more, and the steps
// (which tell what is in the way) take the rest. Gives where they begin;
// *lastMissing tells that the whole path failed for want of its last name,
// which its step need not look up again.
std::size_t FileSystem::WalkLocal(const Text& relative, bool* lastMissing) {
  Level* level = Top();
  if (!level || !level->local || !level->directory || !(mode_ & access::kRead)) return 0;
  Text whole = level->current.empty() ? Text(u"/") : level->current;
  Text before;
  std::size_t last = 0;
  Text comp;
  std::int32_t seps = 0, names = 0;
  // `here` trails `at` by one component. After the loop, `last` is therefore the offset of the
  // final name and `before` is the path without it.
  for (std::size_t at = 0, here = 0; paths::NextComponent(relative, &at, &comp, &seps); here = at) {
    if (comp.empty()) continue;
    // ".." may leave the level and so has to go through StepUp; the whole path is then left to the
    // steps.
    if (comp == u"." || comp == u"..") return 0;
    before = whole;
    last = here;
    paths::Append(whole, comp);
    ++names;
  }
  // A single name costs its step one lookup when it is there, and the
  // attempt would only add to a missing one.
  if (names < 2) return 0;
  ErrorsSuspended quiet;
  const ErrorCode e = level->driver->SetCurrentDir(WithoutLeadingSeps(whole).c_str());
  if (e == err::kOk) {
    level->current = whole;
    Moved();
    return Text::npos;
  }
  // For a/b/c with c missing, the driver is moved to a/b and the offset of c is returned. When the
  // first failure was another error than kFileNotFound, *lastMissing stays false and Step looks
  // the name up itself.
  if (names > 2 && level->driver->SetCurrentDir(WithoutLeadingSeps(before).c_str()) == err::kOk) {
    level->current = before;
    Moved();
    // Below a directory, a path not found is a last name not there.
    *lastMissing = e == err::kFileNotFound;
    return last;
  }
  return 0;
}

ErrorCode FileSystem::StepUp() {
  Level* level = Top();
  if (!level) return err::kNoLevel;
  const Text current = level->current.empty() ? Text(u"/") : level->current;
  // Below the mount, ".." is a plain move to the parent inside the same driver: from "/a/b" to
  // "/a".
  if (!paths::SameName(current, level->mount, PathsCaseSensitive())) {
    const Text parent = Parent(current);
    if (level->driver->SetCurrentDir(parent == u"/" ? u"" : parent.c_str()) != err::kOk) return err::kCannotEnter;
    level->current = parent;
    Moved();
    return err::kOk;
  }
  ErrorCode e = LevelChange();
  if (e != err::kOk) return e;
  // At the mount, ".." means leaving the level. The level beneath still stands in the directory
  // that holds the library or link, so popping is enough. The base level is kept, except while
  // opening or in the kAtRoot state, where leaving it leads to the protocol list.
  if (top_ != base_ || Opening() || (state_ & kAtRoot)) {
    PopLevel();
    return err::kOk;
  }
  return err::kAccessDenied;
}

ErrorCode FileSystem::Step(const Text& name) {
  if (name == u".") return err::kOk;
  if (name == u"..") return StepUp();
  Level* level = Top();
  // With no level, the cursor is at the protocol list and the name is taken as a protocol word.
  if (!level) {
    if (state_ & (kAtProtocol | kInsideProtocol) && !Opening()) return err::kNoLevel;
    return ChangeToProtocol(u"//" + name);
  }
  if (!level->directory) return err::kCannotEnter;
  EntryInfo info;
  if (level->directory->GetInfo(name.c_str(), ZeroEntry(&info)) != err::kOk) return StepMissing(name);
  // An entry that is a file and not a directory can be entered as a library or link alone; one
  // with both bits set is treated as a directory.
  if ((info.type & entrytype::kFile) && !(info.type & entrytype::kDirectory)) return EnterLibrary(name);
  Text next = level->current.empty() ? Text(u"/") : level->current;
  paths::Append(next, name);
  // The driver gets the whole path from its root. level->current follows after the driver has
  // agreed, so the two do not drift apart when the move fails.
  if (level->driver->SetCurrentDir(WithoutLeadingSeps(next).c_str()) != err::kOk) return err::kCannotEnter;
  level->current = next;
  Moved();
  return err::kOk;
}

// A name not in the directory may still be there as a link.
ErrorCode FileSystem::StepMissing(const Text& name) {
  Level* level = Top();
  if (!level || !level->directory) return err::kCannotEnter;
  EntryInfo info;
  // This is how a link shows up in paths under its bare name: "docs" is looked up again as "docs"
  // plus kLinkSuffix. If that is missing too, the error is recorded with the bare name, and Finish
  // leaves that record alone.
  if (level->directory->GetInfo((name + kLinkSuffix).c_str(), ZeroEntry(&info)) == err::kOk)
    return EnterLink(name + kLinkSuffix);
  return RecordErrorF(err::kFileNotFound, name.c_str());
}

ErrorCode FileSystem::EnterLibrary(const Text& name) {
  ErrorCode e = LevelChange();
  if (e != err::kOk) return e;
  if (IsLinkName(name)) return EnterLink(name);
  const std::int32_t parent = top_;
  // The library driver works on a stream of the file, so the parent driver must be able to open
  // streams of its own.
  if (!levels_[parent].directory || !(levels_[parent].capabilities & fscaps::kOwnStreams)) return err::kReadFailed;
  IFsDirectory* dir = levels_[parent].directory.Get();
  AccessMode mode = mode_;
  ISeekStream* stream = nullptr;
  e = dir->OpenStream(mode, name.c_str(), &stream, 0);
  // A file that is write-protected or in use elsewhere may still be readable, so the library is
  // then tried in read mode.
  if (e == err::kSharingViolation || e == err::kAccessDenied) {
    mode = access::kRead;
    e = dir->OpenStream(mode, name.c_str(), &stream, 0);
  }
  if (e != err::kOk || !stream) return err::kReadFailed;
  QvPtr<IFileSubsystem> driver;
  e = ProbeLibrary(stream, mode, &driver);
  if (e == err::kOk && HasWrite(mode) && !(driver->GetCapabilities() & fscaps::kWritable)) {
    // A driver that cannot write gets the file read-only.
    driver->Detach();
    driver.Reset();
    // ProbeLibrary had opened the first driver on this stream. Both are given up, and the
    // read-only stream is probed anew with a fresh driver.
    dir->CloseStream(stream);
    mode = access::kRead;
    stream = nullptr;
    if (dir->OpenStream(mode, name.c_str(), &stream, 0) != err::kOk || !stream) return err::kReadFailed;
    e = ProbeLibrary(stream, mode, &driver);
  }
  if (e != err::kOk) {
    dir->CloseStream(stream);
    return e == err::kNotThisFormat ? err::kNoLibraryDriver : e;
  }
  PushLevel(std::move(driver), kStreamProtocol, u"/");
  Level& level = levels_[top_];
  level.enteredName = name;
  Moved();
  level.parent = parent;
  // Adopt takes over the reference that OpenStream delivered, and PopLevel later passes it to the
  // parent's CloseStream. The parent is kept as an index because the stored levels may move.
  level.enteredStream = QvPtr<ISeekStream>::Adopt(stream);
  return err::kOk;
}

bool FileSystem::IsLinkName(const Text& name) {
  return CompareNames(paths::GetExtension(name).c_str(), kLinkExtension) == 0;
}

ErrorCode FileSystem::ReadLinkTarget(const Text& linkName, Text* target) {
  Level& level = levels_[top_];
  EntryInfo info;
  if (level.directory->GetInfo(linkName.c_str(), ZeroEntry(&info)) != err::kOk) return err::kReadFailed;
  // The size is checked before copying, so a large file that merely has the link extension is not
  // read into memory.
  if (info.size > kLinkFileMax) return err::kEmptyName;
  QvPtr<IMemoryFile> copy;
  if (fsstreams::NewMemoryFile(copy.Out()) != err::kOk || copy->Create() != err::kOk) return err::kReadFailed;
  if (level.directory->CopyToStream(linkName.c_str(), copy.Get()) != err::kOk) return err::kReadFailed;
  copy->Seek(0, seek::kStart);
  QvPtr<ITextCodec> codec;
  if (CreateByClass(kClsTextCodec, &codec) != err::kOk || !codec) return err::kReadFailed;
  if (codec->Attach(copy.Get(), 0, nullptr) != err::kOk) return err::kReadFailed;
  char16_t* text = nullptr;
  std::int32_t chars = 0;
  ErrorCode e = codec->ReadAllUtf16(&text, &chars);
  codec->Close();
  if (e != err::kOk || !text) return err::kEmptyName;
  const Text content(text, static_cast<std::size_t>(chars < 0 ? 0 : chars));
  FreeObjectMemory(Module::Core, text);
  // The first line is not read; "path" = value on a later line names the target.
  std::size_t at = content.find(u'\n');
  target->clear();
  bool found = false;
  while (at != Text::npos && !found) {
    const std::size_t start = at + 1;
    const std::size_t end = content.find(u'\n', start);
    const Text line = content.substr(start, end == Text::npos ? Text::npos : end - start);
    at = end;
    // "path" must begin the line, in lower case, and be followed by blanks or '='. "path = //p/a"
    // yields "//p/a", while "pathname = x" is skipped. The first matching line ends the search
    // even when its value is empty, which is then refused below.
    if (line.compare(0, 4, u"path") != 0) continue;
    std::size_t i = 4;
    if (i < line.size() && line[i] != u' ' && line[i] != u'\t' && line[i] != u'=') continue;
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i >= line.size() || line[i] != u'=') continue;
    ++i;
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    *target = line.substr(i);
    found = true;
  }
  if (target->empty() || target->size() > static_cast<std::size_t>(kLinkTargetMax)) return err::kEmptyName;
  return err::kOk;
}

// A link may not lead where a path could not go.
ErrorCode FileSystem::CheckLinkTarget(const Text& target) {
  if (state_ & kOnStream) return err::kNotEnterable;
  if (state_ & kAtRoot) return err::kOk;
  const Text root = paths::StripTrailingSeps(paths::Normalise(root_));
  const Text t = paths::StripTrailingSeps(target);
  const bool cs = PathsCaseSensitive();
  // The target must equal the opening path or lie below it. With root "//p/a", "//p/a/b" passes;
  // "//p/ab" shares the first five characters but is refused by the next test, because 'b' is no
  // separator.
  if (t.size() < root.size() || paths::CompareN(t.c_str(), root.c_str(), static_cast<std::int32_t>(root.size()), cs))
    return err::kCannotEnterLink;
  if (t.size() > root.size() && !paths::IsSep(t[root.size()]) && !paths::IsSep(root.back()))
    return err::kCannotEnterLink;
  return err::kOk;
}

ErrorCode FileSystem::EnterLink(const Text& linkName) {
  ErrorCode e = LevelChange();
  if (e != err::kOk) return e;
  Text value;
  e = ReadLinkTarget(linkName, &value);
  if (e != err::kOk) return e == err::kReadFailed ? err::kReadFailed : err::kEmptyName;
  // This refers into the level stack, so its directory and protocol are read before PushLevel,
  // which may move the levels.
  const Level& here = levels_[top_];
  Text absolute;
  if (paths::IsProtocolForm(value)) {
    absolute = paths::Normalise(value);
  } else {
    // Without a protocol, a leading separator means the root of the current level's protocol;
    // otherwise the target is relative to the directory holding the link. "x" in a link in "/d"
    // becomes "/d/x".
    Text inner = paths::IsSep(value[0]) ? value : (here.current.empty() ? Text(u"/") : here.current);
    if (!paths::IsSep(value[0])) paths::Append(inner, value);
    paths::Compose(&absolute, nullptr, inner.c_str(), here.protocol.c_str());
    absolute = paths::Normalise(absolute);
  }
  Text inner, protocol;
  paths::SplitProtocol(absolute, &inner, &protocol);
  if (protocol.empty() || inner.empty()) return err::kEmptyName;
  e = CheckLinkTarget(absolute);
  if (e != err::kOk) return e;
  QvPtr<IFileSubsystem> driver;
  if (CreateProtocolDriver(protocol, &driver) != err::kOk) return err::kCannotEnterLink;
  // The link gets a driver of its own, mounted at the target, even for the same protocol. ".." at
  // the target therefore pops the level and returns to the directory holding the link, not to the
  // target's parent.
  const Text mount = paths::StripTrailingSeps(inner);
  PushLevel(std::move(driver), protocol, mount);
  Level& level = levels_[top_];
  if (level.driver->SetCurrentDir(WithoutLeadingSeps(mount).c_str()) != err::kOk) {
    PopLevel();
    return err::kCannotEnter;
  }
  // The suffix is dropped, so paths show the link as a directory. Such a path can be walked again,
  // because StepMissing adds the suffix back.
  level.enteredName = linkName.substr(0, linkName.size() - TextLength(kLinkSuffix));
  Moved();
  return err::kOk;
}

// ---- simple queries -------------------------------------------------------------

ErrorCode FileSystem::GetNativePath(char16_t* buffer, std::int32_t chars) {
  if (!IsOpen()) return RecordError(err::kNotAttached);
  if (!buffer) return RecordError(err::kInvalidArg);
  // The answer is what the driver gives as its native root; nothing of level.current is added
  // here. Drivers without this interface have no native form.
  QvPtr<IFsNativePath> native = top_ >= 0 ? QueryAs<IFsNativePath>(levels_[top_].driver.Get()) : nullptr;
  if (!native) return RecordError(err::kNoFrameworkForm);
  char16_t root[kPathWorkChars];
  ErrorCode e = native->GetNativeRoot(root, kPathWorkChars);
  if (e != err::kOk) return RecordError(e);
  Text t = root;
  while (t.size() > 1 && paths::IsSep(t.back())) t.pop_back();
  return RecordError(paths::ToBuffer(buffer, chars, t));
}

ErrorCode FileSystem::Clone(IFileSystem** out, std::int32_t flags) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = nullptr;
  if (!IsOpen()) return RecordError(err::kNotAttached);
  FileSystem* copy = NewObject<FileSystem>();
  if (!copy) return RecordError(err::kOutOfMemory);
  QvPtr<FileSystem> hold = QvPtr<FileSystem>::Adopt(copy);
  const AccessMode mode = mode_ | ((flags & fsclone::kAddWrite) ? access::kWrite : 0);
  const std::int32_t openFlags = openFlags_ & ~(fsopen::kConvertNative | fsopen::kCurrentDir);
  // Copied before opening, since the case option already affects how the clone walks its path.
  copy->options_ = options_;
  ErrorCode e;
  // The branches differ in the floor the clone gets. On a stream, the same stream is probed again.
  // With kAtCurrent, the current directory becomes the clone's root; with kViaRoot it opens at
  // "//" and may change protocols; otherwise it has the same root and moves to the same place.
  if (state_ & kOnStream) {
    e = copy->OpenOnStream(mode, levels_[0].enteredStream.Get(), openFlags);
    if (e == err::kOk) e = copy->ChangeDir(CurrentPath().c_str());
  } else if (flags & fsclone::kAtCurrent) {
    e = copy->Open(mode, FullPath().c_str(), openFlags);
  } else if (flags & fsclone::kViaRoot) {
    e = copy->Open(mode, u"//", openFlags);
    if (e == err::kOk) e = copy->ChangeDir(FullPath().c_str());
  } else {
    e = copy->Open(mode, root_.c_str(), openFlags);
    if (e == err::kOk) e = copy->ChangeDir(CurrentPath().c_str());
  }
  if (e != err::kOk) return RecordError(e);
  *out = hold.Detach();
  return RecordError(err::kOk);
}

ErrorCode FileSystem::Flush() {
  ErrorCode first = err::kOk;
  // Inner levels go first, because a library writes into a stream of the level below it. A failure
  // does not stop the loop, and the first error is the one returned.
  for (std::int32_t i = top_; i >= 0; --i) {
    if (!levels_[i].fileOps) continue;
    ErrorCode e = levels_[i].fileOps->Flush();
    if (first == err::kOk) first = e;
  }
  return RecordError(first);
}

std::int32_t FileSystem::GetOptions() { return options_; }

ErrorCode FileSystem::SetOptions(std::int32_t value, std::int32_t mask) {
  // Bits outside the mask keep their value: options 0101 with value 0010 and mask 0011 become
  // 0110.
  options_ = (options_ & ~mask) | (value & mask);
  return RecordError(err::kOk);
}

AccessMode FileSystem::GetMode() { return mode_; }

ErrorCode FileSystem::GetVolumeName(char16_t* buffer, std::int32_t chars) {
  if (!buffer) return RecordError(err::kInvalidArg);
  if (!IsOpen()) return RecordError(err::kNotAttached);
  if (top_ < 0) return RecordError(BoundedCopy(buffer, chars, u"<protocol list>"));
  return RecordError(levels_[top_].driver->GetName(buffer, chars));
}

std::uint32_t FileSystem::GetCapabilities() {
  if (!IsOpen()) {
    RecordError(err::kNotAttached);
    return 0;
  }
  RecordError(err::kOk);
  // At the protocol list 0 is a valid answer; the recorded error tells it from the 0 of a closed
  // file system.
  return top_ >= 0 ? levels_[top_].capabilities : 0;
}

ErrorCode FileSystem::MakeAbsolute(char16_t* out, std::int32_t chars, const char16_t* path) {
  if (!IsOpen()) return RecordError(err::kNotAttached);
  if (!out || !path) return RecordError(err::kInvalidArg);
  return RecordError(paths::ToBuffer(out, chars, paths::MakeAbsolute(path, CurrentPath())));
}

ErrorCode FileSystem::MakeRelative(char16_t* out, std::int32_t chars, const char16_t* path) {
  if (!IsOpen()) return RecordError(err::kNotAttached);
  if (!out || !path) return RecordError(err::kInvalidArg);
  return RecordError(paths::ToBuffer(out, chars, paths::MakeRelative(path, CurrentPath(), PathsCaseSensitive())));
}

ErrorCode FileSystem::Match(const char16_t* name, const char16_t* pattern) {
  if (!IsOpen()) return RecordError(err::kNotAttached);
  if (!name || !pattern) return RecordError(err::kInvalidArg);
  // Success is recorded before matching, so a name that does not match is a plain answer and not a
  // recorded error.
  RecordError(err::kOk);
  return paths::MatchName(name, pattern, NamesCaseSensitive());
}

std::int32_t FileSystem::CompareNames(const char16_t* a, const char16_t* b) {
  if (!IsOpen()) return RecordError(err::kNotAttached);
  if (!a || !b) return RecordError(err::kInvalidArg);
  return paths::Compare(a, b, NamesCaseSensitive());
}

std::int32_t FileSystem::CompareNamesN(const char16_t* a, const char16_t* b, std::int32_t n) {
  if (!IsOpen()) return RecordError(err::kNotAttached);
  if (!a || !b) return RecordError(err::kInvalidArg);
  return paths::CompareN(a, b, n, NamesCaseSensitive());
}

// ---- file operations --------------------------------------------------------------

ErrorCode FileSystem::BeginOp(const char16_t* path, bool writes, Target* target) {
  if (!IsOpen()) return err::kNotAttached;
  if (writes && !HasWrite(mode_)) return err::kNotWritable;
  if (!path || !*path) return err::kInvalidArg;
  target->fs = this;
  target->path = path;
  Text normal = paths::Normalise(path);
  if (normal.size() > 1 && paths::IsSep(normal.back()) && normal != u"//") normal = paths::StripTrailingSeps(normal);
  Text dir;
  paths::Split(normal, &target->name, &dir);
  if (target->name.size() >= static_cast<std::size_t>(kNameChars)) return err::kBufferTooSmall;
  if (target->name.empty()) return err::kInvalidArg;
  // For a path directly below a root the split leaves no directory, yet it must not be taken
  // relative to the current one: "/x" is looked up in "/".
  if (dir.empty() && paths::IsSep(normal[0])) dir = paths::IsProtocolForm(normal) ? u"//" : u"/";
  if (!dir.empty()) {
    target->saved = CurrentPath();
    // Busy makes LevelChange refuse, so this move can change directories but not enter or leave a
    // level. A path that crosses such a boundary comes back as kFsBusy.
    state_ |= kBusy;
    ErrorCode e = ChangeDir(dir.c_str());
    state_ &= ~kBusy;
    target->moved = true;
    if (e != err::kOk) {
      {
        ErrorsSuspended quiet;
        ChangeDir(target->saved.c_str());
      }
      target->moved = false;
      // Just a read-only file system not opened on a stream gets a temporary one; with write
      // access kFsBusy is returned, and the caller has to use ChangeDir to get there first.
      if (e != err::kFsBusy || HasWrite(mode_) || (state_ & kOnStream)) return e;
      // The directory lies across a library or link boundary: a temporary
      // file system with the same root reaches it without moving this one.
      FileSystem* temporary = NewObject<FileSystem>();
      if (!temporary) return err::kOutOfMemory;
      target->temporary = QvPtr<IFileSystem>::Adopt(temporary);
      temporary->options_ = options_;
      e = temporary->OpenAt(mode_, root_, 0);
      // The temporary is not busy, so it may enter libraries and links. It starts at the root,
      // hence the directory made absolute against the saved path.
      if (e == err::kOk) e = temporary->ChangeDir(paths::MakeAbsolute(dir, target->saved).c_str());
      if (e != err::kOk) return e;
      target->fs = temporary;
    }
  }
  // At the protocol list there is no driver to ask, and callers index levels_ with top_ once
  // BeginOp has succeeded.
  if (target->fs->top_ < 0) return RecordErrorF(err::kFileNotFound, path);
  return err::kOk;
}

ErrorCode FileSystem::EndOp(Target* target, ErrorCode result) {
  // A driver knows the bare name; the error is recorded again here with the path the caller gave.
  // The last line returns these two codes without recording them a second time, which would lose
  // the path.
  if (result == err::kFileNotFound || result == err::kCannotOpenSource)
    RecordErrorF(result, target->path.c_str());
  // A stream opened through the temporary holds its own reference, so the temporary lives on until
  // that stream is destroyed.
  target->temporary.Reset();
  if (target->moved) {
    ErrorCode restored;
    if (result == err::kOk) {
      restored = ChangeDir(target->saved.c_str());
    } else {
      ErrorsSuspended quiet;
      restored = ChangeDir(target->saved.c_str());
    }
    // A cursor left elsewhere must not go unnoticed.
    if (restored != err::kOk) return RecordError(restored);
  }
  return result == err::kFileNotFound || result == err::kCannotOpenSource ? result : RecordError(result);
}

void FileSystem::Classify(EntryInfo* info) {
  const Text name = info->name;
  if (name == u"." || name == u"..") {
    MakeSpecialDirectory(info);
    return;
  }
  // The extension alone decides; the content is not probed. Step asks the driver directly and
  // still sees a file there, which is what leads it to EnterLibrary.
  if ((info->type & entrytype::kFile) && ExtensionClaimed(paths::GetExtension(name))) {
    info->type = (info->type & ~entrytype::kFile) | entrytype::kDirectory | entrytype::kContainer;
  }
}

ErrorCode FileSystem::GetInfo(const char16_t* path, EntryInfo* info) {
  if (info && !VersionSupported(info->version)) return RecordError(err::kBadVersion);
  Target t;
  ErrorCode e = BeginOp(path, false, &t);
  if (e != err::kOk) return EndOp(&t, e);
  EntryInfo local;
  // Callers such as Exists want just the result, so the driver fills a local entry when info is
  // null.
  EntryInfo* answer = info ? info : ZeroEntry(&local);
  if (t.name == u"." || t.name == u"..") {
    BoundedCopy(answer->name, kEntryNameChars, t.name.c_str());
    MakeSpecialDirectory(answer);
    return EndOp(&t, err::kOk);
  }
  // The level comes from t.fs and not from this object, because BeginOp may have reached the
  // directory through a temporary file system.
  Level& level = t.fs->levels_[t.fs->top_];
  if (!level.directory) return EndOp(&t, err::kNotSupported);
  e = level.directory->GetInfo(t.name.c_str(), answer);
  if (e == err::kOk) {
    if (!answer->name[0]) BoundedCopy(answer->name, kEntryNameChars, t.name.c_str());
    t.fs->Classify(answer);
  }
  return EndOp(&t, e);
}

ErrorCode FileSystem::SetInfo(const char16_t* path, const EntryInfo* info) {
  if (!path || !info) return RecordError(err::kInvalidArg);
  if (!VersionSupported(info->version)) return RecordError(err::kBadVersion);
  Target t;
  ErrorCode e = BeginOp(path, true, &t);
  if (e != err::kOk) return EndOp(&t, e);
  Level& level = t.fs->levels_[t.fs->top_];
  // Drivers without IFsFileOps cannot change anything; this and the other changing operations then
  // answer kNotSupported. The result still passes through EndOp, without which the cursor would
  // stay in the target's directory.
  return EndOp(&t, level.fileOps ? level.fileOps->SetInfo(t.name.c_str(), info) : err::kNotSupported);
}

ErrorCode FileSystem::MakeDir(const char16_t* path) {
  Target t;
  ErrorCode e = BeginOp(path, true, &t);
  if (e != err::kOk) return EndOp(&t, e);
  Level& level = t.fs->levels_[t.fs->top_];
  return EndOp(&t, level.fileOps ? level.fileOps->MakeDir(t.name.c_str()) : err::kNotSupported);
}

ErrorCode FileSystem::RemoveDir(const char16_t* path) {
  Target t;
  ErrorCode e = BeginOp(path, true, &t);
  if (e != err::kOk) return EndOp(&t, e);
  Level& level = t.fs->levels_[t.fs->top_];
  return EndOp(&t, level.fileOps ? level.fileOps->RemoveDir(t.name.c_str()) : err::kNotSupported);
}

ErrorCode FileSystem::Rename(const char16_t* from, const char16_t* to) { return Move(from, to); }

ErrorCode FileSystem::Exists(const char16_t* path) {
  if (!path) return RecordError(err::kInvalidArg);
  return RecordError(GetInfo(path, nullptr) == err::kOk ? err::kOk : err::kFileNotFound);
}

ErrorCode FileSystem::WriteFile(const char16_t* path, IReadStream* source, std::int32_t flags) {
  if (!source) return RecordError(err::kInvalidArg);
  Target t;
  ErrorCode e = BeginOp(path, true, &t);
  if (e != err::kOk) return EndOp(&t, e);
  Level& level = t.fs->levels_[t.fs->top_];
  return EndOp(&t, level.fileOps ? level.fileOps->WriteFromStream(t.name.c_str(), source, flags)
                                 : err::kNotSupported);
}

ErrorCode FileSystem::DeleteFile(const char16_t* path) {
  Target t;
  ErrorCode e = BeginOp(path, true, &t);
  if (e != err::kOk) return EndOp(&t, e);
  Level& level = t.fs->levels_[t.fs->top_];
  return EndOp(&t, level.fileOps ? level.fileOps->DeleteFile(t.name.c_str()) : err::kNotSupported);
}

ErrorCode FileSystem::ReadFile(const char16_t* path, IWriteStream* destination, std::int32_t flags) {
  if (!destination) return RecordError(err::kInvalidArg);
  // Declared outside the block because path points into it for the rest of the call.
  Text converted;
  if ((flags & 1) && path) {
    ErrorCode e = paths::ToVfsPath(path, &converted);
    if (e != err::kOk) return RecordError(e);
    path = converted.c_str();
  }
  Target t;
  ErrorCode e = BeginOp(path, false, &t);
  if (e != err::kOk) return EndOp(&t, e);
  Level& level = t.fs->levels_[t.fs->top_];
  return EndOp(&t, level.directory ? level.directory->CopyToStream(t.name.c_str(), destination)
                                   : err::kNotSupported);
}

ErrorCode FileSystem::Move(const char16_t* from, const char16_t* to) {
  if (!IsOpen()) return RecordError(err::kNotAttached);
  if (!HasWrite(mode_)) return RecordError(err::kNotWritable);
  if (!from || !to || !*from || !*to) return RecordError(err::kInvalidArg);
  Text fromName, fromDir, toName, toDir;
  paths::Split(paths::StripTrailingSeps(paths::Normalise(from)), &fromName, &fromDir);
  paths::Split(paths::StripTrailingSeps(paths::Normalise(to)), &toName, &toDir);
  if (fromName.empty() || toName.empty()) return RecordError(err::kInvalidArg);
  const Text saved = CurrentPath();
  auto restore = [&] {
    ErrorsSuspended quiet;
    ChangeDir(saved.c_str());
  };
  // The levels are compared by identity: two libraries share a protocol word.
  ErrorCode e = fromDir.empty() ? err::kOk : ChangeDir(fromDir.c_str());
  if (e != err::kOk || top_ < 0) {
    restore();
    return RecordError(err::kCannotEnter);
  }
  // Held by reference because restore() may pop the level they came from. Keeping the driver alive
  // also ensures that a new driver cannot get the same address and pass the comparison below.
  QvPtr<IFileSubsystem> sourceDriver = levels_[top_].driver;
  QvPtr<IFsFileOps> sourceOps = levels_[top_].fileOps;
  Text sourcePath = levels_[top_].current.empty() ? Text(u"/") : levels_[top_].current;
  EntryInfo info;
  e = levels_[top_].directory ? levels_[top_].directory->GetInfo(fromName.c_str(), ZeroEntry(&info))
                              : err::kNotSupported;
  if (e != err::kOk) {
    restore();
    return RecordError(e);
  }
  // Going back first makes a relative `to` start from the caller's directory and not from the
  // source's.
  restore();
  e = toDir.empty() ? err::kOk : ChangeDir(toDir.c_str());
  if (e != err::kOk || top_ < 0) {
    restore();
    return RecordError(err::kCannotEnter);
  }
  // Entering a library creates a new driver, so a move between two paths that both enter the same
  // library from outside counts as different volumes. From inside that library it is one level.
  const bool sameLevel = levels_[top_].driver.Get() == sourceDriver.Get();
  Text targetPath = levels_[top_].current.empty() ? Text(u"/") : levels_[top_].current;
  restore();
  if (!sameLevel) return RecordError(err::kDifferentVolumes);
  if (!sourceOps) return RecordError(err::kNotSupported);
  paths::Append(sourcePath, fromName);
  paths::Append(targetPath, toName);
  const bool directory = (info.type & entrytype::kDirectory) != 0;
  return RecordError(directory ? sourceOps->RenameDir(sourcePath.c_str(), targetPath.c_str())
                               : sourceOps->MoveFile(sourcePath.c_str(), targetPath.c_str()));
}

// ---- streams ------------------------------------------------------------------------

ErrorCode FileSystem::MakeStreamList() {
  if (streams_) return err::kOk;
  ErrorCode e = CreateByClass(kClsRecordList, &streams_);
  if (e == err::kOk && streams_) e = streams_->Init(sizeof(StreamRecord), 4);
  if (e != err::kOk) streams_.Reset();
  return e;
}

ErrorCode FileSystem::OpenStream(AccessMode mode, const char16_t* path, IFile** out, std::int32_t flags) {
  if (!IsOpen()) return RecordError(err::kNotAttached);
  if (mode == 0 && HasWrite(mode_)) return RecordError(err::kAccessDenied);
  if (!path || !out) return RecordError(err::kInvalidArg);
  *out = nullptr;
  if ((flags & (fsstream::kCreate | fsstream::kCreateNew)) && !HasWrite(mode)) return RecordError(err::kInvalidArg);
  ErrorCode e = MakeStreamList();
  if (e != err::kOk) return RecordError(e);
  Target t;
  e = BeginOp(path, HasWrite(mode), &t);
  if (e != err::kOk) return EndOp(&t, e);
  FileSystem* fs = t.fs;
  Level& level = fs->levels_[fs->top_];
  if (!level.directory) return EndOp(&t, err::kNotSupported);
  EntryInfo info;
  const bool exists = level.directory->GetInfo(t.name.c_str(), ZeroEntry(&info)) == err::kOk;
  // For a missing file kCreateNew becomes kCreate; an existing one is refused unless kOverwrite is
  // given too.
  if (flags & fsstream::kCreateNew) {
    if (!exists) {
      flags |= fsstream::kCreate;
    } else if (!(flags & fsstream::kOverwrite)) {
      return EndOp(&t, RecordError(err::kAlreadyExists));
    }
  }
  // With kSmallFile at 262144, an existing file of 262143 bytes is copied and one of 262144 is
  // not. info.size is read after `exists`, since a failed lookup leaves it without meaning.
  const bool memoryCopy = (flags & fsstream::kMemoryCopy) ||
                          (!(flags & fsstream::kNoSmallCopy) && exists && info.size < kSmallFile);
  // The caller gets a memory copy or the driver's own stream. The record
  // keeps a reference to a driver stream only behind a copy.
  QvPtr<IMemoryFile> copy;
  QvPtr<ISeekStream> driverStream;
  QvPtr<ISeekStream> scratch;
  const bool ownStreams = (level.capabilities & fscaps::kOwnStreams) != 0;
  // A copy for reading needs no driver stream. The content is written into one memory file, and a
  // second one is opened on it in the caller's mode, because the stream handed out must refuse the
  // writes that filling needs.
  if (memoryCopy && !HasWrite(mode)) {
    QvPtr<IMemoryFile> filled;
    if (fsstreams::NewMemoryFile(filled.Out()) != err::kOk || filled->Create() != err::kOk)
      return EndOp(&t, err::kCannotOpen);
    filled->SetName(t.path.c_str(), namekind::kFramework);
    e = level.directory->CopyToStream(t.name.c_str(), filled.Get());
    if (e != err::kOk) return EndOp(&t, e);
    // A stream opened to read takes no writes.
    filled->Seek(0, seek::kStart);
    if (fsstreams::NewMemoryFile(copy.Out()) != err::kOk || copy->OpenStream(mode, filled.Get()) != err::kOk)
      return EndOp(&t, err::kCannotOpen);
    // Otherwise filling the copy could count as a change when StreamDestroyed flushes it.
    copy->ClearChanged();
  } else if (ownStreams) {
    e = level.directory->OpenStream(mode, t.name.c_str(), driverStream.Out(), flags);
    if (e != err::kOk) return EndOp(&t, e);
    // A copy for writing sits on top of the driver's stream, which stays open behind it.
    // StreamDestroyed flushes the copy before it closes the driver's stream.
    if (memoryCopy) {
      e = fsstreams::NewMemoryFile(copy.Out());
      if (e == err::kOk) e = copy->OpenStream(mode, driverStream.Get());
      if (e != err::kOk) {
        level.directory->CloseStream(driverStream.Detach());
        return EndOp(&t, err::kCannotOpen);
      }
    }
  } else if (HasWrite(mode)) {
    // Nothing would carry the changes back to such a driver.
    return EndOp(&t, err::kNotSupported);
  } else {
    ISeekStream* fill = nullptr;
    // Such a driver can copy content out but not open it. A memory file receives it or, when the
    // level was entered through a stream, a sub-stream of that one.
    if (memoryCopy || !level.enteredStream) {
      if (fsstreams::NewMemoryFile(copy.Out()) != err::kOk || copy->Create() != err::kOk)
        return EndOp(&t, err::kCannotOpen);
      fill = copy.Get();
    } else {
      if (level.enteredStream->OpenSubStream(scratch.Out(), access::kFull, -1, -1) != err::kOk || !scratch)
        return EndOp(&t, err::kCannotOpen);
      fill = scratch.Get();
    }
    if (exists && level.directory->CopyToStream(t.name.c_str(), fill) != err::kOk) return EndOp(&t, err::kCannotOpen);
  }
  // Every stream handed out here is a LocalFile or a MemoryFile: both are IFile.
  IFile* handed = copy ? static_cast<IFile*>(copy.Get())
                       : static_cast<IFile*>(driverStream ? driverStream.Get() : scratch.Get());
  handed->Seek(0, seek::kStart);
  // This pointer is the tag under which the record is found again; the destroying event delivers
  // the same interface to StreamDestroyed.
  QvPtr<IComponentInfo> identity = QueryAs<IComponentInfo>(handed);
  StreamRecord record{fs, driverStream.Get(), copy.Get()};
  if (!identity || !Kernel() ||
      streams_->Append(&record, reinterpret_cast<std::uintptr_t>(identity.Get())) != err::kOk) {
    // The copy goes first, since it may still work on the driver's stream.
    if (driverStream) {
      copy.Reset();
      level.directory->CloseStream(driverStream.Detach());
    }
    return EndOp(&t, err::kOutOfMemory);
  }
  Kernel()->SubscribeObject(kEventDestroying, identity.Get(), reinterpret_cast<std::uintptr_t>(this),
                            &FileSystem::OnStreamDestroying);
  // One reference keeps this object, which owns the stream list and receives the event; the other
  // keeps fs, whose driver serves the stream. When both are the same object it is counted twice,
  // and StreamDestroyed releases it twice.
  AddRef();
  fs->AddRef();
  if (copy) {
    driverStream.Detach();  // now held by the record
    *out = static_cast<IFile*>(copy.Detach());
  } else if (driverStream) {
    *out = static_cast<IFile*>(driverStream.Detach());
  } else {
    *out = static_cast<IFile*>(scratch.Detach());
  }
  return EndOp(&t, err::kOk);
}

void FileSystem::OnStreamDestroying(std::uintptr_t user, std::int32_t, IComponentInfo* object) {
  reinterpret_cast<FileSystem*>(user)->StreamDestroyed(object);
}

void FileSystem::StreamDestroyed(IComponentInfo* object) {
  // FindTag also places the list's cursor, which the next two calls rely on.
  if (!streams_ || streams_->FindTag(reinterpret_cast<std::uintptr_t>(object)) != err::kOk) {
    RecordError(err::kInvalidArg);
    return;
  }
  StreamRecord record{};
  streams_->GetAtCursor(&record);
  streams_->RemoveAtCursor();
  {
    ErrorsSuspended quiet;
    // The copy is flushed and closed while the driver's stream is still open, as changes may have
    // to be written through it.
    if (record.copy) {
      NoteLost(record.copy->Flush());
      record.copy->Close();
    }
    if (record.driverStream) {
      FileSystem* target = record.target;
      // Open streams forbid level changes, so the target's top level is still the one that opened
      // this stream.
      IFsDirectory* dir = target->top_ >= 0 ? target->levels_[target->top_].directory.Get() : nullptr;
      // A driver stream handed out directly is the object being destroyed:
      // the driver's release must meet the guard, not free it again.
      if (!record.copy) record.driverStream->AddRef();
      if (dir) {
        NoteLost(dir->CloseStream(record.driverStream));
      } else {
        record.driverStream->Release();
      }
    }
  }
  Kernel()->Unsubscribe(object, reinterpret_cast<std::uintptr_t>(this), &FileSystem::OnStreamDestroying);
  // The target goes first because the record came from this object. Release() on this object must
  // be the last step: it may destroy the object.
  record.target->Release();
  Release();
}

void CreateFileSystem(IComponentInfo** out) {
  FileSystem* fs = NewObject<FileSystem>();
  *out = fs ? fs->Descriptor() : nullptr;
}

}  // namespace qv
