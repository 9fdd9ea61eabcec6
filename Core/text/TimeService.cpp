/*
 * Converts time counts to calendar fields, text and zone-shifted values, and fields back to
 * counts, from two inputs: a replaceable UTC clock and a bound locale. SplitFields underlies
 * Split, Format and ZoneOffset, while Compose goes the other way through DaysBefore. FormatPreset
 * just assembles a pattern from locale strings and hands it to Format. GetTime is Convert applied
 * to the clock, and Convert takes its shift from ZoneOffset. Without a bound locale, items read as
 * 0 or empty, so times stay UTC; Start(2) binds one and Stop(2) drops it. Compose and Convert
 * return 0 on failure and pass the error code to RecordError.
 */
#include "Core/text/TimeService.h"

#include <time.h>

#include "Core/base/CoreObjects.h"
#include "Core/interfaces/IStringService.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/PlatformLayer.h"
#include "Core/text/LocaleSettings.h"

namespace qv {

namespace {

using namespace timeunit;

constexpr std::int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// The calendar range of Compose: a year beyond it would only walk the year loop for nothing.
constexpr std::int32_t kLastYear = 30827;
// Longest piece one pattern code makes, terminator included.
constexpr std::int32_t kPieceChars = 128;

// Gregorian rule: 2000 is a leap year, 2100 is not.
bool IsLeap(std::int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

std::int32_t DaysInYear(std::int32_t year) { return IsLeap(year) ? 366 : 365; }

// The month must be 1..12, since it indexes kMonthDays unchecked; callers test it first.
std::int32_t DaysInMonth(std::int32_t year, std::int32_t month) {
  return month == 2 && IsLeap(year) ? 29 : kMonthDays[month - 1];
}

// Day 0, 1970-01-01, was a Thursday, hence the 3: with weekStart 0 Monday is 0 and Thursday 3.
// With weekStart 1 Sunday becomes 0 and Thursday 4.
std::int32_t Weekday(std::int64_t days, std::int32_t weekStart) {
  return static_cast<std::int32_t>((days + 3 + weekStart) % 7);
}

TimeValue SystemClock() { return PlatformLayer::SystemTime(); }

// Splits with the given first day of the week; false for a calendar time inside 1970.
bool SplitFields(TimeValue time, TimeFields* f, std::int32_t weekStart) {
  // Cleared first, so the false return leaves zeros in these fields; the version field is not
  // touched.
  f->year = f->month = f->day = 0;
  f->hour = f->minute = f->second = f->millisecond = f->microsecond = f->weekday = 0;
  std::int64_t days = time / kDay;
  TimeValue rest = time - days * kDay;
  const bool duration = time <= kDurationLimit;
  if (duration) {
    // A duration has no year or month; day is the plain count of whole days, starting at 0.
    f->day = static_cast<std::int32_t>(days);
  } else {
    // Peels off whole years, then whole months. Day 790: minus 365 for 1970 and 365 for 1971
    // leaves 60; in 1972 January takes 31 and February 29, leaving 0, so the date is 1972-03-01.
    std::int32_t year = 1970;
    std::int64_t left = days;
    while (left >= DaysInYear(year)) left -= DaysInYear(year++);
    // Compose refuses 1970 as a calendar year too, so the two must change together.
    if (year == 1970) return false;
    std::int32_t month = 1;
    while (month < 12 && left >= DaysInMonth(year, month)) left -= DaysInMonth(year, month++);
    f->year = year;
    f->month = month;
    f->day = static_cast<std::int32_t>(left) + 1;
  }
  f->hour = static_cast<std::int32_t>(rest / kHour);
  rest -= f->hour * kHour;
  f->minute = static_cast<std::int32_t>(rest / kMinute);
  rest -= f->minute * kMinute;
  f->second = static_cast<std::int32_t>(rest / kSecond);
  rest -= f->second * kSecond;
  f->millisecond = static_cast<std::int32_t>(rest / kMillisecond);
  // The remainder below a millisecond is taken as it is, so a TimeValue counts microseconds.
  f->microsecond = static_cast<std::int32_t>(rest - f->millisecond * kMillisecond);
  f->weekday = Weekday(days, weekStart);
  return true;
}

// A signed decimal number; false when there is none.
bool ReadNumber(const char16_t*& s, std::int32_t* value) {
  bool negative = false;
  // The cursor moves past a sign even when no digit follows and the call fails.
  if (*s == u'-' || *s == u'+') negative = *s++ == u'-';
  if (*s < u'0' || *s > u'9') return false;
  std::int64_t v = 0;
  while (*s >= u'0' && *s <= u'9') {
    // Digits stop counting once v reaches nine digits, so the result fits 32 bits with either
    // sign; the remaining digits are still skipped, which leaves the cursor after the number.
    if (v < 100000000) v = v * 10 + (*s - u'0');
    ++s;
  }
  *value = static_cast<std::int32_t>(negative ? -v : v);
  return true;
}

// Without a string service or a translation the key itself is the text, so callers get a non-null
// pointer.
const char16_t* TranslateKey(const char16_t* key) {
  IStringService* strings = Services().strings;
  const char16_t* text = strings ? strings->Translate(key) : nullptr;
  return text ? text : key;
}

// "prefix" followed by the decimal number, into a piece buffer.
void KeyWithNumber(char16_t* key, const char16_t* prefix, std::int32_t number) {
  std::int32_t n = 0;
  // The 12 units kept free hold the worst case: a minus sign, ten digits and the terminator.
  while (prefix[n] && n < kPieceChars - 12) {
    key[n] = prefix[n];
    ++n;
  }
  char16_t digits[12];
  std::int32_t d = 0;
  // Widened to 64 bits so that the smallest 32-bit number can be negated.
  std::int64_t v = number;
  if (v < 0) {
    key[n++] = u'-';
    v = -v;
  }
  do {
    digits[d++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v);
  while (d) key[n++] = digits[--d];
  key[n] = 0;
}

// Cuts the text at 127 units so that the terminator fits the piece buffer.
void CopyPiece(char16_t* piece, const char16_t* text) {
  std::int32_t i = 0;
  for (; text[i] && i < kPieceChars - 1; ++i) piece[i] = text[i];
  piece[i] = 0;
}

}  // namespace

std::int64_t DaysBefore(std::int32_t year, std::int32_t month) {
  std::int64_t days = 0;
  for (std::int32_t y = 1970; y < year; ++y) days += DaysInYear(y);
  for (std::int32_t m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days;
}

// The weekday number follows weekStart, as in Weekday. "l6.3.2" for 2021 with weekStart 0 looks
// for a Sunday: 31 March is a Wednesday (2), so the search steps back to 28 March and adds two
// hours.
TimeValue RuleTime(const char16_t* rule, std::int32_t year, std::int32_t weekStart) {
  if (!rule || rule[0] != u'l') return 0;
  const char16_t* s = rule + 1;
  std::int32_t w = 0, m = 0, h = 0;
  // Each separator is tested only after its number was read, and a terminator fails the test, so
  // the cursor does not run past the end of a short rule.
  if (!ReadNumber(s, &w) || *s++ != u'.' || !ReadNumber(s, &m) || *s++ != u'.' || !ReadNumber(s, &h)) return 0;
  if (m < 1 || m > 12 || year < 1970 || year > kLastYear) return 0;
  const std::int64_t first = DaysBefore(year, m);
  // Walks back from the month's last day; a weekday outside 0..6 matches nothing and ends in the 0
  // below.
  for (std::int32_t k = DaysInMonth(year, m) - 1; k >= 0; --k) {
    if (Weekday(first + k, weekStart) == w) return (first + k) * kDay + h * kHour;
  }
  return 0;
}

namespace {
TimeService g_timeService;
}  // namespace

TimeService& TheTimeService() { return g_timeService; }

// Makes no object: the caller gets a counted reference to the shared instance.
void CreateTimeService(IComponentInfo** out) {
  g_timeService.AddRef();
  *out = g_timeService.Descriptor();
}

TimeService::TimeService() : clock_(SystemClock) { Services().time = this; }

// Withdraws the pointer only if it still names this object, so another service published since
// stays in place.
TimeService::~TimeService() {
  if (Services().time == this) Services().time = nullptr;
}

// Phase 2 reads the locale through a settings object of its own; without
// one the service answers for UTC with empty patterns.
ErrorCode TimeService::Start(std::int32_t phase) {
  // A second Start(2) keeps the settings object already held instead of replacing and leaking it.
  if (phase != 2 || settings_) return err::kOk;
  if (CreateCoreObject(kClsLocaleSettings, &settings_) != err::kOk) settings_ = nullptr;
  if (settings_) BindLocale(TimeLocaleOf(settings_));
  return err::kOk;
}

ErrorCode TimeService::Stop(std::int32_t phase) {
  if (phase != 2) return err::kOk;
  // Unbound before the release, because the locale was obtained from the settings object and must
  // not be used after it.
  locale_ = nullptr;
  if (settings_) settings_->Release();
  settings_ = nullptr;
  return err::kOk;
}

void TimeService::SetClock(Clock clock) { clock_ = clock ? clock : SystemClock; }

std::int32_t TimeService::LocaleInt(std::uint32_t item) {
  std::int32_t value = 0;
  if (!locale_ || locale_->GetInt(item, &value) != err::kOk) return 0;
  return value;
}

TimeValue TimeService::LocaleTime(std::uint32_t item) {
  TimeValue value = 0;
  if (!locale_ || locale_->GetTime(item, &value) != err::kOk) return 0;
  return value;
}

// The buffer is emptied again on failure, so nothing a failed GetString may have written gets
// through.
void TimeService::LocaleString(std::uint32_t item, char16_t* buf, std::int32_t chars) {
  buf[0] = 0;
  if (!locale_ || locale_->GetString(item, buf, chars) != err::kOk) buf[0] = 0;
}

// Gives the offset in force at the clock's current moment, not at a time being converted. Daylight
// time runs from the start rule, inclusive, to the end rule, exclusive, both worked out for the
// current year.
TimeValue TimeService::ZoneOffset() {
  TimeValue offset = LocaleTime(timeitem::kZone);
  if (LocaleInt(timeitem::kFlags) & timeitem::kHaveDaylight) {
    char16_t startRule[32], endRule[32];
    LocaleString(timeitem::kDaylightStart, startRule, 32);
    LocaleString(timeitem::kDaylightEnd, endRule, 32);
    const TimeValue now = clock_();
    TimeFields fields{};
    const std::int32_t weekStart = LocaleInt(timeitem::kWeekStart);
    // The result can be ignored: on failure year stays 0, RuleTime then gives 0 for both rules,
    // and the standard offset stands.
    SplitFields(now, &fields, weekStart);
    const TimeValue start = RuleTime(startRule, fields.year, weekStart);
    const TimeValue end = RuleTime(endRule, fields.year, weekStart);
    if (start <= now && now < end) offset = LocaleTime(timeitem::kZoneDaylight);
  }
  lastOffset_ = offset;
  return offset;
}

TimeValue TimeService::GetTime(std::uint32_t zone) { return Convert(clock_(), timezone::kUtc, zone); }

TimeValue TimeService::GetZoneOffset() {
  const TimeValue offset = ZoneOffset();
  RecordError(err::kOk);
  return offset;
}

ErrorCode TimeService::Reserved() { return RecordError(err::kOk); }

// The caller must set fields->version beforehand. Times that fall in calendar year 1970 are
// refused.
ErrorCode TimeService::Split(TimeValue time, TimeFields* fields) {
  if (!fields) return RecordError(err::kInvalidArg);
  if (!VersionSupported(fields->version)) return RecordError(err::kBadVersion);
  if (!SplitFields(time, fields, LocaleInt(timeitem::kWeekStart))) return RecordError(err::kInvalidArg);
  return RecordError(err::kOk);
}

TimeValue TimeService::Compose(const TimeFields* f) {
  if (!f) return RecordError(err::kInvalidArg), 0;
  if (!VersionSupported(f->version)) return RecordError(err::kBadVersion), 0;
  // Year 0 marks a duration, accepted only with microsecond 0; otherwise the year must lie in
  // 1971..kLastYear.
  const bool duration = f->year == 0 && f->microsecond == 0;
  if ((f->year < 1971 && !duration) || f->year > kLastYear) return RecordError(err::kInvalidArg), 0;
  std::int64_t days = 0;
  if (f->year == 0) {
    days = f->day > 1 ? f->day - 1 : 0;
  } else {
    if (f->day == 0 || f->month < 1 || f->month > 12) return RecordError(err::kInvalidArg), 0;
    days = DaysBefore(f->year, f->month) + f->day - 1;
  }
  // Fields out of their ranges simply add; unsigned arithmetic keeps a
  // far-out value from overflowing.
  std::uint64_t t = static_cast<std::uint64_t>(days) * kDay;
  t += static_cast<std::uint64_t>(static_cast<std::int64_t>(f->hour) * kHour);
  t += static_cast<std::uint64_t>(static_cast<std::int64_t>(f->minute) * kMinute);
  t += static_cast<std::uint64_t>(static_cast<std::int64_t>(f->second) * kSecond);
  t += static_cast<std::uint64_t>(static_cast<std::int64_t>(f->millisecond) * kMillisecond);
  t += static_cast<std::uint64_t>(static_cast<std::int64_t>(f->microsecond));
  RecordError(err::kOk);
  return static_cast<TimeValue>(t);
}

// The monotonic clock does not jump when the system time is set, so differences between ticks
// measure elapsed time. Nanoseconds are cut to microseconds.
std::int64_t TimeService::GetTicks() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  RecordError(err::kOk);
  return static_cast<std::int64_t>(ts.tv_sec) * kSecond + ts.tv_nsec / 1000;
}

// Expands the pattern piece by piece: each code letter becomes a number or a translated name,
// other characters are copied. Time 0 stands for the current local time.
ErrorCode TimeService::Format(TimeValue time, const char16_t* pattern, char16_t* buf, std::int32_t chars) {
  if (!pattern || !buf || chars <= 0) return RecordError(err::kInvalidArg);
  buf[0] = 0;
  if (time == 0) time = GetTime(timezone::kLocal);
  // Day names follow the calendar, not the locale's first day of the week.
  TimeFields f{};
  f.version = kVersion100;
  // A time that cannot be split is still formatted, with all fields 0.
  if (!SplitFields(time, &f, 0)) f = TimeFields{};

  std::int32_t used = 0;
  const char16_t* p = pattern;
  while (*p) {
    char16_t piece[kPieceChars];
    char16_t key[kPieceChars];
    const char16_t code = *p++;
    auto number = [&](std::int32_t v) {
      KeyWithNumber(piece, u"", v);
    };
    auto keyed = [&](const char16_t* prefix, std::int32_t v) {
      KeyWithNumber(key, prefix, v);
      CopyPiece(piece, TranslateKey(key));
    };
    bool isCode = true;
    switch (code) {
      case u'Y': number(f.year); break;
      case u'M':
        // A 1 or 2 right after M or D selects the short or full name and is consumed, so it does
        // not appear in the output.
        if (*p == u'1') {
          ++p;
          keyed(u"TimeDate_MonthShort_", f.month);
        } else if (*p == u'2') {
          ++p;
          keyed(u"TimeDate_Month_", f.month);
        } else {
          number(f.month);
        }
        break;
      case u'N': keyed(u"Month_", f.month); break;
      case u'D':
        if (*p == u'1') {
          ++p;
          // Name keys count from 1, so Monday is TimeDate_DayShort_1 and Sunday
          // TimeDate_DayShort_7.
          keyed(u"TimeDate_DayShort_", f.weekday + 1);
        } else if (*p == u'2') {
          ++p;
          keyed(u"TimeDate_Day_", f.weekday + 1);
        } else {
          number(f.day);
        }
        break;
      case u'h': number(f.hour); break;
      case u'm': number(f.minute); break;
      case u's': number(f.second); break;
      case u't': number(f.millisecond); break;
      case u'u': number(f.microsecond); break;
      case u'x': CopyPiece(piece, TranslateKey(f.hour < 13 ? u"Day_am" : u"Day_pm")); break;
      default:
        isCode = false;
        piece[0] = code;
        piece[1] = 0;
        break;
    }
    // An f after a code sets a minimum width, padded on the left; after a literal it is ordinary
    // text. For hour 7, "hf02" gives "07" and "hf2" gives a space and 7.
    if (isCode && *p == u'f') {
      ++p;
      char16_t fill = u' ';
      // Any character below '1' is taken as the fill, which covers 0, space and marks such as '-'
      // or '.'.
      if (*p && *p < u'1') fill = *p++;
      std::int32_t width = 0;
      while (*p >= u'0' && *p <= u'9') {
        width = width * 10 + (*p++ - u'0');
        // Clamped inside the loop, so a long digit run cannot overflow and the padded piece still
        // fits its buffer.
        if (width > kPieceChars - 1) width = kPieceChars - 1;
      }
      std::int32_t len = 0;
      while (piece[len]) ++len;
      if (len < width) {
        const std::int32_t shift = width - len;
        // Moves from the end, terminator first, because the source and target ranges overlap.
        for (std::int32_t i = len; i >= 0; --i) piece[i + shift] = piece[i];
        for (std::int32_t i = 0; i < shift; ++i) piece[i] = fill;
      }
    }
    std::int32_t len = 0;
    while (piece[len]) ++len;
    // Pieces go in whole or not at all, and output stops at the first that does not fit; the call
    // still succeeds. With chars 5, "12:30" from "h:m" ends as "12:".
    if (used + len >= chars) break;
    for (std::int32_t i = 0; i <= len; ++i) buf[used + i] = piece[i];
    used += len;
  }
  return RecordError(err::kOk);
}

ErrorCode TimeService::FormatPreset(TimeValue time, std::uint32_t presetFlags, char16_t* buf, std::int32_t chars) {
  if (!buf) return RecordError(err::kInvalidArg);
  char16_t timePart[kPieceChars] = {0};
  char16_t datePart[kPieceChars] = {0};
  // Within each group the first matching flag wins: kTime before kTimeLong, and kDate before
  // medium before long.
  if (presetFlags & timepreset::kTime) {
    LocaleString(timeitem::kFormatTime, timePart, kPieceChars);
  } else if (presetFlags & timepreset::kTimeLong) {
    LocaleString(timeitem::kFormatTimeLong, timePart, kPieceChars);
  }
  if (presetFlags & timepreset::kDate) {
    LocaleString(timeitem::kFormatDate, datePart, kPieceChars);
  } else if (presetFlags & timepreset::kDateMedium) {
    LocaleString(timeitem::kFormatDateMedium, datePart, kPieceChars);
  } else if (presetFlags & timepreset::kDateLong) {
    LocaleString(timeitem::kFormatDateLong, datePart, kPieceChars);
  }
  const bool hasTime = presetFlags & (timepreset::kTime | timepreset::kTimeLong);
  const bool hasDate = presetFlags & (timepreset::kDate | timepreset::kDateMedium | timepreset::kDateLong);
  // Room for two parts of up to 127 units, the space between them and the terminator.
  char16_t pattern[2 * kPieceChars + 1];
  std::int32_t n = 0;
  for (std::int32_t i = 0; hasTime && timePart[i]; ++i) pattern[n++] = timePart[i];
  if (hasTime && hasDate) pattern[n++] = u' ';
  for (std::int32_t i = 0; hasDate && datePart[i]; ++i) pattern[n++] = datePart[i];
  pattern[n] = 0;
  return Format(time, pattern, buf, chars);
}

// Naming both zones on one side is an error. Small times below kConvertLimit, equal zones and
// zones with neither bit come back unchanged. Local is UTC plus the offset: at one hour, 12:00 UTC
// becomes 13:00 local.
TimeValue TimeService::Convert(TimeValue time, std::uint32_t fromZone, std::uint32_t toZone) {
  const std::uint32_t both = timezone::kLocal | timezone::kUtc;
  if ((fromZone & both) == both || (toZone & both) == both) return RecordError(err::kInvalidArg), 0;
  if (time < kConvertLimit || fromZone == toZone) return RecordError(err::kOk), time;
  TimeValue result = time;
  if ((fromZone & timezone::kUtc) && (toZone & timezone::kLocal)) {
    result = time + ZoneOffset();
  } else if ((fromZone & timezone::kLocal) && (toZone & timezone::kUtc)) {
    result = time - ZoneOffset();
  }
  RecordError(err::kOk);
  return result;
}

}  // namespace qv
