/*
 * Drives four in-memory containers through their public calls and compares the results with
 * expected error codes, values or addresses. Each test builds its own objects with Make, so no
 * state passes from one test to another. Within a test the order of calls matters, since later
 * checks rely on the items, cursor or blocks that earlier calls left behind. ASSERT_EQ stands
 * where going on after a mismatch would make the later checks meaningless.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/storage/ChunkPool.h"
#include "Core/storage/PriorityQueue.h"
#include "Core/storage/Queue.h"
#include "Core/storage/RecordList.h"

using namespace qv;

namespace {
template <class T>
QvPtr<T> Make() {
  return QvPtr<T>::Adopt(NewObject<T>());
}
}  // namespace

TEST(Queue, InitChecks) {
  // Each row gets a fresh queue, because a queue that was initialised once refuses a second Init.
  // Size 0 is refused with flags 1 but accepted with flags 5, and a size need not be a multiple of
  // 4: 5 passes, while 9 does not.
  struct Case {
    std::uint32_t flags;
    std::int32_t size;
    ErrorCode result;
  } cases[] = {
      {3, 8, err::kInvalidArg}, {0, 8, err::kInvalidArg}, {1, 0, err::kInvalidArg}, {1, 9, err::kInvalidArg},
      {1, 2, err::kInvalidArg}, {1, 5, 0},                {5, 0, 0},                {1, 12, 0},
      {9, 16, 0},               {1, -4, err::kInvalidArg},
  };
  for (const Case& c : cases) {
    auto q = Make<Queue>();
    EXPECT_EQ(q->Init(c.flags, c.size), c.result) << c.flags << "," << c.size;
  }
  auto q = Make<Queue>();
  ASSERT_EQ(q->Init(1, 8), 0);
  EXPECT_EQ(q->Init(1, 8), err::kAlreadyInitialised);
  EXPECT_EQ(q->GetKind(), 2);
}

TEST(Queue, UninitialisedStoresNothing) {
  auto q = Make<Queue>();
  const char item[8] = {};
  char out[8];
  EXPECT_EQ(q->Put(item, 4), err::kInvalidArg);
  // Size 0 reports success even without Init, yet IsEmpty still answers 1 below, so a zero result
  // alone does not prove that an item was stored.
  EXPECT_EQ(q->Put(item, 0), 0);
  EXPECT_EQ(q->Get(out, 8, 0), err::kFileNotFound);
  EXPECT_EQ(q->IsEmpty(), 1);
}

TEST(Queue, FixedItems) {
  auto q = Make<Queue>();
  ASSERT_EQ(q->Init(queueflags::kFifo | queueflags::kNoLock, 8), 0);
  const std::uint64_t a = 1, b = 2;
  std::uint64_t out = 0;
  // Size 0 stands for the item size given to Init, here 8; an explicit size has to equal it, so 4
  // is refused.
  EXPECT_EQ(q->Put(&a, 0), 0);
  EXPECT_EQ(q->Put(&b, 8), 0);
  EXPECT_EQ(q->Put(&a, 4), err::kInvalidArg);
  EXPECT_EQ(q->Put(nullptr, 0), err::kInvalidArg);
  EXPECT_EQ(q->IsEmpty(), 0);
  // The refused Get leaves the item queued, and so does a peek: the value 1 is still there for the
  // first plain Get.
  EXPECT_EQ(q->Get(&out, 7, 0), err::kBufferTooSmall);
  EXPECT_EQ(q->Get(&out, 8, kQueuePeek), 0);
  EXPECT_EQ(q->Get(&out, 8, kQueuePeek), 0);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(q->Get(&out, 8, 0), 0);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(q->Get(&out, 8, 0), 0);
  EXPECT_EQ(out, 2u);
  EXPECT_EQ(q->Get(&out, 8, 0), err::kFileNotFound);
  EXPECT_EQ(q->IsEmpty(), 1);
}

TEST(Queue, WrapAndGrowKeepOrder) {
  // 7 in, 5 out, 6 more: the writer wraps, then grows the ring.
  auto q = Make<Queue>();
  ASSERT_EQ(q->Init(queueflags::kFifo | queueflags::kNoLock, 8), 0);
  std::uint64_t next = 0, expect = 0, out = 0;
  for (int i = 0; i < 7; ++i, ++next) ASSERT_EQ(q->Put(&next, 0), 0);
  for (int i = 0; i < 5; ++i, ++expect) {
    ASSERT_EQ(q->Get(&out, 8, 0), 0);
    EXPECT_EQ(out, expect);
  }
  // Items 5 and 6 are still queued here, so six more make 8 held at once, and the loop below
  // expects 5 through 12.
  for (int i = 0; i < 6; ++i, ++next) ASSERT_EQ(q->Put(&next, 0), 0);
  for (int i = 0; i < 8; ++i, ++expect) {
    ASSERT_EQ(q->Get(&out, 8, 0), 0);
    EXPECT_EQ(out, expect);
  }
  EXPECT_EQ(q->IsEmpty(), 1);
}

TEST(Queue, LengthPrefixedItems) {
  auto q = Make<Queue>();
  ASSERT_EQ(q->Init(queueflags::kFifo | queueflags::kLengthPrefixed | queueflags::kNoLock, 0), 0);
  char buf[64];
  EXPECT_EQ(q->Put("abcdef", 6), err::kInvalidArg);
  ASSERT_EQ(q->Put("", 0), 0);
  ASSERT_EQ(q->Put("0123456789abcdef", 16), 0);
  EXPECT_EQ(q->Get(buf, 1, 0), 0);  // the empty item
  EXPECT_EQ(q->Get(buf, 16, 0), err::kBufferTooSmall);  // an exact fit is refused
  ASSERT_EQ(q->Get(buf, 20, 0), 0);
  EXPECT_EQ(std::memcmp(buf, "0123456789abcdef", 16), 0);

  // Mixed lengths through wraps and growth come out in order.
  std::vector<std::string> sent;
  std::size_t received = 0;
  for (int round = 0; round < 40; ++round) {
    std::string item(static_cast<std::size_t>((round * 7) % 5) * 4, static_cast<char>('a' + round % 26));
    ASSERT_EQ(q->Put(item.data(), static_cast<std::int32_t>(item.size())), 0);
    sent.push_back(item);
    // One Get for every three Puts lets the backlog build: 13 items leave inside the loop and 27
    // are left for the drain.
    if (round % 3 == 2) {
      ASSERT_EQ(q->Get(buf, 64, 0), 0);
      EXPECT_EQ(std::string(buf, sent[received].size()), sent[received]);
      ++received;
    }
  }
  for (; received < sent.size(); ++received) {
    ASSERT_EQ(q->Get(buf, 64, 0), 0);
    EXPECT_EQ(std::string(buf, sent[received].size()), sent[received]) << received;
  }
  EXPECT_EQ(q->IsEmpty(), 1);
}

TEST(PriorityQueue, Order) {
  auto q = Make<PriorityQueue>();
  char a, b, c, d;
  // A larger first argument leaves first, then a larger last argument, then the earlier insert: c
  // has 5, b has 0 and 1, and a comes before d because both have 0 and 0.
  ASSERT_EQ(q->Insert(0, &a, nullptr, 0), 0);
  ASSERT_EQ(q->Insert(0, &b, nullptr, 1), 0);
  ASSERT_EQ(q->Insert(5, &c, nullptr, 0), 0);
  ASSERT_EQ(q->Insert(0, &d, nullptr, 0), 0);
  void* p = nullptr;
  EXPECT_EQ(q->Pop(&p, nullptr, popflags::kPeek), 0);
  EXPECT_EQ(p, &c);
  std::vector<void*> order;
  while (q->Pop(&p, nullptr, 0) == 0) order.push_back(p);
  EXPECT_EQ(order, (std::vector<void*>{&c, &b, &a, &d}));
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(q->Pop(&p, nullptr, 0), err::kEndOfData);
  EXPECT_EQ(q->Pop(nullptr, nullptr, 0), err::kInvalidArg);
  EXPECT_EQ(q->Remove(&a), err::kFileNotFound);
}

TEST(PriorityQueue, ExtraBytesAndGrowth) {
  auto q = Make<PriorityQueue>();
  EXPECT_EQ(q->SetExtraSize(6), err::kInvalidArg);
  ASSERT_EQ(q->SetExtraSize(8), 0);
  std::vector<std::uint64_t> payloads(20);
  for (std::int32_t i = 0; i < 20; ++i) {
    const std::uint64_t extra = 1000 + static_cast<std::uint64_t>(i);
    ASSERT_EQ(q->Insert(i % 4, &payloads[static_cast<std::size_t>(i)], &extra, i), 0);
  }
  EXPECT_EQ(q->SetExtraSize(4), err::kInUse);
  // Key 3 belongs to indexes 3, 7, 11, 15 and 19; with 19 removed, 15 has the largest sequence and
  // carries 1000 + 15.
  ASSERT_EQ(q->Remove(&payloads[19]), 0);
  void* p = nullptr;
  std::uint64_t extra = 0;
  ASSERT_EQ(q->Pop(&p, &extra, 0), 0);  // key 3, the largest sequence left
  EXPECT_EQ(p, &payloads[15]);
  EXPECT_EQ(extra, 1015u);
}

TEST(RecordList, CursorAndTags) {
  auto list = Make<RecordList>();
  const char rec[12] = "abcdefghijk";
  EXPECT_EQ(list->Append(rec, 1), err::kNotOpen);
  EXPECT_EQ(list->Init(0, 8), err::kInvalidArg);
  ASSERT_EQ(list->Init(12, 8), 0);
  EXPECT_EQ(list->Init(12, 8), err::kAccessDenied);
  EXPECT_EQ(list->Seek(0, 0), err::kContainerEmpty);
  // The tags differ only above bit 31, so cutting them to 32 bits would make them all 0 and
  // FindTag could not tell them apart.
  for (std::uintptr_t tag = 1; tag <= 3; ++tag) ASSERT_EQ(list->Append(rec, tag * 0x100000000ULL), 0);

  // Slots hold the record, padding and a pointer-sized tag.
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(list->GetPtrAtCursor(&first), 0);
  ASSERT_EQ(list->Next(), 0);
  ASSERT_EQ(list->GetPtrAtCursor(&second), 0);
  // 12 record bytes, 4 of padding and 8 for the tag make 24; this assumes 8-byte pointers.
  EXPECT_EQ(static_cast<char*>(second) - static_cast<char*>(first), 24);

  EXPECT_EQ(list->Seek(5, 0), err::kEndOfData);  // the cursor goes to the last record
  void* last = nullptr;
  ASSERT_EQ(list->GetPtrAtCursor(&last), 0);
  EXPECT_EQ(static_cast<char*>(last) - static_cast<char*>(first), 48);
  ASSERT_EQ(list->Next(), 0);  // the cursor may stand after the last record
  EXPECT_EQ(list->Next(), err::kEndOfData);
  char out[12];
  EXPECT_EQ(list->GetAtCursor(out), err::kEndOfData);
  EXPECT_EQ(out[0], 0);
  // Seek(-1, 0) succeeds and stands before the first record, the mirror of the place after the
  // last; there Prev is refused and the record pointer comes back null.
  ASSERT_EQ(list->Seek(-1, 0), 0);
  EXPECT_EQ(list->Prev(), err::kEndOfData);
  void* p = &out;
  EXPECT_EQ(list->GetPtrAtCursor(&p), err::kEndOfData);
  EXPECT_EQ(p, nullptr);

  EXPECT_EQ(list->FindTag(0), err::kInvalidArg);
  EXPECT_EQ(list->FindTag(7), err::kNotFound);
  ASSERT_EQ(list->FindTag(0x300000000ULL), 0);
  ASSERT_EQ(list->RemoveAtCursor(), 0);  // the last record: the cursor moves to the new last
  ASSERT_EQ(list->GetAtCursor(out), 0);
  EXPECT_EQ(list->GetCount(), 2);
  ASSERT_EQ(list->FindTag(0x200000000ULL), 0);
  ASSERT_EQ(list->RemoveAtCursor(), 0);
  ASSERT_EQ(list->RemoveAtCursor(), 0);
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(list->RemoveAtCursor(), err::kEndOfData);
  list->Reset();
  EXPECT_EQ(list->Init(12, 8), err::kAccessDenied);  // stays initialised
  EXPECT_EQ(list->Append(rec, 1), 0);
}

TEST(RecordList, GrowsByItsStep) {
  auto list = Make<RecordList>();
  ASSERT_EQ(list->Init(20, 8), 0);
  std::int32_t rec[5] = {};
  for (std::int32_t i = 0; i < 30; ++i) {
    // The same buffer is reused for every record, so finding 16 under tag 17 also shows that
    // Append copied the bytes rather than keeping the address.
    rec[0] = i;
    ASSERT_EQ(list->Append(rec, static_cast<std::uintptr_t>(i + 1)), 0);
  }
  ASSERT_EQ(list->FindTag(17), 0);
  ASSERT_EQ(list->GetAtCursor(rec), 0);
  EXPECT_EQ(rec[0], 16);
}

TEST(ChunkPool, Blocks) {
  auto pool = Make<ChunkPool>();
  EXPECT_EQ(pool->Alloc(0, nullptr), nullptr);
  auto* first = static_cast<char*>(pool->Alloc(1, "x"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, 'x');
  auto* second = static_cast<char*>(pool->Alloc(4080, nullptr));  // 8 + 4080 = 4088 < 4096
  // The 1-byte request used up 8 bytes, because sizes are rounded up to keep each result aligned.
  EXPECT_EQ(second, first + 8);
  auto* third = static_cast<char*>(pool->Alloc(1, nullptr));  // block 0 has 8 left, not more
  EXPECT_EQ(pool->Owns(third), 1);
  EXPECT_NE(third, first + 4088);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(third) % 8, 0u);
  EXPECT_EQ(pool->Owns(first + 4095), 1);
  // 8388601 rounds up to 8388608, which is refused.
  EXPECT_EQ(pool->Alloc(8388608 - 7, nullptr), nullptr);
  auto* big = static_cast<char*>(pool->Alloc(5000000, nullptr));  // opens a high block directly
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(pool->Alloc(8, nullptr), static_cast<char*>(third) + 8);  // small ones stay low
  pool->FreeAll();
  // FreeAll gives up the blocks, so earlier pointers are dead, but the pool itself can allocate
  // again.
  EXPECT_EQ(pool->Owns(first), 0);
  EXPECT_NE(pool->Alloc(8, nullptr), nullptr);
}
