// Plain lines read in place. Most source lines are a label or an
// instruction with a simple operand; reading those straight from the text
// spares the copy into a line buffer and the general parser. Any line this
// reader is not sure of goes the general way, so both give the same result.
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
  // The text ends in a 0 unit (see Assemble), so reading stops there at the latest.
  const char16_t* p = cursor;
  if (!IsIdentStart(*p)) return false;
  // Most lines start with a mnemonic, a word of three letters.
  if (IsLower(p[1]) && IsLower(p[2]) && !IsIdentChar(p[3]) && (line.op = FindOpcode({p, 3})) != nullptr) p += 3;
  if (!line.op) {
    const std::u16string_view word = ScanName(p);
    if (word.empty()) return false;
    // A macro call or the label of one takes the general way.
    if (!macros_.empty()) return false;
    line.label = word;
    p = SkipBlanks(p);
    if (IsIdentStart(*p)) {
      const std::u16string_view second = ScanName(p);
      if (second.empty() || !(line.op = FindOpcode(second))) return false;
    }
  }
  if (line.op) {
    p = SkipBlanks(p);
    const bool immediate = *p == u'#';
    if (immediate) p = SkipBlanks(p + 1);
    const bool indirect = !immediate && *p == u'(';
    if (indirect) ++p;
    const char16_t* start = p;
    if (*p == u'$' && IsHexDigit(p[1])) {
      ++p;
      line.value = ScanDigits(p, 16);
    } else if (IsDecimalDigit(*p)) {
      line.value = ScanDigits(p, 10);
    } else if (IsIdentStart(*p)) {
      line.name = ScanName(p);
      // "a" alone is the accumulator; functions want their arguments.
      if (line.name.empty() || IsFunctionName(line.name)) return false;
      if (line.name == u"a" && !immediate && !indirect && *p != u',') return false;
    }
    if (p == start) {
      if (immediate || indirect) return false;
      line.form = form::kImpl;
    } else if (immediate) {
      line.form = form::kImm;
    } else if (indirect) {
      if (*p == u',') {
        ++p;
        if (ScanRegister(p) != u'x' || *p != u')') return false;
        ++p;
        line.form = form::kIndX;
      } else {
        if (*p != u')') return false;
        ++p;
        line.form = form::kInd;
        if (*p == u',') {
          ++p;
          if (ScanRegister(p) != u'y') return false;
          line.form = form::kIndY;
        }
      }
    } else if (*p == u',') {
      ++p;
      const char16_t reg = ScanRegister(p);
      if (!reg) return false;
      line.form = reg == u'x' ? form::kAbsX : form::kAbsY;
    } else {
      line.form = form::kAbs;
    }
  }
  // The line ends here, or a comment follows.
  p = SkipBlanks(p);
  if (*p == u';') {
    p = std::char_traits<char16_t>::find(p, static_cast<std::size_t>(textEnd_ - p), u'\n');
    if (!p) p = textEnd_;
  }
  if ((*p != u'\n' && p != textEnd_) || p - cursor > kMaxLineRead) return false;
  cursor = p;
  return true;
}

int AsmEngine::RunPlainLine(const PlainLine& line) {
  if (!line.label.empty()) {
    const int rc = DefineLabel(line.label);
    if (rc) return rc;
  }
  if (!line.op) return 0;
  std::int32_t value = line.value;
  if (!line.name.empty()) {
    const int rc = SymbolValue(line.name, value);
    if (rc) return rc;
  }
  return EncodeForm(*line.op, line.form, value);
}

}  // namespace kroma
