// Plain lines read in place. Most source lines are a label or an
// instruction with a simple operand; reading those straight from the text
// spares the copy into a line buffer and the general parser. Any line this
// reader is not sure of goes the general way, so both give the same result.
// What it reads depends on the text alone (and, for a line that starts with
// a label, on whether macros exist), so the second pass may reuse the
// first's reading of the main text.
#include "asm/AsmEngine.h"

namespace kroma {

namespace {

bool IsHexDigit(char16_t c) { return DigitValue(c) < 16; }

bool IsDecimalDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsLower(char16_t c) { return c >= u'a' && c <= u'z'; }

// The digits at p, which starts with one; the value wraps as ReadNumber's does.
std::int32_t ScanDigits(const char16_t*& p, int base) {
  std::uint32_t v = 0;
  for (int d; (d = DigitValue(*p)) < base; ++p) v = v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
  return static_cast<std::int32_t>(v);
}

// The identifier starting at p; empty when it is longer than a name may be
// (the general parser reports that).
inline std::u16string_view ScanName(const char16_t*& p) {
  const char16_t* start = p;
  while (IsIdentChar(*p)) ++p;
  const std::size_t n = static_cast<std::size_t>(p - start);
  return n > kIdentChars - 2 ? std::u16string_view() : std::u16string_view(start, n);
}

// "x" or "y" in either case, as a whole word; 0 otherwise.
char16_t ScanRegister(const char16_t*& p) {
  const char16_t c = static_cast<char16_t>(*p | 0x20);
  if ((c != u'x' && c != u'y') || IsIdentChar(p[1])) return 0;
  ++p;
  return c;
}

}  // namespace

bool AsmEngine::ScanPlainLine(const char16_t*& cursor, PlainLine& line) {
  // The text ends in a 0 unit (see AssembleInPlace), so reading stops there at the latest.
  const char16_t* p = cursor;
  if (!IsIdentStart(*p)) return false;
  const AsmOpcode* op = nullptr;
  // Most lines start with a mnemonic, a word of three letters.
  if (IsLower(p[1]) && IsLower(p[2]) && !IsIdentChar(p[3]) && (op = FindOpcode({p, 3})) != nullptr) p += 3;
  if (!op) {
    const std::u16string_view word = ScanName(p);
    if (word.empty()) return false;
    // A macro call or the label of one takes the general way.
    if (!macros_.empty()) return false;
    line.labelLength = static_cast<std::uint8_t>(word.size());
    p = SkipBlanks(p);
    if (IsIdentStart(*p)) {
      const std::u16string_view second = ScanName(p);
      if (second.empty() || !(op = FindOpcode(second))) return false;
    }
  }
  if (op) {
    p = SkipBlanks(p);
    const bool immediate = *p == u'#';
    if (immediate) p = SkipBlanks(p + 1);
    const bool indirect = !immediate && *p == u'(';
    if (indirect) ++p;
    const char16_t* start = p;
    std::uint32_t number = 0;
    if (*p == u'$' && IsHexDigit(p[1])) {
      ++p;
      number = static_cast<std::uint32_t>(ScanDigits(p, 16));
    } else if (IsDecimalDigit(*p)) {
      number = static_cast<std::uint32_t>(ScanDigits(p, 10));
    } else if (IsIdentStart(*p)) {
      const std::u16string_view name = ScanName(p);
      // "a" alone is the accumulator; functions want their arguments.
      if (name.empty() || IsFunctionName(name)) return false;
      if (name == u"a" && !immediate && !indirect && *p != u',') return false;
      number = static_cast<std::uint32_t>(start - cursor) << 7 | static_cast<std::uint32_t>(name.size());
      line.named = true;
    }
    // Larger numbers, and names far into the line, take the general way.
    if (number > 0xFFFF) return false;
    line.operand = static_cast<std::uint16_t>(number);
    int f = form::kAbs;
    if (p == start) {
      if (immediate || indirect) return false;
      f = form::kImpl;
    } else if (immediate) {
      f = form::kImm;
    } else if (indirect) {
      if (*p == u',') {
        ++p;
        if (ScanRegister(p) != u'x' || *p != u')') return false;
        ++p;
        f = form::kIndX;
      } else {
        if (*p != u')') return false;
        ++p;
        f = form::kInd;
        if (*p == u',') {
          ++p;
          if (ScanRegister(p) != u'y') return false;
          f = form::kIndY;
        }
      }
    } else if (*p == u',') {
      ++p;
      const char16_t reg = ScanRegister(p);
      if (!reg) return false;
      f = reg == u'x' ? form::kAbsX : form::kAbsY;
    }
    line.form = static_cast<std::uint8_t>(f);
    line.op = static_cast<std::uint8_t>(op - kOpcodes + 1);
  }
  // The line ends here, or a comment follows.
  p = SkipBlanks(p);
  p = SkipComment(p);
  if ((*p != u'\n' && p != textEnd_) || p - cursor > kMaxLineRead) return false;
  line.length = static_cast<std::uint16_t>(p - cursor);
  cursor = p;
  return true;
}

int AsmEngine::RunPlainLine(const PlainLine& line) {
  const char16_t* from = lineStart_;
  if (line.labelLength) {
    const int rc = DefineLabel({from, line.labelLength});
    if (rc) return rc;
  }
  if (!line.op) return 0;
  std::int32_t value = static_cast<std::int32_t>(line.operand);
  if (line.named) {
    const int rc = SymbolValue({from + (line.operand >> 7), line.operand & 0x7Fu}, value);
    if (rc) return rc;
  }
  return EncodeForm(kOpcodes[line.op - 1], line.form, value);
}

}  // namespace kroma
