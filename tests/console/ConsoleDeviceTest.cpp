#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "ConsoleFakes.h"
#include "Core/console/ConsoleDevice.h"
#include "Core/base/QvObject.h"
#include "Core/console/ConsoleWindow.h"
#include "Core/console/TerminalKeys.h"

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

// A pseudo-terminal whose far side answers cursor queries and keeps what the device drew.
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
        if (output.find("\x1b[6n", answered) != std::string::npos) {
          answered = output.size();
          const std::string reply = "\x1b[" + std::to_string(replyRow) + ";5R";
          if (write(master, reply.data(), reply.size()) < 0) break;
        }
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

  int master = -1, slave = -1;
  termios original{};
  std::thread reader;
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::string output;
  std::size_t answered = 0;
  int replyRow = 3;
};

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

TEST_F(PtyTest, AttachReadsTheTerminalAndRestoresItsModes) {
  ConsoleDevice* d = NewObject<ConsoleDevice>(slave, slave);
  NullOwner owner;
  ASSERT_EQ(d->Attach(&owner, 0), err::kOk);
  EXPECT_EQ(d->Attach(&owner, 0), err::kInUse);
  ConsoleSize s{};
  d->GetSize(&s);
  EXPECT_EQ(s.width, 40);
  EXPECT_EQ(s.height, 10);
  ConsolePoint p{};
  d->GetCursor(&p);
  EXPECT_EQ(p.column, 4);
  EXPECT_EQ(p.row, 2);
  EXPECT_EQ(d->GetCapabilities() & (devcaps::kLineMode | devcaps::kInputNotConsole), 0u);
  termios raw{};
  tcgetattr(slave, &raw);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl+C still interrupts
  EXPECT_NE(raw.c_oflag & OPOST, 0u);
  const ConsoleSize other{80, 25};
  EXPECT_EQ(d->SetSize(&other), err::kNotSupported);
  EXPECT_EQ(d->Create(&owner, nullptr), err::kInUse);
  d->Detach();
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, original.c_lflag);
  EXPECT_EQ(after.c_iflag, original.c_iflag);
  EXPECT_EQ(d->GetSize(&s), err::kNotAttached);
  d->Release();
}

TEST_F(PtyTest, RowsAreDrawnAtTheirPlaceAndReadBack) {
  ConsoleDevice* d = NewObject<ConsoleDevice>(slave, slave);
  NullOwner owner;
  ASSERT_EQ(d->Attach(&owner, 0), err::kOk);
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
  EXPECT_NE(out.find("\x1b[6;1H\x1b[0;93;49mh\xc3\xa9"), std::string::npos) << out;
}

TEST_F(PtyTest, TextAboveTheCursorScrollsWithTheWindow) {
  replyRow = 10;  // the cursor is on the last row
  ConsoleDevice* d = NewObject<ConsoleDevice>(slave, slave);
  FakeQueue queue;
  ConsoleWindow* w = NewObject<ConsoleWindow>(&queue);
  ASSERT_EQ(w->AttachDevice(d, false, 0, nullptr), err::kOk);
  w->Write(u"one\ntwo\n", 0);
  w->Detach();
  w->Release();
  d->Release();
  const std::string out = Output();
  // The terminal scrolls for real (two line feeds at the bottom row), so its
  // own text moves up instead of being painted over; the lines are drawn
  // where the cursor row went.
  const auto scroll = out.find("\x1b[10;1H\r\n\r\n");
  ASSERT_NE(scroll, std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[8;5H\x1b[0;39;49mone\x1b[9;1Htwo", scroll), std::string::npos) << out;
}

TEST_F(PtyTest, KeysReachReadLine) {
  ConsoleDevice* d = NewObject<ConsoleDevice>(slave, slave);
  FakeQueue queue;
  ConsoleWindow* w = NewObject<ConsoleWindow>(&queue);
  ASSERT_EQ(w->AttachDevice(d, false, 0, nullptr), err::kOk);
  Type("ab\x7f" "c\x1b[DX\r");
  char16_t line[16];
  EXPECT_EQ(w->ReadLine(line, 16), err::kOk);
  EXPECT_EQ(std::u16string(line), u"aX");
  w->Detach();
  w->Release();
  d->Release();
}

TEST_F(PtyTest, WindowChangeBecomesAResize) {
  ConsoleDevice* d = NewObject<ConsoleDevice>(slave, slave);
  FakeQueue queue;
  ConsoleWindow* w = NewObject<ConsoleWindow>(&queue);
  ASSERT_EQ(w->AttachDevice(d, false, 0, nullptr), err::kOk);
  winsize ws{};
  ws.ws_col = 50;
  ws.ws_row = 12;
  ioctl(slave, TIOCSWINSZ, &ws);
  raise(SIGWINCH);
  EXPECT_EQ(w->GetKey(kGetKeyWait), winevent::kResized);
  ConsoleSize s{};
  w->GetSize(&s);
  EXPECT_EQ(s.width, 50);
  EXPECT_EQ(s.height, 12);
  ConsolePoint p{0, 3};
  w->SetCursor(&p);
  w->Write(std::u16string(50, u'w').c_str(), 0);  // a full row of the new width
  w->GetCursor(&p);
  EXPECT_EQ(p.column, 0);
  EXPECT_EQ(p.row, 4);
  w->Detach();
  w->Release();
  d->Release();
}

// The terminal comes back to its modes however the process ends.
TEST_F(PtyTest, ModesRestoredAfterExitAndInterrupt) {
  for (int how = 0; how < 2; ++how) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Registered first, so it runs last: once the console's exit hooks have
      // run, end the child before the leak checker, which can deadlock in a
      // forked child of a threaded process.
      std::atexit([] { _exit(0); });
      ConsoleDevice* d = NewObject<ConsoleDevice>(slave, slave);
      NullOwner owner;
      if (d->Attach(&owner, kConsolePrivateScreen) != err::kOk) _exit(3);
      if (how == 0) std::exit(0);
      raise(SIGINT);
      _exit(4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (how == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    }
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, original.c_lflag) << how;
    const std::string out = Output();
    EXPECT_NE(out.rfind("\x1b[?1049l"), std::string::npos) << how;  // left the private screen
  }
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
