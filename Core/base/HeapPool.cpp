#include <algorithm>
#include <array>

#include "Core/base/HeapChunks.h"
#include "Core/platform/BoundedCopy.h"
#include "Core/platform/PagePrimitives.h"

namespace qv::heap {

namespace {

// Upper bounds of the size classes; 0 marks the two rows without one.
constexpr std::uint32_t kClassBounds[kSizeClasses] = {
    32,   64,   96,    128,   160,   224,   256,   320,   0,     384,   448,
    512,  640,  768,   1024,  2048,  4096,  5120,  6144,  7168,  8192,  9216,
    10240, 11264, 0,   12288, 24576, 32768, 49152, 65536, 131072, 0xffffffffu};

// Pages are committed in runs of this many at least: a pool filled chunk by
// chunk would otherwise ask the system for almost every page on its own.
constexpr std::uint64_t kCommitPages = 16;

// A split leaves the rest free only when it is worth a chunk of its own.
constexpr std::uint32_t kSplitSlack = 33;

class PoolLock {
 public:
  explicit PoolLock(HeapPool* pool) : pool_(pool) { SpinLock::Acquire(&pool_->lock); }
  ~PoolLock() { SpinLock::Release(&pool_->lock); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  HeapPool* pool_;
};

void Resign(ChunkHeader* h) { h->flags = (h->flags & ~kSignMask) | Sign(h->size); }

void MakeFree(ChunkHeader* h, std::uint32_t size, std::uint32_t prevSize) {
  h->size = size;
  h->userSize = 0;
  h->prevSize = prevSize;
  h->flags = Sign(size) | kFree;
}

bool IsSentinel(HeapPool* pool, const ChunkHeader* h) {
  const auto* first = FirstChunk(pool);
  return (h->flags & kFence) && h != first && h != first + 1;
}

struct FreeLinks {
  ChunkHeader* prev;
  ChunkHeader* next;
};

FreeLinks* Links(ChunkHeader* h) { return reinterpret_cast<FreeLinks*>(h + 1); }

void ListInsert(HeapPool* pool, ChunkHeader* h) {
  const std::int32_t c = SizeClass(h->size);
  FreeLinks* links = Links(h);
  links->prev = nullptr;
  links->next = pool->freeLists[c];
  if (links->next) Links(links->next)->prev = h;
  pool->freeLists[c] = h;
  pool->freeMask |= 1u << c;
}

// h is still of the size it was inserted with.
void ListRemove(HeapPool* pool, ChunkHeader* h) {
  const std::int32_t c = SizeClass(h->size);
  FreeLinks* links = Links(h);
  if (links->prev) {
    Links(links->prev)->next = links->next;
  } else {
    pool->freeLists[c] = links->next;
  }
  if (links->next) Links(links->next)->prev = links->prev;
  if (!pool->freeLists[c]) pool->freeMask &= ~(1u << c);
}

// A list entry that can be trusted: a sound free chunk whose links are readable.
bool SoundFreeChunk(const HeapPool* pool, ChunkHeader* h) {
  const auto* p = reinterpret_cast<const unsigned char*>(h);
  return InData(pool, p) && (p - pool->dataStart) % 16 == 0 && PageCommitted(pool, p + 31) &&
         WalkableChunk(pool, h) && (h->flags & kFree) && h->size >= 32;
}

}  // namespace

std::int32_t SizeClass(std::uint32_t size) {
  // The first row with a bound that holds the size; a row without a bound
  // counts with its predecessor's, so it is never the first. Every
  // free-list change asks, so the answer is read from a table: the bounds up
  // to 1024 are multiples of 16 and those above (to 131072, the last finite
  // one) multiples of 1024, so a size and its round-up to that step share
  // their row.
  static constexpr auto kEffective = [] {
    std::array<std::uint32_t, kSizeClasses> bounds{};
    for (std::int32_t c = 0; c < kSizeClasses; ++c)
      bounds[c] = kClassBounds[c] != 0 || c == 0 ? kClassBounds[c] : bounds[c - 1];
    return bounds;
  }();
  constexpr std::uint32_t kFineLimit = 1024;
  constexpr std::uint32_t kCoarseLimit = 131072;
  static constexpr auto first = [](std::uint32_t bytes) {
    std::int32_t c = 0;
    while (kEffective[c] < bytes) ++c;
    return std::uint8_t(c);
  };
  static constexpr auto kFine = [] {
    std::array<std::uint8_t, kFineLimit / 16 + 1> classes{};
    for (std::uint32_t step = 0; step < classes.size(); ++step) classes[step] = first(step * 16);
    return classes;
  }();
  static constexpr auto kCoarse = [] {
    std::array<std::uint8_t, kCoarseLimit / 1024 + 1> classes{};
    for (std::uint32_t step = 0; step < classes.size(); ++step) classes[step] = first(step * 1024);
    return classes;
  }();
  if (size <= kFineLimit) return kFine[(size + 15) / 16];
  if (size <= kCoarseLimit) return kCoarse[(size + 1023) / 1024];
  return kSizeClasses - 1;
}

HeapPool* CreatePool(std::uint32_t poolSize, std::uint32_t poolFlags, std::int32_t slot,
                     std::int32_t heapIndex, const char16_t* name) {
  const std::uint32_t page = PagePrimitives::PageSize();
  const std::uint64_t dataPages = (std::uint64_t(poolSize) + page - 1) / page;
  const std::uint64_t headerBytes = (dataPages + 7) / 8 + page + 255;
  const std::uint64_t headerPages = (headerBytes + page - 1) / page;
  const std::uint64_t reserved = headerPages + dataPages + 3;
  if (dataPages == 0 || dataPages * page > kMaxChunk || reserved > 0xffffffffu) return nullptr;
  auto* base = static_cast<unsigned char*>(PagePrimitives::Reserve(std::uint32_t(reserved), nullptr));
  if (!base) return nullptr;
  if (PagePrimitives::SetPages(base, 1, std::uint32_t(headerPages), true) != err::kOk) {
    PagePrimitives::Release(base);
    return nullptr;
  }
  auto* pool = reinterpret_cast<HeapPool*>(base + page);
  *pool = HeapPool{};
  pool->flags = poolFlags;
  pool->slot = slot;
  pool->heapIndex = heapIndex;
  pool->dataPages = std::uint32_t(dataPages);
  pool->dataSize = std::uint32_t(dataPages * page);
  pool->firstDataPage = std::uint32_t(headerPages + 2);
  pool->reservedPages = std::uint32_t(reserved);
  pool->pageShift = PagePrimitives::PageShift();
  pool->base = base;
  pool->dataStart = base + std::uint64_t(pool->firstDataPage) * page;
  pool->bitmap = reinterpret_cast<unsigned char*>(pool + 1);
  BoundedCopy(pool->name, 32, name);
  pool->fresh = pool->dataStart + 64;
  if (SpinLock::Init(&pool->lock, 0) != err::kOk ||
      CommitRange(pool, pool->dataStart, 64) != err::kOk ||
      CommitRange(pool, pool->dataStart + pool->dataSize - 32, 32) != err::kOk) {
    SpinLock::Destroy(&pool->lock);
    PagePrimitives::Release(base);
    return nullptr;
  }
  // The committed pages are left to fault in as chunks reach them: filling
  // a run ahead costs more than the faults it saves, since most pools touch
  // few of their pages.
  // Two fences, one free chunk, the end sentinel.
  auto* h = FirstChunk(pool);
  h[0] = ChunkHeader{16, 16, 0, FenceFlags()};
  h[1] = ChunkHeader{16, 16, 16, FenceFlags()};
  MakeFree(&h[2], pool->dataSize - 64, 16);
  *NextChunk(&h[2]) = ChunkHeader{16, 16, pool->dataSize - 64, FenceFlags()};
  ListInsert(pool, &h[2]);
  return pool;
}

void DestroyPool(HeapPool* pool) {
  if (!pool) return;
  SpinLock::Destroy(&pool->lock);
  PagePrimitives::Release(pool->base);
}

ErrorCode CommitRange(HeapPool* pool, const void* p, std::uint64_t bytes) {
  if (bytes == 0) return err::kOk;
  const std::uint64_t offset = std::uint64_t(static_cast<const unsigned char*>(p) - pool->dataStart);
  std::uint64_t first = offset >> pool->pageShift;
  const std::uint64_t lastPage = pool->dataPages - 1;
  const std::uint64_t last = std::min<std::uint64_t>(lastPage, (offset + bytes - 1) >> pool->pageShift);
  auto committed = [pool](std::uint64_t page) { return (pool->bitmap[page / 8] & (1u << (page % 8))) != 0; };
  while (first <= last) {
    if (committed(first)) {
      ++first;
      continue;
    }
    // A run that has to be committed takes the uncommitted pages after it
    // too, up to kCommitPages in all.
    const std::uint64_t runEnd = std::max(last, std::min<std::uint64_t>(lastPage, first + kCommitPages - 1));
    std::uint64_t end = first;
    while (end + 1 <= runEnd && !committed(end + 1)) ++end;
    const ErrorCode rc = PagePrimitives::SetPages(pool->base, std::uint32_t(pool->firstDataPage + first),
                                                  std::uint32_t(end - first + 1), true);
    if (rc != err::kOk) return rc;
    for (std::uint64_t i = first; i <= end; ++i) pool->bitmap[i / 8] |= std::uint8_t(1u << (i % 8));
    first = end + 1;
  }
  return err::kOk;
}

bool WalkableChunk(const HeapPool* pool, const ChunkHeader* h) {
  const auto* p = reinterpret_cast<const unsigned char*>(h);
  if (!PageCommitted(pool, p)) return false;
  // A header on a 16-byte step of the data lies within one page; only a
  // misplaced one needs its last byte's page checked too.
  if ((p - pool->dataStart) % 16 != 0 && !PageCommitted(pool, p + 15)) return false;
  if (!SignValid(h) || h->size < 16 || h->size % 16 != 0) return false;
  return std::uint64_t(p - pool->dataStart) + h->size <= pool->dataSize;
}

namespace {

// Everything up to `end` may be written from now on.
void MarkWritten(HeapPool* pool, void* end) {
  auto* e = static_cast<unsigned char*>(end);
  if (e > pool->fresh) pool->fresh = e;
}

}  // namespace

ErrorCode PoolAllocate(HeapPool* pool, std::uint32_t chunkSize, std::uint32_t flags, ChunkHeader** out,
                       std::uint32_t* written) {
  PoolLock lock(pool);
  ChunkHeader* best = nullptr;
  std::uint32_t bestSlack = 0;
  // Only the classes whose lists are not empty are visited.
  for (std::uint32_t classes = pool->freeMask & (~0u << SizeClass(chunkSize)); classes && !best;
       classes &= classes - 1) {
    const std::int32_t c = __builtin_ctz(classes);
    std::int32_t moreFitting = 0;
    for (ChunkHeader* h = pool->freeLists[c]; h; h = Links(h)->next) {
      if (!SoundFreeChunk(pool, h)) {
        pool->lastDamaged = h;
        return err::kDamaged;
      }
      if (h->size < chunkSize) continue;
      const std::uint32_t slack = h->size - chunkSize;
      if (best) ++moreFitting;
      if (!best || slack < bestSlack) {
        best = h;
        bestSlack = slack;
      }
      if (bestSlack < 32 || moreFitting >= 32) break;
    }
  }
  if (!best) return err::kOutOfMemory;
  // The neighbours' headers are written or trusted below: damage to either is
  // reported now, before it spreads.
  ChunkHeader* bad = nullptr;
  if (ChunkHeader* next = NextChunk(best); !WalkableChunk(pool, next) || next->prevSize != best->size) bad = next;
  if (best->prevSize != 0) {
    auto* prev = reinterpret_cast<ChunkHeader*>(reinterpret_cast<unsigned char*>(best) - best->prevSize);
    if (!WalkableChunk(pool, prev) || prev->size != best->prevSize) bad = prev;
  }
  if (bad) {
    pool->lastDamaged = bad;
    return err::kDamaged;
  }
  const bool split = bestSlack >= kSplitSlack;
  const ErrorCode rc = CommitRange(pool, best, split ? chunkSize + 32 : best->size);
  if (rc != err::kOk) return rc;
  ListRemove(pool, best);
  auto* start = reinterpret_cast<unsigned char*>(best);
  const std::uint64_t old = pool->fresh > start ? std::uint64_t(pool->fresh - start) : 0;
  if (split) {
    auto* rest = reinterpret_cast<ChunkHeader*>(start + chunkSize);
    MakeFree(rest, best->size - chunkSize, chunkSize);
    NextChunk(rest)->prevSize = rest->size;
    best->size = chunkSize;
    ListInsert(pool, rest);
    MarkWritten(pool, Links(rest) + 1);
  } else {
    MarkWritten(pool, start + best->size);
  }
  *written = std::uint32_t(std::min<std::uint64_t>(old, best->size));
  best->userSize = 0;
  best->flags = Sign(best->size) | (std::uint32_t(pool->slot) << kSlotShift) |
                (std::uint32_t(pool->heapIndex) << kHeapShift) | (flags & kReallocatable);
  *out = best;
  return err::kOk;
}

ErrorCode PoolFree(HeapPool* pool, ChunkHeader* h) {
  PoolLock lock(pool);
  if (h->flags & (kFree | kFence)) return err::kWrongType;
  ChunkHeader* prev = nullptr;
  if (h->prevSize != 0) {
    prev = reinterpret_cast<ChunkHeader*>(reinterpret_cast<unsigned char*>(h) - h->prevSize);
    if (!WalkableChunk(pool, prev) || prev->size != h->prevSize) {
      pool->lastDamaged = prev;
      return err::kDamaged;
    }
  }
  ChunkHeader* next = NextChunk(h);
  if (!WalkableChunk(pool, next)) {
    pool->lastDamaged = next;
    return err::kDamaged;
  }
  ChunkHeader* start = h;
  std::uint32_t size = h->size;
  const bool mergePrev = prev && (prev->flags & kFree);
  const bool mergeNext = next->flags & kFree;
  if (mergeNext) {
    ChunkHeader* after = NextChunk(next);
    if (!WalkableChunk(pool, after)) {
      pool->lastDamaged = after;
      return err::kDamaged;
    }
    ListRemove(pool, next);
    size += next->size;
    next = after;
  }
  if (mergePrev) {
    ListRemove(pool, prev);
    start = prev;
    size += prev->size;
  }
  // The header swallowed by the chunk before reads as free, so a second
  // free of the same block is told apart from damage.
  if (start != h) h->flags |= kFree;
  MakeFree(start, size, start->prevSize);
  next->prevSize = size;
  ListInsert(pool, start);
  return err::kOk;
}

bool PoolResize(HeapPool* pool, ChunkHeader* h, std::uint32_t chunkSize) {
  PoolLock lock(pool);
  ChunkHeader* next = NextChunk(h);
  if (!WalkableChunk(pool, next)) return false;
  const bool nextFree = next->flags & kFree;
  if (chunkSize <= h->size && h->size - chunkSize < 32) return true;  // too little to give back
  // Growing splits off only a rest worth a chunk; shrinking gives back 32 bytes or more.
  const std::uint32_t minRest = chunkSize > h->size ? kSplitSlack : 32;
  if (chunkSize > h->size && (!nextFree || std::uint64_t(h->size) + next->size < chunkSize)) return false;
  std::uint32_t total = h->size;
  ChunkHeader* after = next;
  if (nextFree) {
    after = NextChunk(next);
    if (!WalkableChunk(pool, after)) return false;
    total += next->size;
  }
  const bool split = total - chunkSize >= minRest;
  if (chunkSize > h->size && CommitRange(pool, h, split ? chunkSize + 32 : total) != err::kOk) return false;
  if (nextFree) ListRemove(pool, next);
  if (split) {
    auto* rest = reinterpret_cast<ChunkHeader*>(reinterpret_cast<unsigned char*>(h) + chunkSize);
    MakeFree(rest, total - chunkSize, chunkSize);
    after->prevSize = rest->size;
    h->size = chunkSize;
    ListInsert(pool, rest);
    MarkWritten(pool, Links(rest) + 1);
  } else {
    h->size = total;
    after->prevSize = total;
    MarkWritten(pool, NextChunk(h));
  }
  Resign(h);
  return true;
}

ErrorCode PoolCheck(HeapPool* pool, ChunkHeader** bad) {
  PoolLock lock(pool);
  for (ChunkHeader* h = FirstChunk(pool);; h = NextChunk(h)) {
    ErrorCode failure = err::kOk;
    if (!WalkableChunk(pool, h)) {
      failure = err::kDamaged;
    } else if (IsSentinel(pool, h)) {
      return err::kOk;
    } else if (!(h->flags & (kFree | kFence))) {
      if (std::uint64_t(h->userSize) + kHeader + kEndMark > h->size) {
        failure = err::kInternal;
      } else if (!EndMarkValid(h)) {
        failure = err::kDamaged;
      }
    }
    if (failure != err::kOk) {
      pool->lastDamaged = h;
      *bad = h;
      return failure;
    }
  }
}

}  // namespace qv::heap
