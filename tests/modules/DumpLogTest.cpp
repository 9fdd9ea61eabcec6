// The dump log's files and layout, and the kernel's object and server dumps.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IDumpLog.h"
#include "modules/ModuleTestSupport.h"

namespace qvtest {
namespace {

// Writes dump logs into the test's folder and reads them back as lines to check file numbering,
// layout and behaviour while closed. A log is created through the kernel like any other class; it
// has to be opened before it writes, and it is closed before its file is read. The last two tests
// let the kernel write the dumps, once into a log it makes itself and once into one handed to it.
class DumpLogTest : public ModuleTest {
 protected:
  // The result of the creation is not checked here, so a failure shows up as an empty pointer in
  // the caller.
  QvPtr<IDumpLog> NewLog() {
    QvPtr<IDumpLog> log;
    kernel.CreateInstance(log.OutVoid(), kClsDumpLog, kIidDumpLog);
    return log;
  }
  // Registered only by the test that needs a widget. As a member it outlives the objects made in
  // the test body.
  FakeServer widgets_{kFakeTable};

  std::vector<std::string> Lines(const std::string& name) {
    const Bytes bytes = ReadFile(dir_ + "/" + name);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(DumpLogTest, EachOpenTakesTheNextFreeNumber) {
  WriteFile("dump_000.log", Bytes{'x'});
  WriteFile("dump_001.log", Bytes{'y'});
  QvPtr<IDumpLog> log = NewLog();
  ASSERT_TRUE(log);
  ASSERT_EQ(log->Open(), 0);
  log->Close();
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/dump_002.log"));
  EXPECT_EQ(ReadFile(dir_ + "/dump_000.log"), Bytes{'x'});
  // Opening the same log again starts a new file and doesn't add to the one before, so 003 follows
  // 002.
  ASSERT_EQ(log->Open(), 0);
  log->Close();
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/dump_003.log"));
}

TEST_F(DumpLogTest, SectionsLinesAndIndentation) {
  QvPtr<IDumpLog> log = NewLog();
  ASSERT_EQ(log->Open(), 0);
  EXPECT_EQ(log->Enter(u"Request for %s", u"you"), 0);
  log->Print(u"a %d", 5);
  log->BeginLine(0, u"x");
  // The prefix x appears on the first line only. The second is indented with a space in place of
  // the dot, giving "  two".
  log->Print(u"one\ntwo");
  log->EndLine();
  log->BeginLine(dumpline::kWhole, u"y");
  // With kWhole the text after the line break is written raw, so "q" has no indentation at all.
  log->Print(u"p\nq");
  log->EndLine();
  // Closes the section with only the first word of its heading: "-Request" for "Request for you".
  log->Leave();
  // The depth is already 0 and stays there. If it fell below, the Indent that follows would only
  // bring it back to 0 and "deep" would not be indented.
  log->Outdent();
  log->Print(u"flat");
  log->Indent();
  log->Print(u"deep");
  log->Close();
  const std::vector<std::string> lines = Lines("dump_000.log");
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0].rfind("!Dump log started ", 0), 0u);
  // The opening and closing lines are checked by their beginnings only, so they are taken off
  // before the exact comparison.
  const std::vector<std::string> body(lines.begin() + 1, lines.end() - 1);
  const std::vector<std::string> expected = {"+Request for you", " .a 5", " .xone", "  two", " .yp", "q",
                                             "-Request", ".flat", " .deep"};
  EXPECT_EQ(body, expected);
  EXPECT_EQ(lines.back().rfind("!Dump log eof ", 0), 0u);
}

TEST_F(DumpLogTest, NothingIsWrittenWhileClosed) {
  QvPtr<IDumpLog> log = NewLog();
  // Printing to a closed log succeeds and writes nothing, so callers needn't check for an open
  // log. A null format is refused even then.
  EXPECT_EQ(log->Print(u"early"), 0);
  EXPECT_EQ(log->Print(nullptr), err::kInvalidArg);
  EXPECT_EQ(log->Enter(nullptr), err::kInvalidArg);
  ASSERT_EQ(log->Open(), 0);
  EXPECT_EQ(log->Open(), err::kInUse);
  log->Leave();  // without an Enter: an empty word
  log->Close();
  log->Print(u"late");
  const std::vector<std::string> lines = Lines("dump_000.log");
  // The start line, the lone "-" and the end line: neither "early" nor "late" got into the file.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "-");
  QvPtr<IDumpOutput> output = QueryAs<IDumpOutput>(log.Get());
  ASSERT_TRUE(output);
  int x = 0;
  EXPECT_EQ(output->Check(&x, &x), 0);
  EXPECT_EQ(output->Check(&x, nullptr), err::kInvalidArg);
}

TEST_F(DumpLogTest, MissingApplicationFolderFailsTheOpen) {
  KernelTexts texts;
  texts.appDirFramework = u"//local/nonexistent-kroma-folder";
  texts.appDirNative = u"/nonexistent-kroma-folder";
  kernel.KeepTexts(texts);
  QvPtr<IDumpLog> log = NewLog();
  EXPECT_NE(log->Open(), 0);
  // After a failed Open the log acts like a closed one.
  EXPECT_EQ(log->Print(u"lost"), 0);
}

TEST_F(DumpLogTest, KernelDumpsAnObjectIntoANewLog) {
  ASSERT_EQ(Register(&widgets_), 0);
  QvPtr<IWidget> widget;
  ASSERT_EQ(kernel.CreateInstance(widget.OutVoid(), kClsWidget, kIidWidget), 0);
  // With no log given, the kernel opens one of its own and has closed its sections by the time it
  // returns. The widget can't dump itself, which gives kNoInterface, yet the rest of the dump is
  // still written.
  EXPECT_EQ(kernel.DumpObject(widget.Get(), 1, 2, nullptr, u"here.cpp", 12, u"today"), err::kNoInterface);
  const std::vector<std::string> lines = Lines("dump_000.log");
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[1], "+Request");
  EXPECT_EQ(lines[2], " .Origin: here.cpp (line 12) today");
  EXPECT_EQ(lines[3], " +Object");
  // One reference is the test's own; the other is held while the dump runs.
  EXPECT_EQ(lines[5], "  .RefCount: 2");
  // Finds lines whose position isn't fixed. The leading spaces are part of the match, so the
  // nesting is checked too.
  auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
  EXPECT_TRUE(has("  .Component Name: Widget"));
  EXPECT_TRUE(has("   .Name: Fake server"));
  EXPECT_TRUE(has("  .Object dump failure: 01000007"));
  EXPECT_TRUE(has(" -Object"));
  EXPECT_TRUE(has("-Request"));
  EXPECT_EQ(kernel.DumpObject(nullptr, 0, 0, nullptr, nullptr, 0, nullptr), err::kInvalidArg);
}

TEST_F(DumpLogTest, KernelDumpsAServerIntoTheGivenLog) {
  QvPtr<IDumpLog> log = NewLog();
  ASSERT_EQ(log->Open(), 0);
  EXPECT_EQ(kernel.DumpServer(kClsDumpLog, 0, log.Get(), nullptr, 3, nullptr), 0);
  // An unknown class is reported but leaves the given log open; closing it is up to the caller.
  EXPECT_EQ(kernel.DumpServer(0x1234, 0, log.Get(), nullptr, 3, nullptr), err::kFileNotFound);
  log->Close();
  const std::vector<std::string> lines = Lines("dump_000.log");
  ASSERT_GE(lines.size(), 5u);
  // A null file name is written as "Unknown", and the missing last text leaves the space before it
  // at the end of the line.
  EXPECT_EQ(lines[1], "+Dumping server request: Unknown (line 3) ");
  auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
  EXPECT_TRUE(has(" +Server"));
  EXPECT_TRUE(has("  .Linked: 1"));
  EXPECT_TRUE(has("-Dumping"));
}

}  // namespace
}  // namespace qvtest
