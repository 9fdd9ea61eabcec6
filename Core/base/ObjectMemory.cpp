#include <cstdlib>

#include "Core/base/QvObject.h"

namespace qv {

void* AllocObjectMemory(Module, std::size_t size) { return std::calloc(1, size); }

void FreeObjectMemory(Module, void* block) { std::free(block); }

}  // namespace qv
