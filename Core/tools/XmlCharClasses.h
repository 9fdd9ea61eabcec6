// The XML 1.0 character classes of names, one flag word per UTF-16 unit.
#pragma once

#include <cstdint>

namespace qv::xmlchar {

constexpr std::uint16_t kBaseChar = 1;
constexpr std::uint16_t kIdeographic = 2;
constexpr std::uint16_t kCombining = 4;
constexpr std::uint16_t kDigit = 8;
constexpr std::uint16_t kExtender = 16;

struct Range {
  std::uint16_t first;
  std::uint16_t last;
};

// Each list ends with a zero pair.
extern const Range kBaseChars[];
extern const Range kIdeographics[];
extern const Range kCombiningChars[];
extern const Range kDigits[];
extern const Range kExtenders[];

// ORs every class flag into `table` (65536 words).
void Fill(std::uint16_t* table);

// The filled table, built on first use and shared by every parser: a parser
// made only to be described then costs no 128 KB of its own.
const std::uint16_t* Table();

}  // namespace qv::xmlchar
