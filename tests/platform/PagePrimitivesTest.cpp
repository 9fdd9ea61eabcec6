// Page reservations: aligned ones, and the registry that refuses ranges outside them.
#include <gtest/gtest.h>

#include <cstdint>

#include "Core/platform/PagePrimitives.h"

namespace qv {
namespace {

TEST(PagePrimitives, AlignedReservationStartsOnItsBoundaryAndIsOneReservation) {
  const std::uint32_t page = PagePrimitives::PageSize();
  for (std::uint64_t alignment : {std::uint64_t(page), std::uint64_t(2) << 20, std::uint64_t(4) << 20}) {
    void* base = PagePrimitives::ReserveAligned(3, alignment);
    ASSERT_NE(base, nullptr) << alignment;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(base) % alignment, 0u) << alignment;
    EXPECT_EQ(PagePrimitives::ReservedPages(base), 3u);
    ASSERT_EQ(PagePrimitives::SetPages(base, 0, 3, true), 0);
    static_cast<unsigned char*>(base)[3 * page - 1] = 1;
    // The range is exactly the reservation: a page past it is refused.
    EXPECT_EQ(PagePrimitives::SetPages(base, 3, 1, true), err::kSystem);
    EXPECT_EQ(PagePrimitives::Release(base), 0);
    EXPECT_EQ(PagePrimitives::ReservedPages(base), 0u);
  }
}

TEST(PagePrimitives, AlignedReservationRefusesWhatCannotBeMade) {
  const std::uint32_t page = PagePrimitives::PageSize();
  EXPECT_EQ(PagePrimitives::ReserveAligned(0, page), nullptr);
  EXPECT_EQ(PagePrimitives::ReserveAligned(1, page / 2), nullptr);   // below a page
  EXPECT_EQ(PagePrimitives::ReserveAligned(1, 3 * page), nullptr);   // not a power of two
}

}  // namespace
}  // namespace qv
