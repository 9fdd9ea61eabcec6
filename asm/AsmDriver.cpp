// The pass driver and the symbol dump.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "asm/AsmEngine.h"

#include "Core/storage/StorageSupport.h"

namespace kroma {

namespace {

// Sources are long and seldom hold a carriage return (the text codec makes
// line ends LF, but keeps the text as it is when its first line end is
// already one). A byte search runs far faster than a loop over units; a
// 0x0D byte that is only half of another unit means searching on.
bool HasCarriageReturn(std::u16string_view text) {
  const char* bytes = reinterpret_cast<const char*>(text.data());
  const std::size_t n = text.size() * sizeof(char16_t);
  for (std::size_t at = 0; at < n; ++at) {
    const void* found = std::memchr(bytes + at, 0x0D, n - at);
    if (!found) return false;
    at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
    if (text[at / sizeof(char16_t)] == u'\r') return true;
  }
  return false;
}

}  // namespace

bool LargeBlock::Allocate(std::size_t bytes) {
  Free();
  // The heap gives a block this large pages of its own, in large pages from
  // 2 MiB on, which stay untouched until they are written.
  data_ = static_cast<std::uint8_t*>(qv::storage::AllocUncleared(bytes));
  return data_ != nullptr;
}

void LargeBlock::Free() {
  qv::storage::Free(data_);
  data_ = nullptr;
}

AsmEngine::AsmEngine() { recorded_.reserve(kMaxCompiledItems); }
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
  mainLineNext_ = 0;
  mainLineBase_ = 0;
  passCodeNext_ = 0;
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
  mainLength_ = length;
  mainLineCount_ = mainLineCapacity_ = 0;
  passCodeSize_ = passCodeCapacity_ = 0;
  // Each instruction of the main text takes at least a mnemonic and a line
  // end, and one byte of the pass; more (from macros, rounds, includes) let
  // the log grow as it must.
  opcodeLog_.reserve(std::min<std::size_t>(length / 4, kMaxPassBytes));
  // Plain lines are read by 32-bit offsets, which every text read from a
  // file fits; a longer one takes the general way throughout.
  const bool plainLines = plainLines_;
  if (length > std::numeric_limits<std::uint32_t>::max()) plainLines_ = false;
  const std::uint32_t key = FileKey(mainName_);

  pass_ = 0;
  PassReset();
  bytesFinal_ = firstPassMayEnd_;
  finalBlock_ = currentBlock_;
  if (!bytesFinal_) AllocatePassTables();
  RunText(text, length, mainName_, key);
  const int result = CheckUndefined();
  if (result == 0 && errorCount_ == 0 && !bytesFinal_) {
    pass1Bytes_ = passBytes_;
    pass_ = 1;
    PassReset();
    bytesFinal_ = true;
    RunText(text, length, mainName_, key);
    if (errorCount_ == 0 && passBytes_ != pass1Bytes_) Report(msg::kPassSizes, {pass1Bytes_, passBytes_});
  }
  plainLines_ = plainLines;
  bytesFinal_ = false;  // what the run kept stays; nothing after it is a pass
  mainText_ = nullptr;
  mainLines_.Free();
  mainLineCount_ = mainLineCapacity_ = 0;
  passCode_.Free();
  passCodeSize_ = passCodeCapacity_ = 0;
  compiledLines_ = {};
  compiledCode_ = {};
  compiledSymbols_ = {};
  compiledSlots_ = {};
  lastCompiled_ = nextCompiled_ = 0;
  localGenerations_.clear();
  return result ? result : firstError_;
}

void AsmEngine::AllocatePassTables() {
  // Without the room, nothing is kept and the second pass reads every line.
  mainLineCapacity_ = mainLength_ * sizeof(char16_t) / sizeof(PlainLine);
  if (!mainLines_.Allocate(mainLineCapacity_ * sizeof(PlainLine))) mainLineCapacity_ = 0;
  const std::size_t codeBytes = mainLength_ * sizeof(char16_t);
  passCodeCapacity_ = passCode_.Allocate(codeBytes) ? codeBytes : 0;
}

void AsmEngine::EndFinal() {
  bytesFinal_ = false;
  AllocatePassTables();
  // The blocks are left as a first pass that stores nothing leaves them: it
  // reuses one empty block for all it opens.
  const std::uint32_t address = blocks_[currentBlock_].address;
  blocks_.resize(finalBlock_ + 1);
  blocks_.back().data.clear();
  blocks_.back().address = address;
  currentBlock_ = finalBlock_;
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
  for (std::size_t i = 0; i < symbols_.size(); ++i) {
    const AsmSymbol& s = symbols_[i];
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
