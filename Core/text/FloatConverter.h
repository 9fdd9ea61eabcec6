// The float converter: modf, frexp and rounded decimal digits of doubles,
// done on the bits and on one 64-bit integer mantissa.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IMathService.h"
#include "Core/interfaces/IQvService.h"

namespace qv {

// Room ToDigits needs in its buffer: at most 14 digits or "nan"/"inf".
constexpr std::int32_t kDigitsBufferChars = 32;

// The decimal exponent floor(log10 a) of a positive finite value, found
// against the power-of-ten table (-324 when a lies below 10^-323).
std::int32_t DecimalExponent(double a);
// 10^e for e in -323..308, from exact decimal literals.
double PowerOfTen(std::int32_t e);

class FloatConverter final : public QvObject<FloatConverter, Module::Core, IFloatConverter, IQvService> {
 public:
  static constexpr ComponentDescription kDescription{kClsFloatConverter, kCategoryFloatConverter};

  // Both phases do nothing.
  ErrorCode Start(std::int32_t phase) override;
  ErrorCode Stop(std::int32_t phase) override;

  double Reserved() override;
  double Modf(double value, double* intPart) override;
  double Frexp(double value, std::int32_t* exponent) override;
  ErrorCode ToDigits(char16_t* buf, std::int32_t precision, const double* value, std::int32_t* negative,
                     std::int32_t* exponent) override;
  ErrorCode NotSupported() override;
};

// The static instance.
FloatConverter& TheFloatConverter();
// Create function of the class table: a reference to the static instance.
void CreateFloatConverter(IComponentInfo** out);

}  // namespace qv
