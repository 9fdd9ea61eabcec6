// Assembling with the built program: the outputs of every format, where they
// go, the overwrite prompt, the symbol dump, include directories, and the
// rule that no output ever replaces the source.
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KromaProcess.h"

namespace e2e {
namespace {

// The origin $c000 matters to the image and native formats, whose expected bytes hold it as 00 c0;
// the raw and text outputs leave it out.
const std::string kSmall = " * = $c000\n lda #1\n sta $d020\n rts\n";
// kSmall assembled: `lda #1` is a9 01, `sta $d020` is 8d 20 d0 with the address low byte first,
// and `rts` is 60. No byte is zero, so the plain literal keeps all six.
const std::string kCode = "\xa9\x01\x8d\x20\xd0\x60";

// Builds a string from numbers so that zero bytes survive; a plain literal would end at its first
// NUL when turned into a std::string.
std::string Bytes(std::initializer_list<unsigned> values) {
  std::string s;
  for (unsigned v : values) s.push_back(static_cast<char>(v));
  return s;
}

class Assemble : public KromaProcess {
 protected:
  void SetUp() override {
    KromaProcess::SetUp();
    // A skip in the base SetUp returns only from that function, so this one still runs on. Without
    // the check the source would be written before work_ has been set.
    if (!IsSkipped()) WriteFile("small.ass", kSmall);
  }
};

TEST_F(Assemble, EveryFormatWritesItsBytesBesideTheSource) {
  struct Case {
    const char* alias;
    const char* file;
    std::string bytes;
  };
  // An image is the raw code behind its load address, $c000 as 00 c0. That literal starts with a
  // NUL, hence the explicit length of 2.
  const std::vector<Case> cases = {
      {"image", "small.bin", std::string("\x00\xc0", 2) + kCode},
      {"raw", "small.raw", kCode},
      {"text", "small.h", "\n\nuintb small[]={\n\n    0xa9,0x01,0x8d,0x20,0xd0,0x60\n};\n"},
  };
  // Each case writes a file of its own, so none can pass on what an earlier case left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias);
    const RunResult r = Run({"--nologo", "-e", c.alias, "small.ass"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(c.file), c.bytes);
  }
}

// Microseconds since 1970 (UTC) now.
std::int64_t NowMicros() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The cast comes before the multiplication, so the product is computed in 64 bits whatever the
  // width of time_t.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

TEST_F(Assemble, NativeIsTheDefaultFormat) {
  // The creation time is local time: the zone's offset is in it.
  struct Zone {
    // POSIX zone strings count hours west of UTC, so "XXX-2" is two hours ahead and its offset is
    // positive: 7,200,000,000 microseconds, too large for a 32-bit int.
    const char* tz;
    std::int64_t offset;
  };
  for (const Zone zone : {Zone{"UTC0", 0}, Zone{"XXX-2", 2LL * 3600 * 1000000}}) {
    SCOPED_TRACE(zone.tz);
    // Taken on both sides of the run, so the stored time must fall between the two readings,
    // shifted by the zone.
    const std::int64_t before = NowMicros();
    const RunResult r = Run({"--nologo", "small.ass"}, nullptr, {{"TZ", zone.tz}});
    const std::int64_t after = NowMicros();
    EXPECT_EQ(r.status, 0);
    std::string native = ReadFile("small.obj");
    // 20 + 16 + 12 + 8 + 8 + 6 bytes, the pieces of `expected` below. This has to stop the test on
    // failure, because the loop after it reads bytes 48 to 55 directly.
    ASSERT_EQ(native.size(), 70u);
    std::int64_t created = 0;
    // The time is stored low byte first, so the loop goes from byte 55 down to 48 and shifts as it
    // goes. The unsigned cast keeps bytes of 0x80 and above from being sign-extended over the
    // higher bits.
    for (int i = 7; i >= 0; --i) created = created << 8 | static_cast<unsigned char>(native[48 + i]);
    constexpr std::int64_t kSlack = 1000000;  // a clock of coarser grain
    EXPECT_GE(created, before + zone.offset - kSlack);
    EXPECT_LE(created, after + zone.offset + kSlack);
    // The eight time bytes are copied from the output itself, since they differ from run to run
    // and were checked above. Every other byte must match exactly.
    const std::string expected =
        Bytes({0x00, 0x01, 0x00, 0x00, 0x15, 0x14, 0x02, 0x0a, 0x46, 0x00, 0x00, 0x00,
               0x0a, 0xb7, 0x71, 0xdd, 0x59, 0x35, 0x6b, 0xa3}) +
        "-=kroma_native=-" +
        Bytes({0x01, 0, 0, 0, 0, 0, 0, 0, 0x06, 0, 0, 0}) + native.substr(48, 8) +
        Bytes({0x06, 0, 0, 0, 0x00, 0xc0, 0, 0}) + kCode;
    EXPECT_EQ(native, expected);
  }
}

TEST_F(Assemble, ExampleProgramMatchesItsExpectedOutput) {
  const std::string examples = std::string(KROMA_SOURCE_DIR) + "/examples/";
  // The source is named by its place in the source tree while the output name is relative, so the
  // result lands in the test's work directory.
  const RunResult r = Run({"--nologo", "-e", "image", examples + "hello.ass", "-o", "hello.prg"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  std::ifstream in(examples + "hello.prg.expected", std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that can't be read gives an empty string here, and so does ReadFile for a missing
  // output. Without this check two missing files would compare equal.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ReadFile("hello.prg"), expected);
}

TEST_F(Assemble, AnExistingLongerOutputIsReplacedWhole) {
  // 100 bytes against the 6 of the new output: if the old file were not cut, 94 of the x's would
  // remain after the code.
  WriteFile("small.raw", std::string(100, 'x'));
  EXPECT_EQ(Run({"--nologo", "-e", "raw", "small.ass"}).status, 0);
  EXPECT_EQ(ReadFile("small.raw"), kCode);
}

TEST_F(Assemble, OutputIntoDirectories) {
  MakeDir("existing");
  struct Case {
    const char* option;
    const char* file;
  };
  const std::vector<Case> cases = {
      {"out/deeper/", "out/deeper/small.obj"},  // missing directories are made
      {"existing", "existing/small.obj"},       // an existing directory without the slash
      {"made/named.prg", "made/named.prg"},     // a file name in a missing directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const RunResult r = Run({"--nologo", "small.ass", "-o", c.option});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    // The size is enough to show that the native output arrived at this path, since a missing file
    // reads as 0 bytes. NativeIsTheDefaultFormat checks the contents.
    EXPECT_EQ(ReadFile(c.file).size(), 70u);
  }
}

TEST_F(Assemble, AbsoluteNamesWork) {
  const RunResult r = Run({"--nologo", work_ + "/small.ass", "-e", "raw", "-o", work_ + "/abs.raw"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile("abs.raw"), kCode);
}

TEST_F(Assemble, SafeAsksBeforeOverwriting) {
  struct Case {
    const char* label;
    const char* answer;  // null: standard input is /dev/null
    bool overwritten;
    std::string out;
  };
  const std::string prompt = "Do you want to overwrite 'small.raw' ? [y/n]";
  const std::vector<Case> cases = {
      {"no", "n\n", false, "Aborting...\n"},
      {"yes", "y\n", true, ""},
      {"capital yes is no", "Y\n", false, "Aborting...\n"},
      {"no input at all", nullptr, false, "Aborting...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Put back for each case, because the "yes" case replaces it.
    WriteFile("small.raw", "old");
    const RunResult r = Run({"--nologo", "--safe", "-e", "raw", "small.ass"}, c.answer);
    // rfind with position 0 can match only at the start, so this tests that the output begins with
    // the prompt.
    EXPECT_EQ(r.out.rfind(prompt, 0), 0u) << r.out;
    // Compares what follows the prompt's line. With no newline at all, npos + 1 wraps to 0 and the
    // whole output is compared, which then fails on the prompt text.
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), c.out);
    EXPECT_EQ(ReadFile("small.raw"), c.overwritten ? kCode : "old");
    EXPECT_EQ(r.status, c.overwritten ? 0 : 1);
  }
  // Without an existing output nothing is asked.
  const RunResult r = Run({"--nologo", "--safe", "small.ass"});
  // This run writes small.obj, which no case above has made; the small.raw they leave behind
  // doesn't matter to it.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Assemble, DumpWritesSymbolsAndAnOldDumpGoesWithoutIt) {
  // ptr is $fb and fits in one byte, so the dump marks it as zero page; start2 is $1000 and gets
  // no mark. The dump lists start2 first, as the source does, not by alphabet.
  WriteFile("dump.ass", "start2 = $1000\nptr = $fb\n * = start2\n lda ptr\n");
  RunResult r = Run({"--nologo", "--dump", "dump.ass"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile("dump.sym"), "\n; Symbols dump for dump.ass\n\n"
                                  "start2                                  = $1000\n"
                                  "ptr                                     = $00fb    ; zero page\n");
  // The dump follows the output's name.
  r = Run({"--nologo", "--dump", "dump.ass", "-o", "sub/other.prg"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Exists("sub/other.sym"));

  // The dump.sym of the first run is still there. A run without --dump has to delete it, or it
  // would describe an older output.
  r = Run({"--nologo", "dump.ass"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(Exists("dump.sym"));
}

TEST_F(Assemble, NoOutputEverReplacesTheSource) {
  struct Case {
    const char* label;
    const char* source;
    std::vector<std::string> args;
    std::string out;
  };
  // The dump's name counts even without --dump, because an old dump is then deleted: x.sym
  // assembled to x.obj would lose its source. In the last case the dump name comes from the
  // output, y.prg giving y.sym. The message names the clashing file as the user spelled it.
  const std::vector<Case> cases = {
      {"source named like the output", "x.obj", {"x.obj"}, "kroma: can't create 'x.obj' destination\n"},
      {"output named like the source", "x.ass", {"x.ass", "-o", "./x.ass"},
       "kroma: can't create './x.ass' destination\n"},
      {"source named like the dump", "x.sym", {"x.sym"}, "kroma: can't create 'x.sym' destination\n"},
      {"source named like the dump, dumping", "y.sym", {"--dump", "y.sym", "-o", "y.prg"},
       "kroma: can't create 'y.sym' destination\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(c.source, kSmall);
    std::vector<std::string> args{"--nologo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    // The exit status alone would not show that the source was left whole.
    EXPECT_EQ(ReadFile(c.source), kSmall);
  }
}

// A source that is there but is no file is no missing source, and nothing
// is written for it.
TEST_F(Assemble, ADirectoryAsSourceIsNotReportedMissing) {
  MakeDir("folder.ass");
  RunResult r = Run({"--nologo", "folder.ass"});
  // The wording differs from the "file not found" printed for a name that doesn't exist.
  EXPECT_EQ(r.out, "kroma: folder.ass : not a regular file\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(Exists("folder.obj"));
}

TEST_F(Assemble, AssemblyErrorsArePrintedAndFailTheRun) {
  WriteFile("bad.ass", " * = $1000\n nop\n foo bar\n");
  const RunResult r = Run({"--nologo", "bad.ass"});
  EXPECT_EQ(r.out, "bad.ass(3) : Error I5108: syntax error near 'bar'\n");
  EXPECT_EQ(r.status, 1);
  // A failed assembly writes no output.
  EXPECT_FALSE(Exists("bad.obj"));
}

TEST_F(Assemble, FailuresToWriteAreReported) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string out;  // how the printed line starts
  };
  const std::vector<Case> cases = {
      // Opens, but every write fails: seen only when the output is flushed.
      {"full device", {"small.ass", "-o", "/dev/full"}, {}, "kroma: can't create '/dev/full' destination"},
      {"directory through a file", {"small.ass", "-o", "small.ass/x.obj"}, {},
       "kroma: can't create 'small.ass/x.obj' destination"},
      {"include list longer than its buffer", {"small.ass"}, {{"V64_ASM_INC", std::string(1500, 'a')}},
       "kroma: error code "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args{"--nologo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Run(args, nullptr, c.env);
    // Only the start is compared, as the third case leaves the number of its error code open.
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.status, 1);
    // Matters most for the second case, where the source itself is named as a folder of the output
    // path.
    EXPECT_EQ(ReadFile("small.ass"), kSmall);
  }
}

TEST_F(Assemble, IncludeDirectoriesFromTheEnvironmentAndOptions) {
  // Commas cut the value when it holds one, so "a;b" is one directory.
  MakeDir("a;b");
  MakeDir("c");
  MakeDir("d");
  // Each include file sits in one directory only, so the source assembles only if all three are
  // searched: "a;b" and "c" from the environment, "d" from -i.
  WriteFile("a;b/one.inc", "one = 1\n");
  WriteFile("c/two.inc", "two = 2\n");
  WriteFile("d/three.inc", "three = 3\n");
  WriteFile("inc.ass", ".include \"one.inc\"\n.include \"two.inc\"\n.include \"three.inc\"\n"
                       " * = $c000\n .byte one, two, three\n");
  const RunResult r = Run({"--nologo", "-e", "raw", "inc.ass", "-i", "d"}, nullptr, {{"V64_ASM_INC", "a;b,c"}});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  // The three symbols are 1, 2 and 3, one from each include file, and raw output adds no address
  // before them.
  EXPECT_EQ(ReadFile("inc.raw"), "\x01\x02\x03");
}

}  // namespace
}  // namespace e2e
