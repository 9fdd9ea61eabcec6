// Small helpers shared by the storage classes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/interfaces/IStreams.h"
#include "Core/interfaces/QvTypes.h"

namespace qv::storage {

// Blocks of the internal heap. Alloc zero-fills; Grow zero-fills the bytes
// past oldSize. Both answer null when the heap refuses.
void* Alloc(std::size_t size);
// For a block the caller fills whole at once: not cleared first.
void* AllocUncleared(std::size_t size);
void* Grow(void* block, std::size_t oldSize, std::size_t newSize);
void Free(void* block);
// One more reference on a heap block (freed once per reference); -1 when
// the block is not from the internal heap.
std::int32_t Share(void* block);

// 0 when `have` grants `want`, else err::kAccessDenied: write needs write,
// read needs read, the third right alone needs read or the third right.
ErrorCode CheckAccess(AccessMode have, AccessMode want);

// Resolves the "write when allowed" request bit of `want` against `have`.
AccessMode MapAccess(AccessMode have, AccessMode want);

// Moves `position` to `offset` from the origin (seek::kStart, kCurrent or
// kEnd) inside the window [start, end] of a file. Before the window is
// err::kInvalidArg; past its end the position stops at the end and
// err::kSystem is answered.
ErrorCode SeekInWindow(std::int32_t& position, std::int32_t start, std::int32_t end, std::int32_t offset,
                       std::int32_t origin);

// The current UTC time, from the time service once it exists.
TimeValue NowUtc();

}  // namespace qv::storage
