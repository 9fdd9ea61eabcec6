/*
 * Checks a recursive lock with an owner through its return codes and public fields, together with
 * the atomic helpers. The fixture sets up a fresh record with flags 0 for each of its tests and
 * destroys it afterwards, while the shared case and the case without a semaphore build records of
 * their own. Results from a worker thread are read only after join, which orders those reads after
 * the writes.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Core/platform/Atomics.h"
#include "Core/platform/SpinLock.h"

namespace qv {
namespace {

class SpinLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SpinLock::Init(&lock, 0), 0); }
  void TearDown() override { SpinLock::Destroy(&lock); }
  SpinLock lock{};
};

TEST_F(SpinLockTest, RecursionAndTheReleaseOfAFreeRecord) {
  EXPECT_EQ(SpinLock::Release(&lock), 0x1001018);
  EXPECT_EQ(SpinLock::Acquire(&lock), 0);
  EXPECT_EQ(SpinLock::Acquire(&lock), 0);
  // TryAcquire by the owner nests like Acquire, so these three takes need three releases before
  // owner is 0 again.
  EXPECT_EQ(SpinLock::TryAcquire(&lock), 0);
  EXPECT_EQ(lock.recursion, 3);
  EXPECT_EQ(SpinLock::Release(&lock), 0);
  EXPECT_EQ(SpinLock::Release(&lock), 0);
  EXPECT_EQ(SpinLock::Release(&lock), 0);
  EXPECT_EQ(lock.owner, 0u);
  EXPECT_EQ(SpinLock::Release(&lock), 0x1001018);
}

TEST_F(SpinLockTest, AnotherThreadCannotReleaseOrTakeAHeldRecord) {
  ASSERT_EQ(SpinLock::Acquire(&lock), 0);
  ErrorCode release = 0, attempt = 0;
  std::thread other([&] {
    release = SpinLock::Release(&lock);
    attempt = SpinLock::TryAcquire(&lock);
  });
  other.join();
  EXPECT_EQ(release, 0x1001018);
  EXPECT_EQ(attempt, 0x100100f);
  EXPECT_EQ(lock.recursion, 1);  // the refusals changed nothing
  EXPECT_EQ(SpinLock::Release(&lock), 0);
}

TEST_F(SpinLockTest, ContendingThreadsBlockAndAllGetTheirTurn) {
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(SpinLock::Acquire(&lock), 0);
        // Reading and writing counter are separate steps: were two threads inside together, one
        // increment would overwrite the other and the total would fall short of 6 * 5000 = 30000.
        const long seen = counter;
        if (i % 500 == 0) std::this_thread::yield();  // hold it a while so others block
        counter = seen + 1;
        ASSERT_EQ(SpinLock::Release(&lock), 0);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 30000);
  EXPECT_EQ(lock.waiters, 0);
  EXPECT_EQ(lock.owner, 0u);
}

TEST_F(SpinLockTest, ASharedRecordNeverBlocksAndAnyThreadReleases) {
  SpinLock shared{};
  ASSERT_EQ(SpinLock::Init(&shared, kSpinLockShared), 0);
  ASSERT_EQ(SpinLock::Acquire(&shared), 0);
  ErrorCode taken = -1, released = -1;
  std::thread other([&] {
    taken = SpinLock::Acquire(&shared);
    released = SpinLock::Release(&shared);
  });
  other.join();
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(released, 0);
  // Two takes less one release leave 1, so one more release succeeds and the one after it is
  // refused as on a free record.
  EXPECT_EQ(shared.owner, 1u);
  EXPECT_EQ(SpinLock::Release(&shared), 0);
  EXPECT_EQ(SpinLock::Release(&shared), 0x1001018);
  SpinLock::Destroy(&shared);
}

TEST(SpinLockRecord, WithoutASemaphoreAContendedAcquireFails) {
  SpinLock lock{};
  ASSERT_EQ(SpinLock::Init(&lock, 0), 0);
  ASSERT_EQ(SpinLock::Acquire(&lock), 0);
  SpinLock::Destroy(&lock);  // the semaphore is gone, the record still held
  ErrorCode result = 0;
  std::thread other([&] { result = SpinLock::Acquire(&lock); });
  other.join();
  EXPECT_EQ(result, 0x1000006);
  // The failed attempt leaves the first thread's hold intact, and giving it up works without the
  // semaphore.
  EXPECT_EQ(SpinLock::Release(&lock), 0);
}

TEST(Atomics, CompareAndSwapAndAdd) {
  std::uint32_t word = 5;
  // The arguments are the target, the new value and the expected value: 4 does not match 5, so
  // nothing is stored.
  EXPECT_EQ(AtomicCompareAndSwap(&word, 9, 4), 0);
  EXPECT_EQ(word, 5u);
  EXPECT_EQ(AtomicCompareAndSwap(&word, 9, 5), 1);
  EXPECT_EQ(word, 9u);
  std::int32_t counter = 10;
  EXPECT_EQ(AtomicFetchAdd(&counter, 5), 10);
  AtomicIncrement(&counter);
  AtomicDecrement(&counter);
  AtomicDecrement(&counter);
  // 10 + 5 + 1 - 1 - 1 = 14.
  EXPECT_EQ(counter, 14);
}

}  // namespace
}  // namespace qv
