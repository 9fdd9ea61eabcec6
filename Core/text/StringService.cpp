/*
 * One static StringService offers text functions through Services().strings, where its constructor
 * puts it. Start binds a character-set service in phase 1 and Stop releases it. The primitives
 * forward straight to strprim, in a UTF-16 and an 8-bit form. Only the UTF-16 case functions and
 * the code page conversions use charset_: without it the first fold ASCII alone and the second
 * return kNotSupported. Wildcard matching is done here and needs no other service.
 */
#include "Core/text/StringService.h"
#include "Core/base/QvObject.h"

#include "Core/base/CoreObjects.h"
#include "Core/base/KernelHooks.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/text/CharsetService.h"
#include "Core/text/StringPrimitives.h"

namespace qv {

namespace {
StringService g_stringService;
}  // namespace

StringService& TheStringService() { return g_stringService; }

void CreateStringService(IComponentInfo** out) {
  // No object is created: each caller gets the same static service and one more reference to it.
  g_stringService.AddRef();
  *out = g_stringService.Descriptor();
}

StringService::StringService() { Services().strings = this; }

StringService::~StringService() {
  if (Services().strings == this) Services().strings = nullptr;
}

void StringService::BindCharset(ICharsetService* charset) {
  // The new reference is taken before the old one is given up, so binding the service already
  // bound cannot drop its last reference in between. Null only unbinds.
  if (charset) charset->AddRef();
  if (charset_) charset_->Release();
  charset_ = charset;
}

ErrorCode StringService::Start(std::int32_t phase) {
  if (phase == 1) {
    // Creation failures leave the service unbound and are not reported.
    QvPtr<IComponentInfo> info;
    CreateCoreObject(kClsCharsetService, info.Out());
    // BindCharset takes its own reference, so the binding does not rest on the pointers held here.
    // After a failed creation charset_ is null, and the calls that test it take their other
    // branch.
    BindCharset(QueryAs<ICharsetService>(info.Get()).Get());
  } else if (phase == 2) {
    StartLanguage();
  }
  return err::kOk;
}

ErrorCode StringService::Stop(std::int32_t phase) {
  if (phase == 1) {
    BindLanguage(nullptr);
    BindCharset(nullptr);
  }
  return err::kOk;
}

// --- UTF-16 primitives -----------------------------------------------------

ErrorCode StringService::Cat(char16_t* dst, std::int32_t dstChars, const char16_t* src) {
  return strprim::Cat(dst, dstChars, src);
}
char16_t* StringService::FindChar(const char16_t* s, char16_t ch) { return strprim::FindChar(s, ch); }
ErrorCode StringService::Fill(char16_t* dst, std::int32_t dstChars, char16_t ch, std::int32_t n) {
  return strprim::Fill(dst, dstChars, ch, n);
}
// Both texts are read at once and there is no error code to return, so the caller must rule out
// null. The forwarding calls that return an ErrorCode, other than Token, leave that test to
// strprim.
std::int32_t StringService::Compare(const char16_t* a, const char16_t* b) { return strprim::Compare(a, b); }
ErrorCode StringService::Copy(char16_t* dst, std::int32_t dstChars, const char16_t* src) {
  return strprim::Copy(dst, dstChars, src);
}
ErrorCode StringService::CopyN(char16_t* dst, std::int32_t dstChars, const char16_t* src, std::int32_t n) {
  return strprim::CopyN(dst, dstChars, src, n);
}
ErrorCode StringService::Move(char16_t* dst, std::int32_t dstChars, const char16_t* src) {
  return strprim::Move(dst, dstChars, src);
}
ErrorCode StringService::MoveRaw(char16_t* dst, std::int32_t dstChars, const char16_t* src, std::int32_t n) {
  return strprim::MoveRaw(dst, dstChars, src, n);
}
std::int32_t StringService::SpanExcept(const char16_t* s, const char16_t* set) {
  return strprim::SpanExcept(s, set);
}
std::int32_t StringService::Length(const char16_t* s) { return strprim::Length(s); }
ErrorCode StringService::CatN(char16_t* dst, std::int32_t dstChars, const char16_t* src, std::int32_t n) {
  return strprim::CatN(dst, dstChars, src, n);
}
std::int32_t StringService::CompareN(const char16_t* a, const char16_t* b, std::int32_t n) {
  return strprim::CompareN(a, b, n);
}
ErrorCode StringService::CopyNPad(char16_t* dst, std::int32_t dstChars, const char16_t* src, std::int32_t n) {
  return strprim::CopyNPad(dst, dstChars, src, n);
}
ErrorCode StringService::Right(char16_t* dst, std::int32_t dstChars, const char16_t* src, std::int32_t n) {
  return strprim::Right(dst, dstChars, src, n);
}
char16_t* StringService::FindAnyOf(const char16_t* s, const char16_t* set) { return strprim::FindAnyOf(s, set); }
char16_t* StringService::FindLastChar(const char16_t* s, char16_t ch) { return strprim::FindLastChar(s, ch); }
std::int32_t StringService::SpanOf(const char16_t* s, const char16_t* set) { return strprim::SpanOf(s, set); }
char16_t* StringService::FindString(const char16_t* s, const char16_t* sub) { return strprim::FindString(s, sub); }
ErrorCode StringService::Insert(char16_t* dst, std::int32_t dstChars, const char16_t* text, std::int32_t pos) {
  return strprim::Insert(dst, dstChars, text, pos);
}
ErrorCode StringService::ReplaceAll(char16_t* buf, std::int32_t bufChars, const char16_t* newText,
                                    const char16_t* oldText) {
  return strprim::ReplaceAll(buf, bufChars, newText, oldText);
}
ErrorCode StringService::Trim(char16_t* s) { return strprim::Trim(s); }
ErrorCode StringService::TrimLeft(char16_t* s) { return strprim::TrimLeft(s); }
ErrorCode StringService::TrimRight(char16_t* s) { return strprim::TrimRight(s); }

ErrorCode StringService::Token(char16_t* dst, std::int32_t dstChars, std::int32_t index, const char16_t* src,
                               char16_t sep, const char16_t** cursor) {
  // strprim::Token clears dst and follows *cursor without tests of its own, so the arguments are
  // tested here. A null *cursor passes with index 0, where it is only written; that is the way to
  // begin a scan.
  if (!dst || !src || dstChars <= 0 || index < 0 || (cursor && index != 0 && !*cursor)) return err::kInvalidArg;
  return strprim::Token(dst, dstChars, index, src, sep, cursor);
}

// Without a character-set service the case operations fold ASCII only.
std::int32_t StringService::CompareNoCase(const char16_t* a, const char16_t* b) {
  if (!a || !b) return RecordError(err::kInvalidArg);
  // The terminators are counted in, so a text that is the start of the other differs at its end:
  // "ab" and "abc" give 3 and 4, the fallback compares 3 units, and there 0 meets "c" and the
  // result is -1.
  const std::int32_t la = strprim::Length(a) + 1, lb = strprim::Length(b) + 1;
  if (!charset_) return strprim::CompareFolded(a, b, la < lb ? la : lb, strprim::AsciiLower<char16_t>);
  return charset_->CompareNoCase(1, a, la, b, lb, nullptr);
}

std::int32_t StringService::CompareNNoCase(const char16_t* a, const char16_t* b, std::int32_t n,
                                           std::int32_t* extra) {
  if (!a || !b) return RecordError(err::kInvalidArg);
  if (extra) *extra = 1;
  if (n <= 0) return 0;
  // Terminators take part, but nothing past them or past n is read.
  const std::int32_t la = strprim::BoundedLength(a, n), lb = strprim::BoundedLength(b, n);
  // A text that ends within n counts its terminator, a longer one is cut at n: with n 4, "ab"
  // gives 3 and "abcdef" gives 4. The smaller count is enough for the fallback, since the
  // terminator of "ab" is in it.
  const std::int32_t ca = la < n ? la + 1 : n, cb = lb < n ? lb + 1 : n;
  if (!charset_) return strprim::CompareFolded(a, b, ca < cb ? ca : cb, strprim::AsciiLower<char16_t>);
  return charset_->CompareNoCase(1, a, ca, b, cb, nullptr);
}

ErrorCode StringService::ToLower(char16_t* dst, std::int32_t dstChars, const char16_t* src) {
  if (!dst || !src) return RecordError(err::kInvalidArg);
  if (!charset_) return RecordError(strprim::MapCopy(dst, dstChars, src, strprim::AsciiLower<char16_t>));
  // The service takes the size by pointer, so a local copy is passed. The + 1 makes the terminator
  // part of the units to map. Its result is returned as it is, while the fallback above records
  // its own.
  std::int32_t room = dstChars;
  return charset_->ToLower(dst, &room, src, strprim::Length(src) + 1);
}

ErrorCode StringService::ToUpper(char16_t* dst, std::int32_t dstChars, const char16_t* src) {
  if (!dst || !src) return RecordError(err::kInvalidArg);
  if (!charset_) return RecordError(strprim::MapCopy(dst, dstChars, src, strprim::AsciiUpper<char16_t>));
  std::int32_t room = dstChars;
  return charset_->ToUpper(dst, &room, src, strprim::Length(src) + 1);
}

// --- 8-bit twins -------------------------------------------------------------

ErrorCode StringService::CatA(char* dst, std::int32_t dstChars, const char* src) {
  return strprim::Cat(dst, dstChars, src);
}
char* StringService::FindCharA(const char* s, char16_t ch) {
  // Without this test the cast would keep the low byte alone, and a search for 0x141 would find
  // 0x41, the letter A.
  if (ch > 0xFF) return nullptr;
  return strprim::FindChar(s, static_cast<char>(ch));
}
ErrorCode StringService::FillA(char* dst, std::int32_t dstChars, char ch, std::int32_t n) {
  return strprim::Fill(dst, dstChars, ch, n);
}
std::int32_t StringService::CompareA(const char* a, const char* b) { return strprim::Compare(a, b); }
ErrorCode StringService::CopyA(char* dst, std::int32_t dstChars, const char* src) {
  return strprim::Copy(dst, dstChars, src);
}
ErrorCode StringService::CopyNA(char* dst, std::int32_t dstChars, const char* src, std::int32_t n) {
  return strprim::CopyN(dst, dstChars, src, n);
}
ErrorCode StringService::MoveA(char* dst, std::int32_t dstChars, const char* src) {
  return strprim::Move(dst, dstChars, src);
}
ErrorCode StringService::MoveRawA(char* dst, std::int32_t dstChars, const char* src, std::int32_t n) {
  return strprim::MoveRaw(dst, dstChars, src, n);
}
std::int32_t StringService::SpanExceptA(const char* s, const char* set) { return strprim::SpanExcept(s, set); }
std::int32_t StringService::CompareNoCaseA(const char* a, const char* b) {
  return strprim::CompareFolded(a, b, 0x7FFFFFFF, strprim::AsciiLower<char>);
}
std::int32_t StringService::LengthA(const char* s) { return strprim::Length(s); }
ErrorCode StringService::CatNA(char* dst, std::int32_t dstChars, const char* src, std::int32_t n) {
  return strprim::CatN(dst, dstChars, src, n);
}
std::int32_t StringService::CompareNA(const char* a, const char* b, std::int32_t n) {
  return strprim::CompareN(a, b, n);
}
ErrorCode StringService::CopyNPadA(char* dst, std::int32_t dstChars, const char* src, std::int32_t n) {
  return strprim::CopyNPad(dst, dstChars, src, n);
}
ErrorCode StringService::RightA(char* dst, std::int32_t dstChars, const char* src, std::int32_t n) {
  return strprim::Right(dst, dstChars, src, n);
}
std::int32_t StringService::CompareNNoCaseA(const char* a, const char* b, std::int32_t n, std::int32_t* extra) {
  if (!a || !b) return RecordError(err::kInvalidArg);
  // extra here is an expected count: a different n fails at once.
  if (extra && *extra != n) return -1;
  // An n of 0 or less compares nothing and gives 0. Unlike in CompareNNoCase, extra is only read
  // and never written.
  return strprim::CompareFolded(a, b, n, strprim::AsciiLower<char>);
}
char* StringService::FindAnyOfA(const char* s, const char* set) { return strprim::FindAnyOf(s, set); }
char* StringService::FindLastCharA(const char* s, char16_t ch) {
  if (ch > 0xFF) return nullptr;
  return strprim::FindLastChar(s, static_cast<char>(ch));
}
std::int32_t StringService::SpanOfA(const char* s, const char* set) { return strprim::SpanOf(s, set); }
char* StringService::FindStringA(const char* s, const char* sub) { return strprim::FindString(s, sub); }
ErrorCode StringService::ToLowerA(char* dst, std::int32_t dstChars, const char* src) {
  if (!dst || !src) return RecordError(err::kInvalidArg);
  return strprim::MapCopy(dst, dstChars, src, strprim::AsciiLower<char>);
}
ErrorCode StringService::ToUpperA(char* dst, std::int32_t dstChars, const char* src) {
  if (!dst || !src) return RecordError(err::kInvalidArg);
  return strprim::MapCopy(dst, dstChars, src, strprim::AsciiUpper<char>);
}
ErrorCode StringService::TokenA(char* dst, std::int32_t dstChars, std::int32_t index, const char* src, char sep,
                                const char** cursor) {
  if (!dst || !src) return err::kInvalidArg;
  // The results differ from Token: no room gives kBufferTooSmall instead of kInvalidArg, and a
  // negative index counts as a missing field with dst cleared. The size test must come before
  // dst[0] is written.
  if (dstChars <= 0) return err::kBufferTooSmall;
  if (index < 0) {
    dst[0] = 0;
    return err::kFileNotFound;
  }
  if (cursor && index != 0 && !*cursor) return err::kInvalidArg;
  return strprim::Token(dst, dstChars, index, src, sep, cursor);
}
ErrorCode StringService::InsertA(char* dst, std::int32_t dstChars, const char* text, std::int32_t pos) {
  return strprim::Insert(dst, dstChars, text, pos);
}
ErrorCode StringService::ReplaceAllA(char* buf, std::int32_t bufChars, const char* newText, const char* oldText) {
  return strprim::ReplaceAll(buf, bufChars, newText, oldText);
}
ErrorCode StringService::TrimA(char* s) { return strprim::Trim(s); }
ErrorCode StringService::TrimLeftA(char* s) { return strprim::TrimLeft(s); }
ErrorCode StringService::TrimRightA(char* s) { return strprim::TrimRight(s); }

// --- wildcards -----------------------------------------------------------------

namespace {

// Matches one text unit against the pattern element at p ("?", a "[...]" set
// or a literal) and sets *next past the element.
bool MatchElement(const char16_t* pattern, std::int32_t p, char16_t c, std::int32_t* next) {
  if (pattern[p] == u'?') {
    *next = p + 1;
    return true;
  }
  if (pattern[p] == u'[') {
    // Every unit up to and including the next "]" is a member; a "[" that is
    // never closed is a literal.
    std::int32_t q = p + 1;
    while (pattern[q] && pattern[q] != u']') ++q;
    if (pattern[q]) {
      *next = q + 1;
      // The loop runs to q itself, so "]" belongs to every set: "[ab]" takes a, b or ]. There are
      // no ranges, and "[a-c]" takes a, -, c or ] but not b.
      for (std::int32_t k = p + 1; k <= q; ++k) {
        if (pattern[k] == c) return true;
      }
      return false;
    }
  }
  *next = p + 1;
  return pattern[p] == c;
}

}  // namespace

// A "*" takes at least one unit, except the pattern's last "*", which may take
// none. The last star passed is where a mismatch resumes, one unit further on.
std::int32_t StringService::WildcardMatch(const char16_t* text, const char16_t* pattern) {
  if (!text || !pattern) {
    RecordError(err::kInvalidArg);
    return 0;
  }
  const std::int32_t n = strprim::Length(pattern);
  // starP is the pattern index just after the last star passed, and starT the text index from
  // which the pattern part behind it was last tried. starP stays -1 until a star is passed, so a
  // mismatch before that is final.
  std::int32_t t = 0, p = 0, starP = -1, starT = 0;
  bool matched = true;
  while (text[t]) {
    if (p < n && pattern[p] == u'*') {
      // The last star takes whatever is left, so the scan stops with text remaining, which the
      // test after the loop leaves as a match.
      if (p == n - 1) break;
      ++t;  // the one unit a star always takes
      starP = ++p;
      starT = t;
      continue;
    }
    std::int32_t next = 0;
    if (p < n && MatchElement(pattern, p, text[t], &next)) {
      ++t;
      p = next;
      continue;
    }
    if (starP < 0) {
      matched = false;
      break;
    }
    // For "a*bc" on "abbbc" the star takes unit 1 and b matches unit 2, then c fails on unit 3.
    // The scan returns to the b with t 3, and b and c match units 3 and 4. A used-up pattern with
    // text left comes here too.
    p = starP;
    t = ++starT;
  }
  // The text is used up, so the pattern must be as well, save for a last star that takes nothing:
  // "ab*" matches "ab", but "a*b" does not, since its star has taken the b.
  if (matched && !text[t]) matched = p == n || (p == n - 1 && pattern[p] == u'*');
  // Null arguments return 0 as a match does, so the recorded code is what tells the two apart.
  RecordError(err::kOk);
  return matched ? 0 : 1;
}

// --- code pages ----------------------------------------------------------------

ErrorCode StringService::WideToMultiByte(char* dst, std::int32_t dstBytes, const char16_t* src,
                                         std::int32_t* outLen) {
  if (!dst || !src || dstBytes <= 0) return RecordError(err::kInvalidArg);
  const std::int32_t len = strprim::Length(src);
  // Goes in as the room and comes back as the bytes written. One byte is held back for the
  // terminator: with dstBytes 4 the converter may write 3.
  std::int32_t count = dstBytes - 1;
  ErrorCode e = charset_ ? charset_->FromUnicode(dst, &count, src, len, 0, '?', nullptr) : err::kNotSupported;
  // A missing service and a failed conversion end the same way: dst is empty and outLen is
  // untouched.
  if (e != err::kOk) {
    dst[0] = 0;
    return RecordError(e);
  }
  dst[count] = 0;
  if (outLen) *outLen = count;
  // Bytes written are held against units given: 5 units that yield 3 bytes return kBufferTooSmall,
  // with the text already terminated and outLen set to 3.
  return RecordError(count < len ? err::kBufferTooSmall : err::kOk);
}

ErrorCode StringService::WideToMultiByteN(char* dst, std::int32_t dstBytes, const char16_t* src,
                                          std::int32_t srcUnits, std::int32_t* outLen) {
  if (!dst || !src || dstBytes <= 0 || srcUnits < 0) return RecordError(err::kInvalidArg);
  // All of dst is offered and no terminator is added, so outLen is how the caller learns where the
  // result ends. src is not measured either, so zero units within srcUnits reach the converter.
  std::int32_t count = dstBytes;
  ErrorCode e = charset_ ? charset_->FromUnicode(dst, &count, src, srcUnits, 0, '?', nullptr) : err::kNotSupported;
  if (e != err::kOk) {
    dst[0] = 0;
    return RecordError(e);
  }
  if (outLen) *outLen = count;
  return RecordError(count < srcUnits ? err::kBufferTooSmall : err::kOk);
}

ErrorCode StringService::MultiByteToWide(char16_t* dst, std::int32_t dstChars, const char* src,
                                         std::int32_t* outLen) {
  if (!dst || !src || dstChars <= 0) return RecordError(err::kInvalidArg);
  const std::int32_t len = strprim::Length(src);
  std::int32_t count = dstChars - 1;
  ErrorCode e = charset_ ? charset_->ToUnicode(dst, &count, src, len, 0, nullptr) : err::kNotSupported;
  if (e != err::kOk) {
    dst[0] = 0;
    return RecordError(e);
  }
  dst[count] = 0;
  if (outLen) *outLen = count;
  return RecordError(count < len ? err::kBufferTooSmall : err::kOk);
}

ErrorCode StringService::MultiByteToWideN(char16_t* dst, std::int32_t dstChars, const char* src,
                                          std::int32_t srcBytes, std::int32_t* outLen) {
  if (!dst || !src || dstChars <= 0 || srcBytes < 0) return RecordError(err::kInvalidArg);
  // As in WideToMultiByteN, nothing is held back and nothing ends the text; only a failed
  // conversion writes a zero here, to dst[0].
  std::int32_t count = dstChars;
  ErrorCode e = charset_ ? charset_->ToUnicode(dst, &count, src, srcBytes, 0, nullptr) : err::kNotSupported;
  if (e != err::kOk) {
    dst[0] = 0;
    return RecordError(e);
  }
  if (outLen) *outLen = count;
  return RecordError(count < srcBytes ? err::kBufferTooSmall : err::kOk);
}

}  // namespace qv
