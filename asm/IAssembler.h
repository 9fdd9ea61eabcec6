// The assembler component's working interface and the record it hands to an
// emit filter.
#pragma once

#include <cstdint>

#include "Core/base/QvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {
struct ISeekStream;
struct IDataStream;
struct IFileSystem;
struct IStringTable;
}  // namespace qv

namespace kroma {

struct IEmitFilter;

constexpr qv::ClassId kClsAssembler6510 = 0x09c19ff377db6dbeULL;
constexpr qv::ClassId kIidAssembler = 0x09c19ff377db6dbeULL;

// Assemble's answer when symbols were left undefined by the first pass
// (the number of the "undefined symbol" message).
constexpr qv::ErrorCode kAsmUndefinedSymbols = 23;

// All output blocks of one assembly, lent to the filter for one Emit call.
// Blocks come in the order they were opened; addresses may repeat and blocks
// may overlap; a size of 0 is allowed (its data pointer may then be null).
struct EmitRequest {
  std::uint32_t version;             // 0x100
  std::int32_t startAddress;         // the .start value
  std::int32_t blockCount;           // n
  const std::int32_t* addresses;     // n load addresses, 0..0xffff
  const std::int32_t* sizes;         // n sizes in bytes
  const std::uint8_t* const* data;   // n pointers to the blocks' bytes
  qv::IDataStream* writer;           // attached to the output, read/write, little-endian
};

struct IAssembler : qv::IQvObject {
  static constexpr qv::ClassId kIid = kIidAssembler;
  // Keeps a reference to each non-null argument; a null source is refused.
  virtual qv::ErrorCode SetStreams(qv::ISeekStream* source, qv::ISeekStream* output,
                                   qv::IFileSystem* fileSystem) = 0;
  // Frees block buffers and macro bodies and releases the streams; symbols
  // and messages stay.
  virtual void FreeResults() = 0;
  virtual qv::ErrorCode AddIncludePath(const char16_t* directory) = 0;
  // Assembles in two passes (the second left out where it would change
  // nothing). 0; kAsmUndefinedSymbols; the number of the first Error
  // or Fatal message when one was reported; err::kNotAttached without a source.
  virtual qv::ErrorCode Assemble() = 0;
  // A new table holding the message lines from entry 1 on, in the order reported.
  virtual qv::ErrorCode GetMessages(qv::IStringTable** out) = 0;
  virtual qv::ErrorCode Emit(IEmitFilter* filter) = 0;
  // Writes the symbol dump as 8-bit text.
  virtual qv::ErrorCode DumpSymbols(qv::ISeekStream* stream) = 0;
};

}  // namespace kroma
