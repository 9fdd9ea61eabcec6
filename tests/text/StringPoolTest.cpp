/*
 * Checks a pool that copies UTF-16 texts into numbered arenas and hands back pointers to the
 * copies. The fixture gives each test a new pool; the tests add texts with Add or AddN, then read
 * the returned pointer or ask ArenaOf where it lies. The pool owns the texts, so pointers are read
 * before TearDown releases it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/text/StringPool.h"

namespace qv {
namespace {

class StringPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_ = NewObject<StringPool>(); }
  void TearDown() override { pool_->Release(); }
  StringPool* pool_ = nullptr;
};

TEST_F(StringPoolTest, EmptyAndNullTexts) {
  const char16_t* empty = pool_->AddN(u"abc", 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  EXPECT_EQ(pool_->Add(u""), empty);
  EXPECT_EQ(pool_->ArenaOf(empty), -1);
  EXPECT_EQ(pool_->Add(nullptr), nullptr);
  EXPECT_EQ(pool_->AddN(nullptr, 3), nullptr);
}

TEST_F(StringPoolTest, CopiesAreTerminatedAndPadded) {
  const char16_t* a = pool_->AddN(u"hello world", 5);
  EXPECT_EQ(std::u16string(a), u"hello");
  // A text shorter than n is padded with zero units up to n.
  const char16_t* b = pool_->AddN(u"ab", 4);
  EXPECT_EQ(std::u16string(b), u"ab");
  EXPECT_EQ(b[3], 0);
  const char16_t* c = pool_->Add(u"next");
  // AddN takes n units plus a terminator even for a shorter text: 4 + 1 = 5, so the next text
  // starts at b + 5.
  EXPECT_EQ(c, b + 5);
  EXPECT_EQ(std::u16string(c), u"next");
}

TEST_F(StringPoolTest, ArenaChoiceBySize) {
  // With its terminator this text takes 4096 units and fits arena 0; one unit more goes to arena
  // 1.
  const std::u16string fits(4095, u'x');
  const std::u16string tooBig(4096, u'y');
  const char16_t* a = pool_->AddN(fits.c_str(), -1);
  EXPECT_EQ(pool_->ArenaOf(a), 0);
  const char16_t* b = pool_->AddN(tooBig.c_str(), -1);
  EXPECT_EQ(pool_->ArenaOf(b), 1);
  // Arena 0 is full now: a small text goes to the next arena with room.
  const char16_t* c = pool_->Add(u"z");
  EXPECT_EQ(pool_->ArenaOf(c), 1);
  EXPECT_EQ(std::u16string(a), fits);
  EXPECT_EQ(std::u16string(b), tooBig);

  pool_->Clear();
  const char16_t* d = pool_->Add(u"again");
  EXPECT_EQ(pool_->ArenaOf(d), 0);
}

TEST_F(StringPoolTest, TooLargeForAnyArena) {
  // With the terminator this makes 8388608 units, or 4096 << 11, and arena 11 takes it; one unit
  // more gives null.
  const std::u16string largest(8388607, u'q');
  const char16_t* a = pool_->AddN(largest.c_str(), -1);
  EXPECT_EQ(pool_->ArenaOf(a), 11);
  const std::u16string huge(8388608, u'q');
  EXPECT_EQ(pool_->AddN(huge.c_str(), -1), nullptr);
}

TEST_F(StringPoolTest, TextsNeverMove) {
  std::vector<const char16_t*> kept;
  // At 12 units a copy, 5000 copies come to 60000 units, far beyond arena 0, so early pointers
  // must survive the move to later arenas.
  for (int i = 0; i < 5000; ++i) kept.push_back(pool_->Add(u"stable text"));
  for (const char16_t* p : kept) EXPECT_EQ(std::u16string(p), u"stable text");
}

}  // namespace
}  // namespace qv
