/*
 * Implements the stub's operations, which return 0 whatever they are given, and creates the object
 * with one reference for the caller, or hands out null when memory runs out.
 */
#include "Core/base/QvObject.h"
#include "Core/base/StubObject.h"

namespace qv {

namespace {
ErrorCode CheckPointer(const void* p) {
  if (!p) RecordError(err::kInvalidArg);
  return err::kOk;
}
}  // namespace

ErrorCode StubObject::Op1() { return RecordError(err::kOk); }
ErrorCode StubObject::Op2(void* p) { return CheckPointer(p); }
ErrorCode StubObject::Op3(void* p) { return CheckPointer(p); }
ErrorCode StubObject::Op4(void* p) { return CheckPointer(p); }

void CreateStubObject(IComponentInfo** out) {
  StubObject* s = NewObject<StubObject>();
  *out = s ? s->Descriptor() : nullptr;
}

}  // namespace qv
