// The ".lng" language-file format: sections headed by "[code]" and entry
// lines "key = value", with quoted (escaped, multi-piece) or block values.
#pragma once

#include <cstdint>

#include "Core/interfaces/QvTypes.h"

namespace qv {

namespace lng {
constexpr std::int32_t kMaxCode = 64;     // units of a stored language code
constexpr std::int32_t kMaxText = 4095;   // longer texts are cut
constexpr std::int32_t kMaxToken = 511;   // longer keys and codes are skipped
}  // namespace lng

// Receives what the parser accepts.
class LngSink {
 public:
  // A section header; a result other than 0 (err::kTableFull) ends the walk with that code.
  virtual ErrorCode Section(const char16_t* code, std::int32_t length) = 0;
  // An entry of the current section (only called after an accepted Section).
  virtual void Entry(const char16_t* key, std::int32_t keyLength, const char16_t* text,
                     std::int32_t textLength) = 0;

 protected:
  ~LngSink() = default;
};

// Walks a terminated UTF-16 text with LF line ends. Returns 0, the sink's
// error, or err::kWrongType for a header whose code is not closed by "]".
ErrorCode ParseLng(const char16_t* text, LngSink& sink);
// The same walk, reporting only the section headers (no entries); it ends
// where ParseLng would, with the same code.
ErrorCode ScanLngSections(const char16_t* text, LngSink& sink);

}  // namespace qv
