#include "Core/base/ModuleBook.h"

#include "Core/base/QvObject.h"

namespace qv {

void ModuleBook::AddStaticObject(IQvObject* object) {
  if (snapshot_ == -1 || !object) return;
  statics_.push_back(object);
  object->AddRef();
  staticCount_ += live_ - snapshot_;
  // Back to "no snapshot": a later AddStaticObject without its own
  // BeginStaticObject must not count every live object as permanent.
  snapshot_ = -1;
}

void ModuleBook::ReleaseStatics() {
  std::vector<IQvObject*> list;
  list.swap(statics_);
  for (IQvObject* object : list) object->Release();
  staticCount_ = 0;
}

ErrorCode ModuleBook::CanUnload(std::int32_t* live, std::int32_t keptByKernel) const {
  const std::int32_t n = live_ - staticCount_ - keptByKernel;
  if (live) *live = n;
  return n > 1 ? err::kServerBusy : err::kOk;
}

ModuleBook& Book(Module module) {
  static ModuleBook core;
  static ModuleBook app;
  return module == Module::Core ? core : app;
}

}  // namespace qv
