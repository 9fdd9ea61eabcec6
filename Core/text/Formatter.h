// Pieces of the format language shared by the formatter, the message
// formatter, the scanner and the base-2^n codecs.
#pragma once

#include "Core/interfaces/QvTypes.h"

namespace qv::fmt {

// The digit tables of integers and of the base-2^n alphabets.
extern const char16_t kDigitsLower[];
extern const char16_t kDigitsUpper[];

// A unit of a language key: A-Z, a-z, 0-9 or "_".
bool IsKeyUnit(char16_t c);

// A class id as 16 upper-case hexadecimal digits, or braced as
// "{XXX-XXXXXXXXXXX-XX}"; out holds at least 21 units. Returns the length.
std::int32_t ClassIdText(ClassId id, bool braced, char16_t* out);

}  // namespace qv::fmt
