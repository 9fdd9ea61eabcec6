/*
 * Checks the cipher helper's argument rules, compares its XOR with a plain byte loop, and confirms
 * that its block operations validate their arguments but write no output. Each test gets the
 * helper through its factory and an interface query, so the creation path runs every time.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/base/CipherHelper.h"
#include "Core/base/QvObject.h"
#include "Core/base/StubObject.h"
#include "Core/interfaces/ServicePointers.h"

namespace qv {
namespace {

// The counts are faked because the object lives on the stack, where a Release must not delete it.
struct NoCipher : IQvObject {
  std::int32_t AddRef() override { return 1; }
  std::int32_t Release() override { return 1; }
  ErrorCode QueryInterface(ClassId, void** out) override {
    *out = nullptr;
    return err::kNoInterface;
  }
  std::int32_t Supports(ClassId) override { return 0; }
};

QvPtr<ICipherHelper> Helper() {
  IComponentInfo* info = nullptr;
  CreateCipherHelper(&info);
  QvPtr<ICipherHelper> helper = QueryAs<ICipherHelper>(info);
  // This gives up the factory's reference; the returned pointer keeps the helper alive.
  info->Release();
  return helper;
}

TEST(CipherHelper, IsThePublishedService) {
  auto helper = Helper();
  ASSERT_TRUE(helper);
  EXPECT_EQ(Services().cipher, helper.Get());
  EXPECT_EQ(helper->Supports(0x3af2acc05be82e78ULL), kSupported);  // the service contract
}

TEST(CipherHelper, XorBuffers) {
  auto helper = Helper();
  // A length of zero is accepted even with null buffers, while a single byte with a null source is
  // not.
  EXPECT_EQ(helper->XorBuffers(nullptr, nullptr, nullptr, 0), 0);
  std::uint8_t one = 1;
  EXPECT_EQ(helper->XorBuffers(&one, nullptr, &one, 1), err::kInvalidArg);
  EXPECT_EQ(helper->XorBuffers(&one, &one, &one, -1), err::kInvalidArg);
  // Equally and unequally aligned buffers, short and long, with odd tails.
  alignas(8) std::uint8_t a[160], b[160], out[160];
  for (int i = 0; i < 160; ++i) {
    a[i] = static_cast<std::uint8_t>(i * 7 + 1);
    b[i] = static_cast<std::uint8_t>(i * 13 + 5);
  }
  struct Case {
    int offA, offB, offOut, n;
  };
  for (const Case& c : {Case{0, 0, 0, 100}, Case{1, 1, 1, 101}, Case{3, 3, 3, 150}, Case{0, 1, 2, 100},
                        Case{2, 2, 2, 63}}) {
    std::fill(std::begin(out), std::end(out), 0xEE);
    ASSERT_EQ(helper->XorBuffers(a + c.offA, b + c.offB, out + c.offOut, c.n), 0);
    for (int i = 0; i < c.n; ++i) ASSERT_EQ(out[c.offOut + i], a[c.offA + i] ^ b[c.offB + i]) << i;
    // The byte after the output must keep its fill value, so the tail may not be rounded up to a
    // whole word. The longest case ends at 3 + 150 = 153, inside the 160 bytes.
    EXPECT_EQ(out[c.offOut + c.n], 0xEE);
  }
}

TEST(CipherHelper, BlockOperationsCheckAndTransformNothing) {
  auto helper = Helper();
  NoCipher cipher;
  std::uint8_t src[16] = {1, 2, 3}, dst[16] = {};
  struct Case {
    std::uint32_t mode;
    ErrorCode expected;
  };
  // 0x105 passes the mode check although 6 fails it, so the check is no plain upper limit.
  for (const Case& c : {Case{6, err::kInvalidArg}, Case{0x80000001u, err::kInvalidArg},
                        Case{0x80000005u, err::kInvalidArg}, Case{0x80000002u, err::kNotSupported},
                        Case{0, err::kNotSupported}, Case{0x105, err::kNotSupported}}) {
    EXPECT_EQ(helper->BlockEncrypt(src, dst, 16, c.mode, &cipher), c.expected) << c.mode;
    EXPECT_EQ(helper->BlockDecrypt(src, dst, 16, c.mode, &cipher), c.expected) << c.mode;
  }
  EXPECT_EQ(helper->BlockEncrypt(src, dst, 16, 0, nullptr), err::kInvalidArg);
  EXPECT_EQ(helper->BlockDecrypt(nullptr, dst, 16, 0, &cipher), err::kInvalidArg);
  // src starts with 1, so a plain copy into dst would show here.
  EXPECT_EQ(dst[0], 0);
}

}  // namespace
}  // namespace qv
