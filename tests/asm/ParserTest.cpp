// Statement forms, the line reader, directive dispatch and skip mode.
#include <gtest/gtest.h>

#include "AsmTestSupport.h"

using namespace kroma::test;

// Blanks around * and = are optional, and CR LF, LF and a lone CR each end a line. A semicolon
// inside quotes is text, while a quote behind a comment's semicolon opens nothing. The bne at
// $1002 counts from $1004, so loop at $1000 is -4, $fc.
TEST(AsmParser, StatementForms) {
  struct Case {
    const char* source;
    const char* bytes;
  } cases[] = {
      {"*=$1000\nloop lda #1\nbne loop", "a9 01 d0 fc"},
      {"* = $1000\nbegin\n jmp begin", "4c 00 10"},
      {"*   =   $1000\ncount = 5\n lda #count", "a9 05"},
      {"* \t= $1000\ntable .byte 1,2,3\n lda table", "01 02 03 ad 00 10"},
      {"* = $1000\n\n\n   \n\tnop ; a comment\n", "ea"},
      {"* = $1000\n.text \"a;b\" ; cut \"here\n", "41 3b 42"},
      {"* = $1000\r\nnop\r\nnop\rnop", "ea ea ea"},
      {"\xEF\xBB\xBF* = $1000\nnop", "ea"},
  };
  for (const Case& c : cases) {
    AsmRun r = Assemble(c.source);
    EXPECT_EQ(r.bytes, c.bytes) << c.source;
    EXPECT_TRUE(r.messages.empty()) << c.source << ": " << (r.messages.empty() ? "" : r.messages[0]);
  }
}

// The apostrophe in it's opens a quoted stretch that the one after here closes. Only the second
// semicolon starts a comment, and the blank before it is dropped.
TEST(AsmParser, ApostrophesProtectSemicolons) {
  AsmRun r = Assemble(".error it's; here' ; gone\n");
  EXPECT_EQ(Lines(r), std::vector<std::string>{"(1) : Error I5129: user error: it's; here'"});
}

// The leading nop puts the tested line second, so a message with a wrong line number shows.
TEST(AsmParser, StatementErrors) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {".nothing", "Error I5103: directive 'nothing' is unknown"},
      {"label word", "Error I5108: syntax error near 'word'"},
      {"label: nop", "Error I5101: syntax error"},
      {"* $1000", "Error I5101: syntax error"},
      {"1 nop", "Error I5101: syntax error"},
      {".byte 1 2", "Error I5101: syntax error"},
      {".", "Error I5101: syntax error"},
      {"x .endmacro", "Error I5137: unexpected label 'x'"},
      {".macro", "Error I5140: missing label/symbol name"},
      {"x .align", "Error I5137: unexpected label 'x'"},
      {".import x", "Error I5101: syntax error"},
  };
  for (const Case& c : cases) {
    AsmRun r = Assemble(std::string("nop\n") + c.line + "\n");
    // Exactly one message: a bad line must not cause further ones. The assertion also guards the
    // index below, and ends the test at the first case that breaks it.
    ASSERT_EQ(r.messages.size(), 1u) << c.line;
    EXPECT_EQ(Lines(r)[0], std::string("(2) : ") + c.message) << c.line;
  }
}

TEST(AsmParser, LineAndIdentifierLimits) {
  // With nop and the semicolon this makes 2046 units, the longest line accepted; one more blank
  // gives 2047.
  const std::string pad(2046 - 4, ' ');
  AsmRun ok = Assemble("nop" + pad + ";\nnop\n");
  EXPECT_TRUE(ok.messages.empty());
  EXPECT_EQ(ok.bytes, "ea ea");
  AsmRun longLine = Assemble("nop\nnop" + pad + " ;\nnop\n");
  EXPECT_EQ(Lines(longLine), std::vector<std::string>{"(2) : Error I5100: line too long"});

  const std::string id126(126, 'a'), id127(127, 'a');
  AsmRun okId = Assemble(id126 + " nop\n");
  EXPECT_TRUE(okId.messages.empty());
  AsmRun longId = Assemble(id127 + " nop\n");
  EXPECT_EQ(Lines(longId), std::vector<std::string>{"(1) : Error I5102: identifier too long"});
  // Reported even while lines are skipped.
  AsmRun skipped = Assemble(".if 0\n" + id127 + " .byte 1\n.endif\n");
  EXPECT_EQ(Lines(skipped), std::vector<std::string>{"(2) : Error I5102: identifier too long"});
}

TEST(AsmParser, FailedStatementDropsOnlyItsLine) {
  AsmRun r = Assemble("* = $1000\nlda #1,\nnop\n.byte 1,2 3\nrts\n");
  EXPECT_EQ(r.messages.size(), 2u);
  // Pass 2 does not run after an error, so nothing is stored.
  EXPECT_EQ(r.bytes, "");
  EXPECT_NE(r.result, 0);
}

TEST(AsmParser, SkipModeRunsOnlyItsClass) {
  AsmRun r = Assemble("* = $1000\n.if 0\nlab .byte 1\n.if 1\n.byte 2\n.endif\n.endif\n.byte lab\n");
  // lab was not defined by the skipped line: it stays undefined.
  EXPECT_EQ(r.result, 23);
  EXPECT_EQ(Lines(r), std::vector<std::string>{"(0) : Error I5121: symbol 'lab' undefined"});
}
