// The statement parser: runs texts line by line, splits a line into label and
// statement and dispatches it; the directive table and the text scanners.
#include <algorithm>
#include <array>
#include <cstring>

#include "asm/AsmEngine.h"

namespace kroma {

namespace {

const AsmDirective kDirectives[] = {
    {u"align", 0, &AsmEngine::DirAlign, dirflag::kNoLabel, 0},
    {u"offs", 0, &AsmEngine::DirOffs, 0, 0},
    {u"start", 0, &AsmEngine::DirStart, 0, 0},
    {u"error", 0, &AsmEngine::DirError, dirflag::kNoLabel, 0},
    {u"virtual", 0, &AsmEngine::DirVirtual, 0, 0},
    {u"if", u'i', &AsmEngine::DirIf, 0, 0},
    {u"else", u'i', &AsmEngine::DirElse, 0, 0},
    {u"endif", u'i', &AsmEngine::DirEndif, 0, 0},
    {u"rep", u'r', &AsmEngine::DirRep, 0, 0},
    {u"endrep", u'r', &AsmEngine::DirEndrep, 0, 0},
    {u"for", u'r', &AsmEngine::DirFor, 0, 0},
    {u"endfor", u'r', &AsmEngine::DirEndfor, 0, 0},
    {u"macro", u'm', &AsmEngine::DirMacro, dirflag::kConsumesLabel | dirflag::kNeedsLabel, 0},
    {u"endmacro", u'm', &AsmEngine::DirEndmacro, dirflag::kNoLabel, 0},
    {u"include", 0, &AsmEngine::DirInclude, dirflag::kOutsidePass, 0},
    {u"insert", 0, &AsmEngine::DirInsert, dirflag::kOutsidePass, 1},
    {u"load", 0, &AsmEngine::DirInsert, dirflag::kOutsidePass, 0},
    {u"text", 0, &AsmEngine::DirText, 0, 0},
    {u"byte", 0, &AsmEngine::DirByte, dirflag::kCompiles, 0},
    {u"code", 0, &AsmEngine::DirCode, 0, 0},
    {u"word", 0, &AsmEngine::DirWord, dirflag::kCompiles, 0},
    {u"sprite", 0, &AsmEngine::DirSprite, 0, 0},
    {u"char", 0, &AsmEngine::DirChar, 0, 0},
    {u"bit", 0, &AsmEngine::DirBit, 0, 0},
    {u"bitl", 0, &AsmEngine::DirBit, 0, 1},
    {u"bitflush", 0, &AsmEngine::DirBit, 0, 2},
    {u"public", 0, &AsmEngine::DirPublic, dirflag::kOutsidePass, 0},
    {u"private", 0, &AsmEngine::DirPrivate, dirflag::kOutsidePass, 0},
    {u"export", 0, &AsmEngine::DirExport, dirflag::kOutsidePass, 0},
    {u"import", 0, &AsmEngine::DirImport, 0, 0},
};
constexpr std::size_t kDirectiveCount = sizeof(kDirectives) / sizeof(kDirectives[0]);
static_assert(kDirectiveCount == 30);

// The directive rows by a hash of the name's length and first and last two
// units: every lookup compares one name at most. The multiplier is the
// first that sends every row to a slot of its own.
struct DirectiveHash {
  static constexpr std::size_t kSlots = 128;
  unsigned multiplier = 0;
  std::array<const AsmDirective*, kSlots> slots{};
  std::size_t Slot(std::u16string_view n) const {
    const unsigned key = (n[0] * 31u + n[1]) * 31u + n[n.size() - 2] * 7u + n.back() + n.size() * 131u;
    return (key * multiplier >> 8) % kSlots;
  }
};

const DirectiveHash& Directives() {
  static const DirectiveHash table = [] {
    DirectiveHash h;
    for (h.multiplier = 1;; ++h.multiplier) {
      h.slots.fill(nullptr);
      bool clash = false;
      for (const AsmDirective& d : kDirectives) {
        const AsmDirective*& slot = h.slots[h.Slot(d.name)];
        clash = clash || slot;
        slot = &d;
      }
      if (!clash) return h;
    }
  }();
  return table;
}

bool ClassAllowed(const AsmDirective& d, const char16_t* classes) {
  if (!d.cls) return false;
  for (const char16_t* c = classes; *c; ++c)
    if (*c == d.cls) return true;
  return false;
}

}  // namespace

const AsmDirective* AsmEngine::FindDirective(std::u16string_view name) {
  // Every directive's name has two to eight units.
  if (name.size() < 2 || name.size() > 8) return nullptr;
  const DirectiveHash& table = Directives();
  const AsmDirective* d = table.slots[table.Slot(name)];
  if (!d) return nullptr;
  // A shorter row name stops at its terminator, which no name holds.
  for (std::size_t i = 0; i < name.size(); ++i)
    if (d->name[i] != name[i]) return nullptr;
  return d->name[name.size()] ? nullptr : d;
}

namespace {

// The first 0 unit of a text, or null.
const char16_t* FindZero(const char16_t* text, std::size_t length) {
  const char16_t* p = text;
  const char16_t* const end = text + length;
#if defined(__SSE2__)
  // 32 units a step: the whole text passes once, at the speed of memory.
  const __m128i zero = _mm_setzero_si128();
  const auto at = [zero](const char16_t* q) {
    return _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), zero);
  };
  for (; end - p >= 32; p += 32)
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(at(p), at(p + 8)), _mm_or_si128(at(p + 16), at(p + 24)))))
      break;
#endif
  for (; p < end; ++p)
    if (*p == 0) return p;
  return nullptr;
}

// The end of a line passed over that cannot hold a directive (no "." after
// its first word, which is no longer than a name may be), if it lies within
// the line limit; null for any other line, which is read as usual.
const char16_t* EndOfLinePassedOver(const char16_t* line, const char16_t* textEnd) {
  const char16_t* p = line;
  if (IsIdentStart(*p)) {
    while (IsIdentChar(*p)) ++p;
    if (p - line > kIdentChars - 2) return nullptr;
    p = SkipBlanks(p);
  }
  if (*p == u'.') return nullptr;
  const char16_t* const limit = textEnd - line > kMaxLineRead ? line + kMaxLineRead : textEnd;
  while (p < limit && *p != u'\n') ++p;
  return p == limit && p < textEnd && *p != u'\n' ? nullptr : p;
}

}  // namespace

const AsmDirective* AsmEngine::ScanDirectiveLine(const char16_t*& cursor, const char16_t* skipClasses,
                                                 char16_t* rest) {
  // As ReadLine and ParseStatement read a line of "." and a directive's name.
  const char16_t* p = cursor + 1;
  if (!IsIdentStart(*p)) return nullptr;
  const char16_t* const name = p;
  while (IsIdentChar(*p)) ++p;
  if (p - name > kIdentChars - 2) return nullptr;
  const AsmDirective* dir = FindDirective({name, static_cast<std::size_t>(p - name)});
  // Unknown names, directives passed over and those that want a label take the general way.
  if (!dir || (skipClasses && !ClassAllowed(*dir, skipClasses)) || (dir->flags & dirflag::kNeedsLabel)) return nullptr;
  p = SkipBlanks(p);
  const char16_t* const start = p;
  // A quote could hide the comment's start.
  p = FindLineStop(p, textEnd_, false);
  if (p != textEnd_ && *p != u'\n' && *p != u';') return nullptr;
  const char16_t* end = p;
  while (end > start && IsSpace(end[-1])) --end;
  p = SkipComment(p);
  if (p - cursor > kMaxLineRead) return nullptr;
  std::char_traits<char16_t>::copy(rest, start, static_cast<std::size_t>(end - start));
  rest[end - start] = 0;
  cursor = p;
  return dir;
}

int AsmEngine::RunDirectiveLine(const AsmDirective& dir, const char16_t* rest, bool candidate, bool skipping) {
  inSkip_ = skipping;
  // As ParseStatement runs it: a data list outside rounds is recorded.
  recording_ = candidate && loopDepth_ == 0 && (dir.flags & dirflag::kCompiles);
  recordedLabel_ = false;
  // Outside rounds, the first pass keeps an .if's condition, and a
  // directive alone that runs no further lines, for the second.
  if (!candidate || loopDepth_ != 0 || recording_) return RunDirective(dir, nullptr, rest);
  if (dir.handler == &AsmEngine::DirIf) return RunIfLine(dir, rest);
  const char16_t* const before = position_;
  const int rc = RunDirective(dir, nullptr, rest);
  if (rc == 0 && !*rest && position_ == before)
    KeepPassRecord(kOpcodeCount + 4, static_cast<std::uint8_t>(&dir - kDirectives));
  return rc;
}

int AsmEngine::RunPassDirective(int index) {
  inSkip_ = false;
  return RunDirective(kDirectives[index], nullptr, u"");
}

int AsmEngine::RunLines(const char16_t* text, std::size_t length, std::u16string_view name, std::uint32_t sourceKey,
                        int firstLine) {
  const char16_t* savedStart = textStart_;
  const char16_t* savedEnd = textEnd_;
  const char16_t* savedPos = position_;
  const char16_t* savedCache = lineCachePos_;
  const int savedCacheCount = lineCacheCount_;
  const int savedBase = lineBase_;
  const std::u16string_view savedName = fileName_;
  const std::uint32_t savedKey = sourceKey_;

  fileName_ = name;
  sourceKey_ = sourceKey;
  lineBase_ = firstLine;
  textStart_ = position_ = lineCachePos_ = text;
  textEnd_ = text + length;
  lineCacheCount_ = 0;
  // The line reader ends a line at a 0 unit, which no source text holds
  // (most often it is a UTF-16 file read as 8-bit text): a file's text
  // holding one is reported at its line, so that it cannot pass for empty.
  if (pass_ == 0 && !(sourceKey & 0x80000000u)) {
    if (const char16_t* zero = FindZero(text, length)) {
      position_ = zero;
      Report(msg::kUnexpectedChars);
      position_ = text;
    }
  }
  // Rounds started by these lines end with them: whether lines run in
  // rounds holds for the whole text.
  if (loopDepth_ > 0) {
    while (RunLineOf<true>(nullptr) == 0) {
    }
  } else {
    while (RunLineOf<false>(nullptr) == 0) {
    }
  }

  textStart_ = savedStart;
  textEnd_ = savedEnd;
  position_ = savedPos;
  lineCachePos_ = savedCache;
  lineCacheCount_ = savedCacheCount;
  lineBase_ = savedBase;
  fileName_ = savedName;
  sourceKey_ = savedKey;
  return 0;
}

int AsmEngine::RunText(const char16_t* text, std::size_t length, std::u16string_view name, std::uint32_t sourceKey) {
  // Each file starts with no export patterns of its own.
  const std::size_t savedExportFirst = exportFirst_;
  exportFirst_ = exportPatterns_.size();
  RunLines(text, length, name, sourceKey, 1);
  exportPatterns_.resize(exportFirst_);
  exportFirst_ = savedExportFirst;
  return 0;
}

int AsmEngine::RunMacroText(const AsmMacro& macro, std::uint32_t macroIndex) {
  return RunLines(macro.body.data(), macro.body.size(), macro.file, 0x80000000u | macroIndex, macro.line);
}

bool AsmEngine::RunChainedLine() {
  const std::uint32_t next = compiledLines_[lastCompiled_ - 1].next;
  if (!next) return false;
  const CompiledLine& line = compiledLines_[next - 1];
  if (line.entry != static_cast<std::uint32_t>(position_ - textStart_) || line.generation != localGeneration_ ||
      textStart_ != mainText_ || callFrameCount_ != 0 || !plainLines_ || !scope_.empty())
    return false;
  // As RunLine would run it, from the same place.
  lineStart_ = textStart_ + line.start;
  const char16_t* cursor = lineStart_ + line.length;
  position_ = cursor;
  work_ += line.length + 32;
  if (RunCompiledLine(line) != 0) {
    while (cursor < textEnd_ && *cursor != u'\n') ++cursor;
    position_ = cursor;
  }
  lastCompiled_ = next;
  return true;
}

void AsmEngine::ChainCompiledLine(std::size_t index, std::uint32_t entry) {
  compiledLines_[index].entry = entry;
  if (lastCompiled_) compiledLines_[lastCompiled_ - 1].next = static_cast<std::uint32_t>(index + 1);
  lastCompiled_ = static_cast<std::uint32_t>(index + 1);
  nextCompiled_ = lastCompiled_;
}

template <bool kInRounds>
int AsmEngine::RunLineOf(const char16_t* skipClasses) {
  // In rounds, the line that followed the last compiled line is tried first.
  if (kInRounds && lastCompiled_ && !skipClasses && RunChainedLine()) return 0;
  const std::uint32_t entry = static_cast<std::uint32_t>(position_ - textStart_);
  std::size_t chained = 0;  // the compiled line run, + 1
  const char16_t* cursor = position_;
  // Indented sources start most lines with blanks: after the last line's
  // end, eight at a time first. Every text ends in a 0 unit, where the
  // scans stop at the latest.
  constexpr std::uint64_t kFourBlanks = 0x0020002000200020ull;
  const char16_t* const end = textEnd_;
  if (*cursor == u'\n') ++cursor;
  for (std::uint64_t w[2]; end - cursor >= 8; cursor += 8) {
    std::memcpy(w, cursor, sizeof w);
    if ((w[0] ^ kFourBlanks) | (w[1] ^ kFourBlanks)) break;
  }
  cursor = SkipSpace(cursor);
  if (cursor >= textEnd_) {
    position_ = cursor;
    return kEndOfText;
  }
  position_ = cursor;
  lineStart_ = cursor;
  char16_t buffer[kLineChars];
  char16_t* line = nullptr;
  // Outside macro calls (no parameters to put in) and skipped lines, the
  // common lines are read in place; those of the main text only once.
  PlainLine plain{};
  bool isPlain = false;
  bool compilable = false;
  const CompiledLine* compiled = nullptr;
  const std::uint8_t* passLine = nullptr;
  ExpressionLine expression;
  bool isExpression = false;
  if (plainLines_ && !skipClasses && callFrameCount_ == 0) {
    const bool mainText = textStart_ == mainText_;
    const std::uint32_t start = static_cast<std::uint32_t>(cursor - textStart_);
    // In rounds, the other lines of the main text are compiled once (no
    // plain line is ever compiled); outside them, the first pass compiles
    // them for the second, once it knows that one will run. Names then
    // stand for global symbols alone.
    const bool forSecondPass = pass_ == 0 && !bytesFinal_;
    if (kInRounds && mainText && scope_.empty()) {
      compilable = true;
      compiled = FindCompiledLine(start);
    } else if (!kInRounds && mainText && scope_.empty() && localSymbols_.empty()) {
      compilable = forSecondPass;
      if (pass_ == 1) passLine = TakePassLine(start);
    }
    if (kInRounds && compiled) {
      cursor += compiled->length;
    } else if (!kInRounds && passLine) {
      std::uint16_t length = 0;
      std::memcpy(&length, passLine + 4, 2);
      cursor += length;
    } else {
      if (mainText && pass_ == 1 && TakeMainLine(start, plain)) {
        cursor += plain.length;
        isPlain = true;
      }
      if (!isPlain && ScanPlainLine(cursor, plain)) {
        isPlain = true;
        // A line run again (a round) is kept once.
        if (mainText && forSecondPass && (mainLineCount_ == 0 || mainLineBase_ < start)) KeepMainLine(start, plain);
      }
      // The second pass runs most of these compiled, or reads them anew.
      isExpression = !isPlain && ScanExpressionLine(cursor, expression);
    }
  }
  // Most lines passed over hold no directive: their end is all they need.
  const char16_t* const passedOver =
      plainLines_ && skipClasses && callFrameCount_ == 0 ? EndOfLinePassedOver(cursor, textEnd_) : nullptr;
  if (passedOver) cursor = passedOver;
  // A directive without label is read in place, but where rounds may keep it.
  const AsmDirective* const directive =
      plainLines_ && callFrameCount_ == 0 && *cursor == u'.' && !passedOver && !(kInRounds && (compilable || compiled))
          ? ScanDirectiveLine(cursor, skipClasses, buffer)
          : nullptr;
  bool ok = passedOver || directive || isPlain || isExpression || (kInRounds && compiled) ||
            (!kInRounds && passLine) || ReadLine(cursor, buffer, line) == 0;
  // Names made and looked up on the line carry the scope.
  work_ += (cursor - lineStart_) + 32 + static_cast<std::int64_t>(scope_.size());
  if (ok && passedOver) {
    position_ = cursor;
  } else if (ok) {
    position_ = cursor;
    if (isPlain) {
      ok = RunPlainLine(plain) == 0;
    } else if (kInRounds && compiled) {
      chained = static_cast<std::size_t>(compiled - compiledLines_.data()) + 1;
      ok = RunCompiledLine(*compiled) == 0;
    } else if (!kInRounds && passLine) {
      ok = RunPassLine(passLine) == 0;
    } else if (compilable) {
      compileCandidate_ = !isExpression && !directive;
      recordWhole_ = true;
      recordedRow_ = nullptr;
      recordedDirective_ = nullptr;
      recordedData_ = -1;
      recorded_.clear();
      recordedSymbols_.clear();
      const std::uint32_t start = static_cast<std::uint32_t>(lineStart_ - textStart_);
      const std::uint32_t length = static_cast<std::uint32_t>(cursor - lineStart_);
      ok = (isExpression  ? RunExpressionLine(expression, true)
            : directive   ? RunDirectiveLine(*directive, buffer, true, false)
                          : ParseStatement(skipClasses, line)) == 0;
      if (kInRounds && ok && (recording_ || recordedDirective_)) chained = KeepCompiledLine(start, length);
      if (!kInRounds && ok && recording_) KeepPassLine();
      recording_ = false;
    } else if (isExpression) {
      ok = RunExpressionLine(expression, false) == 0;
    } else if (directive) {
      ok = RunDirectiveLine(*directive, buffer, false, skipClasses != nullptr) == 0;
    } else {
      ok = ParseStatement(skipClasses, line) == 0;
    }
    // A block directive may have run further lines.
    cursor = position_;
  }
  if (!ok) {
    while (cursor < textEnd_ && *cursor != u'\n') ++cursor;
  }
  position_ = cursor;
  if (kInRounds && chained) {
    ChainCompiledLine(chained - 1, entry);
  } else {
    lastCompiled_ = 0;
  }
  return 0;
}

int AsmEngine::RunLine(const char16_t* skipClasses) {
  return loopDepth_ > 0 ? RunLineOf<true>(skipClasses) : RunLineOf<false>(skipClasses);
}

int AsmEngine::ReadIdentifier(const char16_t*& cursor, char16_t* buffer, bool report, bool raw) {
  const char16_t* p = cursor;
  if (!IsIdentStart(*p)) return report ? Report(msg::kSyntax) : msg::kSyntax;
  const char16_t* start = p;
  if (raw) {
    while (*p && !IsSpace(*p)) ++p;
  } else {
    while (IsIdentChar(*p)) ++p;
  }
  const std::ptrdiff_t n = p - start;
  if (n > kIdentChars - 2) {
    buffer[0] = 0;
    return Report(msg::kIdentTooLong);
  }
  std::char_traits<char16_t>::copy(buffer, start, static_cast<std::size_t>(n));
  buffer[n] = 0;
  cursor = p;
  return 0;
}

int AsmEngine::ParseStatement(const char16_t* skipClasses, char16_t* line) {
  char16_t substituted[kLineChars];
  if (callFrameCount_ > 0) {
    // Parameters come from the innermost active call.
    const int rc = SubstituteParameters(*callFrames_[callFrameCount_ - 1], line, substituted);
    if (rc) return rc;
    line = substituted;
  }
  // Only this line may be compiled, not the lines it runs.
  const bool candidate = compileCandidate_;
  compileCandidate_ = false;
  if (!*line) return 0;

  const char16_t* p = line;
  char16_t label[kIdentChars];
  bool hasLabel = false;
  const AsmDirective* dir = nullptr;

  if (skipClasses) {
    if (IsIdentStart(*p)) {
      const int rc = ReadIdentifier(p, label, false, false);
      if (rc) return rc;
      hasLabel = true;
      p = SkipBlanks(p);
    }
    if (*p != u'.') return 0;
    ++p;
    char16_t name[kIdentChars];
    if (ReadIdentifier(p, name, false, false)) return 0;
    p = SkipBlanks(p);
    dir = FindDirective(name);
    if (!dir || !ClassAllowed(*dir, skipClasses)) return 0;
    if (!hasLabel && (dir->flags & dirflag::kNeedsLabel)) return Report(msg::kMissingLabel);
    if (hasLabel && (dir->flags & dirflag::kNoLabel)) return Report(msg::kUnexpectedLabel, {label});
  } else {
    const AsmOpcode* op = nullptr;
    const AsmSymbol* mac = nullptr;
    if (IsIdentStart(*p)) {
      const char16_t* start = p;
      const int rc = ReadIdentifier(p, label, true, false);
      if (rc) return rc;
      const std::u16string_view word(label, static_cast<std::size_t>(p - start));
      p = SkipBlanks(p);
      if ((op = FindOpcode(word)) == nullptr) {
        if (!macros_.empty()) mac = LookupSymbol(word, symflag::kMacro);
        if (mac && *p == u'.') mac = nullptr;
        hasLabel = !mac;
      }
    }
    if (hasLabel && *p != u'.') {
      if (*p == u'=') return Assign(label, SkipBlanks(p + 1));
      int rc = DefineLabel(label);
      if (rc) return rc;
      if (!*p) return 0;
      char16_t word[kIdentChars];
      rc = ReadIdentifier(p, word, true, false);
      if (rc) return rc;
      p = SkipBlanks(p);
      if ((op = FindOpcode(word)) == nullptr) {
        mac = LookupSymbol(word, symflag::kMacro);
        if (!mac) return Report(msg::kSyntaxNear, {word});
      }
    }
    if (op) {
      // In rounds, only an instruction without label may be kept compiled
      // (the label is defined once); the second pass defines no label.
      recording_ = candidate && (!hasLabel || loopDepth_ == 0);
      recordedLabel_ = hasLabel;
      return EncodeInstruction(*op, line + (p - line));
    }
    if (mac) return CallMacro(mac->macroIndex, p);
    if (*p == u'*') {
      p = SkipSpace(p + 1);
      if (*p != u'=') return Report(msg::kSyntax);
      p = SkipBlanks(p + 1);
      std::int32_t value = 0;
      const int rc = EvaluateExpression(p, value, nullptr, false, false);
      if (rc) return rc;
      SetProgramCounter(value);
      return 0;
    }
    if (*p != u'.') return Report(msg::kSyntax);
    ++p;
    char16_t name[kIdentChars];
    int rc = ReadIdentifier(p, name, true, false);
    if (rc) return rc;
    p = SkipBlanks(p);
    dir = FindDirective(name);
    if (!dir) return Report(msg::kUnknownDirective, {name});
    if (!hasLabel && (dir->flags & dirflag::kNeedsLabel)) return Report(msg::kMissingLabel);
    if (hasLabel && (dir->flags & dirflag::kNoLabel)) return Report(msg::kUnexpectedLabel, {label});
    if (hasLabel && !(dir->flags & dirflag::kConsumesLabel)) {
      rc = DefineLabel(label);
      if (rc) return rc;
    }
  }
  inSkip_ = skipClasses != nullptr;
  // A data list outside rounds is recorded for the second pass.
  recording_ = candidate && loopDepth_ == 0 && (dir->flags & dirflag::kCompiles);
  recordedLabel_ = hasLabel;
  if (!candidate || recording_) return RunDirective(*dir, hasLabel ? label : nullptr, p);
  // A directive alone on its line that runs no further lines may be kept.
  const bool bare = !hasLabel && !*p;
  const char16_t* const before = position_;
  const int rc = RunDirective(*dir, hasLabel ? label : nullptr, p);
  // Set here, over what the lines it ran may have left.
  recordedDirective_ = rc == 0 && bare && position_ == before ? dir : nullptr;
  return rc;
}

int AsmEngine::SkipQuoteOrParenForward(const char16_t* text, int index, bool parens) {
  const char16_t c = text[index];
  if (!c) return index;
  if (c == u'"' || c == u'\'') {
    for (int i = index + 1; text[i]; ++i)
      if (text[i] == c) return i + 1;
    return -1;
  }
  if (c == u'(' && parens) return MatchParen(text, index);
  return index + 1;
}

int AsmEngine::SkipQuoteOrParenBack(const char16_t* text, int index, bool parens) {
  if (index <= 0) return 0;
  const char16_t c = text[index];
  if (c == u'"' || c == u'\'') {
    for (int i = index - 1; i > 0; --i)
      if (text[i] == c) return i;
    return 0;
  }
  if (c == u')' && parens) return MatchParen(text, index);
  return index - 1;
}

int AsmEngine::MatchParen(const char16_t* text, int index) {
  if (text[index] == u'(') {
    for (int i = index + 1; text[i];) {
      if (text[i] == u')') return i;
      const int next = SkipQuoteOrParenForward(text, i, true);
      if (next < 0) return -1;
      // A nested pair ends on its own ")": continue behind it.
      i = text[i] == u'(' ? next + 1 : next;
    }
    return -1;
  }
  if (text[index] == u')') {
    for (int i = index - 1; i >= 0;) {
      if (text[i] == u'(') return i;
      if (i == 0) return -1;
      if (text[i] == u')') {
        const int open = MatchParen(text, i);
        if (open <= 0) return -1;
        i = open - 1;
        continue;
      }
      i = SkipQuoteOrParenBack(text, i, false);
      if (text[i] == u'"' || text[i] == u'\'') --i;  // step over the opening quote
    }
    return -1;
  }
  return -1;
}

}  // namespace kroma
