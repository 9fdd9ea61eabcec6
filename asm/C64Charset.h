// C64 character codes to and from code page 437, so C64 text can be shown
// on a PC console with its graphics approximated.
#pragma once

#include "Core/base/QvObject.h"
#include "asm/IC64Charset.h"

namespace kroma {

class C64Charset final : public qv::QvObject<C64Charset, qv::Module::App, IC64Charset> {
 public:
  static constexpr qv::ComponentDescription kDescription{kClsC64Charset,
                                                         0,
                                                         u"Vashtar core functions",
                                                         u"Shared Vashtar64 functions.",
                                                         qv::ComponentDefaults::kToolsCopyright,
                                                         u"",
                                                         qv::kVersion100};
  qv::ErrorCode ToCp437(std::uint16_t* destination, const std::uint8_t* source, std::int32_t length,
                        std::int32_t set) override;
  qv::ErrorCode FromCp437(std::uint8_t* destination, const std::uint16_t* source, std::int32_t length,
                          std::int32_t set) override;
};

}  // namespace kroma
