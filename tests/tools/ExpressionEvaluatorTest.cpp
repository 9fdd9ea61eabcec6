/*
 * Runs expression texts through one evaluator and checks the return code, the result type and the
 * value or error text it leaves behind. Evaluate has to come first, since GetType, GetInteger,
 * GetString and GetErrorText all report on the latest evaluation. The table shares a single object
 * across successes and failures, so a row also shows that the rows before it left nothing behind.
 * The smaller tests cover buffer limits, getters of the wrong type and the component's identity.
 */
#include <string>

#include "Core/tools/ExpressionEvaluator.h"
#include "tools/ToolsTestSupport.h"

namespace qv::test {
namespace {

// The type decides which of the last two fields counts: integer for kI, string for kS and kE. The
// string must not be null in kS and kE rows, because the test compares against it.
struct Case {
  const char16_t* text;
  ErrorCode code;
  std::int32_t type;
  std::int32_t integer;     // for integer results
  const char16_t* string;   // for string results, or the error text
};

constexpr std::int32_t kI = exprtype::kInteger;
constexpr std::int32_t kS = exprtype::kString;
// The type reported after a failed evaluation, so a kE row also checks that no earlier result
// stays readable.
constexpr std::int32_t kE = exprtype::kEmpty;

TEST(ExpressionEvaluatorTest, Table) {
  // Operators of one level group from the left: 10-4-3 is (10-4)-3 = 3. A % where an operand is
  // due starts a binary number, and after an operand it is the remainder, so %101%%11 is 5 % 3 =
  // 2. Shift counts wrap at 32, so 1<<33 equals 1<<1 = 2. bits(4, 4) sets four bits from bit 4,
  // giving 240, while bits(30, 4) would run past bit 31 and is refused. Nesting uses up terms: ten
  // minus signs pass and eleven fail, yet long flat chains pass.
  const Case cases[] = {
      {u"1+2*3", 0, kI, 7, nullptr},
      {u"(1+2)*3", 0, kI, 9, nullptr},
      {u"10-4-3", 0, kI, 3, nullptr},
      {u"2*-3", 0, kI, -6, nullptr},
      {u"-2*3", 0, kI, -6, nullptr},
      {u"!0+1", 0, kI, 2, nullptr},
      {u"- ~ 0", 0, kI, 1, nullptr},
      {u"!-1", 0, kI, 0, nullptr},
      {u"0x1F", 0, kI, 31, nullptr},
      {u"%101", 0, kI, 5, nullptr},
      {u"7 % 3", 0, kI, 1, nullptr},
      {u"%101%%11", 0, kI, 2, nullptr},
      {u"-7 / 2", 0, kI, -3, nullptr},
      {u"-7 % 2", 0, kI, -1, nullptr},
      {u"1<<33", 0, kI, 2, nullptr},
      {u"-8>>1", 0, kI, -4, nullptr},
      {u"2147483647+1", 0, kI, INT32_MIN, nullptr},
      {u"1<-1", 0, kI, 0, nullptr},
      {u"3<=3 && 2>=3 || 1", 0, kI, 1, nullptr},
      {u"6&3|8^1", 0, kI, 11, nullptr},
      {u"1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1", 0, kI, 20, nullptr},
      {u"\"ab\"+\"cd\"", 0, kS, 0, u"abcd"},
      {u"12+\"x\"", 0, kS, 0, u"12x"},
      {u"\"b\">\"a\"", 0, kI, 1, nullptr},
      {u"\"a\\\"b\\n\"", 0, kS, 0, u"a\"b\n"},
      {u"'it''s'", 0, kS, 0, u"it's"},
      {u"'a`b'", 0, kS, 0, u"ab"},
      {u"`42`", 0, kI, 42, nullptr},
      {u"`4a`", 0, kS, 0, u"4a"},
      {u"`a``b`", 0, kS, 0, u"ab"},
      {u"word", 0, kS, 0, u"word"},
      {u"x86 = x86", 0, kI, 1, nullptr},
      {u"mod(7, 3)", 0, kI, 1, nullptr},
      {u"bits(4, 4)", 0, kI, 240, nullptr},
      {u"bits(0, 32)", 0, kI, -1, nullptr},
      {u"bits(28, 4)", 0, kI, static_cast<std::int32_t>(0xF0000000u), nullptr},
      {u"match(\"abc\", \"a?c\")", 0, kI, 1, nullptr},
      {u"match('abd', 'a?c')", 0, kI, 0, nullptr},
      // Errors, with the message of the first problem.
      {u"\"a\"-1", exprerr::kOperands, kE, 0, u"Operator '-' can't handle operands 'string' and 'integer'"},
      {u"-\"a\"", exprerr::kOperand, kE, 0, u"Operator '-' can't handle operand 'string'"},
      {u"foo(1)", exprerr::kSyntaxNear, kE, 0, u"Syntax error near 'foo'"},
      {u"1==2", exprerr::kUnexpectedOperator, kE, 0, u"Unexpected operator '='"},
      {u"1 ! 2", exprerr::kSyntaxNear, kE, 0, u"Syntax error near '!'"},
      {u"match(abc, \"a\")", exprerr::kExpectString, kE, 0, u"Expecting string"},
      {u"mod(1)", exprerr::kExpectComma, kE, 0, u"Expecting ',' and parameter"},
      {u"mod()", exprerr::kParamCount, kE, 0, u"Function takes '2' parametres"},
      {u"mod(1,2,3)", exprerr::kExpectClose, kE, 0, u"Expecting bracket close ')'"},
      {u"\"open", exprerr::kOpenString, kE, 0, u"String constant not closed"},
      {u"\"trail\\", exprerr::kOpenString, kE, 0, u"String constant not closed"},
      {u"(1+2", exprerr::kExpectClose, kE, 0, u"Expecting bracket close ')'"},
      {u"1 2", exprerr::kSyntax, kE, 0, u"Syntax error"},
      {u"", exprerr::kSyntax, kE, 0, u"Syntax error"},
      {u"1+", exprerr::kSyntax, kE, 0, u"Syntax error"},
      {u"0x", exprerr::kInvalidNumber, kE, 0, u"Invalid number"},
      {u"1/0", exprerr::kInvalidNumber, kE, 0, u"Invalid number"},
      {u"1%0", exprerr::kInvalidNumber, kE, 0, u"Invalid number"},
      {u"mod(1, 0)", exprerr::kInvalidNumber, kE, 0, u"Invalid number"},
      {u"(-2147483647-1)/-1", exprerr::kInvalidNumber, kE, 0, u"Invalid number"},
      {u"bits(30, 4)", exprerr::kInvalidNumber, kE, 0, u"Invalid number"},
      {u"bits(-1, 4)", exprerr::kInvalidNumber, kE, 0, u"Invalid number"},
      {u"((((((((((((((((1))))))))))))))))", exprerr::kTooComplex, kE, 0,
       u"Expression too complicated (out of term cache)"},
      {u"- - - - - - - - - -1", 0, kI, 1, nullptr},
      {u"- - - - - - - - - - -1", exprerr::kTooComplex, kE, 0, u"Expression too complicated (out of term cache)"},
      {u"1*2+1*2+1*2+1*2+1*2+1*2+1*2+1*2+1*2+1*2+1*2+1*2", 0, kI, 24, nullptr},
      {u"1<2<3<4<5<6<7<8<9<10<11<12", 0, kI, 1, nullptr},
      {u"1|2^3&4=5<6+7*8|1^2&3=4<5+6*7|1", 0, kI, 3, nullptr},
  };
  // Kept for all rows on purpose; a new evaluator for each would hide state left by a failure.
  auto eval = Make<IExpressionEvaluator>(CreateExpressionEvaluator);
  for (const Case& c : cases) {
    const std::string label = Narrow(c.text);
    EXPECT_EQ(eval->Evaluate(c.text), c.code) << label;
    EXPECT_EQ(eval->GetType(), c.type) << label;
    char16_t buf[256];
    // Branches on the expected type, not the reported one, so a wrong type fails the checks below
    // instead of skipping them.
    if (c.type == kI) {
      std::int32_t v = 0;
      EXPECT_EQ(eval->GetInteger(&v), 0) << label;
      EXPECT_EQ(v, c.integer) << label;
      // An integer result is not turned into text on request; the getter must match the type.
      EXPECT_EQ(eval->GetString(buf, 256), err::kWrongType) << label;
    } else if (c.type == kS) {
      EXPECT_EQ(eval->GetString(buf, 256), 0) << label;
      EXPECT_EQ(std::u16string(buf), c.string) << label;
    } else {
      eval->GetErrorText(buf, 256);
      EXPECT_EQ(std::u16string(buf), c.string) << label;
    }
  }
}

TEST(ExpressionEvaluatorTest, ResultAndErrorTextAccess) {
  auto eval = Make<IExpressionEvaluator>(CreateExpressionEvaluator);
  // Nothing has been evaluated yet, so this also shows that the null check comes before the type
  // check.
  EXPECT_EQ(eval->GetInteger(nullptr), err::kInvalidArg);
  ASSERT_EQ(eval->Evaluate(u"'abcdef'"), 0);
  std::int32_t v = 0;
  EXPECT_EQ(eval->GetInteger(&v), err::kWrongType);
  char16_t small[4];
  // The size counts the terminator: four characters hold "abc" and the closing zero. The caller
  // gets the cut text as well as the error code.
  EXPECT_EQ(eval->GetString(small, 4), err::kBufferTooSmall);
  EXPECT_EQ(std::u16string(small), u"abc");
  // A long text grows its slot beyond the first buffer.
  const std::u16string longText(1000, u'x');
  ASSERT_EQ(eval->Evaluate((u"'" + longText + u"'+'y'").c_str()), 0);
  // The joined text has 1001 characters and needs 1002 with its terminator, so 1100 leaves room to
  // spare.
  std::u16string got(1100, u'\0');
  ASSERT_EQ(eval->GetString(got.data(), 1100), 0);
  // Going through c_str() stops at the terminator; comparing the string itself would include the
  // unused rest of its 1100 characters.
  EXPECT_EQ(std::u16string(got.c_str()), longText + u"y");
  // Each evaluation starts with a clear error text.
  EXPECT_EQ(eval->Evaluate(u"1 2"), exprerr::kSyntax);
  // Two failures in a row, with no success between them that could have cleared the first message.
  EXPECT_EQ(eval->Evaluate(u"1/0"), exprerr::kInvalidNumber);
  char16_t text[256];
  eval->GetErrorText(text, 256);
  EXPECT_EQ(std::u16string(text), u"Invalid number");
  // A run of operator characters is read into a bounded buffer.
  EXPECT_EQ(eval->Evaluate((u"1" + std::u16string(64, u'+') + u"1").c_str()), exprerr::kSyntaxNear);
  eval->GetErrorText(text, 256);
  // Of the 64 plus signs only 63 show up in the message, so an overlong operator is cut, not
  // written past its buffer.
  EXPECT_EQ(std::u16string(text), u"Syntax error near '" + std::u16string(63, u'+') + u"'");
  // A failure leaves all slots free for the next evaluation.
  EXPECT_EQ(eval->Evaluate(u"((((((((((((1))))))))))))"), 0);
}

TEST(ExpressionEvaluatorTest, Descriptor) {
  // Asks the same factory for a different interface than the tests above, so the class must answer
  // to both.
  auto eval = Make<IComponentInfo>(CreateExpressionEvaluator);
  EXPECT_EQ(eval->GetClassId(), kClsExpressionEvaluator);
  EXPECT_EQ(eval->GetVersion(), 0x101u);
  void* out = nullptr;
  EXPECT_EQ(eval->QueryInterface(0x1234, &out), err::kNoInterface);
}

}  // namespace
}  // namespace qv::test
