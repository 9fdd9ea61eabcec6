// The locale provider: answers the items of the locale key table from the
// platform's locale conventions. The converters that turn those conventions
// into the system's pictures and patterns are pure functions.
#pragma once

#include <string>

#include "Core/base/QvObject.h"
#include "Core/interfaces/ILocale.h"

namespace qv {

// The platform's conventions in the form the converters take: pictures in the
// "HH:mm:ss" / "dddd, MMMM dd, yyyy" language, pattern choices as digit texts.
struct LocaleSource {
  std::u16string country = u"United States";
  std::u16string countryNational = u"United States";
  std::u16string countryAbbrev = u"USA";
  std::u16string language = u"English";
  std::u16string languageNational = u"English";
  std::u16string languageCode = u"en";
  std::int32_t countryCode = 1;
  bool usUnits = true;
  std::int32_t firstDayOfWeek = 6;  // 0 Monday .. 6 Sunday
  std::int32_t digits = 2;
  std::u16string timePicture = u"h:mm:ss tt";
  std::u16string timeSeparator = u":";
  std::u16string am = u"AM";
  std::u16string pm = u"PM";
  std::u16string longDate = u"dddd, MMMM dd, yyyy";
  std::u16string shortDate = u"M/d/yyyy";
  std::u16string decimal = u".";
  std::u16string thousand = u",";
  std::u16string grouping = u"3;0";
  std::u16string negativeSign = u"-";
  std::u16string negativeNumber = u"1";  // 0 "(1)", 1 "-1", 2 "- 1", 3 "1-", 4 "1 -"
  std::u16string currency = u"$";
  std::u16string currencyPosition = u"0";  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  std::u16string intlSymbol = u"USD";
  std::u16string monDecimal = u".";
  std::u16string monGrouping = u"3;0";
  std::u16string negativeSignPosition = u"0";  // 0 symbol in front, else behind
  std::u16string negativeSepBySpace = u"0";
  TimeValue zone = 0;  // offset of local time from UTC
  std::u16string zoneName = u"UTC";
};

// The user's conventions from the C library's locale data (read without
// changing the process locale), en-US where it has none, the zone from the
// current local time.
LocaleSource ReadPlatformLocale();
// The two-letter language code of LC_ALL, LC_MESSAGES or LANG; "en" for C, POSIX or none.
std::u16string LanguageCodeFromEnvironment();

namespace localeconv {
// Time picture to time pattern; `cutSeconds` drops a trailing seconds field.
ErrorCode TimePattern(const char16_t* picture, const char16_t* separator, bool cutSeconds, char16_t* out,
                      std::int32_t chars);
ErrorCode DatePattern(const char16_t* picture, char16_t* out, std::int32_t chars);
ErrorCode NegativeNumber(const char16_t* choice, const char16_t* sign, char16_t* out, std::int32_t chars);
ErrorCode Currency(const char16_t* choice, const char16_t* symbol, char16_t* out, std::int32_t chars);
ErrorCode NegativeCurrency(const char16_t* negativeNumber, const char16_t* signPosition, const char16_t* symbol,
                           const char16_t* sepBySpace, char16_t* out, std::int32_t chars);
// "3;0" -> "30".
ErrorCode GroupLengths(const char16_t* grouping, char16_t* out, std::int32_t chars);
// "l<weekday>.<month>.<hour>" for the last occurrence (day 5), else "f...".
ErrorCode DaylightRule(std::int32_t day, std::int32_t dayOfWeek, std::int32_t month, std::int32_t hour,
                       char16_t* out, std::int32_t chars);
// A bias in minutes (UTC = local + bias) as the offset of local time from UTC.
TimeValue ZoneOffset(std::int32_t biasMinutes);
// C library pictures ("%I:%M:%S %p", "%m/%d/%y") in the picture language.
std::u16string TimePictureFromStrftime(const char* format);
std::u16string DatePictureFromStrftime(const char* format);
// The C library's time picture (T_FMT) as the source's picture, whose "."
// stands for itself.
void TimeFromStrftime(const char* format, LocaleSource& src);
// A one-byte numeric item of the C library's locale data into *value (0
// included); false, leaving *value, when the item is missing or left open.
bool NumericByte(const char* item, std::int32_t* value);
// The C library's monetary conventions (-1: not given) as the currency
// pattern choices of a source.
struct MonetaryItems {
  std::int32_t pCsPrecedes = -1;
  std::int32_t pSepBySpace = -1;
  std::int32_t nCsPrecedes = -1;
  std::int32_t nSepBySpace = -1;
};
void MonetaryChoices(const MonetaryItems& items, LocaleSource& src);
}  // namespace localeconv

class WinLocaleProvider final : public QvObject<WinLocaleProvider, Module::Core, ILocaleInfo> {
 public:
  static constexpr ComponentDescription kDescription{kClsLocaleProvider};

  WinLocaleProvider();
  explicit WinLocaleProvider(const LocaleSource& source) : source_(source) {}

  ErrorCode GetInt(std::uint32_t item, std::int32_t* out) override;
  ErrorCode GetOther(std::uint32_t item, std::intptr_t any, void* out) override;
  ErrorCode GetString(std::uint32_t item, char16_t* buf, std::int32_t chars) override;
  ErrorCode GetTime(std::uint32_t item, TimeValue* out) override;

 private:
  LocaleSource source_;
};

void CreateWinLocaleProvider(IComponentInfo** out);

}  // namespace qv
