// UTF-8 <-> UTF-16 for writing expectations as plain string literals.
#pragma once

#include <string>
#include <string_view>

namespace qv::test {

std::u16string U16(std::string_view utf8);
std::string U8(std::u16string_view text);
// A null text reads as empty.
std::string U8(const char16_t* text);

}  // namespace qv::test
