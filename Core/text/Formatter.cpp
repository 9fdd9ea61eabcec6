// The printf-like formatter of the string service.
#include <climits>

#include "Core/base/KernelHooks.h"
#include "Core/interfaces/IMathService.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/ITimeService.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/text/FloatConverter.h"
#include "Core/text/Formatter.h"
#include "Core/text/MathService.h"
#include "Core/text/StringPrimitives.h"
#include "Core/text/StringService.h"

namespace qv {

namespace fmt {

// Integers index these with a digit value below their base, so 8, 10 and 16 stay within the first
// sixteen entries. The order is fixed: a digit's value is its position.
const char16_t kDigitsLower[] = u"0123456789abcdefghijklmnopqrstuvwxyz?&!.()";
const char16_t kDigitsUpper[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ?&!.()";

bool IsKeyUnit(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// The lowest nibble goes last, so leading zeros are kept and 0x1F ends in "001F". In the braced
// form a dash precedes digits 3 and 14, giving groups of 3, 11 and 2: 20 units plus the
// terminator.
std::int32_t ClassIdText(ClassId id, bool braced, char16_t* out) {
  char16_t d[16];
  for (int i = 15; i >= 0; --i, id >>= 4) d[i] = kDigitsUpper[id & 0xF];
  if (!braced) {
    for (int i = 0; i < 16; ++i) out[i] = d[i];
    out[16] = 0;
    return 16;
  }
  std::int32_t n = 0;
  out[n++] = u'{';
  for (int i = 0; i < 16; ++i) {
    if (i == 3 || i == 14) out[n++] = u'-';
    out[n++] = d[i];
  }
  out[n++] = u'}';
  out[n] = 0;
  return n;
}

}  // namespace fmt

namespace {

// The room of the destination; once it is used up nothing more is written
// and the walk ends.
struct Output {
  // room leaves out the terminator: FormatV passes dstChars - 1, so dst[n] can still be written
  // when the text is full.
  char16_t* dst;
  std::int32_t room;
  std::int32_t n = 0;

  bool Full() const { return n >= room; }
  bool Put(char16_t c) {
    if (n >= room) return false;
    dst[n++] = c;
    return true;
  }
  // A zero or negative count writes nothing, which lets callers pass width minus length unchecked.
  // The loop also ends when the room does, so a width of INT_MAX costs no more than the buffer.
  void Repeat(char16_t c, std::int64_t count) {
    for (; count > 0 && Put(c); --count) {
    }
  }
  void Text(const char16_t* s, std::int32_t len) {
    for (std::int32_t i = 0; i < len && Put(s[i]); ++i) {
    }
  }
};

// One parsed conversion. A width of -1 makes the computed padding negative, and so empty, without
// a separate test.
struct Spec {
  bool left = false, plus = false, blank = false, alt = false, zero = false, expLower = false, expUpper = false;
  std::int32_t width = -1;      // -1: none
  std::int32_t precision = -1;  // -1: none
};

// Reads decimal digits, saturating instead of overflowing.
std::int32_t ReadNumber(const char16_t*& p) {
  // 64 bits hold INT_MAX * 10 + 9, so clamping after each digit is enough: 99999999999 reads as
  // 2147483647. With no digits the result is 0, which makes "%.f" a precision of 0.
  std::int64_t v = 0;
  while (*p >= u'0' && *p <= u'9') {
    v = v * 10 + (*p++ - u'0');
    if (v > INT_MAX) v = INT_MAX;
  }
  return static_cast<std::int32_t>(v);
}

// The va_list lives in a struct so helpers can share one argument walk.
struct Args {
  va_list ap;
};

// Writes blanks, sign, prefix, zeros and digits in that order. For -42 with width 8 and precision
// 4, count is 2, places 4 and fill 8 - 4 - 1 = 3, giving "   -0042"; with the zero flag the fill
// follows the sign instead: "-0000042".
void Integer(Output& out, const Spec& spec, std::uint64_t magnitude, bool negative, bool isSigned, int base,
             bool upper) {
  char16_t sign = 0;
  if (negative) {
    sign = u'-';
  } else if (isSigned && spec.plus) {
    sign = u'+';
  } else if (isSigned && spec.blank) {
    sign = u' ';
  }
  const char16_t* prefix = u"";
  if (spec.alt && base == 16) prefix = upper ? u"0X" : u"0x";
  if (spec.alt && base == 8) prefix = u"0";
  const std::int32_t prefixLen = strprim::Length(prefix);

  // A 64-bit magnitude takes at most 22 digits in base 8, the smallest base used here, so 24 units
  // are enough.
  char16_t digits[24];
  std::int32_t count = 0;
  const char16_t* table = upper ? fmt::kDigitsUpper : fmt::kDigitsLower;
  // Digits come out lowest first and are written backwards below. Testing at the end gives zero
  // its one digit.
  do {
    digits[count++] = table[magnitude % base];
    magnitude /= base;
  } while (magnitude);

  const std::int32_t places = count > spec.precision ? count : spec.precision;
  const bool zeroPad = spec.zero && !spec.left;
  // Computed in 64 bits, since a missing width (-1) less a precision near INT_MAX would overflow
  // 32.
  const std::int64_t fill = static_cast<std::int64_t>(spec.width) - places - (sign ? 1 : 0) - prefixLen;

  if (!spec.left && !zeroPad) out.Repeat(u' ', fill);
  if (sign) out.Put(sign);
  out.Text(prefix, prefixLen);
  if (zeroPad) out.Repeat(u'0', fill);
  out.Repeat(u'0', places - count);
  while (count > 0 && out.Put(digits[count - 1])) --count;
  if (spec.left) out.Repeat(u' ', fill);
}

// Negative when the text is wider than the field; Repeat then writes nothing.
std::int64_t PadFor(const Spec& spec, std::int32_t len) {
  return static_cast<std::int64_t>(spec.width) - len;
}

// Precision cuts a text but never lengthens it. The callers measure the whole text first, so it
// must be terminated even when a precision is given.
std::int32_t Printed(const Spec& spec, std::int32_t len) {
  return (spec.precision >= 0 && spec.precision < len) ? spec.precision : len;
}

// Precision is applied before width: "%-6.3s" with "hello" gives "hel" and three blanks.
void PaddedText(Output& out, const Spec& spec, const char16_t* s) {
  const std::int32_t len = Printed(spec, strprim::Length(s));
  if (!spec.left) out.Repeat(u' ', PadFor(spec, len));
  out.Text(s, len);
  if (spec.left) out.Repeat(u' ', PadFor(spec, len));
}

// An 8-bit text through the current code page, a piece at a time (one unit per byte).
void PaddedText8(Output& out, const Spec& spec, const char* s, IStringService* strings) {
  const std::int32_t len = Printed(spec, strprim::Length(s));
  if (!spec.left) out.Repeat(u' ', PadFor(spec, len));
  char16_t piece[128];
  for (std::int32_t done = 0; done < len && !out.Full();) {
    // The stack buffer takes 128 bytes per round. A failed conversion ends the text, yet
    // left-aligned padding is still counted from the full byte length.
    const std::int32_t take = len - done < 128 ? len - done : 128;
    std::int32_t got = 0;
    if (strings->MultiByteToWideN(piece, take, s + done, take, &got) != err::kOk) break;
    out.Text(piece, got);
    done += take;
  }
  if (spec.left) out.Repeat(u' ', PadFor(spec, len));
}

// Writes a minus for a negative value, then splits the magnitude into eight fields from year to
// microsecond, joined by dots and without leading zeros, as in "2024.1.5.". Without a time service
// no fields are written.
void Time(Output& out, TimeValue value) {
  if (value < 0) {
    if (!out.Put(u'-')) return;
    // INT64_MIN has no positive counterpart, so it becomes INT64_MAX, one unit short.
    value = value == INT64_MIN ? INT64_MAX : -value;
  }
  ITimeService* time = Services().time;
  if (!time) return;
  TimeFields f{};
  f.version = kVersion100;
  time->Split(value, &f);
  const std::int32_t fields[8] = {f.year,   f.month,  f.day,         f.hour,
                                  f.minute, f.second, f.millisecond, f.microsecond};
  for (int i = 0; i < 8; ++i) {
    Spec plain;
    const std::int32_t v = fields[i];
    Integer(out, plain, v < 0 ? 0ULL - static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) : v, v < 0,
            true, 10, false);
    if (i < 7 && out.room - out.n > 1) out.Put(u'.');
  }
}

// Writes the kernel's error text, handing the precision to GetError, or 0 when there is none. An
// empty text is replaced by a message built from the code in hexadecimal. Width is not applied.
void LastError(Output& out, const Spec& spec, IStringService* strings) {
  char16_t text[128] = {};
  ErrorCode code = 0;
  if (IQvKernel* kernel = Services().kernel) {
    code = kernel->GetError(text, 128, spec.precision > 0 ? spec.precision : 0);
  }
  if (!text[0]) strings->FormatMessage(text, 128, u"%@Error_code", u"%08X", code);
  out.Text(text, strprim::Length(text));
}

// Packs precision and style flags into one mode word for the math service. The precision is held
// to 0..255 because the flags are added to the same number. Width and alignment are not applied.
void Real(Output& out, const Spec& spec, double value) {
  std::uint32_t mode = 0;
  if (spec.precision >= 0) mode = static_cast<std::uint32_t>(spec.precision > 255 ? 255 : spec.precision);
  if (spec.expLower) mode += realmode::kExponent;
  if (spec.expUpper) mode += realmode::kExponent | realmode::kCapitalE;
  if (spec.alt && !spec.expUpper) mode += realmode::kFixed;
  char16_t text[128] = {};
  // Without a started math service the number is still written (through
  // the converter's static object): a stored value must never come out empty.
  IMathService* math = Services().math;
  if (!math || math->FormatReal(text, 128, value, mode) == err::kNotAttached)
    FormatRealWith(TheFloatConverter(), text, 128, value, mode);
  out.Text(text, strprim::Length(text));
}

}  // namespace

std::int32_t StringService::Format(char16_t* dst, std::int32_t dstChars, const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::int32_t n = FormatV(dst, dstChars, fmt, ap);
  va_end(ap);
  return n;
}

// Walks the format once, copying plain text and taking one argument per conversion that needs it.
// Text that doesn't fit is cut, and this still counts as success; the result is the number of
// units written, without the terminator.
std::int32_t StringService::FormatV(char16_t* dst, std::int32_t dstChars, const char16_t* format, va_list list) {
  // Clearing first leaves an empty string behind when the format is null.
  if (dst && dstChars > 0) dst[0] = 0;
  if (!dst || !format || dstChars <= 0) {
    RecordError(err::kInvalidArg);
    return 0;
  }
  Output out{dst, dstChars - 1};
  Args args;
  // Working on a copy leaves the caller's list where it was; the copy needs its own va_end below.
  va_copy(args.ap, list);
  const char16_t* p = format;
  // A full buffer ends the walk, so later conversions are not reached: a "%n" after that point
  // leaves its target untouched.
  while (*p && !out.Full()) {
    if (*p != u'%') {
      out.Put(*p++);
      continue;
    }
    ++p;
    if (!*p) {
      out.Put(u'%');
      break;
    }
    Spec spec;
    // Here "e" and "E" are flags of "%f" and must stand before width and precision, as in "%e.3f".
    // A leading 0 is taken as a flag too, so "%08X" means zero fill and width 8.
    for (;; ++p) {
      if (*p == u'-') spec.left = true;
      else if (*p == u'+') spec.plus = true;
      else if (*p == u' ') spec.blank = true;
      else if (*p == u'#') spec.alt = true;
      else if (*p == u'0') spec.zero = true;
      else if (*p == u'e') spec.expLower = true;
      else if (*p == u'E') spec.expUpper = true;
      else break;
    }
    if (*p == u'*') {
      ++p;
      const std::int32_t w = va_arg(args.ap, std::int32_t);
      // A negative argument asks for left alignment: -10 becomes width 10 with the left flag.
      // INT_MIN cannot be negated and turns into INT_MAX.
      if (w < 0) {
        spec.left = true;
        spec.width = w == INT_MIN ? INT_MAX : -w;
      } else {
        spec.width = w;
      }
    } else if (*p >= u'0' && *p <= u'9') {
      spec.width = ReadNumber(p);
    }
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        ++p;
        const std::int32_t v = va_arg(args.ap, std::int32_t);
        // A negative argument counts as precision 0, not as a missing one, so "%.*s" with -1
        // prints no text.
        spec.precision = v < 0 ? 0 : v;
      } else {
        spec.precision = ReadNumber(p);
      }
    }
    const char16_t conv = *p;
    if (!conv) {
      // Flags, width or precision with no conversion: the "%" alone.
      out.Put(u'%');
      break;
    }
    ++p;
    switch (conv) {
      case u'%':
        out.Put(u'%');
        break;
      case u'@': {
        // A language key of up to 31 units follows the "@". One blank after it is swallowed as a
        // separator, so "%@Key x" puts "x" straight after the looked-up text; a second blank would
        // be printed.
        char16_t key[32];
        std::int32_t k = 0;
        while (k < 31 && fmt::IsKeyUnit(*p)) key[k++] = *p++;
        key[k] = 0;
        if (*p == u' ') ++p;
        PaddedText(out, spec, LookupKey(key));
        break;
      }
      case u's': {
        const char16_t* s = va_arg(args.ap, const char16_t*);
        PaddedText(out, spec, s ? s : u"<NULL>");
        break;
      }
      case u'S': {
        const char* s = va_arg(args.ap, const char*);
        if (s) {
          PaddedText8(out, spec, s, this);
        } else {
          PaddedText(out, spec, u"<NULL>");
        }
        break;
      }
      case u'c': {
        // A char16_t is promoted to int when passed through "...", hence the 32-bit read and the
        // mask.
        const char16_t c = static_cast<char16_t>(va_arg(args.ap, std::uint32_t) & 0xFFFF);
        if (!spec.left) out.Repeat(u' ', static_cast<std::int64_t>(spec.width) - 1);
        out.Put(c);
        if (spec.left) out.Repeat(u' ', static_cast<std::int64_t>(spec.width) - 1);
        break;
      }
      case u'd': {
        const std::int32_t v = va_arg(args.ap, std::int32_t);
        // Widening before the negation gives INT_MIN its true magnitude, 2147483648.
        const std::uint64_t magnitude = v < 0 ? 0ULL - static_cast<std::uint64_t>(static_cast<std::int64_t>(v))
                                              : static_cast<std::uint64_t>(v);
        Integer(out, spec, magnitude, v < 0, true, 10, false);
        break;
      }
      case u'o':
        Integer(out, spec, va_arg(args.ap, std::uint32_t), false, false, 8, false);
        break;
      case u'x':
      case u'X':
        Integer(out, spec, va_arg(args.ap, std::uint32_t), false, false, 16, conv == u'X');
        break;
      case u'p': {
        // The whole pointer, at least 8 digits.
        const std::uint64_t v = reinterpret_cast<std::uintptr_t>(va_arg(args.ap, const void*));
        // The default of eight zero-filled digits applies when no width was given: 0x1234 prints
        // as "00001234". An explicit width keeps its own flags.
        if (spec.width < 0) {
          spec.width = 8;
          spec.zero = true;
        }
        Integer(out, spec, v, false, false, 16, false);
        break;
      }
      case u'f':
        Real(out, spec, va_arg(args.ap, double));
        break;
      case u'L':
        LastError(out, spec, this);
        break;
      case u'n':
        // Stores the units written so far. The argument is consumed even when it is null.
        if (std::int32_t* where = va_arg(args.ap, std::int32_t*)) *where = out.n;
        break;
      case u't':
        Time(out, va_arg(args.ap, TimeValue));
        break;
      case u'Z':
      case u'z': {
        char16_t text[24];
        fmt::ClassIdText(va_arg(args.ap, ClassId), conv == u'z', text);
        PaddedText(out, spec, text);
        break;
      }
      default:
        // An unknown conversion is echoed without its flags and width, so "%5q" prints "%q". It
        // takes no argument beyond those read for "*".
        out.Put(u'%');
        out.Put(conv);
        break;
    }
  }
  va_end(args.ap);
  dst[out.n] = 0;
  RecordError(err::kOk);
  return out.n;
}

}  // namespace qv
