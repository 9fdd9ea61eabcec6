// The heap class behind IQvHeap: the two static heaps and heaps made by class id.
#pragma once

#include "Core/base/HeapChunks.h"
#include "Core/base/QvHeap.h"
#include "Core/base/QvObject.h"

namespace qv {

class QvHeap final : public QvObject<QvHeap, Module::Core, IQvHeap> {
 public:
  static constexpr ComponentDescription kDescription{kClsQvHeap};

  // index 0 the internal heap, 1 the public heap, -1 a heap made by class id.
  explicit QvHeap(std::int32_t index);
  ~QvHeap();

  ErrorCode Init(std::uint32_t poolSize, std::uint32_t flags, const char16_t* name) override;
  ErrorCode Destroy() override;
  ErrorCode Reserved() override;
  ErrorCode CheckAll() override;
  std::int32_t TotalBlocks() override;
  std::int32_t Share(void* block) override;
  void* Alloc(std::uint32_t size, std::uint32_t flags) override;
  void* AllocEx(std::uint32_t capacity, std::uint32_t userSize, std::uint32_t flags) override;
  void* Realloc(void* block, std::uint32_t size, std::uint32_t flags) override;
  std::int32_t Free(void* block) override;
  void* TrackedAlloc(const char16_t* file, std::int32_t line, std::uint32_t size,
                     std::uint32_t flags) override;
  void* TrackedRealloc(const char16_t* file, std::int32_t line, void* block, std::uint32_t size,
                       std::uint32_t flags) override;
  std::int32_t TrackedFree(const char16_t* file, std::int32_t line, void* block) override;

  // Where a user block lives, found without reading memory outside the pools.
  struct Located {
    QvHeap* heap;
    heap::HeapPool* pool;  // for a block in pages of its own: the pool of its slot
    heap::ChunkHeader* outer;
    heap::ChunkHeader* inner;  // reallocatable blocks only
    bool ownPages;
  };
  bool Locate(const void* block, Located* out);
  // Free for a block Locate found in this heap.
  std::int32_t FreeLocated(const Located& at, void* block);

 private:
  heap::HeapPool* PoolAt(std::int32_t slot) const;
  // chunkFlags: kReallocatable or 0.
  // *written: the bytes from the chunk's start that may hold old data.
  ErrorCode Place(std::uint32_t chunkSize, std::uint32_t userSize, std::uint32_t chunkFlags,
                  heap::ChunkHeader** out, std::uint32_t* written);
  ErrorCode PlaceOwnPages(heap::HeapPool* pool, std::uint32_t chunkSize, std::uint32_t userSize,
                          std::uint32_t flags, heap::ChunkHeader** out);
  void* Grow(const Located& at, void* block, std::uint64_t needed, std::uint32_t flags);
  void SetShare(const Located& at, std::uint32_t count);
  // The damage report; the answer No ends the process.
  void Report(const char16_t* message, heap::HeapPool* pool, const void* block,
              heap::ChunkHeader* damaged);
  void ReportCode(ErrorCode code, heap::HeapPool* pool, const void* block, heap::ChunkHeader* damaged);
  void SetCaller(const char16_t* file, std::int32_t line);

  std::int32_t index_;
  std::uint32_t flags_ = 0;
  std::uint32_t poolSize_ = 0;
  SpinLock lock_{};
  heap::HeapPool* pools_[heap::kPoolSlots] = {};
  std::int32_t poolLimit_ = 0;  // slots below this may hold a pool
  heap::HeapPool* firstPool_[heap::kSizeClasses] = {};
  char16_t name_[32] = {};
  const char16_t* callerFile_ = nullptr;
  std::int32_t callerLine_ = 0;
};

// The internal heap as its class: object memory locates a block once for
// both the question whether a heap owns it and the free.
QvHeap& InternalHeapObject();

}  // namespace qv
