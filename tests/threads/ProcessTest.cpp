/*
 * Runs real child processes through the process service and checks how command lines are built and
 * split, which flag combinations are refused, and how exit codes, output and process state come
 * back. A test fills a ProcessStartInfo with Start, adds an output stream, directory or
 * environment where needed, and calls CreateProcess. Results return in the same record: an exit
 * code after kWait, or a process object after kHandOutProcess. The children are standard Unix
 * programs such as /bin/sh, so the tests need a system that has them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IStreams.h"
#include "Core/threads/Process.h"
#include "Core/threads/ProcessService.h"

namespace qv {
namespace {

// Collects what is written as UTF-16 units.
struct TextSink : IWriteStream {
  std::u16string text;
  std::int32_t AddRef() override { return 1; }
  std::int32_t Release() override { return 1; }
  ErrorCode QueryInterface(ClassId, void** out) override {
    *out = nullptr;
    return err::kNoInterface;
  }
  std::int32_t Supports(ClassId) override { return 0; }
  std::int32_t GetRemaining() override { return 0; }
  std::int32_t IsAtEnd() override { return 1; }
  ErrorCode Flush() override { return 0; }
  ErrorCode Read(void*, std::int32_t, std::int32_t* got) override {
    *got = 0;
    return err::kNotSupported;
  }
  ErrorCode Write(const void* data, std::int32_t count, std::int32_t* put) override {
    // count is in bytes, two to a unit. The service has already widened the child's output by the
    // time it gets here.
    text.append(static_cast<const char16_t*>(data), static_cast<std::size_t>(count) / 2);
    *put = count;
    return 0;
  }
};

class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    IComponentInfo* info = nullptr;
    CreateProcessService(&info);
    ASSERT_NE(info, nullptr);
    info->QueryInterface(kIidProcessService, service.OutVoid());
    // The service pointer obtained by the query outlives this reference to the component.
    info->Release();
    ASSERT_TRUE(service);
  }
  static ProcessStartInfo Start(const char16_t* program, const char16_t* arguments, std::uint32_t flags) {
    // Zeroing the record leaves output, directory, environment and process null unless a test sets
    // them. The strings are stored as pointers, so they must outlive the record; the callers pass
    // literals.
    ProcessStartInfo s{};
    s.version = kVersion100;
    s.program = program;
    s.arguments = arguments;
    s.flags = flags;
    return s;
  }
  QvPtr<IProcessService> service;
};

TEST(CommandLine, BuiltAndSplitBack) {
  struct Case {
    const char16_t* program;
    const char16_t* arguments;
    std::u16string line;
    std::vector<std::u16string> words;
  };
  // A program path with blanks is quoted and its inner quotes doubled, while the arguments follow
  // one blank later exactly as given, so empty arguments leave a trailing blank. With a null or
  // empty program the line is just the arguments. Splitting drops runs of blanks and tabs, turns a
  // doubled quote inside quotes into one, and keeps "" as an empty word.
  const Case cases[] = {
      {u"/opt/my tools/run", u"-v x", u"\"/opt/my tools/run\" -v x", {u"/opt/my tools/run", u"-v", u"x"}},
      {u"/bin/echo", u"a  b", u"/bin/echo a  b", {u"/bin/echo", u"a", u"b"}},
      {u"/tmp/say \"hi\"", u"", u"\"/tmp/say \"\"hi\"\"\" ", {u"/tmp/say \"hi\""}},
      {nullptr, u"sh -c \"echo \"\"q\"\"\" \"\"", u"sh -c \"echo \"\"q\"\"\" \"\"", {u"sh", u"-c", u"echo \"q\"", u""}},
      {u"", u"\tword\t", u"\tword\t", {u"word"}},
  };
  for (const Case& c : cases) {
    const std::u16string line = BuildCommandLine(c.program, c.arguments);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(SplitCommandLine(line), c.words);
  }
}

TEST_F(Processes, FlagAndRecordErrorsStartNothing) {
  TextSink sink;
  struct Case {
    std::uint32_t flags;
    bool output;
    ErrorCode expected;
  };
  using namespace procflags;
  // Waiting excludes handing out handles, and piping requires both waiting and an output stream.
  // kSuspended without kHandOutThread is a syntax error; with it the request is well formed but
  // not supported.
  const Case cases[] = {
      {kWait | kHandOutProcess, false, err::kSyntax},
      {kWait | kHandOutThread, false, err::kSyntax},
      {kPipeOutput, true, err::kSyntax},
      {kPipeOutput | kWait, false, err::kInvalidArg},
      {kSuspended, false, err::kSyntax},
      {kSuspended | kHandOutThread, false, err::kNotSupported},
      {kEchoOutput | kWait, false, err::kSyntax},
      {kEchoOutput | kPipeOutput | kWait, true, err::kInvalidArg},  // no console window
  };
  for (const Case& c : cases) {
    ProcessStartInfo s = Start(u"/bin/true", nullptr, c.flags);
    if (c.output) s.output = &sink;
    // A stale exit code must be cleared even when the call is refused, so a caller never reads 77
    // as a result.
    s.exitCode = 77;
    EXPECT_EQ(service->CreateProcess(&s), c.expected) << c.flags;
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_EQ(s.process, nullptr);
  }
  EXPECT_EQ(service->CreateProcess(nullptr), err::kInvalidArg);
  ProcessStartInfo old = Start(u"/bin/true", nullptr, kWait);
  old.version = 0;
  EXPECT_EQ(service->CreateProcess(&old), err::kBadVersion);
  ProcessStartInfo missing = Start(u"/nonexistent/program", nullptr, kHandOutProcess);
  EXPECT_NE(service->CreateProcess(&missing), 0);
  EXPECT_EQ(missing.process, nullptr);
}

TEST_F(Processes, ExitCodesOfWaitedChildren) {
  struct Case {
    const char16_t* program;
    const char16_t* arguments;
    std::int32_t code;
  };
  // In the last row $$ is the shell's own pid, so the child dies from signal 9 and reports 128 + 9
  // = 137, the way shells do.
  const Case cases[] = {
      {u"/bin/true", nullptr, 0},
      {u"/bin/sh", u"-c \"exit 3\"", 3},
      {nullptr, u"sh -c \"exit 4\"", 4},  // found on PATH
      {u"/bin/sh", u"-c \"kill -9 $$\"", 128 + 9},
  };
  for (const Case& c : cases) {
    ProcessStartInfo s = Start(c.program, c.arguments, procflags::kWait);
    ASSERT_EQ(service->CreateProcess(&s), 0);
    EXPECT_EQ(s.exitCode, c.code);
  }
}

TEST_F(Processes, CapturesOutputLargerThanAPipeBuffer) {
  TextSink sink;
  // A Linux pipe holds 64 KiB by default, and a child that fills it blocks. The service has to
  // read while the child runs; waiting for the exit first would hang both sides.
  ProcessStartInfo s = Start(u"/bin/sh", u"-c \"head -c 300000 /dev/zero | tr '\\0' x; exit 5\"",
                             procflags::kPipeOutput | procflags::kWait);
  s.output = &sink;
  ASSERT_EQ(service->CreateProcess(&s), 0);
  EXPECT_EQ(s.exitCode, 5);
  EXPECT_EQ(sink.text, std::u16string(300000, u'x'));
}

TEST_F(Processes, WorkingDirectoryEnvironmentAndErrorOutput) {
  TextSink sink;
  // The block is a run of NUL-terminated entries closed by an empty one. The literal's own
  // terminator supplies the second NUL at the end.
  const char16_t environment[] = u"KROMA_PROBE=seen\0OTHER=1\0";
  ProcessStartInfo s = Start(u"/bin/sh", u"-c \"pwd; echo $KROMA_PROBE; echo err >&2\"",
                             procflags::kPipeOutput | procflags::kWait);
  s.output = &sink;
  s.workingDir = u"/";
  s.environment = environment;
  ASSERT_EQ(service->CreateProcess(&s), 0);
  // The expected text holds the line sent to stderr too, so both of the child's output streams
  // feed the one sink.
  EXPECT_EQ(sink.text, u"/\nseen\nerr\n");
}

TEST_F(Processes, RunningChildExitCodeTerminateAndPriority) {
  ProcessStartInfo s = Start(u"/bin/sleep", u"10", procflags::kHandOutProcess);
  ASSERT_EQ(service->CreateProcess(&s), 0);
  ASSERT_NE(s.process, nullptr);
  // The pointer handed out belongs to the caller; the QvPtr releases it even if a later assertion
  // leaves the test early.
  QvPtr<IProcess> p = QvPtr<IProcess>::Adopt(s.process);
  EXPECT_EQ(p->GetState(), kProcessAttached | kProcessStarted);
  std::int32_t code = -1;
  EXPECT_EQ(p->GetExitCode(&code), err::kStillRunning);
  // While the child runs, the code is overwritten with 0, so the status has to be checked before
  // the code is used.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(p->GetExitCode(nullptr), err::kInvalidArg);
  EXPECT_EQ(p->SetPriority(15), err::kInvalidArg);
  EXPECT_EQ(p->SetPriority(0x10001), err::kInvalidArg);
  EXPECT_EQ(p->SetPriority(256), 0);
  EXPECT_EQ(p->GetPriority(), 256);
  EXPECT_EQ(p->SetPriority(16), 0);  // lowering needs no privilege
  EXPECT_EQ(p->GetPriority(), 16);
  std::int64_t t[4] = {1, 1, 1, 1};
  EXPECT_EQ(p->GetTimes(&t[0], &t[1], &t[2], nullptr), err::kInvalidArg);
  EXPECT_EQ(p->GetTimes(&t[0], &t[1], &t[2], &t[3]), err::kNotSupported);
  // The values started at 1, so an OR of 0 proves that all four were cleared despite the error.
  EXPECT_EQ(t[0] | t[1] | t[2] | t[3], 0);
  EXPECT_EQ(p->Terminate(7), 0);
  // There is no polling here: as soon as Terminate returns, the state has changed and the exit
  // code is the 7 passed in.
  EXPECT_EQ(p->GetState(), kProcessAttached | kProcessTerminated);
  EXPECT_EQ(p->GetExitCode(&code), 0);
  EXPECT_EQ(code, 7);
}

TEST_F(Processes, PriorityOfAReapedChildIsRefused) {
  // Once the child is reaped its pid may name another process: nothing may touch it.
  ProcessStartInfo s = Start(u"/bin/true", nullptr, procflags::kHandOutProcess);
  ASSERT_EQ(service->CreateProcess(&s), 0);
  QvPtr<IProcess> p = QvPtr<IProcess>::Adopt(s.process);
  // GetExitCode does not block, so the loop below asks again every millisecond until the child has
  // ended.
  std::int32_t code = -1;
  while (p->GetExitCode(&code) == err::kStillRunning) usleep(1000);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(p->SetPriority(256), err::kNotAttached);
  // GetPriority has no error code to return, so 0 stands for no priority.
  EXPECT_EQ(p->GetPriority(), 0);
}

TEST_F(Processes, CurrentProcess) {
  EXPECT_EQ(service->GetCurrentProcess(nullptr), err::kInvalidArg);
  QvPtr<IProcess> self;
  ASSERT_EQ(service->GetCurrentProcess(self.Out()), 0);
  // The current process counts as attached but not as started, unlike a child created by the
  // service.
  EXPECT_EQ(self->GetState(), kProcessAttached);
  std::int32_t code = -1;
  EXPECT_EQ(self->GetExitCode(&code), err::kStillRunning);
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qv
