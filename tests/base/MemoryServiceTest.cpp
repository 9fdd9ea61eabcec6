/*
 * Drives the memory service through its interface: identity, info, compare, copy, fill, page
 * arithmetic, page reservations and heap blocks. The helper returns one shared service object, so
 * most tests need no setup; only the heap test has to start and stop the heaps. Invalid arguments
 * are reported as error codes, except by Copy and Move, which return null. The page test is one
 * long sequence in which each step relies on the protection left by the step before.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "Core/base/MemoryService.h"
#include "Core/base/QvHeap.h"
#include "Core/interfaces/ServicePointers.h"

namespace qv {
namespace {

IMemoryService* Memory() { return &TheMemoryService(); }

TEST(MemoryService, PublishesItselfAndAnswersItsInterface) {
  EXPECT_EQ(Services().memory, Memory());
  IComponentInfo* info = nullptr;
  CreateMemoryService(&info);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetClassId(), 0x8149177be74bc563ULL);
  EXPECT_EQ(info->GetVersion(), 0x100u);
  IMemoryService* service = nullptr;
  EXPECT_EQ(info->QueryInterface(IMemoryService::kIid, reinterpret_cast<void**>(&service)), 0);
  EXPECT_EQ(service, Memory());
  // The query added a reference of its own, so service and info are released separately although
  // they lead to the same object.
  service->Release();
  info->Release();
}

TEST(MemoryService, GetInfo) {
  MemoryInfo info{};
  EXPECT_EQ(Memory()->GetInfo(nullptr), 0x1000006);
  // The zeroed struct carries version 0, which is refused; the caller has to set the version
  // before the call.
  EXPECT_EQ(Memory()->GetInfo(&info), 0x100000e);  // version 0
  info.version = 0x100;
  // A value planted in a reserved field must come back as 0, so a successful call overwrites what
  // the caller left there.
  info.reserved[2] = 77;
  EXPECT_EQ(Memory()->GetInfo(&info), 0);
  EXPECT_EQ(info.reserved[2], 0u);
  EXPECT_EQ(info.pageSize, Memory()->PageSize());
}

TEST(MemoryService, CompareTakesBytesAsSigned) {
  struct Case {
    unsigned char a, b;
    int sign;
  } cases[] = {{0x80, 0x7f, -1}, {0x7f, 0x80, 1}, {0xff, 0x01, -1}, {0x02, 0x01, 1}, {5, 5, 0}};
  for (const Case& c : cases) {
    // The differing byte sits behind a run long enough for the word loop.
    unsigned char a[100], b[100];
    std::memset(a, 0x33, sizeof(a));
    std::memset(b, 0x33, sizeof(b));
    a[90] = c.a;
    b[90] = c.b;
    const int r = Memory()->Compare(a, b, 100);
    // Only the sign of the result is checked, reduced here to -1, 0 or 1; its size is not part of
    // the contract.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << int(c.a) << " " << int(c.b);
    // A length of 90 covers indexes 0 to 89 and stops just before the differing byte.
    EXPECT_EQ(Memory()->Compare(a, b, 90), 0);
  }
  EXPECT_EQ(Memory()->Compare("a", "b", 0), 0);
}

TEST(MemoryService, CopyAndMove) {
  char buf[200];
  for (int i = 0; i < 200; ++i) buf[i] = char(i);
  // Destination one byte after the source: the whole range shifts.
  EXPECT_EQ(Memory()->Move(buf + 1, buf, 150), buf + 1);
  EXPECT_EQ(buf[0], 0);
  // A plain forward copy would smear buf[0] over the whole range. Each byte must instead equal its
  // old left neighbour, which needs a copy from the end backwards or through a buffer.
  for (int i = 1; i <= 150; ++i) ASSERT_EQ(buf[i], char(i - 1));
  // Destination before the source copies forwards.
  for (int i = 0; i < 200; ++i) buf[i] = char(i);
  Memory()->Move(buf, buf + 3, 100);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(buf[i], char(i + 3));
  char dst[8] = {};
  EXPECT_EQ(Memory()->Copy(dst, "abcdefg", 8), dst);
  EXPECT_STREQ(dst, "abcdefg");
  // A null pointer with a nonzero length gives null, while a length of zero returns the
  // destination.
  EXPECT_EQ(Memory()->Copy(nullptr, dst, 1), nullptr);
  EXPECT_EQ(Memory()->Move(dst, nullptr, 1), nullptr);
  EXPECT_EQ(Memory()->Copy(dst, dst, 0), dst);
}

TEST(MemoryService, Fills) {
  std::uint16_t w[102] = {};
  // The fill starts at w + 1, so w[0] and w[101] act as guards against writes on either side of
  // the 100 elements.
  Memory()->Fill16(w + 1, 100, 0xbeef);
  EXPECT_EQ(w[0], 0);
  for (int i = 1; i <= 100; ++i) ASSERT_EQ(w[i], 0xbeef);
  EXPECT_EQ(w[101], 0);
  std::uint32_t d[70] = {};
  Memory()->Fill32(d, 69, 0x12345678);
  EXPECT_EQ(d[68], 0x12345678u);
  EXPECT_EQ(d[69], 0u);
  std::uint64_t q[5] = {};
  // The low half is passed first and the high half second, giving 0x2222222211111111.
  Memory()->Fill64(q, 4, 0x11111111, 0x22222222);
  EXPECT_EQ(q[3], 0x2222222211111111ULL);
  EXPECT_EQ(q[4], 0u);
  void* ptrs[3] = {};
  Memory()->FillPtr(ptrs, 3, &q);
  EXPECT_EQ(ptrs[2], static_cast<void*>(&q));
  unsigned char b[80];
  Memory()->Fill8(b, 80, 0xaa);
  EXPECT_EQ(b[79], 0xaa);
  Memory()->Zero(b, 79);
  EXPECT_EQ(b[78], 0);
  EXPECT_EQ(b[79], 0xaa);
}

TEST(MemoryService, MinMax) {
  std::int32_t lo = 0, hi = 0;
  const std::int32_t values[] = {3, -7, 12, 0};
  EXPECT_EQ(Memory()->MinMax(values, 4, &lo, &hi), 0);
  EXPECT_EQ(lo, -7);
  EXPECT_EQ(hi, 12);
  // An empty array succeeds and leaves the start values of the search, so lo > hi tells the caller
  // that there were no elements.
  EXPECT_EQ(Memory()->MinMax(values, 0, &lo, &hi), 0);
  EXPECT_EQ(lo, INT_MAX);
  EXPECT_EQ(hi, INT_MIN);
  EXPECT_EQ(Memory()->MinMax(nullptr, 1, &lo, &hi), 0x1000006);
  EXPECT_EQ(Memory()->MinMax(values, 1, nullptr, &hi), 0x1000006);
}

TEST(MemoryService, PageArithmetic) {
  const std::uint32_t page = Memory()->PageSize();
  EXPECT_EQ(Memory()->PagesFor(0), 0u);
  EXPECT_EQ(Memory()->PagesFor(1), 1u);
  EXPECT_EQ(Memory()->PagesFor(page + 1), 2u);
  // Rounding up must not wrap in 32 bits, so the expected value is computed in 64. With 4096-byte
  // pages the result is 0x100000. PagesFor rounds up, whereas PagesIn rounds down.
  EXPECT_EQ(Memory()->PagesFor(0xffffffffu), std::uint32_t((0xffffffffULL + page - 1) / page));
  EXPECT_EQ(Memory()->PagesIn(page - 1), 0u);
  EXPECT_EQ(Memory()->PagesIn(2 * page), 2u);
  EXPECT_EQ(Memory()->BytesFor(3), 3 * page);
}

TEST(MemoryService, PagesInsideAReservation) {
  const std::uint32_t page = Memory()->PageSize();
  EXPECT_EQ(Memory()->ReservePages(0, nullptr), nullptr);
  auto* base = static_cast<unsigned char*>(Memory()->ReservePages(4, nullptr));
  ASSERT_NE(base, nullptr);
  // Pages 1 and 2 of the four are committed, so the usable bytes run from base[page] to base[3 *
  // page - 1]. The last argument is a switch, not a protection as in ProtectPages: 1 commits and 0
  // returns the pages to reserved.
  EXPECT_EQ(Memory()->CommitPages(base, 1, 2, 1), 0);
  base[page] = 1;
  base[3 * page - 1] = 2;
  EXPECT_EQ(Memory()->ProtectPages(base, 1, 1, 1), 0);  // read only
  EXPECT_EQ(base[page], 1);
  // The death test runs its statement in a child process, so the fault ends only the child and the
  // parent's byte stays as it was.
  EXPECT_DEATH(base[page] = 3, "");
  EXPECT_EQ(Memory()->ProtectPages(base, 1, 1, 3), 0);  // read and write again
  base[page] = 3;
  EXPECT_EQ(Memory()->ProtectPages(base, 2, 1, 8), 0);  // no access
  // The volatile access keeps the compiler from dropping a read whose result is unused.
  EXPECT_DEATH((void)*static_cast<volatile unsigned char*>(base + 2 * page), "");

  // Unusable arguments and bad ranges have different codes. In the fourth row first 3 plus count 2
  // reaches page 5 of a 4-page reservation, which is a range error.
  struct Refused {
    void* base;
    std::uint32_t first, count, bits;
    ErrorCode code;
  } refused[] = {
      {base, 1, 1, 0, 0x1000006},        // protection 0
      {nullptr, 0, 1, 1, 0x1000006},     // no base
      {base, 0, 0, 1, 0x1000006},        // no pages
      {base, 3, 2, 1, 0x1000003},        // runs past the reservation
      {base + 4 * page, 0, 1, 1, 0x1000003},  // outside it
  };
  for (const Refused& r : refused) EXPECT_EQ(Memory()->ProtectPages(r.base, r.first, r.count, r.bits), r.code);
  EXPECT_EQ(Memory()->CommitPages(base, 3, 2, 1), 0x1000003);
  EXPECT_EQ(Memory()->CommitPages(nullptr, 0, 1, 1), 0x1000006);
  EXPECT_EQ(Memory()->CommitPages(base, 1, 1, 0), 0);  // back to reserved
  EXPECT_DEATH((void)*static_cast<volatile unsigned char*>(base + page), "");

  EXPECT_EQ(Memory()->ReleasePages(nullptr, 4), 0);
  EXPECT_EQ(Memory()->ReleasePages(base, 0), 0x1000006);
  EXPECT_EQ(Memory()->ReleasePages(base + page, 3), 0x1000003);  // not a reservation's base
  EXPECT_EQ(Memory()->ReleasePages(base, 4), 0);
  EXPECT_EQ(Memory()->ReleasePages(base, 4), 0x1000003);  // already gone
}

TEST(MemoryService, HeapOperationsUseThePublicHeap) {
  ASSERT_EQ(StartHeaps(), 0);
  void* p = Memory()->Alloc(40, kAllocZero);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(PublicHeap()->TotalBlocks(), 1);
  // Share adds a holder, so the first Free only drops one and returns 1; the second returns 0 and
  // gives the block back.
  EXPECT_EQ(Memory()->Share(p), 1);
  EXPECT_EQ(Memory()->Free(p), 1);
  EXPECT_EQ(Memory()->Free(p), 0);
  // With a null old pointer the realloc acts as a plain allocation. Its result is replaced by that
  // of the next call, because growing may move the block.
  void* r = Memory()->TrackedRealloc(u"M.cpp", 1, nullptr, 10, 0);
  r = Memory()->Realloc(r, 100, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Memory()->Free(r), 0);
  EXPECT_EQ(PublicHeap()->TotalBlocks(), 0);
  StopHeaps();
}

}  // namespace
}  // namespace qv
