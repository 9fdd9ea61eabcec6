// How the built program reads the encoding of its sources and option files:
// short texts are never taken for UTF-16, and UTF-8 is recognised also when
// its first multi-byte character lies beyond the detection sample.
#include <string>

#include "KromaProcess.h"

namespace e2e {
namespace {

using TextDetection = KromaProcess;

TEST_F(TextDetection, ShortSourcesAssemble) {
  const struct {
    const char* source;
    std::string bytes;
  } cases[] = {
      {" nop\r\n", "\xea"},
      {"lda 2\n", "\xa5\x02"},
      {" rts", "\x60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    WriteFile("short.ass", c.source);
    const RunResult r = Run({"--nologo", "-e", "raw", "short.ass"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile("short.raw"), c.bytes);
  }
}

TEST_F(TextDetection, AOneLineOptionFileIsRead) {
  WriteFile("opts", "-h\n");
  const RunResult fromFile = Run({"@opts"});
  const RunResult direct = Run({"-h"});
  EXPECT_EQ(fromFile.out, direct.out);
  EXPECT_EQ(fromFile.status, direct.status);
  EXPECT_NE(direct.out.find("Usage: kroma"), std::string::npos) << direct.out;
}

// "café" in UTF-8 is four characters; read as the 8-bit page it would be five.
TEST_F(TextDetection, Utf8BeyondTheFirst2048Bytes) {
  std::string comments;
  while (comments.size() < 3000) comments += "; an ASCII comment line of the source\n";
  // The two bytes of the first "é" on either side of byte 2048.
  const std::string head = " .text \"caf";
  std::string straddle;
  while (straddle.size() + 40 < 2047 - head.size()) straddle += "; filler\n";
  straddle += ";" + std::string(2047 - head.size() - straddle.size() - 2, 'x') + "\n";
  straddle += head + "\xc3\xa9\"\n";
  const struct {
    const char* what;
    std::string source;
  } cases[] = {
      {"after 3000 ASCII bytes", comments + " .text \"caf\xc3\xa9\"\n"},
      {"cut by the sample's end", straddle},
  };
  ASSERT_EQ(straddle.substr(2047, 2), "\xc3\xa9");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("late.ass", c.source);
    const RunResult r = Run({"--nologo", "-e", "raw", "late.ass"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile("late.raw"), "CAF\xe9");
    EXPECT_NE(r.out.find("'\xc3\xa9' (e9)"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace e2e
