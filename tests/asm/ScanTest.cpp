// The quick scans over source text: carriage returns anywhere in the text,
// indented lines, lone hexadecimal operands and directive look-up by name.
#include <gtest/gtest.h>

#include <string>

#include "AsmTestSupport.h"

using namespace kroma::test;

TEST(AsmScan, LoneCarriageReturnEndsALineAtAnyOffset) {
  // The text is searched for CR a few units at a time; the CR must be found
  // in every position of such a group and in the units left over.
  for (int pad = 0; pad < 8; ++pad) {
    for (const char* body : {"nop\rx", "nop\rnop", "nop\r\nx"}) {
      const std::string source = std::string(static_cast<std::size_t>(pad), ' ') + body;
      AsmRun r = Assemble(source);
      EXPECT_EQ(r.bytes, std::string(body).find("\rnop") != std::string::npos ? "ea ea" : "ea") << pad << body;
      EXPECT_TRUE(r.messages.empty()) << pad << body << ": " << (r.messages.empty() ? "" : r.messages[0]);
    }
  }
}

TEST(AsmScan, IndentedLines) {
  struct Case {
    const char* source;
    const char* bytes;
  } cases[] = {
      {"* = $1000\n        nop\n            nop", "ea ea"},
      {"* = $1000\n    \n        \n    nop\n", "ea"},
      {"* = $1000\n   \t    lda #1\n\n\n        rts", "a9 01 60"},
      {"* = $1000\n        ", ""},
  };
  for (const Case& c : cases) {
    AsmRun r = Assemble(c.source);
    EXPECT_EQ(r.bytes, c.bytes) << c.source;
    EXPECT_TRUE(r.messages.empty()) << c.source << ": " << (r.messages.empty() ? "" : r.messages[0]);
  }
}

TEST(AsmScan, HexadecimalOperands) {
  struct Case {
    const char* line;
    const char* bytes;    // when it assembles
    const char* message;  // the first message otherwise
  } cases[] = {
      {"lda $ff", "a5 ff", nullptr},
      {"lda $100", "ad 00 01", nullptr},
      {"lda $FfF", "ad ff 0f", nullptr},
      {"lda #$10", "a9 10", nullptr},
      {"lda $ff,x", "b5 ff", nullptr},
      {"jmp ($1234)", "6c 34 12", nullptr},
      {"lda ($fb),y", "b1 fb", nullptr},
      {".byte $12,$34", "12 34", nullptr},
      {"lda $10+1", "a5 11", nullptr},
      {"lda $", nullptr, "Error I5111: bad number format"},
      {"lda $1g", nullptr, "Error I5101: syntax error"},
  };
  for (const Case& c : cases) {
    AsmRun r = Assemble(std::string("* = $1000\n ") + c.line + "\n");
    if (c.bytes) {
      EXPECT_EQ(r.bytes, c.bytes) << c.line;
      EXPECT_TRUE(r.messages.empty()) << c.line << ": " << (r.messages.empty() ? "" : r.messages[0]);
    } else {
      ASSERT_FALSE(r.messages.empty()) << c.line;
      EXPECT_EQ(Lines(r)[0], std::string("(2) : ") + c.message) << c.line;
    }
  }
}

TEST(AsmScan, DirectiveNamesAreReservedOthersAreLabels) {
  // Every directive is still found by name, the shortest and the longest
  // too; names that merely resemble one stay labels.
  for (const char* name : {"if", "byte", "endmacro", "bitflush", "BYTE"}) {
    AsmRun r = Assemble(std::string("* = $1000\n") + name + " nop\n");
    const bool reserved = std::string(name) != "BYTE";
    if (reserved) {
      ASSERT_FALSE(r.messages.empty()) << name;
      EXPECT_EQ(Lines(r)[0], std::string("(2) : Error I5115: identifier name '") + name + "' is reserved word");
    } else {
      EXPECT_EQ(r.bytes, "ea") << name;
      EXPECT_TRUE(r.messages.empty()) << name << ": " << (r.messages.empty() ? "" : r.messages[0]);
    }
  }
  AsmRun r = Assemble("* = $1000\nbytes nop\niff nop\nendmacros nop\nx1 .byte 1\n jmp bytes\n jmp iff\n");
  EXPECT_EQ(r.bytes, "ea ea ea 01 4c 00 10 4c 01 10");
  EXPECT_TRUE(r.messages.empty()) << (r.messages.empty() ? "" : r.messages[0]);
}

// A 0 unit ends what the line reader sees of a line; a text holding one (a
// UTF-16 file read as 8-bit text) must fail, not assemble to less.
TEST(AsmScan, AZeroUnitIsReportedAtItsLine) {
  static constexpr char kSource[] = " nop\n lda #1\0 nop\n rts\n";
  const AsmRun r = Assemble(std::string(kSource, sizeof kSource - 1));
  EXPECT_EQ(Lines(r), std::vector<std::string>{"(2) : Error I5124: unexpected characters"});
  const AsmRun clean = Assemble(" nop\n lda #1\n rts\n");
  EXPECT_TRUE(clean.messages.empty());
}
