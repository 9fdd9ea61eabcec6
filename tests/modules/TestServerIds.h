// What the tests know of the test server module.
#pragma once

#include "Core/base/QvObject.h"

namespace qv {

constexpr ClassId kTestServerId = 0x7e57000000000001ULL;
constexpr ClassId kClsGreeter = 0x7e57000000000010ULL;
constexpr ClassId kIidGreeter = 0x7e57000000000011ULL;
constexpr std::int32_t kGreeting = 42;

struct IGreeter : IQvObject {
  static constexpr ClassId kIid = kIidGreeter;
  virtual std::int32_t Greet() = 0;
};

}  // namespace qv
