// A registered class whose five operations do nothing beyond checking one
// argument; it stands where a component's interface is expected.
#pragma once

#include "Core/base/QvObject.h"

namespace qv {

constexpr ClassId kClsStubObject = 0x9474515ab676f688ULL;
constexpr ClassId kIidStubObject = kClsStubObject;

struct IStubObject : IQvObject {
  static constexpr ClassId kIid = kIidStubObject;
  virtual ErrorCode Op1() = 0;
  // Op2 to Op4 record err::kInvalidArg for a null pointer and return 0 always.
  virtual ErrorCode Op2(void* p) = 0;
  virtual ErrorCode Op3(void* p) = 0;
  virtual ErrorCode Op4(void* p) = 0;
  virtual void Op5() = 0;
};

class StubObject final : public QvObject<StubObject, Module::Core, IStubObject> {
 public:
  static constexpr ComponentDescription kDescription{kClsStubObject};

  ErrorCode Op1() override;
  ErrorCode Op2(void* p) override;
  ErrorCode Op3(void* p) override;
  ErrorCode Op4(void* p) override;
  void Op5() override {}
};

void CreateStubObject(IComponentInfo** out);

}  // namespace qv
