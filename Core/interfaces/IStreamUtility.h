// The process-wide byte copy between streams.
#pragma once

#include <cstdint>

#include "Core/interfaces/IStreams.h"

namespace qv {

constexpr ClassId kIidStreamUtility = 0xc50d533fa21181eaULL;
constexpr ClassId kClsStreamUtility = kIidStreamUtility;

struct IStreamUtility : IQvObject {
  static constexpr ClassId kIid = kIidStreamUtility;
  // count 0 copies the source's remaining bytes.
  virtual ErrorCode Copy(IWriteStream* dst, IReadStream* src, std::int32_t count) = 0;
};

}  // namespace qv
