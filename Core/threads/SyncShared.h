// Reference counting for objects that several threads hold at once (thread
// objects and waitable objects): the object base counts without atomics, so
// these serialise AddRef and Release on one process-wide spin word.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/platform/Atomics.h"
#include "Core/platform/PlatformLayer.h"

namespace qv {

inline std::uint32_t g_sharedCountSpin = 0;

template <class Derived, class... Interfaces>
class SharedCounted : public QvObject<Derived, Module::Core, Interfaces...> {
  using Base = QvObject<Derived, Module::Core, Interfaces...>;

 public:
  std::int32_t AddRef() override {
    Take();
    const std::int32_t n = Base::AddRef();
    Give();
    return n;
  }

  std::int32_t Release() override {
    Take();
    if (Base::RefCount() > 1) {
      const std::int32_t n = Base::Release();
      Give();
      return n;
    }
    Give();
    // The last reference: no other holder is left to race with, and the
    // destruction must not run under the spin word.
    return Base::Release();
  }

 private:
  static void Take() {
    while (!AtomicCompareAndSwap(&g_sharedCountSpin, 1, 0)) PlatformLayer::SleepMs();
  }
  static void Give() { AtomicCompareAndSwap(&g_sharedCountSpin, 0, 1); }
};

}  // namespace qv
