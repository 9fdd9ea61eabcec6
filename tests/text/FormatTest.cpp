// The formatter and the positional message formatter.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

#include "Core/base/QvObject.h"
#include "Core/interfaces/ILanguageManager.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/text/CharsetService.h"
#include "Core/text/FloatConverter.h"
#include "Core/text/MathService.h"
#include "Core/text/StringService.h"

namespace {

using namespace qv;

// Runs the formatter and the message formatter through the one shared string service. The charset
// service is started and bound once per suite because %S converts bytes through it. Bindings
// outlive a test, so a test that changes them has to put them back.
class FormatTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TheCharsetService().Start(1);
    TheStringService().BindCharset(&TheCharsetService());
  }

  // Formats into 128 units and checks that the returned count equals the length of the text
  // written, without its closing zero. That must hold for cut results too.
  template <class... A>
  std::u16string F(const char16_t* fmt, A... args) {
    char16_t buf[128];
    const std::int32_t n = s->Format(buf, 128, fmt, args...);
    EXPECT_EQ(n, s->Length(buf));
    return buf;
  }

  // The formats in argFormats are separated by blanks and belong to the arguments in order, while
  // the text picks arguments by number.
  template <class... A>
  std::u16string M(const char16_t* text, const char16_t* argFormats, A... args) {
    char16_t buf[128];
    EXPECT_EQ(s->FormatMessage(buf, 128, text, argFormats, args...), err::kOk);
    return buf;
  }

  IStringService* s = &TheStringService();
};

TEST_F(FormatTest, Integers) {
  struct Case {
    const char16_t* fmt;
    std::int32_t value;
    const char16_t* expect;
  };
  // The sign counts towards the width, so "%05d" of -42 is "-0042", and "-" overrides "0". Two
  // rows differ from the C library: "%08.3d" still fills with zeros although a precision is given,
  // and "%#x" keeps its prefix for 0.
  const Case cases[] = {
      {u"%5d", -42, u"  -42"},    {u"%-5d|", -42, u"-42  |"}, {u"%05d", -42, u"-0042"},
      {u"%+d", 7, u"+7"},         {u"% d", 7, u" 7"},         {u"%+ d", 7, u"+7"},
      {u"%.3d", 7, u"007"},       {u"%#x", 255, u"0xff"},     {u"%#X", 255, u"0XFF"},
      {u"%#o", 8, u"010"},        {u"%x", -1, u"ffffffff"},   {u"%o", 8, u"10"},
      {u"%#x", 0, u"0x0"},        {u"%08.3d", 5, u"00000005"}, {u"%-05d|", 3, u"3    |"},
      {u"%d", INT_MIN, u"-2147483648"}, {u"%+d", 0, u"+0"},   {u"%6.4x", 0xAB, u"  00ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(F(c.fmt, c.value), c.expect) << std::string(c.fmt, c.fmt + s->Length(c.fmt));
  }
}

TEST_F(FormatTest, StarWidthAndPrecision) {
  // The star takes its number from the arguments, ahead of the value to print.
  EXPECT_EQ(F(u"%*d|", 4, 1), u"   1|");
  EXPECT_EQ(F(u"%*d|", -4, 1), u"1   |");  // negative width means "-"
  EXPECT_EQ(F(u"%.*d", -2, 5), u"5");       // negative precision means 0
  EXPECT_EQ(F(u"%.d", 5), u"5");
  // A width of INT_MIN must neither overflow nor write past the room.
  EXPECT_EQ(F(u"%*d|", INT_MIN, 1).size(), 127u);
}

TEST_F(FormatTest, TextsAndCharacters) {
  EXPECT_EQ(F(u"%.2s", u"abcdef"), u"ab");
  EXPECT_EQ(F(u"%-4s|", u"ab"), u"ab  |");
  EXPECT_EQ(F(u"%4s|", u"ab"), u"  ab|");
  EXPECT_EQ(F(u"%s", static_cast<const char16_t*>(nullptr)), u"<NULL>");
  EXPECT_EQ(F(u"%S", "abc"), u"abc");
  // In Windows-1252 byte 0x80 is the euro sign; widening the byte without conversion would give
  // U+0080 instead.
  EXPECT_EQ(F(u"%S", "\x80"), u"\u20ac");  // through the current code page
  // The precision cuts to "ab" first, then the width pads that to five units.
  EXPECT_EQ(F(u"%5.2S|", "abc"), u"   ab|");
  EXPECT_EQ(F(u"%S", static_cast<const char*>(nullptr)), u"<NULL>");
  EXPECT_EQ(F(u"%3c", 0x41), u"  A");
  EXPECT_EQ(F(u"%-3c|", 0x41), u"A  |");
  // Only the low 16 bits of the argument are used, here 0x0041.
  EXPECT_EQ(F(u"%c", 0x10041), u"A");
}

TEST_F(FormatTest, ClassIdsPointersAndOddDirectives) {
  // The 16 hex digits are grouped 3-11-2 inside braces by %z and printed plain by %Z.
  EXPECT_EQ(F(u"%z", ClassId{0xd41c422eb21eb01dULL}), u"{D41-C422EB21EB0-1D}");
  EXPECT_EQ(F(u"%Z", ClassId{0xd41c422eb21eb01dULL}), u"D41C422EB21EB01D");
  // The braced form is 20 units long, so a width of 22 adds two blanks.
  EXPECT_EQ(F(u"%22z|", ClassId{1}), u"  {000-00000000000-01}|");
  EXPECT_EQ(F(u"%p", reinterpret_cast<const void*>(0x1234)), u"00001234");
  // The whole pointer, not its low 32 bits.
  EXPECT_EQ(F(u"%p", reinterpret_cast<const void*>(0x123456789aULL)), u"123456789a");
  // An unknown directive is copied as it stands and needs no argument.
  EXPECT_EQ(F(u"%u"), u"%u");
  EXPECT_EQ(F(u"100%"), u"100%");
  EXPECT_EQ(F(u"%%d"), u"%d");
  std::int32_t where = -1;
  // %n prints nothing; it stores the number of units written so far, here 3.
  EXPECT_EQ(F(u"abc%n", &where), u"abc");
  EXPECT_EQ(where, 3);
}

TEST_F(FormatTest, LanguageKeysWithoutLanguageManager) {
  EXPECT_EQ(F(u"%@NoSuchKey"), u"NoSuchKey");
  EXPECT_EQ(F(u"[%@Error_code x]"), u"[Error_codex]");  // one blank after the key is dropped
  // Flags and width stand before the "@" and apply to the text of the key. The "|" can't belong to
  // a key, so it ends this one.
  EXPECT_EQ(F(u"%-8@Key|"), u"Key     |");
  // A key ends after 31 units; the 32nd is ordinary text.
  EXPECT_EQ(F(u"%@abcdefghijklmnopqrstuvwxyz01234X"), u"abcdefghijklmnopqrstuvwxyz01234X");
}

TEST_F(FormatTest, RoomIsNeverExceeded) {
  char16_t buf[8];
  // The filler shows whether a unit beyond the given room was written.
  for (char16_t& c : buf) c = u'#';
  // The room includes the closing zero, so a room of 1 leaves an empty text.
  EXPECT_EQ(s->Format(buf, 1, u"abc"), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], u'#');
  EXPECT_EQ(s->Format(buf, 4, u"abcdef"), 3);
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_EQ(s->Format(buf, 4, u"%#x", 255), 3);
  EXPECT_EQ(std::u16string(buf), u"0xf");
  EXPECT_EQ(s->Format(buf, 3, u"%-6d", -5), 2);
  EXPECT_EQ(std::u16string(buf), u"-5");
  EXPECT_EQ(s->Format(nullptr, 4, u"x"), 0);
  EXPECT_EQ(s->Format(buf, 4, nullptr), 0);
  // With a null format the destination is still emptied; it held "-5" before.
  EXPECT_EQ(buf[0], 0);
}

TEST_F(FormatTest, RealsThroughTheMathService) {
  // The service table is copied before the local services exist and restored at the end, so no
  // pointer to these stack objects is left in it.
  const QvServicePointers saved = Services();
  MathService math;
  FloatConverter converter;
  math.BindConverter(&converter);
  EXPECT_EQ(F(u"%f", 3.14159), u"3.14159");
  EXPECT_EQ(F(u"%.2f|", 3.14159), u"3.14|");
  EXPECT_EQ(F(u"%ef", 3.14159), u"0.314159e1");
  // The "e" or "E" stands before the precision and the "f". The mantissa is below one: 1234.5 is
  // 0.12345 * 10^4, shown with three decimals.
  EXPECT_EQ(F(u"%E.3f", 1234.5), u"0.123E4");
  EXPECT_EQ(F(u"%#f", 1e20), u"100000000000000000000");
  EXPECT_EQ(F(u"%8f|", -42.25), u"-42.25|");  // no padding
  // Unbound or absent, the math service still leaves no number unwritten.
  math.BindConverter(nullptr);
  EXPECT_EQ(F(u"%f|", 2.5), u"2.5|");
  Services().math = nullptr;
  EXPECT_EQ(F(u"%.2f|", -3.14159), u"-3.14|");
  Services() = saved;
}

TEST_F(FormatTest, MessageArguments) {
  EXPECT_EQ(M(u"File %1 at %2", u"%s %d", u"a b", 7), u"File a b at 7");
  // A number without an argument prints nothing, and %0 in the next case prints the first argument
  // just as %1 does.
  EXPECT_EQ(M(u"<%3>", u"%s %d", u"a", 7), u"<>");
  EXPECT_EQ(M(u"%0=%1", u"%s", u"x"), u"x=x");
  EXPECT_EQ(M(u"%%1", u"%s", u"x"), u"%1");
  EXPECT_EQ(M(u"%2%1", u"%d %d", 1, 2), u"21");
  EXPECT_EQ(M(u"no args %1.", nullptr), u"no args .");
  EXPECT_EQ(M(u"%12", u"%d %d %d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12), u"12");
  // Both digits are read as one number; taking %1 and then a plain "7" would give "17".
  EXPECT_EQ(M(u"%17", u"%d", 1), u"");
}

TEST_F(FormatTest, MessageOptions) {
  // After "a" come the fill unit and the width, and the "." ends the options before the argument
  // number. "A" pads on the right instead, and without a fill unit blanks are used.
  EXPECT_EQ(M(u"%a*5.1", u"%s", u"ab"), u"***ab");
  EXPECT_EQ(M(u"%A*5.1|", u"%s", u"ab"), u"ab***|");
  EXPECT_EQ(M(u"%a4.1|", u"%s", u"ab"), u"  ab|");
  EXPECT_EQ(M(u"%p(.1", u"%s", u"x"), u"(x");
  EXPECT_EQ(M(u"[%p(.1]", nullptr), u"[]");  // no argument: no prefix either
  // The width of 6 includes the prefix: "<ab" takes three units, leaving three for the fill.
  EXPECT_EQ(M(u"%a-6p<.1", u"%s", u"ab"), u"---<ab");  // the pad covers the prefix
  EXPECT_EQ(M(u"%a*2.1", u"%s", u"long"), u"long");
}

TEST_F(FormatTest, MessageKeysAndSafety) {
  // Without a language manager a key stands for itself; its text is walked like the message.
  EXPECT_EQ(M(u"%@Key_1:%1", u"%s", u"v"), u"Key_1:v");
  char16_t buf[8];
  // The room of 6 holds five units and the closing zero. A cut message is still reported as kOk.
  EXPECT_EQ(s->FormatMessage(buf, 6, u"%1%1", u"%s", u"abcd"), err::kOk);
  EXPECT_EQ(std::u16string(buf), u"abcda");
  EXPECT_EQ(s->FormatMessage(nullptr, 6, u"x", nullptr), err::kInvalidArg);
  EXPECT_EQ(s->FormatMessage(buf, 0, u"x", nullptr), err::kInvalidArg);

  // The message text may lie in the destination itself.
  char16_t self[32];
  s->Copy(self, 32, u"<%1|%1>");
  // "value" is longer than "%1", so writing directly over the source would destroy the second "%1"
  // before it was read.
  EXPECT_EQ(s->FormatMessage(self, 32, self, u"%s", u"value"), err::kOk);
  EXPECT_EQ(std::u16string(self), u"<value|value>");
}

// A language with a few texts; other keys stand for themselves.
class FakeLanguage : public QvObject<FakeLanguage, Module::App, ILanguageManager> {
 public:
  static constexpr ComponentDescription kDescription{kClsLanguageManager};
  // A miss returns the fallback or else the key pointer itself, not a copy, which
  // TranslateAndResolve checks by address. A null key must not reach the map, since a string can't
  // be built from it.
  const char16_t* Lookup(const char16_t* key, const char16_t* fallback) override {
    auto it = key ? texts.find(key) : texts.end();
    if (it != texts.end()) return it->second.c_str();
    return fallback ? fallback : key;
  }
  ErrorCode GetLanguageCode(std::int32_t, char16_t*, std::int32_t) override { return err::kNotFound; }
  ErrorCode GetLanguage(std::int32_t, char16_t*, std::int32_t) override { return err::kNotFound; }
  ErrorCode SetLanguage(std::int32_t, const char16_t*) override { return err::kOk; }
  ErrorCode LoadFile(IFileSystem*, const char16_t*) override { return err::kOk; }
  ErrorCode LoadDirectory(IFileSystem*, const char16_t*) override { return err::kOk; }

  std::map<std::u16string, std::u16string> texts{
      {u"Error_code", u"Error code %1"}, {u"Greeting", u"Hello"}, {u"Nested", u"<%@Greeting|%1>"}};
};

// The string service is given the address of a fixture member, so TearDown has to unbind it before
// the fixture is destroyed.
class LanguageKeyTest : public FormatTest {
 protected:
  void SetUp() override { TheStringService().BindLanguage(&language); }
  void TearDown() override { TheStringService().BindLanguage(nullptr); }
  FakeLanguage language;
};

TEST_F(LanguageKeyTest, FormatterPrintsTheText) {
  EXPECT_EQ(F(u"[%@Greeting x]"), u"[Hellox]");
  EXPECT_EQ(F(u"%-7@Greeting|"), u"Hello  |");
  EXPECT_EQ(F(u"%@NoSuchKey"), u"NoSuchKey");
  EXPECT_EQ(F(u"%@Error_code"), u"Error code %1");  // printed, not expanded
}

TEST_F(LanguageKeyTest, MessageWalksTheInsertedText) {
  // The key is replaced by "Error code %1" first, and the %1 in that text then takes the argument.
  EXPECT_EQ(M(u"%@Error_code", u"%08X", 0x1000006), u"Error code 01000006");
  // In an inserted text "%@" is no key: "%" prints the first argument.
  EXPECT_EQ(M(u"%@Nested", u"%s", u"v"), u"<v@Greeting|v>");
}

TEST_F(LanguageKeyTest, TranslateAndResolve) {
  EXPECT_EQ(std::u16string(s->Translate(u"Greeting")), u"Hello");
  const char16_t* unknown = u"Unknown";
  EXPECT_EQ(s->Translate(unknown), unknown);
  EXPECT_EQ(std::u16string(s->ResolveText(u"@Greeting")), u"Hello");
  char16_t d[8];
  EXPECT_EQ(s->ResolveTextTo(u"@Greeting", d, 8), d);
  EXPECT_EQ(std::u16string(d), u"Hello");
  // A cut result is reported by null, yet the part that fits, three units and a zero, is written.
  EXPECT_EQ(s->TranslateTo(u"Greeting", d, 4), nullptr);  // cut
  EXPECT_EQ(std::u16string(d), u"Hel");
}

}  // namespace
