// The bounded text primitives behind IStringService, written once for UTF-16
// (char16_t) and 8-bit (char) texts. Units compare as unsigned values; sizes
// are signed unit counts that include the terminator. Nothing allocates.
#pragma once

#include <cstring>
#include <functional>

#include "Core/interfaces/QvTypes.h"
#include "Core/platform/BoundedCopy.h"

namespace qv::strprim {

// Where char is signed, a direct cast would turn the unit 0xE9 into 0xFFFFFFE9; going through
// unsigned char gives 233, the value the comparisons order by.
template <class C>
constexpr std::uint32_t U(C c) {
  if constexpr (sizeof(C) == 1) {
    return static_cast<unsigned char>(c);
  } else {
    return static_cast<std::uint32_t>(c);
  }
}

template <class C>
void MoveUnits(C* dst, const C* src, std::int32_t n) {
  // memmove allows the overlapping shifts that Move, Insert and ReplaceAll make inside one buffer.
  // The test also stops a negative count from turning into a huge size.
  if (n > 0) std::memmove(dst, src, static_cast<std::size_t>(n) * sizeof(C));
}

template <class C>
std::int32_t Length(const C* s) {
  return TextLength(s);
}

// Length of s, but looking at no more than `limit` units; `limit` when no
// terminator lies within them.
template <class C>
std::int32_t BoundedLength(const C* s, std::int32_t limit) {
  std::int32_t n = 0;
  while (n < limit && s[n]) ++n;
  return n;
}

template <class C>
bool InSet(const C* set, C c) {
  for (; *set; ++set) {
    if (*set == c) return true;
  }
  return false;
}

template <class C>
ErrorCode Copy(C* dst, std::int32_t dstChars, const C* src) {
  if (!dst || !src) return err::kInvalidArg;
  if (dstChars <= 0) return err::kBufferTooSmall;
  return BoundedCopy(dst, dstChars, src);
}

// Appending onto a dst without a terminator in its first dstChars units
// repairs it (terminates the last unit) and reports kDamaged.
template <class C>
ErrorCode FindAppendPoint(C* dst, std::int32_t dstChars, std::int32_t* at) {
  *at = BoundedLength(dst, dstChars);
  if (*at == dstChars) {
    dst[dstChars - 1] = 0;
    return err::kDamaged;
  }
  return err::kOk;
}

template <class C>
ErrorCode Cat(C* dst, std::int32_t dstChars, const C* src) {
  if (!dst || !src) return err::kInvalidArg;
  if (dstChars <= 0) return err::kBufferTooSmall;
  std::int32_t at = 0;
  if (ErrorCode e = FindAppendPoint(dst, dstChars, &at)) return e;
  return BoundedCopy(dst + at, dstChars - at, src);
}

template <class C>
ErrorCode CatN(C* dst, std::int32_t dstChars, const C* src, std::int32_t n) {
  if (!dst || !src || n < 0) return err::kInvalidArg;
  if (dstChars <= 0) return err::kBufferTooSmall;
  std::int32_t at = 0;
  if (ErrorCode e = FindAppendPoint(dst, dstChars, &at)) return e;
  ErrorCode result = err::kOk;
  for (std::int32_t count = 0;; ++count) {
    // Room is tested before the end of src, so kOk means a spare unit is left behind the
    // terminator: "abc" into an empty dst of 4 is copied whole and gives kBufferTooSmall, while a
    // dst of 5 gives kOk.
    if (dstChars - at <= 1) {
      result = err::kBufferTooSmall;
      break;
    }
    if (count == n || !*src) break;
    dst[at++] = *src++;
  }
  dst[at] = 0;
  return result;
}

template <class C>
C* FindChar(const C* s, C ch) {
  // A zero ch is never found here, unlike in FindLastChar, which starts on the terminator and
  // returns it.
  if (!ch) return nullptr;
  for (; *s; ++s) {
    if (*s == ch) return const_cast<C*>(s);
  }
  return nullptr;
}

template <class C>
C* FindLastChar(const C* s, C ch) {
  const C* p = s + Length(s);
  for (;; --p) {
    if (*p == ch) return const_cast<C*>(p);
    if (p == s) return nullptr;
  }
}

template <class C>
ErrorCode Fill(C* dst, std::int32_t dstChars, C ch, std::int32_t n) {
  if (!dst || n < 0 || dstChars < 0) return err::kInvalidArg;
  if (n == 0) {
    // Replaces the text already there, never looking past the buffer.
    for (std::int32_t i = 0; i < dstChars && dst[i]; ++i) dst[i] = ch;
    return err::kOk;
  }
  // One unit is kept free, but no terminator is written: n 5 with dstChars 4 fills 3 units, leaves
  // dst[3] as it was and gives kBufferTooSmall.
  const std::int32_t room = dstChars > 0 ? dstChars - 1 : 0;
  const std::int32_t m = n < room ? n : room;
  for (std::int32_t i = 0; i < m; ++i) dst[i] = ch;
  return n > room ? err::kBufferTooSmall : err::kOk;
}

template <class C>
std::int32_t Compare(const C* a, const C* b) {
  for (;; ++a, ++b) {
    const std::uint32_t x = U(*a), y = U(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

template <class C>
std::int32_t CompareN(const C* a, const C* b, std::int32_t n) {
  if (n <= 0) return 0;
  // i stops at the first difference, at a terminator or at the last unit allowed, so nothing past
  // n is read. The result is a difference of units, not the -1, 0 or 1 of Compare: "abc" against
  // "abf" with n 3 gives -3.
  std::int32_t i = 0;
  while (i + 1 < n && a[i] && a[i] == b[i]) ++i;
  return static_cast<std::int32_t>(U(a[i])) - static_cast<std::int32_t>(U(b[i]));
}

template <class C>
ErrorCode CopyN(C* dst, std::int32_t dstChars, const C* src, std::int32_t n) {
  if (!dst || !src) return err::kInvalidArg;
  if (dstChars <= 0) return err::kBufferTooSmall;
  std::int32_t i = 0;
  while (i < n && i < dstChars - 1 && src[i]) {
    dst[i] = src[i];
    ++i;
  }
  dst[i] = 0;
  // 0 only when the terminator itself was copied.
  return (i < n && !src[i]) ? err::kOk : err::kBufferTooSmall;
}

template <class C>
ErrorCode Move(C* dst, std::int32_t dstChars, const C* src) {
  if (!dst || !src) return err::kInvalidArg;
  // Measured before anything moves, since an overlapping move can overwrite the terminator of src.
  const std::int32_t len = Length(src);
  // A size of 0 means unbounded when shifting a text towards the front of its buffer.
  if (dstChars == 0 && std::less_equal<const C*>()(dst, src)) {
    MoveUnits(dst, src, len + 1);
    return err::kOk;
  }
  if (dstChars <= 0) return err::kBufferTooSmall;
  const std::int32_t n = len < dstChars - 1 ? len : dstChars - 1;
  MoveUnits(dst, src, n);
  // Written after the move, because in an overlap dst[n] may still be a unit of src until then.
  // "hello" into 4 units becomes "hel" with kBufferTooSmall.
  dst[n] = 0;
  return n < len ? err::kBufferTooSmall : err::kOk;
}

template <class C>
ErrorCode MoveRaw(C* dst, std::int32_t dstChars, const C* src, std::int32_t n) {
  if (!dst || !src || n < 0) return err::kInvalidArg;
  if (dstChars < 1) return err::kBufferTooSmall;
  // At most dstChars - 1 units are moved and no terminator is added. src is not measured, so zero
  // units within the count move like the others.
  MoveUnits(dst, src, n < dstChars - 1 ? n : dstChars - 1);
  return n > dstChars - 1 ? err::kBufferTooSmall : err::kOk;
}

template <class C>
std::int32_t SpanExcept(const C* s, const C* set) {
  // Counts up to the first unit found in set, or to the end when there is none: "key=1" with set
  // "=" gives 3.
  std::int32_t n = 0;
  while (s[n] && !InSet(set, s[n])) ++n;
  return n;
}

template <class C>
std::int32_t SpanOf(const C* s, const C* set) {
  std::int32_t n = 0;
  while (s[n] && InSet(set, s[n])) ++n;
  return n;
}

template <class C>
C* FindAnyOf(const C* s, const C* set) {
  for (; *s; ++s) {
    if (InSet(set, *s)) return const_cast<C*>(s);
  }
  return nullptr;
}

template <class C>
C* FindString(const C* s, const C* sub) {
  // An empty s finds nothing, even for an empty sub; in a non-empty s an empty sub matches at the
  // first unit, because i == n holds at once.
  if (!*s) return nullptr;
  const std::int32_t n = Length(sub);
  for (; *s; ++s) {
    std::int32_t i = 0;
    while (i < n && s[i] == sub[i]) ++i;
    if (i == n) return const_cast<C*>(s);
  }
  return nullptr;
}

template <class C>
ErrorCode CopyNPad(C* dst, std::int32_t dstChars, const C* src, std::int32_t n) {
  if (!dst || !src || n < 0) return err::kInvalidArg;
  if (dstChars <= 0) return err::kBufferTooSmall;
  const std::int32_t m = n < dstChars - 1 ? n : dstChars - 1;
  std::int32_t i = 0;
  for (; i < m && src[i]; ++i) dst[i] = src[i];
  // Units after the end of src become zero up to m, but nothing is written at dst[m]. Insert
  // depends on this, since the tail it has just moved begins there.
  for (; i < m; ++i) dst[i] = 0;
  return n > dstChars - 1 ? err::kBufferTooSmall : err::kOk;
}

template <class C>
ErrorCode Right(C* dst, std::int32_t dstChars, const C* src, std::int32_t n) {
  if (!dst || !src || n < 0) return err::kInvalidArg;
  if (dstChars < 1) return err::kBufferTooSmall;
  const std::int32_t len = Length(src);
  // A text shorter than n is taken whole. For "hello" and n 2, k is 2 and the copy starts at unit
  // 3, giving "lo".
  const std::int32_t k = n < len ? n : len;
  return CopyNPad(dst, dstChars, src + len - k, k);
}

// ASCII case mapping of the 8-bit twins and of the fallback without a
// character-set service.
template <class C>
constexpr C AsciiLower(C c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<C>(c + ('a' - 'A')) : c;
}
template <class C>
constexpr C AsciiUpper(C c) {
  return (c >= 'a' && c <= 'z') ? static_cast<C>(c - ('a' - 'A')) : c;
}

template <class C, class Map>
ErrorCode MapCopy(C* dst, std::int32_t dstChars, const C* src, Map map) {
  if (dstChars <= 0) return err::kBufferTooSmall;
  std::int32_t i = 0;
  for (; i < dstChars - 1 && src[i]; ++i) dst[i] = map(src[i]);
  dst[i] = 0;
  return src[i] ? err::kBufferTooSmall : err::kOk;
}

// Folded comparison of whole texts (terminators included), at most n units.
template <class C, class Fold>
std::int32_t CompareFolded(const C* a, const C* b, std::int32_t n, Fold fold) {
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint32_t x = U(fold(a[i])), y = U(fold(b[i]));
    if (x != y) return x < y ? -1 : 1;
    if (!a[i]) break;
  }
  return 0;
}

// Copies field `index` of src (fields separated by sep). With a cursor and a
// non-zero index the scan starts at *cursor and returns the field there.
template <class C>
ErrorCode Token(C* dst, std::int32_t dstChars, std::int32_t index, const C* src, C sep, const C** cursor) {
  dst[0] = 0;
  const C* p = src;
  // The cursor marks the start of the following field, so index only has to be non-zero: on
  // "a,b,c" index 0 gives "a" and sets the cursor to "b,c", then index 1 gives "b".
  if (cursor && index != 0) {
    p = *cursor;
    index = 0;
  }
  for (; *p && index > 0; ++p) {
    if (*p == sep) --index;
  }
  // Being at the end here means there is no such field: "a,b," has no field 2, while the empty
  // field 1 of "a,,b" is found and copied as an empty text.
  if (!*p) return err::kFileNotFound;
  std::int32_t n = 0;
  while (p[n] && p[n] != sep) {
    // The field is cut to dstChars - 1 units and the cursor stays where it was, so it still points
    // at the same field on a later call.
    if (n == dstChars - 1) {
      dst[n] = 0;
      return err::kBufferTooSmall;
    }
    dst[n] = p[n];
    ++n;
  }
  dst[n] = 0;
  p += n;
  if (*p == sep) ++p;
  if (cursor) *cursor = p;
  return err::kOk;
}

template <class C>
ErrorCode Insert(C* dst, std::int32_t dstChars, const C* text, std::int32_t pos) {
  if (!dst || !text) return err::kInvalidArg;
  if (dstChars < 1) return err::kBufferTooSmall;
  const std::int32_t len = BoundedLength(dst, dstChars);
  // A position past the text, or a text without terminator, is refused.
  if (pos < 0 || pos > len || len == dstChars) return err::kInvalidArg;
  std::int32_t e = Length(text);
  ErrorCode result = err::kOk;
  if (pos + e + 1 > dstChars) {
    e = dstChars - pos - 1;
    result = err::kBufferTooSmall;
  }
  // The tail loses what no longer fits; that cut is not reported.
  Move(dst + pos + e, dstChars - pos - e, dst + pos);
  // Comes after the tail has moved out of the way. "xyz" into "abcd" at 1 with 8 units moves "bcd"
  // to unit 4 and gives "axyzbcd".
  CopyNPad(dst + pos, dstChars - pos, text, e);
  return result;
}

template <class C>
ErrorCode ReplaceAll(C* buf, std::int32_t bufChars, const C* newText, const C* oldText) {
  if (!buf || !newText || !oldText || bufChars <= 0 || !*oldText) return err::kInvalidArg;
  const std::int32_t e = Length(newText);
  const std::int32_t f = Length(oldText);
  std::int32_t len = BoundedLength(buf, bufChars);
  if (len == bufChars) return err::kInvalidArg;
  std::int32_t from = 0;
  for (;;) {
    const C* hit = FindString(buf + from, oldText);
    if (!hit) break;
    const std::int32_t at = static_cast<std::int32_t>(hit - buf);
    const std::int32_t tail = len - at - f;  // units after the occurrence
    if (e < f) {
      MoveUnits(buf + at + e, buf + at + f, tail + 1);
      len -= f - e;
    } else if (e > f) {
      if (at + e > bufChars - 1) {
        const std::int32_t fit = bufChars - 1 - at;
        MoveUnits(buf + at, newText, fit);
        buf[bufChars - 1] = 0;
        return err::kBufferTooSmall;
      }
      // With 7 units, replacing "-" by "++" in "a-b-c" first gives "a++b-c". At the second hit no
      // room is left after the new text, so keep is 0, the "c" is dropped and "a++b++" is returned
      // with kOk.
      const std::int32_t keep = tail < bufChars - 1 - at - e ? tail : bufChars - 1 - at - e;
      MoveUnits(buf + at + e, buf + at + f, keep);
      len = at + e + keep;
      buf[len] = 0;
    }
    MoveUnits(buf + at, newText, e);
    // The search goes on behind the inserted text, so a newText that contains oldText is not
    // replaced again and the loop ends.
    from = at + e;
  }
  return err::kOk;
}

template <class C>
constexpr bool IsBlank(C c) {
  // The terminator is not blank, which ends the loop in TrimLeft; nor is a carriage return.
  return c == ' ' || c == '\n' || c == '\t';
}

template <class C>
ErrorCode TrimLeft(C* s) {
  if (!s) return err::kInvalidArg;
  std::int32_t n = 0;
  while (IsBlank(s[n])) ++n;
  // Size 0 chooses the unbounded front shift of Move, as the buffer size is not known here.
  if (n) Move(s, 0, s + n);
  return err::kOk;
}

template <class C>
ErrorCode TrimRight(C* s) {
  if (!s) return err::kInvalidArg;
  std::int32_t n = Length(s);
  while (n > 0 && IsBlank(s[n - 1])) --n;
  s[n] = 0;
  return err::kOk;
}

template <class C>
ErrorCode Trim(C* s) {
  if (ErrorCode e = TrimLeft(s)) return e;
  return TrimRight(s);
}

}  // namespace qv::strprim
