/*
 * Exercises the sort service first, directly and through index tables, and then a growable array
 * of fixed-size elements. The sorter tests pass CompareInt as the callback and, where values
 * repeat, check order rather than which duplicate comes back. The array tests start from NewArray
 * and must call Init or Attach before the array is usable; the flags given there decide which
 * later calls are refused and whether At walks storage order or key order. Elements are filled in
 * after Add returns, so a keyed array needs a later Sort to take in the new keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/storage/DynamicArray.h"
#include "Core/storage/SortService.h"

using namespace qv;

namespace {

// The order comes from comparisons, not from x - y, which would overflow for operands far apart,
// such as INT32_MIN and 1. The first parameter is the caller's context, passed as null throughout
// these tests.
std::int32_t CompareInt(void*, const void* a, const void* b) {
  const std::int32_t x = *static_cast<const std::int32_t*>(a), y = *static_cast<const std::int32_t*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

SortService& Sorter() { return TheSortService(); }

// Adopt takes over the reference NewObject hands out, so the tests release nothing themselves.
QvPtr<DynamicArray> NewArray() { return QvPtr<DynamicArray>::Adopt(NewObject<DynamicArray>()); }

}  // namespace

TEST(SortService, PublishesItself) {
  // The cast selects the interface part of the service, whose address may differ from that of the
  // whole object.
  EXPECT_EQ(Services().sort, static_cast<ISortService*>(&TheSortService()));
  IComponentInfo* info = nullptr;
  CreateSortService(&info);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetClassId(), kClsSortService);
  EXPECT_EQ(info->Supports(kIidSortService), kSupported);
  info->Release();
}

TEST(SortService, SortsEveryLength) {
  std::mt19937 rng(7);
  for (const std::int32_t n : {0, 1, 2, 7, 8, 9, 31, 200, 5000}) {
    // The spare element gives a length of 0 a real buffer and serves as the guard behind the
    // sorted range.
    std::vector<std::int32_t> v(static_cast<std::size_t>(n) + 1);
    for (auto& x : v) x = static_cast<std::int32_t>(rng() % 50) - 25;  // many duplicates
    const std::int32_t guard = v.back();
    std::vector<std::int32_t> expected(v.begin(), v.end() - 1);
    std::sort(expected.begin(), expected.end());

    ASSERT_EQ(Sorter().Sort(v.data(), n, 4, nullptr, CompareInt), 0);
    EXPECT_EQ(std::vector<std::int32_t>(v.begin(), v.end() - 1), expected) << n;
    EXPECT_EQ(v.back(), guard);  // nothing past the count is touched

    std::vector<std::int32_t> index(static_cast<std::size_t>(n) + 1);
    // The index starts as a reversed permutation of 0..n-1, so it already names each element once;
    // SortIndexed only has to reorder those numbers.
    for (std::int32_t i = 0; i < n; ++i) index[static_cast<std::size_t>(i)] = n - 1 - i;
    // v is sorted by now, so it is mixed again to give SortIndexed real work. The spare last
    // element stays out of the shuffle.
    std::shuffle(v.begin(), v.end() - 1, rng);
    const std::vector<std::int32_t> before = v;
    ASSERT_EQ(Sorter().SortIndexed(v.data(), n, 4, nullptr, CompareInt, index.data()), 0);
    EXPECT_EQ(v, before);  // the elements stay where they are
    for (std::int32_t i = 1; i < n; ++i) EXPECT_LE(v[index[i - 1]], v[index[i]]);
  }
  // Already sorted and reversed inputs of a size that needs the stack.
  std::vector<std::int32_t> big(100000);
  for (std::int32_t i = 0; i < 100000; ++i) big[static_cast<std::size_t>(i)] = 100000 - i;
  ASSERT_EQ(Sorter().Sort(big.data(), 100000, 4, nullptr, CompareInt), 0);
  EXPECT_TRUE(std::is_sorted(big.begin(), big.end()));

  std::int32_t one = 0;
  // Each call has one bad argument: a null base with two elements, an element size of zero, then a
  // null callback.
  EXPECT_EQ(Sorter().Sort(nullptr, 2, 4, nullptr, CompareInt), err::kInvalidArg);
  EXPECT_EQ(Sorter().Sort(&one, 1, 0, nullptr, CompareInt), err::kInvalidArg);
  EXPECT_EQ(Sorter().Sort(&one, 1, 4, nullptr, nullptr), err::kInvalidArg);
}

TEST(SortService, SearchFollowsTheHalving) {
  // With 8 elements the first probe is the middle of 0..7, index 3, which already holds 2. With
  // five elements it is the middle of 0..4, index 2.
  const std::int32_t v[] = {1, 2, 2, 2, 2, 2, 2, 3};
  const std::int32_t key = 2;
  // Among equal elements the first one the halving meets is returned.
  EXPECT_EQ(Sorter().Search(v, &key, 8, 4, nullptr, CompareInt), &v[3]);
  const std::int32_t five[] = {2, 2, 2, 2, 2};
  EXPECT_EQ(Sorter().Search(five, &key, 5, 4, nullptr, CompareInt), &five[2]);
  for (const std::int32_t k : {0, 4}) EXPECT_EQ(Sorter().Search(v, &k, 8, 4, nullptr, CompareInt), nullptr);
  // Every prefix length is searched for its own last value, which reaches the upper edge of the
  // range. Only the value is compared, because for lengths 3 to 7 an earlier 2 may be the hit.
  for (std::int32_t n = 1; n <= 8; ++n) {
    const std::int32_t last = v[n - 1];
    const auto* hit = static_cast<const std::int32_t*>(Sorter().Search(v, &last, n, 4, nullptr, CompareInt));
    ASSERT_NE(hit, nullptr) << n;
    EXPECT_EQ(*hit, last);
  }
  const std::int32_t index[] = {7, 0, 3};  // names 3, 1, 2 out of order on purpose
  const std::int32_t ordered[] = {0, 3, 7};
  const std::int32_t three = 3;
  // An indexed search returns the element, not the index slot: ordered names 1, 2, 3, and the hit
  // is v[7]. The next call passes just the last slot of index, so v[3] is its only candidate.
  EXPECT_EQ(Sorter().SearchIndexed(v, &three, 3, 4, nullptr, CompareInt, ordered), &v[7]);
  EXPECT_EQ(Sorter().SearchIndexed(v, &key, 1, 4, nullptr, CompareInt, index + 2), &v[3]);
}

// The answer is the first element not less than the key, or the end of the counted range. Key 20
// finds itself at 1, key 35 gives 3, and key 30 with a count of 2 gives 2 because the range ends
// there.
TEST(SortService, LowerBound) {
  const std::int32_t v[] = {10, 20, 30};
  struct Case {
    std::int32_t key, count, expected;
  } cases[] = {
      {25, 3, 2}, {5, 3, 0}, {35, 3, 3}, {20, 3, 1}, {15, 1, 1}, {5, 1, 0}, {7, 0, 0}, {30, 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sorter().LowerBound(v, &c.key, c.count, 4, nullptr, CompareInt), &v[c.expected])
        << c.key << "/" << c.count;
  }
  std::int32_t index[] = {0, 1, 2};
  const std::int32_t key = 25;
  // Unlike SearchIndexed, this returns a position inside the index, the place where a new entry
  // for 25 would go.
  EXPECT_EQ(Sorter().LowerBoundIndexed(v, &key, 3, 4, nullptr, CompareInt, index), index + 2);
}

TEST(DynamicArray, InitAndGrowth) {
  auto a = NewArray();
  // An element size of zero is refused, and so is the external flag, since Init receives no
  // buffer. Neither failure uses up the array: the third Init succeeds.
  EXPECT_EQ(a->Init(0, 0, 0), err::kInvalidArg);
  EXPECT_EQ(a->Init(8, arrayflags::kExternal, 0), err::kAccessDenied);
  ASSERT_EQ(a->Init(8, 0, 0), 0);
  void* data = nullptr;
  std::int32_t count = -1, capacity = -1;
  // The array keeps these three variables up to date from here on; the loop below sees capacity
  // change without asking again.
  a->Publish(&data, &count, &capacity);
  EXPECT_EQ(count, 0);
  std::vector<std::int32_t> capacities;
  for (int i = 0; i < 600; ++i) {
    auto* e = static_cast<std::int32_t*>(a->Add());
    ASSERT_NE(e, nullptr);
    e[0] = i;
    if (capacities.empty() || capacities.back() != capacity) capacities.push_back(capacity);
  }
  // Each growth step is twice the one before: 32, then 64, 128, 256 and 512 more, which makes 992
  // the first capacity that holds 600.
  EXPECT_EQ(capacities, (std::vector<std::int32_t>{32, 96, 224, 480, 992}));
  EXPECT_EQ(count, 600);
  EXPECT_EQ(data, a->At(0));
  EXPECT_EQ(a->Init(8, 0, 0), err::kInUse);
  // At is bounded by the count, although slots up to 992 are allocated.
  EXPECT_EQ(a->At(600), nullptr);
  EXPECT_EQ(a->At(-1), nullptr);
  EXPECT_EQ(*static_cast<std::int32_t*>(a->At(599)), 599);
  // IndexOf is bounded by the capacity and still accepts the address just past it. Anything beyond
  // gives 0, which is also the index of the first element, so 0 alone does not prove a hit.
  EXPECT_EQ(a->IndexOf(static_cast<std::uint8_t*>(data) + 992 * 8), 992);
  EXPECT_EQ(a->IndexOf(static_cast<std::uint8_t*>(data) + 993 * 8), 0);
  EXPECT_EQ(a->IndexOf(nullptr), 0);
  a->Reset();
  EXPECT_EQ(count, 0);
  EXPECT_EQ(capacity, 0);
}

TEST(DynamicArray, InsertAndRemove) {
  auto a = NewArray();
  ASSERT_EQ(a->Init(4, arrayflags::kFixedGrowth, 0), 0);
  for (std::int32_t i = 0; i < 5; ++i) *static_cast<std::int32_t*>(a->Add()) = i;
  auto values = [&] {
    std::vector<std::int32_t> out;
    for (std::int32_t i = 0; i < a->Count(); ++i) out.push_back(*static_cast<std::int32_t*>(a->At(i)));
    return out;
  };
  auto* at = static_cast<std::int32_t*>(a->InsertAt(a->At(2), 2));
  ASSERT_NE(at, nullptr);
  // The two new elements come zeroed and push 2, 3 and 4 back. Removing three from index 1 then
  // drops 1, 0, 0.
  EXPECT_EQ(values(), (std::vector<std::int32_t>{0, 1, 0, 0, 2, 3, 4}));
  EXPECT_EQ(a->Remove(a->At(1), 3), 0);
  EXPECT_EQ(values(), (std::vector<std::int32_t>{0, 2, 3, 4}));
  // Two elements from index 3 would pass the end of the four, so the call fails as a whole.
  // Removing zero elements is a success.
  EXPECT_EQ(a->Remove(a->At(3), 2), err::kOutOfRange);
  EXPECT_EQ(a->Remove(a->At(0), 0), 0);
  std::int32_t outside = 0;
  EXPECT_EQ(a->Remove(&outside, 1), err::kOutOfRange);
  EXPECT_EQ(a->InsertAt(static_cast<std::int32_t*>(a->At(0)) + 9, 1), nullptr);
}

TEST(DynamicArray, UsedFlagsReuseSlots) {
  struct Rec {
    std::int32_t value;
    std::uint32_t flags;
  };
  auto a = NewArray();
  ASSERT_EQ(a->Init(sizeof(Rec), arrayflags::kUsedFlags, 4), 0);
  // Only value is written: Add has already set the used bit in flags, and storing a whole Rec
  // would overwrite it.
  for (std::int32_t i = 0; i < 10; ++i) static_cast<Rec*>(a->Add())->value = i;
  auto* third = static_cast<Rec*>(a->At(3));
  ASSERT_EQ(a->Remove(third, 1), 0);
  EXPECT_EQ(third->flags & 1, 0u);
  EXPECT_EQ(a->CountUsed(), 9);
  // A removal clears the bit and leaves the slot in place, so Count reports the capacity of 32
  // while CountUsed reports 9.
  EXPECT_EQ(a->Count(), 32);  // callers walk the capacity
  EXPECT_EQ(a->Add(), third);
  EXPECT_EQ(third->value, 0);
  EXPECT_EQ(third->flags, 1u);
  // Insertion at a position is refused in this mode, even at a slot that is in use.
  EXPECT_EQ(a->InsertAt(third, 1), nullptr);
  EXPECT_EQ(a->Attach(8, 0, third, 1, 4), err::kInUse);
  EXPECT_EQ(NewArray()->Attach(8, arrayflags::kUsedFlags | arrayflags::kExternal, third, 1, 4),
            err::kAccessDenied);
}

TEST(DynamicArray, SortedIndexByTextPointer) {
  struct Rec {
    const char16_t* name;
    std::int32_t id;
  };
  auto a = NewArray();
  ASSERT_EQ(a->Init(sizeof(Rec), arrayflags::kIndex | arrayflags::kIndexedAt, 0), 0);
  // Offset 0 holds a pointer to the text, not the characters themselves.
  ASSERT_EQ(a->SetSortString(0, kKeyIsPointer), 0);
  auto add = [&](const char16_t* name, std::int32_t id) {
    auto* r = static_cast<Rec*>(a->Add());
    r->name = name;
    r->id = id;
  };
  auto order = [&] {
    std::u16string out;
    for (std::int32_t i = 0; i < a->Count(); ++i) out += static_cast<Rec*>(a->At(i))->name, out += u' ';
    return out;
  };
  add(u"mid", 1);
  add(u"alpha", 2);
  add(u"zeta", 3);
  a->Sort(0);  // three pending: merged
  EXPECT_EQ(order(), u"alpha mid zeta ");
  for (const char16_t* n : {u"beta", u"omega", u"gamma", u"delta"}) add(n, 0);
  a->Sort(0);  // four pending: a full sort
  EXPECT_EQ(order(), u"alpha beta delta gamma mid omega zeta ");
  ASSERT_NE(a->Find(u"gamma"), nullptr);
  // A match needs the whole text, so a prefix of an existing name is not enough.
  EXPECT_EQ(a->Find(u"gamm"), nullptr);
  EXPECT_EQ(a->Find(u"zz"), nullptr);
  EXPECT_EQ(a->FindInt(3), nullptr);  // not an integer key

  // A removal makes the next sort a full one, and the index follows the move.
  Rec* alpha = static_cast<Rec*>(a->Find(u"alpha"));
  ASSERT_EQ(a->Remove(alpha, 1), 0);
  add(u"aardvark", 9);
  a->Sort(0);
  EXPECT_EQ(order(), u"aardvark beta delta gamma mid omega zeta ");
  EXPECT_EQ(static_cast<Rec*>(a->Find(u"mid"))->id, 1);
  // Neighbours in key order need not be neighbours in memory, and an indexed array refuses to
  // remove a run of two. It refuses insertion at a position as well.
  EXPECT_EQ(a->Remove(a->Find(u"mid"), 2), err::kWrongType);
  EXPECT_EQ(a->InsertAt(a->At(0), 1), nullptr);
}

TEST(DynamicArray, IntegerKeyAndLateKey) {
  struct Rec {
    std::int32_t pad;
    std::int32_t key;
  };
  auto a = NewArray();
  ASSERT_EQ(a->Init(sizeof(Rec), arrayflags::kIndex | arrayflags::kIndexedAt, 0), 0);
  for (const std::int32_t k : {40, -5, 17, 3, 99, 0}) static_cast<Rec*>(a->Add())->key = k;
  // A key set after the elements were added indexes them all.
  ASSERT_EQ(a->SetSortInt(4, 0), 0);
  std::vector<std::int32_t> keys;
  for (std::int32_t i = 0; i < a->Count(); ++i) keys.push_back(static_cast<Rec*>(a->At(i))->key);
  EXPECT_EQ(keys, (std::vector<std::int32_t>{-5, 0, 3, 17, 40, 99}));
  auto* hit = static_cast<Rec*>(a->FindInt(17));
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->key, 17);
  EXPECT_EQ(a->FindInt(18), nullptr);
  EXPECT_EQ(a->Find(u"x"), nullptr);
  // A four-byte key at offset 5 would cover bytes 5 to 8, but the element ends at byte 7.
  EXPECT_EQ(a->SetSortInt(5, 0), err::kInvalidArg);

  auto plain = NewArray();
  ASSERT_EQ(plain->Init(8, 0, 0), 0);
  EXPECT_EQ(plain->SetSortInt(0, 0), err::kWrongType);
}

TEST(DynamicArray, UsedFlagsWithIndex) {
  struct Rec {
    std::uint32_t flags;
    std::int32_t key;
  };
  auto a = NewArray();
  ASSERT_EQ(a->Init(sizeof(Rec), arrayflags::kUsedFlags | arrayflags::kIndex | arrayflags::kIndexedAt, 0), 0);
  ASSERT_EQ(a->SetSortInt(4, 0), 0);
  for (const std::int32_t k : {5, 1, 4, 2}) static_cast<Rec*>(a->Add())->key = k;
  a->Sort(0);
  ASSERT_EQ(a->Remove(a->FindInt(4), 1), 0);
  static_cast<Rec*>(a->Add())->key = 3;  // reuses the freed slot
  a->Sort(0);
  std::vector<std::int32_t> keys;
  // The walk stops at CountUsed because the index lists used slots only; Count would give the
  // capacity here.
  for (std::int32_t i = 0; i < a->CountUsed(); ++i) keys.push_back(static_cast<Rec*>(a->At(i))->key);
  EXPECT_EQ(keys, (std::vector<std::int32_t>{1, 2, 3, 5}));
  a->Sort(1);
  EXPECT_NE(a->FindInt(3), nullptr);
}

TEST(DynamicArray, AttachedExternalBuffer) {
  std::int32_t buf[4] = {4, 3, 2, 1};
  auto a = NewArray();
  ASSERT_EQ(a->Attach(4, arrayflags::kExternal | arrayflags::kIndex | arrayflags::kIndexedAt, buf, 4, 0), 0);
  EXPECT_EQ(a->Attach(4, arrayflags::kExternal, buf, 4, 0), err::kInUse);
  EXPECT_EQ(a->Add(), nullptr);
  EXPECT_EQ(a->Reserve(10), err::kAccessDenied);
  EXPECT_EQ(a->Remove(buf, 1), err::kAccessDenied);
  ASSERT_EQ(a->SetSortInt(0, 0), 0);
  // The smallest key, 1, is in the last slot, so position 0 of the index leads to buf[3].
  EXPECT_EQ(a->At(0), &buf[3]);
  EXPECT_EQ(*static_cast<std::int32_t*>(a->FindInt(2)), 2);
  EXPECT_EQ(buf[0], 4);  // the elements themselves do not move
  a->Free();
  EXPECT_EQ(buf[3], 1);  // the caller's buffer is left alone
}
