// Sources that would make the assembler run for hours or grow without bound:
// runaway repetition and recursion stop the pass with one message, and the
// limits leave room for everything a 64K machine can hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "AsmTestSupport.h"

using namespace kroma::test;

namespace {

int Count(const AsmRun& r, const std::string& message) {
  const std::vector<std::string> lines = Lines(r);
  return static_cast<int>(std::count(lines.begin(), lines.end(), message));
}

}  // namespace

TEST(AsmRobustness, RunawayExpansionStopsThePass) {
  const std::string text = ".text \"" + std::string(2000, 'a') + "\"\n";
  const std::string comment = ";" + std::string(2000, 'a') + "\n";
  std::string grow;
  for (int i = 0; i < 20; ++i) grow += "+1";
  const std::string bytes = "' stopped: a pass may take at most 16777216 bytes of output";
  // The real work limit takes minutes to reach; the lower one stops the
  // same way.
  const std::int64_t lowered = std::int64_t{1} << 27;
  const std::string work = "' stopped: a pass may take at most 134217728 units of work";
  struct Case {
    std::string source;
    std::string message;
    std::int64_t workLimit;
  } cases[] = {
      // Each call makes two more: the nesting limit is reached at once, and
      // without stopping there the calls above it would still number 2^64.
      {"b .macro v\n b @v\n b @v\n.endmacro\n b 1\n", "(2) : Error I5108: syntax error near 'b'", kroma::kMaxPassWork},
      // The argument grows on every level, so the line overflows before the
      // nesting limit: only the output made bounds the calls.
      {"b .macro v\n" + text + " b @v" + grow + "\n b @v" + grow + "\n.endmacro\n b 1\n",
       "(4) : Error I5148: 'b" + bytes, kroma::kMaxPassWork},
      // 16 MB of output stops a loop long before the work limit.
      {".rep 2000000000\n" + text + ".endrep\n", "(1) : Error I5148: 'rep" + bytes, kroma::kMaxPassWork},
      {".for 0, $7fffffff, 1\n" + text + ".endfor\n", "(1) : Error I5148: 'for" + bytes, kroma::kMaxPassWork},
      {".rep 100000\n.rep 100000\n" + text + ".endrep\n.endrep\n", "(2) : Error I5148: 'rep" + bytes,
       kroma::kMaxPassWork},
      // Lines that make nothing: only the work done bounds them.
      {".rep 2000000000\n" + comment + ".endrep\n", "(1) : Error I5148: 'rep" + work, lowered},
      {"b .macro v\n" + comment + " b @v" + grow + "\n b @v" + grow + "\n.endmacro\n b 1\n",
       "(3) : Error I5148: 'b" + work, lowered},
  };
  for (const Case& c : cases) {
    const AsmRun r = Assemble(c.source, "t.s", c.workLimit);
    EXPECT_EQ(Count(r, c.message), 1) << c.source.substr(0, 60) << "\n" << ::testing::PrintToString(Lines(r));
    EXPECT_LE(r.messages.size(), 8u) << c.source.substr(0, 60);
    EXPECT_NE(r.result, 0);
    EXPECT_TRUE(r.blocks.empty() || r.blocks[0].second.empty()) << "no second pass after the stop";
  }
}

TEST(AsmRobustness, LimitsLeaveRoomForLargePrograms) {
  // A full 64K of output from a loop, and a table built by nested loops
  // calling a macro.
  AsmRun r = Assemble(".for 0, 65535, 1 : i\n.byte i & $ff\n.endfor\n");
  EXPECT_TRUE(r.messages.empty()) << r.messages[0];
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0].second.size(), 65536u * 3 - 1);

  r = Assemble("put .macro v\n.word @v\n.endmacro\n"
               ".rep 256 : hi\n.rep 64 : lo\n put hi * 256 + lo\n.endrep\n.endrep\n");
  EXPECT_TRUE(r.messages.empty()) << r.messages[0];
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0].second.size(), 256u * 64 * 2 * 3 - 1);
  EXPECT_EQ(r.blocks[0].second.substr(0, 11), "00 00 01 00");

  // Compute-heavy: 65536 rounds of 36 lines, 2.4 million lines a pass.
  std::string source = "* = $1000\n.for 0, 65535, 1 : i\n";
  for (int k = 1; k <= 9; ++k) {
    const std::string v = "v" + std::to_string(k);
    source += v + " = volatile (i * " + std::to_string(k) + " + 3) & $ff   ; a value of round i\n";
    source += ".if " + v + " > 250         ; only the large ones\n .byte " + v + "\n.endif\n";
  }
  source += ".endfor\n rts\n";
  r = Assemble(source);
  EXPECT_TRUE(r.messages.empty()) << r.messages[0];
  EXPECT_EQ(r.result, 0);
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0].second.substr(r.blocks[0].second.size() - 2), "60");
}

// After the nesting limit is hit, later lines still report their own errors.
TEST(AsmRobustness, OtherErrorsAreStillReportedAfterTheStop) {
  const AsmRun r = Assemble("b .macro\n b\n.endmacro\n b\n lda #\n.bogus\n");
  const std::vector<std::string> lines = Lines(r);
  EXPECT_EQ(Count(r, "(2) : Error I5108: syntax error near 'b'"), 1);
  EXPECT_EQ(Count(r, "(6) : Error I5103: directive 'bogus' is unknown"), 1) << ::testing::PrintToString(lines);
}
