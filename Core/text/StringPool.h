// The string pool: stable, terminated copies of small texts in a few large
// arenas, freed only all at once.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IStringTable.h"

namespace qv {

class StringPool final : public QvObject<StringPool, Module::Core, IStringPool> {
 public:
  static constexpr ComponentDescription kDescription{kClsStringPool};
  static constexpr std::int32_t kArenaCount = 12;
  // Arena i holds kFirstArenaUnits << i units.
  static constexpr std::int32_t kFirstArenaUnits = 4096;

  StringPool();
  ~StringPool();

  void Clear() override;
  const char16_t* AddN(const char16_t* str, std::int32_t n) override;
  const char16_t* Add(const char16_t* str) override;

  // Which arena holds `text` (-1 when none does).
  std::int32_t ArenaOf(const char16_t* text) const;

 private:
  struct Arena {
    char16_t* storage;
    std::int32_t capacity;
    std::int32_t used;
  };
  Arena arenas_[kArenaCount] = {};
};

// Create function of the class table: a new, empty pool.
void CreateStringPool(IComponentInfo** out);

}  // namespace qv
