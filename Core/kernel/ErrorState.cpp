/*
 * Finds the error ring through the calling thread's platform record, if it has one.
 */
#include "Core/kernel/ErrorState.h"

#include "Core/platform/PlatformLayer.h"

namespace qv {

ErrorRing* CurrentErrorRing() {
  ThreadRecord* record = PlatformLayer::CurrentThreadRecord();
  return record ? &record->errors : nullptr;
}

}  // namespace qv
