// A fault the fuzz target of StringTable::Load found, kept as a case.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/storage/MemoryFile.h"
#include "Core/text/StringTable.h"
#include "support/Streams.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Append32(Bytes* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A saved table of two entries whose offsets are stored as 32-bit values.
Bytes Saved(std::uint32_t secondOffset) {
  Bytes b;
  for (std::uint32_t v : {0x100u, 0x0a021415u, 58u, 0xfa3bf297u, 0xf63e600cu, 2u, 7u, 1u, 0x5fa0008au, 2u,
                          0xffffffffu, secondOffset})
    Append32(&b, v);
  for (char16_t c : std::u16string(u"@root@")) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(0);
  }
  b.insert(b.end(), 4, 0);
  return b;
}

ErrorCode Load(const Bytes& image) {
  StringTable* table = NewObject<StringTable>();
  MemoryFile* file = test::NewMemoryWith(image.data(), image.size());
  const ErrorCode r = table->Load(file);
  file->Release();
  table->Release();
  return r;
}

// The largest offset was refused, but stepped on all the same, past the
// top of a 32-bit integer.
TEST(FuzzFoundStringTable, LargestOffsetIsRefusedUntouched) {
  EXPECT_EQ(Load(Saved(0)), err::kOk);
  EXPECT_EQ(Load(Saved(0x7fffffff)), err::kDamaged);
}

}  // namespace
}  // namespace qv
