/*
 * Checks the math service: formatting reals, seeded random numbers and the thin numeric helpers.
 * Formatting goes through a shared float converter that Start(1) binds and Stop(1) releases, so
 * the fixture starts the service before each test, and a separate test covers the unbound state.
 * The random seed belongs to the calling thread, so a test that expects particular numbers seeds
 * first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "Core/base/QvObject.h"
#include "Core/text/FloatConverter.h"
#include "Core/text/MathService.h"

namespace qv {
namespace {

// NewObject hands over a reference, so TearDown gives it back with Release after Stop has let go
// of the converter.
class MathServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    math_ = NewObject<MathService>();
    math_->Start(1);
  }
  void TearDown() override {
    math_->Stop(1);
    math_->Release();
  }

  // The text is returned after a failure too, so FormatReal must leave a terminated text in the
  // buffer whenever this is called. The buffer is fixed, so chars may not exceed 64.
  std::u16string Format(double value, std::uint32_t mode, std::int32_t chars = 64, ErrorCode* result = nullptr) {
    char16_t buf[64];
    const ErrorCode r = math_->FormatReal(buf, chars, value, mode);
    if (result) *result = r;
    return buf;
  }

  MathService* math_ = nullptr;
};

TEST_F(MathServiceTest, FormatRealTable) {
  struct Case {
    double value;
    std::uint32_t mode;
    const char16_t* text;
  };
  // The low byte of the mode is the precision, 0 meaning the default. 0x400 forces the exponent
  // form, 0x800 prevents it, 0x1000 keeps trailing zeros and 0x2000 writes a capital E. So 0x2403
  // turns 1234.5 into three digits, 0.123E4. Without flags the exponent form starts at 1e11 and
  // below 1e-10. Rounding may carry into a new digit: 9.96 with one place becomes 10.0, and its
  // trailing zero is dropped. Negative zero loses its sign.
  const Case cases[] = {
      {3.14159, 0, u"3.14159"},
      {1234.5, 0, u"1234.5"},
      {-42.25, 0, u"-42.25"},
      {100.0, 0, u"100"},
      {0.00123, 0, u"0.00123"},
      {0.00001, 0, u"0.00001"},
      {0.00123, 2, u"0.0012"},
      {10000000000.0, 0, u"10000000000"},
      {100000000000.0, 0, u"0.1e12"},
      {1e20, 0, u"0.1e21"},
      {1e-11, 0, u"0.1e-10"},
      {3.14159, 2, u"3.14"},
      {3.14159, 0x400, u"0.314159e1"},
      {1234.5, 0x2403, u"0.123E4"},
      {12.345, 0x1005, u"12.34500"},
      {100.0, 0x1002, u"100.00"},
      {9.96, 1, u"10"},
      {0.0, 0, u"0"},
      {-0.0, 0, u"0"},
      {1e20, 0x800, u"100000000000000000000"},
      {123456.789, 2, u"123456.79"},
      {0.0999, 2, u"0.1"},
      {0.0163, 2, u"0.02"},
      {1e300, 0, u"0.1e301"},
      {std::numeric_limits<double>::quiet_NaN(), 0, u"nan"},
      {std::numeric_limits<double>::infinity(), 0, u"inf"},
      {-std::numeric_limits<double>::infinity(), 0, u"-inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Format(c.value, c.mode), std::u16string(c.text)) << c.value << " mode " << std::hex << c.mode;
  }
}

// The leading zeros of a small value do not count toward the precision, and
// all of them are written, however many there are.
TEST_F(MathServiceTest, SmallValuesKeepTheirLeadingZeros) {
  EXPECT_EQ(Format(0.00001, 2), u"0.00001");
  EXPECT_EQ(Format(0.0000123, 2), u"0.000012");
  // With trailing zeros kept, both digits of the precision show: four zeros after the point, then
  // "10". Without the flag the same value ends at the 1.
  EXPECT_EQ(Format(0.00001, 0x1002), u"0.000010");
  // The two digits after the leading zeros round from 4.96 to 5.0, and the final zero is dropped.
  EXPECT_EQ(Format(-0.00496, 2), u"-0.005");
  EXPECT_EQ(Format(0.0000000001, 0), u"0.0000000001");
}

// Over the whole range, subnormal values included, the digits are those of
// the value: its text reads back within the 14 digits written.
TEST_F(MathServiceTest, DigitsHoldOverTheWholeRange) {
  EXPECT_EQ(Format(2.5e-300, 0), u"0.25e-299");
  EXPECT_EQ(Format(1e-300, 0), u"0.1e-299");
  EXPECT_EQ(Format(-7.123456789e-295, 0), u"-0.7123456789e-294");
  for (std::int32_t e = -324; e <= 308; ++e) {
    // Between them the precision of 15 fraction places gives fewer digits.
    if (e > -29 && e < -2) continue;
    // The factors have at most 14 digits, so nothing is lost by writing 14. The second one stays
    // just below the largest double at 1e308, and the last one would show a wrong carry.
    for (double f : {1.0, 1.7976931348623, 2.5, 3.3333333333333, 9.87654321, 9.9999999999999}) {
      const double value = f * std::pow(10.0, e);
      // At the ends of the range the product becomes zero or infinity, for instance 2.5 at 1e308,
      // and a ratio with it would say nothing.
      if (value == 0.0 || std::isinf(value)) continue;
      const std::u16string text = Format(value, 0);
      const std::string narrow(text.begin(), text.end());
      const double back = std::strtod(narrow.c_str(), nullptr);
      // A subnormal value holds fewer bits than 14 digits need.
      const double tolerance = value < 1e-307 ? 1e-12 : 1e-13;
      // The ratio is compared, not the difference, because the values span more than 600 powers of
      // ten and no absolute tolerance would fit them.
      EXPECT_NEAR(back / value, 1.0, tolerance) << narrow << " for " << value;
    }
  }
}

TEST_F(MathServiceTest, FormatRealBufferLimits) {
  ErrorCode r = 0;
  // The count includes the terminator: "-42.25" has six characters and needs seven. A shorter
  // buffer gets the beginning of the text, cut and not rounded, so six give "-42.2".
  EXPECT_EQ(Format(-42.25, 0, 3, &r), u"-4");
  EXPECT_EQ(r, err::kBufferTooSmall);
  EXPECT_EQ(Format(-42.25, 0, 7, &r), u"-42.25");
  EXPECT_EQ(r, err::kOk);
  EXPECT_EQ(Format(-42.25, 0, 6, &r), u"-42.2");
  EXPECT_EQ(r, err::kBufferTooSmall);
  EXPECT_EQ(Format(-std::numeric_limits<double>::infinity(), 0, 3, &r), u"-i");
  EXPECT_EQ(r, err::kBufferTooSmall);

  char16_t buf[4];
  EXPECT_EQ(math_->FormatReal(nullptr, 4, 1.0, 0), err::kInvalidArg);
  EXPECT_EQ(math_->FormatReal(buf, 0, 1.0, 0), err::kInvalidArg);
}

TEST_F(MathServiceTest, RandomFollowsTheSeed) {
  math_->Seed(5);
  // A fixed expected number pins the generator itself, so a change to its sequence is noticed and
  // not just a lack of repetition.
  EXPECT_EQ(math_->Random(32767), 54);
  math_->Seed(5);
  EXPECT_EQ(math_->Random(32767), 54);

  math_->Seed(1);
  for (int i = 0; i < 1000; ++i) {
    // The bound is included in the range: Random(0) can only give 0, and Random(10) may give 10.
    EXPECT_EQ(math_->Random(0), 0);
    const std::int32_t r = math_->Random(10);
    EXPECT_GE(r, 0);
    EXPECT_LE(r, 10);
  }
}

// The top value comes only from r = 32767, and a large range must not
// overflow the product.
TEST_F(MathServiceTest, RandomRangeEnds) {
  bool sawTop = false;
  math_->Seed(0);
  // If the 32768 raw values come up evenly, this many draws should meet the top one about six
  // times. The fixed seed makes each run draw the same sequence.
  for (int i = 0; i < 200000; ++i) {
    const std::int32_t r = math_->Random(0x7FFFFFFF);
    ASSERT_GE(r, 0);
    sawTop = sawTop || r == 0x7FFFFFFF;
  }
  EXPECT_TRUE(sawTop);
}

TEST_F(MathServiceTest, SeedIsPerThread) {
  math_->Seed(5);
  std::int32_t other = -1;
  std::thread t([&] {
    math_->Seed(7);
    // The other thread seeds and draws between this thread's seed and its first draw. If they
    // shared one state, the 54 expected after the join would not come out.
    math_->Random(32767);
    other = math_->Random(32767);
  });
  t.join();
  EXPECT_EQ(math_->Random(32767), 54);
  // Random gives no negative numbers, so a value other than -1 shows that the thread really drew.
  EXPECT_NE(other, -1);
}

TEST_F(MathServiceTest, SqrtIsExact) {
  const double values[] = {0.0, 1.0, 2.0, 1e-300, 1e300, 12345.678, 0.25};
  // Compared for equality, not nearness. The result for -1 is checked apart, since NaN is not
  // equal even to itself.
  for (double v : values) EXPECT_EQ(math_->Sqrt(v), std::sqrt(v)) << v;
  EXPECT_TRUE(std::isnan(math_->Sqrt(-1.0)));
}

TEST_F(MathServiceTest, SplittingChecksPointers) {
  double ip = 0;
  // Both parts keep the sign of the value: -2.5 splits into -2 and -0.5. Without a place for the
  // whole part the result is 0.
  EXPECT_DOUBLE_EQ(math_->Modf(-2.5, &ip), -0.5);
  EXPECT_EQ(ip, -2.0);
  EXPECT_EQ(math_->Modf(-2.5, nullptr), 0.0);
  std::int32_t e = 0;
  // The fraction lies from 0.5 up to 1, so 8 is 0.5 times 2 to the power 4.
  EXPECT_EQ(math_->Frexp(8.0, &e), 0.5);
  EXPECT_EQ(e, 4);
  EXPECT_EQ(math_->Frexp(8.0, nullptr), 0.0);
  EXPECT_EQ(math_->CheckPointers(&e, &ip), err::kOk);
  EXPECT_EQ(math_->CheckPointers(&e, nullptr), err::kInvalidArg);
}

// Start(1) binds the converter and Stop(1) lets it go; Random needs none.
TEST(MathServiceBinding, FormatRealNeedsTheConverter) {
  // Made by hand because the fixture would already have started it, and the unbound state has to
  // be seen first.
  MathService* math = NewObject<MathService>();
  // Filled beforehand so that the empty text after the failed call must have been written by
  // FormatReal.
  char16_t buf[8] = u"x";
  EXPECT_NE(math->FormatReal(buf, 8, 1.0, 0), err::kOk);
  EXPECT_EQ(buf[0], 0);
  // The converter is one shared object that others may hold too, so the count is compared with its
  // value before Start.
  const std::int32_t before = TheFloatConverter().RefCount();
  math->Start(1);
  EXPECT_EQ(TheFloatConverter().RefCount(), before + 1);
  EXPECT_EQ(math->FormatReal(buf, 8, 1.5, 0), err::kOk);
  EXPECT_EQ(std::u16string(buf), u"1.5");
  math->Stop(1);
  EXPECT_EQ(TheFloatConverter().RefCount(), before);
  EXPECT_NE(math->FormatReal(buf, 8, 1.0, 0), err::kOk);
  EXPECT_EQ(math->Random(0), 0);
  math->Release();
}

}  // namespace
}  // namespace qv
