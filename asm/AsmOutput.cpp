// Output blocks, the opcode log, the message reporter and the line reader.
#include <algorithm>

#include "asm/AsmEngine.h"

namespace kroma {

namespace {

// &F file, &L "(line)", &E Error, &T Fatal, &W Warning; the rest is a format.
const char16_t* const kTemplates[msg::kLastTemplate + 1] = {
    u"",
    u"&F : &T A5000: cannot open file: '%s': No such file or directory",
    u"&F&L : &E I5100: line too long",
    u"&F&L : &E I5101: syntax error",
    u"&F&L : &E I5102: identifier too long",
    u"&F&L : &E I5103: directive '%s' is unknown",
    u"&F&L : &E I5104: general error code %1",
    u"&F&L : &E I5105: macro '%s' allredy defined",
    u"&F&L : &E I5106: symbol '%s' allredy defined",
    u"&F&L : &E I5107: identifier '%s' allredy used for different object",
    u"&F&L : &E I5108: syntax error near '%s'",
    u"&F&L : &E I5109: register '%s' is not allowed to use",
    u"&F&L : &E I5110: immediate address mysmatch",
    u"&F&L : &E I5111: bad number format",
    u"&F&L : &E I5112: size of '%s' inconsystent between passes",
    u"&F&L : &E I5113: expecting '('",
    u"&F&L : &E I5114: expecting ')'",
    u"&F&L : &E I5115: identifier name '%s' is reserved word",
    u"&F&L : &E I5116: identifier '%s' allredy used for %s",
    u"&F&L : &E I5117: required instruction form doesn't exists",
    u"&F&L : &E I5118: used operand out of range",
    u"&F&L : &E I5119: missing instruction operand",
    u"&F&L : &E I5120: branch out of range",
    u"&F&L : &E I5121: symbol '%s' undefined",
    u"&F&L : &E I5122: 'else' used without matching 'if'",
    u"&F&L : &E I5123: 'endif' used without matching 'if'",
    u"&F&L : &E I5124: unexpected characters",
    u"&F&L : &E I5125: unexpected end of file",
    u"&F&L : &E I5126: 'endrep' used without matching 'rep'",
    u"&F&L : &E I5127: local symbol '%s' not defined",
    u"&F&L : &E I5128: expecting ','",
    u"&F&L : &E I5129: user error: %s",
    u"&F&L : &E I5130: expecting string constant",
    u"&F&L : &E I5131: strign constant not closed",
    u"&F&L : &E I5132: invalid ascii alia '%s'",
    u"&F&L : &E I5133: can't access/read '%s'",
    u"&F&L : &E I5134: format '%s' is not known",
    u"&F&L : &E I5135: file '%s' is invalid",
    u"&F&L : &E I5136: expecting '%d' parameters",
    u"&F&L : &E I5137: unexpected label '%s'",
    u"&F&L : &E I5138: macro '%s' defined inside macro",
    u"&F&L : &E I5139: .endmacro without matching .macro",
    u"&F&L : &E I5140: missing label/symbol name",
    u"&F&L : &W W5600: macro called from ...",
    u"&F&L : &E I5141: expecting '%d' or more parameters",
    u"&F&L : &E I5142: macro parameter '%s' is not defined",
    u"&F&L : &W W5601: unknown pet code for '%c' (%x) ",
    u"&F&L : &T A5001: passes producess different output sizes ($%04x and $%04x bytes)",
    u"&F&L : &E I5143: instruction producess different opcode size across passes (opcode $%02x and $%02x)",
    u"&F&L : &E I5144: instruction address mismatch across passes (addr $%04x and $%04x)",
    u"&F&L : &E I5145: 'endfor' used without matching 'for'",
    u"&F&L : &E I5146: 'public' used without matching 'private'",
    u"&F&L : &E I5147: string constant too long",
    u"&F&L : &E I5148: '%s' stopped: a pass may take at most %s",
};

// Builds the field apart from the message so that its length is known before padding. Width is a
// minimum: a longer field is never cut, and padding goes on the left. With "%04x", 31 becomes
// "001f".
void AppendArg(std::u16string& out, const MsgArg& arg, char16_t conv, int width, bool zeroPad) {
  std::u16string field;
  if (arg.isText) {
    // A text argument is copied whatever its conversion letter; the letter only decides how a
    // number is shown.
    field.assign(arg.text);
  } else if (conv == u'x' || conv == u'X') {
    // The cast gives negative numbers their 32-bit two's complement form, so -1 prints as
    // "ffffffff".
    AppendHex(field, static_cast<std::uint32_t>(arg.number), 1, conv == u'X');
  } else if (conv == u'c') {
    field.push_back(static_cast<char16_t>(arg.number));
  } else {
    AppendDecimal(field, arg.number);
  }
  if (static_cast<int>(field.size()) < width) out.append(width - field.size(), zeroPad ? u'0' : u' ');
  out += field;
}

}  // namespace

// Digits come out lowest first, so they are collected and then pushed in reverse. The loop runs at
// least once, which makes 0 print as "0"; 24 places hold the 20 digits a 64-bit value can need.
void AppendDecimal(std::u16string& out, std::int64_t value) {
  char16_t digits[24];
  int n = 0;
  // Negating as unsigned keeps the smallest 64-bit value defined, since its positive counterpart
  // does not fit the signed type.
  std::uint64_t v = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    digits[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v);
  if (value < 0) out.push_back(u'-');
  while (n) out.push_back(digits[--n]);
}

// Eight places are enough for 32 bits. Leading zeros go straight to the output, so minDigits may
// exceed eight: 0x1F with minDigits 4 gives "001f".
void AppendHex(std::u16string& out, std::uint32_t value, int minDigits, bool upper) {
  const char16_t* set = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
  char16_t digits[8];
  int n = 0;
  do {
    digits[n++] = set[value & 15];
    value >>= 4;
  } while (value);
  for (int i = n; i < minDigits; ++i) out.push_back(u'0');
  while (n) out.push_back(digits[--n]);
}

// The casts to 32 bits keep a negative field from being sign-extended over the upper half. The
// last shift folds high bits into the low ones, which a table may use alone to choose a bucket.
std::size_t AsmEngine::MsgKeyHash::operator()(const MsgKey& k) const {
  std::uint64_t h = static_cast<std::uint32_t>(k.code);
  h = h * 0x9E3779B97F4A7C15ull + static_cast<std::uint32_t>(k.line);
  h = h * 0x9E3779B97F4A7C15ull + k.source;
  h = h * 0x9E3779B97F4A7C15ull + static_cast<std::uint32_t>(k.pass);
  return static_cast<std::size_t>(h ^ (h >> 29));
}

// Reusing an empty block overwrites its address, so of several origin changes without bytes
// between them only the last one counts.
void AsmEngine::OpenBlock(std::int32_t pc, std::int32_t offs) {
  // A pass that stores nothing reuses the same empty block for every one it opens.
  if (blocks_.empty() || !blocks_.back().data.empty()) blocks_.emplace_back();
  currentBlock_ = blocks_.size() - 1;
  // The sum is formed in 64 bits so that it cannot overflow, then wraps to 16: pc 0xFFF0 with
  // offset 0x20 gives address 0x0010.
  blocks_[currentBlock_].address = static_cast<std::uint32_t>(pc + static_cast<std::int64_t>(offs)) & 0xFFFF;
}

// The offset moves only the block's address. With value 0x1000 and offs_ 0x7000 the block lies at
// 0x8000 while pc_ stays 0x1000.
void AsmEngine::SetProgramCounter(std::int32_t value) {
  pc_ = value;
  OpenBlock(value, offs_);
}

// A log entry holds the opcode in its low byte and the address in its upper 16 bits: 0x100000A9 is
// opcode 0xA9 at 0x1000. The two are compared separately, so one instruction can give both
// messages.
void AsmEngine::ReportLogMismatch(int opcode) {
  if (opcodeLogIndex_ >= opcodeLog_.size()) {
    // The second pass met an instruction the first never logged.
    Report(msg::kAddressMismatch, {0, pc_});
    return;
  }
  const std::uint32_t logged = opcodeLog_[opcodeLogIndex_];
  if ((logged & 0xFF) != static_cast<std::uint32_t>(opcode & 0xFF))
    Report(msg::kOpcodeMismatch, {static_cast<std::int32_t>(logged & 0xFF), opcode & 0xFF});
  if ((logged >> 16) != static_cast<std::uint32_t>(pc_))
    Report(msg::kAddressMismatch, {static_cast<std::int32_t>(logged >> 16), pc_});
}

// Keeps lineCacheCount_ equal to the number of line feeds from textStart_ up to lineCachePos_,
// that unit excluded. A cursor resting on a line feed therefore still belongs to the line it ends.
int AsmEngine::CurrentLine() {
  if (!textStart_) return lineBase_;
  // Lines are counted from a cached point so that reporting stays linear in
  // the distance the cursor moved, also when loops jump back.
  const char16_t* pos = position_ ? position_ : textStart_;
  // A cached point outside the current text says nothing about it, so counting restarts at the
  // text's beginning.
  if (!lineCachePos_ || lineCachePos_ < textStart_ || lineCachePos_ > textEnd_) {
    lineCachePos_ = textStart_;
    lineCacheCount_ = 0;
  }
  if (pos >= lineCachePos_) {
    lineCacheCount_ += static_cast<int>(std::count(lineCachePos_, pos, u'\n'));
  } else {
    // Moving back takes off the feeds passed: from a count of 10, going back over three leaves 7.
    lineCacheCount_ -= static_cast<int>(std::count(pos, lineCachePos_, u'\n'));
  }
  lineCachePos_ = pos;
  return lineBase_ + lineCacheCount_;
}

// Returns the positive code, so callers can report and fail in one statement. A negative code
// forces the message past the duplicate check.
int AsmEngine::Report(int code, std::initializer_list<MsgArg> args) {
  NotFinal();
  const bool forced = code < 0;
  if (forced) code = -code;
  const int line = CurrentLine();
  // The same code at the same line, source and pass is shown and counted once; a repeat still
  // returns its code, so the caller fails as before.
  if (!forced && !messageKeys_.insert(MsgKey{code, line, sourceKey_, pass_}).second) return code;

  const char16_t* tmpl = code <= msg::kLastTemplate ? kTemplates[code] : kTemplates[msg::kGeneral];
  std::u16string codeText;
  if (code > msg::kLastTemplate) AppendHex(codeText, static_cast<std::uint32_t>(code), 8, true);

  // Placeholders are replaced in the template only: a file name or an
  // argument holding "&E" or "%s" is copied as it is.
  std::u16string text;
  // Set by the template's &E or &T, so warnings leave errorCount_ and firstError_ alone.
  bool counted = false;
  const MsgArg* next = args.begin();
  for (const char16_t* p = tmpl; *p; ++p) {
    if (*p == u'&' && p[1]) {
      switch (p[1]) {
        case u'F': text += fileName_; ++p; continue;
        case u'L': text += u'('; AppendDecimal(text, line); text += u')'; ++p; continue;
        case u'E': text += u"Error"; counted = true; ++p; continue;
        case u'T': text += u"Fatal"; counted = true; ++p; continue;
        case u'W': text += u"Warning"; ++p; continue;
        default: break;
      }
    }
    if (*p != u'%') {
      text += *p;
      continue;
    }
    const char16_t* q = p + 1;
    if (*q == u'%') {
      text += u'%';
      p = q;
      continue;
    }
    // Any digit but 0 right after "%" is taken as positional, so a width needs a leading zero:
    // "%04x" has one, "%4x" would not.
    if (*q >= u'1' && *q <= u'9') {  // the positional argument of the general message
      text += codeText;
      p = q;
      continue;
    }
    bool zeroPad = false;
    int width = 0;
    if (*q == u'0') {
      zeroPad = true;
      ++q;
    }
    while (*q >= u'0' && *q <= u'9') width = width * 10 + (*q++ - u'0');
    // Arguments are used up in order; a placeholder without one adds nothing.
    if (next != args.end()) AppendArg(text, *next++, *q, width, zeroPad);
    // If the template ends inside a placeholder, one step back lets the loop's increment land on
    // the terminator and not beyond it.
    p = *q ? q : q - 1;
  }
  if (counted) {
    ++errorCount_;
    if (!firstError_) firstError_ = code;
  }
  messages_.push_back(std::move(text));
  return code;
}

// On success position rests on the line feed or the text's end, not behind it, and line points
// into buffer. On failure position and line are unchanged, and RunLineOf skips the rest of the
// line. The buffer must hold kMaxLineRead units and a terminator.
int AsmEngine::ReadLine(const char16_t*& position, char16_t* buffer, char16_t*& line) {
  const char16_t* p = position;
  const char16_t* const limit = textEnd_ - p > kMaxLineRead ? p + kMaxLineRead : textEnd_;
  // Find the line feed, noting the first semicolon outside quotes (a quote
  // that is never closed protects the rest of the line).
  const char16_t* cut = nullptr;
  char16_t quote = 0;
  // Straight to the first unit that may matter (a 0 unit, which does not,
  // is passed below).
  for (p = FindLineStop(p, limit, false); p < limit; ++p) {
    const char16_t c = *p;
    // Every special character sorts at or below ";", so most units leave here.
    if (c > u';' || !charclass::Is(c, charclass::kLineSpecial)) continue;
    // Tested before the quote state, so an unclosed string cannot swallow the next line.
    if (c == u'\n') break;
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == u';') {
      // The scan goes on after the cut because position must reach the line's end.
      if (!cut) cut = p;
    } else {
      quote = c;
    }
  }
  // For "lda #1 ; x" the cut is at 7, and trimming the blank before it leaves 6 units.
  int n = static_cast<int>((cut ? cut : p) - position);
  std::char_traits<char16_t>::copy(buffer, position, static_cast<std::size_t>(n));
  // A comment counts towards the limit although it is cut off. A line of exactly kMaxLineRead
  // units passes if a line feed or the text's end follows.
  if (p == limit && p < textEnd_ && *p != u'\n') {
    buffer[0] = 0;
    return Report(msg::kLineTooLong);
  }
  while (n > 0 && IsSpace(buffer[n - 1])) --n;
  buffer[n] = 0;
  line = buffer;
  while (IsSpace(*line)) ++line;
  position = p;
  return 0;
}

// Goes through the whole table instead of stopping at the first undefined symbol, so one run names
// them all.
int AsmEngine::CheckUndefined() {
  int result = 0;
  for (std::size_t i = 0; i < symbols_.size(); ++i) {
    const AsmSymbol& s = symbols_[i];
    if (s.defined) continue;
    // Forced, because these reports share code, line, source and pass: the duplicate check would
    // let only the first name through.
    Report(-msg::kUndefined, {s.name});
    result = msg::kUndefined;
  }
  return result;
}

}  // namespace kroma
