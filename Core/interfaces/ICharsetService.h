// The character-set service: code pages, case mapping, encoding detection and
// the named encoding step of text conversion. Only the string service binds it.
#pragma once

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/IStringService.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

constexpr ClassId kClsCharsetService = 0xf63e600c912e428aULL;
constexpr ClassId kIidCharsetService = 0xf63e600c912e428aULL;

// Counts are signed 32-bit. `count`/`room` are in-out: the room on entry,
// what was written on return. The `reserved` arguments are ignored.
struct ICharsetService : IQvObject {
  static constexpr ClassId kIid = kIidCharsetService;
  virtual ErrorCode FromUnicode(char* dst, std::int32_t* count, const char16_t* src, std::int32_t len,
                                std::int32_t reserved, char defaultChar, const char16_t* pageName) = 0;
  virtual ErrorCode ToUnicode(char16_t* dst, std::int32_t* count, const char* src, std::int32_t len,
                              std::int32_t reserved, const char16_t* pageName) = 0;
  virtual ErrorCode ToLower(char16_t* dst, std::int32_t* room, const char16_t* src, std::int32_t count) = 0;
  virtual ErrorCode ToUpper(char16_t* dst, std::int32_t* room, const char16_t* src, std::int32_t count) = 0;
  // -1, 0 or 1 (err::kInvalidArg for a null text).
  virtual std::int32_t CompareNoCase(std::int32_t reserved, const char16_t* a, std::int32_t alen,
                                     const char16_t* b, std::int32_t blen, std::int32_t* flag) = 0;
  virtual ErrorCode DetectEncoding(const void* data, std::int32_t len, char16_t* nameOut, std::int32_t nameChars,
                                   TextFormat* kind) = 0;
  virtual ErrorCode Convert(void* dst, std::int32_t dstBytes, std::int32_t reserved1, const char16_t* dstName,
                            const void* src, std::int32_t srcBytes, std::int32_t reserved2, std::int32_t reserved3,
                            const char16_t* srcName, std::int32_t* outLen) = 0;
};

}  // namespace qv
