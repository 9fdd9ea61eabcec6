// The generated data of the character-set service (CharsetTables.cpp, made by
// tools/gen_charsets.py).
#pragma once

#include <cstdint>

namespace qv {

// A code page as its mapping list: unsigned 16-bit values ended by 0; 0xFFFF
// is followed by the number of the next byte, any other value is the unit of
// the current byte, which then advances. Bytes not listed map to themselves.
struct CodePageSource {
  const char16_t* name;
  const std::uint16_t* mapping;
};

// (upper-case or variant unit, lower-case unit), strictly ascending by the first.
struct CasePair {
  std::uint16_t first;
  std::uint16_t second;
};

constexpr int kCodePageSourceCount = 35;
constexpr int kCaseFoldCount = 714;

extern const CodePageSource kCodePageSources[kCodePageSourceCount];
extern const CasePair kCaseFoldTable[kCaseFoldCount];
// The same pairs as (lower-case unit, upper-case or variant unit), stably
// sorted by the lower-case unit.
extern const CasePair kUpperCaseTable[kCaseFoldCount];

}  // namespace qv
