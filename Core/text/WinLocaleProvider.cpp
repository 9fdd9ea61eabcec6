/*
 * Answers numbered locale questions with texts, integers and a zone offset taken from one
 * LocaleSource. ReadPlatformLocale starts from en-US defaults and overwrites the fields for which
 * the environment and the C library have data, turning strftime formats into pictures on the way.
 * The provider stores that result when it is constructed and does not change it afterwards, so
 * later changes to the environment or the zone go unseen. GetString then turns pictures and choice
 * digits into patterns anew for a request, through the localeconv converters and the bounded
 * writer Out. The converters keep no state and can be called in any order.
 */
#include "Core/text/WinLocaleProvider.h"
#include "Core/base/QvObject.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "Core/text/StringService.h"

namespace qv {

namespace {

// Longest stretch of a picture that is read; characters beyond it are dropped without an error.
constexpr std::int32_t kPictureChars = 80;
// Longest pattern built here, without its terminator, hence the buffers of kPatternChars + 1.
constexpr std::int32_t kPatternChars = 100;

// Item numbers of the answers below.
enum : std::uint32_t {
  // The values count up from 0 in this order and are what callers pass in, so inserting or moving
  // a name renumbers those behind it.
  kCountry = 0, kCountryNational, kCountryStd, kCountryCode, kLanguage, kLanguageNational, kLanguageStd,
  kUnits, kDateTimeFlags, kZoneName, kZoneNameDaylight, kDaylightStart, kDaylightEnd, kFormatTime,
  kFormatTimeLong, kAmSign, kPmSign, kFormatDate, kFormatDateMedium, kFormatDateLong, kWeekStart,
  kNumberFlags, kFracSign, kFracPlaces, kGroupSign, kGroupLengths, kNumberFormat, kNumberNegative,
  kCurrencyFlags, kSymbol, kSymbolStd, kCurrencyFracSign, kCurrencyFracPlaces, kCurrencyGroupSign,
  kCurrencyGroupLength, kCurrencyFormat, kCurrencyNegative
};

// Bit of the kDateTimeFlags answer that GetInt sets when the time picture uses the 12-hour field
// "h".
constexpr std::int32_t kTwelveHour = 0x02;

// Appends to a bounded output; false once it is full.
struct Out {
  char16_t* buf;
  // Capacity including the terminator. It must be at least 1, since Finish writes a terminator
  // even when nothing was added; the converters check this first.
  std::int32_t chars;
  std::int32_t n = 0;
  // Stays set once a character was refused, so the callers can add piece after piece and test for
  // overflow just once, in Finish.
  bool cut = false;
  void Add(const char16_t* s) {
    // A null text adds nothing.
    for (; s && *s; ++s) Put(*s);
  }
  void Put(char16_t c) {
    // Holds one place back for the terminator: with chars = 3 two characters are stored and a
    // third sets cut.
    if (n < chars - 1) {
      buf[n++] = c;
    } else {
      cut = true;
    }
  }
  ErrorCode Finish() {
    // Terminates even after an overflow, so the caller then holds the beginning of the text
    // together with the error code.
    buf[n] = 0;
    return cut ? err::kBufferTooSmall : err::kOk;
  }
};

// Counts how often c repeats from s on, up to max. The limit keeps a run from crossing the
// picture's end as the caller has set it.
std::int32_t RunLength(const char16_t* s, char16_t c, std::int32_t max) {
  std::int32_t n = 0;
  while (n < max && s[n] == c) ++n;
  return n;
}

// Copies a quoted literal ('text', '' for a quote) and returns the characters used.
std::int32_t Literal(const char16_t* s, Out& out) {
  // Starts behind the opening quote. The text 'o''clock' with its outer quotes puts out o'clock,
  // and the count returned covers the quotes too, so the caller lands on the next field.
  std::int32_t i = 1;
  for (; s[i]; ++i) {
    if (s[i] == u'\'') {
      if (s[i + 1] != u'\'') return i + 1;
      ++i;
    }
    out.Put(s[i]);
  }
  // Without a closing quote the rest of the text is literal. The count may then pass the caller's
  // length limit, which simply ends its loop.
  return i;
}

// The C library's texts are UTF-8 in the locales that matter; a byte that
// does not decode stands for itself.
std::u16string Widen(const char* s) {
  std::u16string out;
  if (!s) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    std::uint32_t c = *p;
    // The lead byte tells how many continuation bytes belong to the character.
    std::int32_t more = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
    if (c >= 0x80 && more == 0) more = -1;
    if (more > 0) {
      // Keeps the payload bits of the lead byte: mask 0x1f for one continuation byte, 0x0f for
      // two, 0x07 for three.
      std::uint32_t v = c & (0x3f >> more);
      std::int32_t k = 1;
      // The terminating zero fails the continuation test, so a sequence cut short at the end is
      // not read past. Bytes e2 82 ac go 0x2, 0x82, 0x20ac.
      for (; k <= more && (p[k] & 0xc0) == 0x80; ++k) v = (v << 6) | (p[k] & 0x3f);
      if (k > more) {
        if (v >= 0x10000) {
          // Values above 0xffff need a surrogate pair: 0x1f600 leaves 0xf600, which becomes d83d
          // de00.
          v -= 0x10000;
          out.push_back(static_cast<char16_t>(0xd800 + (v >> 10)));
          out.push_back(static_cast<char16_t>(0xdc00 + (v & 0x3ff)));
        } else {
          out.push_back(static_cast<char16_t>(v));
        }
        p += more + 1;
        continue;
      }
    }
    // Steps over this one byte alone, so the bytes after a broken lead byte are examined afresh.
    out.push_back(static_cast<char16_t>(c));
    ++p;
  }
  return out;
}

// Valid for 0 to 9 only; larger values would give characters behind the digits.
std::u16string Digit(std::int32_t v) { return std::u16string(1, static_cast<char16_t>(u'0' + v)); }

}  // namespace

namespace localeconv {

// Each run of a field letter becomes a field code, other characters pass through. "h:mm:ss tt"
// gives "hx:mf02:sf02 x", where the x after h marks the 12-hour form and the x alone the AM/PM
// text.
ErrorCode TimePattern(const char16_t* picture, const char16_t* separator, bool cutSeconds, char16_t* out,
                      std::int32_t chars) {
  if (!picture || !out || chars < 1) return err::kInvalidArg;
  std::int32_t length = TextLength(picture);
  if (length > kPictureChars) length = kPictureChars;
  if (cutSeconds) {
    std::int32_t s = 0;
    while (s < length && picture[s] != u's') ++s;
    // Seconds count as trailing when they begin within the last three characters. In "HH:mm:ss"
    // the s is at 6 of 8, and the separator before it goes as well, leaving "HH:mm". In "h:mm:ss
    // tt" the s is at 5 of 10, so the seconds stay.
    if (s < length && s > 0 && s >= length - 3) length = picture[s - 1] < u'A' ? s - 1 : s;
  }
  // Bounded by the caller's buffer or by kPatternChars plus terminator, whichever is smaller.
  Out o{out, chars < kPatternChars + 1 ? chars : kPatternChars + 1};
  for (std::int32_t i = 0; i < length;) {
    const char16_t c = picture[i];
    // Runs are taken two at a time and not beyond length, so seconds that were cut off above are
    // not picked up again.
    const std::int32_t run = RunLength(picture + i, c, length - i < 2 ? length - i : 2);
    switch (c) {
      case u'h': o.Add(run == 2 ? u"hf02x" : u"hx"); break;
      case u'H': o.Add(run == 2 ? u"hf02" : u"h"); break;
      case u'm': o.Add(run == 2 ? u"mf02" : u"m"); break;
      case u's': o.Add(run == 2 ? u"sf02" : u"s"); break;
      case u't': o.Add(u"x"); break;
      // In the picture language "." stands for the time separator, which may be longer than one
      // character. The continue skips the step by run, since this branch has advanced already.
      case u'.': o.Add(separator); i += 1; continue;
      case u'\'': i += Literal(picture + i, o); continue;
      default: o.Put(c); i += 1; continue;
    }
    i += run;
  }
  return o.Finish();
}

// Works like TimePattern with date fields: "dddd, MMMM dd, yyyy" gives "D2, M2 Df02, Y" and
// "M/d/yyyy" gives "M/D/Y".
ErrorCode DatePattern(const char16_t* picture, char16_t* out, std::int32_t chars) {
  if (!picture || !out || chars < 1) return err::kInvalidArg;
  std::int32_t length = TextLength(picture);
  if (length > kPictureChars) length = kPictureChars;
  Out o{out, chars};
  for (std::int32_t i = 0; i < length;) {
    const char16_t c = picture[i];
    const std::int32_t left = length - i;
    std::int32_t run = 1;
    switch (c) {
      case u'd':
      case u'M': {
        run = RunLength(picture + i, c, left < 4 ? left : 4);
        // Indexed by run - 1, which the limit of four above keeps within the table: number,
        // two-digit number, short name, full name.
        static constexpr const char16_t* kDay[] = {u"D", u"Df02", u"D1", u"D2"};
        static constexpr const char16_t* kMonth[] = {u"M", u"Mf02", u"M1", u"M2"};
        o.Add(c == u'd' ? kDay[run - 1] : kMonth[run - 1]);
        break;
      }
      case u'y':
        run = RunLength(picture + i, c, left < 4 ? left : 4);
        // The width is not carried over: "yy" and "yyyy" both become "Y".
        o.Add(u"Y");
        break;
      case u'g':
        run = RunLength(picture + i, c, left < 2 ? left : 2);
        // A pair "gg" is consumed without output, while a single "g" is copied as plain text.
        if (run == 1) o.Put(c);
        break;
      case u'\'':
        run = Literal(picture + i, o);
        break;
      default:
        o.Put(c);
    }
    i += run;
  }
  return o.Finish();
}

// Only the first character of choice counts. "1" with "-" gives "-%1", "0" ignores the sign and
// uses parentheses, and an empty or unknown choice falls to the last form, "%1 -".
ErrorCode NegativeNumber(const char16_t* choice, const char16_t* sign, char16_t* out, std::int32_t chars) {
  if (!choice || !sign || !out || chars < 1) return err::kInvalidArg;
  Out o{out, chars};
  switch (choice[0]) {
    case u'0': o.Add(u"(%1)"); break;
    case u'1': o.Add(sign); o.Add(u"%1"); break;
    case u'2': o.Add(sign); o.Add(u" %1"); break;
    case u'3': o.Add(u"%1"); o.Add(sign); break;
    default: o.Add(u"%1 "); o.Add(sign); break;
  }
  return o.Finish();
}

// Same scheme as NegativeNumber: "0" with "$" gives "$%1", "2" gives "$ %1", and an empty or
// unknown choice gives "%1 $".
ErrorCode Currency(const char16_t* choice, const char16_t* symbol, char16_t* out, std::int32_t chars) {
  if (!choice || !symbol || !out || chars < 1) return err::kInvalidArg;
  Out o{out, chars};
  switch (choice[0]) {
    case u'0': o.Add(symbol); o.Add(u"%1"); break;
    case u'1': o.Add(u"%1"); o.Add(symbol); break;
    case u'2': o.Add(symbol); o.Add(u" %1"); break;
    default: o.Add(u"%1 "); o.Add(symbol); break;
  }
  return o.Finish();
}

// Places the currency symbol around a finished negative number pattern. "-%1" with "$" in front
// and no space gives "$-%1"; behind and with a space it gives "-%1 $".
ErrorCode NegativeCurrency(const char16_t* negativeNumber, const char16_t* signPosition, const char16_t* symbol,
                           const char16_t* sepBySpace, char16_t* out, std::int32_t chars) {
  if (!negativeNumber || !signPosition || !symbol || !sepBySpace || !out || chars < 1) return err::kInvalidArg;
  const bool front = signPosition[0] == u'0';
  // An empty text counts as no space, like "0".
  const bool spaced = sepBySpace[0] && sepBySpace[0] != u'0';
  std::u16string joined = symbol;
  // The space joins the side of the symbol that faces the number, so it depends on the position.
  if (spaced) joined = front ? joined + u" " : u" " + joined;
  const std::u16string text = negativeNumber;
  // The whole result must fit, whatever the symbol's length.
  if (static_cast<std::int64_t>(text.size() + joined.size()) + 1 > chars) {
    // Leaves an empty text on overflow, unlike the converters built on Out, which leave the part
    // that fitted.
    out[0] = 0;
    return err::kBufferTooSmall;
  }
  std::u16string result;
  const std::size_t paren = text.find(u')');
  if (paren == std::u16string::npos) {
    result = front ? joined + text : text + joined;
  } else {
    // With parentheses the symbol goes inside the closing one: "(%1)" and "$" without a space give
    // "(%1$)".
    result = text.substr(0, paren) + joined + text.substr(paren);
  }
  return BoundedCopy(out, chars, result.c_str());
}

// Dropping the separators leaves the lengths side by side, so a length is readable from the result
// only while it has one digit: "3;2;0" gives "320".
ErrorCode GroupLengths(const char16_t* grouping, char16_t* out, std::int32_t chars) {
  if (!grouping || !out || chars < 1) return err::kInvalidArg;
  Out o{out, chars};
  for (const char16_t* p = grouping; *p; ++p) {
    if (*p != u';') o.Put(*p);
  }
  return o.Finish();
}

// For example day 5, weekday 0, month 10 and hour 3 give "l0.10.3"; with day 1 the same values
// give "f0.10.3".
ErrorCode DaylightRule(std::int32_t day, std::int32_t dayOfWeek, std::int32_t month, std::int32_t hour,
                       char16_t* out, std::int32_t chars) {
  if (!out || chars < 1) return err::kInvalidArg;
  const std::int32_t n = TheStringService().Format(out, chars, day == 5 ? u"l%d.%d.%d" : u"f%d.%d.%d", dayOfWeek,
                                                   month, hour);
  return n < 0 ? err::kBufferTooSmall : err::kOk;
}

// The result is in microseconds and its sign is turned: a bias of 300 gives -18000000000, five
// hours behind UTC. The cast comes before the product so that it is not computed in 32 bits.
TimeValue ZoneOffset(std::int32_t biasMinutes) { return static_cast<TimeValue>(biasMinutes) * -60000000LL; }

namespace {
// Shared by both pictures: each conversion maps to picture text.
std::u16string FromStrftime(const char* format) {
  std::u16string out;
  if (!format) return out;
  for (const char* p = format; *p; ++p) {
    // A "%" that ends the format has no conversion behind it and is kept as text.
    if (*p != '%' || !p[1]) {
      const char c = *p;
      // Letters would read as picture fields: keep them literal.
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        out += u"'";
        out.push_back(static_cast<char16_t>(c));
        out += u"'";
      } else {
        out.push_back(static_cast<unsigned char>(c));
      }
      continue;
    }
    ++p;
    // The modifiers E and O ask for alternative forms that pictures do not have, so "%Ey" is read
    // as "%y". A format that ends in a modifier stops here.
    if (*p == 'E' || *p == 'O') {
      if (!p[1]) break;
      ++p;
    }
    // Letter case has different meanings on the two sides: "%M" is minutes and becomes "mm", "%m"
    // is the month and becomes "MM". As a whole, "%I:%M:%S %p" becomes "hh:mm:ss tt".
    switch (*p) {
      case 'H': out += u"HH"; break;
      case 'k': out += u"H"; break;
      case 'I': out += u"hh"; break;
      case 'l': out += u"h"; break;
      case 'M': out += u"mm"; break;
      case 'S': out += u"ss"; break;
      case 'p':
      case 'P': out += u"tt"; break;
      case 'r': out += u"hh:mm:ss tt"; break;
      case 'T': out += u"HH:mm:ss"; break;
      case 'R': out += u"HH:mm"; break;
      case 'd': out += u"dd"; break;
      case 'e': out += u"d"; break;
      case 'm': out += u"MM"; break;
      case 'b':
      case 'h': out += u"MMM"; break;
      case 'B': out += u"MMMM"; break;
      case 'a': out += u"ddd"; break;
      case 'A': out += u"dddd"; break;
      case 'y': out += u"yy"; break;
      case 'Y':
      case 'C': out += u"yyyy"; break;
      case 'D': out += u"MM/dd/yy"; break;
      case 'F': out += u"yyyy-MM-dd"; break;
      case 'n': out += u" "; break;
      case 't': out += u"\t"; break;
      case '%': out += u"%"; break;
      default: break;  // fields of no picture (zone, week numbers) are left out
    }
  }
  return out;
}
}  // namespace

std::u16string TimePictureFromStrftime(const char* format) { return FromStrftime(format); }
std::u16string DatePictureFromStrftime(const char* format) { return FromStrftime(format); }

// Sets picture and separator together. With the default ":" left in place, "%H.%M" would reach
// TimePattern as "HH.mm" and come out with a colon.
void TimeFromStrftime(const char* format, LocaleSource& src) {
  src.timePicture = FromStrftime(format);
  // The library's pictures hold their separators as they are: the "." that
  // the picture language reads as the time separator stays a ".".
  src.timeSeparator = u".";
}

bool NumericByte(const char* item, std::int32_t* value) {
  if (!item) return false;
  // Read as unsigned so that the comparison with 0xff holds whether or not plain char is signed.
  const auto b = static_cast<unsigned char>(item[0]);
  // CHAR_MAX, stored as 0x7f or as 0xff, marks a convention the locale leaves open.
  if (b == 0x7f || b == 0xff) return false;
  *value = b;
  return true;
}

// A value of -1 leaves the choice it feeds at its default, and the positive position needs both of
// its values. Symbol behind (0) and spaced (1) give 1 + 2 = "3", which is "1 $" in LocaleSource.
void MonetaryChoices(const MonetaryItems& items, LocaleSource& src) {
  if (items.pCsPrecedes >= 0 && items.pSepBySpace >= 0)
    src.currencyPosition = Digit((items.pCsPrecedes ? 0 : 1) + (items.pSepBySpace ? 2 : 0));
  // The negative pattern's digit says where the symbol goes: "0" in front.
  if (items.nCsPrecedes >= 0) src.negativeSignPosition = items.nCsPrecedes ? u"0" : u"1";
  if (items.nSepBySpace >= 0) src.negativeSepBySpace = items.nSepBySpace ? u"1" : u"0";
}

}  // namespace localeconv

std::u16string LanguageCodeFromEnvironment() {
  const char* value = nullptr;
  // The first variable with a non-empty value decides, in the precedence POSIX gives them for
  // messages; an empty one counts as unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      value = v;
      break;
    }
  }
  if (!value) return u"en";
  const std::string s = value;
  // The "C." prefix covers names such as "C.UTF-8", which carry no language.
  if (s == "C" || s == "POSIX" || s.rfind("C.", 0) == 0) return u"en";
  std::u16string code;
  // Takes the leading letters in lower case and stops at the first other character: "de_DE.UTF-8"
  // gives "de". Fewer than two letters fall back to "en" below.
  for (std::size_t i = 0; i < s.size() && code.size() < 2; ++i) {
    const char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      code.push_back(static_cast<char16_t>(c - 'A' + 'a'));
    } else if (c >= 'a' && c <= 'z') {
      code.push_back(static_cast<char16_t>(c));
    } else {
      break;
    }
  }
  return code.size() == 2 ? code : u"en";
}

LocaleSource ReadPlatformLocale() {
  LocaleSource src;
  src.languageCode = LanguageCodeFromEnvironment();

  std::time_t now = std::time(nullptr);
  struct tm local {};
  // localtime_r is not required to read the zone settings itself, so they are loaded first.
  tzset();
  if (localtime_r(&now, &local)) {
    // tm_gmtoff is in seconds east of UTC and includes daylight time when that is in force: 3600
    // becomes 3600000000 microseconds.
    src.zone = static_cast<TimeValue>(local.tm_gmtoff) * 1000000LL;
    if (local.tm_zone && *local.tm_zone) src.zoneName = Widen(local.tm_zone);
  }

  // Only the categories read below: loading the character classes and the
  // collation tables as well would cost more than the rest of a small run.
  constexpr int kUsed = LC_NUMERIC_MASK | LC_TIME_MASK | LC_MONETARY_MASK | LC_ADDRESS_MASK |
                        LC_IDENTIFICATION_MASK | LC_TELEPHONE_MASK | LC_MEASUREMENT_MASK;
  // The empty name selects the locale from the environment. If that locale is not installed the
  // call fails, and the language code and zone found so far are returned with defaults for the
  // rest.
  locale_t loc = newlocale(kUsed, "", static_cast<locale_t>(0));
  if (!loc) return src;
  auto text = [&](nl_item item, std::u16string& field) {
    const char* v = nl_langinfo_l(item, loc);
    // An empty answer keeps the field's default.
    if (v && *v) field = Widen(v);
  };
  auto byte = [&](nl_item item, std::int32_t* field) { localeconv::NumericByte(nl_langinfo_l(item, loc), field); };

  // Territory data exists only in named locales.
  const char* ab3 = nl_langinfo_l(_NL_ADDRESS_COUNTRY_AB3, loc);
  if (ab3 && *ab3) {
    src.countryAbbrev = Widen(ab3);
    text(_NL_IDENTIFICATION_TERRITORY, src.country);
    text(_NL_ADDRESS_COUNTRY_NAME, src.countryNational);
    text(_NL_IDENTIFICATION_LANGUAGE, src.language);
    text(_NL_ADDRESS_LANG_NAME, src.languageNational);
    const char* prefix = nl_langinfo_l(_NL_TELEPHONE_INT_PREFIX, loc);
    if (prefix && *prefix) src.countryCode = std::atoi(prefix);
    std::int32_t measure = 0;
    byte(_NL_MEASUREMENT_MEASUREMENT, &measure);
    // The value 2 stands for US units, other non-zero values for metric; 0 leaves the default.
    if (measure) src.usUnits = measure == 2;
    std::int32_t first = 0;
    byte(_NL_TIME_FIRST_WEEKDAY, &first);
    // Turns days counted from Sunday = 1 into the source's Monday = 0: 1 gives 6 and 2 gives 0.
    // Values outside 1 to 7 are ignored.
    if (first >= 1 && first <= 7) src.firstDayOfWeek = (first + 5) % 7;
  }

  const char* timeFormat = nl_langinfo_l(T_FMT, loc);
  if (timeFormat && *timeFormat) localeconv::TimeFromStrftime(timeFormat, src);
  const char* dateFormat = nl_langinfo_l(D_FMT, loc);
  // Only the short date is taken from the library; longDate keeps its default picture.
  if (dateFormat && *dateFormat) src.shortDate = localeconv::DatePictureFromStrftime(dateFormat);
  text(AM_STR, src.am);
  text(PM_STR, src.pm);
  text(RADIXCHAR, src.decimal);
  text(THOUSEP, src.thousand);
  text(NEGATIVE_SIGN, src.negativeSign);
  text(CURRENCY_SYMBOL, src.currency);
  text(MON_DECIMAL_POINT, src.monDecimal);
  std::u16string intl;
  // The C library's international symbol carries a separator as its fourth character, as in "USD
  // ", so trailing spaces are removed before it is stored.
  text(INT_CURR_SYMBOL, intl);
  while (!intl.empty() && intl.back() == u' ') intl.pop_back();
  if (!intl.empty()) src.intlSymbol = intl;

  // Group sizes come as one byte each, not as digits: bytes 3 and 2 become "3;2;0". If the first
  // byte is missing or left open, the field keeps its default.
  auto grouping = [&](nl_item item, std::u16string& field) {
    const char* g = nl_langinfo_l(item, loc);
    if (!g || !*g) return;
    std::u16string out;
    std::int32_t size = 0;
    for (const char* p = g; *p && localeconv::NumericByte(p, &size); ++p) {
      if (!out.empty()) out += u";";
      out += Widen(std::to_string(size).c_str());
    }
    // A last group that repeats is written with a closing 0.
    if (!out.empty()) field = out + u";0";
  };
  grouping(GROUPING, src.grouping);
  grouping(MON_GROUPING, src.monGrouping);

  // The members start at -1 and byte leaves them so for open items, which is how MonetaryChoices
  // recognises what not to touch.
  localeconv::MonetaryItems monetary;
  byte(P_CS_PRECEDES, &monetary.pCsPrecedes);
  byte(P_SEP_BY_SPACE, &monetary.pSepBySpace);
  byte(N_CS_PRECEDES, &monetary.nCsPrecedes);
  byte(N_SEP_BY_SPACE, &monetary.nSepBySpace);
  localeconv::MonetaryChoices(monetary, src);
  // The texts from nl_langinfo_l belong to loc, so this must follow the last read; the source
  // holds converted copies.
  freelocale(loc);
  return src;
}

void CreateWinLocaleProvider(IComponentInfo** out) {
  WinLocaleProvider* provider = NewObject<WinLocaleProvider>();
  *out = provider ? provider->Descriptor() : nullptr;
}

WinLocaleProvider::WinLocaleProvider() {
  // While Registering() is true no environment or locale data is read, and the source keeps its
  // en-US defaults.
  if (!Registering()) source_ = ReadPlatformLocale();
}

ErrorCode WinLocaleProvider::GetInt(std::uint32_t item, std::int32_t* out) {
  if (!out) return RecordError(err::kInvalidArg);
  const LocaleSource& s = source_;
  // Only the low 16 bits select the item, here and in GetString and GetTime; higher bits are
  // ignored.
  switch (item & 0xffff) {
    case kCountryCode: *out = s.countryCode; break;
    case kUnits: *out = s.usUnits ? 1 : 0; break;
    // The picture itself decides: a lower-case "h" means the 12-hour clock, while "HH" does not
    // match.
    case kDateTimeFlags: {
      // The zone's offset is the current one; no daylight rule of its own.
      const bool twelve = s.timePicture.find(u'h') != std::u16string::npos;
      *out = twelve ? kTwelveHour : 0;
      break;
    }
    case kWeekStart: *out = s.firstDayOfWeek; break;
    case kNumberFlags:
    case kCurrencyFlags: *out = 0; break;
    case kFracPlaces: *out = s.digits; break;
    // A constant, not read from the locale.
    case kCurrencyFracPlaces: *out = 2; break;
    // Items answered as text or time end here too, and *out is left as it was.
    default: return RecordError(err::kFileNotFound);
  }
  return RecordError(err::kOk);
}

ErrorCode WinLocaleProvider::GetOther(std::uint32_t, std::intptr_t, void*) { return RecordError(err::kFileNotFound); }

// An item is answered from a stored field, from a pattern built in the local buffer, or by a
// direct write to buf. The first two share the error check and the copy at the end.
ErrorCode WinLocaleProvider::GetString(std::uint32_t item, char16_t* buf, std::int32_t chars) {
  if (!buf || chars < 1) return RecordError(err::kInvalidArg);
  const LocaleSource& s = source_;
  const char16_t* text = nullptr;
  // Declared outside the switch because text may point into it until the final copy.
  char16_t pattern[kPatternChars + 1];
  ErrorCode rc = err::kOk;
  switch (item & 0xffff) {
    case kCountry: text = s.country.c_str(); break;
    case kCountryNational: text = s.countryNational.c_str(); break;
    case kCountryStd: text = s.countryAbbrev.c_str(); break;
    case kLanguage: text = s.language.c_str(); break;
    case kLanguageNational: text = s.languageNational.c_str(); break;
    // Limited to five characters and the terminator, however large the caller's buffer is.
    case kLanguageStd: return RecordError(BoundedCopy(buf, chars < 6 ? chars : 6, s.languageCode.c_str()));
    case kZoneName:
    case kZoneNameDaylight: text = s.zoneName.c_str(); break;
    case kFormatTime:
    case kFormatTimeLong:
      rc = localeconv::TimePattern(s.timePicture.c_str(), s.timeSeparator.c_str(), (item & 0xffff) == kFormatTime,
                                   pattern, kPatternChars + 1);
      text = pattern;
      break;
    case kAmSign: text = s.am.c_str(); break;
    case kPmSign: text = s.pm.c_str(); break;
    case kFormatDate:
      rc = localeconv::DatePattern(s.longDate.c_str(), pattern, kPatternChars + 1);
      text = pattern;
      break;
    case kFormatDateMedium:
    case kFormatDateLong:
      rc = localeconv::DatePattern(s.shortDate.c_str(), pattern, kPatternChars + 1);
      text = pattern;
      break;
    case kFracSign: text = s.decimal.c_str(); break;
    case kGroupSign: text = s.thousand.c_str(); break;
    case kGroupLengths:
      rc = localeconv::GroupLengths(s.grouping.c_str(), pattern, kPatternChars + 1);
      text = pattern;
      break;
    case kNumberFormat: text = u"%1"; break;
    case kNumberNegative:
      rc = localeconv::NegativeNumber(s.negativeNumber.c_str(), s.negativeSign.c_str(), pattern, kPatternChars + 1);
      text = pattern;
      break;
    case kSymbol: text = s.currency.c_str(); break;
    case kSymbolStd: text = s.intlSymbol.c_str(); break;
    case kCurrencyFracSign: text = s.monDecimal.c_str(); break;
    case kCurrencyGroupLength: text = s.monGrouping.c_str(); break;
    case kCurrencyFormat:
      rc = localeconv::Currency(s.currencyPosition.c_str(), s.currency.c_str(), pattern, kPatternChars + 1);
      text = pattern;
      break;
    case kCurrencyNegative: {
      char16_t negative[kPatternChars + 1];
      // Calls itself for the plain negative number, so both answers follow the same sign style.
      // With the defaults this yields "-%1", and the symbol then makes it "$-%1".
      rc = GetString(kNumberNegative, negative, kPatternChars + 1);
      if (rc) return RecordError(rc);
      return RecordError(localeconv::NegativeCurrency(negative, s.negativeSignPosition.c_str(), s.currency.c_str(),
                                                      s.negativeSepBySpace.c_str(), buf, chars));
    }
    default:
      // Daylight rules are not answered: the zone has none of its own.
      return RecordError(err::kFileNotFound);
  }
  if (rc) {
    // A pattern that could not be built leaves an empty text, not a partial one.
    buf[0] = 0;
    return RecordError(rc);
  }
  return RecordError(BoundedCopy(buf, chars, text));
}

ErrorCode WinLocaleProvider::GetTime(std::uint32_t item, TimeValue* out) {
  if (!out) return RecordError(err::kInvalidArg);
  switch (item & 0xffff) {
    case kZoneName:
    // Both names share the offset in force when the source was read, so standard and daylight time
    // are not told apart.
    case kZoneNameDaylight: *out = source_.zone; return RecordError(err::kOk);
    default: return RecordError(err::kFileNotFound);
  }
}

}  // namespace qv
