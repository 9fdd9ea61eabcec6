/*
 * Loads small language texts from memory and checks which text a key gives under the selected
 * languages. Most tests send a string through a memory file into the parser, which fills one table
 * per language code, and then look keys up in the order primary, secondary, fallback. The heaps
 * and shared services are started once for the suite, while each test begins with an empty
 * manager. One test compares files that wait for their language with the same files parsed at
 * once, and the last goes through the create function instead of the fixture's manager.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/base/QvHeap.h"
#include "Core/base/QvObject.h"
#include "Core/storage/MemoryFile.h"
#include "Core/text/CharsetService.h"
#include "Core/text/LanguageManager.h"
#include "Core/text/StringService.h"
#include "support/Text.h"

namespace qv {
namespace {

class LanguageManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartHeaps();
    TheCharsetService().Start(1);
    TheStringService().Start(1);
  }
  // Adopt takes over the reference from NewObject, so no test has to release the manager by hand.
  void SetUp() override { lm_ = QvPtr<LanguageManager>::Adopt(NewObject<LanguageManager>()); }

  // Repeated calls add to the same manager. The file is passed on as Write left it, without a
  // rewind, and the local reference ends on return, so later lookups can't rely on it being kept
  // here.
  ErrorCode Load(const std::string& bytes) {
    QvPtr<MemoryFile> file = QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>());
    file->Create();
    if (!bytes.empty()) file->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()), nullptr);
    return lm_->ParseLanguageFile(file.Get());
  }
  std::u16string Look(const char16_t* key, const char16_t* fallback = nullptr) {
    const char16_t* text = lm_->Lookup(key, fallback);
    return text ? text : u"<null>";
  }
  // A code has at most 64 units, so 65 leave space for the closing zero.
  std::u16string Code(std::int32_t slot) {
    char16_t buf[65] = {};
    return lm_->GetLanguageCode(slot, buf, 65) == err::kOk ? buf : u"<none>";
  }

  QvPtr<LanguageManager> lm_;
};

TEST_F(LanguageManagerTest, FallbackOrderAndMissingKeys) {
  ASSERT_EQ(Load("[en]\nboth = \"en both\"\nen_only = \"en only\"\n"
                 "[cs]\nboth = \"cs both\"\ncs_only = \"cs only\"\n"
                 "[de]\nde_only = \"de only\"\n"),
            err::kOk);
  // "en" is primary and fallback after construction.
  EXPECT_EQ(Look(u"both"), u"en both");
  // The text is loaded, but "cs" isn't selected, so the key itself comes back, or the fallback
  // text if one is given.
  EXPECT_EQ(Look(u"cs_only"), u"cs_only");
  EXPECT_EQ(Look(u"cs_only", u"dflt"), u"dflt");
  EXPECT_EQ(Look(u""), u"");
  EXPECT_EQ(lm_->Lookup(nullptr, nullptr), nullptr);

  // Selecting after loading is enough; the tables are already there and only the search order
  // changes.
  ASSERT_EQ(lm_->SetLanguage(language::kPrimary, u"cs"), err::kOk);
  ASSERT_EQ(lm_->SetLanguage(language::kSecondary, u"de"), err::kOk);
  EXPECT_EQ(Look(u"both"), u"cs both");      // primary
  EXPECT_EQ(Look(u"de_only"), u"de only");   // secondary
  EXPECT_EQ(Look(u"en_only"), u"en only");   // fallback
  EXPECT_EQ(Look(u"nowhere"), u"nowhere");

  // Keys compare exactly, codes without regard to case.
  EXPECT_EQ(Look(u"BOTH"), u"BOTH");
  ASSERT_EQ(lm_->SetLanguage(language::kPrimary, u"CS"), err::kOk);
  EXPECT_EQ(Look(u"cs_only"), u"cs only");

  char16_t buf[65];
  ASSERT_EQ(lm_->GetLanguage(language::kFallback, buf, 65), err::kOk);
  EXPECT_EQ(std::u16string(buf), u"en");
  ASSERT_EQ(lm_->GetLanguage(language::kPrimary, buf, 65), err::kOk);
  // The selection keeps the spelling it was given, although the table it matched is called "cs".
  EXPECT_EQ(std::u16string(buf), u"CS");
  // A null code keeps the old one.
  ASSERT_EQ(lm_->SetLanguage(language::kPrimary, nullptr), err::kOk);
  ASSERT_EQ(lm_->GetLanguage(language::kPrimary, buf, 65), err::kOk);
  EXPECT_EQ(std::u16string(buf), u"CS");
}

TEST_F(LanguageManagerTest, SelectorsAndSlots) {
  char16_t buf[65];
  EXPECT_EQ(lm_->GetLanguage(3, buf, 65), err::kTableFull);
  // The fallback language can be read but not replaced, and an attempt gives the same error as a
  // selector out of range.
  EXPECT_EQ(lm_->SetLanguage(language::kFallback, u"cs"), err::kTableFull);
  EXPECT_EQ(lm_->SetLanguage(-1, u"cs"), err::kTableFull);
  EXPECT_EQ(Code(0), u"<none>");
  // [cs] has no entries here and still takes a slot.
  ASSERT_EQ(Load("[EN]\na = \"1\"\n[en]\nb = \"2\"\n[cs]\n"), err::kOk);
  // [EN] and [en] fill one table, which keeps the first code it got.
  EXPECT_EQ(Code(0), u"EN");
  EXPECT_EQ(Code(1), u"cs");
  EXPECT_EQ(Code(2), u"<none>");
  // 63 is the last slot and empty here, 64 lies past the end; both give the same answer.
  EXPECT_EQ(lm_->GetLanguageCode(63, buf, 65), err::kNotFound);
  EXPECT_EQ(lm_->GetLanguageCode(64, buf, 65), err::kNotFound);
  EXPECT_EQ(lm_->GetLanguageCode(-1, buf, 65), err::kNotFound);
  ASSERT_EQ(lm_->SetLanguage(language::kPrimary, u"EN"), err::kOk);
  EXPECT_EQ(Look(u"a"), u"1");
  EXPECT_EQ(Look(u"b"), u"2");
}

TEST_F(LanguageManagerTest, FirstDefinitionWinsAcrossFiles) {
  // The rule holds for a key repeated within one file as well as for one repeated in a later file.
  ASSERT_EQ(Load("[en]\nk = \"first\"\nk = \"second\"\n"), err::kOk);
  ASSERT_EQ(Load("[en]\nk = \"third\"\n"), err::kOk);
  EXPECT_EQ(Look(u"k"), u"first");
  // Keys that begin alike, or differ in length only, stay apart.
  ASSERT_EQ(Load("[en]\nkey = \"3\"\nke = \"2\"\nkeyz = \"4\"\nkez = \"z\"\n"), err::kOk);
  EXPECT_EQ(Look(u"ke"), u"2");
  EXPECT_EQ(Look(u"key"), u"3");
  EXPECT_EQ(Look(u"keyz"), u"4");
  EXPECT_EQ(Look(u"kez"), u"z");
  // This key and "kea" aren't stored. A comparison that stopped at the shorter length would take
  // "keyzz" for "keyz" or "kea" for "ke".
  EXPECT_EQ(Look(u"keyzz"), u"keyzz");
  EXPECT_EQ(Look(u"kea"), u"kea");
}

TEST_F(LanguageManagerTest, TextsStayWhereTheyWereWhileMoreLoads) {
  ASSERT_EQ(Load("[en]\nk = \"kept\"\n"), err::kOk);
  // Lookup hands out a pointer into the manager's own storage, so that storage must not move when
  // it grows. The address is compared below as well as the text.
  const char16_t* kept = lm_->Lookup(u"k", nullptr);
  // Far more than one buffer step of further texts in the same language.
  std::string more = "[en]\n";
  for (int i = 0; i < 3000; ++i) more += "key" + std::to_string(i) + " = \"" + std::string(20, 'x') + "\"\n";
  ASSERT_EQ(Load(more), err::kOk);
  EXPECT_EQ(std::u16string(kept), u"kept");
  EXPECT_EQ(lm_->Lookup(u"k", nullptr), kept);
  EXPECT_EQ(Look(u"key2999"), std::u16string(20, u'x'));
}

TEST_F(LanguageManagerTest, ParseErrorsKeepEarlierEntries) {
  std::string many;
  // There are 64 slots, so the 65th language is refused while l0 to l63 keep their entries.
  for (int i = 0; i < 65; ++i) many += "[l" + std::to_string(i) + "]\nk = \"" + std::to_string(i) + "\"\n";
  EXPECT_EQ(Load(many), err::kTableFull);
  EXPECT_EQ(Code(63), u"l63");
  ASSERT_EQ(lm_->SetLanguage(language::kPrimary, u"l63"), err::kOk);
  EXPECT_EQ(Look(u"k"), u"63");

  // A new manager is needed because all slots of the old one are taken, and "cs" is expected in
  // slot 1.
  lm_ = QvPtr<LanguageManager>::Adopt(NewObject<LanguageManager>());
  // The unclosed header ends the parse, so "b" is never stored, but its code has already taken a
  // slot.
  EXPECT_EQ(Load("[en]\na = \"1\"\n[cs\nb = \"2\"\n"), err::kWrongType);
  EXPECT_EQ(Look(u"a"), u"1");
  EXPECT_EQ(Code(1), u"cs");
  EXPECT_EQ(lm_->ParseLanguageFile(nullptr), err::kInvalidArg);
  EXPECT_EQ(Load(""), err::kOk);
}

// LoadStream lets files of unselected languages wait; whatever is selected
// later, every answer is the one of files parsed at once, in load order.
TEST_F(LanguageManagerTest, WaitingFilesAnswerAsFilesParsedAtOnce) {
  std::string many;
  for (int i = 0; i < 65; ++i) many += "[l" + std::to_string(i) + "]\nk = \"many" + std::to_string(i) + "\"\n";
  // The order of the files matters because the first definition wins: "k" in cs must stay "A-cs"
  // even though the second file is parsed before the waiting first one. In the [DE] file, the
  // first "[en]" line lies inside a block value and is text, not a header.
  const std::vector<std::string> files = {
      "[cs]\nk = \"A-cs\"\na = \"A\"\n[de]\nk = \"A-de\"\n",
      // Parsed at once (en is selected); its [cs] entries come after A's.
      "[en]\nk = \"B-en\"\n[cs]\nk = \"B-cs\"\nb = \"B\"\n",
      "[de]\nk = \"C-de\"\nc = \"C\"\n[fr]\nk = \"C-fr\"\nb = \"C-fr\"\n",
      "; a bad header ends the file, its code still takes a slot\n[fr]\nk = \"D-fr\"\nd = \"D\"\n[xx\nk = \"x\"\n",
      "[DE]\nk = \"E-de\"\ne = !\"\nblock\n[en]\n\"!\n[en]\ne = \"E-en\"\n",
      "[cs]\nc = \"F-cs\"\n",
      many,
  };
  struct Step {
    std::int32_t which;
    const char16_t* code;
  };
  // Each run makes its selections in another order on fresh managers, and the first makes none.
  // "l63" never gets a slot: cs, de, en, fr and xx take five, which leaves 59 for l0 to l58.
  const std::vector<std::vector<Step>> orders = {
      {},
      {{0, u"fr"}, {1, u"cs"}, {0, u"DE"}, {1, u"l63"}},
      {{1, u"de"}, {0, u"xx"}, {0, u"cs"}},
      {{0, u"l10"}, {0, u"fr"}, {1, u"en"}},
  };
  const char16_t* keys[] = {u"k", u"a", u"b", u"c", u"d", u"e"};
  for (std::size_t n = 0; n < orders.size(); ++n) {
    SCOPED_TRACE(n);
    QvPtr<LanguageManager> eager = QvPtr<LanguageManager>::Adopt(NewObject<LanguageManager>());
    lm_ = QvPtr<LanguageManager>::Adopt(NewObject<LanguageManager>());
    for (const std::string& bytes : files) {
      QvPtr<MemoryFile> file = QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>());
      file->Create();
      file->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()), nullptr);
      eager->ParseLanguageFile(file.Get());
      // This is kOk for each file, also for the one with the bad header and the one with too many
      // languages, whose errors only show when they are parsed.
      EXPECT_EQ(lm_->LoadStream(file.Get()), err::kOk);
    }
    // Compares each slot's result and code, then the answer for each key. It runs after every
    // selection, so a difference that a later step would hide is still found.
    auto same = [&](const char16_t* selected) {
      for (std::int32_t slot = 0; slot < LanguageManager::kTables; ++slot) {
        char16_t a[65] = {}, b[65] = {};
        EXPECT_EQ(lm_->GetLanguageCode(slot, a, 65), eager->GetLanguageCode(slot, b, 65)) << slot;
        EXPECT_EQ(std::u16string(a), std::u16string(b)) << slot;
      }
      for (const char16_t* key : keys)
        EXPECT_EQ(Look(key), std::u16string(eager->Lookup(key, nullptr))) << test::U8(selected) << " " << test::U8(key);
    };
    // Nothing has been selected yet; the "-" only labels failures.
    same(u"-");
    for (const Step& step : orders[n]) {
      ASSERT_EQ(lm_->SetLanguage(step.which, step.code), err::kOk);
      ASSERT_EQ(eager->SetLanguage(step.which, step.code), err::kOk);
      same(step.code);
    }
  }
  EXPECT_EQ(lm_->LoadStream(nullptr), err::kInvalidArg);
}

TEST_F(LanguageManagerTest, Utf8FileWithByteOrderMark) {
  // The mark is not part of the text, so a header on the first line counts.
  ASSERT_EQ(Load("\xEF\xBB\xBF[cs]\nd = \"P\xC3\xA1tek\"\n"), err::kOk);
  ASSERT_EQ(lm_->SetLanguage(language::kPrimary, u"cs"), err::kOk);
  // The bytes C3 A1 are UTF-8 for U+00E1, so a single unit here shows that the text was decoded
  // and not widened byte by byte.
  EXPECT_EQ(Look(u"d"), u"P\u00e1tek");
}

TEST_F(LanguageManagerTest, CreateFunctionKeepsOneInstance) {
  IComponentInfo* a = nullptr;
  IComponentInfo* b = nullptr;
  CreateLanguageManager(&a);
  CreateLanguageManager(&b);
  ASSERT_NE(a, nullptr);
  // Both calls return the same object, but each gives a reference of its own, hence the two
  // releases below.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->GetClassId(), kClsLanguageManager);
  QvPtr<ILanguageManager> lm = QueryAs<ILanguageManager>(a);
  EXPECT_TRUE(lm);
  EXPECT_EQ(a->Supports(kIidLanguageManager), kSupported);
  a->Release();
  b->Release();
  EXPECT_NE(LanguageManager::Instance(), nullptr);
}

}  // namespace
}  // namespace qv
