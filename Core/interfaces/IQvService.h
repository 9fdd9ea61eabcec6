// The start and stop contract of the core services the kernel brings up in
// two phases: phase 1 before the class registry exists, phase 2 once the
// core server, the root file system and the configuration cache are up.
#pragma once

#include "Core/interfaces/IQvObject.h"

namespace qv {

constexpr ClassId kIidService = 0x3af2acc05be82e78ULL;

struct IQvService : IQvObject {
  static constexpr ClassId kIid = kIidService;
  virtual ErrorCode Start(std::int32_t phase) = 0;
  virtual ErrorCode Stop(std::int32_t phase) = 0;
};

}  // namespace qv
