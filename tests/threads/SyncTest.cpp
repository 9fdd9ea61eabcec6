/*
 * Exercises the wait queue and the mutex, lock, event and semaphore built for framework threads.
 * Single-thread answers come first, partly from a table of cases; the later tests let spawned
 * threads block on one object and check who is released and when. In those, a counter or stage
 * tells the main thread that a worker is about to wait, and a short sleep then gives it time to be
 * queued. Across the table, a wait answers 0 for success, 1 for a failed try, 2 for an expired
 * limit and -1 for a request that cannot be met.
 */
#include <functional>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/threads/WaitQueue.h"
#include "ThreadsSupport.h"

namespace qv {
namespace {

using namespace testing_threads;

// A failed ASSERT in SetUp keeps the test body from running, which matters because Spawn calls
// through the manager pointer without checking it.
class Threads : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(Manager(), nullptr); }
};

TEST_F(Threads, WaitQueueOrderAndEmptyAnswers) {
  auto q = Make<IWaitQueue>(CreateWaitQueue);
  ASSERT_TRUE(q);
  int a, b, c, d;
  // Starts as a non-null pointer so that the failed PopFirst below is seen to clear it.
  void* out = &a;
  EXPECT_EQ(q->Remove(&a), err::kFileNotFound);
  EXPECT_EQ(q->Find(&a), err::kFileNotFound);
  EXPECT_EQ(q->PopFirst(&out, nullptr, 0), err::kEndOfData);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(q->SetExtraSize(6), err::kInvalidArg);
  ASSERT_EQ(q->SetExtraSize(4), 0);
  const std::int32_t extras[] = {1, 2, 3, 4};
  q->Insert(0, &a, &extras[0], 0);
  // The last argument 1 puts b ahead of a, the entry with the same key 0. With c's key 5 going
  // first and d joining behind a, the order becomes c, b, a, d.
  q->Insert(0, &b, &extras[1], 1);
  q->Insert(5, &c, &extras[2], 0);
  q->Insert(0, &d, &extras[3], 0);
  std::int32_t extra = 0;
  // Peeking leaves c in the queue, which is why c still leads the order collected below.
  ASSERT_EQ(q->PopFirst(&out, &extra, kWaitQueuePeek), 0);
  EXPECT_EQ(out, &c);
  EXPECT_EQ(extra, 3);
  EXPECT_EQ(q->Find(&b), 0);
  std::vector<void*> order;
  while (q->PopFirst(&out, nullptr, 0) == 0) order.push_back(out);
  EXPECT_EQ(order, (std::vector<void*>{&c, &b, &a, &d}));
}

// Single-thread answers of the four waitable classes: each case runs a few
// operations and lists their results.
TEST_F(Threads, WaitableEdgeTable) {
  struct Case {
    const char* name;
    std::function<std::vector<std::int32_t>()> run;
    std::vector<std::int32_t> expected;
  };
  const std::vector<Case> cases = {
      {"not created",
       [] {
         auto m = Make<ISyncMutex>(CreateSyncMutex);
         auto e = Make<ISyncEvent>(CreateSyncEvent);
         e->Set();  // does nothing
         return std::vector<std::int32_t>{m->Wait(0), e->Wait(0)};
       },
       {-1, -1}},
      {"mutex is recursive and refuses a second Create",
       [] {
         auto m = Make<ISyncMutex>(CreateSyncMutex);
         // A braced list is evaluated from left to right, so the calls run in the order in which
         // their answers are listed. The two successful waits need two releases.
         std::vector<std::int32_t> r{m->Create(0, u"m"), m->Create(0, nullptr), m->Wait(-1), m->Wait(0)};
         m->ReleaseLock();
         m->ReleaseLock();
         m->ReleaseLock();  // not the owner any more: nothing happens
         r.push_back(m->Wait(0));
         m->ReleaseLock();
         return r;
       },
       {0, err::kAlreadyStarted, 0, 0, 0}},
      {"lock is not recursive; a timed wait by its holder times out",
       [] {
         auto l = Make<ISyncLock>(CreateSyncLock);
         // The second wait is a try and answers 1; the third has a 20 ms limit and answers 2.
         std::vector<std::int32_t> r{l->Create(0, nullptr), l->Wait(0), l->Wait(0), l->Wait(20)};
         l->ReleaseLock();
         r.push_back(l->Wait(0));
         return r;
       },
       {0, 0, 1, 2, 0}},
      {"auto-reset event: Set is kept for one wait, Pulse is not",
       [] {
         auto e = Make<ISyncEvent>(CreateSyncEvent);
         std::vector<std::int32_t> r{e->Create(0, nullptr)};
         e->Set();
         r.push_back(e->Wait(0));
         r.push_back(e->Wait(0));
         // Nobody is waiting at this moment, so the pulse is lost and the next try answers 1.
         e->Pulse();
         r.push_back(e->Wait(0));
         return r;
       },
       {0, 0, 1, 1}},
      {"manual-reset event created set stays set until Reset",
       [] {
         auto e = Make<ISyncEvent>(CreateSyncEvent);
         std::vector<std::int32_t> r{e->Create(kEventManualReset | kEventInitiallySet, nullptr), e->Wait(0),
                                     e->Wait(0)};
         e->Reset();
         r.push_back(e->Wait(10));
         return r;
       },
       {0, 0, 0, 2}},
      {"semaphore argument checks",
       [] {
         auto bad = Make<ISyncSemaphore>(CreateSyncSemaphore);
         auto zero = Make<ISyncSemaphore>(CreateSyncSemaphore);
         // An initial count of 2 over a maximum of 1 is refused, and so is a negative count. With
         // a maximum of 0 no unit can ever be had, so even the wait without limit returns -1
         // instead of blocking.
         return std::vector<std::int32_t>{bad->Create(2, 1, nullptr), bad->Create(-1, 1, nullptr),
                                          zero->Create(0, 0, nullptr), zero->WaitCount(1, 0), zero->Wait(-1)};
       },
       {err::kInvalidArg, err::kInvalidArg, 0, -1, -1}},
      {"semaphore counts, refuses too many units on a try and caps at the maximum",
       [] {
         auto s = Make<ISyncSemaphore>(CreateSyncSemaphore);
         std::int32_t previous = -7;
         // Starting from 2 units of at most 4, asking for 3 fails as a try (1), while asking for 5
         // can never succeed (-1). Releasing 9 reports the previous count 2 and stops at 4, so
         // taking 4 works and one more does not.
         std::vector<std::int32_t> r{s->Create(2, 4, nullptr), s->WaitCount(3, 0), s->WaitCount(5, 0)};
         s->ReleaseCount(9, &previous);
         r.push_back(previous);
         r.push_back(s->WaitCount(4, 0));
         r.push_back(s->Wait(0));
         return r;
       },
       {0, 1, -1, 2, 0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

// Three threads contend for a mutex the main thread holds: one with a time
// limit gives up and leaves the queue; the others get it by priority, then
// by arrival.
TEST_F(Threads, MutexHandOverByPriorityThenArrival) {
  auto m = Make<ISyncMutex>(CreateSyncMutex);
  ASSERT_EQ(m->Create(1, nullptr), 0);  // owned by this thread
  std::atomic<int> arrived{0};
  std::vector<std::string> order;
  std::int32_t timedResult = -9;

  auto contender = [&](const char* name) {
    return [&, name]() -> std::int32_t {
      arrived++;
      if (m->Wait(-1) != 0) return 1;
      // The vector has no lock of its own: contenders append while they own the mutex, and the
      // main thread reads it either as the owner or after they have ended.
      order.push_back(name);  // under the mutex
      m->ReleaseLock();
      return 0;
    };
  };
  auto lowFirst = contender("low-first");
  auto lowSecond = contender("low-second");
  auto high = contender("high");
  auto timed = [&]() -> std::int32_t {
    arrived++;
    timedResult = m->Wait(30);
    return 0;
  };

  auto t1 = Spawn(lowFirst);
  ASSERT_TRUE(Eventually([&] { return arrived == 1; }));
  // The counter rises just before the wait begins, so this pause lets low-first enter the queue
  // ahead of low-second.
  SleepFor(30);
  auto t2 = Spawn(lowSecond);
  auto t3 = Spawn(timed);
  ASSERT_TRUE(Eventually([&] { return arrived == 3; }));
  // Created suspended so that the priority is already set when the thread starts to wait.
  auto t4 = Spawn(high, kCreateSuspended);
  ASSERT_EQ(t4->SetPriority(0x10000), 0);
  ASSERT_EQ(t4->Resume(nullptr), 0);
  ASSERT_TRUE(Eventually([&] { return arrived == 4; }));
  EXPECT_EQ(t3->WaitForEnd(2000), 0);
  // 2 is the answer for an expired limit, as against 1 for a try that fails at once.
  EXPECT_EQ(timedResult, 2);
  SleepFor(30);
  EXPECT_TRUE(order.empty());
  m->ReleaseLock();
  for (auto* t : {&t1, &t2, &t4}) EXPECT_EQ((*t)->WaitForEnd(2000), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"high", "low-first", "low-second"}));
  EXPECT_EQ(m->Wait(0), 0);
  m->ReleaseLock();
}

// A wake left from before the wait must not pass for the hand-over of a
// mutex another thread still holds.
TEST_F(Threads, LeftoverWakeIsNoGrant) {
  auto m = Make<ISyncMutex>(CreateSyncMutex);
  ASSERT_EQ(m->Create(1, nullptr), 0);
  std::atomic<int> stage{0};
  std::atomic<bool> acquired{false};
  auto body = [&]() -> std::int32_t {
    QvPtr<IThread> self;
    Manager()->GetCurrentThread(self.Out());
    // The wake is stored before the mutex wait starts. If the wait took any wake as the hand-over,
    // acquired would turn true while the main thread still owns the mutex.
    self->Wake(nullptr);  // a wake nobody sleeps for yet
    stage = 1;
    if (m->Wait(-1) == 0) {
      acquired = true;
      m->ReleaseLock();
    }
    return 0;
  };
  auto t = Spawn(body);
  ASSERT_TRUE(Eventually([&] { return stage == 1; }));
  SleepFor(50);
  EXPECT_FALSE(acquired);
  m->ReleaseLock();
  EXPECT_EQ(t->WaitForEnd(2000), 0);
  EXPECT_TRUE(acquired);
}

TEST_F(Threads, SemaphoreServesWaitersInOrderUntilOneAsksTooMuch) {
  auto s = Make<ISyncSemaphore>(CreateSyncSemaphore);
  ASSERT_EQ(s->Create(0, 10, nullptr), 0);
  std::atomic<int> arrived{0};
  std::atomic<int> got{0};
  auto wantThree = [&]() -> std::int32_t {
    arrived++;
    const std::int32_t r = s->WaitCount(3, -1);
    got += 3;
    return r;
  };
  auto wantOne = [&]() -> std::int32_t {
    arrived++;
    const std::int32_t r = s->WaitCount(1, 2000);
    got += 1;
    return r;
  };
  auto a = Spawn(wantThree);
  ASSERT_TRUE(Eventually([&] { return arrived == 1; }));
  SleepFor(20);
  auto b = Spawn(wantOne);
  ASSERT_TRUE(Eventually([&] { return arrived == 2; }));
  SleepFor(20);
  // The timed one-unit waiter is first; the three-unit one stops the hand-out.
  s->ReleaseCount(2, nullptr);
  EXPECT_EQ(b->WaitForEnd(2000), 0);
  SleepFor(20);
  EXPECT_EQ(got, 1);
  // One unit is left from the first release of 2, since b took only one. Adding 2 makes 3, just
  // enough for a, so the count is back at 0 and the final try answers 1.
  s->ReleaseCount(2, nullptr);
  EXPECT_EQ(a->WaitForEnd(2000), 0);
  EXPECT_EQ(got, 4);
  // The total grows whatever the wait returned, so the exit code is what shows that a really got
  // its units.
  std::int32_t exitCode = -1;
  EXPECT_EQ(a->GetExitCode(&exitCode), 0);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(s->WaitCount(1, 0), 1);
}

TEST_F(Threads, AutoResetSetWakesExactlyOneWaiter) {
  auto e = Make<ISyncEvent>(CreateSyncEvent);
  ASSERT_EQ(e->Create(0, nullptr), 0);
  std::atomic<int> arrived{0};
  std::atomic<int> woken{0};
  auto waiter = [&]() -> std::int32_t {
    arrived++;
    if (e->Wait(-1) == 0) woken++;
    return 0;
  };
  auto a = Spawn(waiter);
  auto b = Spawn(waiter);
  ASSERT_TRUE(Eventually([&] { return arrived == 2; }));
  SleepFor(30);
  e->Set();
  SleepFor(50);
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(e->Wait(0), 1);  // the set was consumed
  // Releases whichever waiter the first Set left blocked; the test does not depend on which one
  // that was.
  e->Set();
  EXPECT_EQ(a->WaitForEnd(2000), 0);
  EXPECT_EQ(b->WaitForEnd(2000), 0);
  EXPECT_EQ(woken, 2);
}

}  // namespace
}  // namespace qv
