/*
 * Serves memory blocks from a growing row of pools per heap, and gives big blocks page ranges of
 * their own when the pool allows it. An allocation runs from AllocEx into Place, which picks a
 * pool by a hint per size class, and returns to AllocEx for the user size, end mark and inner
 * header. Free and Realloc begin with Locate, which turns a bare address back into heap, pool and
 * headers, so they also accept blocks of another heap. Pool slots, their limit and the hints are
 * published with release stores because readers load them without the lock.
 */
#include "Core/base/QvHeap.h"
#include "Core/base/QvObject.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Core/base/HeapArena.h"
#include "Core/base/HeapObject.h"
#include "Core/base/HeapText.h"
#include "Core/platform/Atomics.h"
#include "Core/platform/PagePrimitives.h"

namespace qv {

using namespace heap;

namespace {

// Releases the lock on each way out of a scope; Place depends on this, since it returns from
// several points inside its locked loop body. Copying is deleted because two copies would release
// the same lock twice.
class HeapLock {
 public:
  explicit HeapLock(SpinLock* lock) : lock_(lock) { SpinLock::Acquire(lock_); }
  ~HeapLock() { SpinLock::Release(lock_); }
  HeapLock(const HeapLock&) = delete;
  HeapLock& operator=(const HeapLock&) = delete;

 private:
  SpinLock* lock_;
};

// User data starts 16 bytes after the outer header, or 32 bytes after it when a reallocatable
// block carries a second, inner header.
unsigned char* UserData(ChunkHeader* outer) {
  return reinterpret_cast<unsigned char*>(outer) + kHeader + ((outer->flags & kReallocatable) ? kHeader : 0);
}

// Blocks of this size and more start on a large-page boundary and ask for
// large pages.
constexpr std::uint64_t kLargePage = 2u << 20;

// Rounds up in 64 bits, so a size near 4 GB does not wrap. With 4096-byte pages, 4096 bytes give 1
// page and 4097 give 2.
std::uint64_t PagesFor(std::uint64_t bytes) {
  const std::uint32_t page = PagePrimitives::PageSize();
  return (bytes + page - 1) / page;
}

// Chunk size for a capacity that already includes an inner header:
// header, data and end mark, rounded down to 16.
std::uint64_t ChunkFor(std::uint64_t capacity) { return (capacity + 35) & ~std::uint64_t(15); }

// Never destroyed: static destructors and threads still ending while the
// process exits may free into them after every other static is gone.
alignas(QvHeap) unsigned char g_internalStorage[sizeof(QvHeap)];
alignas(QvHeap) unsigned char g_publicStorage[sizeof(QvHeap)];
// Indices 0 and 1 mark the static heaps: they match the slots given to SetHeap in StartHeaps, and
// the destructor and Destroy treat them apart from heaps made by class id.
QvHeap& g_internalHeap = *::new (g_internalStorage) QvHeap(0);
QvHeap& g_publicHeap = *::new (g_publicStorage) QvHeap(1);
bool g_started = false;

}  // namespace

IQvHeap* InternalHeap() { return &g_internalHeap; }
QvHeap& InternalHeapObject() { return g_internalHeap; }
IQvHeap* PublicHeap() { return &g_publicHeap; }

ErrorCode StartHeaps() {
  if (g_started) return err::kOk;
  ErrorCode rc = CreateArena();
  if (rc != err::kOk) return rc;
  SetHeap(0, &g_internalHeap);
  SetHeap(1, &g_publicHeap);
  rc = g_internalHeap.Init(kHeapStaticPoolSize, kHeapStaticFlags, u"Internal shared heap");
  if (rc == err::kOk) rc = g_publicHeap.Init(kHeapStaticPoolSize, kHeapStaticFlags, u"Public shared heap");
  if (rc != err::kOk) {
    // Destroying both heaps is right whichever Init failed, because Destroy returns at once for a
    // heap whose poolSize_ is still 0. The arena goes last, after the pools.
    g_publicHeap.Destroy();
    g_internalHeap.Destroy();
    DestroyArena();
    return rc;
  }
  g_started = true;
  return err::kOk;
}

void StopHeaps() {
  if (!g_started) return;
  // Cleared before the pools go, so that HeapOwns and the object memory functions stop looking
  // into heaps that are being taken down.
  g_started = false;
  g_publicHeap.Destroy();
  g_internalHeap.Destroy();
  DestroyArena();
}

bool HeapsStarted() { return g_started; }

// Although called on the internal heap, Locate searches the other registered heaps too, so this is
// true for a live block of any of them. The g_started test comes first and keeps the search from
// running without an arena.
bool HeapOwns(const void* block) {
  QvHeap::Located at;
  return g_started && g_internalHeap.Locate(block, &at) && !(at.outer->flags & kFree);
}

void CreateQvHeap(IComponentInfo** out) {
  // Index -1 means that no heap index is taken yet; Init takes one, and until then AllocEx answers
  // err::kNotOpen.
  QvHeap* heap = NewObject<QvHeap>(-1);
  *out = heap ? heap->Descriptor() : nullptr;
}

QvHeap::QvHeap(std::int32_t index) : index_(index) {}

QvHeap::~QvHeap() {
  // The static heaps keep their pages to the end of the process: static
  // destructors that run after them may still free into them.
  if (index_ != 0 && index_ != 1 && poolSize_) Destroy();
}

// The range test matters because the slot can come from the flags of a block header. The acquire
// load pairs with the release stores in Init and Place, so a pool seen here is fully built.
HeapPool* QvHeap::PoolAt(std::int32_t slot) const {
  if (slot < 0 || slot >= kPoolSlots) return nullptr;
  return __atomic_load_n(&pools_[slot], __ATOMIC_ACQUIRE);
}

ErrorCode QvHeap::Init(std::uint32_t poolSize, std::uint32_t flags, const char16_t* name) {
  if (poolSize_) return RecordError(err::kAlreadyInitialised);
  if (poolSize == 0) return RecordError(err::kInvalidArg);
  if (index_ < 0) {
    // A heap made by class id takes a free index the chunk flags can carry.
    index_ = TakeHeapIndex(this);
    if (index_ < 0) return RecordError(err::kTableFull);
  }
  BoundedCopy(name_, 32, name ? name : u"");
  HeapPool* pool = CreatePool(poolSize, (flags & kHeapOwnPages) ? kPoolOwnPages : 0, 0, index_, name_);
  if (!pool) return RecordError(err::kOutOfMemory);
  SpinLock::Init(&lock_, 0);
  // The pool is stored before the limit is raised: a reader that sees the new limit also finds the
  // pool. poolSize_ is set at the end because it doubles as the mark of an open heap, tested by
  // AllocEx and Destroy.
  __atomic_store_n(&pools_[0], pool, __ATOMIC_RELEASE);
  __atomic_store_n(&poolLimit_, 1, __ATOMIC_RELEASE);
  for (HeapPool*& first : firstPool_) first = pool;
  flags_ = flags;
  poolSize_ = poolSize;
  return RecordError(err::kOk);
}

ErrorCode QvHeap::Destroy() {
  if (!poolSize_) return RecordError(err::kOk);
  {
    HeapLock lock(&lock_);
    for (std::int32_t s = 0; s < poolLimit_; ++s) {
      DestroyPool(pools_[s]);
      __atomic_store_n(&pools_[s], nullptr, __ATOMIC_RELEASE);
    }
    // Blocks with pages of their own lie outside the pools and are released by heap index, so this
    // must come before index_ is reset below.
    ReleaseOwnBlocks(index_);
    __atomic_store_n(&poolLimit_, 0, __ATOMIC_RELEASE);
    poolSize_ = 0;
    for (HeapPool*& first : firstPool_) first = nullptr;
  }
  SpinLock::Destroy(&lock_);
  // A heap made by class id gives its index back and takes a new one at the next Init. The static
  // heaps keep 0 and 1, so they can be started again.
  if (index_ >= 2) {
    SetHeap(index_, nullptr);
    index_ = -1;
  }
  return RecordError(err::kOk);
}

ErrorCode QvHeap::Reserved() { return RecordError(err::kOk); }

ErrorCode QvHeap::CheckAll() {
  ErrorCode result = err::kOk;
  const std::int32_t limit = __atomic_load_n(&poolLimit_, __ATOMIC_ACQUIRE);
  for (std::int32_t s = 0; s < limit; ++s) {
    HeapPool* pool = PoolAt(s);
    if (!pool) continue;
    ChunkHeader* bad = nullptr;
    const ErrorCode rc = PoolCheck(pool, &bad);
    if (rc != err::kOk) {
      // Damage in one pool does not end the check: later pools are still examined and reported,
      // while the first error found is the one returned.
      ReportCode(rc, pool, nullptr, bad);
      if (result == err::kOk) result = rc;
    }
  }
  return RecordError(result);
}

// Counts blocks, not references: a block shared three times counts once. Blocks in their own pages
// are included, because AllocEx counts them in the pool whose slot their flags carry.
std::int32_t QvHeap::TotalBlocks() {
  std::int32_t total = 0;
  const std::int32_t limit = __atomic_load_n(&poolLimit_, __ATOMIC_ACQUIRE);
  for (std::int32_t s = 0; s < limit; ++s) {
    if (HeapPool* pool = PoolAt(s)) total += __atomic_load_n(&pool->chunkCount, __ATOMIC_ACQUIRE);
  }
  return total;
}

// Succeeds for a freed chunk too if its header still passes the tests, so callers must look at
// kFree themselves. Null and addresses not divisible by 16 fail at once.
bool QvHeap::Locate(const void* block, Located* out) {
  const auto addr = reinterpret_cast<std::uintptr_t>(block);
  if (!block || addr % 16 != 0) return false;
  *out = Located{};
  const auto* data = static_cast<const unsigned char*>(block);
  auto* below16 = reinterpret_cast<ChunkHeader*>(addr - 16);
  auto* below32 = reinterpret_cast<ChunkHeader*>(addr - 32);
  // A pool block must lie inside some pool's chunks before any header is read.
  HeapArena* arena = Arena();
  // Round -1 tries this heap first, as the likeliest owner; the others follow. A pool whose range
  // contains the address settles the matter, so a failed header test returns false and does not
  // search on.
  for (std::int32_t h = -1; h < (arena ? kHeapSlots : 0); ++h) {
    QvHeap* heap = h < 0 ? this : HeapAt(h);
    if (!heap || (h >= 0 && heap == this)) continue;
    const std::int32_t limit = __atomic_load_n(&heap->poolLimit_, __ATOMIC_ACQUIRE);
    for (std::int32_t s = 0; s < limit; ++s) {
      HeapPool* pool = heap->PoolAt(s);
      if (!pool || data < pool->dataStart || data >= pool->dataStart + pool->dataSize) continue;
      if (data < pool->dataStart + 48 || data >= pool->dataStart + pool->dataSize - 16 ||
          !PageCommitted(pool, below16)) {
        return false;
      }
      ChunkHeader* outer = below16;
      ChunkHeader* inner = nullptr;
      // The 16 bytes below the data are the outer header of a plain block but the inner one of a
      // reallocatable block. Both copies of the flags must agree, which is why each change to the
      // outer flags is copied to the inner header.
      if (below16->flags & kReallocatable) {
        if (data < pool->dataStart + 64 || !PageCommitted(pool, below32)) return false;
        inner = below16;
        outer = below32;
        if (outer->flags != inner->flags) return false;
      }
      if (!WalkableChunk(pool, outer) || (outer->flags & (kFence | kOwnPages)) ||
          SlotOf(outer->flags) != pool->slot || HeapOf(outer->flags) != pool->heapIndex ||
          bool(outer->flags & kReallocatable) != bool(inner)) {
        return false;
      }
      *out = Located{heap, pool, outer, inner, false};
      return true;
    }
  }
  // Blocks in pages of their own are known by their header address.
  ChunkHeader* own = IsOwnBlock(below16) ? below16 : IsOwnBlock(below32) ? below32 : nullptr;
  if (!own) return false;
  const bool hasInner = own == below32;
  if (!SignValid(own) || !(own->flags & kOwnPages) || hasInner != bool(own->flags & kReallocatable)) {
    return false;
  }
  QvHeap* heap = HeapAt(HeapOf(own->flags));
  if (!heap) return false;
  *out = Located{heap, heap->PoolAt(SlotOf(own->flags)), own, hasInner ? own + 1 : nullptr, true};
  return out->pool != nullptr;
}

// The caller holds lock_, since this is a read and a write of the flags; without it, two threads
// sharing a block could lose a count.
void QvHeap::SetShare(const Located& at, std::uint32_t count) {
  at.outer->flags = (at.outer->flags & ~kShareMask) | (count << kShareShift);
  if (at.inner) at.inner->flags = at.outer->flags;
}

// Returns the new number of extra references, or -1 on failure. After two calls returning 1 and 2,
// three calls of Free return 2, 1 and 0, and the last one releases the block.
std::int32_t QvHeap::Share(void* block) {
  Located at;
  if (!Locate(block, &at) || (at.outer->flags & kFree)) {
    ReportCode(err::kInvalidArg, nullptr, block, nullptr);
    RecordError(err::kInvalidArg);
    return -1;
  }
  if (at.heap != this) return at.heap->Share(block);
  HeapLock lock(&lock_);
  const std::uint32_t count = ShareCount(at.outer->flags);
  // The count has four bits; a sixteenth extra reference has nowhere to go.
  if (count == 15) {
    RecordError(err::kOutOfRange);
    return -1;
  }
  SetShare(at, count + 1);
  return std::int32_t(count + 1);
}

void* QvHeap::Alloc(std::uint32_t size, std::uint32_t flags) { return AllocEx(size, size, flags); }

ErrorCode QvHeap::PlaceOwnPages(HeapPool* pool, std::uint32_t chunkSize, std::uint32_t userSize,
                                std::uint32_t flags, ChunkHeader** out) {
  const std::uint64_t reserved = PagesFor(chunkSize);
  // The reservation covers the whole capacity, but only the part in use is committed. With
  // 4096-byte pages, a chunk of 100,000 bytes reserves 25 pages, and a user size of 50,000 commits
  // 13 of them.
  const std::uint64_t committed = PagesFor(std::uint64_t(userSize) + kHeader + kEndMark);
  // A block of megabytes (a whole source, its text) is filled at once:
  // large pages save thousands of page faults on it, for the part of it
  // that covers whole aligned large pages.
  const std::uint64_t bytes = reserved * PagePrimitives::PageSize();
  const bool large = bytes >= kLargePage;
  auto* h = static_cast<ChunkHeader*>(large ? PagePrimitives::ReserveAligned(std::uint32_t(reserved), kLargePage)
                                            : PagePrimitives::Reserve(std::uint32_t(reserved), nullptr));
  if (!h) return err::kOutOfMemory;
  if (PagePrimitives::SetPages(h, 0, std::uint32_t(committed), true) != err::kOk) {
    PagePrimitives::Release(h);
    return err::kOutOfMemory;
  }
  if (large) PagePrimitives::AdviseLargePages(h, bytes);
  // For these blocks size and prevSize count pages, reserved and committed, whereas size of a pool
  // chunk is in bytes. Realloc and Grow tell the two apart by ownPages.
  h->size = std::uint32_t(reserved);
  h->prevSize = std::uint32_t(committed);
  h->userSize = 0;
  h->flags = Sign(h->size) | kOwnPages | (std::uint32_t(pool->slot) << kSlotShift) |
             (std::uint32_t(index_) << kHeapShift) | (flags & kReallocatable);
  // Registered once the header is complete, because Locate finds such blocks by address and then
  // reads their signature and flags.
  AddOwnBlock(h);
  *out = h;
  return err::kOk;
}

ErrorCode QvHeap::Place(std::uint32_t chunkSize, std::uint32_t userSize, std::uint32_t flags,
                        ChunkHeader** out, std::uint32_t* written) {
  const std::int32_t cls = SizeClass(chunkSize);
  // The hint is where the search begins for this size class. Earlier pools are skipped until
  // FreeLocated moves the hint back.
  HeapPool* pool = __atomic_load_n(&firstPool_[cls], __ATOMIC_ACQUIRE);
  for (;;) {
    if ((pool->flags & kPoolOwnPages) && chunkSize > pool->dataSize / 4) {
      // New pages read as zero; only the header is written.
      *written = kHeader;
      return PlaceOwnPages(pool, chunkSize, userSize, flags, out);
    }
    ErrorCode rc = PoolAllocate(pool, chunkSize, flags, out, written);
    // Other errors than lack of room end the search at once, so a damaged pool gets reported by
    // AllocEx and is not silently passed over.
    if (rc != err::kOutOfMemory) return rc;
    HeapLock lock(&lock_);
    for (std::int32_t s = pool->slot + 1; s < poolLimit_; ++s) {
      HeapPool* later = PoolAt(s);
      if (!later) continue;
      rc = PoolAllocate(later, chunkSize, flags, out, written);
      if (rc == err::kOutOfMemory) continue;
      if (rc == err::kOk) {
        // Larger classes move along with this one, as a pool that had no room for this chunk is a
        // poor start for bigger ones. Smaller classes keep their hint, since small gaps may
        // remain.
        for (std::int32_t c = cls; c < kSizeClasses; ++c) __atomic_store_n(&firstPool_[c], later, __ATOMIC_RELEASE);
      }
      return rc;
    }
    if (!(flags_ & kHeapMayGrow)) return err::kOutOfMemory;
    // A chunk that an empty pool cannot hold is not helped by another pool.
    if (std::uint64_t(chunkSize) + 64 > std::uint64_t(PagesFor(poolSize_)) * PagePrimitives::PageSize()) {
      return err::kOutOfMemory;
    }
    std::int32_t slot = 0;
    while (slot < kPoolSlots && pools_[slot]) ++slot;
    if (slot == kPoolSlots) return err::kTableFull;
    HeapText<32> name;
    // The name tells the pools of a heap apart: slot 1 of the public heap becomes "Public shared
    // heap:1".
    name.Add(name_).Add(u":").Dec(slot);
    HeapPool* added = CreatePool(poolSize_, pool->flags, slot, index_, name.Text());
    if (!added) return err::kOutOfMemory;
    __atomic_store_n(&pools_[slot], added, __ATOMIC_RELEASE);
    if (slot >= poolLimit_) __atomic_store_n(&poolLimit_, slot + 1, __ATOMIC_RELEASE);
    for (std::int32_t c = cls; c < kSizeClasses; ++c) __atomic_store_n(&firstPool_[c], added, __ATOMIC_RELEASE);
    // The next round allocates from the new pool after the lock is released, so another thread may
    // fill it first; the loop then searches and grows again.
    pool = added;
  }
}

// Capacity sets the size of the chunk and userSize the part in use. Alloc passes the same value
// for both, while Grow asks for more capacity to leave room behind the data.
void* QvHeap::AllocEx(std::uint32_t capacity, std::uint32_t userSize, std::uint32_t flags) {
  if (userSize > capacity) {
    RecordError(err::kInvalidArg);
    return nullptr;
  }
  if (!poolSize_) {
    RecordError(err::kNotOpen);
    return nullptr;
  }
  const bool reallocatable = flags & kAllocReallocatable;
  const std::uint64_t inner = reallocatable ? kHeader : 0;
  // A plain block of 100 bytes takes (100 + 35) & ~15 = 128 bytes; a reallocatable one has 16 more
  // for the inner header, (116 + 35) & ~15 = 144.
  const std::uint64_t chunk = ChunkFor(std::uint64_t(capacity) + inner);
  if (chunk > kMaxChunk) {
    RecordError(err::kOutOfMemory);
    return nullptr;
  }
  const auto user = std::uint32_t(userSize + inner);
  ChunkHeader* h = nullptr;
  std::uint32_t written = 0;
  const ErrorCode rc = Place(std::uint32_t(chunk), user, reallocatable ? kReallocatable : 0, &h, &written);
  if (rc != err::kOk) {
    // Running out of memory or pool slots is an ordinary failure and is just recorded; other codes
    // point to a damaged pool and are also reported.
    if (rc != err::kOutOfMemory && rc != err::kTableFull) {
      HeapPool* pool = __atomic_load_n(&firstPool_[SizeClass(std::uint32_t(chunk))], __ATOMIC_ACQUIRE);
      ReportCode(rc, pool, nullptr, pool ? pool->lastDamaged : nullptr);
    }
    RecordError(rc);
    return nullptr;
  }
  // From here on userSize includes the inner header, so Realloc and Grow subtract kHeader to get
  // the caller's size.
  h->userSize = user;
  WriteEndMark(h);
  AtomicIncrement(&PoolAt(SlotOf(h->flags))->chunkCount);
  if (reallocatable) {
    ChunkHeader* in = h + 1;
    in->size = capacity / 2 > 16 ? capacity / 2 : 16;  // growth reserve
    in->userSize = flags;  // remembers the zero flag for later growth
    in->prevSize = 0;
    in->flags = h->flags;
  }
  unsigned char* data = UserData(h);
  if (flags & kAllocZero) {
    // Memory never written since its pages were made is zero already.
    const std::uint32_t before = std::uint32_t(data - reinterpret_cast<unsigned char*>(h));
    // Only bytes that may have been written before need clearing. With written at 80, data at
    // offset 32 and a userSize of 100, 48 bytes are cleared; for fresh pages written is 16 and
    // nothing is.
    if (written > before) std::memset(data, 0, std::min(userSize, written - before));
  }
  return data;
}

// Null is reported as invalid and gives -1, unlike free in the C library.
std::int32_t QvHeap::Free(void* block) {
  Located at;
  if (!Locate(block, &at)) {
    ReportCode(err::kInvalidArg, nullptr, block, nullptr);
    RecordError(err::kInvalidArg);
    return -1;
  }
  return at.heap->FreeLocated(at, block);
}

// Must be called on at.heap, as Free and FreeObjectMemory do, because it takes the lock and
// changes the hints of this heap. Returns 0 when the memory is released, the old count when one
// extra reference is dropped, and -1 on failure.
std::int32_t QvHeap::FreeLocated(const Located& at, void* block) {
  ChunkHeader* h = at.outer;
  if (h->flags & kFree) {
    ReportCode(err::kWrongType, at.pool, block, h);
    RecordError(err::kWrongType);
    return -1;
  }
  {
    HeapLock lock(&lock_);
    if (const std::uint32_t count = ShareCount(h->flags)) {
      SetShare(at, count - 1);
      return std::int32_t(count);
    }
  }
  if (!EndMarkValid(h)) {
    ReportCode(err::kBadHeader, at.pool, block, h);
    RecordError(err::kBadHeader);
    return -1;
  }
  if (at.ownPages) {
    // Unregistered before the pages are released; otherwise Locate could still find the address
    // and read a header that is no longer mapped.
    RemoveOwnBlock(h);
    PagePrimitives::Release(h);
    AtomicDecrement(&at.pool->chunkCount);
    return 0;
  }
  // Read before PoolFree, because the header belongs to the pool afterwards.
  const std::uint32_t size = h->size;
  const ErrorCode rc = PoolFree(at.pool, h);
  if (rc != err::kOk) {
    ReportCode(rc, at.pool, block, at.pool->lastDamaged);
    RecordError(rc);
    return -1;
  }
  AtomicDecrement(&at.pool->chunkCount);
  // Only a later pool can stand first for a class this pool now serves.
  if (at.pool->slot + 1 >= __atomic_load_n(&poolLimit_, __ATOMIC_ACQUIRE)) return 0;
  HeapLock lock(&lock_);
  // Moves hints back so the freed space is found again. If a chunk of class 5 is freed in pool 1
  // while classes 3 to 5 start at pool 2, those go back to pool 1; class 6 stays, since this chunk
  // is too small to promise it room.
  for (std::int32_t c = SizeClass(size); c >= 0; --c) {
    if (firstPool_[c] && firstPool_[c]->slot > at.pool->slot) {
      __atomic_store_n(&firstPool_[c], at.pool, __ATOMIC_RELEASE);
    }
  }
  return 0;
}

// Here needed includes the inner header. Returning the same address means the block grew in place
// and Realloc must still set its user size and end mark; another address means AllocEx has done
// that.
void* QvHeap::Grow(const Located& at, void* block, std::uint64_t needed, std::uint32_t flags) {
  ChunkHeader* h = at.outer;
  ChunkHeader* in = at.inner;
  const std::uint32_t reserve = in->size;
  if (at.ownPages) {
    const std::uint64_t want = PagesFor(needed + reserve + kHeader + kEndMark);
    if (want <= 0xffffffffu && PagePrimitives::Extend(h, std::uint32_t(want)) == err::kOk) {
      h->size = std::uint32_t(want);
      // The signature is computed from the size, so a changed size needs a new one or Locate would
      // reject the block.
      h->flags = (h->flags & ~kSignMask) | Sign(h->size);
      in->flags = h->flags;
      return block;
    }
  } else if (PoolResize(at.pool, h, std::uint32_t(ChunkFor(needed)))) {
    in->flags = h->flags;
    return block;
  }
  // Elsewhere: a new block with room to grow, the data copied, the old block freed.
  const std::uint32_t size = std::uint32_t(needed - kHeader);
  std::uint64_t capacity = std::uint64_t(size) + reserve;
  if (ChunkFor(capacity + kHeader) > kMaxChunk) capacity = size;  // no room left to reserve
  auto* moved = static_cast<unsigned char*>(
      AllocEx(std::uint32_t(capacity), size, kAllocReallocatable | (flags & kAllocZero)));
  if (!moved) return nullptr;
  // h->userSize still holds the old size at this point, so just the old data is copied.
  std::memcpy(moved, block, h->userSize - kHeader);
  auto* movedInner = reinterpret_cast<ChunkHeader*>(moved) - 1;
  // AllocEx set a reserve from the new capacity; the old one is put back so that Realloc doubles
  // from it. The stored flags are carried over so that zeroing on growth survives the move.
  movedInner->size = reserve;
  movedInner->userSize = in->userSize;
  Free(block);
  return moved;
}

// A size of 0 keeps the block and does not free it. Shared blocks are refused because a move would
// leave the other holders with a freed address.
void* QvHeap::Realloc(void* block, std::uint32_t size, std::uint32_t flags) {
  if (!block) return AllocEx(size, size, kAllocReallocatable | (flags & kAllocZero));
  Located at;
  if (!Locate(block, &at)) {
    ReportCode(err::kInvalidArg, nullptr, block, nullptr);
    RecordError(err::kInvalidArg);
    return nullptr;
  }
  if (at.heap != this) return at.heap->Realloc(block, size, flags);
  ChunkHeader* h = at.outer;
  if (!(h->flags & kReallocatable) || (h->flags & kFree)) {
    Report(u"Detected try for reallocation of non-reallocatable block.", at.pool, block, h);
    RecordError(err::kWrongType);
    return nullptr;
  }
  if (const std::uint32_t count = ShareCount(h->flags)) {
    HeapText<96> text;
    text.Add(u"Detected try for reallocation of 'shared' memory block with ").Dec(count).Add(u" references.");
    Report(text.Text(), at.pool, block, h);
    RecordError(err::kInvalidArg);
    return nullptr;
  }
  const std::uint64_t needed = std::uint64_t(size) + kHeader;
  if (ChunkFor(needed) > kMaxChunk) {
    RecordError(err::kOutOfMemory);
    return nullptr;
  }
  ChunkHeader* in = at.inner;
  const std::uint32_t page = PagePrimitives::PageSize();
  // The old size and the zero flag are taken before Grow, which may free the block they are read
  // from.
  const std::uint32_t oldSize = h->userSize - kHeader;
  const bool zero = (flags & kAllocZero) || (in->userSize & kAllocZero);
  // A 144-byte chunk has 124 bytes after header and end mark. As needed includes the 16-byte inner
  // header, the caller can grow to 108 bytes without Grow.
  const std::uint64_t capacity =
      (at.ownPages ? std::uint64_t(h->size) * page : h->size) - kHeader - kEndMark;
  auto* data = static_cast<unsigned char*>(block);
  if (needed > capacity) {
    data = static_cast<unsigned char*>(Grow(at, block, needed, flags));
    if (!data) {
      RecordError(err::kOutOfMemory);
      return nullptr;
    }
    // The reserve doubles with every growth (half the size when it was 0).
    ChunkHeader* grown = reinterpret_cast<ChunkHeader*>(data) - 1;
    constexpr std::uint32_t kLargestReserve = 0x40000000u;
    // A block first made with 100 bytes has a reserve of 50; its first growth raises it to 100,
    // the next to 200, so repeated appending moves the data less and less often.
    grown->size = grown->size ? (grown->size < kLargestReserve ? grown->size * 2 : kLargestReserve)
                              : (size / 2 > 16 ? size / 2 : 16);
    if (data != block) {
      // Grow passes on just the zero flag of this call, so this is what clears new bytes for a
      // block that was created with the flag.
      if (zero && size > oldSize) std::memset(data + oldSize, 0, size - oldSize);
      return data;
    }
  } else if (!at.ownPages) {
    PoolResize(at.pool, h, std::uint32_t(ChunkFor(needed)));
    in->flags = h->flags;
  }
  if (at.ownPages) {
    const std::uint64_t committed = PagesFor(needed + kHeader + kEndMark);
    // Shrinking leaves committed pages as they are. If the commit fails, the user size and end
    // mark are still the old ones and the block stays usable.
    if (committed > h->prevSize) {
      if (PagePrimitives::SetPages(h, h->prevSize, std::uint32_t(committed - h->prevSize), true) != err::kOk) {
        RecordError(err::kOutOfMemory);
        return nullptr;
      }
      h->prevSize = std::uint32_t(committed);
    }
  }
  h->userSize = std::uint32_t(needed);
  WriteEndMark(h);
  if (zero && size > oldSize) std::memset(data + oldSize, 0, size - oldSize);
  return data;
}

void QvHeap::SetCaller(const char16_t* file, std::int32_t line) {
  callerFile_ = file;
  callerLine_ = line;
}

void* QvHeap::TrackedAlloc(const char16_t* file, std::int32_t line, std::uint32_t size,
                           std::uint32_t flags) {
  SetCaller(file, line);
  void* block = Alloc(size, flags);
  if (block) AddTrack(block, size, (flags & kAllocStatic) ? -line : line, file);
  SetCaller(nullptr, 0);
  return block;
}

void* QvHeap::TrackedRealloc(const char16_t* file, std::int32_t line, void* block, std::uint32_t size,
                             std::uint32_t flags) {
  if (!block) return TrackedAlloc(file, line, size, flags | kAllocReallocatable);
  SetCaller(file, line);
  if (!FindTrack(block, nullptr)) {
    Report(u"Try for reallocate block which weren't allocated or were totally damaged.", nullptr, block,
           nullptr);
    // An untracked block is neither copied nor freed here; the caller gets a new block without the
    // old contents.
    return TrackedAlloc(file, line, size, flags | kAllocReallocatable);
  }
  void* moved = Realloc(block, size, flags);
  // After a failed Realloc the record stays with the old block, which still exists.
  if (moved) UpdateTrack(block, moved, size);
  SetCaller(nullptr, 0);
  return moved;
}

std::int32_t QvHeap::TrackedFree(const char16_t* file, std::int32_t line, void* block) {
  SetCaller(file, line);
  HeapTrackRecord record;
  std::int32_t result;
  if (FindTrack(block, &record)) {
    if (record.line < 0) Report(u"Freeing static block of memory.", nullptr, block, nullptr);
    result = Free(block);
    // A positive result means that references remain, so the record is kept until the call that
    // really releases the block.
    if (result == 0) RemoveTrack(block);
  } else {
    Report(u"Try of freeing block which weren't allocated or were totally damaged.", nullptr, block, nullptr);
    result = Free(block);
  }
  SetCaller(nullptr, 0);
  return result;
}

}  // namespace qv
