// A kernel of the test's own, published in Services(), that records the boxes
// it shows, and a fake linked server with a few fake classes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "Core/base/QvHeap.h"
#include "Core/base/QvObject.h"
#include "Core/interfaces/IQvServer.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/kernel/ErrorState.h"
#include "Core/kernel/QvKernel.h"
#include "Core/platform/PlatformLayer.h"
#include "support/TableServer.h"
#include "support/TestKernel.h"

namespace qvtest {

using namespace qv;

constexpr ClassId kFakeServerId = 0x5e5e000000000001ULL;
constexpr ClassId kCategoryTools = 0xca7e000000000001ULL;
constexpr ClassId kClsWidget = 0xabcd000000000001ULL;
constexpr ClassId kClsGadget = 0xabcd000000000002ULL;  // answers no working interface
constexpr ClassId kClsBroken = 0xabcd000000000003ULL;  // its create function yields null
constexpr ClassId kIidWidget = 0x1d1d000000000001ULL;

struct IWidget : IQvObject {
  static constexpr ClassId kIid = kIidWidget;
  virtual std::int32_t Poke() = 0;
};

class Widget : public QvObject<Widget, Module::App, IWidget> {
 public:
  static constexpr ComponentDescription kDescription{.classId = kClsWidget,
                                                     .category = kCategoryTools,
                                                     .name = u"Widget",
                                                     .info = u"a widget",
                                                     .copyright = u"(c) widgets",
                                                     .properties = u"color:red\ncolumns:3\nsize\nc:x",
                                                     .version = 0x203};
  std::int32_t Poke() override { return 7; }
};

class Gadget : public QvObject<Gadget, Module::App> {
 public:
  static constexpr ComponentDescription kDescription{.classId = kClsGadget, .category = kCategoryTools,
                                                     .name = u"Gadget"};
  void* FindInterface(ClassId) { return nullptr; }
  bool SupportsInterface(ClassId) const { return false; }
};

inline void CreateWidget(IComponentInfo** out) { *out = NewObject<Widget>(); }
inline void CreateGadget(IComponentInfo** out) { *out = NewObject<Gadget>(); }
inline void CreateNothing(IComponentInfo** out) { *out = nullptr; }

inline constexpr ServerClassRow kFakeTable[] = {
    {kClsWidget, CreateWidget, 0},
    {kClsBroken, CreateNothing, 0},
    {kClsGadget, CreateGadget, 0},
};

// A linked server over any class table; Init and CanUnload answers are set by the test.
class FakeServer final : public test::TableServerBase<FakeServer> {
 public:
  explicit FakeServer(std::span<const ServerClassRow> table = kFakeTable, ClassId id = kFakeServerId)
      : TableServerBase(table, id, u"Fake server") {}

  ErrorCode Init(QvServerInitInfo* info) override {
    ++inits;
    return initResult ? initResult : TableServerBase::Init(info);
  }
  void ReleaseStatics() override { ++releaseStatics; }
  ErrorCode CanUnload(std::int32_t* live) override {
    if (live) *live = busy ? 2 : 0;
    return busy ? err::kServerBusy : err::kOk;
  }

  ErrorCode initResult = 0;
  bool busy = false;
  int inits = 0;
  int releaseStatics = 0;
};

// Every box the kernel shows, with the answer the test chose.
struct BoxLog {
  struct Box {
    std::u16string text;
    std::u16string caption;
    std::uint32_t flags;
  };
  std::vector<Box> boxes;
  std::int32_t answer = 1;

  static std::int32_t Sink(void* user, const char16_t* text, const char16_t* caption, std::uint32_t flags) {
    auto* log = static_cast<BoxLog*>(user);
    log->boxes.push_back({text, caption, flags});
    return log->answer;
  }
};

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The thread table, which holds the error rings, lives on the internal heap.
    ASSERT_EQ(StartHeaps(), 0);
    PlatformLayer::InitThreads();
    saved_ = Services();
    Services().kernel = &kernel;
    ASSERT_NE(CurrentErrorRing(), nullptr);
    std::memset(static_cast<void*>(CurrentErrorRing()), 0, sizeof(ErrorRing));
    PlatformLayer::SetMessageBoxSink(&BoxLog::Sink, &boxes);
  }
  void TearDown() override {
    for (std::size_t i = 0; i < kernel.Servers().size(); ++i) kernel.UnloadServer(static_cast<std::int32_t>(i), true);
    PlatformLayer::SetMessageBoxSink(nullptr, nullptr);
    Services() = saved_;
    // Other tests of the program stop and restart the heaps the table lives on.
    PlatformLayer::TeardownThreads();
  }

  ErrorCode Register(IQvServer* server, const char16_t* path = u"/opt/kroma/bin/kroma") {
    return test::RegisterLinked(kernel, server, path);
  }

  ErrorCode LastError(std::u16string* text = nullptr, std::int32_t depth = 0) {
    char16_t buf[512];
    const ErrorCode code = kernel.GetError(buf, 512, depth);
    if (text) *text = buf;
    return code;
  }

  QvKernel kernel;
  BoxLog boxes;

 private:
  QvServicePointers saved_{};
};

}  // namespace qvtest
