// Component servers loaded from module files: by mask from the application
// folder, creating a class of the loaded server, unloading, and two files
// that hold the same server.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/IStringService.h"
#include "Core/modules/ModuleHandle.h"
#include "modules/ModuleTestSupport.h"
#include "modules/TestServerIds.h"

namespace qvtest {
namespace {

// Each byte becomes one UTF-16 unit with no decoding, so the text must be plain ASCII.
std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The tests work on copies of one built module, so several files can hold a server of the same
// identity. An outcome is judged from up to three sides: the kernel's server table, the message
// boxes collected in `boxes`, and whether the dynamic loader still has the file mapped. The table
// is searched by server id, because the slot a server gets is not fixed.
class ServerFileTest : public ModuleTest {
 protected:
  // Copies the test server into the application folder (or a folder below it).
  std::string InstallServer(const std::string& relative, std::int64_t mtimeSeconds = 0) {
    const std::string target = dir_ + "/" + relative;
    // `relative` may name a folder that is not there yet, as a/TestServer.qv does. A folder that
    // exists already is no error.
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::filesystem::copy_file(KROMA_TEST_SERVER, target, std::filesystem::copy_options::overwrite_existing);
    // Zero leaves the time the copy was given, so a test that compares file times must pass its
    // own.
    if (mtimeSeconds) Touch(target, mtimeSeconds);
    return target;
  }
  // Only the file's time changes: rewriting a mapped module in place would pull its code away.
  static void Touch(const std::string& path, std::int64_t mtimeSeconds) {
    // Access and modification time get the same whole second. With no fraction left over, a test
    // can compare the kernel's stored time exactly.
    const timespec times[2] = {{mtimeSeconds, 0}, {mtimeSeconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  // Gives the first slot with this id, or -1 when there is none. The result may index the table
  // only where the server is known to be present.
  std::int32_t EntryOf(ClassId id) const {
    for (std::size_t i = 0; i < kernel.Servers().size(); ++i)
      if (kernel.Servers()[i].serverId == id) return static_cast<std::int32_t>(i);
    return -1;
  }
  // EntryOf stops at its first match and would hide a second entry of the same server. The count
  // shows that a replaced or refused file left exactly one.
  std::int32_t CountEntries(ClassId id) const {
    std::int32_t n = 0;
    for (const ServerEntry& e : kernel.Servers()) n += e.serverId == id;
    return n;
  }
  // The language text of `key`, or the key where no language is loaded.
  static std::u16string Outcome(const char16_t* key) {
    const char16_t* text = Services().strings ? Services().strings->Translate(key) : nullptr;
    return text ? text : key;
  }

  // A linked server that has the test server's identity; it outlives the kernel's teardown.
  FakeServer impostor_{kFakeTable, kTestServerId};

  static bool Mapped(const std::string& path) {
    // RTLD_NOLOAD gives a handle only when the file is already loaded, so asking never loads it.
    // That handle still holds a reference: without the dlclose below, the probe itself would keep
    // the module mapped and later checks for its unloading would fail.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }
};

TEST_F(ServerFileTest, ServerFromTheApplicationFolderRunsAndIsUnloaded) {
  const std::string path = InstallServer("TestServer.qv");
  EXPECT_EQ(kernel.LoadServersByMask(u"./*.qv"), 0);
  const std::int32_t entry = EntryOf(kTestServerId);
  ASSERT_GE(entry, 1);
  EXPECT_EQ(kernel.Servers()[entry].path, Utf16(path));
  // The name is the one the module's Server::Init fills in, so this also shows that Init has run.
  EXPECT_EQ(kernel.Servers()[entry].name, u"Test server");
  EXPECT_NE(kernel.Servers()[entry].fileTime, 0);
  EXPECT_TRUE(Mapped(path));

  QvPtr<IGreeter> greeter;
  ASSERT_EQ(kernel.CreateInstance(greeter.OutVoid(), kClsGreeter, kIidGreeter), 0);
  EXPECT_EQ(greeter->Greet(), kGreeting);
  char16_t name[32];
  EXPECT_EQ(kernel.GetClassName(kClsGreeter, name, 32), 0);
  EXPECT_EQ(std::u16string(name), u"Greeter");

  // A server with a live object stays; without, it goes with its module.
  const std::int32_t busy = kernel.CountBusyServers();
  // CountBusyServers also unloads the servers it finds idle. The greeter counts in the module's
  // g_live, so CanUnload sees an object besides the server itself and answers kServerBusy, which
  // keeps the module mapped.
  EXPECT_TRUE(Mapped(path));
  greeter.Reset();
  // With the greeter gone, g_live - 1 is 0 and the same call unloads the server while counting one
  // less. The slot itself stays in the table with its pointers cleared, which is why `entry` can
  // still be used below.
  EXPECT_EQ(kernel.CountBusyServers(), busy - 1);
  EXPECT_EQ(kernel.Servers()[entry].server, nullptr);
  EXPECT_EQ(kernel.Servers()[entry].module, nullptr);
  EXPECT_FALSE(Mapped(path));
}

// The library is embedded in the module file as its qvrsrc section, and the kernel reaches it
// through the id of a class the server registered.
TEST_F(ServerFileTest, ClassesOfALoadedServerFindTheLibraryInItsModule) {
  const std::string path = InstallServer("TestServer.qv");
  ASSERT_EQ(kernel.LoadServerFile(Utf16(path).c_str()), 0);
  const std::int32_t entry = EntryOf(kTestServerId);
  ASSERT_GE(entry, 1);
  EXPECT_NE(kernel.Servers()[entry].resources, nullptr);
  QvPtr<IFileSystem> fs;
  ASSERT_EQ(kernel.OpenClassResources(kClsGreeter, fs.Out()), 0);
  // Runs once before and once after the unload, on the same open file system. Any failing step
  // gives "?", so a failure shows up as a text mismatch instead of a call through a null pointer.
  auto greeting = [&] {
    QvPtr<IMemoryFile> out;
    kernel.CreateInstance(out.OutVoid(), kClsMemoryFile, kIidMemoryFile);
    if (!out || out->Create() != 0 || fs->ReadFile(u"Greeting.txt", out.Get(), 0) != 0) return std::string("?");
    std::string bytes(static_cast<std::size_t>(out->GetSize()), '\0');
    std::int32_t got = 0;
    // Reading has to begin at the first byte, wherever ReadFile left the position.
    out->Seek(0, seek::kStart);
    out->Read(bytes.data(), static_cast<std::int32_t>(bytes.size()), &got);
    return bytes;
  };
  EXPECT_EQ(greeting(), "Greetings from the test server.\n");
  // The library stays readable after its module has gone.
  kernel.UnloadServer(entry, true);
  // This has to hold before the last check means anything: while the module is mapped, a library
  // that reads straight from its image would pass as well.
  ASSERT_FALSE(Mapped(path));
  EXPECT_EQ(greeting(), "Greetings from the test server.\n");
}

TEST_F(ServerFileTest, ShutdownUnloadsEvenABusyServer) {
  const std::string path = InstallServer("TestServer.qv");
  ASSERT_EQ(kernel.LoadServerFile(Utf16(path).c_str()), 0);
  const std::int32_t entry = EntryOf(kTestServerId);
  ASSERT_GE(entry, 1);
  ASSERT_TRUE(Mapped(path));
  // Slot 0 is left out, so the server's entry must be at 1 or above for the loop to reach it. The
  // assertion on `entry` makes sure of that.
  for (std::size_t i = 1; i < kernel.Servers().size(); ++i) kernel.UnloadServer(static_cast<std::int32_t>(i), true);
  EXPECT_EQ(kernel.Servers()[entry].module, nullptr);
  EXPECT_FALSE(Mapped(path));
}

TEST_F(ServerFileTest, MasksAreListedAndMissingFilesAreNoError) {
  InstallServer("one/TestServer.qv");
  // A mask covers its own folder only, so the copy in one/ is not found, and finding nothing still
  // counts as success.
  EXPECT_EQ(kernel.LoadServersByMask(u"./*.qv"), 0);
  EXPECT_EQ(CountEntries(kTestServerId), 0);
  // Masks are separated by commas. The folder none/ does not exist, yet the list goes on to the
  // next mask and loads the copy from one/.
  EXPECT_EQ(kernel.LoadServersByMask(u"./none/*.qv,./one/*.qv"), 0);
  EXPECT_EQ(CountEntries(kTestServerId), 1);
  // An empty list is valid and loads nothing, while a null pointer is an invalid argument.
  EXPECT_EQ(kernel.LoadServersByMask(u""), 0);
  EXPECT_EQ(kernel.LoadServersByMask(nullptr), err::kInvalidArg);
  EXPECT_TRUE(boxes.boxes.empty());
}

// Path and file time are both unchanged, so the second load succeeds silently. A changed time
// would bring up a message box, as the next test shows.
TEST_F(ServerFileTest, SameFileLoadedTwiceAddsNothing) {
  const std::u16string path = Utf16(InstallServer("TestServer.qv"));
  ASSERT_EQ(kernel.LoadServerFile(path.c_str()), 0);
  ASSERT_EQ(kernel.LoadServerFile(path.c_str()), 0);
  EXPECT_EQ(CountEntries(kTestServerId), 1);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(kernel.LoadServerFile(nullptr), err::kInvalidArg);
}

TEST_F(ServerFileTest, AFileChangedSinceItWasLoadedReplacesItsServer) {
  const std::string path = InstallServer("TestServer.qv", 1500000000);
  ASSERT_EQ(kernel.LoadServerFile(Utf16(path).c_str()), 0);
  // Kept for comparison only. Once the server has been replaced, this pointer must not be
  // followed.
  IQvServer* const first = kernel.Servers()[EntryOf(kTestServerId)].server;
  // The contents stay the same and only the time moves on, so the time alone makes the kernel take
  // the file again.
  Touch(path, 1600000000);
  ASSERT_EQ(kernel.LoadServerFile(Utf16(path).c_str()), 0);
  EXPECT_EQ(CountEntries(kTestServerId), 1);
  const ServerEntry& entry = kernel.Servers()[EntryOf(kTestServerId)];
  EXPECT_NE(entry.server, first);
  // The table keeps microseconds: 1600000000 s becomes 1600000000000000. The LL suffix makes the
  // product 64 bits wide, as it would not fit an int.
  EXPECT_EQ(entry.fileTime, 1600000000LL * 1000000);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // The box holds more than the outcome, so the text is searched for and not compared as a whole.
  EXPECT_NE(boxes.boxes[0].text.find(Outcome(u"QVSYS_Server2Loc_Text_New_Yes")), std::u16string::npos);
  QvPtr<IGreeter> greeter;
  ASSERT_EQ(kernel.CreateInstance(greeter.OutVoid(), kClsGreeter, kIidGreeter), 0);
  EXPECT_EQ(greeter->Greet(), kGreeting);
  // A live greeter would by itself keep the server from being replaced. With it released, the
  // older time is the only reason left for refusing the file.
  greeter.Reset();
  // A file put back to an older time is not taken.
  IQvServer* const second = entry.server;
  // This time lies between the two earlier ones. It is newer than the first load but older than
  // the server now in the table, so it shows that the comparison is made with the current entry.
  Touch(path, 1550000000);
  ASSERT_EQ(kernel.LoadServerFile(Utf16(path).c_str()), 0);
  EXPECT_EQ(kernel.Servers()[EntryOf(kTestServerId)].server, second);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_NE(boxes.boxes[1].text.find(Outcome(u"QVSYS_Server2Loc_Text_Curr")), std::u16string::npos);
}

// The times are those of the test before, 1500000000 and then 1600000000, but here an object is
// alive. The load still returns 0, and only the box and the unchanged entry tell that the newer
// file was turned down.
TEST_F(ServerFileTest, AChangedFileDoesNotReplaceItsBusyServer) {
  const std::string path = InstallServer("TestServer.qv", 1500000000);
  ASSERT_EQ(kernel.LoadServerFile(Utf16(path).c_str()), 0);
  QvPtr<IGreeter> greeter;
  ASSERT_EQ(kernel.CreateInstance(greeter.OutVoid(), kClsGreeter, kIidGreeter), 0);
  const IQvServer* const first = kernel.Servers()[EntryOf(kTestServerId)].server;
  Touch(path, 1600000000);
  ASSERT_EQ(kernel.LoadServerFile(Utf16(path).c_str()), 0);
  EXPECT_EQ(CountEntries(kTestServerId), 1);
  EXPECT_EQ(kernel.Servers()[EntryOf(kTestServerId)].server, first);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].text.find(Outcome(u"QVSYS_Server2Loc_Text_New_No")), std::u16string::npos);
  // The call runs code inside the old mapping, so it works only if that module was left in place.
  EXPECT_EQ(greeter->Greet(), kGreeting);
}

// Each kind of refusal has its own code: two bytes that are no module format at all, a 32-bit ELF
// image, and a path with no file behind it.
TEST_F(ServerFileTest, FilesThatAreNoServersAreRefused) {
  const std::u16string text = Utf16(WriteFile("plain.qv", Bytes{'n', 'o'}));
  EXPECT_EQ(kernel.LoadServerFile(text.c_str()), err::kNotThisFormat);
  Elf32Fixture elf;
  const std::u16string elf32 = Utf16(WriteFile("old.qv", elf.bytes));
  EXPECT_EQ(kernel.LoadServerFile(elf32.c_str()), err::kNotModule);
  EXPECT_EQ(kernel.LoadServerFile(Utf16(dir_ + "/missing.qv").c_str()), err::kFileNotFound);
  // The running program is a module without a server entry point.
  for (const ServerEntry& e : kernel.Servers()) EXPECT_TRUE(e.serverId == 0 || e.linked);
}

TEST_F(ServerFileTest, HandleOfALoadedModuleFindsItsSymbols) {
  const std::u16string path = Utf16(InstallServer("TestServer.qv"));
  QvPtr<IModuleManager> manager = Manager();
  QvPtr<IModuleHandle> module;
  ASSERT_EQ(manager->OpenFile(module.Out(), path.c_str(), modulemode::kLoad), 0);
  // Opening the file does not load it, even with kLoad. Until Load is called, a lookup gives null
  // and leaves the reason in LastError.
  EXPECT_EQ(module->GetSymbol(u"QvServerCreate"), nullptr);
  EXPECT_EQ(LastError(), err::kModuleNotLoaded);
  ASSERT_EQ(module->Load(0), 0);
  // Loads are not counted: a second one is an error, and the single Unload at the end is enough to
  // unmap the file.
  EXPECT_EQ(module->Load(0), err::kAlreadyLoaded);
  auto live = reinterpret_cast<int (*)()>(module->GetSymbol(u"TestServerLiveObjects"));
  ASSERT_NE(live, nullptr);
  // Loading through a handle does not call QvServerCreate, so no Server object exists and the
  // count is 0.
  EXPECT_EQ(live(), 0);
  // The module's code lies inside the range the load reported.
  const auto* loaded = static_cast<ModuleHandle*>(module.Get());
  const auto address = reinterpret_cast<std::uintptr_t>(live);
  EXPECT_LT(loaded->Base(), address);
  EXPECT_GT(loaded->End(), address);
  // End is the address of the last byte, not one past it. With 4096-byte pages an End of 0x4fff
  // gives 0x5000, a page boundary.
  EXPECT_EQ((loaded->End() + 1) % static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)), 0u);
  // Only what the module itself defines: not what it imports, nor its libraries' symbols.
  for (const char16_t* other : {u"NoSuchSymbol", u"_Znwm", u"malloc", u"__cxa_finalize"}) {
    // dlsym on a module's handle also searches the libraries it depends on and would find malloc.
    // GetSymbol has to be narrower than that.
    EXPECT_EQ(module->GetSymbol(other), nullptr);
    EXPECT_EQ(LastError(), err::kFileNotFound);
  }
  // This takes a second reference to the module. It must be closed again before Unload, or the
  // file would still be mapped at the end.
  void* mapped = dlopen(std::string(path.begin(), path.end()).c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(module->GetSymbol(u"QvServerCreate"), dlsym(mapped, "QvServerCreate"));
  dlclose(mapped);
  ModuleImageInfo info{kVersion100, 0, 0, 0, 0};
  ASSERT_EQ(module->GetInfo(&info), 0);
  EXPECT_EQ(info.machine, kMachineOther);
  EXPECT_EQ(module->Unload(), 0);
  EXPECT_FALSE(Mapped(std::string(path.begin(), path.end())));
}

// One pair of files for the conflict test. `what` becomes part of the test's name, so it must be
// unique and made of letters and digits.
struct TimeCase {
  const char* what;
  // Seconds, and never 0, which InstallServer takes to mean that no time was given.
  std::int64_t firstTime, secondTime;
  bool secondWins;
  const char16_t* outcomeKey;
};

class ServerConflictTest : public ServerFileTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(ServerConflictTest, TwoFilesOfOneServerAreSettledByFileTime) {
  const TimeCase& c = GetParam();
  const std::string first = InstallServer("a/TestServer.qv", c.firstTime);
  const std::string second = InstallServer("b/TestServer.qv", c.secondTime);
  ASSERT_EQ(kernel.LoadServerFile(Utf16(first).c_str()), 0);
  // Turning the second file down is no error either. Success is returned in each case, and the
  // outcome shows only in the table, the mappings and the box.
  ASSERT_EQ(kernel.LoadServerFile(Utf16(second).c_str()), 0);
  EXPECT_EQ(CountEntries(kTestServerId), 1);
  const std::int32_t entry = EntryOf(kTestServerId);
  ASSERT_GE(entry, 0);
  EXPECT_EQ(kernel.Servers()[entry].path, Utf16(c.secondWins ? second : first));
  EXPECT_EQ(Mapped(first), !c.secondWins);
  EXPECT_EQ(Mapped(second), c.secondWins);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].flags, msgbox::kIconWarning);
  // The box ends with the outcome's text.
  const std::u16string outcome = Outcome(c.outcomeKey);
  const std::u16string& text = boxes.boxes[0].text;
  // The sizes are unsigned. If the box were shorter than the outcome, the subtraction below would
  // wrap and substr would throw.
  ASSERT_GE(text.size(), outcome.size());
  EXPECT_EQ(text.substr(text.size() - outcome.size()), outcome);
  // The class is still there, served by the file that stayed.
  QvPtr<IGreeter> greeter;
  EXPECT_EQ(kernel.CreateInstance(greeter.OutVoid(), kClsGreeter, kIidGreeter), 0);
}

// Only a strictly newer second file wins: with equal times, as with an older one, the server
// loaded first stays.
INSTANTIATE_TEST_SUITE_P(FileTimes, ServerConflictTest,
                         ::testing::Values(TimeCase{"same", 1600000000, 1600000000, false, u"QVSYS_Server2Loc_Text_Same"},
                                           TimeCase{"older", 1600000000, 1500000000, false, u"QVSYS_Server2Loc_Text_Curr"},
                                           TimeCase{"newer", 1500000000, 1600000000, true, u"QVSYS_Server2Loc_Text_New_Yes"}),
                         [](const auto& info) { return std::string(info.param.what); });

// These are the times of the "newer" case above, where the second file wins. The live greeter
// turns the result round, and the refused file must not stay mapped.
TEST_F(ServerFileTest, NewerFileDoesNotReplaceABusyServer) {
  const std::string first = InstallServer("a/TestServer.qv", 1500000000);
  const std::string second = InstallServer("b/TestServer.qv", 1600000000);
  ASSERT_EQ(kernel.LoadServerFile(Utf16(first).c_str()), 0);
  QvPtr<IGreeter> greeter;
  ASSERT_EQ(kernel.CreateInstance(greeter.OutVoid(), kClsGreeter, kIidGreeter), 0);
  ASSERT_EQ(kernel.LoadServerFile(Utf16(second).c_str()), 0);
  EXPECT_EQ(kernel.Servers()[EntryOf(kTestServerId)].path, Utf16(first));
  EXPECT_FALSE(Mapped(second));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].text.find(Outcome(u"QVSYS_Server2Loc_Text_New_No")), std::u16string::npos);
  EXPECT_EQ(greeter->Greet(), kGreeting);
}

TEST_F(ServerFileTest, FileClaimingALinkedServersIdentityIsDropped) {
  // The linked server has to be registered first, so that the file is the newcomer claiming an id
  // already in use.
  ASSERT_EQ(Register(&impostor_), 0);
  const std::string path = InstallServer("TestServer.qv");
  EXPECT_EQ(kernel.LoadServerFile(Utf16(path).c_str()), 0);
  EXPECT_EQ(CountEntries(kTestServerId), 1);
  EXPECT_EQ(kernel.Servers()[EntryOf(kTestServerId)].linked, 1u);
  EXPECT_FALSE(Mapped(path));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // A linked server is kept with the same outcome text as a busy one.
  EXPECT_NE(boxes.boxes[0].text.find(Outcome(u"QVSYS_Server2Loc_Text_New_No")), std::u16string::npos);
  // The linked server's classes stay registered.
  QvPtr<IWidget> widget;
  EXPECT_EQ(kernel.CreateInstance(widget.OutVoid(), kClsWidget, kIidWidget), 0);
}

}  // namespace
}  // namespace qvtest
