// Output blocks, placement directives and the pass-consistency checks.
#include <gtest/gtest.h>

#include "AsmTestSupport.h"

using namespace kroma::test;

namespace {
using Blocks = std::vector<std::pair<std::uint32_t, std::string>>;
}

// A new start address replaces a block that is still empty, but an empty block at the end is kept,
// and an empty source still gives one at 0. .offs moves only where bytes are stored: lab keeps
// $1000 while its nop lands at $2000, and $fffe + 4 wraps to $0002. Virtual bytes are counted but
// not stored, so the next real byte opens a block behind them.
TEST(AsmOutput, Blocks) {
  struct Case {
    const char* source;
    Blocks blocks;
  } cases[] = {
      {"", {{0, ""}}},
      {"* = $1000\nnop\n* = $2000\nrts", {{0x1000, "ea"}, {0x2000, "60"}}},
      {"* = $1000\n* = $2000\nnop", {{0x2000, "ea"}}},
      {"nop\n* = $c000", {{0, "ea"}, {0xc000, ""}}},
      {"* = $1000\n.offs $1000\nlab nop\n.word lab", {{0x2000, "ea 00 10"}}},
      {"* = $fffe\n.offs 4\nnop", {{0x0002, "ea"}}},
      {"* = $1000\n.virtual on\n.byte 1,2\n.virtual off\n.byte 3", {{0x1002, "03"}}},
      {"* = $1000\n.byte 9\n.virtual on\nv .byte 1,2\n.virtual off\n.byte 3", {{0x1000, "09"}, {0x1003, "03"}}},
  };
  for (const Case& c : cases) {
    AsmRun r = Assemble(c.source);
    EXPECT_EQ(r.blocks, c.blocks) << c.source;
    // The streamed text is evaluated only when the expectation fails, so messages[0] is read only
    // if there is one.
    EXPECT_TRUE(r.messages.empty()) << c.source << ": " << r.messages[0];
  }
}

// The counter itself does not wrap: after the nop at $ffff it is $10000. The first address in the
// message has 16 bits, where $10000 shows as $0000, so the two differ.
TEST(AsmOutput, ProgramCounterKeepsCountingPastTheTop) {
  AsmRun r = Assemble("* = $ffff\nnop\nhere = *\nlda #1\n");
  EXPECT_EQ(DumpValue(r, "here"), 0x10000);
  EXPECT_EQ(Lines(r), std::vector<std::string>{"(4) : Error I5144: instruction address mismatch across passes "
                                               "(addr $0000 and $10000)"});
}

TEST(AsmOutput, PassSizesDiffer) {
  AsmRun r = Assemble(".if defined(\"later\")\n.byte 1\n.endif\nlater = 1\n");
  EXPECT_EQ(r.messages, std::vector<std::string>{"t.s(0) : Fatal A5001: passes producess different output sizes "
                                                 "($0000 and $0001 bytes)"});
  EXPECT_NE(r.result, 0);
}

TEST(AsmOutput, ForwardZeroPageReference) {
  AsmRun r = Assemble("* = $1000\nlda zp\nlda zp\nzp = $10\n");
  // Checks stop at the first error of the pass, and then the totals are not compared.
  EXPECT_EQ(Lines(r), (std::vector<std::string>{
                          "(2) : Error I5143: instruction producess different opcode size across passes (opcode $ad and $a5)"}));
  // The lda takes three bytes in the first pass and two in the second, so the last line moves from
  // $1004 to $1003. That mismatch must not be reported as well.
  AsmRun later = Assemble("* = $1000\nnop\nlda zp\nzp = $10\nlda #1\n");
  EXPECT_EQ(Lines(later), (std::vector<std::string>{
                              "(3) : Error I5143: instruction producess different opcode size across passes (opcode $ad and $a5)"}));
}

TEST(AsmOutput, DuplicatesAreDroppedPerLineAndPass) {
  AsmRun r = Assemble("lda #\nlda #\n.byte 256, 300\n");
  EXPECT_EQ(Lines(r), (std::vector<std::string>{"(1) : Error I5119: missing instruction operand",
                                                "(2) : Error I5119: missing instruction operand"}));
}

// Both the user's text and the file name hold placeholder-like characters, which must come out
// unchanged.
TEST(AsmOutput, PlaceholdersOnlyInTheTemplate) {
  AsmRun r = Assemble(".error &F &L %s %d\n", "a&E.s");
  EXPECT_EQ(r.messages, std::vector<std::string>{"a&E.s(1) : Error I5129: user error: &F &L %s %d"});
}

// The first pass skipped the lda, so there is no logged address to compare. It is a mismatch even
// though both printed addresses are $0000.
TEST(AsmOutput, SecondPassMeetsAnUnloggedInstruction) {
  AsmRun r = Assemble(".if defined(\"later\")\nlda #1\n.endif\nlater = 1\n");
  EXPECT_EQ(Lines(r), std::vector<std::string>{"(2) : Error I5144: instruction address mismatch across passes "
                                               "(addr $0000 and $0000)"});
}

// Each source ends with something left open: virtual mode, a pending bit, a scope. Carried into
// the second pass, the first would lose the .byte 1, for example.
TEST(AsmOutput, EachPassStartsFromTheSameState) {
  struct Case {
    const char* source;
    const char* bytes;
  } cases[] = {
      {".byte 1\n.virtual on\n.byte 2", "01"},
      {".bitflush\n.bit 1", "00"},
      {".byte 1\n.private \"s\"\nx .byte x", "01 01"},
  };
  for (const Case& c : cases) {
    AsmRun r = Assemble(c.source);
    EXPECT_EQ(r.bytes, c.bytes) << c.source;
    EXPECT_TRUE(r.messages.empty()) << c.source << ": " << r.messages[0];
  }
}
