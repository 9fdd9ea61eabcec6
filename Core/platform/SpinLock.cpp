#include "Core/platform/SpinLock.h"

#include <cerrno>

#include "Core/platform/Atomics.h"
#include "Core/platform/PlatformLayer.h"

namespace qv {

namespace {

// The holder's identity. The heaps lock before the thread table exists and
// after it is gone, and a thread's record may be made while it holds a lock,
// so the identity is a per-thread address that never changes while the
// thread lives, not its record.
std::uintptr_t CallerIdentity() {
  static thread_local char self;
  return reinterpret_cast<std::uintptr_t>(&self);
}

void TakeSpin(SpinLock* lock) {
  while (!AtomicCompareAndSwap(&lock->spin, 1, 0)) PlatformLayer::SleepMs();
}

void GiveSpin(SpinLock* lock) { AtomicCompareAndSwap(&lock->spin, 0, 1); }

constexpr std::uintptr_t kSharedOwner = 1;

}  // namespace

ErrorCode SpinLock::Init(SpinLock* lock, std::uint32_t flags) {
  if (!lock) return err::kInvalidArg;
  lock->flags = flags;
  lock->spin = 0;
  lock->owner = 0;
  lock->recursion = 0;
  lock->waiters = 0;
  lock->hasSemaphore = 0;
  if (sem_init(&lock->semaphore, 0, 0) != 0) return PlatformLayer::MapWin32Error(-1, err::kSystem);
  lock->hasSemaphore = 1;
  return err::kOk;
}

ErrorCode SpinLock::Destroy(SpinLock* lock) {
  if (lock && lock->hasSemaphore) {
    sem_destroy(&lock->semaphore);
    lock->hasSemaphore = 0;
  }
  return err::kOk;
}

ErrorCode SpinLock::Acquire(SpinLock* lock) {
  if (!lock) return err::kInvalidArg;
  const bool shared = lock->flags & kSpinLockShared;
  const std::uintptr_t me = shared ? kSharedOwner : CallerIdentity();
  TakeSpin(lock);
  for (;;) {
    if (lock->owner == 0) {
      lock->recursion += 1;
      lock->owner = me;
      GiveSpin(lock);
      return err::kOk;
    }
    if (shared || lock->owner == me) {
      lock->recursion += 1;
      GiveSpin(lock);
      return err::kOk;
    }
    if (!lock->hasSemaphore) {
      GiveSpin(lock);
      return err::kInvalidArg;
    }
    lock->waiters += 1;
    GiveSpin(lock);
    int rc;
    while ((rc = sem_wait(&lock->semaphore)) != 0 && errno == EINTR) {
    }
    const ErrorCode failure = rc != 0 ? PlatformLayer::MapWin32Error(-1, err::kSystem) : err::kOk;
    TakeSpin(lock);
    lock->waiters -= 1;
    if (failure) {
      GiveSpin(lock);
      return failure;
    }
    // Woken: compete again; another thread may have taken the record meanwhile.
  }
}

ErrorCode SpinLock::TryAcquire(SpinLock* lock) {
  if (!lock) return err::kInvalidArg;
  const bool shared = lock->flags & kSpinLockShared;
  const std::uintptr_t me = shared ? kSharedOwner : CallerIdentity();
  TakeSpin(lock);
  ErrorCode result = err::kTimeout;
  if (lock->owner == 0) {
    lock->owner = me;
    lock->recursion += 1;
    result = err::kOk;
  } else if (shared || lock->owner == me) {
    lock->recursion += 1;
    result = err::kOk;
  }
  GiveSpin(lock);
  return result;
}

ErrorCode SpinLock::Release(SpinLock* lock) {
  if (!lock) return err::kInvalidArg;
  const bool shared = lock->flags & kSpinLockShared;
  TakeSpin(lock);
  if (lock->owner == 0 || lock->recursion <= 0 || (!shared && lock->owner != CallerIdentity())) {
    GiveSpin(lock);
    return err::kNotLockOwner;
  }
  if (lock->recursion > 1) {
    lock->recursion -= 1;
    GiveSpin(lock);
    return err::kOk;
  }
  lock->owner = 0;
  lock->recursion = 0;
  const bool wake = lock->waiters > 0 && lock->hasSemaphore;
  GiveSpin(lock);
  if (wake) {
    // The semaphore counts at most 1; a second release while one is pending is dropped.
    int value = 0;
    if (sem_getvalue(&lock->semaphore, &value) == 0 && value < 1) sem_post(&lock->semaphore);
  }
  return err::kOk;
}

}  // namespace qv
