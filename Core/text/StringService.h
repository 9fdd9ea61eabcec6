// The string service: a static object of the core module, published as
// Services().strings when constructed. Its operations are spread over
// StringService.cpp (object, primitives, wildcards, code pages),
// Formatter.cpp, MessageFormatter.cpp, Scanner.cpp, Encoding.cpp and
// Translate.cpp.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/ICharsetService.h"
#include "Core/interfaces/IQvService.h"
#include "Core/interfaces/IStringService.h"

namespace qv {

// Pointers to the language manager are needed here and nothing more, so a forward declaration is
// enough. Code that calls the manager or drops a reference to it has to include the full
// definition.
struct ILanguageManager;

// The object answers through two interfaces, IStringService and IQvService. The few members that
// override neither, such as BindCharset, BindLanguage and LookupKey, can be reached through the
// concrete type alone.
class StringService final : public QvObject<StringService, Module::Core, IStringService, IQvService> {
 public:
  // Static and constexpr, so the class id can be read without an object at hand.
  static constexpr ComponentDescription kDescription{kClsStringService};

  StringService();
  ~StringService();

  // Start(1) binds the character-set service, Start(2) the language manager;
  // Stop(1) lets both go; Stop(2) does nothing.
  ErrorCode Start(std::int32_t phase) override;
  // After Stop(1) both bound pointers are null again, and LookupKey then answers with the key it
  // was given.
  ErrorCode Stop(std::int32_t phase) override;
  // What Start binds; the service keeps a reference of its own, null unbinds.
  void BindCharset(ICharsetService* charset);
  // It can also be called apart from Start, for example with null, which makes LookupKey hand keys
  // back unchanged.
  void BindLanguage(ILanguageManager* language);

  // --- formatter, message formatter, scanner ---
  std::int32_t Format(char16_t* dst, std::int32_t dstChars, const char16_t* fmt, ...) override;
  // Reading args leaves the caller's va_list indeterminate. A caller that wants to format the same
  // arguments twice, say to retry with a larger buffer, has to take a va_copy first.
  std::int32_t FormatV(char16_t* dst, std::int32_t dstChars, const char16_t* fmt, va_list args) override;
  // Arguments after argFormats pass through the default promotions: a char16_t arrives as an int
  // and a float as a double. The compiler does not check them against the formats.
  ErrorCode FormatMessage(char16_t* dst, std::int32_t dstChars, const char16_t* text, const char16_t* argFormats,
                          ...) override;
  // As with FormatV, args is used up by the call and needs a va_copy to be read again.
  ErrorCode FormatMessageV(char16_t* dst, std::int32_t dstChars, const char16_t* text, const char16_t* argFormats,
                           va_list args) override;
  // The one return value is a 32-bit number, so scanned values can come back only through the
  // variadic arguments. The compiler does not check these against fmt, so a wrong pointer type
  // goes unnoticed.
  std::int32_t Scan(const char16_t* text, const char16_t* fmt, ...) override;
  std::int32_t ScanV(const char16_t* text, const char16_t* fmt, va_list args) override;

  // --- UTF-16 primitives ---
  ErrorCode Cat(char16_t* dst, std::int32_t dstChars, const char16_t* src) override;
  // The result is a non-const pointer although s is const, as with the other Find calls here.
  // Writing through it is valid only when the caller's text is itself writable.
  char16_t* FindChar(const char16_t* s, char16_t ch) override;
  ErrorCode Fill(char16_t* dst, std::int32_t dstChars, char16_t ch, std::int32_t n) override;
  std::int32_t Compare(const char16_t* a, const char16_t* b) override;
  ErrorCode Copy(char16_t* dst, std::int32_t dstChars, const char16_t* src) override;
  // dstChars is the room in dst and n the amount wanted from src. Both are plain 32-bit counts on
  // either side of src, so swapping them compiles without a word.
  ErrorCode CopyN(char16_t* dst, std::int32_t dstChars, const char16_t* src, std::int32_t n) override;
  ErrorCode Move(char16_t* dst, std::int32_t dstChars, const char16_t* src) override;
  ErrorCode MoveRaw(char16_t* dst, std::int32_t dstChars, const char16_t* src, std::int32_t n) override;
  std::int32_t SpanExcept(const char16_t* s, const char16_t* set) override;
  std::int32_t CompareNoCase(const char16_t* a, const char16_t* b) override;
  std::int32_t Length(const char16_t* s) override;
  ErrorCode CatN(char16_t* dst, std::int32_t dstChars, const char16_t* src, std::int32_t n) override;
  std::int32_t CompareN(const char16_t* a, const char16_t* b, std::int32_t n) override;
  ErrorCode CopyNPad(char16_t* dst, std::int32_t dstChars, const char16_t* src, std::int32_t n) override;
  ErrorCode Right(char16_t* dst, std::int32_t dstChars, const char16_t* src, std::int32_t n) override;
  std::int32_t CompareNNoCase(const char16_t* a, const char16_t* b, std::int32_t n, std::int32_t* extra) override;
  char16_t* FindAnyOf(const char16_t* s, const char16_t* set) override;
  char16_t* FindLastChar(const char16_t* s, char16_t ch) override;
  std::int32_t SpanOf(const char16_t* s, const char16_t* set) override;
  char16_t* FindString(const char16_t* s, const char16_t* sub) override;
  ErrorCode ToLower(char16_t* dst, std::int32_t dstChars, const char16_t* src) override;
  ErrorCode ToUpper(char16_t* dst, std::int32_t dstChars, const char16_t* src) override;
  // cursor is a pointer to a pointer, which lets the call hand a position in src back to the
  // caller. Such a position is valid no longer than src.
  ErrorCode Token(char16_t* dst, std::int32_t dstChars, std::int32_t index, const char16_t* src, char16_t sep,
                  const char16_t** cursor) override;
  // There is no separate source text: dst is changed in place. A text of 5 units that takes in 3
  // more needs room for 9, the terminator included.
  ErrorCode Insert(char16_t* dst, std::int32_t dstChars, const char16_t* text, std::int32_t pos) override;
  // The new text comes before the old one. Both parameters have the same type, so swapped
  // arguments compile silently.
  ErrorCode ReplaceAll(char16_t* buf, std::int32_t bufChars, const char16_t* newText,
                       const char16_t* oldText) override;
  // The three trims get no capacity, just writable text. A string literal must not be passed.
  ErrorCode Trim(char16_t* s) override;
  ErrorCode TrimLeft(char16_t* s) override;
  ErrorCode TrimRight(char16_t* s) override;

  // --- 8-bit twins ---
  ErrorCode CatA(char* dst, std::int32_t dstChars, const char* src) override;
  // ch stays 16 bits wide as in the wide call, while FillA and TokenA take a char. Where char is
  // signed, a negative one widens on the way in: the byte 0xE9 arrives as 0xFFE9.
  char* FindCharA(const char* s, char16_t ch) override;
  ErrorCode FillA(char* dst, std::int32_t dstChars, char ch, std::int32_t n) override;
  std::int32_t CompareA(const char* a, const char* b) override;
  ErrorCode CopyA(char* dst, std::int32_t dstChars, const char* src) override;
  ErrorCode CopyNA(char* dst, std::int32_t dstChars, const char* src, std::int32_t n) override;
  ErrorCode MoveA(char* dst, std::int32_t dstChars, const char* src) override;
  ErrorCode MoveRawA(char* dst, std::int32_t dstChars, const char* src, std::int32_t n) override;
  std::int32_t SpanExceptA(const char* s, const char* set) override;
  std::int32_t CompareNoCaseA(const char* a, const char* b) override;
  std::int32_t LengthA(const char* s) override;
  ErrorCode CatNA(char* dst, std::int32_t dstChars, const char* src, std::int32_t n) override;
  std::int32_t CompareNA(const char* a, const char* b, std::int32_t n) override;
  ErrorCode CopyNPadA(char* dst, std::int32_t dstChars, const char* src, std::int32_t n) override;
  ErrorCode RightA(char* dst, std::int32_t dstChars, const char* src, std::int32_t n) override;
  std::int32_t CompareNNoCaseA(const char* a, const char* b, std::int32_t n, std::int32_t* extra) override;
  char* FindAnyOfA(const char* s, const char* set) override;
  char* FindLastCharA(const char* s, char16_t ch) override;
  std::int32_t SpanOfA(const char* s, const char* set) override;
  char* FindStringA(const char* s, const char* sub) override;
  ErrorCode ToLowerA(char* dst, std::int32_t dstChars, const char* src) override;
  ErrorCode ToUpperA(char* dst, std::int32_t dstChars, const char* src) override;
  ErrorCode TokenA(char* dst, std::int32_t dstChars, std::int32_t index, const char* src, char sep,
                   const char** cursor) override;
  ErrorCode InsertA(char* dst, std::int32_t dstChars, const char* text, std::int32_t pos) override;
  ErrorCode ReplaceAllA(char* buf, std::int32_t bufChars, const char* newText, const char* oldText) override;
  ErrorCode TrimA(char* s) override;
  ErrorCode TrimLeftA(char* s) override;
  ErrorCode TrimRightA(char* s) override;

  // --- wildcards and code pages ---
  std::int32_t WildcardMatch(const char16_t* text, const char16_t* pattern) override;
  ErrorCode WideToMultiByte(char* dst, std::int32_t dstBytes, const char16_t* src, std::int32_t* outLen) override;
  // The N form takes the source length in UTF-16 units, while the destination is counted in bytes;
  // the two figures do not measure the same thing.
  ErrorCode WideToMultiByteN(char* dst, std::int32_t dstBytes, const char16_t* src, std::int32_t srcUnits,
                             std::int32_t* outLen) override;
  ErrorCode MultiByteToWide(char16_t* dst, std::int32_t dstChars, const char* src, std::int32_t* outLen) override;
  ErrorCode MultiByteToWideN(char16_t* dst, std::int32_t dstChars, const char* src, std::int32_t srcBytes,
                             std::int32_t* outLen) override;

  // --- encodings, translation, base-2^n ---
  ErrorCode ConvertText(void* dst, std::int32_t dstBytes, TextFormat dstFormat, const char16_t* dstName,
                        const void* src, std::int32_t srcBytes, TextFormat srcFormat, const char16_t* srcName,
                        std::int32_t* outLen) override;
  // dstBytes counts bytes, unlike the dstChars of the UTF-16 primitives: a buffer of 100 units is
  // passed as 200. No written length is reported.
  ErrorCode ToUtf16(void* dst, std::int32_t dstBytes, const void* src, std::int32_t srcBytes, TextFormat srcFormat,
                    const char16_t* srcName) override;
  // Neither the detected format nor its name comes back. A caller who needs them calls
  // DetectEncoding.
  ErrorCode DetectAndToUtf16(void* dst, std::int32_t dstBytes, const void* src, std::int32_t srcBytes) override;
  // The text codec calls this on a sample first and, for some texts, again on the whole contents.
  // The format can carry bits such as kHasBom, so the codec masks it before it goes into a
  // conversion.
  ErrorCode DetectEncoding(const void* buf, std::int32_t bytes, TextFormat* format, char16_t* nameDst,
                           std::int32_t nameChars) override;
  const char16_t* Translate(const char16_t* key) override;
  char16_t* TranslateTo(const char16_t* key, char16_t* dst, std::int32_t dstChars) override;
  const char16_t* ResolveText(const char16_t* s) override;
  char16_t* ResolveTextTo(const char16_t* s, char16_t* dst, std::int32_t dstChars) override;
  std::int32_t DecodeBaseN(const char16_t* text, void* dst, std::int32_t dstLen, std::int32_t mode,
                           std::int32_t* outLen, const char16_t* alphabet) override;
  // Unlike DecodeBaseN this has no outLen, so the return value is the one place for a result.
  std::int32_t EncodeBaseN(const void* src, std::int32_t srcLen, char16_t* dst, std::int32_t dstChars,
                           std::int32_t mode, const char16_t* alphabet) override;

  // The text of a language key: the bound language manager's, else the key itself.
  const char16_t* LookupKey(const char16_t* key);

 private:
  // Returns nothing, so a failure in here cannot reach the caller of Start as a return value.
  void StartLanguage();

  // A raw pointer that nevertheless stands for a counted reference: whatever overwrites it has to
  // release the old one. Null is a normal state, in which LookupKey falls back to the key.
  ILanguageManager* language_ = nullptr;
  // Counted by hand like language_, but bound one phase earlier, so between Start(1) and Start(2)
  // this one can be set while language_ is still null.
  ICharsetService* charset_ = nullptr;
};

// The class's create function: hands out the static object with one more reference.
void CreateStringService(IComponentInfo** out);
// Gives the concrete type, for core code that needs members outside the interfaces.
StringService& TheStringService();

}  // namespace qv
