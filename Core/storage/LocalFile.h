// A stream over one operating-system file.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IStreams.h"

namespace qv {

class LocalFile : public QvObject<LocalFile, Module::Core, ILocalFile> {
 public:
  static constexpr ComponentDescription kDescription{kClsLocalFile, 0, nullptr, nullptr, nullptr,
                                                     nullptr, 0x110};
  // The count leaves out the terminating zero: name_ is declared one element longer, 301 in all.
  // kPathChars is instead the whole length of nativePath_, so a terminated path there has at most
  // 1599 units.
  static constexpr std::int32_t kNameMax = 300;
  static constexpr std::int32_t kPathChars = 1600;

  LocalFile() = default;
  ~LocalFile();

  void* FindInterface(ClassId iid);
  bool SupportsInterface(ClassId iid) const;

  // IReadStream
  std::int32_t GetRemaining() override;
  std::int32_t IsAtEnd() override;
  ErrorCode Flush() override;
  ErrorCode Read(void* buffer, std::int32_t count, std::int32_t* got) override;
  // IWriteStream
  ErrorCode Write(const void* data, std::int32_t count, std::int32_t* put) override;
  // ISeekStream
  ErrorCode OpenSubStream(ISeekStream** out, AccessMode mode, std::int32_t start,
                          std::int32_t end) override;
  ErrorCode LockContents(void** data, std::int32_t* size) override;
  ErrorCode UnlockContents(const void* newData, std::int32_t newSize) override;
  // Declaring this overload hides the GetName inherited from QvObject, by C++ name lookup; the
  // using-declaration after it makes the inherited one callable on a LocalFile again.
  ErrorCode GetName(char16_t* buffer, std::int32_t chars, std::int32_t* kind) override;
  using QvObject::GetName;
  std::int32_t GetFlags() override;
  void ClearChanged() override;
  AccessMode GetMode() override;
  TimeValue GetCreationTime() override;
  TimeValue GetAccessTime() override;
  TimeValue GetWriteTime() override;
  // Positions and sizes are signed 32-bit in the interface and in the fields behind it, so
  // 2,147,483,647 is the largest value they can carry. A 64-bit size from the system needs a range
  // check before it is narrowed.
  std::int32_t Tell() override;
  ErrorCode Seek(std::int32_t offset, std::int32_t origin) override;
  std::int32_t GetSize() override;
  ErrorCode SetSize(std::int32_t size) override;
  ErrorCode Reserve(std::int32_t size) override;
  // IFile
  void Close() override;
  ErrorCode SetMode(AccessMode mode) override;
  ErrorCode SetWindow(std::int32_t start, std::int32_t end) override;
  void SetName(const char16_t* name, std::int32_t kind) override;
  void SetCreationTime(TimeValue t) override;
  void SetAccessTime(TimeValue t) override;
  void SetWriteTime(TimeValue t) override;
  // ILocalFile
  ErrorCode Open(AccessMode mode, const char16_t* path, std::int32_t flags) override;
  ErrorCode CreateTemp(char16_t* nameOut, std::int32_t create, std::int32_t nameChars) override;
  ErrorCode ReopenTemp() override;

 private:
  // Bits for flags_, so a new one needs a value of its own, the next free being 4.
  static constexpr std::uint32_t kWindowed = 1;
  static constexpr std::uint32_t kTemporary = 2;

  // Descriptor 0 is valid on POSIX systems, so -1 marks a closed file and the test is for at least
  // 0, not for non-zero.
  bool IsOpen() const { return fd_ >= 0; }
  // Opens nativePath_ and takes size and times from it; fails closed.
  ErrorCode OpenNative(int osFlags, ErrorCode fallback);
  ErrorCode ResolvePath(const char16_t* path, std::int32_t flags);
  ErrorCode DoCreateTemp(char16_t* nameOut, std::int32_t create, std::int32_t nameChars);
  ErrorCode DoRead(void* buffer, std::int32_t count, std::int32_t* got);
  ErrorCode DoWrite(const void* data, std::int32_t count, std::int32_t* put);
  ErrorCode DoSetSize(std::int32_t size);
  ErrorCode DoSeek(std::int32_t offset, std::int32_t origin);
  ErrorCode DoSetWindow(std::int32_t start, std::int32_t end);
  void WholeWindow();
  void Shut();

  int fd_ = -1;
  std::int32_t windowStart_ = 0;
  std::int32_t windowEnd_ = 0;
  std::int32_t fileSize_ = 0;
  std::int32_t position_ = 0;
  // Both text buffers live inside the object, 3200 bytes here and 602 for name_ at two bytes a
  // unit, so an instance takes nearly 4 KB wherever it is placed.
  char16_t nativePath_[kPathChars] = {};
  char16_t name_[kNameMax + 1] = {};
  std::int32_t nameKind_ = 0;
  AccessMode accessMode_ = 0;
  AccessMode openMode_ = 0;
  std::uint32_t flags_ = 0;
  std::int32_t lockCount_ = 0;
  // A bare pointer, like the descriptor in fd_, is not released by its own type; whatever either
  // holds has to be let go explicitly before it is overwritten.
  void* lockedCopy_ = nullptr;
  TimeValue times_[3] = {};
  std::int32_t changes_ = 0;
  bool reserved_ = false;  // Reserve grew the file on disk past fileSize_
};

void CreateLocalFile(IComponentInfo** out);

}  // namespace qv
