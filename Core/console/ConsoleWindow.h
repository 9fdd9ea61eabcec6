// The console text window: its own grid of cells, of which only the rows
// that changed reach the console device; an event queue fed by the device's
// input callbacks; a line editor and the console message box.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IConsoleWindow.h"
#include "Core/interfaces/IContainers.h"
#include "Core/platform/SpinLock.h"

namespace qv {

class ConsoleWindow final : public QvObject<ConsoleWindow, Module::Core, IConsoleWindow, IConsoleEvents> {
 public:
  static constexpr ComponentDescription kDescription{kClsConsoleWindow, 0};
  static void CreateFn(IComponentInfo** out);

  // The event queue is made through the kernel; tests may hand one in.
  ConsoleWindow();
  explicit ConsoleWindow(IQueue* queue);
  ~ConsoleWindow();

  // IConsoleEvents is not reachable by QueryInterface: it only goes to the device.
  void* FindInterface(ClassId iid) { return iid == kIidConsoleWindow ? static_cast<IConsoleWindow*>(this) : nullptr; }
  bool SupportsInterface(ClassId iid) const { return iid == kIidConsoleWindow; }

  // Attach and Create run this once the device exists; tests give a device of their own.
  ErrorCode AttachDevice(IConsoleDevice* device, bool create, std::uint32_t flags, const ConsoleSize* size);

  // IConsoleWindow
  ErrorCode Attach(std::uint32_t flags) override;
  ErrorCode Create(const ConsoleSize* size) override;
  void Detach() override;
  void Refresh() override;
  std::uint32_t GetCapabilities() override;
  std::uint32_t GetModifiers() override;
  std::uint32_t GetFlags() override;
  ErrorCode SetFlags(std::uint32_t value, std::uint32_t mask) override;
  ErrorCode DeviceControl(std::uint32_t request) override;
  ErrorCode GetTitle(char16_t* buf, std::int32_t chars) override;
  ErrorCode SetTitle(const char16_t* text) override;
  ErrorCode GetSize(ConsoleSize* size) override;
  ErrorCode SetSize(const ConsoleSize* size) override;
  std::int32_t GetCursorShape() override;
  ErrorCode SetCursorShape(std::int32_t shape) override;
  ErrorCode GetCursor(ConsolePoint* point) override;
  ErrorCode SetCursor(const ConsolePoint* point) override;
  ConsoleCell GetColor() override;
  ErrorCode SetColor(ConsoleCell cell) override;
  ErrorCode Printf(const char16_t* format, ...) override;
  ErrorCode PrintMessage(const char16_t* text, const char16_t* argFormats, ...) override;
  ErrorCode Write(const char16_t* text, std::int32_t chars) override;
  ErrorCode WriteCells(const ConsoleCell* cells, std::int32_t count) override;
  ErrorCode SetScreen(const ConsoleCell* cells) override;
  ErrorCode SetMouseCursor(const ConsolePoint* point) override;
  ErrorCode Clear(std::int32_t foreground, std::int32_t background) override;
  ErrorCode DrawBox(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t boxFlags,
                    const char16_t* text, const char16_t* title) override;
  ErrorCode DrawText(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::int32_t colour,
                     const char16_t* text, std::uint32_t layoutFlags) override;
  std::int32_t MessageBox(const char16_t* text, const char16_t* caption, std::uint32_t flags) override;
  ErrorCode DrawFrame(std::int32_t style, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                      std::int32_t background, std::int32_t foreground, std::int32_t fillForeground) override;
  ErrorCode DrawLine(std::int32_t style, std::int32_t x, std::int32_t y, std::int32_t length, std::int32_t direction,
                     std::int32_t background, std::int32_t foreground, std::int32_t join) override;
  std::uint32_t GetKey(std::uint32_t flags) override;
  ErrorCode GetKeyState(std::int32_t* keyCode, std::int32_t* pressed) override;
  ErrorCode GetMouse(ConsolePoint* point, std::uint32_t* buttons) override;
  ErrorCode ReadLine(char16_t* buf, std::int32_t chars) override;
  ErrorCode GetScreen(ConsoleCell* cells, const ConsoleRect* rect) override;

  // IConsoleEvents
  void OnFocusIn() override;
  void OnFocusOut() override;
  void OnKeyDown(std::uint32_t keyCode) override;
  void OnChar(std::uint32_t ch) override;
  void OnKeyUp(std::uint32_t keyCode) override;
  void OnMouseMove(std::int32_t column, std::int32_t row) override;
  void OnButtons(std::uint32_t buttons) override;
  void OnResized(std::int32_t width, std::int32_t height) override;

  // Writes out the partial line of every window in line mode (process exit).
  static void FlushAllPendingLines();

 private:
  struct Event {
    std::uint16_t code;
    std::uint16_t zero;
    std::int32_t value;
  };
  struct LayoutBox {
    std::int32_t x, y, w, h;
  };

  bool Attached() const { return device_.Get() != nullptr; }
  bool LineMode() const { return (caps_ & devcaps::kLineMode) != 0; }
  // Line mode on a terminal: the current row is shown as it grows.
  bool ShowsRow() const { return LineMode() && (caps_ & devcaps::kEditsLine) != 0; }
  void SendRow();
  void SendLineText(bool lineFeed);
  std::int32_t BoxOnPrivateScreen(const char16_t* text, const char16_t* caption, std::uint32_t flags);
  ConsoleCell* Row(std::int32_t row) { return cells_ + static_cast<std::size_t>(row) * width_; }
  void Queue(std::uint16_t code, std::int32_t value);
  void NewLine(bool lineFeed);
  void PutCell(ConsoleCell cell);
  void MarkAllDirty();
  bool AllocateBuffers(std::int32_t width, std::int32_t height);
  void FreeBuffers();
  void LineRule(const char16_t* text, std::int32_t p, std::int32_t limit, std::int32_t* consumed,
                std::int32_t* shown) const;
  void LayoutText(LayoutBox* box, const char16_t* text, std::int32_t colour, bool measureOnly, std::int32_t margin,
                  std::uint32_t layoutFlags);
  void PutAt(std::int32_t x, std::int32_t y, ConsoleCell cell);
  void GoTo(std::int32_t column, std::int32_t row);

  QvPtr<IQueue> queue_;
  QvPtr<IConsoleDevice> device_;
  ConsoleCell colourCell_ = 0x000F0020;
  std::uint32_t colourWord_ = 0x000F;
  std::uint32_t flags_ = winflag::kDefault;
  std::uint32_t caps_ = 0;
  std::int32_t focus_ = 0;
  std::int32_t cursorShape_ = 264;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t column_ = 0;
  std::int32_t row_ = 0;
  std::int32_t sentColumn_ = -1;
  std::int32_t sentRow_ = -1;
  std::int32_t lineSent_ = 0;  // line mode: cells of the row already written (before a read)
  char16_t* line_ = nullptr;
  ConsoleCell* cells_ = nullptr;
  ConsoleCell* shadow_ = nullptr;
  std::uintptr_t* dirty_ = nullptr;
  std::int32_t modifiers_[4] = {};
  std::int32_t mouseColumn_ = 0;
  std::int32_t mouseRow_ = 0;
  std::uint32_t mouseButtons_ = 0;
  std::int32_t lastKeyCode_ = 0;
  std::int32_t lastKeyPressed_ = 0;
  bool inputEnded_ = false;  // the device has no more input: answers fall back to defaults
  bool lockReady_ = false;
  SpinLock lock_{};
  ConsoleWindow* nextAttached_ = nullptr;
};

}  // namespace qv
