// Chunk headers, end marks, size classes and pools of the debug heap.
#pragma once

#include <cstdint>
#include <cstring>

#include "Core/interfaces/QvTypes.h"
#include "Core/platform/SpinLock.h"

namespace qv::heap {

// 16 bytes in front of every chunk.
struct ChunkHeader {
  std::uint32_t size;      // whole chunk, a multiple of 16; own pages: reserved pages
  std::uint32_t userSize;  // the end mark follows this many bytes of data
  std::uint32_t prevSize;  // own pages: committed pages
  std::uint32_t flags;
};
static_assert(sizeof(ChunkHeader) == 16);

constexpr std::uint32_t kSignMask = 0xf0f0000fu;
constexpr std::uint32_t kSignXor = 0xa050000au;
constexpr std::uint32_t kShareShift = 4;
constexpr std::uint32_t kShareMask = 0xf0u;
constexpr std::uint32_t kFence = 0x100;
constexpr std::uint32_t kFree = 0x200;
constexpr std::uint32_t kReallocatable = 0x400;
constexpr std::uint32_t kOwnPages = 0x800;
constexpr std::uint32_t kSlotShift = 12;
constexpr std::uint32_t kSlotMask = 0xff000u;
constexpr std::uint32_t kHeapShift = 24;
constexpr std::uint32_t kHeapMask = 0x0f000000u;

constexpr std::uint32_t kHeader = 16;
constexpr std::uint32_t kEndMark = 4;
constexpr std::int32_t kPoolSlots = 256;
constexpr std::int32_t kSizeClasses = 32;
constexpr std::int32_t kHeapSlots = 16;  // what the 4-bit heap index can name
constexpr std::uint32_t kPoolOwnPages = 2;
// Chunk sizes beyond this are refused before any arithmetic can overflow.
constexpr std::uint64_t kMaxChunk = 0x7fff0000u;

inline std::uint32_t Sign(std::uint32_t size) { return (size & kSignMask) ^ kSignXor; }
inline bool SignValid(const ChunkHeader* h) { return ((h->flags ^ h->size) & kSignMask) == kSignXor; }
inline std::uint32_t FenceFlags() { return Sign(16) | kFence; }
inline std::uint32_t ShareCount(std::uint32_t flags) { return (flags & kShareMask) >> kShareShift; }
inline std::int32_t SlotOf(std::uint32_t flags) { return std::int32_t((flags & kSlotMask) >> kSlotShift); }
inline std::int32_t HeapOf(std::uint32_t flags) { return std::int32_t((flags & kHeapMask) >> kHeapShift); }

inline std::uint32_t EndMarkValue(const ChunkHeader* h) {
  return std::uint32_t(reinterpret_cast<std::uintptr_t>(h)) ^ (h->flags & kSignMask);
}
inline unsigned char* EndMarkAddress(ChunkHeader* h) {
  return reinterpret_cast<unsigned char*>(h) + kHeader + h->userSize;
}
// Stored byte by byte: the mark is not aligned.
inline void WriteEndMark(ChunkHeader* h) {
  const std::uint32_t v = EndMarkValue(h);
  std::memcpy(EndMarkAddress(h), &v, 4);
}
inline bool EndMarkValid(ChunkHeader* h) {
  std::uint32_t v;
  std::memcpy(&v, EndMarkAddress(h), 4);
  return v == EndMarkValue(h);
}

// The size class of a chunk size: the first row whose bound the size does
// not exceed. Rows 8 and 24 have no bound and receive no sizes.
std::int32_t SizeClass(std::uint32_t size);

// One pool: a reservation whose header pages hold this record and the
// commit bitmap, and whose data pages hold the chunks.
struct HeapPool {
  std::uint32_t flags;  // kPoolOwnPages
  std::int32_t slot;
  std::int32_t chunkCount;  // changed atomically
  SpinLock lock;
  std::uint32_t dataSize;
  std::uint32_t dataPages;
  std::uint32_t firstDataPage;
  std::uint32_t reservedPages;
  std::uint32_t pageShift;  // base-2 logarithm of the page size
  unsigned char* base;
  unsigned char* dataStart;
  unsigned char* bitmap;  // one bit per data page, set when committed
  char16_t name[32];
  ChunkHeader* lastDamaged;  // for reports
  // Free chunks by size class, linked through their first 16 data bytes, so
  // a search visits free chunks only.
  ChunkHeader* freeLists[kSizeClasses];
  std::uint32_t freeMask;  // bit c: list c is not empty
  std::int32_t heapIndex;
  // No byte from here up to the end sentinel has been written since the
  // pool was made: such memory reads as zero and needs no clearing.
  unsigned char* fresh;
};

// Reserves and lays out a pool; null when the address space is refused.
HeapPool* CreatePool(std::uint32_t poolSize, std::uint32_t poolFlags, std::int32_t slot,
                     std::int32_t heapIndex, const char16_t* name);
void DestroyPool(HeapPool* pool);

inline bool InData(const HeapPool* pool, const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return b >= pool->dataStart && b < pool->dataStart + pool->dataSize;
}
// True when the page that holds p is committed.
inline bool PageCommitted(const HeapPool* pool, const void* p) {
  if (!InData(pool, p)) return false;
  const std::uint64_t index =
      std::uint64_t(static_cast<const unsigned char*>(p) - pool->dataStart) >> pool->pageShift;
  return pool->bitmap[index / 8] & (1u << (index % 8));
}
// Commits the data pages covering [p, p + bytes); 0 or the primitive's error.
ErrorCode CommitRange(HeapPool* pool, const void* p, std::uint64_t bytes);

inline ChunkHeader* FirstChunk(HeapPool* pool) { return reinterpret_cast<ChunkHeader*>(pool->dataStart); }
inline ChunkHeader* NextChunk(ChunkHeader* h) {
  return reinterpret_cast<ChunkHeader*>(reinterpret_cast<unsigned char*>(h) + h->size);
}
// A header that can be walked past: signed, size sane and inside the data.
bool WalkableChunk(const HeapPool* pool, const ChunkHeader* h);

// Bounded best fit over the free lists (the request's class first, then the
// first higher class that has a fitting chunk), and split, under the pool's lock. 0 with *out set;
// err::kOutOfMemory when no chunk fits; err::kDamaged (pool->lastDamaged set).
// *written: how many bytes from the chunk's start may hold old data; the
// rest of the chunk reads as zero.
ErrorCode PoolAllocate(HeapPool* pool, std::uint32_t chunkSize, std::uint32_t flags, ChunkHeader** out,
                       std::uint32_t* written);
// Frees an unshared pool chunk whose end mark was checked: merges with free
// neighbours. err::kWrongType when already free, err::kDamaged for a bad neighbour.
ErrorCode PoolFree(HeapPool* pool, ChunkHeader* h);
// Grows a chunk in place into the free chunk after it, or shrinks it giving
// back a tail; true when the chunk now has chunkSize bytes (or more, when the
// rest was too small to split off).
bool PoolResize(HeapPool* pool, ChunkHeader* h, std::uint32_t chunkSize);
// Walks every chunk; 0, or the first failure (damaged chunk in *bad).
ErrorCode PoolCheck(HeapPool* pool, ChunkHeader** bad);

}  // namespace qv::heap
