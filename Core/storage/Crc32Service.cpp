#include "Core/base/QvObject.h"
#include "Core/storage/Crc32Service.h"

#include <algorithm>

namespace qv {

namespace {
constexpr std::uint32_t kPolynomial = 0xEDB88320u;
constexpr std::uint32_t kChunk = 16384;

// Every shift keeps the sign bit: stored library checksums depend on it.
constexpr std::uint32_t ShiftSigned(std::uint32_t v, int bits) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> bits);
}
}  // namespace

Crc32Service::Crc32Service() {
  // An object made only to be described needs no table.
  if (Registering()) return;
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t v = i;
    for (int k = 0; k < 8; ++k) v = ShiftSigned(v, 1) ^ ((v & 1) ? kPolynomial : 0);
    table_[i] = v;
  }
}

std::uint32_t Crc32Service::Update(const std::uint8_t* p, std::uint32_t length, std::uint32_t crc) const {
  for (std::uint32_t i = 0; i < length; ++i) crc = ShiftSigned(crc, 8) ^ table_[(crc ^ p[i]) & 0xff];
  return crc;
}

std::uint32_t Crc32Service::CrcBuffer(const void* bytes, std::uint32_t length, std::uint32_t crc) {
  if (!bytes) return RecordError(err::kInvalidArg), 0;
  crc = Update(static_cast<const std::uint8_t*>(bytes), length, crc);
  RecordError(err::kOk);
  return crc;
}

std::uint32_t Crc32Service::CrcStream(IReadStream* stream, std::uint32_t bytes, std::uint32_t crc) {
  if (!stream) return RecordError(err::kInvalidArg), 0;
  if (bytes == 0) {
    const std::int32_t remaining = stream->GetRemaining();
    bytes = remaining > 0 ? static_cast<std::uint32_t>(remaining) : 0;
  }
  std::uint8_t chunk[kChunk];
  while (bytes > 0) {
    const std::uint32_t want = std::min(bytes, kChunk);
    std::int32_t got = 0;
    // A short read is a failure too: the checksum would cover other bytes.
    if (stream->Read(chunk, static_cast<std::int32_t>(want), &got) != err::kOk ||
        got != static_cast<std::int32_t>(want))
      return RecordError(err::kSystem), 0;
    crc = Update(chunk, want, crc);
    bytes -= want;
  }
  RecordError(err::kOk);
  return crc;
}

void CreateCrc32Service(IComponentInfo** out) { *out = NewObject<Crc32Service>(); }

}  // namespace qv
