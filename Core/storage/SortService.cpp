/*
 * Sorts and searches arrays of fixed-size elements with a comparison function from the caller. The
 * algorithms are templates over an accessor, which either moves the elements themselves or only
 * the entries of an index. The functions in the sorting namespace pick the accessor; the service
 * methods check arguments, call them, record the result and turn positions into pointers. The
 * searches expect data already in the order of the same comparison. One static service object
 * publishes itself when constructed.
 */
#include "Core/storage/SortService.h"

#include <utility>

#include "Core/interfaces/ServicePointers.h"

namespace qv {

namespace sorting {

namespace {

// Enough for any 32-bit count: the part worked on first is always less than half of its range, and
// ranges of 7 or fewer stack nothing.
constexpr std::int32_t kStackDepth = 30;
constexpr std::int32_t kSelectionLimit = 7;

// Elements as stored, swapped byte by byte.
struct Direct {
  std::uint8_t* base;
  std::int32_t size;
  const void* At(std::int32_t i) const { return base + static_cast<std::ptrdiff_t>(i) * size; }
  void Swap(std::int32_t a, std::int32_t b) const {
    std::uint8_t* x = base + static_cast<std::ptrdiff_t>(a) * size;
    std::uint8_t* y = base + static_cast<std::ptrdiff_t>(b) * size;
    for (std::int32_t k = 0; k < size; ++k) std::swap(x[k], y[k]);
  }
};

// Elements named by index entries; only the entries move.
struct Indexed {
  const std::uint8_t* base;
  std::int32_t size;
  std::int32_t* index;
  // Goes through the entry, so the index must hold valid element numbers before sorting starts.
  // Elements 30, 10, 20 with index 0, 1, 2 end with index 1, 2, 0.
  const void* At(std::int32_t i) const { return base + static_cast<std::ptrdiff_t>(index[i]) * size; }
  void Swap(std::int32_t a, std::int32_t b) const { std::swap(index[a], index[b]); }
};

// Iterative quicksort, smaller part first, selection sort for short ranges.
// `unit` is the byte width one position stands for in the part-size test.
template <class Access>
void QuickSort(const Access& a, std::int32_t count, std::int64_t unit, void* user, CompareFn fn) {
  if (count < 2) return;
  std::int32_t loStack[kStackDepth], hiStack[kStackDepth];
  std::int32_t depth = 0;
  std::int32_t lo = 0, hi = count - 1;
  for (;;) {
    const std::int32_t size = hi - lo + 1;
    if (size <= kSelectionLimit) {
      // Each pass puts the largest element at hi and shortens the range from above.
      while (hi > lo) {
        std::int32_t max = lo;
        for (std::int32_t p = lo + 1; p <= hi; ++p)
          if (fn(user, a.At(p), a.At(max)) > 0) max = p;
        if (max != hi) a.Swap(max, hi);
        --hi;
      }
    } else {
      // The middle element becomes the pivot and waits at lo, outside the area being swapped.
      // Taking the middle keeps sorted input from splitting badly.
      a.Swap(lo + size / 2, lo);
      std::int32_t loguy = lo, higuy = hi + 1;
      for (;;) {
        // Both scans step over elements equal to the pivot. If all are equal, they cross at once
        // and leave no part to sort.
        do ++loguy;
        while (loguy <= hi && fn(user, a.At(loguy), a.At(lo)) <= 0);
        do --higuy;
        while (higuy > lo && fn(user, a.At(higuy), a.At(lo)) >= 0);
        if (higuy < loguy) break;
        a.Swap(loguy, higuy);
      }
      // higuy is now the last place not above the pivot, so this swap puts the pivot where it
      // finally belongs. Anything between higuy and loguy equals it and is left out of both parts.
      a.Swap(lo, higuy);
      // Part sizes compared in bytes, the lower one less one byte.
      if ((higuy - lo) * unit - 1 < (hi - loguy) * unit) {
        // A part of one element or none is already sorted and is neither stacked nor continued.
        if (loguy < hi) {
          loStack[depth] = loguy;
          hiStack[depth++] = hi;
        }
        if (lo + 1 < higuy) {
          hi = higuy - 1;
          continue;
        }
      } else {
        if (lo + 1 < higuy) {
          loStack[depth] = lo;
          hiStack[depth++] = higuy - 1;
        }
        if (loguy < hi) {
          lo = loguy;
          continue;
        }
      }
    }
    if (depth == 0) return;
    --depth;
    lo = loStack[depth];
    hi = hiStack[depth];
  }
}

// The halving search; `last` and `r` receive the last element compared and
// its result.
template <class Access>
std::int32_t Halve(const Access& a, const void* key, std::int32_t num, void* user, CompareFn fn,
                   std::int32_t* last, std::int32_t* r) {
  // num is always the number of elements from lo to hi. With none, nothing is compared and last
  // and r keep the caller's values. Among equal elements, whichever is met first is returned, not
  // necessarily the lowest.
  std::int32_t lo = 0, hi = num - 1;
  while (lo <= hi) {
    const std::int32_t half = num / 2;
    if (half) {
      // An even count has no middle, so the lower of the two is taken: 6 elements give position 2,
      // with 2 below and 3 above. Searching 10, 20, 30, 40, 50, 60 for 40 compares 30, then 50,
      // then finds 40 at position 3.
      const std::int32_t mid = lo + ((num & 1) ? half : half - 1);
      *last = mid;
      *r = fn(user, key, a.At(mid));
      if (*r == 0) return mid;
      if (*r < 0) {
        hi = mid - 1;
        num = (num & 1) ? half : half - 1;
      } else {
        lo = mid + 1;
        num = half;
      }
    } else {
      if (num) {
        *last = lo;
        *r = fn(user, key, a.At(lo));
        if (*r == 0) return lo;
      }
      break;
    }
  }
  return -1;
}

template <class Access>
std::int32_t Bound(const Access& a, const void* key, std::int32_t count, void* user, CompareFn fn) {
  if (count <= 0) return 0;
  std::int32_t last = 0, r = 0;
  const std::int32_t found = Halve(a, key, count, user, fn, &last, &r);
  if (found >= 0) return found;
  // The halving ends next to the gap where key belongs, so with sorted data these loops settle it
  // in a step or so. In 10 to 60 by tens, key 35 ends on 40 at position 3 and stays there; key 70
  // ends on 60 and gives 6, the count.
  if (r > 0) {
    std::int32_t p = last + 1;
    while (p < count && fn(user, key, a.At(p)) > 0) ++p;
    return p;
  }
  std::int32_t p = last;
  while (p > 0 && fn(user, key, a.At(p - 1)) < 0) --p;
  return p;
}

}  // namespace

void Sort(void* base, std::int32_t count, std::int32_t size, void* user, CompareFn fn) {
  QuickSort(Direct{static_cast<std::uint8_t*>(base), size}, count, size, user, fn);
}

void SortIndexed(const void* base, std::int32_t count, std::int32_t size, void* user, CompareFn fn,
                 std::int32_t* index) {
  // 4 is the byte width of an index entry, the thing that moves here.
  QuickSort(Indexed{static_cast<const std::uint8_t*>(base), size, index}, count, 4, user, fn);
}

std::int32_t Search(const void* base, const void* key, std::int32_t count, std::int32_t size,
                    void* user, CompareFn fn, const std::int32_t* index) {
  std::int32_t last = 0, r = 0;
  if (index) {
    // Casting const away does no harm, as the halving reads entries and never swaps them.
    return Halve(Indexed{static_cast<const std::uint8_t*>(base), size, const_cast<std::int32_t*>(index)},
                 key, count, user, fn, &last, &r);
  }
  return Halve(Direct{static_cast<std::uint8_t*>(const_cast<void*>(base)), size}, key, count, user, fn,
               &last, &r);
}

std::int32_t LowerBound(const void* base, const void* key, std::int32_t count, std::int32_t size,
                        void* user, CompareFn fn, const std::int32_t* index) {
  if (index) {
    return Bound(Indexed{static_cast<const std::uint8_t*>(base), size, const_cast<std::int32_t*>(index)},
                 key, count, user, fn);
  }
  return Bound(Direct{static_cast<std::uint8_t*>(const_cast<void*>(base)), size}, key, count, user, fn);
}

}  // namespace sorting

namespace {
const std::uint8_t* Element(const void* base, std::int32_t i, std::int32_t size) {
  return static_cast<const std::uint8_t*>(base) + static_cast<std::ptrdiff_t>(i) * size;
}
}  // namespace

namespace {
SortService g_sortService;
}  // namespace

SortService& TheSortService() { return g_sortService; }

void CreateSortService(IComponentInfo** out) {
  // The caller releases this reference like that of any created object.
  g_sortService.AddRef();
  *out = g_sortService.Descriptor();
}

SortService::SortService() { Services().sort = this; }

SortService::~SortService() {
  // Withdraws the pointer only if it is still this object, so another published service stays in
  // place.
  if (Services().sort == this) Services().sort = nullptr;
}

ErrorCode SortService::Sort(void* base, std::int32_t count, std::int32_t size, void* user, CompareFn fn) {
  // count is not checked: below 2 the sort returns without comparing anything.
  if (!base || size <= 0 || !fn) return RecordError(err::kInvalidArg);
  sorting::Sort(base, count, size, user, fn);
  return RecordError(err::kOk);
}

void* SortService::Search(const void* base, const void* key, std::int32_t count, std::int32_t size,
                          void* user, CompareFn fn) {
  if (!base || size <= 0 || !fn) return RecordError(err::kInvalidArg), nullptr;
  const std::int32_t at = sorting::Search(base, key, count, size, user, fn, nullptr);
  // An empty array ends here too, since the halving answers -1 for it.
  if (at < 0) return RecordError(err::kFileNotFound), nullptr;
  RecordError(err::kOk);
  return const_cast<std::uint8_t*>(Element(base, at, size));
}

void* SortService::LowerBound(const void* base, const void* key, std::int32_t count, std::int32_t size,
                              void* user, CompareFn fn) {
  if (!base || size <= 0 || !fn) return RecordError(err::kInvalidArg), nullptr;
  const std::int32_t at = sorting::LowerBound(base, key, count, size, user, fn, nullptr);
  RecordError(err::kOk);
  // When every element sorts before key, this points just past the last element, so compare it
  // with the end before reading.
  return const_cast<std::uint8_t*>(Element(base, at, size));
}

ErrorCode SortService::SortIndexed(const void* base, std::int32_t count, std::int32_t size, void* user,
                                   CompareFn fn, std::int32_t* index) {
  if (!base || size <= 0 || !fn || !index) return RecordError(err::kInvalidArg);
  sorting::SortIndexed(base, count, size, user, fn, index);
  return RecordError(err::kOk);
}

void* SortService::SearchIndexed(const void* base, const void* key, std::int32_t count, std::int32_t size,
                                 void* user, CompareFn fn, const std::int32_t* index) {
  if (!base || size <= 0 || !fn || !index) return RecordError(err::kInvalidArg), nullptr;
  const std::int32_t at = sorting::Search(base, key, count, size, user, fn, index);
  if (at < 0) return RecordError(err::kFileNotFound), nullptr;
  RecordError(err::kOk);
  // Returns the element itself, reached through its index entry.
  return const_cast<std::uint8_t*>(Element(base, index[at], size));
}

std::int32_t* SortService::LowerBoundIndexed(const void* base, const void* key, std::int32_t count,
                                             std::int32_t size, void* user, CompareFn fn,
                                             std::int32_t* index) {
  if (!base || size <= 0 || !fn || !index) return RecordError(err::kInvalidArg), nullptr;
  const std::int32_t at = sorting::LowerBound(base, key, count, size, user, fn, index);
  RecordError(err::kOk);
  // Returns the index entry, not the element: the position can equal count, where there is no
  // entry to follow.
  return index + at;
}

}  // namespace qv
