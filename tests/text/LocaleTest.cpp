/*
 * Follows locale data from its raw sources to its readers. Converter functions turn date, time,
 * number and currency conventions into item texts. A WinLocaleProvider answers numbered items from
 * a LocaleSource or from the running platform. The one shared LocaleStore takes those answers into
 * records, which LocaleSettings objects and the time service read, and it can load and save a
 * record as text or binary. Tests that change the environment go through EnvScope, and tzset()
 * must follow a change of TZ before the C library's zone data is relied on.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/storage/MemoryFile.h"
#include "Core/text/LocaleSettings.h"
#include "Core/text/LocaleStore.h"
#include "Core/text/TimeService.h"
#include "Core/text/WinLocaleProvider.h"
#include "support/Streams.h"

namespace qv {
namespace {

using namespace localeconv;

// Serves the converters that take just a text and a buffer. TimePattern has two more arguments,
// the separator and the cut flag, so the tests call it directly.
std::u16string Conv(ErrorCode (*fn)(const char16_t*, char16_t*, std::int32_t), const char16_t* in) {
  char16_t buf[128];
  EXPECT_EQ(fn(in, buf, 128), err::kOk);
  return buf;
}

TEST(LocaleConverters, TimeAndDatePictures) {
  struct Case {
    const char16_t* picture;
    const char16_t* full;
    const char16_t* cut;
  } times[] = {
      {u"HH:mm:ss", u"hf02:mf02:sf02", u"hf02:mf02"},
      {u"h:mm:ss tt", u"hx:mf02:sf02 x", u"hx:mf02:sf02 x"},
      {u"H.mm", u"h:mf02", u"h:mf02"},
      {u"hh'h'mm", u"hf02xhmf02", u"hf02xhmf02"},
  };
  // Each picture is converted twice, with the cut flag off and on. The cut drops the seconds of
  // "HH:mm:ss", but a picture with "tt" keeps them, so its two results are equal. The "." of
  // "H.mm" comes out as the ":" passed as separator, while the quoted 'h' of the last picture is
  // copied as a plain letter.
  for (const Case& c : times) {
    char16_t buf[128];
    EXPECT_EQ(TimePattern(c.picture, u":", false, buf, 128), err::kOk);
    EXPECT_EQ(std::u16string(buf), c.full);
    EXPECT_EQ(TimePattern(c.picture, u":", true, buf, 128), err::kOk);
    EXPECT_EQ(std::u16string(buf), c.cut);
  }
  EXPECT_EQ(Conv(DatePattern, u"dddd, MMMM dd, yyyy"), u"D2, M2 Df02, Y");
  // Both "yy" and "yyyy" become Y. The era "gg" has no counterpart and is dropped, but the space
  // before it stays, hence the trailing blank.
  EXPECT_EQ(Conv(DatePattern, u"ddd d.M.yy gg"), u"D1 D.M.Y ");
  EXPECT_EQ(Conv(DatePattern, u"'day' dd"), u"day Df02");
  // The group lengths are joined without their semicolon, so "3;0" becomes the two digits "30".
  EXPECT_EQ(Conv(GroupLengths, u"3;0"), u"30");
  // The strftime direction yields a picture, not an item text: "%I" with "%p" gives the 12-hour
  // "hh" and "tt", and "%T" expands to the 24-hour form.
  EXPECT_EQ(TimePictureFromStrftime("%I:%M:%S %p"), u"hh:mm:ss tt");
  EXPECT_EQ(TimePictureFromStrftime("%T"), u"HH:mm:ss");
  EXPECT_EQ(DatePictureFromStrftime("%m/%d/%y"), u"MM/dd/yy");
  EXPECT_EQ(DatePictureFromStrftime("%d.%m.%Y"), u"dd.MM.yyyy");
}

TEST(LocaleConverters, NumberCurrencyAndZone) {
  const char16_t* negatives[] = {u"(%1)", u"-%1", u"- %1", u"%1-", u"%1 -"};
  // The choice is a one-digit text, and the same digit indexes the table of expected patterns: '0'
  // gives the parentheses, '4' the trailing minus with a space.
  for (char16_t choice = u'0'; choice <= u'4'; ++choice) {
    const char16_t text[] = {choice, 0};
    char16_t buf[32];
    EXPECT_EQ(NegativeNumber(text, u"-", buf, 32), err::kOk);
    EXPECT_EQ(std::u16string(buf), negatives[choice - u'0']);
  }
  const char16_t* currencies[] = {u"$%1", u"%1$", u"$ %1", u"%1 $"};
  for (char16_t choice = u'0'; choice <= u'3'; ++choice) {
    const char16_t text[] = {choice, 0};
    char16_t buf[32];
    EXPECT_EQ(Currency(text, u"$", buf, 32), err::kOk);
    EXPECT_EQ(std::u16string(buf), currencies[choice - u'0']);
  }
  char16_t buf[16];
  // The symbol is worked into a finished negative number pattern. With "0" and "0" it goes in
  // front of the minus without a space; with "1" and "1" it follows the number after a space and
  // stays inside the parentheses.
  EXPECT_EQ(NegativeCurrency(u"-%1", u"0", u"$", u"0", buf, 16), err::kOk);
  EXPECT_EQ(std::u16string(buf), u"$-%1");
  EXPECT_EQ(NegativeCurrency(u"(%1)", u"1", u"EUR", u"1", buf, 16), err::kOk);
  EXPECT_EQ(std::u16string(buf), u"(%1 EUR)");
  // A symbol longer than the spare room is refused, not written past the end.
  EXPECT_EQ(NegativeCurrency(u"-%1", u"0", u"LONGSYMBOL12", u"1", buf, 16), err::kBufferTooSmall);
  // A refusal also leaves the buffer as an empty text, so a caller that reads it anyway finds no
  // half-written pattern.
  EXPECT_EQ(buf[0], 0);

  // The first argument picks the leading letter, 5 giving "l" and 2 giving "f". The other three
  // follow in the order passed, separated by dots.
  EXPECT_EQ(DaylightRule(5, 0, 3, 2, buf, 16), err::kOk);
  EXPECT_EQ(std::u16string(buf), u"l0.3.2");
  EXPECT_EQ(DaylightRule(2, 6, 10, 3, buf, 16), err::kOk);
  EXPECT_EQ(std::u16string(buf), u"f6.10.3");
  // The input is in minutes and counts west as positive, the result is in microseconds and counts
  // east as positive. So -60 becomes +3600 seconds, or 3600000000.
  EXPECT_EQ(ZoneOffset(-60), 3600LL * 1000000);
}

// Sets environment variables for one scope.
class EnvScope {
 public:
  void Set(const char* name, const char* value) {
    // The old value is copied into a string before the change, because setenv and unsetenv may
    // invalidate the pointer getenv returned.
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvScope() {
    // Undone in reverse, so a name set twice ends at its first saved value. With TZ set to XYZ-3
    // and then ABC-5, the first step brings back XYZ-3 and the second whatever was there before
    // the scope.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
    // Makes the C library take up the restored TZ, or later tests would still run in this scope's
    // zone.
    tzset();
  }

 private:
  // An empty optional means the variable was not set, which differs from a variable set to an
  // empty text.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(LocaleProvider, LanguageCodeFromEnvironment) {
  // The variables are asked in the order LC_ALL, LC_MESSAGES, LANG, and an empty one counts as not
  // set. The code is the part before "_", so "it_IT@euro" gives "it". "C", "POSIX" and no value at
  // all fall back to "en".
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    const char16_t* code;
  } cases[] = {
      {nullptr, nullptr, nullptr, u"en"},
      {nullptr, nullptr, "C", u"en"},
      {nullptr, nullptr, "POSIX", u"en"},
      {nullptr, nullptr, "de_DE.UTF-8", u"de"},
      {nullptr, "fr_FR", "de_DE.UTF-8", u"fr"},
      {"it_IT@euro", "fr_FR", "de_DE", u"it"},
      {"", "", "sv", u"sv"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that each case starts from the original environment instead of
    // the previous case's.
    EnvScope env;
    env.Set("LC_ALL", c.all);
    env.Set("LC_MESSAGES", c.messages);
    env.Set("LANG", c.lang);
    EXPECT_EQ(LanguageCodeFromEnvironment(), c.code) << (c.lang ? c.lang : "-");
  }
}

TEST(LocaleProvider, ZoneFromCurrentLocalTime) {
  EnvScope env;
  env.Set("TZ", "XYZ-3");  // three hours east of UTC, no daylight time
  tzset();
  // Made without a LocaleSource, the provider takes its zone from the process, so tzset() has to
  // come first.
  QvPtr<WinLocaleProvider> provider = QvPtr<WinLocaleProvider>::Adopt(NewObject<WinLocaleProvider>());
  TimeValue zone = 0;
  EXPECT_EQ(provider->GetTime(9, &zone), err::kOk);
  EXPECT_EQ(zone, 3LL * 3600 * 1000000);
  // Item 10 equals item 9 because this zone has no daylight time. The system flag is simply added
  // to the item number and does not change the provider's answer here.
  EXPECT_EQ(provider->GetTime(10 | localeitem::kSystemItem, &zone), err::kOk);
  EXPECT_EQ(zone, 3LL * 3600 * 1000000);
  char16_t name[16];
  EXPECT_EQ(provider->GetString(9, name, 16), err::kOk);
  EXPECT_EQ(std::u16string(name), u"XYZ");
  std::int32_t flags = -1;
  ASSERT_EQ(provider->GetInt(8, &flags), err::kOk);
  // Bit 0 of the flags tells that the zone has daylight time.
  EXPECT_EQ(flags & 1, 0);
  // To the provider, an item asked for with the wrong type is an item it does not have: item 3 is
  // an integer, so GetTime reports kFileNotFound. LocaleSettings tells the two apart and answers
  // kWrongType for GetString(3).
  EXPECT_EQ(provider->GetTime(3, &zone), err::kFileNotFound);
  EXPECT_EQ(provider->GetString(11, name, 16), err::kFileNotFound);
  EXPECT_EQ(provider->GetString(33, name, 16), err::kFileNotFound);
  EXPECT_EQ(provider->GetInt(3, nullptr), err::kInvalidArg);
}

TEST(LocaleProvider, AnswersFromItsSource) {
  // An empty source passed explicitly stands for the built-in en-US defaults, so these answers do
  // not depend on the machine's environment.
  QvPtr<WinLocaleProvider> p = QvPtr<WinLocaleProvider>::Adopt(NewObject<WinLocaleProvider>(LocaleSource{}));
  struct IntCase {
    std::uint32_t item;
    std::int32_t value;
  } ints[] = {{3, 1}, {7, 1}, {8, 2}, {20, 6}, {21, 0}, {23, 2}, {28, 0}, {32, 2}};
  // Item 8 holds the flags: 2 is the 12-hour bit alone, which agrees with the "x" forms in item 13
  // below.
  for (const IntCase& c : ints) {
    std::int32_t v = -1;
    EXPECT_EQ(p->GetInt(c.item, &v), err::kOk) << c.item;
    EXPECT_EQ(v, c.value) << c.item;
  }
  struct TextCase {
    std::uint32_t item;
    const char16_t* text;
  } texts[] = {{2, u"USA"}, {6, u"en"}, {13, u"hx:mf02:sf02 x"}, {17, u"D2, M2 Df02, Y"}, {18, u"M/D/Y"},
               {25, u"30"}, {26, u"%1"}, {27, u"-%1"}, {35, u"$%1"}, {36, u"$-%1"}};
  for (const TextCase& c : texts) {
    char16_t buf[64];
    EXPECT_EQ(p->GetString(c.item, buf, 64), err::kOk) << c.item;
    EXPECT_EQ(std::u16string(buf), c.text) << c.item;
  }
  std::int32_t v = 0;
  // Item 0 is a text, so asking for it as an integer finds nothing.
  EXPECT_EQ(p->GetInt(0, &v), err::kFileNotFound);
}

// The store is one static object: each test leaves it stopped.
class LocaleStoreTest : public ::testing::Test {
 protected:
  void TearDown() override { store_.Stop(2); }

  // Stops the store first so that no record of an earlier fill remains. The provider is released
  // on return, so the records have to hold their own values.
  void Fill(const LocaleSource& source) {
    store_.Stop(2);
    QvPtr<WinLocaleProvider> p = QvPtr<WinLocaleProvider>::Adopt(NewObject<WinLocaleProvider>(source));
    store_.FillFrom(p.Get());
  }
  static QvPtr<MemoryFile> File(const std::u16string& text = u"") {
    // The stream counts bytes and the text counts UTF-16 units, hence the factor of two.
    return QvPtr<MemoryFile>::Adopt(test::NewMemoryWith(text.data(), text.size() * 2));
  }
  static std::u16string Utf16(ISeekStream* file) {
    void* data = nullptr;
    std::int32_t size = 0;
    file->LockContents(&data, &size);
    // The contents are copied while the lock is held, because the pointer belongs to the file. The
    // size is in bytes and is halved to get characters.
    std::u16string out(static_cast<const char16_t*>(data), static_cast<std::size_t>(size / 2));
    file->UnlockContents(nullptr, 0);
    return out;
  }
  static QvPtr<LocaleSettings> Settings() { return QvPtr<LocaleSettings>::Adopt(NewObject<LocaleSettings>()); }

  LocaleStore& store_ = TheLocaleStore();
};

TEST_F(LocaleStoreTest, SettingsAnswerTheSelectedRecords) {
  QvPtr<LocaleSettings> none = Settings();
  std::int32_t v = -1;
  // The default text format is answered even while the store has no records, unlike item 3 just
  // below.
  EXPECT_EQ(none->GetInt(localeitem::kDefaultTextFormat, &v), err::kOk);
  EXPECT_EQ(v, 0x19);
  EXPECT_EQ(none->GetInt(3, &v), err::kFileNotFound);

  LocaleSource source;
  source.zone = 2LL * 3600 * 1000000;
  source.zoneName = u"CEST";
  Fill(source);
  QvPtr<LocaleSettings> s = Settings();
  EXPECT_EQ(s->GetInt(3, &v), err::kOk);
  EXPECT_EQ(v, 1);
  // After a fill the user and the system selection name the same record, so the flag makes no
  // difference.
  EXPECT_EQ(s->GetInt(3 | localeitem::kSystemItem, &v), err::kOk);
  EXPECT_EQ(v, 1);
  char16_t buf[32];
  EXPECT_EQ(s->GetString(9, buf, 32), err::kOk);
  EXPECT_EQ(std::u16string(buf), u"CEST");
  TimeValue t = 0;
  EXPECT_EQ(s->GetTime(9, &t), err::kOk);
  EXPECT_EQ(t, source.zone);
  EXPECT_EQ(s->GetString(3, buf, 32), err::kWrongType);
  EXPECT_EQ(s->GetTime(37, &t), err::kFileNotFound);
  // "en" needs three characters with its terminator, so a buffer of two is refused.
  EXPECT_EQ(s->GetString(6, buf, 2), err::kBufferTooSmall);
  EXPECT_EQ(s->GetString(6, nullptr, 2), err::kInvalidArg);
  // Code 0 is accepted although the only record has code 1, as EnumCodes shows below. A code that
  // names no record, such as 49, is refused.
  EXPECT_EQ(s->Select(0, 0), err::kOk);
  EXPECT_EQ(s->Select(49, 0), err::kFileNotFound);

  // The time service reads the same items through its binding.
  TimeLocale* view = TimeLocaleOf(s->Descriptor());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetTime(9, &t), err::kOk);
  EXPECT_EQ(t, source.zone);
  QvPtr<WinLocaleProvider> provider = QvPtr<WinLocaleProvider>::Adopt(NewObject<WinLocaleProvider>(source));
  // The provider answers locale items too, but its descriptor carries no TimeLocale view, so the
  // lookup must give null rather than a pointer of the wrong type.
  EXPECT_EQ(TimeLocaleOf(provider->Descriptor()), nullptr);

  std::int32_t codes[2] = {};
  // EnumCodes has two kinds of result: without a buffer it returns the number of records, with one
  // it fills in the codes and returns an error code.
  EXPECT_EQ(store_.EnumCodes(nullptr, 0), 1);
  EXPECT_EQ(store_.EnumCodes(codes, 2), err::kOk);
  EXPECT_EQ(codes[0], 1);

  // Once the store has stopped, its records are gone, not read.
  store_.Stop(2);
  EXPECT_EQ(s->GetInt(3, &v), err::kFileNotFound);
  EXPECT_EQ(s->GetString(9, buf, 32), err::kFileNotFound);
}

TEST_F(LocaleStoreTest, TextFileRoundTrip) {
  const std::u16string text =
      u"\xFEFF[General]\nCountry=\"Germany\"\nCountryCode=49\nLanguageStd=de\n"
      u"[DateTime]\nFlags=\"HAVE_DAYLIGHT | 12_HOUR_CYCLE\"\nZoneName=\"say \"\"CET\"\"\"\n"
      u"[Numbers]\nFlags=0\nFracPlaces=3\n";
  QvPtr<MemoryFile> in = File(text);
  ASSERT_EQ(store_.LoadText(49, in.Get()), err::kOk);
  QvPtr<LocaleSettings> s = Settings();
  ASSERT_EQ(s->Select(49, 49), err::kOk);
  std::int32_t v = 0;
  EXPECT_EQ(s->GetInt(8, &v), err::kOk);
  // The flag names are read as bits and combined: 1 for daylight time and 2 for the 12-hour cycle
  // give 3.
  EXPECT_EQ(v, 3);
  // A missing key of a present section still marks its item.
  TimeValue t = -1;
  EXPECT_EQ(s->GetTime(9, &t), err::kOk);
  EXPECT_EQ(t, 0);
  // Items of a missing section stay empty.
  char16_t buf[64];
  EXPECT_EQ(s->GetString(29, buf, 64), err::kWrongType);

  QvPtr<MemoryFile> out = File();
  ASSERT_EQ(store_.SaveText(49, out.Get()), err::kOk);
  const std::u16string saved = Utf16(out.Get());
  // Searching backwards from position 0 can match only at the start, so this checks that the file
  // begins with the byte order mark and the General section.
  EXPECT_EQ(saved.rfind(u"\xFEFF[General]\nCountry=\"Germany\"\n", 0), 0u);
  // Flags are written back by name and sections are parted by a blank line. A value without flags
  // is written as a plain 0, as the Numbers section shows.
  EXPECT_NE(saved.find(u"\n\n[DateTime]\nFlags=\"HAVE_DAYLIGHT | 12_HOUR_CYCLE\"\n"), std::u16string::npos);
  EXPECT_NE(saved.find(u"\n[Numbers]\nFlags=0\n"), std::u16string::npos);

  // Saving leaves the position behind the written text and loading reads from the current
  // position, so the file has to be rewound.
  out->Seek(0, seek::kStart);
  ASSERT_EQ(store_.LoadText(50, out.Get()), err::kOk);
  ASSERT_EQ(s->Select(50, 0), err::kOk);
  EXPECT_EQ(s->GetInt(8, &v), err::kOk);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(s->GetString(9, buf, 64), err::kOk);
  // A quote inside a text is doubled in the file. Coming back as single quotes after load, save
  // and load shows that reader and writer agree on it.
  EXPECT_EQ(std::u16string(buf), u"say \"CET\"");
  EXPECT_EQ(s->GetInt(23, &v), err::kOk);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(store_.SaveText(77, out.Get()), err::kFileNotFound);
  EXPECT_EQ(store_.LoadText(77, nullptr), err::kInvalidArg);
}

TEST_F(LocaleStoreTest, BinaryFileRoundTripAndRefusals) {
  Fill(LocaleSource{});
  QvPtr<MemoryFile> out = File();
  ASSERT_EQ(store_.SaveBinary(1, out.Get()), err::kOk);
  void* data = nullptr;
  std::int32_t size = 0;
  ASSERT_EQ(out->LockContents(&data, &size), err::kOk);
  // Copied before the file is unlocked. The damaged variants below are all made from this copy, so
  // the file itself stays intact for the reload.
  std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
  out->UnlockContents(nullptr, 0);
  std::int32_t headerValue = 0;
  std::memcpy(&headerValue, bytes.data() + 8, 4);
  // The 32-bit value at offset 8 of the header is the size of the whole file in bytes.
  EXPECT_EQ(headerValue, size);

  out->Seek(0, seek::kStart);
  ASSERT_EQ(store_.LoadBinary(7, out.Get()), err::kOk);
  QvPtr<LocaleSettings> s = Settings();
  // The first code selects the user record, the second the system record. Plain items thus read
  // the loaded copy 7, and items with the system flag read the original 1, which lets the loop
  // compare the two.
  ASSERT_EQ(s->Select(7, 1), err::kOk);
  for (std::uint32_t item = 0; item <= localeitem::kLast; ++item) {
    // Every value of the filled record comes back (the file also writes the empty ones).
    char16_t a[128], b[128];
    std::int32_t ia = 0, ib = 0;
    // The original decides what is compared: an item that is not a text there fails here and is
    // left to the integer check.
    if (s->GetString(item | localeitem::kSystemItem, b, 128) == err::kOk) {
      EXPECT_EQ(s->GetString(item, a, 128), err::kOk) << item;
      EXPECT_EQ(std::u16string(a), std::u16string(b)) << item;
    }
    if (s->GetInt(item | localeitem::kSystemItem, &ib) == err::kOk) {
      EXPECT_EQ(s->GetInt(item, &ia), err::kOk) << item;
      EXPECT_EQ(ia, ib) << item;
    }
  }

  auto load = [&](std::vector<std::uint8_t> content) {
    return store_.LoadBinary(7, test::MemoryWith(content).Get());
  };
  // Another owner's header, an item out of range, a text of the wrong type.
  std::vector<std::uint8_t> foreign = bytes;
  // Flipping bits with XOR changes the byte whatever its value was, so the header cannot match by
  // accident.
  foreign[16] ^= 0x55;
  EXPECT_NE(load(foreign), err::kOk);
  // The first entry: item 0, a text.
  std::size_t entry = 24;
  while (entry + 4 <= bytes.size() && !(bytes[entry] == 0 && bytes[entry + 1] == 0 && bytes[entry + 2] == 2)) ++entry;
  // The search looks for item number 0 in two bytes followed by type 2, a text. This makes sure it
  // found such an entry before the bytes at that place are changed.
  ASSERT_LT(entry + 4, bytes.size());
  std::vector<std::uint8_t> badItem = bytes;
  badItem[entry] = 40;
  EXPECT_EQ(load(badItem), err::kDamaged);
  std::vector<std::uint8_t> badType = bytes;
  badType[entry + 2] = 4;  // the text as a time
  EXPECT_EQ(load(badType), err::kDamaged);
  // A failed load keeps the record it would have replaced.
  char16_t buf[64];
  EXPECT_EQ(s->GetString(2, buf, 64), err::kOk);
  EXPECT_EQ(std::u16string(buf), u"USA");
}

TEST_F(LocaleStoreTest, PlatformLocaleIsReadAtTheFirstQuestion) {
  EnvScope env;
  env.Set("TZ", "XYZ-3");
  tzset();
  // Start does not read the platform's locale yet; it leaves that to the first question, which the
  // changes below rely on.
  ASSERT_EQ(store_.Start(2), err::kOk);
  // What the platform says when first asked counts, not what it said at Start.
  env.Set("TZ", "ABC-5");
  env.Set("LC_ALL", nullptr);
  env.Set("LC_MESSAGES", nullptr);
  env.Set("LANG", "sv_SE.UTF-8");
  tzset();
  QvPtr<LocaleSettings> s = Settings();
  TimeValue zone = 0;
  EXPECT_EQ(s->GetTime(9, &zone), err::kOk);
  // Five hours belong to ABC-5, set after Start; XYZ-3 would have given three.
  EXPECT_EQ(zone, 5LL * 3600 * 1000000);
  char16_t code[8];
  EXPECT_EQ(s->GetString(6, code, 8), err::kOk);
  EXPECT_EQ(std::u16string(code), u"sv");
  EXPECT_EQ(store_.EnumCodes(nullptr, 0), 1);
  // Looking up the code of the user's record leads back to the same index.
  EXPECT_EQ(store_.Find(store_.Record(store_.UserIndex())->code), store_.UserIndex());

  // A store stopped before anyone asked holds nothing, and reads nothing later.
  store_.Stop(2);
  ASSERT_EQ(store_.Start(2), err::kOk);
  store_.Stop(2);
  EXPECT_EQ(store_.UserIndex(), -1);
  EXPECT_EQ(store_.Record(0), nullptr);
  EXPECT_EQ(store_.EnumCodes(nullptr, 0), 0);
}

// The time service makes its settings when it starts, before the store
// starts (it comes earlier in the service order). Settings made before the
// store has records follow it: local time has its zone from the first call.
TEST_F(LocaleStoreTest, SettingsMadeBeforeTheStoreFollowIt) {
  constexpr TimeValue kHour = 3600LL * 1000000;
  EnvScope env;
  env.Set("TZ", "XXX-2");
  tzset();
  QvPtr<TimeService> time = QvPtr<TimeService>::Adopt(NewObject<TimeService>());
  // The order is the point of this test: the time service and the early settings both exist before
  // the store has started.
  ASSERT_EQ(time->Start(2), err::kOk);
  QvPtr<LocaleSettings> early = Settings();
  ASSERT_EQ(store_.Start(2), err::kOk);
  EXPECT_EQ(time->GetZoneOffset(), 2 * kHour);
  const TimeValue noon = 20000LL * 24 * kHour + 12 * kHour;
  // Converting to local time adds the zone offset, so noon UTC on day 20000 becomes 14:00 with a
  // zone two hours east.
  EXPECT_EQ(time->Convert(noon, timezone::kUtc, timezone::kLocal), noon + 2 * kHour);
  TimeValue zone = 0;
  EXPECT_EQ(early->GetTime(9, &zone), err::kOk);
  EXPECT_EQ(zone, 2 * kHour);

  // They go on following it: stopped it answers nothing, refilled the new records.
  store_.Stop(2);
  // With no record to ask, the time service falls back to an offset of 0.
  EXPECT_EQ(time->GetZoneOffset(), 0);
  LocaleSource source;
  source.zone = -5 * kHour;
  Fill(source);
  EXPECT_EQ(time->GetZoneOffset(), -5 * kHour);
  EXPECT_EQ(early->GetTime(9, &zone), err::kOk);
  EXPECT_EQ(zone, -5 * kHour);
  // An explicit selection is kept.
  EXPECT_EQ(early->Select(1, 1), err::kOk);
  // The fixture's TearDown stops the store but not this service, so the test stops it itself.
  time->Stop(2);
}

TEST_F(LocaleStoreTest, LanguageCodeIsAnsweredWithoutReadingTheLocale) {
  EnvScope env;
  env.Set("LC_ALL", nullptr);
  env.Set("LC_MESSAGES", nullptr);
  env.Set("LANG", "de_DE.UTF-8");
  env.Set("TZ", "XYZ-3");
  tzset();
  ASSERT_EQ(store_.Start(2), err::kOk);
  QvPtr<LocaleSettings> s = Settings();
  char16_t code[8];
  // The language comes from the environment alone, so this question leaves the rest of the locale
  // unread, as the change of TZ below proves.
  EXPECT_EQ(s->GetString(6, code, 8), err::kOk);
  EXPECT_EQ(std::u16string(code), u"de");
  // The early answer obeys the same buffer and pointer rules as one from a filled record.
  EXPECT_EQ(s->GetString(6, code, 2), err::kBufferTooSmall);
  EXPECT_EQ(s->GetString(6, nullptr, 8), err::kInvalidArg);

  // The rest is still unread: the zone of its first question counts. The
  // code already answered stays the record's.
  env.Set("TZ", "ABC-5");
  env.Set("LANG", "fr_FR.UTF-8");
  tzset();
  TimeValue zone = 0;
  EXPECT_EQ(s->GetTime(9, &zone), err::kOk);
  EXPECT_EQ(zone, 5LL * 3600 * 1000000);
  EXPECT_EQ(s->GetString(6, code, 8), err::kOk);
  // Reading the whole locale now sees LANG as fr_FR, but the code given out earlier wins, so one
  // settings object does not change its language midway.
  EXPECT_EQ(std::u16string(code), u"de");
  EXPECT_EQ(store_.EnumCodes(nullptr, 0), 1);

  // A settings object keeps the records it was made with when another fill
  // selects other ones; a new one starts with those.
  LocaleSource other;
  other.countryCode = 49;
  other.languageCode = u"xx";
  QvPtr<WinLocaleProvider> provider = QvPtr<WinLocaleProvider>::Adopt(NewObject<WinLocaleProvider>(other));
  // Called directly because Fill() would stop the store first and drop the record that s still has
  // to read.
  store_.FillFrom(provider.Get());
  EXPECT_EQ(s->GetString(6, code, 8), err::kOk);
  EXPECT_EQ(std::u16string(code), u"de");
  EXPECT_EQ(Settings()->GetString(6, code, 8), err::kOk);
  EXPECT_EQ(std::u16string(code), u"xx");

  // Stopped, the store answers nothing, pending or not.
  store_.Stop(2);
  EXPECT_EQ(s->GetString(6, code, 8), err::kFileNotFound);
}

TEST_F(LocaleStoreTest, UninstalledCategoryLeavesTheLanguageToTheEnvironment) {
  // A category naming a locale that is not installed makes the locale data
  // unreadable (the other items keep their defaults), not the language.
  EnvScope env;
  env.Set("LC_ALL", nullptr);
  env.Set("LC_MESSAGES", "fr_FR.UTF-8");
  env.Set("LC_TIME", "xx_NOWHERE.UTF-8");
  env.Set("LANG", "C.UTF-8");
  char16_t text[16];
  // Both orders are tried because the language takes different paths: asked first it is answered
  // on its own, asked second it comes from a record already filled after the locale failed to
  // load.
  for (const bool languageFirst : {true, false}) {
    ASSERT_EQ(store_.Start(2), err::kOk);
    QvPtr<LocaleSettings> s = Settings();
    if (!languageFirst) {
      EXPECT_EQ(s->GetString(2, text, 16), err::kOk);
      // "USA" is the default of an empty LocaleSource, which shows that the record was filled
      // despite the unreadable category.
      EXPECT_EQ(std::u16string(text), u"USA");
    }
    EXPECT_EQ(s->GetString(6, text, 16), err::kOk);
    EXPECT_EQ(std::u16string(text), u"fr") << languageFirst;
    EXPECT_EQ(s->GetString(6 | localeitem::kSystemItem, text, 16), err::kOk);
    EXPECT_EQ(std::u16string(text), u"fr") << languageFirst;
    EXPECT_EQ(s->GetString(13, text, 16), err::kOk);
    EXPECT_EQ(std::u16string(text), u"hx:mf02:sf02 x") << languageFirst;  // en-US
    store_.Stop(2);
  }
}

}  // namespace
}  // namespace qv
