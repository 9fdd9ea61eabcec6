/*
 * Runs the built kroma program in a child process and hands its output and exit status to the
 * tests. SetUp finds the binary and makes a fresh directory tree; Run then builds the argument and
 * environment lists, forks, sends the child's streams to files under root_ and reads them back
 * once the child has ended. The file helpers take names relative to work_, which is also the
 * child's current directory unless the test gives another.
 */
#include "KromaProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace e2e {

namespace {

// A file that can't be opened gives an empty string, so callers can't tell a missing file from an
// empty one; Exists can.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

void KromaProcess::SetUp() {
  const char* dir = std::getenv("KROMA_BINARY_DIR");
  // GTEST_SKIP returns from this function only, so a derived SetUp has to check IsSkipped() before
  // it uses work_.
  if (!dir || !*dir) GTEST_SKIP() << "KROMA_BINARY_DIR is not set";
  binary_ = std::string(dir) + "/kroma";
  if (access(binary_.c_str(), X_OK) != 0) GTEST_SKIP() << binary_ << " is not built";
  root_ = temp_.Native();
  // With an empty root the directories below would be made directly under "/".
  ASSERT_FALSE(root_.empty());
  work_ = root_ + "/work";
  for (const char* sub : {"/home", "/config", "/tmp", "/work"}) ASSERT_EQ(mkdir((root_ + sub).c_str(), 0755), 0);
}

// The environment is built from nothing, so the caller's own settings, V64_ASM_INC for one, can't
// change a result. The argv entries point into binary_ and args, which must outlive the returned
// line.
ExecLine KromaProcess::MakeExecLine(const std::vector<std::string>& args, const std::vector<std::string>& extra) {
  ExecLine line;
  line.environment = {"HOME=" + root_ + "/home", "XDG_CONFIG_HOME=" + root_ + "/config", "TMPDIR=" + root_ + "/tmp",
                      "PATH=/usr/bin:/bin", "LANG=C"};
  line.environment.insert(line.environment.end(), extra.begin(), extra.end());
  line.argv.push_back(const_cast<char*>(binary_.c_str()));
  for (const std::string& a : args) line.argv.push_back(const_cast<char*>(a.c_str()));
  line.argv.push_back(nullptr);
  // These pointers refer to the strings in line.environment, so nothing may be added to it after
  // this loop.
  for (std::string& e : line.environment) line.envp.push_back(e.data());
  line.envp.push_back(nullptr);
  return line;
}

RunResult KromaProcess::Run(const std::vector<std::string>& args, const char* stdinText,
                            const std::vector<std::pair<std::string, std::string>>& env, const std::string& dir) {
  RunResult result;
  const std::string outPath = root_ + "/stdout", errPath = root_ + "/stderr", inPath = root_ + "/stdin";
  if (stdinText) {
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // child opens it.
    std::ofstream(inPath, std::ios::binary) << stdinText;
  }
  std::vector<std::string> extra;
  for (const auto& [name, value] : env) extra.push_back(name + "=" + value);
  ExecLine line = MakeExecLine(args, extra);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(stdinText ? inPath.c_str() : "/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 121 marks a failed setup and 122 below a failed exec, apart from the 0 and 1 the tests
    // expect of kroma. _exit leaves without running the test program's exit handlers or flushing
    // its copied buffers.
    if (in < 0 || out < 0 || err < 0 || chdir((dir.empty() ? work_ : dir).c_str()) != 0) _exit(121);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    alarm(30);  // kept across exec: a hanging run ends
    execve(line.argv[0], line.argv.data(), line.envp.data());
    _exit(122);
  }
  int status = 0;
  // A child ended by a signal, the alarm included, has no exit status, so result.status keeps its
  // initial value.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = Slurp(outPath);
  result.err = Slurp(errPath);
  // Under the sanitizers a fault shows only on the child's standard error.
  for (const char* mark : {"Sanitizer", "runtime error:"})
    EXPECT_EQ(result.err.find(mark), std::string::npos) << result.err;
  return result;
}

void KromaProcess::WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(work_ + "/" + name, std::ios::binary) << bytes;
}

std::string KromaProcess::ReadFile(const std::string& name) { return Slurp(work_ + "/" + name); }

bool KromaProcess::Exists(const std::string& name) { return access((work_ + "/" + name).c_str(), F_OK) == 0; }

// Makes one level only, so parents must come first. A failed assertion here leaves this helper,
// not the test that called it.
void KromaProcess::MakeDir(const std::string& name) { ASSERT_EQ(mkdir((work_ + "/" + name).c_str(), 0755), 0); }

}  // namespace e2e
