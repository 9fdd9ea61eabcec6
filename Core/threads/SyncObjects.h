// The waitable objects: a non-recursive lock, a recursive mutex, a counting
// semaphore and an event. Each keeps a lock record over its state and a
// queue of waiters; a waiter sleeps on its own thread's wait event and the
// releasing thread hands the object over to the first waiter and wakes it.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IThreads.h"
#include "Core/platform/SpinLock.h"
#include "Core/threads/FrameworkThread.h"
#include "Core/threads/SyncShared.h"
#include "Core/threads/WaitQueue.h"

namespace qv {

// The part the four classes share: lock record, wait queue, name, and the
// blocking wait with its time limit.
class SyncCore {
 public:
  SyncCore() = default;
  ~SyncCore();
  SyncCore(const SyncCore&) = delete;
  SyncCore& operator=(const SyncCore&) = delete;

  bool Created() const { return lock_.hasSemaphore != 0; }
  // 0, err::kAlreadyStarted, or the error of making the record or the queue.
  ErrorCode Make(std::uint32_t lockFlags, std::int32_t extraSize, const char16_t* name);

  void Lock() { SpinLock::Acquire(&lock_); }
  void Unlock() { SpinLock::Release(&lock_); }
  WaitQueue* Queue() const { return queue_; }

  // Enters `t` into the queue (the lock record is held) and gives the record
  // back; then sleeps until a releaser grants the object (0), the time runs
  // out (2, `t` has left the queue) or the sleep fails (-1, recorded).
  std::int32_t Block(FrameworkThread* t, std::int32_t timeoutMs, const void* extra);
  // Under the lock record: makes `t` the one the object was handed to and wakes it.
  void Grant(FrameworkThread* t);

  // The wait of every object: -1 (recorded) when not created or when the
  // calling thread has no thread object; 0 when take(caller) takes the
  // object under the lock record; 1 for a zero time-out; else Block, with
  // `extra` queued beside the caller.
  template <class Take>
  std::int32_t Wait(std::int32_t timeoutMs, Take take, const void* extra = nullptr) {
    FrameworkThread* t = Caller();
    if (!t) return kWaitFailed;
    Lock();
    if (take(t)) {
      Unlock();
      return kWaitAcquired;
    }
    if (timeoutMs == 0) {
      Unlock();
      return kWaitBusy;
    }
    return Block(t, timeoutMs, extra);
  }

 private:
  // The calling thread's object, or null (recorded) when the object is not
  // created or the thread has none.
  FrameworkThread* Caller() const;

  SpinLock lock_ = {};
  WaitQueue* queue_ = nullptr;
  char16_t name_[512] = {};
};

class SyncLock : public SharedCounted<SyncLock, ISyncLock> {
 public:
  static constexpr ComponentDescription kDescription{kClsSyncLock};
  std::int32_t Wait(std::int32_t timeoutMs) override;
  ErrorCode Create(std::uint32_t flags, const char16_t* name) override;
  void ReleaseLock() override;
  void* FindInterface(ClassId iid);
  bool SupportsInterface(ClassId iid) const { return iid == kIidWaitable || iid == kClsSyncLock; }

 private:
  SyncCore core_;
  std::uint32_t held_ = 0;
};

class SyncMutex : public SharedCounted<SyncMutex, ISyncMutex> {
 public:
  static constexpr ComponentDescription kDescription{kClsSyncMutex};
  std::int32_t Wait(std::int32_t timeoutMs) override;
  ErrorCode Create(std::uint32_t flags, const char16_t* name) override;
  void ReleaseLock() override;
  void* FindInterface(ClassId iid);
  bool SupportsInterface(ClassId iid) const { return iid == kIidWaitable || iid == kClsSyncMutex; }

 private:
  SyncCore core_;
  FrameworkThread* owner_ = nullptr;
  std::int32_t recursion_ = 0;
};

class SyncSemaphore : public SharedCounted<SyncSemaphore, ISyncSemaphore> {
 public:
  static constexpr ComponentDescription kDescription{kClsSyncSemaphore};
  std::int32_t Wait(std::int32_t timeoutMs) override;
  ErrorCode Create(std::int32_t initial, std::int32_t maximum, const char16_t* name) override;
  void ReleaseCount(std::int32_t units, std::int32_t* previous) override;
  std::int32_t WaitCount(std::int32_t units, std::int32_t timeoutMs) override;
  void* FindInterface(ClassId iid);
  bool SupportsInterface(ClassId iid) const { return iid == kIidWaitable || iid == kClsSyncSemaphore; }

 private:
  // The extra bytes of a waiter's entry.
  struct Request {
    FrameworkThread* thread;
    std::int32_t timed;
    std::int32_t units;
  };
  SyncCore core_;
  std::int32_t count_ = 0;
  std::int32_t maximum_ = 0;
};

class SyncEvent : public SharedCounted<SyncEvent, ISyncEvent> {
 public:
  static constexpr ComponentDescription kDescription{kClsSyncEvent};
  std::int32_t Wait(std::int32_t timeoutMs) override;
  ErrorCode Create(std::uint32_t flags, const char16_t* name) override;
  void Set() override;
  void Reset() override;
  void Pulse() override;
  void* FindInterface(ClassId iid);
  bool SupportsInterface(ClassId iid) const { return iid == kIidWaitable || iid == kClsSyncEvent; }

 private:
  // Wakes waiters in order: all of them, or only the first for an auto-reset event.
  void WakeWaiters();
  SyncCore core_;
  std::uint32_t flags_ = 0;
};

}  // namespace qv
