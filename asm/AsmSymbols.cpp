// Symbols, the scope chain, macros with their parameters, and the scope
// directives.

#include <algorithm>
#include <cstring>

#include "asm/AsmEngine.h"

namespace kroma {

namespace {

// Counted in char16_t units, so a chunk takes 64 KiB.
constexpr std::size_t kPoolChunk = 32768;

// Tells CheckName which kind of name is being defined: a clash with another kind is reported in
// every case, one with the same kind only when asked for.
enum : int { kTargetSymbols = 0, kTargetLocals, kTargetMacros };

char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

// used_ and capacity_ describe the last chunk alone; when a name does not fit, the rest of that
// chunk stays unused. Chunks are separate heap arrays, so views handed out earlier stay valid
// while chunks_ grows. A name longer than a chunk gets one of its own size.
std::u16string_view NamePool::Add(std::u16string_view text) {
  if (used_ + text.size() + 1 > capacity_) {
    const std::size_t size = std::max(kPoolChunk, text.size() + 1);
    // Not cleared: the pages of a chunk are touched only as names fill them.
    chunks_.push_back(std::make_unique_for_overwrite<char16_t[]>(size));
    capacity_ = size;
    used_ = 0;
  }
  char16_t* dst = chunks_.back().get() + used_;
  std::copy(text.begin(), text.end(), dst);
  // The view leaves this 0 out of its length, but the name can also be read as a 0-terminated
  // string.
  dst[text.size()] = 0;
  used_ += text.size() + 1;
  return {dst, text.size()};
}

// Lookup and insertion must both use this hash. The blocks are read in the machine's byte order,
// so the value is good in memory only, not for storing in a file.
std::uint32_t NameIndex::Hash(std::u16string_view name) {
  // Four units at a time: every name on a line is hashed, and most are short.
  constexpr std::uint64_t kMix = 0xFF51AFD7ED558CCDull;
  const char16_t* p = name.data();
  std::size_t n = name.size();
  // The length goes in first, so names that differ only in zero units at the end still start from
  // different values.
  std::uint64_t h = n * kMix;
  for (; n >= 4; n -= 4, p += 4) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    h = (h ^ w) * kMix;
    h ^= h >> 32;  // the high units reach the low bits too
  }
  std::uint64_t tail = 0;
  // Takes the one to three units left over: "label" is one block "labe" and then a tail of "l".
  switch (n) {
    case 3: tail |= static_cast<std::uint64_t>(p[2]) << 32; [[fallthrough]];
    case 2: tail |= static_cast<std::uint64_t>(p[1]) << 16; [[fallthrough]];
    case 1: tail |= p[0]; break;
    default: break;
  }
  h = (h ^ tail) * kMix;
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Does not look for an equal entry, so the caller must have checked that the name is new. Starting
// at 64 slots, 48 entries fit and the 49th doubles the table, since 49 * 4 is more than 64 * 3.
void NameIndex::Insert(std::uint32_t hash, std::uint32_t value) {
  // Kept at most three quarters full.
  if ((count_ + 1) * 4 > slots_.size() * 3) {
    // A slot's place depends on the table size, so after growing each entry has to be placed
    // again.
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    for (const Slot& s : old)
      if (s.valuePlusOne) Place(s);
  }
  // Stored as value + 1 because 0 marks a free slot; index 0 is a valid value.
  Place(Slot{hash, value + 1});
  ++count_;
}

// Linear probing: from the slot the hash picks, on to the next free one, wrapping at the end. The
// mask needs a size that is a power of two, which starting at 64 and doubling keeps. The loop ends
// because Insert leaves at least a quarter of the slots free.
void NameIndex::Place(const Slot& slot) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = slot.hash & mask;
  while (slots_[i].valuePlusOne) i = (i + 1) & mask;
  slots_[i] = slot;
}

bool WildcardMatchNoCase(std::u16string_view text, std::u16string_view pattern) {
  // One left-to-right pass without backtracking.
  std::size_t p = 0;
  // Beyond the end it gives 0, the same value the star branch uses for the end of the text, so a
  // star at the end of the pattern is left exactly at the last unit.
  auto pat = [&](std::size_t i) -> char16_t { return i < pattern.size() ? LowerAscii(pattern[i]) : 0; };
  for (std::size_t t = 0; t < text.size(); ++t) {
    const char16_t c = LowerAscii(text[t]);
    // A "[" without its "]" moves p one past the end of the pattern; any text after that cannot
    // match.
    if (p > pattern.size()) return false;
    const char16_t pc = pat(p);
    if (pc == u'?') {
      ++p;
    } else if (pc == u'*') {
      // The star takes the current unit and is left once the next unit equals the one behind the
      // star. With "a*c" on "abbc", the first b keeps the star, the second sees c coming and moves
      // on, and c then matches itself.
      const char16_t nextText = t + 1 < text.size() ? LowerAscii(text[t + 1]) : 0;
      if (nextText == pat(p + 1)) ++p;
    } else if (pc == u'[') {
      std::size_t close = p + 1;
      while (close < pattern.size() && pattern[close] != u']') ++close;
      bool member = false;
      // The set is a plain list of units: "a-c" stands for a, - and c, not for a range.
      for (std::size_t i = p + 1; i <= close && i < pattern.size(); ++i)
        if (LowerAscii(pattern[i]) == c) member = true;
      if (!member) return false;
      p = close + 1;
    } else {
      if (pc != c) return false;
      ++p;
    }
  }
  // The text is used up. The pattern must be too, except for one star at its end, which may stand
  // for nothing: "a*" matches "a".
  return p == pattern.size() || (p + 1 == pattern.size() && pattern[p] == u'*');
}

// A linear search from the oldest local on. Treat the pointer as good only until a local is added
// or removed.
AsmSymbol* AsmEngine::FindLocal(std::u16string_view name) {
  for (LocalSymbol& s : localSymbols_)
    if (s.symbol.name == name) return &s.symbol;
  return nullptr;
}

// The hash must be NameIndex::Hash of this same name; it picks the candidates, and the comparison
// of names decides among equal hashes.
AsmSymbol* AsmEngine::FindGlobal(std::u16string_view name, std::uint32_t hash) {
  const std::int64_t i = symbolIndex_.Find(hash, [&](std::uint32_t v) { return SameName(symbols_[v].name, name); });
  return i < 0 ? nullptr : &symbols_[static_cast<std::size_t>(i)];
}

bool AsmEngine::IsMacro(std::u16string_view name, std::uint32_t hash) const {
  return macroIndex_.Find(hash, [&](std::uint32_t v) { return SameName(macros_[v].name, name); }) >= 0;
}

AsmSymbol* AsmEngine::LookupSymbol(std::u16string_view name, std::uint32_t required) {
  return LookupSymbol(name, NameIndex::Hash(name), required);
}

// Tries the name in the innermost scope first and then further out. With scope "in@out" and name
// "x" the keys are "in@out@x", "out@x" and "x". A hit that lacks a required flag does not end the
// walk.
AsmSymbol* AsmEngine::LookupSymbol(std::u16string_view name, std::uint32_t hash, std::uint32_t required) {
  if (scope_.empty()) {
    // No scope to walk: the name as it is, without building candidates.
    AsmSymbol* hit = localSymbols_.empty() ? nullptr : FindLocal(name);
    if (!hit) hit = FindGlobal(name, hash);
    // A local hides a global of the same name even when it lacks the required flags; the global is
    // not tried then.
    return hit && (hit->flags & required) == required ? hit : nullptr;
  }
  std::u16string_view scope = scope_;
  std::u16string candidate;
  for (;;) {
    std::u16string_view key = name;
    std::uint32_t keyHash = hash;
    if (!scope.empty()) {
      candidate.assign(scope);
      // A scope given as a quoted string may already end in "@"; a second one would make a
      // different key.
      if (scope.back() != u'@') candidate += u'@';
      candidate += name;
      key = candidate;
      keyHash = NameIndex::Hash(key);
      // Deep scopes make every lookup costly: count it as work done.
      work_ += static_cast<std::int64_t>(candidate.size());
    }
    AsmSymbol* hit = localSymbols_.empty() ? nullptr : FindLocal(key);
    if (!hit) hit = FindGlobal(key, keyHash);
    if (hit && (hit->flags & required) == required) return hit;
    // The round with the bare name was the last one.
    if (scope.empty()) return nullptr;
    // Drop the innermost component of the scope.
    const std::size_t at = scope.find(u'@');
    scope = at == std::u16string_view::npos ? std::u16string_view() : scope.substr(at + 1);
  }
}

// Returns 0 when the name is free, otherwise the code of the message it reported. The name must be
// complete with its scope, and the hash must belong to that full form.
int AsmEngine::CheckName(std::u16string_view fullName, std::uint32_t hash, int target, bool checkExisting) {
  if (FindOpcode(fullName) || FindDirective(fullName) || IsFunctionName(fullName))
    return Report(msg::kReserved, {fullName});
  const AsmSymbol* global = FindGlobal(fullName, hash);
  if (target != kTargetSymbols && global) return Report(msg::kUsedFor, {fullName, u"symbol"});
  if (target != kTargetLocals && FindLocal(fullName)) return Report(msg::kUsedFor, {fullName, u"local symbol"});
  if (target != kTargetMacros && IsMacro(fullName, hash)) return Report(msg::kUsedFor, {fullName, u"macro"});
  if (!checkExisting) return 0;
  // The name is taken by a symbol, defined or so far only referred to.
  if (target == kTargetSymbols && global)
    return global->defined ? Report(msg::kSymbolDefined, {fullName}) : Report(msg::kUsedFor, {fullName, u"symbol"});
  if (target == kTargetMacros && IsMacro(fullName, hash)) return Report(msg::kMacroDefined, {fullName});
  if (target == kTargetLocals && FindLocal(fullName)) return Report(msg::kIdentUsed, {fullName});
  return 0;
}

// Patterns before exportFirst_ are passed over. DefineSymbol uses the answer to leave the scope
// off an exported name, so it becomes visible from outside.
bool AsmEngine::IsExported(std::u16string_view name) const {
  for (std::size_t i = exportFirst_; i < exportPatterns_.size(); ++i)
    if (WildcardMatchNoCase(name, exportPatterns_[i])) return true;
  return false;
}

int AsmEngine::DefineSymbol(std::u16string_view name, bool local, std::int32_t value, AsmSymbol** made) {
  return DefineSymbol(name, NameIndex::Hash(name), local, value, made);
}

// A local is kept under its bare name and counts as defined at once. A global gets the scope in
// front unless it is exported, and its defined flag is left to the caller, which also sets the
// zero page flag where it matters.
int AsmEngine::DefineSymbol(std::u16string_view name, std::uint32_t hash, bool local, std::int32_t value,
                            AsmSymbol** made) {
  if (local) {
    // A local may share its name with a global, which it then hides in lookups; CheckName would
    // refuse that, so it is asked only when no such global exists.
    if (!FindGlobal(name, hash)) {
      const int rc = CheckName(name, hash, kTargetLocals, true);
      if (rc) return rc;
    }
    LocalSymbol s;
    // The name lives in a heap array because the view in s.symbol points at it: moving s into the
    // list hands over the array without changing its address.
    s.owned = std::make_unique<char16_t[]>(name.size() + 1);
    std::copy(name.begin(), name.end(), s.owned.get());
    s.symbol.name = std::u16string_view(s.owned.get(), name.size());
    s.symbol.value = value;
    s.symbol.defined = true;
    localSymbols_.push_back(std::move(s));
    // The same names in the same order mean the same: their generation is
    // found again.
    std::uint32_t& known = localGenerations_[{localGeneration_, std::u16string(name)}];
    // A new map entry holds 0, so 0 means this sequence was not met before. If adding "i" in
    // generation 4 gave 7, then after its removal adding "i" again gives 7 once more. Values play
    // no part in it.
    if (!known) known = ++generationCount_;
    // Runs parallel to localSymbols_: entry i is the generation that held before local i was
    // added. Both lists must grow and shrink together.
    generationStack_.push_back(localGeneration_);
    localGeneration_ = known;
    if (made) *made = &localSymbols_.back().symbol;
    return 0;
  }
  std::u16string full;
  std::u16string_view fullName = name;
  std::uint32_t fullHash = hash;
  // In scope "lib" the name "x" is defined as "lib@x"; LookupSymbol builds its keys the same way,
  // so the two must agree on the form.
  if (!scope_.empty() && !IsExported(name)) {
    full = scope_;
    if (full.back() != u'@') full += u'@';
    full += name;
    fullName = full;
    fullHash = NameIndex::Hash(fullName);
  }
  const int rc = CheckName(fullName, fullHash, kTargetSymbols, true);
  if (rc) return rc;
  AsmSymbol& s = symbols_.emplace_back();
  s.index = static_cast<std::uint32_t>(symbols_.size() - 1);
  // The view may point into the temporary full or into the caller's buffer, so the symbol needs
  // its own copy in the pool.
  s.name = namePool_.Add(fullName);
  s.value = value;
  symbolIndex_.Insert(fullHash, static_cast<std::uint32_t>(symbols_.size() - 1));
  if (made) *made = &s;
  return 0;
}

// Searches from the newest local back, so of two with the same name the inner one goes. A name
// that is not there changes nothing.
void AsmEngine::RemoveLocalSymbol(std::u16string_view name) {
  for (std::size_t i = localSymbols_.size(); i-- > 0;) {
    if (localSymbols_[i].symbol.name == name) {
      localSymbols_.erase(localSymbols_.begin() + static_cast<std::ptrdiff_t>(i));
      // Loops end innermost first, so the counter is the last one. Were it
      // not, the names after it would stand in new places: new generations.
      localGeneration_ = generationStack_[i];
      generationStack_.erase(generationStack_.begin() + static_cast<std::ptrdiff_t>(i));
      if (i < generationStack_.size()) {
        // With locals a, b, c, a stack of 0, 1, 2 and generation 3, removing b leaves 0, 2. The 2
        // stood for "a and b" and no longer fits, so it and the current generation get fresh
        // numbers.
        for (std::size_t k = i; k < generationStack_.size(); ++k) generationStack_[k] = ++generationCount_;
        localGeneration_ = ++generationCount_;
      }
      return;
    }
  }
}

// Gives the label the current address in the first pass; the second keeps it. A symbol that exists
// but is not yet defined was referred to earlier and is completed here.
int AsmEngine::DefineLabel(std::u16string_view name) {
  if (pass_ != 0) return 0;
  const std::uint32_t hash = NameIndex::Hash(name);
  // The lookup goes through the outer scopes too, so a label already defined further out is
  // reported as defined again.
  AsmSymbol* sym = LookupSymbol(name, hash, 0);
  const bool zeroPage = pc_ < 256;
  if (!sym) {
    const int rc = DefineSymbol(name, hash, false, pc_, &sym);
    if (rc) return rc;
    sym->zeroPage = zeroPage;
    sym->defined = true;
    // The lines after a label often branch to it.
    lastSymbol_ = sym;
    return 0;
  }
  if (sym->defined) return Report(msg::kSymbolDefined, {name});
  // A size change is reported, but the label still gets its address so that
  // it does not also read as undefined.
  sym->value = pc_;
  sym->defined = true;
  // A symbol noted as outside the zero page that lands at $80 gets here, as does the opposite
  // case.
  if (sym->zeroPage != zeroPage) return Report(msg::kSizeChanged, {name});
  return 0;
}

// Evaluates the expression before touching the symbol, so a faulty one leaves the old value. In
// the second pass a known symbol just takes its new value; otherwise it is defined, or given a new
// value if the rules below allow it.
int AsmEngine::Assign(std::u16string_view name, const char16_t* text) {
  std::uint32_t flags = symflag::kConstant;
  const std::u16string_view kVolatile = u"volatile ";
  if (std::u16string_view(text).substr(0, kVolatile.size()) == kVolatile) {
    flags |= symflag::kVolatile;
    text = SkipBlanks(text + kVolatile.size());
  }
  std::int32_t value = 0;
  const int rc = EvaluateExpression(text, value, nullptr, false, false);
  if (rc) return rc;
  // The expression must use up the whole text; "1 2" is an error.
  if (*text) return Report(msg::kSyntax);
  const std::uint32_t hash = NameIndex::Hash(name);
  AsmSymbol* sym = LookupSymbol(name, hash, 0);
  if (pass_ == 1 && sym) {
    sym->value = value;
    sym->defined = true;
    // The size noted in the first pass has to hold: a symbol that was 255 there and is 256 now is
    // reported. Negative values count as below 256.
    if ((value < 256) != sym->zeroPage) return Report(msg::kSizeChanged, {name});
    return 0;
  }
  // The first pass, or a name the first pass never met (conditional code
  // that differs between the passes): define it here.
  if (!sym) {
    const int r = DefineSymbol(name, hash, false, 0, &sym);
    if (r) return r;
  } else if ((sym->flags & symflag::kConstant) && !(sym->flags & symflag::kVolatile)) {
    return Report(msg::kUsedFor, {name, u"symbol"});
  } else if (!sym->defined || !(sym->flags & symflag::kVolatile) || (value < 256) != sym->zeroPage) {
    // The second pass starts from the last value given and checks the size
    // against it; only a volatile symbol keeping its size reads the same.
    NotFinal();
  }
  // Flags are added and not replaced, so a symbol once declared volatile stays so when a later
  // assignment leaves the word out.
  sym->flags |= flags;
  sym->value = value;
  sym->defined = true;
  sym->zeroPage = value < 256;
  return 0;
}

// .macro: the label names the macro; parameters follow, "..." makes it variadic.
int AsmEngine::DirMacro(const char16_t* label, const char16_t*& cursor, int) {
  if (macroRecording_) return Report(msg::kMacroInMacro, {label});
  AsmMacro* macro = nullptr;
  std::uint32_t index = 0;
  // Only the first pass creates the macro. In the second, macro stays null, and the code below
  // still reads the parameters and steps over the body so that the position ends up behind
  // .endmacro.
  if (pass_ == 0) {
    AsmSymbol* sym = nullptr;
    // The macro takes a name among the symbols as well, with the scope in front, so a label and a
    // macro cannot share one. Its record uses the symbol's pooled name.
    const int rc = DefineSymbol(label, false, 0, &sym);
    if (rc) return rc;
    index = static_cast<std::uint32_t>(macros_.size());
    macros_.emplace_back();
    macro = &macros_.back();
    macro->name = sym->name;
    macro->file = namePool_.Add(fileName_);
    sym->flags |= symflag::kMacro;
    sym->defined = true;
    sym->macroIndex = index;
    macroIndex_.Insert(NameIndex::Hash(sym->name), index);
  }
  const char16_t* p = SkipBlanks(cursor);
  std::vector<std::u16string_view> params;
  bool variadic = false;
  while (*p) {
    // Ends the list, so nothing is read as a parameter after it. Dots followed directly by other
    // text do not count.
    if (p[0] == u'.' && p[1] == u'.' && p[2] == u'.' && (!p[3] || IsSpace(p[3]))) {
      variadic = true;
      p += 3;
      break;
    }
    if (!IsIdentStart(*p)) return Report(msg::kSyntax);
    char16_t name[kIdentChars];
    const int rc = ReadIdentifier(p, name, true, false);
    if (rc) return rc;
    if (params.size() == kMaxMacroParams) return Report(msg::kParamCount, {kMaxMacroParams});
    // A repeated name is reported but still takes its place in the list, and reading goes on.
    for (std::u16string_view earlier : params)
      if (earlier == name) Report(msg::kIdentUsed, {u"parameter"});
    // The buffer is filled anew for each parameter; the macro needs a view that lasts.
    params.push_back(namePool_.Add(name));
    p = SkipBlanks(p);
    if (*p == u',') {
      p = SkipBlanks(p + 1);
      continue;
    }
    // Lets "..." follow the last name without a comma: "a ..." goes back to the test at the top.
    if (!*p || *p == u'.') continue;
    // Two names without a comma: the second is reported and skipped, not added.
    if (IsIdentStart(*p)) {
      char16_t word[kIdentChars];
      const int r = ReadIdentifier(p, word, true, false);
      if (r) return r;
      Report(msg::kSyntaxNear, {word});
      p = SkipBlanks(p);
      continue;
    }
    return Report(msg::kSyntax);
  }
  cursor = p;
  if (macro) {
    macro->parameters = std::move(params);
    macro->variadic = variadic;
    macro->line = CurrentLine();
  }

  // Recording runs the lines one by one with macroRecording_ at 1; DirEndmacro sets it to 2, which
  // ends the loop. The body is then cut out of the text between here and macroBodyEnd_.
  const char16_t* bodyStart = position_;
  macroBodyEnd_ = nullptr;
  macroRecording_ = 1;
  bool ended = false;
  while (macroRecording_ != 2) {
    if (RunLine(u"m") == kEndOfText) {
      ended = true;
      break;
    }
  }
  macroRecording_ = 0;
  if (ended) return Report(msg::kEndOfFile);
  if (macro) {
    // The body runs up to the line feed that ends the line before .endmacro.
    const char16_t* end = macroBodyEnd_;
    while (end > bodyStart && *end != u'\n') --end;
    // With .endmacro right on the next line, the line feed before it lies one unit ahead of
    // bodyStart; the body is then empty.
    if (end < bodyStart) end = bodyStart;
    macro->body.assign(bodyStart, end);
  }
  return 0;
}

int AsmEngine::DirEndmacro(const char16_t*, const char16_t*&, int) {
  if (!macroRecording_) return Report(msg::kEndmacro);
  macroRecording_ = 2;
  // The unit before the line is the line feed that ends the previous one; on the first line of the
  // text there is none to step back to.
  macroBodyEnd_ = lineStart_ > textStart_ ? lineStart_ - 1 : textStart_;
  return 0;
}

// Splits the rest of the line at commas into the frame, checks the count and runs the body.
// Arguments lie one after the other, each ended by a 0: "1,2" gives offsets 0 and 2. Blanks before
// an argument are dropped, those after it are kept. An empty rest means no arguments, while "1,"
// means two, the second empty.
int AsmEngine::CallMacro(std::uint32_t macroIndex, const char16_t* rest) {
  const AsmMacro& macro = macros_[macroIndex];
  if (!Expand(macro.name)) return msg::kSyntaxNear;
  if (macroDepth_ >= kMaxNesting) return StopExpansion(macro.name);
  // One frame per depth, reused by later calls. Each is a separate allocation, so a reference to
  // an outer frame survives when a deeper call makes the list grow.
  if (callFrames_.size() <= static_cast<std::size_t>(callFrameCount_))
    callFrames_.push_back(std::make_unique<MacroCallFrame>());
  MacroCallFrame& frame = *callFrames_[callFrameCount_];
  frame.macro = macroIndex;
  frame.count = 0;

  int rc = 0;
  const char16_t* p = SkipBlanks(rest);
  int used = 0;
  constexpr int kRoom = kLineChars + kMaxMacroParams;
  if (*p) {
    for (;;) {
      p = SkipBlanks(p);
      if (frame.count == kMaxMacroParams) {
        rc = Report(msg::kParamCount, {static_cast<std::int32_t>(macro.parameters.size())});
        break;
      }
      frame.offsets[frame.count++] = used;
      while (*p && *p != u',') {
        // A string is taken whole, so a comma inside it does not start a new argument.
        if (*p == u'"') {
          char16_t* dst = frame.text + used;
          rc = ReadString(p, dst, kRoom - used - 1, true);
          if (rc) break;
          used += static_cast<int>(std::char_traits<char16_t>::length(dst));
          continue;
        }
        // Leaves room for the 0 that ends the argument.
        if (used >= kRoom - 2) {
          rc = Report(msg::kLineTooLong);
          break;
        }
        frame.text[used++] = *p++;
      }
      // The breaks above leave the inner loop only; this one ends the reading.
      if (rc) break;
      frame.text[used++] = 0;
      if (!*p) break;
      ++p;  // the ","
    }
  }
  const int expected = static_cast<int>(macro.parameters.size());
  if (!rc && !macro.variadic && frame.count != expected) rc = Report(msg::kParamCount, {expected});
  if (!rc && macro.variadic && frame.count < expected) rc = Report(msg::kParamAtLeast, {expected});
  if (!rc && !macro.body.empty()) {
    ++callFrameCount_;
    ++macroDepth_;
    // While the body runs, this entry lets .private build a scope that belongs to this call. It
    // must come off again in step with the two counters.
    roundIds_.push_back(MakeRoundId(u'm', -1));
    const int errorsBefore = errorCount_;
    RunMacroText(macro, macroIndex);
    roundIds_.pop_back();
    --macroDepth_;
    --callFrameCount_;
    // Errors inside the body do not become the result of the call; they add this line, so nested
    // calls show the chain from the inside out.
    if (errorCount_ > errorsBefore) Report(msg::kCalledFrom);
  }
  return rc;
}

// Copies the line with the frame's arguments put in. With parameter n given as 5, "lda #@n"
// becomes "lda #5". "@:" vanishes and serves to end a name: "@n@:x" gives "5x". output must hold
// kLineChars units, and its 0 is written only on success.
int AsmEngine::SubstituteParameters(const MacroCallFrame& frame, const char16_t* line, char16_t* output) {
  const AsmMacro& macro = macros_[frame.macro];
  int n = 0;
  auto put = [&](std::u16string_view s) -> bool {
    if (n + static_cast<int>(s.size()) > kLineChars - 1) return false;
    std::copy(s.begin(), s.end(), output + n);
    n += static_cast<int>(s.size());
    return true;
  };
  auto actual = [&](int i) { return std::u16string_view(frame.text + frame.offsets[i]); };
  // Identifiers may contain "@", but here it has to end the name, or "@a@b" would be read as one
  // parameter.
  auto isNameChar = [](char16_t c) { return IsIdentChar(c) && c != u'@'; };
  const char16_t* p = line;
  while (*p) {
    bool fits = true;
    if (*p != u'@') {
      fits = put(std::u16string_view(p, 1));
      ++p;
    } else if (p[1] == u':') {
      p += 2;
    } else if (p[1] == u'@') {
      const char16_t* w = p + 2;
      while (isNameChar(*w)) ++w;
      const std::u16string_view word(p + 2, static_cast<std::size_t>(w - (p + 2)));
      // The number of arguments in this call, including the extra ones of a variadic macro.
      if (word == u"cnt") {
        std::u16string count;
        AppendDecimal(count, frame.count);
        fits = put(count);
        p = w;
      } else if (word == u"par" && *w == u'(') {
        const int close = MatchParen(w, 0);
        if (close < 0) return Report(msg::kSyntax);
        const char16_t* e = w + 1;
        std::int32_t index = 0;
        const int rc = EvaluateExpression(e, index, nullptr, false, true);
        if (rc) return rc;
        // Arguments count from 0 and include those beyond the named parameters, which can be
        // reached only this way.
        if (index < 0 || index >= frame.count) {
          std::u16string what = u"(index ";
          AppendDecimal(what, index);
          what += u')';
          return Report(msg::kUnknownParam, {what});
        }
        fits = put(actual(index));
        p = e;
      } else {
        return Report(msg::kSyntax);
      }
    } else if (isNameChar(p[1])) {
      const char16_t* w = p + 1;
      while (isNameChar(*w)) ++w;
      const std::u16string_view name(p + 1, static_cast<std::size_t>(w - (p + 1)));
      int found = -1;
      for (std::size_t i = 0; i < macro.parameters.size() && found < 0; ++i)
        if (macro.parameters[i] == name) found = static_cast<int>(i);
      if (found < 0 || found >= frame.count) return Report(msg::kUnknownParam, {name});
      fits = put(actual(found));
      p = w;
    } else {
      fits = put(u"@");
      ++p;
    }
    if (!fits) {
      // The text produced so far counts as work even when the line is given up.
      work_ += n;
      return Report(msg::kLineTooLong);
    }
  }
  work_ += n;
  output[n] = 0;
  return 0;
}

AsmEngine::RoundId AsmEngine::MakeRoundId(char16_t kind, std::int64_t round) {
  return RoundId{kind, fileName_, CurrentLine(), round, idCounter_};
}

// Made only when a scope is built from it: most rounds and calls need none.
std::u16string AsmEngine::RoundIdText(const RoundId& r) {
  std::u16string_view base = r.file;
  const std::size_t slash = base.find_last_of(u"/\\");
  if (slash != std::u16string_view::npos) base = base.substr(slash + 1);
  const std::size_t dot = base.rfind(u'.');
  if (dot != std::u16string_view::npos) base = base.substr(0, dot);
  std::u16string id(1, r.kind);
  id += u':';
  id += base;
  id += u':';
  AppendDecimal(id, r.line);
  if (r.round >= 0) {
    id += u'-';
    AppendDecimal(id, r.round);
  }
  id += u':';
  AppendHex(id, static_cast<std::uint32_t>(r.counter), 1, false);
  return id;
}

// Saves the current scope for .public and starts a new one. A quoted name replaces the scope and
// is not nested in the old one; without a name the scope is built from the macro calls and rounds
// now open. Outside of them it is empty, and names stay bare.
int AsmEngine::DirPrivate(const char16_t*, const char16_t*& cursor, int) {
  if (*cursor == u'"') {
    char16_t name[1600];
    const int rc = ReadString(cursor, name, 1600, true);
    if (rc) return rc;
    scopeStack_.push_back(scope_);
    scope_ = name;
    return 0;
  }
  scopeStack_.push_back(scope_);
  // The newest round first, so that the lookup walks from the inside out.
  scope_.clear();
  for (const RoundId& r : roundIds_) {
    const std::u16string id = RoundIdText(r);
    scope_ = scope_.empty() ? id : id + u'@' + scope_;
  }
  return 0;
}

int AsmEngine::DirPublic(const char16_t*, const char16_t*&, int) {
  if (scopeStack_.empty()) return Report(msg::kPublic);
  scope_ = std::move(scopeStack_.back());
  scopeStack_.pop_back();
  return 0;
}

// Reads a comma-separated list with at least one entry. Patterns are added as they are read, so
// those before a faulty one stay in force, and they affect only symbols defined later.
int AsmEngine::DirExport(const char16_t*, const char16_t*& cursor, int) {
  const char16_t* p = cursor;
  for (;;) {
    char16_t pattern[kIdentChars];
    const int rc = ReadIdentifier(p, pattern, true, true);
    if (rc) return rc;
    exportPatterns_.emplace_back(pattern);
    p = SkipBlanks(p);
    if (!*p) break;
    if (*p != u',') return Report(msg::kSyntax);
    p = SkipBlanks(p + 1);
  }
  cursor = p;
  return 0;
}

int AsmEngine::DirImport(const char16_t*, const char16_t*&, int) { return 0; }

}  // namespace kroma
