#include "Core/console/ConsoleDevice.h"
#include "Core/base/QvObject.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Core/console/TerminalKeys.h"

namespace qv {
namespace {

// What must be put back on the process's terminal when the process ends or
// is stopped by a signal: the modes while raw mode is held, the alternate
// screen while one is shown, the colours while some are in force. Only one
// terminal (the process's own) is tracked; the fields read by the signal
// handlers are plain words.
struct TerminalGuard {
  int inFd = -1;
  int outFd = -1;
  termios saved{};
  termios raw{};
  volatile sig_atomic_t rawHeld = 0;
  volatile sig_atomic_t privateScreens = 0;
  volatile sig_atomic_t coloured = 0;
  int users = 0;
  bool exitHooksInstalled = false;
  struct sigaction previous[7]{};
};
TerminalGuard g_guard;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resumed = 0;  // continued after a stop: the shell has written meanwhile
constexpr int kGuardedSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP, SIGWINCH, SIGCONT};
constexpr int kGuardedCount = 7;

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

// A terminal that is not the process's controlling terminal has no
// foreground group, and changing its modes stops nobody.
bool InForeground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group < 0 || group == getpgrp();
}

// Async-signal-safe: only write() and tcsetattr().
void PutTerminalBack() {
  static const char kLeavePrivate[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
  static const char kReset[] = "\x1b[0m";
  if (g_guard.privateScreens > 0) {
    WriteAll(g_guard.outFd, kLeavePrivate, sizeof kLeavePrivate - 1);
  } else if (g_guard.coloured) {
    WriteAll(g_guard.outFd, kReset, sizeof kReset - 1);
  }
  g_guard.coloured = 0;
  if (g_guard.rawHeld) tcsetattr(g_guard.inFd, TCSANOW, &g_guard.saved);
}

void OnTerminatingSignal(int sig) {
  const int saved = errno;
  PutTerminalBack();
  if (sig == SIGTSTP) {
    // Stop with the terminal as the shell expects it; on resume take it back,
    // but only in the foreground: in the background it stays the shell's.
    const sig_atomic_t wasRaw = g_guard.rawHeld;
    const sig_atomic_t screens = g_guard.privateScreens;
    g_guard.rawHeld = 0;
    signal(SIGTSTP, SIG_DFL);
    // The signal is blocked in its own handler: unblocked, it stops here and
    // now instead of coming back to this handler once it returns.
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    struct sigaction sa {};
    sa.sa_handler = OnTerminatingSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, nullptr);
    if (InForeground(g_guard.inFd)) {
      if (wasRaw && tcsetattr(g_guard.inFd, TCSANOW, &g_guard.raw) == 0) g_guard.rawHeld = 1;
      if (screens > 0) WriteAll(g_guard.outFd, "\x1b[?1049h", 8);
    }
    g_resized = 1;  // a private screen may have changed meanwhile: it is drawn again
    errno = saved;
    return;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnWindowChange(int) { g_resized = 1; }

void OnContinued(int) { g_resumed = 1; }

void AtExitRestore() {
  PutTerminalBack();
  g_guard.rawHeld = 0;
  g_guard.privateScreens = 0;
}

// A device attached to a terminal: the handlers put it back on every
// terminating signal, whatever the device holds at that moment.
void GuardEnter(int inFd, int outFd) {
  if (g_guard.users++ > 0) return;
  g_guard.inFd = inFd;
  g_guard.outFd = outFd;
  if (!g_guard.exitHooksInstalled) {
    std::atexit(AtExitRestore);
    // The framework's Exit ends the process without static destructors.
    std::at_quick_exit(AtExitRestore);
    g_guard.exitHooksInstalled = true;
  }
  for (int i = 0; i < kGuardedCount; ++i) {
    sigaction(kGuardedSignals[i], nullptr, &g_guard.previous[i]);
    // An ignored signal (nohup, a script's background job) stays ignored.
    if (g_guard.previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = kGuardedSignals[i] == SIGWINCH  ? OnWindowChange
                    : kGuardedSignals[i] == SIGCONT ? OnContinued
                                                    : OnTerminatingSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(kGuardedSignals[i], &sa, nullptr);
  }
}

void GuardLeave() {
  if (g_guard.users <= 0 || --g_guard.users > 0) return;
  for (int i = 0; i < kGuardedCount; ++i) sigaction(kGuardedSignals[i], &g_guard.previous[i], nullptr);
}

// The terminal's own colours stand for light grey on black.
constexpr ConsoleCell kBlankCell = 0x00070020;
constexpr ConsoleCell kOwnColours = 0x00070000;

// A cell that shows nothing when it ends a line: a blank (or NUL) on the black background.
bool ShowsNothing(ConsoleCell c) { return (CellChar(c) == u' ' || CellChar(c) == 0) && CellBackground(c) == 0; }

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
  lineReads_ = 0;
  pending_.clear();
  ReadScreenInfo();
  if (status_ & kStatusLineMode) return RecordError(err::kOk);
  // Attaching changes nothing on the terminal: its modes are taken only for
  // a read, and a stream starts where the cursor stands.
  GuardEnter(inFd_, outFd_);
  lastColours_ = kOwnColours;
  if (flags & kConsolePrivateScreen) {
    output_ = Output::kScreen;
    // The alternate screen: the user's screen and scrollback come back at Detach.
    EmitText("\x1b[?1049h\x1b[0m\x1b[H\x1b[2J");
    g_guard.privateScreens = g_guard.privateScreens + 1;
    SetInputMode(mode_);
  } else {
    output_ = Output::kStream;
    line_.clear();
    linePos_ = rowStart_ = wantColumn_ = 0;
    pendingWrap_ = breakPending_ = false;
    terminalWidth_ = width_;
  }
  Flush();
  return RecordError(err::kOk);
}

ErrorCode ConsoleDevice::Create(IConsoleEvents*, const ConsoleSize*) {
  if (attached_) return RecordError(err::kInUse);
  // A terminal cannot be allocated by the program.
  return RecordError(err::kSystem);
}

void ConsoleDevice::Detach() {
  if (Terminal()) {
    if (output_ == Output::kScreen) {
      EmitText("\x1b[0m\x1b[?25h\x1b[?1049l");
      g_guard.privateScreens = g_guard.privateScreens - 1;
    } else {
      StreamBreak();
      ResetColours();
    }
    Flush();
    GiveRawMode();
    GuardLeave();
  }
  lineReads_ = 0;
  output_ = Output::kLines;
  attached_ = false;
  shadow_.clear();
  shadow_.shrink_to_fit();
  line_.clear();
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

// Keys one by one without echo; output processing, Ctrl+C and Ctrl+\ stay.
// Only in the foreground: a background process that changed the modes would
// be stopped, and the terminal is the shell's then.
bool ConsoleDevice::TakeRawMode() {
  if (rawOwner_ && g_guard.rawHeld) return true;
  rawOwner_ = false;
  if (!Terminal() || (status_ & kStatusInputNotTerminal) || g_guard.rawHeld) return false;
  if (!InForeground(inFd_)) return false;
  termios original{};
  if (tcgetattr(inFd_, &original) != 0) return false;
  termios raw = original;
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_guard.inFd = inFd_;
  g_guard.saved = original;
  g_guard.raw = raw;
  // Marked first: a signal arriving in between puts back modes that are still
  // right. The fence keeps the copies above from moving past the mark.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_guard.rawHeld = 1;
  if (tcsetattr(inFd_, TCSANOW, &raw) != 0) {
    g_guard.rawHeld = 0;
    return false;
  }
  rawOwner_ = true;
  return true;
}

void ConsoleDevice::GiveRawMode() {
  if (!rawOwner_) return;
  rawOwner_ = false;
  // A stop in the background has put the modes back already.
  if (!g_guard.rawHeld) return;
  tcsetattr(inFd_, TCSANOW, &g_guard.saved);
  g_guard.rawHeld = 0;
}

std::uint32_t ConsoleDevice::GetCapabilities() {
  std::uint32_t caps = 0x6E;
  if (!attached_ && fcntl(inFd_, F_GETFL) >= 0) caps |= 0x10;
  if (status_ & kStatusLineMode) caps |= devcaps::kLineMode;
  if (attached_ && output_ == Output::kStream) caps |= devcaps::kLineMode | devcaps::kEditsLine;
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
  // The cursor of the user's terminal is left as it is; only a private screen hides it.
  if (attached_ && output_ == Output::kScreen) {
    EmitText(mode & devmode::kCursorVisible ? "\x1b[?25h" : "\x1b[?25l");
    Flush();
  }
  return RecordError(err::kOk);
}

ErrorCode ConsoleDevice::DeviceControl(std::uint32_t request) {
  if (request == devctl::kReadLineBegin) {
    if (!attached_) return RecordError(err::kNotAttached);
    if (lineReads_++ == 0) g_resumed = 0;
    TakeRawMode();
    return RecordError(err::kOk);
  }
  if (request == devctl::kReadLineEnd) {
    if (!attached_) return RecordError(err::kNotAttached);
    if (lineReads_ > 0 && --lineReads_ == 0) GiveRawMode();
    return RecordError(err::kOk);
  }
  return RecordError(err::kFileNotFound);
}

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
  // The title outlives the program: only a private screen's drawing sets it.
  if (output_ == Output::kScreen) {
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

// The shape is kept, not sent: the cursor's look is the user's setting, and
// nothing could give back the one in force before.
ErrorCode ConsoleDevice::SetCursorShape(std::int32_t shape) {
  if (shape < 256 || shape > 356) return RecordError(err::kInvalidArg);
  if (!attached_) return RecordError(err::kNotAttached);
  cursorShape_ = shape;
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
  if (output_ == Output::kScreen) {
    EmitCursorPosition(cursorColumn_, cursorRow_);
    Flush();
  } else if (output_ == Output::kStream) {
    // Moved to when it matters: before a key is read and before more text.
    wantColumn_ = cursorColumn_;
  }
  return RecordError(err::kOk);
}

ErrorCode ConsoleDevice::WriteRows(const ConsoleCell* cells, std::int32_t firstRow, std::int32_t rowCount) {
  if (!cells) return RecordError(err::kInvalidArg);
  if (!attached_) return RecordError(err::kNotAttached);
  if (firstRow < 0 || rowCount < 0 || rowCount > height_ - firstRow) return RecordError(err::kOutOfRange);
  const std::size_t base = static_cast<std::size_t>(firstRow) * width_;
  if (output_ == Output::kScreen) {
    for (std::int32_t r = 0; r < rowCount; ++r) DrawRow(cells + static_cast<std::size_t>(r) * width_, firstRow + r);
    EmitCursorPosition(cursorColumn_, cursorRow_);
  } else {
    std::copy(cells, cells + static_cast<std::size_t>(rowCount) * width_,
              shadow_.begin() + static_cast<std::ptrdiff_t>(base));
    if (output_ == Output::kStream && rowCount > 0) StreamRow(cells);
  }
  Flush();
  return RecordError(err::kOk);
}

// Private screen: the cells of a row that differ from what it shows.
void ConsoleDevice::DrawRow(const ConsoleCell* src, std::int32_t row) {
  ConsoleCell* dst = shadow_.data() + static_cast<std::size_t>(row) * width_;
  std::int32_t c = 0;
  while (c < width_) {
    if (src[c] == dst[c]) {
      ++c;
      continue;
    }
    const std::int32_t from = c;
    while (c < width_ && src[c] != dst[c]) {
      dst[c] = src[c];
      ++c;
    }
    EmitCursorPosition(from, row);
    EmitCells(src + from, c - from);
  }
}

ConsoleCell ConsoleDevice::LineCell(std::int32_t offset) const {
  return offset < static_cast<std::int32_t>(line_.size()) ? line_[static_cast<std::size_t>(offset)] : kBlankCell;
}

// Stream: the window's row (the terminal's current line from rowStart_ on)
// now holds these cells. Only what changed is written, from the first
// changed cell on; what the row lost at its end is erased on that line.
void ConsoleDevice::StreamRow(const ConsoleCell* cells) {
  std::int32_t newEnd = width_;
  while (newEnd > 0 && ShowsNothing(cells[newEnd - 1])) --newEnd;
  std::int32_t oldEnd = std::max(static_cast<std::int32_t>(line_.size()) - rowStart_, 0);
  while (oldEnd > 0 && ShowsNothing(line_[static_cast<std::size_t>(rowStart_ + oldEnd - 1)])) --oldEnd;
  const std::int32_t span = std::max(newEnd, oldEnd);
  std::int32_t first = 0;
  while (first < span && cells[first] == LineCell(rowStart_ + first)) ++first;
  if (first == span) return;
  StreamBreak();
  line_.resize(static_cast<std::size_t>(rowStart_ + newEnd), kBlankCell);
  std::copy(cells, cells + newEnd, line_.begin() + rowStart_);
  StreamMoveTo(std::min(rowStart_ + first, rowStart_ + newEnd));
  StreamMoveTo(rowStart_ + newEnd);
  if (oldEnd > newEnd && !pendingWrap_) {
    ResetColours();
    EmitText("\x1b[K");
  }
}

// Moves the cursor along the current line: forward by writing what the line
// holds there, back by a carriage return and writing up to the place. The
// rows the terminal wrapped above the cursor cannot be reached again.
void ConsoleDevice::StreamMoveTo(std::int32_t offset) {
  if (offset < linePos_) {
    const std::int32_t rowStart = pendingWrap_ ? linePos_ - terminalWidth_ : linePos_ - linePos_ % terminalWidth_;
    out_.push_back('\r');
    linePos_ = std::max(rowStart, 0);
    pendingWrap_ = false;
  }
  if (offset <= linePos_) return;
  if (static_cast<std::int32_t>(line_.size()) < offset) line_.resize(static_cast<std::size_t>(offset), kBlankCell);
  EmitCells(line_.data() + linePos_, offset - linePos_);
  linePos_ = offset;
  pendingWrap_ = linePos_ % terminalWidth_ == 0;
}

void ConsoleDevice::StreamSettle() {
  StreamBreak();
  StreamMoveTo(rowStart_ + wantColumn_);
}

// Stream: the window's row ends after `length` cells, with a line feed or
// (a full or wrapped row) without one, the next row going on right there.
void ConsoleDevice::StreamEndRow(std::int32_t length, bool lineFeed) {
  if (breakPending_) {
    // Nothing was shown on the row since: its line feed is the one pending.
    StreamBreak();
    if (lineFeed) return;
  }
  length = std::clamp(length, 0, width_);
  std::int32_t shownEnd = std::max(static_cast<std::int32_t>(line_.size()) - rowStart_, 0);
  while (shownEnd > 0 && ShowsNothing(line_[static_cast<std::size_t>(rowStart_ + shownEnd - 1)])) --shownEnd;
  if (shownEnd > length) {
    // Cells past the row's end (written before a return to its start) are not part of it.
    StreamMoveTo(rowStart_ + length);
    line_.resize(static_cast<std::size_t>(rowStart_ + length));
    if (!pendingWrap_) {
      ResetColours();
      EmitText("\x1b[K");
    }
  }
  wantColumn_ = 0;
  cursorColumn_ = 0;
  if (lineFeed) {
    ResetColours();
    out_.push_back('\n');
    line_.clear();
    linePos_ = rowStart_ = 0;
    pendingWrap_ = false;
    return;
  }
  StreamMoveTo(rowStart_ + length);
  rowStart_ += length;
  line_.resize(static_cast<std::size_t>(rowStart_), kBlankCell);
  // A row that filled the terminal's row goes on as the terminal wraps it;
  // one that ends short (word wrap, the end of a read) ends with the next
  // output, by a line feed of its own unless that output is one.
  breakPending_ = !pendingWrap_;
}

// A read resumed after a stop: the shell has written its lines meanwhile
// (the job stopped, "fg"), and the cursor stands at the start of a line of
// its own. The line being read (question and answer so far) is written there
// again, in the terminal's colours, which the stop put back.
void ConsoleDevice::StreamRewrite() {
  lastColours_ = kOwnColours;
  out_.push_back('\r');
  linePos_ = 0;
  pendingWrap_ = false;
  StreamMoveTo(static_cast<std::int32_t>(line_.size()));
  StreamMoveTo(rowStart_ + wantColumn_);
  Flush();
}

void ConsoleDevice::StreamBreak() {
  if (!breakPending_) return;
  breakPending_ = false;
  ResetColours();
  out_.push_back('\n');
  line_.clear();
  linePos_ = rowStart_ = 0;
  pendingWrap_ = false;
}

ErrorCode ConsoleDevice::WriteRaw(const char16_t* text, std::int32_t lineFeed) {
  if (!text) return RecordError(err::kInvalidArg);
  if (!attached_) return RecordError(err::kNotAttached);
  if (output_ == Output::kStream) {
    const std::int32_t length = std::min(TextLength(text), width_);
    // A row the window has not shown yet is shown from its text.
    if (static_cast<std::int32_t>(line_.size()) <= rowStart_ && length > 0) {
      std::vector<ConsoleCell> row(static_cast<std::size_t>(width_), kBlankCell);
      for (std::int32_t i = 0; i < length; ++i) row[static_cast<std::size_t>(i)] = kOwnColours | text[i];
      StreamRow(row.data());
    }
    StreamEndRow(length, lineFeed != 0);
    Flush();
    return RecordError(err::kOk);
  }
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
  // The user sees the cursor where the answer goes.
  if (output_ == Output::kStream) StreamSettle();
  Flush();
  if (lineReads_ == 0) g_resumed = 0;
  const ErrorCode rc = WaitForInput(wait);
  // A stream gives the terminal back between reads. A private screen keeps
  // raw mode while it is shown: keys typed as it draws must not be echoed
  // onto it, and Ctrl+S must not stop it. Detach gives the modes back.
  if (lineReads_ == 0 && output_ != Output::kScreen) GiveRawMode();
  return RecordError(rc);
}

ErrorCode ConsoleDevice::WaitForInput(bool wait) {
  bool stoppedForInput = false;
  for (;;) {
    // Raw mode while a key is awaited (again after a stop and a resume).
    const bool wantRaw = wait || lineReads_ > 0;
    if (wantRaw && !TakeRawMode() && !stoppedForInput && Terminal() && !(status_ & kStatusInputNotTerminal) &&
        !InForeground(inFd_)) {
      // In the background the read would stop the process in the middle of
      // it, and the rest of the line would go on as the shell's; stop before
      // it instead, as the terminal would, and take the keys when resumed in
      // the foreground. Ignored or not stopping, the read itself decides.
      stoppedForInput = true;
      raise(SIGTTIN);
      continue;
    }
    if (g_resized && Terminal()) {
      g_resized = 0;
      winsize ws{};
      const bool known = ioctl(outFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0;
      if (output_ == Output::kStream) {
        // The terminal reflows what it shows itself; the stream goes on as it was.
        if (known) terminalWidth_ = ws.ws_col;
        continue;
      }
      if (known) {
        width_ = ws.ws_col;
        height_ = ws.ws_row;
      }
      // The private screen is drawn again from a clean one.
      ResizeShadow();
      EmitText("\x1b[0m\x1b[2J");
      lastColours_ = kOwnColours;
      cursorColumn_ = std::min(cursorColumn_, width_ - 1);
      cursorRow_ = std::min(cursorRow_, height_ - 1);
      EmitCursorPosition(cursorColumn_, cursorRow_);
      Flush();
      if (owner_) owner_->OnResized(width_, height_);
      return err::kOk;
    }
    if (g_resumed && output_ == Output::kStream) {
      g_resumed = 0;
      StreamRewrite();
      continue;
    }
    // One key at a time, and of its bytes no more than it takes: what
    // follows stays in the terminal's queue, the pipe or the file for
    // whoever reads next (the shell after a line, a later command).
    if (pending_.empty() && !ReadInputByte(wait ? -1 : 0)) {
      if (inputEnded_) return err::kEndOfData;
      if (wait) continue;
      return err::kOk;
    }
    DeliverKey();
    return err::kOk;
  }
}

// One byte, when one is there within the time (-1: however long it takes).
bool ConsoleDevice::ReadInputByte(int waitMs) {
  if (inputEnded_) return false;
  pollfd p{inFd_, POLLIN, 0};
  const int ready = poll(&p, 1, waitMs);
  if (ready <= 0) return false;
  unsigned char byte = 0;
  const ssize_t n = ::read(inFd_, &byte, 1);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return false;
    inputEnded_ = true;
    return false;
  }
  if (n == 0) {
    inputEnded_ = true;
    return false;
  }
  pending_.push_back(byte);
  return true;
}

void ConsoleDevice::DeliverKey() {
  // No key is longer than this; a longer run of sequence bytes is cut. The
  // rest of an escape sequence or a UTF-8 character may come in pieces: it
  // is given a moment.
  constexpr std::size_t kLongestKey = 32;
  DecodedKey k{};
  std::int32_t used = 0;
  while ((used = DecodeTerminalKey(pending_.data(), static_cast<std::int32_t>(pending_.size()), false, &k)) == 0 &&
         pending_.size() < kLongestKey && ReadInputByte(30)) {
  }
  if (used == 0) used = DecodeTerminalKey(pending_.data(), static_cast<std::int32_t>(pending_.size()), true, &k);
  const unsigned char first = pending_[0];
  pending_.erase(pending_.begin(), pending_.begin() + used);
  // CR LF from a pipe or a file is one Enter: the LF is taken with the CR
  // when it is there already, skipped when it comes later.
  const bool skip = first == '\n' && lastWasCr_;
  lastWasCr_ = first == '\r';
  if (lastWasCr_ && (status_ & kStatusInputNotTerminal) && pending_.empty() && ReadInputByte(0)) {
    if (pending_[0] == '\n') {
      pending_.clear();
      lastWasCr_ = false;
    } else if (lseek(inFd_, -1, SEEK_CUR) >= 0) {
      pending_.clear();  // a file: the byte is read again by whoever reads next
    }
  }
  if (skip || !owner_) return;
  // A terminal reports no key releases: each key is pressed and released.
  if (k.keyCode) owner_->OnKeyDown(k.keyCode);
  if (k.ch) owner_->OnChar(k.ch);
  if (k.keyCode) owner_->OnKeyUp(k.keyCode);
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
  if (colours == kOwnColours) {
    EmitText("\x1b[0m");
    return;
  }
  g_guard.coloured = 1;
  const std::uint32_t fg = (cell >> 16) & 0x0F;
  const std::uint32_t bg = (cell >> 24) & 0x0F;
  const int fgCode = fg == 7 ? 39 : (fg & 8 ? 90 : 30) + AnsiColour(fg);
  const int bgCode = bg == 0 ? 49 : (bg & 8 ? 100 : 40) + AnsiColour(bg);
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "\x1b[0;%d;%dm", fgCode, bgCode);
  out_.insert(out_.end(), buf, buf + n);
}

void ConsoleDevice::ResetColours() {
  if (lastColours_ == kOwnColours) return;
  EmitText("\x1b[0m");
  lastColours_ = kOwnColours;
  g_guard.coloured = 0;
}

// Cells as text: one character per cell (a surrogate pair takes two, as it
// takes two columns); controls would move the cursor and show as "?".
void ConsoleDevice::EmitCells(const ConsoleCell* cells, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    EmitColours(cells[i]);
    char32_t c = CellChar(cells[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && CellChar(cells[i + 1]) >= 0xDC00 &&
        CellChar(cells[i + 1]) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (CellChar(cells[i + 1]) - 0xDC00);
      ++i;
    } else if (c == 0) {
      c = u' ';
    } else if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) {
      c = u'?';
    }
    AppendUtf8(out_, c);
  }
}

void ConsoleDevice::Flush() {
  if (out_.empty()) return;
  WriteAll(outFd_, out_.data(), out_.size());
  out_.clear();
}

}  // namespace qv
