// The BMP reader as a component: headers, the three depths, run-length data
// and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IStreams.h"
#include "Core/kernel/QvKernel.h"
#include "FilterKernel.h"
#include "asm/BmpSource.h"

namespace kroma::test {

using namespace qv;

namespace {

// Stores the low byte first, so 0x1234 becomes 34 12. The string must already reach past at + 1,
// as nothing is appended.
void Put16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  Put16(s, at, v & 0xffff);
  Put16(s, at + 2, v >> 16);
}

}  // namespace

// A BMP file: the two headers, `palette` (4 bytes per entry) and `pixels`.
std::string MakeBmp(std::int32_t width, std::int32_t height, int bits, int compression, const std::string& palette,
                    const std::string& pixels) {
  // Both headers together take 14 + 40 bytes; fields not set below stay zero.
  std::string s(54, '\0');
  s[0] = 'B';
  s[1] = 'M';
  // The pixels follow the palette directly: 256 entries of 4 bytes put them at 54 + 1024 = 1078.
  const std::uint32_t offset = 54 + static_cast<std::uint32_t>(palette.size());
  Put32(s, 2, offset + static_cast<std::uint32_t>(pixels.size()));
  Put32(s, 10, offset);
  Put32(s, 14, 40);
  Put32(s, 18, static_cast<std::uint32_t>(width));
  // A negative height keeps its bit pattern, so -2 is stored as FE FF FF FF and marks a top-down
  // picture.
  Put32(s, 22, static_cast<std::uint32_t>(height));
  Put16(s, 26, 1);
  Put16(s, 28, static_cast<std::uint32_t>(bits));
  Put32(s, 30, static_cast<std::uint32_t>(compression));
  return s + palette + pixels;
}

namespace {

// The creator returns a reference that info takes over and drops on return. The graphics interface
// is queried while info is still alive and keeps the object through its own reference.
QvPtr<IGraphicsSource> Make() {
  FilterKernel();
  IComponentInfo* d = nullptr;
  CreateBmpSource(&d);
  QvPtr<IComponentInfo> info = QvPtr<IComponentInfo>::Adopt(d);
  return QueryAs<IGraphicsSource>(d);
}

struct Read {
  ErrorCode open = 0;
  ErrorCode read = 0;
  GraphicsInfo info{};
  std::string pixels;
};

// Opens the file, asks for 24-bit output and reads the whole picture. When opening fails it
// returns at once, with read still 0 and pixels empty, so tests check open before they trust the
// rest.
Read Load(const std::string& file) {
  Read r;
  QvPtr<IGraphicsSource> source = Make();
  QvPtr<IFile> stream = MemoryWith<IFile>(file, u"p.bmp");
  r.open = source->Open(stream.Get());
  if (r.open) return r;
  r.info.version = kVersion100;
  EXPECT_EQ(source->GetInfo(&r.info), 0);
  EXPECT_EQ(source->SetPixelFormat(kPixelFormatBgr24), 0);
  // Three bytes per pixel, so a 4 x 2 picture needs 24. The 0x55 filling makes a pixel the reader
  // never wrote differ from the expected colours and from black.
  r.pixels.assign(static_cast<std::size_t>(r.info.width * r.info.height * 3), '\x55');
  r.read = source->ReadPixels(0, reinterpret_cast<std::uint8_t*>(r.pixels.data()));
  return r;
}

// A palette whose entry i is (b, g, r) = (i, 255 - i, 1).
std::string Ramp(int entries) {
  std::string p;
  // Entry 200 is C8 37 01 00. The third byte is 1 in every entry, so no palette colour equals the
  // black expected for a bad index.
  for (int i = 0; i < entries; ++i) p += {static_cast<char>(i), static_cast<char>(255 - i), '\x01', '\0'};
  return p;
}

// The three output bytes expected for palette entry i of Ramp, without the entry's unused fourth
// byte.
std::string Colour(int i) { return {static_cast<char>(i), static_cast<char>(255 - i), '\x01'}; }

}  // namespace

TEST(BmpSource, Descriptor) {
  QvPtr<IGraphicsSource> s = Make();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Supports(kIidGraphicsSource), kSupported);
  // The way back from the graphics interface to the component information must work too.
  QvPtr<IComponentInfo> d = QueryAs<IComponentInfo>(s.Get());
  char16_t text[32];
  d->GetProperties(text, 32);
  EXPECT_EQ(std::u16string(text), u"DEFEXT:bmp");
  EXPECT_EQ(d->GetCategory(), kCategoryGraphicsSource);
}

TEST(BmpSource, TwentyFourBitsWithRowPadding) {
  // Two stored rows of 9 bytes plus 3 padding bytes; the second is the top row.
  const std::string bottom = "abcdefghi", top = "ABCDEFGHI";
  const Read r = Load(MakeBmp(3, 2, 24, 0, "", bottom + "xyz" + top + "XYZ"));
  ASSERT_EQ(r.open, 0);
  EXPECT_EQ(r.info.width, 3);
  EXPECT_EQ(r.info.height, 2);
  EXPECT_EQ(r.info.pixelFormat, kPixelFormatBgr24);
  EXPECT_EQ(r.read, 0);
  // The output starts with the top row and has no padding; a reader that copied the padding would
  // show the letters x, y and z.
  EXPECT_EQ(r.pixels, top + bottom);
}

TEST(BmpSource, TopDownPictureIsReadTopDown) {
  const std::string first = "abcdefghi", second = "ABCDEFGHI";
  const Read r = Load(MakeBmp(3, -2, 24, 0, "", first + "xyz" + second + "XYZ"));
  ASSERT_EQ(r.open, 0);
  // The sign gives the row order only, so the reported height is positive.
  EXPECT_EQ(r.info.height, 2);
  EXPECT_EQ(r.pixels, first + second);
}

TEST(BmpSource, PaletteDepths) {
  // 8 bits: one row of indexes 200 and 3, padded to 4 bytes.
  Read r = Load(MakeBmp(2, 1, 8, 0, Ramp(256), std::string("\xc8\x03\0\0", 4)));
  ASSERT_EQ(r.open, 0);
  EXPECT_EQ(r.read, 0);
  // 0xC8 is 200, so this also covers an index with its high bit set, which must not be read as
  // negative.
  EXPECT_EQ(r.pixels, Colour(200) + Colour(3));
  // 4 bits: high nibble first; 3 pixels in one 4-byte row.
  r = Load(MakeBmp(3, 1, 4, 0, Ramp(16), std::string("\x1f\x20\0\0", 4)));
  EXPECT_EQ(r.read, 0);
  // 0x1F holds pixels 1 and 15, and 0x20 holds pixel 2; its low nibble lies beyond the width of 3.
  EXPECT_EQ(r.pixels, Colour(1) + Colour(15) + Colour(2));
  // An index beyond the palette the file holds gives black and a damaged result.
  r = Load(MakeBmp(1, 1, 8, 0, Ramp(2), std::string("\x05\0\0\0", 4)));
  EXPECT_EQ(r.read, err::kDamaged);
  // The bad pixel is written as zeros and not left at the filling.
  EXPECT_EQ(r.pixels, std::string(3, '\0'));
}

// Stored rows run from the bottom up, so the first line of data fills `bottom`. In the first case
// 03 05 gives three pixels of index 5, 00 00 ends the line, 02 07 gives two of index 7 and 00 01
// ends the picture. Pixels that the data does not reach are expected as palette entry 0, even when
// the data is damaged.
TEST(BmpSource, RunLengthData) {
  struct Case {
    const char* what;
    int bits, compression;
    // In the absolute run 00 03 announces the three indexes 01 02 03, and a zero pads them to an
    // even length. In the delta case 00 02 01 01 moves one pixel right and one row up, so 01 04
    // lands in the second pixel of the top row. In the 4-bit case 03 12 alternates its nibbles
    // into 1, 2, 1.
    std::string data;
    ErrorCode result;
    // The run 08 06 is longer than the row of 4 and is expected to go on into the next one,
    // filling both.
    std::string top, bottom;  // palette indexes of the 4 x 2 picture
  } cases[] = {
      {"rle8", 8, 1, std::string("\x03\x05\x00\x00\x02\x07\x00\x01", 8), 0, {7, 7, 0, 0}, {5, 5, 5, 0}},
      {"rle8 absolute run", 8, 1, std::string("\x00\x03\x01\x02\x03\x00\x00\x00\x04\x09\x00\x01", 12), 0,
       {9, 9, 9, 9}, {1, 2, 3, 0}},
      {"rle8 delta", 8, 1, std::string("\x00\x02\x01\x01\x01\x04\x00\x01", 8), 0, {0, 4, 0, 0}, {0, 0, 0, 0}},
      {"rle4", 4, 2, std::string("\x03\x12\x00\x00\x00\x03\x45\x60\x00\x01", 10), 0, {4, 5, 6, 0}, {1, 2, 1, 0}},
      {"full without end mark", 8, 1, std::string("\x08\x06", 2), err::kDamaged, {6, 6, 6, 6}, {6, 6, 6, 6}},
      {"end of line then end mark", 8, 1, std::string("\x08\x06\x00\x00\x00\x01", 6), 0, {6, 6, 6, 6},
       {6, 6, 6, 6}},
      {"cut in a pair", 8, 1, std::string("\x02\x03\x00", 3), err::kDamaged, {0, 0, 0, 0}, {3, 3, 0, 0}},
      {"cut in an absolute run", 8, 1, std::string("\x00\x05\x01\x02", 4), err::kDamaged, {0, 0, 0, 0},
       {1, 2, 0, 0}},
      {"cut in a delta", 8, 1, std::string("\x00\x02\x01", 3), err::kDamaged, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The palette has 256 or 16 entries, enough for every index of that depth, so a damaged result
    // comes from the run data and not from an index.
    const Read r = Load(MakeBmp(4, 2, c.bits, c.compression, Ramp(1 << c.bits), c.data));
    ASSERT_EQ(r.open, 0) << c.what;
    EXPECT_EQ(r.read, c.result) << c.what;
    std::string expected;
    // The output begins with the top row, so top goes first although its data is stored last.
    for (char i : c.top + c.bottom) expected += Colour(i);
    EXPECT_EQ(r.pixels, expected) << c.what;
  }
}

TEST(BmpSource, TrailingBytesAfterThePixelsAreIgnored) {
  // The length 4 is given explicitly because the padding byte is a zero, at which the string would
  // otherwise end.
  const Read r = Load(MakeBmp(1, 1, 24, 0, "", std::string("abc\0", 4) + "trailing bytes"));
  ASSERT_EQ(r.open, 0);
  EXPECT_EQ(r.read, 0);
  EXPECT_EQ(r.pixels, "abc");
}

TEST(BmpSource, RefusesFilesItCannotConvert) {
  struct Case {
    const char* what;
    std::string file;
    ErrorCode open;
  } cases[] = {
      {"no signature", "XY" + MakeBmp(1, 1, 24, 0, "", "abc\0").substr(2), err::kBadHeader},
      {"empty", "", err::kBadHeader},
      {"1 bit", MakeBmp(8, 1, 1, 0, Ramp(2), std::string(4, '\0')), err::kPixelFormatMismatch},
      {"16 bits", MakeBmp(2, 1, 16, 0, "", std::string(4, '\0')), err::kPixelFormatMismatch},
      {"32 bits", MakeBmp(1, 1, 32, 0, "", std::string(4, '\0')), err::kPixelFormatMismatch},
      {"compression 3", MakeBmp(1, 1, 24, 3, "", std::string(4, '\0')), err::kBmpCompression},
      {"rle8 on 24 bits", MakeBmp(1, 1, 24, 1, "", "\x00\x01"), err::kBmpCompression},
      {"height 0", MakeBmp(1, 0, 24, 0, "", ""), err::kBadHeader},
      {"width 0", MakeBmp(0, 1, 24, 0, "", ""), err::kBadHeader},
  };
  // Each file is refused when it is opened, so only that result is compared and no pixels are
  // read.
  for (const Case& c : cases) EXPECT_EQ(Load(c.file).open, c.open) << c.what;

  // Pixel rows the file does not hold.
  const Read cut = Load(MakeBmp(3, 2, 24, 0, "", std::string(20, 'a')));
  // Two rows of 9 bytes padded to 12 need 24 bytes and the file holds 20. Opening still succeeds;
  // the shortage is reported by the read.
  ASSERT_EQ(cut.open, 0);
  EXPECT_EQ(cut.read, err::kDamaged);
}

// The calls go through the states in order: before a stream is open, with one open, and after
// Close. The null arguments of GetInfo and ReadPixels are tried with a stream open, where a
// missing stream cannot be the cause of the error.
TEST(BmpSource, StateErrors) {
  QvPtr<IGraphicsSource> s = Make();
  // Enough for the single 24-bit pixel of the picture opened below.
  std::uint8_t buffer[3];
  GraphicsInfo info{};
  EXPECT_EQ(s->Open(nullptr), err::kInvalidArg);
  EXPECT_EQ(s->GetInfo(&info), err::kNoStream);
  EXPECT_EQ(s->ReadPixels(0, buffer), err::kNoStream);
  QvPtr<IFile> stream = MemoryWith<IFile>(MakeBmp(1, 1, 24, 0, "", std::string("abc\0", 4)), u"p.bmp");
  ASSERT_EQ(s->Open(stream.Get()), 0);
  EXPECT_EQ(s->GetInfo(nullptr), err::kInvalidArg);
  EXPECT_EQ(s->ReadPixels(0, nullptr), err::kInvalidArg);
  EXPECT_EQ(s->SetPixelFormat(0x22008), err::kPixelFormatMismatch);
  s->Close();
  // Closing brings back the state before Open, with the same error.
  EXPECT_EQ(s->ReadPixels(0, buffer), err::kNoStream);
}

}  // namespace kroma::test
