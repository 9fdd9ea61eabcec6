// Stand-ins for the console tests: a queue, a string table and a console
// device that records what the window sends it and plays back scripted input.
#pragma once

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Core/interfaces/IConsoleDevice.h"
#include "Core/interfaces/IContainers.h"
#include "Core/interfaces/IStringTable.h"

namespace qv::test {

// Objects owned by the test: counting without freeing.
template <class I>
struct TestObject : I {
  // Starts at 1 for the test's own reference, so a user that balances AddRef and Release brings
  // the count back to 1.
  std::int32_t refs = 1;
  std::int32_t AddRef() override { return ++refs; }
  std::int32_t Release() override { return --refs; }
  // Answers just the one interface I. The out pointer is cleared first, so a refused id leaves
  // null there, and a success adds a reference that the caller has to release.
  ErrorCode QueryInterface(ClassId iid, void** out) override {
    *out = nullptr;
    if (iid != I::kIid) return err::kNoInterface;
    *out = static_cast<I*>(this);
    AddRef();
    return err::kOk;
  }
  std::int32_t Supports(ClassId iid) override { return iid == I::kIid ? 0x100 : 0; }
};

struct FakeQueue : TestObject<IQueue> {
  // Each item is exactly 8 bytes. Get and Put copy 8 whatever size they are given, so buffers on
  // both sides must hold at least that much.
  std::deque<std::array<unsigned char, 8>> items;
  std::int32_t GetKind() override { return 2; }
  ErrorCode Init(std::uint32_t, std::int32_t) override { return err::kOk; }
  ErrorCode Clear() override {
    items.clear();
    return err::kOk;
  }
  // Bit 0 of flags means peek: with flags 1 the front item is copied and stays, with 0 it is
  // copied and removed. An empty queue returns kFileNotFound and leaves dst untouched.
  ErrorCode Get(void* dst, std::int32_t, std::uint32_t flags) override {
    if (items.empty()) return err::kFileNotFound;
    std::memcpy(dst, items.front().data(), 8);
    if (!(flags & 1)) items.pop_front();
    return err::kOk;
  }
  ErrorCode Put(const void* src, std::int32_t) override {
    std::array<unsigned char, 8> a{};
    std::memcpy(a.data(), src, 8);
    items.push_back(a);
    return err::kOk;
  }
  std::int32_t IsEmpty() override { return items.empty() ? 1 : 0; }
};

struct FakeStringTable : TestObject<IStringTable> {
  // Entry 0 is the empty string from the start and after Clear. Added texts therefore begin at
  // index 1, and CountUsed leaves entry 0 out.
  std::vector<std::u16string> entries{u""};
  // Appends without searching for an equal text, so adding the same string twice to a new table
  // gives 1 and then 2. A null s is stored as an empty entry and n is then ignored; otherwise n
  // must not be negative.
  std::int32_t AddN(const char16_t* s, std::int32_t n) override {
    entries.emplace_back(s ? std::u16string(s, static_cast<std::size_t>(n)) : std::u16string());
    return static_cast<std::int32_t>(entries.size() - 1);
  }
  std::int32_t Add(const char16_t* s) override { return AddN(s, s ? static_cast<std::int32_t>(std::char_traits<char16_t>::length(s)) : 0); }
  ErrorCode GetText(std::int32_t, char16_t*, std::int32_t) override { return err::kNotImplemented; }
  // The pointer leads into the stored string. Use it before the next Add or Clear, because growing
  // the vector can move the strings.
  const char16_t* Get(std::int32_t i) override {
    return i >= 0 && i < static_cast<std::int32_t>(entries.size()) ? entries[static_cast<std::size_t>(i)].c_str()
                                                                  : nullptr;
  }
  ErrorCode Set(std::int32_t, const char16_t*) override { return err::kNotImplemented; }
  ErrorCode Remove(std::int32_t) override { return err::kNotImplemented; }
  std::int32_t Find(const char16_t*) override { return 0; }
  void Compact() override {}
  std::int32_t Count() override { return static_cast<std::int32_t>(entries.size()); }
  std::int32_t CountUsed(std::int32_t) override { return static_cast<std::int32_t>(entries.size() - 1); }
  void Clear() override { entries.assign(1, u""); }
  std::int32_t PushN(const char16_t*, std::int32_t) override { return 0; }
  std::int32_t Push(const char16_t*) override { return 0; }
  const char16_t* Pop() override { return nullptr; }
};

// A screen of width x height that the window draws on; line mode when
// `caps` has devcaps::kLineMode.
struct FakeDevice : TestObject<IConsoleDevice> {
  struct RowWrite {
    std::int32_t first, count;
  };
  // Set by a successful Attach and handed to every input step. Detach clears only `attached`, not
  // this pointer.
  IConsoleEvents* owner = nullptr;
  std::uint32_t caps = 0x6E;
  ConsoleSize size{20, 5};
  ConsolePoint cursor{0, 0};
  // Rows lie one after another: the cell at row r, column c is r * width + c, so on a 20-wide
  // screen row 2, column 3 is cell 43.
  std::vector<ConsoleCell> screen;
  // One entry per accepted WriteRows call. Tests clear it just before the step whose output they
  // want to count.
  std::vector<RowWrite> rowWrites;
  std::string raw;  // WriteRaw output, ASCII
  std::deque<std::function<void(IConsoleEvents*)>> input;  // one entry per PumpInput
  bool attached = false;
  // Any value but kOk makes Attach fail before it stores the owner, which lets a test play a
  // device that refuses.
  ErrorCode attachResult = err::kOk;

  FakeDevice() { screen.assign(static_cast<std::size_t>(size.width * size.height), 0x00070020); }
  // Blanks the whole screen and tells nobody: a test that wants the window to know must call
  // OnResized itself. The cursor stays where it was.
  void Resize(std::int32_t w, std::int32_t h) {
    size = {w, h};
    screen.assign(static_cast<std::size_t>(w * h), 0x00070020);
  }
  // Scripts typed keys: each character is one key press (as a terminal gives them).
  void Type(const std::u16string& keys) {
    // The character is captured by value because the step runs later, from PumpInput. "yes\n"
    // becomes four steps, so four pumps are needed to read it.
    for (char16_t c : keys) input.push_back([c](IConsoleEvents* o) { o->OnChar(c); });
  }
  // Trailing blanks are cut, so a blank row compares equal to u"" and expected texts need no
  // padding.
  std::u16string ScreenRow(std::int32_t row) const {
    std::u16string s;
    for (std::int32_t c = 0; c < size.width; ++c) s.push_back(CellChar(screen[static_cast<std::size_t>(row * size.width + c)]));
    while (!s.empty() && s.back() == u' ') s.pop_back();
    return s;
  }

  ErrorCode Attach(IConsoleEvents* o, std::uint32_t) override {
    if (attachResult != err::kOk) return attachResult;
    owner = o;
    attached = true;
    return err::kOk;
  }
  ErrorCode Create(IConsoleEvents*, const ConsoleSize*) override { return err::kSystem; }
  void Detach() override { attached = false; }
  std::uint32_t GetCapabilities() override { return caps; }
  std::uint32_t GetInputMode() override { return 0; }
  ErrorCode SetInputMode(std::uint32_t) override { return err::kOk; }
  ErrorCode DeviceControl(std::uint32_t) override { return err::kFileNotFound; }
  ErrorCode GetTitle(char16_t*, std::int32_t) override { return err::kBufferTooSmall; }
  ErrorCode SetTitle(const char16_t*) override { return err::kOk; }
  ConsoleCell DefaultCell() override { return 0x00070020; }
  ErrorCode GetSize(ConsoleSize* s) override {
    *s = size;
    return err::kOk;
  }
  ErrorCode SetSize(const ConsoleSize* s) override {
    Resize(s->width, s->height);
    return err::kOk;
  }
  std::int32_t GetCursorShape() override { return 264; }
  ErrorCode SetCursorShape(std::int32_t) override { return err::kOk; }
  ErrorCode GetCursor(ConsolePoint* p) override {
    *p = cursor;
    return err::kOk;
  }
  ErrorCode SetCursor(const ConsolePoint* p) override {
    cursor = *p;
    return err::kOk;
  }
  ErrorCode WriteRows(const ConsoleCell* cells, std::int32_t first, std::int32_t count) override {
    // Checked before anything is recorded or copied. With 5 rows, first 3 and count 2 pass (3 + 2
    // = 5), while count 3 is refused.
    if (first < 0 || count < 0 || first + count > size.height) return err::kOutOfRange;
    rowWrites.push_back({first, count});
    // `cells` holds count whole rows packed at the current width, so the window and the device
    // must agree on the width.
    std::memcpy(screen.data() + first * size.width, cells, sizeof(ConsoleCell) * static_cast<std::size_t>(count * size.width));
    return err::kOk;
  }
  ErrorCode WriteRaw(const char16_t* text, std::int32_t lineFeed) override {
    // Each character is cut to its low byte, so only ASCII text can be compared in `raw`.
    for (const char16_t* p = text; *p; ++p) raw.push_back(static_cast<char>(*p));
    if (lineFeed) raw.push_back('\n');
    return err::kOk;
  }
  ErrorCode SetMouseCursor(const ConsolePoint*) override { return err::kOk; }
  // The caller keeps first and count within the screen; unlike WriteRows, this copies without a
  // range check.
  ErrorCode ReadRows(ConsoleCell* cells, std::int32_t first, std::int32_t count) override {
    std::memcpy(cells, screen.data() + first * size.width, sizeof(ConsoleCell) * static_cast<std::size_t>(count * size.width));
    return err::kOk;
  }
  ErrorCode PumpInput(std::uint32_t) override {
    // An empty script is how a test plays the end of input: the window sees kEndOfData instead of
    // waiting.
    if (input.empty()) return err::kEndOfData;
    auto step = input.front();
    // The step is copied out and removed before it runs, so it may queue further input or pump
    // again without meeting itself.
    input.pop_front();
    step(owner);
    return err::kOk;
  }
};

}  // namespace qv::test
