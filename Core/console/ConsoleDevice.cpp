#include "Core/console/ConsoleDevice.h"
#include "Core/base/QvObject.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Core/console/TerminalKeys.h"

namespace qv {
namespace {

// The terminal state to put back when the process ends or is stopped by a
// signal while a device holds the terminal in raw mode. Only one terminal
// (the process's own) is tracked: the first device that changes it saves the
// original state, nested devices only count.
struct TerminalGuard {
  int inFd = -1;
  int outFd = -1;
  termios original{};
  termios raw{};
  int users = 0;
  volatile sig_atomic_t privateScreens = 0;
  bool atexitInstalled = false;
  struct sigaction previous[4]{};
};
TerminalGuard g_guard;
volatile sig_atomic_t g_resized = 0;
constexpr int kGuardedSignals[] = {SIGINT, SIGTERM, SIGTSTP, SIGWINCH};

void WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Async-signal-safe: only write() and tcsetattr().
void PutTerminalBack() {
  if (g_guard.users <= 0) return;
  static const char kLeavePrivate[] = "\x1b[?1049l";
  static const char kReset[] = "\x1b[0m\x1b[0 q\x1b[?25h";
  if (g_guard.privateScreens > 0) WriteAll(g_guard.outFd, kLeavePrivate, sizeof kLeavePrivate - 1);
  WriteAll(g_guard.outFd, kReset, sizeof kReset - 1);
  tcsetattr(g_guard.inFd, TCSANOW, &g_guard.original);
}

void OnTerminatingSignal(int sig) {
  PutTerminalBack();
  if (sig == SIGTSTP) {
    // Stop with the terminal as the shell expects it; take it back on resume.
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    struct sigaction sa {};
    sa.sa_handler = OnTerminatingSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, nullptr);
    tcsetattr(g_guard.inFd, TCSANOW, &g_guard.raw);
    if (g_guard.privateScreens > 0) WriteAll(g_guard.outFd, "\x1b[?1049h", 8);
    g_resized = 1;  // the screen may have been changed meanwhile: redraw from scratch
    return;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnWindowChange(int) { g_resized = 1; }

void AtExitRestore() {
  PutTerminalBack();
  g_guard.users = 0;
}

void GuardEnter(int inFd, int outFd, const termios& original, const termios& raw) {
  if (g_guard.users++ > 0) return;
  g_guard.inFd = inFd;
  g_guard.outFd = outFd;
  g_guard.original = original;
  g_guard.raw = raw;
  if (!g_guard.atexitInstalled) {
    std::atexit(AtExitRestore);
    // The framework's Exit ends the process without static destructors.
    std::at_quick_exit(AtExitRestore);
    g_guard.atexitInstalled = true;
  }
  for (int i = 0; i < 4; ++i) {
    struct sigaction sa {};
    sa.sa_handler = kGuardedSignals[i] == SIGWINCH ? OnWindowChange : OnTerminatingSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(kGuardedSignals[i], &sa, &g_guard.previous[i]);
  }
}

void GuardLeave() {
  if (g_guard.users <= 0 || --g_guard.users > 0) return;
  for (int i = 0; i < 4; ++i) sigaction(kGuardedSignals[i], &g_guard.previous[i], nullptr);
}

// Cells of rows whose content the device never drew (the terminal's own
// text above the cursor at attach) carry this character, with the row they
// were in at attach (+1) as colour bits. They are never drawn; finding one
// at another row tells how far the window has scrolled.
constexpr char16_t kUnknownChar = 0xFFFF;
constexpr ConsoleCell UnknownCell(std::int32_t row) {
  return kUnknownChar | static_cast<ConsoleCell>(row + 1) << 16;
}
constexpr bool IsUnknown(ConsoleCell c) { return CellChar(c) == kUnknownChar && (c >> 16) != 0; }
constexpr std::int32_t UnknownRow(ConsoleCell c) { return static_cast<std::int32_t>(c >> 16) - 1; }

// The terminal's default colours stand for light grey on black.
constexpr ConsoleCell kBlankCell = 0x00070020;

void AppendUtf8(std::vector<char>& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Colour bits are blue 1, green 2, red 4, intensity 8; SGR orders red, green, blue.
int AnsiColour(std::uint32_t c) { return static_cast<int>(((c & 1) << 2) | (c & 2) | ((c & 4) >> 2)); }

}  // namespace

void ConsoleDevice::CreateFn(IComponentInfo** out) {
  ConsoleDevice* d = NewObject<ConsoleDevice>();
  *out = d ? d->Descriptor() : nullptr;
}

ConsoleDevice::ConsoleDevice(int inFd, int outFd) : inFd_(inFd), outFd_(outFd) {}

ConsoleDevice::~ConsoleDevice() { Detach(); }

ErrorCode ConsoleDevice::Attach(IConsoleEvents* owner, std::uint32_t flags) {
  if (attached_) return RecordError(err::kInUse);
  owner_ = owner;
  if (fcntl(inFd_, F_GETFL) < 0 || fcntl(outFd_, F_GETFL) < 0) {
    Detach();
    return RecordErrorF(err::kCustomText, err::kSystem, u"%@Error_console_attach");
  }
  attached_ = true;
  inputEnded_ = false;
  lastWasCr_ = false;
  scrolled_ = 0;
  pending_.clear();
  ReadScreenInfo();
  if (ScreenMode() && !(status_ & kStatusInputNotTerminal)) {
    termios original{};
    if (tcgetattr(inFd_, &original) == 0) {
      termios raw = original;
      // Keys one by one without echo; output processing and Ctrl+C stay.
      raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      if (tcsetattr(inFd_, TCSANOW, &raw) == 0) {
        savedTerminal_ = new termios(original);
        rawInput_ = true;
        GuardEnter(inFd_, outFd_, original, raw);
      }
    }
  }
  if (ScreenMode()) {
    privateScreen_ = (flags & kConsolePrivateScreen) != 0;
    if (privateScreen_) {
      // The alternate screen: what the terminal showed comes back at Detach.
      EmitText("\x1b[?1049h\x1b[0m\x1b[2J\x1b[H");
      if (rawInput_) g_guard.privateScreens = g_guard.privateScreens + 1;
      std::fill(shadow_.begin(), shadow_.end(), kBlankCell);
      cursorColumn_ = cursorRow_ = 0;
    } else {
      QueryCursor();
    }
    lastColours_ = 0xFFFFFFFF;
    SetInputMode(mode_);
    Flush();
  }
  return RecordError(err::kOk);
}

ErrorCode ConsoleDevice::Create(IConsoleEvents*, const ConsoleSize*) {
  if (attached_) return RecordError(err::kInUse);
  // A terminal cannot be allocated by the program.
  return RecordError(err::kSystem);
}

void ConsoleDevice::Detach() {
  if (attached_ && ScreenMode()) {
    EmitText("\x1b[0m\x1b[0 q\x1b[?25h");
    if (privateScreen_) {
      EmitText("\x1b[?1049l");
      if (rawInput_) g_guard.privateScreens = g_guard.privateScreens - 1;
    } else {
      EmitCursorPosition(cursorColumn_, cursorRow_);
    }
    Flush();
  }
  if (rawInput_) {
    tcsetattr(inFd_, TCSANOW, static_cast<termios*>(savedTerminal_));
    GuardLeave();
    rawInput_ = false;
  }
  delete static_cast<termios*>(savedTerminal_);
  savedTerminal_ = nullptr;
  privateScreen_ = false;
  attached_ = false;
  shadow_.clear();
  shadow_.shrink_to_fit();
  pending_.clear();
  out_.clear();
}

void ConsoleDevice::ReadScreenInfo() {
  status_ = 0;
  cursorShape_ = 264;
  mode_ = devmode::kCursorVisible;
  width_ = 80;
  height_ = 25;
  cursorColumn_ = cursorRow_ = 0;
  winsize ws{};
  if (!isatty(outFd_)) {
    status_ |= kStatusLineMode;
  } else if (ioctl(outFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    width_ = ws.ws_col;
    height_ = ws.ws_row;
  }
  if (!isatty(inFd_)) status_ |= kStatusInputNotTerminal;
  ResizeShadow();
}

void ConsoleDevice::ResizeShadow() { shadow_.assign(static_cast<std::size_t>(width_) * height_, kBlankCell); }

// Asks the terminal where its cursor is (DSR). Without an answer the
// position is unknown, so the screen is cleared and drawing starts at the top.
void ConsoleDevice::QueryCursor() {
  bool known = false;
  if (rawInput_) {
    EmitText("\x1b[6n");
    Flush();
    std::vector<unsigned char> reply;
    for (int waits = 0; waits < 8 && !known; ++waits) {
      pollfd p{inFd_, POLLIN, 0};
      if (poll(&p, 1, 25) <= 0) continue;
      unsigned char buf[64];
      const ssize_t n = ::read(inFd_, buf, sizeof buf);
      if (n <= 0) break;
      reply.insert(reply.end(), buf, buf + n);
      // Find "ESC [ row ; col R"; whatever else came is typed input.
      for (std::size_t i = 0; i + 1 < reply.size() && !known; ++i) {
        if (reply[i] != 0x1B || reply[i + 1] != '[') continue;
        std::size_t j = i + 2;
        int row = 0, col = 0;
        bool semi = false, digits = false;
        for (; j < reply.size(); ++j) {
          const unsigned char c = reply[j];
          if (c >= '0' && c <= '9') {
            int& v = semi ? col : row;
            if (v < 100000) v = v * 10 + (c - '0');
            digits = true;
          } else if (c == ';' && !semi) {
            semi = true;
          } else {
            break;
          }
        }
        if (j < reply.size() && reply[j] == 'R' && semi && digits) {
          cursorRow_ = std::clamp(row - 1, 0, height_ - 1);
          cursorColumn_ = std::clamp(col - 1, 0, width_ - 1);
          reply.erase(reply.begin() + static_cast<std::ptrdiff_t>(i), reply.begin() + static_cast<std::ptrdiff_t>(j + 1));
          known = true;
        }
      }
    }
    pending_.insert(pending_.end(), reply.begin(), reply.end());
  }
  if (!known) {
    EmitText("\x1b[0m\x1b[2J\x1b[H");
    cursorColumn_ = cursorRow_ = 0;
    return;
  }
  for (std::int32_t r = 0; r <= cursorRow_; ++r) {
    const std::int32_t end = r < cursorRow_ ? width_ : cursorColumn_;
    for (std::int32_t c = 0; c < end; ++c) shadow_[static_cast<std::size_t>(r) * width_ + c] = UnknownCell(r);
  }
}

std::uint32_t ConsoleDevice::GetCapabilities() {
  std::uint32_t caps = 0x6E;
  if (!attached_ && fcntl(inFd_, F_GETFL) >= 0) caps |= 0x10;
  if (status_ & kStatusLineMode) caps |= devcaps::kLineMode;
  if (status_ & kStatusInputNotTerminal) caps |= devcaps::kInputNotConsole;
  RecordError(err::kOk);
  return caps;
}

std::uint32_t ConsoleDevice::GetInputMode() {
  RecordError(err::kOk);
  return mode_;
}

ErrorCode ConsoleDevice::SetInputMode(std::uint32_t mode) {
  mode_ = mode;
  if (ScreenMode()) {
    EmitText(mode & devmode::kCursorVisible ? "\x1b[?25h" : "\x1b[?25l");
    Flush();
  }
  return RecordError(err::kOk);
}

ErrorCode ConsoleDevice::DeviceControl(std::uint32_t) { return RecordError(err::kFileNotFound); }

ErrorCode ConsoleDevice::GetTitle(char16_t* buf, std::int32_t chars) {
  if (!buf) return RecordError(err::kInvalidArg);
  if (!attached_) return RecordError(err::kNotAttached);
  // A terminal's title cannot be read back: the device answers the one it set.
  title_.push_back(0);
  const ErrorCode rc = BoundedCopy(buf, chars, title_.data());
  title_.pop_back();
  const auto length = static_cast<std::int32_t>(title_.size());
  if (rc != err::kOk) return RecordError(rc);
  return RecordError(length == 0 || length == chars ? err::kBufferTooSmall : err::kOk);
}

ErrorCode ConsoleDevice::SetTitle(const char16_t* text) {
  if (!text) return RecordError(err::kInvalidArg);
  if (!attached_) return RecordError(err::kNotAttached);
  title_.assign(text, text + TextLength(text));
  if (ScreenMode()) {
    EmitText("\x1b]0;");
    for (char16_t c : title_) {
      if (c >= 0x20 && c != 0x7F && (c < 0xD800 || c > 0xDFFF)) AppendUtf8(out_, c);
    }
    EmitText("\x07");
    Flush();
  }
  return RecordError(err::kOk);
}

ConsoleCell ConsoleDevice::DefaultCell() {
  if (!attached_) return static_cast<ConsoleCell>(RecordError(err::kNotAttached));
  RecordError(err::kOk);
  return kBlankCell;
}

ErrorCode ConsoleDevice::GetSize(ConsoleSize* size) {
  if (!size) return RecordError(err::kInvalidArg);
  if (!attached_) return RecordError(err::kNotAttached);
  *size = {width_, height_};
  return RecordError(err::kOk);
}

ErrorCode ConsoleDevice::SetSize(const ConsoleSize* size) {
  if (!size) return RecordError(err::kInvalidArg);
  if (!attached_) return RecordError(err::kNotAttached);
  // A terminal's size belongs to the user; only the present size is accepted.
  if (size->width != width_ || size->height != height_) return RecordError(err::kNotSupported);
  return RecordError(err::kOk);
}

std::int32_t ConsoleDevice::GetCursorShape() {
  RecordError(err::kOk);
  return cursorShape_;
}

ErrorCode ConsoleDevice::SetCursorShape(std::int32_t shape) {
  if (shape < 256 || shape > 356) return RecordError(err::kInvalidArg);
  if (!attached_) return RecordError(err::kNotAttached);
  cursorShape_ = shape;
  if (ScreenMode()) {
    // A large cursor (insert mode) is a block, a small one an underline.
    EmitText(shape - 256 >= 50 ? "\x1b[2 q" : "\x1b[4 q");
    Flush();
  }
  return RecordError(err::kOk);
}

ErrorCode ConsoleDevice::GetCursor(ConsolePoint* point) {
  if (!point) return RecordError(err::kInvalidArg);
  if (!attached_) return RecordError(err::kNotAttached);
  *point = {cursorColumn_, cursorRow_};
  return RecordError(err::kOk);
}

ErrorCode ConsoleDevice::SetCursor(const ConsolePoint* point) {
  if (!point) return RecordError(err::kInvalidArg);
  if (!attached_) return RecordError(err::kNotAttached);
  cursorColumn_ = std::clamp(point->column, 0, width_ - 1);
  cursorRow_ = std::clamp(point->row, 0, height_ - 1);
  if (ScreenMode()) {
    EmitCursorPosition(cursorColumn_, cursorRow_);
    Flush();
  }
  return RecordError(err::kOk);
}

ErrorCode ConsoleDevice::WriteRows(const ConsoleCell* cells, std::int32_t firstRow, std::int32_t rowCount) {
  if (!cells) return RecordError(err::kInvalidArg);
  if (!attached_) return RecordError(err::kNotAttached);
  if (firstRow < 0 || rowCount < 0 || rowCount > height_ - firstRow) return RecordError(err::kOutOfRange);
  const std::size_t count = static_cast<std::size_t>(rowCount) * width_;
  const std::size_t base = static_cast<std::size_t>(firstRow) * width_;
  if (!ScreenMode()) {
    std::copy(cells, cells + count, shadow_.begin() + static_cast<std::ptrdiff_t>(base));
    return RecordError(err::kOk);
  }
  // The window scrolls by moving its rows up; the terminal's own text it has
  // never seen can only move with a real scroll, so scroll the terminal as
  // far as the first such cell says and draw only what then differs.
  for (std::size_t i = 0; i < count; ++i) {
    if (!IsUnknown(cells[i])) continue;
    const auto row = firstRow + static_cast<std::int32_t>(i / width_);
    const std::int32_t need = UnknownRow(cells[i]) - row - scrolled_;
    if (need > 0) ScrollTerminal(need);
    break;
  }
  for (std::int32_t r = 0; r < rowCount; ++r) {
    const ConsoleCell* src = cells + static_cast<std::size_t>(r) * width_;
    ConsoleCell* dst = shadow_.data() + base + static_cast<std::size_t>(r) * width_;
    std::int32_t c = 0;
    while (c < width_) {
      if (IsUnknown(src[c]) || src[c] == dst[c]) {
        ++c;
        continue;
      }
      EmitCursorPosition(c, firstRow + r);
      while (c < width_ && !IsUnknown(src[c]) && src[c] != dst[c]) {
        EmitCell(src[c]);
        dst[c] = src[c];
        ++c;
      }
    }
  }
  EmitCursorPosition(cursorColumn_, cursorRow_);
  Flush();
  return RecordError(err::kOk);
}

void ConsoleDevice::ScrollTerminal(std::int32_t lines) {
  const std::int32_t n = std::min(lines, height_);
  EmitText("\x1b[0m");
  lastColours_ = 0xFFFFFFFF;
  EmitCursorPosition(0, height_ - 1);
  for (std::int32_t i = 0; i < n; ++i) out_.push_back('\n');
  const std::size_t moved = static_cast<std::size_t>(height_ - n) * width_;
  std::copy(shadow_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(n) * width_), shadow_.end(),
            shadow_.begin());
  std::fill(shadow_.begin() + static_cast<std::ptrdiff_t>(moved), shadow_.end(), kBlankCell);
  scrolled_ += lines;
}

ErrorCode ConsoleDevice::WriteRaw(const char16_t* text, std::int32_t lineFeed) {
  if (!text) return RecordError(err::kInvalidArg);
  if (!attached_) return RecordError(err::kNotAttached);
  std::int32_t n = 0;
  for (; text[n] && n < width_; ++n) {
    char32_t cp = text[n];
    if (cp >= 0xD800 && cp <= 0xDBFF && n + 1 < width_ && text[n + 1] >= 0xDC00 && text[n + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[n + 1] - 0xDC00);
      ++n;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = u'?';
    }
    AppendUtf8(out_, cp);
  }
  if (lineFeed) out_.push_back('\n');
  Flush();
  return RecordError(err::kOk);
}

ErrorCode ConsoleDevice::SetMouseCursor(const ConsolePoint*) { return RecordError(err::kOk); }

ErrorCode ConsoleDevice::ReadRows(ConsoleCell* cells, std::int32_t firstRow, std::int32_t rowCount) {
  if (!cells) return RecordError(err::kInvalidArg);
  if (!attached_) return RecordError(err::kNotAttached);
  if (firstRow < 0 || rowCount < 0 || rowCount > height_ - firstRow) return RecordError(err::kOutOfRange);
  const auto from = shadow_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(firstRow) * width_);
  std::copy(from, from + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(rowCount) * width_), cells);
  return RecordError(err::kOk);
}

ErrorCode ConsoleDevice::PumpInput(std::uint32_t flags) {
  if (!attached_) return RecordError(err::kNotAttached);
  const bool wait = (flags & 1) != 0;
  for (;;) {
    if (g_resized && ScreenMode()) {
      g_resized = 0;
      winsize ws{};
      if (ioctl(outFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        width_ = ws.ws_col;
        height_ = ws.ws_row;
      }
      // Terminals reflow their text on a resize: start from a clean screen.
      ResizeShadow();
      scrolled_ = 0;
      EmitText("\x1b[0m\x1b[2J");
      lastColours_ = 0xFFFFFFFF;
      cursorColumn_ = std::min(cursorColumn_, width_ - 1);
      cursorRow_ = std::min(cursorRow_, height_ - 1);
      EmitCursorPosition(cursorColumn_, cursorRow_);
      Flush();
      if (owner_) owner_->OnResized(width_, height_);
      return RecordError(err::kOk);
    }
    const std::size_t before = pending_.size();
    const bool gotBytes = ReadInputBytes(wait && pending_.empty());
    if (!gotBytes && before == 0) {
      if (inputEnded_) return RecordError(err::kEndOfData);
      if (wait && !g_resized) continue;
      return RecordError(err::kOk);
    }
    // An escape sequence may arrive in pieces: give the rest a moment.
    if (rawInput_ && !pending_.empty()) {
      DecodedKey probe{};
      if (DecodeTerminalKey(pending_.data(), static_cast<std::int32_t>(pending_.size()), false, &probe) == 0) {
        pollfd p{inFd_, POLLIN, 0};
        if (poll(&p, 1, 30) > 0) ReadInputBytes(false);
      }
    }
    DeliverPending(true);
    return RecordError(err::kOk);
  }
}

bool ConsoleDevice::ReadInputBytes(bool wait) {
  if (inputEnded_) return false;
  pollfd p{inFd_, POLLIN, 0};
  const int ready = poll(&p, 1, wait ? -1 : 0);
  if (ready <= 0) return false;
  unsigned char buf[256];
  const ssize_t n = ::read(inFd_, buf, sizeof buf);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return false;
    inputEnded_ = true;
    return false;
  }
  if (n == 0) {
    inputEnded_ = true;
    return false;
  }
  pending_.insert(pending_.end(), buf, buf + n);
  return true;
}

void ConsoleDevice::DeliverPending(bool final) {
  std::size_t pos = 0;
  while (pos < pending_.size()) {
    DecodedKey k{};
    const std::int32_t used =
        DecodeTerminalKey(pending_.data() + pos, static_cast<std::int32_t>(pending_.size() - pos), final, &k);
    if (used == 0) break;
    const unsigned char first = pending_[pos];
    pos += static_cast<std::size_t>(used);
    // CR LF from a file is one Enter.
    const bool skip = first == '\n' && lastWasCr_;
    lastWasCr_ = first == '\r';
    if (skip || !owner_) continue;
    // A terminal reports no key releases: each key is pressed and released.
    if (k.keyCode) owner_->OnKeyDown(k.keyCode);
    if (k.ch) owner_->OnChar(k.ch);
    if (k.keyCode) owner_->OnKeyUp(k.keyCode);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
}

void ConsoleDevice::EmitText(const char* s) { out_.insert(out_.end(), s, s + std::strlen(s)); }

void ConsoleDevice::EmitCursorPosition(std::int32_t column, std::int32_t row) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row + 1, column + 1);
  out_.insert(out_.end(), buf, buf + n);
}

void ConsoleDevice::EmitColours(ConsoleCell cell) {
  const ConsoleCell colours = cell & 0x0F0F0000;
  if (colours == lastColours_) return;
  lastColours_ = colours;
  const std::uint32_t fg = (cell >> 16) & 0x0F;
  const std::uint32_t bg = (cell >> 24) & 0x0F;
  const int fgCode = fg == 7 ? 39 : (fg & 8 ? 90 : 30) + AnsiColour(fg);
  const int bgCode = bg == 0 ? 49 : (bg & 8 ? 100 : 40) + AnsiColour(bg);
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "\x1b[0;%d;%dm", fgCode, bgCode);
  out_.insert(out_.end(), buf, buf + n);
}

void ConsoleDevice::EmitCell(ConsoleCell cell) {
  EmitColours(cell);
  char16_t c = CellChar(cell);
  // Controls would move the terminal's cursor; a cell holds one UTF-16 unit.
  if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) c = u'?';
  AppendUtf8(out_, c);
}

void ConsoleDevice::Flush() {
  if (out_.empty()) return;
  WriteAll(outFd_, out_.data(), out_.size());
  out_.clear();
}

}  // namespace qv
