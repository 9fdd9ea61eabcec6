// The process-wide arena of the heaps: the table of heaps by index, the
// tracked allocations and the blocks that live in pages of their own.
#pragma once

#include <cstdint>
#include <set>

#include "Core/base/HeapChunks.h"
#include "Core/platform/SpinLock.h"

namespace qv {
class QvHeap;
}

namespace qv::heap {

// One tracked allocation; a record whose block is null is free.
struct HeapTrackRecord {
  void* block;
  std::uint32_t size;
  std::int32_t line;  // negative for a block allocated with the static flag
  char16_t file[90];
};

struct HeapArena {
  void* reservation;
  std::uint32_t pageCount;
  std::uint32_t pageSize;
  std::uint32_t pageShift;
  HeapTrackRecord* tracks;  // pages of their own, so tracking never re-enters a heap
  std::int32_t trackCapacity;
  std::int32_t trackHint;  // the lowest index that may be free
  SpinLock lock;           // guards the tracking table and the own-pages set
  QvHeap* heaps[kHeapSlots];
  std::set<std::uintptr_t> ownBlocks;  // headers of blocks in pages of their own
};

// Null before CreateArena and after DestroyArena.
HeapArena* Arena();
ErrorCode CreateArena();
void DestroyArena();

// Heap table. TakeHeapIndex gives a heap made by class id a free index above
// the two static heaps; -1 when none is left.
void SetHeap(std::int32_t index, QvHeap* heap);
std::int32_t TakeHeapIndex(QvHeap* heap);
QvHeap* HeapAt(std::int32_t index);

// Tracking records.
ErrorCode AddTrack(void* block, std::uint32_t size, std::int32_t line, const char16_t* file);
// The record of a block, copied out; false when none.
bool FindTrack(const void* block, HeapTrackRecord* out);
void UpdateTrack(const void* oldBlock, void* newBlock, std::uint32_t size);
void RemoveTrack(const void* block);

// Blocks in pages of their own.
void AddOwnBlock(const ChunkHeader* header);
void RemoveOwnBlock(const ChunkHeader* header);
bool IsOwnBlock(const ChunkHeader* header);
// Releases every own-pages block of a heap (its Destroy).
void ReleaseOwnBlocks(std::int32_t heapIndex);

}  // namespace qv::heap
