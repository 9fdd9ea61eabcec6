// The platform side of the console: screen rows of ConsoleCell values, the
// cursor, plain line output and key input delivered to an owner.
#pragma once

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

constexpr ClassId kClsConsoleDevice = 0x09c19ff36ed3ad5eULL;
constexpr ClassId kIidConsoleDevice = 0x09c19ff36ed3ad5eULL;

// One screen cell: bits 0-15 the UTF-16 character, 16-23 the foreground and
// 24-31 the background colour (a device uses the low 4 bits of each).
// A colour word is the upper half of a cell on its own.
using ConsoleCell = std::uint32_t;

constexpr ConsoleCell MakeCell(char16_t ch, std::uint32_t fg, std::uint32_t bg) {
  return static_cast<ConsoleCell>(ch) | (fg & 0xFF) << 16 | (bg & 0xFF) << 24;
}
constexpr char16_t CellChar(ConsoleCell c) { return static_cast<char16_t>(c & 0xFFFF); }
constexpr std::uint32_t CellForeground(ConsoleCell c) { return (c >> 16) & 0xFF; }
constexpr std::uint32_t CellBackground(ConsoleCell c) { return (c >> 24) & 0xFF; }

struct ConsolePoint {
  std::int32_t column;
  std::int32_t row;
};

struct ConsoleSize {
  std::int32_t width;
  std::int32_t height;
};

// Codes of keys, as delivered by OnKeyDown/OnKeyUp.
namespace key {
constexpr std::uint32_t kEscape = 0x01;
constexpr std::uint32_t kF1 = 0x02;  // F n is kF1 + n - 1, up to F24 (0x19)
constexpr std::uint32_t kBackquote = 0x1A;
constexpr std::uint32_t kDigit1 = 0x1B;  // digits 1 to 9 are 0x1B..0x23
constexpr std::uint32_t kDigit0 = 0x24;
constexpr std::uint32_t kMinus = 0x25;
constexpr std::uint32_t kEquals = 0x26;
constexpr std::uint32_t kBackslash = 0x27;
constexpr std::uint32_t kBackspace = 0x28;
constexpr std::uint32_t kTab = 0x29;
constexpr std::uint32_t kQ = 0x2A;  // Q W E R T Y U I O P are 0x2A..0x33
constexpr std::uint32_t kLeftBracket = 0x34;
constexpr std::uint32_t kRightBracket = 0x35;
constexpr std::uint32_t kCapsLock = 0x36;
constexpr std::uint32_t kA = 0x37;  // A S D F G H J K L are 0x37..0x3F
constexpr std::uint32_t kSemicolon = 0x40;
constexpr std::uint32_t kQuote = 0x41;
constexpr std::uint32_t kEnter = 0x42;
constexpr std::uint32_t kZ = 0x43;  // Z X C V B N M are 0x43..0x49
constexpr std::uint32_t kComma = 0x4A;
constexpr std::uint32_t kPeriod = 0x4B;
constexpr std::uint32_t kSlash = 0x4C;
constexpr std::uint32_t kSpace = 0x4D;
constexpr std::uint32_t kShift = 0x50;
constexpr std::uint32_t kRightShift = 0x51;
constexpr std::uint32_t kControl = 0x52;
constexpr std::uint32_t kRightControl = 0x53;
constexpr std::uint32_t kAlt = 0x54;
constexpr std::uint32_t kRightAlt = 0x55;
constexpr std::uint32_t kNumpad0 = 0x60;  // numpad 0..5 are 0x60..0x65, 6..9 0x66..0x69
constexpr std::uint32_t kNumLock = 0x6A;
constexpr std::uint32_t kDivide = 0x6B;
constexpr std::uint32_t kMultiply = 0x6C;
constexpr std::uint32_t kSubtract = 0x6D;
constexpr std::uint32_t kAdd = 0x6E;
constexpr std::uint32_t kDecimal = 0x70;
constexpr std::uint32_t kSleep = 0x72;
constexpr std::uint32_t kScrollLock = 0x73;
constexpr std::uint32_t kPrint = 0x74;
constexpr std::uint32_t kPause = 0x75;
constexpr std::uint32_t kInsert = 0x76;
constexpr std::uint32_t kDelete = 0x77;
constexpr std::uint32_t kHome = 0x78;
constexpr std::uint32_t kEnd = 0x79;
constexpr std::uint32_t kPageUp = 0x7A;
constexpr std::uint32_t kPageDown = 0x7B;
constexpr std::uint32_t kLeft = 0x80;
constexpr std::uint32_t kRight = 0x81;
constexpr std::uint32_t kUp = 0x82;
constexpr std::uint32_t kDown = 0x83;
constexpr std::uint32_t kLeftWin = 0xB0;
constexpr std::uint32_t kRightWin = 0xB1;
constexpr std::uint32_t kApps = 0xB2;
}  // namespace key

// Characters that non-character keys deliver through OnChar (private use).
namespace keychar {
constexpr char16_t kEscape = 0xE000;
constexpr char16_t kF1 = 0xE001;  // F1..F9 are 0xE001..0xE009, F10 is 0xE000, F11..F16 0xE00A..0xE00F
constexpr char16_t kLeft = 0xE010;
constexpr char16_t kRight = 0xE011;
constexpr char16_t kUp = 0xE012;
constexpr char16_t kDown = 0xE013;
constexpr char16_t kScrollLock = 0xE014;
constexpr char16_t kPause = 0xE015;
constexpr char16_t kInsert = 0xE016;
constexpr char16_t kDelete = 0xE017;
constexpr char16_t kHome = 0xE018;
constexpr char16_t kEnd = 0xE019;
constexpr char16_t kPageUp = 0xE01A;
constexpr char16_t kPageDown = 0xE01B;
constexpr char16_t kControl = 0xE01C;
constexpr char16_t kAlt = 0xE01D;
constexpr char16_t kShift = 0xE01E;
}  // namespace keychar

// Device mode word (GetInputMode/SetInputMode).
namespace devmode {
constexpr std::uint32_t kLeftRightApart = 0x01;
constexpr std::uint32_t kCursorVisible = 0x02;
constexpr std::uint32_t kMouse = 0x08;
}  // namespace devmode

// Device capability bits (GetCapabilities).
namespace devcaps {
constexpr std::uint32_t kInputNotConsole = 0x200;
constexpr std::uint32_t kLineMode = 0x400;  // output is not a screen: write lines with WriteRaw
// With kLineMode: the lines go to a terminal, which shows the current line as
// it grows. The window sends that line with WriteRows(cells, its row, 1) and
// moves within it with SetCursor; WriteRaw then only ends it.
constexpr std::uint32_t kEditsLine = 0x800;
}  // namespace devcaps

// DeviceControl requests: a line is being read from here to the end request,
// so the terminal stays in key-by-key mode between the keys.
namespace devctl {
constexpr std::uint32_t kReadLineBegin = 1;
constexpr std::uint32_t kReadLineEnd = 2;
}  // namespace devctl

// Attach flag: draw on a private screen (the previous screen comes back at Detach).
constexpr std::uint32_t kConsolePrivateScreen = 0x01;

// Receives the device's input while it pumps; the owner is not reference-counted.
struct IConsoleEvents : IQvObject {
  virtual void OnFocusIn() = 0;
  virtual void OnFocusOut() = 0;
  virtual void OnKeyDown(std::uint32_t keyCode) = 0;
  virtual void OnChar(std::uint32_t ch) = 0;
  virtual void OnKeyUp(std::uint32_t keyCode) = 0;
  virtual void OnMouseMove(std::int32_t column, std::int32_t row) = 0;
  virtual void OnButtons(std::uint32_t buttons) = 0;
  virtual void OnResized(std::int32_t width, std::int32_t height) = 0;
};

struct IConsoleDevice : IQvObject {
  static constexpr ClassId kIid = kIidConsoleDevice;
  virtual ErrorCode Attach(IConsoleEvents* owner, std::uint32_t flags) = 0;
  virtual ErrorCode Create(IConsoleEvents* owner, const ConsoleSize* size) = 0;
  virtual void Detach() = 0;
  virtual std::uint32_t GetCapabilities() = 0;
  virtual std::uint32_t GetInputMode() = 0;
  virtual ErrorCode SetInputMode(std::uint32_t mode) = 0;
  virtual ErrorCode DeviceControl(std::uint32_t request) = 0;
  virtual ErrorCode GetTitle(char16_t* buf, std::int32_t chars) = 0;
  virtual ErrorCode SetTitle(const char16_t* text) = 0;
  virtual ConsoleCell DefaultCell() = 0;
  virtual ErrorCode GetSize(ConsoleSize* size) = 0;
  virtual ErrorCode SetSize(const ConsoleSize* size) = 0;
  virtual std::int32_t GetCursorShape() = 0;
  virtual ErrorCode SetCursorShape(std::int32_t shape) = 0;
  virtual ErrorCode GetCursor(ConsolePoint* point) = 0;
  virtual ErrorCode SetCursor(const ConsolePoint* point) = 0;
  virtual ErrorCode WriteRows(const ConsoleCell* cells, std::int32_t firstRow, std::int32_t rowCount) = 0;
  virtual ErrorCode WriteRaw(const char16_t* text, std::int32_t lineFeed) = 0;
  virtual ErrorCode SetMouseCursor(const ConsolePoint* point) = 0;
  virtual ErrorCode ReadRows(ConsoleCell* cells, std::int32_t firstRow, std::int32_t rowCount) = 0;
  virtual ErrorCode PumpInput(std::uint32_t flags) = 0;
};

}  // namespace qv
