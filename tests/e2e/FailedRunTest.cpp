// Runs that fail: a failed or interrupted assembly leaves the files of the
// last good run as they were (so make still sees them older than the
// source), and outputs or sources that cannot be used are named in words.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "KromaProcess.h"

namespace e2e {
namespace {

const std::string kSource = " * = $c000\n lda #1\n rts\n";

class FailedRun : public KromaProcess {
 protected:
  std::string At(const std::string& name) const { return work_ + "/" + name; }

  // A file of the last good run: known bytes, an hour older than now.
  void WriteOld(const std::string& name, const std::string& bytes) {
    WriteFile(name, bytes);
    timeval old[2];
    gettimeofday(&old[0], nullptr);
    old[0].tv_sec -= 3600;
    old[1] = old[0];
    ASSERT_EQ(utimes(At(name).c_str(), old), 0);
  }
  time_t ModifiedAt(const std::string& name) {
    struct stat st {};
    return stat(At(name).c_str(), &st) == 0 ? st.st_mtime : 0;
  }
};

TEST_F(FailedRun, AFailedAssemblyWritesNothing) {
  struct Case {
    const char* label;
    std::string source;
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"an error", kSource + " lda #\n", {"-e", "image", "x.ass"}, "x.ass(4) : Error I5119: missing instruction operand\n"},
      {"an error, dumping", kSource + " lda #\n", {"--dump", "-e", "image", "x.ass"},
       "x.ass(4) : Error I5119: missing instruction operand\n"},
      {"an undefined symbol", kSource + " jmp nowhere\n", {"-e", "image", "x.ass"},
       "x.ass(0) : Error I5121: symbol 'nowhere' undefined\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteOld("x.ass", kSource);
    RunResult r = Run({"--nologo", "--dump", "-e", "image", "x.ass"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string good = ReadFile("x.bin"), goodDump = ReadFile("x.sym");
    ASSERT_EQ(good, std::string("\x00\xc0\xa9\x01\x60", 5));
    WriteOld("x.bin", good);
    WriteOld("x.sym", goodDump);
    WriteFile("x.ass", c.source);

    std::vector<std::string> args{"--nologo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = Run(args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile("x.bin"), good);
    EXPECT_EQ(ReadFile("x.sym"), goodDump);
    EXPECT_LT(ModifiedAt("x.bin"), ModifiedAt("x.ass"));
    EXPECT_LT(ModifiedAt("x.sym"), ModifiedAt("x.ass"));
  }

  // Nor is a new output, its folder or its dump made.
  const RunResult r = Run({"--nologo", "--dump", "x.ass", "-o", "new/y.obj"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(Exists("new"));
}

// Ctrl+C in a long assembly: the output was never opened, so it is intact.
TEST_F(FailedRun, AnInterruptedAssemblyLeavesTheOutput) {
  WriteFile("long.ass", " * = $c000\n lda #1\n.rep 100000000\n.endrep\n rts\n");
  WriteOld("long.obj", "good");
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(work_.c_str()) != 0) _exit(121);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    signal(SIGINT, SIG_DFL);
    alarm(30);
    execl(binary_.c_str(), binary_.c_str(), "--nologo", "long.ass", static_cast<char*>(nullptr));
    _exit(122);
  }
  ASSERT_GT(pid, 0);
  usleep(500 * 1000);
  ASSERT_EQ(kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was interrupted";
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(ReadFile("long.obj"), "good");
}

TEST_F(FailedRun, OutputsThatCannotBeWrittenAreNamed) {
  WriteFile("x.ass", kSource);
  WriteFile("plain", "");
  ASSERT_EQ(symlink((root_ + "/missing/x.obj").c_str(), At("dangling").c_str()), 0);
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string out;
  };
  std::vector<Case> cases = {
      {"a folder nobody may write in", {"-o", "/proc/x.obj"}, "kroma: can't create '/proc/x.obj' destination\n"},
      {"a link to a missing folder", {"-o", "dangling"}, "kroma: can't create 'dangling' destination\n"},
      {"below a regular file", {"-o", "plain/x.obj"}, "kroma: can't create 'plain/x.obj' destination\n"},
      {"the root folder", {"-o", "/"}, "kroma: can't create '/x.obj' destination\n"},
  };
  if (access("/dev/full", W_OK) == 0)
    cases.push_back({"a full device", {"-o", "/dev/full"}, "kroma: can't create '/dev/full' destination\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args{"--nologo", "x.ass"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
  }

  // A dump that cannot be made leaves this run's output complete.
  MakeDir("d.sym");
  const RunResult r = Run({"--nologo", "--dump", "-e", "raw", "x.ass", "-o", "d.raw"});
  EXPECT_EQ(r.out, "kroma: can't create 'd.sym' destination\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile("d.raw"), "\xa9\x01\x60");
}

TEST_F(FailedRun, AnUnreadableSourceIsNamed) {
  // Root reads any file of its own; a kernel file refuses it still.
  std::string source = "locked.ass";
  if (geteuid() == 0) {
    source = "/proc/sys/vm/compact_memory";
    const int fd = open(source.c_str(), O_RDONLY);
    if (fd >= 0) close(fd);
    if (fd >= 0 || errno != EACCES) GTEST_SKIP() << "no file here refuses root";
  } else {
    WriteFile(source, kSource);
    ASSERT_EQ(chmod(At(source).c_str(), 0), 0);
  }
  const RunResult r = Run({"--nologo", source, "-o", "x.obj"});
  EXPECT_EQ(r.out, "kroma: " + source + " : can't open\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(Exists("x.obj"));
}

}  // namespace
}  // namespace e2e
