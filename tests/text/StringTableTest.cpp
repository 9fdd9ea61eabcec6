/*
 * Checks a table that keeps texts under stable indexes, both as a live object and in its saved
 * form. Entry 0 is the empty text, so real texts start at index 1 and Find can return 0 for not
 * found. The fixture makes a new table for each test and moves its bytes through memory files.
 * Image builds the expected bytes independently of Save, so saving is compared with it exactly and
 * loading is tried on good and altered copies.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/storage/MemoryFile.h"
#include "Core/text/StringTable.h"
#include "support/Streams.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

class StringTableTest : public ::testing::Test {
 protected:
  void SetUp() override { table_ = NewObject<StringTable>(); }
  void TearDown() override { table_->Release(); }

  // The caller gets the reference and has to release the file.
  static MemoryFile* NewStream(const Bytes& content = {}) { return test::NewMemoryWith(content.data(), content.size()); }
  static Bytes Contents(MemoryFile* file) { return test::LockedBytes(file); }
  // The bytes are copied out before the file is released, so the result outlives it.
  Bytes Saved(StringTable* table) {
    MemoryFile* file = NewStream();
    EXPECT_EQ(table->Save(file), err::kOk);
    Bytes out = Contents(file);
    file->Release();
    return out;
  }
  // The stream is released before the result is checked, so texts read afterwards show that the
  // table does not depend on it being kept by the caller.
  ErrorCode LoadFrom(StringTable* table, const Bytes& image) {
    MemoryFile* file = NewStream(image);
    const ErrorCode r = table->Load(file);
    file->Release();
    return r;
  }
  // A free entry gives a null pointer, from which a string must not be built. The marker also
  // keeps it apart from a used entry with an empty text.
  std::u16string Text(std::int32_t index) {
    const char16_t* t = table_->Get(index);
    return t ? t : u"<null>";
  }

  StringTable* table_ = nullptr;
};

void PutU32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutU16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The saved form built by hand: header, N, T, 1, a 16-bit packed array, the text block.
Bytes Image(const std::vector<std::int32_t>& offsets, const std::u16string& block) {
  Bytes b;
  PutU32(b, 0x100);
  PutU32(b, 0x0a021415);
  // Ten 32-bit fields make 40 bytes; two bytes follow for each offset and for each unit of the
  // block. The total is part of the header.
  PutU32(b, static_cast<std::uint32_t>(40 + 2 * offsets.size() + 2 * block.size()));
  PutU32(b, 0xfa3bf297);
  PutU32(b, 0xf63e600c);
  PutU32(b, static_cast<std::uint32_t>(offsets.size()));
  PutU32(b, static_cast<std::uint32_t>(block.size()));
  PutU32(b, 1);
  PutU32(b, 0x5fa0004a);
  // The number of entries again, now at byte 36 as the packed array's own count. It has to agree
  // with the one at byte 20.
  PutU32(b, static_cast<std::uint32_t>(offsets.size()));
  // Narrowing turns the -1 of a free entry into 0xFFFF, so one entry takes 16 bits.
  for (std::int32_t o : offsets) PutU16(b, static_cast<std::uint16_t>(o));
  for (char16_t c : block) PutU16(b, c);
  return b;
}

TEST_F(StringTableTest, AddGetRemoveReuse) {
  EXPECT_EQ(table_->Get(0), nullptr);  // an empty table has no entry 0 yet
  // The first Add also sets up entry 0 and makes room for 32 entries. Count reports that room, not
  // the number of texts.
  EXPECT_EQ(table_->Add(u"first"), 1);
  EXPECT_EQ(table_->Count(), 32);
  EXPECT_EQ(Text(0), u"");
  EXPECT_EQ(Text(1), u"first");
  EXPECT_EQ(table_->Add(u"second"), 2);
  EXPECT_EQ(table_->Remove(1), err::kOk);
  EXPECT_EQ(table_->Get(1), nullptr);
  // The freed index is used again before a new one, so an index must not be kept after its entry
  // is removed.
  EXPECT_EQ(table_->Add(u"again"), 1);
  EXPECT_EQ(Text(1), u"again");
  EXPECT_EQ(Text(2), u"second");

  EXPECT_EQ(table_->Get(-1), nullptr);
  EXPECT_EQ(table_->Get(32), nullptr);
  // Entry 0 cannot be removed; it is refused with the same code as an index past the end.
  EXPECT_EQ(table_->Remove(0), err::kOutOfRange);
  EXPECT_EQ(table_->Remove(32), err::kOutOfRange);
}

TEST_F(StringTableTest, AddNForms) {
  const std::int32_t cut = table_->AddN(u"abcdef", 3);
  EXPECT_EQ(Text(cut), u"abc");
  // A null text with a length makes a used entry that reads as empty until Set fills it; "filled"
  // needs 6 of the 10 units.
  const std::int32_t reserved = table_->AddN(nullptr, 10);
  EXPECT_EQ(Text(reserved), u"");
  EXPECT_EQ(table_->Set(reserved, u"filled"), err::kOk);
  EXPECT_EQ(Text(reserved), u"filled");
  const std::int32_t empty = table_->Add(u"");
  EXPECT_EQ(Text(empty), u"");
  EXPECT_EQ(table_->Add(nullptr), empty + 1);
}

TEST_F(StringTableTest, GrowsPastTheFirstBuffers) {
  std::vector<std::u16string> texts;
  for (int i = 0; i < 300; ++i) {
    texts.push_back(u"text number " + std::u16string(static_cast<std::size_t>(i % 37), u'x'));
    EXPECT_EQ(table_->Add(texts.back().c_str()), i + 1);
  }
  // Entry 0 and 300 texts make 301 entries, more than 256, and the table has grown to 512.
  EXPECT_EQ(table_->Count(), 512);
  // The texts are read only after the last Add, so the early ones have to survive the growth of
  // the buffers.
  for (int i = 0; i < 300; ++i) EXPECT_EQ(Text(i + 1), texts[static_cast<std::size_t>(i)]);
}

TEST_F(StringTableTest, GetTextAndSetErrors) {
  table_->Add(u"hello");
  char16_t buf[4];
  EXPECT_EQ(table_->GetText(1, buf, 4), err::kBufferTooSmall);
  EXPECT_EQ(std::u16string(buf), u"hel");
  EXPECT_EQ(table_->GetText(1, nullptr, 4), err::kInvalidArg);
  // Index 5 lies inside the 32 entries but is free, which gives kFileNotFound; 40 lies outside
  // them and gives kOutOfRange.
  EXPECT_EQ(table_->GetText(5, buf, 4), err::kFileNotFound);
  EXPECT_EQ(table_->Set(40, u"x"), err::kOutOfRange);
  EXPECT_EQ(table_->Set(1, nullptr), err::kInvalidArg);
  // Set on a free entry makes it used.
  EXPECT_EQ(table_->Set(7, u"seven"), err::kOk);
  EXPECT_EQ(Text(7), u"seven");
}

TEST_F(StringTableTest, FindSkipsRemovedEntries) {
  table_->Add(u"alpha");
  table_->Add(u"beta");
  table_->Add(u"beta");
  // Equal texts keep entries of their own, and Find returns the lowest used index.
  EXPECT_EQ(table_->Find(u"beta"), 2);
  table_->Remove(2);
  EXPECT_EQ(table_->Find(u"beta"), 3);
  table_->Remove(3);
  EXPECT_EQ(table_->Find(u"beta"), 0);
  // Whole texts are compared; the beginning of "alpha" is no match.
  EXPECT_EQ(table_->Find(u"alph"), 0);
}

TEST_F(StringTableTest, StackPushPop) {
  EXPECT_EQ(table_->Push(u"a"), 1);
  EXPECT_EQ(table_->Push(u"b"), 2);
  EXPECT_EQ(std::u16string(table_->Pop()), u"b");
  EXPECT_EQ(table_->Push(u"c"), 2);
  EXPECT_EQ(std::u16string(table_->Pop()), u"c");
  EXPECT_EQ(std::u16string(table_->Pop()), u"a");
  EXPECT_EQ(std::u16string(table_->Pop()), u"");  // an empty stack pops entry 0

  // A push whose entry would not follow the top is taken back.
  StringTable* t = NewObject<StringTable>();
  t->Add(u"x");
  t->Add(u"y");
  EXPECT_EQ(t->Push(u"s1"), 3);
  // Entry 3 is the top of the stack, so the next push needs entry 4. Freeing entry 1 makes the
  // table offer that one instead; Push fails and frees it again, which leaves entries 2 and 3 in
  // use.
  t->Remove(1);
  EXPECT_EQ(t->Push(u"s2"), err::kSystem);
  EXPECT_EQ(t->Get(1), nullptr);
  EXPECT_EQ(t->CountUsed(0), 2);
  t->Release();
}

TEST_F(StringTableTest, CountUsedCountsEveryUsedEntry) {
  EXPECT_EQ(table_->CountUsed(0), 0);
  EXPECT_EQ(table_->CountUsed(1), 0);
  table_->Add(u"a");
  // An empty text counts as used, but entry 0 does not: of three texts two remain after the
  // removal.
  table_->Add(u"");
  table_->Add(u"c");
  table_->Remove(3);
  EXPECT_EQ(table_->CountUsed(0), 2);
  EXPECT_EQ(table_->CountUsed(1), 2);
}

// After compacting, an empty text added later still reads "", not the
// first kept text.
TEST_F(StringTableTest, EmptyTextAfterCompact) {
  table_->Add(u"first");
  table_->Add(u"gone");
  table_->Add(u"");
  table_->Remove(2);
  table_->Compact();
  // Compacting cuts the 32 entries down to entry 0 and the three indexes given out. They are not
  // renumbered: the text at 3 stays there, and the gap at 2 is filled by the next Add.
  EXPECT_EQ(table_->Count(), 4);
  EXPECT_EQ(Text(1), u"first");
  EXPECT_EQ(table_->Get(2), nullptr);
  EXPECT_EQ(Text(3), u"");
  const std::int32_t e = table_->Add(u"");
  EXPECT_EQ(e, 2);
  EXPECT_EQ(Text(e), u"");
  EXPECT_EQ(Text(1), u"first");
}

TEST_F(StringTableTest, SaveWritesTheExactForm) {
  table_->Add(u"a");
  table_->Add(u"gone");
  table_->Add(u"bc");
  table_->Remove(2);
  // Entry 0 and the removed entry are saved as -1. "a" starts at unit 0 and takes two with its
  // terminator, so "bc" starts at 2. The text of the removed entry and the unused entries behind 3
  // are not written.
  EXPECT_EQ(Saved(table_), Image({-1, 0, -1, 2}, std::u16string(u"a\0bc\0", 5)));

  StringTable* other = NewObject<StringTable>();
  ASSERT_EQ(LoadFrom(other, Saved(table_)), err::kOk);
  EXPECT_EQ(other->Count(), 4);
  EXPECT_EQ(std::u16string(other->Get(1)), u"a");
  EXPECT_EQ(other->Get(2), nullptr);
  EXPECT_EQ(std::u16string(other->Get(3)), u"bc");
  // An empty text added after a load reads "".
  EXPECT_EQ(std::u16string(other->Get(other->Add(u""))), u"");
  other->Release();
}

TEST_F(StringTableTest, BuiltInNamesTableRoundTrip) {
  const char16_t* names[] = {u"languages", u"en.lng", u"de.lng", u"fr.lng",
                             u"kroma.lng", u"charsets", u"c64.chr", u"default.cfg"};
  std::u16string block;
  std::vector<std::int32_t> offsets = {-1};
  for (const char16_t* n : names) {
    offsets.push_back(static_cast<std::int32_t>(block.size()));
    block += n;
    block.push_back(0);
  }
  const Bytes image = Image(offsets, block);
  // 40 bytes of fields, 9 offsets of 2 bytes and 70 units of text: 40 + 18 + 140 = 198.
  ASSERT_EQ(image.size(), 198u);

  ASSERT_EQ(LoadFrom(table_, image), err::kOk);
  EXPECT_EQ(table_->Count(), 9);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Text(i + 1), names[i]);
  EXPECT_EQ(table_->Find(u"c64.chr"), 7);
  // Saving the loaded table gives the same bytes, so a load loses nothing that is saved.
  EXPECT_EQ(Saved(table_), image);
}

TEST_F(StringTableTest, EmptyTableSaves) {
  const Bytes image = Saved(table_);
  ASSERT_EQ(image.size(), 40u);
  StringTable* other = NewObject<StringTable>();
  EXPECT_EQ(LoadFrom(other, image), err::kOk);
  EXPECT_EQ(other->Count(), 0);
  other->Release();
}

TEST_F(StringTableTest, DamagedImagesAreRefused) {
  // The base for the altered images below: 54 bytes, with the three offsets at bytes 40, 42 and 44
  // and the four text units from 46.
  const Bytes good = Image({-1, 0, 2}, std::u16string(u"a\0b\0", 4));
  // Overwrites one 32-bit field, lowest byte first, in a copy; the good image stays as it is for
  // the next case.
  auto patched = [&](std::size_t at, std::uint32_t v) {
    Bytes b = good;
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
  };
  Bytes unterminated = good;
  // The low byte of the last unit, which turns the final terminator into an "x".
  unterminated[unterminated.size() - 2] = 'x';
  Bytes offsetOutside = good;
  offsetOutside[44] = 4;  // entry 2 points past the four units
  Bytes offsetNegative = good;
  // Together with the byte before it this makes 0xFFFE, or -2; only -1 stands for a free entry.
  offsetNegative[44] = 0xFE;
  offsetNegative[45] = 0xFF;
  Bytes cut(good.begin(), good.end() - 2);

  const struct {
    const char* what;
    Bytes image;
    ErrorCode code;
  } cases[] = {
      {"negative N", patched(20, 0xFFFFFFFF), err::kDamaged},
      {"N beyond the stream", patched(20, 1000), err::kDamaged},
      {"T beyond the stream", patched(24, 0x7FFFFFFF), err::kDamaged},
      {"array count differs", patched(36, 2), err::kDamaged},
      {"text not terminated", unterminated, err::kDamaged},
      {"offset outside the text", offsetOutside, err::kDamaged},
      {"offset below -1", offsetNegative, err::kDamaged},
      {"truncated", cut, err::kDamaged},
      {"another class", patched(12, 0x12345678), err::kNotThisFormat},
  };
  // Each refused load has to leave this text and the 32 entries untouched, so the image must be
  // checked before the old content is given up.
  table_->Add(u"keep");
  for (const auto& c : cases) {
    EXPECT_EQ(LoadFrom(table_, c.image), c.code) << c.what;
    EXPECT_EQ(table_->Count(), 32) << c.what;
    EXPECT_EQ(Text(1), u"keep") << c.what;
  }
  EXPECT_EQ(LoadFrom(table_, good), err::kOk);
  EXPECT_EQ(Text(2), u"b");
}

}  // namespace
}  // namespace qv
