// The sign-extended CRC-32 of library directories.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/ICrc32.h"

namespace qv {

class Crc32Service : public QvObject<Crc32Service, Module::Core, ICrc32> {
 public:
  static constexpr ComponentDescription kDescription{kClsCrc32Service};

  Crc32Service();

  // A count of 0 means the remaining length the stream reports; a failed read gives 0.
  std::uint32_t CrcStream(IReadStream* stream, std::uint32_t bytes, std::uint32_t crc) override;
  std::uint32_t CrcBuffer(const void* bytes, std::uint32_t length, std::uint32_t crc) override;

 private:
  // Continues from crc without any inversion, so data may be fed in pieces, each result passed to
  // the next call.
  std::uint32_t Update(const std::uint8_t* p, std::uint32_t length, std::uint32_t crc) const;

  std::uint32_t table_[256] = {};
};

void CreateCrc32Service(IComponentInfo** out);

}  // namespace qv
