// Page-level virtual memory over mmap/mprotect/munmap. Every reservation is
// noted in a registry, so a range outside one is refused as the system
// would refuse it.
#pragma once

#include <cstdint>

#include "Core/interfaces/QvTypes.h"

namespace qv::PagePrimitives {

std::uint32_t PageSize();
// Base-2 logarithm of the page size.
std::uint32_t PageShift();
// A new reservation of `pages` pages with no access; null when refused.
void* Reserve(std::uint32_t pages, void* hint);
// A new reservation of `pages` pages that starts at a multiple of
// `alignment` bytes (a power of two, at least a page); null when refused.
void* ReserveAligned(std::uint32_t pages, std::uint64_t alignment);
// Releases the whole reservation that starts at base.
ErrorCode Release(void* base);
// Commits (read and write) or returns to reserved, no access, the pages
// [first, first + count) of the reservation at base.
ErrorCode SetPages(void* base, std::uint32_t first, std::uint32_t count, bool commit);
// Protection bits: 1 read, 2 write, 4 execute, 8 no access; 0 is refused.
ErrorCode Protect(void* base, std::uint32_t first, std::uint32_t count, std::uint32_t bits);
// Grows the reservation at base to `pages` pages in place; err::kOutOfMemory
// when the address space behind it is taken.
ErrorCode Extend(void* base, std::uint32_t pages);
// Pages of the reservation at base, 0 when base starts none.
std::uint32_t ReservedPages(const void* base);
// Asks for large pages behind [base, base + bytes): a range that is filled
// at once then costs a fault per large page instead of one per page.
void AdviseLargePages(void* base, std::uint64_t bytes);

}  // namespace qv::PagePrimitives
