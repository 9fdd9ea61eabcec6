// Expressions: tokens, numbers, functions and the precedence evaluator.
// Every value is a signed 32-bit integer; arithmetic wraps.

#include <cstring>

#include "asm/AsmEngine.h"

namespace kroma {

namespace {

struct OperatorRow {
  const char16_t* token;
  int precedence;  // lower binds tighter
  bool unary;
  int length() const { return token[1] ? 2 : 1; }
};

// The order decides which row a run of operator characters matches first.
const OperatorRow kOperators[] = {
    {u"<<", 40, false}, {u">>", 40, false}, {u"<=", 50, false}, {u">=", 50, false}, {u"!=", 60, false},
    {u"&&", 80, false}, {u"||", 82, false}, {u"*", 20, false},  {u"/", 20, false},  {u"%", 20, false},
    {u"+", 30, false},  {u"-", 30, false},  {u">", 50, false},  {u"<", 50, false},  {u"=", 60, false},
    {u"&", 70, false},  {u"^", 72, false},  {u"|", 75, false},  {u"-", 5, true},    {u"!", 10, true},
    {u"~", 10, true},   {u">", 45, true},   {u"<", 45, true},
};
constexpr int kOperatorCount = sizeof(kOperators) / sizeof(kOperators[0]);
static_assert(kOperatorCount == 23);

// Row numbers used by the evaluator.
enum : int {
  kShl = 0, kShr, kLe, kGe, kNe, kLAnd, kLOr, kMul, kDiv, kMod, kAdd, kSub, kGt, kLt, kEq, kAnd, kXor, kOr,
  kNeg, kNot, kCpl, kHigh, kLow
};

constexpr int kMaxOperators = 63;  // per parenthesis level; one more entry is the end mark
constexpr int kMaxOperatorRun = 63;

// By a table, for the run of them every operator starts.
struct OperatorChars {
  bool is[128] = {};
  constexpr OperatorChars() {
    for (const char16_t c : u"-~!*/%+<>=&^|()") is[c] = c != 0;
  }
};
inline constexpr OperatorChars kOperatorChars;
inline bool IsOperatorChar(char16_t c) { return c < 128 && kOperatorChars.is[c]; }

// The token a run of operator characters starts with: the run cut from the
// right until it equals a token, where an operand is expected only the unary
// rows count, and otherwise all rows in table order (so "-" and "<" after an
// operand are the binary ones, and "!" and "~" the unary ones that fail
// there). -1: no token. All tokens are one or two characters long, and a
// second character of a token is itself an operator character.
// Inlined into both ways of evaluating, recording or not.
[[gnu::always_inline]] inline int MatchOperator(const char16_t* p, bool haveOperand) {
  if (!haveOperand) {
    switch (p[0]) {
      case u'-': return kNeg;
      case u'!': return kNot;
      case u'~': return kCpl;
      case u'>': return kHigh;
      case u'<': return kLow;
      default: return -1;
    }
  }
  switch (p[0]) {
    case u'<': return p[1] == u'<' ? kShl : p[1] == u'=' ? kLe : kLt;
    case u'>': return p[1] == u'>' ? kShr : p[1] == u'=' ? kGe : kGt;
    case u'!': return p[1] == u'=' ? kNe : kNot;
    case u'&': return p[1] == u'&' ? kLAnd : kAnd;
    case u'|': return p[1] == u'|' ? kLOr : kOr;
    case u'*': return kMul;
    case u'/': return kDiv;
    case u'%': return kMod;
    case u'+': return kAdd;
    case u'-': return kSub;
    case u'=': return kEq;
    case u'^': return kXor;
    case u'~': return kCpl;
    default: return -1;
  }
}

struct FunctionRow {
  const char16_t* name;
  int arguments;
  unsigned stringMask;  // bit n: argument n is a quoted string
};
enum : int { kFnBits = 0, kFnDefined, kFnMod, kFnSprite };
// Sorted by name.
const FunctionRow kFunctions[] = {
    {u"bits", 2, 0},
    {u"defined", 1, 1},
    {u"mod", 2, 0},
    {u"sprite", 1, 0},
};

int FindFunction(std::u16string_view name) {
  if (name.size() < 3 || name.size() > 7) return -1;
  switch (name[0]) {
    case u'b': case u'd': case u'm': case u's': break;
    default: return -1;
  }
  for (int i = 0; i < 4; ++i)
    if (name == kFunctions[i].name) return i;
  return -1;
}

std::uint32_t U(std::int32_t v) { return static_cast<std::uint32_t>(v); }
std::int32_t S(std::uint32_t v) { return static_cast<std::int32_t>(v); }

}  // namespace

bool AsmEngine::IsFunctionName(std::u16string_view name) { return FindFunction(name) >= 0; }

std::int32_t AsmEngine::ApplyOperator(int row, std::int32_t a, std::int32_t b) {
  switch (row) {
    case kNeg: return S(0u - U(b));
    case kNot: return b == 0;
    case kCpl: return S(~U(b) & (b <= 255 ? 0xFFu : 0xFFFFu));
    case kHigh: return (b >> 8) & 0xFF;
    case kLow: return b & 0xFF;
    case kShl: return S(U(a) << (b & 31));
    case kShr: return a >> (b & 31);
    case kLe: return a <= b;
    case kGe: return a >= b;
    case kNe: return a != b;
    case kLAnd: return a && b;
    case kLOr: return a || b;
    case kMul: return S(U(a) * U(b));
    case kDiv:
    case kMod:
      // No trap: a zero divisor or the one overflowing quotient gives 0 and
      // is reported in the second pass (a forward reference may be 0 in the
      // first); the statement goes on.
      if (b == 0 || (a == INT32_MIN && b == -1)) {
        if (FinalCheck()) Report(msg::kRange);
        return 0;
      }
      return row == kDiv ? a / b : a % b;
    case kAdd: return S(U(a) + U(b));
    case kSub: return S(U(a) - U(b));
    case kGt: return a > b;
    case kLt: return a < b;
    case kEq: return a == b;
    case kAnd: return a & b;
    case kXor: return a ^ b;
    case kOr: return a | b;
    default: return 0;
  }
}

namespace {

// Goes through operands 0..count joined by the operators ops[0..count-1] in
// the order of evaluation: push(i) as operand i is needed, reduce(row) as
// the operator of that row applies to the values before it. Binary
// operators of equal precedence associate to the left; a unary operator
// applies to everything on its right that binds tighter than it, and unary
// operators in a row nest from the right (so - -1 is 1).
template <class Push, class Reduce>
void InEvaluationOrder(const std::uint8_t* ops, int count, Push push, Reduce reduce) {
  std::uint8_t ostack[kMaxOperators + 1];
  int on = 0;
  for (int i = 0; i < count; ++i) {
    const int row = ops[i];
    if (kOperators[row].unary) {
      ostack[on++] = static_cast<std::uint8_t>(row);
      continue;
    }
    push(i);
    while (on > 0 && kOperators[ostack[on - 1]].precedence <= kOperators[row].precedence) reduce(ostack[--on]);
    ostack[on++] = static_cast<std::uint8_t>(row);
  }
  push(count);
  while (on > 0) reduce(ostack[--on]);
}

}  // namespace

// Evaluates operands v[0..count] joined by the operators ops[0..count-1].
std::int32_t AsmEngine::EvaluateList(const std::int32_t* values, const std::uint8_t* ops, int count) {
  // One operator, the most common list, needs no stacks.
  if (count == 1) return ApplyOperator(ops[0], kOperators[ops[0]].unary ? 0 : values[0], values[1]);
  std::int32_t vstack[kMaxOperators + 2];
  int vn = 0;
  InEvaluationOrder(
      ops, count, [&](int i) { vstack[vn++] = values[i]; },
      [&](int row) {
        if (kOperators[row].unary) {
          vstack[vn - 1] = ApplyOperator(row, 0, vstack[vn - 1]);
        } else {
          vstack[vn - 2] = ApplyOperator(row, vstack[vn - 2], vstack[vn - 1]);
          --vn;
        }
      });
  return vstack[0];
}

void AsmEngine::RecordOperator(int row) {
  Record(kOperators[row].unary ? item::kUnary : item::kBinary, 0, static_cast<std::uint8_t>(row));
}

void AsmEngine::RecordSymbol(const AsmSymbol* symbol) {
  for (std::size_t i = 0; i < localSymbols_.size(); ++i) {
    if (&localSymbols_[i].symbol == symbol) {
      Record(item::kLocal, static_cast<std::int32_t>(i));
      return;
    }
  }
  Record(item::kSymbol, static_cast<std::int32_t>(recordedSymbols_.size()));
  recordedSymbols_.push_back(symbol);
}

namespace {
std::size_t LineSlot(std::uint32_t start, std::size_t mask) { return (start * 0x9E3779B1u >> 8) & mask; }
}  // namespace

const CompiledLine* AsmEngine::FindCompiledLine(std::uint32_t start) const {
  // Lines were compiled in the order of the text, which the next round, or
  // the next loop in the second pass, most often follows.
  if (nextCompiled_ < compiledLines_.size() && compiledLines_[nextCompiled_].start == start) {
    const CompiledLine& line = compiledLines_[nextCompiled_];
    return line.generation == localGeneration_ ? &line : nullptr;
  }
  if (compiledSlots_.empty()) return nullptr;
  const std::size_t mask = compiledSlots_.size() - 1;
  for (std::size_t i = LineSlot(start, mask); compiledSlots_[i]; i = (i + 1) & mask) {
    const CompiledLine& line = compiledLines_[compiledSlots_[i] - 1];
    if (line.start == start) return line.generation == localGeneration_ ? &line : nullptr;
  }
  return nullptr;
}

std::size_t AsmEngine::KeepCompiledLine(std::uint32_t start, std::uint32_t length) {
  if (recordedDirective_) {
    recorded_.clear();
    recordedSymbols_.clear();
  } else if (!recordWhole_ || !recordedRow_ || recorded_.empty() || recorded_.size() > kMaxCompiledItems) {
    return 0;
  }
  const std::uint32_t symbolBase = static_cast<std::uint32_t>(compiledSymbols_.size());
  for (CompiledItem& it : recorded_)
    if (it.kind == item::kSymbol) it.value += static_cast<std::int32_t>(symbolBase);
  compiledSymbols_.insert(compiledSymbols_.end(), recordedSymbols_.begin(), recordedSymbols_.end());
  // A line compiled under other loop counters is compiled again in place.
  if ((compiledLines_.size() + 1) * 2 > compiledSlots_.size()) {
    compiledSlots_.assign(compiledSlots_.empty() ? 256 : compiledSlots_.size() * 2, 0);
    const std::size_t mask = compiledSlots_.size() - 1;
    for (std::uint32_t k = 0; k < compiledLines_.size(); ++k) {
      std::size_t i = LineSlot(compiledLines_[k].start, mask);
      while (compiledSlots_[i]) i = (i + 1) & mask;
      compiledSlots_[i] = k + 1;
    }
  }
  const std::size_t mask = compiledSlots_.size() - 1;
  std::size_t slot = LineSlot(start, mask);
  while (compiledSlots_[slot] && compiledLines_[compiledSlots_[slot] - 1].start != start) slot = (slot + 1) & mask;
  CompiledLine* line = nullptr;
  if (compiledSlots_[slot]) {
    line = &compiledLines_[compiledSlots_[slot] - 1];
  } else {
    line = &compiledLines_.emplace_back();
    compiledSlots_[slot] = static_cast<std::uint32_t>(compiledLines_.size());
    line->start = start;
    line->codeLength = 0;
    line->next = 0;
  }
  // A number and the binary operator that takes it become one step.
  std::size_t steps = 0;
  for (std::size_t i = 0; i < recorded_.size(); ++i, ++steps) {
    recorded_[steps] = recorded_[i];
    if (recorded_[i].kind == item::kNumber && i + 1 < recorded_.size() && recorded_[i + 1].kind == item::kBinary)
      recorded_[steps] = CompiledItem{recorded_[i].value, item::kBinaryNumber, recorded_[++i].row};
  }
  recorded_.resize(steps);
  if (recorded_.size() > line->codeLength) {
    line->code = static_cast<std::uint32_t>(compiledCode_.size());
    compiledCode_.insert(compiledCode_.end(), recorded_.begin(), recorded_.end());
  } else {
    std::copy(recorded_.begin(), recorded_.end(), compiledCode_.begin() + line->code);
  }
  line->codeLength = static_cast<std::uint16_t>(recorded_.size());
  line->length = static_cast<std::uint16_t>(length);
  line->generation = localGeneration_;
  line->directive = recordedDirective_;
  line->row = recordedDirective_ ? 0 : static_cast<std::uint8_t>(recordedRow_ - kOpcodes);
  line->form = static_cast<std::uint8_t>(recordedForm_);
  return compiledSlots_[slot];
}

int AsmEngine::RunCompiledLine(const CompiledLine& line) {
  if (line.directive) {
    inSkip_ = false;
    return RunDirective(*line.directive, nullptr, u"");
  }
  std::int32_t stack[kMaxCompiledItems];
  int n = 0;
  const CompiledItem* it = compiledCode_.data() + line.code;
  for (const CompiledItem* const end = it + line.codeLength; it != end; ++it) {
    switch (it->kind) {
      case item::kNumber: stack[n++] = it->value; break;
      case item::kSymbol: {
        const AsmSymbol* s = compiledSymbols_[static_cast<std::size_t>(it->value)];
        stack[n++] = ValueOf(*s);
        break;
      }
      case item::kLocal: stack[n++] = localSymbols_[static_cast<std::size_t>(it->value)].symbol.value; break;
      case item::kCounter: stack[n++] = pc_; break;
      case item::kUnary: stack[n - 1] = ApplyOperator(it->row, 0, stack[n - 1]); break;
      case item::kBinaryNumber: stack[n - 1] = ApplyOperator(it->row, stack[n - 1], it->value); break;
      default:
        stack[n - 2] = ApplyOperator(it->row, stack[n - 2], stack[n - 1]);
        --n;
    }
  }
  return EncodeForm(kOpcodes[line.row], line.form, stack[0]);
}

namespace {

// The bytes of a pass record's code: below kPassCounter an operator's row;
// a byte with the high bit set a number of 0 to 127; the others are
// followed by a symbol's place or a number.
constexpr std::uint8_t kPassCounter = 0x17, kPassSymbol = 0x18, kPassWord = 0x19, kPassLong = 0x1A, kPassEmit = 0x1B;
constexpr std::size_t kPassHeader = 10;
constexpr std::uint8_t kPassLabel = 0x80;  // in the form's byte
static_assert(kOperatorCount <= kPassCounter);

void PutPassNumber(std::uint8_t*& out, std::int32_t value) {
  if (static_cast<std::uint32_t>(value) < 0x80) {
    *out++ = static_cast<std::uint8_t>(0x80 | value);
  } else if (static_cast<std::uint32_t>(value) <= 0xFFFF) {
    *out++ = kPassWord;
    const std::uint16_t v = static_cast<std::uint16_t>(value);
    std::memcpy(out, &v, 2);
    out += 2;
  } else {
    *out++ = kPassLong;
    std::memcpy(out, &value, 4);
    out += 4;
  }
}

void PutPassSymbol(std::uint8_t*& out, const AsmSymbol& symbol) {
  *out++ = kPassSymbol;
  std::memcpy(out, &symbol.index, 4);
  out += 4;
}

}  // namespace

const std::uint8_t* AsmEngine::TakePassLine(std::uint32_t start) {
  // As TakeMainLine: the second pass meets the lines in the first's order,
  // but for the lines it skips.
  while (passCodeNext_ < passCodeSize_) {
    const std::uint8_t* record = passCode_.data() + passCodeNext_;
    std::uint32_t at = 0;
    std::uint16_t codeSize = 0;
    std::memcpy(&at, record, 4);
    if (at > start) return nullptr;
    std::memcpy(&codeSize, record + 6, 2);
    passCodeNext_ += kPassHeader + codeSize;
    // A line that starts with a label depends on the macro table, which
    // the first pass may have filled after reading the line.
    if (at == start) return (record[9] & kPassLabel) && !macros_.empty() ? nullptr : record;
  }
  return nullptr;
}

bool AsmEngine::KeepPassRecord(std::uint8_t row, std::uint8_t form, const std::uint8_t* bytes, std::size_t count) {
  // Five bytes at most for each step.
  if (passCodeCapacity_ - passCodeSize_ < kPassHeader + 5 * recorded_.size()) return false;
  std::uint8_t* const record = passCode_.data() + passCodeSize_;
  std::uint8_t* out = record + kPassHeader;
  if (bytes) {
    std::memcpy(out, bytes, count);
    out += count;
  }
  for (const CompiledItem& it : recorded_) {
    if (bytes) break;
    switch (it.kind) {
      case item::kNumber: PutPassNumber(out, it.value); break;
      case item::kSymbol: PutPassSymbol(out, *recordedSymbols_[static_cast<std::size_t>(it.value)]); break;
      case item::kCounter: *out++ = kPassCounter; break;
      case item::kUnary:
      case item::kBinary: *out++ = it.row; break;
      case item::kEmit: *out++ = kPassEmit; break;
      default: return false;  // a loop counter: not outside rounds
    }
  }
  CommitPassRecord(out, row, form);
  return true;
}

void AsmEngine::CommitPassRecord(const std::uint8_t* codeEnd, std::uint8_t row, std::uint8_t form) {
  std::uint8_t* const record = passCode_.data() + passCodeSize_;
  const std::uint32_t start = static_cast<std::uint32_t>(lineStart_ - textStart_);
  const std::uint16_t length = static_cast<std::uint16_t>(position_ - lineStart_);
  const std::uint16_t codeSize = static_cast<std::uint16_t>(codeEnd - record - kPassHeader);
  std::memcpy(record, &start, 4);
  std::memcpy(record + 4, &length, 2);
  std::memcpy(record + 6, &codeSize, 2);
  record[8] = row;
  record[9] = form;
  passCodeSize_ += kPassHeader + codeSize;
}

void AsmEngine::KeepPassLine() {
  if (!recordWhole_ || (!recordedRow_ && recordedData_ < 0) || recorded_.empty()) return;
  const std::uint8_t label = recordedLabel_ ? kPassLabel : 0;
  if (recordedRow_) {
    KeepPassRecord(static_cast<std::uint8_t>(recordedRow_ - kOpcodes), static_cast<std::uint8_t>(recordedForm_) | label);
    return;
  }
  // A list of numbers in range, the most common data line, keeps its bytes.
  bool constant = recorded_.size() % 2 == 0;
  const std::int32_t limit = recordedData_ == 1 ? 0xFF : 0xFFFF;
  for (std::size_t i = 0; constant && i < recorded_.size(); i += 2)
    constant = recorded_[i].kind == item::kNumber && recorded_[i + 1].kind == item::kEmit &&
               recorded_[i].value >= 0 && recorded_[i].value <= limit;
  const std::uint8_t row = static_cast<std::uint8_t>(kOpcodeCount + (constant ? 2 : 0) + recordedData_);
  if (!constant) {
    KeepPassRecord(row, label);
    return;
  }
  std::uint8_t bytes[kMaxCompiledItems];
  std::size_t n = 0;
  for (std::size_t i = 0; i < recorded_.size(); i += 2) {
    bytes[n++] = static_cast<std::uint8_t>(recorded_[i].value);
    if (recordedData_ == 0) bytes[n++] = static_cast<std::uint8_t>(recorded_[i].value >> 8);
  }
  KeepPassRecord(row, label, bytes, n);
}

int AsmEngine::RunPassLine(const std::uint8_t* record) {
  std::uint16_t codeSize = 0;
  std::memcpy(&codeSize, record + 6, 2);
  const std::uint8_t* const code = record + kPassHeader;
  if (record[8] == kOpcodeCount + 2) {  // .word of numbers
    for (std::uint16_t i = 0; i < codeSize; i += 2) PutWord(code[i] | code[i + 1] << 8);
    return 0;
  }
  if (record[8] == kOpcodeCount + 3) {  // .byte of numbers
    for (std::uint16_t i = 0; i < codeSize; ++i) PutByte(code[i]);
    return 0;
  }
  if (record[8] == kOpcodeCount + 4) return RunPassDirective(record[9]);
  std::int32_t stack[kMaxCompiledItems];
  int n = 0;
  for (const std::uint8_t *p = code, *const end = p + codeSize; p != end;) {
    const std::uint8_t b = *p++;
    if (b & 0x80) {
      stack[n++] = b & 0x7F;
      continue;
    }
    switch (b) {
      case kPassCounter: stack[n++] = pc_; break;
      case kPassSymbol: {
        std::uint32_t i = 0;
        std::memcpy(&i, p, 4);
        p += 4;
        const AsmSymbol& s = symbols_[i];
        stack[n++] = ValueOf(s);
        break;
      }
      case kPassWord: {
        std::uint16_t v = 0;
        std::memcpy(&v, p, 2);
        p += 2;
        stack[n++] = v;
        break;
      }
      case kPassLong:
        std::memcpy(&stack[n++], p, 4);
        p += 4;
        break;
      case kPassEmit:
        // As DirWord puts an item.
        if (record[8] == kOpcodeCount) {
          if ((stack[0] < 0 || stack[0] > 0xFFFF) && FinalCheck()) Report(msg::kRange);
          PutWord(stack[0]);
        } else {
          if ((stack[0] < 0 || stack[0] > 0xFF) && FinalCheck()) Report(msg::kRange);
          PutByte(stack[0]);
        }
        n = 0;
        break;
      default:
        if (kOperators[b].unary) {
          stack[n - 1] = ApplyOperator(b, 0, stack[n - 1]);
        } else {
          stack[n - 2] = ApplyOperator(b, stack[n - 2], stack[n - 1]);
          --n;
        }
    }
  }
  if (record[8] == kOpcodeCount + 5) {
    inSkip_ = false;
    return RunIf(stack[0]);
  }
  return record[8] < kOpcodeCount ? EncodeForm(kOpcodes[record[8]], record[9] & ~kPassLabel, stack[0]) : 0;
}

int AsmEngine::EvaluateExpression(const char16_t*& cursor, std::int32_t& value, bool* emptyAllowed, bool stopAtComma,
                                  bool insideParens) {
  if (emptyAllowed) {
    if (*emptyAllowed && !*cursor) return 0;
    *emptyAllowed = false;
  }
  if (ReadLoneNumber(cursor, value, stopAtComma, insideParens)) return 0;
  // A lone name (a flag, a table's label) likewise.
  if (IsIdentStart(*cursor)) {
    const char16_t* p = cursor;
    while (IsIdentChar(*p)) ++p;
    const std::u16string_view name(cursor, static_cast<std::size_t>(p - cursor));
    p = SkipSpace(p);
    const char16_t c = *p;
    const bool end = insideParens ? c == u')' : !c || (stopAtComma && (c == u',' || c == u')'));
    if (end && name.size() <= kIdentChars - 2 && FindFunction(name) < 0) {
      const int rc = SymbolValue(name, value);
      if (rc) return rc;
      cursor = insideParens ? p + 1 : p;
      return 0;
    }
  }
  return EvaluateOperators<false>(cursor, value, stopAtComma, insideParens);
}

bool AsmEngine::ReadLoneNumber(const char16_t*& cursor, std::int32_t& value, bool stopAtComma, bool insideParens) {
  const char16_t* p = cursor;
  const unsigned base = *p == u'$' ? 16 : *p == u'%' ? 2 : 10;
  if (base != 10) ++p;
  const char16_t* const digits = p;
  std::uint32_t v = 0;
  for (unsigned d; (d = static_cast<unsigned>(DigitValue(*p))) < base; ++p) v = v * base + d;
  if (p == digits) return false;
  p = SkipSpace(p);
  const char16_t c = *p;
  const bool end = insideParens ? c == u')' : !c || (stopAtComma && (c == u',' || c == u')'));
  if (!end) return false;
  value = S(v);
  cursor = insideParens ? p + 1 : p;
  return true;
}

int AsmEngine::EvaluateRecorded(const char16_t*& cursor, std::int32_t& value, bool* emptyAllowed) {
  if (*emptyAllowed && !*cursor) return 0;
  *emptyAllowed = false;
  return EvaluateOperators<true>(cursor, value, false, false);
}

int AsmEngine::EvaluateRecordedItem(const char16_t*& cursor, std::int32_t& value) {
  if (!ReadLoneNumber(cursor, value, true, false)) return EvaluateOperators<true>(cursor, value, true, false);
  Record(item::kNumber, value);
  return 0;
}

// The general way, apart so that the lone numbers above need none of its
// frame. Recording, every number takes this way too.
template <bool kRecord>
int AsmEngine::EvaluateOperators(const char16_t*& cursor, std::int32_t& value, bool stopAtComma, bool insideParens) {
  // values[i] is the operand before ops[i]; a unary operator keeps an unused slot.
  std::int32_t values[kMaxOperators + 1];
  std::uint8_t ops[kMaxOperators];
  int count = 0;
  bool haveOperand = false;
  std::int32_t operand = 0;
  const char16_t* p = cursor;
  // Recording: operands are recorded as they are read, and each operator
  // as the order of evaluation applies it, which the operators waiting on
  // this stack tell (as InEvaluationOrder does).
  [[maybe_unused]] std::uint8_t waiting[kRecord ? kMaxOperators : 1];
  [[maybe_unused]] int waitingCount = 0;
  for (;;) {
    p = SkipSpace(p);
    const char16_t c = *p;
    // A list item also ends before a ")" that closes a function's arguments.
    if (!c || (stopAtComma && (c == u',' || c == u')')) || (insideParens && c == u')')) break;
    if (c == u'(') {
      if (haveOperand) return Report(msg::kSyntax);
      ++p;
      const int rc = kRecord ? EvaluateOperators<true>(p, operand, false, true)
                             : EvaluateExpression(p, operand, nullptr, false, true);
      if (rc) return rc;
      haveOperand = true;
      continue;
    }
    int run = 0;
    while (IsOperatorChar(p[run])) {
      if (++run > kMaxOperatorRun) return Report(msg::kSyntax);
    }
    const int row = MatchOperator(p, haveOperand);
    if (row >= 0) {
      const bool unary = kOperators[row].unary;
      if (unary == haveOperand) return Report(msg::kSyntaxNear, {kOperators[row].token});
      if (count == kMaxOperators) return Report(msg::kSyntax);
      values[count] = unary ? -1979 : operand;
      if constexpr (kRecord) {
        if (!unary) {
          while (waitingCount > 0 && kOperators[waiting[waitingCount - 1]].precedence <= kOperators[row].precedence)
            RecordOperator(waiting[--waitingCount]);
        }
        waiting[waitingCount++] = static_cast<std::uint8_t>(row);
      }
      ops[count++] = static_cast<std::uint8_t>(row);
      haveOperand = false;
      p += kOperators[row].length();
      continue;
    }
    if (haveOperand) return Report(msg::kSyntax);
    const int rc = EvaluatePrimary<kRecord>(p, operand);
    if (rc) return rc;
    haveOperand = true;
  }
  if (!haveOperand) return Report(msg::kSyntax);
  values[count] = operand;
  if (insideParens) {
    if (*p != u')') return Report(msg::kExpectClose);
    ++p;
  }
  value = count ? EvaluateList(values, ops, count) : operand;
  if constexpr (kRecord) {
    while (waitingCount > 0) RecordOperator(waiting[--waitingCount]);
  }
  cursor = p;
  return 0;
}

namespace {

namespace token {
constexpr std::uint8_t kNumber = 0, kName = 1, kCounter = 2, kOperator = 3;
}
constexpr int kMaxTokenDepth = 16;
constexpr std::uint8_t kLevelMark = 0xFF;

bool IsLowerLetter(char16_t c) { return c >= u'a' && c <= u'z'; }

// The mnemonic of three lower-case letters at p, or null.
const AsmOpcode* MnemonicAt(const char16_t* p) {
  return IsLowerLetter(p[0]) && IsLowerLetter(p[1]) && IsLowerLetter(p[2]) && !IsIdentChar(p[3])
             ? AsmEngine::FindOpcode({p, 3})
             : nullptr;
}

// The expression in [p, end) as tokens in the order of evaluation (each
// operator behind its operands, as InEvaluationOrder applies them), read as
// EvaluateOperators reads it: their number, or -1 for any expression it
// would report, or that holds a string or a function, or that is longer than
// the tokens' room (parentheses count, though none is kept).
// What a unit starts, for the tokenizer's one dispatch per token.
namespace unit {
constexpr std::uint8_t kOther = 0, kOpen = 1, kClose = 2, kOperator = 3, kStar = 4, kPercent = 5, kDollar = 6,
                       kDigit = 7, kName = 8;
struct Table {
  std::uint8_t v[128] = {};
  constexpr Table() {
    for (const char16_t c : u"-~!/+<>=&^|") v[c] = c ? kOperator : kOther;
    v[u'('] = kOpen;
    v[u')'] = kClose;
    v[u'*'] = kStar;
    v[u'%'] = kPercent;
    v[u'$'] = kDollar;
    for (char16_t c = u'0'; c <= u'9'; ++c) v[c] = kDigit;
    for (char16_t c = u'a'; c <= u'z'; ++c) v[c] = kName;
    for (char16_t c = u'A'; c <= u'Z'; ++c) v[c] = kName;
    v[u'_'] = kName;
  }
};
inline constexpr Table kTable;
}  // namespace unit

int TokenizeExpression(const char16_t* p, const char16_t* const end, ExpressionToken* tokens) {
  int n = 0, out = 0, depth = 0;
  int operators[kMaxTokenDepth + 1] = {};  // at each level open
  // The operators not yet applied, each level behind its mark.
  std::uint8_t waiting[kMaxExpressionTokens];
  int on = 0;
  const auto emit = [&](std::uint8_t row) { tokens[out++] = ExpressionToken{nullptr, 0, token::kOperator, row}; };
  bool haveOperand = false;
  for (;; ++n) {
    while (p < end && (*p == u' ' || *p == u'\t')) ++p;
    if (p == end) break;
    if (n == kMaxExpressionTokens) return -1;
    const char16_t c = *p;
    const std::uint8_t kind = c < 128 ? unit::kTable.v[c] : unit::kOther;
    if (kind == unit::kOpen) {
      if (haveOperand || depth == kMaxTokenDepth) return -1;
      operators[++depth] = 0;
      waiting[on++] = kLevelMark;
      ++p;
      continue;
    }
    if (kind == unit::kClose) {
      if (!haveOperand || depth == 0) return -1;
      --depth;
      while (waiting[on - 1] != kLevelMark) emit(waiting[--on]);
      --on;
      ++p;
      continue;
    }
    if (kind == unit::kOperator || kind == unit::kStar || kind == unit::kPercent) {
      if (p + 1 < end && IsOperatorChar(p[1])) {
        for (int run = 0; p + run < end && IsOperatorChar(p[run]);)
          if (++run > kMaxOperatorRun) return -1;
      }
      // The expression ends where the operand's text would: a second unit
      // beyond it is none. "*" and "%" where an operand is due start one.
      const char16_t pair[2] = {c, p + 1 < end ? p[1] : u'\0'};
      const int row = MatchOperator(pair, haveOperand);
      if (row >= 0) {
        if (kOperators[row].unary == haveOperand || operators[depth]++ == kMaxOperators) return -1;
        if (!kOperators[row].unary) {
          while (on > 0 && waiting[on - 1] != kLevelMark &&
                 kOperators[waiting[on - 1]].precedence <= kOperators[row].precedence)
            emit(waiting[--on]);
        }
        waiting[on++] = static_cast<std::uint8_t>(row);
        haveOperand = false;
        p += kOperators[row].length();
        continue;
      }
    }
    if (haveOperand) return -1;
    ExpressionToken& t = tokens[out++];
    t = ExpressionToken{nullptr, 0, token::kNumber, 0};
    haveOperand = true;
    unsigned base = 10;
    switch (kind) {
      case unit::kStar:
        t.kind = token::kCounter;
        ++p;
        continue;
      case unit::kName: {
        const char16_t* const start = p;
        while (p < end && IsIdentChar(*p)) ++p;
        const std::u16string_view name(start, static_cast<std::size_t>(p - start));
        if (name.size() > kIdentChars - 2 || FindFunction(name) >= 0) return -1;
        t.kind = token::kName;
        t.name = start;
        t.value = static_cast<std::int32_t>(name.size());
        continue;
      }
      case unit::kDollar:
      case unit::kPercent:
        base = kind == unit::kDollar ? 16 : 2;
        ++p;
        break;
      case unit::kDigit: break;
      default: return -1;
    }
    // As ReadNumber reads it.
    const char16_t* const digits = p;
    std::uint32_t v = 0;
    for (unsigned d; p < end && (d = static_cast<unsigned>(DigitValue(*p))) < base; ++p) v = v * base + d;
    if (p == digits) return -1;
    t.value = S(v);
  }
  if (!haveOperand || depth != 0) return -1;
  while (on > 0) emit(waiting[--on]);
  return out;
}

}  // namespace

bool AsmEngine::ScanExpressionLine(const char16_t*& cursor, ExpressionLine& line) {
  // As ParseStatement and ClassifyOperand read the line; the text ends in
  // a 0 unit, where every scan stops at the latest.
  const char16_t* p = cursor;
  if (!IsIdentStart(*p)) return false;
  line.labelLength = 0;
  line.op = MnemonicAt(p);
  if (!line.op) {
    // A macro call or the label of one takes the general way.
    if (!macros_.empty()) return false;
    while (IsIdentChar(*p)) ++p;
    if (p - cursor > kIdentChars - 2) return false;
    line.labelLength = static_cast<std::uint8_t>(p - cursor);
    p = SkipBlanks(p);
    line.op = MnemonicAt(p);
    if (!line.op) return false;
  }
  p = SkipBlanks(p + 3);
  const bool immediate = *p == u'#';
  if (immediate) p = SkipBlanks(p + 1);
  // The operand ends at the line's end or a comment; it holds no quote,
  // which could hide either, and no comma but an index's.
  const char16_t* const start = p;
  const char16_t* comma = nullptr;
  for (;; ++p) {
    p = FindLineStop(p, textEnd_, true);
    if (p == textEnd_ || *p == u'\n' || *p == u';') break;
    if (*p != u',' || comma) return false;
    comma = p;
  }
  const char16_t* operandEnd = p;
  while (operandEnd > start && IsSpace(operandEnd[-1])) --operandEnd;
  p = SkipComment(p);
  if (p - cursor > kMaxLineRead || operandEnd == start) return false;
  const char16_t* end = operandEnd;
  if (immediate) {
    if (comma) return false;
    line.form = form::kImm;
  } else if (*start == u'(') {
    return false;  // the indirect forms
  } else if (comma) {
    // ",x" or ",y" ends the operand, the register's letter in either case.
    const char16_t reg = static_cast<char16_t>(comma[1] | 0x20);
    if (operandEnd - comma != 2 || (reg != u'x' && reg != u'y')) return false;
    end = comma;
    while (end > start && IsSpace(end[-1])) --end;
    if (end == start) return false;
    line.form = reg == u'x' ? form::kAbsX : form::kAbsY;
  } else {
    if (operandEnd - start == 1 && *start == u'a') return false;  // the accumulator
    line.form = form::kAbs;
  }
  line.count = TokenizeExpression(start, end, line.tokens);
  if (line.count < 0) return false;
  cursor = p;
  return true;
}

template <int kSteps>
int AsmEngine::EvaluateTokens(const ExpressionToken* tokens, int count, std::int32_t& value, std::uint8_t** code) {
  // The tokens are in the order of evaluation: operands, and operators
  // that apply to the values before them.
  std::int32_t values[kMaxExpressionTokens];
  int vn = 0;
  [[maybe_unused]] std::uint8_t* out = code ? *code : nullptr;
  for (const ExpressionToken* t = tokens; t != tokens + count; ++t) {
    switch (t->kind) {
      case token::kNumber:
        values[vn++] = t->value;
        if constexpr (kSteps == steps::kRecorded) Record(item::kNumber, t->value);
        if constexpr (kSteps == steps::kPassCode) PutPassNumber(out, t->value);
        break;
      case token::kCounter:
        values[vn++] = pc_;
        if constexpr (kSteps == steps::kRecorded) Record(item::kCounter, 0);
        if constexpr (kSteps == steps::kPassCode) *out++ = kPassCounter;
        break;
      case token::kName: {
        const std::u16string_view name(t->name, static_cast<std::size_t>(t->value));
        if constexpr (kSteps == steps::kPassCode) {
          // Outside rounds and scopes: the name stands for a global symbol.
          const AsmSymbol* sym = nullptr;
          const int rc = SymbolOf(name, sym);
          if (rc) return rc;
          values[vn++] = ValueOf(*sym);
          PutPassSymbol(out, *sym);
        } else {
          const int rc = SymbolValue<kSteps == steps::kRecorded>(name, values[vn]);
          if (rc) return rc;
          ++vn;
        }
        break;
      }
      default:
        if (kOperators[t->row].unary) {
          values[vn - 1] = ApplyOperator(t->row, 0, values[vn - 1]);
        } else {
          values[vn - 2] = ApplyOperator(t->row, values[vn - 2], values[vn - 1]);
          --vn;
        }
        if constexpr (kSteps == steps::kRecorded) RecordOperator(t->row);
        if constexpr (kSteps == steps::kPassCode) *out++ = t->row;
    }
  }
  value = values[0];
  if constexpr (kSteps == steps::kPassCode) *code = out;
  return 0;
}

std::uint8_t* AsmEngine::PassCodeRoom(int tokens) {
  // Five bytes at most for each token.
  if (loopDepth_ != 0 || passCodeCapacity_ - passCodeSize_ < kPassHeader + 5 * static_cast<std::size_t>(tokens))
    return nullptr;
  return passCode_.data() + passCodeSize_ + kPassHeader;
}

int AsmEngine::RunExpressionLine(const ExpressionLine& line, bool candidate) {
  if (line.labelLength) {
    const int rc = DefineLabel({lineStart_, line.labelLength});
    if (rc) return rc;
  }
  std::int32_t value = 0;
  // Outside rounds the first pass keeps the line for the second as it
  // evaluates it; in rounds, only an instruction without label may be kept
  // compiled.
  if (std::uint8_t* code = candidate ? PassCodeRoom(line.count) : nullptr) {
    int rc = EvaluateTokens<steps::kPassCode>(line.tokens, line.count, value, &code);
    if (rc == 0) rc = EncodeForm(*line.op, line.form, value);
    if (rc == 0) CommitPassRecord(code, static_cast<std::uint8_t>(line.op - kOpcodes),
                                  static_cast<std::uint8_t>(line.form | (line.labelLength ? kPassLabel : 0)));
    return rc;
  }
  recording_ = candidate && loopDepth_ != 0 && !line.labelLength;
  const int rc = recording_ ? EvaluateTokens<steps::kRecorded>(line.tokens, line.count, value)
                            : EvaluateTokens<steps::kNone>(line.tokens, line.count, value);
  if (rc) return rc;
  if (recording_) {
    recordedRow_ = line.op;
    recordedForm_ = line.form;
  }
  return EncodeForm(*line.op, line.form, value);
}

int AsmEngine::RunIfLine(const AsmDirective& dir, const char16_t* rest) {
  ExpressionToken tokens[kMaxExpressionTokens];
  const int count = TokenizeExpression(rest, rest + std::char_traits<char16_t>::length(rest), tokens);
  if (count < 0) return RunDirective(dir, nullptr, rest);
  // As DirIf evaluates its condition; kept before the block runs, so that
  // the records stay in the order of the text.
  std::int32_t value = 0;
  if (std::uint8_t* code = PassCodeRoom(count)) {
    const int rc = EvaluateTokens<steps::kPassCode>(tokens, count, value, &code);
    if (rc) return rc;
    CommitPassRecord(code, kOpcodeCount + 5, 0);
  } else {
    const int rc = EvaluateTokens<steps::kNone>(tokens, count, value);
    if (rc) return rc;
  }
  return RunIf(value);
}

int AsmEngine::ReadNumber(const char16_t*& cursor, int base, std::int32_t& value) {
  std::uint32_t v = 0;
  const char16_t* p = cursor;
  for (int d; (d = DigitValue(*p)) < base; ++p) v = v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
  if (p == cursor) return Report(msg::kBadNumber);
  value = S(v);
  cursor = p;
  return 0;
}

template <bool kRecord>
int AsmEngine::EvaluatePrimary(const char16_t*& cursor, std::int32_t& value) {
  const char16_t* p = cursor;
  int rc = 0;
  switch (*p) {
    case u'$':
      ++p;
      rc = ReadNumber(p, 16, value);
      break;
    case u'%':
      ++p;
      rc = ReadNumber(p, 2, value);
      break;
    case u'*':
      ++p;
      value = pc_;
      if (kRecord) Record(item::kCounter, 0);
      break;
    case u'"': {
      if (kRecord) recordWhole_ = false;
      char16_t text[129];
      rc = ReadString(p, text, 129, true);
      if (rc) return rc;
      const char16_t* t = text;
      if (!*t) return Report(msg::kRange);
      int code = 0;
      rc = TextChar(t, code);
      if (rc) return rc;
      if (*t) return Report(msg::kRange);
      value = code;
      break;
    }
    default:
      if (*p >= u'0' && *p <= u'9') {
        rc = ReadNumber(p, 10, value);
        break;
      }
      // The name is used where it stands, as ReadIdentifier would read it.
      if (!IsIdentStart(*p)) return Report(msg::kSyntax);
      const char16_t* const start = p;
      while (IsIdentChar(*p)) ++p;
      if (p - start > kIdentChars - 2) return Report(msg::kIdentTooLong);
      const std::u16string_view name(start, static_cast<std::size_t>(p - start));
      const int fn = FindFunction(name);
      if (fn >= 0) {
        if (kRecord) recordWhole_ = false;
        rc = CallFunction(fn, p, value);
        break;
      }
      rc = SymbolValue<kRecord>(name, value);
      break;
  }
  if (rc) return rc;
  if (kRecord && (*cursor == u'$' || *cursor == u'%' || (*cursor >= u'0' && *cursor <= u'9')))
    Record(item::kNumber, value);
  cursor = p;
  return 0;
}

template <bool kRecord>
int AsmEngine::SymbolValue(std::u16string_view name, std::int32_t& value) {
  const AsmSymbol* sym = nullptr;
  const int rc = SymbolOf(name, sym);
  if (rc) return rc;
  value = ValueOf(*sym);
  if (kRecord) RecordSymbol(sym);
  return 0;
}

int AsmEngine::SymbolOf(std::u16string_view name, const AsmSymbol*& symbol) {
  // Without scope or loop counters a name stands for the global symbol of
  // that name alone; as symbols never move, the last one found may answer
  // again (a branch and a call often name the same label).
  const bool plainScope = scope_.empty() && localSymbols_.empty();
  if (plainScope && lastSymbol_ && SameName(lastSymbol_->name, name)) {
    symbol = lastSymbol_;
    return 0;
  }
  const std::uint32_t hash = NameIndex::Hash(name);
  AsmSymbol* sym = LookupSymbol(name, hash, 0);
  if (!sym) {
    // A forward reference: known from now on.
    const int rc = DefineSymbol(name, hash, false, -1, &sym);
    if (rc) return rc;
    sym->zeroPage = pc_ < 256;
  } else if (plainScope) {
    lastSymbol_ = sym;
  }
  symbol = sym;
  return 0;
}

template int AsmEngine::SymbolValue<false>(std::u16string_view name, std::int32_t& value);

int AsmEngine::CallFunction(int function, const char16_t*& cursor, std::int32_t& value) {
  const FunctionRow& row = kFunctions[function];
  const char16_t* p = cursor;
  if (*p != u'(') return Report(msg::kExpectOpen);
  ++p;
  std::int32_t args[4] = {};
  char16_t text[257] = {};
  for (int n = 0; n < row.arguments; ++n) {
    const bool last = n == row.arguments - 1;
    p = SkipSpace(p);
    if (*p == u')') return Report(msg::kParamCount, {row.arguments});
    if (row.stringMask & (1u << n)) {
      const int rc = ReadString(p, text, 257, true);
      if (rc) return rc;
      if (last) {
        p = SkipSpace(p);
        if (*p != u')') return Report(msg::kExpectClose);
        ++p;
      }
    } else {
      const int rc = EvaluateExpression(p, args[n], nullptr, !last, last);
      if (rc) return rc;
    }
    if (!last) {
      p = SkipSpace(p);
      if (*p != u',') return Report(msg::kParamCount, {row.arguments});
      ++p;
    }
  }
  const std::uint32_t s = U(args[0]) & 31, n = U(args[1]) & 31;
  switch (function) {
    case kFnMod: value = ApplyOperator(kMod, args[0], args[1]); break;
    case kFnSprite: value = (args[0] & 0x3FFF) >> 6; break;
    case kFnBits:
      if (s == 0)
        value = S((1u << n) - 1u);
      else if (((s + n) & 31) == 0)
        value = S(~((1u << s) - 1u));
      else
        value = S(~((1u << s) - 1u) & ((1u << ((s + n) & 31)) - 1u));
      break;
    case kFnDefined:
      // A name not met yet may be by the second pass.
      value = LookupSymbol(text, 0) != nullptr;
      if (!value) NotFinal();
      break;
  }
  cursor = p;
  return 0;
}

}  // namespace kroma
