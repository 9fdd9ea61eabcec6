// kroma on a real terminal: a pseudo-terminal that is the controlling
// terminal of the run's session, as a shell gives it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "KromaProcess.h"

namespace e2e {
namespace {

struct TerminalRun {
  int status = -1;  // exit status; 100 + signal when stopped; 200 + signal when killed
  std::string out;  // everything written to the terminal
};

struct RunOptions {
  bool background = false;  // in a process group of its own, not the terminal's foreground group
  bool stdinDevNull = false;
  std::string answerAfterQuestion;  // typed once the overwrite question shows
  int signalAtQuestion = 0;          // sent instead of an answer
};

class TerminalTest : public KromaProcess {
 protected:
  void SetUp() override {
    KromaProcess::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 20;
    ioctl(slave_, TIOCSWINSZ, &ws);
    tcgetattr(slave_, &original_);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  bool ModesAsFound() {
    termios now{};
    tcgetattr(slave_, &now);
    return now.c_lflag == original_.c_lflag && now.c_iflag == original_.c_iflag &&
           now.c_oflag == original_.c_oflag;
  }

  TerminalRun Run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    ExecLine line = MakeExecLine(args, {"TERM=xterm"});

    const pid_t session = fork();
    if (session == 0) {
      // The session leader, standing in for the shell: the terminal becomes
      // its controlling terminal, its group the foreground group.
      setsid();
      if (ioctl(slave_, TIOCSCTTY, 0) != 0) _exit(121);
      // A job of an interactive shell starts with the default actions, even
      // where this test was started with some of them ignored (as a
      // non-interactive shell does for INT and QUIT in background jobs).
      for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU}) signal(s, SIG_DFL);
      auto exec = [&] {
        const int in = options.stdinDevNull ? open("/dev/null", O_RDONLY) : slave_;
        dup2(in, 0);
        dup2(slave_, 1);
        dup2(slave_, 2);
        if (chdir(work_.c_str()) != 0) _exit(121);
        execve(line.argv[0], line.argv.data(), line.envp.data());
        _exit(122);
      };
      if (!options.background) exec();
      const pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        exec();
      }
      setpgid(job, job);
      int status = 0;
      waitpid(job, &status, WUNTRACED);
      if (WIFSTOPPED(status)) {
        kill(job, SIGKILL);
        _exit(100 + WSTOPSIG(status));
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status));
    }
    TerminalRun run;
    bool asked = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) run.out.append(buf, static_cast<std::size_t>(n));
      }
      if (!asked && run.out.find("[y/n]") != std::string::npos) {
        asked = true;
        usleep(100000);  // the program is waiting for the key now
        if (options.signalAtQuestion) {
          kill(session, options.signalAtQuestion);
        } else if (!options.answerAfterQuestion.empty()) {
          EXPECT_GT(write(master_, options.answerAfterQuestion.data(), options.answerAfterQuestion.size()), 0);
        }
      }
      const pid_t done = waitpid(session, &status, WNOHANG);
      if (done == session) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(session, SIGKILL);
        waitpid(session, &status, 0);
        ADD_FAILURE() << "the run did not end; it wrote: " << run.out;
        break;
      }
    }
    // What is still on its way.
    for (pollfd p{master_, POLLIN, 0}; poll(&p, 1, 50) > 0;) {
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      run.out.append(buf, static_cast<std::size_t>(n));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
    return run;
  }

  void WriteMessages(int count) {
    std::string source;
    for (int i = 0; i < count; ++i) source += "  .byte 300\n";
    WriteFile("m.ass", source);
  }

  int master_ = -1;
  int slave_ = -1;
  termios original_{};
};

std::string ExpectedMessages(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i)
    text += "m.ass(" + std::to_string(i) + ") : Error I5118: used operand out of range\r\n";
  return text;
}

TEST_F(TerminalTest, MoreMessagesThanRowsAreAllWrittenAsText) {
  WriteMessages(30);
  const TerminalRun run = Run({"m.ass"});
  EXPECT_EQ(run.status, 1);
  // Every message in order, one after the other, and nothing that moves the
  // cursor, clears the screen or asks the terminal anything.
  EXPECT_NE(run.out.find(ExpectedMessages(30)), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_TRUE(ModesAsFound());
}

TEST_F(TerminalTest, BackgroundRunIsNeverStopped) {
  WriteMessages(3);
  RunOptions options;
  options.background = true;
  const TerminalRun run = Run({"m.ass"}, options);
  EXPECT_EQ(run.status, 1) << "100 + signal: stopped by that signal";
  EXPECT_NE(run.out.find(ExpectedMessages(3)), std::string::npos) << run.out;
  EXPECT_TRUE(ModesAsFound());
}

// A question in the background stops for its input, as reading the terminal
// from there does, before it takes any key, and without touching the modes.
TEST_F(TerminalTest, BackgroundQuestionStopsForInput) {
  WriteFile("s.ass", "  lda #1\n");
  WriteFile("s.obj", "old");
  RunOptions options;
  options.background = true;
  const TerminalRun run = Run({"--safe", "s.ass"}, options);
  EXPECT_EQ(run.status, 100 + SIGTTIN) << run.out;
  EXPECT_NE(run.out.find("[y/n]"), std::string::npos) << run.out;
  EXPECT_TRUE(ModesAsFound());
  EXPECT_EQ(ReadFile("s.obj"), "old");
}

TEST_F(TerminalTest, InputFromDevNullAnswersEmptyAndClearsNothing) {
  WriteFile("s.ass", "  lda #1\n");
  WriteFile("s.obj", "old");
  RunOptions options;
  options.stdinDevNull = true;
  const TerminalRun run = Run({"--safe", "s.ass"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Do you want to overwrite 's.obj' ? [y/n]\r\nAborting...\r\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_EQ(ReadFile("s.obj"), "old");
}

TEST_F(TerminalTest, OverwriteQuestionOnTheTerminal) {
  WriteFile("s.ass", "  lda #1\n");
  struct Case {
    const char* keys;
    int status;
    bool overwritten;
    const char* echo;      // the question's line as it ends
    const char* leftOver;  // keys typed after the answer, left for the shell
  };
  for (const Case& c : {Case{"n\r", 1, false, "n", ""}, Case{"y\r", 0, true, "y", ""},
                        Case{"\x04", 1, false, "", ""},  // Ctrl+D: end of input, no answer
                        Case{"y\recho TYPEAHEAD\r", 0, true, "y", "echo TYPEAHEAD\r"}}) {
    WriteFile("s.obj", "old");
    RunOptions options;
    options.answerAfterQuestion = c.keys;
    const TerminalRun run = Run({"--safe", "s.ass"}, options);
    EXPECT_EQ(run.status, c.status) << c.keys << run.out;
    EXPECT_EQ(ReadFile("s.obj") != "old", c.overwritten) << c.keys;
    // The answer is echoed on the question's line; the modes are back after the run.
    EXPECT_NE(run.out.find(std::string("[y/n]") + c.echo + "\r\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\x1b["), std::string::npos) << run.out;
    EXPECT_TRUE(ModesAsFound()) << c.keys;
    termios now = original_;
    now.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    now.c_cc[VMIN] = 0;
    now.c_cc[VTIME] = 1;
    tcsetattr(slave_, TCSANOW, &now);
    char rest[64];
    const ssize_t n = read(slave_, rest, sizeof rest);
    tcsetattr(slave_, TCSANOW, &original_);
    EXPECT_EQ(std::string(rest, static_cast<std::size_t>(n > 0 ? n : 0)), c.leftOver) << c.keys;
  }
}

TEST_F(TerminalTest, SignalsDuringTheQuestionGiveTheModesBack) {
  WriteFile("s.ass", "  lda #1\n");
  for (int sig : {SIGQUIT, SIGTERM, SIGINT, SIGHUP}) {
    WriteFile("s.obj", "old");
    RunOptions options;
    options.signalAtQuestion = sig;
    const TerminalRun run = Run({"--safe", "s.ass"}, options);
    EXPECT_EQ(run.status, 200 + sig) << run.out;
    EXPECT_TRUE(ModesAsFound()) << sig;
    EXPECT_EQ(ReadFile("s.obj"), "old");
    tcsetattr(slave_, TCSANOW, &original_);
  }
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// With descriptor 1 closed, the next file opened would be descriptor 1 and
// take the console's text: the configuration caches are the first ones.
TEST_F(KromaProcess, ClosedStandardOutputWritesIntoNoFile) {
  WriteFile("m.ass", "  .byte 300\n");
  const std::string programCache = binary_.substr(0, binary_.rfind('/')) + "/ConfigCache";
  const std::string userCache = root_ + "/config/Vh_Asm/ConfigCache";
  const pid_t pid = fork();
  if (pid == 0) {
    std::string home = "HOME=" + root_ + "/home", config = "XDG_CONFIG_HOME=" + root_ + "/config";
    char* envp[] = {home.data(), config.data(), const_cast<char*>("LANG=C"), nullptr};
    char* argv[] = {binary_.data(), const_cast<char*>("m.ass"), nullptr};
    const int err = open("/dev/null", O_WRONLY);
    if (err < 0 || chdir(work_.c_str()) != 0) _exit(121);
    dup2(err, 2);
    close(err);
    close(1);
    execve(argv[0], argv, envp);
    _exit(122);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  for (const std::string& path : {programCache, userCache, work_ + "/m.obj"})
    EXPECT_EQ(Slurp(path).find("I5118"), std::string::npos) << path;
}

}  // namespace
}  // namespace e2e
