// Where the calling thread's error ring lives. Inline: every recorded
// success asks for it.
#pragma once

#include "Core/platform/ErrorRing.h"
#include "Core/platform/PlatformLayer.h"

namespace qv {

// The calling thread's error ring; null when the thread has none, in which
// case errors are returned without being recorded.
inline ErrorRing* CurrentErrorRing() {
  ThreadRecord* record = PlatformLayer::CurrentThreadRecord();
  return record ? &record->errors : nullptr;
}

}  // namespace qv
