// Data directives and the character conversions.
#include <gtest/gtest.h>

#include "AsmTestSupport.h"

using namespace kroma::test;

TEST(AsmData, Bytes) {
  // `.text` and `.code` convert the same letters differently: "ab" becomes 41 42 in one and 01 02
  // in the other. A `.sprite` row takes 24 characters for 3 bytes, and a `.char` row of 16
  // characters uses two per bit, so "##.." repeated gives aa. Bits from successive `.bit` lines
  // collect in one byte, highest first: 1111 and then 0001 make f1. `.bitflush` fills the rest
  // with zeros, so a lone 1 becomes 80.
  struct Case {
    const char* line;
    const char* bytes;
  } cases[] = {
      {".text \"AB\"", "c1 c2"},
      {".text \"ab\"", "41 42"},
      {".text \"|$0d\"", "0d"},
      {".text \"|$0D|$zz\"", ""},  // "$z" is no alias
      {".text \"|cs\"", "93"},
      {".text \"|  |''|00|RT\"", "a0 22 00 8d"},
      {".text \"~a\"", "01"},
      {".text \"say \"\"hi\"\"\"", "53 41 59 20 22 48 49 22"},
      {".text \"a\" , \"b\",\"c\"", "41 42 43"},
      {".text \"@[]\"", "40 5b 5d"},
      {".code \"ab\"", "01 02"},
      {".code \"AB\"", "41 42"},
      {".code \"@ 1|$ff\"", "00 20 31 ff"},
      {".byte 1, 2 ,3", "01 02 03"},
      {".byte \"A\", <$1234, >$1234", "c1 34 12"},
      {".word $1234, 1", "34 12 01 00"},
      {".sprite \"x......................x\"", "80 00 01"},
      {".sprite \"                        \"", "00 00 00"},
      {".char \"x.x.x.x.\"", "aa"},
      {".char \"##..##..##..##..\"", "aa"},
      {".bitl 1,0,0,0,0,0,0,1", "81"},
      {".bit 1\n.bitflush", "80"},
      {".bitflush", "00"},
      {".bit 1,1,1,1\n.bit 0,0,0,1\n.byte 7", "f1 07"},
  };
  for (const Case& c : cases) {
    AsmRun r = Assemble(std::string("* = $1000\n") + c.line + "\n");
    EXPECT_EQ(r.bytes, c.bytes) << c.line;
    // A row with empty bytes is expected to fail, so its messages are not checked. In the other
    // rows messages[0] is read only when the expectation fails, and then the list has an entry.
    if (*c.bytes) {
      EXPECT_TRUE(r.messages.empty()) << c.line << ": " << r.messages[0];
    }
  }
}

TEST(AsmData, DoubleWidthSprite) {
  // 2 + 44 + 2 makes 48 characters, two for each of the 24 bits, so the row gives the same three
  // bytes as its single-width form.
  AsmRun r = Assemble(".sprite \"xx" + std::string(44, '.') + "xx\"\n");
  EXPECT_EQ(r.bytes, "80 00 01");
}

TEST(AsmData, RangeErrorsKeepTheList) {
  // An element out of range is stored as zero and the list goes on: 256 leaves 00 before the 01,
  // and $10000 leaves 00 00. For `.word`, -1 is in range and gives ff ff.
  AsmRun r = Assemble(".byte 256, 1\n.word $10000, -1\n");
  EXPECT_EQ(r.bytes, "00 01 00 00 ff ff");
  EXPECT_EQ(Lines(r), (std::vector<std::string>{"(1) : Error I5118: used operand out of range",
                                                "(2) : Error I5118: used operand out of range"}));
}

TEST(AsmData, Errors) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {".text \"|zz\"", "Error I5132: invalid ascii alia 'zz'"},
      {".text \"|z\"", "Error I5132: invalid ascii alia 'z'"},
      {".text \"~\"", "Error I5132: invalid ascii alia ''"},
      {".code \"|cs\"", "Error I5132: invalid ascii alia 'cs'"},
      {".text abc", "Error I5130: expecting string constant"},
      {".text \"abc", "Error I5131: strign constant not closed"},
      {".text \"a\" \"b\"", "Error I5101: syntax error"},
      {".sprite \"x\"", "Error I5101: syntax error"},
      {".char \"1234567\"", "Error I5101: syntax error"},
      {".byte", "Error I5101: syntax error"},
      {".byte 1,", "Error I5101: syntax error"},
      {".bitflush 1", "Error I5101: syntax error"},
  };
  for (const Case& c : cases) {
    AsmRun r = Assemble(std::string(c.line) + "\n");
    // Stops the test when there is no message, because the first one is read next.
    ASSERT_FALSE(r.messages.empty()) << c.line;
    EXPECT_EQ(Lines(r)[0], std::string("(1) : ") + c.message) << c.line;
  }
  // The directive and its quotes add 8 characters, so the line is 2055 long. The length error is
  // the only message.
  AsmRun tooLong = Assemble(".text \"" + std::string(2047, 'a') + "\"\n");
  EXPECT_EQ(Lines(tooLong), std::vector<std::string>{"(1) : Error I5100: line too long"});
}

TEST(AsmData, CharactersWithoutPetsciiCode) {
  // TAB and other codes below 20 warn and pass unchanged; 20 to 31 pass silently.
  AsmRun r = Assemble(".text \"\t\x14{\"\n");
  EXPECT_EQ(r.bytes, "09 14 7b");
  // One warning per line and pass: they do not stop pass 2, which gives it again.
  EXPECT_EQ(Lines(r), (std::vector<std::string>{"(1) : Warning W5601: unknown pet code for '\t' (9) ",
                                                "(1) : Warning W5601: unknown pet code for '\t' (9) "}));
  EXPECT_EQ(r.result, 0);
  // On its own the brace does get the warning. The number in the message is hexadecimal, 7b here.
  AsmRun brace = Assemble(".text \"{\"\n");
  EXPECT_EQ(Lines(brace)[0], "(1) : Warning W5601: unknown pet code for '{' (7b) ");
}
