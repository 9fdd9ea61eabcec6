/*
 * Gives the storage classes memory blocks, access checks, window seeks and the time. Blocks can
 * come from the internal heap or the C library, depending on when they were made, so growing and
 * freeing ask which one owns the block. The access and seek helpers keep no state and work on
 * their arguments alone.
 */
#include "Core/storage/StorageSupport.h"

#include <cstdlib>
#include <cstring>

#include "Core/base/QvHeap.h"
#include "Core/interfaces/ITimeService.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/PlatformLayer.h"

namespace qv::storage {

namespace {
constexpr std::size_t kLargestBlock = 0x7fff0000u;
constexpr std::uint32_t kBlockFlags = kAllocZero | kAllocReallocatable;
}  // namespace

// Blocks come from the internal heap once it is started, and from the C
// library before (or after) that, like object memory.
void* Alloc(std::size_t size) {
  // Sizes are checked before the cast to 32 bits, so a huge request fails instead of being cut
  // short.
  if (size > kLargestBlock) return nullptr;
  // At least one byte is asked for, because calloc may answer null for zero and that would look
  // like a failure.
  if (!HeapsStarted()) return std::calloc(1, size ? size : 1);
  return InternalHeap()->Alloc(static_cast<std::uint32_t>(size), kBlockFlags);
}

void* AllocUncleared(std::size_t size) {
  if (size > kLargestBlock) return nullptr;
  if (!HeapsStarted()) return std::malloc(size ? size : 1);
  return InternalHeap()->Alloc(static_cast<std::uint32_t>(size), kBlockFlags & ~kAllocZero);
}

void* Grow(void* block, std::size_t oldSize, std::size_t newSize) {
  if (newSize > kLargestBlock) return nullptr;
  if (!block) return Alloc(newSize);
  // The owner decides, not HeapsStarted: a block made before the heap started still belongs to the
  // C library.
  void* p = HeapOwns(block) ? InternalHeap()->Realloc(block, static_cast<std::uint32_t>(newSize), kBlockFlags)
                            : std::realloc(block, newSize ? newSize : 1);
  // realloc leaves new bytes undefined. oldSize must be the true old size, as a smaller one would
  // clear live data.
  if (p && newSize > oldSize) std::memset(static_cast<char*>(p) + oldSize, 0, newSize - oldSize);
  return p;
}

void Free(void* block) {
  if (!block) return;
  if (HeapOwns(block)) InternalHeap()->Free(block);
  else std::free(block);
}

std::int32_t Share(void* block) {
  return block && HeapOwns(block) ? InternalHeap()->Share(block) : -1;
}

ErrorCode CheckAccess(AccessMode have, AccessMode want) {
  if ((want & access::kWrite) && !(have & access::kWrite)) return err::kAccessDenied;
  if ((want & access::kRead) && !(have & access::kRead)) return err::kAccessDenied;
  // Wanting read together with the third right is settled by the read test above.
  if ((want & access::kThird) && !(want & access::kRead) &&
      !(have & (access::kRead | access::kThird)))
    return err::kAccessDenied;
  return err::kOk;
}

AccessMode MapAccess(AccessMode have, AccessMode want) {
  constexpr AccessMode kWriteIfAllowed = 0x10000;
  if (want & kWriteIfAllowed) {
    // The request bit is removed either way, so without write permission the caller just gets the
    // rest of what it asked for.
    want &= ~kWriteIfAllowed;
    if (have & access::kWrite) want |= access::kWrite;
  }
  return want;
}

ErrorCode SeekInWindow(std::int32_t& position, std::int32_t start, std::int32_t end, std::int32_t offset,
                       std::int32_t origin) {
  // Added up in 64 bits, so large offsets cannot wrap. With a window of 100 to 200, offset -30
  // from the end gives 170, and +5 stops at 200 with kSystem.
  std::int64_t target = offset;
  switch (origin) {
    case seek::kStart: target += start; break;
    case seek::kCurrent: target += position; break;
    case seek::kEnd: target += end; break;
    default: return err::kInvalidArg;
  }
  // The position is left unchanged here, unlike past the end.
  if (target < start) return err::kInvalidArg;
  if (target > end) {
    position = end;
    return err::kSystem;
  }
  position = static_cast<std::int32_t>(target);
  return err::kOk;
}

TimeValue NowUtc() {
  ITimeService* time = Services().time;
  return time ? time->GetTime(timezone::kUtc) : PlatformLayer::SystemTime();
}

}  // namespace qv::storage
