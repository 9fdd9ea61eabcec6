// Instruction encoding: every mnemonic in every addressing form, the zero-page
// choice, branch offsets and the operand errors.
#include <gtest/gtest.h>

#include <set>

#include "AsmTestSupport.h"

using namespace kroma::test;

namespace {

// One mnemonic with its expected bytes, where column f belongs to kOperands[f], so the two orders
// must stay in step. A column stands for how the operand is written, not for the mode that is
// chosen: `lda $12,y` has no zero-page form and is expected as b9 12 00, with a zero high byte.
struct OpcodeRow {
  const char* mnemonic;
  const char* bytes[12];  // "" where the form does not exist
};

// Written as: abs, abs,x, abs,y, zp, zp,x, zp,y, #imm, implied, a, (ind), (zp,x), (zp),y.
const char* const kOperands[12] = {"$1234", "$1234,x", "$1234,y", "$12",      "$12,x",    "$12,y",
                                   "#$12",  "",        "a",       "($1234)", "($12,x)", "($12),y"};

// Cross-checked against an independent 6502 assembler.
const OpcodeRow kTable[] = {
    {"adc", {"6d 34 12", "7d 34 12", "79 34 12", "65 12", "75 12", "79 12 00", "69 12", "", "", "", "61 12", "71 12"}},
    {"sbc", {"ed 34 12", "fd 34 12", "f9 34 12", "e5 12", "f5 12", "f9 12 00", "e9 12", "", "", "", "e1 12", "f1 12"}},
    {"and", {"2d 34 12", "3d 34 12", "39 34 12", "25 12", "35 12", "39 12 00", "29 12", "", "", "", "21 12", "31 12"}},
    {"ora", {"0d 34 12", "1d 34 12", "19 34 12", "05 12", "15 12", "19 12 00", "09 12", "", "", "", "01 12", "11 12"}},
    {"asl", {"0e 34 12", "1e 34 12", "", "06 12", "16 12", "", "", "0a", "0a", "", "", ""}},
    {"lsr", {"4e 34 12", "5e 34 12", "", "46 12", "56 12", "", "", "4a", "4a", "", "", ""}},
    {"rol", {"2e 34 12", "3e 34 12", "", "26 12", "36 12", "", "", "2a", "2a", "", "", ""}},
    {"ror", {"6e 34 12", "7e 34 12", "", "66 12", "76 12", "", "", "6a", "6a", "", "", ""}},
    {"dec", {"ce 34 12", "de 34 12", "", "c6 12", "d6 12", "", "", "", "", "", "", ""}},
    {"dex", {"", "", "", "", "", "", "", "ca", "", "", "", ""}},
    {"dey", {"", "", "", "", "", "", "", "88", "", "", "", ""}},
    {"eor", {"4d 34 12", "5d 34 12", "59 34 12", "45 12", "55 12", "59 12 00", "49 12", "", "", "", "41 12", "51 12"}},
    {"inc", {"ee 34 12", "fe 34 12", "", "e6 12", "f6 12", "", "", "", "", "", "", ""}},
    {"inx", {"", "", "", "", "", "", "", "e8", "", "", "", ""}},
    {"iny", {"", "", "", "", "", "", "", "c8", "", "", "", ""}},
    {"bit", {"2c 34 12", "", "", "24 12", "", "", "", "", "", "", "", ""}},
    {"cmp", {"cd 34 12", "dd 34 12", "d9 34 12", "c5 12", "d5 12", "d9 12 00", "c9 12", "", "", "", "c1 12", "d1 12"}},
    {"cpx", {"ec 34 12", "", "", "e4 12", "", "", "e0 12", "", "", "", "", ""}},
    {"cpy", {"cc 34 12", "", "", "c4 12", "", "", "c0 12", "", "", "", "", ""}},
    {"clc", {"", "", "", "", "", "", "", "18", "", "", "", ""}},
    {"sec", {"", "", "", "", "", "", "", "38", "", "", "", ""}},
    {"cld", {"", "", "", "", "", "", "", "d8", "", "", "", ""}},
    {"sed", {"", "", "", "", "", "", "", "f8", "", "", "", ""}},
    {"cli", {"", "", "", "", "", "", "", "58", "", "", "", ""}},
    {"sei", {"", "", "", "", "", "", "", "78", "", "", "", ""}},
    {"clv", {"", "", "", "", "", "", "", "b8", "", "", "", ""}},
    {"brk", {"", "", "", "", "", "", "", "00", "", "", "", ""}},
    {"jmp", {"4c 34 12", "", "", "4c 12 00", "", "", "", "", "", "6c 34 12", "", ""}},
    {"jsr", {"20 34 12", "", "", "20 12 00", "", "", "", "", "", "", "", ""}},
    {"nop", {"", "", "", "", "", "", "", "ea", "", "", "", ""}},
    {"rti", {"", "", "", "", "", "", "", "40", "", "", "", ""}},
    {"rts", {"", "", "", "", "", "", "", "60", "", "", "", ""}},
    {"lda", {"ad 34 12", "bd 34 12", "b9 34 12", "a5 12", "b5 12", "b9 12 00", "a9 12", "", "", "", "a1 12", "b1 12"}},
    {"ldx", {"ae 34 12", "", "be 34 12", "a6 12", "", "b6 12", "a2 12", "", "", "", "", ""}},
    {"ldy", {"ac 34 12", "bc 34 12", "", "a4 12", "b4 12", "", "a0 12", "", "", "", "", ""}},
    {"sta", {"8d 34 12", "9d 34 12", "99 34 12", "85 12", "95 12", "99 12 00", "", "", "", "", "81 12", "91 12"}},
    {"stx", {"8e 34 12", "", "", "86 12", "", "96 12", "", "", "", "", "", ""}},
    {"sty", {"8c 34 12", "", "", "84 12", "94 12", "", "", "", "", "", "", ""}},
    {"tax", {"", "", "", "", "", "", "", "aa", "", "", "", ""}},
    {"tay", {"", "", "", "", "", "", "", "a8", "", "", "", ""}},
    {"txa", {"", "", "", "", "", "", "", "8a", "", "", "", ""}},
    {"tya", {"", "", "", "", "", "", "", "98", "", "", "", ""}},
    {"pha", {"", "", "", "", "", "", "", "48", "", "", "", ""}},
    {"php", {"", "", "", "", "", "", "", "08", "", "", "", ""}},
    {"pla", {"", "", "", "", "", "", "", "68", "", "", "", ""}},
    {"plp", {"", "", "", "", "", "", "", "28", "", "", "", ""}},
    {"txs", {"", "", "", "", "", "", "", "9a", "", "", "", ""}},
    {"tsx", {"", "", "", "", "", "", "", "ba", "", "", "", ""}},};

}  // namespace

TEST(AsmEncoder, EveryMnemonicInEveryForm) {
  // Set only after the loop, from the opcodes found in the table.
  int opcodes = 0;
  for (const OpcodeRow& row : kTable) {
    for (int f = 0; f < 12; ++f) {
      // With 48 rows and 12 operands this makes 576 separate assemblies. For the implied form the
      // operand is empty, and the line ends in a blank.
      const std::string line = std::string(row.mnemonic) + " " + kOperands[f];
      AsmRun r = Assemble("* = $1000\n " + line + "\n");
      const std::string expected = row.bytes[f];
      // An empty column means the form must be refused: no bytes and exactly one message with a
      // number from I5100 to I5199. The particular number is not fixed, since it depends on the
      // form.
      if (expected.empty()) {
        EXPECT_EQ(r.bytes, "") << line;
        // Must be an ASSERT, because the next line reads messages[0].
        ASSERT_EQ(r.messages.size(), 1u) << line;
        EXPECT_NE(r.messages[0].find(": Error I51"), std::string::npos) << line << ": " << r.messages[0];
      } else {
        EXPECT_EQ(r.bytes, expected) << line;
        EXPECT_TRUE(r.messages.empty()) << line << ": " << r.messages[0];
      }
    }
  }
  // 48 rows here and the 8 branches make the 56 mnemonics and 151 opcodes.
  std::set<std::string> distinct;
  // The first two characters of each entry are the opcode byte. The set counts repeats once, such
  // as 0a for both `asl` and `asl a`, or b9 for `lda $1234,y` and `lda $12,y`.
  for (const OpcodeRow& row : kTable)
    for (const char* bytes : row.bytes)
      if (*bytes) distinct.insert(std::string(bytes).substr(0, 2));
  // The table has to supply 143 distinct opcodes, because the branches have no rows in it. Their 8
  // are added as a number here and are assembled in the Branches test.
  opcodes = static_cast<int>(distinct.size()) + 8;
  EXPECT_EQ(opcodes, 151);
}

TEST(AsmEncoder, Branches) {
  // The offset counts from the address after the two-byte branch. At $1000, `bcc l` jumps back to
  // itself with -2, or fe; at $1002, `bcs l` needs -4, or fc. The last two cases are the limits:
  // $1000 - 126 lies 128 below $1002 and gives 80, and $1002 + 127 gives 7f.
  struct Case {
    const char* source;
    const char* bytes;
  } cases[] = {
      {"* = $1000\nl bcc l\nbcs l\nbeq l\nbne l\nbmi l\nbpl l\nbvc l\nbvs l",
       "90 fe b0 fc f0 fa d0 f8 30 f6 10 f4 50 f2 70 f0"},
      {"* = $1000\nbne t\nt rts", "d0 00 60"},
      {"* = $1000\nbne $1000 - 126", "d0 80"},  // -128
      {"* = $1000\nbne $1002 + 127", "d0 7f"},
  };
  for (const Case& c : cases) {
    AsmRun r = Assemble(c.source);
    EXPECT_EQ(r.bytes, c.bytes) << c.source;
    EXPECT_TRUE(r.messages.empty()) << c.source;
  }
  // The first target is one step past the limit of 127. The second is too far whether or not the
  // failed first branch still takes up its two bytes: the distance is -131 or -129, and both are
  // below -128. Each branch reports its own line.
  AsmRun far = Assemble("* = $1000\nbne $1002 + 128\nbne $1000 - 127");
  EXPECT_EQ(Lines(far), (std::vector<std::string>{"(2) : Error I5120: branch out of range",
                                                  "(3) : Error I5120: branch out of range"}));
}

TEST(AsmEncoder, OperandForms) {
  // The value decides on zero page, not the number of digits, so $0010 gives a5 10. An opening
  // parenthesis does not make an operand indirect by itself: `(1+1)*(2+2)` is the plain address 8
  // and gives a5 08. `ldx` has a zero-page form with y and `lda` has none, hence b6 10 against b9
  // 10 00. `#<-1` takes the low byte of -1, which is ff.
  struct Case {
    const char* line;
    const char* bytes;
  } cases[] = {
      {"lda $10", "a5 10"},
      {"lda $0010", "a5 10"},
      {"lda $1234", "ad 34 12"},
      {"lda $10,y", "b9 10 00"},
      {"ldx $10,y", "b6 10"},
      {"lda $10,X", "b5 10"},
      {"lda $1234,Y", "b9 34 12"},
      {"jmp ($1234)", "6c 34 12"},
      {"asl", "0a"},
      {"asl a", "0a"},
      {"lda ($20),y", "b1 20"},
      {"lda ($20,x)", "a1 20"},
      {"lda #<-1", "a9 ff"},
      {"lda #(2+3)*2", "a9 0a"},
      {"lda #($10)", "a9 10"},
      {"lda (1+1)*(2+2)", "a5 08"},
      {"lda  #  1", "a9 01"},
  };
  for (const Case& c : cases) {
    // The line has no line end after it, so this also covers a last line that simply stops at the
    // end of the source.
    AsmRun r = Assemble(std::string("* = $1000\n") + c.line);
    EXPECT_EQ(r.bytes, c.bytes) << c.line;
    if (*c.bytes) {
      EXPECT_TRUE(r.messages.empty()) << c.line;
    }
  }
}

TEST(AsmEncoder, OperandErrors) {
  // Operands that do not fit are refused, not cut down: `stx` has only a zero-page form with y, so
  // $1234,y is an error. A blank after the comma is a syntax error too, although blanks around `#`
  // are accepted in OperandForms.
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"stx $1234,y", "Error I5117: required instruction form doesn't exists"},
      {"lda ($20),x", "Error I5108: syntax error near 'x'"},
      {"lda #-1", "Error I5118: used operand out of range"},
      {"lda #256", "Error I5118: used operand out of range"},
      {"lda #", "Error I5119: missing instruction operand"},
      {"nop 1", "Error I5117: required instruction form doesn't exists"},
      {"rts 1", "Error I5117: required instruction form doesn't exists"},
      {"lda #1,x", "Error I5110: immediate address mysmatch"},
      {"lda $10,a", "Error I5109: register 'a' is not allowed to use"},
      {"lda $10,z", "Error I5108: syntax error near 'z'"},
      {"lda ,x", "Error I5108: syntax error near 'x'"},
      {"lda ($20,y)", "Error I5108: syntax error near 'y'"},
      {"lda $10, x", "Error I5101: syntax error"},
      {"lda $10000", "Error I5118: used operand out of range"},
      {"lda -1", "Error I5118: used operand out of range"},
      {"lda ($20", "Error I5114: expecting ')'"},
      {"lda (1)+($20,x)", "Error I5101: syntax error"},
  };
  for (const Case& c : cases) {
    AsmRun r = Assemble(std::string("* = $1000\n") + c.line);
    // Exactly one message is allowed, so a bad operand must not cause a second one, and the check
    // also guards the access to the first entry.
    ASSERT_EQ(r.messages.size(), 1u) << c.line;
    EXPECT_EQ(Lines(r)[0], std::string("(2) : ") + c.message) << c.line;
    EXPECT_EQ(r.bytes, "") << c.line;
  }
}

TEST(AsmEncoder, CapitalisedMnemonicIsALabel) {
  // Mnemonics are recognised in lower case only, so `LDA` becomes a label and `rts` is the
  // instruction on the line. The index registers differ: `$10,X` and `$1234,Y` are accepted in
  // OperandForms.
  AsmRun r = Assemble("* = $1000\nLDA rts\n");
  EXPECT_EQ(r.bytes, "60");
  EXPECT_NE(r.dump.find("LDA"), std::string::npos);
  // "asl A" reads A as a symbol.
  AsmRun s = Assemble("A = $20\n* = $1000\nasl A\n");
  EXPECT_EQ(s.bytes, "06 20");
}
