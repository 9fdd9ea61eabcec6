// The validating debug heap: signed chunk headers, end marks behind the user
// data, pools of reserved address space committed on demand, damage reports.
#pragma once

#include <cstdint>

#include "Core/base/QvObject.h"
#include "Core/base/QvTypes.h"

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

// Start-up: creates the arena and initialises both static heaps (pool size
// 0x400000, flags 7). Shutdown: destroys the public heap, the internal heap,
// then the arena. Both are safe to call when already done.
ErrorCode StartHeaps();
void StopHeaps();
// True between StartHeaps and StopHeaps.
bool HeapsStarted();
// True when block is a live block of one of the heaps; reports nothing.
bool HeapOwns(const void* block);

// Create function of the class table: a heap of its own (made by class id).
void CreateQvHeap(IComponentInfo** out);

}  // namespace qv
