/*
 * Converts text by decoding one code point at a time and encoding it in the other form. The
 * decoders move the caller's index past what they consumed and return U+FFFD for bad input, so the
 * encoders receive valid code points. Room for a whole character is checked before any of it is
 * written, so a cut never leaves half a sequence.
 */
#include "Core/platform/NativeText.h"

namespace qv::NativeText {

namespace {

constexpr char32_t kReplacement = 0xfffd;

// Reads one code point from UTF-8 at s[i], advancing i.
char32_t DecodeUtf8(const unsigned char* s, std::int32_t& i) {
  const unsigned char b = s[i++];
  if (b < 0x80) return b;
  int extra;
  char32_t cp;
  if ((b & 0xe0) == 0xc0) {
    extra = 1;
    cp = b & 0x1f;
  } else if ((b & 0xf0) == 0xe0) {
    extra = 2;
    cp = b & 0x0f;
  } else if ((b & 0xf8) == 0xf0) {
    extra = 3;
    cp = b & 0x07;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    // The byte that fails is not consumed, so decoding resumes at it: E2 41 gives U+FFFD and then
    // "A".
    if ((s[i] & 0xc0) != 0x80) return kReplacement;  // stops at the terminator too
    cp = (cp << 6) | (s[i++] & 0x3f);
  }
  // Smallest code point allowed for each number of extra bytes; it refuses overlong forms such as
  // C0 80, which would otherwise decode to 0.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return kReplacement;
  return cp;
}

char32_t DecodeUtf16(const char16_t* s, std::int32_t& i) {
  const char16_t u = s[i++];
  // Reading s[i] is fine at the end of the text: the terminator is no low surrogate, so the pair
  // test fails there.
  if (u >= 0xd800 && u <= 0xdbff && s[i] >= 0xdc00 && s[i] <= 0xdfff) {
    return 0x10000 + ((char32_t(u) - 0xd800) << 10) + (s[i++] - 0xdc00);
  }
  if (u >= 0xd800 && u <= 0xdfff) return kReplacement;
  return u;
}

}  // namespace

ErrorCode ToUtf8(char* dst, std::int32_t bytes, const char16_t* src) {
  if (!dst || bytes < 1) return err::kInvalidArg;
  std::int32_t out = 0;
  std::int32_t i = 0;
  while (src && src[i]) {
    // Paths are mostly ASCII, which is copied as it is.
    if (src[i] < 0x80) {
      // One byte stays back for the terminator, so 4 bytes hold at most 3 of text.
      if (out + 1 > bytes - 1) {
        dst[out] = 0;
        return err::kBufferTooSmall;
      }
      dst[out++] = char(src[i++]);
      continue;
    }
    const char32_t cp = DecodeUtf16(src, i);
    char enc[4];
    int n;
    if (cp < 0x80) {
      enc[0] = char(cp);
      n = 1;
    } else if (cp < 0x800) {
      enc[0] = char(0xc0 | (cp >> 6));
      enc[1] = char(0x80 | (cp & 0x3f));
      n = 2;
    } else if (cp < 0x10000) {
      enc[0] = char(0xe0 | (cp >> 12));
      enc[1] = char(0x80 | ((cp >> 6) & 0x3f));
      enc[2] = char(0x80 | (cp & 0x3f));
      n = 3;
    } else {
      enc[0] = char(0xf0 | (cp >> 18));
      enc[1] = char(0x80 | ((cp >> 12) & 0x3f));
      enc[2] = char(0x80 | ((cp >> 6) & 0x3f));
      enc[3] = char(0x80 | (cp & 0x3f));
      n = 4;
    }
    if (out + n > bytes - 1) {
      dst[out] = 0;
      return err::kBufferTooSmall;
    }
    for (int k = 0; k < n; ++k) dst[out++] = enc[k];
  }
  dst[out] = 0;
  return err::kOk;
}

ErrorCode FromUtf8(char16_t* dst, std::int32_t units, const char* src) {
  if (!dst || units < 1) return err::kInvalidArg;
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  std::int32_t out = 0;
  std::int32_t i = 0;
  while (s && s[i]) {
    const char32_t cp = DecodeUtf8(s, i);
    const int n = cp >= 0x10000 ? 2 : 1;
    if (out + n > units - 1) {
      dst[out] = 0;
      return err::kBufferTooSmall;
    }
    if (n == 2) {
      // U+1F600 less 0x10000 is 0xF600, whose upper bits give D83D and lower ten bits DE00.
      dst[out++] = char16_t(0xd800 + ((cp - 0x10000) >> 10));
      dst[out++] = char16_t(0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      dst[out++] = char16_t(cp);
    }
  }
  dst[out] = 0;
  return err::kOk;
}

// Shares the decoder with FromUtf8, so replacements are counted as they are written; null gives 1.
std::int32_t Utf16Length(const char* src) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  std::int32_t n = 1;
  std::int32_t i = 0;
  while (s && s[i]) n += DecodeUtf8(s, i) >= 0x10000 ? 2 : 1;
  return n;
}

}  // namespace qv::NativeText
