// The assembler engine: one state record and the operations of both passes.
// It works on UTF-16 text in memory; the component wrapper (Assembler6510)
// connects it to streams. Internal operations return message numbers
// (0 success), never ErrorCode values.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qv {
struct IFileSystem;
}

namespace kroma {

// Message numbers (the index of the template table).
namespace msg {
constexpr int kCannotOpen = 1;
constexpr int kLineTooLong = 2;
constexpr int kSyntax = 3;
constexpr int kIdentTooLong = 4;
constexpr int kUnknownDirective = 5;
constexpr int kGeneral = 6;
constexpr int kMacroDefined = 7;
constexpr int kSymbolDefined = 8;
constexpr int kIdentUsed = 9;
constexpr int kSyntaxNear = 10;
constexpr int kRegister = 11;
constexpr int kImmediateIndex = 12;
constexpr int kBadNumber = 13;
constexpr int kSizeChanged = 14;
constexpr int kExpectOpen = 15;
constexpr int kExpectClose = 16;
constexpr int kReserved = 17;
constexpr int kUsedFor = 18;
constexpr int kNoForm = 19;
constexpr int kRange = 20;
constexpr int kNoOperand = 21;
constexpr int kBranchRange = 22;
constexpr int kUndefined = 23;
constexpr int kElse = 24;
constexpr int kEndif = 25;
constexpr int kUnexpectedChars = 26;
constexpr int kEndOfFile = 27;
constexpr int kEndrep = 28;
constexpr int kUserError = 31;
constexpr int kExpectString = 32;
constexpr int kStringOpen = 33;
constexpr int kBadAlias = 34;
constexpr int kCannotRead = 35;
constexpr int kInvalidFile = 37;
constexpr int kParamCount = 38;
constexpr int kUnexpectedLabel = 39;
constexpr int kMacroInMacro = 40;
constexpr int kEndmacro = 41;
constexpr int kMissingLabel = 42;
constexpr int kCalledFrom = 43;
constexpr int kParamAtLeast = 44;
constexpr int kUnknownParam = 45;
constexpr int kNoPetCode = 46;
constexpr int kPassSizes = 47;
constexpr int kOpcodeMismatch = 48;
constexpr int kAddressMismatch = 49;
constexpr int kEndfor = 50;
constexpr int kPublic = 51;
constexpr int kPassLimit = 53;
constexpr int kLastTemplate = 53;
}  // namespace msg

// Result of RunLine at the end of the text being run.
constexpr int kEndOfText = 0x1000025;

constexpr int kLineChars = 2048;       // line and substitution buffers
constexpr int kMaxLineRead = 2046;     // characters a source line may hold
constexpr int kIdentChars = 128;       // identifier buffers (126 characters + room)
constexpr int kMaxMacroParams = 32;
constexpr int kMaxNesting = 64;        // macro calls, includes, block directives
// Per pass; both lie far beyond what a 64K machine needs, and bound the time
// and memory a small source can demand. Work counts the units of the lines
// run plus a fixed cost per line: hundreds of millions of lines of loops, a minute
// of running, where the largest sensible program takes seconds.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// The fuzzer's instrumentation makes a pass some twenty times slower; a
// smaller bound keeps every input within its time limit.
constexpr std::int64_t kMaxPassWork = std::int64_t{1} << 22;
#else
constexpr std::int64_t kMaxPassWork = std::int64_t{1} << 34;
#endif
constexpr std::int32_t kMaxPassBytes = 1 << 24;

// One message argument: a number or a text.
struct MsgArg {
  MsgArg(std::int32_t n) : number(n) {}
  MsgArg(std::u16string_view t) : text(t), isText(true) {}
  MsgArg(const char16_t* t) : text(t), isText(true) {}
  MsgArg(const std::u16string& t) : text(t), isText(true) {}
  std::int32_t number = 0;
  std::u16string_view text;
  bool isText = false;
};

struct AsmOpcode {
  char16_t name[4];
  std::int16_t op[12];  // by addressing form; -1 = the form does not exist
  bool relative;
};

// The opcode table, one row per mnemonic. Mnemonics are three lower-case
// letters, so a direct index of all such words (the row, or -1) replaces
// the search.
constexpr int kOpcodeCount = 56;
extern const AsmOpcode kOpcodes[kOpcodeCount];
extern const std::array<std::int8_t, 26 * 26 * 26> kMnemonicRows;

// Addressing forms (the columns of the opcode table).
namespace form {
constexpr int kAbs = 0, kAbsX = 1, kAbsY = 2, kZp = 3, kZpX = 4, kZpY = 5, kImm = 6, kImpl = 7,
              kAcc = 8, kInd = 9, kIndX = 10, kIndY = 11;
}

// A line as ScanPlainLine read it, by offsets from its start: small, as the
// first pass keeps one for each plain line of the main text, which spares
// the second pass reading the line again. All zero: no label, no instruction.
struct PlainLine {
  // Kept, the distance of the line's start from the start of the line kept
  // before (or from 0). A record with neither label nor instruction marks a
  // distance too far for this field: it holds the next record's start, high
  // half here, low half in `operand`, and that record's advance is 0.
  std::uint16_t advance;
  std::uint16_t operand;      // the number; for a name, its offset << 7 | its length
  std::uint16_t length : 11;  // from the start to the line's end, at most kMaxLineRead
  std::uint16_t form : 4;
  bool named : 1;             // the operand is a name
  std::uint8_t labelLength;   // the label starts the line; 0: none
  std::uint8_t op;            // the opcode's row + 1; 0: a label alone
};
static_assert(kMaxLineRead < 1 << 11 && form::kIndY < 1 << 4 && kIdentChars <= 1 << 7 && sizeof(PlainLine) == 8);

struct AsmDirective;

// A token of an operand read in place (see ScanExpressionLine).
struct ExpressionToken {
  const char16_t* name;  // a name's first unit
  std::int32_t value;    // a number's value; a name's length
  std::uint8_t kind;
  std::uint8_t row;      // an operator's row
};
constexpr int kMaxExpressionTokens = 64;

// An instruction line whose operand is an expression, as ScanExpressionLine
// read it: the operand's tokens in the order of evaluation, checked to be
// what the general parser reads without a message.
struct ExpressionLine {
  const AsmOpcode* op;
  std::uint8_t labelLength;  // the label starts the line; 0: none
  std::uint8_t form;
  int count;
  ExpressionToken tokens[kMaxExpressionTokens];
};

// One step of an operand evaluated before, kept in the order of evaluation:
// a number, a symbol's value (by its place in the engine's list of kept
// symbols, or a loop counter's), the program counter, or a unary or binary
// operator applied to the values before it.
struct CompiledItem {
  std::int32_t value;
  std::uint8_t kind;
  std::uint8_t row;  // the operator's row
};
// What EvaluateTokens does with the steps it evaluates.
namespace steps {
constexpr int kNone = 0, kRecorded = 1, kPassCode = 2;
}
namespace item {
// A loop counter by its place in the list of counters, which the generation fixes.
// kEmit ends a list item of .byte or .word: its value is put. A kept line
// has kBinaryNumber in place of a number followed by a binary operator: the
// operator applied to the value before it and the number.
constexpr std::uint8_t kNumber = 0, kSymbol = 1, kCounter = 2, kLocal = 3, kUnary = 4, kBinary = 5, kEmit = 6,
                       kBinaryNumber = 7;
}
// An instruction line of the main text without label whose operand was
// evaluated without error, or a directive alone that ran no further lines:
// what running it again needs.
struct CompiledLine {
  std::uint32_t start;       // of the line in the main text
  std::uint32_t code;        // its first item
  std::uint32_t generation;  // of the loop counters it was read under
  std::uint16_t codeLength;
  std::uint16_t length;      // from the start to the line's end
  std::uint8_t row;          // the opcode's row
  std::uint8_t form;
  const AsmDirective* directive;  // or a directive alone on its line
  std::uint32_t entry;            // where RunLine last started for it
  std::uint32_t next;             // the compiled line run after it last, + 1; 0: none
};
constexpr int kMaxCompiledItems = 64;

class AsmEngine;
using DirectiveHandler = int (AsmEngine::*)(const char16_t* label, const char16_t*& cursor, int param);

struct AsmDirective {
  const char16_t* name;
  char16_t cls;  // 0, 'i', 'r' or 'm'
  DirectiveHandler handler;
  std::uint32_t flags;
  std::int32_t param;
};
namespace dirflag {
// kCompiles: outside rounds, the first pass may compile the line for the second.
// kOutsidePass: what it does reaches beyond the pass (files read, scopes,
// exports), so a first pass that runs it is never taken as the last.
constexpr std::uint32_t kConsumesLabel = 1, kNoLabel = 2, kNeedsLabel = 4, kCompiles = 8, kOutsidePass = 16;
}

namespace symflag {
constexpr std::uint32_t kConstant = 1, kVolatile = 2, kMacro = 4;
}

struct AsmSymbol {
  std::u16string_view name;  // full name, scope prefix included
  std::int32_t value = 0;
  std::uint32_t flags = 0;
  std::uint32_t macroIndex = 0;
  std::uint32_t index = 0;  // in the engine's table of symbols
  bool defined = false;
  bool zeroPage = false;
};

// The symbols in blocks of fixed size: growing copies nothing, a symbol
// stays where it is, and an index finds it in two steps.
class SymbolTable {
 public:
  AsmSymbol& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const AsmSymbol& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  std::size_t size() const { return size_; }
  AsmSymbol& emplace_back() {
    if (size_ % kBlock == 0) blocks_.emplace_back().reserve(kBlock);
    ++size_;
    return blocks_.back().emplace_back();
  }

 private:
  static constexpr std::size_t kBlock = 256;
  std::vector<std::vector<AsmSymbol>> blocks_;
  std::size_t size_ = 0;
};

// A loop counter: it lives only while its loop runs, so it owns its name.
struct LocalSymbol {
  AsmSymbol symbol;
  std::unique_ptr<char16_t[]> owned;
};

struct AsmMacro {
  std::u16string_view name;
  std::u16string_view file;
  std::vector<std::u16string_view> parameters;
  bool variadic = false;
  std::int32_t line = 0;
  std::u16string body;  // from the .macro line's line feed to before the last line's
};

struct OutputBlock {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;
};

struct MacroCallFrame {
  std::uint32_t macro = 0;
  std::int32_t count = 0;
  std::int32_t offsets[kMaxMacroParams] = {};
  char16_t text[kLineChars + kMaxMacroParams];
};

// Names that live as long as the engine, handed out as stable views.
class NamePool {
 public:
  std::u16string_view Add(std::u16string_view text);

 private:
  std::vector<std::unique_ptr<char16_t[]>> chunks_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

// Hash -> value lookup with open addressing for values that stand for
// names. The index holds no names, which keeps it small: the caller, who
// has them, tells whether a value's name is the one sought. A name is
// hashed once for all the lookups that concern it.
class NameIndex {
 public:
  static std::uint32_t Hash(std::u16string_view name);
  // The value stored with `hash` for which `isName(value)` holds, or -1.
  template <class IsName>
  std::int64_t Find(std::uint32_t hash, IsName isName) const {
    if (slots_.empty()) return -1;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i].valuePlusOne != 0; i = (i + 1) & mask)
      if (slots_[i].hash == hash && isName(slots_[i].valuePlusOne - 1)) return slots_[i].valuePlusOne - 1;
    return -1;
  }
  void Insert(std::uint32_t hash, std::uint32_t value);

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t valuePlusOne = 0;  // 0: free
  };
  void Place(const Slot& slot);  // into a free slot; the table has room
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// Room for a table the first pass fills at once and the second reads: a
// block of the internal heap, not cleared, so only what is written costs
// memory.
class LargeBlock {
 public:
  LargeBlock() = default;
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;
  ~LargeBlock() { Free(); }
  // False, and no room, when the memory is not there.
  bool Allocate(std::size_t bytes);
  void Free();
  std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* data_ = nullptr;
};

class AsmEngine {
 public:
  AsmEngine();
  ~AsmEngine();
  AsmEngine(const AsmEngine&) = delete;
  AsmEngine& operator=(const AsmEngine&) = delete;

  // Assembles a copy of `text` in two passes, the second left out where the
  // first is final (see bytesFinal_); any line-end style, a leading
  // byte-order mark is dropped. 0; msg::kUndefined; or the number of the
  // first Error or Fatal message reported.
  int Assemble(std::u16string_view text, std::u16string_view fileName);
  // The same over the caller's buffer of `length` units with a 0 unit behind
  // them, which spares the copy of a large source: its line ends are made LF
  // in place (the text only shrinks). It must stay until the call returns.
  int AssembleInPlace(char16_t* text, std::size_t length, std::u16string_view fileName);
  // A source that could not be read: message 35 naming it, on line 0.
  int ReportUnreadableSource(std::u16string_view fileName);
  void AddIncludePath(std::u16string_view directory);
  // Frees the block buffers and macro bodies; symbols and messages stay.
  void FreeResults();

  const std::vector<std::u16string>& Messages() const { return messages_; }
  const std::vector<OutputBlock>& Blocks() const { return blocks_; }
  std::int32_t StartAddress() const { return startAddress_; }
  // The symbol dump as text (written as 8-bit characters by the caller).
  std::u16string SymbolDump() const;
  const std::u16string& FileName() const { return mainName_; }

  // --- statement parser -------------------------------------------------
  // The de-duplication key of a file's messages (one per file name).
  std::uint32_t FileKey(std::u16string_view name);
  // Runs the lines of a text (a file's or a macro body), then restores the
  // position in the text that was running.
  int RunLines(const char16_t* text, std::size_t length, std::u16string_view name, std::uint32_t sourceKey,
               int firstLine);
  int RunText(const char16_t* text, std::size_t length, std::u16string_view name, std::uint32_t sourceKey);
  int RunMacroText(const AsmMacro& macro, std::uint32_t macroIndex);
  int RunLine(const char16_t* skipClasses);
  int ParseStatement(const char16_t* skipClasses, char16_t* line);
  // The directive's handler on the rest of its line, which must take all of it.
  int RunDirective(const AsmDirective& dir, const char16_t* label, const char16_t* rest);
  int ReadIdentifier(const char16_t*& cursor, char16_t* buffer, bool report, bool raw);
  static int SkipQuoteOrParenForward(const char16_t* text, int index, bool parens);
  static int SkipQuoteOrParenBack(const char16_t* text, int index, bool parens);
  static int MatchParen(const char16_t* text, int index);
  static const AsmDirective* FindDirective(std::u16string_view name);

  // --- expressions ------------------------------------------------------
  int EvaluateExpression(const char16_t*& cursor, std::int32_t& value, bool* emptyAllowed, bool stopAtComma,
                         bool insideParens);
  int ReadNumber(const char16_t*& cursor, int base, std::int32_t& value);
  // The operand of an instruction line being compiled, recorded as it is
  // evaluated (as EvaluateExpression would evaluate it).
  int EvaluateRecorded(const char16_t*& cursor, std::int32_t& value, bool* emptyAllowed);
  // An item of a data list being compiled, likewise.
  int EvaluateRecordedItem(const char16_t*& cursor, std::int32_t& value);
  // Most operands and list items are a lone number: read as the operator
  // machinery would read it, without it. False, and nothing read, for any
  // other expression.
  bool ReadLoneNumber(const char16_t*& cursor, std::int32_t& value, bool stopAtComma, bool insideParens);
  template <bool kRecord>
  int EvaluatePrimary(const char16_t*& cursor, std::int32_t& value);
  // A name's value; a name not met before becomes a forward reference.
  template <bool kRecord = false>
  int SymbolValue(std::u16string_view name, std::int32_t& value);
  // The symbol a name stands for, made a forward reference if new.
  int SymbolOf(std::u16string_view name, const AsmSymbol*& symbol);
  // A symbol's value; a forward reference is worth PC until defined.
  std::int32_t ValueOf(const AsmSymbol& symbol) {
    if (symbol.defined) return symbol.value;
    NotFinal();
    return pc_;
  }
  // See bytesFinal_: the first pass is not the last.
  void NotFinal() {
    if (pass_ == 0 && bytesFinal_) EndFinal();
  }
  void EndFinal();  // drops the bytes kept, makes room for the second pass's records
  // Whether a failed check that needs final values is reported now: in the
  // second pass. In the first, it means that the second must run.
  bool FinalCheck() {
    NotFinal();
    return pass_ == 1;
  }
  static bool IsFunctionName(std::u16string_view name);

  // --- symbols, scopes, macros ------------------------------------------
  AsmSymbol* LookupSymbol(std::u16string_view name, std::uint32_t required);
  int DefineSymbol(std::u16string_view name, bool local, std::int32_t value, AsmSymbol** made);
  int DefineLabel(std::u16string_view name);
  int Assign(std::u16string_view name, const char16_t* text);
  int CallMacro(std::uint32_t macroIndex, const char16_t* rest);
  int SubstituteParameters(const MacroCallFrame& frame, const char16_t* line, char16_t* output);
  // The id of a macro call ('m') or of a repetition's round ('r', round >= 0).
  struct RoundId {
    char16_t kind;
    std::u16string_view file;  // the file running at the call or round
    int line;
    std::int64_t round;  // -1: a macro call
    int counter;
  };
  RoundId MakeRoundId(char16_t kind, std::int64_t round);
  static std::u16string RoundIdText(const RoundId& id);
  void RemoveLocalSymbol(std::u16string_view name);

  // --- instructions -----------------------------------------------------
  // Inline: every line that starts with a word asks.
  static const AsmOpcode* FindOpcode(std::u16string_view name) {
    if (name.size() != 3) return nullptr;
    // Anything below "a" wraps round to a large value.
    const unsigned a = name[0] - 0u - u'a', b = name[1] - 0u - u'a', c = name[2] - 0u - u'a';
    if (a >= 26 || b >= 26 || c >= 26) return nullptr;
    const int i = kMnemonicRows[a * 676 + b * 26 + c];
    return i < 0 ? nullptr : &kOpcodes[i];
  }
  // Both cut the expression out of `text` in place.
  int ClassifyOperand(char16_t* text, char16_t*& expression, int& addressForm);
  int EncodeInstruction(const AsmOpcode& row, char16_t* text);
  // Stores the instruction in the addressing form given, its operand evaluated.
  int EncodeForm(const AsmOpcode& row, int addressForm, std::int32_t value);
  // A line of the common shapes (an optional label, then an instruction
  // whose operand is empty, a number of up to 16 bits or a name, maybe
  // indexed) is read in place into `line`, which starts all zero: true, and
  // `cursor` at the line's end; false for any other line, with `cursor`
  // unchanged.
  bool ScanPlainLine(const char16_t*& cursor, PlainLine& line);
  int RunPlainLine(const PlainLine& line);  // the line at lineStart_
  // The line's end if a comment starts at p, else p: the readers in place
  // stop where a comment may start.
  const char16_t* SkipComment(const char16_t* p) const {
    if (*p != u';') return p;
    const char16_t* end = std::char_traits<char16_t>::find(p, static_cast<std::size_t>(textEnd_ - p), u'\n');
    return end ? end : textEnd_;
  }
  // The first pass reads an instruction line whose operand is an expression
  // (no indirect form, string or function) in place the same way: true,
  // and `cursor` at the line's end; false, with nothing done, for any line
  // the general parser must read, which then gives the same result.
  bool ScanExpressionLine(const char16_t*& cursor, ExpressionLine& line);
  // Runs it, its operand recorded when `candidate` as ParseStatement would.
  int RunExpressionLine(const ExpressionLine& line, bool candidate);
  // A line of a directive without label, read in place likewise: the
  // directive, its operands copied to `rest` as the line reader cuts them,
  // and `cursor` at the line's end; null, with nothing done, for any line
  // the general parser must read.
  const AsmDirective* ScanDirectiveLine(const char16_t*& cursor, const char16_t* skipClasses, char16_t* rest);
  int RunDirectiveLine(const AsmDirective& dir, const char16_t* rest, bool candidate, bool skipping);
  // The first pass's ".if" line whose condition ScanExpressionLine's reader
  // takes: evaluated and kept for the second pass before its block runs.
  int RunIfLine(const AsmDirective& dir, const char16_t* rest);
  // A directive alone on its line, by its place in the directive table, as
  // the second pass runs it again.
  int RunPassDirective(int index);
  // The first pass's record of the main text's line at `start` into `line`,
  // if it kept one the second pass may use: true, and the record is taken.
  bool TakeMainLine(std::uint32_t start, PlainLine& line);
  void KeepMainLine(std::uint32_t start, const PlainLine& line);
  // The line at `start` of the main text as compiled before under the loop
  // counters now in force, or null.
  const CompiledLine* FindCompiledLine(std::uint32_t start) const;
  // Keeps the line just run at `start` of `length` units, if its operand
  // was recorded whole: its place in compiledLines_ + 1, or 0.
  std::size_t KeepCompiledLine(std::uint32_t start, std::uint32_t length);
  // Runs the compiled line that followed the last one, if RunLine would
  // start there now: true.
  bool RunChainedLine();
  // The compiled line at `index`, run from `entry`, follows the last one.
  void ChainCompiledLine(std::size_t index, std::uint32_t entry);
  int RunCompiledLine(const CompiledLine& line);  // the line at lineStart_
  // The first pass's record of the line of the main text that starts at
  // `start`, if it kept one (see passCode_): its record, taken.
  const std::uint8_t* TakePassLine(std::uint32_t start);
  // Keeps the line just run, if its operand was recorded whole.
  void KeepPassLine();
  // Keeps the line at lineStart_, up to position_, under the given row and
  // form bytes, with the recorded steps as its code, or the `count` bytes
  // given; false when there is no room.
  bool KeepPassRecord(std::uint8_t row, std::uint8_t form, const std::uint8_t* bytes = nullptr,
                      std::size_t count = 0);
  int RunPassLine(const std::uint8_t* record);  // the line at lineStart_

  // --- output blocks, messages, line reader -----------------------------
  void OpenBlock(std::int32_t pc, std::int32_t offs);
  void SetProgramCounter(std::int32_t value);
  // Bytes are stored while final (see bytesFinal_), and not while virtual.
  void PutByte(std::int32_t value) {
    if (bytesFinal_ && virtualDepth_ == 0) blocks_[currentBlock_].data.push_back(static_cast<std::uint8_t>(value));
    ++passBytes_;
    pc_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(pc_) + 1);
  }
  // Low byte first; as two PutByte calls, in one step.
  void PutWord(std::int32_t value) {
    if (bytesFinal_ && virtualDepth_ == 0) {
      std::vector<std::uint8_t>& data = blocks_[currentBlock_].data;
      data.push_back(static_cast<std::uint8_t>(value));
      data.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    passBytes_ += 2;
    pc_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(pc_) + 2);
  }
  // An instruction of `length` bytes: the opcode, which the first pass logs
  // with its address and the second checks, then the operand's bytes.
  // Inlined into its one caller, EncodeForm, even where the compiler would
  // not: every instruction but an implied one takes this.
  void PutInstruction(int opcode, std::int32_t operand, int length);
  // Reports how the second pass's instruction differs from the first's log entry.
  void ReportLogMismatch(int opcode);
  int Report(int code, std::initializer_list<MsgArg> args = {});
  int ReadLine(const char16_t*& position, char16_t* buffer, char16_t*& line);
  int CheckUndefined();
  int CurrentLine();

  // --- data directives and character conversion -------------------------
  int ReadString(const char16_t*& cursor, char16_t* buffer, int capacity, bool report);
  int ToPetscii(char16_t c);
  static int ToScreenCode(int petscii);
  int TextChar(const char16_t*& cursor, int& code);
  int CodeChar(const char16_t*& cursor, int& code);

  // Directive handlers.
  int DirText(const char16_t* label, const char16_t*& cursor, int param);
  int DirCode(const char16_t* label, const char16_t*& cursor, int param);
  int DirByte(const char16_t* label, const char16_t*& cursor, int param);
  int DirWord(const char16_t* label, const char16_t*& cursor, int param);
  int DirSprite(const char16_t* label, const char16_t*& cursor, int param);
  int DirChar(const char16_t* label, const char16_t*& cursor, int param);
  int DirBit(const char16_t* label, const char16_t*& cursor, int param);
  int DirMacro(const char16_t* label, const char16_t*& cursor, int param);
  int DirEndmacro(const char16_t* label, const char16_t*& cursor, int param);
  int DirPrivate(const char16_t* label, const char16_t*& cursor, int param);
  int DirPublic(const char16_t* label, const char16_t*& cursor, int param);
  int DirExport(const char16_t* label, const char16_t*& cursor, int param);
  int DirImport(const char16_t* label, const char16_t*& cursor, int param);
  int DirAlign(const char16_t* label, const char16_t*& cursor, int param);
  int DirOffs(const char16_t* label, const char16_t*& cursor, int param);
  int DirStart(const char16_t* label, const char16_t*& cursor, int param);
  int DirError(const char16_t* label, const char16_t*& cursor, int param);
  int DirVirtual(const char16_t* label, const char16_t*& cursor, int param);
  int DirIf(const char16_t* label, const char16_t*& cursor, int param);
  int RunIf(std::int32_t value);  // the block of an .if whose condition has `value`
  int DirElse(const char16_t* label, const char16_t*& cursor, int param);
  int DirEndif(const char16_t* label, const char16_t*& cursor, int param);
  int DirRep(const char16_t* label, const char16_t*& cursor, int param);
  int DirEndrep(const char16_t* label, const char16_t*& cursor, int param);
  int DirFor(const char16_t* label, const char16_t*& cursor, int param);
  int DirEndfor(const char16_t* label, const char16_t*& cursor, int param);
  int DirInclude(const char16_t* label, const char16_t*& cursor, int param);
  int DirInsert(const char16_t* label, const char16_t*& cursor, int param);
  // The absolute virtual path of the file being assembled, or of the main file.
  std::u16string CurrentFilePath(bool mainFile);

 private:
  struct MsgKey {
    std::int32_t code;
    std::int32_t line;
    std::uint32_t source;
    std::int32_t pass;
    bool operator==(const MsgKey&) const = default;
  };
  struct MsgKeyHash {
    std::size_t operator()(const MsgKey& k) const;
  };

  void PassReset();
  template <bool kRecord>
  int EvaluateOperators(const char16_t*& cursor, std::int32_t& value, bool stopAtComma, bool insideParens);
  std::int32_t EvaluateList(const std::int32_t* values, const std::uint8_t* ops, int count);
  // The value of an operand ScanExpressionLine read, in the order of
  // evaluation; its steps recorded (steps::kRecorded) or written as a pass
  // record's code from *code on (steps::kPassCode, *code then at their end).
  template <int kSteps>
  int EvaluateTokens(const ExpressionToken* tokens, int count, std::int32_t& value, std::uint8_t** code = nullptr);
  // Room in passCode_ for the code of a line of `tokens` tokens, outside
  // rounds: where its code starts, or null.
  std::uint8_t* PassCodeRoom(int tokens);
  // Keeps the record whose code was written up to codeEnd, for the line at
  // lineStart_ up to position_.
  void CommitPassRecord(const std::uint8_t* codeEnd, std::uint8_t row, std::uint8_t form);
  void Record(std::uint8_t kind, std::int32_t value, std::uint8_t row = 0) {
    // The room was reserved once: nothing grows here.
    if (recorded_.size() == kMaxCompiledItems) {
      recordWhole_ = false;
      return;
    }
    recorded_.push_back(CompiledItem{value, kind, row});
  }
  void RecordSymbol(const AsmSymbol* symbol);
  void RecordOperator(int row);
  std::int32_t ApplyOperator(int row, std::int32_t a, std::int32_t b);
  int CallFunction(int function, const char16_t*& cursor, std::int32_t& value);
  // `hash` is always the name's NameIndex::Hash.
  AsmSymbol* LookupSymbol(std::u16string_view name, std::uint32_t hash, std::uint32_t required);
  int DefineSymbol(std::u16string_view name, std::uint32_t hash, bool local, std::int32_t value, AsmSymbol** made);
  int CheckName(std::u16string_view fullName, std::uint32_t hash, int target, bool checkExisting);
  bool IsExported(std::u16string_view name) const;
  AsmSymbol* FindLocal(std::u16string_view name);
  AsmSymbol* FindGlobal(std::u16string_view name, std::uint32_t hash);
  bool IsMacro(std::u16string_view name, std::uint32_t hash) const;
  void ReadLoopCounter(char16_t* rest, std::u16string& counter);
  // Whether a round, macro call or include may run; false (reported once per
  // pass, as message 10 with `what`) when the pass is over its limits or has
  // been stopped.
  bool Expand(std::u16string_view what);
  int StopExpansion(std::u16string_view what);
  bool RunBody(int& state, const char16_t* skipClasses);
  // RunLine outside rounds, or in them, where lines may be compiled.
  template <bool kInRounds>
  int RunLineOf(const char16_t* skipClasses);

  void SetCounter(const std::u16string& counter, std::int32_t value);

 public:
  // --- the state record ---------------------------------------------------
  int pass_ = 0;
  std::int32_t pc_ = 0;
  std::int32_t passBytes_ = 0;
  std::int32_t pass1Bytes_ = 0;
  std::int32_t offs_ = 0;
  std::int32_t startAddress_ = 0;
  int virtualDepth_ = 0;
  NamePool namePool_;
  std::vector<std::u16string> messages_;
  std::size_t currentBlock_ = 0;
  int ifState_ = 0;
  bool condition_ = true;
  int macroRecording_ = 0;
  int repState_ = 0;
  int forState_ = 0;
  std::vector<std::u16string> exportPatterns_;
  std::size_t exportFirst_ = 0;
  std::vector<std::u16string> includePaths_;
  qv::IFileSystem* fileSystem_ = nullptr;       // the run's file system, not owned
  std::vector<std::u16string> includeStack_;  // absolute paths of the files being included

  // Text cursor.
  const char16_t* textStart_ = nullptr;
  const char16_t* textEnd_ = nullptr;
  const char16_t* position_ = nullptr;
  const char16_t* lineStart_ = nullptr;  // first character of the line being parsed
  int lineBase_ = 0;
  std::u16string_view fileName_;
  std::uint32_t sourceKey_ = 0;  // which file or macro body the lines belong to
  const char16_t* lineCachePos_ = nullptr;
  int lineCacheCount_ = 0;

  int bitCount_ = 0;
  int bitValue_ = 0;
  std::u16string scope_;
  std::vector<RoundId> roundIds_;
  std::vector<std::u16string> scopeStack_;
  int idCounter_ = 0;
  int errorCount_ = 0;
  int firstError_ = 0;  // number of the first Error or Fatal message of the run
  std::vector<std::unique_ptr<MacroCallFrame>> callFrames_;
  int callFrameCount_ = 0;
  int macroDepth_ = 0;
  int blockDepth_ = 0;
  // Work done in this pass. Once the work or byte limit or a nesting limit
  // is exceeded the pass has failed, and no further round, macro call or
  // include runs: a body calling itself twice would otherwise repeat the
  // error exponentially often.
  std::int64_t work_ = 0;
  std::int64_t workLimit_ = kMaxPassWork;  // lowered by tests only
  bool expansionStopped_ = false;
  bool inSkip_ = false;  // the directive being run was met while skipping lines
  // Off, every line takes the general parser (the tests compare both ways).
  bool plainLines_ = true;
  // Whether this pass's values are final, so that its bytes are kept:
  // always in the second pass. The first starts so and stays so until
  // anything shows that the second could come out otherwise: a forward
  // reference, a symbol given another value, a message, a check that only
  // the second pass reports, a directive marked kOutsidePass. A first pass
  // still final at its end has done all that the second would, which then
  // does not run.
  bool bytesFinal_ = false;
  std::size_t finalBlock_ = 0;  // the block the first pass started in
  // Off, the second pass always runs (the tests compare both ways).
  bool firstPassMayEnd_ = true;
  std::vector<std::uint32_t> opcodeLog_;
  std::size_t opcodeLogIndex_ = 0;
  const char16_t* macroBodyEnd_ = nullptr;  // start of the .endmacro line
  const char16_t* mainText_ = nullptr;       // the main text, while a run goes on
  // The plain lines the first pass read in the main text, by increasing
  // start, which the second pass takes in turn from mainLineNext_. Room for
  // as many as may be kept is allocated ahead, once the first pass knows a
  // second will run (AllocatePassTables), not cleared: only what is written
  // costs memory, and nothing is copied as they grow. Together they take no
  // more than the text's own size, however short its lines.
  LargeBlock mainLines_;
  PlainLine* MainLines() const { return reinterpret_cast<PlainLine*>(mainLines_.data()); }
  std::size_t mainLineCount_ = 0;
  std::size_t mainLineCapacity_ = 0;
  std::size_t mainLineNext_ = 0;
  // The start the next advance counts from: the first pass's last line
  // kept; in the second, that of the last record passed or a mark's.
  std::uint32_t mainLineBase_ = 0;

  // The lines outside rounds that the first pass compiled, for the second
  // to run without reading them: records by increasing start, each its
  // start (4 bytes), its length (2), the size of its code (2), a row byte
  // and a form byte, then its code: the operands' steps in the order of
  // evaluation, a byte each and a number or a symbol's place behind some
  // (see AsmExpr.cpp). The row and form bytes are an instruction's opcode
  // row and form; kOpcodeCount plus the data directive's param, and 0, for
  // a data list (plus 2 more for a list of numbers in range, whose code is
  // the bytes put); kOpcodeCount + 4 and the place in the directive table
  // for a directive alone; kOpcodeCount + 5 for an .if. The form byte's
  // high bit is set when a label starts the line. Room is allocated ahead
  // as for mainLines_; a line that does not fit is read again.
  LargeBlock passCode_;
  std::size_t passCodeSize_ = 0;
  std::size_t passCodeCapacity_ = 0;
  std::size_t passCodeNext_ = 0;  // the second pass's next record
  std::size_t mainLength_ = 0;    // the main text's length, which sizes both tables
  void AllocatePassTables();

  // Instruction lines of the main text kept compiled (see CompiledLine):
  // a round run again, or the second pass, evaluates the kept items in
  // place of reading the line. A line may be compiled while outside macro
  // calls and scopes; loop counters change the meaning of names, so each
  // change of them starts a new generation.
  std::vector<CompiledLine> compiledLines_;
  std::vector<CompiledItem> compiledCode_;
  std::vector<const AsmSymbol*> compiledSymbols_;
  // Open addressing by start: the place in compiledLines_ + 1, 0 free.
  std::vector<std::uint32_t> compiledSlots_;
  std::uint32_t lastCompiled_ = 0;  // the compiled line the last line run was, + 1
  std::uint32_t nextCompiled_ = 0;  // the place after the compiled line run last
  std::uint32_t localGeneration_ = 0;  // 0: no loop counters
  std::uint32_t generationCount_ = 0;
  std::vector<std::uint32_t> generationStack_;  // before each counter was made
  std::map<std::pair<std::uint32_t, std::u16string>, std::uint32_t> localGenerations_;
  int loopDepth_ = 0;  // of the rounds running: only their lines are compiled
  bool compileCandidate_ = false;  // the line being run may be compiled
  bool recording_ = false;         // its operand's evaluation is recorded
  bool recordWhole_ = false;       // nothing recorded stands for more than itself
  const AsmOpcode* recordedRow_ = nullptr;
  const AsmDirective* recordedDirective_ = nullptr;
  int recordedData_ = -1;  // the list recorded: .byte 1, .word 0
  bool recordedLabel_ = false;  // the line starts with a label
  int recordedForm_ = 0;
  std::vector<CompiledItem> recorded_;
  std::vector<const AsmSymbol*> recordedSymbols_;

  SymbolTable symbols_;
  // The global symbol last found by SymbolValue or made by DefineLabel, or
  // null; SymbolValue may answer from it.
  const AsmSymbol* lastSymbol_ = nullptr;
  NameIndex symbolIndex_;
  std::vector<LocalSymbol> localSymbols_;
  std::deque<AsmMacro> macros_;
  NameIndex macroIndex_;
  std::vector<OutputBlock> blocks_;
  std::unordered_set<MsgKey, MsgKeyHash> messageKeys_;
  std::vector<std::u16string> fileKeys_;

  std::u16string mainName_;
  std::u16string source_;
};

// Inline: every plain line of the main text takes one of these.
inline bool AsmEngine::TakeMainLine(std::uint32_t start, PlainLine& line) {
  // The second pass meets the lines in the first's order, but for lines it
  // skips and rounds that go back; each record is taken (or passed) once.
  for (; mainLineNext_ < mainLineCount_; ++mainLineNext_) {
    const PlainLine& record = MainLines()[mainLineNext_];
    if (!record.op && !record.labelLength) {
      mainLineBase_ = static_cast<std::uint32_t>(record.advance) << 16 | record.operand;
      continue;
    }
    const std::uint32_t at = mainLineBase_ + record.advance;
    if (at > start) return false;
    if (at == start) {
      // Only a line that starts with a label depends on the macro table,
      // which the first pass may have filled after reading the line.
      if (record.labelLength && !macros_.empty()) return false;
      line = record;
      mainLineBase_ = at;
      ++mainLineNext_;
      return true;
    }
    mainLineBase_ = at;
  }
  return false;
}

inline void AsmEngine::KeepMainLine(std::uint32_t start, const PlainLine& line) {
  std::uint32_t advance = start - mainLineBase_;
  if (advance > 0xFFFF) {
    if (mainLineCapacity_ - mainLineCount_ < 2) return;
    PlainLine& marker = MainLines()[mainLineCount_++];
    marker = PlainLine{};
    marker.advance = static_cast<std::uint16_t>(start >> 16);
    marker.operand = static_cast<std::uint16_t>(start);
    advance = 0;
  } else if (mainLineCount_ == mainLineCapacity_) {
    return;
  }
  PlainLine& kept = MainLines()[mainLineCount_++];
  kept = line;
  kept.advance = static_cast<std::uint16_t>(advance);
  mainLineBase_ = start;
}

[[gnu::always_inline]] inline void AsmEngine::PutInstruction(int opcode, std::int32_t operand, int length) {
  const std::uint32_t entry = static_cast<std::uint32_t>(opcode & 0xFF) | (static_cast<std::uint32_t>(pc_) << 16);
  if (pass_ == 0) {
    if (opcodeLogIndex_ < opcodeLog_.size())
      opcodeLog_[opcodeLogIndex_] = entry;
    else
      opcodeLog_.push_back(entry);
    if (static_cast<std::uint32_t>(pc_) > 0xFFFF) NotFinal();  // the second pass reports it
  } else if (errorCount_ == 0 && (opcodeLogIndex_ >= opcodeLog_.size() || opcodeLog_[opcodeLogIndex_] != entry ||
                                  static_cast<std::uint32_t>(pc_) > 0xFFFF)) {
    ReportLogMismatch(opcode);
  }
  ++opcodeLogIndex_;
  if (bytesFinal_ && virtualDepth_ == 0) {
    std::vector<std::uint8_t>& data = blocks_[currentBlock_].data;
    data.push_back(static_cast<std::uint8_t>(opcode));
    if (length > 1) data.push_back(static_cast<std::uint8_t>(operand));
    if (length > 2) data.push_back(static_cast<std::uint8_t>(operand >> 8));
  }
  passBytes_ += length;
  pc_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(pc_) + static_cast<std::uint32_t>(length));
}

// Whether two names are the same; names are short, so a loop over their
// units beats a call of memcmp.
inline bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Character classes of the source language.
namespace charclass {
constexpr std::uint8_t kBlank = 1, kSpace = 2, kIdentStart = 4, kIdentChar = 8, kLineSpecial = 16;
constexpr std::uint8_t Of(unsigned c) {
  std::uint8_t k = 0;
  if (c == ' ' || c == '\t') k |= kBlank | kSpace;
  if (c == '\n' || c == '\r') k |= kSpace;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') k |= kIdentStart | kIdentChar;
  if ((c >= '0' && c <= '9') || c == '@' || c == '?') k |= kIdentChar;
  if (c == '\n' || c == '"' || c == '\'' || c == ';') k |= kLineSpecial;
  return k;
}
struct Table {
  std::uint8_t v[128];
  constexpr Table() : v() {
    for (unsigned c = 0; c < 128; ++c) v[c] = Of(c);
  }
};
inline constexpr Table kTable;
inline bool Is(char16_t c, std::uint8_t k) { return c < 128 && (kTable.v[c] & k); }
}  // namespace charclass

inline bool IsBlank(char16_t c) { return charclass::Is(c, charclass::kBlank); }
inline bool IsSpace(char16_t c) { return charclass::Is(c, charclass::kSpace); }
inline bool IsIdentStart(char16_t c) { return charclass::Is(c, charclass::kIdentStart); }
inline bool IsIdentChar(char16_t c) { return charclass::Is(c, charclass::kIdentChar); }
// Digits and letters by value (a and A are 10); 99 for anything else.
namespace digit {
struct Table {
  std::uint8_t v[128];
  constexpr Table() : v() {
    for (int c = 0; c < 128; ++c) {
      v[c] = 99;
      if (c >= '0' && c <= '9') v[c] = static_cast<std::uint8_t>(c - '0');
      if (c >= 'a' && c <= 'z') v[c] = static_cast<std::uint8_t>(c - 'a' + 10);
      if (c >= 'A' && c <= 'Z') v[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    }
  }
};
inline constexpr Table kTable;
}  // namespace digit
inline int DigitValue(char16_t c) { return c < 128 ? digit::kTable.v[c] : 99; }
inline const char16_t* SkipBlanks(const char16_t* p) {
  // The blanks tested directly: this runs several times on every line.
  while (*p == u' ' || *p == u'\t') ++p;
  return p;
}
// The first unit in [p, end) that is a line feed, a semicolon, a quote, a
// 0 unit or, with `commas`, a comma; end when there is none. Eight units at
// a time: lines are read in place this way.
inline const char16_t* FindLineStop(const char16_t* p, const char16_t* end, bool commas) {
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi16(u'\n'), semicolon = _mm_set1_epi16(u';'), quote1 = _mm_set1_epi16(u'"');
  const __m128i quote2 = _mm_set1_epi16(u'\''), comma = _mm_set1_epi16(commas ? u',' : u'\n');
  const __m128i zero = _mm_setzero_si128();
  for (; end - p >= 8; p += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, feed), _mm_cmpeq_epi16(v, semicolon)),
                                  _mm_or_si128(_mm_cmpeq_epi16(v, quote1), _mm_cmpeq_epi16(v, quote2))),
                     _mm_or_si128(_mm_cmpeq_epi16(v, comma), _mm_cmpeq_epi16(v, zero)));
    if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask)) / 2;
  }
#endif
  for (; p < end; ++p)
    if (*p == u'\n' || *p == u';' || *p == u'"' || *p == u'\'' || *p == 0 || (commas && *p == u',')) return p;
  return end;
}

inline const char16_t* SkipSpace(const char16_t* p) {
  while (IsSpace(*p)) ++p;
  return p;
}
inline int AsmEngine::RunDirective(const AsmDirective& dir, const char16_t* label, const char16_t* rest) {
  if (dir.flags & dirflag::kOutsidePass) NotFinal();
  const int rc = (this->*(dir.handler))(label, rest, dir.param);
  if (rc) return rc;
  rest = SkipBlanks(rest);
  if (*rest) return Report(msg::kSyntax);
  return 0;
}

// Text helpers shared by the engine's files.
void AppendDecimal(std::u16string& out, std::int64_t value);
void AppendHex(std::u16string& out, std::uint32_t value, int minDigits, bool upper);
// Wildcard match of a name against a pattern, ignoring case: "?" one unit,
// "*" at least one unit (it ends at the first unit followed by the
// pattern's next one), "[...]" a set, a trailing "*" may match nothing.
bool WildcardMatchNoCase(std::u16string_view text, std::u16string_view pattern);

}  // namespace kroma
