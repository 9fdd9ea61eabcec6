/*
 * Turns the front of a byte buffer into one key per call. The first byte picks the path: escape
 * sequence, fixed control key, Ctrl letter, ASCII or UTF-8. The return value tells the caller how
 * many bytes to drop before calling again. No state is kept between calls, so after a result of 0,
 * which leaves *out unset, the caller passes the same bytes again with more behind them.
 * Well-formed but unknown sequences are used up whole with {0, 0}, so their tail does not turn
 * into typed text.
 */
#include "Core/console/TerminalKeys.h"

#include "Core/interfaces/IConsoleDevice.h"

namespace qv {
namespace {

// Key codes of the ASCII characters on a US keyboard (shifted symbols map to
// their unshifted key), so that typed text also yields key-state events.
std::uint32_t KeyOfAscii(unsigned char c) {
  // Each row relies on key codes that run on in keyboard order from its leftmost key: 'e' has
  // index 2 in the top row and gives kQ + 2.
  static const char kTopRow[] = "qwertyuiop";
  static const char kHomeRow[] = "asdfghjkl";
  static const char kBottomRow[] = "zxcvbnm";
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
  for (int i = 0; kTopRow[i]; ++i)
    if (c == kTopRow[i]) return key::kQ + i;
  for (int i = 0; kHomeRow[i]; ++i)
    if (c == kHomeRow[i]) return key::kA + i;
  for (int i = 0; kBottomRow[i]; ++i)
    if (c == kBottomRow[i]) return key::kZ + i;
  // '0' is left to the switch, since '0' - '1' would land one below kDigit1.
  if (c >= '1' && c <= '9') return key::kDigit1 + (c - '1');
  switch (c) {
    case '0': case ')': return key::kDigit0;
    case '!': return key::kDigit1;
    case '@': return key::kDigit1 + 1;
    case '#': return key::kDigit1 + 2;
    case '$': return key::kDigit1 + 3;
    case '%': return key::kDigit1 + 4;
    case '^': return key::kDigit1 + 5;
    case '&': return key::kDigit1 + 6;
    case '*': return key::kDigit1 + 7;
    case '(': return key::kDigit1 + 8;
    case '`': case '~': return key::kBackquote;
    case '-': case '_': return key::kMinus;
    case '=': case '+': return key::kEquals;
    case '\\': case '|': return key::kBackslash;
    case '[': case '{': return key::kLeftBracket;
    case ']': case '}': return key::kRightBracket;
    case ';': case ':': return key::kSemicolon;
    case '\'': case '"': return key::kQuote;
    case ',': case '<': return key::kComma;
    case '.': case '>': return key::kPeriod;
    case '/': case '?': return key::kSlash;
    case ' ': return key::kSpace;
    default: return 0;
  }
}

// The character a function key delivers; F10 shares Escape's.
char16_t FunctionKeyChar(int n) {
  if (n >= 1 && n <= 9) return static_cast<char16_t>(keychar::kF1 + n - 1);
  if (n == 10) return keychar::kEscape;
  // F11 gives 0xE00A and F16 gives 0xE00F; numbers outside 1 to 16 have no character.
  if (n >= 11 && n <= 16) return static_cast<char16_t>(0xE00A + n - 11);
  return 0;
}

DecodedKey FunctionKey(int n) { return {key::kF1 + static_cast<std::uint32_t>(n - 1), FunctionKeyChar(n)}; }

// "ESC [ n ~" sequences.
bool TildeKey(int n, DecodedKey* out) {
  switch (n) {
    case 1: case 7: *out = {key::kHome, keychar::kHome}; return true;
    case 2: *out = {key::kInsert, keychar::kInsert}; return true;
    case 3: *out = {key::kDelete, keychar::kDelete}; return true;
    case 4: case 8: *out = {key::kEnd, keychar::kEnd}; return true;
    case 5: *out = {key::kPageUp, keychar::kPageUp}; return true;
    case 6: *out = {key::kPageDown, keychar::kPageDown}; return true;
    // The numbering skips 16 and 22, so the offset grows by one after each gap: 15 is F5, 17 is
    // F6, 21 is F10 and 23 is F11.
    case 11: case 12: case 13: case 14: case 15: *out = FunctionKey(n - 10); return true;
    case 17: case 18: case 19: case 20: case 21: *out = FunctionKey(n - 11); return true;
    case 23: case 24: *out = FunctionKey(n - 12); return true;
    default: return false;
  }
}

// Final letters of "ESC [ ... X" and "ESC O X".
bool LetterKey(unsigned char c, DecodedKey* out) {
  switch (c) {
    case 'A': *out = {key::kUp, keychar::kUp}; return true;
    case 'B': *out = {key::kDown, keychar::kDown}; return true;
    case 'C': *out = {key::kRight, keychar::kRight}; return true;
    case 'D': *out = {key::kLeft, keychar::kLeft}; return true;
    case 'H': *out = {key::kHome, keychar::kHome}; return true;
    case 'F': *out = {key::kEnd, keychar::kEnd}; return true;
    case 'P': case 'Q': case 'R': case 'S': *out = FunctionKey(c - 'P' + 1); return true;
    default: return false;
  }
}

// An escape sequence starting at bytes[0] == ESC.
std::int32_t DecodeEscape(const unsigned char* b, std::int32_t n, bool final, DecodedKey* out) {
  const DecodedKey escape{key::kEscape, keychar::kEscape};
  if (n == 1) {
    if (!final) return 0;
    *out = escape;
    return 1;
  }
  if (b[1] == 'O') {
    if (n == 2) {
      if (!final) return 0;
      *out = escape;
      return 1;
    }
    if (!LetterKey(b[2], out)) *out = {0, 0};
    return 3;
  }
  // Before another byte, ESC counts as a key of its own and that byte stays for the next call: ESC
  // x gives Escape, then x.
  if (b[1] != '[') {
    *out = escape;
    return 1;
  }
  // CSI: parameters and intermediates, then a final byte 0x40..0x7E.
  std::int32_t i = 2;
  // Just the first parameter matters; a ';' ends it, and later digits are skipped. "ESC [ 3 ; 5 ~"
  // therefore gives 3, the plain Delete key.
  int first = 0;
  bool inFirst = true;
  while (i < n && b[i] >= 0x20 && b[i] <= 0x3F) {
    if (b[i] >= '0' && b[i] <= '9' && inFirst) {
      // Growth stops once the value reaches 1000, so it stays at 9999 or below and a long run of
      // digits cannot overflow.
      if (first < 1000) first = first * 10 + (b[i] - '0');
    } else {
      inFirst = false;
    }
    ++i;
  }
  // The final byte has not arrived. With `final`, one byte is used up and the parameters come out
  // as text in later calls.
  if (i >= n) {
    if (!final) return 0;
    *out = escape;
    return 1;
  }
  const unsigned char fin = b[i];
  if (fin < 0x40 || fin > 0x7E) {  // malformed: give the Escape key, the rest is text
    *out = escape;
    return 1;
  }
  if (fin == '~') {
    if (!TildeKey(first, out)) *out = {0, 0};
  } else if (!LetterKey(fin, out)) {
    *out = {0, 0};
  }
  return i + 1;
}

// One UTF-8 sequence; an invalid byte stands for itself (as Latin-1).
std::int32_t DecodeUtf8(const unsigned char* b, std::int32_t n, bool final, char32_t* cp) {
  const unsigned char c = b[0];
  int len = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
  // Bytes from 0xF8 up pass the 0xE0 test above and would otherwise count as three-byte leads.
  if (c >= 0xF8) len = 1;
  if (len == 1) {
    *cp = c;
    return 1;
  }
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. C3 A9 gives
  // 3, then 3 << 6 | 0x29 = 0xE9.
  char32_t v = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    if (k >= n) {
      if (!final) return 0;
      *cp = c;
      return 1;
    }
    if ((b[k] & 0xC0) != 0x80) {
      *cp = c;
      return 1;
    }
    v = v << 6 | (b[k] & 0x3F);
  }
  *cp = v;
  return len;
}

}  // namespace

std::int32_t DecodeTerminalKey(const unsigned char* b, std::int32_t n, bool final, DecodedKey* out) {
  if (n <= 0) return 0;
  const unsigned char c = b[0];
  if (c == 0x1B) return DecodeEscape(b, n, final, out);
  if (c == '\r' || c == '\n') {
    *out = {key::kEnter, u'\n'};
    return 1;
  }
  if (c == 0x7F || c == 0x08) {
    *out = {key::kBackspace, 8};
    return 1;
  }
  if (c == '\t') {
    *out = {key::kTab, u'\t'};
    return 1;
  }
  if (c < 0x20) {  // Ctrl + letter
    *out = {c >= 1 && c <= 26 ? KeyOfAscii(static_cast<unsigned char>('a' + c - 1)) : 0, c};
    return 1;
  }
  if (c < 0x80) {
    *out = {KeyOfAscii(c), c};
    return 1;
  }
  char32_t cp = 0;
  const std::int32_t used = DecodeUtf8(b, n, final, &cp);
  if (used == 0) return 0;
  // A cell holds one UTF-16 unit: characters beyond the BMP cannot be shown.
  *out = {0, cp > 0xFFFF ? u'?' : static_cast<char16_t>(cp)};
  return used;
}

}  // namespace qv
