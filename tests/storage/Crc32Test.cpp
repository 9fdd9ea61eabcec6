/*
 * Checks the CRC service against fixed values for buffers, then requires the stream path to agree
 * with the buffer path. A start value goes in and a running value comes out, so one call can
 * continue another.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Core/base/QvObject.h"
#include "Core/storage/Crc32Service.h"
#include "Core/storage/MemoryFile.h"

using namespace qv;

namespace {
QvPtr<Crc32Service> NewCrc() { return QvPtr<Crc32Service>::Adopt(NewObject<Crc32Service>()); }
}  // namespace

TEST(Crc32, CheckValues) {
  auto crc = NewCrc();
  struct Case {
    const char* text;
    std::uint32_t start, expected;
  } cases[] = {
      {"", 0, 0},
      {"a", 0, 0x04b551ce},
      {"abc", 0, 0x14ada6d0},
      {"123456789", 0, 0xe9d729b2},
      {"abc", 0xffffffff, 0x14b0553d},
      {"", 0x1234, 0x1234},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crc->CrcBuffer(c.text, static_cast<std::uint32_t>(std::strlen(c.text)), c.start), c.expected)
        << c.text;
  }
  EXPECT_EQ(crc->CrcBuffer("c", 1, crc->CrcBuffer("ab", 2, 0)), 0x14ada6d0u);
  EXPECT_EQ(crc->CrcBuffer(nullptr, 3, 0), 0u);
}

TEST(Crc32, Streams) {
  auto crc = NewCrc();
  auto file = QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>());
  ASSERT_EQ(file->Create(), 0);
  // More than one chunk, so the chaining across reads counts.
  std::string data(40000, 'x');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  ASSERT_EQ(file->Write(data.data(), 40000, nullptr), 0);
  // CrcStream starts at the current position, which Write left at the end; the 0 passed below
  // means up to the end of the stream.
  ASSERT_EQ(file->Seek(0, seek::kStart), 0);
  // A nonzero start keeps two outcomes apart: nothing to read gives 7 back, a short stream gives
  // 0.
  const std::uint32_t whole = crc->CrcBuffer(data.data(), 40000, 7);
  EXPECT_EQ(crc->CrcStream(file.Get(), 0, 7), whole);
  EXPECT_EQ(crc->CrcStream(file.Get(), 0, 7), 7u);  // at the end: the given value
  ASSERT_EQ(file->Seek(0, seek::kStart), 0);
  EXPECT_EQ(crc->CrcStream(file.Get(), 40001, 7), 0u);  // more than the stream holds
}
