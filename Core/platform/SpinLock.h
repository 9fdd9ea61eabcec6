// The lock record shared by the heaps, the console window and the
// synchronisation objects: a spin word taken by compare-and-swap guards the
// other fields for a few instructions; contending threads block on a
// semaphore. Recursive for its holder.
#pragma once

#include <semaphore.h>

#include <cstdint>

#include "Core/interfaces/QvTypes.h"

namespace qv {

// Flag bit: entering never blocks and any thread may release.
constexpr std::uint32_t kSpinLockShared = 1;

struct SpinLock {
  std::uint32_t spin;       // 0 free, 1 taken; changed only by compare-and-swap
  std::uintptr_t owner;     // 0 free; the holder's identity, or 1 when shared
  std::int32_t recursion;
  std::int32_t waiters;     // threads blocked on the semaphore
  std::uint32_t flags;
  std::uint32_t hasSemaphore;
  sem_t semaphore;          // initial count 0, at most 1

  // 0, or the mapped OS error when the semaphore cannot be made.
  static ErrorCode Init(SpinLock* lock, std::uint32_t flags);
  static ErrorCode Destroy(SpinLock* lock);
  // Blocks while another thread holds the record. 0; err::kInvalidArg without
  // a semaphore; the wait's error otherwise.
  static ErrorCode Acquire(SpinLock* lock);
  // Takes the record only when free or held by the caller; else err::kTimeout.
  static ErrorCode TryAcquire(SpinLock* lock);
  // err::kNotLockOwner when not held, or (unless shared) held by another thread.
  static ErrorCode Release(SpinLock* lock);
};

}  // namespace qv
