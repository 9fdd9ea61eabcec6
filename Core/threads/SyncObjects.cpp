/*
 * Waits and releases of the waitable objects run through SyncCore, which pairs a lock record over
 * the object's state with a queue of sleeping threads. A wait tries a small take function under
 * the record and, when that fails, queues the caller and sleeps in Block. A releaser pops a waiter
 * under the same record, settles the state on that waiter's behalf and grants it, so the woken
 * thread does not run take again. Create has to succeed first: until then waits fail and releases
 * do nothing.
 */
#include "Core/base/QvObject.h"
#include "Core/platform/PlatformLayer.h"
#include "Core/threads/SyncObjects.h"

#include <algorithm>

namespace qv {

// --- shared part ------------------------------------------------------------

SyncCore::~SyncCore() {
  if (queue_) queue_->Release();
  if (Created()) SpinLock::Destroy(&lock_);
}

// Works on a local queue and stores it in queue_ only once the lock record is made, so each
// failure path has just that queue to release. A second call on a created object changes nothing.
// A null name is kept as an empty one.
ErrorCode SyncCore::Make(std::uint32_t lockFlags, std::int32_t extraSize, const char16_t* name) {
  if (Created()) return err::kAlreadyStarted;
  WaitQueue* queue = NewObject<WaitQueue>();
  if (!queue) return err::kOutOfMemory;
  if (const ErrorCode r = queue->SetExtraSize(extraSize)) {
    queue->Release();
    return r;
  }
  if (const ErrorCode r = SpinLock::Init(&lock_, lockFlags)) {
    queue->Release();
    return r;
  }
  queue_ = queue;
  BoundedCopy(name_, 512, name ? name : u"");
  return err::kOk;
}

std::int32_t SyncCore::Block(FrameworkThread* t, std::int32_t timeoutMs, const void* extra) {
  const bool timed = timeoutMs >= 0;
  // Cleared before the thread can be found in the queue. Clearing it after Insert and Unlock could
  // wipe out a grant that a releaser had just given.
  t->waitGrant = 0;
  if (const ErrorCode r = queue_->Insert(t->GetPriority(), t, extra, timed ? 1 : 0)) {
    Unlock();
    RecordError(r);
    return kWaitFailed;
  }
  Unlock();
  const std::int64_t deadline = PlatformLayer::TickMicroseconds() + std::int64_t(timeoutMs) * 1000;
  // The grant, not the wake-up, decides: a wake left over from an earlier
  // wait only costs one more round and can never pass for a hand-over.
  for (;;) {
    std::int32_t ms = kNoTimeLimit;
    std::uint32_t flags = sleepflags::kNoLimit | sleepflags::kWithTarget;
    if (timed) {
      const std::int64_t left = deadline - PlatformLayer::TickMicroseconds();
      // Rounds up to whole milliseconds: 1500 microseconds left give (1500 + 999) / 1000 = 2.
      // Rounding down would turn the last fraction into sleeps of 0 ms and make the loop spin
      // until the deadline.
      ms = left > 0 ? static_cast<std::int32_t>((left + 999) / 1000) : 0;
      flags = sleepflags::kInterruptible | sleepflags::kWithTarget;
    }
    const ErrorCode slept = t->Sleep(ms, flags, queue_);
    Lock();
    // Looked at before the error and the deadline. A releaser that granted has already popped this
    // thread and given it the object, so reporting a time-out now would leave the object taken
    // with nobody to release it.
    if (t->waitGrant) {
      t->waitGrant = 0;
      Unlock();
      t->ConsumeWake();
      return kWaitAcquired;
    }
    if (slept != err::kOk && slept != err::kWaitInterrupted) {
      // No grant was seen and the record is held, so the entry must go now. Left behind, it would
      // let a later release hand the object to a thread that has stopped waiting.
      queue_->Remove(t);
      Unlock();
      RecordError(slept);
      return kWaitFailed;
    }
    if (timed && PlatformLayer::TickMicroseconds() >= deadline) {
      queue_->Remove(t);
      Unlock();
      return kWaitTimedOut;
    }
    Unlock();
  }
}

// Expects a thread already popped from the queue and an object state already changed in its
// favour. The flag is what Block trusts; the wake only gets it to look.
void SyncCore::Grant(FrameworkThread* t) {
  t->waitGrant = 1;
  t->Wake(queue_);
}

FrameworkThread* SyncCore::Caller() const {
  if (!Created()) {
    RecordError(err::kNotOpen);
    return nullptr;
  }
  FrameworkThread* t = FrameworkThread::Current();
  if (!t) RecordError(err::kInternal);
  return t;
}

namespace {

// Holds a reference on the object while its waiters are handed over.
template <class T>
struct KeepAlive {
  // A granted waiter may run at once and drop the last outside reference while the releaser still
  // has to unlock the record. Declared before core_.Lock() in the release methods, so its
  // destructor runs after core_.Unlock().
  explicit KeepAlive(T* object) : object_(object) { object_->AddRef(); }
  ~KeepAlive() { object_->Release(); }
  T* object_;
};

}  // namespace

// --- SyncLock ---------------------------------------------------------------

void* SyncLock::FindInterface(ClassId iid) {
  // Either accepted id yields the same pointer. No reference is added here.
  return SupportsInterface(iid) ? static_cast<ISyncLock*>(this) : nullptr;
}

ErrorCode SyncLock::Create(std::uint32_t flags, const char16_t* name) {
  // Only the kSpinLockShared bit reaches the lock record; other flag bits are dropped.
  return RecordError(core_.Make(flags & kSpinLockShared, 0, name));
}

std::int32_t SyncLock::Wait(std::int32_t timeoutMs) {
  return core_.Wait(timeoutMs, [this](FrameworkThread*) {
    // No owner is recorded, so a thread that waits again while holding the lock blocks like any
    // other, and ReleaseLock does not check who calls it.
    if (held_) return false;
    held_ = 1;
    return true;
  });
}

void SyncLock::ReleaseLock() {
  if (!core_.Created()) return;
  KeepAlive<SyncLock> keep(this);
  core_.Lock();
  if (held_) {
    void* next = nullptr;
    // With a waiter the lock passes on and stays held.
    if (core_.Queue()->PopFirst(&next, nullptr, 0) == err::kOk) core_.Grant(static_cast<FrameworkThread*>(next));
    else held_ = 0;
  }
  core_.Unlock();
}

// --- SyncMutex --------------------------------------------------------------

void* SyncMutex::FindInterface(ClassId iid) {
  return SupportsInterface(iid) ? static_cast<ISyncMutex*>(this) : nullptr;
}

ErrorCode SyncMutex::Create(std::uint32_t flags, const char16_t* name) {
  const ErrorCode r = core_.Make(0, 0, name);
  // Bit 1 makes the caller the first owner, with one ReleaseLock due. A caller without a thread
  // object leaves the mutex free, since there is nothing to store as owner.
  if (r == err::kOk && (flags & 1)) {
    owner_ = FrameworkThread::Current();
    recursion_ = owner_ ? 1 : 0;
  }
  return RecordError(r);
}

std::int32_t SyncMutex::Wait(std::int32_t timeoutMs) {
  return core_.Wait(timeoutMs, [this](FrameworkThread* t) {
    // The owner passes straight through and only raises the count, so three successful waits need
    // three ReleaseLock calls before another thread gets the mutex.
    if (owner_ && owner_ != t) return false;
    owner_ = t;
    ++recursion_;
    return true;
  });
}

void SyncMutex::ReleaseLock() {
  if (!core_.Created()) return;
  FrameworkThread* t = FrameworkThread::Current();
  KeepAlive<SyncMutex> keep(this);
  core_.Lock();
  // A call from a thread that is not the owner falls through without any change or error.
  if (t && owner_ == t) {
    if (recursion_ > 1) {
      --recursion_;
    } else {
      void* next = nullptr;
      if (core_.Queue()->PopFirst(&next, nullptr, 0) == err::kOk) {
        // Owner and count are set here for the waiter because it returns from Block without
        // running the take function. The mutex is never free in between, so no newcomer can slip
        // in ahead of it.
        owner_ = static_cast<FrameworkThread*>(next);
        recursion_ = 1;
        core_.Grant(owner_);
      } else {
        owner_ = nullptr;
        recursion_ = 0;
      }
    }
  }
  core_.Unlock();
}

// --- SyncSemaphore ----------------------------------------------------------

void* SyncSemaphore::FindInterface(ClassId iid) {
  return SupportsInterface(iid) ? static_cast<ISyncSemaphore*>(this) : nullptr;
}

ErrorCode SyncSemaphore::Create(std::int32_t initial, std::int32_t maximum, const char16_t* name) {
  if (initial < 0 || maximum < initial) return RecordError(err::kInvalidArg);
  const ErrorCode r = core_.Make(0, static_cast<std::int32_t>(sizeof(Request)), name);
  if (r == err::kOk) {
    count_ = initial;
    maximum_ = maximum;
  }
  return RecordError(r);
}

std::int32_t SyncSemaphore::Wait(std::int32_t timeoutMs) { return WaitCount(1, timeoutMs); }

std::int32_t SyncSemaphore::WaitCount(std::int32_t units, std::int32_t timeoutMs) {
  // A request above the maximum could never be met and would block for good. Before Create the
  // maximum is 0, so each request ends here.
  if (units <= 0 || units > maximum_) {
    RecordError(err::kOutOfRange);
    return kWaitFailed;
  }
  // The queued request names the caller; it is used only when there is one.
  const Request request{FrameworkThread::Current(), timeoutMs >= 0 ? 1 : 0, units};
  return core_.Wait(
      timeoutMs,
      [this, units](FrameworkThread*) {
        if (count_ < units) return false;
        count_ -= units;
        return true;
      },
      &request);
}

void SyncSemaphore::ReleaseCount(std::int32_t units, std::int32_t* previous) {
  if (!core_.Created()) return;
  KeepAlive<SyncSemaphore> keep(this);
  core_.Lock();
  if (previous) *previous = count_;
  if (units > 0) {
    // Added in 64 bits so that a large release cannot overflow, then capped: count 3, maximum 5
    // and 4 released units give 5. The cap applies before waiters are served, so the surplus is
    // lost to them too.
    count_ = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t(count_) + units, maximum_));
    // Hand units out in queue order; the first waiter asking for more than
    // is left stops the distribution.
    void* next = nullptr;
    Request request{};
    // Peeks first, because an entry that cannot be served must keep its place. With 3 units and
    // waiters asking for 2, 2 and 1, the first is granted, the second finds 1 left and stops the
    // loop, and the third stays queued although 1 would do.
    while (core_.Queue()->PopFirst(&next, &request, kWaitQueuePeek) == err::kOk && request.units <= count_) {
      core_.Queue()->PopFirst(&next, nullptr, 0);
      count_ -= request.units;
      core_.Grant(request.thread);
    }
  }
  core_.Unlock();
}

// --- SyncEvent --------------------------------------------------------------

namespace {
constexpr std::uint32_t kEventSet = 2;
}  // namespace

void* SyncEvent::FindInterface(ClassId iid) {
  return SupportsInterface(iid) ? static_cast<ISyncEvent*>(this) : nullptr;
}

ErrorCode SyncEvent::Create(std::uint32_t flags, const char16_t* name) {
  const ErrorCode r = core_.Make(0, 0, name);
  if (r == err::kOk) flags_ = flags & (kEventManualReset | kEventInitiallySet);
  return RecordError(r);
}

std::int32_t SyncEvent::Wait(std::int32_t timeoutMs) {
  return core_.Wait(timeoutMs, [this](FrameworkThread*) {
    if (!(flags_ & kEventSet)) return false;
    // An auto-reset event lets one wait through for each time it is set; a manual-reset event
    // stays set for later waits.
    if (!(flags_ & kEventManualReset)) flags_ &= ~kEventSet;
    return true;
  });
}

// The caller holds the lock record. With an empty queue the flags stay as they are, which is how
// Set leaves an event set for the next wait.
void SyncEvent::WakeWaiters() {
  void* next = nullptr;
  while (core_.Queue()->PopFirst(&next, nullptr, 0) == err::kOk) {
    core_.Grant(static_cast<FrameworkThread*>(next));
    if (!(flags_ & kEventManualReset)) {
      // An auto-reset event is consumed by the one waiter it woke.
      flags_ &= ~kEventSet;
      return;
    }
  }
}

void SyncEvent::Set() {
  if (!core_.Created()) return;
  KeepAlive<SyncEvent> keep(this);
  core_.Lock();
  flags_ |= kEventSet;
  WakeWaiters();
  core_.Unlock();
}

void SyncEvent::Pulse() {
  if (!core_.Created()) return;
  KeepAlive<SyncEvent> keep(this);
  core_.Lock();
  // Cleared before waking, so that only threads already queued get through. With nobody waiting, a
  // pulse leaves no trace beyond an unset event.
  flags_ &= ~kEventSet;
  WakeWaiters();
  core_.Unlock();
}

void SyncEvent::Reset() {
  // Takes no KeepAlive, as it wakes nobody who could drop the object meanwhile.
  if (!core_.Created()) return;
  core_.Lock();
  flags_ &= ~kEventSet;
  core_.Unlock();
}

// --- create functions -------------------------------------------------------

namespace {
template <class T>
void CreateSync(IComponentInfo** out) {
  // The new object is not usable yet: its waits fail until Create is called on it. A failed
  // allocation is reported as a null result.
  T* object = NewObject<T>();
  *out = object ? object->Descriptor() : nullptr;
}
}  // namespace

void CreateSyncLock(IComponentInfo** out) { CreateSync<SyncLock>(out); }
void CreateSyncMutex(IComponentInfo** out) { CreateSync<SyncMutex>(out); }
void CreateSyncSemaphore(IComponentInfo** out) { CreateSync<SyncSemaphore>(out); }
void CreateSyncEvent(IComponentInfo** out) { CreateSync<SyncEvent>(out); }

}  // namespace qv
