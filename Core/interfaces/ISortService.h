// Sorting and binary search over arrays of fixed-size elements.
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

constexpr ClassId kIidSortService = 0xa36b3559c477e759ULL;
constexpr ClassId kClsSortService = kIidSortService;

// Negative when a sorts before b, 0 when equal, positive when after.
// The searches call it as (user, key, element).
using CompareFn = std::int32_t (*)(void* user, const void* a, const void* b);

struct ISortService : IQvObject {
  static constexpr ClassId kIid = kIidSortService;
  virtual ErrorCode Sort(void* base, std::int32_t count, std::int32_t size, void* user,
                         CompareFn fn) = 0;
  virtual void* Search(const void* base, const void* key, std::int32_t count, std::int32_t size,
                       void* user, CompareFn fn) = 0;
  virtual void* LowerBound(const void* base, const void* key, std::int32_t count,
                           std::int32_t size, void* user, CompareFn fn) = 0;
  // The index holds element numbers; only the index entries move.
  virtual ErrorCode SortIndexed(const void* base, std::int32_t count, std::int32_t size,
                                void* user, CompareFn fn, std::int32_t* index) = 0;
  // Returns the element's pointer.
  virtual void* SearchIndexed(const void* base, const void* key, std::int32_t count,
                              std::int32_t size, void* user, CompareFn fn,
                              const std::int32_t* index) = 0;
  // Returns a pointer to an index entry (index + count when every element sorts before key).
  virtual std::int32_t* LowerBoundIndexed(const void* base, const void* key, std::int32_t count,
                                          std::int32_t size, void* user, CompareFn fn,
                                          std::int32_t* index) = 0;
};

}  // namespace qv
