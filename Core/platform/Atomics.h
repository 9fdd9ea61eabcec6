// The framework's only atomic operations: the heaps' chunk counters and the
// spin words of the lock records use them.
#pragma once

#include <cstdint>

namespace qv {

// Returns the old value.
inline std::int32_t AtomicFetchAdd(std::int32_t* counter, std::int32_t n) {
  return __atomic_fetch_add(counter, n, __ATOMIC_SEQ_CST);
}
inline void AtomicIncrement(std::int32_t* counter) { __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST); }
inline void AtomicDecrement(std::int32_t* counter) { __atomic_sub_fetch(counter, 1, __ATOMIC_SEQ_CST); }

// 1 when the word held `expected` and now holds `desired`, else 0 (unchanged).
inline std::int32_t AtomicCompareAndSwap(std::uint32_t* word, std::uint32_t desired,
                                         std::uint32_t expected) {
  return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST)
             ? 1
             : 0;
}

}  // namespace qv
