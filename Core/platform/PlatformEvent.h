// Events of the thread table: a mutex, a condition variable on the monotonic
// clock and a signalled flag. Private to the platform layer.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace qv {

struct PlatformEvent {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool signalled;
  bool manualReset;
};

namespace PlatformEvents {

constexpr std::uint32_t kInfinite = 0xffffffffu;

// From the internal heap; null when it has no room.
PlatformEvent* Create(bool manualReset, bool initial);
void Close(PlatformEvent* event);
void Set(PlatformEvent* event);
void Reset(PlatformEvent* event);
// True when signalled within the time (an auto-reset event is cleared again).
bool Wait(PlatformEvent* event, std::uint32_t milliseconds);

}  // namespace PlatformEvents
}  // namespace qv
