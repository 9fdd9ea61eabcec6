/*
 * Checks how a TimeService splits, composes, converts and formats times, against values worked out
 * by hand. A time is a count of microseconds from 1970 that also serves for durations: small and
 * negative values read as spans, values from 365 days up as calendar dates, and values in between
 * are refused. The fixture binds a map-backed locale and a settable clock to a fresh service, so a
 * test fills the maps, sets g_now and then calls the service. g_now is shared by the tests and not
 * reset between them, so a check that depends on the clock must set it first.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Core/base/QvObject.h"
#include "Core/text/TimeService.h"

namespace qv {
namespace {

using namespace timeunit;

// A locale answering from three maps; a missing item is an error, as the
// locale settings answer it.
class FakeLocale : public TimeLocale {
 public:
  // Tests edit these maps after the locale is bound, and the service's next call works from the
  // new values.
  std::map<std::uint32_t, std::int32_t> ints;
  std::map<std::uint32_t, std::u16string> strings;
  std::map<std::uint32_t, TimeValue> times;

  ErrorCode GetInt(std::uint32_t item, std::int32_t* out) override {
    *out = 0;
    auto it = ints.find(item);
    if (it == ints.end()) return err::kWrongType;
    *out = it->second;
    return err::kOk;
  }
  ErrorCode GetString(std::uint32_t item, char16_t* buf, std::int32_t chars) override {
    // The terminator goes in before the lookup, so a missing item leaves an empty string rather
    // than old text; buf must hold at least one unit.
    buf[0] = 0;
    auto it = strings.find(item);
    if (it == strings.end()) return err::kWrongType;
    return BoundedCopy(buf, chars, it->second.c_str());
  }
  ErrorCode GetTime(std::uint32_t item, TimeValue* out) override {
    *out = 0;
    auto it = times.find(item);
    if (it == times.end()) return err::kWrongType;
    *out = it->second;
    return err::kOk;
  }
};

// The service takes this value as UTC: GetTime(kUtc) returns it unchanged and GetTime(kLocal) adds
// the zone offset.
TimeValue g_now = 0;
TimeValue FixedClock() { return g_now; }

class TimeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    time_ = NewObject<TimeService>();
    time_->BindLocale(&locale_);
    time_->SetClock(FixedClock);
  }
  // The service was given the address of locale_, so it is released here, before gtest destroys
  // the fixture's members.
  void TearDown() override { time_->Release(); }

  // Split and Compose both refuse a record whose version is too low, so a merely zeroed record
  // would not do.
  TimeFields Fields() {
    TimeFields f{};
    f.version = kVersion100;
    return f;
  }
  // A refused date comes back as 0 and not as an error, so a wrong argument here would quietly
  // turn into the epoch.
  TimeValue Date(std::int32_t y, std::int32_t mo, std::int32_t d, std::int32_t h = 0, std::int32_t mi = 0) {
    TimeFields f = Fields();
    f.year = y;
    f.month = mo;
    f.day = d;
    f.hour = h;
    f.minute = mi;
    return time_->Compose(&f);
  }
  // chars must not exceed 128, the size of the local buffer. The status is checked with EXPECT
  // because gtest's ASSERT macros return without a value, which a function returning a string
  // cannot do.
  std::u16string Format(TimeValue t, const char16_t* pattern, std::int32_t chars = 128) {
    char16_t buf[128];
    EXPECT_EQ(time_->Format(t, pattern, buf, chars), err::kOk);
    return buf;
  }

  FakeLocale locale_;
  TimeService* time_ = nullptr;
};

TEST_F(TimeServiceTest, SplitDurations) {
  TimeFields f = Fields();
  ASSERT_EQ(time_->Split(0, &f), err::kOk);
  EXPECT_EQ(f.year, 0);
  EXPECT_EQ(f.month, 0);
  EXPECT_EQ(f.day, 0);
  // Weekdays count from Monday as 0, and 1970-01-01 was a Thursday. The weekday is filled in
  // although the date fields of a duration stay 0.
  EXPECT_EQ(f.weekday, 3);

  ASSERT_EQ(time_->Split(kDurationLimit, &f), err::kOk);
  EXPECT_EQ(f.year, 0);
  EXPECT_EQ(f.day, 28);

  // The last 6007 microseconds must come apart as 6 milliseconds and 7 microseconds.
  ASSERT_EQ(time_->Split(2 * kDay + 3 * kHour + 4 * kMinute + 5 * kSecond + 6007, &f), err::kOk);
  EXPECT_EQ(f.day, 2);
  EXPECT_EQ(f.hour, 3);
  EXPECT_EQ(f.minute, 4);
  EXPECT_EQ(f.second, 5);
  EXPECT_EQ(f.millisecond, 6);
  EXPECT_EQ(f.microsecond, 7);

  // Negative values are durations too, their fields truncated toward zero.
  ASSERT_EQ(time_->Split(-(kDay + kHour), &f), err::kOk);
  EXPECT_EQ(f.day, -1);
  EXPECT_EQ(f.hour, -1);
}

TEST_F(TimeServiceTest, SplitRefusals) {
  TimeFields f = Fields();
  // One microsecond above the limit is no longer a duration and not yet a date. Day 364 is still
  // refused, while day 365, which is 1971-01-01, is accepted below.
  EXPECT_EQ(time_->Split(kDurationLimit + 1, &f), err::kInvalidArg);
  EXPECT_EQ(time_->Split(364 * kDay, &f), err::kInvalidArg);
  EXPECT_EQ(time_->Split(0, nullptr), err::kInvalidArg);
  // The version check is a minimum, not an exact match: 0x0ff is refused and the higher 0x200
  // passes.
  f.version = 0x0ff;
  EXPECT_EQ(time_->Split(365 * kDay, &f), err::kBadVersion);
  f.version = 0x200;
  EXPECT_EQ(time_->Split(365 * kDay, &f), err::kOk);
}

TEST_F(TimeServiceTest, SplitCalendarDates) {
  struct Case {
    TimeValue time;
    std::int32_t year, month, day, weekday;
  };
  // The rows sit on calendar edges. 1704067199 is the last second of 2023, so rounding up anywhere
  // would move it into 2024.
  const Case cases[] = {
      {365 * kDay, 1971, 1, 1, 4},
      {951782400LL * kSecond, 2000, 2, 29, 1},   // a Tuesday
      {1078012800LL * kSecond, 2004, 2, 29, 6},  // a Sunday
      {1109635200LL * kSecond, 2005, 3, 1, 1},
      {4107542400LL * kSecond, 2100, 3, 1, 0},   // 2100 has no February 29
      {4107456000LL * kSecond, 2100, 2, 28, 6},
      {1704067199LL * kSecond, 2023, 12, 31, 6},
  };
  for (const Case& c : cases) {
    TimeFields f = Fields();
    ASSERT_EQ(time_->Split(c.time, &f), err::kOk);
    EXPECT_EQ(f.year, c.year) << c.time;
    EXPECT_EQ(f.month, c.month) << c.time;
    EXPECT_EQ(f.day, c.day) << c.time;
    EXPECT_EQ(f.weekday, c.weekday) << c.time;
  }
}

TEST_F(TimeServiceTest, ComposeAndSplitRoundTrip) {
  const std::int32_t years[] = {1971, 1999, 2000, 2004, 2038, 2100, 2400};
  for (std::int32_t y : years) {
    for (std::int32_t m = 1; m <= 12; ++m) {
      // 2000 and 2400 divide by 400 and get 29 days; 2100 divides by 100 but not by 400 and gets
      // 28.
      const std::int32_t lastDay = m == 2 ? ((y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 29 : 28)
                                          : (m == 4 || m == 6 || m == 9 || m == 11) ? 30 : 31;
      for (std::int32_t d : {1, lastDay}) {
        TimeFields in = Fields();
        in.year = y;
        in.month = m;
        in.day = d;
        // A time this close to midnight makes a wrong carry visible as a change of day.
        in.hour = 23;
        in.minute = 59;
        in.second = 58;
        in.millisecond = 999;
        in.microsecond = 1;
        TimeFields out = Fields();
        ASSERT_EQ(time_->Split(time_->Compose(&in), &out), err::kOk);
        EXPECT_EQ(out.year, y);
        EXPECT_EQ(out.month, m);
        EXPECT_EQ(out.day, d) << y << "-" << m;
        EXPECT_EQ(out.hour, 23);
        EXPECT_EQ(out.second, 58);
        EXPECT_EQ(out.millisecond, 999);
        EXPECT_EQ(out.microsecond, 1);
      }
    }
  }
}

TEST_F(TimeServiceTest, ComposeRules) {
  TimeFields f = Fields();
  f.year = 1970;
  f.month = 1;
  f.day = 1;
  // 0 is the epoch as well as the answer to a refused record, so the result alone does not tell
  // the two apart.
  EXPECT_EQ(time_->Compose(&f), 0);
  // With year 0 the record is a duration whose days count from 1: day 3 gives two days, and day 1
  // and day 0 both give none.
  f.year = 0;
  f.day = 1;
  f.hour = 2;
  EXPECT_EQ(time_->Compose(&f), 2 * kHour);
  f.day = 0;
  EXPECT_EQ(time_->Compose(&f), 2 * kHour);
  f.day = 3;
  EXPECT_EQ(time_->Compose(&f), 2 * kDay + 2 * kHour);
  f.microsecond = 1;  // a year 0 with microseconds is no duration
  EXPECT_EQ(time_->Compose(&f), 0);

  f = Fields();
  f.year = 2004;
  f.month = 13;
  f.day = 1;
  EXPECT_EQ(time_->Compose(&f), 0);
  f.month = 3;
  f.day = 0;
  EXPECT_EQ(time_->Compose(&f), 0);
  // Far years are refused rather than walked.
  f.day = 1;
  f.year = 30828;
  EXPECT_EQ(time_->Compose(&f), 0);
  f.year = 30827;
  EXPECT_GT(time_->Compose(&f), 0);
  // Out-of-range fields add up.
  f.year = 2004;
  // Hours are not range checked as month and day are: 25 hours on March 1 carry over to 01:00 on
  // March 2.
  f.hour = 25;
  EXPECT_EQ(time_->Compose(&f), Date(2004, 3, 2, 1));
  EXPECT_EQ(time_->Compose(nullptr), 0);
  f.version = 0;
  EXPECT_EQ(time_->Compose(&f), 0);
}

TEST_F(TimeServiceTest, ConvertAndZone) {
  locale_.times[timeitem::kZone] = 2 * kHour;
  const TimeValue t = Date(2004, 3, 7, 9);
  EXPECT_EQ(time_->Convert(t, timezone::kUtc, timezone::kLocal), t + 2 * kHour);
  EXPECT_EQ(time_->Convert(t, timezone::kLocal, timezone::kUtc), t - 2 * kHour);
  EXPECT_EQ(time_->Convert(t, timezone::kUtc, timezone::kUtc), t);
  EXPECT_EQ(time_->Convert(t, timezone::kUtc, 0), t);
  // A duration is not a point in time, so changing its zone leaves it as it is; the same goes for
  // the negative value below.
  EXPECT_EQ(time_->Convert(5 * kDay, timezone::kUtc, timezone::kLocal), 5 * kDay);
  EXPECT_EQ(time_->Convert(-t, timezone::kUtc, timezone::kLocal), -t);
  // Zone 0 above leaves the time unchanged, but an unknown zone number on either side gives 0.
  EXPECT_EQ(time_->Convert(t, 3, timezone::kLocal), 0);
  EXPECT_EQ(time_->Convert(t, timezone::kUtc, 3), 0);

  g_now = t;
  EXPECT_EQ(time_->GetTime(timezone::kUtc), t);
  EXPECT_EQ(time_->GetTime(timezone::kLocal), t + 2 * kHour);
  // Time 0 formats the current local time.
  EXPECT_EQ(Format(0, u"Y-Mf02-Df02 hf02"), u"2004-03-07 11");

  // Without a locale the zone is UTC.
  time_->BindLocale(nullptr);
  EXPECT_EQ(time_->GetZoneOffset(), 0);
  EXPECT_EQ(time_->GetTime(timezone::kLocal), t);
}

TEST_F(TimeServiceTest, DaylightRules) {
  // The rule reads as last, weekday 6 (Sunday), month 3, hour 2. The last Sunday of March 2004 was
  // the 28th. A rule that starts with another letter, lacks the hour or names month 13 gives 0.
  EXPECT_EQ(RuleTime(u"l6.3.2", 2004, 0), Date(2004, 3, 28, 2));
  EXPECT_EQ(RuleTime(u"f6.3.2", 2004, 0), 0);
  EXPECT_EQ(RuleTime(u"l6.3", 2004, 0), 0);
  EXPECT_EQ(RuleTime(u"l6.13.2", 2004, 0), 0);

  locale_.ints[timeitem::kFlags] = timeitem::kHaveDaylight;
  locale_.times[timeitem::kZone] = 1 * kHour;
  locale_.times[timeitem::kZoneDaylight] = 2 * kHour;
  locale_.strings[timeitem::kDaylightStart] = u"l6.3.2";
  locale_.strings[timeitem::kDaylightEnd] = u"l6.10.3";
  g_now = Date(2004, 6, 1);
  EXPECT_EQ(time_->GetZoneOffset(), 2 * kHour);
  // The switch is inclusive: at 01:59 the standard offset still holds, and at 02:00 the daylight
  // offset applies.
  g_now = Date(2004, 3, 28, 1, 59);
  EXPECT_EQ(time_->GetZoneOffset(), 1 * kHour);
  g_now = Date(2004, 3, 28, 2);
  EXPECT_EQ(time_->GetZoneOffset(), 2 * kHour);
  g_now = Date(2004, 12, 1);
  EXPECT_EQ(time_->GetZoneOffset(), 1 * kHour);

  // RuleTime answers 0 for this start rule, as shown above, so even a June date keeps the standard
  // offset.
  locale_.strings[timeitem::kDaylightStart] = u"f6.3.2";
  locale_.strings[timeitem::kDaylightEnd] = u"f6.10.3";
  g_now = Date(2004, 6, 1);
  EXPECT_EQ(time_->GetZoneOffset(), 1 * kHour);
}

TEST_F(TimeServiceTest, FormatPatterns) {
  const TimeValue t = Date(2004, 3, 7, 9, 5) + 4 * kSecond + 12 * kMillisecond + 34;
  struct Case {
    const char16_t* pattern;
    const char16_t* text;
  };
  // After a field letter, f sets the fill and width: f02 pads with zeros, f2 with blanks and f-4
  // with dashes, while a bare f pads nothing. An f with no field before it is plain text. Names
  // come out as a key ending in the number, where Sunday is 7 and not the 6 that Split gives.
  const Case cases[] = {
      {u"Y-Mf02-Df02 hf02:mf02", u"2004-03-07 09:05"},
      {u"hf2", u" 9"},
      {u"hf-4", u"---9"},
      {u"hf", u"9"},
      {u"s.t.u", u"4.12.34"},
      {u"tf03", u"012"},
      {u"M1 M2 N", u"TimeDate_MonthShort_3 TimeDate_Month_3 Month_3"},
      {u"D1 D2", u"TimeDate_DayShort_7 TimeDate_Day_7"},  // 2004-03-07 was a Sunday
      {u"[ff]", u"[ff]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(t, c.pattern), std::u16string(c.text)) << std::string(c.pattern, c.pattern + 0);

  EXPECT_EQ(Format(Date(2004, 3, 7, 12), u"x"), u"Day_am");
  EXPECT_EQ(Format(Date(2004, 3, 7, 13), u"x"), u"Day_pm");
}

// The day names stay with the calendar whatever day the locale's week starts on.
TEST_F(TimeServiceTest, DayNamesIgnoreTheWeekStart) {
  locale_.ints[timeitem::kWeekStart] = 6;
  const TimeValue sunday = Date(2004, 3, 7);
  EXPECT_EQ(Format(sunday, u"D2"), u"TimeDate_Day_7");
  TimeFields f = Fields();
  ASSERT_EQ(time_->Split(sunday, &f), err::kOk);
  // Split does shift its weekday by the locale's week start: Sunday is 6, and 6 + 6 = 12 leaves 5
  // modulo 7.
  EXPECT_EQ(f.weekday, (6 + 6) % 7);
}

TEST_F(TimeServiceTest, FormatLimits) {
  const TimeValue t = Date(2004, 3, 7, 9, 5);
  // A piece that would reach the end stops the text.
  EXPECT_EQ(Format(t, u"Y-Mf02", 7), u"2004-");
  // "2004-03" is 7 units and needs an eighth for the terminator. With 7 the whole month piece is
  // dropped, not cut to "0".
  EXPECT_EQ(Format(t, u"Y-Mf02", 8), u"2004-03");
  // A width beyond the piece limit is clamped, not overrun.
  EXPECT_EQ(Format(t, u"Yf999999999999").size(), 127u);
  // A refused time formats as zero fields.
  EXPECT_EQ(Format(100 * kDay, u"Y-M-D"), u"0-0-0");

  char16_t buf[8];
  EXPECT_EQ(time_->Format(t, nullptr, buf, 8), err::kInvalidArg);
  EXPECT_EQ(time_->Format(t, u"Y", nullptr, 8), err::kInvalidArg);
}

TEST_F(TimeServiceTest, FormatPresetBuildsThePattern) {
  locale_.strings[timeitem::kFormatTime] = u"hf02:mf02";
  locale_.strings[timeitem::kFormatTimeLong] = u"hf02:mf02:sf02";
  locale_.strings[timeitem::kFormatDate] = u"Df02.Mf02.Y";
  locale_.strings[timeitem::kFormatDateLong] = u"D2, Y";
  const TimeValue t = Date(2004, 3, 7, 9, 5);
  char16_t buf[64];
  // The flags combine: 0x05 is short time 0x01 with short date 0x04, joined by a blank, 0x02 picks
  // the long time and 0x10 the long date. 0x08 alone selects no pattern, which gives empty text
  // and still kOk.
  const struct {
    std::uint32_t flags;
    const char16_t* text;
  } cases[] = {
      {0x05, u"09:05 07.03.2004"}, {0x01, u"09:05"},    {0x06, u"09:05:00 07.03.2004"},
      {0x10, u"TimeDate_Day_7, 2004"}, {0x08, u""}, {0x00, u""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(time_->FormatPreset(t, c.flags, buf, 64), err::kOk);
    EXPECT_EQ(std::u16string(buf), c.text) << c.flags;
  }
  EXPECT_EQ(time_->FormatPreset(t, 1, nullptr, 64), err::kInvalidArg);
}

TEST_F(TimeServiceTest, TicksAreMonotonicMicroseconds) {
  const std::int64_t a = time_->GetTicks();
  const std::int64_t b = time_->GetTicks();
  EXPECT_GT(a, 0);
  // Equality is allowed because both reads can fall within the same microsecond.
  EXPECT_GE(b, a);
}

}  // namespace
}  // namespace qv
