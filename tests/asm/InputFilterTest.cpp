// The input filters through their create functions: C64 program files and
// their sub-formats, PSID tunes, raw files and pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IStreams.h"
#include "Core/kernel/QvKernel.h"
#include "FilterKernel.h"
#include "asm/IInputFilter.h"

namespace kroma::test {

using namespace qv;

// Stays outside the unnamed namespace, which would give the name internal linkage and leave the
// calls below without a definition.
std::string MakeBmp(std::int32_t width, std::int32_t height, int bits, int compression, const std::string& palette,
                    const std::string& pixels);

namespace {

// Holds copies, so the tests can compare names and bytes after the filter's own blocks have been
// freed.
struct Loaded {
  ErrorCode result = 0;
  struct Block {
    std::string name;
    std::int32_t address;
    std::string data;
  };
  std::vector<Block> blocks;
};

QvPtr<IInputFilter> Make(ClassId id) {
  QvPtr<IInputFilter> f;
  FilterKernel().CreateInstance(f.OutVoid(), id, kIidInputFilter);
  return f;
}

// The filter comes from the caller, so one object can be loaded several times and then asked for
// values. Blocks are collected whatever the result is, which lets a test prove that a failed load
// left none.
Loaded Load(IInputFilter* filter, const std::string& file, const char16_t* format) {
  QvPtr<IFile> stream = MemoryWith<IFile>(file, u"in.prg");
  InputRequest request{0, stream.Get(), 0, nullptr, format};
  Loaded out;
  out.result = filter->Load(&request);
  for (std::int32_t i = 0; i < request.blockCount; ++i) {
    const InputBlock& b = request.blocks[i];
    std::string name;
    // Narrows character by character, which is enough for the plain ASCII block names compared
    // here.
    for (const char16_t* p = b.name; *p; ++p) name += static_cast<char>(*p);
    // The explicit size keeps zero bytes in the data and turns an empty block into an empty
    // string.
    out.blocks.push_back({name, b.address, std::string(reinterpret_cast<const char*>(b.data), static_cast<std::size_t>(b.size))});
  }
  // Has to come after the copying, since the block pointers are not valid beyond it.
  FreeInputBlocks(request);
  return out;
}

// For a single load: the temporary filter lives until the call returns and is then released, so
// its values cannot be asked for afterwards.
Loaded Load(ClassId id, const std::string& file, const char16_t* format) {
  return Load(Make(id).Get(), file, format);
}

// High byte first: 0xa010 becomes a0 10. Bits above the lower 16 are dropped.
std::string Be16(std::uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// A PSID file: the 118-byte header followed by `data`.
std::string Psid(std::uint32_t load, std::uint32_t init, std::uint32_t play, const std::string& data,
                 std::uint32_t dataOffset = 118) {
  // The tag and seven 16-bit fields make 18 bytes, and the 100 zeros below bring the header to
  // 118. A different dataOffset changes only the field, not the real length, which lets a test
  // point outside the file.
  std::string s = "PSID" + Be16(2) + Be16(dataOffset) + Be16(load) + Be16(init) + Be16(play) + Be16(3) + Be16(2);
  s += std::string(4 + 96, '\0');
  return s + data;
}

class InputFilterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FilterKernel(); }
};

}  // namespace

TEST_F(InputFilterTest, Descriptions) {
  struct Row {
    ClassId id;
    const char* name;
    std::uint32_t flags;
  } rows[] = {{kClsInputC64, "c64", 1}, {kClsInputPsid, "psid", 0}, {kClsInputRaw, "raw", 0}, {kClsInputImg, "img", 0}};
  for (const Row& row : rows) {
    QvPtr<IInputFilter> f = Make(row.id);
    ASSERT_TRUE(f) << row.name;
    InputFilterInfo info{0, 9, nullptr};
    f->GetInfo(&info);
    EXPECT_EQ(info.flags, row.flags);
    EXPECT_EQ(std::u16string(info.name), std::u16string(row.name, row.name + std::char_traits<char>::length(row.name)));
    EXPECT_EQ(f->Supports(kIidInputFilter), kSupported);
    EXPECT_EQ(f->Supports(kIidComponentInfo), kSupported);
    // A null request must be refused with an error code.
    EXPECT_EQ(f->Load(nullptr), err::kInvalidArg);
    std::int32_t v = 0;
    // The PSID filter is left out because it knows the key "init"; the others have no such value.
    if (row.id != kClsInputPsid) {
      EXPECT_EQ(f->GetValue(u"init", u"base", &v), err::kFileNotFound);
    }
  }
}

TEST_F(InputFilterTest, C64ProgramFile) {
  Loaded l = Load(kClsInputC64, std::string("\x01\x08\xa9\x00\x60", 5), u"c64");
  ASSERT_EQ(l.result, 0);
  ASSERT_EQ(l.blocks.size(), 1u);
  EXPECT_EQ(l.blocks[0].name, "base");
  // The two leading bytes are the address, low byte first, and are not part of the data.
  EXPECT_EQ(l.blocks[0].address, 0x0801);
  EXPECT_EQ(l.blocks[0].data, std::string("\xa9\x00\x60", 3));

  // A file with nothing but its address is valid and gives one empty block. One byte less is an
  // error and gives none.
  l = Load(kClsInputC64, std::string("\x00\xc0", 2), u"c64");
  ASSERT_EQ(l.blocks.size(), 1u);
  EXPECT_EQ(l.blocks[0].address, 0xc000);
  EXPECT_EQ(l.blocks[0].data, "");

  l = Load(kClsInputC64, "\x01", u"c64");
  EXPECT_EQ(l.result, 37);
  EXPECT_TRUE(l.blocks.empty());
}

TEST_F(InputFilterTest, C64SubFormats) {
  std::string koala = std::string("\x00\x60", 2);
  // The pattern repeats every 251 bytes, which divides none of the part offsets: the parts start
  // with the values 0, 219 and 215, so data taken from a wrong place shows up.
  for (int i = 0; i < 10001; ++i) koala += static_cast<char>(i % 251);
  Loaded l = Load(kClsInputC64, koala, u"c64.gfx.koala");
  ASSERT_EQ(l.result, 0);
  ASSERT_EQ(l.blocks.size(), 3u);
  const std::pair<const char*, std::int32_t> parts[] = {{"pixels", 0x6000}, {"vram", 0x7f40}, {"colors", 0x8328}};
  // Offsets count from behind the two address bytes, hence the 2 added below. The parts cover
  // 10000 of the 10001 bytes; the last one belongs to none of them.
  const std::size_t offsets[] = {0, 8000, 9000}, sizes[] = {8000, 1000, 1000};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(l.blocks[i].name, parts[i].first);
    EXPECT_EQ(l.blocks[i].address, parts[i].second);
    EXPECT_EQ(l.blocks[i].data, koala.substr(2 + offsets[i], sizes[i]));
  }

  // A short file: the parts it lacks stay zero.
  l = Load(kClsInputC64, koala.substr(0, 5002), u"c64.gfx.koala");
  ASSERT_EQ(l.blocks.size(), 3u);
  // 5002 bytes are the address and 5000 bytes of data, so the first part is filled up with 3000
  // zeros and keeps its full size.
  EXPECT_EQ(l.blocks[0].data, koala.substr(2, 5000) + std::string(3000, '\0'));
  EXPECT_EQ(l.blocks[1].data, std::string(1000, '\0'));
  EXPECT_EQ(l.blocks[2].data, std::string(1000, '\0'));

  l = Load(kClsInputC64, koala, u"c64.gfx.artstudiom");
  ASSERT_EQ(l.blocks.size(), 3u);
  EXPECT_EQ(l.blocks[2].address, 0x6000 + 9016);
  // This format puts its third part at offset 9016, where only 985 of the 10001 bytes remain; the
  // other 15 are zero.
  EXPECT_EQ(l.blocks[2].data, koala.substr(2 + 9016, 985) + std::string(15, '\0'));

  l = Load(kClsInputC64, koala, u"c64.misc.sinusmaker");
  ASSERT_EQ(l.blocks.size(), 3u);
  EXPECT_EQ(l.blocks[1].name, "xx");
  EXPECT_EQ(l.blocks[1].address, 0x6100);

  // The name has to match exactly: wrong case, an empty sub-format, a cut-off prefix and the name
  // of another filter are all refused.
  for (const char16_t* bad : {u"c64.gfx.unknown", u"c64.GFX.KOALA", u"c64.", u"c6", u"psid"})
    EXPECT_EQ(Load(kClsInputC64, koala, bad).result, err::kInvalidArg);
}

TEST_F(InputFilterTest, PsidTunes) {
  // One filter serves the whole test because GetValue answers from the file that this same object
  // loaded.
  QvPtr<IInputFilter> psid = Make(kClsInputPsid);
  Loaded l = Load(psid.Get(), Psid(0xa000, 0xa010, 0xa020, "abc"), u"psid");
  ASSERT_EQ(l.result, 0);
  ASSERT_EQ(l.blocks.size(), 1u);
  EXPECT_EQ(l.blocks[0].name, "base");
  EXPECT_EQ(l.blocks[0].address, 0xa000);
  EXPECT_EQ(l.blocks[0].data, "abc");
  const std::pair<const char16_t*, std::int32_t> values[] = {
      {u"init", 0xa010}, {u"play", 0xa020}, {u"sscnt", 3}, {u"sdef", 2}};
  for (const auto& [key, expected] : values) {
    // Starts at -1, which no row expects, so a value that was not written cannot pass.
    std::int32_t v = -1;
    EXPECT_EQ(psid->GetValue(key, u"base", &v), 0);
    EXPECT_EQ(v, expected);
  }
  std::int32_t v = 0;
  // Keys are case-sensitive too, and a null key is an invalid argument and not an unknown one.
  EXPECT_EQ(psid->GetValue(u"SDEF", u"base", &v), err::kFileNotFound);
  EXPECT_EQ(psid->GetValue(nullptr, u"base", &v), err::kInvalidArg);

  // Load address 0: the data begins with it, little-endian.
  l = Load(psid.Get(), Psid(0, 0, 0, std::string("\x00\xc0xyz", 5)), u"psid");
  ASSERT_EQ(l.blocks.size(), 1u);
  EXPECT_EQ(l.blocks[0].address, 0xc000);
  EXPECT_EQ(l.blocks[0].data, "xyz");

  // A data offset above 0x7fff is unsigned.
  l = Load(psid.Get(), Psid(0x1000, 0, 0, "q", 0x8000), u"psid");
  EXPECT_EQ(l.result, 37);

  // With load address 0 the data must supply two address bytes, and here it has only one.
  EXPECT_EQ(Load(psid.Get(), Psid(0, 0, 0, "\x01"), u"psid").result, 37);
  // Only the tag differs, which makes this a foreign format and not a broken tune.
  EXPECT_EQ(Load(psid.Get(), "RSID" + Psid(0x1000, 0, 0, "a").substr(4), u"psid").result, err::kNotThisFormat);
  EXPECT_NE(Load(psid.Get(), "PSID", u"psid").result, 0);
}

TEST_F(InputFilterTest, RawFile) {
  Loaded l = Load(kClsInputRaw, "", u"raw");
  ASSERT_EQ(l.result, 0);
  // An empty file still gives one block, at address 0 with no bytes.
  ASSERT_EQ(l.blocks.size(), 1u);
  EXPECT_EQ(l.blocks[0].address, 0);
  EXPECT_EQ(l.blocks[0].data, "");
  l = Load(kClsInputRaw, std::string("\x01\x02\x00", 3), u"raw");
  EXPECT_EQ(l.blocks[0].data, std::string("\x01\x02\x00", 3));
}

TEST_F(InputFilterTest, PictureIntoBitmapCells) {
  // 16 x 9 pixels, 24 bits: 8 picture rows and the key row, whose second
  // pixel is the ink. The first cell has its diagonal inked, the second its
  // top row.
  const std::string ink = "\x10\x20\x30", paper(3, '\0');
  std::vector<std::string> rows(9, std::string());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) rows[y] += (x == y || (x >= 8 && y == 0)) ? ink : paper;
  // The second pixel of this last row tells the filter which colour counts as a set bit; the row
  // itself does not appear in the output.
  for (int x = 0; x < 16; ++x) rows[8] += x == 1 ? ink : paper;
  std::string pixels;
  // A row is 16 * 3 = 48 bytes, already a multiple of four, so it needs no padding.
  for (int y = 8; y >= 0; --y) pixels += rows[y];  // stored bottom row first
  Loaded l = Load(kClsInputImg, MakeBmp(16, 9, 24, 0, "", pixels), u"img");
  ASSERT_EQ(l.result, 0);
  ASSERT_EQ(l.blocks.size(), 1u);
  EXPECT_EQ(l.blocks[0].address, 0);
  // Eight bytes for each cell, top row first, with the leftmost pixel in the highest bit. The
  // diagonal therefore runs from 80 down to 01, and the inked top row of the second cell is ff
  // followed by seven zeros.
  EXPECT_EQ(l.blocks[0].data, std::string("\x80\x40\x20\x10\x08\x04\x02\x01\xff\0\0\0\0\0\0\0", 16));

  // Nothing accepts the file, or the picture has no room for the key pixel.
  EXPECT_EQ(Load(kClsInputImg, "not a picture", u"img").result, err::kNotThisFormat);
  // A picture one pixel wide has no second pixel in its key row. Each row is three bytes padded to
  // four, which makes the eight bytes given.
  EXPECT_EQ(Load(kClsInputImg, MakeBmp(1, 2, 24, 0, "", std::string(8, '\0')), u"img").result, 37);

  // A header alone must not make the filter allocate and walk gigabytes:
  // a huge picture is refused, a picture the file cannot hold gives no block.
  EXPECT_EQ(Load(kClsInputImg, MakeBmp(20000, 20000, 24, 0, "", ""), u"img").result, 37);
  // 2000 x 2000 pixels pass the size limit but would need 12 million bytes that the file does not
  // have.
  l = Load(kClsInputImg, MakeBmp(2000, 2000, 24, 0, "", ""), u"img");
  EXPECT_EQ(l.result, err::kDamaged);
  EXPECT_TRUE(l.blocks.empty());
}

}  // namespace kroma::test
