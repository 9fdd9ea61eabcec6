/*
 * Waitable events with manual or automatic reset, built on pthreads. Set raises the flag under the
 * mutex and wakes waiters; Wait sleeps until the flag is up or the deadline passes. The flag
 * outlives the wake-up call, so a Set that comes before the Wait is not lost.
 */
#include "Core/platform/PlatformEvent.h"

#include <ctime>
#include <new>

#include "Core/interfaces/IQvHeap.h"

namespace qv::PlatformEvents {

PlatformEvent* Create(bool manualReset, bool initial) {
  void* block = InternalHeap()->Alloc(sizeof(PlatformEvent), kAllocZero);
  if (!block) return nullptr;
  auto* event = new (block) PlatformEvent{};
  pthread_mutex_init(&event->mutex, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Must match the clock Wait reads for its deadline; a condition variable uses the realtime clock
  // by default.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&event->cond, &attr);
  pthread_condattr_destroy(&attr);
  event->signalled = initial;
  event->manualReset = manualReset;
  return event;
}

void Close(PlatformEvent* event) {
  if (!event) return;
  pthread_cond_destroy(&event->cond);
  pthread_mutex_destroy(&event->mutex);
  InternalHeap()->Free(event);
}

void Set(PlatformEvent* event) {
  pthread_mutex_lock(&event->mutex);
  event->signalled = true;
  if (event->manualReset) {
    pthread_cond_broadcast(&event->cond);
  } else {
    pthread_cond_signal(&event->cond);
  }
  pthread_mutex_unlock(&event->mutex);
}

void Reset(PlatformEvent* event) {
  pthread_mutex_lock(&event->mutex);
  event->signalled = false;
  pthread_mutex_unlock(&event->mutex);
}

bool Wait(PlatformEvent* event, std::uint32_t milliseconds) {
  timespec deadline{};
  if (milliseconds != kInfinite) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += long(milliseconds % 1000) * 1000000L;
    // Carries into the seconds, since timedwait rejects a nanosecond part of a full second: 0.7 s
    // plus 1500 ms gives 1200000000 ns, stored as 2 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  pthread_mutex_lock(&event->mutex);
  bool timedOut = false;
  while (!event->signalled && !timedOut) {
    if (milliseconds == kInfinite) {
      pthread_cond_wait(&event->cond, &event->mutex);
    } else {
      timedOut = pthread_cond_timedwait(&event->cond, &event->mutex, &deadline) != 0 &&
                 !event->signalled;
    }
  }
  const bool got = event->signalled;
  // Consumed while the mutex is still held, so one Set lets only one waiter through.
  if (got && !event->manualReset) event->signalled = false;
  pthread_mutex_unlock(&event->mutex);
  return got;
}

}  // namespace qv::PlatformEvents
