/*
 * Offers raw memory operations, page management and block allocation through one static object,
 * which publishes itself in Services().memory when it is constructed. Block calls are passed to
 * the public heap and page calls to PagePrimitives, while copying, filling and comparing are done
 * here. Copy, Move, MinMax, GetInfo and the page calls record their outcome, success included, as
 * the thread's last error. Compare, the fills and the page arithmetic leave that error alone. The
 * only state kept here is the page size, read once at construction.
 */
#include "Core/base/MemoryService.h"

#include <climits>
#include <cstring>

#include "Core/base/QvHeap.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/PagePrimitives.h"

namespace qv {

namespace {
// Constructed during static initialization, so PagePrimitives::PageSize has to work that early,
// and static objects of other files cannot count on Services().memory being set yet.
MemoryService g_memoryService;
}  // namespace

MemoryService& TheMemoryService() { return g_memoryService; }

void CreateMemoryService(IComponentInfo** out) {
  // The reference is taken for the caller. Every call hands out the same object.
  g_memoryService.AddRef();
  *out = g_memoryService.Descriptor();
}

MemoryService::MemoryService() : pageSize_(PagePrimitives::PageSize()) { Services().memory = this; }

MemoryService::~MemoryService() {
  // A service that has since taken the slot is left in place.
  if (Services().memory == this) Services().memory = nullptr;
}

ErrorCode MemoryService::Start(std::int32_t) { return err::kOk; }
ErrorCode MemoryService::Stop(std::int32_t) { return err::kOk; }

ErrorCode MemoryService::GetInfo(MemoryInfo* info) {
  if (!info) return RecordError(err::kInvalidArg);
  // The caller fills in the version beforehand. It is checked before anything is written, so a
  // refused structure stays as it was.
  if (!VersionSupported(info->version)) return RecordError(err::kBadVersion);
  for (std::uint32_t& r : info->reserved) r = 0;
  info->pageSize = pageSize_;
  return RecordError(err::kOk);
}

// Null pointers and a zero length count as equal. The words are loaded with memcpy, so neither
// side needs to be aligned.
std::int32_t MemoryService::Compare(const void* a, const void* b, std::uint32_t n) {
  if (!a || !b || n == 0) return 0;
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  std::uint32_t i = 0;
  // Skip equal words; the differing byte is then found one at a time.
  while (n - i >= 8) {
    std::uint64_t u, v;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    if (u != v) break;
    i += 8;
  }
  for (; i < n; ++i) {
    // Bytes are compared as signed, unlike memcmp: 0x80 against 0x7f gives -128 - 127 = -255, so
    // 0x80 sorts first.
    if (x[i] != y[i]) return std::int32_t(static_cast<signed char>(x[i])) - static_cast<signed char>(y[i]);
  }
  return 0;
}

// Null is refused even when n is 0. The ranges must not overlap, as memcpy does not allow it; Move
// handles that case.
void* MemoryService::Copy(void* dst, const void* src, std::uint32_t n) {
  if (!dst || !src) {
    RecordError(err::kInvalidArg);
    return nullptr;
  }
  if (n) std::memcpy(dst, src, n);
  RecordError(err::kOk);
  return dst;
}

void* MemoryService::Move(void* dst, const void* src, std::uint32_t n) {
  if (!dst || !src) {
    RecordError(err::kInvalidArg);
    return nullptr;
  }
  // A destination inside the source range is copied from the end backwards.
  if (n) std::memmove(dst, src, n);
  RecordError(err::kOk);
  return dst;
}

void* MemoryService::Zero(void* p, std::uint32_t n) {
  if (p && n) std::memset(p, 0, n);
  return p;
}

void* MemoryService::Fill8(void* p, std::uint32_t n, std::uint8_t value) {
  if (p && n) std::memset(p, value, n);
  return p;
}

namespace {
// The count is in elements, not bytes: four 32-bit values fill 16 bytes. Writing through memcpy
// lets p have any alignment, and a null p is returned untouched.
template <class T>
void* FillWith(void* p, std::uint32_t count, T value) {
  auto* out = static_cast<unsigned char*>(p);
  for (std::uint32_t i = 0; p && i < count; ++i) std::memcpy(out + std::size_t(i) * sizeof(T), &value, sizeof(T));
  return p;
}
}  // namespace

void* MemoryService::Fill16(void* p, std::uint32_t count, std::uint16_t value) { return FillWith(p, count, value); }
void* MemoryService::Fill32(void* p, std::uint32_t count, std::uint32_t value) { return FillWith(p, count, value); }
void* MemoryService::Fill64(void* p, std::uint32_t count, std::uint32_t low, std::uint32_t high) {
  // A low of 1 and a high of 2 give the value 0x200000001.
  return FillWith(p, count, std::uint64_t(high) << 32 | low);
}
void* MemoryService::FillPtr(void* p, std::uint32_t count, const void* value) { return FillWith(p, count, value); }

ErrorCode MemoryService::MinMax(const std::int32_t* values, std::uint32_t count, std::int32_t* min,
                                std::int32_t* max) {
  if (!values || !min || !max) return RecordError(err::kInvalidArg);
  // Starting from the opposite extremes lets the first value set both results. With a count of 0
  // they are returned as they are, min INT_MAX and max INT_MIN, and the call still succeeds.
  std::int32_t lo = INT_MAX, hi = INT_MIN;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (values[i] < lo) lo = values[i];
    if (values[i] > hi) hi = values[i];
  }
  *min = lo;
  *max = hi;
  return RecordError(err::kOk);
}

// This and the block calls below hand back the public heap's answer unchanged and record nothing
// themselves.
std::int32_t MemoryService::Share(void* block) { return PublicHeap()->Share(block); }
void* MemoryService::Alloc(std::uint32_t size, std::uint32_t flags) { return PublicHeap()->Alloc(size, flags); }
void* MemoryService::Realloc(void* block, std::uint32_t size, std::uint32_t flags) {
  return PublicHeap()->Realloc(block, size, flags);
}
std::int32_t MemoryService::Free(void* block) { return PublicHeap()->Free(block); }
void* MemoryService::TrackedAlloc(const char16_t* file, std::int32_t line, std::uint32_t size,
                                  std::uint32_t flags) {
  return PublicHeap()->TrackedAlloc(file, line, size, flags);
}
void* MemoryService::TrackedRealloc(const char16_t* file, std::int32_t line, void* block, std::uint32_t size,
                                    std::uint32_t flags) {
  return PublicHeap()->TrackedRealloc(file, line, block, size, flags);
}
std::int32_t MemoryService::TrackedFree(const char16_t* file, std::int32_t line, void* block) {
  return PublicHeap()->TrackedFree(file, line, block);
}

void* MemoryService::ReservePages(std::uint32_t pages, void* hint) {
  if (pages == 0) {
    RecordError(err::kInvalidArg);
    return nullptr;
  }
  void* base = PagePrimitives::Reserve(pages, hint);
  RecordError(base ? err::kOk : err::kSystem);
  return base;
}

ErrorCode MemoryService::ReleasePages(void* base, std::uint32_t pages) {
  // Tested before the page count, so releasing null succeeds even with 0 pages. The count is
  // otherwise unused: the release goes by the base alone.
  if (!base) return RecordError(err::kOk);
  if (pages == 0) return RecordError(err::kInvalidArg);
  return RecordError(PagePrimitives::Release(base));
}

// The range is counted in pages from base, so a first of 1 skips one page. Any nonzero commit
// means commit.
ErrorCode MemoryService::CommitPages(void* base, std::uint32_t first, std::uint32_t count, std::int32_t commit) {
  if (!base || count == 0) return RecordError(err::kInvalidArg);
  return RecordError(PagePrimitives::SetPages(base, first, count, commit != 0));
}

ErrorCode MemoryService::ProtectPages(void* base, std::uint32_t first, std::uint32_t count, std::uint32_t bits) {
  if (!base || count == 0) return RecordError(err::kInvalidArg);
  return RecordError(PagePrimitives::Protect(base, first, count, bits));
}

std::uint32_t MemoryService::PagesFor(std::uint32_t bytes) {
  // Rounds up, in 64 bits so that sizes near 4 GB do not wrap. With 4096-byte pages, 4097 bytes
  // need 2 pages here, while PagesIn counts 1 full page.
  return std::uint32_t((std::uint64_t(bytes) + pageSize_ - 1) / pageSize_);
}
std::uint32_t MemoryService::PagesIn(std::uint32_t bytes) { return bytes / pageSize_; }
std::uint32_t MemoryService::BytesFor(std::uint32_t pages) {
  const std::uint64_t bytes = std::uint64_t(pages) * pageSize_;
  // Saturates instead of wrapping to a small size: 0x100000 pages of 4096 bytes are 2^32 bytes and
  // give 0xffffffff, which is not a whole number of pages.
  return bytes > 0xffffffffu ? 0xffffffffu : std::uint32_t(bytes);
}
std::uint32_t MemoryService::PageSize() { return pageSize_; }

}  // namespace qv
