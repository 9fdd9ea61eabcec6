// The expression evaluator: integers and strings in a cache of sixteen value
// slots that are reused from one evaluation to the next.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IExpressionEvaluator.h"

namespace qv {

// One object serves one evaluation at a time, since the slots, the slot stack and the error text
// are all members that Evaluate resets.
class ExpressionEvaluator final : public QvObject<ExpressionEvaluator, Module::Core, IExpressionEvaluator> {
 public:
  static constexpr ComponentDescription kDescription{kClsExpressionEvaluator, 0, u"", u"", u"", u"", 0x101};
  // The implementation uses the last slot, 15, for the result, so the two numbers must change
  // together.
  static constexpr std::int32_t kSlots = 16;

  ExpressionEvaluator();
  ~ExpressionEvaluator();

  ErrorCode Evaluate(const char16_t* text) override;
  ErrorCode GetInteger(std::int32_t* value) override;
  ErrorCode GetString(char16_t* dst, std::int32_t dstChars) override;
  std::int32_t GetType() override;
  ErrorCode GetErrorText(char16_t* dst, std::int32_t dstChars) override;

  // The type tells which field counts: integer, or text with its length. The text is owned by the
  // slot and can outlast a change to integer, ready for reuse.
  struct Term {
    std::int32_t type;
    std::int32_t integer;
    char16_t* text;
    std::int32_t count;
    std::int32_t capacity;
  };

 private:
  using Cursor = const char16_t*;
  enum Stop { kAtEnd, kAtClose, kAtComma };

  ErrorCode Fail(ErrorCode code, ...);
  std::int32_t Take();
  ErrorCode SetText(Term& t, const char16_t* s, std::int32_t n);
  ErrorCode AppendText(Term& t, const char16_t* s, std::int32_t n);
  ErrorCode SetInteger(Term& t, std::int32_t v);
  ErrorCode AsString(Term& t);
  ErrorCode Level(std::int32_t result, Cursor& p);
  ErrorCode Operand(std::int32_t slot, Cursor& p);
  ErrorCode Number(std::int32_t slot, Cursor& p);
  ErrorCode StringLiteral(std::int32_t slot, Cursor& p);
  ErrorCode Call(std::int32_t slot, const char16_t* name, Cursor& p);
  ErrorCode Apply(std::int32_t row, std::int32_t left, std::int32_t right);

  char16_t errorText_[256] = {};
  // Zero-filled, so a slot that never held a string has a null text, which the destructor skips.
  Term slots_[kSlots] = {};
  // The lowest slot in use; taking one counts down.
  std::int32_t next_ = 0;
};

}  // namespace qv
