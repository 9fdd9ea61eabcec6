/*
 * Serves one directory level of the local disk through POSIX calls, on paths built as UTF-16 and
 * converted to UTF-8 just before use. SetCurrentDir chooses the directory, and most name-based
 * calls pass through Prepare, which checks arguments, attachment and access and joins the name to
 * current_; moves take full driver paths through DriverPath instead. An empty current_ stands for
 * the drive list, the directories under "/", where writing by name is refused. GetInfo leaves a
 * one-shot probe that lets an immediately following SetCurrentDir or OpenStream skip its own stat.
 * Enumeration runs BeginEnum, optionally FilterNames, NextEntry until it fails, then EndEnum.
 */
#include "Core/fs/LocalFileSubsystem.h"
#include "Core/base/QvObject.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "Core/fs/FsStreams.h"
#include "Core/fs/PathAlgebra.h"
#include "Core/interfaces/IPathService.h"
#include "Core/platform/NativeText.h"
#include "Core/platform/PlatformLayer.h"

namespace qv {

namespace {

using Text = std::u16string;

// Entry sizes are signed 32-bit values, so StatAt caps larger files at this number.
constexpr std::int32_t kMaxSize = 0x7fffffff;

struct NativeInfo {
  bool directory;
  bool regular;  // a FIFO, socket or device is neither
  std::uint32_t attributes;
  std::int32_t size;
  TimeValue created, accessed, modified;
};

// Times are microseconds since the Unix epoch: 1 s and 500000 ns become 1000500. Nanoseconds below
// a microsecond are dropped.
TimeValue ToTime(const statx_timestamp& t) {
  return static_cast<TimeValue>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

timespec ToTimespec(TimeValue t) {
  TimeValue seconds = t / 1000000, micros = t % 1000000;
  // Division rounds toward zero, but tv_nsec must not be negative, so a second is borrowed: t = -1
  // gives 0 s and -1 µs, which becomes -1 s and 999999000 ns.
  if (micros < 0) {
    seconds -= 1;
    micros += 1000000;
  }
  return timespec{static_cast<time_t>(seconds), static_cast<long>(micros * 1000)};
}

ErrorCode OsError(ErrorCode fallback) { return PlatformLayer::MapWin32Error(-1, fallback); }

// UTF-8 form for an OS call; a path the OS could not take whole is refused.
ErrorCode ToOs(const Text& path, std::string* out) {
  char buffer[PATH_MAX];
  ErrorCode e = NativeText::ToUtf8(buffer, PATH_MAX, path.c_str());
  if (e != err::kOk) return e;
  *out = buffer;
  return err::kOk;
}

// Looks up path relative to dirFd, which an absolute path ignores. Links are followed, so a link
// is described by its target. A missing entry and a path that runs through a non-directory both
// give kFileNotFound, which callers treat apart from other failures.
ErrorCode StatAt(int dirFd, const char* path, NativeInfo* info) {
  struct statx st {};
  if (statx(dirFd, path, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? err::kFileNotFound : OsError(err::kSystem);
  info->directory = S_ISDIR(st.stx_mode);
  info->regular = S_ISREG(st.stx_mode);
  // Read-only reflects the owner's write bit alone, the same bit SetInfo puts back when the
  // attribute is cleared.
  info->attributes = (info->directory ? fsattr::kDirectory : 0) | ((st.stx_mode & S_IWUSR) ? 0 : fsattr::kReadOnly);
  // The comparison is made unsigned and before the cast: a file of 3000000000 bytes reports
  // 2147483647 instead of a negative size.
  info->size = st.stx_size > static_cast<std::uint64_t>(kMaxSize) ? kMaxSize : static_cast<std::int32_t>(st.stx_size);
  info->modified = ToTime(st.stx_mtime);
  info->accessed = ToTime(st.stx_atime);
  // Not every file system records a birth time; the returned mask tells, and the modification time
  // stands in when it is absent.
  info->created = (st.stx_mask & STATX_BTIME) ? ToTime(st.stx_btime) : info->modified;
  return err::kOk;
}

ErrorCode Stat(const Text& path, NativeInfo* info) {
  std::string os;
  ErrorCode e = ToOs(path, &os);
  return e != err::kOk ? e : StatAt(AT_FDCWD, os.c_str(), info);
}

// A missing entry is reported with its path as the message argument.
ErrorCode Missing(const Text& path) { return RecordErrorF(err::kFileNotFound, path.c_str()); }

// Only a regular file is read as a file: a FIFO or a device would block the
// open or read as something else, a directory reads as nothing.
ErrorCode NotRegular(const Text& path) { return RecordErrorF(err::kWrongKind, path.c_str()); }

// Leaves the name alone: NextEntry has already written it and GetInfo writes it afterwards.
void FillEntry(EntryInfo* info, const NativeInfo& n) {
  info->type = n.directory ? entrytype::kDirectory : entrytype::kFile;
  info->flags = 0;
  info->attributes = n.attributes;
  info->size = n.directory ? 0 : n.size;
  info->created = n.created;
  info->accessed = n.accessed;
  info->modified = n.modified;
}

// Drives carry no sizes or times, so the drive list can be built without a stat for entries whose
// kind readdir already gives.
void FillDrive(EntryInfo* info) {
  info->type = entrytype::kDirectory | entrytype::kSpecial;
  info->flags = entryflags::kDrive;
  info->attributes = 0;
  info->size = 0;
  info->created = info->accessed = info->modified = 0;
}

// A name must be one component: no separator, not "." or "..". A colon is
// an ordinary character: there are no drive letters.
bool SingleComponent(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (paths::IsSep(c)) return false;
  return true;
}

bool IsDirectory(const Text& path) {
  NativeInfo n;
  return Stat(path, &n) == err::kOk && n.directory;
}

bool Exists(const Text& path) {
  NativeInfo n;
  return Stat(path, &n) == err::kOk;
}

// A drive is a directory directly under "/".
bool IsDrive(const Text& name) { return SingleComponent(name) && IsDirectory(u"/" + name); }

}  // namespace

LocalFileSubsystem::~LocalFileSubsystem() { StopEnum(); }

// Returns to the idle state, and may be called when nothing is open. delivered_ is -1 while idle
// and counts entries from 0 during a search. The filter goes with the search, so it cannot reach
// the next listing.
void LocalFileSubsystem::StopEnum() {
  if (search_) closedir(search_);
  search_ = nullptr;
  delivered_ = -1;
  keep_ = nullptr;
  keepUser_ = nullptr;
}

// Call this after BeginEnum, which clears any filter through StopEnum. The user pointer is only
// borrowed and must stay valid until the enumeration ends; ListCurrent passes its query this way.
void LocalFileSubsystem::FilterNames(NameFilter keep, const void* user) {
  keep_ = keep;
  keepUser_ = user;
}

// Common gate for calls that take a name in the current directory. It records its own errors, so
// callers return the result unchanged. With current_ "/home/a/" the name "x.txt" gives
// "/home/a/x.txt"; no separator is added because current_ ends with one.
ErrorCode LocalFileSubsystem::Prepare(const char16_t* name, Need need, Text* native, std::string* os) {
  // Dropped before any check, so even a refused write leaves no remembered state behind.
  if (need == Need::Write) probed_ = false;
  if (!name || !*name) return RecordError(err::kInvalidArg);
  if (!owner_) return RecordError(err::kNotAttached);
  if (!SingleComponent(name)) return RecordError(err::kInvalidArg);
  if (need == Need::Read && !(mode_ & access::kRead)) return RecordError(err::kAccessDenied);
  if (need == Need::Write && (!(mode_ & access::kWrite) || AtDriveList())) return RecordError(err::kAccessDenied);
  *native = (AtDriveList() ? Text(u"/") : current_) + name;
  ErrorCode e = ToOs(*native, os);
  return e != err::kOk ? RecordError(e) : err::kOk;
}

// Rebuilds a driver path with one "/" before each component and none at the end: "//a//b/" becomes
// "/a/b". "." and ".." are refused, not resolved, and a path of separators alone is invalid.
// Errors are returned unrecorded, for the caller to record.
ErrorCode LocalFileSubsystem::DriverPath(const char16_t* path, Text* native, std::string* os) {
  if (!path || !*path) return err::kInvalidArg;
  const std::u16string_view p(path);
  native->clear();
  for (std::size_t at = 0; at < p.size();) {
    // Leading and doubled separators name nothing.
    while (at < p.size() && paths::IsSep(p[at])) ++at;
    std::size_t end = at;
    while (end < p.size() && !paths::IsSep(p[end])) ++end;
    // Reached after trailing separators, when no further component follows.
    if (end == at) break;
    if (!SingleComponent(p.substr(at, end - at))) return err::kInvalidArg;
    *native += u'/';
    native->append(p, at, end - at);
    at = end;
  }
  if (native->empty()) return err::kInvalidArg;
  return ToOs(*native, os);
}

ErrorCode LocalFileSubsystem::Attach(AccessMode mode, IFileSystem* owner) {
  probed_ = false;
  mode_ = mode;
  owner_ = owner;
  return RecordError(err::kOk);
}

// A null owner_ marks the driver as detached; Prepare, PrepareMove and BeginEnum then answer
// kNotAttached.
ErrorCode LocalFileSubsystem::Detach() {
  probed_ = false;
  StopEnum();
  owner_ = nullptr;
  return RecordError(err::kOk);
}

ErrorCode LocalFileSubsystem::GetName(char16_t* buffer, std::int32_t chars) {
  return RecordError(BoundedCopy(buffer, chars, kDescription.name));
}

std::uint32_t LocalFileSubsystem::GetCapabilities() { return kCapabilities; }

AccessMode LocalFileSubsystem::GetMode() { return mode_; }

// Hands the probe over once. Without one the result has an empty native path, which can match no
// real path since those start with "/". Calls that could change or outdate the answer clear
// probed_ as well.
LocalFileSubsystem::Probe LocalFileSubsystem::TakeProbe() {
  if (!probed_) return Probe{};
  probed_ = false;
  return std::move(probe_);
}

// Takes a full driver path, not a step relative to the present directory. current_ changes only
// after the target is accepted, so a failed call leaves the old directory in place.
ErrorCode LocalFileSubsystem::SetCurrentDir(const char16_t* path) {
  const Probe probe = TakeProbe();
  if (!path) return RecordError(err::kInvalidArg);
  // An empty path or one of separators alone selects the drive list.
  if (std::u16string_view(path).find_first_not_of(u"/\\") == std::u16string_view::npos) {
    current_.clear();
    return RecordError(err::kOk);
  }
  Text native;
  std::string os;
  ErrorCode e = DriverPath(path, &native, &os);
  if (e != err::kOk) return RecordError(e);
  // The step into a directory GetInfo has just found needs no second look.
  if (probe.directory && probe.native == native) {
    // The closing "/" is part of what current_ means: Prepare appends names to it directly and
    // GetNativeRoot cuts it off.
    current_ = std::move(native);
    current_ += u'/';
    return RecordError(err::kOk);
  }
  NativeInfo n;
  // The drive check below isolates the first component: in "/home/a" the next "/" is at 5, so 4
  // units from index 1 give "home". In "/home" none is found, and the huge count takes the rest.
  e = StatAt(AT_FDCWD, os.c_str(), &n);
  // A directory reached through the path proves its first component a
  // drive; only a failure needs the separate check, which answers first.
  if (!(e == err::kOk && n.directory) && !IsDrive(native.substr(1, native.find(u'/', 1) - 1)))
    return RecordError(err::kNotDirectory);
  if (e == err::kFileNotFound) return Missing(native);
  if (e != err::kOk) return RecordError(e);
  if (!n.directory) return RecordError(err::kNotDirectory);
  current_ = std::move(native);
  current_ += u'/';
  return RecordError(err::kOk);
}

// Turns "/home/a/" into "/home/a". The drive list has no native form here, so NativeIdentity fails
// for it and RealPath builds its textual identity instead.
ErrorCode LocalFileSubsystem::GetNativeRoot(char16_t* buffer, std::int32_t chars) {
  if (!buffer) return RecordError(err::kInvalidArg);
  if (AtDriveList()) return RecordError(err::kNoFrameworkForm);
  return RecordError(BoundedCopy(buffer, chars, current_.substr(0, current_.size() - 1).c_str()));
}

ErrorCode LocalFileSubsystem::BeginEnum() {
  probed_ = false;
  if (!owner_) return RecordError(err::kNotAttached);
  if (!(mode_ & access::kRead)) return RecordError(err::kAccessDenied);
  // Ends a previous search first, which would otherwise leak its directory handle, and clears its
  // filter.
  StopEnum();
  std::string os;
  ErrorCode e = ToOs(AtDriveList() ? Text(u"/") : current_, &os);
  if (e != err::kOk) return RecordError(e);
  search_ = opendir(os.c_str());
  if (!search_) return RecordError(errno == ENOENT ? err::kFileNotFound : OsError(err::kSystem));
  delivered_ = 0;
  return RecordError(err::kOk);
}

// The end of the directory is reported as kFileNotFound, as is a call with no search open. Entries
// that cannot be described are skipped without ending the listing.
ErrorCode LocalFileSubsystem::NextEntry(EntryInfo* info) {
  probed_ = false;
  if (!info) return RecordError(err::kInvalidArg);
  if (!search_) return RecordError(err::kFileNotFound);
  while (dirent* d = readdir(search_)) {
    // Names starting with "." are hidden (and include "." and "..").
    if (d->d_name[0] == '.') continue;
    // The filter sees the raw bytes before conversion and stat, so a rejected name costs neither.
    if (keep_ && !keep_(keepUser_, d->d_name)) continue;
    // A name that does not fit an entry could not be addressed again.
    if (NativeText::FromUtf8(info->name, kEntryNameChars, d->d_name) != err::kOk) continue;
    if (AtDriveList()) {
      // A drive needs only its kind, which the entry tells unless it is a
      // link or the file system keeps no kinds.
      bool drive = d->d_type == DT_DIR;
      if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
        NativeInfo n;
        // Resolving the name against the open directory needs no full path, and following links
        // makes a link to a directory count as a drive.
        drive = StatAt(dirfd(search_), d->d_name, &n) == err::kOk && n.directory;
      }
      if (!drive) continue;
      FillDrive(info);
    } else {
      NativeInfo n;
      if (StatAt(dirfd(search_), d->d_name, &n) != err::kOk) continue;  // vanished or unreadable
      FillEntry(info, n);
    }
    ++delivered_;
    return RecordError(err::kOk);
  }
  return RecordError(err::kFileNotFound);
}

ErrorCode LocalFileSubsystem::EndEnum() {
  probed_ = false;
  StopEnum();
  return RecordError(err::kOk);
}

// With a null info this is a pure existence test. Either way a definite answer is kept as the
// probe for the next call.
ErrorCode LocalFileSubsystem::GetInfo(const char16_t* name, EntryInfo* info) {
  probed_ = false;
  Text native;
  std::string os;
  ErrorCode e = Prepare(name, Need::Read, &native, &os);
  if (e != err::kOk) return e;
  if (AtDriveList()) {
    if (!IsDrive(name)) return Missing(native);
    probe_ = Probe{native, true, true, false};
    probed_ = true;
    if (info) {
      FillDrive(info);
      BoundedCopy(info->name, kEntryNameChars, name);
    }
    return RecordError(err::kOk);
  }
  NativeInfo n;
  e = StatAt(AT_FDCWD, os.c_str(), &n);
  // Absence is remembered as well as presence, so OpenStream can go straight to creating the file.
  // Other failures prove neither and leave no probe.
  if (e == err::kOk || e == err::kFileNotFound) {
    probe_ = Probe{native, e == err::kOk, e == err::kOk && n.directory, e == err::kOk && n.regular};
    probed_ = true;
  }
  if (e == err::kFileNotFound) return Missing(native);
  if (e != err::kOk) return RecordError(e);
  if (info) {
    FillEntry(info, n);
    BoundedCopy(info->name, kEntryNameChars, name);
  }
  return RecordError(err::kOk);
}

ErrorCode LocalFileSubsystem::CopyToStream(const char16_t* name, IWriteStream* destination) {
  probed_ = false;
  if (!destination) return RecordError(err::kInvalidArg);
  Text native;
  std::string os;
  ErrorCode e = Prepare(name, Need::Read, &native, &os);
  if (e != err::kOk) return e;
  NativeInfo n;
  // A failed stat is not reported here; the open that follows decides.
  if (StatAt(AT_FDCWD, os.c_str(), &n) == err::kOk && !n.regular) return NotRegular(native);
  // The local file refuses a missing file itself.
  QvPtr<ILocalFile> file;
  e = fsstreams::OpenNative(access::kRead, native, 0, file.Out());
  if (e == err::kWrongKind) return NotRegular(native);  // replaced since it was looked at
  if (e != err::kOk) return RecordErrorF(err::kCannotOpenSource, native.c_str());
  return RecordError(fsstreams::Copy(destination, file.Get(), 0));
}

ErrorCode LocalFileSubsystem::OpenStream(AccessMode mode, const char16_t* name, ISeekStream** out,
                                         std::int32_t flags) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = nullptr;
  // Taken before Prepare, which discards the probe when write access is asked for.
  const Probe probe = TakeProbe();
  Text native;
  std::string os;
  ErrorCode e = Prepare(name, (mode & access::kWrite) ? Need::Write : Need::Read, &native, &os);
  if (e != err::kOk) return e;
  // For a read-write mode Prepare has tested only the write side; this compares the full requested
  // mode with the driver's.
  if (paths::CheckAccess(mode_, mode) != err::kOk) return RecordError(err::kAccessDenied);
  // Zeroed because the stat is skipped when the probe matches, and fills nothing when it fails.
  NativeInfo n{};
  const bool known = !probe.native.empty() && probe.native == native;
  const bool exists = known ? probe.found : StatAt(AT_FDCWD, os.c_str(), &n) == err::kOk;
  const bool directory = known ? probe.directory : n.directory;
  const bool reading = !(mode & access::kWrite);
  std::int32_t openFlags = 0;
  // The order picks the error: a directory opened for reading is not regular and gives kWrongKind,
  // while one opened for writing gets past that test and gives kWrongType. A missing file needs
  // kCreate even for reading, and truncation applies only when writing.
  if (!exists) {
    if (!(flags & fsstream::kCreate)) return RecordErrorF(err::kSourceAccess, name);
    openFlags |= openflags::kCreate;
  } else if (reading && !(known ? probe.regular : n.regular)) {
    return NotRegular(native);
  } else if (directory) {
    return RecordError(err::kWrongType);
  } else if ((flags & fsstream::kOverwrite) && !reading) {
    openFlags |= openflags::kTruncate;
  }
  // The holder owns the stream until Detach passes its reference to the caller, who gives it back
  // through CloseStream.
  QvPtr<ILocalFile> file;
  e = fsstreams::OpenNative(mode, native, openFlags, file.Out());
  if (e == err::kWrongKind) return NotRegular(native);
  if (e != err::kOk) return RecordErrorF(err::kCannotOpenSource, native.c_str());
  *out = file.Detach();
  return RecordError(err::kOk);
}

// The reference is released even when the flush fails, so the caller must not use the stream
// afterwards.
ErrorCode LocalFileSubsystem::CloseStream(ISeekStream* stream) {
  probed_ = false;
  if (!stream) return RecordError(err::kInvalidArg);
  // The flush result is the write-back result; it must reach the caller.
  ErrorCode e = stream->Flush();
  stream->Release();
  return RecordError(e);
}

// Nothing to do at driver level: CloseStream and WriteFromStream flush the streams themselves.
ErrorCode LocalFileSubsystem::Flush() { return RecordError(err::kOk); }

// Applies only the parts named in changeMask: times, then attributes, then name. The rename comes
// last because the earlier steps address the entry by its old path. Parts already applied stay
// when a later one fails.
ErrorCode LocalFileSubsystem::SetInfo(const char16_t* name, const EntryInfo* info) {
  if (!name || !info) return RecordError(err::kInvalidArg);
  Text native;
  std::string os;
  ErrorCode e = Prepare(name, Need::Write, &native, &os);
  if (e != err::kOk) return e;
  NativeInfo n;
  e = StatAt(AT_FDCWD, os.c_str(), &n);
  if (e == err::kFileNotFound) return Missing(native);
  if (e != err::kOk) return RecordError(e);
  if (info->changeMask & changemask::kTimes) {
    // The kernel keeps no settable creation time: access and write times are set.
    const timespec times[2] = {ToTimespec(info->accessed), ToTimespec(info->modified)};
    if (utimensat(AT_FDCWD, os.c_str(), times, 0) != 0) return RecordError(OsError(err::kSystem));
  }
  if (info->changeMask & changemask::kAttributes) {
    struct stat st {};
    if (stat(os.c_str(), &st) != 0) return RecordError(OsError(err::kSystem));
    mode_t bits = st.st_mode & 07777;
    // Setting read-only clears every write bit, clearing it restores only the owner's: 0666
    // becomes 0444 and then 0644. The other mode bits are kept.
    bits = (info->attributes & fsattr::kReadOnly) ? (bits & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (bits | S_IWUSR);
    if (chmod(os.c_str(), bits) != 0) return RecordError(OsError(err::kSystem));
  }
  // The new name must be one component, so a rename stays within the directory. rename() would
  // replace an existing file, so an occupied name is refused, the entry's present one included.
  if (info->changeMask & changemask::kName) {
    if (!SingleComponent(info->name)) return RecordError(err::kInvalidArg);
    Text target = current_ + info->name;
    std::string osTarget;
    e = ToOs(target, &osTarget);
    if (e != err::kOk) return RecordError(e);
    if (Exists(target)) return RecordError(err::kAlreadyExists);
    if (rename(os.c_str(), osTarget.c_str()) != 0) return RecordError(OsError(err::kSystem));
  }
  return RecordError(err::kOk);
}

ErrorCode LocalFileSubsystem::MakeDir(const char16_t* name) {
  Text native;
  std::string os;
  ErrorCode e = Prepare(name, Need::Write, &native, &os);
  if (e != err::kOk) return e;
  if (Exists(native)) return RecordError(err::kAlreadyExists);
  // The process umask narrows 0777 to the actual permissions.
  if (mkdir(os.c_str(), 0777) != 0) return RecordError(err::kSystem);
  return RecordError(err::kOk);
}

ErrorCode LocalFileSubsystem::RemoveDir(const char16_t* name) {
  Text native;
  std::string os;
  ErrorCode e = Prepare(name, Need::Write, &native, &os);
  if (e != err::kOk) return e;
  NativeInfo n;
  e = StatAt(AT_FDCWD, os.c_str(), &n);
  if (e == err::kFileNotFound) return Missing(native);
  if (e != err::kOk) return RecordError(e);
  if (!n.directory) return RecordError(err::kWrongType);
  // rmdir() removes only an empty directory; contents make the call fail.
  if (rmdir(os.c_str()) != 0) return RecordError(OsError(err::kSystem));
  return RecordError(err::kOk);
}

// Shared checks for both kinds of move. The paths start at the driver's root and do not depend on
// current_. Success is returned unrecorded because Rename records the final result.
ErrorCode LocalFileSubsystem::PrepareMove(const char16_t* from, const char16_t* to, Text* source, Text* target) {
  probed_ = false;
  if (!from || !*from || !to || !*to) return RecordError(err::kInvalidArg);
  if (!owner_) return RecordError(err::kNotAttached);
  if (!(mode_ & access::kWrite)) return RecordError(err::kAccessDenied);
  // The converted text is not used; converting both paths here proves they have an OS form, which
  // Rename relies on.
  std::string os;
  ErrorCode e = DriverPath(from, source, &os);
  if (e == err::kOk) e = DriverPath(to, target, &os);
  if (e != err::kOk) return RecordError(e);
  if (!Exists(*source)) return Missing(*source);
  // rename() would replace an empty directory or a file: an existing target is refused.
  if (Exists(*target)) return RecordError(err::kExists);
  return err::kOk;
}

// Expects paths accepted by PrepareMove, so the conversions are not checked again. rename() does
// not cross file systems: such a move fails and nothing is copied.
ErrorCode LocalFileSubsystem::Rename(const Text& source, const Text& target) {
  std::string a, b;
  ToOs(source, &a);
  ToOs(target, &b);
  if (rename(a.c_str(), b.c_str()) != 0) return RecordError(OsError(err::kSystem));
  return RecordError(err::kOk);
}

ErrorCode LocalFileSubsystem::RenameDir(const char16_t* from, const char16_t* to) {
  Text source, target;
  const ErrorCode e = PrepareMove(from, to, &source, &target);
  return e != err::kOk ? e : Rename(source, target);
}

ErrorCode LocalFileSubsystem::WriteFromStream(const char16_t* name, IReadStream* source, std::int32_t flags) {
  if (!source) return RecordError(err::kInvalidArg);
  Text native;
  std::string os;
  ErrorCode e = Prepare(name, Need::Write, &native, &os);
  if (e != err::kOk) return e;
  NativeInfo n;
  const bool exists = StatAt(AT_FDCWD, os.c_str(), &n) == err::kOk;
  // Bit 0 of flags permits replacing an existing file, which is then truncated and rewritten in
  // place.
  if (exists && !(flags & 1)) return RecordError(err::kAlreadyExists);
  if (exists && n.directory) return RecordError(err::kWrongType);
  QvPtr<ILocalFile> file;
  e = fsstreams::OpenNative(access::kFull, native, exists ? openflags::kTruncate : openflags::kCreate, file.Out());
  if (e != err::kOk) return RecordError(e);
  e = fsstreams::Copy(file.Get(), source, 0);
  // Flushed even after a failed copy, but the copy's error, being the first cause, is the one
  // reported.
  ErrorCode flushed = file->Flush();
  return RecordError(e != err::kOk ? e : flushed);
}

ErrorCode LocalFileSubsystem::DeleteFile(const char16_t* name) {
  Text native;
  std::string os;
  ErrorCode e = Prepare(name, Need::Write, &native, &os);
  if (e != err::kOk) return e;
  NativeInfo n;
  e = StatAt(AT_FDCWD, os.c_str(), &n);
  if (e == err::kFileNotFound) return Missing(native);
  if (e != err::kOk) return RecordError(e);
  // Directories are left to RemoveDir.
  if (n.directory) return RecordError(err::kWrongType);
  if (unlink(os.c_str()) != 0) return RecordError(OsError(err::kSystem));
  return RecordError(err::kOk);
}

ErrorCode LocalFileSubsystem::MoveFile(const char16_t* from, const char16_t* to) {
  Text source, target;
  const ErrorCode e = PrepareMove(from, to, &source, &target);
  if (e != err::kOk) return e;
  // For "/a/b.txt" the cut is 2 and the parent "/a"; for "/b.txt" it is 0, where an empty parent
  // would be no path, so "/" is used. DriverPath guarantees that a "/" is found.
  const std::size_t cut = target.find_last_of(u'/');
  const Text parent = cut == 0 ? Text(u"/") : target.substr(0, cut);
  NativeInfo n;
  // Checking the parent first separates a missing one (kWrongKind) from one that is no directory
  // (kWrongType).
  if (Stat(parent, &n) != err::kOk) return RecordError(err::kWrongKind);
  if (!n.directory) return RecordError(err::kWrongType);
  return Rename(source, target);
}

namespace {

// Fails on a null path, one without a native form, or one that cannot be examined, such as a
// missing file.
bool Identity(const char16_t* path, struct stat* st) {
  char16_t native[kPathWorkChars];
  std::string os;
  return path && PlatformLayer::FrameworkToNativePath(native, kPathWorkChars, path) == err::kOk &&
         ToOs(native, &os) == err::kOk && ::stat(os.c_str(), st) == 0;
}

}  // namespace

// Compares files, not spellings: symbolic and hard links to one file count as the same. The device
// is needed too, since inode numbers repeat between file systems. If either file cannot be
// examined the answer is false.
bool SameLocalFile(const char16_t* a, const char16_t* b) {
  struct stat first {}, second {};
  return Identity(a, &first) && Identity(b, &second) && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// A null *out is the only sign that the driver could not be allocated.
void CreateLocalFileSubsystem(IComponentInfo** out) {
  LocalFileSubsystem* driver = NewObject<LocalFileSubsystem>();
  *out = driver ? driver->Descriptor() : nullptr;
}

}  // namespace qv
