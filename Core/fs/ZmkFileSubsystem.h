// The library driver for ZMK files: a tree of directories and files in one
// stream (header, file data, a checksummed directory block at the end),
// read, changed and written back for the virtual file system.
#pragma once

#include <utility>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IFileSystem.h"

namespace qv {

struct IRecordList;
struct IStringTable;
struct ICrc32;
class MemoryFile;

constexpr ClassId kClsidZmkFileSubsystem = 0xc50d533fc10e2113ULL;

namespace zmk {
constexpr std::uint32_t kFormatWord = 0x0a028415;  // I width 4, second width 4, padded header
constexpr std::int32_t kHeaderSize = 32;
constexpr std::int32_t kTrailerSize = 8;            // D and the block's checksum
constexpr std::int32_t kDirHeaderSize = 28;         // "#.6I"
constexpr std::int32_t kEntrySize = 68;             // "3T@9I" in the file
constexpr std::uint32_t kTypeRoot = 0;
constexpr std::uint32_t kTypeFile = 1;
constexpr std::uint32_t kTypeDirectory = 2;
constexpr const char16_t* kRootName = u"@root@";
}  // namespace zmk

// One directory entry, the memory form of the layout "3T@9I".
struct LibraryEntry {
  TimeValue created;
  TimeValue accessed;
  TimeValue modified;
  std::uint64_t reserved0;
  std::int32_t reserved1;
  std::int32_t offset;
  std::int32_t size;
  std::uint32_t type;
  std::uint32_t attributes;
  std::int32_t reserved2;
  std::int32_t reserved3;
  std::int32_t parent;
  std::int32_t id;  // the entry's slot in the names table
};

class ZmkFileSubsystem
    : public QvObject<ZmkFileSubsystem, Module::Core, IFileSubsystem, IFsDirectory, IFsFileOps, IFsLibraryCreate,
                      IFsLibrary> {
 public:
  static constexpr ComponentDescription kDescription{
      kClsidZmkFileSubsystem, kCategoryFileSubsystem, u"ZMK file subsystem",
      u"This component provides reading/creating/writing ZMK file libraries.", ComponentDefaults::kMakerCopyright,
      u"FSSEXT:zmk\n"};
  static constexpr std::uint32_t kCapabilities = 0x869;

  ZmkFileSubsystem();
  ~ZmkFileSubsystem();

  using QvObject::GetName;
  using QvObject::GetInfo;
  // IFileSubsystem
  ErrorCode Attach(AccessMode mode, IFileSystem* owner) override;
  ErrorCode Detach() override;
  ErrorCode GetName(char16_t* buffer, std::int32_t chars) override;
  std::uint32_t GetCapabilities() override;
  ErrorCode SetCurrentDir(const char16_t* path) override;
  AccessMode GetMode() override;
  // IFsDirectory
  ErrorCode BeginEnum() override;
  ErrorCode NextEntry(EntryInfo* info) override;
  ErrorCode EndEnum() override;
  ErrorCode GetInfo(const char16_t* name, EntryInfo* info) override;
  ErrorCode CopyToStream(const char16_t* name, IWriteStream* destination) override;
  ErrorCode OpenStream(AccessMode mode, const char16_t* name, ISeekStream** out, std::int32_t flags) override;
  ErrorCode CloseStream(ISeekStream* stream) override;
  // IFsFileOps
  ErrorCode Flush() override;
  ErrorCode SetInfo(const char16_t* name, const EntryInfo* info) override;
  ErrorCode MakeDir(const char16_t* name) override;
  ErrorCode RemoveDir(const char16_t* path) override;
  ErrorCode RenameDir(const char16_t* path, const char16_t* newPath) override;
  ErrorCode WriteFromStream(const char16_t* name, IReadStream* source, std::int32_t flags) override;
  ErrorCode DeleteFile(const char16_t* name) override;
  ErrorCode MoveFile(const char16_t* path, const char16_t* newPath) override;
  // IFsLibraryCreate
  ErrorCode Create(ISeekStream* stream, const char16_t* name) override;
  // IFsLibrary
  ErrorCode Probe(ISeekStream* stream) override;
  ErrorCode Open(ISeekStream* stream) override;
  ErrorCode Close() override;

 private:
  struct OpenStreamRecord {
    ISeekStream* stream;
    std::int32_t directory;
    std::int32_t entry;
    std::int32_t read;
    std::int32_t created;
    MemoryFile* hooked;  // a writable stream whose Flush stores it, or null
  };

  ErrorCode DoOpen(ISeekStream* stream);
  ErrorCode CheckEntries(std::int32_t libraryEnd);
  ErrorCode WriteBack();
  // The library on disk stays readable at every step: bytes go only where the
  // last committed directory claims nothing, and the size in the header,
  // written last, is what makes a new directory block the library's own.
  bool Committed(std::int64_t from, std::int64_t to) const;
  void NoteCommitted(std::int32_t directoryAt, std::int32_t end);
  // Writes a directory block with its trailer at `at` and commits it.
  ErrorCode PutBlock(std::int32_t at, ISeekStream* block);
  // Moves the committed directory out of [at, at + size) before bytes go there.
  ErrorCode ClearForAppend(std::int32_t at, std::int32_t size);
  // Drops what a failed write left past the committed library.
  void Discard();
  // Writes a changed stream's bytes into the library (not its directory).
  ErrorCode StoreStream(ISeekStream* stream, std::int32_t index);
  static ErrorCode OnStreamFlush(std::uintptr_t user, MemoryFile* file);
  void DropHooks();
  ErrorCode DoDelete(const char16_t* name);
  ErrorCode AddFile(const char16_t* name, IReadStream* source, std::int32_t flags);
  bool Writable() const { return (mode_ & access::kWrite) != 0; }
  // Index of the entry with that id, or -1.
  std::int32_t IndexOfId(std::int32_t id) const;
  // Index of the entry named `name` (any case) whose parent is `dir`, or -1.
  std::int32_t FindChild(std::int32_t dir, const char16_t* name) const;
  bool HasChildren(std::int32_t id) const;
  bool HasOpenStream(std::int32_t id);
  // The directory a path names, from `start`; err::kFileNotFound when missing.
  ErrorCode ResolveDir(const char16_t* path, std::int32_t start, std::int32_t* id) const;
  // A full path's directory (from the root) and name part.
  ErrorCode ResolveFilePath(const char16_t* path, std::int32_t* dir, char16_t* name, std::int32_t chars) const;
  std::int32_t AppendEntry(std::int32_t parent, const char16_t* name, std::uint32_t type);
  void RemoveEntry(std::int32_t index);
  void Fill(const LibraryEntry& entry, EntryInfo* info) const;
  // Where a file of `size` bytes is put, leaving out entry `self`.
  std::int32_t Place(std::int32_t size, std::int32_t self);
  OpenStreamRecord* FindRecord(ISeekStream* stream);

  AccessMode mode_ = 0;
  IFileSystem* owner_ = nullptr;  // kept, not referenced: the owner holds this driver
  IStringTable* names_ = nullptr;
  ICrc32* crc_ = nullptr;
  std::int32_t dataCheckLength_ = 0;
  std::uint32_t dataCheck_ = 0;
  std::int32_t dataStart_ = zmk::kHeaderSize;
  ISeekStream* library_ = nullptr;
  std::int32_t reserved_ = 0;
  std::vector<LibraryEntry> entries_;
  std::int32_t dataEnd_ = 0;
  std::int32_t rootId_ = 0;
  IRecordList* openStreams_ = nullptr;
  std::int32_t changes_ = 0;
  std::int32_t currentDir_ = 0;
  std::size_t enumIndex_ = 0;
  // What the library on disk holds: its directory block with the trailer,
  // and the byte ranges of its files.
  std::int32_t committedDir_ = 0;
  std::int32_t committedEnd_ = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> committedFiles_;
};

void CreateZmkFileSubsystem(IComponentInfo** out);

}  // namespace qv
