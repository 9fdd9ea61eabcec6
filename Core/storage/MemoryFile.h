// A growable stream over a memory buffer; it can also view foreign memory
// (read-only) or mirror another stream that receives its contents on Flush.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IStreams.h"

namespace qv {

class MemoryFile : public QvObject<MemoryFile, Module::Core, IMemoryFile> {
 public:
  static constexpr ComponentDescription kDescription{kClsMemoryFile, 0, nullptr, nullptr, nullptr,
                                                     nullptr, 0x101};
  static constexpr std::int32_t kNameMax = 300;

  MemoryFile();
  ~MemoryFile();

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
  ErrorCode GetName(char16_t* buffer, std::int32_t chars, std::int32_t* kind) override;
  using QvObject::GetName;
  std::int32_t GetFlags() override;
  void ClearChanged() override;
  AccessMode GetMode() override;
  TimeValue GetCreationTime() override;
  TimeValue GetAccessTime() override;
  TimeValue GetWriteTime() override;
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
  // IMemoryFile
  ErrorCode Create() override;
  ErrorCode OpenBuffer(AccessMode mode, void* data, std::int32_t size) override;
  ErrorCode OpenPath(AccessMode mode, const char16_t* path) override;
  ErrorCode OpenStream(AccessMode mode, ISeekStream* source) override;

  // For the driver that made the file: called by Flush once the contents
  // reached the backing stream (at once without one), so the owner can carry
  // them further; its failure is Flush's result. Closing drops the hook, and
  // the owner drops it before it may go away.
  using FlushHook = ErrorCode (*)(std::uintptr_t user, MemoryFile* file);
  void SetFlushHook(FlushHook hook, std::uintptr_t user);

 private:
  static constexpr std::uint32_t kWindowed = 1;
  static constexpr std::uint32_t kOpen = 2;
  static constexpr std::uint32_t kNotOwned = 4;

  bool IsOpen() const { return (state_ & kOpen) != 0; }
  ErrorCode DoFlush();
  ErrorCode DoWrite(const void* data, std::int32_t count, std::int32_t* put);
  ErrorCode DoSeek(std::int32_t offset, std::int32_t origin);
  ErrorCode DoCreate();
  // Changes the data size; growth is exact and zero-filled.
  ErrorCode Resize(std::int32_t size);
  void WholeWindow();
  // Closing without recording; `fresh` leaves the empty 16-byte buffer.
  void Shut(bool fresh);

  std::uint32_t state_ = 0;
  ISeekStream* backing_ = nullptr;
  std::int32_t windowStart_ = 0;
  std::int32_t windowEnd_ = 0;
  char16_t name_[kNameMax + 1] = {};
  std::int32_t nameKind_ = 0;
  std::uint8_t* data_ = nullptr;
  std::int32_t size_ = 0;
  std::int32_t capacity_ = 0;
  AccessMode mode_ = 0;
  AccessMode openMode_ = 0;
  std::int32_t position_ = 0;
  std::int32_t lockCount_ = 0;
  TimeValue times_[3] = {};
  std::int32_t changes_ = 0;
  bool unsaved_ = false;  // changed since loaded from or written back to the backing stream
  FlushHook hook_ = nullptr;
  std::uintptr_t hookUser_ = 0;
};

void CreateMemoryFile(IComponentInfo** out);

}  // namespace qv
