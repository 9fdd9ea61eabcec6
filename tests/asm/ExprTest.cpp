// Expression values: precedence, unary binding, numbers, functions, and the
// errors of malformed expressions.
#include <gtest/gtest.h>

#include "AsmTestSupport.h"

using namespace kroma::test;

namespace {

// Evaluates one expression by assigning it to the symbol v in a one-line program and reading v
// back from the dump. The prelude goes in front of that line as it is, so it must end with its own
// newline. A message from the assembler fails the expectation and puts its first text in the log,
// but the value is still read and returned.
long long ValueOf(const std::string& expr, const std::string& prelude = "") {
  AsmRun r = Assemble(prelude + "v = " + expr + "\n");
  EXPECT_TRUE(r.messages.empty()) << expr << ": " << (r.messages.empty() ? "" : r.messages[0]);
  return DumpValue(r, "v");
}

}  // namespace

// Negative results appear here as large positive numbers: 0xFFFFFFFA is 4294967290 once widened to
// long long, which stands for -6. The width of ~ follows its operand: ~1 clears within 8 bits,
// ~$100 within 16, ~-1 within 32. Division truncates towards zero, so -7/2 gives -3 and -7%2 gives
// -1. bits(4,4) sets four ones starting at bit 4.
TEST(AsmExpr, Values) {
  struct Case {
    const char* expr;
    long long value;  // as the dump prints it: 32 bits unsigned
  } cases[] = {
      {"1+2*3", 7},
      {"10-3-2", 5},
      {"1-2*3-4-5", 0xFFFFFFF2},  // -14: equal precedence associates to the left
      {"100/10/5", 2},
      {"2*-3", 0xFFFFFFFA},
      {"-2*3", 0xFFFFFFFA},
      {"- -1", 1},
      {"-(1)", 0xFFFFFFFF},
      {"%101", 5},
      {"$ff", 255},
      {"$FFFF", 0xFFFF},
      {"0123", 123},
      {"~1", 0xFE},
      {"~$100", 0xFEFF},
      {"~-1", 0},
      {">$1234", 0x12},
      {"<$1234", 0x34},
      {"<$12ff+1", 0x00},  // < applies to $12ff+1
      {">$12ff+1", 0x13},
      {"1<<4", 16},
      {"-16>>2", 0xFFFFFFFC},
      {"1<<33", 2},  // shift counts are taken modulo 32
      {"3<=3", 1},
      {"3>=4", 0},
      {"3!=4", 1},
      {"3=3", 1},
      {"2>1", 1},
      {"2<1", 0},
      {"1&&0", 0},
      {"1||0", 1},
      {"!0", 1},
      {"!5", 0},
      {"!0=1", 1},  // (!0)=1
      {"6&3", 2},
      {"6|3", 7},
      {"6^3", 5},
      {"1+2=3", 1},
      {"1|2&3", 3},
      {"-7/2", 0xFFFFFFFD},
      {"-7%2", 0xFFFFFFFF},
      {"mod(7,3)", 1},
      {"mod( 7 , 3 )+1", 2},
      {"sprite($2040)", 0x81},
      {"bits(0,4)", 0xF},
      {"bits(4,4)", 0xF0},
      {"bits(28,4)", 0xF0000000},
      {"bits(1,31)", 0xFFFFFFFE},
      {"\"A\"", 0xC1},
      {"\"a\"", 0x41},
      {"\"|$0d\"", 0x0D},
      {"2147483647+1", 0x80000000},
      {"65536*65536", 0},
      {"(1+2)*3", 9},
      {"((((1))))", 1},
      // A unary operator right behind a binary one, and lone numbers with
      // blanks before their end.
      {"1<-1", 0},
      {"2>-1", 1},
      {"3--1", 4},
      {"1=-1", 0},
      {"1&~0", 1},
      {"( 5 )*2", 10},
      {"%11 ", 3},
      {"mod(%111 , $3 )", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueOf(c.expr), c.value) << c.expr;
}

TEST(AsmExpr, ProgramCounterAndSymbols) {
  // The star is the program counter where an operand is expected and multiplication between
  // operands. The one-byte nop moves it from $1000 to $1001, so *+2 is $1003 and *-1 is $1000.
  AsmRun r = Assemble("* = $1000\nnop\nhere = *\nnext = *+2\nback = *-1\n");
  EXPECT_EQ(DumpValue(r, "here"), 0x1001);
  EXPECT_EQ(DumpValue(r, "next"), 0x1003);
  EXPECT_EQ(DumpValue(r, "back"), 0x1000);
  // A forward reference is PC in the first pass and the value in the second.
  AsmRun f = Assemble("* = $1000\nlda target\n.word target\ntarget rts\n");
  // The lda takes three bytes and the .word two, which puts target at $1005. Both passes must
  // choose the same instruction length, or the address stored here would not match where rts
  // lands.
  EXPECT_EQ(f.bytes, "ad 05 10 05 10 60");
}

TEST(AsmExpr, Defined) {
  // The name is passed as a string, so asking about a symbol that does not exist yields 0.
  AsmRun r = Assemble("a = 1\nx = defined(\"a\")\ny = defined(\"nothing\")\nz = defined(\"used\")\n"
                      ".word used\nused = 2\n");
  EXPECT_EQ(DumpValue(r, "x"), 1);
  EXPECT_EQ(DumpValue(r, "y"), 0);
  // Pass 1 had not met "used" yet; pass 2 assigns again and knows it.
  EXPECT_EQ(DumpValue(r, "z"), 1);
}

TEST(AsmExpr, DivisionByZeroGivesZeroAndMessage) {
  // A bad element does not end the list: the four failing divisions store zero words and the 7
  // still lands in the fifth. The last of the four overflows, because 2147483648 does not fit in a
  // signed 32-bit result.
  AsmRun r = Assemble(".word 5/0, 5%0, mod(5,0), -2147483648/-1, 7\n");
  EXPECT_EQ(r.bytes, "00 00 00 00 00 00 00 00 07 00");
  EXPECT_EQ(Lines(r), std::vector<std::string>{"(1) : Error I5118: used operand out of range"});
  // The run counts as failed even though all ten bytes were produced.
  EXPECT_NE(r.result, 0);
}

TEST(AsmExpr, Errors) {
  struct Case {
    const char* expr;
    const char* message;
  } cases[] = {
      {"$", "Error I5111: bad number format"},
      {"%2", "Error I5111: bad number format"},
      {"1+", "Error I5101: syntax error"},
      {"", "Error I5101: syntax error"},
      {"1 2", "Error I5101: syntax error"},
      {"1==1", "Error I5101: syntax error"},
      {"1(2)", "Error I5101: syntax error"},
      {"(1", "Error I5114: expecting ')'"},
      {"1)", "Error I5101: syntax error"},
      {"1 ~2", "Error I5108: syntax error near '~'"},
      {"1 !2", "Error I5108: syntax error near '!'"},
      {"mod 1", "Error I5113: expecting '('"},
      {"mod(1)", "Error I5136: expecting '2' parameters"},
      {"mod()", "Error I5136: expecting '2' parameters"},
      {"mod(1,", "Error I5101: syntax error"},
      {"defined(a)", "Error I5130: expecting string constant"},
      {"defined(\"a\"", "Error I5114: expecting ')'"},
      {"\"ab\"", "Error I5118: used operand out of range"},
      {"\"ab", "Error I5131: strign constant not closed"},
      {"\"|zz\"", "Error I5132: invalid ascii alia 'zz'"},
      {"1+++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++1", "Error I5101: syntax error"},
  };
  for (const Case& c : cases) {
    AsmRun r = Assemble(std::string("v = ") + c.expr + "\n");
    // Stops the whole test when a row gives no message, because the next line indexes element 0.
    ASSERT_FALSE(r.messages.empty()) << c.expr;
    // Just the first message is compared, so further ones caused by the same malformed line do not
    // matter.
    EXPECT_EQ(Lines(r)[0], std::string("(1) : ") + c.message) << c.expr;
  }
}

TEST(AsmExpr, OperatorLimitPerParenthesisLevel) {
  std::string ok = "1", tooMany = "1";
  // 63 additions join 64 ones and still evaluate; the 64th operator on the same level is the one
  // that is refused.
  for (int i = 0; i < 63; ++i) ok += "+1";
  for (int i = 0; i < 64; ++i) tooMany += "+1";
  EXPECT_EQ(ValueOf(ok), 64);
  AsmRun r = Assemble("v = " + tooMany + "\n");
  EXPECT_EQ(Lines(r), std::vector<std::string>{"(1) : Error I5101: syntax error"});
  // Parentheses start a level of their own.
  EXPECT_EQ(ValueOf("(" + ok + ")+(" + ok + ")"), 128);
}
