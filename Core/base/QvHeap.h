// The validating debug heap: signed chunk headers, end marks behind the user
// data, pools of reserved address space committed on demand, damage reports.
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvHeap.h"

namespace qv {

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
