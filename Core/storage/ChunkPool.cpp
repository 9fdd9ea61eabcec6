/*
 * Hands out slices rounded up to 8 bytes from blocks that are allocated on first need and stay
 * until everything is released together. Alloc looks for room in the existing blocks first, then
 * creates the smallest absent block that is big enough. The offsets in used_ only grow until
 * FreeAll resets them, so pointers handed out end with FreeAll or the destructor.
 */
#include "Core/storage/ChunkPool.h"
#include "Core/base/QvObject.h"

#include <cstring>

#include "Core/storage/StorageSupport.h"

namespace qv {

ChunkPool::~ChunkPool() { FreeAll(); }

void ChunkPool::FreeAll() {
  for (std::int32_t i = 0; i < kBlocks; ++i) {
    storage::Free(blocks_[i]);
    blocks_[i] = nullptr;
    used_[i] = 0;
  }
}

void* ChunkPool::Alloc(std::int32_t size, const void* source) {
  if (size <= 0) return nullptr;
  const std::int64_t rounded = (static_cast<std::int64_t>(size) + 7) / 8 * 8;
  std::int32_t chosen = -1;
  // The comparison is strict, so the request must leave room over: 4096 bytes skip block 0 and go
  // to block 1.
  for (std::int32_t i = 0; i < kBlocks && chosen < 0; ++i)
    if (blocks_[i] && BlockSize(i) - used_[i] > rounded) chosen = i;
  if (chosen < 0) {
    for (std::int32_t i = 0; i < kBlocks && chosen < 0; ++i) {
      if (blocks_[i] || BlockSize(i) <= rounded) continue;
      blocks_[i] = static_cast<std::uint8_t*>(storage::Alloc(static_cast<std::size_t>(BlockSize(i))));
      if (!blocks_[i]) return nullptr;
      chosen = i;
    }
  }
  if (chosen < 0) return nullptr;
  std::uint8_t* result = blocks_[chosen] + used_[chosen];
  if (source) std::memcpy(result, source, static_cast<std::size_t>(size));
  used_[chosen] += rounded;
  return result;
}

std::int32_t ChunkPool::Owns(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  for (std::int32_t i = 0; i < kBlocks; ++i) {
    const auto start = reinterpret_cast<std::uintptr_t>(blocks_[i]);
    if (blocks_[i] && a >= start && a - start < static_cast<std::uintptr_t>(BlockSize(i))) return 1;
  }
  return 0;
}

void CreateChunkPool(IComponentInfo** out) { *out = NewObject<ChunkPool>(); }

}  // namespace qv
