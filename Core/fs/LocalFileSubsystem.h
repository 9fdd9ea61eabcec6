// The protocol driver "local": the POSIX file tree. Its root lists the
// directories directly under "/" as drive entries; the driver path home/u/x
// names /home/u/x. Names compare case-sensitively, as the kernel does.
#pragma once

#include <dirent.h>

#include <string>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IFileSystem.h"

namespace qv {

class LocalFileSubsystem
    : public QvObject<LocalFileSubsystem, Module::Core, IFileSubsystem, IFsDirectory, IFsFileOps, IFsLocal,
                      IFsNativePath> {
 public:
  static constexpr ComponentDescription kDescription{
      kClsidLocalFileSubsystem, kCategoryFileSubsystem, u"Local file subsystem",
      u"This component make accesible local file system.", nullptr, u"FSSPROTOCOL:local"};
  static constexpr std::uint32_t kCapabilities = 0xE42;

  LocalFileSubsystem() = default;
  ~LocalFileSubsystem();

  using QvObject::GetName;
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
  using QvObject::GetInfo;
  ErrorCode GetInfo(const char16_t* name, EntryInfo* info) override;
  ErrorCode CopyToStream(const char16_t* name, IWriteStream* destination) override;
  ErrorCode OpenStream(AccessMode mode, const char16_t* name, ISeekStream** out, std::int32_t flags) override;
  ErrorCode CloseStream(ISeekStream* stream) override;
  // IFsFileOps
  ErrorCode Flush() override;
  ErrorCode SetInfo(const char16_t* name, const EntryInfo* info) override;
  ErrorCode MakeDir(const char16_t* name) override;
  ErrorCode RemoveDir(const char16_t* name) override;
  ErrorCode RenameDir(const char16_t* from, const char16_t* to) override;
  ErrorCode WriteFromStream(const char16_t* name, IReadStream* source, std::int32_t flags) override;
  ErrorCode DeleteFile(const char16_t* name) override;
  ErrorCode MoveFile(const char16_t* from, const char16_t* to) override;
  // IFsNativePath
  ErrorCode GetNativeRoot(char16_t* buffer, std::int32_t chars) override;

  // For the running enumeration (set after BeginEnum; EndEnum drops it):
  // names the caller would drop whatever they are, skipped before the OS is
  // asked about them. A listing by pattern so stats only what it keeps. The
  // name is the system's (UTF-8), so a skipped one is not even converted.
  using NameFilter = bool (*)(const void* user, const char* name);
  void FilterNames(NameFilter keep, const void* user);

 private:
  enum class Need { Read, Write };
  // The common checks of a name operation; on success *native is the path
  // and *os its form for the system.
  ErrorCode Prepare(const char16_t* name, Need need, std::u16string* native, std::string* os);
  // Checks a move or rename from `from` to `to` and gives both driver paths.
  ErrorCode PrepareMove(const char16_t* from, const char16_t* to, std::u16string* source, std::u16string* target);
  ErrorCode Rename(const std::u16string& source, const std::u16string& target);
  // A full driver path ("home/u/x") as a native path and its form for the system.
  ErrorCode DriverPath(const char16_t* path, std::u16string* native, std::string* os);
  bool AtDriveList() const { return current_.empty(); }

  // What the last GetInfo found, for the OpenStream or SetCurrentDir that
  // follows it at once (the file system asks both for one open or one step
  // into a directory): the entry is not looked up twice. Any other call
  // drops it.
  struct Probe {
    std::u16string native;
    bool found = false;
    bool directory = false;
    bool regular = false;
  };
  Probe TakeProbe();
  void StopEnum();

  AccessMode mode_ = 0;
  IFileSystem* owner_ = nullptr;  // not referenced: the owner holds this driver
  std::u16string current_;        // ends with "/"; empty at the drive list
  DIR* search_ = nullptr;
  std::int32_t delivered_ = -1;   // -1 when no enumeration runs
  Probe probe_;
  bool probed_ = false;
  NameFilter keep_ = nullptr;
  const void* keepUser_ = nullptr;
};

void CreateLocalFileSubsystem(IComponentInfo** out);

// Whether two virtual paths of the local protocol reach the same file: the
// same device and inode, however they are spelled (hard and symbolic links,
// "." and ".."). False when either is missing or not a local path.
bool SameLocalFile(const char16_t* a, const char16_t* b);

}  // namespace qv
