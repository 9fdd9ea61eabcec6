// UTF-16 <-> UTF-8 conversion at the OS boundary (file names, environment).
#pragma once

#include <cstdint>

#include "Core/interfaces/QvTypes.h"

namespace qv::NativeText {

// Both always terminate a non-empty output and report a cut with
// err::kBufferTooSmall. Unpaired surrogates and malformed UTF-8 become U+FFFD.
ErrorCode ToUtf8(char* dst, std::int32_t bytes, const char16_t* src);
ErrorCode FromUtf8(char16_t* dst, std::int32_t units, const char* src);
// Units FromUtf8 needs, terminator included.
std::int32_t Utf16Length(const char* src);

}  // namespace qv::NativeText
