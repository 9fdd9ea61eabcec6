// Where the calling thread's error ring lives.
#pragma once

#include "Core/platform/ErrorRing.h"

namespace qv {

// The calling thread's error ring; null when the thread has none, in which
// case errors are returned without being recorded.
ErrorRing* CurrentErrorRing();

}  // namespace qv
