// .include, .insert and .load through the assembler component, over a real
// folder of files and the input filters.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/IStringTable.h"
#include "Core/kernel/QvKernel.h"
#include "FilterKernel.h"
#include "asm/Assembler6510.h"
#include "support/TempDir.h"
#include "support/Text.h"

namespace kroma::test {

using namespace qv;

namespace {

struct AsmResult {
  std::vector<std::string> messages;  // without the file-name prefix of the main file
  std::map<std::int32_t, int> memory;  // address -> byte, later blocks win
  std::vector<std::int32_t> blockAddresses;
  // Prints an address that no block wrote as "--", so a gap can be told from a stored 00. With a9
  // at $2000 and nothing behind it, Bytes(0x2000, 2) gives "a9 --".
  std::string Bytes(std::int32_t from, std::int32_t count) const {
    std::string out;
    for (std::int32_t a = from; a < from + count; ++a) {
      auto it = memory.find(a);
      if (!out.empty()) out += ' ';
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", it == memory.end() ? 0 : it->second);
      out += it == memory.end() ? std::string("--") : std::string(hex);
    }
    return out;
  }
};

class FileDirectives : public ::testing::Test {
 protected:
  // Brings the kernel up before the first test, so a failure there shows apart from the checks.
  static void SetUpTestSuite() { FilterKernel(); }

  // An empty folder name would turn the paths built below into paths at the root of the disk. A
  // fatal failure in SetUp keeps the test body from running.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  // Creates one folder level at most, so the parent of a deeper path must exist already. The
  // result of mkdir is ignored because a second file in the same folder finds it present. The
  // temporary stream closes at the end of its statement, so the content is on disk before the
  // assembler looks for it.
  void Write(const std::string& relative, const std::string& content) {
    const std::size_t slash = relative.rfind('/');
    if (slash != std::string::npos) mkdir((dir_ + "/" + relative.substr(0, slash)).c_str(), 0700);
    std::ofstream(dir_ + "/" + relative, std::ios::binary) << content;
  }

  // Assembles `source` as the main file `mainName` (relative to the folder,
  // or absolute when it starts with "/").
  AsmResult Assemble(const std::string& source, std::vector<std::string> includes = {}, bool withFileSystem = true,
               const std::string& mainName = "main.s") {
    AsmResult run;
    QvPtr<IAssembler> a;
    // A new assembler for each call keeps symbols and messages of an earlier run out of the next
    // one.
    FilterKernel().CreateInstance(a.OutVoid(), kClsAssembler6510, kIidAssembler);
    QvPtr<IFileSystem> fs;
    // Without a file system fs stays null and is handed to SetStreams that way, which is how the
    // tests reach the case where no file can be opened.
    if (withFileSystem) {
      FilterKernel().CreateInstance(fs.OutVoid(), kClsidFileSystem, kIidFileSystem);
      EXPECT_EQ(fs->Open(access::kRead | access::kWrite, qv::test::NativeToVfs(dir_).c_str(), fsopen::kViaRoot), 0);
    }
    // The order of the list matters: folders are added as given, and the search tests rely on the
    // first one winning.
    for (const std::string& inc : includes) a->AddIncludePath(qv::test::NativeToVfs(dir_ + "/" + inc).c_str());
    const std::u16string name = qv::test::U16(mainName);
    // The main source lives in memory and is not written to the folder. Only its name ties it to a
    // place, and that place decides which files count as its neighbours.
    QvPtr<IFile> src = MemoryWith<IFile>(source, nullptr);
    src->SetName(name.c_str(), namekind::kNative);
    QvPtr<IFile> out = MemoryWith<IFile>("", u"out.obj");
    a->SetStreams(src.Get(), out.Get(), fs.Get());
    a->Assemble();
    QvPtr<IStringTable> table;
    a->GetMessages(table.Out());
    // The table is read from index 1 up to and including the count. A null table leaves the
    // message list empty.
    for (std::int32_t i = 1; table && i <= table->CountUsed(1); ++i) {
      std::string line = qv::test::U8(table->Get(i));
      // Removes the name only at the start of a line, so "main.s(1) : ..." becomes "(1) : ..."
      // while a message from an included file keeps its own name, as in "sub/bad.s(2) : ...".
      if (line.rfind(mainName, 0) == 0) line = line.substr(mainName.size());
      run.messages.push_back(line);
    }
    // The cast relies on the kernel having created exactly this class, because blocks are read
    // from the engine and not through the interface. The bytes are copied out while the assembler
    // is still alive.
    for (const OutputBlock& b : static_cast<Assembler6510*>(a.Get())->Engine()->Blocks()) {
      run.blockAddresses.push_back(static_cast<std::int32_t>(b.address));
      // Blocks are stored in engine order, so a later block replaces earlier bytes at the same
      // address.
      for (std::size_t i = 0; i < b.data.size(); ++i) run.memory[static_cast<std::int32_t>(b.address + i)] = b.data[i];
    }
    return run;
  }

  // Must stay declared above dir_, whose initializer reads it; members are initialized in
  // declaration order.
  qv::test::TempDir temp_;
  std::string dir_ = temp_.Native();
};

using Lines = std::vector<std::string>;

}  // namespace

// The byte in each file tells which copy was chosen. x.s exists in both include folders and the
// first listed wins, y.s is found only in the second, and z.s beside the main file beats the copy
// in one. n.s finds m.s in its own folder, not in the main one.
TEST_F(FileDirectives, IncludeSearchOrder) {
  Write("one/x.s", ".byte 1\n");
  Write("two/x.s", ".byte 2\n");
  Write("two/y.s", ".byte 3\n");
  Write("z.s", ".byte 4\n");
  Write("one/z.s", ".byte 5\n");
  Write("sub/n.s", ".include \"m.s\"\n");
  Write("sub/m.s", ".byte 6\n");
  const std::string source =
      "* = $1000\n.include \"x.s\"\n.include \"y.s\"\n.include \"z.s\"\n.include \"sub/n.s\"\n";
  AsmResult r = Assemble(source, {"one", "two"});
  EXPECT_EQ(r.messages, Lines{});
  EXPECT_EQ(r.Bytes(0x1000, 4), "01 03 04 06");

  // The main file named by its absolute native path finds its neighbours too.
  r = Assemble(source, {"one", "two"}, true, dir_ + "/main.s");
  EXPECT_EQ(r.messages, Lines{});
  EXPECT_EQ(r.Bytes(0x1000, 4), "01 03 04 06");
}

TEST_F(FileDirectives, IncludeErrors) {
  Write("sub/bad.s", "nop\n bogus!\n");
  Write("self.s", ".include \"self.s\"\n");
  // The second line names the file correctly but has text behind it, so it reports that and not
  // the error inside the file. The third line reaches the file, whose error carries its own name
  // and line number.
  AsmResult r = Assemble(".include \"nope.s\"\n.include \"sub/bad.s\" x\n.include \"sub/bad.s\"\n");
  EXPECT_EQ(r.messages, (Lines{"(1) : Error I5133: can't access/read 'nope.s'", "(2) : Error I5124: unexpected characters",
                               "sub/bad.s(2) : Error I5101: syntax error"}));

  r = Assemble(".include \"self.s\"\n");
  // The first inclusion succeeds and the nested one is refused at once, so the recursion ends with
  // a single message, placed in self.s.
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0], "self.s(1) : Error I5133: can't access/read 'self.s'");

  r = Assemble(".include \"z.s\"\n", {}, false);
  EXPECT_EQ(r.messages, Lines{"(1) : Error I5133: can't access/read 'z.s'"});
}

// The first two bytes of a program file are its load address, low byte first: 01 08 is $0801. The
// explicit string lengths keep the embedded zero bytes.
TEST_F(FileDirectives, LoadAndInsertProgramFiles) {
  Write("prog.prg", std::string("\x01\x08\xa9\x00\x60", 5));
  Write("bin/prog.prg", std::string("\x00\x20\xea", 3));
  AsmResult r = Assemble("* = $1000\n.load \"prog.prg\"\n.byte $ff\n");
  EXPECT_EQ(r.messages, Lines{});
  // .load places the three bytes at the file's own address and leaves the program counter behind
  // them, so $ff follows at $0804 and not at $1000.
  EXPECT_EQ(r.Bytes(0x0801, 4), "a9 00 60 ff");

  r = Assemble("* = $1000\n.insert \"prog.prg\"\n.byte $ff\n");
  EXPECT_EQ(r.messages, Lines{});
  // .insert drops the address and places the data at the current program counter.
  EXPECT_EQ(r.Bytes(0x1000, 4), "a9 00 60 ff");

  // Found beside the main file even from an included file in another folder.
  Write("sub/inc.s", ".insert \"prog.prg\"\n");
  r = Assemble("* = $1000\n.include \"sub/inc.s\"\n");
  EXPECT_EQ(r.messages, Lines{});
  EXPECT_EQ(r.Bytes(0x1000, 3), "a9 00 60");
}

TEST_F(FileDirectives, GetAndSetOptions) {
  Write("prog.prg", std::string("\x01\x08\xa9\x00\x60", 5));
  AsmResult r = Assemble("* = $1000\n.insert \"prog.prg\" flg_silent get.addr(a) get.end e get.size.base s flg_query\n"
                   ".word a, e, s\n");
  EXPECT_EQ(r.messages, Lines{});
  // The get options report the file's own addresses, although the data went to $1000. The end is
  // the last byte, not the one after it: $0801 plus 3 bytes gives $0803.
  EXPECT_EQ(r.Bytes(0x1003, 6), "01 08 03 08 03 00");

  r = Assemble("* = $1000\n.insert \"prog.prg\" set.offs 2\n.load \"prog.prg\" set.addr ($2000) set.size 1\n");
  EXPECT_EQ(r.messages, Lines{});
  // An offset of 2 skips a9 and 00, so only 60 is left to insert.
  EXPECT_EQ(r.Bytes(0x1000, 2), "60 --");
  EXPECT_EQ(r.Bytes(0x2000, 2), "a9 --");

  // A private scope's get stores into the symbol it made there.
  r = Assemble("* = $1000\nscope .private\n.insert \"prog.prg\" get.size n\n.byte n\n.public\n");
  EXPECT_EQ(r.messages, Lines{});
  EXPECT_EQ(r.Bytes(0x1003, 1), "03");

  // The end of a block moved to the top of the 32-bit range wraps.
  r = Assemble("* = $1000\n.insert \"prog.prg\" set.addr ($7fffffff) get.end e\n* = $1000\n.word e & $ffff, (e >> 16) & $ffff\n");
  EXPECT_EQ(r.messages, Lines{});
  // Three bytes from $7fffffff end at $80000001, stored as the low word 0001 and the high word
  // 8000. The second * = $1000 makes these four bytes cover the inserted ones.
  EXPECT_EQ(r.Bytes(0x1000, 4), "01 00 00 80");

  // The program file has three data bytes, so a size of 4 asks for one too many.
  struct Case {
    const char* options;
    const char* message;
  } cases[] = {
      {"set.size 4", "(1) : Error I5118: used operand out of range"},
      {"set.offs -1", "(1) : Error I5118: used operand out of range"},
      {"get.bogus x", "(1) : Error I5108: syntax error near 'bogus'"},
      {"set.addr.other 1", "(1) : Error I5108: syntax error near 'addr'"},
      {"frobnicate", "(1) : Error I5101: syntax error"},
      {"get addr", "(1) : Error I5101: syntax error"},
      {"c6.gfx.koala", "(1) : Error I5101: syntax error"},
  };
  for (const Case& c : cases) {
    r = Assemble(std::string(".insert \"prog.prg\" ") + c.options + "\n");
    EXPECT_EQ(r.messages, Lines{c.message}) << c.options;
    // A refused option must leave no bytes behind, not just a message.
    EXPECT_TRUE(r.memory.empty()) << c.options;
  }
}

TEST_F(FileDirectives, FormatsAndFailures) {
  // The address $6000 is followed by 10001 bytes, enough for parts of 8000, 1000 and 1000 bytes.
  std::string koala = std::string("\x00\x60", 2) + std::string(10001, '\x11');
  Write("pic.koa", koala);
  Write("one.prg", "\x01");
  Write("data.bin", "xyz");
  // The fields are big-endian: data offset $76, load address 0, init $c010, play $c020, then 5 and
  // 3 for the two counts read below. The zeros fill the header to 118 bytes, which is $76. With
  // load address 0, the data starts with the real one, $c000, low byte first.
  std::string sid = "PSID" + std::string("\x00\x02\x00\x76\x00\x00\xc0\x10\xc0\x20\x00\x05\x00\x03", 14) +
                    std::string(100, '\0') + std::string("\x00\xc0\xaa", 3);
  Write("tune.sid", sid);

  AsmResult r = Assemble(".load \"pic.koa\" c64.gfx.koala get.addr.vram v get.addr.colors c\n* = $1000\n.word v, c\n");
  EXPECT_EQ(r.messages, Lines{});
  EXPECT_EQ(r.Bytes(0x6000, 1), "11");
  // The parts lie back to back: $6000 + 8000 is $7f40, and another 1000 gives $8328.
  EXPECT_EQ(r.Bytes(0x1000, 4), "40 7f 28 83");

  r = Assemble(".load \"tune.sid\" psid get.init i get.play p get.sscnt n get.sdef d\n* = $1000\n.word i, p\n.byte n, d\n");
  EXPECT_EQ(r.messages, Lines{});
  EXPECT_EQ(r.Bytes(0xc000, 2), "aa --");
  EXPECT_EQ(r.Bytes(0x1000, 6), "10 c0 20 c0 05 03");

  r = Assemble("* = $1000\n.insert \"data.bin\" raw\n");
  // The raw format keeps the first two bytes as data instead of taking them as an address.
  EXPECT_EQ(r.Bytes(0x1000, 3), "78 79 7a");

  // Format names are case-sensitive, so the upper-case spelling fails just like an unknown one.
  // one.prg has a single byte, too short for a load address.
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {".load \"pic.koa\" c64.gfx.unknown", "(1) : Error I5104: general error code 01000006"},
      {".load \"pic.koa\" c64.GFX.KOALA", "(1) : Error I5104: general error code 01000006"},
      {".load \"one.prg\"", "(1) : Error I5135: file 'one.prg' is invalid"},
      {".insert \"data.bin\" img", "(1) : Error I5104: general error code 01000016"},
      {".load \"missing.prg\"", "(1) : Error I5133: can't access/read 'missing.prg'"},
      // A raw file sits at address 0, where .load cannot place it.
      {".load \"data.bin\" raw", "(1) : Error I5135: file 'data.bin' is invalid"},
  };
  for (const Case& c : cases) {
    r = Assemble(std::string(c.line) + "\n");
    EXPECT_EQ(r.messages, Lines{c.message}) << c.line;
    EXPECT_TRUE(r.memory.empty()) << c.line;
  }
}

}  // namespace kroma::test
