// The math service (random numbers, square root, real-number splitting and
// decimal text of doubles) and the float converter that does its bit work.
// Reached through Services().math; the converter only through the service.
#pragma once

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

constexpr ClassId kClsMathService = 0x18d08ee27fceacedULL;
constexpr ClassId kIidMathService = 0x18d08ee27fceacedULL;
constexpr ClassId kClsFloatConverter = 0x18d08ee27fceacf1ULL;
constexpr ClassId kIidFloatConverter = 0x18d08ee27fceacf0ULL;
constexpr ClassId kCategoryFloatConverter = 0x18d08ee27fceacf0ULL;

// Mode word of FormatReal: bits 0-7 the precision (0 means 15).
namespace realmode {
constexpr std::uint32_t kPrecisionMask = 0xFF;
constexpr std::uint32_t kExponent = 0x400;    // always the exponent form
constexpr std::uint32_t kFixed = 0x800;       // never the exponent form
constexpr std::uint32_t kPadZeros = 0x1000;   // pad the fraction with zeros to the precision
constexpr std::uint32_t kCapitalE = 0x2000;   // "E" in place of "e"
}  // namespace realmode

struct IMathService : IQvObject {
  static constexpr ClassId kIid = kIidMathService;
  // 0..range inclusive, from the calling thread's own seed.
  virtual std::int32_t Random(std::int32_t range) = 0;
  // -1 seeds from the clock.
  virtual ErrorCode Seed(std::int32_t value) = 0;
  virtual double Reserved1() = 0;
  virtual double Reserved2() = 0;
  virtual double Reserved3() = 0;
  virtual double Reserved4() = 0;
  virtual double Reserved5() = 0;
  virtual double Reserved6() = 0;
  virtual double Reserved7() = 0;
  virtual double Reserved8() = 0;
  virtual double Reserved9() = 0;
  virtual double Reserved10() = 0;
  virtual double Modf(double value, double* intPart) = 0;
  virtual double Frexp(double value, std::int32_t* exponent) = 0;
  virtual double Reserved11() = 0;
  virtual double Reserved12() = 0;
  virtual double Reserved13() = 0;
  virtual double Reserved14() = 0;
  virtual double Reserved15() = 0;
  virtual double Reserved16() = 0;
  virtual double Reserved17() = 0;
  virtual double Sqrt(double value) = 0;
  virtual ErrorCode FormatReal(char16_t* buf, std::int32_t chars, double value, std::uint32_t mode) = 0;
  // Checks its two pointers and does nothing else.
  virtual ErrorCode CheckPointers(const void* a, const void* b) = 0;
  virtual double Reserved18() = 0;
  virtual double Reserved19() = 0;
};

struct IFloatConverter : IQvObject {
  static constexpr ClassId kIid = kIidFloatConverter;
  virtual double Reserved() = 0;
  // Returns the fraction; the integer part goes through intPart. Both keep the value's sign.
  virtual double Modf(double value, double* intPart) = 0;
  // Mantissa in [0.5, 1) with the value's sign; the binary exponent through `exponent`.
  virtual double Frexp(double value, std::int32_t* exponent) = 0;
  // Rounded decimal digits of *value into buf (at least 32 units), the sign
  // and the decimal exponent floor(log10 |value|).
  virtual ErrorCode ToDigits(char16_t* buf, std::int32_t precision, const double* value, std::int32_t* negative,
                             std::int32_t* exponent) = 0;
  virtual ErrorCode NotSupported() = 0;
};

}  // namespace qv
