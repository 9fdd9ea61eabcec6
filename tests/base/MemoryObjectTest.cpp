/*
 * Checks that an object's memory comes from the heap its Module argument selects, and that Release
 * returns it to wherever it was allocated. One Probe template is instantiated for Core and for
 * App, so the block counts of the two heaps tell the allocations apart. StartHeaps and StopHeaps
 * frame the heap use, because both heaps are shared state.
 */
#include <gtest/gtest.h>

#include "Core/base/QvHeap.h"
#include "Core/base/QvObject.h"

namespace qv {
namespace {

struct IProbe : IQvObject {
  static constexpr ClassId kIid = 0x1234000000000001ULL;
  virtual std::int32_t Value() = 0;
};

template <Module M>
class Probe final : public QvObject<Probe<M>, M, IProbe> {
 public:
  static constexpr ComponentDescription kDescription{0x1234000000000001ULL};
  std::int32_t Value() override { return value_; }

 private:
  std::int32_t value_ = 5;
};

TEST(ObjectMemory, CoreObjectsUseTheInternalHeapAndAppObjectsThePublicOne) {
  ASSERT_EQ(StartHeaps(), 0);
  auto* core = NewObject<Probe<Module::Core>>();
  auto* app = NewObject<Probe<Module::App>>();
  ASSERT_NE(core, nullptr);
  ASSERT_NE(app, nullptr);
  EXPECT_TRUE(HeapOwns(core));
  EXPECT_TRUE(HeapOwns(app));
  EXPECT_EQ(InternalHeap()->TotalBlocks(), 1);
  EXPECT_EQ(PublicHeap()->TotalBlocks(), 1);
  EXPECT_EQ(core->Value(), 5);
  core->Release();
  app->Release();
  EXPECT_EQ(InternalHeap()->TotalBlocks(), 0);
  EXPECT_EQ(PublicHeap()->TotalBlocks(), 0);
  StopHeaps();
}

TEST(ObjectMemory, ObjectsMadeBeforeTheHeapsAreFreedWhereTheyCameFrom) {
  // No heap is running yet, so this block comes from the C library, and starting the heaps later
  // must not change who owns it.
  auto* early = NewObject<Probe<Module::Core>>();
  ASSERT_NE(early, nullptr);
  EXPECT_FALSE(HeapOwns(early));
  ASSERT_EQ(StartHeaps(), 0);
  EXPECT_FALSE(HeapOwns(early));
  early->Release();  // back to the C library, not to a heap
  EXPECT_EQ(InternalHeap()->TotalBlocks(), 0);
  EXPECT_EQ(InternalHeap()->CheckAll(), 0);
  StopHeaps();
}

}  // namespace
}  // namespace qv
