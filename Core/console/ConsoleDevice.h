// The console device over POSIX descriptors. Standard output a pipe or a
// file: line mode, plain lines. A terminal: the program only appends to it,
// so the window's lines go out as a stream of text with SGR colours (line
// mode that edits the current line); only a private screen (the terminal's
// alternate screen) is drawn by rows. Keys are read in raw mode only while a
// read is under way and only in the terminal's foreground process group.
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
  enum class Output { kLines, kStream, kScreen };

  bool Terminal() const { return attached_ && output_ != Output::kLines; }
  void ReadScreenInfo();
  void ResizeShadow();
  bool TakeRawMode();
  void GiveRawMode();
  void EmitText(const char* s);
  void EmitCursorPosition(std::int32_t column, std::int32_t row);
  void EmitColours(ConsoleCell cell);
  void ResetColours();
  void EmitCells(const ConsoleCell* cells, std::int32_t count);
  void Flush();
  void DrawRow(const ConsoleCell* cells, std::int32_t row);
  void StreamRow(const ConsoleCell* cells);
  void StreamEndRow(std::int32_t length, bool lineFeed);
  void StreamMoveTo(std::int32_t offset);
  void StreamSettle();
  void StreamBreak();
  void StreamRewrite();
  ConsoleCell LineCell(std::int32_t offset) const;
  bool ReadInputByte(int waitMs);
  void DeliverKey();
  ErrorCode WaitForInput(bool wait);

  static constexpr std::uint32_t kStatusLineMode = 0x01;
  static constexpr std::uint32_t kStatusInputNotTerminal = 0x02;

  IConsoleEvents* owner_ = nullptr;
  std::uint32_t mode_ = 0;
  int inFd_;
  int outFd_;
  bool attached_ = false;
  Output output_ = Output::kLines;
  bool rawOwner_ = false;      // this device took raw mode (see TerminalGuard)
  std::int32_t lineReads_ = 0;  // ReadLine requests open
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t cursorColumn_ = 0;
  std::int32_t cursorRow_ = 0;
  std::uint32_t status_ = 0;
  std::int32_t cursorShape_ = 264;
  bool inputEnded_ = false;
  bool lastWasCr_ = false;
  ConsoleCell lastColours_ = 0;  // colours in force on the terminal (0x00070000 = its own)
  std::vector<ConsoleCell> shadow_;  // private screen: what the terminal shows
  // Stream: the terminal's current line since its last line feed, as written;
  // the cursor's offset in it, where the window's row begins in it, and the
  // column of that row the window wants the cursor at.
  std::vector<ConsoleCell> line_;
  std::int32_t linePos_ = 0;
  std::int32_t rowStart_ = 0;
  std::int32_t wantColumn_ = 0;
  bool pendingWrap_ = false;   // the last character filled the terminal's row
  bool breakPending_ = false;  // the window's row ended short: the next output starts a line
  std::int32_t terminalWidth_ = 80;
  std::vector<unsigned char> pending_;  // input bytes read but not yet delivered
  std::vector<char> out_;  // output collected for one write
  std::vector<char16_t> title_;
};

}  // namespace qv
