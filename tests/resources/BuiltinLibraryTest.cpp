// The built-in library embedded in the program, the kernel's mount of it,
// the language files it carries, and ZMK libraries through the file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BuiltinSection.h"
#include "Core/base/ErrorTable.h"
#include "Core/base/QvObject.h"
#include "Core/fs/DirListing.h"
#include "Core/fs/FileSystem.h"
#include "Core/fs/LocalFileSubsystem.h"
#include "Core/fs/PathService.h"
#include "Core/fs/ZmkFileSubsystem.h"
#include "Core/kernel/CoreServer.h"
#include "Core/kernel/QvKernel.h"
#include "Core/modules/ElfImage.h"
#include "Core/modules/ModuleManager.h"
#include "Core/storage/Crc32Service.h"
#include "Core/storage/DataStream.h"
#include "Core/storage/DynamicArray.h"
#include "Core/storage/LocalFile.h"
#include "Core/storage/MemoryFile.h"
#include "Core/storage/RecordList.h"
#include "Core/text/LanguageManager.h"
#include "Core/text/StringTable.h"
#include "Core/text/TextCodec.h"
#include "support/FileSystemClasses.h"
#include "support/Streams.h"
#include "support/TableServer.h"
#include "support/TempDir.h"
#include "support/TestKernel.h"
#include "support/Text.h"

namespace qv {
namespace {

// Beside the file system's own classes: libraries and the program image.
constexpr ServerClassRow kClasses[] = {
    {kClsidZmkFileSubsystem, CreateZmkFileSubsystem, 0},
    {kClsModuleManager, CreateModuleManager, 0},
    {kClsElfImage, CreateElfImage, 0},
    {kClsDataStream, CreateDataStream, 0},
};

// The program folder of the test kernel, removed when the program ends.
const test::TempDir& AppFolder() {
  // Kernel() takes this path while it is being built, so the folder exists before the kernel does
  // and keeps one path for the whole run.
  static const test::TempDir folder;
  return folder;
}

// Builds one kernel on first use and gives the same one to all later callers. The order matters:
// services and path service first, then the server with its class tables, then the kernel linked
// to it, and the mount last. The kernel is held by a plain pointer and is not deleted here.
QvKernel& Kernel() {
  static QvKernel* kernel = [] {
    test::StartKernelServices();
    ThePathService();
    // Static because the kernel is linked to it by address and outlives this lambda.
    static test::TableServer server({test::FileSystemClasses(), kClasses}, 0x7e57000000000001ULL, u"Resource test server");
    QvKernel* k = test::NewLinkedKernel(&server, AppFolder().Vfs().c_str());
    k->MountServerResources(0);
    return k;
  }();
  return *kernel;
}

class BuiltinTest : public ::testing::Test {
 protected:
  // The kernel is built here for the whole suite, since a test such as the section check creates
  // objects without asking for the kernel itself.
  static void SetUpTestSuite() { Kernel(); }
  // The mount keeps permanent objects (the library, the module manager) as a
  // started kernel would until its shutdown.
  static void TearDownTestSuite() { CoreServer::Instance().ReleaseStatics(); }

  static QvPtr<IFileSystem> Library() {
    QvPtr<IFileSystem> fs;
    // ASSERT needs a function that returns void, so a failed open is only recorded here and the
    // pointer is returned as it is.
    EXPECT_EQ(Kernel().OpenClassResources(kClsMemoryFile, fs.Out()), 0);
    return fs;
  }
  // Puts three files into one manager, so that it answers for the program's keys and the system's
  // keys, in English and Czech. A failed load is recorded without stopping, so a lookup that fails
  // later may have its cause here.
  static QvPtr<LanguageManager> LoadedManager() {
    auto lm = QvPtr<LanguageManager>::Adopt(NewObject<LanguageManager>());
    QvPtr<IFileSystem> fs = Library();
    for (const char16_t* path :
         {u"Kroma/Languages/English.lng", u"Qv/Languages/Default.lng", u"Qv/Languages/Czech.lng"})
      EXPECT_EQ(lm->LoadFile(fs.Get(), path), 0);
    return lm;
  }
};

// Looks at the library twice: first at the raw bytes, with size, directory length and checksum
// read by hand, then through the ZMK subsystem, which has to list the expected folders from the
// same bytes.
TEST_F(BuiltinTest, SectionHoldsAValidLibrary) {
  const BuiltinSection section = BuiltinResourceSection();
  ASSERT_NE(section.data, nullptr);
  const auto* b = static_cast<const std::uint8_t*>(section.data);
  // Reads four bytes as a little-endian number at any alignment: 02 03 00 00 gives 2 + 3 * 256 =
  // 770. The top byte is widened to unsigned first, because shifting it as a signed int could run
  // into the sign bit.
  auto u32 = [b](std::int32_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
  };
  EXPECT_EQ(u32(8), static_cast<std::uint32_t>(section.size));
  // The last eight bytes are a trailer of two numbers, the directory length at size - 8 and its
  // checksum at size - 4. The directory ends where the trailer begins: in a library of 10000 bytes
  // the trailer would start at 9992 and a directory of 770 bytes at 9222.
  const std::uint32_t d = u32(section.size - 8);
  EXPECT_EQ(d, 770u);  // eight entries and their names
  auto crc = QvPtr<Crc32Service>::Adopt(NewObject<Crc32Service>());
  EXPECT_EQ(crc->CrcBuffer(b + section.size - 8 - d, d, 0), u32(section.size - 4));

  auto view = QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>());
  // The cast only satisfies the parameter type. The bytes are constant, so the view is opened for
  // reading and nothing may be written through it.
  ASSERT_EQ(view->OpenBuffer(access::kRead, const_cast<void*>(section.data), section.size), 0);
  auto zmk = QvPtr<ZmkFileSubsystem>::Adopt(NewObject<ZmkFileSubsystem>());
  zmk->Attach(access::kRead, nullptr);
  ASSERT_EQ(zmk->Open(view.Get()), 0);
  struct Dir {
    const char16_t* path;
    std::vector<std::u16string> names;
  } dirs[] = {{u"", {u"Kroma", u"Qv"}},
              {u"Kroma", {u"Languages"}},
              {u"Kroma/Languages", {u"English.lng"}},
              {u"Qv/Languages", {u"Czech.lng", u"Default.lng"}}};
  for (const Dir& dir : dirs) {
    // Each path counts from the root and not from the folder of the previous round; otherwise
    // Kroma/Languages would be looked for inside Kroma.
    ASSERT_EQ(zmk->SetCurrentDir(dir.path), 0);
    std::vector<std::u16string> names;
    EntryInfo info{};
    // The version is filled in before the record is passed on. One record serves all entries, so
    // each name is copied out before the next call overwrites it.
    info.version = kVersion100;
    ASSERT_EQ(zmk->BeginEnum(), 0);
    while (zmk->NextEntry(&info) == 0) {
      names.push_back(info.name);
      // Fixed entry times keep the build reproducible.
      if (info.type == entrytype::kFile) {
        EXPECT_EQ(info.modified, 1072915200LL * 1000000);
      }
    }
    // The names are compared in the order the enumeration gives them, so Czech.lng has to come
    // before Default.lng.
    EXPECT_EQ(names, dir.names);
  }
}

TEST_F(BuiltinTest, KernelMountsItAndListsTheLanguageFiles) {
  QvPtr<IFileSystem> fs = Library();
  ASSERT_TRUE(fs);
  // The listing starts at the root, and the language files lie two folders down, so the flags for
  // recursion and for all directories are needed to reach them. The pattern applies to the file
  // names.
  const ListQuery query{kVersion100, listflags::kFiles | listflags::kRecurse | listflags::kAllDirectories, u"*.lng",
                        nullptr, nullptr};
  QvPtr<IDirListing> listing;
  ASSERT_EQ(fs->List(listing.Out(), &query), 0);
  std::vector<std::u16string> found;
  char16_t name[512], dir[1024];
  while (listing->NextName(name, 512, dir, 1024) == 0) found.push_back(std::u16string(dir) + u"|" + name);
  EXPECT_EQ(found.size(), 3u);
  // The names are stored as Qv/Languages and Default.lng, so this spelling also shows that lookups
  // ignore case.
  ASSERT_EQ(fs->ChangeDir(u"QV/LANGUAGES"), 0);
  EXPECT_EQ(fs->Exists(u"default.lng"), 0);

  // Classes of a server without a library have none to open.
  QvPtr<IFileSystem> none;
  EXPECT_NE(Kernel().OpenClassResources(0x1234, none.Out()), 0);
}

TEST_F(BuiltinTest, EveryBuiltInKeyHasItsText) {
  QvPtr<LanguageManager> lm = LoadedManager();
  // An unknown key comes back as the marker, so a gap in the files shows up as that word in the
  // failed comparison.
  auto look = [&](const char16_t* key) { return std::u16string(lm->Lookup(key, u"<missing>")); };
  // The line under the column titles has to be exactly 57 dashes long; building it by count keeps
  // that number visible.
  const std::u16string dashes(57, u'-');
  struct Case {
    const char16_t* key;
    std::u16string text;
  } english[] = {
      {u"Help_CmdLn_Usage", u"Type -h or --help for get more informations"},
      {u"Help_CmdLn_ErrorFooter", u"Type -h or --help to get brief usage.\n"},
      {u"Help_FormatList_Header",
       u"You can choose from one of following output formats:\n\nAlias         Brief description\n" + dashes + u"\n"},
      {u"Help_FormatList_List", u" %1      %2"},
      {u"Help_FormatList_Footer",
       u"\nType 'kroma --info alias' for get more informations about format. You don't\nneed to specify format, in "
       u"this case, 'native' will be used.\n"},
      {u"Help_FormatDetails_Header", u"Detailed informations about format '%1':\n\n"},
      {u"Help_FormatDetails_Error", u"Sorry, format '%1' is now known."},
      {u"OverwriteDst", u"Do you want to overwrite '%1' ? [y/n]"},
      {u"OverwriteDstFail", u"Aborting..."},
      {u"ErrInit_caption", u"Initialization failure"},
      {u"ErrInit_text_console", u"Can't initialize console (%1)"},
      {u"ErrRuntime_code", u"error code %1 occurs"},
      {u"ErrRuntime_syntax", u"syntax error near '%1'"},
      {u"ErrRuntime_unknown_option", u"unrecognized option '%1'"},
      {u"ErrRuntime_unknown_help_topic", u"help topic '%1' is unknown"},
      {u"ErrRuntime_missing_parameter", u"missing parameter for '%1'"},
      {u"ErrRuntime_asm_err", u"%1"},
      {u"ErrRuntime_cmd_line", u"command line parser: %1"},
      {u"ErrRuntime_invalid_emit_format", u"'%1' is not valid emit alias"},
      {u"ErrRuntime_source_not_found", u"%1 : file not found"},
      {u"ErrRuntime_cant_create_dst", u"can't create '%1' destination"},
      {u"QVSYS_NoAppForRun_Caption", u"No end-application"},
      {u"QVSYS_NoAppForRun", u"QV didn't find any application which can be runned."},
      {u"QVSYS_Server2Loc_Caption", u"Server conflict"},
      {u"QVSYS_Server2Loc_Text",
       u"Same server is present in 2 locations.\n\nNew location:%1\nName:%2\nID:%3\n\nCurrent location:%4\nName:%5\n"
       u"ID:%6\n\n"},
      {u"QVSYS_Server2Loc_Text_Same", u"New one is ignored, because server has the same time stamp."},
      {u"QVSYS_Server2Loc_Text_Curr", u"New is ignored, because it is older."},
      {u"QVSYS_Server2Loc_Text_New_Yes", u"Current server will be replaced by new, older is sucesfully removed from memory."},
      {u"QVSYS_Server2Loc_Text_New_No",
       u"Current server will not be replaced by new, because can't be removed from memory. This situation is "
       u"potential source of troubles."},
      {u"MsgBox_Ok", u"%1\n\n[Ok] : "},
      {u"MsgBox_OkCancel", u"%1\n\n[Ok] [Cancel] : "},
      {u"MsgBox_RetryCancel", u"%1\n\n[Retry] [Cancel] : "},
      {u"MsgBox_YesNoCancel", u"%1\n\n[Yes] [No] [Cancel] : "},
      {u"MsgBox_YesNo", u"%1\n\n[Yes] [No] : "},
      {u"MsgBox_ARI", u"%1\n\n[Abort] [Retry] [Ignore] : "},
      {u"TimeDate_DayShort_1", u"Mon"},
      {u"TimeDate_Day_7", u"Sunday"},
      {u"TimeDate_MonthShort_8", u"Aug"},
      {u"TimeDate_Month_9", u"September"},
  };
  for (const Case& c : english) EXPECT_EQ(look(c.key), c.text) << std::string(c.key, c.key + 20);
  // The long usage text is checked at three points only: its head, one option line and the closing
  // newline. The head is 43 characters and two newlines, hence 45.
  const std::u16string usage = look(u"Help_CmdLn_Main");
  EXPECT_EQ(usage.substr(0, 45), u"Usage: kroma [options] file[.ass] [options]\n\n");
  EXPECT_NE(usage.find(u"     --version            - display current evrsion and quits\n"), std::u16string::npos);
  EXPECT_EQ(usage.back(), u'\n');

  // The error texts equal the ones the kernel falls back on.
  for (const char16_t* key :
       {u"Error_code", u"Error_console_attach", u"Error_01000017s", u"Error_01001015", u"Error_01001015s",
        u"Error_01001015_fmt", u"Error_01000001", u"Error_01000001s", u"Error_01000001_fmt", u"Error_0100000d",
        u"Error_0100000ds", u"Error_0100000d_fmt", u"Error_01001012", u"Error_01001012s", u"Error_01001012_fmt",
        u"Error_01000039s", u"Error_01000044", u"Error_01000044s", u"Error_01000044_fmt", u"Error_0100004bs"}) {
    // ASSERT and not EXPECT, because a null would go straight into the string constructor below.
    ASSERT_NE(BuiltinErrorText(key), nullptr);
    EXPECT_EQ(look(key), std::u16string(BuiltinErrorText(key))) << std::string(key, key + 15);
  }
  // Every calendar key, in both languages.
  for (const char* lang : {"en", "cs"}) {
    // All languages stay loaded in the manager, so switching needs no new load.
    lm->SetLanguage(language::kPrimary, test::U16(lang).c_str());
    for (const char* kind : {"DayShort_", "Day_", "MonthShort_", "Month_"}) {
      // Searching backwards from position 0 is a test for a prefix: DayShort_ and Day_ begin with
      // Day and run to 7, the two month kinds run to 12.
      const int last = std::string(kind).rfind("Day", 0) == 0 ? 7 : 12;
      for (int i = 1; i <= last; ++i) {
        const std::u16string key = test::U16(std::string("TimeDate_") + kind + std::to_string(i));
        // Czech lookups fall back on English, so this proves that a text exists for the key but
        // not that it is a Czech one.
        EXPECT_NE(look(key.c_str()), u"<missing>") << lang << " " << kind << i;
      }
    }
  }
}

TEST_F(BuiltinTest, CzechTextsWithEnglishForTheRest) {
  QvPtr<LanguageManager> lm = LoadedManager();
  // Only the primary language changes, which is why keys without a Czech text can still be
  // answered in English.
  ASSERT_EQ(lm->SetLanguage(language::kPrimary, u"cs"), 0);
  auto look = [&](const char16_t* key) { return std::u16string(lm->Lookup(key, nullptr)); };
  EXPECT_EQ(look(u"QVSYS_NoAppForRun_Caption"), u"Probl\u00e9m s aplikac\u00ed");
  const std::u16string first = u"Komponentov\u00fd server se nach\u00e1z\u00ed ve 2 lokac\u00edch.\n\nNov\u00e1 cesta: %1\n";
  // Cut to the length of the expected start, so the rest of the message is not checked here.
  EXPECT_EQ(look(u"QVSYS_Server2Loc_Text").substr(0, first.size()), first);
  EXPECT_EQ(look(u"TimeDate_DayShort_4"), u"\u010ct");
  EXPECT_EQ(look(u"TimeDate_Month_9"), u"Z\u00a0\u0159\u00ed");
  // The short form of this month is a whole word in Czech, so code that lays out dates must not
  // count on three letters.
  EXPECT_EQ(look(u"TimeDate_MonthShort_8"), u"Srpen");
  EXPECT_EQ(look(u"TimeDate_Month_10"), u"\u0158\u00edjen");
  EXPECT_EQ(look(u"MsgBox_Ok"), u"%1\n\n[Ok] : ");  // only in English
  EXPECT_EQ(look(u"ErrRuntime_code"), u"error code %1 occurs");
}

TEST_F(BuiltinTest, LoadDirectoryKeepsTheCurrentPath) {
  auto lm = QvPtr<LanguageManager>::Adopt(NewObject<LanguageManager>());
  QvPtr<IFileSystem> fs = Library();
  // The test starts away from the root and then loads from an absolute path elsewhere, so a load
  // that moved the current folder and left it there would show in the comparison.
  ASSERT_EQ(fs->ChangeDir(u"Kroma"), 0);
  char16_t before[1024], after[1024];
  fs->GetCurrentPath(before, 1024);
  ASSERT_EQ(lm->LoadDirectory(fs.Get(), u"/Qv/Languages/*.lng"), 0);
  fs->GetCurrentPath(after, 1024);
  // Wrapped in strings because comparing the two arrays directly would compare their addresses.
  EXPECT_EQ(std::u16string(after), std::u16string(before));
  EXPECT_EQ(std::u16string(lm->Lookup(u"MsgBox_YesNo", nullptr)), u"%1\n\n[Yes] [No] : ");
  // A folder that does not exist makes the load fail with a code left open here, while the null
  // arguments below must give exactly kInvalidArg.
  EXPECT_NE(lm->LoadDirectory(fs.Get(), u"/Nowhere/*.lng"), 0);
  EXPECT_EQ(lm->LoadDirectory(nullptr, u"*.lng"), err::kInvalidArg);
  EXPECT_EQ(lm->LoadFile(fs.Get(), nullptr), err::kInvalidArg);
  EXPECT_NE(lm->LoadFile(fs.Get(), u"missing.lng"), 0);
}

TEST_F(BuiltinTest, FilesBesideTheProgramWinOverBuiltInTexts) {
  // The files have to be on disk before the load. LoadFile is given only the built-in path, and
  // the texts beside the program come in along with it.
  AppFolder().MakeDir("Languages");
  AppFolder().WriteFile("Local.lng", "[en]\nMsgBox_Ok = \"beside\"\n");
  // MsgBox_Ok stands in both files to settle their rank: the one directly in the program folder
  // wins over the one in Languages, and either wins over the built-in text.
  AppFolder().WriteFile("Languages/Sub.lng", "[en]\nMsgBox_Ok = \"later\"\nMsgBox_YesNo = \"sub\"\n");
  auto lm = QvPtr<LanguageManager>::Adopt(NewObject<LanguageManager>());
  QvPtr<IFileSystem> fs = Library();
  ASSERT_EQ(lm->LoadFile(fs.Get(), u"Qv/Languages/Default.lng"), 0);
  EXPECT_EQ(std::u16string(lm->Lookup(u"MsgBox_Ok", nullptr)), u"beside");
  EXPECT_EQ(std::u16string(lm->Lookup(u"MsgBox_YesNo", nullptr)), u"sub");
  // Neither file on disk has this key, so the built-in text shows through.
  EXPECT_EQ(std::u16string(lm->Lookup(u"MsgBox_ARI", nullptr)), u"%1\n\n[Abort] [Retry] [Ignore] : ");
  // Other tests use the same program folder, and files left here would override the texts they
  // expect. The folder goes last, since rmdir removes only an empty one.
  unlink((AppFolder().Native() + "/Local.lng").c_str());
  unlink((AppFolder().Native() + "/Languages/Sub.lng").c_str());
  rmdir((AppFolder().Native() + "/Languages").c_str());
}

TEST_F(BuiltinTest, LibraryWrittenThroughTheFileSystemReadsBack) {
  const std::u16string dir = AppFolder().Vfs();
  {
    QvPtr<IFileSystem> fs;
    ASSERT_EQ(Kernel().CreateInstance(fs.OutVoid(), kClsidFileSystem, kIidFileSystem), 0);
    ASSERT_EQ(fs->Open(access::kRead | access::kWrite, dir.c_str(), 0), 0);
    CreateLibraryRequest request{kVersion100, libcreate::kAtPath, kClsidZmkFileSubsystem, 0, u"lib.zmk", nullptr,
                                 nullptr};
    ASSERT_EQ(fs->CreateLibrary(&request), 0);
    // From here on the library behaves like a folder: the directory and the file made below go
    // into lib.zmk.
    ASSERT_EQ(fs->ChangeDir(u"lib.zmk"), 0);
    ASSERT_EQ(fs->MakeDir(u"texts"), 0);
    ASSERT_EQ(fs->ChangeDir(u"texts"), 0);
    QvPtr<MemoryFile> source = test::MemoryWith("[en]\nk = \"v\"\n");
    ASSERT_EQ(fs->WriteFile(u"a.lng", source.Get(), 0), 0);
    // Flushing before the close lets a failed write show as a failed assertion, as the result of
    // Close is not looked at.
    ASSERT_EQ(fs->Flush(), 0);
    fs->Close();
  }
  // A second file system object opens the library again from its path, so the text it finds does
  // not come from the state of the first one.
  QvPtr<IFileSystem> fs;
  ASSERT_EQ(Kernel().CreateInstance(fs.OutVoid(), kClsidFileSystem, kIidFileSystem), 0);
  // The path leads through the library file as through a folder, and TEXTS finds the folder made
  // as texts.
  ASSERT_EQ(fs->Open(access::kRead, (dir + u"/lib.zmk/TEXTS").c_str(), 0), 0);
  auto lm = QvPtr<LanguageManager>::Adopt(NewObject<LanguageManager>());
  ASSERT_EQ(lm->LoadFile(fs.Get(), u"a.lng"), 0);
  EXPECT_EQ(std::u16string(lm->Lookup(u"k", nullptr)), u"v");
  fs->Close();
  unlink((AppFolder().Native() + "/lib.zmk").c_str());
}

}  // namespace
}  // namespace qv
