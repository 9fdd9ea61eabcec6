/*
 * Exercises the life of thread records: creation behind a start gate, resuming, suspending,
 * sleeping, ending and reuse. The heaps must be started before the table and stopped after it,
 * which the fixture does around each of its tests. The usual path is CreateThread, ResumeThread
 * with the id it gave, then WaitFreed, which takes a vanished record as the sign that the
 * procedure has ended. Procedures get a pointer to a local of the test, so the test has to wait
 * for the record to be freed before that local goes out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Core/base/QvHeap.h"
#include "Core/platform/PlatformLayer.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The thread table lives in the internal heap.
class ThreadTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(StartHeaps(), 0);
    PlatformLayer::InitThreads();
  }
  void TearDown() override {
    PlatformLayer::TeardownThreads();
    StopHeaps();
  }
  // Waits until the record of a thread is free again (its procedure returned).
  static bool WaitFreed(std::int32_t id) {
    // At most 2000 tries with a pause of at least 1 ms each, so a thread that does not end fails
    // the test after some two seconds instead of hanging it.
    for (int i = 0; i < 2000; ++i) {
      if (!PlatformLayer::ThreadRecordOf(id)) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
};

TEST(ThreadTableLife, NoRecordBeforeTheTableOrAfterIt) {
  EXPECT_EQ(PlatformLayer::CurrentThreadRecord(), nullptr);
  ASSERT_EQ(StartHeaps(), 0);
  PlatformLayer::InitThreads();
  ThreadRecord* main = PlatformLayer::CurrentThreadRecord();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(PlatformLayer::ThreadRecordOf(1), main);
  std::int32_t id = 0;
  EXPECT_EQ(PlatformLayer::FindOwnId(&id), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(main->randomSeed, 0u);
  PlatformLayer::TeardownThreads();
  EXPECT_EQ(PlatformLayer::CurrentThreadRecord(), nullptr);
  // The same call gave id 1 before the teardown; with the table gone it fails rather than answer
  // with a stale id.
  EXPECT_EQ(PlatformLayer::FindOwnId(&id), 0x1000003);
  StopHeaps();
}

std::atomic<int> g_runs{0};

// The global counts the runs of all threads and the argument those of one thread, so a thread that
// ran twice cannot hide one that did not run.
std::int32_t CountRun(void* argument) {
  g_runs += 1;
  *static_cast<std::int32_t*>(argument) += 1;
  return 7;
}

TEST_F(ThreadTableTest, SeventeenThreadsGrowTheTableAndKeepRecordsInPlace) {
  g_runs = 0;
  std::vector<std::int32_t> ids;
  std::vector<ThreadRecord*> records;
  // Sized up front and not grown later, because the threads hold pointers to its elements.
  std::vector<std::int32_t> counters(20, 0);
  for (int i = 0; i < 20; ++i) {
    std::int32_t id = 0;
    ThreadRecord* record = nullptr;
    ASSERT_EQ(PlatformLayer::CreateThread(CountRun, &counters[i], &id, &record), 0);
    EXPECT_EQ(id, i + 2);  // record 0 is the main thread; ids are index + 1
    EXPECT_EQ(PlatformLayer::ThreadRecordOf(id), record);
    ids.push_back(id);
    records.push_back(record);
  }
  // Records made before the table grew have not moved.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(PlatformLayer::ThreadRecordOf(ids[i]), records[i]);
  // The pause gives a thread that slipped through its gate time to run; without it a count of 0
  // would prove little.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(g_runs, 0);  // every new thread waits at its start gate
  for (std::int32_t id : ids) EXPECT_EQ(PlatformLayer::ResumeThread(id), 0);
  for (std::int32_t id : ids) EXPECT_TRUE(WaitFreed(id));
  EXPECT_EQ(g_runs, 20);
  for (std::int32_t c : counters) EXPECT_EQ(c, 1);  // each ran exactly once
  // A freed record is taken again.
  std::int32_t id = 0;
  std::int32_t counter = 0;
  ASSERT_EQ(PlatformLayer::CreateThread(CountRun, &counter, &id, nullptr), 0);
  // All twenty ids are free by now and the lowest one is handed out. The null argument above shows
  // that the record pointer is optional.
  EXPECT_EQ(id, 2);
  PlatformLayer::ResumeThread(id);
  EXPECT_TRUE(WaitFreed(id));
}

TEST_F(ThreadTableTest, ForeignThreadsGetRecordsOfTheirOwn) {
  ThreadRecord* main = PlatformLayer::CurrentThreadRecord();
  ThreadRecord* seen[2] = {};
  std::int32_t ownIds[2] = {};
  std::thread a([&] {
    seen[0] = PlatformLayer::CurrentThreadRecord();
    EXPECT_EQ(PlatformLayer::CurrentThreadRecord(), seen[0]);
    PlatformLayer::FindOwnId(&ownIds[0]);
  });
  // The first thread must have ended before the second starts: with both alive, they could not
  // share one record and the id 2.
  a.join();
  std::thread b([&] {
    seen[1] = PlatformLayer::CurrentThreadRecord();
    PlatformLayer::FindOwnId(&ownIds[1]);
  });
  b.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_NE(seen[0], main);
  EXPECT_EQ(ownIds[0], 2);
  // The first thread's record was given back when it ended.
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(ownIds[1], 2);
  EXPECT_EQ(PlatformLayer::ThreadRecordOf(2), nullptr);
}

// Shared between the test and its sleeper: timeout is set before the gate opens, and result is
// read only after the record is freed. The spin word starts at 1, as if held, so that its drop to
// 0 can be seen.
struct SleepProbe {
  std::atomic<std::int32_t> id{0};
  std::atomic<bool> sleeping{false};
  std::uint32_t spin = 1;
  std::uint32_t timeout = 0;
  ErrorCode result = -1;
};

std::int32_t SleepOnce(void* argument) {
  auto* probe = static_cast<SleepProbe*>(argument);
  probe->sleeping = true;
  probe->result = PlatformLayer::InterruptibleSleep(probe->timeout, &probe->spin);
  return 0;
}

TEST_F(ThreadTableTest, InterruptibleSleepIsWokenOrTimesOut) {
  SleepProbe woken;
  // The largest possible timeout, so that within the two seconds of WaitFreed only the wake can
  // end the sleep.
  woken.timeout = 0xffffffffu;
  std::int32_t id = 0;
  ASSERT_EQ(PlatformLayer::CreateThread(SleepOnce, &woken, &id, nullptr), 0);
  ASSERT_EQ(PlatformLayer::ResumeThread(id), 0);
  // The spin word is given back once the sleeper's event is reset; a wake
  // sent from then on, even before the sleeper waits, is not lost.
  while (__atomic_load_n(&woken.spin, __ATOMIC_ACQUIRE) != 0) {
  }
  EXPECT_EQ(PlatformLayer::WakeThread(id), 0);
  ASSERT_TRUE(WaitFreed(id));
  EXPECT_EQ(woken.result, 0x100100a);

  SleepProbe timed;
  timed.timeout = 30;
  ASSERT_EQ(PlatformLayer::CreateThread(SleepOnce, &timed, &id, nullptr), 0);
  // The clock starts before the gate opens, so the measured span covers the whole sleep and may
  // exceed 30 ms but not fall below it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(PlatformLayer::ResumeThread(id), 0);
  ASSERT_TRUE(WaitFreed(id));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_EQ(timed.result, 0);
  EXPECT_EQ(timed.spin, 0u);

  EXPECT_EQ(PlatformLayer::WakeThread(99), 0x1000006);
  EXPECT_EQ(PlatformLayer::WakeThread(0), 0x1000006);
}

// The stage is 1 just before the thread suspends itself and 2 once it runs again.
struct SuspendProbe {
  std::atomic<std::int32_t> id{0};
  std::atomic<int> stage{0};
};

std::int32_t SuspendSelf(void* argument) {
  auto* probe = static_cast<SuspendProbe*>(argument);
  probe->stage = 1;
  PlatformLayer::SuspendThread(probe->id);
  probe->stage = 2;
  return 0;
}

TEST_F(ThreadTableTest, AThreadSuspendsItselfUntilResumed) {
  SuspendProbe probe;
  std::int32_t id = 0;
  ASSERT_EQ(PlatformLayer::CreateThread(SuspendSelf, &probe, &id, nullptr), 0);
  // The thread reads its own id from the probe, so it must be stored while the start gate is still
  // closed.
  probe.id = id;
  ASSERT_EQ(PlatformLayer::ResumeThread(id), 0);  // opens the start gate
  while (probe.stage < 1) std::this_thread::sleep_for(1ms);
  // Stage 1 is set before the suspend call, so only a pause can show that the thread stays there
  // and does not run on to stage 2.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(probe.stage, 1);
  EXPECT_EQ(PlatformLayer::ResumeThread(id), 0);
  ASSERT_TRUE(WaitFreed(id));
  EXPECT_EQ(probe.stage, 2);

  // A resume that arrives before the suspension is kept for it.
  SuspendProbe early;
  ASSERT_EQ(PlatformLayer::CreateThread(SuspendSelf, &early, &id, nullptr), 0);
  early.id = id;
  ThreadRecord* record = PlatformLayer::ThreadRecordOf(id);
  ASSERT_EQ(PlatformLayer::ResumeThread(id), 0);  // the gate
  // A null gate shows that the first resume was spent on opening it, which leaves the second one
  // for the suspension.
  ASSERT_EQ(record->startGate, nullptr);
  ASSERT_EQ(PlatformLayer::ResumeThread(id), 0);  // the resume, maybe before the suspend
  ASSERT_TRUE(WaitFreed(id));
  EXPECT_EQ(early.stage, 2);
}

std::int32_t SpinUntilTold(void* argument) {
  auto* stop = static_cast<std::atomic<bool>*>(argument);
  while (!*stop) std::this_thread::sleep_for(1ms);
  return 0;
}

TEST_F(ThreadTableTest, OtherRunningThreadsCannotBeSuspendedOrTerminated) {
  std::atomic<bool> stop{false};
  std::int32_t id = 0;
  ASSERT_EQ(PlatformLayer::CreateThread(SpinUntilTold, &stop, &id, nullptr), 0);
  ASSERT_EQ(PlatformLayer::ResumeThread(id), 0);
  EXPECT_EQ(PlatformLayer::SuspendThread(id), 0x1000020);
  EXPECT_EQ(PlatformLayer::TerminateThread(id, 3), 0x1000020);
  // Starting from 1, the zeros checked below show that the failing call still writes all four
  // outputs.
  std::int64_t t[4] = {1, 1, 1, 1};
  EXPECT_EQ(PlatformLayer::GetThreadTimes(id, &t[0], &t[1], &t[2], &t[3]), 0x1000020);
  for (std::int64_t v : t) EXPECT_EQ(v, 0);
  stop = true;
  ASSERT_TRUE(WaitFreed(id));
  // The id belongs to a thread that has ended, and a freed id is refused with the same code as 0,
  // a negative one or one that was not given out.
  for (std::int32_t bad : {0, -1, id, 500}) {
    EXPECT_EQ(PlatformLayer::SuspendThread(bad), 0x1000006) << bad;
    EXPECT_EQ(PlatformLayer::ResumeThread(bad), 0x1000006) << bad;
    EXPECT_EQ(PlatformLayer::TerminateThread(bad, 0), 0x1000006) << bad;
  }
}

std::int32_t EndItself(void* argument) {
  PlatformLayer::TerminateThread(*static_cast<std::int32_t*>(argument), 9);
  ADD_FAILURE() << "TerminateThread of the thread itself returned";
  return 0;
}

TEST_F(ThreadTableTest, AThreadMayTerminateItself) {
  std::int32_t id = 0;
  ThreadRecord* record = nullptr;
  // The variable is both the thread's argument and the output for the id, so it holds the thread's
  // own number before the gate opens.
  ASSERT_EQ(PlatformLayer::CreateThread(EndItself, &id, &id, &record), 0);
  ASSERT_EQ(PlatformLayer::ResumeThread(id), 0);
  EXPECT_TRUE(WaitFreed(id));
}

TEST_F(ThreadTableTest, Priorities) {
  // Where the two values differ, the priority read back is not the one set: 0x105 comes back as
  // 0x104, 0x10002 as 0x10000 and 0x200 as 0.
  struct Case {
    std::int32_t set, get;
  } cases[] = {{0x100, 0x100},     {0x104, 0x104},     {0x108, 0x108},     {0, 0},
               {0x10000, 0x10000}, {0x10004, 0x10004}, {0x1000f, 0x1000f}, {0x105, 0x104},
               {0x200, 0},         {0x10002, 0x10000}};
  for (const Case& c : cases) {
    EXPECT_EQ(PlatformLayer::SetThreadPriority(1, c.set), 0);
    // No case expects -1, so a call that succeeds without writing its output is noticed.
    std::int32_t got = -1;
    EXPECT_EQ(PlatformLayer::GetThreadPriority(1, &got), 0);
    EXPECT_EQ(got, c.get) << std::hex << c.set;
  }
  std::int32_t got;
  EXPECT_EQ(PlatformLayer::GetThreadPriority(77, &got), 0x1000006);
}

}  // namespace
}  // namespace qv
