// Threads and synchronisation: the waiter queue, the thread manager, the
// framework thread (and its access-checked proxy), and the waitable objects
// that block in user space on the waiting thread's own wait event.
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvObject.h"

namespace qv {

// Declares the contracts for starting threads, passing messages to them and waiting on shared
// objects. A thread manager starts a thread from a procedure and two pointers, or opens one by id
// with a set of rights, and either way hands back an IThread. Messages enter a thread through its
// send and post calls and go to handlers registered for a range of codes. Lock, mutex, semaphore
// and event share IWaitable::Wait and add their own Create and signalling calls.
constexpr ClassId kClsThreadManager = 0x5c94caa6518608f5ULL;
constexpr ClassId kClsFrameworkThread = 0x5c94caa6518608f4ULL;
constexpr ClassId kClsWaitQueue = 0x18d08ee27fc16c83ULL;
constexpr ClassId kClsSyncLock = 0xf63e600cfb2cb232ULL;
constexpr ClassId kClsSyncMutex = 0xf63e600cfb2cb231ULL;
constexpr ClassId kClsSyncSemaphore = 0xf63e600cfb2cb230ULL;
constexpr ClassId kClsSyncEvent = 0xf63e600cfb2cb22fULL;
// Class and interface share one id here, so a change to the class id also changes the id used to
// ask for the interface. The proxy and IWaitable have interface ids of their own.
constexpr ClassId kIidThreadManager = kClsThreadManager;
constexpr ClassId kIidThread = kClsFrameworkThread;
constexpr ClassId kIidThreadProxy = 0x5c94caa6519f68caULL;
constexpr ClassId kIidWaitQueue = kClsWaitQueue;
constexpr ClassId kIidWaitable = 0x09c19ff304d34d84ULL;

// IWaitable::Wait results; a timeout of 0 only tries, -1 has no limit.
constexpr std::int32_t kWaitAcquired = 0;
// Success is 0, so a plain truth test reads backwards: if (lock->Wait(0)) enters its branch on 1,
// 2 and -1. Compare with kWaitAcquired.
constexpr std::int32_t kWaitBusy = 1;
constexpr std::int32_t kWaitTimedOut = 2;
constexpr std::int32_t kWaitFailed = -1;
// Equal to kWaitFailed in value, but this one is an argument and that one a result.
constexpr std::int32_t kNoTimeLimit = -1;

// ThreadRights of a proxy.
namespace rights {
// Separate bits, or-ed together for OpenThread: kInformation | kState gives 3. kAll is 1 + 2 + 4 +
// 8, so a new right must also be added there.
constexpr std::uint32_t kInformation = 1;
constexpr std::uint32_t kState = 2;
constexpr std::uint32_t kControl = 4;
constexpr std::uint32_t kMessages = 8;
constexpr std::uint32_t kAll = 15;
}  // namespace rights

// IThread::GetState flags.
constexpr std::uint32_t kThreadEnded = 2;
// The state is a bit mask: 6 carries both this flag and kThreadEnded, so test with & and not with
// ==.
constexpr std::uint32_t kThreadTerminated = 4;

// IThread::Sleep flags.
namespace sleepflags {
constexpr std::uint32_t kInterruptible = 1;
constexpr std::uint32_t kWithTarget = 2;
// Sleep has a bit for an unlimited stay, where Wait takes kNoTimeLimit as its timeout.
constexpr std::uint32_t kNoLimit = 4;
}  // namespace sleepflags

// IThreadManager::CreateThread flags.
constexpr std::uint32_t kCreateSuspended = 1;

// IWaitQueue::PopFirst flags.
constexpr std::uint32_t kWaitQueuePeek = 1;

// Largest data of one message: the sender's buffer, and the dispatch buffer
// less the code and size words.
constexpr std::uint32_t kMaxMessageData = 1024;

struct IWaitQueue : IQvObject {
  static constexpr ClassId kIid = kIidWaitQueue;
  virtual ErrorCode Insert(std::int32_t key, void* payload, const void* extra, std::int32_t sequence) = 0;
  // The payload pointer alone names the entry here and in Find, so inserting one pointer twice
  // leaves the two entries indistinguishable to these calls.
  virtual ErrorCode Remove(void* payload) = 0;
  virtual ErrorCode Find(void* payload) = 0;
  virtual ErrorCode PopFirst(void** payload, void* extra, std::uint32_t flags) = 0;
  // Neither Insert nor PopFirst takes a size for its extra data. Both sides must therefore agree
  // with the byte count given here, and the buffer passed to PopFirst must have room for it.
  virtual ErrorCode SetExtraSize(std::int32_t bytes) = 0;
};

struct IWaitable : IQvObject {
  static constexpr ClassId kIid = kIidWaitable;
  virtual std::int32_t Wait(std::int32_t timeoutMs) = 0;
};

// The release operations are named ReleaseLock and ReleaseCount: the base
// contract's Release already has the slot name.
struct ISyncLock : IWaitable {
  static constexpr ClassId kIid = kClsSyncLock;
  virtual ErrorCode Create(std::uint32_t flags, const char16_t* name) = 0;
  virtual void ReleaseLock() = 0;
};

struct ISyncMutex : IWaitable {
  static constexpr ClassId kIid = kClsSyncMutex;
  // flags bit 0: created owned by the caller.
  virtual ErrorCode Create(std::uint32_t flags, const char16_t* name) = 0;
  // A mutex created with flags bit 0 set starts out owned, so its creator owes one ReleaseLock
  // without having called Wait.
  virtual void ReleaseLock() = 0;
};

struct ISyncSemaphore : IWaitable {
  static constexpr ClassId kIid = kClsSyncSemaphore;
  virtual ErrorCode Create(std::int32_t initial, std::int32_t maximum, const char16_t* name) = 0;
  // Returns nothing, so the previous pointer is the one way this call reports on the count.
  virtual void ReleaseCount(std::int32_t units, std::int32_t* previous) = 0;
  // Answers with the kWait results like Wait, not with an ErrorCode.
  virtual std::int32_t WaitCount(std::int32_t units, std::int32_t timeoutMs) = 0;
};

// Create flags of an event.
constexpr std::uint32_t kEventManualReset = 1;
// Combined with kEventManualReset this gives 3: an event that starts set and stays set until
// Reset.
constexpr std::uint32_t kEventInitiallySet = 2;

struct ISyncEvent : IWaitable {
  static constexpr ClassId kIid = kClsSyncEvent;
  virtual ErrorCode Create(std::uint32_t flags, const char16_t* name) = 0;
  virtual void Set() = 0;
  virtual void Reset() = 0;
  virtual void Pulse() = 0;
};

using ThreadProcedure = std::int32_t (*)(void* first, void* second);
using ThreadMessageCallback = std::int32_t (*)(void* user, std::int32_t code, const void* data,
                                               std::uint32_t size);

struct IThread : IQvObject {
  static constexpr ClassId kIid = kIidThread;
  virtual std::int32_t WaitForEnd(std::int32_t timeoutMs) = 0;
  // TimeValue counts microseconds, while the timeouts in this interface are milliseconds: one
  // second is 1000000 in the first and 1000 in the second.
  virtual ErrorCode GetTimes(TimeValue* start, TimeValue* end, std::int64_t* kernel, std::int64_t* user) = 0;
  virtual ErrorCode Terminate(std::int32_t exitCode) = 0;
  virtual ErrorCode GetExitCode(std::int32_t* out) = 0;
  virtual ErrorCode Suspend(std::int32_t* count) = 0;
  virtual ErrorCode Resume(std::int32_t* count) = 0;
  virtual ErrorCode Wake(void* target) = 0;
  virtual ErrorCode SetPriority(std::int32_t priority) = 0;
  virtual std::int32_t GetPriority() = 0;
  virtual std::uint32_t GetState() = 0;
  virtual ErrorCode SendMessage(std::int32_t code, std::int32_t* result, const void* data, std::uint32_t size,
                                std::int32_t timeoutMs) = 0;
  virtual ErrorCode SendMessageShort(std::int32_t code, std::int32_t* result, std::int32_t timeoutMs) = 0;
  // Unlike SendMessage it has no result and no timeout, so the handler's return value cannot come
  // back to the poster.
  virtual ErrorCode PostMessage(std::int32_t code, const void* data, std::uint32_t size) = 0;
  virtual ErrorCode PostMessageShort(std::int32_t code) = 0;
  virtual ErrorCode GetName(char16_t* buf, std::int32_t chars) = 0;
  virtual std::int32_t HasMessages() = 0;
  virtual ErrorCode DispatchMessage() = 0;
  virtual ErrorCode WaitMessage() = 0;
  virtual ErrorCode AddHandler(void* user, ThreadMessageCallback callback, std::int32_t firstCode,
                               std::int32_t lastCode) = 0;
  // Takes no code range, so two ranges added with the same user and callback cannot be told apart
  // here.
  virtual ErrorCode RemoveHandler(void* user, ThreadMessageCallback callback) = 0;
  virtual ErrorCode Sleep(std::int32_t timeoutMs, std::uint32_t flags, void* target) = 0;
};

struct IThreadManager : IQvObject {
  static constexpr ClassId kIid = kIidThreadManager;
  // The procedure stands between its own two arguments in this list; it receives first and second
  // in that order.
  virtual ErrorCode CreateThread(IThread** out, void* first, ThreadProcedure procedure, std::uint32_t flags,
                                 void* second, const char16_t* name) = 0;
  virtual ErrorCode OpenThread(std::int32_t id, std::uint32_t rights, IThread** out) = 0;
  virtual ErrorCode GetCurrentThread(IThread** out) = 0;
};

// Create functions of the core class table.
void CreateWaitQueue(IComponentInfo** out);
void CreateSyncLock(IComponentInfo** out);
void CreateSyncMutex(IComponentInfo** out);
void CreateSyncSemaphore(IComponentInfo** out);
void CreateSyncEvent(IComponentInfo** out);
void CreateThreadManager(IComponentInfo** out);

}  // namespace qv
