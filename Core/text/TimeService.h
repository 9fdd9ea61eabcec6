// The time service: the system's clock and calendar. A static object of the
// core module; constructing it publishes it in the service pointers.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IQvService.h"
#include "Core/interfaces/ITimeService.h"

namespace qv {

// The locale items the time service reads (zone, daylight rules, patterns,
// first day of the week). Until a locale is bound every item is missing, so
// the zone is UTC and the preset patterns are empty.
class TimeLocale {
 public:
  virtual ErrorCode GetInt(std::uint32_t item, std::int32_t* out) = 0;
  virtual ErrorCode GetString(std::uint32_t item, char16_t* buf, std::int32_t chars) = 0;
  virtual ErrorCode GetTime(std::uint32_t item, TimeValue* out) = 0;

 protected:
  ~TimeLocale() = default;
};

// Locale item numbers the time service reads.
namespace timeitem {
constexpr std::uint32_t kFlags = 8;  // bit 0x01: the zone has daylight time
constexpr std::uint32_t kZone = 9;
constexpr std::uint32_t kZoneDaylight = 10;
constexpr std::uint32_t kDaylightStart = 11;
constexpr std::uint32_t kDaylightEnd = 12;
constexpr std::uint32_t kFormatTime = 13;
constexpr std::uint32_t kFormatTimeLong = 14;
constexpr std::uint32_t kFormatDate = 17;
constexpr std::uint32_t kFormatDateMedium = 18;
constexpr std::uint32_t kFormatDateLong = 19;
constexpr std::uint32_t kWeekStart = 20;
constexpr std::int32_t kHaveDaylight = 0x01;
}  // namespace timeitem

// Days from 1970-01-01 to the first day of that month (month 1..12).
std::int64_t DaysBefore(std::int32_t year, std::int32_t month);
// The start of a daylight rule "l<weekday>.<month>.<hour>" in that year:
// the last day of the month with that weekday, at that hour. Any other
// form gives 0.
TimeValue RuleTime(const char16_t* rule, std::int32_t year, std::int32_t weekStart);

class TimeService final : public QvObject<TimeService, Module::Core, ITimeService, IQvService> {
 public:
  static constexpr ComponentDescription kDescription{kClsTimeService};
  using Clock = TimeValue (*)();

  TimeService();
  ~TimeService();

  // Phase 2 makes and binds the locale settings, Stop(2) lets them go.
  ErrorCode Start(std::int32_t phase) override;
  ErrorCode Stop(std::int32_t phase) override;

  // The locale the service reads; null unbinds it.
  void BindLocale(TimeLocale* locale) { locale_ = locale; }
  // The source of the current UTC time; null restores the platform's clock.
  void SetClock(Clock clock);

  TimeValue GetTime(std::uint32_t zone) override;
  TimeValue GetZoneOffset() override;
  ErrorCode Reserved() override;
  ErrorCode Split(TimeValue time, TimeFields* fields) override;
  TimeValue Compose(const TimeFields* fields) override;
  std::int64_t GetTicks() override;
  ErrorCode Format(TimeValue time, const char16_t* pattern, char16_t* buf, std::int32_t chars) override;
  ErrorCode FormatPreset(TimeValue time, std::uint32_t presetFlags, char16_t* buf, std::int32_t chars) override;
  TimeValue Convert(TimeValue time, std::uint32_t fromZone, std::uint32_t toZone) override;

 private:
  std::int32_t LocaleInt(std::uint32_t item);
  TimeValue LocaleTime(std::uint32_t item);
  void LocaleString(std::uint32_t item, char16_t* buf, std::int32_t chars);
  TimeValue ZoneOffset();

  TimeLocale* locale_ = nullptr;
  IComponentInfo* settings_ = nullptr;  // held from Start(2) to Stop(2)
  Clock clock_;
  TimeValue lastOffset_ = 0;
};

// The static instance.
TimeService& TheTimeService();
// Create function of the class table: a reference to the static instance.
void CreateTimeService(IComponentInfo** out);

}  // namespace qv
