// Plain lines (labels, instructions with simple operands) are read in place
// instead of through the general parser. Whatever the line, both ways must
// give the same result, bytes, messages and symbol dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>

#include "AsmTestSupport.h"

using namespace kroma::test;

namespace {

AsmRun RunWith(const std::string& source, bool plainLines, bool firstPassMayEnd) {
  kroma::AsmEngine engine;
  engine.plainLines_ = plainLines;
  engine.firstPassMayEnd_ = firstPassMayEnd;
  AsmRun run;
  run.result = engine.Assemble(U16(source), u"t.s");
  for (const auto& m : engine.Messages()) run.messages.push_back(U8(m));
  for (const kroma::OutputBlock& b : engine.Blocks()) {
    std::string hex;
    for (std::uint8_t v : b.data) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02x ", v);
      hex += buf;
    }
    run.blocks.emplace_back(b.address, hex);
  }
  run.dump = U8(engine.SymbolDump());
  return run;
}

// The general way runs both passes always; the fast ways read lines in
// place, and end after the first pass where it is final, or not.
void ExpectSameBothWays(const std::string& source) {
  SCOPED_TRACE(source.size() > 200 ? source.substr(0, 200) + "..." : source);
  const AsmRun general = RunWith(source, false, false);
  for (const bool mayEnd : {true, false}) {
    SCOPED_TRACE(mayEnd ? "the first pass may be the last" : "both passes");
    const AsmRun plain = RunWith(source, true, mayEnd);
    EXPECT_EQ(plain.result, general.result);
    EXPECT_EQ(plain.messages, general.messages);
    EXPECT_EQ(plain.blocks, general.blocks);
    EXPECT_EQ(plain.dump, general.dump);
  }
}

// Each after "* = $1000"; "near" misses of a plain shape are here on purpose.
const char* const kOperandLines[] = {
    " nop", " asl", " asl a", " asl A", " lda a", " lda #a", " lda a,x", "a = 5\n lda a", " lda (a),y",
    " lda #$ff", " lda #255", " lda # $10", " lda #$100", " lda #-1", " lda #12abc", " lda #$1g", " lda #$",
    " lda $12", " lda $1234", " lda $12345", " lda $123456789", " lda 4294967297", " lda 65536", " lda $",
    " lda $12,x", " lda $12,X", " lda $1234,y", " ldx $12,y", " stx $1234,y", " lda $12,z", " lda $12,xx",
    " lda $12, x", " lda $12 ,x", " lda #$12,x", " lda $12,", " lda ,x",
    " lda ($12),y", " lda ($12),Y", " lda ($12,x)", " lda ($12,X)", " lda ($12),x", " lda ($12,y)", " jmp ($1234)",
    " lda ($12)", " lda ( $12 ),y", " lda ($12", " lda ($12,x", " lda ($12)),y", " jmp (lab)\nlab", " lda (lab),y\nlab",
    " inc #$05", " jsr", " lda", " rts $12", " nop ;c", " nop;c", " lda #$12 ; c \"'", " lda #';'", " lda #\"a\"",
    " lda bits", " lda bits(1,2)", " lda defined", " lda mod", " lda sprite", " lda lda", " lda x", " lda x,x",
    " lda *", " lda *+1", " lda lab+1\nlab", " lda 1+2", "\tlda\t#$12\t", " lda #$12   ", " LDA #$12", " Lda #1",
    " lda.w $12", " nop nop", " bne *", " bne lab\nlab", " beq $1082", " beq $1083", " bcc $0f82", " bcc $0f81",
    " lda @x", " lda x@y", " lda ?x\n?x", " lda #%101", " lda 0", " lda 00000000000000000012",
};

const char* const kLabelLines[] = {
    "lab",        "lab ;c",       "lab\tnop",       "lab nop",       "lab lda #1",    "lab: nop",
    "lab = 5",    "lab=5",        "lab .byte 1",    "lab nop nop",   "lab foo",       "lab\nlab",
    "lab = 1\nlab", "byte",       "bits",           "lda = 1",       "x1@y? nop",     "_a",
    "a",          "lab lab",      "lab *",          "lab\t\t;x",     "lab \"x",       "lab 'x",
    "lab lda #1 ; \"",            "lab .",          "lab\n lda lab", " lda fwd\nfwd = $12",
    " lda fwd\nfwd = $1234",      " jmp fwd\n nop\nfwd", "fwd2 lda fwd2", "* = $fe\n lda fwd\nfwd nop",
    " lda $12,x\nx = 3\n lda x,x", "l1 nop\n.private\nl1 nop\n lda l1\n.public\n lda l1",
    "m .macro\n nop\n.endmacro\n m\nlab nop\n m\nlab2 m\n lda #1\n lda lab2",
    "m .macro p\n lda @p\n.endmacro\n m $12\n m #$12\n m lab\nlab",
    ".rep 2\n nop\n lda $12,x\n.endrep", ".if 0\n lda #1\nlab\n.else\n ldx #2\n.endif",
    ".for i = 0, 3, 1\n lda #i\n.endfor", " * = $2000\n nop",
};

TEST(PlainLines, OperandFormsMatchTheGeneralParser) {
  for (const char* line : kOperandLines) ExpectSameBothWays(std::string("* = $1000\n") + line + "\n");
}

// Rounds run the other instruction lines of their body compiled, after the
// first round: every operand form, and the expressions whose meaning
// depends on the round, the loop counters in force or the pass.
TEST(PlainLines, LinesRunAgainInRoundsMatchTheGeneralParser) {
  for (const char* line : kOperandLines) {
    ExpectSameBothWays(std::string("* = $1000\n.rep 3 : r\n") + line + "\n.endrep\n");
    ExpectSameBothWays(std::string("* = $1000\n.for 0, 2, 1 : i\n") + line + "\n.endfor\n");
  }
  const char* const bodies[] = {
      " lda #(r * 3 + 5) & $ff\n sta $0400 + r * 3",
      " lda #<(r*$101+1)\n lda #>(r*$101)\n lda #-r & $ff\n lda #~r\n lda #!r\n lda #- -r",
      " lda #1 + 2 * r - (r - 1) << 1 >> 1\n lda #r < 2 || r = 2 && r != 1\n lda #r <= 1 ^ r >= 2 | r",
      " lda #r / (r - 1)\n lda #r % (r - 1)",  // division by zero in one round, reported in the second pass
      " lda #$ff & r * 40 + 7\n lda $2000 + r * 40,x\n lda ($fb + r),y\n lda ($fb + r * 2,x)\n jmp ($1000 + r)",
      " lda fwd + r\n lda #<fwd2 + r",  // forward references: pc in the first pass
      " lda * + r\n bne * + 2 - r",
      " lda r\n lda r,x\n ldx r,y",  // zero page by value
      " lda #r * 100",                // out of range in some rounds only
      " lda #\"a\" + r\n lda #bits(r, 2)\n lda #mod(r + 5, 3)\n lda #defined(r)",
      " lda #r\n.rep 2 : r2\n lda #r * 10 + r2\n.endrep\n lda #r",
      " lda #c\n.rep 2 : c\n lda #c\n.endrep\n lda #c",  // a counter hides the global of its name
      " lda #r\nlab lda #r\n lda lab",
      " lda #r\n.if r & 1\n lda #r + 1\n.else\n lda #r + 2\n.endif",
      " lda #r\n.private\n lda #r + 1\n.public",
      "m .macro p\n lda #@p + r\n.endmacro\n m r\n m 1",
  };
  // Lines that run further lines are not themselves compiled.
  const char* const runners[] = {
      "m .macro p\n lda #@p\n sta $d020\n.endmacro\n* = $1000\n.rep 3 : r\n m r\n m r + 1\n.endrep\n",
      "m .macro\n.rep 2 : k\n lda #k\n.endrep\n.endmacro\n* = $1000\n.rep 3 : r\n m\n lda #r\n.endrep\n",
      "* = $1000\n.rep 3 : r\n.if r & 1\n lda #r\n.endif\n.endrep\n",
      "* = $1000\n.rep 3 : r\n.private\n lda #r\n.public\n.endrep\n",
  };
  for (const char* source : runners) ExpectSameBothWays(source);
  for (const char* body : bodies) {
    ExpectSameBothWays(std::string("c = 7\n* = $1000\n.rep 4 : r\n") + body + "\n.endrep\nfwd = $1234\nfwd2 = 3\n");
    ExpectSameBothWays(std::string("c = 7\n* = $fe\n.rep 4 : r\n.rep 2\n") + body +
                       "\n.endrep\n.endrep\nfwd = $12\nfwd2 = $1234\n");
    ExpectSameBothWays(std::string("c = 7\n* = $1000\n.for 0, 3, 1 : r\n") + body + "\n.endfor\nfwd = $1234\nfwd2 = 3\n");
  }
}

// Outside rounds, the first pass compiles the instruction lines of the
// main text that are not plain, and the second runs them compiled: the
// expressions whose value differs between the passes, the messages only
// the second pass gives, and the lines whose context differs in it.
TEST(PlainLines, LinesCompiledForTheSecondPassMatchTheGeneralParser) {
  const char* const bodies[] = {
      " lda #(r * 3 + 5) & $ff\n sta $0400 + r * 3",
      " lda #<(r*$101+1)\n lda #>(r*$101)\n lda #-r & $ff\n lda #~r\n lda #!r\n lda #- -r",
      " lda #1 + 2 * r - (r - 1) << 1 >> 1\n lda #r < 2 || r = 2 && r != 1\n lda #r <= 1 ^ r >= 2 | r",
      " lda #r / (r - 2)\n lda #r % (r - 2)\n lda #1 / 0 + (2 % 0)",  // reported in the second pass
      " lda #$ff & r * 40 + 7\n lda $2000 + r * 40,x\n lda ($fb + r),y\n lda ($fb + r * 2,x)\n jmp ($1000 + r)",
      " lda fwd + r\n lda #<fwd2 + r\n lda fwd - fwd2,x\n lda fwd3 + 0",  // pc in the first pass
      " lda * + r\n bne * + 2 - r\n lda #(* - $1000) * 2\n bne fwd2 + $fe0",
      " lda r + 0\n lda r * 1,x\n ldx r + 1,y\n lda #r * 100\n lda #$ffff * 2\n lda -r + 0",
      " lda #$12345678 >> 24\n lda #65535 - 65534\n lda #4294967295 & 127\n lda #127 + 128 - 200",
      " lda #\"a\" + r\n lda #bits(r, 2)\n lda #mod(r + 5, 3)\n lda #defined(r) + 1",
      " lda #late + 1\nlate = 5\n lda #late + 1\nlate = 6\n lda #late + 1",  // a value that changes
      ".if fwd2 > 5\n lda #r + 1\n.else\n lda #r + 2\n.endif\n lda #r + 3",  // a branch per pass
      " lda #r + 1\n.private\nr = 9\n lda #r + 1\n.public\n lda #r + 1",
      "m .macro p\n lda #@p + r\n.endmacro\n m r\n m 1\n lda #r + 1",
      ".rep 2 : r\n lda #r + 1\n.endrep\n lda #r + 1",
      " lda #r + 1 ; c\n\tlda\t#(r)\t\n lda #( r )\n lda #((((((r))))))\n lda #r+1\n lda 1+",
      " .byte 1, $ff, %101, r, r + 1, fwd3, 256, -1\n .word 1, $ffff, r * 2, fwd, 65536, -1\n .byte\n .byte 1,",
      " .byte \"a\", 1\n .word 1 2\n .byte (1), ((2)), 3 + (4)\n .word 1 ,2 , 3\n .byte 5)",
      "lab lda #r + 1\nlab2 .byte r + 1, 2\n lda lab + 1\nlab3 .word lab3, 1\nlab4 lda lab4 + 1,x",
      "lab lda #r + 1\nm .macro\n nop\n.endmacro\nlab2 lda #r + 2\n m\nlab3 .byte 1, 2",
      "m lda #r + 1\nm .macro\n nop\n.endmacro\n m",  // a label that becomes a macro's name
      ".if r\n.if r - 2\n nop\n.else\n lda #1\n.endif\n.endif\n.if fwd2 = 3 || fwd < 256\n nop\n.endif",
      ".if (r * 2) & 4 || fwd > 3 ; c\n nop\n.else ; c\n.byte 1\n.endif ; c\n.if\n.endif\n.if 1 +\n.endif",
      ".if 1\n.private\n lda #r + 1\n.public\n.endif\n lda #r + 1\n.if defined(\"fwd\")\n nop\n.endif",
      ".if 0\n.if 1\n nop\n.endif\n.else\n.if 1\n lda #2\n.endif\n.endif\n.else\n.endif\n.endif",
  };
  for (const char* body : bodies) {
    ExpectSameBothWays(std::string("r = 2\n* = $1000\n") + body + "\nfwd = $1234\nfwd2 = 3\nfwd3 = $12\n");
    ExpectSameBothWays(std::string("r = 2\n* = $fe\n") + body + "\nfwd = $12\nfwd2 = $1234\nfwd3 = $1234\n");
  }
  // Many lines, some far apart, some the second pass does not run.
  std::string source = "* = $1000\n";
  for (int i = 0; i < 3000; ++i) {
    source += " lda #(" + std::to_string(i % 7) + " + c" + std::to_string(i % 5) + ") & $ff\n";
    if (i % 500 == 0) source += ".if defined(\"late\")\n sta $d020 + c1 * 2\n.else\n sta $d021 + c2 * 2\n.endif\n";
    if (i % 700 == 0)
      for (int k = 0; k < 700; ++k) source += "; " + std::string(98, 'c') + "\n";
  }
  source += "c0 = 1\nc1 = 2\nc2 = 3\nc3 = 4\nc4 = 5\nlate = 1\n";
  ExpectSameBothWays(source);
  EXPECT_EQ(RunWith(source, true, true).result, 0);
}

// A first pass without forward reference ends the run; anything that could
// come out otherwise in a second pass makes it run: a symbol defined again,
// a volatile one changing size, defined() of a name met later, checks only
// the second pass reports, messages, directives whose effects reach beyond
// the pass. The bytes the first pass kept until then are dropped from every
// block it opened.
TEST(PlainLines, FirstPassEndsTheRunOnlyWhereFinal) {
  const char* const cases[] = {
      " lda #1\n sta $d020\n .byte 1, 2\n .word $1234",
      "lab\n lda lab\nlab = 5\n lda lab",
      "lab = $12\n lda lab\nlab\n lda lab",
      "v = volatile 1\n lda v\nv = volatile 2\n lda v",
      "v = volatile 1\n lda v\nv = volatile 300\n lda v",
      "v = volatile 300\n lda v\nv = volatile 1\n lda v",
      "v = 1\nv = 2",
      " .byte defined(\"x\")\nx = 1",
      "x = 1\n .byte defined(\"x\")",
      " lda #300",
      " .byte 256\n .word -1\n .word $10000",
      " lda 1/0\n lda #5 % 0",
      " bne *+200\n nop",
      "l1 nop\n beq l1\n bne *-126",
      " lda $fff0,x\n lda #$ff\n lda ($ff),y\n lda ($100),y\n lda $100,y",
      "* = $fff0\n.rep 8\n lda $1234\n.endrep",
      "* = $ffff\n .byte 1, 2, 3\n nop",
      " .virtual on\n nop\n lda #1\n .virtual off\n nop",
      " .bit 1,0,1\n .bitflush\n .bitl 1,1\n .bitflush",
      " .text \"ab\"\n .code \"ab\"\n .char \"x.x.x.x.\"",
      ".rep 3 : r\n lda #r\n.endrep\n.for 0, 2, 1 : i\n .byte i\n.endfor",
      "m .macro p\n lda #p\n.endmacro\n m 1\n m 2",
      " m\nm .macro\n nop\n.endmacro",
      ".if 1\n nop\n.else\n brk\n.endif",
      " nop\n.error \"e\"\n nop",
      " nop\nlab\nlab",
      " nop\n.include \"none.s\"\n nop",
      " nop\n.private\nl nop\n.public\n lda l",
      " nop\n.export x*\n nop",
      " nop\n lda #\n nop",
      " nop\n* = $2000\n nop\n* = $3000\n lda fwd\nfwd nop",
      " nop\n* = $2000\n nop\n* = $3000\n nop\n lda #\n",
      "* = $2000\n* = $3000\n nop\n* = $4000\n* = $5000\n nop",
  };
  for (const char* text : cases) ExpectSameBothWays(std::string("* = $1000\n") + text + "\n");
  // Final for a long stretch, then not: the second pass reads the lines the
  // first kept nothing for, and takes what it kept for the rest.
  std::string late = "c = 3\n* = $1000\n";
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    late += "l" + n + " lda #(c + " + n + ") & $ff\n sta $0400 + c * 2,x\n .byte c, " + std::to_string(i % 256) +
            "\n.if c > " + std::to_string(i % 5) + "\n nop\n.else\n brk\n.endif\n bne l" + n + "\n";
    if (i == 200) late += " jmp fwd\n";
  }
  late += "fwd rts\n";
  ExpectSameBothWays(late);
}

// Instruction lines whose operand is an expression, and directive lines,
// are read in place too; the near misses of both must come out as the
// general parser has them, messages included.
TEST(PlainLines, ExpressionAndDirectiveLinesMatchTheGeneralParser) {
  const std::string deep = std::string(17, '(') + "1" + std::string(17, ')');
  const std::string wide = " lda #1" + [] {
    std::string t;
    for (int i = 0; i < 40; ++i) t += "+1";
    return t;
  }();
  const std::string name126(126, 'n'), name127(127, 'n');
  const std::string lines[] = {
      " lda #1+2", " lda #(1+2)*3", " lda #-1 & $ff", " lda #- -1", " lda #~1 & 3", " lda #!0", " lda #<$1234",
      " lda #>$1234", " lda #< $1234", " lda #1<<2", " lda #1< <2", " lda #1<=2", " lda #1<>2", " lda #1 !2",
      " lda #1 ~2", " lda #1!=2", " lda #1%3", " lda #%101%3", " lda #%", " lda #%2", " lda #$", " lda #$g",
      " lda #2*3", " lda #**2", " lda #* *2", " lda #*2", " lda #1 2", " lda #12abc", " lda #(1", " lda #1)",
      " lda #()", " lda #(1)(2)", " lda #1+", " lda #+1", " lda #=1", " lda #1==2", " lda #1 && 0 || 1",
      " lda #1 ---- 2", " lda #1-(-(-(1)))", " lda #" + deep, wide, " lda #1" + std::string(64, '-') + "1",
      " lda #" + name126 + "+1\n" + name126 + " = 1", " lda #" + name127 + "+1", " lda #bits(1,2)+1",
      " lda #sprite+1", " lda #defined+1", " lda #\"a\"+1", " lda #'a'+1", " lda #1+1 ; \"x", " lda #1+1;c",
      " lda #1+1,x", " lda #1 + 1 ,x", " lda 1+1,x", " lda 1+1 ,x", " lda 1+1, x", " lda 1+1,xx", " lda 1+1,a",
      " lda 1+1,", " lda ,x", " lda 1+1,x,y", " lda (1+1),y", " lda (1)+1", " lda 1+(1),y", " ldx 1+1,y",
      " stx 1+1,y", " lda 1+a", " lda a+1", " lda a", " lda x+1,x", " lda $10+1,x", " lda $ff+1", " jmp 1+$1000",
      " bne *+2", " bne *-2", " inc $d020+1", " asl 1+1", " nop 1+1", " lda #1+1\tlda", " lda\t#1+1\t\t",
      "lab lda #1+1", "lab: lda #1+1", "lab lda #lab+1", "lab = 1+1", "lab nop 1+1", "LDA #1+1", " LDA #1+1",
      " lda #1+1 ; " + std::string(2030, 'c'), " lda #1+1 ; " + std::string(2040, 'c'),
      ".byte 1, 2", ".byte 1 ; c", ".byte", ".text \"a;b\"", ".byte 1 ; \"", ".foo", ".macro", ".rep 2\n nop\n.endrep",
      ".if 1\n nop\n.else\n.byte 1\n.foo\n.macro\n.endif", ".if 0\n nop\n .byte 1\n.foo\n.macro\n." + name127 +
          "\n.text \"x\"\n.else ; c\n nop\n.endif ;c",
      ".if 0\n.if 1\n.else\n.endif\n.endif", ".if 0\n.endif 1", ". byte 1", ".byte 1,\n", "." + name127,
      ".word 1 , 2 ,3", ".offs 1 + 1", ".error x", ".endif", ".else", ".byte 1 ; " + std::string(2030, 'c'),
      ".byte 1 ; " + std::string(2040, 'c'), ".if 0\n.else ; " + std::string(2040, 'c') + "\n.endif",
  };
  for (const std::string& line : lines) {
    ExpectSameBothWays("* = $1000\n" + line + "\n");
    ExpectSameBothWays("* = $1000\n.rep 2 : r\n" + line + "\n.endrep\n");
    ExpectSameBothWays("m .macro\n nop\n.endmacro\n* = $fe\n" + line + "\n");
  }
}

TEST(PlainLines, LabelsAndNamesMatchTheGeneralParser) {
  for (const char* line : kLabelLines) ExpectSameBothWays(std::string("* = $1000\n") + line + "\n");
}

TEST(PlainLines, LineEndsAndLimitsMatchTheGeneralParser) {
  const std::string name126(126, 'n'), name127(127, 'n');
  const std::string cases[] = {
      "nop",  // no final line feed
      "lab",
      " lda #1 ; c",
      "nop\r\nlab\r\n lda #1\r\n lda lab\r\n",
      "lab   \n   lda #$12   \n",
      name126 + " nop\n lda " + name126 + "\n",
      name127 + " nop\n",
      " lda " + name127 + "\n",
      // The line limit counts from the first unit that is not blank, comment included.
      " nop ;" + std::string(2041, 'c') + "\n nop\n",
      " nop ;" + std::string(2042, 'c') + "\n nop\n",
      "lab" + std::string(2044, ' ') + "\n nop\n",
      "lab" + std::string(2043, ' ') + "\n nop\n",
      " nop ;" + std::string(3000, 'c'),
      std::string(" lda #1\0junk\n nop\n", 19),
      std::string("lab\0\n nop\n", 10),
  };
  for (const std::string& source : cases) ExpectSameBothWays(source);
}

// Carriage returns are searched for in blocks; a lone one (which ends a
// line) is found wherever it stands, also in the last few units.
TEST(PlainLines, CarriageReturnFoundAtEveryOffset) {
  for (int nops = 0; nops < 40; ++nops) {
    std::string source;
    for (int i = 0; i < nops; ++i) source += " nop\n";
    source += " nop\r nop";
    std::string expected;
    for (int i = 0; i < nops + 2; ++i) expected += i ? " ea" : "ea";
    const AsmRun run = Assemble(source);
    EXPECT_EQ(run.bytes, expected) << nops;
    EXPECT_TRUE(run.messages.empty()) << nops;
  }
}

// Units of which one byte is 0x0D (U+0D0D, U+0A0D, U+0D0A) are no line
// end; a carriage return behind them still is.
TEST(PlainLines, CarriageReturnTellsFromUnitsThatShareItsByte) {
  const std::string units = "\xE0\xB4\x8D\xE0\xA8\x8D\xE0\xB4\x8A";  // U+0D0D U+0A0D U+0D0A
  EXPECT_EQ(Assemble("* = $1000\n nop ; " + units + "\n nop\n").bytes, "ea ea");
  const AsmRun run = Assemble("* = $1000\n nop ; " + units + "\r lda #1\n");
  EXPECT_EQ(run.bytes, "ea a9 01");
  EXPECT_TRUE(run.messages.empty());
  ExpectSameBothWays("* = $1000\n lda #1 ; " + units + "\r\nlab nop\r bne lab\n");
}

// The first pass keeps its readings by their distance from the one kept
// before; distances beyond 16 bits (long stretches of other lines, also
// before the first plain line) take a mark of their own, and the second
// pass must still find every line's reading, or the bytes differ.
TEST(PlainLines, ReadingsKeptFarApartAreFound) {
  std::string table, comments;
  for (int i = 0; i < 2000; ++i) table += ".byte 1, 2 ; a table line of 45 units or so\n";  // 90K units
  for (int i = 0; i < 700; ++i) comments += "; " + std::string(98, 'c') + "\n";
  comments.pop_back();
  const std::string cases[] = {
      "* = $1000\n" + table + "l1 lda fwd\n jmp l1\n" + table + table + " ldx #2\nfwd sta l1,x\n",
      "* = $1000\nl1 nop\n" + comments + "\n lda fwd\n" + table + "fwd rts\n lda l1\n",
      // The second pass skips what the first ran, far from the next reading.
      "* = $1000\n.if defined(\"late\")\nb1 nop\n.else\na1 nop\n" + comments + "\n.endif\n" + comments +
          "\n lda a1\nlate = 1\n",
  };
  for (const std::string& source : cases) {
    ExpectSameBothWays(source);
    EXPECT_EQ(RunWith(source, true, true).result, 0);
  }
}

// The same storage directly: each reading comes back for its own start
// only, after any distance, and a full store keeps no more.
TEST(PlainLines, KeptReadingsComeBackByStart) {
  const std::uint32_t starts[] = {0, 9, 65544, 65545, 131081, 200000, 4000000000u, 4000000001u};
  const std::uint32_t others[] = {1, 65543, 131080, 199999, 3999999999u};
  kroma::AsmEngine engine;
  engine.mainLineCapacity_ = 10;
  ASSERT_TRUE(engine.mainLines_.Allocate(engine.mainLineCapacity_ * sizeof(kroma::PlainLine)));
  for (std::uint32_t i = 0; i < std::size(starts); ++i) {
    kroma::PlainLine line{};
    line.op = static_cast<std::uint8_t>(i + 1);
    line.length = static_cast<std::uint16_t>(i);
    engine.KeepMainLine(starts[i], line);
  }
  // With the marks before 131081, 200000 and 4000000000 the store is full:
  // the last reading is not kept.
  EXPECT_EQ(engine.mainLineCount_, 10u);
  engine.mainLineNext_ = engine.mainLineBase_ = 0;  // as a pass starts
  for (std::uint32_t i = 0, o = 0; i < std::size(starts); ++i) {
    kroma::PlainLine line{};
    while (o < std::size(others) && others[o] < starts[i]) EXPECT_FALSE(engine.TakeMainLine(others[o++], line));
    if (i + 1 == std::size(starts)) {
      EXPECT_FALSE(engine.TakeMainLine(starts[i], line));
      break;
    }
    ASSERT_TRUE(engine.TakeMainLine(starts[i], line)) << starts[i];
    EXPECT_EQ(line.op, i + 1);
    EXPECT_EQ(line.length, i);
    EXPECT_FALSE(engine.TakeMainLine(starts[i], line));  // taken once
  }
}

// A name's offset in the line is kept in a few bits: one that lies further
// into the line takes the general way, with the same result.
TEST(PlainLines, NamesFarIntoTheLine) {
  for (int blanks : {400, 503, 504, 505, 600, 1900})
    ExpectSameBothWays("* = $1000\nlab" + std::string(static_cast<std::size_t>(blanks), ' ') + "lda fwd,x\nfwd\n");
}

// A long program of mixed lines, forward and backward references, as real
// sources have them; any difference in the opcode log or symbols shows.
TEST(PlainLines, MixedProgramMatchesTheGeneralParser) {
  const char* const forms[] = {" lda #$%02x", " sta $d0%02x", " ldx $%02x", " inc $04%02x,x", " dey",
                               " adc ($%02x),y", " lda l%d", " jsr l%d", " bne l%d", " ldy l%d,x",
                               " jmp (l%d)", " cmp #%d ; note", "\tora\t$%02x,y", " sta ($%02x,x)"};
  std::string source = "* = $0801\n";
  std::uint32_t seed = 12345;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int i = 0; i < 3000; ++i) {
    if (i % 7 == 0) source += "l" + std::to_string(i) + (i % 3 ? "\n" : " nop\n");
    const char* form = forms[next() % (sizeof forms / sizeof forms[0])];
    char line[64];
    // References stay near, so that branches reach; both directions.
    const int target = std::clamp((i / 7) * 7 + 7 * (static_cast<int>(next() % 5) - 2), 0, 2996);
    const bool names = std::string(form).find("l%d") != std::string::npos;
    std::snprintf(line, sizeof line, form, names ? target : static_cast<int>(next() % 256));
    source += line;
    source += '\n';
  }
  ExpectSameBothWays(source);
  // Both passes ran.
  EXPECT_EQ(RunWith(source, true, true).result, 0);
}

// The second pass takes the first's reading of a main-text line only where
// the line still reads the same: a label read before any macro existed, lines
// one pass skips and the other runs, rounds, and lines behind a macro call.
TEST(PlainLines, SecondPassRereadsLinesThatChangedMeaning) {
  const char* const cases[] = {
      "lab nop\nm .macro\n nop\n.endmacro\n m\nlab2 lda #1\n",
      "x lda #1\nx .macro\n nop\n.endmacro\n",
      "m2 lda #2\nm2\n m2\nm2 .macro\n rts\n.endmacro\n",
      ".if defined(\"late\")\nl1 lda #1\n.else\nl2 ldx #2\n lda l2\n.endif\nafter nop\n lda after\nlate = 1\n",
      ".if * < $1004\n nop\n nop\n.endif\n jmp fwd\nfwd lda #3\n",
      ".rep 3 : i\nr lda #i\n sta $d020\n.endrep\n lda r\n",
      "m .macro p\n lda #p\n.endmacro\n m 1\n lda #2\n m 3\n",
  };
  for (const char* text : cases) ExpectSameBothWays(std::string("* = $1000\n") + text);
  // Lines this short are kept only for the first part of the text.
  std::string tiny = "* = $1000\n";
  for (int i = 0; i < 300; ++i) tiny += i % 3 ? "inx\n" : "l" + std::to_string(i) + "\n";
  tiny += "lda l3\nlda l297\n";
  ExpectSameBothWays(tiny);
}

// The program hands the engine its own buffer: line ends are made LF in
// place, and the result is the copy's.
TEST(PlainLines, InPlaceRunMatchesTheCopy) {
  const std::u16string texts[] = {
      u"\uFEFF* = $1000\r\nlab lda #1\r\n\tsta $d020\r bne lab\r\n",
      u"* = $1000\r\r nop\rx\r\n lda x\r",
      u"* = $1000\n lda #1\n nop",
      u"",
  };
  for (const std::u16string& text : texts) {
    kroma::AsmEngine copied;
    const int copiedResult = copied.Assemble(text, u"t.s");
    std::u16string buffer = text;
    kroma::AsmEngine inPlace;
    const int inPlaceResult = inPlace.AssembleInPlace(buffer.data(), buffer.size(), u"t.s");
    EXPECT_EQ(inPlaceResult, copiedResult);
    EXPECT_EQ(inPlace.Messages(), copied.Messages());
    EXPECT_EQ(inPlace.SymbolDump(), copied.SymbolDump());
    ASSERT_EQ(inPlace.Blocks().size(), copied.Blocks().size());
    for (std::size_t i = 0; i < copied.Blocks().size(); ++i) {
      EXPECT_EQ(inPlace.Blocks()[i].address, copied.Blocks()[i].address);
      EXPECT_EQ(inPlace.Blocks()[i].data, copied.Blocks()[i].data);
    }
  }
  // The text only shrinks, and stays terminated.
  std::u16string buffer = u"* = $1000\r\n nop\r\n";
  kroma::AsmEngine engine;
  EXPECT_EQ(engine.AssembleInPlace(buffer.data(), buffer.size(), u"t.s"), 0);
  EXPECT_EQ(std::u16string(buffer.c_str()), u"* = $1000\n nop\n");
  ASSERT_EQ(engine.Blocks().size(), 1u);
  EXPECT_EQ(engine.Blocks()[0].data, std::vector<std::uint8_t>{0xEA});
}

}  // namespace

// A round's id names the line it started from: the first round the loop's
// own line, the others the end of the round before. Rounds count that line
// once, however many they are.
TEST(PlainLines, RoundIdsNameTheLineTheRoundStartedFrom) {
  const std::string source =
      "* = $1000\n.rep 3 : r\n nop\n.private\nl nop\n jmp l\n.public\n.endrep\n"
      ".rep 2\n.private\nq nop\n.public\n.endrep\n";
  for (bool plainLines : {true, false}) {
    const AsmRun run = RunWith(source, plainLines, plainLines);
    EXPECT_EQ(run.result, 0);
    for (const char* name : {"r:t:2-0:0@l", "r:t:8-1:0@l", "r:t:8-2:0@l", "r:t:9-0:0@q", "r:t:13-1:0@q"})
      EXPECT_NE(run.dump.find(name), std::string::npos) << name << "\n" << run.dump;
  }
}
