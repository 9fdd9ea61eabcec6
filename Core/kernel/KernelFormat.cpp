/*
 * Formats the kernel's texts through the string service when there is one, and through a small
 * printf-like formatter otherwise. That formatter parses a conversion into flags, width and
 * precision, turns the argument into a padded string and writes it through a bounded output that
 * drops what does not fit. Positional messages build on it: the arguments are formatted first and
 * then inserted where the text asks for them. The service pointer is read again on each call, so
 * the change from one path to the other needs no setup. Text lookup and "@key" resolution follow
 * the same rule.
 */
#include "Core/kernel/KernelFormat.h"

#include <cstdint>
#include <string>

#include "Core/interfaces/IStringService.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/BoundedCopy.h"

namespace qv {

namespace {

constexpr int kMaxMessageArgs = 16;

// Writes into a caller buffer, keeping room for the terminator.
class Output {
 public:
  // Needs at least one unit: with chars 1 the room is 0 and Finish still has a place for the
  // terminator.
  Output(char16_t* dst, std::int32_t chars) : dst_(dst), room_(chars - 1) {}
  void Put(char16_t c) {
    if (n_ < room_) dst_[n_++] = c;
  }
  void Put(const std::u16string& s) {
    for (char16_t c : s) Put(c);
  }
  std::int32_t Finish() {
    dst_[n_] = 0;
    return n_;
  }

 private:
  char16_t* dst_;
  std::int32_t room_;
  std::int32_t n_ = 0;
};

// A width or precision of -1 means that none was given.
struct Spec {
  bool left = false, plus = false, blank = false, alt = false, zero = false;
  int width = -1;
  int precision = -1;
};

// The loop body runs before the test, so zero gives "0" and not an empty string.
std::u16string Digits(std::uint64_t v, unsigned base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::u16string s;
  do {
    s.insert(s.begin(), static_cast<char16_t>(set[v % base]));
    v /= base;
  } while (v);
  return s;
}

std::u16string Pad(std::u16string s, const Spec& spec) {
  if (spec.width > static_cast<int>(s.size())) {
    const std::u16string fill(spec.width - s.size(), u' ');
    s = spec.left ? s + fill : fill + s;
  }
  return s;
}

// Zero filling goes between prefix and digits, blank filling outside both. 255 with "%#08x" has 2
// digits and a 2-unit prefix, so 4 zeros are filled in: "0x0000ff".
std::u16string Integer(std::uint64_t magnitude, bool negative, bool isSigned, unsigned base, bool upper,
                       Spec spec) {
  std::u16string sign;
  if (negative) sign = u"-";
  else if (isSigned && spec.plus) sign = u"+";
  else if (isSigned && spec.blank) sign = u" ";
  std::u16string prefix;
  if (spec.alt && base == 16) prefix = upper ? u"0X" : u"0x";
  if (spec.alt && base == 8) prefix = u"0";
  std::u16string digits = Digits(magnitude, base, upper);
  if (spec.precision > static_cast<int>(digits.size()))
    digits.insert(0, spec.precision - digits.size(), u'0');
  const int fill = spec.width - static_cast<int>(digits.size() + sign.size() + prefix.size());
  std::u16string out;
  if (fill > 0 && !spec.left && !spec.zero) out.append(fill, u' ');
  out += sign + prefix;
  if (fill > 0 && spec.zero && !spec.left) out.append(fill, u'0');
  out += digits;
  if (fill > 0 && spec.left) out.append(fill, u' ');
  return out;
}

// Precision cuts before the width pads, so "abc" with "%5.2s" gives three blanks and "ab".
std::u16string Text(const char16_t* s, const Spec& spec) {
  std::u16string t = s ? std::u16string(s) : std::u16string(u"<NULL>");
  if (spec.precision >= 0 && static_cast<int>(t.size()) > spec.precision) t.resize(spec.precision);
  return Pad(t, spec);
}

// The id is first filled to 16 hex digits, then split 3-11-2: 0x123 becomes {000-00000000001-23}.
std::u16string ClassIdText(ClassId id, bool braced) {
  std::u16string hex = Digits(id, 16, true);
  hex.insert(0, 16 - hex.size(), u'0');
  if (!braced) return hex;
  return u"{" + hex.substr(0, 3) + u"-" + hex.substr(3, 11) + u"-" + hex.substr(14, 2) + u"}";
}

// Digits are no longer taken once the number reaches 100000, which keeps it below a million and
// clear of overflow. The list comes by pointer so that a "*" also advances the caller's arguments.
int ReadNumber(const char16_t*& p, va_list* ap) {
  if (*p == u'*') {
    ++p;
    return va_arg(*ap, int);
  }
  int n = 0;
  while (*p >= u'0' && *p <= u'9' && n < 100000) n = n * 10 + (*p++ - u'0');
  return n;
}

// Expects a non-null dst and at least one unit, which the callers ensure. The arguments advance
// through the pointer, so successive calls can consume one list.
std::int32_t Format(char16_t* dst, std::int32_t chars, const char16_t* fmt, va_list* ap) {
  Output out(dst, chars);
  for (const char16_t* p = fmt; *p;) {
    if (*p != u'%') {
      out.Put(*p++);
      continue;
    }
    ++p;
    Spec spec;
    // Leading zeros are taken as the flag here, so "%08x" yields the zero flag and then width 8.
    for (;; ++p) {
      if (*p == u'-') spec.left = true;
      else if (*p == u'+') spec.plus = true;
      else if (*p == u' ') spec.blank = true;
      else if (*p == u'#') spec.alt = true;
      else if (*p == u'0') spec.zero = true;
      else break;
    }
    if (*p == u'*' || (*p >= u'0' && *p <= u'9')) {
      spec.width = ReadNumber(p, ap);
      if (spec.width < 0) {
        spec.left = true;
        // The lowest int has no positive counterpart, so it counts as no width.
        spec.width = spec.width == INT32_MIN ? -1 : -spec.width;
      }
    }
    if (*p == u'.') {
      ++p;
      spec.precision = ReadNumber(p, ap);
      if (spec.precision < 0) spec.precision = 0;
    }
    const char16_t conv = *p;
    // The format ended after "%": print the sign and stop before stepping past the terminator.
    if (!conv) {
      out.Put(u'%');
      break;
    }
    ++p;
    switch (conv) {
      case u'%': out.Put(u'%'); break;
      case u's': out.Put(Text(va_arg(*ap, const char16_t*), spec)); break;
      case u'S': {
        const char* s = va_arg(*ap, const char*);
        std::u16string wide;
        // Each byte becomes one unit; going through unsigned char keeps 0xE9 at 0x00E9 and
        // prevents sign extension.
        if (s) for (; *s; ++s) wide += static_cast<char16_t>(static_cast<unsigned char>(*s));
        out.Put(Text(s ? wide.c_str() : nullptr, spec));
        break;
      }
      case u'c': out.Put(Pad(std::u16string(1, static_cast<char16_t>(va_arg(*ap, int))), spec)); break;
      case u'd': {
        // Widened to 64 bits so that -2147483648 can be negated.
        const std::int64_t v = va_arg(*ap, std::int32_t);
        out.Put(Integer(v < 0 ? -v : v, v < 0, true, 10, false, spec));
        break;
      }
      case u'o': out.Put(Integer(va_arg(*ap, std::uint32_t), false, false, 8, false, spec)); break;
      case u'x': out.Put(Integer(va_arg(*ap, std::uint32_t), false, false, 16, false, spec)); break;
      case u'X': out.Put(Integer(va_arg(*ap, std::uint32_t), false, false, 16, true, spec)); break;
      case u'p': {
        if (spec.width < 0) spec.width = 8, spec.zero = true;
        const auto v = reinterpret_cast<std::uintptr_t>(va_arg(*ap, void*));
        out.Put(Integer(v, false, false, 16, false, spec));
        break;
      }
      case u'z': out.Put(Text(ClassIdText(va_arg(*ap, ClassId), true).c_str(), spec)); break;
      case u'Z': out.Put(Text(ClassIdText(va_arg(*ap, ClassId), false).c_str(), spec)); break;
      default:
        // An unknown conversion is printed as it stands and consumes no argument.
        out.Put(u'%');
        out.Put(conv);
    }
  }
  return out.Finish();
}

bool Equal(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace

std::int32_t KernelFormatV(char16_t* dst, std::int32_t chars, const char16_t* fmt, va_list args) {
  if (IStringService* strings = Services().strings) return strings->FormatV(dst, chars, fmt, args);
  if (!dst || chars < 1) return 0;
  if (!fmt) {
    dst[0] = 0;
    return 0;
  }
  va_list ap;
  va_copy(ap, args);
  const std::int32_t n = Format(dst, chars, fmt, &ap);
  va_end(ap);
  return n;
}

std::int32_t KernelFormat(char16_t* dst, std::int32_t chars, const char16_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::int32_t n = KernelFormatV(dst, chars, fmt, args);
  va_end(args);
  return n;
}

ErrorCode KernelFormatMessageV(char16_t* dst, std::int32_t chars, const char16_t* text,
                               const char16_t* argFormats, va_list args) {
  if (IStringService* strings = Services().strings)
    return strings->FormatMessageV(dst, chars, text, argFormats, args);
  if (!dst || !text || chars < 1) return err::kInvalidArg;
  va_list ap;
  va_copy(ap, args);
  // Each blank-separated format makes one argument.
  std::u16string arguments[kMaxMessageArgs];
  // Formatting comes before insertion because the text may use the arguments in another order than
  // they were passed: "%2 in %1" with formats "%s %d" and arguments "a", 5 gives "5 in a".
  int count = 0;
  for (const char16_t* p = argFormats; p && *p && count < kMaxMessageArgs;) {
    while (*p == u' ') ++p;
    if (!*p) break;
    std::u16string one;
    while (*p && *p != u' ') one += *p++;
    char16_t buf[512];
    Format(buf, 512, one.c_str(), &ap);
    arguments[count++] = buf;
  }
  va_end(ap);
  Output out(dst, chars);
  for (const char16_t* p = text; *p;) {
    if (*p != u'%') {
      out.Put(*p++);
      continue;
    }
    ++p;
    if (*p == u'%') {
      out.Put(*p++);
      continue;
    }
    int n = 0;
    // At most two digits belong to the number, so "%123" is argument 12 followed by a "3".
    for (int digits = 0; digits < 2 && *p >= u'0' && *p <= u'9'; ++digits) n = n * 10 + (*p++ - u'0');
    if (n == 0) n = 1;  // "%0" and a bare "%" mean the first argument
    // A number beyond the formatted arguments inserts nothing.
    if (n <= count) out.Put(arguments[n - 1]);
  }
  out.Finish();
  return err::kOk;
}

ErrorCode KernelFormatMessage(char16_t* dst, std::int32_t chars, const char16_t* text,
                              const char16_t* argFormats, ...) {
  va_list args;
  va_start(args, argFormats);
  const ErrorCode rc = KernelFormatMessageV(dst, chars, text, argFormats, args);
  va_end(args);
  return rc;
}

const char16_t* KernelLookupText(const char16_t* key) {
  IStringService* strings = Services().strings;
  if (!strings || !key) return nullptr;
  const char16_t* text = strings->Translate(key);
  // A translation equal to its key counts as missing, so callers can fall back to their built-in
  // text.
  return text && !Equal(text, key) ? text : nullptr;
}

const char16_t* KernelResolveText(const char16_t* text, char16_t* buf, std::int32_t chars) {
  // The result may be the caller's text, a text from the service or buf itself, so buf must live
  // as long as the result is used.
  if (!text || text[0] != u'@') return text;
  if (IStringService* strings = Services().strings) {
    const char16_t* resolved = strings->ResolveTextTo(text, buf, chars);
    return resolved ? resolved : text;
  }
  // Without the service "@Key" is shown as "Key".
  BoundedCopy(buf, chars, text + 1);
  return buf;
}

}  // namespace qv
