// The string service: bounded UTF-16 and 8-bit text operations, the formatter,
// message formatter and scanner, encodings, language-key translation and
// base-2^n codecs. Reached through Services().strings.
#pragma once

#include <cstdarg>

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

constexpr ClassId kClsStringService = 0xd41c422eb21eb01dULL;
constexpr ClassId kIidStringService = 0xd41c422eb21eb01dULL;

// A text encoding: line end, unit width, byte order and detection bits,
// paired with an encoding name of at most 15 units.
using TextFormat = std::uint32_t;

namespace textformat {
constexpr TextFormat kNone = 0;
constexpr TextFormat kLf = 0x0001;
constexpr TextFormat kCrLf = 0x0002;
constexpr TextFormat kCr = 0x0004;
constexpr TextFormat kLineEndMask = 0x0007;
constexpr TextFormat k8Bit = 0x0100;
constexpr TextFormat k16Bit = 0x0200;
constexpr TextFormat k32Bit = 0x0400;
constexpr TextFormat kLittleEndian = 0x0800;
constexpr TextFormat kBigEndian = 0x1000;
constexpr TextFormat kNativeOrder = 0x2000;  // UTF-16 in the machine's own byte order
constexpr TextFormat kHasBom = 0x4000;       // detection found a byte-order mark
constexpr TextFormat kUtf16Target = 0x2200;  // the UTF-16 target of ToUtf16
constexpr TextFormat kUtf16Le = 0xFFFE;      // UTF-16 little-endian ("UTF-16LE")
constexpr TextFormat kLocaleDefault = 0xFFFF;  // the locale's default text form
}  // namespace textformat

// Longest encoding name, terminator excluded.
constexpr std::int32_t kEncodingNameMax = 15;

// Sizes are signed counts of units (bytes for the 8-bit twins and byte
// buffers), the terminator included. Functions returning char16_t*/char* from
// a const text follow the C library's strchr convention.
struct IStringService : IQvObject {
  static constexpr ClassId kIid = kIidStringService;

  // Formatter, message formatter, scanner.
  virtual std::int32_t Format(char16_t* dst, std::int32_t dstChars, const char16_t* fmt, ...) = 0;
  virtual std::int32_t FormatV(char16_t* dst, std::int32_t dstChars, const char16_t* fmt, va_list args) = 0;
  virtual ErrorCode FormatMessage(char16_t* dst, std::int32_t dstChars, const char16_t* text,
                                  const char16_t* argFormats, ...) = 0;
  virtual ErrorCode FormatMessageV(char16_t* dst, std::int32_t dstChars, const char16_t* text,
                                   const char16_t* argFormats, va_list args) = 0;
  // Scan: "%s" needs a width and its buffer holds width + 1 units; "%f"
  // reads a double as "%f" writes it.
  virtual std::int32_t Scan(const char16_t* text, const char16_t* fmt, ...) = 0;
  virtual std::int32_t ScanV(const char16_t* text, const char16_t* fmt, va_list args) = 0;

  // UTF-16 primitives.
  virtual ErrorCode Cat(char16_t* dst, std::int32_t dstChars, const char16_t* src) = 0;
  virtual char16_t* FindChar(const char16_t* s, char16_t ch) = 0;
  virtual ErrorCode Fill(char16_t* dst, std::int32_t dstChars, char16_t ch, std::int32_t n) = 0;
  virtual std::int32_t Compare(const char16_t* a, const char16_t* b) = 0;
  virtual ErrorCode Copy(char16_t* dst, std::int32_t dstChars, const char16_t* src) = 0;
  virtual ErrorCode CopyN(char16_t* dst, std::int32_t dstChars, const char16_t* src, std::int32_t n) = 0;
  virtual ErrorCode Move(char16_t* dst, std::int32_t dstChars, const char16_t* src) = 0;
  virtual ErrorCode MoveRaw(char16_t* dst, std::int32_t dstChars, const char16_t* src, std::int32_t n) = 0;
  virtual std::int32_t SpanExcept(const char16_t* s, const char16_t* set) = 0;
  virtual std::int32_t CompareNoCase(const char16_t* a, const char16_t* b) = 0;
  virtual std::int32_t Length(const char16_t* s) = 0;
  virtual ErrorCode CatN(char16_t* dst, std::int32_t dstChars, const char16_t* src, std::int32_t n) = 0;
  virtual std::int32_t CompareN(const char16_t* a, const char16_t* b, std::int32_t n) = 0;
  virtual ErrorCode CopyNPad(char16_t* dst, std::int32_t dstChars, const char16_t* src, std::int32_t n) = 0;
  virtual ErrorCode Right(char16_t* dst, std::int32_t dstChars, const char16_t* src, std::int32_t n) = 0;
  virtual std::int32_t CompareNNoCase(const char16_t* a, const char16_t* b, std::int32_t n,
                                      std::int32_t* extra) = 0;
  virtual char16_t* FindAnyOf(const char16_t* s, const char16_t* set) = 0;
  virtual char16_t* FindLastChar(const char16_t* s, char16_t ch) = 0;
  virtual std::int32_t SpanOf(const char16_t* s, const char16_t* set) = 0;
  virtual char16_t* FindString(const char16_t* s, const char16_t* sub) = 0;
  virtual ErrorCode ToLower(char16_t* dst, std::int32_t dstChars, const char16_t* src) = 0;
  virtual ErrorCode ToUpper(char16_t* dst, std::int32_t dstChars, const char16_t* src) = 0;
  virtual ErrorCode Token(char16_t* dst, std::int32_t dstChars, std::int32_t index, const char16_t* src,
                          char16_t sep, const char16_t** cursor) = 0;
  virtual ErrorCode Insert(char16_t* dst, std::int32_t dstChars, const char16_t* text, std::int32_t pos) = 0;
  virtual ErrorCode ReplaceAll(char16_t* buf, std::int32_t bufChars, const char16_t* newText,
                               const char16_t* oldText) = 0;
  virtual ErrorCode Trim(char16_t* s) = 0;
  virtual ErrorCode TrimLeft(char16_t* s) = 0;
  virtual ErrorCode TrimRight(char16_t* s) = 0;

  // 8-bit twins, same order.
  virtual ErrorCode CatA(char* dst, std::int32_t dstChars, const char* src) = 0;
  virtual char* FindCharA(const char* s, char16_t ch) = 0;
  virtual ErrorCode FillA(char* dst, std::int32_t dstChars, char ch, std::int32_t n) = 0;
  virtual std::int32_t CompareA(const char* a, const char* b) = 0;
  virtual ErrorCode CopyA(char* dst, std::int32_t dstChars, const char* src) = 0;
  virtual ErrorCode CopyNA(char* dst, std::int32_t dstChars, const char* src, std::int32_t n) = 0;
  virtual ErrorCode MoveA(char* dst, std::int32_t dstChars, const char* src) = 0;
  virtual ErrorCode MoveRawA(char* dst, std::int32_t dstChars, const char* src, std::int32_t n) = 0;
  virtual std::int32_t SpanExceptA(const char* s, const char* set) = 0;
  virtual std::int32_t CompareNoCaseA(const char* a, const char* b) = 0;
  virtual std::int32_t LengthA(const char* s) = 0;
  virtual ErrorCode CatNA(char* dst, std::int32_t dstChars, const char* src, std::int32_t n) = 0;
  virtual std::int32_t CompareNA(const char* a, const char* b, std::int32_t n) = 0;
  virtual ErrorCode CopyNPadA(char* dst, std::int32_t dstChars, const char* src, std::int32_t n) = 0;
  virtual ErrorCode RightA(char* dst, std::int32_t dstChars, const char* src, std::int32_t n) = 0;
  virtual std::int32_t CompareNNoCaseA(const char* a, const char* b, std::int32_t n, std::int32_t* extra) = 0;
  virtual char* FindAnyOfA(const char* s, const char* set) = 0;
  virtual char* FindLastCharA(const char* s, char16_t ch) = 0;
  virtual std::int32_t SpanOfA(const char* s, const char* set) = 0;
  virtual char* FindStringA(const char* s, const char* sub) = 0;
  virtual ErrorCode ToLowerA(char* dst, std::int32_t dstChars, const char* src) = 0;
  virtual ErrorCode ToUpperA(char* dst, std::int32_t dstChars, const char* src) = 0;
  virtual ErrorCode TokenA(char* dst, std::int32_t dstChars, std::int32_t index, const char* src, char sep,
                           const char** cursor) = 0;
  virtual ErrorCode InsertA(char* dst, std::int32_t dstChars, const char* text, std::int32_t pos) = 0;
  virtual ErrorCode ReplaceAllA(char* buf, std::int32_t bufChars, const char* newText, const char* oldText) = 0;
  virtual ErrorCode TrimA(char* s) = 0;
  virtual ErrorCode TrimLeftA(char* s) = 0;
  virtual ErrorCode TrimRightA(char* s) = 0;

  // Wildcards and the current 8-bit code page. WildcardMatch: 0 match, 1 no match.
  virtual std::int32_t WildcardMatch(const char16_t* text, const char16_t* pattern) = 0;
  virtual ErrorCode WideToMultiByte(char* dst, std::int32_t dstBytes, const char16_t* src,
                                    std::int32_t* outLen) = 0;
  virtual ErrorCode WideToMultiByteN(char* dst, std::int32_t dstBytes, const char16_t* src,
                                     std::int32_t srcUnits, std::int32_t* outLen) = 0;
  virtual ErrorCode MultiByteToWide(char16_t* dst, std::int32_t dstChars, const char* src,
                                    std::int32_t* outLen) = 0;
  virtual ErrorCode MultiByteToWideN(char16_t* dst, std::int32_t dstChars, const char* src,
                                     std::int32_t srcBytes, std::int32_t* outLen) = 0;

  // Encodings, translation, base-2^n codecs. Byte buffers are sized in bytes;
  // *outLen of ConvertText counts destination units. Output that does not fit
  // gives err::kBufferTooSmall; UTF-8 takes up to 3 bytes per UTF-16 unit.
  virtual ErrorCode ConvertText(void* dst, std::int32_t dstBytes, TextFormat dstFormat, const char16_t* dstName,
                                const void* src, std::int32_t srcBytes, TextFormat srcFormat,
                                const char16_t* srcName, std::int32_t* outLen) = 0;
  virtual ErrorCode ToUtf16(void* dst, std::int32_t dstBytes, const void* src, std::int32_t srcBytes,
                            TextFormat srcFormat, const char16_t* srcName) = 0;
  virtual ErrorCode DetectAndToUtf16(void* dst, std::int32_t dstBytes, const void* src, std::int32_t srcBytes) = 0;
  virtual ErrorCode DetectEncoding(const void* buf, std::int32_t bytes, TextFormat* format, char16_t* nameDst,
                                   std::int32_t nameChars) = 0;
  virtual const char16_t* Translate(const char16_t* key) = 0;
  virtual char16_t* TranslateTo(const char16_t* key, char16_t* dst, std::int32_t dstChars) = 0;
  virtual const char16_t* ResolveText(const char16_t* s) = 0;
  virtual char16_t* ResolveTextTo(const char16_t* s, char16_t* dst, std::int32_t dstChars) = 0;
  // Result: an ErrorCode, or the size needed when dst is null (see each).
  virtual std::int32_t DecodeBaseN(const char16_t* text, void* dst, std::int32_t dstLen, std::int32_t mode,
                                   std::int32_t* outLen, const char16_t* alphabet) = 0;
  virtual std::int32_t EncodeBaseN(const void* src, std::int32_t srcLen, char16_t* dst, std::int32_t dstChars,
                                   std::int32_t mode, const char16_t* alphabet) = 0;
};

}  // namespace qv
