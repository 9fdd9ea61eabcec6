/*
 * Builds small configuration texts in memory, reads and edits them through ConfigDocument, and
 * compares either single values or the whole text afterwards. The helpers Doc, Value and Text
 * carry most cases: one creates the document, one reads an item with its expected code, one copies
 * the full text out. Reading and writing work on the section selected last, so the cases select a
 * section first and do so again after calls that drop or change the selection. Reads and writes
 * with a null key go through a cursor that the previous access left behind, which makes the order
 * of such lines part of the test.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Core/base/QvObject.h"
#include "Core/storage/MemoryFile.h"
#include "Core/text/CharsetService.h"
#include "Core/text/ConfigDocument.h"
#include "Core/text/FloatConverter.h"
#include "Core/text/MathService.h"
#include "Core/text/StringService.h"

namespace qv {
namespace {

// Connects the process-wide services once, before the first test of the program runs. googletest
// takes ownership of the environment registered below and deletes it itself.
class StringsStarted : public ::testing::Environment {
 public:
  // Texts are converted through the charset service, reals through the math service.
  void SetUp() override {
    TheCharsetService().Start(1);
    TheStringService().BindCharset(&TheCharsetService());
    TheStringService().Start(1);
    TheMathService().BindConverter(&converter_);
  }
  // Unbinds the converter while it still exists; the math service outlives this object and would
  // otherwise keep a pointer to a destroyed member.
  void TearDown() override { TheMathService().BindConverter(nullptr); }

 private:
  // Lent to the math service between SetUp and TearDown, so it has to live as long as the
  // environment.
  FloatConverter converter_;
};
::testing::Environment* const g_strings = ::testing::AddGlobalTestEnvironment(new StringsStarted);

// Callers pass temporary strings, so the tests rely on the document holding its own text once
// Create has returned. The check is an EXPECT because ASSERT macros need a function that returns
// void.
QvPtr<ConfigDocument> Doc(const std::u16string& text) {
  QvPtr<ConfigDocument> doc = QvPtr<ConfigDocument>::Adopt(NewObject<ConfigDocument>());
  EXPECT_EQ(doc->Create(text.c_str()), err::kOk);
  return doc;
}

// GetText hands over a block that the caller must free with the Core module's memory. The string
// is built from the reported count, so a wrong count shows up as a wrong text.
std::u16string Text(ConfigDocument* doc) {
  char16_t* copy = nullptr;
  std::int32_t chars = -1;
  EXPECT_EQ(doc->GetText(&copy, &chars), err::kOk);
  std::u16string out(copy, copy + chars);
  FreeObjectMemory(Module::Core, copy);
  return out;
}

// Reads one item and checks the code on the way. A null key reads at the cursor, which is why the
// failure message tests the key first. The buffer is returned for expected errors too, so a cut
// value can be compared.
std::u16string Value(ConfigDocument* doc, const char16_t* key, std::int32_t index = 0, ErrorCode rc = err::kOk) {
  char16_t buf[256];
  EXPECT_EQ(doc->GetValue(key, buf, 256, 0, index), rc) << (key ? std::string(key, key + TextLength(key)) : "");
  return buf;
}

TEST(ConfigDocument, SectionHeadersMatchExactly) {
  // Blanks inside the brackets and text behind them do not count, so the first header is a "Main".
  // The other "Main" is the last header: index 1 must pass over [main] and [MainExtra] and find
  // k=4.
  QvPtr<ConfigDocument> d = Doc(
      u"x=0\n[ Main ] trailing text\nk=1\n[main]\nk=2\n[MainExtra]\nk=3\n[Main]\nk=4\n");
  ASSERT_EQ(d->SelectSection(u"Main", 0, 0), err::kOk);
  EXPECT_EQ(Value(d.Get(), u"k"), u"1");
  ASSERT_EQ(d->SelectSection(u"Main", 0, 1), err::kOk);
  EXPECT_EQ(Value(d.Get(), u"k"), u"4");
  EXPECT_EQ(d->SelectSection(u"Main", 0, 2), err::kFileNotFound);
  // A selection that fails leaves no section selected, not the one chosen before.
  EXPECT_EQ(d->HasSection(), err::kFileNotFound);
  EXPECT_EQ(d->FindSection(u"main", 0), err::kOk);
  EXPECT_EQ(d->FindSection(u"Mai", 0), err::kFileNotFound);
  QvPtr<ConfigDocument> empty = QvPtr<ConfigDocument>::Adopt(NewObject<ConfigDocument>());
  EXPECT_EQ(empty->SelectSection(u"Main", 0, 0), err::kNotAttached);
  // Without a buffer GetValue answers with a length instead of filling anything in; a document
  // without text gives 0.
  EXPECT_EQ(empty->GetValue(u"k", nullptr, 0, 0, 0), 0);
}

TEST(ConfigDocument, ReadsItems) {
  QvPtr<ConfigDocument> d = Doc(
      u"[S]\n"
      u"; comment = no key\n"
      u"  spaced   =   v  \n"
      u"list = a , b ,c\n"
      u"tab=one\ttwo\n"
      u"quoted=\"x, y\",\"say \"\"hi\"\"\"\n"
      u"wrapped=first,\n   second\n"
      u"open=\"no end\n"
      u"long=" + std::u16string(300, u'L') + u"\n"
      u"dup=1\ndup=2\n");
  ASSERT_EQ(d->SelectSection(u"S", 0, 0), err::kOk);
  EXPECT_EQ(Value(d.Get(), u"spaced"), u"v");
  EXPECT_EQ(Value(d.Get(), u"list", 0), u"a");
  EXPECT_EQ(Value(d.Get(), u"list", 1), u"b");
  EXPECT_EQ(Value(d.Get(), u"list", 2), u"c");
  Value(d.Get(), u"list", 3, err::kFileNotFound);
  EXPECT_EQ(Value(d.Get(), u"tab"), u"one\ttwo");
  // Quotes keep the comma inside one item, and a doubled quote within them stands for a single
  // one.
  EXPECT_EQ(Value(d.Get(), u"quoted", 0), u"x, y");
  EXPECT_EQ(Value(d.Get(), u"quoted", 1), u"say \"hi\"");
  // Of two lines with the same key the first wins.
  EXPECT_EQ(Value(d.Get(), u"dup"), u"1");
  Value(d.Get(), u"comment", 0, err::kFileNotFound);
  // A quote still open at the end of its line is reported as kBufferTooSmall, not as a syntax
  // error.
  Value(d.Get(), u"open", 0, err::kBufferTooSmall);

  // By index a list goes on behind a comma; through the cursor it does not.
  EXPECT_EQ(Value(d.Get(), u"wrapped", 1), u"second");
  // Reading item 0 leaves the cursor at the end of the line, so the null-key read that follows
  // gives an empty text and not "second". In "list" the same step finds "b".
  EXPECT_EQ(Value(d.Get(), u"wrapped", 0), u"first");
  EXPECT_EQ(Value(d.Get(), nullptr), u"");
  EXPECT_EQ(Value(d.Get(), u"list", 0), u"a");
  EXPECT_EQ(Value(d.Get(), nullptr), u"b");
  // The cursor already fixes the position, so an index other than 0 is refused with a null key.
  Value(d.Get(), nullptr, 1, err::kInvalidArg);

  EXPECT_EQ(d->GetValue(u"long", nullptr, 0, 0, 0), 300);
  // The 256 units of the buffer hold 255 letters and the terminator; the remaining 45 of the 300
  // are cut and reported.
  const std::u16string cut = Value(d.Get(), u"long", 0, err::kBufferTooSmall);
  EXPECT_EQ(cut, std::u16string(255, u'L'));
}

TEST(ConfigDocument, TypedValues) {
  QvPtr<ConfigDocument> d = Doc(u"[T]\nn=-17\nbad=12x\nyes=true\nno=false\nYes=True\n");
  ASSERT_EQ(d->SelectSection(u"T", 0, 0), err::kOk);
  std::int32_t n = 0;
  EXPECT_EQ(d->GetInt(u"n", &n, 0), err::kOk);
  EXPECT_EQ(n, -17);
  std::int32_t b = -1;
  EXPECT_EQ(d->GetBool(u"yes", &b, 0), err::kOk);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(d->GetBool(u"no", &b, 0), err::kOk);
  EXPECT_EQ(b, 0);
  // Proves two rules at once: were keys matched without regard to case, "yes=true" would be found
  // first and succeed; as it is, "True" is read and its capital refused.
  EXPECT_EQ(d->GetBool(u"Yes", &b, 0), err::kSyntax);

  ASSERT_EQ(d->SetFloat(u"f", 2.25, 0), err::kOk);
  double f = 0;
  EXPECT_EQ(d->GetFloat(u"f", &f, 0), err::kOk);
  EXPECT_EQ(f, 2.25);
  ASSERT_EQ(d->SetTime(u"t", 987654321000000LL, 0), err::kOk);
  TimeValue t = 0;
  EXPECT_EQ(d->GetTime(u"t", &t, 0), err::kOk);
  EXPECT_EQ(t, 987654321000000LL);
  // The top bit of this ID is set, so the round trip also covers values beyond the signed 64-bit
  // range.
  ASSERT_EQ(d->SetID(u"id", 0xa36b3559c477f7d2ULL, 0), err::kOk);
  ClassId id = 0;
  EXPECT_EQ(d->GetID(u"id", &id, 0), err::kOk);
  EXPECT_EQ(id, 0xa36b3559c477f7d2ULL);
  ASSERT_EQ(d->SetInt(u"n", 42, 0), err::kOk);
  EXPECT_EQ(d->GetInt(u"n", &n, 0), err::kOk);
  EXPECT_EQ(n, 42);
}

TEST(ConfigDocument, SetValueWritesInPlace) {
  // The last header has no line end, so the first key written to B must bring one along.
  QvPtr<ConfigDocument> d = Doc(u"; head\n[A]\nkeep = 1 \n[B]");
  ASSERT_EQ(d->SelectSection(u"B", 0, 0), err::kOk);
  ASSERT_EQ(d->SetValue(u"first", u"1", 0, 0), err::kOk);
  ASSERT_EQ(d->SetValue(u"second", u"2", 0, 0), err::kOk);
  EXPECT_EQ(Text(d.Get()), u"; head\n[A]\nkeep = 1 \n[B]\nfirst=1\nsecond=2\n");

  ASSERT_EQ(d->SelectSection(u"A", 0, 0), err::kOk);
  // The blanks around the equals sign stay. Writing item 2 of a one-item list fills the gap with
  // an empty item, giving "9,,x"; item 3 of a new key gives ",,,p". A value with a blank is put in
  // quotes.
  ASSERT_EQ(d->SetValue(u"keep", u"9", 0, 0), err::kOk);
  ASSERT_EQ(d->SetValue(u"keep", u"x", 0, 2), err::kOk);
  ASSERT_EQ(d->SetValue(u"pad", u"p", 0, 3), err::kOk);
  ASSERT_EQ(d->SetValue(u"blank", u"a b", 0, 0), err::kOk);
  EXPECT_EQ(Text(d.Get()),
            u"; head\n[A]\nkeep = 9,,x\npad=,,,p\nblank=\"a b\"\n[B]\nfirst=1\nsecond=2\n");
  EXPECT_EQ(d->SetValue(u"pad", u"p", 0, 300), err::kOutOfRange);
  EXPECT_EQ(d->SetValue(u"new", u"p", 0, 256), err::kOutOfRange);

  // Values read back as written, whatever they hold.
  for (const char16_t* v : {u"say \"hi\" now", u"a=b", u"\"", u"x,y", u""}) {
    // Quotes, an equals sign, a comma and an empty text each mean something in the file's syntax.
    // The first pass adds the key, the later ones replace its value.
    ASSERT_EQ(d->SetValue(u"tricky", v, 0, 0), err::kOk);
    EXPECT_EQ(Value(d.Get(), u"tricky"), v);
  }
  const std::u16string before = Text(d.Get());
  // Written as it is, this value would end its line and open a second [B]. It must be refused with
  // the text unchanged.
  EXPECT_EQ(d->SetValue(u"evil", u"x\n[B]\nfirst=666", 0, 0), err::kInvalidArg);
  EXPECT_EQ(Text(d.Get()), before);

  // Through the cursor: replace behind a comma, or append.
  EXPECT_EQ(Value(d.Get(), u"keep", 0), u"9");
  // The list is "9,,x" with the cursor behind the 9. The three writes replace the empty item,
  // replace x and append, each moving the cursor on, which gives 9,8,7,6.
  ASSERT_EQ(d->SetValue(nullptr, u"8", 0, 0), err::kOk);
  ASSERT_EQ(d->SetValue(nullptr, u"7", 0, 0), err::kOk);
  ASSERT_EQ(d->SetValue(nullptr, u"6", 0, 0), err::kOk);
  EXPECT_EQ(Value(d.Get(), u"keep", 1), u"8");
  EXPECT_EQ(Value(d.Get(), u"keep", 2), u"7");
  EXPECT_EQ(Value(d.Get(), u"keep", 3), u"6");
}

// A name that would end a header, split a key line or start a section of its
// own is refused before anything is written.
TEST(ConfigDocument, NamesThatWouldBreakTheTextAreRefused) {
  QvPtr<ConfigDocument> d = Doc(u"[A]\nk=1\n");
  const std::u16string before = Text(d.Get());
  for (const char16_t* name : {u"k]\n[B", u"a=b", u"line\nend", u"cr\rx", u"[x", u"  [x", u"x]"}) {
    // Selected afresh on each pass, because the pass ends by asking for another section.
    ASSERT_EQ(d->SelectSection(u"A", 0, 0), err::kOk);
    EXPECT_EQ(d->SetValue(name, u"v", 0, 0), err::kInvalidArg) << std::u16string(name).size();
    EXPECT_EQ(d->SetInt(name, 5, 0), err::kInvalidArg);
    EXPECT_EQ(d->AddSection(name), err::kInvalidArg);
    // The 1 asks for a missing section to be created, so the name has to be checked here as in
    // AddSection.
    EXPECT_EQ(d->SelectSection(name, 1, 0), err::kInvalidArg);
  }
  EXPECT_EQ(Text(d.Get()), before);
  EXPECT_EQ(d->FindSection(u"B", 0), err::kFileNotFound);
  // Brackets and equals signs inside a value or after a name's start are fine.
  ASSERT_EQ(d->SelectSection(u"A", 0, 0), err::kOk);
  EXPECT_EQ(d->SetValue(u"a[1", u"[x]=y", 0, 0), err::kOk);
  EXPECT_EQ(Value(d.Get(), u"a[1"), u"[x]=y");
  EXPECT_EQ(d->AddSection(u"with blank"), err::kOk);
  EXPECT_EQ(d->SelectSection(u"with blank", 0, 0), err::kOk);
}

// GetFloat reads what SetFloat writes, and no number overruns the scanner.
TEST(ConfigDocument, FloatsOfAnyLength) {
  // 63 nines with an exponent of 5 come to about 1e63 times 1e5, hence the 1e68 below.
  const std::u16string huge = std::u16string(63, u'9') + u".e+5";
  QvPtr<ConfigDocument> d = Doc(u"[R]\nbig=" + huge + u"\ninf=inf\nneg=-inf\n");
  ASSERT_EQ(d->SelectSection(u"R", 0, 0), err::kOk);
  double v = 0;
  EXPECT_EQ(d->GetFloat(u"big", &v, 0), err::kOk);
  EXPECT_DOUBLE_EQ(v, 1e68);
  EXPECT_EQ(d->GetFloat(u"inf", &v, 0), err::kOk);
  EXPECT_EQ(v, std::numeric_limits<double>::infinity());
  for (double x : {-std::numeric_limits<double>::infinity(), 2.5e-300, 1e300}) {
    ASSERT_EQ(d->SetFloat(u"x", x, 0), err::kOk);
    EXPECT_EQ(d->GetFloat(u"x", &v, 0), err::kOk);
    EXPECT_DOUBLE_EQ(v, x);
  }
}

TEST(ConfigDocument, FlagSets) {
  // The entry with a null name ends the table.
  static constexpr FlagNameEntry kNames[] = {{u"ONE", 1}, {u"TWO", 2}, {u"THREE", 4}, {u"FOUR", 8}, {nullptr, 0}};
  const FlagNameEntry* table = kNames;
  QvPtr<ConfigDocument> d = Doc(u"[F]\nboth=\"ONE | THREE\"\nbad=ONE|NINE\n");
  ASSERT_EQ(d->SelectSection(u"F", 0, 0), err::kOk);
  std::uint32_t bits = 0;
  // ONE and THREE give 1 | 4 = 5. The fifth argument permits several names; with 0 the same value
  // is a syntax error.
  EXPECT_EQ(d->GetFlags(u"both", &bits, &table, kVersion100, 1, 0), err::kOk);
  EXPECT_EQ(bits, 5u);
  EXPECT_EQ(d->GetFlags(u"both", &bits, &table, kVersion100, 0, 0), err::kSyntax);
  EXPECT_EQ(d->GetFlags(u"bad", &bits, &table, kVersion100, 1, 0), err::kSyntax);
  // The bits of names read ahead of the unknown one are already stored when the call fails.
  EXPECT_EQ(bits, 1u);
  EXPECT_EQ(d->GetFlags(u"both", &bits, &table, 0x101, 1, 0), err::kBadVersion);
  EXPECT_EQ(d->GetFlags(u"both", &bits, nullptr, kVersion100, 1, 0), err::kInvalidArg);

  ASSERT_EQ(d->SetFlags(u"out", 2 | 8, &table, kVersion100, 1, 0), err::kOk);
  EXPECT_EQ(Text(d.Get()), u"[F]\nboth=\"ONE | THREE\"\nbad=ONE|NINE\nout=\"TWO | FOUR\"\n");
  EXPECT_EQ(d->GetFlags(u"out", &bits, &table, kVersion100, 1, 0), err::kOk);
  EXPECT_EQ(bits, 10u);
  ASSERT_EQ(d->SetFlags(u"one", 4, &table, kVersion100, 0, 0), err::kOk);
  EXPECT_EQ(Value(d.Get(), u"one"), u"THREE");
  EXPECT_EQ(d->SetFlags(u"one", 4, &table, 0x101, 0, 0), err::kBadVersion);
}

TEST(ConfigDocument, SectionEdits) {
  QvPtr<ConfigDocument> d = Doc(u"[A]\na=1\nb=2\nc=3\nd=4\ne=5\n[B]\nx=1, 2 ; tail\n  [C]\ny=1\n");
  ASSERT_EQ(d->SelectSection(u"A", 0, 0), err::kOk);
  ASSERT_EQ(d->ClearSection(), err::kOk);
  // The key lines go, the header and two empty lines stay.
  EXPECT_EQ(Text(d.Get()), u"[A]\n\n\n[B]\nx=1, 2 ; tail\n  [C]\ny=1\n");
  ASSERT_EQ(d->SelectSection(u"B", 0, 0), err::kOk);
  // Both items go, while the key, its equals sign and the trailing comment stay.
  ASSERT_EQ(d->ClearValues(u"x"), err::kOk);
  EXPECT_EQ(d->ClearValues(u"missing"), err::kOk);
  EXPECT_EQ(Text(d.Get()), u"[A]\n\n\n[B]\nx= ; tail\n  [C]\ny=1\n");
  char16_t* body = nullptr;
  ASSERT_EQ(d->GetSectionText(&body), err::kOk);
  EXPECT_EQ(std::u16string(body), u"x= ; tail");
  FreeObjectMemory(Module::Core, body);
  ASSERT_EQ(d->SetSectionText(u"z=9"), err::kOk);
  EXPECT_EQ(Text(d.Get()), u"[A]\n\n\n[B]\nz=9\n  [C]\ny=1\n");
  // The blanks that indented [C] go along with the deleted section. As B was the selected section,
  // nothing is selected afterwards.
  ASSERT_EQ(d->DeleteSection(u"B", 0), err::kOk);
  EXPECT_EQ(Text(d.Get()), u"[A]\n\n\n[C]\ny=1\n");
  EXPECT_EQ(d->HasSection(), err::kFileNotFound);
  ASSERT_EQ(d->DeleteSection(u"C", 0), err::kOk);
  EXPECT_EQ(Text(d.Get()), u"[A]\n\n\n");
  EXPECT_EQ(d->DeleteSection(u"C", 0), err::kFileNotFound);

  ASSERT_EQ(d->AddSection(u"New"), err::kOk);
  // A new section is set off by an empty line in front and gets an empty line as its body.
  EXPECT_EQ(Text(d.Get()), u"[A]\n\n\n\n[New]\n\n");
  ASSERT_EQ(d->SelectSection(u"Made", 1, 0), err::kOk);
  ASSERT_EQ(d->SetInt(u"v", 1, 0), err::kOk);
  // The new key goes right behind the header of the empty body.
  EXPECT_EQ(Text(d.Get()), u"[A]\n\n\n\n[New]\n\n\n[Made]\nv=1\n\n");
}

TEST(ConfigDocument, StreamsSaveOnlyChanges) {
  const std::string content = "[S]\r\nk=1\r\n";
  QvPtr<MemoryFile> file = QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>());
  ASSERT_EQ(file->Create(), err::kOk);
  file->Write(content.data(), static_cast<std::int32_t>(content.size()), nullptr);
  // Copies the bytes while the file is locked, as the pointer belongs to the file.
  auto contents = [&] {
    void* data = nullptr;
    std::int32_t size = 0;
    file->LockContents(&data, &size);
    std::string out(static_cast<const char*>(data), static_cast<std::size_t>(size));
    file->UnlockContents(nullptr, 0);
    return out;
  };
  {
    QvPtr<ConfigDocument> d = QvPtr<ConfigDocument>::Adopt(NewObject<ConfigDocument>());
    ASSERT_EQ(d->Open(file.Get(), 1), err::kOk);
    EXPECT_EQ(d->Open(file.Get(), 1), err::kInUse);
    ASSERT_EQ(d->SelectSection(u"S", 0, 0), err::kOk);
    EXPECT_EQ(Value(d.Get(), u"k"), u"1");
    ASSERT_EQ(d->DeleteSection(u"S", 0), err::kOk);
    ASSERT_EQ(d->Save(), err::kOk);
    // Save answers kOk here, yet the file still holds its first bytes; the new text arrives after
    // the edits that follow.
    EXPECT_EQ(contents(), content);
    ASSERT_EQ(d->SelectSection(u"S", 1, 0), err::kOk);
    ASSERT_EQ(d->SetValue(u"k", u"2", 0, 0), err::kOk);
    EXPECT_EQ(d->Save(), err::kOk);
    // The last release closes and so saves, in the file's own form.
  }
  // The text was empty when [S] was created, so it starts with the line break that
  // AddSection-style creation puts before a header. Line ends are CR LF again, as in the file that
  // was opened.
  EXPECT_EQ(contents(), "\r\n[S]\r\nk=2\r\n\r\n");

  QvPtr<ConfigDocument> readOnly = QvPtr<ConfigDocument>::Adopt(NewObject<ConfigDocument>());
  ASSERT_EQ(readOnly->Open(file.Get(), 0), err::kOk);
  ASSERT_EQ(readOnly->SelectSection(u"S", 0, 0), err::kOk);
  EXPECT_EQ(readOnly->SetValue(u"k", u"3", 0, 0), err::kAccessDenied);
}

TEST(ConfigDocument, AttachedTextIsReadOnly) {
  // Declared ahead of the document, so the attached block outlives it.
  std::u16string text = u"[S]\nk=v\n";
  QvPtr<ConfigDocument> d = QvPtr<ConfigDocument>::Adopt(NewObject<ConfigDocument>());
  EXPECT_EQ(d->AttachBuffer(nullptr, 1), err::kInvalidArg);
  ASSERT_EQ(d->AttachBuffer(text.data(), 1), err::kOk);
  // An attached document must be closed before it can take another text.
  EXPECT_EQ(d->Create(nullptr), err::kInUse);
  ASSERT_EQ(d->SelectSection(u"S", 0, 0), err::kOk);
  EXPECT_EQ(Value(d.Get(), u"k"), u"v");
  EXPECT_EQ(d->SetValue(u"k", u"w", 0, 0), err::kAccessDenied);
  EXPECT_EQ(d->AddSection(u"T"), err::kAccessDenied);
  ASSERT_EQ(d->Close(), err::kOk);
  // The caller's block is untouched and the document can be used again.
  EXPECT_EQ(text, u"[S]\nk=v\n");
  EXPECT_EQ(d->Create(u"[A]\n"), err::kOk);
  EXPECT_EQ(d->GetText(nullptr, nullptr), err::kInvalidArg);
}

}  // namespace
}  // namespace qv
