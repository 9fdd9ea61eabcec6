/*
 * Evaluates an expression of integers and strings and keeps its value in slot 15 until the next
 * evaluation. Evaluate starts Level, a precedence parser that reads values through Operand and
 * calls itself for brackets, while Operand hands over to Number, StringLiteral or Call. Apply
 * computes one operator on the value slots. Working slots are taken as a stack below slot 15, with
 * next_ as its top, and Level and Call put next_ back on success and on failure alike. Errors pass
 * through Fail, which keeps the text of the first one, and the getters read only what the last
 * evaluation left.
 */
#include "Core/tools/ExpressionEvaluator.h"
#include "Core/base/QvObject.h"

#include <cstdarg>
#include <cstring>

#include "Core/text/StringService.h"

namespace qv {

namespace {

// The last of the sixteen slots. Working slots are taken downwards from here, from 14 to 1, which
// leaves fourteen for one evaluation including its nested levels.
constexpr std::int32_t kResultSlot = 15;
constexpr std::int32_t kPendingMax = 10;
constexpr std::int32_t kOperatorRunMax = 63;
constexpr std::int32_t kIdentifierMax = 126;
constexpr std::int32_t kFirstCapacity = 128;

enum Op {
  kShl, kShr, kLe, kGe, kNe, kAnd, kOr, kMul, kDiv, kMod, kAdd, kSub, kGt, kLt, kEq, kBitAnd, kXor, kBitOr,
  kNeg, kNot, kBitNot
};

constexpr std::int32_t I = exprtype::kInteger;
constexpr std::int32_t S = exprtype::kString;

struct OperatorRow {
  const char16_t* text;
  // Compared between binary operators only: Level applies unary ones as soon as their operand is
  // read, so the numbers in unary rows do not decide any order.
  std::int32_t precedence;
  Op op;
  bool unary;
  // The operand types this row accepts. A unary row names its operand here and has 0 on the right.
  std::int32_t left;
  std::int32_t right;
};

// Lower precedence binds tighter; rows of one text share one operation.
constexpr OperatorRow kOperators[] = {
    {u"<<", 40, kShl, false, I, I}, {u">>", 40, kShr, false, I, I}, {u"<=", 50, kLe, false, I, I},
    {u"<=", 50, kLe, false, S, S},  {u">=", 50, kGe, false, I, I},  {u">=", 50, kGe, false, S, S},
    {u"!=", 60, kNe, false, I, I},  {u"!=", 60, kNe, false, S, S},  {u"&&", 80, kAnd, false, I, I},
    {u"||", 82, kOr, false, I, I},  {u"*", 20, kMul, false, I, I},  {u"/", 20, kDiv, false, I, I},
    {u"%", 20, kMod, false, I, I},  {u"+", 30, kAdd, false, I, I},  {u"+", 30, kAdd, false, S, S},
    {u"-", 30, kSub, false, I, I},  {u">", 50, kGt, false, I, I},   {u">", 50, kGt, false, S, S},
    {u"<", 50, kLt, false, I, I},   {u"<", 50, kLt, false, S, S},   {u"=", 60, kEq, false, I, I},
    {u"=", 60, kEq, false, S, S},   {u"&", 70, kBitAnd, false, I, I}, {u"^", 72, kXor, false, I, I},
    {u"|", 75, kBitOr, false, I, I}, {u"-", 5, kNeg, true, I, 0},   {u"!", 10, kNot, true, I, 0},
    {u"~", 10, kBitNot, true, I, 0},
};
constexpr std::int32_t kOperatorRows = sizeof kOperators / sizeof kOperators[0];

struct FunctionRow {
  const char16_t* name;
  std::int32_t params;
  // Bit i set means that parameter i must be written as a quoted string. The value 3 for match
  // covers both of its parameters.
  std::uint32_t stringMask;
};
// Call tells the functions apart by their position in this table, so reordering the rows changes
// what a name computes, and a new row needs a branch of its own there. Call also reads two
// arguments in every case, so a function with fewer needs extra care.
constexpr FunctionRow kFunctions[] = {{u"mod", 2, 0}, {u"bits", 2, 0}, {u"match", 2, 3}};

// The messages are indexed by the distance from the first error code, so their order has to follow
// the codes. The code must be inside the range that Fail checks before it calls this.
const char16_t* Message(ErrorCode code) {
  static constexpr const char16_t* kMessages[] = {
      u"Invalid number",
      u"Syntax error",
      u"Syntax error near '%s'",
      u"Expecting bracket open '('",
      u"Expecting bracket close ')'",
      u"Too much params",
      u"Function takes '%d' parametres",
      u"Expecting string",
      u"String constant not closed",
      u"Expecting ',' and parameter",
      u"Expression too complicated (out of term cache)",
      u"Operator '%s' can't handle operands '%s' and '%s'",
      u"Operator '%s' can't handle operand '%s'",
      u"Unexpected operator '%s'",
      u"Internal error E%04x",
  };
  return kMessages[code - exprerr::kInvalidNumber];
}

const char16_t* TypeName(std::int32_t type) {
  switch (type) {
    case exprtype::kEmpty: return u"empty";
    case exprtype::kInteger: return u"integer";
    case exprtype::kString: return u"string";
    default: return u"[error]";
  }
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; }
bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// The null test is needed because strchr also finds the terminator. The bound of 0x80 is needed
// because the cast keeps only the low byte: U+0129 would otherwise pass as ')'. Brackets count as
// operator characters here, so Level excludes them itself.
bool IsOperatorChar(char16_t c) { return c && std::strchr("-~!*/%+<>=&^|()", static_cast<char>(c)) && c < 0x80; }
// Valid from the second character on; Operand demands a letter or an underscore first. Dots and
// colons belong to the name, so a.b:c is a single identifier.
bool IsIdentChar(char16_t c) {
  return IsLetter(c) || IsDigit(c) || c == u'_' || c == u'@' || c == u'?' || c == u'.' || c == u':';
}

std::int32_t DigitValue(char16_t c) {
  if (IsDigit(c)) return c - u'0';
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  // Larger than any base in use, so the digit loop in Number stops here. Letters beyond the base
  // stop it too: 'g' gives 16, which is no digit in base 16.
  return 99;
}

std::int32_t Length(const char16_t* s) {
  std::int32_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The row whose text is the longest prefix of `run` (first in table order),
// among unary rows only when `unaryOnly`; -1 when none.
std::int32_t MatchOperator(const char16_t* run, std::int32_t runLen, bool unaryOnly, std::int32_t* length) {
  std::int32_t best = -1, bestLen = 0;
  for (std::int32_t i = 0; i < kOperatorRows; ++i) {
    if (unaryOnly && !kOperators[i].unary) continue;
    const std::int32_t n = Length(kOperators[i].text);
    // An equal length does not replace an earlier match, so the first row of a text wins. That is
    // how '-' after an operand means subtraction, whose row stands before negation, and why "<="
    // yields its integer row even for strings; Apply then searches for the row that fits the
    // types.
    if (n <= bestLen || n > runLen) continue;
    if (std::memcmp(run, kOperators[i].text, sizeof(char16_t) * static_cast<std::size_t>(n)) == 0) {
      best = i;
      bestLen = n;
    }
  }
  *length = bestLen;
  return best;
}

// Arithmetic goes through unsigned values and back because signed overflow is undefined. The
// results wrap instead: 2147483647 + 1 gives -2147483648.
std::uint32_t U(std::int32_t v) { return static_cast<std::uint32_t>(v); }
std::int32_t S32(std::uint32_t v) { return static_cast<std::int32_t>(v); }

}  // namespace

ExpressionEvaluator::ExpressionEvaluator() {
  if (Registering()) return;
  next_ = kResultSlot;
}

ExpressionEvaluator::~ExpressionEvaluator() {
  if (Registering()) return;
  // Each slot owns its own buffer. Values move between slots by swapping whole terms, so no two
  // slots share a buffer and each is released once.
  for (Term& t : slots_)
    if (t.text) FreeObjectMemory(Module::Core, t.text);
}

// Returns the code it was given, so callers can fail in one statement. A code outside the message
// range, such as out of memory, passes through without setting a text.
ErrorCode ExpressionEvaluator::Fail(ErrorCode code, ...) {
  // The first error of an evaluation names the cause; later ones are its echoes.
  if (!errorText_[0] && code >= exprerr::kInvalidNumber && code <= exprerr::kUnexpectedOperator) {
    va_list args;
    va_start(args, code);
    TheStringService().FormatV(errorText_, 256, Message(code), args);
    va_end(args);
  }
  return code;
}

// Hands out the next lower slot, or -1 when slot 1 is already taken. On failure next_ is
// unchanged, so a caller that has taken nothing else has nothing to put back.
std::int32_t ExpressionEvaluator::Take() { return next_ - 1 >= 1 ? --next_ : -1; }

// Appends to a string term; a term of another type starts again from length zero but keeps its
// buffer. The source must not lie in the same term's buffer, because growing frees that buffer
// before the characters are copied.
ErrorCode ExpressionEvaluator::AppendText(Term& t, const char16_t* s, std::int32_t n) {
  if (t.type != exprtype::kString) t.count = 0;
  // The null test forces a buffer even for zero characters, so an empty string still has a
  // readable, terminated text.
  if (t.count + n > t.capacity || !t.text) {
    std::int32_t capacity = t.capacity ? t.capacity : kFirstCapacity;
    // Doubles from 128 until the text fits, so 200 characters give 256. The limit stops the
    // doubling before the capacity can overflow.
    while (t.count + n > capacity) {
      if (capacity > (1 << 28)) return err::kOutOfMemory;
      capacity *= 2;
    }
    // The room beyond the capacity holds the terminator, which is why a text may fill the capacity
    // exactly.
    auto* grown = static_cast<char16_t*>(
        AllocObjectMemory(Module::Core, static_cast<std::size_t>(capacity + 2) * sizeof(char16_t)));
    if (!grown) return err::kOutOfMemory;
    if (t.text) {
      std::memcpy(grown, t.text, sizeof(char16_t) * static_cast<std::size_t>(t.count));
      FreeObjectMemory(Module::Core, t.text);
    }
    t.text = grown;
    t.capacity = capacity;
  }
  std::memmove(t.text + t.count, s, sizeof(char16_t) * static_cast<std::size_t>(n));
  t.count += n;
  t.text[t.count] = 0;
  t.type = exprtype::kString;
  return err::kOk;
}

ErrorCode ExpressionEvaluator::SetText(Term& t, const char16_t* s, std::int32_t n) {
  // Marking the term empty makes AppendText restart its count at zero, which turns the append into
  // an assignment.
  t.type = exprtype::kEmpty;
  return AppendText(t, s, n);
}

ErrorCode ExpressionEvaluator::SetInteger(Term& t, std::int32_t v) {
  // The text buffer stays with the slot, ready for the next string that lands in it.
  t.type = exprtype::kInteger;
  t.integer = v;
  return err::kOk;
}

ErrorCode ExpressionEvaluator::AsString(Term& t) {
  // The longest value, -2147483648, takes eleven characters and a terminator. The term must hold
  // an integer when this is called.
  char16_t digits[16];
  TheStringService().Format(digits, 16, u"%d", t.integer);
  return SetText(t, digits, Length(digits));
}

ErrorCode ExpressionEvaluator::Evaluate(const char16_t* text) {
  slots_[kResultSlot].type = exprtype::kEmpty;
  errorText_[0] = 0;
  next_ = kResultSlot;
  if (!text) return Fail(exprerr::kSyntax);
  Cursor p = text;
  ErrorCode e = Level(kResultSlot, p);
  // Level also stops at ')' and ',', so text left over at the top level is an error: "1)" fails
  // here although the 1 was read correctly.
  if (e == err::kOk && *p) e = Fail(exprerr::kSyntax);
  // Level may already have stored a value when the leftover text is found, so the type is cleared
  // to keep a failed evaluation from showing a result.
  if (e != err::kOk) slots_[kResultSlot].type = exprtype::kEmpty;
  next_ = kResultSlot;
  return e;
}

// Parses up to the end, a ')' or a ',' and leaves that character for the caller. The newest
// operand sits in the work slot, and left operands wait in slots of their own. For 2+3*4 the 2 and
// the 3 are both set aside, since * (20) binds tighter than + (30); at the end 3*4 gives 12 and
// then 2+12 gives 14.
ErrorCode ExpressionEvaluator::Level(std::int32_t result, Cursor& p) {
  const std::int32_t saved = next_;
  struct Pending {
    std::int32_t slot;  // the left operand of a binary operator; -1 for a unary one
    std::int32_t row;
  };
  Pending pending[kPendingMax];
  std::int32_t count = 0;
  std::int32_t work = Take();
  if (work < 0) return Fail(exprerr::kTooComplex);
  bool haveOperand = false;
  ErrorCode e = err::kOk;

  // Applies the binary operators on the list whose precedence is not above `limit`, innermost first.
  auto reduce = [&](std::int32_t limit) -> ErrorCode {
    // Equal precedence is applied too, which makes operators group from the left: in 10-4-3 the
    // second '-' first reduces 10-4 to 6, and the result is 3.
    while (count > 0 && kOperators[pending[count - 1].row].precedence <= limit) {
      const Pending top = pending[--count];
      if (ErrorCode r = Apply(top.row, top.slot, work)) return r;
      // Slots are taken as a stack: the left operand's is the last one taken.
      if (top.slot == next_) ++next_;
    }
    return err::kOk;
  };

  for (;;) {
    while (IsBlank(*p)) ++p;
    const char16_t c = *p;
    if (!c || c == u')' || c == u',') break;
    if (c == u'(') {
      if (haveOperand) return next_ = saved, Fail(exprerr::kSyntax);
      ++p;
      if ((e = Level(work, p))) return next_ = saved, e;
      if (*p != u')') return next_ = saved, Fail(exprerr::kExpectClose);
      ++p;
    } else if (IsOperatorChar(c) && c != u')' && !(c == u'%' && !haveOperand)) {
      // The run can hold several operators. In 3*-2 it is "*-", of which only "*" is consumed now;
      // the next turn sees '-' where an operand is expected and takes it as negation.
      std::int32_t runLen = 0;
      while (IsOperatorChar(p[runLen]) && p[runLen] != u'(' && p[runLen] != u')') ++runLen;
      if (runLen > kOperatorRunMax) {
        char16_t run[kOperatorRunMax + 1];
        std::memcpy(run, p, sizeof(char16_t) * kOperatorRunMax);
        run[kOperatorRunMax] = 0;
        return next_ = saved, Fail(exprerr::kSyntaxNear, static_cast<const char16_t*>(run));
      }
      std::int32_t length = 0;
      std::int32_t row = MatchOperator(p, runLen, !haveOperand, &length);
      // Zero-filled, so the copied operator is terminated. It has room for three characters, and
      // the longest operator in the table has two.
      char16_t text[4] = {};
      if (row < 0) {
        // No unary operator fits where an operand is expected.
        std::int32_t binaryLen = 0;
        // This second lookup only serves the message: for "*3" it finds the operator that cannot
        // stand there, so the error can name it.
        const std::int32_t binary = MatchOperator(p, runLen, false, &binaryLen);
        std::memcpy(text, p, sizeof(char16_t) * static_cast<std::size_t>(binaryLen));
        return next_ = saved, Fail(binary >= 0 ? exprerr::kUnexpectedOperator : exprerr::kSyntax,
                                   static_cast<const char16_t*>(text));
      }
      std::memcpy(text, p, sizeof(char16_t) * static_cast<std::size_t>(length));
      if (haveOperand && kOperators[row].unary)
        return next_ = saved, Fail(exprerr::kSyntaxNear, static_cast<const char16_t*>(text));
      if (count == kPendingMax) return next_ = saved, Fail(exprerr::kTooComplex);
      p += length;
      if (kOperators[row].unary) {
        pending[count++] = {-1, row};
        continue;
      }
      // Must come before the operand is set aside, because reducing changes the work slot into the
      // complete left operand and gives back the slots it used.
      if ((e = reduce(kOperators[row].precedence))) return next_ = saved, e;
      const std::int32_t left = Take();
      if (left < 0) return next_ = saved, Fail(exprerr::kTooComplex);
      // Swapping moves the value together with its buffer and leaves the work slot free for the
      // right operand.
      std::swap(slots_[left], slots_[work]);
      pending[count++] = {left, row};
      haveOperand = false;
      continue;
    } else {
      if (haveOperand) return next_ = saved, Fail(exprerr::kSyntax);
      if ((e = Operand(work, p))) return next_ = saved, e;
    }
    // Unary operators bind tighter than every binary one: they apply at once,
    // the innermost first.
    while (count > 0 && pending[count - 1].slot < 0) {
      if ((e = Apply(pending[--count].row, -1, work))) return next_ = saved, e;
    }
    haveOperand = true;
  }
  // Reached with no operand for an empty expression, for "()" and for a trailing operator as in
  // "1+".
  if (!haveOperand) return next_ = saved, Fail(exprerr::kSyntax);
  // The limit is above every precedence in the table, so nothing stays pending.
  if ((e = reduce(1 << 30))) return next_ = saved, e;
  if (work != result) std::swap(slots_[work], slots_[result]);
  next_ = saved;
  return err::kOk;
}

// Reads one value and leaves the cursor behind it. A name without a bracket after it is a string
// of its own characters, so abc has the same value as "abc".
ErrorCode ExpressionEvaluator::Operand(std::int32_t slot, Cursor& p) {
  const char16_t c = *p;
  if (IsDigit(c) || c == u'%') return Number(slot, p);
  if (c == u'"' || c == u'\'' || c == u'`') return StringLiteral(slot, p);
  if (!IsLetter(c) && c != u'_') return Fail(exprerr::kSyntax);
  const Cursor start = p;
  while (IsIdentChar(*p)) ++p;
  char16_t name[kIdentifierMax + 1];
  const std::int32_t length = static_cast<std::int32_t>(p - start);
  const std::int32_t kept = length < kIdentifierMax ? length : kIdentifierMax;
  std::memcpy(name, start, sizeof(char16_t) * static_cast<std::size_t>(kept));
  name[kept] = 0;
  if (length > kIdentifierMax) return Fail(exprerr::kSyntaxNear, static_cast<const char16_t*>(name));
  Cursor q = p;
  while (IsBlank(*q)) ++q;
  if (*q == u'(') {
    p = q + 1;
    return Call(slot, name, p);
  }
  if (ErrorCode e = SetText(slots_[slot], name, length)) return Fail(e);
  return err::kOk;
}

// Reads decimal, 0x hexadecimal or % binary digits. The value wraps modulo 2^32, so 0xFFFFFFFF
// becomes -1, and a prefix without digits is an invalid number.
ErrorCode ExpressionEvaluator::Number(std::int32_t slot, Cursor& p) {
  std::uint32_t base = 10;
  // A '%' gets here only where an operand is expected; after an operand Level reads it as the
  // remainder. So 7%%11 is 7 modulo binary 11, which is 7 modulo 3, giving 1.
  if (*p == u'%') {
    base = 2;
    ++p;
  } else if (*p == u'0' && (p[1] == u'x' || p[1] == u'X')) {
    base = 16;
    p += 2;
  }
  std::uint32_t value = 0;
  std::int32_t digits = 0;
  for (std::int32_t d; (d = DigitValue(*p)) < static_cast<std::int32_t>(base); ++p, ++digits)
    value = value * base + static_cast<std::uint32_t>(d);
  if (!digits) return Fail(exprerr::kInvalidNumber);
  return SetInteger(slots_[slot], S32(value));
}

// The quote decides the rules. Double quotes take backslash escapes; single quotes write a quote
// by doubling it, so 'it''s' gives it's, and drop backquotes; backquoted text made only of digits
// becomes an integer, so `12` is the number 12.
ErrorCode ExpressionEvaluator::StringLiteral(std::int32_t slot, Cursor& p) {
  const char16_t quote = *p++;
  Term& t = slots_[slot];
  SetText(t, u"", 0);
  bool allDigits = true;
  for (;;) {
    char16_t c = *p;
    if (!c) return Fail(exprerr::kOpenString);
    ++p;
    if (c == quote) {
      if (quote == u'`' && *p == u'`') {  // two backquotes in a row are dropped
        ++p;
        continue;
      }
      if (quote == u'\'' && *p == u'\'') {
        ++p;
      } else {
        break;
      }
    } else if (quote == u'"' && c == u'\\') {
      if (!*p) return Fail(exprerr::kOpenString);
      c = *p++;
      c = c == u'n' ? u'\n' : c == u'r' ? u'\r' : c;
    } else if (quote == u'\'' && c == u'`') {
      continue;
    }
    if (!IsDigit(c)) allDigits = false;
    if (ErrorCode e = AppendText(t, &c, 1)) return Fail(e);
  }
  // The count test keeps an empty backquoted text a string, since allDigits is still true when no
  // character was read.
  if (quote == u'`' && allDigits && t.count > 0) {
    std::uint32_t value = 0;
    for (std::int32_t i = 0; i < t.count; ++i) value = value * 10 + static_cast<std::uint32_t>(t.text[i] - u'0');
    return SetInteger(t, S32(value));
  }
  return err::kOk;
}

ErrorCode ExpressionEvaluator::Call(std::int32_t slot, const char16_t* name, Cursor& p) {
  const FunctionRow* fn = nullptr;
  for (const FunctionRow& row : kFunctions)
    if (TheStringService().Compare(row.name, name) == 0) fn = &row;
  if (!fn) return Fail(exprerr::kSyntaxNear, name);
  const std::int32_t saved = next_;
  std::int32_t args[4] = {};
  while (IsBlank(*p)) ++p;
  // Catches an empty parameter list before any slot is taken, so next_ needs no restoring.
  if (*p == u')') return Fail(exprerr::kParamCount, fn->params);
  for (std::int32_t i = 0; i < fn->params; ++i) {
    if (i >= 4) return next_ = saved, Fail(exprerr::kTooManyParams);
    if ((args[i] = Take()) < 0) return next_ = saved, Fail(exprerr::kTooComplex);
    const bool literal = (fn->stringMask >> i) & 1;
    ErrorCode e = err::kOk;
    if (literal) {
      while (IsBlank(*p)) ++p;
      if (*p != u'"' && *p != u'\'' && *p != u'`') return next_ = saved, Fail(exprerr::kExpectString);
      e = StringLiteral(args[i], p);
      while (IsBlank(*p)) ++p;
    } else {
      e = Level(args[i], p);
    }
    if (e) return next_ = saved, e;
    if (i == fn->params - 1) {
      if (*p != u')') return next_ = saved, Fail(exprerr::kExpectClose);
    } else if (*p == u')') {
      return next_ = saved, Fail(literal ? exprerr::kParamCount : exprerr::kExpectComma, fn->params);
    } else if (*p != u',') {
      return next_ = saved, Fail(exprerr::kExpectComma);
    }
    // Steps over the comma or, after the last argument, the closing bracket, so the cursor ends
    // behind the whole call.
    ++p;
  }
  Term& a = slots_[args[0]];
  Term& b = slots_[args[1]];
  ErrorCode e = err::kOk;
  if (fn == &kFunctions[2]) {
    // Both arguments were quoted, yet a backquoted number has become an integer by now, so the
    // types still need checking.
    if (a.type != exprtype::kString || b.type != exprtype::kString) e = Fail(exprerr::kExpectString);
    else e = SetInteger(slots_[slot], TheStringService().WildcardMatch(a.text, b.text) == 0 ? 1 : 0);
  } else if (a.type != exprtype::kInteger || b.type != exprtype::kInteger) {
    e = Fail(exprerr::kOperands, name, TypeName(a.type), TypeName(b.type));
  } else if (fn == &kFunctions[0]) {
    // Remainder by zero, and of the smallest integer by -1, have no value.
    if (b.integer == 0 || (a.integer == INT32_MIN && b.integer == -1)) e = Fail(exprerr::kInvalidNumber);
    else e = SetInteger(slots_[slot], a.integer % b.integer);
  } else {
    // Builds a mask of count ones beginning at bit start: bits(4, 3) makes 7 and shifts it to 112.
    // The range has to end within 32 bits.
    const std::int32_t start = a.integer, count = b.integer;
    if (start < 0 || count < 0 || start > 32 || count > 32 || start + count > 32) {
      e = Fail(exprerr::kInvalidNumber);
    } else {
      // Shifting a 32-bit value by 32 is undefined, so a count of 32 and a start of 32 are handled
      // apart. A start of 32 leaves room only for a count of 0, hence the result 0.
      const std::uint32_t low = count == 32 ? 0xFFFFFFFFu : (1u << count) - 1;
      e = SetInteger(slots_[slot], start == 32 ? 0 : S32(low << start));
    }
  }
  next_ = saved;
  return e;
}

// The result replaces the right operand, which is the caller's work slot; a unary operator has no
// left slot and changes its operand in place.
ErrorCode ExpressionEvaluator::Apply(std::int32_t row, std::int32_t left, std::int32_t right) {
  const OperatorRow& r = kOperators[row];
  Term& b = slots_[right];
  if (r.unary) {
    if (b.type != exprtype::kInteger) return Fail(exprerr::kOperand, r.text, TypeName(b.type));
    const std::int32_t v = b.integer;
    return SetInteger(b, r.op == kNeg ? S32(0u - U(v)) : r.op == kNot ? (v == 0) : S32(~U(v)));
  }
  Term& a = slots_[left];
  const std::int32_t leftType = a.type, rightType = b.type;
  // A row of the operation that fits; else with the left, then both operands as text.
  auto fits = [&](std::int32_t l, std::int32_t rt) {
    for (const OperatorRow& o : kOperators)
      if (o.op == r.op && o.left == l && o.right == rt) return true;
    return false;
  };
  std::int32_t l = leftType, rt = rightType;
  if (!fits(l, rt)) {
    // Integers turn into text only when no row takes the types as they are. Thus 1+"a" becomes
    // "1a" and "a"+1 becomes "a1", while 5*"a" fails because * has no string row; the message
    // names the types as they were written.
    if (l == exprtype::kInteger) l = exprtype::kString;
    if (!fits(l, rt) && rt == exprtype::kInteger) rt = exprtype::kString;
    if (!fits(l, rt)) return Fail(exprerr::kOperands, r.text, TypeName(leftType), TypeName(rightType));
    if (l != leftType)
      if (ErrorCode e = AsString(a)) return Fail(e);
    if (rt != rightType)
      if (ErrorCode e = AsString(b)) return Fail(e);
  }
  if (l == exprtype::kString) {
    StringService& s = TheStringService();
    const std::int32_t cmp = s.Compare(a.text, b.text);
    switch (r.op) {
      case kAdd: {
        // The result goes into the right slot: the left text comes first.
        std::swap(a, b);
        ErrorCode e = AppendText(b, a.text, a.count);
        return e ? Fail(e) : err::kOk;
      }
      case kLe: return SetInteger(b, cmp <= 0);
      case kGe: return SetInteger(b, cmp >= 0);
      case kNe: return SetInteger(b, cmp != 0);
      case kGt: return SetInteger(b, cmp > 0);
      case kLt: return SetInteger(b, cmp < 0);
      default: return SetInteger(b, cmp == 0);
    }
  }
  const std::int32_t x = a.integer, y = b.integer;
  std::int32_t v = 0;
  switch (r.op) {
    // Only the low five bits of the count are used, so 1<<33 gives 2 and the shift stays defined.
    case kShl: v = S32(U(x) << (y & 31)); break;
    case kShr: v = x >> (y & 31); break;
    case kLe: v = x <= y; break;
    case kGe: v = x >= y; break;
    case kNe: v = x != y; break;
    // Both sides have been computed by now, so there is no short circuit: 0 && 1/0 fails on the
    // division.
    case kAnd: v = x != 0 && y != 0; break;
    case kOr: v = x != 0 || y != 0; break;
    case kMul: v = S32(U(x) * U(y)); break;
    case kDiv:
    case kMod:
      // Division by zero, and of the smallest integer by -1, has no value.
      if (y == 0 || (x == INT32_MIN && y == -1)) return Fail(exprerr::kInvalidNumber);
      // Both round toward zero: -7/2 is -3 and -7%2 is -1.
      v = r.op == kDiv ? x / y : x % y;
      break;
    case kAdd: v = S32(U(x) + U(y)); break;
    case kSub: v = S32(U(x) - U(y)); break;
    case kGt: v = x > y; break;
    case kLt: v = x < y; break;
    case kEq: v = x == y; break;
    case kBitAnd: v = x & y; break;
    case kXor: v = x ^ y; break;
    default: v = x | y; break;
  }
  return SetInteger(b, v);
}

ErrorCode ExpressionEvaluator::GetInteger(std::int32_t* value) {
  if (!value) return err::kInvalidArg;
  // Nothing is converted: a string result, or the empty type left by a failed evaluation, is
  // reported as the wrong type.
  if (slots_[kResultSlot].type != exprtype::kInteger) return err::kWrongType;
  *value = slots_[kResultSlot].integer;
  return err::kOk;
}

ErrorCode ExpressionEvaluator::GetString(char16_t* dst, std::int32_t dstChars) {
  if (slots_[kResultSlot].type != exprtype::kString) return err::kWrongType;
  return TheStringService().Copy(dst, dstChars, slots_[kResultSlot].text);
}

std::int32_t ExpressionEvaluator::GetType() { return slots_[kResultSlot].type; }

ErrorCode ExpressionEvaluator::GetErrorText(char16_t* dst, std::int32_t dstChars) {
  // The text is empty after a successful evaluation and after a failure whose code has no message.
  return TheStringService().Copy(dst, dstChars, errorText_);
}

void CreateExpressionEvaluator(IComponentInfo** out) { *out = NewObject<ExpressionEvaluator>(); }

}  // namespace qv
