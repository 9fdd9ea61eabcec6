// Conversion between C64 character codes and code page 437.
#pragma once

#include <cstdint>

#include "Core/base/QvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace kroma {

constexpr qv::ClassId kClsC64Charset = 0xf6071e1da908611dULL;
constexpr qv::ClassId kIidC64Charset = 0xf6071e1da908611dULL;

struct IC64Charset : qv::IQvObject {
  static constexpr qv::ClassId kIid = kIidC64Charset;
  // set 0: upper case and graphics; any other value: lower and upper case.
  // The destination holds length + 1 units (a 0 terminator follows).
  virtual qv::ErrorCode ToCp437(std::uint16_t* destination, const std::uint8_t* source, std::int32_t length,
                                std::int32_t set) = 0;
  // The lowest C64 code per character, 63 ("?") when none maps to it; no terminator.
  virtual qv::ErrorCode FromCp437(std::uint8_t* destination, const std::uint16_t* source, std::int32_t length,
                                  std::int32_t set) = 0;
};

void CreateC64Charset(qv::IComponentInfo** out);

}  // namespace kroma
