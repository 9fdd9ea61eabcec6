// The memory service: byte-block operations, the public heap's allocation
// operations and page-level virtual memory.
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

constexpr ClassId kIidMemoryService = 0x8149177be74bc563ULL;
constexpr ClassId kClsMemoryService = kIidMemoryService;

// Filled by GetInfo; callers zero it and set the version.
struct MemoryInfo {
  std::uint32_t version;
  std::uint32_t reserved[5];
  std::uint32_t pageSize;
};

// Page-protection bits of ProtectPages.
constexpr std::uint32_t kPageRead = 1;
constexpr std::uint32_t kPageWrite = 2;
constexpr std::uint32_t kPageExecute = 4;
constexpr std::uint32_t kPageNoAccess = 8;

// Sizes are in bytes unless a count of elements is named. Alloc flags are
// the heap's (QvHeap.h).
struct IMemoryService : IQvObject {
  static constexpr ClassId kIid = kIidMemoryService;
  virtual ErrorCode GetInfo(MemoryInfo* info) = 0;
  // Difference of the first differing bytes taken as signed 8-bit values.
  virtual std::int32_t Compare(const void* a, const void* b, std::uint32_t n) = 0;
  // Copy and Move return dst, or null (error recorded) for a null pointer.
  virtual void* Copy(void* dst, const void* src, std::uint32_t n) = 0;
  virtual void* Move(void* dst, const void* src, std::uint32_t n) = 0;
  virtual void* Zero(void* p, std::uint32_t n) = 0;
  virtual void* Fill8(void* p, std::uint32_t n, std::uint8_t value) = 0;
  virtual void* Fill16(void* p, std::uint32_t count, std::uint16_t value) = 0;
  virtual void* Fill32(void* p, std::uint32_t count, std::uint32_t value) = 0;
  virtual void* Fill64(void* p, std::uint32_t count, std::uint32_t low, std::uint32_t high) = 0;
  // Fills pointer-sized values.
  virtual void* FillPtr(void* p, std::uint32_t count, const void* value) = 0;
  virtual ErrorCode MinMax(const std::int32_t* values, std::uint32_t count, std::int32_t* min,
                           std::int32_t* max) = 0;
  virtual std::int32_t Share(void* block) = 0;
  virtual void* Alloc(std::uint32_t size, std::uint32_t flags) = 0;
  virtual void* Realloc(void* block, std::uint32_t size, std::uint32_t flags) = 0;
  virtual std::int32_t Free(void* block) = 0;
  virtual void* TrackedAlloc(const char16_t* file, std::int32_t line, std::uint32_t size,
                             std::uint32_t flags) = 0;
  virtual void* TrackedRealloc(const char16_t* file, std::int32_t line, void* block,
                               std::uint32_t size, std::uint32_t flags) = 0;
  virtual std::int32_t TrackedFree(const char16_t* file, std::int32_t line, void* block) = 0;
  // A new reservation with no access; null (error recorded) for 0 pages or when refused.
  virtual void* ReservePages(std::uint32_t pages, void* hint) = 0;
  virtual ErrorCode ReleasePages(void* base, std::uint32_t pages) = 0;
  // Commits (commit != 0) or returns to reserved, no access, the pages [first, first + count).
  virtual ErrorCode CommitPages(void* base, std::uint32_t first, std::uint32_t count,
                                std::int32_t commit) = 0;
  virtual ErrorCode ProtectPages(void* base, std::uint32_t first, std::uint32_t count,
                                 std::uint32_t bits) = 0;
  virtual std::uint32_t PagesFor(std::uint32_t bytes) = 0;
  virtual std::uint32_t PagesIn(std::uint32_t bytes) = 0;
  virtual std::uint32_t BytesFor(std::uint32_t pages) = 0;
  virtual std::uint32_t PageSize() = 0;
};

}  // namespace qv
