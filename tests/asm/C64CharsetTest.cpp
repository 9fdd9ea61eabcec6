// C64 codes to code page 437 and back, through the class's create function.
#include <gtest/gtest.h>

#include "asm/C64Charset.h"

namespace {

using namespace qv;
using kroma::IC64Charset;

// The raw pointer from the create function goes straight into `info`, which owns it until the
// function returns. The returned QvPtr is built before `info` is destroyed, so the object is still
// alive while QueryAs asks it for the charset interface.
QvPtr<IC64Charset> Make() {
  IComponentInfo* d = nullptr;
  kroma::CreateC64Charset(&d);
  QvPtr<IComponentInfo> info = QvPtr<IComponentInfo>::Adopt(d);
  return QueryAs<IC64Charset>(d);
}

TEST(C64Charset, Descriptor) {
  QvPtr<IC64Charset> c = Make();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Supports(kroma::kIidC64Charset), kSupported);
  // Supports answers 0 for the component info interface, yet the query on the next line reaches it
  // and its methods can be called.
  EXPECT_EQ(c->Supports(kIidComponentInfo), 0);
  QvPtr<IComponentInfo> d = QueryAs<IComponentInfo>(c.Get());
  EXPECT_EQ(d->GetClassId(), kroma::kClsC64Charset);
  EXPECT_EQ(d->GetCategory(), 0u);
}

TEST(C64Charset, ToCp437BothSets) {
  QvPtr<IC64Charset> c = Make();
  struct Row {
    std::uint8_t code;
    std::uint16_t upper, lower;
  } rows[] = {
      {0, 0x40, 0x40},   {1, 0x41, 0x61},   {28, 0x9c, 0x9c},  {33, 0x21, 0x21},  {65, 0x41, 0x61},
      {97, 0x06, 0x41},  {127, 0x5c, 0xb1}, {129, 0x06, 0x41}, {169, 0x2f, 0xb0}, {186, 0xd9, 0xfb},
      {191, 0xc5, 0xc5}, {193, 0x06, 0x41}, {233, 0x2f, 0xb0}, {254, 0xd9, 0xd9}, {255, 0xe3, 0xb0},
  };
  for (const Row& r : rows) {
    // Both units start as 0xffff, so the zero expected in out[1] must have been written by the
    // call. The output buffer therefore needs one unit more than the count.
    std::uint16_t out[2] = {0xffff, 0xffff};
    ASSERT_EQ(c->ToCp437(out, &r.code, 1, 0), 0);
    EXPECT_EQ(out[0], r.upper) << int(r.code);
    EXPECT_EQ(out[1], 0);
    ASSERT_EQ(c->ToCp437(out, &r.code, 1, 7), 0);
    EXPECT_EQ(out[0], r.lower) << int(r.code);
  }
  const std::uint8_t abc[] = {1, 2, 3};
  std::uint16_t text[4];
  ASSERT_EQ(c->ToCp437(text, abc, 3, 0), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"ABC");
  ASSERT_EQ(c->ToCp437(text, abc, 3, 1), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"abc");
  text[0] = 0x55;
  // A count of zero still writes the terminator, turning 0x55 into 0.
  ASSERT_EQ(c->ToCp437(text, abc, 0, 0), 0);
  EXPECT_EQ(text[0], 0);
}

// Several codes can share one character. With the last argument 0, codes 1 and 65 both give 0x41
// and the way back picks 1. With 1, codes 97, 129 and 193 give 0x41 and 97 is picked.
TEST(C64Charset, FromCp437TakesTheLowestCode) {
  QvPtr<IC64Charset> c = Make();
  const std::uint16_t in[] = {0xc4, 0x41, 0x7e, 0x9c, 0x20};
  std::uint8_t out[5] = {};
  ASSERT_EQ(c->FromCp437(out, in, 5, 0), 0);
  EXPECT_EQ(std::vector<int>(out, out + 5), (std::vector<int>{96, 1, 63, 28, 32}));
  ASSERT_EQ(c->FromCp437(out, in, 5, 1), 0);
  EXPECT_EQ(std::vector<int>(out, out + 5), (std::vector<int>{96, 97, 63, 28, 32}));
}

TEST(C64Charset, RefusesBadArguments) {
  QvPtr<IC64Charset> c = Make();
  std::uint8_t bytes[2] = {1, 2};
  std::uint16_t units[3] = {7, 7, 7};
  EXPECT_EQ(c->ToCp437(nullptr, bytes, 1, 0), err::kInvalidArg);
  EXPECT_EQ(c->ToCp437(units, nullptr, 1, 0), err::kInvalidArg);
  EXPECT_EQ(c->ToCp437(units, bytes, -1, 0), err::kInvalidArg);
  EXPECT_EQ(c->FromCp437(nullptr, units, 1, 0), err::kInvalidArg);
  EXPECT_EQ(c->FromCp437(bytes, nullptr, 1, 0), err::kInvalidArg);
  EXPECT_EQ(c->FromCp437(bytes, units, -1, 0), err::kInvalidArg);
  // A refused call leaves the caller's buffers as they were.
  EXPECT_EQ(units[0], 7);
  EXPECT_EQ(bytes[0], 1);
}

}  // namespace
