// The console text window: a cell grid drawn to the console device, text
// output with wrapping and scrolling, boxes and frames, key events, a line
// editor and the console message box.
#pragma once

#include "Core/interfaces/IConsoleDevice.h"
#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

constexpr ClassId kClsConsoleWindow = 0x7eb6e8840fb97a44ULL;
constexpr ClassId kIidConsoleWindow = 0x7eb6e8840fb97a44ULL;

// Window flags (GetFlags/SetFlags).
namespace winflag {
constexpr std::uint32_t kDefault = 0x1E2;
constexpr std::uint32_t kWordWrap = 0x10;
constexpr std::uint32_t kCursorVisible = 0x20;
constexpr std::uint32_t kControls = 0x40;       // Write interprets LF, BEL and TAB
constexpr std::uint32_t kMoveCursor = 0x80;     // the device cursor follows the output
constexpr std::uint32_t kAutoRefresh = 0x100;
constexpr std::uint32_t kLeftRightApart = 0x200;
}  // namespace winflag

// Window capability bits (GetCapabilities).
namespace wincaps {
constexpr std::uint32_t kNoConsoleInput = 0x02;
constexpr std::uint32_t kInputNotConsole = 0x80;
constexpr std::uint32_t kLineMode = 0x100;  // plain lines: output is not a screen
}  // namespace wincaps

// Codes returned by GetKey besides typed characters (below 0xE000 or 0xE000..0xE01E).
namespace winevent {
constexpr std::uint32_t kKeyState = 0xE01F;
constexpr std::uint32_t kMouseMoved = 0xE800;
constexpr std::uint32_t kButtonReleased = 0xE801;  // + 4 n for button n
constexpr std::uint32_t kButtonPressed = 0xE802;
constexpr std::uint32_t kButtonClicked = 0xE803;
constexpr std::uint32_t kFocusIn = 0xE880;
constexpr std::uint32_t kFocusOut = 0xE881;
constexpr std::uint32_t kResized = 0xE882;
}  // namespace winevent

// GetKey flags.
constexpr std::uint32_t kGetKeyWait = 0x01;
constexpr std::uint32_t kGetKeyCharsOnly = 0x02;

// An inclusive rectangle of GetScreen.
struct ConsoleRect {
  std::int32_t left;
  std::int32_t right;
  std::int32_t top;
  std::int32_t bottom;
};

struct IConsoleWindow : IQvObject {
  static constexpr ClassId kIid = kIidConsoleWindow;
  virtual ErrorCode Attach(std::uint32_t flags) = 0;
  virtual ErrorCode Create(const ConsoleSize* size) = 0;
  virtual void Detach() = 0;
  virtual void Refresh() = 0;
  virtual std::uint32_t GetCapabilities() = 0;
  virtual std::uint32_t GetModifiers() = 0;
  virtual std::uint32_t GetFlags() = 0;
  virtual ErrorCode SetFlags(std::uint32_t value, std::uint32_t mask) = 0;
  virtual ErrorCode DeviceControl(std::uint32_t request) = 0;
  virtual ErrorCode GetTitle(char16_t* buf, std::int32_t chars) = 0;
  virtual ErrorCode SetTitle(const char16_t* text) = 0;
  virtual ErrorCode GetSize(ConsoleSize* size) = 0;
  virtual ErrorCode SetSize(const ConsoleSize* size) = 0;
  virtual std::int32_t GetCursorShape() = 0;
  virtual ErrorCode SetCursorShape(std::int32_t shape) = 0;
  virtual ErrorCode GetCursor(ConsolePoint* point) = 0;
  virtual ErrorCode SetCursor(const ConsolePoint* point) = 0;
  virtual ConsoleCell GetColor() = 0;
  virtual ErrorCode SetColor(ConsoleCell cell) = 0;
  virtual ErrorCode Printf(const char16_t* format, ...) = 0;
  virtual ErrorCode PrintMessage(const char16_t* text, const char16_t* argFormats, ...) = 0;
  virtual ErrorCode Write(const char16_t* text, std::int32_t chars) = 0;
  virtual ErrorCode WriteCells(const ConsoleCell* cells, std::int32_t count) = 0;
  virtual ErrorCode SetScreen(const ConsoleCell* cells) = 0;
  virtual ErrorCode SetMouseCursor(const ConsolePoint* point) = 0;
  virtual ErrorCode Clear(std::int32_t foreground, std::int32_t background) = 0;
  virtual ErrorCode DrawBox(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                            std::uint32_t boxFlags, const char16_t* text, const char16_t* title) = 0;
  virtual ErrorCode DrawText(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                             std::int32_t colour, const char16_t* text, std::uint32_t layoutFlags) = 0;
  // Flags and result as the kernel's message box (buttons in bits 0-3, icon in 4-7).
  virtual std::int32_t MessageBox(const char16_t* text, const char16_t* caption, std::uint32_t flags) = 0;
  virtual ErrorCode DrawFrame(std::int32_t style, std::int32_t x, std::int32_t y, std::int32_t width,
                              std::int32_t height, std::int32_t background, std::int32_t foreground,
                              std::int32_t fillForeground) = 0;
  virtual ErrorCode DrawLine(std::int32_t style, std::int32_t x, std::int32_t y, std::int32_t length,
                             std::int32_t direction, std::int32_t background, std::int32_t foreground,
                             std::int32_t join) = 0;
  virtual std::uint32_t GetKey(std::uint32_t flags) = 0;
  virtual ErrorCode GetKeyState(std::int32_t* keyCode, std::int32_t* pressed) = 0;
  virtual ErrorCode GetMouse(ConsolePoint* point, std::uint32_t* buttons) = 0;
  virtual ErrorCode ReadLine(char16_t* buf, std::int32_t chars) = 0;
  virtual ErrorCode GetScreen(ConsoleCell* cells, const ConsoleRect* rect) = 0;
};

}  // namespace qv
