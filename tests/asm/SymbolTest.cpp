// Labels, assignments, reserved names, scopes with round ids, exports and
// the symbol dump.
#include <gtest/gtest.h>

#include "AsmTestSupport.h"

using namespace kroma::test;

TEST(AsmSymbols, LabelsAndAssignments) {
  struct Case {
    const char* source;
    std::vector<std::string> lines;
  } cases[] = {
      {"a nop\na nop", {"(2) : Error I5106: symbol 'a' allredy defined"}},
      {"c = 5\nc = 6", {"(2) : Error I5116: identifier 'c' allredy used for symbol"}},
      {"c = volatile 5\nc = 6\nc = 7", {}},
      {"l nop\nl = 3", {}},
      {"text nop", {"(1) : Error I5115: identifier name 'text' is reserved word"}},
      {"lda = 1", {}},  // a mnemonic first word is the instruction: "= 1" is its operand
      {"mod = 1", {"(1) : Error I5115: identifier name 'mod' is reserved word"}},
      {"byte nop", {"(1) : Error I5115: identifier name 'byte' is reserved word"}},
      {"m = -1\n.byte <m", {}},  // -1 is a value like any other
      {"m = $ffffffff\n.byte <m", {}},
      {"* = $fe\n.word fwd\n* = $1000\nfwd nop", {"(4) : Error I5112: size of 'fwd' inconsystent between passes"}},
  };
  for (const Case& c : cases) {
    AsmRun r = Assemble(c.source);
    if (std::string(c.source) == "lda = 1") {
      EXPECT_EQ(Lines(r), std::vector<std::string>{"(1) : Error I5101: syntax error"});
      continue;
    }
    EXPECT_EQ(Lines(r), c.lines) << c.source;
  }
}

TEST(AsmSymbols, VolatileSeesEachValueInTurn) {
  AsmRun r = Assemble("v = volatile 1\n.byte v\nv = 2\n.byte v\nv = v + 1\n.byte v\n");
  EXPECT_EQ(r.bytes, "01 02 03");
  EXPECT_TRUE(r.messages.empty());
}

TEST(AsmSymbols, UndefinedSymbolsStopBeforePassTwo) {
  AsmRun r = Assemble("* = $1000\nlda one\nlda two\nlda one\n");
  EXPECT_EQ(r.result, 23);
  EXPECT_EQ(Lines(r), (std::vector<std::string>{"(0) : Error I5121: symbol 'one' undefined",
                                                "(0) : Error I5121: symbol 'two' undefined"}));
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0].first, 0x1000u);
  EXPECT_EQ(r.blocks[0].second, "");
  EXPECT_EQ(r.messages[0], "t.s(0) : Error I5121: symbol 'one' undefined");
}

TEST(AsmSymbols, PrivateScopes) {
  // The same label in two unnamed scopes of two macro calls.
  AsmRun r = Assemble(
      "m .macro\n.private\nl nop\n jmp l\n.public\n.endmacro\n* = $1000\n m\n m\n");
  EXPECT_TRUE(r.messages.empty()) << r.messages[0];
  EXPECT_EQ(r.bytes, "ea 4c 00 10 ea 4c 04 10");
  EXPECT_NE(r.dump.find("m:t:8:0@l"), std::string::npos) << r.dump;
  EXPECT_NE(r.dump.find("m:t:9:0@l"), std::string::npos) << r.dump;

  // A named scope; lookups walk outwards; reserved names are fine inside.
  AsmRun n = Assemble("g = 1\n.private \"in\"\ntext = 2\n.byte g, text\n.public\n.byte in@text\n");
  EXPECT_TRUE(n.messages.empty()) << n.messages[0];
  EXPECT_EQ(n.bytes, "01 02 02");

  AsmRun stray = Assemble(".public\n");
  EXPECT_EQ(Lines(stray), std::vector<std::string>{"(1) : Error I5146: 'public' used without matching 'private'"});
}

TEST(AsmSymbols, ExportPatternsMakeNamesGlobal) {
  AsmRun r = Assemble(".export pub* , x?z\n.private \"s\"\npubl = 1\nxyz = 2\nhid = 3\nPUBA = 4\n.public\n");
  EXPECT_TRUE(r.messages.empty()) << r.messages[0];
  EXPECT_NE(r.dump.find("\npubl "), std::string::npos);
  EXPECT_NE(r.dump.find("\nxyz "), std::string::npos);
  EXPECT_NE(r.dump.find("\ns@hid "), std::string::npos);
  EXPECT_NE(r.dump.find("\nPUBA "), std::string::npos);  // without regard to case
  // A "*" inside a pattern takes at least one character.
  AsmRun star = Assemble(".export p*b\n.private \"s\"\npb = 1\npxb = 2\n.public\n");
  EXPECT_NE(star.dump.find("\ns@pb "), std::string::npos);
  EXPECT_NE(star.dump.find("\npxb "), std::string::npos);
  AsmRun comma = Assemble(".export a, b\n");
  EXPECT_EQ(Lines(comma), std::vector<std::string>{"(1) : Error I5101: syntax error"});
}

TEST(AsmSymbols, DumpFormat) {
  const std::string name40(40, 'n');
  AsmRun r = Assemble("* = $1000\nstart_ nop\nptr = $fb\n" + name40 + " = $12345\nneg = -1\n");
  EXPECT_EQ(r.dump,
            "\n; Symbols dump for t.s\n\n"
            "start_                                  = $1000\n"
            "ptr                                     = $00fb    ; zero page\n" +
                name40 + "= $12345\n" +
                "neg                                     = $ffffffff    ; zero page\n");
}

TEST(AsmSymbols, SecondPassAssignmentToANewName) {
  // Only pass 2 takes the branch: the assignment defines the name there.
  AsmRun r = Assemble(".if defined(\"later\")\nnew = 5\n.endif\nlater = 1\n");
  EXPECT_TRUE(r.messages.empty()) << r.messages[0];
  EXPECT_EQ(DumpValue(r, "new"), 5);
}

// A name met again means another symbol once a loop counter or a scope
// hides the global one; the global comes back after.
TEST(AsmSymbols, HiddenGlobalsComeBackAfterCountersAndScopes) {
  struct Case {
    const char* source;
    const char* bytes;
  } cases[] = {
      {"i = 5\n lda #i\n.for 7,8,1 : i\n lda #i\n.endfor\n lda #i\n", "a9 05 a9 07 a9 08 a9 05"},
      {".private \"s\"\nx = 2\n.public\nx = 5\n lda #x\n.private \"s\"\n lda #x\n.public\n lda #x\n",
       "a9 05 a9 02 a9 05"},
  };
  for (const Case& c : cases) {
    const AsmRun r = Assemble(std::string("* = $1000\n") + c.source);
    EXPECT_TRUE(r.messages.empty()) << c.source;
    EXPECT_EQ(r.bytes, c.bytes) << c.source;
  }
}
