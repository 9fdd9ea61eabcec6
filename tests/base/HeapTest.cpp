/*
 * Drives the shared heaps and small private ones through allocation, sharing, growth and
 * deliberate damage, checking return codes, block counts and report texts. The fixture starts the
 * heaps before each test and stops them afterwards, and it routes every damage box to Answer,
 * which records the text and replies Yes so that the failing call returns to the test. Tests of
 * damage follow one pattern: flip a byte, see the call refused, flip it back, then free the block
 * normally. That last step matters, because a refused Free leaves the block allocated.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Core/base/HeapChunks.h"
#include "Core/base/QvHeap.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/PlatformLayer.h"

namespace qv {
namespace {

// Starts the heaps for one test and answers their damage reports.
class HeapTest : public ::testing::Test {
 protected:
  // The kernel pointer is cleared before the heaps start and put back in TearDown, which
  // googletest runs even when the ASSERT here fails.
  void SetUp() override {
    savedKernel_ = Services().kernel;
    Services().kernel = nullptr;  // reports go to the platform box, answered here
    ASSERT_EQ(StartHeaps(), 0);
    PlatformLayer::SetMessageBoxSink(&HeapTest::Answer, this);
  }
  void TearDown() override {
    // The heaps made here live in the internal heap: released before it goes.
    for (IQvHeap* h : owned_) h->Release();
    // The sink holds a pointer to this fixture, so it is removed before the fixture goes away.
    PlatformLayer::SetMessageBoxSink(nullptr, nullptr);
    StopHeaps();
    Services().kernel = savedKernel_;
  }

  // Finds a piece of any report since the last clear. Each box is stored as caption, bar, text and
  // newline, so a search text with a bar in it ties the caption to the start of the message.
  bool Reported(const char16_t* text) const { return reports.find(text) != std::u16string::npos; }

  // A heap of its own, made by class id, with a small pool.
  IQvHeap* SmallHeap(std::uint32_t poolSize, std::uint32_t flags, const char16_t* name = u"Test heap") {
    IComponentInfo* info = nullptr;
    CreateQvHeap(&info);
    EXPECT_NE(info, nullptr);
    IQvHeap* heap = nullptr;
    EXPECT_EQ(info->QueryInterface(IQvHeap::kIid, reinterpret_cast<void**>(&heap)), 0);
    // The heap pointer got its own reference from QueryInterface, so the first one can go;
    // TearDown releases the other through owned_.
    info->Release();
    EXPECT_EQ(heap->Init(poolSize, flags, name), 0);
    owned_.push_back(heap);
    return heap;
  }

  // Grows over the whole test. A test that expects the same text twice must clear it in between,
  // or the first report would satisfy the second check.
  std::u16string reports;
  int boxes = 0;
  std::int32_t answer = 3;  // Yes: ignore and go on

 private:
  // The sink is a plain function with a user pointer, so this is static and finds its fixture
  // through user. The value returned is the button the heap believes was pressed.
  static std::int32_t Answer(void* user, const char16_t* text, const char16_t* caption, std::uint32_t flags) {
    auto* self = static_cast<HeapTest*>(user);
    self->reports += caption;
    self->reports += u"|";
    self->reports += text;
    self->reports += u"\n";
    self->boxes += 1;
    EXPECT_EQ(flags, 0x224u);
    return self->answer;
  }

  IQvKernel* savedKernel_ = nullptr;
  std::vector<IQvHeap*> owned_;
};

// A class holds the sizes up to and including its bound: 32 is still class 0, 33 is class 1.
// Classes 8 and 24 are never given out, so 320 is class 7 and 321 already class 9.
TEST(HeapSizeClass, BoundsAndSkippedRows) {
  struct Case {
    std::uint32_t size;
    std::int32_t cls;
  } cases[] = {{16, 0},    {32, 0},     {33, 1},     {320, 7},     {321, 9},     {384, 9},
               {385, 10},  {11264, 23}, {11265, 25}, {12288, 25},  {131072, 30}, {131073, 31},
               {0x7fff0000u, 31}};
  for (const Case& c : cases) EXPECT_EQ(heap::SizeClass(c.size), c.cls) << c.size;
  // Every size up to past the last finite bound against the rows themselves.
  constexpr std::uint32_t kBounds[] = {32,    64,    96,    128,   160,   224,   256,   320,   0,
                                       384,   448,   512,   640,   768,   1024,  2048,  4096,  5120,
                                       6144,  7168,  8192,  9216,  10240, 11264, 0,     12288, 24576,
                                       32768, 49152, 65536, 131072};
  for (std::uint32_t size = 0; size <= 140000; ++size) {
    std::int32_t expected = 31;
    for (std::int32_t c = 0; c < 31; ++c)
      if (kBounds[c] != 0 && size <= kBounds[c]) {
        expected = c;
        break;
      }
    ASSERT_EQ(heap::SizeClass(size), expected) << size;
  }
}

TEST_F(HeapTest, AllocFreeBalanceLeavesOnePoolSpanningChunk) {
  // No own pages, no growth: only a pool that is whole again can give its largest block.
  IQvHeap* heap = SmallHeap(0x10000, 0);
  std::vector<void*> blocks;
  for (std::uint32_t size : {0u, 1u, 15u, 16u, 17u, 100u, 1000u, 4000u, 12u, 333u}) {
    void* p = heap->Alloc(size, 0);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    // Fills exactly the size asked for, so a block shorter than promised would have its end mark
    // overwritten and fail at CheckAll or Free.
    std::memset(p, 0xab, size);
    blocks.push_back(p);
  }
  EXPECT_EQ(heap->TotalBlocks(), 10);
  EXPECT_EQ(heap->CheckAll(), 0);
  // Free in a mixed order so merges happen on both sides.
  for (int i : {1, 3, 5, 7, 9, 0, 2, 4, 8, 6}) EXPECT_EQ(heap->Free(blocks[i]), 0);
  EXPECT_EQ(heap->TotalBlocks(), 0);
  EXPECT_EQ(heap->CheckAll(), 0);
  EXPECT_EQ(boxes, 0);
  const std::uint32_t dataSize = 0x10000;
  // The 65437 bytes, 16 of header and 4 of end mark make 65457, which rounds up to 65472 in steps
  // of 16: the 65536 of the pool less 64. Any chunk left unmerged by the frees above would make
  // this fail.
  void* whole = heap->Alloc(dataSize - 99, 0);  // a chunk of data size - 64
  EXPECT_NE(whole, nullptr);
  EXPECT_EQ(heap->Alloc(16, 0), nullptr);  // full, and it may not grow
  EXPECT_EQ(heap->Free(whole), 0);
}

TEST_F(HeapTest, ZeroSizeBlockHasItsEndMarkRightAfterTheHeader) {
  auto* p = static_cast<unsigned char*>(InternalHeap()->Alloc(0, 0));
  ASSERT_NE(p, nullptr);
  // The mark is made from the low 32 bits of the header's address and the sign bits of its flags,
  // the last word before the data. A mark copied from another block would thus not normally match.
  const auto header = std::uint32_t(reinterpret_cast<std::uintptr_t>(p - 16));
  std::uint32_t mark;
  std::memcpy(&mark, p, 4);
  std::uint32_t flags;
  std::memcpy(&flags, p - 4, 4);
  EXPECT_EQ(mark, header ^ (flags & heap::kSignMask));
  EXPECT_EQ(InternalHeap()->Free(p), 0);
}

TEST_F(HeapTest, OverrunByOneByteIsReportedAtFree) {
  auto* p = static_cast<unsigned char*>(InternalHeap()->Alloc(10, kAllocZero));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0);
  const unsigned char saved = p[10];
  // Index 10 is the first byte past the ten asked for. XOR with 0xff changes it whatever it held,
  // so the damage cannot miss.
  p[10] ^= 0xff;
  EXPECT_EQ(InternalHeap()->Free(p), -1);
  EXPECT_EQ(boxes, 1);
  EXPECT_TRUE(Reported(u"Memory heap error|End sign were overwriten.\n"));
  EXPECT_TRUE(Reported(u"\nHeap\n  Name:\tInternal shared heap\n"));
  EXPECT_TRUE(Reported(u"Reason: \tchunk overflows memory\n"));
  EXPECT_TRUE(Reported(u"\nDo you want to ignore allocation ?"));
  // CheckAll sees the same damage; the block is still allocated.
  EXPECT_EQ(InternalHeap()->CheckAll(), 0x1000023);
  EXPECT_TRUE(Reported(u"Chunk at heap is damaged."));
  p[10] = saved;
  EXPECT_EQ(InternalHeap()->Free(p), 0);
}

TEST_F(HeapTest, AllocNoticesADamagedNeighbourOfTheChunkItTakes) {
  IQvHeap* heap = SmallHeap(0x10000, 0);
  auto* a = static_cast<unsigned char*>(heap->Alloc(100, 0));
  auto* b = static_cast<unsigned char*>(heap->Alloc(100, 0));
  auto* c = static_cast<unsigned char*>(heap->Alloc(100, 0));
  ASSERT_TRUE(a && b && c);
  // With b free between a and c, the next request for 100 bytes takes that chunk, and Alloc looks
  // at the headers on both sides first.
  ASSERT_EQ(heap->Free(b), 0);  // a free chunk between two blocks in use
  // An overrun of a block below or an underrun of one above hits these headers.
  for (unsigned char* neighbour : {a, c}) {
    unsigned char* flags = neighbour - 4;
    // This is the byte just before the neighbour's data. The same XOR below undoes the damage, so
    // each round tests one bad neighbour alone.
    flags[3] ^= 0x50;
    EXPECT_EQ(heap->Alloc(100, 0), nullptr);
    EXPECT_TRUE(Reported(u"Memory heap error|Chunk at heap is damaged.\n"));
    flags[3] ^= 0x50;
    reports.clear();
  }
  EXPECT_EQ(boxes, 2);
  // Getting b again shows that the two refused calls left the free chunk in its place.
  EXPECT_EQ(heap->Alloc(100, 0), b);
  for (void* p : {a, b, c}) EXPECT_EQ(heap->Free(p), 0);
  EXPECT_EQ(heap->CheckAll(), 0);
}

TEST_F(HeapTest, AnswerNoEndsTheProcess) {
  auto* p = static_cast<unsigned char*>(PublicHeap()->Alloc(8, 0));
  ASSERT_NE(p, nullptr);
  p[8] ^= 0x55;
  PlatformLayer::SetMessageBoxSink(nullptr, nullptr);  // nobody answers: the default is No
  // EXPECT_EXIT runs the statement in a child process, so the exit happens there. In this process
  // the block is still allocated and damaged, and has to be repaired and freed below.
  EXPECT_EXIT(PublicHeap()->Free(p), ::testing::ExitedWithCode(255), "End sign were overwriten\\.");
  p[8] ^= 0x55;
  EXPECT_EQ(PublicHeap()->Free(p), 0);
}

TEST_F(HeapTest, ForeignAndMisalignedPointersAreRefused) {
  auto* p = static_cast<unsigned char*>(InternalHeap()->Alloc(64, 0));
  ASSERT_NE(p, nullptr);
  // Zeroes the block so that p + 16 and p + 32, which are correctly aligned, have known zero bytes
  // where their headers would be. onStack is zeroed for the same reason; p + 1 and p + 8 fail the
  // 16-byte alignment.
  std::memset(p, 0, 64);
  alignas(16) unsigned char onStack[64] = {};
  void* fromLibc = std::malloc(64);
  void* pointers[] = {p + 1, p + 8, p + 16, p + 32, onStack + 16, fromLibc};
  for (void* q : pointers) {
    reports.clear();
    EXPECT_EQ(InternalHeap()->Free(q), -1);
    EXPECT_EQ(InternalHeap()->Share(q), -1);
    EXPECT_EQ(InternalHeap()->Realloc(q, 10, 0), nullptr);
    EXPECT_TRUE(Reported(u"|Given chunk is not allocated by this heap.\n")) << q;
  }
  std::free(fromLibc);
  EXPECT_EQ(InternalHeap()->Free(nullptr), -1);
  EXPECT_EQ(InternalHeap()->Free(p), 0);
  EXPECT_EQ(InternalHeap()->CheckAll(), 0);
}

TEST_F(HeapTest, DoubleFreeIsRefused) {
  void* a = InternalHeap()->Alloc(40, 0);
  void* b = InternalHeap()->Alloc(40, 0);
  EXPECT_EQ(InternalHeap()->Free(a), 0);
  EXPECT_EQ(InternalHeap()->Free(b), 0);  // merges into a's free chunk
  // The header of b now lies inside a larger free chunk, while a is at the start of one. Both must
  // be refused without disturbing the pool.
  EXPECT_EQ(InternalHeap()->Free(b), -1);
  EXPECT_EQ(InternalHeap()->Free(a), -1);
  EXPECT_EQ(InternalHeap()->CheckAll(), 0);
  EXPECT_EQ(InternalHeap()->TotalBlocks(), 0);
}

TEST_F(HeapTest, SharedBlocksNeedOneFreePerReference) {
  void* p = PublicHeap()->Alloc(24, kAllocReallocatable);
  ASSERT_NE(p, nullptr);
  // Share returns the number of references beyond the first, and Free returns how many of these
  // were left. One Share therefore takes two Frees, answering 1 and then 0.
  EXPECT_EQ(PublicHeap()->Share(p), 1);
  EXPECT_EQ(PublicHeap()->Realloc(p, 100, 0), nullptr);
  EXPECT_TRUE(Reported(u"Detected try for reallocation of 'shared' memory block with 1 references."));
  EXPECT_EQ(PublicHeap()->Free(p), 1);
  EXPECT_EQ(PublicHeap()->TotalBlocks(), 1);
  EXPECT_EQ(PublicHeap()->Free(p), 0);
  EXPECT_EQ(PublicHeap()->TotalBlocks(), 0);

  // The count has four bits: a sixteenth share is refused and changes nothing.
  void* q = PublicHeap()->Alloc(8, 0);
  // Fifteen shares on top of the first reference make sixteen Frees: the loop below sees 15 down
  // to 1, and the last call gives 0.
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(PublicHeap()->Share(q), i);
  EXPECT_EQ(PublicHeap()->Share(q), -1);
  for (int left = 15; left >= 1; --left) EXPECT_EQ(PublicHeap()->Free(q), left);
  EXPECT_EQ(PublicHeap()->Free(q), 0);
  EXPECT_EQ(PublicHeap()->CheckAll(), 0);
}

TEST_F(HeapTest, BlocksOfOneHeapFreedThroughAnother) {
  void* p = PublicHeap()->Alloc(100, 0);
  // The shared heaps accept each other's blocks, unlike the foreign pointers above. The block
  // still counts for the heap that made it, so it is the public total that must return to 0.
  EXPECT_EQ(InternalHeap()->Share(p), 1);
  EXPECT_EQ(InternalHeap()->Free(p), 1);
  EXPECT_EQ(InternalHeap()->Free(p), 0);
  EXPECT_EQ(PublicHeap()->TotalBlocks(), 0);
  EXPECT_EQ(boxes, 0);
}

TEST_F(HeapTest, ReallocGrowsInPlaceIntoAFreeNeighbourAndZeroFills) {
  IQvHeap* heap = SmallHeap(0x20000, 0);
  // Realloc of null allocates, and the block it gives may be resized later; one from Alloc needs
  // kAllocReallocatable for that.
  auto* p = static_cast<unsigned char*>(heap->Realloc(nullptr, 32, kAllocZero));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(p[i], 0);
  std::memset(p, 7, 32);
  auto* grown = static_cast<unsigned char*>(heap->Realloc(p, 3000, 0));
  EXPECT_EQ(grown, p);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(grown[i], 7);
  for (int i = 32; i < 3000; ++i) ASSERT_EQ(grown[i], 0) << i;  // zeroed: asked for at allocation
  // A neighbour in the way: the block moves, its contents go with it.
  void* wall = heap->Alloc(16, 0);
  std::memset(grown, 9, 3000);
  auto* moved = static_cast<unsigned char*>(heap->Realloc(grown, 20000, 0));
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, grown);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(moved[i], 9);
  for (int i = 3000; i < 20000; ++i) ASSERT_EQ(moved[i], 0);
  // Shrinking keeps the address and the data before the new end.
  EXPECT_EQ(heap->Realloc(moved, 10, 0), moved);
  EXPECT_EQ(moved[9], 9);
  // Just the moved block and the wall: the move freed the old copy.
  EXPECT_EQ(heap->TotalBlocks(), 2);
  EXPECT_EQ(heap->CheckAll(), 0);
  EXPECT_EQ(heap->Free(moved), 0);
  EXPECT_EQ(heap->Free(wall), 0);
  EXPECT_EQ(boxes, 0);
}

TEST_F(HeapTest, ZeroFilledBlocksReadZeroWhereverTheyAreCarved) {
  // Memory never written since its pages came is not cleared again, so every
  // zero-filled block must still read zero after any mix of dirty blocks,
  // frees, merges, splits and growth in place.
  IQvHeap* heap = SmallHeap(0x20000, 0);
  std::vector<std::pair<unsigned char*, std::uint32_t>> live;
  std::uint32_t seed = 12345;
  // A fixed seed makes every run take the same steps, so a failure can be repeated by its step
  // number. The shift drops the low bits, which repeat after short periods in this kind of
  // generator.
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  auto allZero = [](const unsigned char* p, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
      if (p[i] != 0) return false;
    return true;
  };
  for (int step = 0; step < 3000; ++step) {
    const std::uint32_t action = next(8);
    // Three actions in eight free a block, and so does any action once more than 24 are live,
    // which keeps the pool turning over. With nothing live every action falls through to an
    // allocation.
    if ((action < 3 || live.size() > 24) && !live.empty()) {
      const std::size_t i = next(std::uint32_t(live.size()));
      ASSERT_EQ(heap->Free(live[i].first), 0);
      live.erase(live.begin() + std::ptrdiff_t(i));
    } else if (action == 3 && !live.empty()) {
      // Growth of a reallocatable block zero-fills the new part.
      const std::size_t i = next(std::uint32_t(live.size()));
      const std::uint32_t grown = live[i].second + 1 + next(3000);
      auto* p = static_cast<unsigned char*>(heap->Realloc(live[i].first, grown, kAllocZero));
      // The pool may not grow, so null is a fair answer here. The old block is then untouched and
      // stays in live with its old size.
      if (!p) continue;
      // Only the part beyond the old size must be zero; the bytes before it still hold the 0xa5
      // pattern.
      ASSERT_TRUE(allZero(p + live[i].second, grown - live[i].second)) << step;
      std::memset(p, 0xa5, grown);
      live[i] = {p, grown};
    } else {
      const std::uint32_t size = 1 + next(action == 4 ? 12000 : 700);
      const bool zero = next(2) == 0;
      // Realloc of null rather than Alloc, so that any live block can be picked for growth later.
      auto* p = static_cast<unsigned char*>(heap->Realloc(nullptr, size, zero ? kAllocZero : 0));
      if (!p) continue;
      if (zero) {
        ASSERT_TRUE(allZero(p, size)) << step << " size " << size;
      }
      std::memset(p, 0xa5, size);  // dirty for whoever gets this memory next
      live.push_back({p, size});
    }
  }
  for (auto& [p, size] : live) EXPECT_EQ(heap->Free(p), 0);
  EXPECT_EQ(heap->CheckAll(), 0);
  EXPECT_EQ(reports, u"");
}

TEST_F(HeapTest, ReallocOfAPlainBlockIsRefused) {
  void* p = InternalHeap()->Alloc(16, 0);
  EXPECT_EQ(InternalHeap()->Realloc(p, 32, 0), nullptr);
  EXPECT_TRUE(Reported(u"Detected try for reallocation of non-reallocatable block."));
  // The refusal leaves the block as it was, so it can still be freed.
  EXPECT_EQ(InternalHeap()->Free(p), 0);
}

TEST_F(HeapTest, LargeBlocksGetPagesOfTheirOwn) {
  // Above a quarter of the pool, and above the whole pool.
  for (std::uint32_t size : {kHeapStaticPoolSize / 4 + 1, kHeapStaticPoolSize + 12345}) {
    auto* p = static_cast<unsigned char*>(PublicHeap()->Alloc(size, kAllocZero));
    ASSERT_NE(p, nullptr) << size;
    // Reading the last byte shows that the zeroed block reaches its full length.
    EXPECT_EQ(p[size - 1], 0);
    // Blocks of large pages' size start on a large-page boundary (after the header).
    if (size >= (2u << 20)) {
      EXPECT_EQ((reinterpret_cast<std::uintptr_t>(p) - 16) % (2u << 20), 0u);
    }
    p[0] = 1;
    p[size - 1] = 2;
    EXPECT_EQ(PublicHeap()->TotalBlocks(), 1);
    EXPECT_EQ(PublicHeap()->CheckAll(), 0);
    EXPECT_EQ(PublicHeap()->Free(p), 0);
    EXPECT_EQ(PublicHeap()->TotalBlocks(), 0);
  }
  // An own-pages block overrun is caught like any other.
  auto* q = static_cast<unsigned char*>(PublicHeap()->Alloc(kHeapStaticPoolSize / 2, 0));
  q[kHeapStaticPoolSize / 2] ^= 1;
  EXPECT_EQ(PublicHeap()->Free(q), -1);
  EXPECT_TRUE(Reported(u"End sign were overwriten."));
  q[kHeapStaticPoolSize / 2] ^= 1;
  EXPECT_EQ(PublicHeap()->Free(q), 0);
}

TEST_F(HeapTest, ReallocatableLargeBlockGrows) {
  auto* p = static_cast<unsigned char*>(PublicHeap()->Realloc(nullptr, kHeapStaticPoolSize / 2, kAllocZero));
  ASSERT_NE(p, nullptr);
  std::memset(p, 5, kHeapStaticPoolSize / 2);
  // Neither size fits the pool's limit of a quarter. The flags are 0 here, so the zero bytes
  // checked below come from kAllocZero at the first allocation. The checks sit at the seam: the
  // last old byte, the first new one and the very end.
  auto* q = static_cast<unsigned char*>(PublicHeap()->Realloc(p, 3 * kHeapStaticPoolSize, 0));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[kHeapStaticPoolSize / 2 - 1], 5);
  EXPECT_EQ(q[kHeapStaticPoolSize / 2], 0);
  EXPECT_EQ(q[3 * kHeapStaticPoolSize - 1], 0);
  EXPECT_EQ(PublicHeap()->Free(q), 0);
  EXPECT_EQ(PublicHeap()->TotalBlocks(), 0);
}

TEST_F(HeapTest, AFullPoolAddsANamedSecondPool) {
  std::vector<unsigned char*> blocks;
  const std::uint32_t size = 900 * 1024;  // below a quarter: stays in the pools
  for (int i = 0; i < 6; ++i) {
    blocks.push_back(static_cast<unsigned char*>(PublicHeap()->Alloc(size, 0)));
    ASSERT_NE(blocks.back(), nullptr);
  }
  EXPECT_EQ(PublicHeap()->TotalBlocks(), 6);
  unsigned char* last = blocks.back();
  // The pool a block lives in shows only in a report, so the last block is damaged on purpose to
  // read the heap name, which ends in :1 for the added pool.
  last[size] ^= 1;
  EXPECT_EQ(PublicHeap()->Free(last), -1);
  EXPECT_TRUE(Reported(u"\nHeap\n  Name:\tPublic shared heap:1\n"));
  last[size] ^= 1;
  for (unsigned char* b : blocks) EXPECT_EQ(PublicHeap()->Free(b), 0);
  EXPECT_EQ(PublicHeap()->TotalBlocks(), 0);
  EXPECT_EQ(PublicHeap()->CheckAll(), 0);
}

TEST_F(HeapTest, SizesThatCannotBeMadeAreRefused) {
  EXPECT_EQ(InternalHeap()->AllocEx(10, 11, 0), nullptr);  // user size above the capacity
  // Sizes whose overhead would wrap in 32 bits: 0xffffffe0 plus 20 bytes of header and mark is
  // 0xfffffff4, and rounding that up to 16 would give 0. They are refused with null and no report,
  // as the box count below shows.
  for (std::uint32_t size : {0xffffffffu, 0xffffffe0u, 0x80000000u, std::uint32_t(-5)}) {
    EXPECT_EQ(InternalHeap()->Alloc(size, 0), nullptr) << size;
    EXPECT_EQ(InternalHeap()->Alloc(size, kAllocReallocatable), nullptr) << size;
  }
  void* p = InternalHeap()->Alloc(8, kAllocReallocatable);
  EXPECT_EQ(InternalHeap()->Realloc(p, 0xfffffff0u, 0), nullptr);
  EXPECT_EQ(InternalHeap()->Free(p), 0);
  EXPECT_EQ(boxes, 0);
  EXPECT_EQ(InternalHeap()->CheckAll(), 0);
}

TEST_F(HeapTest, InitRules) {
  IQvHeap* heap = SmallHeap(0x4000, 0);
  EXPECT_EQ(heap->Init(0x4000, 0, u"again"), 0x1000062);
  IComponentInfo* info = nullptr;
  CreateQvHeap(&info);
  IQvHeap* fresh = nullptr;
  info->QueryInterface(IQvHeap::kIid, reinterpret_cast<void**>(&fresh));
  info->Release();
  // A pool size of 0 is refused and leaves the heap without a pool, yet Destroy still succeeds.
  // This heap is not in owned_, so the test releases it itself.
  EXPECT_EQ(fresh->Init(0, 0, u"empty"), 0x1000006);
  EXPECT_EQ(fresh->Alloc(8, 0), nullptr);  // not initialised
  EXPECT_EQ(fresh->Destroy(), 0);
  fresh->Release();
}

TEST_F(HeapTest, TrackedOperations) {
  void* p = InternalHeap()->TrackedAlloc(u"Alpha.cpp", 42, 30, kAllocReallocatable);
  ASSERT_NE(p, nullptr);
  p = InternalHeap()->TrackedRealloc(u"Alpha.cpp", 43, p, 60, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(InternalHeap()->TrackedFree(u"Alpha.cpp", 44, p), 0);
  EXPECT_EQ(boxes, 0);

  // A block the tracking table does not know is reported, then freed anyway.
  void* untracked = InternalHeap()->Alloc(10, 0);
  EXPECT_EQ(InternalHeap()->TrackedFree(u"Beta.cpp", 7, untracked), 0);
  EXPECT_TRUE(Reported(u"Try of freeing block which weren't allocated or were totally damaged."));
  EXPECT_TRUE(Reported(u"\nCaller\n  File:\tBeta.cpp\n  Line:\t7\n"));

  void* fixed = InternalHeap()->TrackedAlloc(u"Gamma.cpp", 5, 10, kAllocStatic);
  reports.clear();
  // Freeing a static block is reported, yet it succeeds once the box is answered Yes.
  EXPECT_EQ(InternalHeap()->TrackedFree(u"Gamma.cpp", 6, fixed), 0);
  EXPECT_TRUE(Reported(u"Freeing static block of memory."));

  // Damage to a tracked block names where it was allocated.
  auto* q = static_cast<unsigned char*>(InternalHeap()->TrackedAlloc(u"Delta.cpp", 99, 12, 0));
  q[12] ^= 1;
  reports.clear();
  // Free is given no caller, so the file and line in the report can come only from the tracking
  // entry made by TrackedAlloc.
  EXPECT_EQ(InternalHeap()->Free(q), -1);
  EXPECT_TRUE(Reported(u"  File:\tDelta.cpp\n  Line:\t99\n"));
  q[12] ^= 1;
  EXPECT_EQ(InternalHeap()->TrackedFree(u"Delta.cpp", 100, q), 0);
  EXPECT_EQ(InternalHeap()->TotalBlocks(), 0);
}

TEST_F(HeapTest, ThreadsAllocatingAtOnceKeepTheHeapSound) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. An ASSERT inside
    // ends only its own thread's function.
    threads.emplace_back([t] {
      std::vector<unsigned char*> mine;
      for (int i = 0; i < 2000; ++i) {
        const std::uint32_t size = std::uint32_t((i * 37 + t * 11) % 700);
        // Odd steps use the internal heap and even ones the public heap, but the frees ignore
        // this, so blocks are also released through the other heap while both are in use.
        auto* p = static_cast<unsigned char*>((i % 2 ? InternalHeap() : PublicHeap())->Alloc(size, 0));
        ASSERT_NE(p, nullptr);
        // Filling the whole block would overwrite another thread's data or marks if two threads
        // were ever given overlapping memory.
        std::memset(p, t, size);
        mine.push_back(p);
        if (i % 3 == 0) {
          ASSERT_EQ(InternalHeap()->Free(mine.front()), 0);
          mine.erase(mine.begin());
        }
      }
      for (unsigned char* p : mine) ASSERT_EQ(PublicHeap()->Free(p), 0);
    });
  }
  // The totals mean something only once every thread has freed its blocks, so all are joined
  // first.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(InternalHeap()->TotalBlocks(), 0);
  EXPECT_EQ(PublicHeap()->TotalBlocks(), 0);
  EXPECT_EQ(InternalHeap()->CheckAll(), 0);
  EXPECT_EQ(PublicHeap()->CheckAll(), 0);
  EXPECT_EQ(boxes, 0);
}

}  // namespace
}  // namespace qv
