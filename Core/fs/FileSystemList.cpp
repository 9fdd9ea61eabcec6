// Directory listings and library creation of the file system.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "Core/base/QvObject.h"
#include "Core/fs/DirListing.h"
#include "Core/fs/FileSystem.h"
#include "Core/fs/LocalFileSubsystem.h"
#include "Core/fs/PathAlgebra.h"
#include "Core/interfaces/IPathService.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/IStringService.h"
#include "Core/interfaces/IStringTable.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/NativeText.h"

namespace qv {

using Text = FileSystem::Text;

namespace {

// Deeper trees are not walked: links and libraries can nest without end.
constexpr std::int32_t kListDepthLimit = 64;

bool SingleComponent(const Text& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (paths::IsSep(c)) return false;
  return true;
}

void SpecialEntry(EntryInfo* info, const char16_t* name) {
  char16_t* extra = info->extra;
  const std::int32_t extraChars = info->extraChars;
  *info = EntryInfo{};
  info->version = kVersion100;
  info->extra = extra;
  info->extraChars = extraChars;
  info->type = entrytype::kDirectory | entrytype::kSpecial;
  BoundedCopy(info->name, kEntryNameChars, name);
}

// The unit a name must end with to match a pattern: its last one, unless
// that is "*", "?" or the end of a "[...]" set; 0 when any unit may end it.
char16_t RequiredLast(const char16_t* pattern) {
  const std::u16string_view p(pattern);
  if (p.empty()) return 0;
  const char16_t last = p.back();
  return last == u'*' || last == u'?' || last == u']' ? 0 : last;
}

bool EndsWith(std::u16string_view name, char16_t last) { return !last || (!name.empty() && name.back() == last); }

bool EndsWithLinkSuffix(std::string_view osName) {
  const std::u16string_view suffix(kLinkSuffix);
  if (osName.size() < suffix.size()) return false;
  const std::string_view end = osName.substr(osName.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (static_cast<unsigned char>(end[i]) != suffix[i]) return false;
  return true;
}

// A listing by pattern alone keeps only names that match it, a link by its
// name without the suffix; local names compare case-sensitively. It runs for
// every name in the folder: the system's bytes are tested first (an ASCII
// last unit is the last byte, and only a link may end otherwise), and the
// full match is left to the names that end right. A name that is not one
// component is dropped later anyway.
bool MatchesLocalQuery(const void* user, const char* osName) {
  const ListQuery& query = *static_cast<const ListQuery*>(user);
  IStringService* strings = Services().strings;
  if (!strings) return false;
  const char16_t last = RequiredLast(query.pattern);
  const std::string_view os(osName);
  if (last && last < 0x80 && (os.empty() || os.back() != static_cast<char>(last)) &&
      ((query.flags & listflags::kLinksAsFiles) || !EndsWithLinkSuffix(os)))
    return false;
  char16_t name[kEntryNameChars];
  if (NativeText::FromUtf8(name, kEntryNameChars, osName) != err::kOk) return false;
  const std::u16string_view whole(name);
  for (char16_t c : whole)
    if (paths::IsSep(c)) return false;
  if (EndsWith(whole, last) && strings->WildcardMatch(name, query.pattern) == 0) return true;
  if (query.flags & listflags::kLinksAsFiles) return false;
  const std::u16string_view suffix(kLinkSuffix);
  if (whole.size() < suffix.size() || whole.substr(whole.size() - suffix.size()) != suffix) return false;
  const std::u16string_view plain = whole.substr(0, whole.size() - suffix.size());
  if (!EndsWith(plain, last)) return false;
  name[plain.size()] = 0;
  return strings->WildcardMatch(name, query.pattern) == 0;
}

// A directory with a native path is known by its device and inode, which
// symbolic links and every spelling of its path share.
bool NativeIdentity(IFileSubsystem* driver, Text* identity) {
  QvPtr<IFsNativePath> native = QueryAs<IFsNativePath>(driver);
  char16_t path[kPathWorkChars];
  char os[kPathWorkChars * 3];
  if (!native || native->GetNativeRoot(path, kPathWorkChars) != err::kOk ||
      NativeText::ToUtf8(os, sizeof os, path[0] ? path : u"/") != err::kOk)
    return false;
  struct stat st {};
  if (stat(os, &st) != 0) return false;
  const std::string id = "#" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  *identity = Text(id.begin(), id.end());
  return true;
}

}  // namespace

Text FileSystem::RealPath(std::int32_t index) {
  const Level& level = levels_[index];
  Text identity;
  if (NativeIdentity(level.driver.Get(), &identity)) return identity;
  const Text inside = level.current == u"/" ? Text() : level.current;
  if (level.parent >= 0) return RealPath(level.parent) + u"/" + level.enteredName + inside;
  return u"//" + level.protocol + inside;
}

ErrorCode FileSystem::ListSimple(IDirListing** out, const char16_t* pattern, std::uint32_t flags) {
  ListQuery query{kVersion100, flags, pattern, nullptr, nullptr};
  return List(out, &query);
}

ErrorCode FileSystem::List(IDirListing** out, const ListQuery* query) {
  if (!out || !query) return RecordError(err::kInvalidArg);
  *out = nullptr;
  if (!VersionSupported(query->version)) return RecordError(err::kBadVersion);
  if (!IsOpen()) return RecordError(err::kNotAttached);
  if (((query->flags & listflags::kDirCallback) && !query->callback) ||
      ((query->flags & listflags::kRecurse) && top_ < 0))
    return RecordError(err::kInvalidArg);
  DirListing* made = NewObject<DirListing>();
  if (!made) return RecordError(err::kOutOfMemory);
  QvPtr<DirListing> listing = QvPtr<DirListing>::Adopt(made);
  ErrorCode e = listing->Init();
  if (e != err::kOk) return RecordError(e);
  if (top_ < 0) {
    // The root lists the protocols of the registered drivers.
    IQvKernel* kernel = Services().kernel;
    char16_t value[kProtocolChars], key[kProtocolChars];
    for (std::int32_t i = 0; kernel; ++i) {
      ClassId id = kernel->EnumClasses(kCategoryFileSubsystem, i);
      if (!id) break;
      if (kernel->GetClassProperty(id, 0, kFsProtocolKey, value, kProtocolChars, key, kProtocolChars) != err::kOk)
        continue;
      if (query->pattern && Match(value, query->pattern) != 0) continue;
      EntryInfo info{};
      info.version = kVersion100;
      info.type = entrytype::kDirectory | entrytype::kContainer;
      BoundedCopy(info.name, kEntryNameChars, value);
      e = listing->Add(info, 0);
      if (e != err::kOk) return RecordError(e);
    }
  } else {
    std::vector<Text> visited;
    e = ListCurrent(listing.Get(), *query, 0, &visited);
    if (e != err::kOk && e != err::kEndOfData && e != err::kFileNotFound) return RecordError(e);
  }
  *out = listing.Detach();
  return RecordError(err::kOk);
}

ErrorCode FileSystem::ListCurrent(DirListing* listing, const ListQuery& query, std::int32_t depth,
                                  std::vector<Text>* visited) {
  IFsDirectory* dir = levels_[top_].directory.Get();
  if (!dir) return err::kNotSupported;
  visited->push_back(RealPath(top_));
  ErrorCode e = dir->BeginEnum();
  if (e != err::kOk) return e;
  const std::uint32_t flags = query.flags;
  // Only the local driver marks itself; what it skips by name is never kept.
  if (levels_[top_].local && query.pattern && !(flags & (listflags::kRecurse | listflags::kAllDirectories)))
    static_cast<LocalFileSubsystem*>(levels_[top_].local.Get())->FilterNames(&MatchesLocalQuery, &query);
  const std::int32_t dirText = listing->AddText(CurrentPath().c_str());
  EntryInfo info{};
  info.extra = listing->ExtraBuffer();
  info.extraChars = DirListing::kExtraChars;
  if (flags & listflags::kDotEntries) {
    for (const char16_t* special : {u".", u".."}) {
      SpecialEntry(&info, special);
      info.extra = nullptr;  // nothing of a driver to keep
      e = listing->Add(info, dirText);
      info.extra = listing->ExtraBuffer();
      if (e != err::kOk) {
        dir->EndEnum();
        return e;
      }
    }
  }
  QvPtr<IStringTable> subdirectories;
  std::vector<Text> collected;
  if (flags & listflags::kRecurse) {
    IQvKernel* kernel = Services().kernel;
    e = kernel ? kernel->CreateInstance(subdirectories.OutVoid(), kIidStringTable, kIidStringTable)
               : err::kNotAttached;
    if (e != err::kOk) {
      dir->EndEnum();
      return e;
    }
  }
  for (;;) {
    char16_t* extra = info.extra;
    info = EntryInfo{};
    info.version = kVersion100;
    info.extra = extra;
    info.extraChars = DirListing::kExtraChars;
    extra[0] = 0;
    if (dir->NextEntry(&info) != err::kOk) break;
    // A name that is not one component could not be entered or opened.
    if (!SingleComponent(info.name)) continue;
    Classify(&info);
    Text name = info.name;
    if (!(flags & listflags::kLinksAsFiles) && IsLinkName(name)) {
      info.type = entrytype::kDirectory | entrytype::kSpecial;
      name.resize(name.size() - TextLength(kLinkSuffix));
      BoundedCopy(info.name, kEntryNameChars, name.c_str());
      if (name.empty()) continue;
    }
    const bool isDir = (info.type & entrytype::kDirectory) != 0;
    const bool isFile = (info.type & entrytype::kFile) != 0;
    if (isDir && (flags & listflags::kRecurse)) {
      subdirectories->Add(name.c_str());
      collected.push_back(name);
    }
    if (isDir && !(flags & listflags::kDirectories)) continue;
    if (isFile && !(flags & listflags::kFiles)) continue;
    if (!(isDir && (flags & listflags::kAllDirectories)) && query.pattern && Match(name.c_str(), query.pattern) != 0)
      continue;
    e = listing->Add(info, dirText);
    if (e != err::kOk) {
      dir->EndEnum();
      return e;
    }
  }
  dir->EndEnum();
  if (collected.empty()) return err::kOk;
  if (flags & listflags::kDirCallback) {
    // A copy: the callback may move the cursor.
    const Text here = CurrentPath();
    query.callback(query.user, subdirectories.Get(), here.c_str());
  }
  if (depth + 1 >= kListDepthLimit) return err::kOk;
  for (const Text& name : collected) {
    e = ChangeDir(name.c_str());
    if (e != err::kOk) return e;
    const Text real = RealPath(top_);
    bool seen = false;
    for (const Text& v : *visited) seen = seen || v == real;
    if (!seen) {
      e = ListCurrent(listing, query, depth + 1, visited);
      if (e == err::kEndOfData || e == err::kFileNotFound) e = err::kOk;
    }
    ErrorCode up = ChangeDir(u"..");
    if (e != err::kOk) return e;
    if (up != err::kOk) return up;
  }
  return err::kOk;
}

ErrorCode FileSystem::CreateLibrary(CreateLibraryRequest* request) {
  if (!request || !request->driver) return RecordError(err::kInvalidArg);
  if (!VersionSupported(request->version)) return RecordError(err::kBadVersion);
  IQvKernel* kernel = Services().kernel;
  QvPtr<IFileSubsystem> driver;
  if (!kernel || kernel->CreateInstance(driver.OutVoid(), request->driver, kIidFileSubsystem) != err::kOk || !driver)
    return RecordError(err::kNotFound);
  QvPtr<IFsLibraryCreate> creator = QueryAs<IFsLibraryCreate>(driver.Get());
  if (!creator) return RecordError(err::kNotSupported);
  if (!(request->flags & libcreate::kAtPath)) {
    if (!request->stream) return RecordError(err::kInvalidArg);
    return RecordError(creator->Create(request->stream, request->name));
  }
  if (!request->path || !*request->path) return RecordError(err::kInvalidArg);
  const Text path = request->path;
  const bool exists = GetInfo(path.c_str(), nullptr) == err::kOk;
  if (exists && !(request->flags & libcreate::kReplace)) return RecordError(err::kAlreadyExists);
  // The library is written to a new file beside the target and takes its
  // place only when complete, so a failure never costs the old file.
  Text temporary;
  for (std::int32_t n = 0; n < 100 && temporary.empty(); ++n) {
    Text candidate = path + u".~" + std::u16string(1, static_cast<char16_t>(u'0' + n / 10)) +
                     std::u16string(1, static_cast<char16_t>(u'0' + n % 10)) + u"tmp";
    if (GetInfo(candidate.c_str(), nullptr) != err::kOk) temporary = candidate;
  }
  if (temporary.empty()) return RecordError(err::kAlreadyExists);
  IFile* stream = nullptr;
  ErrorCode e = OpenStream(access::kRead | access::kWrite, temporary.c_str(), &stream,
                           fsstream::kMemoryCopy | fsstream::kCreate);
  if (e != err::kOk || !stream) return RecordError(err::kCannotOpen);
  request->stream = stream;
  e = creator->Create(stream, request->name);
  request->stream = nullptr;
  // The write-back happens on flush; its failure must not pass unseen.
  ErrorCode flushed = stream->Flush();
  if (e == err::kOk) e = flushed;
  stream->Release();
  if (e == err::kOk && exists) e = DeleteFile(path.c_str());
  if (e == err::kOk) e = Move(temporary.c_str(), path.c_str());
  if (e != err::kOk) DeleteFile(temporary.c_str());
  return RecordError(e);
}

}  // namespace qv
