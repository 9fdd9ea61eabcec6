// The typed binary reader and writer over one attached ISeekStream.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IDataStream.h"

namespace qv {

// Callers attach a seekable stream, choose a mode, then move scalars, arrays, strings or
// layout-described records through it. The mode is held as separate fields for integer width, byte
// order and string form, so a mode change affects how later values are encoded. Private helpers
// take a byte count or a direction flag, which lets the many typed methods share a few transfer
// routines. Results are noted in a status word and a last error that persist between calls, so a
// caller can run a series of transfers and check afterwards.
class DataStream : public QvObject<DataStream, Module::Core, IDataStream> {
 public:
  static constexpr ComponentDescription kDescription{kClsDataStream};

  // The member initialisers supply the whole starting state: no stream, zero status, little-endian
  // order and 4-byte integers. Transfers need an Attach first.
  DataStream() = default;
  ~DataStream();

  // Anything but the descriptor and IDataStream is asked of the attached stream.
  ErrorCode QueryInterface(ClassId iid, void** out) override;
  std::int32_t Supports(ClassId iid) override;
  using QvObject::GetName;

  ErrorCode Attach(ISeekStream* stream, std::uint32_t flags) override;
  void Detach() override;
  ErrorCode Reset() override;
  ErrorCode SetMode(std::uint32_t mode) override;
  std::uint32_t GetMode(std::uint32_t mask) override;
  ErrorCode SetModeFromHeader(std::uint32_t word) override;
  std::uint32_t GetHeaderWord() override;
  std::int32_t ReservedOp() override;
  // Only an error code comes back, so a width chosen here lives in the object. Call it before
  // writing the values it was fitted to.
  ErrorCode FitIntWidthToArray(const std::int32_t* values, std::int32_t count) override;
  ErrorCode FitIntWidthToStruct(const void* record, StructLayout layout) override;
  std::uint32_t GetStatus() override;
  ErrorCode GetStatusError() override;
  void ClearStatus() override;
  // Declaring this overload would hide the base class's GetName, which is why the
  // using-declaration above is needed.
  ErrorCode GetName(char16_t* buf, std::int32_t chars, std::int32_t* kind) override;
  TimeValue GetCreationTime() override;
  TimeValue GetAccessTime() override;
  TimeValue GetWriteTime() override;
  std::int32_t GetSize() override;
  ErrorCode SetSize(std::int32_t size) override;
  std::int32_t Tell() override;
  ErrorCode Seek(std::int32_t position, std::int32_t origin) override;
  std::int32_t IsAtEnd() override;
  ErrorCode Flush() override;
  ErrorCode FlushPending() override;
  // The scalar readers return the value itself, so a failure cannot be told from the result: a
  // zero may be real data. Check GetStatus or GetStatusError after a read or a group of reads.
  std::uint8_t ReadU8() override;
  std::uint16_t ReadU16() override;
  std::uint32_t ReadU32() override;
  std::uint64_t ReadU64() override;
  double ReadDouble() override;
  std::int32_t ReadInt() override;
  ErrorCode WriteU8(std::uint8_t v) override;
  ErrorCode WriteU16(std::uint16_t v) override;
  ErrorCode WriteU32(std::uint32_t v) override;
  ErrorCode WriteU64(std::uint64_t v) override;
  ErrorCode WriteDouble(double v) override;
  ErrorCode WriteInt(std::int32_t v) override;
  ErrorCode ReadBytes(void* buf, std::int32_t bytes, std::int32_t* done) override;
  ErrorCode ReadU16Array(std::uint16_t* buf, std::int32_t count, std::int32_t* done) override;
  ErrorCode ReadU32Array(std::uint32_t* buf, std::int32_t count, std::int32_t* done) override;
  ErrorCode ReadU64Array(std::uint64_t* buf, std::int32_t count, std::int32_t* done) override;
  // The count is in elements, while the exact-transfer helpers take signed 32-bit byte counts.
  // With 8-byte doubles, 268,435,455 elements still fit, but one more makes 2,147,483,648 bytes,
  // which overflows.
  ErrorCode ReadDoubleArray(double* buf, std::int32_t count, std::int32_t* done) override;
  ErrorCode ReadPackedIntArray(std::int32_t* buf, std::int32_t count, std::int32_t* done) override;
  std::int32_t ReadPackedArrayHeader() override;
  // The buffer holds 32-bit elements whatever the stored width, so three values need 12 bytes of
  // memory.
  ErrorCode ReadU16AsU32Array(std::int32_t* buf, std::int32_t count, std::int32_t* done) override;
  ErrorCode ReadU32ArrayAlias(std::int32_t* buf, std::int32_t count, std::int32_t* done) override;
  ErrorCode ReadU64AsU32Array(std::int32_t* buf, std::int32_t count, std::int32_t* done) override;
  ErrorCode ReadU16ArrayAlias(char16_t* buf, std::int32_t count, std::int32_t* done) override;
  std::int32_t PeekPackedArrayHeader(std::int32_t consume) override;
  ErrorCode ReadRaw(void* buf, std::int32_t bytes, std::int32_t* done) override;
  ErrorCode CopyToDataStream(IDataStream* destination, std::int32_t bytes) override;
  ErrorCode CopyToStream(IWriteStream* destination, std::int32_t bytes) override;
  ErrorCode WriteBytes(const void* buf, std::int32_t bytes, std::int32_t* done) override;
  ErrorCode WriteU16Array(const std::uint16_t* buf, std::int32_t count, std::int32_t* done) override;
  ErrorCode WriteU32Array(const std::uint32_t* buf, std::int32_t count, std::int32_t* done) override;
  ErrorCode WriteU64Array(const std::uint64_t* buf, std::int32_t count, std::int32_t* done) override;
  ErrorCode WriteDoubleArray(const double* buf, std::int32_t count, std::int32_t* done) override;
  ErrorCode WritePackedIntArray(const std::int32_t* values, std::int32_t count, std::int32_t* done) override;
  std::int32_t PackedIntArraySize(const std::int32_t* values, std::int32_t count) override;
  ErrorCode WriteU32AsU16Array(const std::int32_t* values, std::int32_t count, std::int32_t* done) override;
  ErrorCode WriteU32ArrayAlias(const std::int32_t* values, std::int32_t count, std::int32_t* done) override;
  ErrorCode WriteU32AsU64Array(const std::int32_t* values, std::int32_t count, std::int32_t* done) override;
  ErrorCode WriteU16ArrayAlias(const char16_t* values, std::int32_t count, std::int32_t* done) override;
  std::int32_t U16ArraySize(const char16_t* values, std::int32_t count) override;
  ErrorCode WriteRaw(const void* buf, std::int32_t bytes, std::int32_t* done) override;
  ErrorCode CopyFromDataStream(IDataStream* source, std::int32_t bytes) override;
  ErrorCode CopyFromStream(IReadStream* source, std::int32_t bytes) override;
  // The record is untyped, so the layout is the sole description of its memory. The compiler
  // cannot catch a layout that doesn't match the record.
  ErrorCode ReadStruct(void* record, StructLayout layout) override;
  ErrorCode ReadStreamHeader(std::uint32_t flags, ClassId* id, std::int32_t* version, std::int32_t* value, std::uint32_t* format) override;
  ErrorCode ReadStructArray(void* array, std::int32_t count, StructLayout layout, std::int32_t reserved) override;
  // The record is not const because RecordTransfer takes one mutable pointer for both directions.
  ErrorCode WriteStruct(void* record, StructLayout layout) override;
  ErrorCode WriteStructArray(void* array, std::int32_t count, StructLayout layout) override;
  std::int32_t LayoutSize(StructLayout layout, std::int32_t mode) override;
  ErrorCode ReadString(char16_t* buf, std::int32_t chars, std::int32_t length) override;
  ErrorCode WriteString(const char16_t* text, std::int32_t length) override;
  // Variadic arguments are promoted: float arrives as double, and char16_t or 8- and 16-bit
  // integers usually as int. The format must match the promoted types.
  ErrorCode WriteFormatted(const char16_t* format, ...) override;
 private:
  // Records one transfer's result in the status word and as last error.
  ErrorCode Note(ErrorCode code);
  // Marks an unsupported setting.
  void Unsupported();
  ErrorCode ApplyMode(std::uint32_t mode);
  // One stream transfer of exactly `bytes`; a short transfer is an error.
  ErrorCode ReadExact(void* buf, std::int32_t bytes, std::int32_t* done);
  ErrorCode WriteExact(const void* buf, std::int32_t bytes, std::int32_t* done);
  // Passing an address and a width lets one body serve 1-, 2-, 4- and 8-byte values. The width
  // must equal the size of the object pointed to.
  ErrorCode ReadScalar(void* value, std::int32_t bytes);
  ErrorCode WriteScalar(const void* value, std::int32_t bytes);
  ErrorCode WriteZeros(std::int32_t bytes);
  ErrorCode ReadPackedHeader(std::uint32_t* header, std::int32_t* count);
  // The write flag picks the direction, so reading and writing follow the same layout and a format
  // change is made in one place.
  ErrorCode RecordTransfer(void* record, StructLayout layout, bool write);
  ErrorCode TransferArray(void* array, std::int32_t count, StructLayout layout, bool write);

  std::uint32_t access_ = 0;
  std::uint32_t streamMode_ = 0;
  bool strings8_ = false;
  std::uint32_t flag1000_ = 0;
  std::int32_t iWidth_ = 4;  // so LayoutSize answers before the first Attach
  std::uint32_t flag100000_ = 0;
  std::int32_t secondWidth_ = 0;
  // With false, 0x1234 is stored as the bytes 34 12; with true, as 12 34.
  bool bigEndian_ = false;
  std::uint32_t formatFlags_ = 0;
  // A raw pointer, so nothing is released automatically when it is overwritten or the object dies.
  // Null means nothing is attached.
  ISeekStream* stream_ = nullptr;
  std::uint32_t status_ = 0;
  std::int32_t startOffset_ = 0;
  // Note updates this together with status_; a transfer that bypasses Note leaves both out of
  // date.
  ErrorCode lastError_ = 0;
  // A separate flag is needed because zero is a valid stream position, so attachPosition_ alone
  // cannot show whether there is one to restore.
  bool restorePosition_ = false;
  std::int32_t attachPosition_ = 0;
};

// Nothing is returned, so the outcome can be seen only through the out pointer.
void CreateDataStream(IComponentInfo** out);

}  // namespace qv
