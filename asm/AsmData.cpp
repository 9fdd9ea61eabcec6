// Data directives, string constants and the PETSCII and screen-code
// conversions.
#include <algorithm>
#include <array>

#include "asm/AsmEngine.h"

namespace kroma {

namespace {

// Turns the operands of data directives into output bytes, which all leave through PutByte or
// PutWord. Quoted text is first unpacked by ReadString, then taken apart unit by unit by TextChar
// or CodeChar, which use the alias table and the two character conversions. Number lists go
// through the expression evaluator instead. The handlers move the caller's cursor past what they
// read only on success, but bytes put before an error stay put. Bits gathered by DirBit wait in
// the engine between directives until eight are there or a flush comes.
struct PetAlias {
  char16_t name[3];
  std::uint8_t code;
};

// Two-character names of PETSCII control and graphics codes.
const PetAlias kAliases[] = {
    {u"  ", 0xA0}, {u"C#", 0xA8}, {u"C*", 0xDF}, {u"C+", 0xA6}, {u"C-", 0xDC}, {u"C1", 0x81}, {u"C2", 0x95},
    {u"C3", 0x96}, {u"C4", 0x97}, {u"C5", 0x98}, {u"C6", 0x99}, {u"C7", 0x9A}, {u"C8", 0x9B}, {u"C@", 0xA4},
    {u"C^", 0xDE}, {u"Ca", 0xB0}, {u"Cb", 0xBF}, {u"Cc", 0xBC}, {u"Cd", 0xAC}, {u"Ce", 0xB1}, {u"Cf", 0xBB},
    {u"Cg", 0xA5}, {u"Ch", 0xB4}, {u"Ci", 0xA2}, {u"Cj", 0xB5}, {u"Ck", 0xA1}, {u"Cl", 0xB6}, {u"Cm", 0xA7},
    {u"Cn", 0xAA}, {u"Co", 0xB9}, {u"Cp", 0xAF}, {u"Cq", 0xAB}, {u"Cr", 0xB2}, {u"Cs", 0xAE}, {u"Ct", 0xA3},
    {u"Cu", 0xB8}, {u"Cv", 0xBE}, {u"Cw", 0xB3}, {u"Cx", 0xBD}, {u"Cy", 0xB7}, {u"Cz", 0xAD}, {u"RT", 0x8D},
    {u"c0", 0x90}, {u"c1", 0x05}, {u"c2", 0x1C}, {u"c3", 0x9F}, {u"c4", 0x9C}, {u"c5", 0x1E}, {u"c6", 0x1F},
    {u"c7", 0x9E}, {u"c8", 0x81}, {u"c9", 0x95}, {u"ca", 0x96}, {u"cb", 0x97}, {u"cc", 0x98}, {u"cd", 0x99},
    {u"ce", 0x9A}, {u"cf", 0x9B}, {u"cl", 0x9D}, {u"cr", 0x1D}, {u"cs", 0x93}, {u"dl", 0x14}, {u"dw", 0x11},
    {u"f1", 0x85}, {u"f2", 0x89}, {u"f3", 0x86}, {u"f4", 0x8A}, {u"f5", 0x87}, {u"f6", 0x8B}, {u"f7", 0x88},
    {u"f8", 0x8C}, {u"hm", 0x13}, {u"in", 0x94}, {u"pn", 0x5C}, {u"of", 0x92}, {u"on", 0x12}, {u"rt", 0x0D},
    {u"s*", 0xC0}, {u"s+", 0xDB}, {u"s-", 0xDD}, {u"s@", 0xBA}, {u"al", 0x5F}, {u"st", 0x03}, {u"au", 0x5E},
    {u"up", 0x91}, {u"''", 0x22}, {u"00", 0x00},
};
constexpr std::size_t kAliasCount = sizeof(kAliases) / sizeof(kAliases[0]);
// Adding or removing an alias means changing this number too.
static_assert(kAliasCount == 87);

std::uint32_t AliasKey(char16_t a, char16_t b) { return static_cast<std::uint32_t>(a) << 16 | b; }

// Returns the code, or -1 for an unknown name. Case counts: "C1" is 0x81 but "c1" is 0x05.
int FindAlias(char16_t a, char16_t b) {
  // Sorted once, on the first call, so the table above may stand in any order.
  static const std::array<std::pair<std::uint32_t, std::uint8_t>, kAliasCount> sorted = [] {
    std::array<std::pair<std::uint32_t, std::uint8_t>, kAliasCount> s{};
    for (std::size_t i = 0; i < kAliasCount; ++i) s[i] = {AliasKey(kAliases[i].name[0], kAliases[i].name[1]), kAliases[i].code};
    std::sort(s.begin(), s.end());
    return s;
  }();
  const std::uint32_t key = AliasKey(a, b);
  // Code 0 is the lowest second member, so the search lands on the key's pair whatever code it
  // holds.
  auto it = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(key, std::uint8_t{0}));
  return (it != sorted.end() && it->first == key) ? it->second : -1;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// "|$hh": one byte given in hexadecimal.
bool HexEscape(const char16_t* p, int& code) {
  // The tests run left to right and a 0 unit is no digit, so a text that ends early, such as
  // "|$4", is never read past its end. "|$1F" gives 1 * 16 + 15 = 31.
  if (p[1] != u'$' || HexDigit(p[2]) < 0 || HexDigit(p[3]) < 0) return false;
  code = HexDigit(p[2]) * 16 + HexDigit(p[3]);
  return true;
}

// The text an alias message quotes: up to two units, fewer where the string ends.
std::u16string EscapeText(const char16_t* p) {
  std::u16string s;
  for (int i = 0; i < 2 && p[i]; ++i) s += p[i];
  return s;
}

}  // namespace

// Copies the quoted string at the cursor into `buffer`, always 0-ended once the opening quote is
// found. With `report` off, the message number is returned without being reported. On failure the
// cursor stays where it was.
int AsmEngine::ReadString(const char16_t*& cursor, char16_t* buffer, int capacity, bool report) {
  const char16_t* p = cursor;
  if (*p != u'"') return report ? Report(msg::kExpectString) : msg::kExpectString;
  ++p;
  int n = 0;
  for (;;) {
    if (!*p) {
      buffer[n] = 0;
      return report ? Report(msg::kStringOpen) : msg::kStringOpen;
    }
    if (*p == u'"') {
      // "a""b" is read as a"b, while "" alone is an empty string.
      if (p[1] != u'"') break;
      ++p;  // a doubled quotation mark stands for one
    }
    // The last place is kept for the 0 unit. The closing quote is tested first, so a string of
    // exactly capacity - 1 units still fits.
    if (n == capacity - 1) {
      buffer[n] = 0;
      return report ? Report(msg::kIdentTooLong) : msg::kIdentTooLong;
    }
    buffer[n++] = *p++;
  }
  buffer[n] = 0;
  cursor = p + 1;
  return 0;
}

// The letter cases land apart: "a" (97) becomes 65 and "A" (65) becomes 193.
int AsmEngine::ToPetscii(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c + 128;
  if (c >= u'a' && c <= u'z') return c - 32;
  if ((c >= 20 && c <= 63) || c == u'@' || c == u'[' || c == u']') return c;
  // The message does not stop the line: the unit goes on unconverted, and PutByte later keeps its
  // low 8 bits.
  Report(msg::kNoPetCode, {static_cast<std::int32_t>(c), static_cast<std::int32_t>(c)});
  return c;
}

int AsmEngine::ToScreenCode(int p) {
  // Must come before the test of bit 7, which would turn 0xFF into 0x7F.
  if (p == 0xFF) return 0x5E;
  // Control codes have no screen code and become a question mark. Both ranges go first, as the
  // masks below would give them other values.
  if (p < 0x20 || (p >= 0x80 && p <= 0x9F)) return 0x3F;
  // 0xC1 stays 0x41 here; further down, 0x41 becomes 0x01 and 0x61 becomes 0x41.
  if (p & 0x80) return (p & 0x7F) | 0x40;
  if (!(p & 0x40)) return p;
  if (p & 0x20) return p & 0x5F;
  return p & 0x3F;
}

// Reads one character of a .text string: a hexadecimal escape, a two-character alias, "~" before a
// character wanted as its screen code, or a plain character. The cursor moves on only on success.
int AsmEngine::TextChar(const char16_t*& cursor, int& code) {
  const char16_t* p = cursor;
  if (*p == u'|') {
    if (HexEscape(p, code)) {
      cursor = p + 4;
      return 0;
    }
    // An alias needs both units; the second is looked at only if the first is there.
    if (!p[1] || !p[2]) return Report(msg::kBadAlias, {EscapeText(p + 1)});
    const int alias = FindAlias(p[1], p[2]);
    if (alias < 0) return Report(msg::kBadAlias, {EscapeText(p + 1)});
    code = alias;
    cursor = p + 3;
    return 0;
  }
  if (*p == u'~') {
    if (!p[1]) return Report(msg::kBadAlias, {u""});
    code = ToScreenCode(ToPetscii(p[1]));
    cursor = p + 2;
    return 0;
  }
  code = ToPetscii(*p);
  cursor = p + 1;
  return 0;
}

// Unlike TextChar, knows no aliases and gives "~" no meaning. A hexadecimal byte is put as it
// stands, without conversion to a screen code.
int AsmEngine::CodeChar(const char16_t*& cursor, int& code) {
  const char16_t* p = cursor;
  if (*p == u'|') {
    if (!HexEscape(p, code)) return Report(msg::kBadAlias, {EscapeText(p + 1)});
    cursor = p + 4;
    return 0;
  }
  code = ToScreenCode(ToPetscii(*p));
  cursor = p + 1;
  return 0;
}

int AsmEngine::DirText(const char16_t*, const char16_t*& cursor, int) {
  return DirCode(nullptr, cursor, 1);
}

// .code (param 0) and .text (param 1): strings separated by commas.
int AsmEngine::DirCode(const char16_t*, const char16_t*& cursor, int param) {
  const char16_t* p = cursor;
  char16_t text[kLineChars];
  for (;;) {
    int rc = ReadString(p, text, kLineChars, true);
    if (rc) return rc;
    // TextChar and CodeChar move `t` by one to four units, so the loop has no step of its own. An
    // empty string puts nothing.
    for (const char16_t* t = text; *t;) {
      int code = 0;
      rc = param ? TextChar(t, code) : CodeChar(t, code);
      if (rc) return rc;
      PutByte(code);
    }
    p = SkipBlanks(p);
    if (*p != u',') break;
    // A string must follow each comma; a comma at the end of the list fails in ReadString.
    p = SkipBlanks(p + 1);
  }
  cursor = p;
  return 0;
}

int AsmEngine::DirByte(const char16_t*, const char16_t*& cursor, int) {
  return DirWord(nullptr, cursor, 1);
}

// .word (param 0) and .byte (param 1): expressions separated by commas; a
// value out of range is reported and its low bits are still put.
int AsmEngine::DirWord(const char16_t*, const char16_t*& cursor, int param) {
  const char16_t* p = cursor;
  for (;;) {
    p = SkipBlanks(p);
    std::int32_t value = 0;
    const int rc = recording_ ? EvaluateRecordedItem(p, value) : EvaluateExpression(p, value, nullptr, true, false);
    if (rc) return rc;
    // Marks where this item's steps end, so that a rerun of the kept line knows when to put a
    // value.
    if (recording_) {
      Record(item::kEmit, 0);
      recordedData_ = param;
    }
    const std::int32_t limit = param ? 0xFF : 0xFFFF;
    // FinalCheck comes last because it has an effect: in the first pass it makes the second one
    // necessary. .byte 256 is reported there and puts 0.
    if ((value < 0 || value > limit) && FinalCheck()) Report(msg::kRange);
    if (param)
      PutByte(value);
    else
      PutWord(value);
    p = SkipBlanks(p);
    if (*p != u',') break;
    ++p;
  }
  cursor = p;
  return 0;
}

int AsmEngine::DirSprite(const char16_t*, const char16_t*& cursor, int) {
  return DirChar(nullptr, cursor, 3);
}

// .char (param 1 byte per row) and .sprite (3 bytes): one row of pixels,
// written one character per pixel or two for double width.
int AsmEngine::DirChar(const char16_t*, const char16_t*& cursor, int param) {
  const int bytes = param ? param : 1;
  char16_t text[kLineChars];
  const int rc = ReadString(cursor, text, kLineChars, true);
  if (rc) return rc;
  const int len = static_cast<int>(std::char_traits<char16_t>::length(text));
  const int pixels = bytes * 8;
  // 8 or 16 characters for .char, 24 or 48 for .sprite.
  if (len != pixels && len != pixels * 2) return Report(msg::kSyntax);
  const int step = len / pixels;
  for (int b = 0; b < bytes; ++b) {
    int value = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const char16_t c = text[(b * 8 + bit) * step];
      // The first pixel ends up in bit 7, so "..XX...." gives 0x30. In double width the first
      // character of each pair decides and the second is ignored.
      value = value << 1 | (c != u' ' && c != u'.');
    }
    PutByte(value);
  }
  return 0;
}

// .bit (0) fills a byte from bit 7 down, .bitl (1) from bit 0 up,
// .bitflush (2) puts the byte built so far.
int AsmEngine::DirBit(const char16_t*, const char16_t*& cursor, int param) {
  // Puts a byte even when no bits are waiting, which is then 0.
  if (param == 2) {
    PutByte(bitValue_);
    bitValue_ = bitCount_ = 0;
    return 0;
  }
  const char16_t* p = cursor;
  for (;;) {
    p = SkipBlanks(p);
    std::int32_t value = 0;
    const int rc = EvaluateExpression(p, value, nullptr, true, false);
    if (rc) return rc;
    // Any value but 0 sets the bit. After 1,0,1 a flush puts 0xA0 for .bit and 0x05 for .bitl.
    if (value) bitValue_ |= 1 << (param ? bitCount_ : 7 - bitCount_);
    if (++bitCount_ == 8) {
      PutByte(bitValue_);
      bitValue_ = bitCount_ = 0;
    }
    p = SkipBlanks(p);
    if (*p != u',') break;
    ++p;
  }
  cursor = p;
  return 0;
}

}  // namespace kroma
