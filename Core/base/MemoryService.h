// The memory service: a static object of the core module; constructing it
// publishes it in the service pointers, destroying it clears them.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IMemoryService.h"
#include "Core/interfaces/IQvService.h"

namespace qv {

// Puts block allocation, page ranges and plain memory operations such as copy, fill and compare
// behind one service object. AllocObjectMemory and FreeObjectMemory send blocks of application
// objects through its Alloc and Free once the heaps are started and the service pointer is set.
// Objects of the core module bypass it and use the internal heap directly.
class MemoryService final : public QvObject<MemoryService, Module::Core, IMemoryService, IQvService> {
 public:
  static constexpr ComponentDescription kDescription{kClsMemoryService};

  // While no service is published, application objects still get memory: AllocObjectMemory then
  // goes straight to the public heap, or to the C library if the heaps are not started.
  MemoryService();
  ~MemoryService();

  // Both phases do nothing.
  ErrorCode Start(std::int32_t phase) override;
  ErrorCode Stop(std::int32_t phase) override;

  ErrorCode GetInfo(MemoryInfo* info) override;
  std::int32_t Compare(const void* a, const void* b, std::uint32_t n) override;
  void* Copy(void* dst, const void* src, std::uint32_t n) override;
  void* Move(void* dst, const void* src, std::uint32_t n) override;
  void* Zero(void* p, std::uint32_t n) override;
  void* Fill8(void* p, std::uint32_t n, std::uint8_t value) override;
  void* Fill16(void* p, std::uint32_t count, std::uint16_t value) override;
  void* Fill32(void* p, std::uint32_t count, std::uint32_t value) override;
  void* Fill64(void* p, std::uint32_t count, std::uint32_t low, std::uint32_t high) override;
  void* FillPtr(void* p, std::uint32_t count, const void* value) override;
  ErrorCode MinMax(const std::int32_t* values, std::uint32_t count, std::int32_t* min,
                   std::int32_t* max) override;
  std::int32_t Share(void* block) override;
  void* Alloc(std::uint32_t size, std::uint32_t flags) override;
  void* Realloc(void* block, std::uint32_t size, std::uint32_t flags) override;
  // FreeObjectMemory calls this after Locate has found the block and its free flag is clear; other
  // blocks go to std::free and do not reach the service.
  std::int32_t Free(void* block) override;
  // The tracked calls have the same parameters as those of QvHeap, where file and line name the
  // calling place that is stored with the block.
  void* TrackedAlloc(const char16_t* file, std::int32_t line, std::uint32_t size,
                     std::uint32_t flags) override;
  void* TrackedRealloc(const char16_t* file, std::int32_t line, void* block, std::uint32_t size,
                       std::uint32_t flags) override;
  std::int32_t TrackedFree(const char16_t* file, std::int32_t line, void* block) override;
  void* ReservePages(std::uint32_t pages, void* hint) override;
  ErrorCode ReleasePages(void* base, std::uint32_t pages) override;
  ErrorCode CommitPages(void* base, std::uint32_t first, std::uint32_t count, std::int32_t commit) override;
  ErrorCode ProtectPages(void* base, std::uint32_t first, std::uint32_t count, std::uint32_t bits) override;
  std::uint32_t PagesFor(std::uint32_t bytes) override;
  std::uint32_t PagesIn(std::uint32_t bytes) override;
  std::uint32_t BytesFor(std::uint32_t pages) override;
  std::uint32_t PageSize() override;

 private:
  std::uint32_t pageSize_;
};

// The static instance.
MemoryService& TheMemoryService();
// Create function of the class table: a reference to the static instance.
void CreateMemoryService(IComponentInfo** out);

}  // namespace qv
