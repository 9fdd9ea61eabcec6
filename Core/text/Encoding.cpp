// Text as bytes: encoding names and TextFormat words, conversion with line
// ends, detection, and the base-2^n codecs.
#include <memory>
#include <new>

#include "Core/base/KernelHooks.h"
#include "Core/platform/PlatformLayer.h"
#include "Core/text/Formatter.h"
#include "Core/text/StringPrimitives.h"
#include "Core/text/StringService.h"

namespace qv {

namespace {

using namespace textformat;

// The locale's default text form, as TextFormat bits. Its own bits: 0x01 or
// 0x02 8-bit, 0x04 16-bit, 0x08 little-endian, 0x10 LF, 0x20 CR LF, 0x40 CR.
TextFormat LocaleDefaultFormat() {
  // Both low bits mean an 8-bit form, and exactly one byte order is set because a missing 0x08
  // counts as big-endian. For example 0x2C (0x04, 0x08 and 0x20) gives 16-bit, little-endian and
  // CR LF.
  const std::uint32_t v = PlatformLayer::DefaultTextFormat();
  TextFormat f = 0;
  if (v & 0x03) f |= k8Bit;
  if (v & 0x04) f |= k16Bit;
  f |= (v & 0x08) ? kLittleEndian : kBigEndian;
  if (v & 0x10) f |= kLf;
  if (v & 0x20) f |= kCrLf;
  if (v & 0x40) f |= kCr;
  return f;
}

bool Contains(const char16_t* s, const char16_t* sub) { return strprim::FindString(s, sub) != nullptr; }

// The length test comes first, so that s + n - m cannot point before the start of a shorter text.
bool EndsWith(const char16_t* s, const char16_t* tail) {
  const std::int32_t n = strprim::Length(s), m = strprim::Length(tail);
  return n >= m && strprim::Compare(s + n - m, tail) == 0;
}

// Makes the encoding name of one side of a conversion, so that the machine's
// own byte order carries no suffix. *format becomes the effective format.
ErrorCode NormaliseName(TextFormat* format, const char16_t* name, bool destination,
                        char16_t out[kEncodingNameMax + 1]) {
  out[0] = 0;
  // An exact UTF-16LE format overrides the name passed in. Clearing the format also drops the
  // line-end bits, so no line-end pass follows for such a destination.
  if (*format == kUtf16Le || (destination && *format == kNone && !name)) {
    name = u"UTF-16LE";
    *format = kNone;
  } else if (*format == kLocaleDefault) {
    *format = LocaleDefaultFormat();
    // The locale decides the width as well, so a name passed with the locale default is ignored
    // and one is built from the bits below.
    name = nullptr;
  }
  const TextFormat f = *format;
  if (name) {
    strprim::Copy(out, kEncodingNameMax + 1, name);
    if (Contains(out, u"UTF")) {
      const bool be = Contains(out, u"BE"), le = Contains(out, u"LE");
      // A byte order in the name must agree with the one in the format; UTF-16BE with the
      // little-endian bit is refused rather than one of them winning.
      if ((be && (f & kLittleEndian)) || (le && (f & kBigEndian))) return err::kInvalidArg;
      if (!be && !le) {
        if (f & kBigEndian) strprim::Cat(out, kEncodingNameMax + 1, u"BE");
        else if (f & kLittleEndian) strprim::Cat(out, kEncodingNameMax + 1, u"LE");
      }
    } else if (f & (k16Bit | k32Bit)) {
      // A name outside the UTF family cannot be combined with a 16-bit or 32-bit unit width.
      return err::kInvalidArg;
    }
  } else if (f & k8Bit) {
    strprim::Copy(out, kEncodingNameMax + 1, u"UTF-8");
  } else if (f & k16Bit) {
    // Without the little-endian bit the name is the big-endian one. So 16-bit little-endian ends
    // up as plain UTF-16 after the suffix is cut below, while 16-bit alone stays UTF-16BE.
    strprim::Copy(out, kEncodingNameMax + 1, (f & kLittleEndian) ? u"UTF-16LE" : u"UTF-16BE");
  } else if (f & k32Bit) {
    strprim::Copy(out, kEncodingNameMax + 1, (f & kLittleEndian) ? u"UTF-32LE" : u"UTF-32BE");
  }
  // The machine is little-endian (the kernel refuses any other at start-up).
  if (Contains(out, u"UTF-") && EndsWith(out, u"LE")) out[strprim::Length(out) - 2] = 0;
  return err::kOk;
}

// The byte-order mark of a source whose format says it carries one; a
// leading mark is not part of the text.
std::int32_t BomLength(const std::uint8_t* p, std::int32_t n, const char16_t* name) {
  // The names are compared in their normalised form, where plain UTF-16 means little-endian. Each
  // length test stands before the byte reads, so a source shorter than its mark is not read past
  // its end.
  if (strprim::Compare(name, u"UTF-8") == 0 && n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return 3;
  if (strprim::Compare(name, u"UTF-16") == 0 && n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return 2;
  if (strprim::Compare(name, u"UTF-16BE") == 0 && n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return 2;
  return 0;
}

// Reads and writes units of one width and byte order.
template <class T>
struct UnitAccess {
  // Set when the units in the buffer have the opposite byte order to the machine; values are
  // swapped on the way in and out, so callers compare plain numbers such as 13 and 10.
  bool swap;
  T Get(const T* p, std::int32_t i) const { return swap ? Swap(p[i]) : p[i]; }
  void Set(T* p, std::int32_t i, T v) const { p[i] = swap ? Swap(v) : v; }
  static T Swap(T v) {
    if constexpr (sizeof(T) == 2) {
      return static_cast<T>((v >> 8) | (v << 8));
    } else {
      return v;
    }
  }
};

// Turns every line end (CR LF, LF CR, lone CR, lone LF) of n source units
// into the target line end and every NUL into a blank; at most `capacity`
// units are written. *written receives the units written.
template <class T>
ErrorCode ConvertLineEnds(T* dst, std::int32_t capacity, const T* src, std::int32_t n, TextFormat format,
                          UnitAccess<T> access, std::int32_t* written) {
  const T kCR = 13, kLF = 10;
  std::int32_t w = 0;
  auto put = [&](T v) {
    if (w >= capacity) return false;
    access.Set(dst, w++, v);
    return true;
  };
  // CR is tested first, then LF, and any other format gets CR LF. With one unit of room left, a CR
  // LF writes and counts its CR before the LF fails.
  auto lineEnd = [&]() {
    if (format & kCr) return put(kCR);
    if (format & kLf) return put(kLF);
    return put(kCR) && put(kLF);
  };
  ErrorCode result = err::kOk;
  for (std::int32_t i = 0; i < n; ++i) {
    const T c = access.Get(src, i);
    bool ok = true;
    if (c == kCR || c == kLF) {
      // Two different line-end units in a row are one line end, two equal ones are two. CR LF LF
      // therefore gives two line ends: the pair is taken first, then the lone LF.
      if (i + 1 < n) {
        const T next = access.Get(src, i + 1);
        if ((c == kCR && next == kLF) || (c == kLF && next == kCR)) ++i;
      }
      ok = lineEnd();
    } else {
      ok = put(c == 0 ? T(' ') : c);
    }
    if (!ok) {
      // What was written up to here stays in the buffer and is counted in *written, so the caller
      // gets a usable length with the error.
      result = err::kBufferTooSmall;
      break;
    }
  }
  *written = w;
  return result;
}

// In place: a CR LF target may grow the text, so the source is read from a copy.
template <class T>
ErrorCode LineEndsInPlace(T* buf, std::int32_t capacity, std::int32_t n, TextFormat format, bool swap,
                          std::int32_t* size) {
  std::unique_ptr<T[]> copy;
  const T* src = buf;
  // For a CR or LF target each step writes at most as many units as it has read, so the write
  // position never overtakes the read position and the buffer can be its own source. With CR LF a
  // lone LF becomes two units and would overwrite text not yet read.
  if ((format & kLineEndMask) == kCrLf) {
    copy.reset(new (std::nothrow) T[static_cast<std::size_t>(n)]);
    if (!copy) return err::kOutOfMemory;
    std::memcpy(copy.get(), buf, static_cast<std::size_t>(n) * sizeof(T));
    src = copy.get();
  }
  return ConvertLineEnds(buf, capacity, src, n, format, UnitAccess<T>{swap}, size);
}

// The first line end found decides for the whole text, and 0 means there is none. Wide units are
// put together from single bytes, so the buffer needs no alignment; with swap the first byte is
// the high one.
TextFormat LineEndOf(const std::uint8_t* p, std::int32_t units, bool wide, bool swap) {
  auto unit = [&](std::int32_t i) -> std::uint32_t {
    if (!wide) return p[i];
    const std::uint32_t a = p[2 * i], b = p[2 * i + 1];
    return swap ? (a << 8 | b) : (b << 8 | a);
  };
  for (std::int32_t i = 0; i < units; ++i) {
    const std::uint32_t c = unit(i);
    // A CR in the last unit counts as a lone CR, as there is nothing behind it to pair with.
    if (c == 13) return (i + 1 < units && unit(i + 1) == 10) ? kCrLf : kCr;
    if (c == 10) return kLf;
  }
  return 0;
}

// Bits per letter and the alphabet of a base-2^n mode; 0 for a bad alphabet.
std::int32_t Alphabet(std::int32_t mode, const char16_t* custom, const char16_t** letters) {
  // The digits come first, so value 0 is written as '0', 10 as 'A' and 36 as 'a'. This is not the
  // order of standard Base64, and the two texts cannot be exchanged.
  static const char16_t kBase64[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz?&";
  // Only the low four bits choose the alphabet, and values without a case of their own get the
  // 4-bit default.
  switch (mode & 0xF) {
    case 0: {
      if (!custom) return 0;
      const std::int32_t len = strprim::Length(custom);
      // A custom alphabet must have 2, 4, 8, 16, 32 or 64 letters, so that each letter stands for
      // a whole number of bits; 32 letters give 5. Other lengths yield 0, which both codecs
      // refuse.
      for (std::int32_t bits = 1; bits <= 6; ++bits) {
        if (len == (1 << bits)) {
          *letters = custom;
          return bits;
        }
      }
      return 0;
    }
    case 2:
      *letters = fmt::kDigitsLower + 10;
      return 4;
    case 3:
      *letters = fmt::kDigitsLower;
      return 5;
    case 4:
      *letters = fmt::kDigitsLower + 10;
      return 5;
    case 5:
      *letters = kBase64;
      return 6;
    default:
      *letters = fmt::kDigitsLower;
      return 4;
  }
}

}  // namespace

// Names are normalised first, then a source mark is skipped, the charset service converts, and
// line ends are changed last, inside dst. A failure before the argument check returns its code
// without recording it.
ErrorCode StringService::ConvertText(void* dst, std::int32_t dstBytes, TextFormat dstFormat, const char16_t* dstName,
                                     const void* src, std::int32_t srcBytes, TextFormat srcFormat,
                                     const char16_t* srcName, std::int32_t* outLen) {
  if (dstFormat == kNone && !dstName) return err::kInvalidArg;
  if (outLen) *outLen = 0;
  char16_t dname[kEncodingNameMax + 1], sname[kEncodingNameMax + 1];
  if (ErrorCode e = NormaliseName(&dstFormat, dstName, true, dname)) return e;
  if (ErrorCode e = NormaliseName(&srcFormat, srcName, false, sname)) return e;
  if (!charset_) return err::kNotSupported;
  if (!dst || !src || dstBytes < 0 || srcBytes < 0) return RecordError(err::kInvalidArg);

  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(src);
  // The mark is looked for only when the format announces it; otherwise the leading bytes go to
  // the conversion as they are.
  if (srcFormat & kHasBom) {
    const std::int32_t bom = BomLength(bytes, srcBytes, sname);
    bytes += bom;
    srcBytes -= bom;
  }
  std::int32_t size = 0;
  ErrorCode result = charset_->Convert(dst, dstBytes, 0, dname, bytes, srcBytes, 0, 0, sname, &size);
  const TextFormat lineEnd = dstFormat & kLineEndMask;
  // The source is taken at its word: if its format already names the target line end, the text is
  // not scanned, and its NULs are not turned into blanks either.
  if (size != 0 && lineEnd && lineEnd != (srcFormat & kLineEndMask)) {
    // A destination format without a unit width takes it from the name.
    const bool wide = (dstFormat & k16Bit) || (!(dstFormat & k8Bit) && strprim::CompareN(dname, u"UTF-16", 6) == 0);
    const bool swap = strprim::Compare(dname, u"UTF-16BE") == 0;
    // The size is counted in destination units, not bytes, hence the halved capacity for 16-bit
    // text. *outLen is in the same units.
    const ErrorCode e = wide ? LineEndsInPlace(static_cast<char16_t*>(dst), dstBytes / 2, size, dstFormat, swap, &size)
                             : LineEndsInPlace(static_cast<char*>(dst), dstBytes, size, dstFormat, false, &size);
    // A cut made by the encoding step stays reported.
    if (result == err::kOk) result = e;
  }
  if (outLen) *outLen = size;
  return RecordError(result);
}

ErrorCode StringService::ToUtf16(void* dst, std::int32_t dstBytes, const void* src, std::int32_t srcBytes,
                                 TextFormat srcFormat, const char16_t* srcName) {
  return ConvertText(dst, dstBytes, kUtf16Target, u"UTF-16", src, srcBytes, srcFormat, srcName, nullptr);
}

ErrorCode StringService::DetectAndToUtf16(void* dst, std::int32_t dstBytes, const void* src, std::int32_t srcBytes) {
  if (!dst || dstBytes <= 0) return RecordError(err::kInvalidArg);
  // The target is made an empty text first, so a failed detection does not leave old content
  // behind. A one-byte target has room only for a narrow terminator.
  if (dstBytes >= 2) {
    static_cast<char16_t*>(dst)[0] = 0;
  } else {
    static_cast<char*>(dst)[0] = 0;
  }
  TextFormat format = 0;
  char16_t name[16];
  if (ErrorCode e = DetectEncoding(src, srcBytes, &format, name, 16)) return e;
  return ConvertText(dst, dstBytes, kUtf16Target, u"UTF-16", src, srcBytes, format, name, nullptr);
}

ErrorCode StringService::DetectEncoding(const void* buf, std::int32_t bytes, TextFormat* format, char16_t* nameDst,
                                        std::int32_t nameChars) {
  if (!format) return RecordError(err::kInvalidArg);
  if (!charset_ || bytes < 0 || (!buf && bytes > 0)) return RecordError(err::kInvalidArg);
  char16_t name[32];
  TextFormat kind = 0;
  charset_->DetectEncoding(buf, bytes, name, 32, &kind);
  const std::uint8_t* p = static_cast<const std::uint8_t*>(buf);
  TextFormat lineEnd = 0;
  if (kind & k16Bit) {
    // The byte order is read from the detected name. If the name has no suffix, the units are
    // scanned as little-endian.
    if (Contains(name, u"BE")) kind |= kBigEndian;
    if (Contains(name, u"LE")) kind |= kLittleEndian;
    lineEnd = LineEndOf(p, bytes / 2, true, (kind & kBigEndian) != 0);
  } else {
    lineEnd = LineEndOf(p, bytes, false, false);
  }
  // A text without a line end, such as a single line, gets the locale's line end, so *format names
  // one where the locale does.
  if (!lineEnd) lineEnd = LocaleDefaultFormat() & kLineEndMask;
  *format = kind | lineEnd;
  if (nameDst) strprim::Copy(nameDst, nameChars, name);
  return RecordError(err::kOk);
}

std::int32_t StringService::DecodeBaseN(const char16_t* text, void* dst, std::int32_t dstLen, std::int32_t mode,
                                        std::int32_t* outLen, const char16_t* alphabet) {
  if (!text) return RecordError(err::kInvalidArg);
  const char16_t* letters = nullptr;
  const std::int32_t b = Alphabet(mode, alphabet, &letters);
  if (!b) return err::kInvalidArg;
  const std::int32_t count = strprim::Length(text);
  // Without a target the return value is the byte count to provide. Two letters of 5 bits give (10
  // + 4) / 8 = 1 byte; the sum can exceed the decoded length, as four such letters give 3 although
  // they encode 2 bytes.
  const std::int64_t needed = (static_cast<std::int64_t>(count) * b + b - 1) / 8;
  if (!dst) {
    if (dstLen != 0) return err::kInvalidArg;
    RecordError(err::kOk);
    return static_cast<std::int32_t>(needed);
  }
  if (dstLen < 0) return RecordError(err::kInvalidArg);
  std::uint8_t* out = static_cast<std::uint8_t*>(dst);
  // The letters are ORed into the bytes, so these must start at zero. One byte more than needed is
  // cleared because a partly filled last byte can lie there.
  std::memset(out, 0, static_cast<std::size_t>(needed + 1 < dstLen ? needed + 1 : dstLen));
  std::int32_t index = 0, used = 0, last = -1;  // used: bits taken in out[index]
  for (std::int32_t i = 0; i < count; ++i) {
    if (index >= dstLen) return RecordError(err::kBufferTooSmall);
    std::int32_t value = 0;
    while (letters[value] && letters[value] != text[i]) ++value;
    // The digit table is shared by 4-bit and 5-bit modes, so a letter can be found beyond the
    // range of this mode. That and a letter not found are both syntax errors; matching is by exact
    // code unit.
    if (value >= (1 << b)) return RecordError(err::kSyntax);
    const std::int32_t free = 8 - used;
    if (b <= free) {
      out[index] |= static_cast<std::uint8_t>(value << (free - b));
      last = index;
      used += b;
    } else if (i == count - 1) {
      // The last letter carries only the bits that were left.
      out[index] |= static_cast<std::uint8_t>(value & ((1 << free) - 1));
      last = index;
      used = 8;
    } else {
      if (index + 1 >= dstLen) return RecordError(err::kBufferTooSmall);
      // The letter straddles two bytes. With 6 bits and 2 free, its top 2 bits end this byte and
      // its low 4 open the next one, shifted up by 4.
      out[index] |= static_cast<std::uint8_t>(value >> (b - free));
      const std::int32_t rest = b - free;
      out[++index] |= static_cast<std::uint8_t>((value & ((1 << rest) - 1)) << (8 - rest));
      last = index;
      used = rest;
    }
    if (used == 8) {
      ++index;
      used = 0;
    }
  }
  // Counted from the last byte written, since index has already moved on when that byte was full.
  // An empty text gives 0.
  if (outLen) *outLen = last + 1;
  return RecordError(err::kOk);
}

std::int32_t StringService::EncodeBaseN(const void* src, std::int32_t srcLen, char16_t* dst, std::int32_t dstChars,
                                        std::int32_t mode, const char16_t* alphabet) {
  if (dstChars != 0 && !dst) return err::kInvalidArg;
  if (dst && dstChars > 0) dst[0] = 0;
  const char16_t* letters = nullptr;
  const std::int32_t b = Alphabet(mode, alphabet, &letters);
  if (!b) return err::kInvalidArg;
  if (srcLen < 0 || (!src && srcLen > 0)) return RecordError(err::kInvalidArg);
  if (!dst) {
    RecordError(err::kOk);
    // The letters rounded up, plus the terminator: 3 bytes at 5 bits need 28 / 5 = 5 letters, so 6
    // is returned. The sum is made in 64 bits and capped to fit the result.
    const std::int64_t n = (b + 8LL * srcLen - 1) / b + 1;
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(n);
  }
  if (dstChars < 0) return RecordError(err::kInvalidArg);
  const std::uint8_t* in = static_cast<const std::uint8_t*>(src);
  const std::int64_t totalBits = 8LL * srcLen;
  std::int32_t n = 0;
  for (std::int64_t bit = 0; bit < totalBits; bit += b) {
    if (dstChars - n <= 1) {
      dst[n] = 0;
      return RecordError(err::kBufferTooSmall);
    }
    // The last group may have fewer than b bits and is not shifted up. At 5 bits the byte 0xFF
    // becomes the values 31 and 7; DecodeBaseN relies on this when it puts 31 << 3 and the low 3
    // bits of 7 back together as 0xFF.
    const std::int64_t take = totalBits - bit < b ? totalBits - bit : b;
    std::int32_t value = 0;
    for (std::int64_t k = bit; k < bit + take; ++k) value = value << 1 | ((in[k / 8] >> (7 - k % 8)) & 1);
    dst[n++] = letters[value];
  }
  dst[n] = 0;
  return RecordError(err::kOk);
}

}  // namespace qv
