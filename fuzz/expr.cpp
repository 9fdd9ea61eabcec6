// The expression evaluator over one expression text, with its result read
// in every form.
#include "Core/base/QvObject.h"
#include "Core/interfaces/IExpressionEvaluator.h"
#include "support/FuzzSupport.h"

using namespace kroma::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::QvPtr<qv::IExpressionEvaluator> eval = Create<qv::IExpressionEvaluator>(qv::kClsExpressionEvaluator);
  eval->Evaluate(Text({reinterpret_cast<const char*>(data), size}).c_str());
  std::int32_t value = 0;
  char16_t text[512];
  eval->GetType();
  eval->GetInteger(&value);
  eval->GetString(text, 512);
  eval->GetString(text, 2);
  eval->GetErrorText(text, 512);
  return 0;
}
