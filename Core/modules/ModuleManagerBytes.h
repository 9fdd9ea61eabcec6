// Small helpers the image loaders share: bounded reads from the image,
// field decoding in either byte order, and creation through the kernel.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IDataStream.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/ServicePointers.h"

namespace qv::image {

// The native path, in UTF-8, of the file a data stream reads; "" when the
// stream has no name or it has no native form.
std::string NativePathOf(IDataStream* data);

// True when `bytes` bytes at `offset` lie inside a file of `fileSize` bytes;
// no sum is formed, so values read from the file cannot overflow it.
inline bool InFile(std::uint64_t offset, std::uint64_t bytes, std::uint64_t fileSize) {
  return offset <= fileSize && bytes <= fileSize - offset;
}

// Reads exactly `bytes` bytes at `offset`. A range outside the image is
// damage, never a short read: every offset and size comes from the file.
inline ErrorCode ReadAt(IDataStream* data, std::uint64_t offset, void* buf, std::uint64_t bytes) {
  const std::int32_t size = data->GetSize();
  if (size < 0 || !InFile(offset, bytes, static_cast<std::uint64_t>(size))) return err::kDamaged;
  if (bytes == 0) return err::kOk;
  ErrorCode rc = data->Seek(static_cast<std::int32_t>(offset), seek::kStart);
  if (rc != err::kOk) return rc;
  std::int32_t got = 0;
  rc = data->ReadRaw(buf, static_cast<std::int32_t>(bytes), &got);
  if (rc != err::kOk) return rc;
  return got == static_cast<std::int32_t>(bytes) ? err::kOk : err::kReadFailed;
}

// Decodes fields of a record read as raw bytes: each field is loaded whole
// and its bytes swapped only when the record's order is not the host's.
class Fields {
 public:
  Fields(const std::uint8_t* p, bool bigEndian)
      : p_(p), swap_(bigEndian != (std::endian::native == std::endian::big)) {}
  std::uint16_t U16(std::size_t offset) const {
    const auto v = Load<std::uint16_t>(offset);
    return swap_ ? __builtin_bswap16(v) : v;
  }
  std::uint32_t U32(std::size_t offset) const {
    const auto v = Load<std::uint32_t>(offset);
    return swap_ ? __builtin_bswap32(v) : v;
  }
  std::uint64_t U64(std::size_t offset) const {
    const auto v = Load<std::uint64_t>(offset);
    return swap_ ? __builtin_bswap64(v) : v;
  }

 private:
  template <class T>
  T Load(std::size_t offset) const {
    T v;
    std::memcpy(&v, p_ + offset, sizeof v);
    return v;
  }

  const std::uint8_t* p_;
  bool swap_;
};

// Section names as 8-bit text; longer names are cut to what the record holds.
inline void CopySectionName(char16_t* dst, std::int32_t chars, const char* src) {
  std::int32_t i = 0;
  for (; src && src[i] && i < chars - 1; ++i) dst[i] = static_cast<unsigned char>(src[i]);
  dst[i] = 0;
}

template <class I>
QvPtr<I> CreateVia(ClassId classId) {
  QvPtr<I> object;
  if (IQvKernel* kernel = Services().kernel) kernel->CreateInstance(object.OutVoid(), classId, I::kIid);
  return object;
}

// Error recording suspended for the scope, so a clean-up does not replace the error being reported.
class ErrorsSuspended {
 public:
  ErrorsSuspended() : kernel_(Services().kernel) {
    if (kernel_) kernel_->SuspendErrors();
  }
  ~ErrorsSuspended() {
    if (kernel_) kernel_->ResumeErrors();
  }
  ErrorsSuspended(const ErrorsSuspended&) = delete;
  ErrorsSuspended& operator=(const ErrorsSuspended&) = delete;

 private:
  IQvKernel* kernel_;
};

}  // namespace qv::image
