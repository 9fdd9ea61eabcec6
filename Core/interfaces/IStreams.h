// The byte-stream interface chain: each level extends the one before it.
// Streams are handed between components as ISeekStream; sizes and positions
// are signed 32-bit.
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

// Access rights of an opening: read, write, and a third right that read
// also satisfies.
using AccessMode = std::uint32_t;
namespace access {
constexpr AccessMode kRead = 1;
constexpr AccessMode kWrite = 2;
constexpr AccessMode kThird = 4;
constexpr AccessMode kFull = 7;
}  // namespace access

// Values of ISeekStream::GetFlags. Only kChanged is ever tested by callers.
namespace streamflags {
constexpr std::int32_t kLocalFile = 0x42;
constexpr std::int32_t kMemoryFile = 0x21;
constexpr std::int32_t kChanged = 0x100;
}  // namespace streamflags

// Kind of the name a stream carries (GetName / SetName).
namespace namekind {
constexpr std::int32_t kFramework = 1;
constexpr std::int32_t kNative = 2;
}  // namespace namekind

// Flags of ILocalFile::Open.
namespace openflags {
constexpr std::int32_t kCreate = 1;    // create when missing
constexpr std::int32_t kTruncate = 2;  // cut an existing file to 0
constexpr std::int32_t kNative = 8;    // the path is a native path
}  // namespace openflags

// Seek origins.
namespace seek {
constexpr std::int32_t kStart = 0;
constexpr std::int32_t kCurrent = 1;
constexpr std::int32_t kEnd = 2;
}  // namespace seek

constexpr ClassId kIidSeekStream = 0xf63e600cf23af2f8ULL;
// Two further identifiers both stream classes answer with the same pointer;
// no caller asks for them.
constexpr ClassId kIidStreamAliasA = 0xf63e600cf23af2f9ULL;
constexpr ClassId kIidStreamAliasB = 0xf63e600cf23af2faULL;
constexpr ClassId kIidLocalFile = 0xf63e600cf23af2feULL;
constexpr ClassId kIidMemoryFile = 0xf63e600cf23af2fdULL;
constexpr ClassId kClsLocalFile = kIidLocalFile;
constexpr ClassId kClsMemoryFile = kIidMemoryFile;

struct IReadStream : IQvObject {
  virtual std::int32_t GetRemaining() = 0;
  virtual std::int32_t IsAtEnd() = 0;
  virtual ErrorCode Flush() = 0;
  virtual ErrorCode Read(void* buffer, std::int32_t count, std::int32_t* got) = 0;
};

struct IWriteStream : IReadStream {
  virtual ErrorCode Write(const void* data, std::int32_t count, std::int32_t* put) = 0;
};

struct ISeekStream : IWriteStream {
  static constexpr ClassId kIid = kIidSeekStream;
  virtual ErrorCode OpenSubStream(ISeekStream** out, AccessMode mode, std::int32_t start,
                                  std::int32_t end) = 0;
  virtual ErrorCode LockContents(void** data, std::int32_t* size) = 0;
  virtual ErrorCode UnlockContents(const void* newData, std::int32_t newSize) = 0;
  virtual ErrorCode GetName(char16_t* buffer, std::int32_t chars, std::int32_t* kind) = 0;
  virtual std::int32_t GetFlags() = 0;
  virtual void ClearChanged() = 0;
  virtual AccessMode GetMode() = 0;
  virtual TimeValue GetCreationTime() = 0;
  virtual TimeValue GetAccessTime() = 0;
  virtual TimeValue GetWriteTime() = 0;
  virtual std::int32_t Tell() = 0;
  virtual ErrorCode Seek(std::int32_t offset, std::int32_t origin) = 0;
  virtual std::int32_t GetSize() = 0;
  virtual ErrorCode SetSize(std::int32_t size) = 0;
  virtual ErrorCode Reserve(std::int32_t size) = 0;
};

struct IFile : ISeekStream {
  virtual void Close() = 0;
  virtual ErrorCode SetMode(AccessMode mode) = 0;
  virtual ErrorCode SetWindow(std::int32_t start, std::int32_t end) = 0;
  virtual void SetName(const char16_t* name, std::int32_t kind) = 0;
  virtual void SetCreationTime(TimeValue t) = 0;
  virtual void SetAccessTime(TimeValue t) = 0;
  virtual void SetWriteTime(TimeValue t) = 0;
};

struct ILocalFile : IFile {
  static constexpr ClassId kIid = kIidLocalFile;
  virtual ErrorCode Open(AccessMode mode, const char16_t* path, std::int32_t flags) = 0;
  virtual ErrorCode CreateTemp(char16_t* nameOut, std::int32_t create, std::int32_t nameChars) = 0;
  virtual ErrorCode ReopenTemp() = 0;
};

struct IMemoryFile : IFile {
  static constexpr ClassId kIid = kIidMemoryFile;
  virtual ErrorCode Create() = 0;
  virtual ErrorCode OpenBuffer(AccessMode mode, void* data, std::int32_t size) = 0;
  virtual ErrorCode OpenPath(AccessMode mode, const char16_t* path) = 0;
  virtual ErrorCode OpenStream(AccessMode mode, ISeekStream* source) = 0;
};

}  // namespace qv
