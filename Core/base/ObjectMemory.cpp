#include <cstdlib>

#include "Core/base/HeapObject.h"
#include "Core/base/QvHeap.h"
#include "Core/base/QvObject.h"
#include "Core/interfaces/IMemoryService.h"
#include "Core/interfaces/ServicePointers.h"

namespace qv {

// Core objects come from the internal heap, application objects through the
// memory service (the public heap). Objects made before the heaps are
// started, or after they are gone, come from the C library, so the object
// model works without a started kernel.
void* AllocObjectMemory(Module module, std::size_t size) {
  if (!HeapsStarted()) return std::calloc(1, size);
  if (size > 0x7fff0000u) return nullptr;
  IMemoryService* memory = Services().memory;
  if (module == Module::App && memory) return memory->Alloc(std::uint32_t(size), kAllocObject);
  return (module == Module::App ? PublicHeap() : InternalHeap())->Alloc(std::uint32_t(size), kAllocObject);
}

void FreeObjectMemory(Module module, void* block) {
  if (!block) return;
  QvHeap::Located at;
  if (!HeapsStarted() || !InternalHeapObject().Locate(block, &at) || (at.outer->flags & heap::kFree)) {
    std::free(block);
    return;
  }
  IMemoryService* memory = Services().memory;
  if (module == Module::App && memory) {
    memory->Free(block);
  } else {
    at.heap->FreeLocated(at, block);
  }
}

}  // namespace qv
