// Instruction encoding: the NMOS 6502 opcode table, operand classification,
// zero-page choice and branch offsets.
#include <array>

#include "asm/AsmEngine.h"

namespace kroma {

namespace {

// Turns an instruction's operand text and its opcode row into machine code. ClassifyOperand finds
// the addressing form by the operand's punctuation and cuts out the expression, EncodeInstruction
// evaluates that, and EncodeForm settles the final form and length from the value before the bytes
// are stored. Zero page is chosen by value, so a symbol whose value changes between passes can
// change an instruction's opcode and length; PutInstruction compares the second pass with the
// first's log to catch this. The value here marks a form that an instruction lacks.
constexpr std::int16_t N = -1;

}  // namespace

// Columns: abs, abs,x, abs,y, zp, zp,x, zp,y, #imm, implied, a, (ind), (zp,x), (zp),y.
constexpr AsmOpcode kOpcodes[] = {
    {u"adc", {0x6D, 0x7D, 0x79, 0x65, 0x75, N, 0x69, N, N, N, 0x61, 0x71}, false},
    {u"sbc", {0xED, 0xFD, 0xF9, 0xE5, 0xF5, N, 0xE9, N, N, N, 0xE1, 0xF1}, false},
    {u"and", {0x2D, 0x3D, 0x39, 0x25, 0x35, N, 0x29, N, N, N, 0x21, 0x31}, false},
    {u"ora", {0x0D, 0x1D, 0x19, 0x05, 0x15, N, 0x09, N, N, N, 0x01, 0x11}, false},
    {u"asl", {0x0E, 0x1E, N, 0x06, 0x16, N, N, 0x0A, 0x0A, N, N, N}, false},
    {u"lsr", {0x4E, 0x5E, N, 0x46, 0x56, N, N, 0x4A, 0x4A, N, N, N}, false},
    {u"rol", {0x2E, 0x3E, N, 0x26, 0x36, N, N, 0x2A, 0x2A, N, N, N}, false},
    {u"ror", {0x6E, 0x7E, N, 0x66, 0x76, N, N, 0x6A, 0x6A, N, N, N}, false},
    {u"dec", {0xCE, 0xDE, N, 0xC6, 0xD6, N, N, N, N, N, N, N}, false},
    {u"dex", {N, N, N, N, N, N, N, 0xCA, N, N, N, N}, false},
    {u"dey", {N, N, N, N, N, N, N, 0x88, N, N, N, N}, false},
    {u"eor", {0x4D, 0x5D, 0x59, 0x45, 0x55, N, 0x49, N, N, N, 0x41, 0x51}, false},
    {u"inc", {0xEE, 0xFE, N, 0xE6, 0xF6, N, N, N, N, N, N, N}, false},
    {u"inx", {N, N, N, N, N, N, N, 0xE8, N, N, N, N}, false},
    {u"iny", {N, N, N, N, N, N, N, 0xC8, N, N, N, N}, false},
    {u"bit", {0x2C, N, N, 0x24, N, N, N, N, N, N, N, N}, false},
    {u"cmp", {0xCD, 0xDD, 0xD9, 0xC5, 0xD5, N, 0xC9, N, N, N, 0xC1, 0xD1}, false},
    {u"cpx", {0xEC, N, N, 0xE4, N, N, 0xE0, N, N, N, N, N}, false},
    {u"cpy", {0xCC, N, N, 0xC4, N, N, 0xC0, N, N, N, N, N}, false},
    {u"bcc", {0x90, N, N, N, N, N, N, N, N, N, N, N}, true},
    {u"bcs", {0xB0, N, N, N, N, N, N, N, N, N, N, N}, true},
    {u"beq", {0xF0, N, N, N, N, N, N, N, N, N, N, N}, true},
    {u"bne", {0xD0, N, N, N, N, N, N, N, N, N, N, N}, true},
    {u"bmi", {0x30, N, N, N, N, N, N, N, N, N, N, N}, true},
    {u"bpl", {0x10, N, N, N, N, N, N, N, N, N, N, N}, true},
    {u"bvc", {0x50, N, N, N, N, N, N, N, N, N, N, N}, true},
    {u"bvs", {0x70, N, N, N, N, N, N, N, N, N, N, N}, true},
    {u"clc", {N, N, N, N, N, N, N, 0x18, N, N, N, N}, false},
    {u"sec", {N, N, N, N, N, N, N, 0x38, N, N, N, N}, false},
    {u"cld", {N, N, N, N, N, N, N, 0xD8, N, N, N, N}, false},
    {u"sed", {N, N, N, N, N, N, N, 0xF8, N, N, N, N}, false},
    {u"cli", {N, N, N, N, N, N, N, 0x58, N, N, N, N}, false},
    {u"sei", {N, N, N, N, N, N, N, 0x78, N, N, N, N}, false},
    {u"clv", {N, N, N, N, N, N, N, 0xB8, N, N, N, N}, false},
    {u"brk", {N, N, N, N, N, N, N, 0x00, N, N, N, N}, false},
    {u"jmp", {0x4C, N, N, N, N, N, N, N, N, 0x6C, N, N}, false},
    {u"jsr", {0x20, N, N, N, N, N, N, N, N, N, N, N}, false},
    {u"nop", {N, N, N, N, N, N, N, 0xEA, N, N, N, N}, false},
    {u"rti", {N, N, N, N, N, N, N, 0x40, N, N, N, N}, false},
    {u"rts", {N, N, N, N, N, N, N, 0x60, N, N, N, N}, false},
    {u"lda", {0xAD, 0xBD, 0xB9, 0xA5, 0xB5, N, 0xA9, N, N, N, 0xA1, 0xB1}, false},
    {u"ldx", {0xAE, N, 0xBE, 0xA6, N, 0xB6, 0xA2, N, N, N, N, N}, false},
    {u"ldy", {0xAC, 0xBC, N, 0xA4, 0xB4, N, 0xA0, N, N, N, N, N}, false},
    {u"sta", {0x8D, 0x9D, 0x99, 0x85, 0x95, N, N, N, N, N, 0x81, 0x91}, false},
    {u"stx", {0x8E, N, N, 0x86, N, 0x96, N, N, N, N, N, N}, false},
    {u"sty", {0x8C, N, N, 0x84, 0x94, N, N, N, N, N, N, N}, false},
    {u"tax", {N, N, N, N, N, N, N, 0xAA, N, N, N, N}, false},
    {u"tay", {N, N, N, N, N, N, N, 0xA8, N, N, N, N}, false},
    {u"txa", {N, N, N, N, N, N, N, 0x8A, N, N, N, N}, false},
    {u"tya", {N, N, N, N, N, N, N, 0x98, N, N, N, N}, false},
    {u"pha", {N, N, N, N, N, N, N, 0x48, N, N, N, N}, false},
    {u"php", {N, N, N, N, N, N, N, 0x08, N, N, N, N}, false},
    {u"pla", {N, N, N, N, N, N, N, 0x68, N, N, N, N}, false},
    {u"plp", {N, N, N, N, N, N, N, 0x28, N, N, N, N}, false},
    {u"txs", {N, N, N, N, N, N, N, 0x9A, N, N, N, N}, false},
    {u"tsx", {N, N, N, N, N, N, N, 0xBA, N, N, N, N}, false},
};

// Built by the compiler.
constexpr std::array<std::int8_t, 26 * 26 * 26> kMnemonicRows = [] {
  std::array<std::int8_t, 26 * 26 * 26> rows{};
  // Zero would mean row 0, "adc", so words that are no mnemonic need -1.
  for (std::int8_t& r : rows) r = -1;
  for (int i = 0; i < kOpcodeCount; ++i) {
    const char16_t* m = kOpcodes[i].name;
    // Three base-26 digits: "adc" gives 0 * 676 + 3 * 26 + 2 = 80. A name with anything but
    // lower-case letters would index wrongly or outside the array.
    rows[(m[0] - u'a') * 676 + (m[1] - u'a') * 26 + (m[2] - u'a')] = static_cast<std::int8_t>(i);
  }
  return rows;
}();

namespace {

char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

// Changes `text`: the expression is ended by a 0 written into it, and `expression` points inside
// it. Only the shape is judged here, so zero-page forms are never returned. The closing
// parenthesis and the index register are looked for at the very end of the text.
int AsmEngine::ClassifyOperand(char16_t* text, char16_t*& expression, int& addressForm) {
  char16_t* p = text;
  while (IsSpace(*p)) ++p;
  bool immediate = false;
  if (*p == u'#') {
    immediate = true;
    ++p;
    while (IsSpace(*p)) ++p;
  }
  const std::u16string_view operand(p);
  int len = static_cast<int>(operand.size());
  // Only a first guess: "(1)+(2)" passes too, so MatchParen must confirm that the two belong
  // together.
  const bool parenthesised = len >= 2 && operand[0] == u'(' && operand[len - 1] == u')';
  // The expression is cut out of the operand text in place.
  auto emit = [&](int from, int to, int form) {
    while (to > from && IsSpace(operand[to - 1])) --to;
    // Overwrites the comma, parenthesis or blank behind the expression, or the 0 unit already
    // there.
    p[to] = 0;
    expression = p + from;
    addressForm = form;
    return 0;
  };

  // An index register: the identifier characters at the end, after a comma.
  int scan = parenthesised ? len - 1 : len;
  // In "($20,x)" the word ends before the closing parenthesis, at 6, and starts at 5 behind the
  // comma.
  int wordEnd = scan;
  while (scan > 0 && IsIdentChar(operand[scan - 1])) --scan;
  if (scan > 0 && operand[scan - 1] == u',') {
    // The text is only cut by emit, behind the register's word.
    const std::u16string_view reg = operand.substr(scan, wordEnd - scan);
    const int comma = scan - 1;
    if (immediate) return Report(msg::kImmediateIndex);
    int exprEnd = comma;
    while (exprEnd > 0 && IsSpace(operand[exprEnd - 1])) --exprEnd;
    // An index with nothing before its comma, as in ",x".
    if (exprEnd == 0) return Report(msg::kSyntaxNear, {reg});
    // The register's letter in lower case; 0 for any longer word.
    const char16_t lower = reg.size() == 1 ? LowerAscii(reg[0]) : 0;
    if (lower == u'a') return Report(msg::kRegister, {reg});
    if (lower != u'x' && lower != u'y') return Report(msg::kSyntaxNear, {reg});
    if (parenthesised) {
      // Refuses operands such as "(1)+(2,x)", whose outer parentheses are not a pair.
      if (MatchParen(p, 0) != len - 1) return Report(msg::kSyntax);
      // The processor has no (zp,y) form, just as the test further down refuses (zp),x.
      if (lower != u'x') return Report(msg::kSyntaxNear, {reg});
      return emit(1, exprEnd, form::kIndX);
    }
    // The parenthesis before the comma must match the very first one. "($20),y" is indirect, but
    // "(1+2)*(3),y" is an absolute address with an index.
    if (operand[exprEnd - 1] == u')' && MatchParen(p, exprEnd - 1) == 0) {
      if (lower != u'y') return Report(msg::kSyntaxNear, {reg});
      return emit(1, exprEnd - 1, form::kIndY);
    }
    return emit(0, exprEnd, lower == u'x' ? form::kAbsX : form::kAbsY);
  }
  // After "#", parentheses are ordinary arithmetic, so this goes before the indirect test.
  if (immediate) return emit(0, len, form::kImm);
  // "($1234)" is indirect, while "(1+2)*(3)" falls through and is a plain address.
  if (parenthesised && MatchParen(p, 0) == len - 1) return emit(1, len - 1, form::kInd);
  if (len == 0) return emit(0, 0, form::kImpl);
  // The register is no expression: an empty one is handed on, as for an implied operand.
  if (operand == u"a") return emit(0, 0, form::kAcc);
  return emit(0, len, form::kAbs);
}

// Returns 0 or a message number, and stores nothing when the operand cannot be read.
int AsmEngine::EncodeInstruction(const AsmOpcode& row, char16_t* text) {
  char16_t* expression = nullptr;
  int f = 0;
  int rc = ClassifyOperand(text, expression, f);
  if (rc) return rc;
  const char16_t* e = expression;
  bool empty = true;
  std::int32_t value = 0;
  // An empty expression is allowed at this point and told by `empty`; whether the form permits it
  // is decided next.
  rc = recording_ ? EvaluateRecorded(e, value, &empty) : EvaluateExpression(e, value, &empty, false, false);
  if (rc) return rc;
  const bool noOperand = f == form::kImpl || f == form::kAcc;
  if (noOperand && !empty) return Report(msg::kSyntax);
  // Catches "lda #" and "lda ()", whose form asks for a value that is not there.
  if (!noOperand && empty) return Report(msg::kNoOperand);
  // Keeps the form as written, before EncodeForm may turn it into zero page, so that a rerun with
  // another value chooses afresh.
  if (recording_ && !noOperand) {
    recordedRow_ = &row;
    recordedForm_ = f;
  }
  return EncodeForm(row, f, value);
}

int AsmEngine::EncodeForm(const AsmOpcode& row, int f, std::int32_t value) {
  const bool noOperand = f == form::kImpl || f == form::kAcc;
  // In the first pass a value out of range only makes the second pass necessary, and encoding goes
  // on so that the addresses after it keep moving.
  if (!noOperand && (value > 0xFFFF || value < 0) && FinalCheck()) return Report(msg::kRange);

  // The cases pick the form and the length; one place stores the instruction.
  int length = 2;
  switch (f) {
    case form::kAbs:
      if (row.relative) {
        // Counted from the instruction after the branch, which is 2 bytes long: from 0x1000 to
        // 0x1010 gives 14, and a branch to itself gives -2, stored as 0xFE. The 64-bit type keeps
        // the subtraction from overflowing.
        const std::int64_t d = static_cast<std::int64_t>(value) - pc_ - 2;
        if (d < -128 || d > 127) {
          if (FinalCheck()) return Report(msg::kBranchRange);
          // First pass only: the offset is a placeholder, and the length of 2 holds whatever the
          // distance.
          value = 0;
        } else {
          value = static_cast<std::int32_t>(d);
        }
      } else if (value < 256 && row.op[form::kZp] >= 0) {
        f = form::kZp;
      } else if (row.op[form::kAbs] >= 0) {
        length = 3;
      } else {
        return Report(row.op[form::kZp] >= 0 ? msg::kRange : msg::kNoForm);
      }
      break;
    case form::kAbsX:
    case form::kAbsY: {
      const int zeroPage = f == form::kAbsX ? form::kZpX : form::kZpY;
      // The zero-page column may be missing for one index only: "lda $20,y" stays absolute as B9
      // 20 00, while "stx $20,y" becomes 96 20. "stx $1234,y" then fails below, as stx has no
      // absolute form with y.
      if (value < 256 && row.op[zeroPage] >= 0) f = zeroPage;
      if (row.op[f] < 0) return Report(msg::kNoForm);
      if (f == zeroPage) {
        if ((value < 0 || value > 255) && FinalCheck()) return Report(msg::kRange);
      } else {
        length = 3;
      }
      break;
    }
    case form::kImm:
    case form::kIndX:
    case form::kIndY:
      if (row.op[f] < 0) return Report(msg::kNoForm);
      // These forms have one operand byte. The length stays 2 whatever the value, so the first
      // pass can go on with one that is too large.
      if ((value < 0 || value > 255) && FinalCheck()) return Report(msg::kRange);
      break;
    case form::kImpl:
    case form::kAcc:
      if (row.op[f] < 0) return Report(msg::kNoForm);
      // Goes past PutInstruction, so instructions without operand are not in the opcode log. "asl"
      // and "asl a" both give 0x0A, from two columns.
      PutByte(row.op[f]);
      return 0;
    case form::kInd:
      if (row.op[f] < 0) return Report(msg::kNoForm);
      // The address takes two bytes even below 256; there is no short form to choose.
      length = 3;
      break;
    // The zero-page forms are only picked above, never accepted as input.
    default:
      return Report(msg::kSyntax);
  }
  // `f` may by now be a zero-page column. The operand is stored low byte first and cut to the
  // length, which also turns a negative branch offset into its byte.
  PutInstruction(row.op[f], value, length);
  return 0;
}

}  // namespace kroma
