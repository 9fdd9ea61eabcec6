// Typed binary reader and writer over one ISeekStream, driven by layout
// strings (StructLayout) for whole records.
#pragma once

#include <cstdint>

#include "Core/interfaces/IStreams.h"

namespace qv {

// Contract for moving numbers, arrays, strings and whole records between memory and one attached
// seekable stream. Attach binds the stream, the mode word sets byte order and widths for what
// follows, and the status word gathers conditions that calls returning plain values cannot report.
// Layout strings let one call handle a whole record, and a record whose layout begins with "#~"
// carries identification fields at its start. Mode, status and stream position are shared by all
// the calls on an object, so the order of calls determines what is read or written.
constexpr ClassId kIidDataStream = 0x6fa7f99560bcbb74ULL;
constexpr ClassId kClsDataStream = kIidDataStream;

// A layout string: a NUL-terminated UTF-16 text of item letters.
using StructLayout = const char16_t*;

// Bits of SetMode / GetMode.
namespace dsmode {
// Byte order takes two separate bits instead of one switch, so switching order means clearing one
// bit as well as setting the other.
constexpr std::uint32_t kBigEndian = 0x1;
constexpr std::uint32_t kLittleEndian = 0x2;
constexpr std::uint32_t kRead = 0x4;
constexpr std::uint32_t kWrite = 0x8;
constexpr std::uint32_t kStrings8 = 0x10;
constexpr std::uint32_t kStrings16 = 0x20;
constexpr std::uint32_t kAlways = 0x40;
constexpr std::uint32_t kIWidthMask = 0x700;   // 1 = 2 bytes, 2 = 4 bytes
// Values of the three-bit field at bits 8 to 10: 0x1202a6 & 0x700 is 0x200, field value 2, hence 4
// bytes. Clear the whole field before setting a new width, since 0x100 | 0x200 would give 3.
constexpr std::uint32_t kIWidth2 = 0x100;
constexpr std::uint32_t kIWidth4 = 0x200;
constexpr std::uint32_t kFlag1000Mask = 0x7000;
constexpr std::uint32_t kSecondWidthMask = 0x70000;  // 1 = 4, 2 = 8, 3 = 16
constexpr std::uint32_t kRestoreOn = 0x80000;
constexpr std::uint32_t kFlag100000Mask = 0x700000;
constexpr std::uint32_t kRestoreOff = 0x800000;
// Includes kLittleEndian (0x2), kRead (0x4), kStrings16 (0x20) and kIWidth4 (0x200). The second
// width field holds 0x20000, value 2, which selects 8. kWrite is not part of it.
constexpr std::uint32_t kDefault = 0x1202a6;
}  // namespace dsmode

// Bits of the status word (GetStatus).
namespace dsstatus {
constexpr std::uint32_t kEnd = 0x1;
constexpr std::uint32_t kFailed = 0x2;
constexpr std::uint32_t kUnsupported = 0x4;
// Each of these three sticky bits is its plain bit shifted left by 12: kEnd 0x1 becomes 0x1000,
// kFailed 0x2 becomes 0x2000 and kUnsupported 0x4 becomes 0x4000. Keep that distance when adding a
// pair.
constexpr std::uint32_t kEndSticky = 0x1000;
constexpr std::uint32_t kFailedSticky = 0x2000;
constexpr std::uint32_t kUnsupportedSticky = 0x4000;
constexpr std::uint32_t kAnySticky = 0xc0000000;
}  // namespace dsstatus

// The StreamFormatWord: the low nibble of every byte is this mark.
constexpr std::uint32_t kFormatWordMark = 0x0a020405;
// Keeps the low nibble of each byte, so a word carries the mark when word & mask equals
// kFormatWordMark; the high nibbles stay free for format data.
constexpr std::uint32_t kFormatWordMarkMask = 0x0f0f0f0f;
// Lies in a high nibble, so it does not disturb the mark: 0x0a028405 & 0x0f0f0f0f is still
// 0x0a020405.
constexpr std::uint32_t kFormatPadded = 0x8000;

// PackedIntArray header mark and element widths.
constexpr std::uint32_t kPackedArrayMark = 0x5fa0000a;
// Leaves bits 4 to 19 out of the comparison. The width bits below fall in that gap, so 0x5fa0004a
// & 0xfff0000f still gives 0x5fa0000a.
constexpr std::uint32_t kPackedArrayMarkMask = 0xfff0000f;
constexpr std::uint32_t kPackedArray16 = 0x40;
constexpr std::uint32_t kPackedArray32 = 0x80;

// ReadStreamHeader flags.
namespace headerflags {
// The flags are separate bits and can be combined: 1 | 2 passes 3 for both.
constexpr std::uint32_t kKeepPosition = 1;
constexpr std::uint32_t kVerify = 2;
}  // namespace headerflags

// The four fields a "#~" layout prefix occupies at the start of a record.
struct StreamHeaderFields {
  std::uint32_t version;
  std::uint32_t format;
  std::int32_t value;
  // Spells out the gap at offset 12, so that type starts at offset 16 even on a platform that
  // aligns 64-bit members to 4.
  std::uint32_t pad;  // the identifier is aligned to 8
  ClassId type;
};
// 4 + 4 + 4 + 4 + 8 bytes; a changed field or packing stops the build here instead of shifting the
// data that follows the prefix.
static_assert(sizeof(StreamHeaderFields) == 24);

struct IDataStream : IQvObject {
  static constexpr ClassId kIid = kIidDataStream;
  // Control
  virtual ErrorCode Attach(ISeekStream* stream, std::uint32_t flags) = 0;
  virtual void Detach() = 0;
  virtual ErrorCode Reset() = 0;
  virtual ErrorCode SetMode(std::uint32_t mode) = 0;
  virtual std::uint32_t GetMode(std::uint32_t mask) = 0;
  virtual ErrorCode SetModeFromHeader(std::uint32_t word) = 0;
  virtual std::uint32_t GetHeaderWord() = 0;
  virtual std::int32_t ReservedOp() = 0;
  virtual ErrorCode FitIntWidthToArray(const std::int32_t* values, std::int32_t count) = 0;
  virtual ErrorCode FitIntWidthToStruct(const void* record, StructLayout layout) = 0;
  virtual std::uint32_t GetStatus() = 0;
  virtual ErrorCode GetStatusError() = 0;
  virtual void ClearStatus() = 0;

  // Stream queries
  virtual ErrorCode GetName(char16_t* buf, std::int32_t chars, std::int32_t* kind) = 0;
  virtual TimeValue GetCreationTime() = 0;
  virtual TimeValue GetAccessTime() = 0;
  virtual TimeValue GetWriteTime() = 0;
  // Sizes and positions are signed 32-bit values, so this interface can express at most 2147483647
  // bytes.
  virtual std::int32_t GetSize() = 0;
  virtual ErrorCode SetSize(std::int32_t size) = 0;
  virtual std::int32_t Tell() = 0;
  virtual ErrorCode Seek(std::int32_t position, std::int32_t origin) = 0;
  virtual std::int32_t IsAtEnd() = 0;
  virtual ErrorCode Flush() = 0;
  virtual ErrorCode FlushPending() = 0;

  // Scalars
  virtual std::uint8_t ReadU8() = 0;
  // Scalar reads return the value itself, which leaves no room for an error code: a zero may be
  // data or a failure. Consult the status word after a run of reads.
  virtual std::uint16_t ReadU16() = 0;
  virtual std::uint32_t ReadU32() = 0;
  virtual std::uint64_t ReadU64() = 0;
  virtual double ReadDouble() = 0;
  virtual std::int32_t ReadInt() = 0;
  virtual ErrorCode WriteU8(std::uint8_t v) = 0;
  virtual ErrorCode WriteU16(std::uint16_t v) = 0;
  virtual ErrorCode WriteU32(std::uint32_t v) = 0;
  virtual ErrorCode WriteU64(std::uint64_t v) = 0;
  virtual ErrorCode WriteDouble(double v) = 0;
  virtual ErrorCode WriteInt(std::int32_t v) = 0;

  // Blocks and arrays; `done` is optional
  virtual ErrorCode ReadBytes(void* buf, std::int32_t bytes, std::int32_t* done) = 0;
  // count is in elements, while ReadBytes and ReadRaw take bytes: ten elements are 20 bytes of
  // buffer here and 40 in ReadU32Array.
  virtual ErrorCode ReadU16Array(std::uint16_t* buf, std::int32_t count, std::int32_t* done) = 0;
  virtual ErrorCode ReadU32Array(std::uint32_t* buf, std::int32_t count, std::int32_t* done) = 0;
  virtual ErrorCode ReadU64Array(std::uint64_t* buf, std::int32_t count, std::int32_t* done) = 0;
  virtual ErrorCode ReadDoubleArray(double* buf, std::int32_t count, std::int32_t* done) = 0;
  virtual ErrorCode ReadPackedIntArray(std::int32_t* buf, std::int32_t count, std::int32_t* done) = 0;
  virtual std::int32_t ReadPackedArrayHeader() = 0;
  // The buffer elements are 32 bits wide whatever the first width in the name, so count 10 needs
  // 40 bytes of memory. The same holds for ReadU64AsU32Array.
  virtual ErrorCode ReadU16AsU32Array(std::int32_t* buf, std::int32_t count, std::int32_t* done) = 0;
  virtual ErrorCode ReadU32ArrayAlias(std::int32_t* buf, std::int32_t count, std::int32_t* done) = 0;
  virtual ErrorCode ReadU64AsU32Array(std::int32_t* buf, std::int32_t count, std::int32_t* done) = 0;
  virtual ErrorCode ReadU16ArrayAlias(char16_t* buf, std::int32_t count, std::int32_t* done) = 0;
  virtual std::int32_t PeekPackedArrayHeader(std::int32_t consume) = 0;
  virtual ErrorCode ReadRaw(void* buf, std::int32_t bytes, std::int32_t* done) = 0;
  virtual ErrorCode CopyToDataStream(IDataStream* destination, std::int32_t bytes) = 0;
  virtual ErrorCode CopyToStream(IWriteStream* destination, std::int32_t bytes) = 0;
  virtual ErrorCode WriteBytes(const void* buf, std::int32_t bytes, std::int32_t* done) = 0;
  virtual ErrorCode WriteU16Array(const std::uint16_t* buf, std::int32_t count, std::int32_t* done) = 0;
  virtual ErrorCode WriteU32Array(const std::uint32_t* buf, std::int32_t count, std::int32_t* done) = 0;
  virtual ErrorCode WriteU64Array(const std::uint64_t* buf, std::int32_t count, std::int32_t* done) = 0;
  virtual ErrorCode WriteDoubleArray(const double* buf, std::int32_t count, std::int32_t* done) = 0;
  virtual ErrorCode WritePackedIntArray(const std::int32_t* values, std::int32_t count,
                                        std::int32_t* done) = 0;
  // Takes the values as well as the count because packed elements have more than one width: ten
  // elements alone fill 20 bytes at 16 bits but 40 at 32.
  virtual std::int32_t PackedIntArraySize(const std::int32_t* values, std::int32_t count) = 0;
  virtual ErrorCode WriteU32AsU16Array(const std::int32_t* values, std::int32_t count,
                                       std::int32_t* done) = 0;
  virtual ErrorCode WriteU32ArrayAlias(const std::int32_t* values, std::int32_t count,
                                       std::int32_t* done) = 0;
  virtual ErrorCode WriteU32AsU64Array(const std::int32_t* values, std::int32_t count,
                                       std::int32_t* done) = 0;
  virtual ErrorCode WriteU16ArrayAlias(const char16_t* values, std::int32_t count,
                                       std::int32_t* done) = 0;
  virtual std::int32_t U16ArraySize(const char16_t* values, std::int32_t count) = 0;
  virtual ErrorCode WriteRaw(const void* buf, std::int32_t bytes, std::int32_t* done) = 0;
  virtual ErrorCode CopyFromDataStream(IDataStream* source, std::int32_t bytes) = 0;
  virtual ErrorCode CopyFromStream(IReadStream* source, std::int32_t bytes) = 0;

  // Records and strings
  virtual ErrorCode ReadStruct(void* record, StructLayout layout) = 0;
  // The outputs run identifier, version, value, format, whereas StreamHeaderFields stores version,
  // format, value, type; do not match them by position.
  virtual ErrorCode ReadStreamHeader(std::uint32_t flags, ClassId* id, std::int32_t* version,
                                     std::int32_t* value, std::uint32_t* format) = 0;
  virtual ErrorCode ReadStructArray(void* array, std::int32_t count, StructLayout layout,
                                    std::int32_t reserved) = 0;
  // Writing a "#~" record stores the header word into its format field.
  virtual ErrorCode WriteStruct(void* record, StructLayout layout) = 0;
  // The array is not const because writing a "#~" record changes its format field, so such records
  // must not sit in read-only memory.
  virtual ErrorCode WriteStructArray(void* array, std::int32_t count, StructLayout layout) = 0;
  // mode 0 memory size, 1 stream size, 2 memory size padded to the record's alignment.
  virtual std::int32_t LayoutSize(StructLayout layout, std::int32_t mode) = 0;
  virtual ErrorCode ReadString(char16_t* buf, std::int32_t chars, std::int32_t length) = 0;
  virtual ErrorCode WriteString(const char16_t* text, std::int32_t length) = 0;
  // The format is never taken from outside text; its arguments are.
  virtual ErrorCode WriteFormatted(const char16_t* format, ...) = 0;
};

}  // namespace qv
