/*
 * Keeps a grid of character cells in memory and passes its changes to a console device, while the
 * device's key, mouse and resize reports come back as queued events. Text is laid into cells at an
 * output position; on a screen, rows marked dirty are compared with a shadow copy and sent by
 * Refresh, while in line mode the current row goes out piece by piece and is then reused. ReadLine
 * and MessageBox are built on the same output calls plus GetKey, which pumps the device when the
 * queue is empty. A window must be attached before it can draw or read, and attached windows are
 * linked in a list so that unfinished lines can be flushed at process exit.
 */
#include "Core/console/ConsoleWindow.h"
#include "Core/base/QvObject.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/IStringService.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/PlatformLayer.h"

namespace qv {
namespace {

// Size of the stack buffers in Printf and PrintMessage, terminator included, so one call formats
// at most this many char16_t (8192 bytes of stack).
constexpr std::int32_t kPrintChars = 4096;
// Both shapes must stay within 256 to 356, the range SetCursorShape accepts; the insert shape is
// its upper end.
constexpr std::int32_t kShapeNormal = 264;
constexpr std::int32_t kShapeInsert = 356;

// Characters after which word wrap may break a line.
bool IsDelimiter(char16_t c) { return c == u' ' || c == u'\'' || c == u'.' || c == u':' || c == u')'; }

// {style, direction, character under the cell, first, middle, last}; ends with under == 0.
constexpr char16_t kLineTable[][6] = {
    {0, 0, 0x0020, 0x2500, 0x2500, 0x2500}, {0, 0, 0x2502, 0x251C, 0x253C, 0x2524},
    {2, 0, 0x0020, 0x2550, 0x2550, 0x2550}, {2, 0, 0x2551, 0x2560, 0x256C, 0x2563},
    {2, 0, 0x2502, 0x255E, 0x256C, 0x2561}, {0, 0, 0, 0, 0, 0},
};

// {top-left, top-right, bottom-left, bottom-right, horizontal, vertical} per style.
constexpr char16_t kFrames[3][6] = {
    {0x250C, 0x2510, 0x2514, 0x2518, 0x2500, 0x2502},
    {0x250F, 0x2513, 0x2517, 0x251B, 0x2501, 0x2503},
    {0x2554, 0x2557, 0x255A, 0x255D, 0x2550, 0x2551},
};

// Runs no constructors, so it suits plain element types only. The result may be null, and callers
// test it before use.
template <class T>
T* HeapArray(std::size_t count) {
  return static_cast<T*>(AllocObjectMemory(Module::Core, count * sizeof(T)));
}

// Takes the pointer by reference and nulls it, so freeing the same member twice does nothing.
// Detach relies on this when it runs again from the destructor.
template <class T>
void HeapFree(T*& p) {
  if (p) FreeObjectMemory(Module::Core, p);
  p = nullptr;
}

// Equal only if both strings end at the same place: "o" against "ok" stops at the end of the first
// and compares 0 with 'k', which gives false.
bool SameText(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

IQvKernel* Kernel() { return Services().kernel; }
IStringService* Strings() { return Services().strings; }

// Windows attached in line mode, so that a partial line is not lost when the
// process ends without detaching them.
ConsoleWindow* g_attached = nullptr;
// The exit handlers are registered once per process, however many windows are attached; they walk
// the list, so they need no window of their own.
bool g_exitHookInstalled = false;

}  // namespace

void ConsoleWindow::CreateFn(IComponentInfo** out) {
  ConsoleWindow* w = NewObject<ConsoleWindow>();
  *out = w ? w->Descriptor() : nullptr;
}

// An object built while Registering() holds gets neither queue nor lock. The destructor recognises
// that case by lockReady_ still being false.
ConsoleWindow::ConsoleWindow() {
  if (Registering()) return;
  if (IQvKernel* k = Kernel()) {
    k->CreateInstance(queue_.OutVoid(), kClsQueue, kIidQueue);
    // Each queue element is one Event, the same size that Queue puts and GetKey takes.
    if (queue_) queue_->Init(1, sizeof(Event));
  }
  lockReady_ = SpinLock::Init(&lock_, 0) == err::kOk;
}

// Takes a ready queue instead of creating one; it must already be set up for elements of Event
// size, because Init is not called here.
ConsoleWindow::ConsoleWindow(IQueue* queue) : queue_(queue) {
  lockReady_ = SpinLock::Init(&lock_, 0) == err::kOk;
}

// Detach comes first because it may still write a partial line and it clears the queue; only then
// can the queue and the lock go.
ConsoleWindow::~ConsoleWindow() {
  if (Registering() && !lockReady_) return;
  Detach();
  queue_.Reset();
  if (lockReady_) SpinLock::Destroy(&lock_);
}

// --- attaching ------------------------------------------------------------------

ErrorCode ConsoleWindow::Attach(std::uint32_t flags) {
  if (Attached()) return RecordError(err::kInUse);
  QvPtr<IConsoleDevice> device;
  if (IQvKernel* k = Kernel()) k->CreateInstance(device.OutVoid(), kClsConsoleDevice, kIidConsoleDevice);
  if (!device) return RecordError(err::kFileNotFound);
  return AttachDevice(device.Get(), false, flags, nullptr);
}

ErrorCode ConsoleWindow::Create(const ConsoleSize* size) {
  if (Attached()) return RecordError(err::kInUse);
  QvPtr<IConsoleDevice> device;
  if (IQvKernel* k = Kernel()) k->CreateInstance(device.OutVoid(), kClsConsoleDevice, kIidConsoleDevice);
  if (!device) return RecordError(err::kFileNotFound);
  return AttachDevice(device.Get(), true, 0, size);
}

// Common end of Attach and Create. The device is opened before any window state changes, so a
// refusal leaves the window as it was. Later failures go through Detach, which lets go of the
// device, and the error is recorded after that call so that it is the one the caller finds.
ErrorCode ConsoleWindow::AttachDevice(IConsoleDevice* device, bool create, std::uint32_t flags,
                                      const ConsoleSize* size) {
  if (Attached()) return RecordError(err::kInUse);
  if (!device || !queue_) return RecordError(err::kFileNotFound);
  IConsoleEvents* owner = this;
  const ErrorCode rc = create ? device->Create(owner, size) : device->Attach(owner, flags);
  if (rc != err::kOk) return RecordError(rc);
  device_ = QvPtr<IConsoleDevice>(device);
  focus_ = 0;
  std::fill(std::begin(modifiers_), std::end(modifiers_), 0);
  lastKeyCode_ = lastKeyPressed_ = 0;
  inputEnded_ = false;
  lineSent_ = 0;
  caps_ = device->GetCapabilities();
  ConsoleSize s{};
  const ErrorCode sizeRc = device->GetSize(&s);
  if (sizeRc != err::kOk) {
    Detach();
    return RecordError(sizeRc);
  }
  if (!AllocateBuffers(s.width, s.height)) {
    Detach();
    return RecordError(err::kOutOfMemory);
  }
  // AllocateBuffers leaves the dirty marks unset, so its callers must fill them: here with 0, in
  // SetSize with 1.
  std::fill(dirty_, dirty_ + height_, 0);
  // A mask of 0 replaces the flags with themselves. The call is made for its side effect: it hands
  // the input mode that follows from the flags to the new device.
  SetFlags(flags_, 0);
  ConsolePoint cursor{};
  device->GetCursor(&cursor);
  // The device's position may lie outside the grid, and every later write indexes a row with it,
  // so it is clamped. Recording it as already sent keeps GoTo from repeating it to the device.
  column_ = std::clamp(cursor.column, 0, width_ - 1);
  row_ = std::clamp(cursor.row, 0, height_ - 1);
  sentColumn_ = column_;
  sentRow_ = row_;
  // The window starts with what the console shows; the shadow stays blank so
  // that the first refresh puts every row in step.
  device->ReadRows(cells_, 0, height_);
  SetColor(device->DefaultCell());
  // Pushed at the head of the list; Detach takes the window out again, so the exit handler does
  // not meet a window that has been detached.
  nextAttached_ = g_attached;
  g_attached = this;
  if (!g_exitHookInstalled) {
    std::atexit(FlushAllPendingLines);
    std::at_quick_exit(FlushAllPendingLines);
    g_exitHookInstalled = true;
  }
  return RecordError(err::kOk);
}

// Gets all four blocks before touching the old ones, so on failure the window keeps a matching
// size and buffers. An 80 by 25 window takes 2000 cells for each of the two grids, 81 characters
// for the line and 25 dirty marks. Old contents are not carried over: both grids start filled with
// the current colour cell.
bool ConsoleWindow::AllocateBuffers(std::int32_t width, std::int32_t height) {
  if (width < 1 || height < 1) return false;
  // Widened before the multiplication, so that a large grid does not overflow 32-bit arithmetic.
  const std::size_t n = static_cast<std::size_t>(width) * height;
  // One more than the width, since SendLineText may copy a full row and then add a terminator.
  char16_t* line = HeapArray<char16_t>(static_cast<std::size_t>(width) + 1);
  ConsoleCell* cells = HeapArray<ConsoleCell>(n);
  ConsoleCell* shadow = HeapArray<ConsoleCell>(n);
  std::uintptr_t* dirty = HeapArray<std::uintptr_t>(static_cast<std::size_t>(height));
  if (!line || !cells || !shadow || !dirty) {
    HeapFree(line);
    HeapFree(cells);
    HeapFree(shadow);
    HeapFree(dirty);
    return false;
  }
  // Only now does the new size hold.
  FreeBuffers();
  line_ = line;
  cells_ = cells;
  shadow_ = shadow;
  dirty_ = dirty;
  width_ = width;
  height_ = height;
  std::fill(cells_, cells_ + n, colourCell_);
  std::fill(shadow_, shadow_ + n, colourCell_);
  return true;
}

void ConsoleWindow::FreeBuffers() {
  HeapFree(line_);
  HeapFree(cells_);
  HeapFree(shadow_);
  HeapFree(dirty_);
}

// Can be called at any time, attached or not. The line end must be written while the device and
// the buffers still exist, so it comes before both are released.
void ConsoleWindow::Detach() {
  IQvKernel* k = Kernel();
  if (k) k->SuspendErrors();
  if (Attached()) {
    // A partial line goes out with its line end; a finished one gains nothing.
    if (LineMode() && column_ > 0) NewLine(true);
    device_->Detach();
    device_.Reset();
    // Walks the links rather than the windows, so removing the head and removing a later entry are
    // the same assignment.
    for (ConsoleWindow** p = &g_attached; *p; p = &(*p)->nextAttached_) {
      if (*p == this) {
        *p = nextAttached_;
        break;
      }
    }
    nextAttached_ = nullptr;
  }
  FreeBuffers();
  if (queue_) queue_->Clear();
  if (k) k->ResumeErrors();
}

// Runs at process exit for windows still attached. NewLine sets the column back to 0, so a line
// flushed here is not sent a second time by a later Detach.
void ConsoleWindow::FlushAllPendingLines() {
  for (ConsoleWindow* w = g_attached; w; w = w->nextAttached_) {
    if (w->Attached() && w->LineMode() && w->column_ > 0) w->NewLine(true);
  }
}

// --- state ----------------------------------------------------------------------

std::uint32_t ConsoleWindow::GetCapabilities() {
  std::uint32_t caps = 0;
  if (IQvKernel* k = Kernel(); k && (k->GetPlatformFlags() & 0x02)) caps |= wincaps::kNoConsoleInput;
  // Bits 2 to 6 of the device's capabilities have the same meaning for the window and pass through
  // unchanged; the two tested below are translated one by one.
  caps |= caps_ & 0x7C;
  if (caps_ & devcaps::kInputNotConsole) caps |= wincaps::kInputNotConsole;
  if (caps_ & devcaps::kLineMode) caps |= wincaps::kLineMode;
  RecordError(err::kOk);
  return caps;
}

std::uint32_t ConsoleWindow::GetModifiers() {
  // Each entry carries its own low bit plus the shared bit 0x10, which therefore tells that at
  // least one modifier is down. With entries 0 and 2 set the result is 0x11 | 0x14 = 0x15.
  static constexpr std::uint32_t kBits[4] = {0x11, 0x12, 0x14, 0x18};
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i)
    if (modifiers_[i]) bits |= kBits[i];
  if (focus_) bits |= 0x40;
  RecordError(err::kOk);
  return bits;
}

std::uint32_t ConsoleWindow::GetFlags() {
  RecordError(err::kOk);
  return flags_;
}

// A mask of 0 replaces all flags; otherwise only the masked bits change. With flags 5, value 2 and
// mask 3 the result is (5 & ~3) | 2 = 6. The device's input mode is renewed on each call while
// attached.
ErrorCode ConsoleWindow::SetFlags(std::uint32_t value, std::uint32_t mask) {
  flags_ = mask == 0 ? value : (flags_ & ~mask) | (value & mask);
  if (Attached()) {
    device_->SetInputMode((flags_ & winflag::kLeftRightApart ? devmode::kLeftRightApart : 0) |
                          (flags_ & winflag::kCursorVisible ? devmode::kCursorVisible : 0));
    // Tests the mask, not just the flag, so restoring saved flags with mask 0 causes no refresh.
    if ((mask & winflag::kAutoRefresh) && (flags_ & winflag::kAutoRefresh)) Refresh();
  }
  return RecordError(err::kOk);
}

ErrorCode ConsoleWindow::DeviceControl(std::uint32_t request) {
  if (!Attached()) return RecordError(err::kNotAttached);
  return RecordError(device_->DeviceControl(request));
}

ErrorCode ConsoleWindow::GetTitle(char16_t* buf, std::int32_t chars) {
  if (!buf) return RecordError(err::kInvalidArg);
  if (!Attached()) return RecordError(err::kNotAttached);
  return RecordError(device_->GetTitle(buf, chars));
}

ErrorCode ConsoleWindow::SetTitle(const char16_t* text) {
  if (!text) return RecordError(err::kInvalidArg);
  if (!Attached()) return RecordError(err::kNotAttached);
  return RecordError(device_->SetTitle(text));
}

// Works without a device too and then reports the last size stored.
ErrorCode ConsoleWindow::GetSize(ConsoleSize* size) {
  if (!size) return RecordError(err::kInvalidArg);
  *size = {width_, height_};
  return RecordError(err::kOk);
}

// Always rebuilds the buffers, even for an unchanged size, so the window's contents are blank
// afterwards and the caller has to draw them again.
ErrorCode ConsoleWindow::SetSize(const ConsoleSize* size) {
  if (!size) return RecordError(err::kInvalidArg);
  if (!Attached()) return RecordError(err::kNotAttached);
  ConsoleSize target = *size;
  if (target.width != width_ || target.height != height_) {
    const ErrorCode rc = device_->SetSize(&target);
    if (rc != err::kOk) return RecordError(rc);
    // The size is read back, because the device decides what it really took and the buffers must
    // match that.
    device_->GetSize(&target);
  }
  // A resize reported by the device arrives here with the size already stored.
  if (!AllocateBuffers(target.width, target.height)) return RecordError(err::kOutOfMemory);
  MarkAllDirty();
  // The limit may be one past the edge; GoTo clamps it. Going from 120 to 80 columns with the
  // cursor at 100 gives 80 here and 79 after the clamp.
  const ConsolePoint p{std::min(width_, column_), std::min(height_, row_)};
  SetCursor(&p);
  return RecordError(err::kOk);
}

std::int32_t ConsoleWindow::GetCursorShape() {
  RecordError(err::kOk);
  return cursorShape_;
}

ErrorCode ConsoleWindow::SetCursorShape(std::int32_t shape) {
  if (shape < 256 || shape > 356) return RecordError(err::kInvalidArg);
  // Stored before the attachment test, so GetCursorShape returns the new shape even when this call
  // reports kNotAttached.
  cursorShape_ = shape;
  if (!Attached()) return RecordError(err::kNotAttached);
  return RecordError(device_->SetCursorShape(shape));
}

ErrorCode ConsoleWindow::GetCursor(ConsolePoint* point) {
  if (!point) return RecordError(err::kInvalidArg);
  *point = {column_, row_};
  return RecordError(err::kOk);
}

ErrorCode ConsoleWindow::SetCursor(const ConsolePoint* point) {
  if (!point) return RecordError(err::kInvalidArg);
  if (!Attached()) return RecordError(err::kNotAttached);
  GoTo(point->column, point->row);
  return RecordError(err::kOk);
}

// Moves the output position (clamped to the screen) and tells the device
// only when it differs from what it was told last.
void ConsoleWindow::GoTo(std::int32_t column, std::int32_t row) {
  column_ = std::clamp(column, 0, width_ - 1);
  row_ = std::clamp(row, 0, height_ - 1);
  if (column_ == sentColumn_ && row_ == sentRow_) return;
  const ConsolePoint p{column_, row_};
  device_->SetCursor(&p);
  sentColumn_ = column_;
  sentRow_ = row_;
}

ConsoleCell ConsoleWindow::GetColor() {
  RecordError(err::kOk);
  return colourCell_;
}

// The upper 16 bits of a cell are its colours and the lower 16 its character: 0x00070020 gives the
// colour word 0x0007. The whole cell is kept as well, because new and scrolled-in rows are filled
// with it, character included.
ErrorCode ConsoleWindow::SetColor(ConsoleCell cell) {
  colourCell_ = cell;
  colourWord_ = cell >> 16;
  return RecordError(err::kOk);
}

// --- text output ------------------------------------------------------------------

ErrorCode ConsoleWindow::Printf(const char16_t* format, ...) {
  if (!format) return RecordError(err::kInvalidArg);
  IStringService* s = Strings();
  if (!s) return RecordError(err::kCoreObject);
  char16_t buffer[kPrintChars];
  va_list args;
  va_start(args, format);
  s->FormatV(buffer, kPrintChars, format, args);
  va_end(args);
  return Write(buffer, 0);
}

ErrorCode ConsoleWindow::PrintMessage(const char16_t* text, const char16_t* argFormats, ...) {
  if (!text) return RecordError(err::kInvalidArg);
  IStringService* s = Strings();
  if (!s) return RecordError(err::kCoreObject);
  char16_t buffer[kPrintChars];
  va_list args;
  va_start(args, argFormats);
  const ErrorCode rc = s->FormatMessageV(buffer, kPrintChars, text, argFormats, args);
  va_end(args);
  // A message that could not be formatted is not written at all.
  if (rc != err::kOk) return RecordError(rc);
  return Write(buffer, 0);
}

void ConsoleWindow::MarkAllDirty() { std::fill(dirty_, dirty_ + height_, 1); }

// Ends the current row in one of two ways. In line mode the row's remaining text is sent and
// lineFeed tells the device whether this is a real line end or only a wrap. On a screen the flag
// has no effect: the position moves down, and the grid scrolls when it leaves the last row.
void ConsoleWindow::NewLine(bool lineFeed) {
  if (LineMode()) {
    // The changed cells go out before the line end, while row_ still names the row they belong to.
    SendRow();
    SendLineText(lineFeed);
    lineSent_ = 0;
    column_ = 0;
    row_ = std::min(row_ + 1, height_ - 1);
    // The last row is used again for every line: it starts empty.
    std::fill(Row(row_), Row(row_) + width_, colourCell_);
    dirty_[row_] = 0;
    // The device's cursor is at the start of the new row now.
    sentColumn_ = 0;
    sentRow_ = row_;
    return;
  }
  column_ = 0;
  if (++row_ < height_) return;
  row_ = height_ - 1;
  // With 25 rows, a row_ of 25 is set back to 24 and rows 1 to 24 move to 0 to 23. The ranges
  // overlap, hence memmove. Each row now shows something else, so all are marked.
  std::memmove(cells_, cells_ + width_, static_cast<std::size_t>(height_ - 1) * width_ * sizeof(ConsoleCell));
  std::fill(Row(height_ - 1), Row(height_ - 1) + width_, colourCell_);
  MarkAllDirty();
}

// Line mode: the row's text from what went out before up to the cursor.
void ConsoleWindow::SendLineText(bool lineFeed) {
  const ConsoleCell* row = Row(row_);
  std::int32_t n = 0;
  // With 6 columns already sent and the cursor at 10, four characters go out. If the cursor was
  // moved back before the sent part, the range is empty and nothing is repeated. When PutCell has
  // just filled a row, column_ equals width_, and the extra element of line_ takes the terminator.
  for (std::int32_t c = std::min(lineSent_, column_); c < column_; ++c) line_[n++] = CellChar(row[c]);
  line_[n] = 0;
  device_->WriteRaw(line_, lineFeed ? 1 : 0);
  lineSent_ = column_;
}

// Wraps as soon as the last column is filled, so column_ is a valid index again when this returns.
void ConsoleWindow::PutCell(ConsoleCell cell) {
  Row(row_)[column_] = cell;
  if (++column_ >= width_) NewLine(false);
}

// With a positive count the text needs no terminator, as for the single echoed key in ReadLine;
// otherwise the length is measured. The lock covers layout, refresh and cursor move together.
// Nothing called under it in these methods goes back to Write, and that has to stay so unless the
// lock can be taken twice.
ErrorCode ConsoleWindow::Write(const char16_t* text, std::int32_t chars) {
  if (!text) return RecordError(err::kInvalidArg);
  const std::int32_t n = chars > 0 ? chars : TextLength(text);
  if (n == 0 || !text[0]) return RecordError(err::kOk);
  if (!Attached()) return RecordError(err::kNotAttached);
  if (lockReady_) SpinLock::Acquire(&lock_);
  const bool controls = (flags_ & winflag::kControls) != 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const char16_t ch = text[i];
    if (!LineMode() || ShowsRow()) dirty_[row_] = 1;
    // The start of the text counts as the start of a word, so a word split over two calls is
    // weighed as two words.
    const bool wordStart = i == 0 || IsDelimiter(text[i - 1]) || (controls && text[i - 1] < 0x20);
    if ((flags_ & winflag::kWordWrap) && wordStart) {
      // A word that would cross the edge starts a new line, unless it is so
      // long that it would not fit well on one anyway. Only the whole word
      // is weighed: inside it the remaining part always looks short.
      std::int32_t count = 0;
      while (i + count < n && text[i + count] && !IsDelimiter(text[i + count]) &&
             !(controls && text[i + count] < 0x20))
        ++count;
      // At width 80 and column 76, "word" wraps too: 4 + 76 reaches 80, and filling the last
      // column would itself start a new line. A word of 40 or more characters is not moved but
      // split at the edge, and at column 0 a new line would gain nothing.
      if (count + column_ >= width_ && count < width_ / 2 && column_ > 0) NewLine(false);
    }
    if (controls && ch < 0x20) {
      if (ch == u'\n') {
        NewLine(true);
      } else if (ch == 7) {
        column_ = 0;
        GoTo(column_, row_);
      } else if (ch == u'\t') {
        // A tab becomes one blank cell; there are no tab stops.
        PutCell(colourWord_ << 16 | u' ');
      }
      // Control characters without a branch above are dropped here. With kControls off they do not
      // get this far and are stored as ordinary cells.
      continue;
    }
    PutCell(colourWord_ << 16 | ch);
  }
  // The cells go out first and the cursor is placed after them, so the device's cursor ends where
  // the next text will start.
  if (flags_ & winflag::kAutoRefresh) Refresh();
  if (flags_ & winflag::kMoveCursor) GoTo(column_, row_);
  if (lockReady_) SpinLock::Release(&lock_);
  return RecordError(err::kOk);
}

// Stores finished cells with their own colours, without word wrap or control characters. The
// device's cursor is not moved by a GoTo here, and a count of zero or less writes nothing.
ErrorCode ConsoleWindow::WriteCells(const ConsoleCell* cells, std::int32_t count) {
  if (!cells) return RecordError(err::kInvalidArg);
  if (!Attached()) return RecordError(err::kNotAttached);
  for (std::int32_t i = 0; i < count; ++i) {
    if (!LineMode() || ShowsRow()) dirty_[row_] = 1;
    Row(row_)[column_] = cells[i];
    if (++column_ >= width_) {
      // The next row is started only if more cells follow. Filling the bottom row to its last cell
      // therefore does not scroll the screen: 80 cells from column 0 leave the position at column
      // 79.
      if (i + 1 < count) {
        NewLine(false);
      } else {
        column_ = width_ - 1;
      }
    }
  }
  if (flags_ & winflag::kAutoRefresh) Refresh();
  return RecordError(err::kOk);
}

// Expects width_ * height_ cells, row after row. Rows equal to the present ones are not marked,
// which keeps them out of the next refresh.
ErrorCode ConsoleWindow::SetScreen(const ConsoleCell* cells) {
  if (!cells) return RecordError(err::kInvalidArg);
  if (!Attached()) return RecordError(err::kNotAttached);
  for (std::int32_t r = 0; r < height_; ++r) {
    const ConsoleCell* src = cells + static_cast<std::size_t>(r) * width_;
    if (std::memcmp(src, Row(r), static_cast<std::size_t>(width_) * sizeof(ConsoleCell)) == 0) continue;
    std::memcpy(Row(r), src, static_cast<std::size_t>(width_) * sizeof(ConsoleCell));
    dirty_[r] = 1;
  }
  if (flags_ & winflag::kAutoRefresh) Refresh();
  return RecordError(err::kOk);
}

// Line mode on a terminal: the row being written goes out as it changes.
void ConsoleWindow::SendRow() {
  if (!ShowsRow() || !dirty_[row_]) return;
  // The mark is cleared before the device is called, so a change made during that call is marked
  // anew and not lost.
  dirty_[row_] = 0;
  device_->WriteRows(Row(row_), row_, 1);
}

// Works in two passes on a screen. The first drops the mark of rows that match the shadow and
// copies the others into it; the second sends what is still marked. Rows drawn and then put back
// to their former content thus cost no output.
void ConsoleWindow::Refresh() {
  if (!Attached()) return;
  if (LineMode()) {
    SendRow();
    return;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(width_) * sizeof(ConsoleCell);
  for (std::int32_t r = 0; r < height_; ++r) {
    if (!dirty_[r]) continue;
    ConsoleCell* shadowRow = shadow_ + static_cast<std::size_t>(r) * width_;
    if (std::memcmp(Row(r), shadowRow, rowBytes) == 0) {
      dirty_[r] = 0;
    } else {
      std::memcpy(shadowRow, Row(r), rowBytes);
    }
  }
  // Neighbouring rows lie one after the other in cells_, so a run goes out in one call: marks on
  // rows 2, 3, 4 and 7 give one write of three rows from row 2 and one of a single row 7.
  for (std::int32_t r = 0; r < height_;) {
    if (!dirty_[r]) {
      ++r;
      continue;
    }
    const std::int32_t first = r;
    while (r < height_ && dirty_[r]) dirty_[r++] = 0;
    device_->WriteRows(Row(first), first, r - first);
  }
}

ErrorCode ConsoleWindow::SetMouseCursor(const ConsolePoint* point) {
  if (!point) return RecordError(err::kInvalidArg);
  if (!Attached()) return RecordError(err::kNotAttached);
  mouseColumn_ = std::clamp(point->column, 0, width_ - 1);
  mouseRow_ = std::clamp(point->row, 0, height_ - 1);
  const ConsolePoint p{mouseColumn_, mouseRow_};
  device_->SetMouseCursor(&p);
  return RecordError(err::kOk);
}

ErrorCode ConsoleWindow::Clear(std::int32_t foreground, std::int32_t background) {
  if (!Attached()) return RecordError(err::kNotAttached);
  // The value -1 keeps the current colour: the low byte of the colour word is the foreground, the
  // high byte the background. Explicit values apply to this clearing only, as the current colour
  // is left unchanged.
  const std::uint32_t fg = foreground == -1 ? colourWord_ & 0xFF : static_cast<std::uint32_t>(foreground);
  const std::uint32_t bg = background == -1 ? (colourWord_ >> 8) & 0xFF : static_cast<std::uint32_t>(background);
  std::fill(cells_, cells_ + static_cast<std::size_t>(width_) * height_, MakeCell(u' ', fg, bg));
  MarkAllDirty();
  GoTo(0, 0);
  if (flags_ & winflag::kAutoRefresh) Refresh();
  return RecordError(err::kOk);
}

// --- text layout, boxes, frames, lines ------------------------------------------------

void ConsoleWindow::PutAt(std::int32_t x, std::int32_t y, ConsoleCell cell) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  Row(y)[x] = cell;
  dirty_[y] = 1;
}

// Finds one line starting at p: shown is how many characters to draw, consumed how far to advance.
// For "ab\ncd" with limit 5 they are 2 and 3, as the line feed is taken but not drawn. A line feed
// right at the limit is taken as well, so a line that exactly fits leaves no empty one behind it.
void ConsoleWindow::LineRule(const char16_t* text, std::int32_t p, std::int32_t limit, std::int32_t* consumed,
                             std::int32_t* shown) const {
  std::int32_t n = 0;
  while (n < limit && text[p + n] && text[p + n] != u'\n') ++n;
  if (text[p + n] == u'\n') {
    *consumed = n + 1;
    *shown = n;
    return;
  }
  *consumed = *shown = n;
  // Only a line cut off by the limit needs a break looked for. "hello world" with limit 8 stops
  // inside the second word; going back finds the blank at index 5, so 5 characters are shown and 6
  // consumed. Without a delimiter the line stays cut at the limit.
  if (!(flags_ & winflag::kWordWrap) || n != limit || n == 0) return;
  const char16_t next = text[p + n];
  if (next && !IsDelimiter(next)) {
    std::int32_t m = n;
    while (m > 1 && !IsDelimiter(text[p + m - 1])) --m;
    if (IsDelimiter(text[p + m - 1])) {
      *consumed = m;
      *shown = m - 1;
    }
  }
  // When the cut falls just before a blank, that blank is skipped so the next line does not begin
  // with it: "hello world" with limit 5 shows 5 and consumes 6.
  if (text[p + *consumed] == u' ') ++*consumed;
}

// Zero has a meaning in each field of the box: width or height 0 is measured from the text, x or y
// 0 is centred. The results are written back, which is how DrawBox learns the size with
// measureOnly. Text beyond the box's height is not drawn.
void ConsoleWindow::LayoutText(LayoutBox* box, const char16_t* text, std::int32_t colour, bool measureOnly,
                               std::int32_t margin, std::uint32_t layoutFlags) {
  const std::uint32_t word = colour == -1 ? colourWord_ : static_cast<std::uint32_t>(colour);
  const std::int32_t length = TextLength(text);
  if ((layoutFlags & 0x01) && length <= box->w - box->x) box->x += (box->w - box->x - length) / 2;
  if (box->w == 0 || box->h == 0) {
    // At least 1, so that LineRule always advances while text is left; a limit of 0 would end the
    // measuring at once.
    const std::int32_t limit = std::max(width_ - margin, 1);
    std::int32_t lines = 0, longest = 0;
    // The second condition makes empty text count as one line, so a measured box is never without
    // height.
    for (std::int32_t p = 0; text[p] || lines == 0;) {
      std::int32_t consumed = 0, shown = 0;
      LineRule(text, p, limit, &consumed, &shown);
      longest = std::max(longest, shown);
      ++lines;
      p += consumed;
      // Nothing is consumed only at the end of the text. Leaving here keeps empty text from
      // looping for ever.
      if (consumed == 0) break;
    }
    if (box->w == 0) box->w = longest;
    if (box->h == 0) box->h = lines;
  }
  // A width of 20 in an 80-column window gives x = 30. Column 0 and row 0 therefore cannot be
  // asked for as such through this method.
  if (box->x == 0) box->x = (width_ - box->w) / 2;
  if (box->y == 0) box->y = (height_ - box->h) / 2;
  if (measureOnly) return;
  const std::int32_t limit = std::max(box->w, 1);
  bool remembered = false;
  std::int32_t lastX = 0, lastY = 0;
  std::int32_t p = 0;
  for (std::int32_t i = 0; i < box->h && (text[p] || p == 0); ++i) {
    std::int32_t consumed = 0, shown = 0;
    LineRule(text, p, limit, &consumed, &shown);
    const std::int32_t y = box->y + i;
    for (std::int32_t k = 0; k < shown; ++k) PutAt(box->x + k, y, word << 16 | text[p + k]);
    if (layoutFlags & 0x02)
      for (std::int32_t k = shown; k < box->w; ++k) PutAt(box->x + k, y, word << 16 | u' ');
    if (y >= 0 && y < height_) dirty_[y] = 1;
    // One blank column is left after the text: with x = 10 and 5 characters shown, the text ends
    // in column 14 and the position becomes 16. MessageBox reads its answer from there.
    lastX = std::min(box->x + 1 + shown, width_);
    lastY = y;
    remembered = true;
    p += consumed;
    if (consumed == 0) break;
  }
  if (remembered && (flags_ & winflag::kMoveCursor)) GoTo(lastX, lastY);
}

// Marks the rows but does not refresh, even with kAutoRefresh; the text appears with the next
// Refresh.
ErrorCode ConsoleWindow::DrawText(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                  std::int32_t colour, const char16_t* text, std::uint32_t layoutFlags) {
  if (!text) return RecordError(err::kInvalidArg);
  if (!Attached()) return RecordError(err::kNotAttached);
  LayoutBox box{x, y, width, height};
  LayoutText(&box, text, colour, false, 0, layoutFlags);
  return RecordError(err::kOk);
}

// If x, y, width and height are all given, they describe the outer frame as it stands. Otherwise
// they describe the text area, and the frame is added around it. A negative size is a minimum: -20
// means at least 20 columns.
ErrorCode ConsoleWindow::DrawBox(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                 std::uint32_t boxFlags, const char16_t* text, const char16_t* title) {
  if (!Attached()) return RecordError(err::kNotAttached);
  const char16_t* body = text ? text : u"";
  const std::int32_t titleLength = TextLength(title);
  if (x == 0 || y == 0 || width < 1 || height < 1) {
    LayoutBox measured{x, y, std::max(width, 0), std::max(height, 0)};
    if (width < 1) measured.w = 0;
    if (height < 1) measured.h = 0;
    LayoutText(&measured, body, -1, true, 4, 0);
    // The title's length becomes the minimum width. A 12-column text under a 20-character title
    // gives 20, and with the frame 24.
    if (width == 0 && titleLength > 0) width = -titleLength;
    width = width < 0 ? std::max(measured.w, -width) : width == 0 ? measured.w : width;
    height = height < 0 ? std::max(measured.h, -height) : height == 0 ? measured.h : height;
    x = x == 0 ? (width_ - width) / 2 : x;
    y = y == 0 ? (height_ - height) / 2 : y;
    // Two columns on each side and one row above and below hold the frame and a blank margin. In
    // 80 columns a text width of 20 starts at 30, so the frame starts at 28.
    x -= 2;
    width += 4;
    y -= 1;
    height += 2;
    // What sticks out to the left or above is cut from the size, so that the right and bottom
    // edges keep their place.
    if (x < 0) {
      width += x;
      x = 0;
    }
    if (y < 0) {
      height += y;
      y = 0;
    }
    width = std::min(width, width_);
    height = std::min(height, height_);
  }
  const std::uint32_t colour = (boxFlags & 0x01) ? 0x0C0F0000u : colourWord_ << 16;
  // The colour stays in force after the call, so text written later, such as the answer in
  // MessageBox, matches the box.
  if (boxFlags & 0x02) SetColor(colour | u' ');
  const std::int32_t right = x + width - 1, bottom = y + height - 1;
  for (std::int32_t c = x + 1; c < right; ++c) {
    PutAt(c, y, colour | 0x2500);
    PutAt(c, bottom, colour | 0x2500);
  }
  for (std::int32_t r = y + 1; r < bottom; ++r) {
    PutAt(x, r, colour | 0x2502);
    PutAt(right, r, colour | 0x2502);
    for (std::int32_t c = x + 1; c < right; ++c) PutAt(c, r, colour | u' ');
  }
  if (titleLength > 0) {
    // Cut to leave two columns at each side; for very narrow boxes this is zero or negative and no
    // title is drawn.
    const std::int32_t shown = std::min(titleLength, width - 4);
    for (std::int32_t k = 0; k < shown; ++k) PutAt(x + (width - shown) / 2 + k, y, colour | title[k]);
  }
  PutAt(x, y, colour | 0x250C);
  PutAt(right, y, colour | 0x2510);
  PutAt(x, bottom, colour | 0x2514);
  PutAt(right, bottom, colour | 0x2518);
  LayoutBox inner{x + 2, y + 1, width - 4, height - 2};
  // The check is needed because LayoutText takes a size of 0 as a request to measure and would
  // then draw across the frame.
  if (inner.w > 0 && inner.h > 0) LayoutText(&inner, body, static_cast<std::int32_t>(colour >> 16), false, 4, 0);
  MarkAllDirty();
  if (flags_ & winflag::kAutoRefresh) Refresh();
  return RecordError(err::kOk);
}

// Unlike DrawBox, this refuses a frame that does not lie wholly on the screen. The least size of 3
// leaves at least one cell inside.
ErrorCode ConsoleWindow::DrawFrame(std::int32_t style, std::int32_t x, std::int32_t y, std::int32_t width,
                                   std::int32_t height, std::int32_t background, std::int32_t foreground,
                                   std::int32_t fillForeground) {
  if (!Attached()) return RecordError(err::kNotAttached);
  // The size is compared with the room left instead of adding it to the position, since that sum
  // could overflow.
  if (style < 0 || style > 2 || x < 0 || y < 0 || width < 3 || height < 3 || width > width_ - x ||
      height > height_ - y)
    return RecordError(err::kInvalidArg);
  const char16_t* set = kFrames[style];
  const std::uint32_t bg = static_cast<std::uint32_t>(background) & 0xFF;
  const ConsoleCell colour = (static_cast<std::uint32_t>(foreground) & 0xFF) << 16 | bg << 24;
  const std::int32_t right = x + width - 1, bottom = y + height - 1;
  for (std::int32_t c = x + 1; c < right; ++c) {
    PutAt(c, y, colour | set[4]);
    PutAt(c, bottom, colour | set[4]);
  }
  for (std::int32_t r = y + 1; r < bottom; ++r) {
    PutAt(x, r, colour | set[5]);
    PutAt(right, r, colour | set[5]);
    // With -1 the cells inside keep their text and colours; otherwise they are blanked with the
    // frame's background.
    if (fillForeground != -1) {
      const ConsoleCell fill = (static_cast<std::uint32_t>(fillForeground) & 0xFF) << 16 | bg << 24 | u' ';
      for (std::int32_t c = x + 1; c < right; ++c) PutAt(c, r, fill);
    }
  }
  PutAt(x, y, colour | set[0]);
  PutAt(right, y, colour | set[1]);
  PutAt(x, bottom, colour | set[2]);
  PutAt(right, bottom, colour | set[3]);
  MarkAllDirty();
  if (flags_ & winflag::kAutoRefresh) Refresh();
  return RecordError(err::kOk);
}

// Picks each character from kLineTable by style and direction and, when joining, by what is
// already in the cell. A single line across 0x2502 becomes 0x251C at its start, 0x253C in the
// middle and 0x2524 at its end. Nothing is refreshed here, and a combination without a table row
// draws nothing.
ErrorCode ConsoleWindow::DrawLine(std::int32_t style, std::int32_t x, std::int32_t y, std::int32_t length,
                                  std::int32_t direction, std::int32_t background, std::int32_t foreground,
                                  std::int32_t join) {
  if (!Attached()) return RecordError(err::kNotAttached);
  std::uint32_t colour = colourWord_ << 16;
  if (foreground != -1) colour = (colour & 0xFF000000u) | (static_cast<std::uint32_t>(foreground) & 0xFF) << 16;
  if (background != -1) colour = (colour & 0x00FF0000u) | (static_cast<std::uint32_t>(background) & 0xFF) << 24;
  const char16_t* chosen = nullptr;
  char16_t previousUnder = 0;
  for (std::int32_t i = 0; i < length && x >= 0 && y >= 0 && x < width_ && y < height_; ++i) {
    const char16_t under = CellChar(Row(y)[x]);
    // The lookup is repeated only when the character underneath differs from the last one. It has
    // to be read before PutAt replaces it.
    if (join && (!chosen || under != previousUnder)) {
      chosen = nullptr;
      for (const auto& row : kLineTable) {
        if (!row[2]) break;
        if (row[0] == style && row[1] == direction && row[2] == under) {
          chosen = row;
          break;
        }
      }
    }
    // Characters the table does not know fall back to the first row for this style and direction,
    // the plain line.
    if (!chosen) {
      for (const auto& row : kLineTable) {
        if (!row[2]) break;
        if (row[0] == style && row[1] == direction) {
          chosen = row;
          break;
        }
      }
    }
    if (!chosen) break;
    previousUnder = under;
    // The start wins for a line of length 1. A line cut off by the screen edge ends with a middle
    // character, because the end is counted from the full length.
    const char16_t ch = i == 0 ? chosen[3] : i == length - 1 ? chosen[5] : chosen[4];
    PutAt(x, y, colour | ch);
    if (direction == 0) {
      ++x;
    } else {
      ++y;
    }
  }
  return RecordError(err::kOk);
}

// Copies from the window's own cells, not from the device. Both edges of the rectangle belong to
// it, and the rows are packed: columns 2 to 5 of rows 1 to 2 fill 8 cells. Without a rectangle the
// whole grid is copied.
ErrorCode ConsoleWindow::GetScreen(ConsoleCell* cells, const ConsoleRect* rect) {
  if (!cells) return RecordError(err::kInvalidArg);
  if (!Attached()) return RecordError(err::kNotAttached);
  ConsoleRect r = rect ? *rect : ConsoleRect{0, width_ - 1, 0, height_ - 1};
  if (r.left < 0 || r.left > r.right || r.right >= width_ || r.top < 0 || r.top > r.bottom || r.bottom >= height_)
    return RecordError(err::kInvalidArg);
  const std::int32_t w = r.right - r.left + 1;
  for (std::int32_t y = r.top; y <= r.bottom; ++y) {
    std::memcpy(cells, Row(y) + r.left, static_cast<std::size_t>(w) * sizeof(ConsoleCell));
    cells += w;
  }
  return RecordError(err::kOk);
}

// --- input --------------------------------------------------------------------------

void ConsoleWindow::Queue(std::uint16_t code, std::int32_t value) {
  if (!queue_) return;
  const Event e{code, 0, value};
  queue_->Put(&e, sizeof e);
}

void ConsoleWindow::OnFocusIn() {
  Queue(winevent::kFocusIn, 0);
  focus_ = 1;
}

void ConsoleWindow::OnFocusOut() {
  Queue(winevent::kFocusOut, 0);
  focus_ = 0;
}

// Key presses and releases share one event code and differ in sign: key 65 is queued as 65 when
// pressed and as -65 when released. GetKey takes them apart again.
void ConsoleWindow::OnKeyDown(std::uint32_t keyCode) {
  Queue(winevent::kKeyState, static_cast<std::int32_t>(keyCode));
}

void ConsoleWindow::OnChar(std::uint32_t ch) { Queue(static_cast<std::uint16_t>(ch & 0xFFFF), 0); }

void ConsoleWindow::OnKeyUp(std::uint32_t keyCode) {
  Queue(winevent::kKeyState, -static_cast<std::int32_t>(keyCode));
}

void ConsoleWindow::OnMouseMove(std::int32_t column, std::int32_t row) {
  Queue(winevent::kMouseMoved, 0);
  mouseColumn_ = column;
  mouseRow_ = row;
}

// Compares with the last known state and reports only buttons that changed; codes for successive
// buttons are 4 apart. Going from 1 to 3 queues just kButtonPressed + 4. A release queues two
// events, released and then clicked.
void ConsoleWindow::OnButtons(std::uint32_t buttons) {
  for (std::uint32_t n = 0; n < 5; ++n) {
    const std::uint32_t bit = 1u << n;
    if (((buttons ^ mouseButtons_) & bit) == 0) continue;
    const auto base = static_cast<std::uint16_t>(4 * n);
    if (buttons & bit) {
      Queue(static_cast<std::uint16_t>(winevent::kButtonPressed + base), 0);
    } else {
      Queue(static_cast<std::uint16_t>(winevent::kButtonReleased + base), 0);
      Queue(static_cast<std::uint16_t>(winevent::kButtonClicked + base), 0);
    }
  }
  mouseButtons_ = buttons;
}

void ConsoleWindow::OnResized(std::int32_t width, std::int32_t height) {
  // The size is taken over only with buffers of that size (SetSize), so a
  // failed allocation leaves the old size and buffers together.
  const ConsoleSize size{width, height};
  SetSize(&size);
  // Queued even if the new buffers could not be had, so a reader should ask GetSize rather than
  // assume the reported size.
  Queue(winevent::kResized, 0);
}

// Returns the next event code, or 0 if there is none or no more can come. PumpInput makes the
// device call the On methods, which fill the queue that is then read. Asking for characters only
// also implies waiting.
std::uint32_t ConsoleWindow::GetKey(std::uint32_t flags) {
  if (!Attached()) {
    RecordError(err::kNotAttached);
    return 0;
  }
  for (;;) {
    if (queue_->IsEmpty()) {
      if (!(flags & (kGetKeyWait | kGetKeyCharsOnly))) return 0;
      // Plain lines go out whole; a question must be seen before the answer
      // is awaited, its line end following with the answer's.
      if (LineMode() && !ShowsRow() && column_ > lineSent_) SendLineText(false);
      const ErrorCode rc = device_->PumpInput(1);
      if (rc != err::kOk) {
        inputEnded_ = true;
        return 0;
      }
    }
    Event e{};
    ErrorCode rc;
    while ((rc = queue_->Get(&e, sizeof e, 0)) == err::kOk) {
      if (e.code == winevent::kKeyState) {
        // The state is remembered before the filter below, so GetKeyState sees keys even when the
        // caller asked for characters only.
        lastKeyCode_ = e.value < 0 ? -e.value : e.value;
        lastKeyPressed_ = e.value > 0 ? 1 : 0;
      }
      // Events filtered out have already left the queue and are lost for later calls.
      if ((flags & kGetKeyCharsOnly) && (e.code >= winevent::kMouseMoved || e.code == winevent::kKeyState)) continue;
      return e.code;
    }
    // This code means the queue ran empty, perhaps because every event was filtered, so the device
    // is pumped again. Another error ends the wait.
    if (rc != err::kFileNotFound) return 0;
  }
}

// Gives each key state once: it is cleared on reading, and a second call returns kFileNotFound
// with zeros until GetKey meets another key event.
ErrorCode ConsoleWindow::GetKeyState(std::int32_t* keyCode, std::int32_t* pressed) {
  if (!keyCode || !pressed) return RecordError(err::kInvalidArg);
  *keyCode = lastKeyCode_;
  *pressed = lastKeyPressed_;
  if (!lastKeyCode_) return RecordError(err::kFileNotFound);
  lastKeyCode_ = lastKeyPressed_ = 0;
  return RecordError(err::kOk);
}

ErrorCode ConsoleWindow::GetMouse(ConsolePoint* point, std::uint32_t* buttons) {
  if (!point || !buttons) return RecordError(err::kInvalidArg);
  *point = {mouseColumn_, mouseRow_};
  *buttons = mouseButtons_;
  return RecordError(err::kOk);
}

constexpr std::uint32_t kCtrlD = 4;

// Edits the line directly in the caller's buffer, which holds at most chars - 1 characters and is
// terminated after each change. Every way out of the loop is a break, so cursor shape, flags and
// the device's read request are always put back. The end of input also returns kOk; inputEnded_
// tells it apart.
ErrorCode ConsoleWindow::ReadLine(char16_t* buf, std::int32_t chars) {
  if (!buf || chars <= 0) return RecordError(err::kInvalidArg);
  buf[0] = 0;
  if (!Attached()) return RecordError(err::kNotAttached);
  // Whether this read met the end of input (a device that ran out says so again).
  inputEnded_ = false;
  const std::uint32_t kept = flags_;
  SetFlags(winflag::kDefault, 0xFFFFFFFF);
  SetCursorShape(kShapeNormal);
  // Keys are taken one by one from here to the end of the line.
  device_->DeviceControl(devctl::kReadLineBegin);
  // On a terminal's stream only the current line can be edited: the answer
  // and the blank after it stay on one row, a new one when they would not fit.
  std::int32_t room = chars;
  if (ShowsRow()) {
    room = std::min(chars, width_ - 1);
    // With 80 columns and a large buffer, room is 79: from column 0 that fits, from column 5 a new
    // row is started.
    if (column_ + room >= width_) NewLine(false);
  }
  const std::int32_t startColumn = column_, startRow = row_;
  std::int32_t cursor = 0, length = 0;
  bool insert = false;
  // Draws the whole answer from its first column. The blank after it wipes the character left over
  // when the text got shorter.
  auto redraw = [&] {
    GoTo(startColumn, startRow);
    if (length > 0) Write(buf, length);
    Write(u" ", 1);
  };
  for (;;) {
    const std::uint32_t code = GetKey(kGetKeyWait);
    // No key can come any more (end of input, or a failing device): the line ends as typed.
    if (code == 0 || code == u'\n') {
      NewLine(false);
      break;
    }
    if (code == kCtrlD) {
      // As at a shell's prompt: on an empty line the end of input, else nothing.
      if (length > 0) continue;
      inputEnded_ = true;
      NewLine(false);
      break;
    }
    if (code == 8) {
      if (length == 0 || cursor == 0) continue;
      // The count includes the terminator: with "abcd" and the cursor at 2, three units move down
      // by one and give "acd".
      std::memmove(buf + cursor - 1, buf + cursor, static_cast<std::size_t>(length - cursor + 1) * sizeof(char16_t));
      --cursor;
      --length;
      redraw();
    } else if (code == keychar::kLeft) {
      if (cursor > 0) --cursor;
    } else if (code == keychar::kRight) {
      if (cursor < length) ++cursor;
    } else if (code == keychar::kHome) {
      cursor = 0;
    } else if (code == keychar::kEnd) {
      cursor = length;
    } else if (code == keychar::kInsert) {
      insert = !insert;
      SetCursorShape(insert ? kShapeInsert : kShapeNormal);
    } else if (code == keychar::kDelete) {
      if (length == 0 || cursor >= length) continue;
      std::memmove(buf + cursor, buf + cursor + 1, static_cast<std::size_t>(length - cursor) * sizeof(char16_t));
      --length;
      redraw();
    } else if (code >= 0xE000) {
      // Codes from 0xE000 up that no branch above has taken are ignored, so unhandled keys do not
      // end up in the text.
      continue;
    } else {
      if (cursor >= room - 1) continue;
      if (insert) {
        // In a full line the last character falls off. With room 7, length 6 and cursor 2, the
        // three characters at 2 to 4 move to 3 to 5, the one at 5 is overwritten and the length
        // stays 6.
        const std::int32_t moved = std::min(length, room - 2) - cursor;
        if (moved > 0) std::memmove(buf + cursor + 1, buf + cursor, static_cast<std::size_t>(moved) * sizeof(char16_t));
        // Outside insert mode the key replaces the character under the cursor, and the line grows
        // only when the cursor is at its end.
        length = std::min(length + 1, room - 1);
      } else if (cursor == length) {
        ++length;
      }
      buf[cursor++] = static_cast<char16_t>(code);
      buf[length] = 0;
      if (insert) {
        redraw();
      } else {
        const char16_t echo = static_cast<char16_t>(code);
        Write(&echo, 1);
      }
    }
    // On a screen the answer may run over several rows: starting at column 70 of 80, cursor 15
    // gives offset 85, that is column 5 of the next row.
    const std::int32_t offset = startColumn + cursor;
    GoTo(offset % width_, startRow + offset / width_);
  }
  SetCursorShape(kShapeNormal);
  // Mask 0 restores all flags at once, including those that were off before.
  SetFlags(kept, 0);
  device_->DeviceControl(devctl::kReadLineEnd);
  return RecordError(err::kOk);
}

// --- message box -----------------------------------------------------------------------

// A box drawn into the user's terminal would stay in its scrollback: it is
// shown by a window of its own on the private screen, which goes away after.
std::int32_t ConsoleWindow::BoxOnPrivateScreen(const char16_t* text, const char16_t* caption, std::uint32_t flags) {
  QvPtr<IConsoleWindow> box;
  if (IQvKernel* k = Kernel()) k->CreateInstance(box.OutVoid(), kClsConsoleWindow, kIidConsoleWindow);
  // If the second window cannot be created or attached, the platform's box answers instead, so the
  // caller still gets a result.
  if (!box || box->Attach(kConsolePrivateScreen) != err::kOk) return PlatformLayer::Win32MessageBox(text, caption, flags);
  const std::int32_t answer = box->MessageBox(text, caption, flags);
  box->Detach();
  return answer;
}

// Draws the box, then reads typed words until one matches a button this type offers. Only the
// word-wrap flag is changed and put back; the cells under the box are not saved.
std::int32_t ConsoleWindow::MessageBox(const char16_t* text, const char16_t* caption, std::uint32_t flags) {
  if (!text || !caption) {
    RecordError(err::kInvalidArg);
    return 0;
  }
  // The platform's box (standard error, default answer) stands in where a
  // box cannot be shown (plain lines) or answered (input not a terminal:
  // drawn, it would vanish at once). On a terminal's stream it is shown on
  // the private screen.
  if (!Attached() || (caps_ & devcaps::kInputNotConsole)) return PlatformLayer::Win32MessageBox(text, caption, flags);
  if (ShowsRow()) return BoxOnPrivateScreen(text, caption, flags);
  if (LineMode()) return PlatformLayer::Win32MessageBox(text, caption, flags);
  IStringService* s = Strings();
  const std::uint32_t kept = flags_;
  SetFlags(winflag::kWordWrap, winflag::kWordWrap);
  if (s && text[0] == u'@') text = s->ResolveText(text);
  if (s && caption[0] == u'@') caption = s->ResolveText(caption);
  const std::uint32_t type = flags & msgbox::kButtonMask;
  static constexpr const char16_t* kPrompts[] = {u"%@MsgBox_Ok",    u"%@MsgBox_OkCancel", u"%@MsgBox_RetryCancel",
                                                 u"%@MsgBox_YesNoCancel", u"%@MsgBox_YesNo", u"%@MsgBox_ARI"};
  const char16_t* key = type <= 5 ? kPrompts[type] : kPrompts[0];
  // The additional 128 characters are for what the prompt pattern adds around the text.
  const std::int32_t promptChars = TextLength(text) + 128;
  char16_t* prompt = HeapArray<char16_t>(static_cast<std::size_t>(promptChars));
  if (!prompt) {
    SetFlags(kept, winflag::kWordWrap);
    RecordError(err::kOutOfMemory);
    return 0;
  }
  prompt[0] = 0;
  if (s) s->FormatMessage(prompt, promptChars, key, u"%s", text);
  const std::uint32_t icon = flags & msgbox::kIconMask;
  // All four zeros let DrawBox measure the text and centre the box. Flag 2 keeps the box's colours
  // for the answer, and 3 adds the error colours.
  DrawBox(0, 0, 0, 0, (icon == msgbox::kIconError || icon == msgbox::kIconErrorFront) ? 3 : 2, prompt, caption);
  HeapFree(prompt);
  // Taken before the first answer is read, since ReadLine moves on to a new line; each retry
  // returns here.
  const std::int32_t answerColumn = column_, answerRow = row_;
  struct Answer {
    const char16_t* word;
    std::int32_t result;
  };
  // Several spellings lead to one result, compared in lower case. The longest words have six
  // letters, which is why the answer buffer holds seven characters.
  static constexpr Answer kAnswers[] = {
      {u"", 1}, {u"o", 1},  {u"ok", 1},    {u"y", 3}, {u"yes", 3},   {u"c", 2},      {u"cancel", 2}, {u"n", 4},
      {u"no", 4}, {u"a", 5}, {u"abort", 5}, {u"r", 6}, {u"retry", 6}, {u"i", 7},      {u"ignore", 7},
  };
  // Keeps a known word from answering a box that lacks its button: for type 4, "y" gives 3, while
  // "c" stands for 2, is refused and the question is asked again. Types above 5 behave like type
  // 0, matching the choice of prompt.
  auto offered = [type](std::int32_t result) {
    switch (result) {
      case 1: return type == 0 || type == 1 || type > 5;
      case 3: case 4: return type == 3 || type == 4;
      case 2: return type == 1 || type == 2 || type == 3;
      case 5: case 7: return type == 5;
      case 6: return type == 2 || type == 5;
      default: return false;
    }
  };
  std::int32_t result = 0;
  while (result == 0) {
    GoTo(answerColumn, answerRow);
    // Wipes a rejected answer, then the cursor goes back to the start of the field.
    Write(u"      ", 6);
    GoTo(answerColumn, answerRow);
    char16_t answer[7];
    ReadLine(answer, 7);
    if (inputEnded_) {
      // Nobody can answer: the box takes its default button.
      result = PlatformLayer::DefaultBoxAnswer(flags);
      break;
    }
    char16_t lower[7];
    if (s) {
      s->ToLower(lower, 7, answer);
    } else {
      for (std::int32_t i = 0; i < 7; ++i)
        lower[i] = answer[i] >= u'A' && answer[i] <= u'Z' ? static_cast<char16_t>(answer[i] + 32) : answer[i];
    }
    for (const Answer& a : kAnswers) {
      if (SameText(a.word, lower) && offered(a.result)) {
        result = a.result;
        break;
      }
    }
  }
  SetFlags(kept, winflag::kWordWrap);
  RecordError(err::kOk);
  return result;
}

}  // namespace qv
