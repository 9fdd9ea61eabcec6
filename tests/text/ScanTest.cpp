// The scanner, with a kernel of the test's own so the recorded codes can be read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Core/base/QvHeap.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/kernel/ErrorState.h"
#include "Core/kernel/QvKernel.h"
#include "Core/platform/PlatformLayer.h"
#include "Core/text/CharsetService.h"
#include "Core/text/StringService.h"
#include "Core/text/TimeService.h"

namespace {

using namespace qv;

// Scan reports problems through the kernel's error ring, not through its return value, which is
// just the count of converted fields. The fixture therefore publishes its own kernel and time
// service for each test and puts the previous services back afterwards.
class ScanTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The heaps come first, then the charset service, which the string service is bound to. This
    // is done once for all tests, because these services are shared objects.
    StartHeaps();
    TheCharsetService().Start(1);
    TheStringService().BindCharset(&TheCharsetService());
  }
  void SetUp() override {
    PlatformLayer::InitThreads();
    Services().kernel = &kernel_;
    Services().strings = &TheStringService();
    Services().time = &time_;
    // Cleared so that Last() cannot report a code left by an earlier test.
    std::memset(static_cast<void*>(CurrentErrorRing()), 0, sizeof(ErrorRing));
  }
  // Runs before the members are destroyed, so the shared pointers do not go on naming a dead
  // kernel or time service.
  void TearDown() override { Services() = saved_; }

  ErrorCode Last() { return kernel_.GetError(nullptr, 0, 0); }

  IStringService* s = &TheStringService();

 private:
  // Taken before the kernel and the time service publish themselves.
  QvServicePointers saved_ = Services();
  QvKernel kernel_;
  TimeService time_;
};

TEST_F(ScanTest, IntegersAndRecordedCodes) {
  struct Case {
    const char16_t* text;
    const char16_t* fmt;
    std::int32_t count;
    ErrorCode recorded;
    std::int32_t a, b;
  };
  // Both outputs start at -1, so -1 in the table means the field was not stored. Text that differs
  // from the format gives kSyntax, text that ends too early kEndOfData. A lone "-" counts as a
  // number and reads as 0. That row follows a failing one, so its kOk also shows that a successful
  // scan replaces the earlier code. In "ff:-10" the second number is octal, hence -8.
  const Case cases[] = {
      {u"12 34", u"%d %d", 2, err::kOk, 12, 34},
      {u"12 34", u"%d,%d", 1, err::kSyntax, 12, -1},
      {u"12", u"%d %d", 1, err::kEndOfData, 12, -1},
      {u"x", u"%d", 0, err::kSyntax, -1, -1},
      {u"-", u"%d", 1, err::kOk, 0, -1},
      {u"-17", u"%d", 1, err::kOk, -17, -1},
      {u"ff:-10", u"%x:%o", 2, err::kOk, 255, -8},
      {u"19", u"%o", 1, err::kOk, 1, -1},  // the run stops at the first digit the base lacks
      {u"5", u"%c", 0, err::kSyntax, -1, -1},
      {u"5", u"%", 0, err::kSyntax, -1, -1},
  };
  for (const Case& c : cases) {
    std::int32_t a = -1, b = -1;
    EXPECT_EQ(s->Scan(c.text, c.fmt, &a, &b), c.count) << std::string(c.fmt, c.fmt + s->Length(c.fmt));
    EXPECT_EQ(Last(), c.recorded);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
  }
  std::int32_t v = -1;
  EXPECT_EQ(s->Scan(u"7 8", u"%*d %d", &v), 2);  // "*" converts and counts but stores nothing
  EXPECT_EQ(v, 8);
  EXPECT_EQ(s->Scan(nullptr, u"%d", &v), 0);
  EXPECT_EQ(Last(), err::kInvalidArg);
}

TEST_F(ScanTest, Texts) {
  // The width does not count the terminator, so "%7s" is the largest that fits these eight
  // characters.
  char16_t word[8];
  std::int32_t n = 0;
  EXPECT_EQ(s->Scan(u"abc 5", u"%7s %d", word, &n), 2);
  EXPECT_EQ(std::u16string(word), u"abc");
  EXPECT_EQ(n, 5);
  // The width ends the field even though more letters follow.
  EXPECT_EQ(s->Scan(u"abcdefghij", u"%3s", word), 1);
  EXPECT_EQ(std::u16string(word), u"abc");
  EXPECT_EQ(s->Scan(u" x", u"%7s", word), 1);  // an empty field is allowed
  EXPECT_EQ(word[0], 0);
  // Without a width nothing bounds the copy: refused.
  EXPECT_EQ(s->Scan(u"abc", u"%s", word), 0);
  EXPECT_EQ(Last(), err::kInvalidArg);
}

TEST_F(ScanTest, ClassIds) {
  ClassId id = 0;
  // The braced form groups the 16 hex digits as 3, 11 and 2, and "%z" requires the dashes at those
  // places: an underscore instead of the second one is refused below.
  EXPECT_EQ(s->Scan(u"{D41-C422EB21EB0-1D}", u"%z", &id), 1);
  EXPECT_EQ(id, 0xd41c422eb21eb01dULL);
  // Reset so that the next check cannot pass on the value of the previous one.
  id = 0;
  // "%Z" takes the plain form, which needs its 0x prefix and no more than 16 digits.
  EXPECT_EQ(s->Scan(u"0xd41c422eb21eb01d", u"%Z", &id), 1);
  EXPECT_EQ(id, 0xd41c422eb21eb01dULL);
  EXPECT_EQ(s->Scan(u"D41C422EB21EB01D", u"%Z", &id), 0);
  EXPECT_EQ(Last(), err::kSyntax);
  EXPECT_EQ(s->Scan(u"0xD41C422EB21EB01D0", u"%Z", &id), 0);  // a 17th digit
  EXPECT_EQ(s->Scan(u"{D41-C422EB21EB0_1D}", u"%z", &id), 0);

  // What the formatter writes, the scanner reads.
  char16_t text[32];
  s->Format(text, 32, u"%z", ClassId{0x0123456789abcdefULL});
  EXPECT_EQ(s->Scan(text, u"%z", &id), 1);
  EXPECT_EQ(id, 0x0123456789abcdefULL);
}

TEST_F(ScanTest, TimesRoundTrip) {
  TimeFields f{};
  f.version = kVersion100;
  f.year = 2004;
  f.month = 11;
  f.day = 7;
  f.hour = 15;
  f.minute = 4;
  f.second = 5;
  f.millisecond = 6;
  f.microsecond = 7;
  const TimeValue moment = Services().time->Compose(&f);
  char16_t text[64];
  s->Format(text, 64, u"%t", moment);
  // The eight fields are written from year to microsecond without leading zeros, so November 7th
  // appears as "11.7".
  EXPECT_EQ(std::u16string(text), u"2004.11.7.15.4.5.6.7");
  TimeValue back = 0;
  EXPECT_EQ(s->Scan(text, u"%t", &back), 1);
  EXPECT_EQ(back, moment);

  s->Format(text, 64, u"%t", -moment);
  // A negative time is the positive text with a minus in front; the fields themselves do not
  // change.
  EXPECT_EQ(std::u16string(text), u"-2004.11.7.15.4.5.6.7");
  EXPECT_EQ(s->Scan(text, u"%t", &back), 1);
  EXPECT_EQ(back, -moment);

  // The seven dots are required, the numbers between them are not: milliseconds and microseconds
  // are empty here. A text that stops after the day is refused.
  EXPECT_EQ(s->Scan(u"2004.11.7.15.4.5..", u"%t", &back), 1);  // empty numbers read as 0
  EXPECT_EQ(s->Scan(u"2004.11.7", u"%t", &back), 0);
  EXPECT_EQ(Last(), err::kSyntax);
}

TEST_F(ScanTest, RealsWrittenByTheFormatterReadBack) {
  struct Case {
    const char16_t* text;
    double value;
  };
  // These texts are results the FormatReal tests expect, the exponent forms included. "0.123E4"
  // reads as 1230 because the formatter kept just three digits of the original.
  const Case cases[] = {{u"3.14159", 3.14159}, {u"-42.25", -42.25}, {u"100", 100.0},
                        {u"0.1e12", 1e11},     {u"0.123E4", 1230.0}, {u"0.1e-10", 1e-11}};
  for (const Case& c : cases) {
    double v = 0;
    EXPECT_EQ(s->Scan(c.text, u"%f", &v), 1);
    EXPECT_DOUBLE_EQ(v, c.value);
  }
  double v = 0;
  EXPECT_EQ(s->Scan(u"x", u"%f", &v), 0);
  // A point without a digit on either side is not a number.
  EXPECT_EQ(s->Scan(u".", u"%f", &v), 0);
  EXPECT_EQ(s->Scan(u"2e", u"%f", &v), 1);  // an exponent without digits is not read
  EXPECT_DOUBLE_EQ(v, 2.0);
}

// "%f" writes these too; numbers of any length are read whole.
TEST_F(ScanTest, RealsOfAnyLengthAndTheNonFiniteForms) {
  double v = 0;
  EXPECT_EQ(s->Scan(u"inf", u"%f", &v), 1);
  EXPECT_EQ(v, std::numeric_limits<double>::infinity());
  // The "|" in the format must match after the name, and the kOk below shows that scanning went on
  // past it.
  EXPECT_EQ(s->Scan(u"-inf|", u"%f|", &v), 1);
  EXPECT_EQ(v, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(Last(), err::kOk);
  EXPECT_EQ(s->Scan(u"nan", u"%f", &v), 1);
  EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(s->Scan(u"in", u"%f", &v), 0);
  EXPECT_EQ(Last(), err::kSyntax);

  const std::u16string digits63(63, u'9');
  // A point with no digits behind it and a signed exponent are both accepted: 63 nines are nearly
  // 1e63, and e+5 makes that 1e68.
  const std::u16string overrun = digits63 + u".e+5";
  EXPECT_EQ(s->Scan(overrun.c_str(), u"%f", &v), 1);
  EXPECT_DOUBLE_EQ(v, 1e68);
  // Longer than any fixed buffer: every digit counts, and the rest of the
  // format still matches after the number.
  const std::u16string longNumber = u"1" + std::u16string(300, u'0') + u".25e-290;";
  std::int32_t after = 0;
  EXPECT_EQ(s->Scan((longNumber + u"7").c_str(), u"%f;%d", &v, &after), 2);
  EXPECT_DOUBLE_EQ(v, 1e10);
  // Reading 7 proves that the scanner stopped exactly behind the exponent, at the semicolon.
  EXPECT_EQ(after, 7);
  // The 3 stands at the 201st place after the point, so the leading zeros have to be counted and
  // not skipped.
  const std::u16string tiny = u"0." + std::u16string(200, u'0') + u"3";
  EXPECT_EQ(s->Scan(tiny.c_str(), u"%f", &v), 1);
  EXPECT_DOUBLE_EQ(v, 3e-201);
  EXPECT_EQ(s->Scan(u"+2.5", u"%f", &v), 1);
  EXPECT_EQ(v, 2.5);
}

}  // namespace
