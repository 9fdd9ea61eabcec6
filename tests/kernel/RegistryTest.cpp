// Linked servers, the class registry and object creation.
#include "Core/base/QvObject.h"
#include "Core/fs/PathService.h"
#include "Core/kernel/CoreServer.h"
#include "support/KernelFixture.h"

namespace qvtest {
namespace {

// Exercises the kernel's registry through one fake linked server: registering it, asking about its
// classes, creating objects from them, finding its files and unloading it. The fixture registers
// the server before each test, so a test starts with its classes known and one kernel reference on
// it. Class events reach the tests through a global list, which the fixture empties first.
// Failures are checked both by the returned code and, in many places, by the kernel's last error.
std::vector<std::pair<std::int32_t, IComponentInfo*>> g_events;
// Keeps the bare pointer without a reference. After a destroy event it may only be compared, not
// followed.
void RecordEvent(std::uintptr_t, std::int32_t kind, IComponentInfo* object) { g_events.push_back({kind, object}); }

class RegistryTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    g_events.clear();
    // Taken before registration, because registering creates objects just to read their
    // descriptions. A later equal count shows that these were released.
    appLiveBefore = Book(Module::App).Live();
    ASSERT_EQ(Register(&server), 0);
  }
  FakeServer server;
  std::int32_t appLiveBefore = 0;
};

TEST_F(RegistryTest, RegistersTheClassesOfALinkedServer) {
  EXPECT_EQ(server.inits, 1);
  EXPECT_EQ(server.RefCount(), 2);  // the entry's reference
  ASSERT_FALSE(kernel.Servers().empty());
  const ServerEntry& entry = kernel.Servers()[0];
  EXPECT_EQ(entry.serverId, kFakeServerId);
  EXPECT_EQ(entry.name, u"Fake server");
  EXPECT_EQ(entry.linked, 1u);
  // The row whose create function yields nothing is not registered.
  EXPECT_EQ(kernel.EnumClasses(kCategoryTools, 0), kClsWidget);
  EXPECT_EQ(kernel.EnumClasses(kCategoryTools, 1), kClsGadget);
  EXPECT_EQ(kernel.EnumClasses(kCategoryTools, 2), 0u);
  EXPECT_EQ(LastError(), err::kFileNotFound);
  EXPECT_EQ(kernel.GetClassCategory(kClsBroken), 0u);
  EXPECT_EQ(LastError(), err::kFileNotFound);
  // Objects made to be described are gone again.
  EXPECT_EQ(Book(Module::App).Live(), appLiveBefore);
}

TEST_F(RegistryTest, AnswersClassQueries) {
  EXPECT_EQ(kernel.GetClassCategory(kClsWidget), kCategoryTools);
  EXPECT_EQ(kernel.GetClassVersion(kClsWidget), 0x203u);
  // Zero is a valid value here, so only the last error tells it from a failed lookup.
  EXPECT_EQ(kernel.GetClassExtra1(kClsWidget), 0);
  EXPECT_EQ(LastError(), 0);
  char16_t buf[64];
  EXPECT_EQ(kernel.GetClassName(kClsWidget, buf, 64), 0);
  EXPECT_EQ(std::u16string(buf), u"Widget");
  EXPECT_EQ(kernel.GetClassInfo(kClsWidget, buf, 64), 0);
  EXPECT_EQ(std::u16string(buf), u"a widget");
  // Room for 4 holds "(c)" and the terminator. The cut text is still delivered along with the
  // error.
  EXPECT_EQ(kernel.GetClassCopyright(kClsWidget, buf, 4), err::kBufferTooSmall);
  EXPECT_EQ(std::u16string(buf), u"(c)");
  EXPECT_EQ(kernel.GetClassName(0x999, buf, 64), err::kFileNotFound);
  // A failed lookup empties the buffer, which still held "(c)" from the call before.
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(kernel.GetClassName(kClsWidget, nullptr, 64), err::kInvalidArg);
  EXPECT_EQ(kernel.GetClassVersion(0x999), 0u);
  EXPECT_EQ(LastError(), err::kFileNotFound);
}

TEST_F(RegistryTest, GetClassPropertyPicksLinesByKeyOrIndex) {
  struct Case {
    const char16_t* key;
    std::int32_t index;
    ErrorCode rc;
    const char16_t* wantKey;
    const char16_t* wantValue;
  };
  // The index counts matching lines, not all lines. With the lines color, columns, size and c in
  // that order, "col" with index 1 gives columns, and "c" with index 2 skips color and columns to
  // reach the last line. A null or empty key matches every line, so index 4 is one past the end.
  const Case cases[] = {
      {u"color", 0, 0, u"color", u"red"},
      {u"col", 1, 0, u"columns", u"3"},  // a shorter key text matches a longer key
      {u"c", 2, 0, u"c", u"x"},
      {u"col", 2, err::kNoProperty, u"", u""},
      {nullptr, 1, 0, u"columns", u"3"},
      {u"", 2, 0, u"size", u""},  // a line without a colon has an empty value
      {nullptr, 4, err::kNoProperty, u"", u""},
      {u"Color", 0, err::kNoProperty, u"", u""},  // case-sensitive
  };
  for (const Case& c : cases) {
    // Filled with junk so that the failing cases prove both buffers are emptied, not left alone.
    char16_t key[32] = u"junk";
    char16_t value[32] = u"junk";
    EXPECT_EQ(kernel.GetClassProperty(kClsWidget, c.index, c.key, value, 32, key, 32), c.rc)
        << (c.key ? std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key)) : "null") << c.index;
    EXPECT_EQ(std::u16string(key), c.wantKey);
    EXPECT_EQ(std::u16string(value), c.wantValue);
  }
}

TEST_F(RegistryTest, GetClassPropertyErrors) {
  char16_t value[3];
  EXPECT_EQ(kernel.GetClassProperty(kClsWidget, 0, u"color", value, 0, nullptr, 0), err::kInvalidArg);
  EXPECT_EQ(kernel.GetClassProperty(0x999, 0, u"color", value, 3, nullptr, 0), err::kFileNotFound);
  // The value "3" fits in room for 3, while "red" needs four places and is cut to "re". The key
  // buffer may be null when the caller doesn't want the key.
  EXPECT_EQ(kernel.GetClassProperty(kClsWidget, 0, u"columns", value, 3, nullptr, 0), 0);
  EXPECT_EQ(kernel.GetClassProperty(kClsWidget, 0, u"color", value, 3, nullptr, 0), err::kBufferTooSmall);
  EXPECT_EQ(std::u16string(value), u"re");
  EXPECT_EQ(LastError(), err::kBufferTooSmall);
  // A class with no property text has no lines at all.
  EXPECT_EQ(kernel.GetClassProperty(kClsGadget, 0, nullptr, value, 3, nullptr, 0), err::kNoProperty);
}

TEST_F(RegistryTest, CreateInstanceHandsOutTheInterfaceAndRaisesCreated) {
  ASSERT_EQ(kernel.SubscribeClass(kEventCreated, kClsWidget, 0, RecordEvent), 0);
  IWidget* widget = nullptr;
  ASSERT_EQ(kernel.CreateInstance(reinterpret_cast<void**>(&widget), kClsWidget, kIidWidget), 0);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->Poke(), 7);
  ASSERT_EQ(g_events.size(), 1u);
  QvPtr<IComponentInfo> info = QueryAs<IComponentInfo>(widget);
  EXPECT_EQ(g_events[0].first, kEventCreated);
  // The event carries the same pointer that a query for the component interface returns, so a
  // subscriber can identify the object by it.
  EXPECT_EQ(g_events[0].second, info.Get());
  EXPECT_EQ(widget->AddRef(), 3);  // ours, the query's, this one
  widget->Release();
  info.Reset();
  // The extra reference and the query's are gone by now, so this release drops the last one and
  // must return 0.
  EXPECT_EQ(widget->Release(), 0);

  // An IID of 0 asks for the interface named like the class.
  IComponentInfo* descriptor = nullptr;
  EXPECT_EQ(kernel.CreateDescriptor(&descriptor, kClsGadget), 0);
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(descriptor->GetClassId(), kClsGadget);
  descriptor->Release();

  IComponentInfo* byCategory = nullptr;
  // The index has the same meaning as in EnumClasses: 1 is the gadget, after the widget at 0.
  EXPECT_EQ(kernel.CreateByCategory(reinterpret_cast<void**>(&byCategory), kCategoryTools, 1, kIidComponentInfo), 0);
  ASSERT_NE(byCategory, nullptr);
  EXPECT_EQ(byCategory->GetClassId(), kClsGadget);
  byCategory->Release();
}

TEST_F(RegistryTest, CreateInstanceOfAnObjectWithoutTheInterfaceDestroysIt) {
  for (std::int32_t kind : {kEventCreated, kEventDestroying, kEventDestroyed})
    kernel.SubscribeClass(kind, kClsGadget, 0, RecordEvent);
  // Starts as a non-null value so that the check below proves the failed call cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(kernel.CreateInstance(&out, kClsGadget, kIidWidget), err::kNoInterface);
  EXPECT_EQ(out, nullptr);
  // Exactly two events also means that no created event was raised: an object that can't be handed
  // out is never announced, only destroyed.
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[0].first, kEventDestroying);
  EXPECT_EQ(g_events[1].first, kEventDestroyed);
  EXPECT_EQ(g_events[0].second, g_events[1].second);
  EXPECT_EQ(LastError(), err::kNoInterface);
}

TEST_F(RegistryTest, CreateInstanceFailures) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(kernel.CreateInstance(nullptr, kClsWidget, 0), err::kInvalidArg);
  std::u16string text;
  EXPECT_EQ(kernel.CreateInstance(&out, 0xd41c422eb21eb01dULL, 0), err::kNoSuchClass);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(LastError(&text), err::kNoSuchClass);
  EXPECT_EQ(text, u"component '{D41-C422EB21EB0-1D}' doesn't exist in system");
  // Unused registry slots have class id 0, so a lookup of 0 must fail instead of matching one of
  // them.
  EXPECT_EQ(kernel.CreateInstance(&out, 0, 0), err::kNoSuchClass);
  // A class whose create function yields nothing never entered the registry.
  EXPECT_EQ(kernel.CreateInstance(&out, kClsBroken, 0), err::kNoSuchClass);
}

TEST_F(RegistryTest, CreateInstanceOfTheKernelAnswersItsInterfaces) {
  // Other holders may already have references to the kernel, so the test checks the change and not
  // a fixed count.
  const std::int32_t before = kernel.RefCount();
  void* out = nullptr;
  ASSERT_EQ(kernel.CreateInstance(&out, kClsKernel, kIidKernel), 0);
  // The kernel is not created anew: the caller gets the running one with one more reference, which
  // it has to release.
  EXPECT_EQ(out, static_cast<IQvKernel*>(&kernel));
  EXPECT_EQ(kernel.RefCount(), before + 1);
  static_cast<IQvKernel*>(out)->Release();
  EXPECT_EQ(kernel.CreateInstance(&out, kClsKernel, 0), err::kNoInterface);
  EXPECT_EQ(kernel.CreateInstance(&out, kClsKernel, kIidCommandLineProvider), 0);
  const char16_t* line = nullptr;
  // The macro takes its arguments by reference, so the pointer is compared after the call has set
  // it.
  EXPECT_EQ(static_cast<ICommandLineProvider*>(out)->GetCommandLine(&line), line);
  EXPECT_EQ(std::u16string(line), u"");
  static_cast<ICommandLineProvider*>(out)->Release();
  EXPECT_EQ(kernel.Supports(kIidKernel), kSupported);
  EXPECT_EQ(kernel.Supports(kIidComponentInfo), 0);
  EXPECT_EQ(kernel.GetVersion(), 0x200u);
}

TEST_F(RegistryTest, RegisteringTheSameServerAgainChangesNothing) {
  const std::size_t classes = kernel.Registry().size();
  // Counts used slots apart from the table's size, since the table can hold empty ones. Both
  // numbers must stay the same.
  const std::int32_t inUse = [&] {
    std::int32_t n = 0;
    for (const ClassEntry& e : kernel.Registry()) n += e.classId != 0;
    return n;
  }();
  FakeServer twin;  // another object reporting the same server id
  EXPECT_EQ(Register(&server), 0);
  EXPECT_EQ(Register(&twin), 0);
  EXPECT_EQ(server.RefCount(), 2);
  // The kernel took no reference on the twin, so its owner may drop it although the registration
  // returned 0.
  EXPECT_EQ(twin.RefCount(), 1);
  std::int32_t servers = 0;
  for (const ServerEntry& e : kernel.Servers()) servers += e.serverId != 0;
  EXPECT_EQ(servers, 1);
  std::int32_t nowInUse = 0;
  for (const ClassEntry& e : kernel.Registry()) nowInUse += e.classId != 0;
  EXPECT_EQ(nowInUse, inUse);
  EXPECT_EQ(kernel.Registry().size(), classes);
}

TEST_F(RegistryTest, RegisterLinkedServerErrors) {
  EXPECT_EQ(kernel.RegisterLinkedServer(nullptr), err::kInvalidArg);
  LinkedServerRecord old{0xff, &server, u"x", 0};
  EXPECT_EQ(kernel.RegisterLinkedServer(&old), err::kBadVersion);
  LinkedServerRecord none{kVersion100, nullptr, u"x", 0};
  EXPECT_EQ(kernel.RegisterLinkedServer(&none), err::kInvalidArg);
  // Needs a server id of its own. With the id of the registered server the call would return 0 as
  // a repeat, and the failing init would not be seen.
  FakeServer failing(kFakeTable, 0x77);
  failing.initResult = err::kBadVersion;
  EXPECT_EQ(Register(&failing), err::kBadVersion);
  EXPECT_EQ(LastError(), err::kBadVersion);
  // A server whose init fails is given back completely: no reference is kept and no entry points
  // to it.
  EXPECT_EQ(failing.RefCount(), 1);
  for (const ServerEntry& e : kernel.Servers()) EXPECT_NE(e.server, &failing);
}

TEST_F(RegistryTest, ManyServersKeepTheirClasses) {
  // Enough servers to grow the server table several times: every class
  // still reaches its own server.
  static constexpr ServerClassRow kOneWidget[] = {{kClsWidget, CreateWidget, 0}};
  // The kernel keeps pointers to these servers, so each one is allocated on its own and doesn't
  // move when the vector grows.
  std::vector<std::unique_ptr<FakeServer>> servers;
  for (ClassId id = 100; id < 140; ++id) {
    servers.push_back(std::make_unique<FakeServer>(kOneWidget, id));
    ASSERT_EQ(Register(servers.back().get()), 0);
  }
  // Ids 100 to 139 make 40 servers, and the fixture's own makes 41.
  EXPECT_GE(kernel.Servers().size(), 41u);
  for (const ClassEntry& e : kernel.Registry()) {
    if (!e.classId) continue;
    // A class refers to its server by index, which stays valid when the server table is moved to
    // grow.
    ASSERT_GE(e.server, 0);
    EXPECT_NE(kernel.Servers()[e.server].server, nullptr);
  }
  // The local servers die at the end of this test, before the kernel is torn down, so the kernel
  // must let go of them here.
  for (std::size_t i = 0; i < kernel.Servers().size(); ++i) kernel.UnloadServer(static_cast<std::int32_t>(i), true);
}

TEST_F(RegistryTest, BusyAndIdleServers) {
  EXPECT_EQ(kernel.CountBusyServers(), 0);
  EXPECT_EQ(server.RefCount(), 2);  // a linked server stays loaded
  server.busy = true;
  EXPECT_EQ(kernel.CountBusyServers(), 1);
  EXPECT_EQ(kernel.CanShutdown(), err::kBusy);
  // Returns 0 even though nothing is unloaded, so the result alone doesn't tell whether the server
  // is gone. The reference count does.
  EXPECT_EQ(kernel.UnloadServer(0, false), 0);  // linked: stays
  EXPECT_EQ(server.RefCount(), 2);
  // Forcing overrides both the linked mark and the busy state, which is still set here. The
  // server's statics are released once, and its entry no longer counts as busy.
  EXPECT_EQ(kernel.UnloadServer(0, true), 0);
  EXPECT_EQ(server.RefCount(), 1);
  EXPECT_EQ(server.releaseStatics, 1);
  EXPECT_EQ(kernel.CountBusyServers(), 0);
  EXPECT_EQ(kernel.CanShutdown(), 0);
  // The class of an unloaded linked server cannot be reloaded from a module.
  void* out = nullptr;
  // The class is still known after the unload, hence an internal error and not kNoSuchClass.
  EXPECT_EQ(kernel.CreateInstance(&out, kClsWidget, 0), err::kInternal);
}

TEST_F(RegistryTest, ServerPaths) {
  char16_t buf[128];
  // A linked server has no module file, so its path is that of the program. The last argument
  // picks the native form; false gives the framework's form with the //local prefix.
  EXPECT_EQ(kernel.GetServerPath(kClsWidget, buf, 128, true), 0);
  EXPECT_EQ(std::u16string(buf), u"/opt/kroma/bin/kroma");
  EXPECT_EQ(kernel.GetServerPath(kClsWidget, buf, 128, false), 0);
  EXPECT_EQ(std::u16string(buf), u"//local/opt/kroma/bin/kroma");
  EXPECT_EQ(kernel.GetServerPath(kClsWidget, buf, 8, true), err::kBufferTooSmall);
  EXPECT_EQ(kernel.GetServerPath(0x999, buf, 128, true), err::kNotFound);
  EXPECT_EQ(kernel.GetServerPath(kCategoryApplication, buf, 128, true), err::kNotFound);  // nothing runs
  EXPECT_EQ(kernel.GetServerPath(kClsWidget, nullptr, 128, true), err::kInvalidArg);
  EXPECT_EQ(kernel.GetServerResourceFile(kClsWidget, buf, 0, true), err::kInvalidArg);
}

TEST_F(RegistryTest, ServerDirectoryAndResourceFile) {
  Services().paths = &ThePathService();
  char16_t buf[128];
  EXPECT_EQ(kernel.GetServerResourceFile(kClsWidget, buf, 128, true), 0);
  EXPECT_EQ(std::u16string(buf), u"/opt/kroma/bin/kroma.qvr");
  EXPECT_EQ(kernel.GetServerResourceFile(kClsWidget, buf, 128, false), 0);
  EXPECT_EQ(std::u16string(buf), u"//local/opt/kroma/bin/kroma.qvr");
  // The program's path has 20 characters and the extension adds 4, so 25 places are needed with
  // the terminator.
  EXPECT_EQ(kernel.GetServerResourceFile(kClsWidget, buf, 20, true), err::kBufferTooSmall);
  EXPECT_EQ(kernel.GetServerResourceFile(0x999, buf, 128, true), err::kNotFound);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(kernel.GetServerDir(kClsWidget, buf, 128, true), 0);
  // Only the start is compared, which leaves open whether the folder ends with a separator.
  EXPECT_EQ(std::u16string(buf).rfind(u"/opt/kroma/bin", 0), 0u);
  // Without the path service neither can be made.
  Services().paths = nullptr;
  EXPECT_EQ(kernel.GetServerResourceFile(kClsWidget, buf, 128, true), err::kCoreObject);
}

TEST_F(RegistryTest, OperationsCompletedLaterReportTheirMissingParts) {
  // With the core server's classes, as in a started kernel.
  ASSERT_EQ(Register(&CoreServer::Instance(), u"/proc/self/exe"), 0);
  IFileSystem* fs = reinterpret_cast<IFileSystem*>(1);
  EXPECT_EQ(kernel.OpenClassResources(0, &fs), err::kNotFound);  // no application runs
  EXPECT_EQ(fs, nullptr);
  EXPECT_EQ(kernel.OpenClassResources(kClsWidget, nullptr), err::kInvalidArg);
  EXPECT_EQ(kernel.LoadServerFile(nullptr), err::kInvalidArg);
  // A missing module file is what is reported, and nothing is added.
  const std::size_t entries = kernel.Servers().size();
  EXPECT_EQ(kernel.LoadServerFile(u"/nowhere/a.qv"), err::kFileNotFound);
  EXPECT_EQ(LastError(), err::kFileNotFound);
  // The failed load may have grown the table, so slots past the old size are allowed as long as
  // they are empty.
  for (std::size_t i = 0; i < kernel.Servers().size(); ++i) EXPECT_TRUE(i < entries || !kernel.Servers()[i].serverId);
  EXPECT_EQ(kernel.LoadServersByMask(nullptr), err::kInvalidArg);
  // A mask that matches nothing is not a failure, unlike a single named file that is missing.
  EXPECT_EQ(kernel.LoadServersByMask(u"/nowhere/*.qv"), 0);  // always 0 after a non-null list
  IConfigCache* config = reinterpret_cast<IConfigCache*>(1);
  EXPECT_EQ(kernel.GetConfig(0, &config), err::kNotOpen);
  EXPECT_EQ(config, nullptr);
  EXPECT_EQ(kernel.GetConfig(0, nullptr), err::kInvalidArg);
  EXPECT_EQ(kernel.DumpObject(nullptr, 0, 0, nullptr, nullptr, 0, nullptr), err::kInvalidArg);
  EXPECT_EQ(kernel.DumpServer(0x999, 0, nullptr, nullptr, 0, nullptr), err::kFileNotFound);
}

}  // namespace
}  // namespace qvtest
