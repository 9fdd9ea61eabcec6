// The scanner: reads values out of a text by a format. No blanks are skipped.
#include <charconv>
#include <limits>
#include <string>

#include "Core/base/KernelHooks.h"
#include "Core/interfaces/ITimeService.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/text/StringService.h"

namespace qv {

namespace {

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

bool IsHex(char16_t c) { return DigitValue(c) < 16; }

// An optional "-" and the longest run of digits of the base; values wrap at
// 32 bits. False when nothing at all was read.
bool ReadInteger(const char16_t*& p, int base, std::int32_t* value) {
  const char16_t* start = p;
  const bool negative = *p == u'-';
  if (negative) ++p;
  std::uint32_t v = 0;
  while (DigitValue(*p) < base) v = v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(DigitValue(*p++));
  if (p == start) return false;
  *value = static_cast<std::int32_t>(negative ? 0u - v : v);
  return true;
}

bool ReadHex(const char16_t*& p, int count, std::uint64_t* value) {
  for (int i = 0; i < count; ++i, ++p) {
    if (!IsHex(*p)) return false;
    *value = *value << 4 | static_cast<std::uint64_t>(DigitValue(*p));
  }
  return true;
}

bool Expect(const char16_t*& p, char16_t c) {
  if (*p != c) return false;
  ++p;
  return true;
}

// "{XXX-XXXXXXXXXXX-XX}", digits in either case.
bool ReadBracedId(const char16_t*& p, ClassId* id) {
  std::uint64_t v = 0;
  if (!Expect(p, u'{') || !ReadHex(p, 3, &v) || !Expect(p, u'-') || !ReadHex(p, 11, &v) || !Expect(p, u'-') ||
      !ReadHex(p, 2, &v) || !Expect(p, u'}')) {
    return false;
  }
  *id = v;
  return true;
}

// "0x" and exactly 16 hexadecimal digits.
bool ReadPrefixedId(const char16_t*& p, ClassId* id) {
  std::uint64_t v = 0;
  if (!Expect(p, u'0') || (*p != u'x' && *p != u'X')) return false;
  ++p;
  if (!ReadHex(p, 16, &v) || IsHex(*p)) return false;
  *id = v;
  return true;
}

// An optional "-", then eight decimal numbers joined by "."; each may be
// empty (0) and may carry its own "-".
bool ReadTime(const char16_t*& p, TimeValue* value) {
  const bool negative = Expect(p, u'-');
  std::int32_t numbers[8] = {};
  for (int i = 0; i < 8; ++i) {
    if (i > 0 && !Expect(p, u'.')) return false;
    ReadInteger(p, 10, &numbers[i]);
  }
  TimeFields f{};
  f.version = kVersion100;
  f.year = numbers[0];
  f.month = numbers[1];
  f.day = numbers[2];
  f.hour = numbers[3];
  f.minute = numbers[4];
  f.second = numbers[5];
  f.millisecond = numbers[6];
  f.microsecond = numbers[7];
  ITimeService* time = Services().time;
  const TimeValue t = time ? time->Compose(&f) : 0;
  *value = negative ? -t : t;
  return true;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A real number as the formatter's "%f" writes it: an optional sign, digits
// with an optional point and fraction, an optional exponent ("e" or "E",
// optional sign, digits); or "inf" and "nan" after an optional sign. Any
// number of digits is read.
bool ReadReal(const char16_t*& p, double* value) {
  const char16_t* q = p;
  const bool negative = *q == u'-';
  if (*q == u'-' || *q == u'+') ++q;
  for (const char16_t* word : {u"inf", u"nan"}) {
    if (q[0] == word[0] && q[1] == word[1] && q[2] == word[2]) {
      const double v = word[0] == u'i' ? std::numeric_limits<double>::infinity()
                                       : std::numeric_limits<double>::quiet_NaN();
      *value = negative ? -v : v;
      p = q + 3;
      return true;
    }
  }
  const char16_t* digits = q;
  while (IsDigit(*q)) ++q;
  bool any = q != digits;
  if (*q == u'.') {
    const char16_t* fraction = ++q;
    while (IsDigit(*q)) ++q;
    any = any || q != fraction;
  }
  if (!any) return false;
  if ((*q == u'e' || *q == u'E') && (IsDigit(q[1]) || ((q[1] == u'-' || q[1] == u'+') && IsDigit(q[2])))) {
    q += IsDigit(q[1]) ? 1 : 2;
    while (IsDigit(*q)) ++q;
  }
  // The conversion takes no "+" before the number.
  std::string text;
  text.reserve(static_cast<std::size_t>(q - p));
  for (const char16_t* c = *p == u'+' ? p + 1 : p; c < q; ++c) text.push_back(static_cast<char>(*c));
  double v = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), v).ec != std::errc()) return false;
  *value = v;
  p = q;
  return true;
}

}  // namespace

std::int32_t StringService::Scan(const char16_t* text, const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::int32_t n = ScanV(text, fmt, ap);
  va_end(ap);
  return n;
}

std::int32_t StringService::ScanV(const char16_t* text, const char16_t* format, va_list list) {
  if (!text || !format) {
    RecordError(err::kInvalidArg);
    return 0;
  }
  va_list ap;
  va_copy(ap, list);
  std::int32_t count = 0;
  ErrorCode result = err::kOk;
  const char16_t* p = text;
  const char16_t* f = format;
  while (*f) {
    if (*f != u'%') {
      if (*p != *f) {
        result = *p ? err::kSyntax : err::kEndOfData;
        break;
      }
      ++p;
      ++f;
      continue;
    }
    ++f;
    const bool skip = *f == u'*';
    if (skip) ++f;
    std::int32_t width = -1;
    if (*f >= u'0' && *f <= u'9') {
      width = 0;
      while (*f >= u'0' && *f <= u'9') {
        if (width < 0x7FFFFFF) width = width * 10 + (*f - u'0');
        ++f;
      }
    }
    const char16_t conv = *f;
    if (conv) ++f;
    bool ok = true;
    switch (conv) {
      case u'd':
      case u'o':
      case u'x': {
        std::int32_t v = 0;
        ok = ReadInteger(p, conv == u'd' ? 10 : (conv == u'o' ? 8 : 16), &v);
        if (ok && !skip) *va_arg(ap, std::int32_t*) = v;
        break;
      }
      case u's': {
        // Without a width nothing bounds the copy.
        if (width < 0) {
          result = err::kInvalidArg;
          break;
        }
        char16_t* out = va_arg(ap, char16_t*);
        std::int32_t n = 0;
        while (n < width && *p && *p != u' ') out[n++] = *p++;
        out[n] = 0;
        break;
      }
      case u't': {
        TimeValue v = 0;
        ok = ReadTime(p, &v);
        if (ok && !skip) *va_arg(ap, TimeValue*) = v;
        break;
      }
      case u'z':
      case u'Z': {
        ClassId v = 0;
        ok = conv == u'z' ? ReadBracedId(p, &v) : ReadPrefixedId(p, &v);
        if (ok && !skip) *va_arg(ap, ClassId*) = v;
        break;
      }
      case u'f': {
        double v = 0;
        ok = ReadReal(p, &v);
        if (ok && !skip) *va_arg(ap, double*) = v;
        break;
      }
      default:
        ok = false;
        break;
    }
    if (result != err::kOk) break;
    if (!ok) {
      result = err::kSyntax;
      break;
    }
    ++count;
  }
  va_end(ap);
  RecordError(result);
  return count;
}

}  // namespace qv
