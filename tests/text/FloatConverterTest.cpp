/*
 * Checks the splitting, scaling and digit routines of the converter against fixed values and, for
 * Frexp, against the standard library. The fixture makes a new converter for each test and
 * releases it afterwards, while DecimalExponent is a free function and needs none. Results come
 * back partly through pointers, so the tests preload those variables with values that would fail
 * if left unwritten.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Core/base/QvObject.h"
#include "Core/text/FloatConverter.h"

namespace qv {
namespace {

class FloatConverterTest : public ::testing::Test {
 protected:
  void SetUp() override { fc_ = NewObject<FloatConverter>(); }
  void TearDown() override { fc_->Release(); }

  // The buffer isn't cleared first, so the returned string relies on ToDigits ending its text with
  // a zero, also for "inf" and "nan".
  std::u16string Digits(double v, std::int32_t precision, std::int32_t* neg, std::int32_t* e) {
    char16_t buf[kDigitsBufferChars];
    EXPECT_EQ(fc_->ToDigits(buf, precision, &v, neg, e), err::kOk);
    return buf;
  }

  FloatConverter* fc_ = nullptr;
};

TEST_F(FloatConverterTest, Modf) {
  struct Case {
    double value, fraction, integer;
  };
  const Case cases[] = {
      {-2.5, -0.5, -2.0},  {2.75, 0.75, 2.0},         {0.25, 0.25, 0.0},  {-0.25, -0.25, -0.0},
      {-3.0, -0.0, -3.0},  {1e300, 0.0, 1e300},       {4503599627370497.0, 0.0, 4503599627370497.0},
      {123456.5, 0.5, 123456.0},
  };
  for (const Case& c : cases) {
    double ip = 99;
    const double f = fc_->Modf(c.value, &ip);
    EXPECT_EQ(f, c.fraction) << c.value;
    // The == above treats 0.0 and -0.0 as equal, so the sign bit is compared too: -3.0 must leave
    // the fraction -0.0.
    EXPECT_EQ(std::signbit(f), std::signbit(c.fraction)) << c.value;
    EXPECT_EQ(ip, c.integer) << c.value;
    EXPECT_EQ(std::signbit(ip), std::signbit(c.integer)) << c.value;
  }
  double ip = 0;
  EXPECT_TRUE(std::isnan(fc_->Modf(std::numeric_limits<double>::quiet_NaN(), &ip)));
  EXPECT_EQ(fc_->Modf(-std::numeric_limits<double>::infinity(), &ip), 0.0);
  EXPECT_EQ(ip, -std::numeric_limits<double>::infinity());
}

TEST_F(FloatConverterTest, Frexp) {
  const double values[] = {8.0, -8.0, 1.0, 0.3, 1e300, 1e-310, -5e-324, 123.456};
  for (double v : values) {
    std::int32_t e = 99;
    int expected = 0;
    const double m = fc_->Frexp(v, &e);
    // For example 8.0 is 0.5 * 2^4, giving 0.5 and 4. The values 1e-310 and -5e-324 are subnormal
    // and need scaling before their exponent can be read.
    EXPECT_EQ(m, std::frexp(v, &expected)) << v;
    EXPECT_EQ(e, expected) << v;
  }
  const double unchanged[] = {0.0, -0.0, std::numeric_limits<double>::infinity()};
  for (double v : unchanged) {
    std::int32_t e = 99;
    // Zero and infinity have no mantissa in [0.5, 1), so they come back as they are, with exponent
    // 0.
    EXPECT_EQ(fc_->Frexp(v, &e), v);
    EXPECT_EQ(e, 0);
  }
}

TEST_F(FloatConverterTest, DecimalExponentIsFloorLog10) {
  const struct {
    double value;
    std::int32_t exponent;
  } cases[] = {{1.0, 0}, {9.999, 0}, {10.0, 1}, {0.1, -1}, {0.099, -2}, {1e308, 308},
               {1.7e308, 308}, {1e-300, -300}, {5e-324, -324},
               // The doubles nearest 1e-323 and 1e-310 lie below them.
               {1e-323, -324}, {1e-310, -311}, {1.5e-310, -310}, {1e-290, -290}, {9.9e-291, -291}};
  // Floor differs from truncation below one: log10(0.099) is about -1.004, which must give -2.
  for (const auto& c : cases) EXPECT_EQ(DecimalExponent(c.value), c.exponent) << c.value;
}

TEST_F(FloatConverterTest, ToDigits) {
  std::int32_t neg = -1, e = -1;
  EXPECT_EQ(Digits(-42.25, 15, &neg, &e), u"42250000000000");
  EXPECT_EQ(neg, 1);
  EXPECT_EQ(e, 1);
  // Rounding that carries into a new digit raises the exponent.
  EXPECT_EQ(Digits(9.96, 1, &neg, &e), u"10");
  // The first digit has the weight 10^e, so "10" with 1 reads as 1.0 * 10.
  EXPECT_EQ(e, 1);
  // At most 14 significant digits, however large the value.
  EXPECT_EQ(Digits(123456789012345678901.0, 15, &neg, &e), u"12345678901235");
  // The digits that were dropped still count here: the value has 21 digits before the point.
  EXPECT_EQ(e, 20);
  EXPECT_EQ(Digits(0.0, 15, &neg, &e), u"0");
  EXPECT_EQ(e, 0);
  EXPECT_EQ(neg, 0);
  EXPECT_EQ(Digits(-std::numeric_limits<double>::infinity(), 15, &neg, &e), u"inf");
  EXPECT_EQ(neg, 1);
  EXPECT_EQ(Digits(std::numeric_limits<double>::quiet_NaN(), 15, &neg, &e), u"nan");
}

}  // namespace
}  // namespace qv
