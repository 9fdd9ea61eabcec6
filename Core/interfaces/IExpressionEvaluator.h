// Evaluates one expression of 32-bit integers and strings.
#pragma once

#include "Core/interfaces/IQvObject.h"

namespace qv {

constexpr ClassId kClsExpressionEvaluator = 0x849e9e83609288b8ULL;

// Result types.
namespace exprtype {
constexpr std::int32_t kEmpty = 0;
constexpr std::int32_t kInteger = 1;
constexpr std::int32_t kString = 2;
}  // namespace exprtype

// Evaluate's own codes; each has an English message in the error text.
namespace exprerr {
constexpr ErrorCode kInvalidNumber = 0x1000;
constexpr ErrorCode kSyntax = 0x1001;
constexpr ErrorCode kSyntaxNear = 0x1002;
constexpr ErrorCode kExpectOpen = 0x1003;
constexpr ErrorCode kExpectClose = 0x1004;
constexpr ErrorCode kTooManyParams = 0x1005;
constexpr ErrorCode kParamCount = 0x1006;
constexpr ErrorCode kExpectString = 0x1007;
constexpr ErrorCode kOpenString = 0x1008;
constexpr ErrorCode kExpectComma = 0x1009;
constexpr ErrorCode kTooComplex = 0x100a;
constexpr ErrorCode kOperands = 0x100b;
constexpr ErrorCode kOperand = 0x100c;
constexpr ErrorCode kUnexpectedOperator = 0x100d;
}  // namespace exprerr

struct IExpressionEvaluator : IQvObject {
  static constexpr ClassId kIid = kClsExpressionEvaluator;
  virtual ErrorCode Evaluate(const char16_t* text) = 0;
  virtual ErrorCode GetInteger(std::int32_t* value) = 0;
  virtual ErrorCode GetString(char16_t* dst, std::int32_t dstChars) = 0;
  virtual std::int32_t GetType() = 0;
  virtual ErrorCode GetErrorText(char16_t* dst, std::int32_t dstChars) = 0;
};

void CreateExpressionEvaluator(IComponentInfo** out);

}  // namespace qv
