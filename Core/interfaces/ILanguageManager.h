// The language manager: answers language keys with the texts of the primary,
// secondary or fallback language, read from ".lng" files.
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

struct IFileSystem;

constexpr ClassId kIidLanguageManager = 0x6fa7f99569a07ba8ULL;
constexpr ClassId kClsLanguageManager = kIidLanguageManager;

// Which language GetLanguage and SetLanguage address.
namespace language {
constexpr std::int32_t kPrimary = 0;
constexpr std::int32_t kSecondary = 1;
constexpr std::int32_t kFallback = 2;
}  // namespace language

struct ILanguageManager : IQvObject {
  static constexpr ClassId kIid = kIidLanguageManager;
  // The key's text, else fallback when given, else the key itself. The text
  // stays valid for the manager's lifetime.
  virtual const char16_t* Lookup(const char16_t* key, const char16_t* fallback) = 0;
  // Code of table slot 0..63; err::kNotFound (not recorded) for an unused slot.
  virtual ErrorCode GetLanguageCode(std::int32_t slot, char16_t* dst, std::int32_t chars) = 0;
  virtual ErrorCode GetLanguage(std::int32_t which, char16_t* dst, std::int32_t chars) = 0;
  // which: kPrimary or kSecondary; a null code keeps the old one.
  virtual ErrorCode SetLanguage(std::int32_t which, const char16_t* code) = 0;
  virtual ErrorCode LoadFile(IFileSystem* fs, const char16_t* path) = 0;
  // path: a directory and a name pattern, e.g. "Languages/*.lng".
  virtual ErrorCode LoadDirectory(IFileSystem* fs, const char16_t* path) = 0;
};

}  // namespace qv
