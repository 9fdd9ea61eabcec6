// Conditional and repeated blocks, .start, .error, .align and the file
// directives without a file system.
#include <gtest/gtest.h>

#include "AsmTestSupport.h"

using namespace kroma::test;

TEST(AsmControl, Blocks) {
  // Each source must give exactly these bytes and no message. `.rep` counts from 0 and stops
  // before its count, while `.for` includes its end value: 0,10,5 gives 0, 5 and 10, and 4,4,1
  // runs once. A zero or negative count, or a step leading away from the end, skips the body. In
  // the `.private` case the first round takes 4 bytes, so the second `l` is $1004 and its jump
  // reads 4c 04 10.
  struct Case {
    const char* source;
    const char* bytes;
  } cases[] = {
      {".if 1\n.byte 1\n.else\n.byte 2\n.endif", "01"},
      {".if 0\n.byte 1\n.else\n.byte 2\n.endif", "02"},
      {".if 1\n.if 0\n.byte 1\n.else\n.byte 2\n.endif\n.endif", "02"},
      {".if 0\n.if 1\n.byte 1\n.else\n.byte 2\n.endif\n.else\n.byte 3\n.endif", "03"},
      {".rep 3 : i\n.byte i\n.endrep", "00 01 02"},
      {".rep 2\n.rep 2 : j\n.byte j\n.endrep\n.endrep", "00 01 00 01"},
      {".rep 0\n.byte 1\n.endrep\n.byte 9", "09"},
      {".rep -1\n.byte 1\n.endrep\n.byte 9", "09"},
      {".rep 0\n.rep 2\n.byte 1\n.endrep\n.endrep\n.byte 9", "09"},
      {".for 0,10,5 : i\n.byte i\n.endfor", "00 05 0a"},
      {".for 10,0,-5 : i\n.byte i\n.endfor", "0a 05 00"},
      {".for 0,10,-1 : i\n.byte i\n.endfor\n.byte 9", "09"},
      {".for 4,4,1 : i\n.byte i\n.endfor", "04"},
      {".for 1,3,1:k\n.rep k\n.byte k\n.endrep\n.endfor", "01 02 02 03 03 03"},
      {"* = $1000\n.rep 2\n.private\nl nop\n jmp l\n.public\n.endrep", "ea 4c 00 10 ea 4c 04 10"},
  };
  for (const Case& c : cases) {
    AsmRun r = Assemble(c.source);
    EXPECT_EQ(r.bytes, c.bytes) << c.source;
    EXPECT_TRUE(r.messages.empty()) << c.source << ": " << (r.messages.empty() ? "" : r.messages[0]);
  }
}

TEST(AsmControl, LoopCountersAreLocal) {
  // The counter's name is free again after `.endrep`, so a second loop can reuse it, and it never
  // reaches the symbol dump. Inside a loop that is still open the same name is a clash, as the
  // nested source shows.
  AsmRun r = Assemble(".rep 2 : i\n.endrep\n.rep 1 : i\n.endrep\nx = 1\n");
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(r.dump.find("\ni "), std::string::npos);
  AsmRun nested = Assemble(".rep 1 : i\n.rep 1 : i\n.endrep\n.endrep\n");
  EXPECT_EQ(Lines(nested)[0], "(2) : Error I5107: identifier 'i' allredy used for different object");
}

TEST(AsmControl, StructureErrors) {
  // The whole message list is compared, so a single fault must not bring further messages with it.
  // A block left open is reported at the last line of the source, not at the line that opened it.
  struct Case {
    const char* source;
    std::vector<std::string> lines;
  } cases[] = {
      {".else", {"(1) : Error I5122: 'else' used without matching 'if'"}},
      {".endif", {"(1) : Error I5123: 'endif' used without matching 'if'"}},
      {".endrep", {"(1) : Error I5126: 'endrep' used without matching 'rep'"}},
      {".endfor", {"(1) : Error I5145: 'endfor' used without matching 'for'"}},
      {".if 1\n.else\n.else\n.endif", {"(3) : Error I5122: 'else' used without matching 'if'"}},
      {".if 1\nnop", {"(2) : Error I5125: unexpected end of file"}},
      {".rep 2\nnop", {"(2) : Error I5125: unexpected end of file"}},
      {".for 1 2", {"(1) : Error I5101: syntax error"}},
      {".for 1,2", {"(1) : Error I5101: syntax error"}},
      {".rep 2 x", {"(1) : Error I5101: syntax error"}},
      {".if", {"(1) : Error I5101: syntax error"}},
      {".align 4", {"(1) : Error I5101: syntax error"}},
      {".virtual maybe", {"(1) : Error I5101: syntax error"}},
      {".virtual off", {"(1) : Error I5101: syntax error"}},
      {".error stop here", {"(1) : Error I5129: user error: stop here"}},
      {"l .error x", {"(1) : Error I5137: unexpected label 'l'"}},
      {".include \"no.s\"", {"(1) : Error I5133: can't access/read 'no.s'"}},
      {".include \"no.s\" x", {"(1) : Error I5124: unexpected characters"}},
  };
  for (const Case& c : cases) {
    AsmRun r = Assemble(c.source);
    EXPECT_EQ(Lines(r), c.lines) << c.source;
  }
}

TEST(AsmControl, NestingIsBounded) {
  std::string source;
  for (int i = 0; i < 100; ++i) source += ".if 1\n";
  AsmRun r = Assemble(source);
  ASSERT_FALSE(r.messages.empty());
  EXPECT_EQ(Lines(r)[0], "(65) : Error I5108: syntax error near 'if'");
}

TEST(AsmControl, StartAddress) {
  // Uses the engine directly, because the start address is read from it after assembling. `.start`
  // takes a plain number here and needs neither a label nor any code.
  kroma::AsmEngine engine;
  engine.Assemble(u".start $0810\n", u"t.s");
  EXPECT_EQ(engine.StartAddress(), 0x810);
}
