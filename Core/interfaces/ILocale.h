// The locale interfaces: ILocaleInfo answers locale items (numbers of the
// locale key table) as integers, texts or times; ILocaleSettings selects the
// records it answers from; ILocaleStore loads and saves records.
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/IStreams.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

constexpr ClassId kIidLocaleInfo = 0xa36b3559c477f7d0ULL;
constexpr ClassId kClsLocaleSettings = 0xa36b3559c477f7d1ULL;
constexpr ClassId kIidLocaleSettings = 0xa36b3559c477f7d1ULL;
constexpr ClassId kClsLocaleStore = 0xa36b3559c477f7d2ULL;
constexpr ClassId kIidLocaleStore = 0xa36b3559c477f7d2ULL;
constexpr ClassId kClsLocaleProvider = 0xa36b3559c27d177bULL;

// Item numbers: 0..36 the user record, plus kSystemItem the system record.
namespace localeitem {
constexpr std::uint32_t kCountry = 0;
constexpr std::uint32_t kCountryStd = 2;
constexpr std::uint32_t kCountryCode = 3;
constexpr std::uint32_t kLanguageStd = 6;
constexpr std::uint32_t kUnits = 7;
constexpr std::uint32_t kDateTimeFlags = 8;
constexpr std::uint32_t kZone = 9;
constexpr std::uint32_t kZoneDaylight = 10;
constexpr std::uint32_t kLast = 36;
constexpr std::uint32_t kCount = 37;
constexpr std::uint32_t kSystemItem = 0x10000;
constexpr std::uint32_t kDefaultTextFormat = 0x8000;
}  // namespace localeitem

struct ILocaleInfo : IQvObject {
  static constexpr ClassId kIid = kIidLocaleInfo;
  virtual ErrorCode GetInt(std::uint32_t item, std::int32_t* out) = 0;
  virtual ErrorCode GetOther(std::uint32_t item, std::intptr_t any, void* out) = 0;
  virtual ErrorCode GetString(std::uint32_t item, char16_t* buf, std::int32_t chars) = 0;
  virtual ErrorCode GetTime(std::uint32_t item, TimeValue* out) = 0;
};

struct ILocaleSettings : ILocaleInfo {
  static constexpr ClassId kIid = kIidLocaleSettings;
  virtual ErrorCode Reserved1() = 0;
  virtual ErrorCode Reserved2() = 0;
  virtual ErrorCode Reserved3() = 0;
  virtual ErrorCode Reserved4() = 0;
  // 0 keeps the present selection.
  virtual ErrorCode Select(std::int32_t userCode, std::int32_t systemCode) = 0;
};

struct ILocaleStore : IQvObject {
  static constexpr ClassId kIid = kIidLocaleStore;
  virtual ErrorCode LoadText(std::int32_t code, ISeekStream* stream) = 0;
  virtual ErrorCode LoadBinary(std::int32_t code, ISeekStream* stream) = 0;
  virtual ErrorCode SaveText(std::int32_t code, ISeekStream* stream) = 0;
  virtual ErrorCode SaveBinary(std::int32_t code, ISeekStream* stream) = 0;
  virtual void Reserved0() = 0;
  // Null buffer: the number of records in use.
  virtual std::int32_t EnumCodes(std::int32_t* buffer, std::int32_t capacity) = 0;
  virtual ErrorCode Reserved1() = 0;
  virtual ErrorCode Reserved2() = 0;
  virtual ErrorCode Reserved3() = 0;
  virtual ErrorCode Reserved4() = 0;
};

}  // namespace qv
