// The output formats byte for byte, through the filters' create functions,
// with a kernel that also serves the filters' helper classes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/storage/DataStream.h"
#include "Core/storage/MemoryFile.h"
#include "FilterKernel.h"
#include "asm/EmitFilters.h"

namespace kroma::test {

using namespace qv;

namespace {

// One block to emit. `bytes` may be empty, and RunEmit then passes a null data pointer with size
// 0.
struct Block {
  std::int32_t address;
  std::string bytes;
};

template <class I>
QvPtr<I> Make(ClassId classId) {
  QvPtr<I> object;
  FilterKernel().CreateInstance(object.OutVoid(), classId, I::kIid);
  return object;
}

// Runs `filter` over `blocks` into a memory file named `name`; the output bytes.
std::string RunEmit(ClassId filter, const std::vector<Block>& blocks, std::int32_t start = 0,
                    const char16_t* name = u"out.obj", ErrorCode* result = nullptr) {
  QvPtr<IEmitFilter> f = Make<IEmitFilter>(filter);
  // An EXPECT followed by a plain return is used because the fatal ASSERT macros only work in
  // functions returning void.
  EXPECT_TRUE(f);
  if (!f) return {};
  std::vector<std::int32_t> addresses, sizes;
  // These pointers lead into the strings of `blocks`, and the request in turn points into the
  // three vectors. All of them have to stay unchanged until Emit has returned.
  std::vector<const std::uint8_t*> data;
  for (const Block& b : blocks) {
    addresses.push_back(b.address);
    sizes.push_back(static_cast<std::int32_t>(b.bytes.size()));
    data.push_back(b.bytes.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(b.bytes.data()));
  }
  QvPtr<IFile> out = MemoryWith<IFile>("", name);
  QvPtr<IDataStream> writer = Make<IDataStream>(kClsDataStream);
  writer->Attach(out.Get(), 0);
  writer->SetMode(dsmode::kWrite);
  // The fields are set by position: version, start address, block count, addresses, sizes, data,
  // writer. The three arrays must have as many entries as the block count says.
  EmitRequest request{kVersion100, start, static_cast<std::int32_t>(blocks.size()), addresses.data(),
                      sizes.data(), data.data(), writer.Get()};
  const ErrorCode r = f->Emit(&request);
  // A caller that passes `result` judges the code itself. Otherwise any code but 0 fails the test.
  if (result) *result = r;
  else EXPECT_EQ(r, 0);
  writer->Detach();
  return StreamBytes(out.Get());
}

// Copies four bytes instead of casting the pointer, as the offset need not be aligned. The value
// is read in the byte order of the host, and `at` + 4 must lie within the string.
std::uint32_t U32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

class EmitFilterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FilterKernel(); }
};

}  // namespace

TEST_F(EmitFilterTest, DescribesEachFilter) {
  struct Row {
    ClassId id;
    const char* alias;
    const char* title;
    const char* extension;
    const char* name;
  } rows[] = {
      {kClsEmitNative, "native", "Native memory blocks (DEFAULT)", "obj", "Native"},
      {kClsEmitImage, "image", "Memory image", "bin", "Memory image"},
      {kClsEmitRaw, "raw", "Raw memory image", "raw", "Raw"},
      {kClsEmitText, "text", "Text based C style array", "h", "Text array"},
  };
  // A null pointer gives an empty string, so a field that GetInfo left unset shows up as a
  // mismatch and not as a crash. Dropping the high byte is harmless for the ASCII texts compared
  // here.
  auto narrow = [](const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) out += static_cast<char>(*s);
    return out;
  };
  for (const Row& row : rows) {
    QvPtr<IEmitFilter> f = Make<IEmitFilter>(row.id);
    ASSERT_TRUE(f) << row.alias;
    // The flags start as 7 and the texts as null, so the values checked below can only come from
    // GetInfo.
    EmitFilterInfo info{kVersion100, 7, nullptr, nullptr, nullptr, nullptr};
    f->GetInfo(&info);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(narrow(info.alias), row.alias);
    EXPECT_EQ(narrow(info.briefTitle), row.title);
    EXPECT_EQ(narrow(info.defaultExtension), row.extension);
    EXPECT_NE(narrow(info.description), "");
    QvPtr<IComponentInfo> d = QueryAs<IComponentInfo>(f.Get());
    char16_t text[64];
    d->GetName(text, 64);
    EXPECT_EQ(narrow(text), row.name);
    EXPECT_EQ(d->GetCategory(), kCategoryEmitFilter);
    EXPECT_EQ(f->Supports(kIidEmitFilter), kSupported);
    EXPECT_EQ(f->Supports(kIidComponentInfo), kSupported);
    EXPECT_EQ(f->Emit(nullptr), err::kInvalidArg);
  }
}

TEST_F(EmitFilterTest, NativeFileOfTwoBlocks) {
  const std::string out = RunEmit(kClsEmitNative, {{0x1000, std::string("\xa9\x00\x8d", 3)}, {0x2000, "\x60"}}, 0x1000);
  // 56 bytes stand before the block table, each of the two blocks takes 8 bytes in it, and the
  // data adds 3 + 1: 56 + 16 + 4 = 76. The same total is stored at offset 8.
  ASSERT_EQ(out.size(), 76u);
  EXPECT_EQ(U32(out, 0), 0x100u);
  EXPECT_EQ(U32(out, 4), 0x0a021415u);
  EXPECT_EQ(U32(out, 8), 76u);
  EXPECT_EQ(out.substr(12, 8), std::string("\x0a\xb7\x71\xdd\x59\x35\x6b\xa3", 8));
  EXPECT_EQ(out.substr(20, 16), "-=kroma_native=-");
  EXPECT_EQ(U32(out, 36), 2u);
  EXPECT_EQ(U32(out, 40), 0x1000u);
  EXPECT_EQ(U32(out, 44), 4u);
  // Bytes 48..55 hold the creation time. The table keeps size before address.
  EXPECT_EQ(U32(out, 56), 3u);
  EXPECT_EQ(U32(out, 60), 0x1000u);
  EXPECT_EQ(U32(out, 64), 1u);
  EXPECT_EQ(U32(out, 68), 0x2000u);
  // The data of the blocks follows the table back to back, and the gap between $1003 and $2000
  // takes no room.
  EXPECT_EQ(out.substr(72), std::string("\xa9\x00\x8d\x60", 4));
}

TEST_F(EmitFilterTest, NativeKeepsEmptyAndOverlappingBlocks) {
  std::string out = RunEmit(kClsEmitNative, {});
  // With no blocks only the first 56 bytes are left. An empty block still gets its 8-byte table
  // entry with size 0, which makes 64.
  ASSERT_EQ(out.size(), 56u);
  EXPECT_EQ(U32(out, 8), 56u);
  EXPECT_EQ(U32(out, 36), 0u);

  out = RunEmit(kClsEmitNative, {{0x0801, ""}});
  ASSERT_EQ(out.size(), 64u);
  EXPECT_EQ(U32(out, 56), 0u);
  EXPECT_EQ(U32(out, 60), 0x0801u);

  out = RunEmit(kClsEmitNative, {{0x1000, "ab"}, {0x1001, "c"}});
  // Both blocks cover $1001, and each keeps its own bytes: 2 + 1 bytes of data after a table of
  // 16.
  ASSERT_EQ(out.size(), 56u + 16 + 3);
  EXPECT_EQ(out.substr(72), "abc");
}

TEST_F(EmitFilterTest, ImageAndRawFillGapsAndLetLaterBlocksWin) {
  // The range runs from $1000 to $2000 inclusive, which is 0x1001 bytes. What no block covers
  // stays zero, and offset 1 is zero because the block itself holds 00 there.
  std::string expected(0x1001, '\0');
  expected[0] = '\xa9';
  expected[2] = '\x8d';
  expected[0x1000] = '\x60';
  const std::vector<Block> gap = {{0x1000, std::string("\xa9\x00\x8d", 3)}, {0x2000, "\x60"}};
  // The image format puts the lowest address in front, low byte first, so $1000 is written as 00
  // 10. The raw format has the same contents without it.
  EXPECT_EQ(RunEmit(kClsEmitImage, gap), std::string("\x00\x10", 2) + expected);
  EXPECT_EQ(RunEmit(kClsEmitRaw, gap), expected);

  // Blocks are laid down in list order over a range that begins at the lowest address, $0ffe.
  // "abcd" fills $1000 to $1003, "XY" then replaces "cd" at $1002, and "12" lands in front, which
  // gives "12abXY".
  const std::vector<Block> overlap = {{0x1000, "abcd"}, {0x1002, "XY"}, {0x0ffe, "12"}};
  // The literal is split because the hex escape would otherwise go on through the characters
  // "12ab".
  EXPECT_EQ(RunEmit(kClsEmitImage, overlap), "\xfe\x0f" "12abXY");
  EXPECT_EQ(RunEmit(kClsEmitRaw, overlap), "12abXY");

  // An empty block extends the range.
  EXPECT_EQ(RunEmit(kClsEmitRaw, {{0x0801, "a"}, {0x0804, ""}}), std::string("a\0\0", 3));
  // Without blocks the image still writes its two address bytes, both zero, while the raw output
  // is empty.
  EXPECT_EQ(RunEmit(kClsEmitImage, {}), std::string("\0\0", 2));
  EXPECT_EQ(RunEmit(kClsEmitRaw, {}), "");
}

TEST_F(EmitFilterTest, TextRowsAndArrayName) {
  auto text = [](int count, const char16_t* name) {
    std::string bytes;
    // The first value is a9 and every later one equals its index, so a lost or misplaced value
    // would show in the expected rows.
    for (int i = 0; i < count; ++i) bytes += static_cast<char>(i == 0 ? 0xa9 : i);
    return RunEmit(kClsEmitText, {{0x1000, bytes}}, 0, name);
  };
  EXPECT_EQ(RunEmit(kClsEmitText, {{0x1000, std::string("\xa9\x00\x8d\x20\xd0", 5)}}, 0, u"demo.h"),
            "\n\nuintb demo[]={\n\n    0xa9,0x00,0x8d,0x20,0xd0\n};\n");
  // A row holds 16 values. Exactly 16 end without a comma; a 17th value puts a comma at the end of
  // the full row and starts a new one.
  EXPECT_EQ(text(16, u"x.h"),
            "\n\nuintb x[]={\n\n    0xa9,0x01,0x02,0x03,0x04,0x05,0x06,0x07,0x08,0x09,0x0a,0x0b,0x0c,0x0d,0x0e,0x0f\n"
            "};\n");
  EXPECT_EQ(text(17, u"x.h"),
            "\n\nuintb x[]={\n\n    0xa9,0x01,0x02,0x03,0x04,0x05,0x06,0x07,0x08,0x09,0x0a,0x0b,0x0c,0x0d,0x0e,0x0f,\n"
            "    0x10\n};\n");
  EXPECT_EQ(RunEmit(kClsEmitText, {}, 0, u"e.h"), "\n\nuintb e[]={\n\n};\n");

  // The array name is what follows the last slash or backslash, up to the first dot: "out.prg.h"
  // gives "out". A dash or blank becomes an underscore, and a leading digit or an empty name gets
  // one in front.
  struct Name {
    const char16_t* file;
    const char16_t* array;
  } names[] = {
      {u"//local/a/b/out.prg.h", u"out"}, {u"a\\b/c\\d.h", u"d"}, {u"my-prog 2.h", u"my_prog_2"},
      {u"1st.h", u"_1st"},                {u".h", u"_"},          {u"", u"_"},
  };
  for (const Name& n : names) EXPECT_EQ(EmitArrayName(n.file), n.array);
}

TEST_F(EmitFilterTest, RefusesInconsistentRequests) {
  std::int32_t address = 0x1000, size = 2;
  const std::uint8_t* data = nullptr;  // two bytes promised, none given
  QvPtr<IFile> out = MemoryWith<IFile>("", u"o");
  QvPtr<IDataStream> writer = Make<IDataStream>(kClsDataStream);
  writer->Attach(out.Get(), 0);
  writer->SetMode(dsmode::kWrite);
  for (ClassId id : {kClsEmitNative, kClsEmitImage, kClsEmitRaw, kClsEmitText}) {
    EmitRequest request{kVersion100, 0, 1, &address, &size, &data, writer.Get()};
    EXPECT_EQ(Make<IEmitFilter>(id)->Emit(&request), err::kInvalidArg);
    request.writer = nullptr;
    EXPECT_EQ(Make<IEmitFilter>(id)->Emit(&request), err::kInvalidArg);
  }
  writer->Detach();
  // None of the eight refused calls wrote anything, so a filter has to check the request before it
  // writes its first byte.
  EXPECT_EQ(out->GetSize(), 0);
}

TEST_F(EmitFilterTest, WriteFailureIsReturned) {
  // A read-only stream refuses every write.
  std::uint8_t backing[4] = {};
  MemoryFile* file = NewObject<MemoryFile>();
  ASSERT_EQ(file->OpenBuffer(access::kRead, backing, 4), 0);
  // Adopt takes over the reference held by the raw pointer. `backing` is declared earlier and so
  // is still alive when `out` is destroyed.
  QvPtr<IFile> out = QvPtr<IFile>::Adopt(file);
  QvPtr<IDataStream> writer = Make<IDataStream>(kClsDataStream);
  writer->Attach(out.Get(), 0);
  std::int32_t address = 0x1000, size = 1;
  const std::uint8_t byte = 0x60;
  const std::uint8_t* data = &byte;
  for (ClassId id : {kClsEmitNative, kClsEmitImage, kClsEmitRaw, kClsEmitText}) {
    EmitRequest request{kVersion100, 0, 1, &address, &size, &data, writer.Get()};
    // Which error comes back is left open; the point is that a refused write reaches the caller of
    // Emit.
    EXPECT_NE(Make<IEmitFilter>(id)->Emit(&request), 0) << std::hex << id;
  }
  writer->Detach();
}

}  // namespace kroma::test
