// The heap contract: the interface of a validating heap and the accessors
// of the two static heaps, which every framework object allocates from.
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

constexpr ClassId kIidQvHeap = 0x7eb6e88419b73a45ULL;
constexpr ClassId kClsQvHeap = kIidQvHeap;

// Heap flags (Init).
constexpr std::uint32_t kHeapMayGrow = 2;   // add pools when full
constexpr std::uint32_t kHeapOwnPages = 4;  // large blocks get pages of their own
constexpr std::uint32_t kHeapStaticFlags = kHeapMayGrow | kHeapOwnPages | 1;
constexpr std::uint32_t kHeapStaticPoolSize = 0x400000;

// Allocation flags.
constexpr std::uint32_t kAllocReallocatable = 2;
constexpr std::uint32_t kAllocZero = 0x10;
constexpr std::uint32_t kAllocStatic = 0x80000000u;  // noted by tracked allocations only
constexpr std::uint32_t kAllocObject = 0x40000010u;  // what object allocations pass

struct IQvHeap : IQvObject {
  static constexpr ClassId kIid = kIidQvHeap;
  virtual ErrorCode Init(std::uint32_t poolSize, std::uint32_t flags, const char16_t* name) = 0;
  virtual ErrorCode Destroy() = 0;
  virtual ErrorCode Reserved() = 0;
  virtual ErrorCode CheckAll() = 0;
  virtual std::int32_t TotalBlocks() = 0;
  // The new share count; -1 when the block is not from this heap.
  virtual std::int32_t Share(void* block) = 0;
  virtual void* Alloc(std::uint32_t size, std::uint32_t flags) = 0;
  virtual void* AllocEx(std::uint32_t capacity, std::uint32_t userSize, std::uint32_t flags) = 0;
  virtual void* Realloc(void* block, std::uint32_t size, std::uint32_t flags) = 0;
  // 0 when freed; for a shared block the references left; -1 when not from this heap.
  virtual std::int32_t Free(void* block) = 0;
  virtual void* TrackedAlloc(const char16_t* file, std::int32_t line, std::uint32_t size,
                             std::uint32_t flags) = 0;
  virtual void* TrackedRealloc(const char16_t* file, std::int32_t line, void* block,
                               std::uint32_t size, std::uint32_t flags) = 0;
  virtual std::int32_t TrackedFree(const char16_t* file, std::int32_t line, void* block) = 0;
};

// The two static heaps: index 0 "Internal shared heap", 1 "Public shared heap".
IQvHeap* InternalHeap();
IQvHeap* PublicHeap();

}  // namespace qv
