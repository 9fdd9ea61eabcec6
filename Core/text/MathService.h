// The math service: per-thread random numbers, square root, real-number
// splitting and the decimal text of doubles that the formatter's "%f" uses.
// A static object of the core module; constructing it publishes it in the
// service pointers.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IMathService.h"
#include "Core/interfaces/IQvService.h"

namespace qv {

class MathService final : public QvObject<MathService, Module::Core, IMathService, IQvService> {
 public:
  static constexpr ComponentDescription kDescription{kClsMathService};

  MathService();
  ~MathService();

  // Start(1) binds the float converter, Stop(1) lets it go; phase 2 does nothing.
  ErrorCode Start(std::int32_t phase) override;
  ErrorCode Stop(std::int32_t phase) override;
  // What Start(1) binds; null unbinds (the caller keeps its own reference).
  void BindConverter(IFloatConverter* converter);

  std::int32_t Random(std::int32_t range) override;
  ErrorCode Seed(std::int32_t value) override;
  double Reserved1() override { return 0.0; }
  double Reserved2() override { return 0.0; }
  double Reserved3() override { return 0.0; }
  double Reserved4() override { return 0.0; }
  double Reserved5() override { return 0.0; }
  double Reserved6() override { return 0.0; }
  double Reserved7() override { return 0.0; }
  double Reserved8() override { return 0.0; }
  double Reserved9() override { return 0.0; }
  double Reserved10() override { return 0.0; }
  double Modf(double value, double* intPart) override;
  double Frexp(double value, std::int32_t* exponent) override;
  double Reserved11() override { return 0.0; }
  double Reserved12() override { return 0.0; }
  double Reserved13() override { return 0.0; }
  double Reserved14() override { return 0.0; }
  double Reserved15() override { return 0.0; }
  double Reserved16() override { return 0.0; }
  double Reserved17() override { return 0.0; }
  double Sqrt(double value) override;
  ErrorCode FormatReal(char16_t* buf, std::int32_t chars, double value, std::uint32_t mode) override;
  ErrorCode CheckPointers(const void* a, const void* b) override;
  double Reserved18() override { return 0.0; }
  double Reserved19() override { return 0.0; }

 private:
  IFloatConverter* converter_ = nullptr;
};

// The static instance.
MathService& TheMathService();
// FormatReal's text through the given converter; records nothing.
ErrorCode FormatRealWith(IFloatConverter& converter, char16_t* buf, std::int32_t chars, double value,
                         std::uint32_t mode);
// Create function of the class table: a reference to the static instance.
void CreateMathService(IComponentInfo** out);

}  // namespace qv
