// Formatting for the kernel's own texts (error texts, boxes, trace lines).
// The string service does the work once it is up; before that (early
// start-up, or a program without it) a small formatter of the kernel's own
// covers the conversions the kernel's texts use.
#pragma once

#include <cstdarg>

#include "Core/interfaces/QvTypes.h"

namespace qv {

// printf-like: flags "-+ #0", width and precision (digits or "*"), and the
// conversions % s S c d o x X p z Z. Returns the units written.
std::int32_t KernelFormatV(char16_t* dst, std::int32_t chars, const char16_t* fmt, va_list args);
std::int32_t KernelFormat(char16_t* dst, std::int32_t chars, const char16_t* fmt, ...);

// Positional message: `argFormats` is a format whose blanks separate the
// arguments; "%1" ... "%16" in `text` insert them, "%%" is "%".
ErrorCode KernelFormatMessageV(char16_t* dst, std::int32_t chars, const char16_t* text,
                               const char16_t* argFormats, va_list args);
ErrorCode KernelFormatMessage(char16_t* dst, std::int32_t chars, const char16_t* text,
                              const char16_t* argFormats, ...);

// The language text of a key, or null when no language has it.
const char16_t* KernelLookupText(const char16_t* key);
// "@key" stands for the key's language text (the key itself when unknown);
// such a text is resolved into buf, any other text is returned as it is.
const char16_t* KernelResolveText(const char16_t* text, char16_t* buf, std::int32_t chars);

}  // namespace qv
