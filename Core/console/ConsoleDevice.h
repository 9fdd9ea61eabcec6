// The console device over a POSIX terminal. With standard output a terminal
// it draws rows by cursor addressing and SGR colours (keeping a shadow of
// what it drew, which answers ReadRows) and reads keys in raw mode; with
// standard output a pipe or file it is in line mode and writes plain lines.
#pragma once

#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IConsoleDevice.h"

namespace qv {

class ConsoleDevice final : public QvObject<ConsoleDevice, Module::Core, IConsoleDevice> {
 public:
  static constexpr ComponentDescription kDescription{kClsConsoleDevice, 0};
  static void CreateFn(IComponentInfo** out);

  // The descriptors the device works on; tests hand it a pseudo-terminal.
  ConsoleDevice(int inFd = 0, int outFd = 1);
  ~ConsoleDevice();

  ErrorCode Attach(IConsoleEvents* owner, std::uint32_t flags) override;
  ErrorCode Create(IConsoleEvents* owner, const ConsoleSize* size) override;
  void Detach() override;
  std::uint32_t GetCapabilities() override;
  std::uint32_t GetInputMode() override;
  ErrorCode SetInputMode(std::uint32_t mode) override;
  ErrorCode DeviceControl(std::uint32_t request) override;
  ErrorCode GetTitle(char16_t* buf, std::int32_t chars) override;
  ErrorCode SetTitle(const char16_t* text) override;
  ConsoleCell DefaultCell() override;
  ErrorCode GetSize(ConsoleSize* size) override;
  ErrorCode SetSize(const ConsoleSize* size) override;
  std::int32_t GetCursorShape() override;
  ErrorCode SetCursorShape(std::int32_t shape) override;
  ErrorCode GetCursor(ConsolePoint* point) override;
  ErrorCode SetCursor(const ConsolePoint* point) override;
  ErrorCode WriteRows(const ConsoleCell* cells, std::int32_t firstRow, std::int32_t rowCount) override;
  ErrorCode WriteRaw(const char16_t* text, std::int32_t lineFeed) override;
  ErrorCode SetMouseCursor(const ConsolePoint* point) override;
  ErrorCode ReadRows(ConsoleCell* cells, std::int32_t firstRow, std::int32_t rowCount) override;
  ErrorCode PumpInput(std::uint32_t flags) override;

 private:
  bool Attached() const { return attached_; }
  bool ScreenMode() const { return attached_ && !(status_ & kStatusLineMode); }
  void ReadScreenInfo();
  void QueryCursor();
  void ResizeShadow();
  void Emit(const char* bytes, std::size_t n);
  void EmitText(const char* s);
  void EmitCursorPosition(std::int32_t column, std::int32_t row);
  void EmitColours(ConsoleCell cell);
  void EmitCell(ConsoleCell cell);
  void Flush();
  void ScrollTerminal(std::int32_t lines);
  bool ReadInputBytes(bool wait);
  void DeliverPending(bool final);

  static constexpr std::uint32_t kStatusLineMode = 0x01;
  static constexpr std::uint32_t kStatusInputNotTerminal = 0x02;

  IConsoleEvents* owner_ = nullptr;
  std::uint32_t mode_ = 0;
  int inFd_;
  int outFd_;
  bool attached_ = false;
  bool privateScreen_ = false;
  bool rawInput_ = false;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t cursorColumn_ = 0;
  std::int32_t cursorRow_ = 0;
  std::uint32_t status_ = 0;
  std::int32_t cursorShape_ = 264;
  std::int32_t scrolled_ = 0;  // lines the terminal scrolled since attach (see WriteRows)
  bool inputEnded_ = false;
  bool lastWasCr_ = false;
  ConsoleCell lastColours_ = 0xFFFFFFFF;  // SGR state sent; all ones = unknown
  std::vector<ConsoleCell> shadow_;  // what the terminal shows, as far as known
  std::vector<unsigned char> pending_;  // input bytes not yet decoded
  std::vector<char> out_;  // output collected for one write
  std::vector<char16_t> title_;
  void* savedTerminal_ = nullptr;  // termios found at attach
};

}  // namespace qv
