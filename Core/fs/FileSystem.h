// The virtual file system cursor: a stack of driver levels (a protocol driver
// at the bottom, one more level per library or link entered) and a current
// directory within the top one.
#pragma once

#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IContainers.h"
#include "Core/interfaces/IFileSystem.h"

namespace qv {

struct IStringTable;
class DirListing;

class FileSystem : public QvObject<FileSystem, Module::Core, IFileSystem> {
 public:
  static constexpr ComponentDescription kDescription{kClsidFileSystem, 0, u"File system",
                                                     u"Quarvel file-system..."};
  using Text = std::u16string;

  FileSystem() = default;
  ~FileSystem();

  ErrorCode Open(AccessMode mode, const char16_t* path, std::int32_t flags) override;
  ErrorCode OpenOnStream(AccessMode mode, ISeekStream* stream, std::int32_t flags) override;
  ErrorCode Close() override;
  ErrorCode ChangeDir(const char16_t* path) override;
  ErrorCode GetCurrentPath(char16_t* buffer, std::int32_t chars) override;
  ErrorCode GetNativePath(char16_t* buffer, std::int32_t chars) override;
  ErrorCode Clone(IFileSystem** out, std::int32_t flags) override;
  ErrorCode Flush() override;
  std::int32_t GetOptions() override;
  ErrorCode SetOptions(std::int32_t value, std::int32_t mask) override;
  AccessMode GetMode() override;
  ErrorCode GetVolumeName(char16_t* buffer, std::int32_t chars) override;
  std::uint32_t GetCapabilities() override;
  ErrorCode CreateLibrary(CreateLibraryRequest* request) override;
  ErrorCode List(IDirListing** out, const ListQuery* query) override;
  ErrorCode ListSimple(IDirListing** out, const char16_t* pattern, std::uint32_t flags) override;
  using QvObject::GetInfo;
  ErrorCode GetInfo(const char16_t* path, EntryInfo* info) override;
  ErrorCode SetInfo(const char16_t* path, const EntryInfo* info) override;
  ErrorCode MakeDir(const char16_t* path) override;
  ErrorCode RemoveDir(const char16_t* path) override;
  ErrorCode Rename(const char16_t* from, const char16_t* to) override;
  ErrorCode Exists(const char16_t* path) override;
  ErrorCode WriteFile(const char16_t* path, IReadStream* source, std::int32_t flags) override;
  ErrorCode DeleteFile(const char16_t* path) override;
  ErrorCode Move(const char16_t* from, const char16_t* to) override;
  ErrorCode ReadFile(const char16_t* path, IWriteStream* destination, std::int32_t flags) override;
  ErrorCode OpenStream(AccessMode mode, const char16_t* path, IFile** out, std::int32_t flags) override;
  ErrorCode MakeAbsolute(char16_t* out, std::int32_t chars, const char16_t* path) override;
  ErrorCode MakeRelative(char16_t* out, std::int32_t chars, const char16_t* path) override;
  ErrorCode Match(const char16_t* name, const char16_t* pattern) override;
  std::int32_t CompareNames(const char16_t* a, const char16_t* b) override;
  std::int32_t CompareNamesN(const char16_t* a, const char16_t* b, std::int32_t n) override;

 private:
  struct Level {
    std::uint32_t capabilities = 0;
    QvPtr<IFileSubsystem> driver;
    QvPtr<IFsDirectory> directory;
    QvPtr<IFsFileOps> fileOps;
    QvPtr<ISeekStream> enteredStream;  // a library level: the library file's stream
    QvPtr<IFsLibrary> library;
    QvPtr<IFsLocal> local;
    std::int32_t parent = -1;  // a library level: the level that opened the stream
    Text protocol;
    Text current;      // "/"-separated, from "/"; "" or "/" at the driver's root
    Text mount;        // where the level was entered; ".." there leaves it
    Text enteredName;  // the library file or link name (without ".~link")
  };

  // Where a file operation runs: this file system or a temporary one.
  struct Target {
    FileSystem* fs = nullptr;
    QvPtr<IFileSystem> temporary;
    Text name;
    Text path;   // as given, for messages
    Text saved;  // current path to restore; empty when the cursor did not move
    bool moved = false;
  };

  // One stream handed out by OpenStream.
  struct StreamRecord {
    FileSystem* target;
    ISeekStream* driverStream;  // referenced; null when the driver opened none
    IMemoryFile* copy;          // the handed-out memory copy, or null
  };

  enum State : std::uint32_t {
    kBusy = 1,
    kOpening = 2,
    kOpen = 4,
    kAtRoot = 8,
    kAtProtocol = 0x10,
    kInsideProtocol = 0x20,
    kOnStream = 0x40,
  };

  bool IsOpen() const { return (state_ & (kOpening | kOpen)) != 0; }
  bool Opening() const { return (state_ & kOpening) != 0; }
  bool Busy() const { return (state_ & kBusy) != 0; }
  bool StreamsAlive();
  // Local names compare case-sensitively; the case option forces it everywhere.
  bool NamesCaseSensitive() const;
  bool PathsCaseSensitive() const;
  Level* Top() { return top_ >= 0 ? &levels_[top_] : nullptr; }

  ErrorCode OpenAt(AccessMode mode, const Text& path, std::int32_t flags);
  // Built once per position: every file operation asks for it twice. A
  // reference valid until the cursor next moves.
  const Text& CurrentPath();
  Text BuildCurrentPath();
  // Every change of a level, of the stack or of the state drops the cached path.
  void Moved() { pathKnown_ = false; }
  // The current directory as a full protocol path.
  Text FullPath();
  ErrorCode LevelChange();

  ErrorCode Walk(const Text& relative);
  std::size_t WalkLocal(const Text& relative, bool* lastMissing);
  ErrorCode Step(const Text& name);
  ErrorCode StepMissing(const Text& name);
  ErrorCode StepUp();
  ErrorCode ChangeToProtocol(const Text& path);
  ErrorCode ChangeInsideProtocol(const Text& path);
  ErrorCode EnterLibrary(const Text& name);
  ErrorCode EnterLink(const Text& linkName);
  ErrorCode ReadLinkTarget(const Text& linkName, Text* target);
  ErrorCode CheckLinkTarget(const Text& target);

  void PushLevel(QvPtr<IFileSubsystem> driver, const Text& protocol, const Text& mount);
  void PopLevel();
  void PopAbove(std::int32_t index);
  ErrorCode CreateProtocolDriver(const Text& protocol, QvPtr<IFileSubsystem>* out);
  ErrorCode ProbeLibrary(ISeekStream* stream, AccessMode mode, QvPtr<IFileSubsystem>* out);
  bool ExtensionClaimed(const Text& extension);
  void Classify(EntryInfo* info);
  bool IsLinkName(const Text& name);

  ErrorCode BeginOp(const char16_t* path, bool writes, Target* target);
  ErrorCode EndOp(Target* target, ErrorCode result);

  ErrorCode ListCurrent(DirListing* listing, const ListQuery& query, std::int32_t depth,
                        std::vector<Text>* visited);
  // Where the current directory really is: links resolved, so a walk can
  // tell a directory it has entered before.
  Text RealPath(std::int32_t level);

  ErrorCode MakeStreamList();
  static void OnStreamDestroying(std::uintptr_t user, std::int32_t kind, IComponentInfo* object);
  void StreamDestroyed(IComponentInfo* object);

  AccessMode mode_ = 0;
  std::int32_t options_ = 0;
  std::int32_t openFlags_ = 0;
  Text root_;
  std::uint32_t state_ = 0;
  std::vector<Level> levels_;
  std::int32_t top_ = -1;
  std::int32_t base_ = -1;
  QvPtr<IRecordList> streams_;
  Text path_;
  bool pathKnown_ = false;
  // The first write-back that failed where nobody could hear it (a stream's
  // last release, a level left); Close reports it. A stream its user closed
  // has nothing left to write.
  ErrorCode lostWrite_ = err::kOk;
  void NoteLost(ErrorCode e) {
    if (lostWrite_ == err::kOk && e != err::kNotOpen) lostWrite_ = e;
  }
};

void CreateFileSystem(IComponentInfo** out);

}  // namespace qv
