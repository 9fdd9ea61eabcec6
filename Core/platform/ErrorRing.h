// The error state of one thread: a ring of the four newest errors and a
// scratch entry used while recording is suspended. It lives in the thread's
// ThreadRecord; the kernel reads and writes it.
#pragma once

#include <cstdint>

namespace qv {

struct ErrorRing {
  std::int32_t suspendCount;  // above 0 while errors are suspended
  std::int32_t ringIndex;     // the newest entry, 0 to 3
  std::uint32_t codes[5];     // 0-3 the ring, 4 the scratch entry
  char16_t texts[5][512];     // empty: the text is made from the code
};

}  // namespace qv
