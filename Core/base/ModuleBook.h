// Live and permanent object bookkeeping of one server module, so the kernel
// can tell whether the module may be unloaded.
#pragma once

#include <vector>

#include "Core/interfaces/QvTypes.h"

namespace qv {

struct IQvObject;

enum class Module { Core, App };

class ModuleBook {
 public:
  void Inc() { ++live_; }
  void Dec() { --live_; }
  std::int32_t Live() const { return live_; }
  std::int32_t StaticCount() const { return staticCount_; }

  // Taken just before a permanent object is created.
  void BeginStaticObject() { snapshot_ = live_; }
  // Keeps one reference to `object`; every object made since the snapshot
  // (the singleton and whatever it created) counts as permanent.
  void AddStaticObject(IQvObject* object);
  // Releases the permanent objects in list order.
  void ReleaseStatics();
  // n = live - permanent - keptByKernel; busy (err::kServerBusy) when n > 1.
  // `live` receives n even when busy.
  ErrorCode CanUnload(std::int32_t* live, std::int32_t keptByKernel) const;

 private:
  std::int32_t live_ = 0;
  std::int32_t staticCount_ = 0;
  std::int32_t snapshot_ = -1;
  std::vector<IQvObject*> statics_;
};

ModuleBook& Book(Module module);

}  // namespace qv
