// Macros: definition, parameters and pseudo-parameters, counts, nesting and
// the messages of a failing body.
#include <gtest/gtest.h>

#include "AsmTestSupport.h"

using namespace kroma::test;

// Text is pasted before it is evaluated. The @: ends a parameter name, so @v@:0 called with 1
// becomes 10, which is $0a, and with 2 becomes 20, $14. The index of @@par starts at 0 and counts
// the named parameters too: in 1, 2, 9 index 2 is the 9. A comma inside quotes does not split an
// actual, and those quotes do not reach the output.
TEST(AsmMacros, Expansion) {
  struct Case {
    const char* source;
    const char* bytes;
  } cases[] = {
      {"ld .macro reg, val\n ld@reg #@val\n.endmacro\n ld a, 1\n ld x, $20", "a9 01 a2 20"},
      {"b .macro v\n.byte @v@:0\n.endmacro\n b 1\n b 2", "0a 14"},
      {"n .macro ...\n.byte @@cnt\n.endmacro\n n 1,2,3,4\n n", "04 00"},
      {"p .macro first, ...\n.byte @@par(2), @first\n.endmacro\n p 1, 2, 9", "09 01"},
      {"t .macro s\n.text \"@s\"\n.endmacro\n t \"a,b\"", "41 2c 42"},
      {"q .macro s\n.byte @s\n.endmacro\n q 1 + 2 ", "03"},
      {"e .macro\n.endmacro\n e\n nop", "ea"},
      // Nested calls substitute from the innermost call.
      {"in .macro y\n.byte @y\n.endmacro\nout .macro x\n in @x+1\n.byte @x\n.endmacro\n out 5", "06 05"},
  };
  for (const Case& c : cases) {
    AsmRun r = Assemble(c.source);
    EXPECT_EQ(r.bytes, c.bytes) << c.source;
    EXPECT_TRUE(r.messages.empty()) << c.source << ": " << (r.messages.empty() ? "" : r.messages[0]);
  }
}

TEST(AsmMacros, Errors) {
  struct Case {
    const char* source;
    std::vector<std::string> lines;
  } cases[] = {
      {"m .macro a, b\n.byte @a\n.endmacro\n m 1\n nop", {"(4) : Error I5136: expecting '2' parameters"}},
      {"m .macro a, ...\n.endmacro\n m", {"(3) : Error I5141: expecting '1' or more parameters"}},
      {"m .macro a\n.byte @b\n.endmacro\n m 1",
       {"(2) : Error I5142: macro parameter 'b' is not defined", "(4) : Warning W5600: macro called from ..."}},
      {"m .macro\n.byte @@par(1)\n.endmacro\n m",
       {"(2) : Error I5142: macro parameter '(index 1)' is not defined", "(4) : Warning W5600: macro called from ..."}},
      {"m .macro\n.byte @@foo\n.endmacro\n m",
       {"(2) : Error I5101: syntax error", "(4) : Warning W5600: macro called from ..."}},
      {"m .macro\nn .macro\n.endmacro", {"(2) : Error I5138: macro 'n' defined inside macro"}},
      {".endmacro", {"(1) : Error I5139: .endmacro without matching .macro"}},
      {"m .macro\nnop\n", {"(3) : Error I5125: unexpected end of file"}},
            // A refused definition records nothing, so its .endmacro is stray.
      {"m .macro\n.endmacro\nm .macro\n.endmacro",
       {"(3) : Error I5116: identifier 'm' allredy used for macro", "(4) : Error I5139: .endmacro without matching .macro"}},
      {"m .macro a b\n.endmacro", {"(1) : Error I5108: syntax error near 'b'"}},
      {"m .macro a, a\n.endmacro", {"(1) : Error I5107: identifier 'parameter' allredy used for different object"}},
  };
  for (const Case& c : cases) {
    AsmRun r = Assemble(c.source);
    EXPECT_EQ(Lines(r), c.lines) << c.source;
  }
}

TEST(AsmMacros, ErrorInBodyNamesTheDefinitionLine) {
  // The full messages are compared here, file name included, which the Lines helper leaves out.
  AsmRun r = Assemble("nop\nm .macro\n lda #\n.endmacro\n m\n m\n");
  // The body line is reported once (same file and line), so only the first
  // call saw the error count grow.
  EXPECT_EQ(r.messages, (std::vector<std::string>{"t.s(3) : Error I5119: missing instruction operand",
                                                  "t.s(5) : Warning W5600: macro called from ..."}));
}

TEST(AsmMacros, MacroNamesAreDumpedWithValueZero) {
  AsmRun r = Assemble("* = $1000\nmac .macro\nnop\n.endmacro\n mac\n");
  EXPECT_EQ(r.bytes, "ea");
  // The line feeds at both ends make the entry a whole line of the dump. The value stays $0000
  // although the macro is defined while the program counter is $1000.
  EXPECT_NE(r.dump.find("\nmac                                     = $0000\n"), std::string::npos) << r.dump;
}

TEST(AsmMacros, UseBeforeDefinitionIsALabel) {
  AsmRun r = Assemble("m\nm .macro\n.endmacro\n");
  EXPECT_EQ(Lines(r), (std::vector<std::string>{"(2) : Error I5106: symbol 'm' allredy defined",
                                                "(3) : Error I5139: .endmacro without matching .macro"}));
}

TEST(AsmMacros, RecursionIsBounded) {
  AsmRun r = Assemble("r .macro\n r\n.endmacro\n r\n");
  // Indexing Lines(r) below needs at least one message. Only the first is pinned down; how many
  // follow is left open.
  ASSERT_FALSE(r.messages.empty());
  EXPECT_EQ(Lines(r)[0], "(2) : Error I5108: syntax error near 'r'");
  EXPECT_NE(r.result, 0);
}

TEST(AsmMacros, TooManyActuals) {
  std::string args = "0";
  for (int i = 1; i < 33; ++i) args += "," + std::to_string(i);
  AsmRun r = Assemble("m .macro ...\n.endmacro\n m " + args + "\n");
  // The 33 actuals, 0 to 32, are too many even for a variadic macro. The count in the message is
  // that of its named parameters, here none.
  EXPECT_EQ(Lines(r), std::vector<std::string>{"(3) : Error I5136: expecting '0' parameters"});
}
