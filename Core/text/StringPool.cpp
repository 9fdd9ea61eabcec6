/*
 * Hands out terminated copies of texts at addresses that stay fixed until Clear or destruction
 * frees all arenas together. AddN takes space from the first allocated arena with room and
 * allocates another only when none has it. Clear keeps the capacities, so the pool can be filled
 * again afterwards.
 */
#include "Core/base/QvObject.h"
#include "Core/text/StringPool.h"

namespace qv {

namespace {
constexpr char16_t kEmpty[1] = {0};
}

void CreateStringPool(IComponentInfo** out) { *out = NewObject<StringPool>(); }

StringPool::StringPool() {
  // An object made only to be described holds nothing.
  if (Registering()) return;
  for (std::int32_t i = 0; i < kArenaCount; ++i) arenas_[i].capacity = kFirstArenaUnits << i;
}

StringPool::~StringPool() {
  if (!Registering()) Clear();
}

void StringPool::Clear() {
  for (Arena& a : arenas_) {
    if (a.storage) FreeObjectMemory(Module::Core, a.storage);
    a.storage = nullptr;
    a.used = 0;
  }
}

const char16_t* StringPool::AddN(const char16_t* str, std::int32_t n) {
  if (!str) return nullptr;
  if (n == -1) n = TextLength(str);
  if (n < 0) return nullptr;
  // Empty texts share one constant outside the arenas, so they use no space, outlive Clear, and
  // ArenaOf gives -1 for them.
  if (n == 0) return kEmpty;

  Arena* target = nullptr;
  for (Arena& a : arenas_) {
    // The strict test keeps one unit for the terminator: with 4096 units and 4090 used, a text of
    // 5 fits and one of 6 does not.
    if (a.storage && a.capacity - a.used > n) {
      target = &a;
      break;
    }
  }
  if (!target) {
    for (Arena& a : arenas_) {
      // Capacities double with the index, so this takes the smallest unallocated arena that fits:
      // 5000 units skip arena 0 and get arena 1 with 8192.
      if (!a.storage && a.capacity > n) {
        a.storage = static_cast<char16_t*>(
            AllocObjectMemory(Module::Core, static_cast<std::size_t>(a.capacity) * sizeof(char16_t)));
        if (!a.storage) return nullptr;
        target = &a;
        break;
      }
    }
  }
  if (!target) return nullptr;

  // n units of str, a shorter str padded with zero units, then the terminator.
  char16_t* copy = target->storage + target->used;
  std::int32_t i = 0;
  for (; i < n && str[i]; ++i) copy[i] = str[i];
  for (; i <= n; ++i) copy[i] = 0;
  target->used += n + 1;
  return copy;
}

const char16_t* StringPool::Add(const char16_t* str) {
  if (!str) return nullptr;
  if (!str[0]) return kEmpty;
  return AddN(str, -1);
}

std::int32_t StringPool::ArenaOf(const char16_t* text) const {
  for (std::int32_t i = 0; i < kArenaCount; ++i) {
    const Arena& a = arenas_[i];
    if (a.storage && text >= a.storage && text < a.storage + a.capacity) return i;
  }
  return -1;
}

}  // namespace qv
