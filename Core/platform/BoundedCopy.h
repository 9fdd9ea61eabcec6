// Bounded, always-terminated text copies: the one copy loop the framework uses.
#pragma once

#include "Core/interfaces/QvTypes.h"

namespace qv {

// Copies src into dst of `units` units (terminator included). The output is
// always terminated; a cut is reported with err::kBufferTooSmall. A null src
// copies "". A null dst or a size below 1 is err::kInvalidArg.
template <class CharT>
ErrorCode BoundedCopy(CharT* dst, std::int32_t units, const CharT* src) {
  if (!dst || units < 1) return err::kInvalidArg;
  std::int32_t i = 0;
  if (src) {
    for (; i < units - 1 && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    return src[i] ? err::kBufferTooSmall : err::kOk;
  }
  dst[0] = 0;
  return err::kOk;
}

// Copies at most n units of src (stopping early at a terminator).
template <class CharT>
ErrorCode BoundedCopyN(CharT* dst, std::int32_t units, const CharT* src, std::int32_t n) {
  if (!dst || units < 1 || n < 0) return err::kInvalidArg;
  std::int32_t i = 0;
  if (src) {
    for (; i < n && i < units - 1 && src[i]; ++i) dst[i] = src[i];
  }
  dst[i] = 0;
  return (src && i < n && src[i] && i == units - 1) ? err::kBufferTooSmall : err::kOk;
}

// Length of a terminated text in units.
template <class CharT>
std::int32_t TextLength(const CharT* s) {
  std::int32_t n = 0;
  if (s) while (s[n]) ++n;
  return n;
}

}  // namespace qv
