// The checksum of library directories: reflected CRC-32 (0xEDB88320) with
// arithmetic right shifts, caller-chosen start value and no final inversion.
#pragma once

#include <cstdint>

#include "Core/interfaces/IStreams.h"

namespace qv {

constexpr ClassId kIidCrc32 = 0x6fa7f99562abfb06ULL;
constexpr ClassId kClsCrc32Service = kIidCrc32;

struct ICrc32 : IQvObject {
  static constexpr ClassId kIid = kIidCrc32;
  // bytes 0 reads the stream's remaining bytes.
  virtual std::uint32_t CrcStream(IReadStream* stream, std::uint32_t bytes, std::uint32_t crc) = 0;
  virtual std::uint32_t CrcBuffer(const void* bytes, std::uint32_t length, std::uint32_t crc) = 0;
};

}  // namespace qv
