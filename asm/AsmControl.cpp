// Control directives: conditional and repeated blocks, output placement,
// user errors. The file directives need a file system; without one they
// report the file as unreadable.

#include "asm/AsmEngine.h"

namespace kroma {

namespace {

// Moves the cursor behind the rest of the line.
void ConsumeRest(const char16_t*& cursor) { cursor += std::char_traits<char16_t>::length(cursor); }

}  // namespace

int AsmEngine::DirAlign(const char16_t*, const char16_t*&, int) { return Report(msg::kSyntax); }

int AsmEngine::DirOffs(const char16_t*, const char16_t*& cursor, int) {
  std::int32_t value = 0;
  // A failed expression returns before offs_ changes. On success offs_ is stored first, so
  // SetProgramCounter already sees the new offset when it is given the unchanged pc_.
  const int rc = EvaluateExpression(cursor, value, nullptr, false, false);
  if (rc) return rc;
  offs_ = value;
  SetProgramCounter(pc_);
  return 0;
}

int AsmEngine::DirStart(const char16_t*, const char16_t*& cursor, int) {
  std::int32_t value = 0;
  const int rc = EvaluateExpression(cursor, value, nullptr, false, false);
  if (rc) return rc;
  startAddress_ = value;
  return 0;
}

int AsmEngine::DirError(const char16_t*, const char16_t*& cursor, int) {
  // The rest of the line is the message. It is consumed afterwards and 0 is returned, since the
  // error has already been reported.
  Report(msg::kUserError, {cursor});
  ConsumeRest(cursor);
  return 0;
}

int AsmEngine::DirVirtual(const char16_t*, const char16_t*& cursor, int) {
  char16_t word[kIdentChars];
  // The word is read through a copy, so the cursor moves only when "on" or "off" is accepted.
  const char16_t* p = cursor;
  if (ReadIdentifier(p, word, false, false) == 0) {
    const std::u16string_view w(word);
    if (w == u"on") {
      // A depth and not a flag, so sections nest: after two "on" lines, one "off" leaves the depth
      // at 1. An "off" at depth 0 falls through to the syntax error.
      ++virtualDepth_;
      cursor = p;
      return 0;
    }
    if (w == u"off" && virtualDepth_ > 0) {
      --virtualDepth_;
      SetProgramCounter(pc_);
      cursor = p;
      return 0;
    }
  }
  return Report(msg::kSyntax);
}

int AsmEngine::DirIf(const char16_t*, const char16_t*& cursor, int) {
  std::int32_t value = 0;
  const int rc = EvaluateExpression(cursor, value, nullptr, false, false);
  if (rc) return rc;
  return RunIf(value);
}

// Runs the whole block inside the directive's own call: it pulls line after line through RunLine,
// and DirElse and DirEndif answer through ifState_ (2 and 3). A nested "if" is a recursive call,
// bounded by kMaxNesting.
int AsmEngine::RunIf(std::int32_t value) {
  const bool saved = condition_;
  if (blockDepth_ >= kMaxNesting) return Report(msg::kSyntaxNear, {u"if"});
  ++blockDepth_;
  // Inside a skipped block `saved` is false, which keeps both branches off: the flip at "else" is
  // also masked with it.
  condition_ = value != 0 && saved;
  bool elseSeen = false;
  for (;;) {
    // Set anew before every line, because a nested "if" leaves the state at 0 when it returns, and
    // an "else" after it would then be refused.
    ifState_ = 1;
    // A skipped branch still goes through RunLine, since its "else" and "endif" have to reach
    // their handlers for this loop to move on.
    if (RunLine(condition_ ? nullptr : u"i") == kEndOfText) {
      Report(msg::kEndOfFile);
      break;
    }
    if (ifState_ == 2) {
      if (elseSeen) {
        // A second "else" is reported but does not flip the condition again.
        Report(msg::kElse);
      } else {
        elseSeen = true;
        condition_ = !condition_ && saved;
      }
    } else if (ifState_ == 3) {
      break;
    }
  }
  --blockDepth_;
  ifState_ = 0;
  condition_ = saved;
  return 0;
}

int AsmEngine::DirElse(const char16_t*, const char16_t*&, int) {
  if (ifState_ == 0) return Report(msg::kElse);
  ifState_ = 2;
  return 0;
}

int AsmEngine::DirEndif(const char16_t*, const char16_t*&, int) {
  if (ifState_ == 0) return Report(msg::kEndif);
  ifState_ = 3;
  return 0;
}

// Cuts a trailing ": name" off a loop line and returns the name (empty when none).
void AsmEngine::ReadLoopCounter(char16_t* rest, std::u16string& counter) {
  // Works from the right end: skips spaces, then takes the last word, then looks for a colon
  // before it. "4 : i" yields the counter "i" and leaves "4 " as the expression.
  int end = static_cast<int>(std::char_traits<char16_t>::length(rest));
  while (end > 0 && IsSpace(rest[end - 1])) --end;
  int word = end;
  while (word > 0 && IsIdentChar(rest[word - 1])) --word;
  if (word == end || !IsIdentStart(rest[word])) return;
  int colon = word;
  while (colon > 0 && IsBlank(rest[colon - 1])) --colon;
  // Without a colon the last word belongs to the expression, so the line stays whole.
  if (colon == 0 || rest[colon - 1] != u':') return;
  counter.assign(rest + word, rest + end);
  rest[colon - 1] = 0;
}

// Runs lines until the block's end directive sets `state` to 2; false when
// the text ended first (reported).
bool AsmEngine::RunBody(int& state, const char16_t* skipClasses) {
  do {
    // `state` is the caller's repState_ or forState_. A nested loop of the same kind resets it to
    // 0 on its way out, so it is set again before each line.
    state = 1;
    if (RunLine(skipClasses) == kEndOfText) {
      Report(msg::kEndOfFile);
      return false;
    }
  } while (state != 2);
  return true;
}

void AsmEngine::SetCounter(const std::u16string& counter, std::int32_t value) {
  if (counter.empty()) return;
  // The symbol must already exist; DefineSymbol made it before the first round.
  for (LocalSymbol& s : localSymbols_)
    if (s.symbol.name == counter) s.symbol.value = value;
}

int AsmEngine::DirRep(const char16_t*, const char16_t*& cursor, int) {
  const bool skipped = inSkip_;
  char16_t rest[kLineChars];
  // Works on a copy because cutting off the counter writes a zero into the text. The line must fit
  // kLineChars with its terminator.
  std::char_traits<char16_t>::copy(rest, cursor, std::char_traits<char16_t>::length(cursor) + 1);
  std::u16string counter;
  ReadLoopCounter(rest, counter);
  const char16_t* p = rest;
  std::int32_t count = 0;
  int rc = EvaluateExpression(p, count, nullptr, false, false);
  if (rc) return rc;
  if (*SkipSpace(p)) return Report(msg::kSyntax);
  ConsumeRest(cursor);
  if (blockDepth_ >= kMaxNesting) return Report(msg::kSyntaxNear, {u"rep"});
  if (!counter.empty()) {
    // The counter is defined only after the syntax and nesting checks, so their early returns
    // leave no symbol behind.
    rc = DefineSymbol(counter, true, 0, nullptr);
    if (rc) return rc;
  }
  ++blockDepth_;
  // A count of 0 or less runs no round: the body is passed over once.
  const bool skip = skipped || count <= 0;
  // A count of 3 gives rounds 0, 1 and 2, while 0 gives a single skipped one, needed to get
  // position_ past the "endrep".
  const std::int32_t rounds = skip ? 1 : count;
  const char16_t* body = position_;
  ++loopDepth_;
  // Rounds after the first start where the one before ended: the line there
  // is counted once.
  const char16_t* idAt = nullptr;
  RoundId id{};
  for (std::int32_t i = 0; i < rounds; ++i) {
    // Must be tested before position_ goes back to the body. If all rounds end at the same spot,
    // three rounds call MakeRoundId twice: for the first, and for the second, whose id the third
    // reuses.
    if (position_ != idAt) {
      idAt = position_;
      id = MakeRoundId(u'r', i);
    }
    id.round = i;
    id.counter = idCounter_;
    roundIds_.push_back(id);
    position_ = body;
    SetCounter(counter, i);
    // Past the budget the body is still passed over, to find its end.
    const bool go = Expand(u"rep");
    const bool ok = RunBody(repState_, skip || !go ? u"r" : nullptr);
    // Popped before the break, so roundIds_ stays balanced even when the text ended early.
    roundIds_.pop_back();
    if (!ok || !go) break;
  }
  --loopDepth_;
  --blockDepth_;
  repState_ = 0;
  if (!counter.empty()) RemoveLocalSymbol(counter);
  return 0;
}

int AsmEngine::DirEndrep(const char16_t*, const char16_t*&, int) {
  if (repState_ == 0) return Report(msg::kEndrep);
  repState_ = 2;
  return 0;
}

int AsmEngine::DirFor(const char16_t*, const char16_t*& cursor, int) {
  const bool skipped = inSkip_;
  char16_t rest[kLineChars];
  std::char_traits<char16_t>::copy(rest, cursor, std::char_traits<char16_t>::length(cursor) + 1);
  std::u16string counter;
  ReadLoopCounter(rest, counter);
  const char16_t* p = rest;
  std::int32_t start = 0, end = 0, step = 0;
  int rc = EvaluateExpression(p, start, nullptr, true, false);
  if (rc) return rc;
  if (*p != u',') return Report(msg::kSyntax);
  ++p;
  rc = EvaluateExpression(p, end, nullptr, true, false);
  if (rc) return rc;
  if (*p != u',') return Report(msg::kSyntax);
  ++p;
  rc = EvaluateExpression(p, step, nullptr, false, false);
  if (rc) return rc;
  if (*SkipSpace(p)) return Report(msg::kSyntax);
  ConsumeRest(cursor);
  if (blockDepth_ >= kMaxNesting) return Report(msg::kSyntaxNear, {u"for"});
  if (!counter.empty()) {
    rc = DefineSymbol(counter, true, 0, nullptr);
    if (rc) return rc;
  }
  ++blockDepth_;
  // start = end runs once with that value; a step of 0 or one pointing away
  // from the end passes over the body once.
  const bool once = start == end;
  // For 1, 5, -1 the two comparisons differ, so the step becomes 0 and the body is skipped. For 5,
  // 1, -2 they agree and the counter takes 5, 3 and 1.
  if (!once && (start < end) != (step > 0)) step = 0;
  const bool skip = skipped || (!once && step == 0);
  const char16_t* body = position_;
  ++loopDepth_;
  // 64 bits wide so that adding the step near the limits of a 32-bit number cannot wrap and miss
  // the end test.
  for (std::int64_t value = start;;) {
    position_ = body;
    SetCounter(counter, static_cast<std::int32_t>(value));
    const bool go = Expand(u"for");
    if (!RunBody(forState_, skip || !go ? u"r" : nullptr)) break;
    if (once || skip || !go) break;
    value += step;
    // The end value is included but need not be hit: 1, 6, 2 runs with 1, 3 and 5, and stops at 7.
    if (start < end ? value > end : value < end) break;
  }
  --loopDepth_;
  --blockDepth_;
  forState_ = 0;
  if (!counter.empty()) RemoveLocalSymbol(counter);
  return 0;
}

// Asked before each round. Reaching a limit exactly still passes. The first time one is exceeded
// it is reported and expansionStopped_ is set, so later calls refuse silently; if both are
// exceeded, the work limit is named.
bool AsmEngine::Expand(std::u16string_view what) {
  if (expansionStopped_) return false;
  if (work_ <= workLimit_ && passBytes_ <= kMaxPassBytes) return true;
  expansionStopped_ = true;
  std::u16string limit;
  if (work_ > workLimit_) {
    AppendDecimal(limit, workLimit_);
    limit += u" units of work";
  } else {
    AppendDecimal(limit, kMaxPassBytes);
    limit += u" bytes of output";
  }
  Report(msg::kPassLimit, {what, limit});
  return false;
}

int AsmEngine::StopExpansion(std::u16string_view what) {
  // Sets the flag Expand tests first, so later rounds are refused without a second message about a
  // limit.
  expansionStopped_ = true;
  return Report(msg::kSyntaxNear, {what});
}

int AsmEngine::DirEndfor(const char16_t*, const char16_t*&, int) {
  if (forState_ == 0) return Report(msg::kEndfor);
  // 2 is the value RunBody waits for; 0 means no "for" is collecting lines.
  forState_ = 2;
  return 0;
}

}  // namespace kroma
