// Shared set-up of the thread tests: the thread table and the one thread
// manager of the process, which wraps the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Core/base/QvHeap.h"
#include "Core/base/QvObject.h"
#include "Core/interfaces/IThreads.h"
#include "Core/platform/PlatformLayer.h"

namespace qv::testing_threads {

inline IThreadManager* Manager() {
  static IThreadManager* manager = [] {
    // The heaps, the thread table and the manager live for the whole test program.
    if (StartHeaps() != 0) return static_cast<IThreadManager*>(nullptr);
    PlatformLayer::InitThreads();
    IComponentInfo* info = nullptr;
    CreateThreadManager(&info);
    IThreadManager* m = nullptr;
    if (info) {
      info->QueryInterface(kIidThreadManager, reinterpret_cast<void**>(&m));
      info->Release();
    }
    return m;
  }();
  return manager;
}

// An object of one of the create functions, asked for interface I.
template <class I>
QvPtr<I> Make(void (*create)(IComponentInfo**)) {
  IComponentInfo* info = nullptr;
  create(&info);
  QvPtr<I> result = QueryAs<I>(info);
  if (info) info->Release();
  return result;
}

inline void SleepFor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Polls `done` for up to two seconds.
template <class F>
bool Eventually(F done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    SleepFor(5);
  }
  return done();
}

// A framework thread running a lambda.
template <class F>
QvPtr<IThread> Spawn(F& body, std::uint32_t flags = 0, const char16_t* name = u"worker") {
  QvPtr<IThread> thread;
  auto trampoline = [](void* first, void*) -> std::int32_t { return (*static_cast<F*>(first))(); };
  EXPECT_EQ(Manager()->CreateThread(thread.Out(), &body, trampoline, flags, nullptr, name), 0);
  return thread;
}

}  // namespace qv::testing_threads
