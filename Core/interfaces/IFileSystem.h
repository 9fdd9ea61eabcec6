// The virtual file system: one cursor interface (IFileSystem) over a stack of
// driver levels, the driver contract it calls, and the records both share.
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/IStreams.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

struct IStringTable;

constexpr ClassId kIidFileSystem = 0x5c94caa6589048faULL;
constexpr ClassId kClsidFileSystem = kIidFileSystem;

// Driver interfaces; the first is also the category of driver classes.
constexpr ClassId kIidFileSubsystem = 0x09c19ff30dc51df2ULL;
constexpr ClassId kCategoryFileSubsystem = kIidFileSubsystem;
constexpr ClassId kIidFsDirectory = 0x09c19ff30dc51df3ULL;
constexpr ClassId kIidFsFileOps = 0x09c19ff30dc51df4ULL;
constexpr ClassId kIidFsLibrary = 0x09c19ff30dc51df5ULL;
constexpr ClassId kIidFsLibraryCreate = 0x09c19ff30dc51df6ULL;
constexpr ClassId kIidFsLocal = 0x09c19ff30dc51df7ULL;
constexpr ClassId kIidFsNativePath = 0x09c19ff30dc51df8ULL;

constexpr ClassId kClsidLocalFileSubsystem = 0xc50d533fc10e2114ULL;

constexpr ClassId kIidDirListing = 0xf63e600c912532d9ULL;
constexpr ClassId kClsidDirListing = kIidDirListing;

// Property keys of driver classes: a protocol driver's word, a library
// driver's file extensions (one line each).
constexpr const char16_t* kFsProtocolKey = u"FSSPROTOCOL:";
constexpr const char16_t* kFsExtensionKey = u"FSSEXT:";
// Link files redirect into another place; their extension without the dot.
constexpr const char16_t* kLinkSuffix = u".~link";
constexpr const char16_t* kLinkExtension = u"~link";
// Protocol word of a level entered through a stream (a library).
constexpr const char16_t* kStreamProtocol = u"@stream@";

// EntryInfo::type bits.
namespace entrytype {
constexpr std::uint32_t kFile = 1;
constexpr std::uint32_t kDirectory = 2;
constexpr std::uint32_t kContainer = 4;  // a library file shown as a directory
constexpr std::uint32_t kSpecial = 8;    // "." and "..", drives, link files
}  // namespace entrytype

// EntryInfo::flags bits.
namespace entryflags {
constexpr std::uint32_t kEncrypted = 1;
constexpr std::uint32_t kCompressed = 2;
constexpr std::uint32_t kDrive = 8;
}  // namespace entryflags

// EntryInfo::changeMask bits for SetInfo.
namespace changemask {
constexpr std::uint32_t kCreated = 1;
constexpr std::uint32_t kAccessed = 2;
constexpr std::uint32_t kModified = 4;
constexpr std::uint32_t kTimes = 7;
constexpr std::uint32_t kAttributes = 8;
constexpr std::uint32_t kName = 0x20;
}  // namespace changemask

// Attribute bits reported by the drivers.
namespace fsattr {
constexpr std::uint32_t kReadOnly = 0x1;
constexpr std::uint32_t kDirectory = 0x10;
}  // namespace fsattr

constexpr std::int32_t kEntryNameChars = 512;
constexpr std::int32_t kEntryDirChars = 1024;
constexpr std::int32_t kEntryLinkChars = 1600;

// One directory entry. Callers zero it and set version before every call.
struct EntryInfo {
  std::uint32_t version;
  std::uint32_t type;
  std::uint32_t flags;
  std::uint32_t attributes;
  std::uint32_t changeMask;
  std::int32_t size;
  TimeValue created;
  TimeValue accessed;
  TimeValue modified;
  char16_t name[kEntryNameChars];
  char16_t directory[kEntryDirChars];
  char16_t linkTarget[kEntryLinkChars];
  std::int32_t extraChars;  // units available in extra
  char16_t* extra;          // optional caller buffer for a further driver text
};

// Flags of IFileSystem::Open.
namespace fsopen {
constexpr std::int32_t kConvertNative = 1;  // the path may be native or relative
constexpr std::int32_t kViaRoot = 8;        // open at "//", then change to the path
constexpr std::int32_t kAppDir = 0x10;      // empty path: the application directory
constexpr std::int32_t kDocuments = 0x20;   // empty path: the documents directory
constexpr std::int32_t kCurrentDir = 0x40;  // then change to the kernel's current directory
}  // namespace fsopen

// Flags of IFileSystem::OpenStream, also handed to the drivers.
namespace fsstream {
constexpr std::int32_t kMemoryCopy = 1;
constexpr std::int32_t kNoSmallCopy = 2;
constexpr std::int32_t kOverwrite = 4;
constexpr std::int32_t kCreate = 8;
constexpr std::int32_t kCreateNew = 0x10;
}  // namespace fsstream

// Driver capabilities.
namespace fscaps {
constexpr std::uint32_t kOwnStreams = 0x40;
constexpr std::uint32_t kWritable = 0x800;
}  // namespace fscaps

// Options of a file system.
namespace fsoptions {
constexpr std::int32_t kCaseSensitive = 1;
}  // namespace fsoptions

// Flags of IFileSystem::Clone.
namespace fsclone {
constexpr std::int32_t kViaRoot = 1;
constexpr std::int32_t kAddWrite = 2;
constexpr std::int32_t kAtCurrent = 4;
}  // namespace fsclone

// ListQuery::flags.
namespace listflags {
constexpr std::uint32_t kFiles = 1;
constexpr std::uint32_t kDirectories = 2;
constexpr std::uint32_t kDotEntries = 4;
constexpr std::uint32_t kLinksAsFiles = 0x10;
constexpr std::uint32_t kRecurse = 0x80;
constexpr std::uint32_t kAllDirectories = 0x100;
constexpr std::uint32_t kDirCallback = 0x200;
}  // namespace listflags

// Called for each directory of a recursive listing before its subdirectories
// are entered: the names of those subdirectories and the current path.
using ListDirCallback = void (*)(void* user, IStringTable* subdirectories, const char16_t* currentPath);

struct ListQuery {
  std::uint32_t version;
  std::uint32_t flags;
  const char16_t* pattern;  // null: every name
  ListDirCallback callback;
  void* user;
};

struct IDirListing;
struct IFileSystem;

// CreateLibraryRequest::flags.
namespace libcreate {
constexpr std::uint32_t kReplace = 1;
constexpr std::uint32_t kAtPath = 2;
}  // namespace libcreate

struct CreateLibraryRequest {
  std::uint32_t version;
  std::uint32_t flags;
  ClassId driver;        // a library driver class
  std::uint32_t unused;
  const char16_t* path;  // with libcreate::kAtPath
  ISeekStream* stream;   // without kAtPath: the stream to write into
  const char16_t* name;  // handed to the driver
};

// The cursor over the virtual tree. Every operation works relative to its
// current directory.
struct IFileSystem : IQvObject {
  static constexpr ClassId kIid = kIidFileSystem;
  virtual ErrorCode Open(AccessMode mode, const char16_t* path, std::int32_t flags) = 0;
  virtual ErrorCode OpenOnStream(AccessMode mode, ISeekStream* stream, std::int32_t flags) = 0;
  virtual ErrorCode Close() = 0;
  virtual ErrorCode ChangeDir(const char16_t* path) = 0;
  virtual ErrorCode GetCurrentPath(char16_t* buffer, std::int32_t chars) = 0;
  virtual ErrorCode GetNativePath(char16_t* buffer, std::int32_t chars) = 0;
  virtual ErrorCode Clone(IFileSystem** out, std::int32_t flags) = 0;
  virtual ErrorCode Flush() = 0;
  virtual std::int32_t GetOptions() = 0;
  virtual ErrorCode SetOptions(std::int32_t value, std::int32_t mask) = 0;
  virtual AccessMode GetMode() = 0;
  virtual ErrorCode GetVolumeName(char16_t* buffer, std::int32_t chars) = 0;
  virtual std::uint32_t GetCapabilities() = 0;
  virtual ErrorCode CreateLibrary(CreateLibraryRequest* request) = 0;
  virtual ErrorCode List(IDirListing** out, const ListQuery* query) = 0;
  virtual ErrorCode ListSimple(IDirListing** out, const char16_t* pattern, std::uint32_t flags) = 0;
  // info may be null (an existence test).
  virtual ErrorCode GetInfo(const char16_t* path, EntryInfo* info) = 0;
  virtual ErrorCode SetInfo(const char16_t* path, const EntryInfo* info) = 0;
  virtual ErrorCode MakeDir(const char16_t* path) = 0;
  virtual ErrorCode RemoveDir(const char16_t* path) = 0;
  virtual ErrorCode Rename(const char16_t* from, const char16_t* to) = 0;
  virtual ErrorCode Exists(const char16_t* path) = 0;
  virtual ErrorCode WriteFile(const char16_t* path, IReadStream* source, std::int32_t flags) = 0;
  virtual ErrorCode DeleteFile(const char16_t* path) = 0;
  virtual ErrorCode Move(const char16_t* from, const char16_t* to) = 0;
  virtual ErrorCode ReadFile(const char16_t* path, IWriteStream* destination, std::int32_t flags) = 0;
  // The stream keeps this file system alive until its last Release. A
  // writable stream writes back on Flush (which reports failures) and on its
  // last Release: callers that write flush and check first.
  virtual ErrorCode OpenStream(AccessMode mode, const char16_t* path, IFile** out, std::int32_t flags) = 0;
  virtual ErrorCode MakeAbsolute(char16_t* out, std::int32_t chars, const char16_t* path) = 0;
  virtual ErrorCode MakeRelative(char16_t* out, std::int32_t chars, const char16_t* path) = 0;
  // 0 on a match, 1 otherwise.
  virtual ErrorCode Match(const char16_t* name, const char16_t* pattern) = 0;
  virtual std::int32_t CompareNames(const char16_t* a, const char16_t* b) = 0;
  virtual std::int32_t CompareNamesN(const char16_t* a, const char16_t* b, std::int32_t n) = 0;
};

// The walk over the entries a listing collected.
struct IDirListing : IQvObject {
  static constexpr ClassId kIid = kIidDirListing;
  // Either output may be null. err::kEndOfData at the end.
  virtual ErrorCode NextName(char16_t* name, std::int32_t nameChars, char16_t* directory,
                             std::int32_t dirChars) = 0;
  virtual ErrorCode NextInfo(EntryInfo* info) = 0;
  virtual ErrorCode StepBack() = 0;
  virtual std::int32_t GetCount() = 0;
  virtual std::int32_t GetPosition() = 0;
  virtual ErrorCode CheckIndex(std::int32_t index) = 0;
};

// ---- The driver contract --------------------------------------------------
// Names passed to IFsDirectory and IFsFileOps are plain entry names in the
// driver's current directory unless said otherwise.

struct IFileSubsystem : IQvObject {
  static constexpr ClassId kIid = kIidFileSubsystem;
  // Right after creation; the driver may call the owner's CompareNames.
  virtual ErrorCode Attach(AccessMode mode, IFileSystem* owner) = 0;
  virtual ErrorCode Detach() = 0;
  virtual ErrorCode GetName(char16_t* buffer, std::int32_t chars) = 0;
  virtual std::uint32_t GetCapabilities() = 0;
  // Driver path of the new current directory: "" for the driver's root;
  // a leading "/" is allowed.
  virtual ErrorCode SetCurrentDir(const char16_t* path) = 0;
  virtual AccessMode GetMode() = 0;
};

struct IFsDirectory : IQvObject {
  static constexpr ClassId kIid = kIidFsDirectory;
  virtual ErrorCode BeginEnum() = 0;
  // An error (err::kFileNotFound at the end) ends the enumeration.
  virtual ErrorCode NextEntry(EntryInfo* info) = 0;
  virtual ErrorCode EndEnum() = 0;
  // info may be null; an error means there is no such entry.
  virtual ErrorCode GetInfo(const char16_t* name, EntryInfo* info) = 0;
  // Writes the whole file at the destination's position.
  virtual ErrorCode CopyToStream(const char16_t* name, IWriteStream* destination) = 0;
  // Only for drivers with fscaps::kOwnStreams.
  virtual ErrorCode OpenStream(AccessMode mode, const char16_t* name, ISeekStream** out,
                               std::int32_t flags) = 0;
  // Ends a stream the driver opened; the driver writes changes back.
  virtual ErrorCode CloseStream(ISeekStream* stream) = 0;
};

struct IFsFileOps : IQvObject {
  static constexpr ClassId kIid = kIidFsFileOps;
  virtual ErrorCode Flush() = 0;
  virtual ErrorCode SetInfo(const char16_t* name, const EntryInfo* info) = 0;
  virtual ErrorCode MakeDir(const char16_t* name) = 0;
  virtual ErrorCode RemoveDir(const char16_t* name) = 0;
  // Full driver paths, both in this driver.
  virtual ErrorCode RenameDir(const char16_t* from, const char16_t* to) = 0;
  // From the source's position to its end; flag 1 replaces an existing file.
  virtual ErrorCode WriteFromStream(const char16_t* name, IReadStream* source, std::int32_t flags) = 0;
  virtual ErrorCode DeleteFile(const char16_t* name) = 0;
  // Full driver paths, both in this driver.
  virtual ErrorCode MoveFile(const char16_t* from, const char16_t* to) = 0;
};

struct IFsLibrary : IQvObject {
  static constexpr ClassId kIid = kIidFsLibrary;
  // 0 when the stream (at position 0) holds a library of this driver.
  virtual ErrorCode Probe(ISeekStream* stream) = 0;
  virtual ErrorCode Open(ISeekStream* stream) = 0;
  virtual ErrorCode Close() = 0;
};

struct IFsLibraryCreate : IQvObject {
  static constexpr ClassId kIid = kIidFsLibraryCreate;
  // Writes a new empty library into the stream.
  virtual ErrorCode Create(ISeekStream* stream, const char16_t* name) = 0;
};

// Marks the local driver.
struct IFsLocal : IQvObject {
  static constexpr ClassId kIid = kIidFsLocal;
};

struct IFsNativePath : IQvObject {
  static constexpr ClassId kIid = kIidFsNativePath;
  // Native path of the driver's current directory; err::kNoFrameworkForm when it has none.
  virtual ErrorCode GetNativeRoot(char16_t* buffer, std::int32_t chars) = 0;
};

}  // namespace qv
