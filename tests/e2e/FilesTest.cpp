// Files as a Linux user meets them: any current directory, names with
// colons, outputs that are the source under another name, inputs that are no
// regular files, option files without end and includes without end.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "KromaProcess.h"

namespace e2e {
namespace {

const std::string kSource = " * = $c000\n lda #1\n rts\n";
const std::string kCode = "\xa9\x01\x60";

class Files : public KromaProcess {
 protected:
  void SetUp() override {
    KromaProcess::SetUp();
    if (!IsSkipped()) WriteFile("x.ass", kSource);
  }
  std::set<std::string> Names() {
    std::set<std::string> names;
    if (DIR* d = opendir(work_.c_str())) {
      while (dirent* e = readdir(d)) names.insert(e->d_name);
      closedir(d);
    }
    return names;
  }
  std::string At(const std::string& name) const { return work_ + "/" + name; }
};

// "/" is the working directory of many containers and jobs.
TEST_F(Files, AnyCurrentDirectoryWorks) {
  struct Case {
    const char* label;
    std::string dir;
    std::string source;
  };
  MakeDir("sub");
  const std::vector<Case> cases = {
      {"root, absolute name", "/", At("x.ass")},
      {"root, relative name", "/", At("x.ass").substr(1)},
      {"a folder beside, relative name", At("sub"), "../x.ass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    unlink(At("x.raw").c_str());
    const RunResult r = Run({"--nologo", "-e", "raw", c.source}, nullptr, {}, c.dir);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile("x.raw"), kCode);
  }
}

TEST_F(Files, AColonIsAnOrdinaryCharacter) {
  WriteFile("a:b.s", " * = $c000\n.include \"c:d.inc\"\n");
  WriteFile("c:d.inc", " lda #1\n rts\n");
  const RunResult r = Run({"--nologo", "-e", "raw", "a:b.s"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile("a:b.raw"), kCode);
}

// The output and the dump are opened for writing (emptied) or deleted: the
// source under any other name is refused, and so is one file for both.
// Nothing is written then.
TEST_F(Files, AnOutputThatIsTheSourceOrTheDumpIsRefused) {
  struct Case {
    const char* label;
    const char* link;    // made to x.ass before the run
    bool symbolic;
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"hard link", "x.obj", false, {"x.ass"}, "kroma: can't create 'x.obj' destination\n"},
      {"symbolic link", "x.obj", true, {"x.ass"}, "kroma: can't create 'x.obj' destination\n"},
      {"another spelling", nullptr, false, {"x.ass", "-o", "../work/./x.ass"},
       "kroma: can't create '../work/./x.ass' destination\n"},
      {"dump linked to the source", "y.sym", true, {"--dump", "x.ass", "-o", "y.obj"},
       "kroma: can't create 'y.sym' destination\n"},
      {"old dump linked to the source", "y.sym", false, {"x.ass", "-o", "y.obj"},
       "kroma: can't create 'y.sym' destination\n"},
      {"output named like the dump", nullptr, false, {"x.ass", "-o", "x.sym"},
       "kroma: can't create 'x.sym' destination\n"},
      {"output named like the dump, dumping", nullptr, false, {"--dump", "-o", "x.sym", "x.ass"},
       "kroma: can't create 'x.sym' destination\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.link) {
      ASSERT_EQ(c.symbolic ? symlink("x.ass", At(c.link).c_str()) : link(At("x.ass").c_str(), At(c.link).c_str()), 0);
    }
    const std::set<std::string> before = Names();
    std::vector<std::string> args{"--nologo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile("x.ass"), kSource);
    EXPECT_EQ(Names(), before);
    if (c.link) unlink(At(c.link).c_str());
  }

  // An output and a dump that are one file, not the source.
  WriteFile("z.sym", "old");
  ASSERT_EQ(link(At("z.sym").c_str(), At("z.obj").c_str()), 0);
  const RunResult r = Run({"--nologo", "--dump", "-o", "z.obj", "x.ass"});
  EXPECT_EQ(r.out, "kroma: can't create 'z.sym' destination\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile("z.sym"), "old");
}

// A FIFO, a pipe or a device is no file to read: refused at once with its
// name, never waited on, never read as an empty source.
TEST_F(Files, InputsThatAreNoRegularFilesAreRefused) {
  ASSERT_EQ(mkfifo(At("pipe.s").c_str(), 0644), 0);
  WriteFile("inc.s", ".include \"pipe.s\"\n");
  WriteFile("ins.s", " * = $c000\n.insert \"pipe.s\"\n");
  WriteFile("dev.s", " * = $c000\n.insert \"/dev/zero\"\n");
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"FIFO source", {"pipe.s"}, "kroma: pipe.s : not a regular file\n"},
      {"device source", {"/dev/null"}, "kroma: /dev/null : not a regular file\n"},
      {"FIFO include", {"inc.s"}, "inc.s(1) : Error I5133: can't access/read 'pipe.s'\n"},
      {"FIFO insert", {"ins.s"}, "ins.s(2) : Error I5133: can't access/read 'pipe.s'\n"},
      {"device insert", {"dev.s"}, "dev.s(2) : Error I5133: can't access/read '/dev/zero'\n"},
      {"FIFO option file", {"@pipe.s", "x.ass"},
       "kroma: command line parser: error accessing command file 'pipe.s'\n\n"
       "Type -h or --help to get brief usage.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args{"--nologo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_FALSE(Exists("pipe.obj"));

  // As the shell's "kroma <(cat x.ass)" gives it: a pipe named by /dev/fd.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], kSource.data(), kSource.size()), static_cast<ssize_t>(kSource.size()));
  close(fds[1]);
  const std::string name = "/dev/fd/" + std::to_string(fds[0]);
  const RunResult r = Run({"--nologo", name, "-o", "piped.obj"});
  close(fds[0]);
  EXPECT_EQ(r.out, "kroma: " + name + " : not a regular file\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(Exists("piped.obj"));
}

// Bounds against runaway input name what stopped.
TEST_F(Files, EndlessIncludesAndOptionFilesStop) {
  WriteFile("self.s", ".include \"self.s\"\n.include \"self.s\"\n");
  RunResult r = Run({"--nologo", "self.s"});
  EXPECT_EQ(r.out, "self.s(1) : Error I5133: can't access/read 'self.s'\n");
  EXPECT_EQ(r.status, 1);

  // Ten files, each naming the next ten times: 10^9 files by depth alone.
  std::string next = "x.ass";
  for (int level = 9; level >= 0; --level) {
    std::string text;
    for (int i = 0; i < 10; ++i) text += next + " ";
    const std::string file = "o" + std::to_string(level);
    WriteFile(file, text);
    next = "@" + file;
  }
  r = Run({"--nologo", next});
  EXPECT_EQ(r.out, "kroma: command line parser: command file recurse detected\n\n"
                   "Type -h or --help to get brief usage.\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace e2e
