#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "ConsoleFakes.h"
#include "Core/base/QvObject.h"
#include "Core/console/ConsoleDevice.h"
#include "Core/console/ConsoleWindow.h"
#include "Core/console/TerminalKeys.h"
#include "FakeKernel.h"

namespace qv::test {
namespace {

struct KeyCase {
  const char* bytes;
  std::uint32_t keyCode;
  char16_t ch;
  std::int32_t used;
};

TEST(TerminalKeys, DecodesSequences) {
  const KeyCase cases[] = {
      {"a", key::kA, u'a', 1},
      {"Q", key::kQ, u'Q', 1},
      {"\r", key::kEnter, u'\n', 1},
      {"\x7f", key::kBackspace, 8, 1},
      {"\x08", key::kBackspace, 8, 1},
      {"\t", key::kTab, u'\t', 1},
      {"\x1b[D", key::kLeft, keychar::kLeft, 3},
      {"\x1b[C", key::kRight, keychar::kRight, 3},
      {"\x1bOA", key::kUp, keychar::kUp, 3},
      {"\x1b[1;5B", key::kDown, keychar::kDown, 6},
      {"\x1b[H", key::kHome, keychar::kHome, 3},
      {"\x1b[4~", key::kEnd, keychar::kEnd, 4},
      {"\x1b[2~", key::kInsert, keychar::kInsert, 4},
      {"\x1b[3~", key::kDelete, keychar::kDelete, 4},
      {"\x1bOP", key::kF1, keychar::kF1, 3},
      {"\x1b[21~", key::kF1 + 9, keychar::kEscape, 5},  // F10 shares Escape's character
      {"\x1b[24~", key::kF1 + 11, 0xE00B, 5},
      {"\x1b[99~", 0, 0, 5},  // unknown: consumed, nothing delivered
      {"\xc3\xa9", 0, u'\xe9', 2},
      {"\xe2\x82\xac", 0, u'\x20ac', 3},
      {"\xff", 0, u'\xff', 1},
  };
  for (const KeyCase& c : cases) {
    DecodedKey k{};
    const auto n = static_cast<std::int32_t>(std::strlen(c.bytes));
    EXPECT_EQ(DecodeTerminalKey(reinterpret_cast<const unsigned char*>(c.bytes), n, true, &k), c.used) << c.bytes;
    EXPECT_EQ(k.keyCode, c.keyCode) << c.bytes;
    EXPECT_EQ(k.ch, c.ch) << c.bytes;
  }
}

TEST(TerminalKeys, WaitsForTheRestOfASequence) {
  DecodedKey k{};
  const auto* esc = reinterpret_cast<const unsigned char*>("\x1b[");
  EXPECT_EQ(DecodeTerminalKey(esc, 1, false, &k), 0);
  EXPECT_EQ(DecodeTerminalKey(esc, 2, false, &k), 0);
  EXPECT_EQ(DecodeTerminalKey(esc, 1, true, &k), 1);
  EXPECT_EQ(k.keyCode, key::kEscape);
  const auto* utf = reinterpret_cast<const unsigned char*>("\xc3");
  EXPECT_EQ(DecodeTerminalKey(utf, 1, false, &k), 0);
}

// A pseudo-terminal whose far side keeps what the device wrote.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    winsize ws{};
    ws.ws_col = 40;
    ws.ws_row = 10;
    ioctl(slave, TIOCSWINSZ, &ws);
    tcgetattr(slave, &original);
    reader = std::thread([this] {
      char buf[512];
      for (;;) {
        pollfd p{master, POLLIN, 0};
        if (stop) break;
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> hold(lock);
        output.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  void TearDown() override {
    stop = true;
    reader.join();
    close(master);
    close(slave);
  }
  std::string Output() {
    usleep(50000);
    std::lock_guard<std::mutex> hold(lock);
    return output;
  }
  void Type(const std::string& bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // Keys typed once a read holds raw mode: typed before, the terminal would
  // echo them itself, as it does for any type-ahead.
  std::thread TypeWhenReading(const std::string& bytes) {
    return std::thread([this, bytes] {
      for (int i = 0; i < 400 && !Raw(); ++i) usleep(5000);
      Type(bytes);
    });
  }
  bool Raw() {
    termios now{};
    tcgetattr(slave, &now);
    return (now.c_lflag & (ICANON | ECHO)) == 0;
  }
  bool AsFound() {
    termios now{};
    tcgetattr(slave, &now);
    return now.c_lflag == original.c_lflag && now.c_iflag == original.c_iflag;
  }

  int master = -1, slave = -1;
  termios original{};
  std::thread reader;
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::string output;
};

// What takes over a terminal: clearing it, asking for the cursor, placing text
// by cursor addressing.
bool TakesOver(const std::string& out) {
  for (std::size_t i = out.find("\x1b["); i != std::string::npos; i = out.find("\x1b[", i + 1)) {
    std::size_t j = i + 2;
    while (j < out.size() && (std::isdigit(static_cast<unsigned char>(out[j])) || out[j] == ';')) ++j;
    if (j < out.size() && (out[j] == 'H' || out[j] == 'J' || out[j] == 'n' || out[j] == 'A' || out[j] == 'f'))
      return true;
  }
  return false;
}

struct NullOwner : TestObject<IConsoleEvents> {
  static constexpr ClassId kIid = 1;
  void OnFocusIn() override {}
  void OnFocusOut() override {}
  void OnKeyDown(std::uint32_t) override {}
  void OnChar(std::uint32_t) override {}
  void OnKeyUp(std::uint32_t) override {}
  void OnMouseMove(std::int32_t, std::int32_t) override {}
  void OnButtons(std::uint32_t) override {}
  void OnResized(std::int32_t, std::int32_t) override {}
};

TEST_F(PtyTest, AttachLeavesTheTerminalAloneUntilARead) {
  ConsoleDevice* d = NewObject<ConsoleDevice>(slave, slave);
  NullOwner owner;
  ASSERT_EQ(d->Attach(&owner, 0), err::kOk);
  EXPECT_EQ(d->Attach(&owner, 0), err::kInUse);
  ConsoleSize s{};
  d->GetSize(&s);
  EXPECT_EQ(s.width, 40);
  EXPECT_EQ(s.height, 10);
  ConsolePoint p{9, 9};
  d->GetCursor(&p);
  EXPECT_EQ(p.column, 0);
  EXPECT_EQ(p.row, 0);
  EXPECT_EQ(d->GetCapabilities() & (devcaps::kLineMode | devcaps::kEditsLine | devcaps::kInputNotConsole),
            devcaps::kLineMode | devcaps::kEditsLine);
  EXPECT_TRUE(AsFound());
  // A line read holds raw mode from its start to its end.
  EXPECT_EQ(d->DeviceControl(devctl::kReadLineBegin), err::kOk);
  EXPECT_TRUE(Raw());
  termios raw{};
  tcgetattr(slave, &raw);
  EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl+C and Ctrl+\ still interrupt
  EXPECT_NE(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(d->DeviceControl(devctl::kReadLineEnd), err::kOk);
  EXPECT_TRUE(AsFound());
  EXPECT_EQ(Output(), "");  // attaching wrote nothing
  // A single key read too, and no longer.
  Type("k");
  EXPECT_EQ(d->PumpInput(1), err::kOk);
  EXPECT_TRUE(AsFound());
  EXPECT_EQ(d->DeviceControl(99), err::kFileNotFound);
  const ConsoleSize other{80, 25};
  EXPECT_EQ(d->SetSize(&other), err::kNotSupported);
  EXPECT_EQ(d->Create(&owner, nullptr), err::kInUse);
  d->Detach();
  EXPECT_TRUE(AsFound());
  EXPECT_EQ(d->GetSize(&s), err::kNotAttached);
  d->Release();
}

// The window on a real terminal, as the front end uses it.
class PtyWindowTest : public PtyTest {
 protected:
  void SetUp() override {
    PtyTest::SetUp();
    device = NewObject<ConsoleDevice>(slave, slave);
    window = NewObject<ConsoleWindow>(&queue);
    ASSERT_EQ(window->AttachDevice(device, false, 0, nullptr), err::kOk);
  }
  void TearDown() override {
    window->Detach();
    window->Release();
    device->Release();
    PtyTest::TearDown();
  }
  ConsoleDevice* device = nullptr;
  FakeQueue queue;
  ConsoleWindow* window = nullptr;
};

TEST_F(PtyWindowTest, MoreLinesThanRowsAreOneStreamOfText) {
  std::string expected;
  for (int i = 1; i <= 25; ++i) {
    const std::string line = "message " + std::to_string(i);
    window->Write(std::u16string(line.begin(), line.end()).c_str(), 0);
    window->Write(u"\n", 0);
    expected += line + "\r\n";  // the terminal's output processing adds the CR
  }
  // A row that fills up goes on without a line end, as the terminal wraps it.
  window->Write((std::u16string(45, u'w') + u"\n").c_str(), 0);
  expected += std::string(45, 'w') + "\r\n";
  // A word that would cross the edge starts the next line.
  window->SetFlags(winflag::kWordWrap, winflag::kWordWrap);
  window->Write((std::u16string(30, u'a') + u" tail words\n").c_str(), 0);
  expected += std::string(30, 'a') + " tail \r\nwords\r\n";
  EXPECT_EQ(Output(), expected);
}

TEST_F(PtyWindowTest, ColoursEndWithTheLine) {
  window->SetColor(MakeCell(u' ', 0x0E, 0));  // yellow
  window->Write(u"warn", 0);
  window->SetColor(MakeCell(u' ', 0x07, 0));
  window->Write(u" ok\nnext\n", 0);
  window->SetColor(MakeCell(u' ', 0x0C, 0));
  window->Write(u"open", 0);
  window->Detach();  // a partial line ends, and so do its colours
  EXPECT_EQ(Output(), "\x1b[0;93;49mwarn\x1b[0m ok\r\nnext\r\n\x1b[0;91;49mopen\x1b[0m\r\n");
}

TEST_F(PtyWindowTest, U_FFFF_IsAnOrdinaryCharacter) {
  window->Write(u"a\xffff" u"b\n", 0);
  EXPECT_EQ(Output(), "a\xef\xbf\xbf" "b\r\n");
}

TEST_F(PtyWindowTest, LineEditingStaysOnTheLine) {
  window->Write(u"Q? ", 0);
  std::thread typist = TypeWhenReading("ab\x7f" "c\x1b[DX\x1b[3~\r");
  char16_t line[16];
  EXPECT_EQ(window->ReadLine(line, 16), err::kOk);
  typist.join();
  EXPECT_EQ(std::u16string(line), u"aX");
  window->Write(u"\ndone\n", 0);
  EXPECT_TRUE(AsFound());
  const std::string out = Output();
  EXPECT_FALSE(TakesOver(out)) << out;
  // Each edit goes back with a carriage return and writes the line again.
  EXPECT_EQ(out.rfind("\r\nQ? aX"), std::string::npos);
  EXPECT_NE(out.find("\rQ? aX"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 8), "\r\ndone\r\n") << out;
}

// An answer that would reach the terminal's edge starts on a line of its
// own, where it can be edited.
TEST_F(PtyWindowTest, AnAnswerThatWouldNotFitStartsANewLine) {
  window->Write(std::u16string(35, u'q').c_str(), 0);
  std::thread typist = TypeWhenReading("abcdefgh\x7f\x7f\x7f\x7f\x7f\x7fXY\r");
  char16_t line[9];
  window->ReadLine(line, 9);
  typist.join();
  EXPECT_EQ(std::u16string(line), u"abXY");
  window->Write(u"\n", 0);
  const std::string out = Output();
  EXPECT_EQ(out.rfind(std::string(35, 'q') + "\r\nabcdefgh", 0), 0u) << out;
  EXPECT_EQ(out.substr(out.size() - 10), "\rab\x1b[KXY\r\n") << out;
  EXPECT_FALSE(TakesOver(out)) << out;
}

// Keys typed ahead of the answer (a paste) stay in the terminal's queue for
// the shell.
TEST_F(PtyWindowTest, ALineReadLeavesTheKeysAfterIt) {
  window->Write(u"Overwrite? ", 0);
  std::thread typist = TypeWhenReading("y\recho TYPEAHEAD\r");
  char16_t line[8];
  window->ReadLine(line, 8);
  typist.join();
  EXPECT_EQ(std::u16string(line), u"y");
  EXPECT_TRUE(AsFound());
  termios now{};
  tcgetattr(slave, &now);
  now.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  now.c_cc[VMIN] = 0;
  now.c_cc[VTIME] = 2;
  tcsetattr(slave, TCSANOW, &now);
  char rest[64] = {};
  const ssize_t n = read(slave, rest, sizeof rest);
  tcsetattr(slave, TCSANOW, &original);
  EXPECT_EQ(std::string(rest, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "echo TYPEAHEAD\r");
}

TEST_F(PtyWindowTest, ResizeDuringAReadChangesNothingShown) {
  window->Write(u"Overwrite? ", 0);
  winsize ws{};
  ws.ws_col = 20;
  ws.ws_row = 5;
  ioctl(slave, TIOCSWINSZ, &ws);
  raise(SIGWINCH);
  std::thread typist = TypeWhenReading("y\r");
  char16_t line[8];
  window->ReadLine(line, 8);
  typist.join();
  EXPECT_EQ(std::u16string(line), u"y");
  ConsoleSize s{};
  window->GetSize(&s);
  EXPECT_EQ(s.width, 40);  // the text goes on as laid out
  for (std::uint32_t code; (code = window->GetKey(0)) != 0;) EXPECT_NE(code, winevent::kResized);
  EXPECT_EQ(Output(), "Overwrite? y");
}

// A box shown from the stream goes on the alternate screen and leaves it,
// so the user's lines before and after it stay as they were.
TEST_F(PtyWindowTest, MessageBoxIsShownOnTheAlternateScreen) {
  FakeKernel kernel;
  kernel.consoleIn = kernel.consoleOut = slave;
  window->Write(u"before\n", 0);
  std::thread typist = TypeWhenReading("\r");
  EXPECT_EQ(window->MessageBox(u"Hi", u"T", 0), 1);
  typist.join();
  window->Write(u"after\n", 0);
  EXPECT_TRUE(AsFound());
  const std::string out = Output();
  const std::size_t enter = out.find("\x1b[?1049h");
  const std::size_t leave = out.find("\x1b[?1049l");
  ASSERT_NE(enter, std::string::npos) << out;
  ASSERT_NE(leave, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, enter), "before\r\n");
  EXPECT_NE(out.find("\xe2\x94\x8c", enter), std::string::npos) << out;  // the box's corner
  EXPECT_EQ(out.substr(leave + 8), "after\r\n");
}

TEST_F(PtyTest, PrivateScreenIsTheAlternateScreen) {
  ConsoleDevice* d = NewObject<ConsoleDevice>(slave, slave);
  NullOwner owner;
  ASSERT_EQ(d->Attach(&owner, kConsolePrivateScreen), err::kOk);
  EXPECT_EQ(d->GetCapabilities() & devcaps::kLineMode, 0u);
  std::vector<ConsoleCell> row(40, 0x00070020);
  row[0] = 0x000E0000 | u'h';  // yellow
  row[1] = 0x000E0000 | u'\xe9';
  EXPECT_EQ(d->WriteRows(row.data(), 5, 1), err::kOk);
  EXPECT_EQ(d->WriteRows(row.data(), 0, 11), err::kOutOfRange);
  std::vector<ConsoleCell> back(40);
  EXPECT_EQ(d->ReadRows(back.data(), 5, 1), err::kOk);
  EXPECT_EQ(back, row);
  d->Detach();
  d->Release();
  const std::string out = Output();
  EXPECT_EQ(out.rfind("\x1b[?1049h", 0), 0u) << out;
  EXPECT_NE(out.find("\x1b[6;1H\x1b[0;93;49mh\xc3\xa9"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 8), "\x1b[?1049l") << out;
}

// The terminal comes back to its modes however the process ends during a read.
TEST_F(PtyTest, ModesRestoredAfterExitAndSignals) {
  const int kExit = 0;
  for (int how : {kExit, SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      // The test may run where the signal is ignored (a background job of a
      // script); the device keeps an ignored signal ignored.
      if (how != kExit) signal(how, SIG_DFL);
      ConsoleDevice* d = NewObject<ConsoleDevice>(slave, slave);
      NullOwner owner;
      if (d->Attach(&owner, 0) != err::kOk) _exit(3);
      d->DeviceControl(devctl::kReadLineBegin);
      // The framework's Exit; quick_exit also keeps the leak checker out of
      // this forked child of a threaded process.
      if (how == kExit) std::quick_exit(Raw() ? 0 : 5);
      raise(how);
      _exit(4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (how == kExit) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == how) << how;
    }
    EXPECT_TRUE(AsFound()) << how;
    tcsetattr(slave, TCSANOW, &original);
  }
}

// A signal the caller ignores (nohup, a script's background job) stays ignored.
TEST_F(PtyTest, IgnoredSignalsStayIgnored) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGHUP, SIG_IGN);
    ConsoleDevice* d = NewObject<ConsoleDevice>(slave, slave);
    NullOwner owner;
    if (d->Attach(&owner, 0) != err::kOk) _exit(3);
    raise(SIGHUP);
    std::quick_exit(7);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

// Stopped during a read the terminal is the shell's; resumed, the read has it again.
TEST_F(PtyTest, StopGivesTheModesBackAndResumeTakesThem) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGTSTP, SIG_DFL);
    // A group of its own, with its parent in another group of the session,
    // is never orphaned: the kernel drops a stop signal sent into an
    // orphaned group, as the test's own may be (a job whose shell is gone,
    // a runner that starts each job in a session of its own).
    setpgid(0, 0);
    ConsoleDevice* d = NewObject<ConsoleDevice>(slave, slave);
    NullOwner owner;
    if (d->Attach(&owner, 0) != err::kOk) _exit(3);
    d->DeviceControl(devctl::kReadLineBegin);
    raise(SIGTSTP);
    std::quick_exit(Raw() ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(AsFound());
  kill(child, SIGCONT);
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(AsFound());
}

// Stopped during a read and resumed ("fg"), the shell has written its lines
// meanwhile: the question and what was typed are written again.
TEST_F(PtyTest, ResumedReadWritesItsLineAgain) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGTSTP, SIG_DFL);
    setpgid(0, 0);  // not orphaned: see above
    ConsoleDevice* d = NewObject<ConsoleDevice>(slave, slave);
    FakeQueue queue;
    ConsoleWindow* w = NewObject<ConsoleWindow>(&queue);
    if (w->AttachDevice(d, false, 0, nullptr) != err::kOk) _exit(3);
    w->Write(u"Overwrite? ", 0);
    char16_t line[8];
    w->ReadLine(line, 8);
    std::quick_exit(std::u16string(line) == u"y" ? 0 : 5);
  }
  for (int i = 0; i < 400 && !Raw(); ++i) usleep(5000);
  Type("a");
  for (int i = 0; i < 400 && Output().find("Overwrite? a") == std::string::npos; ++i) usleep(5000);
  kill(child, SIGTSTP);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(AsFound());
  const std::size_t stopped = Output().size();
  kill(child, SIGCONT);
  for (int i = 0; i < 400 && !Raw(); ++i) usleep(5000);
  Type("\x7fy\r");
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string after = Output().substr(stopped);
  EXPECT_EQ(after.rfind("\rOverwrite? a", 0), 0u) << after;
  EXPECT_FALSE(TakesOver(after)) << after;
  EXPECT_TRUE(AsFound());
}

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(in), 0);
  }
  void TearDown() override {
    for (int fd : {out[0], out[1], in[0], in[1]})
      if (fd >= 0) close(fd);
  }
  std::string Drain() {
    close(out[1]);
    out[1] = -1;
    std::string s;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
  int out[2] = {-1, -1};
  int in[2] = {-1, -1};
};

TEST_F(PipeTest, LineModeWritesPlainUtf8Lines) {
  ConsoleDevice* d = NewObject<ConsoleDevice>(in[0], out[1]);
  NullOwner owner;
  ASSERT_EQ(d->Attach(&owner, kConsolePrivateScreen), err::kOk);
  EXPECT_EQ(d->GetCapabilities() & (devcaps::kLineMode | devcaps::kInputNotConsole),
            devcaps::kLineMode | devcaps::kInputNotConsole);
  ConsoleSize s{};
  d->GetSize(&s);
  EXPECT_EQ(s.width, 80);
  EXPECT_EQ(s.height, 25);
  d->WriteRaw(u"caf\xe9", 1);
  d->WriteRaw(u"part", 0);
  d->WriteRaw(std::u16string(100, u'x').c_str(), 0);  // at most one row
  d->Detach();
  d->Release();
  EXPECT_EQ(Drain(), "caf\xc3\xa9\npart" + std::string(80, 'x'));
}

TEST_F(PipeTest, ReadLineFromAFileEndsAtEndOfInput) {
  const std::string typed = "y\r\nno\n";
  ASSERT_EQ(write(in[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  close(in[1]);
  in[1] = -1;
  ConsoleDevice* d = NewObject<ConsoleDevice>(in[0], out[1]);
  FakeQueue queue;
  ConsoleWindow* w = NewObject<ConsoleWindow>(&queue);
  ASSERT_EQ(w->AttachDevice(d, false, 0, nullptr), err::kOk);
  char16_t line[8];
  std::vector<std::u16string> lines;
  for (int i = 0; i < 3; ++i) {
    w->ReadLine(line, 8);
    lines.emplace_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"y", u"no", u""}));
  w->Detach();
  w->Release();
  d->Release();
}

// "One line of standard input is read": from a pipe or a file, the rest is
// left for the next reader, a file's offset right after the line.
TEST_F(PipeTest, ReadLineTakesOnlyItsLine) {
  struct Case {
    const char* typed;
    const char* answer;
    const char* rest;
    bool fileOnly;  // a pipe cannot give back the byte that shows a CR stands alone
  };
  for (const Case& c : {Case{"y\nNEXT\n", "y", "NEXT\n", false}, Case{"no\r\nNEXT", "no", "NEXT", false},
                        Case{"y\rNEXT", "y", "NEXT", true}, Case{"\x1b[Ay\n\n", "y", "\n", false}}) {
    char path[] = "/tmp/consolelineXXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    const std::string typed = c.typed;
    ASSERT_EQ(write(file, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    lseek(file, 0, SEEK_SET);
    int fifo[2];
    ASSERT_EQ(pipe(fifo), 0);
    ASSERT_EQ(write(fifo[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    close(fifo[1]);
    for (const int fd : {file, fifo[0]}) {
      if (fd != file && c.fileOnly) continue;
      ConsoleDevice* d = NewObject<ConsoleDevice>(fd, out[1]);
      FakeQueue queue;
      ConsoleWindow* w = NewObject<ConsoleWindow>(&queue);
      ASSERT_EQ(w->AttachDevice(d, false, 0, nullptr), err::kOk);
      char16_t line[8];
      w->ReadLine(line, 8);
      w->Detach();
      w->Release();
      d->Release();
      EXPECT_EQ(std::u16string(line), std::u16string(c.answer, c.answer + std::strlen(c.answer))) << c.typed;
      std::string rest(64, '\0');
      const ssize_t n = read(fd, rest.data(), rest.size());
      rest.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      EXPECT_EQ(rest, c.rest) << c.typed << (fd == file ? " from a file" : " from a pipe");
    }
    close(file);
    close(fifo[0]);
  }
}

TEST_F(PipeTest, ReadLineFromDevNullReturnsAtOnce) {
  const int devnull = open("/dev/null", O_RDONLY);
  ASSERT_GE(devnull, 0);
  ConsoleDevice* d = NewObject<ConsoleDevice>(devnull, out[1]);
  FakeQueue queue;
  ConsoleWindow* w = NewObject<ConsoleWindow>(&queue);
  ASSERT_EQ(w->AttachDevice(d, false, 0, nullptr), err::kOk);
  w->Write(u"answer? ", 0);
  char16_t line[8] = u"junk";
  EXPECT_EQ(w->ReadLine(line, 8), err::kOk);
  EXPECT_EQ(line[0], 0);
  w->Detach();
  w->Release();
  d->Release();
  close(devnull);
  EXPECT_EQ(Drain(), "answer? ");  // the caller ends the line
}

}  // namespace
}  // namespace qv::test
