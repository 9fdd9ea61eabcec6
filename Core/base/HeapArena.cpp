/*
 * Keeps the state shared by the heaps in one arena with pages of its own: the heap table, the
 * allocation records and the set of blocks that have their own pages. CreateArena must come first;
 * without an arena the other functions do nothing or report failure. The records and the set are
 * used under the arena's lock, whereas heap slots are also read and written without it, by atomic
 * operations.
 */
#include "Core/base/HeapArena.h"

#include <new>

#include "Core/platform/BoundedCopy.h"
#include "Core/platform/PagePrimitives.h"

namespace qv::heap {

namespace {

HeapArena* g_arena = nullptr;

class ArenaLock {
 public:
  explicit ArenaLock(HeapArena* arena) : arena_(arena) { SpinLock::Acquire(&arena_->lock); }
  ~ArenaLock() { SpinLock::Release(&arena_->lock); }
  ArenaLock(const ArenaLock&) = delete;
  ArenaLock& operator=(const ArenaLock&) = delete;

 private:
  HeapArena* arena_;
};

// Rounds up to whole pages, in 64 bits so that the product cannot overflow. With 64-bit pointers a
// record takes 200 bytes, so 256 records need 51200 bytes, or 13 pages of 4096.
std::uint32_t TrackPages(std::int32_t capacity) {
  const std::uint64_t bytes = std::uint64_t(capacity) * sizeof(HeapTrackRecord);
  const std::uint32_t page = PagePrimitives::PageSize();
  return std::uint32_t((bytes + page - 1) / page);
}

HeapTrackRecord* NewTrackTable(std::int32_t capacity) {
  const std::uint32_t pages = TrackPages(capacity);
  void* base = PagePrimitives::Reserve(pages, nullptr);
  if (!base) return nullptr;
  if (PagePrimitives::SetPages(base, 0, pages, true) != err::kOk) {
    PagePrimitives::Release(base);
    return nullptr;
  }
  return static_cast<HeapTrackRecord*>(base);  // fresh pages read as zero: every record free
}

// Index of the record for block, -1 when none. Caller holds the lock.
std::int32_t FindIndex(HeapArena* arena, const void* block) {
  for (std::int32_t i = 0; i < arena->trackCapacity; ++i) {
    if (arena->tracks[i].block == block) return i;
  }
  return -1;
}

}  // namespace

HeapArena* Arena() { return g_arena; }

ErrorCode CreateArena() {
  if (g_arena) return err::kAlreadyInitialised;
  const std::uint32_t page = PagePrimitives::PageSize();
  void* base = PagePrimitives::Reserve(4, nullptr);
  if (!base) return err::kOutOfMemory;
  // Of the four reserved pages only 1 and 2 are committed; 0 and 3 stay uncommitted on either side
  // of the arena.
  if (PagePrimitives::SetPages(base, 1, 2, true) != err::kOk) {
    PagePrimitives::Release(base);
    return err::kOutOfMemory;
  }
  static_assert(sizeof(HeapArena) < 2 * 4096);
  auto* arena = new (static_cast<unsigned char*>(base) + page) HeapArena{};
  arena->reservation = base;
  arena->pageCount = 4;
  arena->pageSize = page;
  arena->pageShift = PagePrimitives::PageShift();
  SpinLock::Init(&arena->lock, 0);
  g_arena = arena;
  return err::kOk;
}

void DestroyArena() {
  HeapArena* arena = g_arena;
  if (!arena) return;
  g_arena = nullptr;
  if (arena->tracks) PagePrimitives::Release(arena->tracks);
  SpinLock::Destroy(&arena->lock);
  // Read before the destructor runs, because the field belongs to the object being ended and lies
  // within the very pages released next.
  void* base = arena->reservation;
  arena->~HeapArena();
  PagePrimitives::Release(base);
}

void SetHeap(std::int32_t index, QvHeap* heap) {
  if (g_arena && index >= 0 && index < kHeapSlots) __atomic_store_n(&g_arena->heaps[index], heap, __ATOMIC_RELEASE);
}

std::int32_t TakeHeapIndex(QvHeap* heap) {
  if (!g_arena) return -1;
  // Search and store stay under one lock, or two callers could take the same free slot.
  ArenaLock lock(g_arena);
  for (std::int32_t i = 2; i < kHeapSlots; ++i) {
    if (!g_arena->heaps[i]) {
      __atomic_store_n(&g_arena->heaps[i], heap, __ATOMIC_RELEASE);
      return i;
    }
  }
  return -1;
}

QvHeap* HeapAt(std::int32_t index) {
  if (!g_arena || index < 0 || index >= kHeapSlots) return nullptr;
  // Pairs with the release stores, so whoever sees a heap here also sees what was written to it
  // before it was entered.
  return __atomic_load_n(&g_arena->heaps[index], __ATOMIC_ACQUIRE);
}

ErrorCode AddTrack(void* block, std::uint32_t size, std::int32_t line, const char16_t* file) {
  HeapArena* arena = g_arena;
  if (!arena) return err::kNotOpen;
  ArenaLock lock(arena);
  // RemoveTrack lowers the hint to a record it frees, so the search need not begin at 0. Reaching
  // the capacity means growing the table, from 256 records to 512 and so on.
  std::int32_t i = arena->trackHint;
  while (i < arena->trackCapacity && arena->tracks[i].block) ++i;
  if (i == arena->trackCapacity) {
    const std::int32_t capacity = arena->trackCapacity ? arena->trackCapacity * 2 : 256;
    HeapTrackRecord* table = NewTrackTable(capacity);
    if (!table) return err::kOutOfMemory;
    // Copied before the old table goes; when no new one could be had, the return above left the
    // old one as it was.
    for (std::int32_t k = 0; k < arena->trackCapacity; ++k) table[k] = arena->tracks[k];
    if (arena->tracks) PagePrimitives::Release(arena->tracks);
    arena->tracks = table;
    arena->trackCapacity = capacity;
  }
  HeapTrackRecord& r = arena->tracks[i];
  r.block = block;
  r.size = size;
  r.line = line;
  BoundedCopy(r.file, 90, file);
  arena->trackHint = i + 1;
  return err::kOk;
}

bool FindTrack(const void* block, HeapTrackRecord* out) {
  HeapArena* arena = g_arena;
  if (!arena || !block) return false;
  ArenaLock lock(arena);
  const std::int32_t i = FindIndex(arena, block);
  if (i < 0) return false;
  if (out) *out = arena->tracks[i];
  return true;
}

void UpdateTrack(const void* oldBlock, void* newBlock, std::uint32_t size) {
  HeapArena* arena = g_arena;
  if (!arena || !oldBlock) return;
  ArenaLock lock(arena);
  const std::int32_t i = FindIndex(arena, oldBlock);
  if (i < 0) return;
  // The line and file recorded by AddTrack are kept.
  arena->tracks[i].block = newBlock;
  arena->tracks[i].size = size;
}

void RemoveTrack(const void* block) {
  HeapArena* arena = g_arena;
  if (!arena || !block) return;
  ArenaLock lock(arena);
  const std::int32_t i = FindIndex(arena, block);
  if (i < 0) return;
  arena->tracks[i] = HeapTrackRecord{};
  if (i < arena->trackHint) arena->trackHint = i;
}

void AddOwnBlock(const ChunkHeader* header) {
  if (!g_arena) return;
  ArenaLock lock(g_arena);
  g_arena->ownBlocks.insert(reinterpret_cast<std::uintptr_t>(header));
}

void RemoveOwnBlock(const ChunkHeader* header) {
  if (!g_arena) return;
  ArenaLock lock(g_arena);
  g_arena->ownBlocks.erase(reinterpret_cast<std::uintptr_t>(header));
}

// Looks up the address only and never reads through it, so header need not point to a real chunk.
bool IsOwnBlock(const ChunkHeader* header) {
  if (!g_arena) return false;
  ArenaLock lock(g_arena);
  return g_arena->ownBlocks.count(reinterpret_cast<std::uintptr_t>(header)) != 0;
}

void ReleaseOwnBlocks(std::int32_t heapIndex) {
  if (!g_arena) return;
  ArenaLock lock(g_arena);
  auto& blocks = g_arena->ownBlocks;
  for (auto it = blocks.begin(); it != blocks.end();) {
    auto* header = reinterpret_cast<ChunkHeader*>(*it);
    if (HeapOf(header->flags) == heapIndex) {
      PagePrimitives::Release(header);
      // The set holds addresses as numbers, so erasing the entry does not touch the released
      // header; its flags had to be read before the release.
      it = blocks.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace qv::heap
