/*
 * Tests framework threads through their IThread objects: sleeping and waking, posted and sent
 * messages, the kernel's wait loop, exit codes, suspension and access rights. A posted message
 * waits in the target's queue until that thread dispatches it, while a send blocks the caller
 * until it has the handler's result or its limit expires. Most message tests use the main thread
 * as its own target; the rest spawn workers that run a dispatch loop. Workers reach the test's
 * locals by reference, so they have to end before those locals go.
 */
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/kernel/QvKernel.h"
#include "Core/platform/PlatformLayer.h"
#include "ThreadsSupport.h"

namespace qv {
namespace {

using namespace testing_threads;

// The main thread lives on from one test to the next, and so do its handlers and queued messages.
// A test that registers a handler here must remove it, because the handler's user pointer refers
// to a local variable, and should leave the queue empty.
class ThreadObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Manager(), nullptr);
    ASSERT_EQ(Manager()->GetCurrentThread(self.Out()), 0);
  }
  QvPtr<IThread> self;
};

struct Received {
  std::vector<std::int32_t> codes;
  std::vector<std::uint8_t> data;
};

std::int32_t Record(void* user, std::int32_t code, const void* data, std::uint32_t size) {
  auto* r = static_cast<Received*>(user);
  r->codes.push_back(code);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Assigning replaces the old bytes, so data describes the latest message only, while codes keeps
  // the whole history.
  r->data.assign(bytes, bytes + size);
  // Doubling as unsigned avoids signed overflow at the ends of the range: INT_MAX gives -2 and
  // INT_MIN gives 0.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(code) * 2u);
}

// Record's results are even, so -1 shows a sender that this handler answered.
std::int32_t Other(void*, std::int32_t, const void*, std::uint32_t) { return -1; }

TEST_F(ThreadObjects, WakeBeforeSleepIsKeptForTheNextInterruptibleSleep) {
  EXPECT_EQ(self->Wake(nullptr), 0);
  EXPECT_EQ(self->Sleep(1, 0, nullptr), 0);  // not interruptible: ignores it
  // The stored wake ends this sleep and is used up by it, which is why the next one runs out its
  // time.
  EXPECT_EQ(self->Sleep(5000, sleepflags::kInterruptible, nullptr), err::kWaitInterrupted);
  EXPECT_EQ(self->Sleep(10, sleepflags::kInterruptible, nullptr), 0);  // time ran out
}

TEST_F(ThreadObjects, PostAndDispatch) {
  Received got;
  ASSERT_EQ(self->AddHandler(&got, Record, 10, 20), 0);
  EXPECT_EQ(self->AddHandler(&got, nullptr, 1, 2), err::kInvalidArg);
  EXPECT_EQ(self->DispatchMessage(), err::kEndOfData);
  EXPECT_EQ(self->HasMessages(), 0);

  const std::uint8_t three[] = {7, 8, 9};
  ASSERT_EQ(self->PostMessage(15, three, 3), 0);  // not a whole number of words
  ASSERT_EQ(self->PostMessageShort(99), 0);       // no handler covers it
  // Two messages are queued and the answer is 1, so this is a yes-or-no flag and not a count.
  EXPECT_EQ(self->HasMessages(), 1);
  EXPECT_EQ(self->DispatchMessage(), 0);
  EXPECT_EQ(got.codes, std::vector<std::int32_t>{15});
  EXPECT_EQ(got.data, (std::vector<std::uint8_t>{7, 8, 9}));
  // A message without a handler still counts as dispatched and answers 0; only an empty queue
  // answers kEndOfData.
  EXPECT_EQ(self->DispatchMessage(), 0);  // dropped
  EXPECT_EQ(got.codes.size(), 1u);
  EXPECT_EQ(self->DispatchMessage(), err::kEndOfData);

  EXPECT_EQ(self->RemoveHandler(&got, Record), 0);
  EXPECT_EQ(self->RemoveHandler(&got, Record), err::kFileNotFound);
}

// Waits until two messages were handled.
struct TwoHandled : QvObject<TwoHandled, Module::App, IQvLoopCondition> {
  static constexpr ComponentDescription kDescription{.classId = 0x78};
  explicit TwoHandled(const Received& r) : got(r) {}
  // A nonzero answer keeps the loop running: one recorded code gives 1, two give 0.
  std::int32_t Check(std::int32_t) override { return got.codes.size() < 2 ? 1 : 0; }
  const Received& got;
};

TEST_F(ThreadObjects, KernelWaitLoopDispatchesTheThreadsMessages) {
  Received got;
  ASSERT_EQ(self->AddHandler(&got, Record, 1, 9), 0);
  ASSERT_EQ(self->PostMessageShort(1), 0);
  ASSERT_EQ(self->PostMessageShort(2), 0);
  ASSERT_EQ(self->PostMessageShort(3), 0);
  TwoHandled condition(got);
  // The loop stops as soon as the condition is met, so message 3 stays queued for the second run.
  EXPECT_EQ(QvKernel::Instance().WaitLoop(&condition), 0);
  EXPECT_EQ(got.codes, (std::vector<std::int32_t>{1, 2}));
  // Without a condition the loop runs until the queue is empty.
  EXPECT_EQ(QvKernel::Instance().WaitLoop(nullptr), 0);
  EXPECT_EQ(got.codes, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(self->RemoveHandler(&got, Record), 0);
}

// Met once a message with code 8 has been handled.
struct UntilEight : QvObject<UntilEight, Module::App, IQvLoopCondition> {
  static constexpr ComponentDescription kDescription{.classId = 0x79};
  explicit UntilEight(const Received& r) : got(r) {}
  std::int32_t Check(std::int32_t) override {
    // Counting the calls lets the test tell a loop that blocks from one that polls.
    ++checks;
    return std::find(got.codes.begin(), got.codes.end(), 8) == got.codes.end() ? 1 : 0;
  }
  const Received& got;
  int checks = 0;
};

TEST_F(ThreadObjects, KernelWaitLoopWaitsForMessagesWhileItsConditionHolds) {
  // On a framework thread the loop neither returns nor spins while nothing
  // has come: a send and a post from another thread, each made later, wake it.
  Received got;
  ASSERT_EQ(self->AddHandler(&got, Record, 1, 9), 0);
  std::int32_t sent = 0;
  auto later = [&]() -> std::int32_t {
    SleepFor(30);
    // Without a limit this blocks until the main thread has dispatched code 7 inside WaitLoop;
    // Record's result 7 * 2 = 14 comes back in sent.
    self->SendMessageShort(7, &sent, -1);
    SleepFor(30);
    return self->PostMessageShort(8);
  };
  auto worker = Spawn(later);
  UntilEight condition(got);
  EXPECT_EQ(QvKernel::Instance().WaitLoop(&condition), 0);
  EXPECT_EQ(got.codes, (std::vector<std::int32_t>{7, 8}));
  EXPECT_EQ(sent, 14);
  EXPECT_LE(condition.checks, 20);  // it waited: polling for 60 ms would check thousands of times
  // The condition lives on the stack, so the loop must have given back any reference it took.
  EXPECT_EQ(condition.RefCount(), 1);
  EXPECT_EQ(worker->WaitForEnd(2000), 0);
  EXPECT_EQ(self->RemoveHandler(&got, Record), 0);
}

TEST_F(ThreadObjects, MessageSizesAreChecked) {
  static std::uint8_t big[2048];
  std::int32_t result = 0;
  EXPECT_EQ(self->PostMessage(1, nullptr, 4), err::kInvalidArg);
  EXPECT_EQ(self->PostMessage(1, big, 1021), err::kOutOfRange);
  // Adding 3 to this size to round it up to whole words would wrap to 2, so it catches a limit
  // test made after such rounding.
  EXPECT_EQ(self->PostMessage(1, big, 0xffffffffu), err::kOutOfRange);
  EXPECT_EQ(self->SendMessage(1, &result, nullptr, 4, 0), err::kInvalidArg);
  EXPECT_EQ(self->SendMessage(1, &result, big, 1025, 0), err::kOutOfRange);
  // The largest size a post accepts. It is queued before any handler exists, which shows that the
  // handler is looked up at dispatch and not when posting.
  ASSERT_EQ(self->PostMessage(1, big, 1020), 0);
  Received got;
  ASSERT_EQ(self->AddHandler(&got, Record, 1, 1), 0);
  EXPECT_EQ(self->DispatchMessage(), 0);
  EXPECT_EQ(got.data.size(), 1020u);
  self->RemoveHandler(&got, Record);
}

// Codes at both ends of the range would be misordered by a subtracting compare.
TEST_F(ThreadObjects, HandlerLookupAtTheEndsOfTheCodeRange) {
  Received low, high, mid;
  // The ranges are added out of order, so the lookup cannot lean on the order of registration.
  // Code INT_MAX also shows that the upper bound belongs to the range.
  ASSERT_EQ(self->AddHandler(&high, Record, INT_MAX - 1, INT_MAX), 0);
  ASSERT_EQ(self->AddHandler(&low, Record, INT_MIN, INT_MIN + 1), 0);
  ASSERT_EQ(self->AddHandler(&mid, Record, 0, 0), 0);
  for (std::int32_t code : {INT_MAX, INT_MIN, 0}) ASSERT_EQ(self->PostMessageShort(code), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(self->DispatchMessage(), 0);
  EXPECT_EQ(high.codes, std::vector<std::int32_t>{INT_MAX});
  EXPECT_EQ(low.codes, std::vector<std::int32_t>{INT_MIN});
  EXPECT_EQ(mid.codes, std::vector<std::int32_t>{0});
  for (Received* r : {&low, &high, &mid}) self->RemoveHandler(r, Record);
}

// A worker runs a message loop; the main thread sends to it many times, and
// once to a thread that never dispatches.
TEST_F(ThreadObjects, SendAcrossThreads) {
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
  Received got;
  auto loop = [&]() -> std::int32_t {
    QvPtr<IThread> me;
    Manager()->GetCurrentThread(me.Out());
    me->AddHandler(&got, Record, 0, 1000);
    me->AddHandler(nullptr, Other, 2000, 2000);
    ready = true;
    while (!stop) {
      // Drains the queue before blocking, because one call handles one message.
      while (me->DispatchMessage() == 0) {
      }
      if (!stop) me->WaitMessage();
    }
    return 7;
  };
  auto worker = Spawn(loop);
  ASSERT_TRUE(Eventually([&] { return ready.load(); }));
  for (std::int32_t i = 0; i < 200; ++i) {
    std::int32_t result = 0;
    ASSERT_EQ(worker->SendMessage(i, &result, &i, 4, -1), 0) << i;
    ASSERT_EQ(result, i * 2);
  }
  // The worker wrote these bytes, but reading them here needs no lock: the last send has returned,
  // so its handler has finished. They hold the last i, 199.
  std::int32_t value = 0;
  std::memcpy(&value, got.data.data(), 4);
  EXPECT_EQ(value, 199);
  std::int32_t result = 0;
  EXPECT_EQ(worker->SendMessageShort(2000, &result, -1), 0);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(worker->SendMessageShort(3000, &result, 2000), 0);  // handled by nobody: result 0
  EXPECT_EQ(result, 0);
  // The flag must be set before the post. The message serves only to end WaitMessage, after which
  // the worker reads the flag again; no handler covers 5000, so it is dropped.
  stop = true;
  worker->PostMessageShort(5000);
  EXPECT_EQ(worker->WaitForEnd(2000), 0);
  std::int32_t code = 0;
  EXPECT_EQ(worker->GetExitCode(&code), 0);
  EXPECT_EQ(code, 7);

  std::atomic<bool> release{false};
  auto idle = [&]() -> std::int32_t {
    while (!release) SleepFor(2);
    return 0;
  };
  auto silent = Spawn(idle);
  // The idle thread never dispatches, so the send can only end by its 20 ms limit.
  EXPECT_EQ(silent->SendMessageShort(1, &result, 20), err::kTimeout);
  release = true;
  EXPECT_EQ(silent->WaitForEnd(2000), 0);
}

// A dispatcher that answers its own tag and counts messages meant for another.
struct Dispatcher {
  std::int32_t tag = 0;
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
  std::atomic<int> strays{0};
  static std::int32_t Answer(void* user, std::int32_t, const void* data, std::uint32_t size) {
    auto* d = static_cast<Dispatcher*>(user);
    // Tags start at 1, so a message of the wrong size leaves 0 here and is counted as a stray.
    std::int32_t meant = 0;
    if (size == 4) std::memcpy(&meant, data, 4);
    if (meant != d->tag) ++d->strays;
    return d->tag;
  }
  std::int32_t operator()() {
    QvPtr<IThread> me;
    Manager()->GetCurrentThread(me.Out());
    // Only code 0 is covered, so the code 1 posted at shutdown wakes the loop without reaching
    // Answer.
    me->AddHandler(this, Answer, 0, 0);
    ready = true;
    while (!stop) {
      while (me->DispatchMessage() == 0) {
      }
      if (!stop) me->WaitMessage();
    }
    return 0;
  }
};

TEST_F(ThreadObjects, SendsThatTimeOutLeaveNothingBehind) {
  // Senders give up on two busy targets at every moment of a send; each send
  // must reach only its own target, a send without limit must always be
  // answered, and nothing of a sender that has ended may be touched later.
  Dispatcher targets[2];
  QvPtr<IThread> threads[2];
  for (int t = 0; t < 2; ++t) {
    targets[t].tag = t + 1;
    // Spawn passes on just the address of the body, so each target must stay in place until its
    // thread has ended.
    threads[t] = Spawn(targets[t]);
    ASSERT_TRUE(Eventually([&] { return targets[t].ready.load(); }));
  }
  std::atomic<int> unanswered{0}, wrong{0};
  auto sender = [&]() -> std::int32_t {
    for (int i = 0; i < 400; ++i) {
      const int t = i % 2;
      // The limit changes after both targets have had the same one: i = 0 and 1 use 0 ms, 2 and 3
      // use 1 ms, 4 and 5 use -1 (no limit), then it repeats. The short limits expire around the
      // moment the target picks the message up.
      const std::int32_t timeout = (i / 2) % 3 == 2 ? -1 : (i / 2) % 3;
      std::int32_t result = 0;
      const ErrorCode r = threads[t]->SendMessage(0, &result, &targets[t].tag, 4, timeout);
      // The result is compared only after a successful send; a timeout is a failure only when no
      // limit was given.
      if (r == err::kOk && result != targets[t].tag) ++wrong;
      if (r != err::kOk && timeout < 0) ++unanswered;
    }
    return 0;
  };
  // Senders end after every round while the targets run on, so a message whose sender gave up may
  // be met when that sender is already gone.
  for (int round = 0; round < 10; ++round) {
    QvPtr<IThread> senders[4];
    for (QvPtr<IThread>& s : senders) s = Spawn(sender);
    for (QvPtr<IThread>& s : senders) ASSERT_EQ(s->WaitForEnd(20000), 0);
  }
  for (int t = 0; t < 2; ++t) {
    targets[t].stop = true;
    threads[t]->PostMessageShort(1);
    EXPECT_EQ(threads[t]->WaitForEnd(5000), 0);
    // Read only after the dispatcher has been waited for, so that messages still queued at
    // shutdown are included.
    EXPECT_EQ(targets[t].strays.load(), 0);
  }
  EXPECT_EQ(unanswered.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ThreadObjects, ExitCodesAndTheEndOfAThread) {
  std::atomic<bool> go{false};
  auto body = [&]() -> std::int32_t {
    while (!go) SleepFor(2);
    return 42;
  };
  QvPtr<IThread> t = Spawn(body, 0, u"a rather long thread name that is cut");
  std::int32_t code = -1;
  // While the thread runs there is no exit code: the call reports this answer and sets the output
  // to 0, replacing the -1.
  EXPECT_EQ(t->GetExitCode(&code), err::kNoFrameworkForm);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(t->GetExitCode(nullptr), err::kInvalidArg);
  // A limit of 0 is a mere try, and 1 means the thread is still running.
  EXPECT_EQ(t->WaitForEnd(0), 1);
  char16_t name[64];
  EXPECT_EQ(t->GetName(name, 64), 0);
  // The name given has 37 characters, of which 31 are kept.
  EXPECT_EQ(std::u16string(name).size(), 31u);
  go = true;
  EXPECT_EQ(t->WaitForEnd(2000), 0);
  EXPECT_EQ(t->GetExitCode(&code), 0);
  EXPECT_EQ(code, 42);
  EXPECT_EQ(t->GetState(), kThreadEnded);
  TimeValue start = 0, end = 0;
  std::int64_t kernel = 1, user = 1;
  EXPECT_EQ(t->GetTimes(&start, &end, &kernel, nullptr), err::kInvalidArg);
  // Even with this answer the start and end times are available, as the two checks below show;
  // both variables began at 0.
  EXPECT_EQ(t->GetTimes(&start, &end, &kernel, &user), err::kNotSupported);
  EXPECT_GT(start, 0);
  EXPECT_GE(end, start);
}

TEST_F(ThreadObjects, TerminateSetsTheEndEvent) {
  auto body = [&]() -> std::int32_t {
    QvPtr<IThread> me;
    Manager()->GetCurrentThread(me.Out());
    // Ends the thread from inside its own body, so its exit code is 9 and not the 1 that the body
    // would return. The end event must still be set, or WaitForEnd would run into its limit.
    me->Terminate(9);
    return 1;  // not reached
  };
  auto t = Spawn(body);
  EXPECT_EQ(t->WaitForEnd(2000), 0);
  std::int32_t code = 0;
  EXPECT_EQ(t->GetExitCode(&code), 0);
  EXPECT_EQ(code, 9);
  EXPECT_EQ(t->GetState(), kThreadTerminated);
}

TEST_F(ThreadObjects, SelfSuspensionLastsUntilResume) {
  std::atomic<int> stage{0};
  auto body = [&]() -> std::int32_t {
    QvPtr<IThread> me;
    Manager()->GetCurrentThread(me.Out());
    stage = 1;
    std::int32_t count = 0;
    me->Suspend(&count);
    // Suspend reports the count including itself, so 1 is expected. Any other value gives stage 3,
    // which the final check tells apart from success.
    stage = count == 1 ? 2 : 3;
    return 0;
  };
  auto t = Spawn(body);
  ASSERT_TRUE(Eventually([&] { return stage != 0; }));
  // Stage 1 is set before the suspension, so the pause gives a thread that failed to stop the time
  // to move on and be noticed.
  SleepFor(40);
  EXPECT_EQ(stage, 1);
  std::int32_t count = -1;
  EXPECT_EQ(t->Resume(&count), 0);
  // Resume reports the count after its own step: 1 - 1 = 0, so the thread runs again.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(t->WaitForEnd(2000), 0);
  EXPECT_EQ(stage, 2);
}

TEST_F(ThreadObjects, CreateAndOpenErrors) {
  QvPtr<IThread> t;
  auto proc = [](void*, void*) -> std::int32_t { return 0; };
  // Serves only as a non-null argument for proc, so that each bad call below has a single fault.
  int dummy = 0;
  EXPECT_EQ(Manager()->CreateThread(nullptr, &dummy, proc, 0, nullptr, nullptr), err::kInvalidArg);
  EXPECT_EQ(Manager()->CreateThread(t.Out(), &dummy, nullptr, 0, nullptr, nullptr), err::kInvalidArg);
  EXPECT_EQ(Manager()->CreateThread(t.Out(), nullptr, proc, 0, nullptr, nullptr), err::kInvalidArg);
  EXPECT_EQ(Manager()->OpenThread(999, rights::kAll, t.Out()), err::kFileNotFound);
  EXPECT_EQ(Manager()->OpenThread(1, rights::kAll, nullptr), err::kInvalidArg);
  EXPECT_EQ(self->SetPriority(0), err::kInvalidArg);
  EXPECT_EQ(self->SetPriority(0x100), 0);
  EXPECT_EQ(self->GetPriority(), 0x100);
  EXPECT_EQ(self->SetPriority(0x10000), 0);
  EXPECT_EQ(self->GetPriority(), 0x10000);
}

TEST_F(ThreadObjects, ProxyRights) {
  std::atomic<bool> go{false};
  std::atomic<std::int32_t> interfaceOnItsThread{-1};
  std::atomic<std::int32_t> workerId{0};
  auto body = [&]() -> std::int32_t {
    std::int32_t id = 0;
    PlatformLayer::FindOwnId(&id);
    // Must be stored before interfaceOnItsThread, because the main thread reads the id as soon as
    // that value is no longer -1.
    workerId = id;
    QvPtr<IThread> mine;
    Manager()->OpenThread(id, 0, mine.Out());
    void* out = nullptr;
    // The worker opens itself with no rights at all and still gets the full interface, since the
    // query is made on the thread concerned.
    interfaceOnItsThread = mine->QueryInterface(kIidThread, &out);
    if (out) static_cast<IThread*>(out)->Release();
    while (!go) SleepFor(2);
    return 0;
  };
  auto t = Spawn(body);
  ASSERT_TRUE(Eventually([&] { return interfaceOnItsThread != -1; }));
  EXPECT_EQ(interfaceOnItsThread, 0);

  const std::int32_t id = workerId;
  ASSERT_NE(id, 0);
  QvPtr<IThread> stateOnly, none;
  ASSERT_EQ(Manager()->OpenThread(id, rights::kState, stateOnly.Out()), 0);
  ASSERT_EQ(Manager()->OpenThread(id, 0, none.Out()), 0);
  std::int32_t code = -1;
  EXPECT_EQ(stateOnly->Terminate(1), err::kAccessDenied);
  // This is the usual answer for a running thread and not a denial: the state right lets the call
  // through, whereas the proxy without rights gets kAccessDenied below.
  EXPECT_EQ(stateOnly->GetExitCode(&code), err::kNoFrameworkForm);
  EXPECT_EQ(stateOnly->PostMessageShort(1), err::kAccessDenied);
  EXPECT_EQ(none->HasMessages(), 0);
  EXPECT_EQ(none->GetExitCode(&code), err::kAccessDenied);
  EXPECT_EQ(none->Supports(kIidThread), kSupported);
  EXPECT_EQ(none->Supports(kIidThreadProxy), kSupported);
  void* out = nullptr;
  // Supports says yes for this interface, yet the query fails and clears the output when it comes
  // from a different thread. The proxy interface can be had from here.
  EXPECT_EQ(none->QueryInterface(kIidThread, &out), err::kWrongThread);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(none->QueryInterface(kIidThreadProxy, &out), 0);
  // A successful query hands out a reference, which has to be given back.
  static_cast<IThread*>(out)->Release();
  // Another thread may not sleep on its behalf, nor be suspended from outside.
  EXPECT_EQ(t->Sleep(0, sleepflags::kInterruptible, nullptr), err::kAccessDenied);
  EXPECT_EQ(t->Suspend(nullptr), err::kNotSupported);
  go = true;
  EXPECT_EQ(t->WaitForEnd(2000), 0);
}

}  // namespace
}  // namespace qv
