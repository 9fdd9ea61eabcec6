// The clock and calendar: current time, zone conversion, calendar fields and
// the time pattern language. Reached through Services().time.
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

constexpr ClassId kClsTimeService = 0xd41c422ed90e80a1ULL;
constexpr ClassId kIidTimeService = 0xd41c422ed90e80a1ULL;

namespace timeunit {
constexpr TimeValue kMillisecond = 1000;
constexpr TimeValue kSecond = 1000000;
constexpr TimeValue kMinute = 60000000;
constexpr TimeValue kHour = 3600000000LL;
constexpr TimeValue kDay = 86400000000LL;
// Split takes values of at most 28 days (negative ones too) as durations.
constexpr TimeValue kDurationLimit = 28 * kDay;
// Convert leaves values below 365 days unchanged.
constexpr TimeValue kConvertLimit = 365 * kDay;
}  // namespace timeunit

// Zone selectors of GetTime and Convert.
namespace timezone {
constexpr std::uint32_t kLocal = 1;
constexpr std::uint32_t kUtc = 2;
}  // namespace timezone

// Preset flags of FormatPreset.
namespace timepreset {
constexpr std::uint32_t kTime = 0x01;
constexpr std::uint32_t kTimeLong = 0x02;
constexpr std::uint32_t kDate = 0x04;
constexpr std::uint32_t kDateMedium = 0x08;
constexpr std::uint32_t kDateLong = 0x10;
}  // namespace timepreset

// A TimeValue broken into calendar fields. Callers zero it and set the version.
// For a duration year and month are 0 and day counts whole days.
struct TimeFields {
  std::uint32_t version;
  std::uint32_t reserved;
  std::int32_t year;
  std::int32_t month;  // 1..12
  std::int32_t day;    // 1..31
  std::int32_t hour;
  std::int32_t minute;
  std::int32_t second;
  std::int32_t millisecond;
  std::int32_t microsecond;
  std::int32_t weekday;  // 0..6, Monday 0 when the week starts on Monday
};

struct ITimeService : IQvObject {
  static constexpr ClassId kIid = kIidTimeService;
  virtual TimeValue GetTime(std::uint32_t zone) = 0;
  // local = UTC + offset
  virtual TimeValue GetZoneOffset() = 0;
  virtual ErrorCode Reserved() = 0;
  virtual ErrorCode Split(TimeValue time, TimeFields* fields) = 0;
  virtual TimeValue Compose(const TimeFields* fields) = 0;
  // A monotonic microsecond count.
  virtual std::int64_t GetTicks() = 0;
  // time 0 means now, local time.
  virtual ErrorCode Format(TimeValue time, const char16_t* pattern, char16_t* buf, std::int32_t chars) = 0;
  virtual ErrorCode FormatPreset(TimeValue time, std::uint32_t presetFlags, char16_t* buf, std::int32_t chars) = 0;
  virtual TimeValue Convert(TimeValue time, std::uint32_t fromZone, std::uint32_t toZone) = 0;
};

}  // namespace qv
