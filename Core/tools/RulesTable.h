// The directives of the rules language.
#pragma once

#include <cstdint>

namespace qv::rules {

namespace kind {
constexpr std::int32_t kContainer = 1;
constexpr std::int32_t kSingle = 2;
constexpr std::int32_t kList = 3;
}  // namespace kind

namespace valtype {
constexpr std::int32_t kIdentifier = 1;
constexpr std::int32_t kText = 2;
constexpr std::int32_t kDotted = 3;
constexpr std::int32_t kDecimal = 4;
constexpr std::int32_t kDottedOrDot = 8;
}  // namespace valtype

struct SubValue {
  const char16_t* name;
  std::int32_t type;
};

struct DirectiveRow {
  std::int32_t id;
  std::int32_t parent;       // 0 at top level
  const char16_t* name;      // as written in the rules
  const char16_t* fullName;  // in messages and queries
  std::int32_t kind;
  std::int32_t maxValues;
  std::int32_t minValues;
  SubValue values[5];
};

extern const DirectiveRow kDirectives[];
constexpr std::int32_t kDirectiveCount = 63;

}  // namespace qv::rules
