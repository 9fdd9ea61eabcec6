// The pass driver and the symbol dump.
#include <cstring>
#include <limits>

#include "asm/AsmEngine.h"

namespace kroma {

namespace {

// Sources are long and seldom hold a carriage return, so sixteen units are
// tested at a time, four in a word (a lane of x is zero where the unit is CR).
bool HasCarriageReturn(std::u16string_view text) {
  const char16_t* p = text.data();
  const std::size_t n = text.size();
  auto crLanes = [p](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, p + at, sizeof w);
    const std::uint64_t x = w ^ 0x000D000D000D000Dull;
    return (x - 0x0001000100010001ull) & ~x;
  };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16)
    if ((crLanes(i) | crLanes(i + 4) | crLanes(i + 8) | crLanes(i + 12)) & 0x8000800080008000ull) return true;
  for (; i + 4 <= n; i += 4)
    if (crLanes(i) & 0x8000800080008000ull) return true;
  for (; i < n; ++i)
    if (p[i] == u'\r') return true;
  return false;
}

}  // namespace

AsmEngine::AsmEngine() = default;
AsmEngine::~AsmEngine() = default;

void AsmEngine::AddIncludePath(std::u16string_view directory) { includePaths_.emplace_back(directory); }

std::uint32_t AsmEngine::FileKey(std::u16string_view name) {
  for (std::size_t i = 0; i < fileKeys_.size(); ++i)
    if (fileKeys_[i] == name) return static_cast<std::uint32_t>(i);
  fileKeys_.emplace_back(name);
  return static_cast<std::uint32_t>(fileKeys_.size() - 1);
}

// Both passes start from the same state.
void AsmEngine::PassReset() {
  pc_ = offs_ = passBytes_ = 0;
  errorCount_ = idCounter_ = 0;
  opcodeLogIndex_ = 0;
  work_ = 0;
  expansionStopped_ = false;
  ifState_ = macroRecording_ = repState_ = forState_ = 0;
  condition_ = true;
  virtualDepth_ = 0;
  bitCount_ = bitValue_ = 0;
  scope_.clear();
  scopeStack_.clear();
  exportPatterns_.clear();
  exportFirst_ = 0;
  OpenBlock(0, 0);
}

int AsmEngine::Assemble(std::u16string_view text, std::u16string_view fileName) {
  source_.assign(text);
  const int result = AssembleInPlace(source_.data(), source_.size(), fileName);
  source_.clear();
  source_.shrink_to_fit();
  return result;
}

int AsmEngine::AssembleInPlace(char16_t* text, std::size_t length, std::u16string_view fileName) {
  // One LF-ended buffer serves both passes; it ends in a 0 unit, which the
  // reader of plain lines relies on.
  if (length > 0 && text[0] == u'\uFEFF') {
    ++text;
    --length;
  }
  if (HasCarriageReturn({text, length})) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < length; ++i) {
      if (text[i] != u'\r')
        text[out++] = text[i];
      else if (i + 1 == length || text[i + 1] != u'\n')
        text[out++] = u'\n';
    }
    length = out;
    text[length] = 0;
  }
  mainName_.assign(fileName);
  fileName_ = mainName_;
  textStart_ = textEnd_ = position_ = nullptr;
  lineBase_ = 0;
  mainText_ = text;
  mainLines_.clear();
  mainLineRoom_ = length * sizeof(char16_t) / sizeof(PlainLine);
  // Plain lines are read by 32-bit offsets, which every text read from a
  // file fits; a longer one takes the general way throughout.
  const bool plainLines = plainLines_;
  if (length > std::numeric_limits<std::uint32_t>::max()) plainLines_ = false;
  const std::uint32_t key = FileKey(mainName_);

  pass_ = 0;
  PassReset();
  RunText(text, length, mainName_, key);
  const int result = CheckUndefined();
  if (result == 0 && errorCount_ == 0) {
    pass1Bytes_ = passBytes_;
    pass_ = 1;
    PassReset();
    RunText(text, length, mainName_, key);
    if (errorCount_ == 0 && passBytes_ != pass1Bytes_) Report(msg::kPassSizes, {pass1Bytes_, passBytes_});
  }
  plainLines_ = plainLines;
  mainText_ = nullptr;
  mainLines_.clear();
  mainLines_.shrink_to_fit();
  return result ? result : firstError_;
}

int AsmEngine::ReportUnreadableSource(std::u16string_view fileName) {
  mainName_.assign(fileName);
  fileName_ = mainName_;
  textStart_ = textEnd_ = position_ = nullptr;
  lineBase_ = 0;
  return Report(-msg::kCannotRead, {mainName_});
}

void AsmEngine::FreeResults() {
  for (OutputBlock& b : blocks_) std::vector<std::uint8_t>().swap(b.data);
  for (AsmMacro& m : macros_) std::u16string().swap(m.body);
}

std::u16string AsmEngine::SymbolDump() const {
  std::u16string out = u"\n; Symbols dump for ";
  out += mainName_;
  out += u"\n\n";
  for (const AsmSymbol& s : symbols_) {
    out += s.name;
    if (s.name.size() < 40) out.append(40 - s.name.size(), u' ');
    out += u"= $";
    AppendHex(out, static_cast<std::uint32_t>(s.value), 4, false);
    if (s.zeroPage) out += u"    ; zero page";
    out += u'\n';
  }
  return out;
}

}  // namespace kroma
