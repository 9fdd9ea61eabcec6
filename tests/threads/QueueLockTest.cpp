/*
 * Checks that the queue containers hold up when several threads use them. One test has two
 * framework threads fill a single FIFO queue and drains it on the main thread after both have
 * ended. The other holds a priority queue's lock while a second thread tries it, then goes on
 * using the queue as the holder.
 */
#include <set>

#include "Core/base/QvObject.h"
#include "Core/storage/PriorityQueue.h"
#include "Core/storage/Queue.h"
#include "ThreadsSupport.h"

namespace qv {
namespace {

using namespace testing_threads;

// The cast is unchecked, so T must be the class that the create function really builds.
template <class T>
QvPtr<T> MakeContainer(void (*create)(IComponentInfo**)) {
  IComponentInfo* info = nullptr;
  create(&info);
  return QvPtr<T>::Adopt(static_cast<T*>(info));
}

// Two threads fill one locked queue at once; every item arrives whole.
TEST(LockedQueues, ConcurrentPutsKeepEveryItem) {
  ASSERT_NE(Manager(), nullptr);
  auto q = MakeContainer<Queue>(CreateQueue);
  ASSERT_EQ(q->Init(queueflags::kFifo | queueflags::kLengthPrefixed, 0), 0);
  auto filler = [&q](std::uint32_t base) {
    return [&q, base]() -> std::int32_t {
      for (std::uint32_t i = 0; i < 2000; ++i) {
        // The second word is the complement of the first, so a torn item shows up in the drain
        // loop. Bases 0 and 100000 keep the two ranges apart, which lets the set count 4000
        // distinct values.
        const std::uint32_t item[2] = {base + i, ~(base + i)};
        if (q->Put(item, 8) != 0) return 1;
      }
      return 0;
    };
  };
  auto a = filler(0);
  auto b = filler(100000);
  auto ta = Spawn(a);
  auto tb = Spawn(b);
  ASSERT_EQ(ta->WaitForEnd(5000), 0);
  ASSERT_EQ(tb->WaitForEnd(5000), 0);
  std::set<std::uint32_t> seen;
  std::uint32_t item[3];
  while (q->Get(item, sizeof item, 0) == 0) {
    ASSERT_EQ(item[1], ~item[0]);
    seen.insert(item[0]);
  }
  EXPECT_EQ(seen.size(), 4000u);
}

TEST(LockedQueues, PriorityQueueLockExcludesOtherThreads) {
  ASSERT_NE(Manager(), nullptr);
  auto q = MakeContainer<PriorityQueue>(CreatePriorityQueue);
  ASSERT_EQ(q->Lock(-1), 0);
  std::int32_t tried = -5;
  auto other = [&]() -> std::int32_t {
    tried = q->Lock(0);
    return 0;
  };
  auto t = Spawn(other);
  ASSERT_EQ(t->WaitForEnd(2000), 0);
  EXPECT_EQ(tried, 1);
  // The holder's own Insert and Pop (with the lock kept) do not block.
  int a = 0;
  EXPECT_EQ(q->Insert(1, &a, nullptr, 0), 0);
  void* out = nullptr;
  EXPECT_EQ(q->Pop(&out, nullptr, popflags::kHaveLock | popflags::kKeepLock), 0);
  EXPECT_EQ(out, &a);
  EXPECT_EQ(q->Unlock(), 0);
  EXPECT_EQ(q->Lock(0), 0);
  EXPECT_EQ(q->Unlock(), 0);
}

}  // namespace
}  // namespace qv
