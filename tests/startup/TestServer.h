// A linked server of the test: two applications whose run flags the test
// sets, and a probe object that keeps the server busy while it lives.
#pragma once

#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/IQvServer.h"
#include "support/TableServer.h"

namespace qvtest {

using namespace qv;

constexpr ClassId kTestServerId = 0x5e5e0000000000a1ULL;
constexpr ClassId kClsProbe = 0xa99aaULL;

inline std::vector<int> g_ran;
inline AppRunFlags g_flags[2];
inline int g_probes = 0;

template <int N>
class TestApp : public QvObject<TestApp<N>, Module::App, IQvApplication> {
 public:
  static constexpr ComponentDescription kDescription{.classId = 0xa9900 + N, .category = kCategoryApplication};
  AppRunFlags GetRunFlags() override { return g_flags[N]; }
  std::int32_t Run() override {
    g_ran.push_back(N);
    // A run that makes and drops core objects leaves the core module idle.
    void* array = nullptr;
    Services().kernel->CreateInstance(&array, 0x3af2acc044e4de69ULL, 0);  // DynamicArray
    if (array) static_cast<IQvObject*>(array)->Release();
    return 10 + N;
  }
};

class Probe : public QvObject<Probe, Module::App> {
 public:
  static constexpr ComponentDescription kDescription{.classId = kClsProbe};
  Probe() { ++g_probes; }
  ~Probe() { --g_probes; }
  void* FindInterface(ClassId) { return nullptr; }
  bool SupportsInterface(ClassId) const { return false; }
};

template <class T>
void MakeTestObject(IComponentInfo** out) {
  *out = NewObject<T>();
}

inline constexpr ServerClassRow kTestClasses[] = {
    {0xa9900, MakeTestObject<TestApp<0>>, 0},
    {0xa9901, MakeTestObject<TestApp<1>>, 0},
    {kClsProbe, MakeTestObject<Probe>, 0},
};

// Every live probe keeps the server busy.
class TestServer final : public test::TableServerBase<TestServer> {
 public:
  TestServer() : TableServerBase(kTestClasses, kTestServerId, u"Test server") {}
  ErrorCode CanUnload(std::int32_t* live) override {
    if (live) *live = g_probes;
    return g_probes ? err::kServerBusy : err::kOk;
  }
};

}  // namespace qvtest
