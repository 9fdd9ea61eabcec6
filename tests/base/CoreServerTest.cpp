// The core server: its class table, Init, object creation and CanUnload.
#include <set>

#include "Core/base/QvObject.h"
#include "Core/kernel/CoreServer.h"
#include "support/Descriptors.h"
#include "support/KernelFixture.h"

namespace qvtest {
namespace {

using qv::test::DescriptorAnswers;

// Keeps what EnumClasses hands to AddClass, in call order: entry i of classes and entry i of
// answers come from the same descriptor, which lets the tests compare them with the class table by
// position. It offers no interfaces of its own, so FindInterface gives null for every id.
struct Sink : QvObject<Sink, Module::App, IQvClassSink> {
  static constexpr ComponentDescription kDescription{.classId = 0x51};
  void* FindInterface(ClassId) { return nullptr; }
  bool SupportsInterface(ClassId) const { return false; }
  void AddClass(IComponentInfo* descriptor) override {
    // ASSERT_NE leaves only AddClass, not the test; a null descriptor then shows up again as a
    // missing entry.
    ASSERT_NE(descriptor, nullptr);
    classes.push_back(descriptor->GetClassId());
    answers.push_back(DescriptorAnswers(descriptor));
  }
  std::vector<ClassId> classes;
  std::vector<std::u16string> answers;
};

class CoreServerTest : public KernelTest {
 protected:
  CoreServer& core = CoreServer::Instance();
};

TEST_F(CoreServerTest, ClassTableHoldsTheFrameworkClassesInOrder) {
  const auto table = CoreServer::ClassTable();
  ASSERT_EQ(table.size(), 57u);
  EXPECT_EQ(table[0].classId, 0xf63e600cfb2cb22fULL);   // SyncEvent
  EXPECT_EQ(table[11].classId, 0xf63e600cf23af2fdULL);  // MemoryFile
  EXPECT_EQ(table[17].classId, 0xd41c422eb21eb01dULL);  // StringService
  EXPECT_EQ(table[37].classId, 0x5c94caa6589048faULL);  // FileSystem
  EXPECT_EQ(table[56].classId, 0x849e9e83519cf836ULL);  // CStructs
  // A set drops repeated ids, so a size of 57 after the loop proves that no two rows share one.
  std::set<ClassId> ids;
  for (const ServerClassRow& row : table) {
    EXPECT_NE(row.create, nullptr);
    EXPECT_EQ(row.reserved, 0u);
    ids.insert(row.classId);
    // HasClass answers with an error code, so 0 means the class is there.
    EXPECT_EQ(core.HasClass(row.classId), 0);
  }
  EXPECT_EQ(ids.size(), 57u);
  EXPECT_EQ(core.HasClass(kClsKernel), err::kNotFound);  // the kernel is no row
  EXPECT_EQ(core.HasClass(0), err::kNotFound);
}

TEST_F(CoreServerTest, InitChecksTheRecordVersion) {
  struct Case {
    std::uint32_t version;
    ErrorCode rc;
  };
  // The cases sit on both sides of 0x100: 0x0ff is refused, 0x100 passes, and so do the higher
  // values 0x1ff and 0x200.
  for (const Case& c : {Case{0x0ff, err::kBadVersion}, Case{0x000, err::kBadVersion}, Case{0x100, 0},
                        Case{0x1ff, 0}, Case{0x200, 0}}) {
    // A new zeroed record per case, so that no field filled in for an earlier version can satisfy
    // the checks below.
    QvServerInitInfo info{};
    info.version = c.version;
    info.services = Services();
    EXPECT_EQ(core.Init(&info), c.rc) << std::hex << c.version;
    EXPECT_EQ(LastError(), c.rc);
    if (c.rc) continue;
    EXPECT_EQ(info.serverId, 0x18d08ee21cd59c6aULL);
    EXPECT_EQ(std::u16string(info.name), u"Quarvel component server");
    EXPECT_EQ(info.serverFlags, 1u);
    EXPECT_EQ(info.resourceLibrary, nullptr);
  }
  EXPECT_EQ(core.Init(nullptr), err::kInvalidArg);
  EXPECT_EQ(LastError(), err::kInvalidArg);
}

TEST_F(CoreServerTest, CreateObject) {
  // Not null to begin with, so the null check after the failed call proves that CreateObject
  // clears the pointer.
  IComponentInfo* out = reinterpret_cast<IComponentInfo*>(1);
  EXPECT_EQ(core.CreateObject(0x1234, &out), err::kNotFound);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(core.CreateObject(0x1234, nullptr), err::kInvalidArg);
  EXPECT_EQ(LastError(), err::kInvalidArg);
  // Every row makes an object of its own class.
  for (const ServerClassRow& row : CoreServer::ClassTable()) {
    const ErrorCode rc = core.CreateObject(row.classId, &out);
    ASSERT_EQ(rc, 0) << std::hex << row.classId;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetClassId(), row.classId);
    out->Release();
  }
}

TEST_F(CoreServerTest, EnumClassesDescribesOnlyClassesThatCanBeMade) {
  Sink sink;
  core.EnumClasses(&sink);
  std::vector<ClassId> makeable;
  // create is called straight from the row, and a pointer still null marks a class that cannot be
  // made. The expected list keeps table order, which EnumClasses must follow too.
  for (const ServerClassRow& row : CoreServer::ClassTable()) {
    IComponentInfo* d = nullptr;
    row.create(&d);
    if (!d) continue;
    makeable.push_back(row.classId);
    d->Release();
  }
  EXPECT_EQ(sink.classes, makeable);
}

TEST_F(CoreServerTest, EnumClassesDescribesEachClassAsItsObjectsAnswer) {
  // The classes are described without making objects: every answer must be
  // the one a made object gives.
  Sink sink;
  core.EnumClasses(&sink);
  const auto table = CoreServer::ClassTable();
  // Equal sizes are needed before the loop: answers are matched to rows by index, and one skipped
  // class would shift all later ones.
  ASSERT_EQ(sink.answers.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    IComponentInfo* object = nullptr;
    table[i].create(&object);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(sink.answers[i], DescriptorAnswers(object)) << std::hex << table[i].classId;
    object->Release();
  }
}

TEST_F(CoreServerTest, ServerObjectInterfaces) {
  EXPECT_EQ(core.Supports(kIidServer), kSupported);
  EXPECT_EQ(core.Supports(kIidComponentInfo), 0);
  void* out = nullptr;
  ASSERT_EQ(core.QueryInterface(kIidServer, &out), 0);
  EXPECT_EQ(out, static_cast<IQvServer*>(&core));
  // core is one shared instance, so this gives back the reference that QueryInterface added and
  // does not end the object's life.
  core.Release();
  ASSERT_EQ(core.QueryInterface(kIidObject, &out), 0);
  EXPECT_EQ(static_cast<IComponentInfo*>(out)->GetClassId(), kIidServer);
  EXPECT_EQ(static_cast<IComponentInfo*>(out)->GetCategory(), 0u);
  EXPECT_EQ(static_cast<IComponentInfo*>(out)->GetVersion(), 0x100u);
  core.Release();
}

TEST_F(CoreServerTest, CanUnloadAllowsOneObjectBesidesWhatTheKernelKeeps) {
  const ModuleBook& book = Book(Module::Core);
  // Starts at -99 so that a count left unwritten would fail the comparison below.
  std::int32_t n = -99;
  const ErrorCode rc = core.CanUnload(&n);
  EXPECT_EQ(n, book.Live() - book.StaticCount() - CoreServer::KernelHeldObjects());
  EXPECT_EQ(rc, n > 1 ? err::kServerBusy : 0);
  EXPECT_EQ(core.CanUnload(nullptr), rc);

  // With the kernel's own objects measured, one more object is allowed, two are not.
  const std::int32_t held = CoreServer::KernelHeldObjects();
  // The count is live minus static minus held. Setting held to one less than live minus static
  // therefore gives 1, which may unload; two less gives 2, which is busy.
  CoreServer::SetKernelHeldObjects(book.Live() - book.StaticCount() - 1);
  EXPECT_EQ(core.CanUnload(&n), 0);
  EXPECT_EQ(n, 1);
  CoreServer::SetKernelHeldObjects(book.Live() - book.StaticCount() - 2);
  EXPECT_EQ(core.CanUnload(&n), err::kServerBusy);
  EXPECT_EQ(n, 2);  // written even when busy
  // The held count outlives this test, so it is put back for the tests that follow. The checks
  // above are EXPECTs, which do not return early and skip this.
  CoreServer::SetKernelHeldObjects(held);
}

TEST_F(CoreServerTest, RegisteredThroughTheKernel) {
  LinkedServerRecord record{kVersion100, &core, u"/opt/kroma/kroma", 0};
  // Compared relative to this value, since the shared server may already carry references from
  // elsewhere.
  const std::int32_t refs = core.RefCount();
  ASSERT_EQ(kernel.RegisterLinkedServer(&record), 0);
  EXPECT_EQ(core.RefCount(), refs + 1);
  EXPECT_EQ(kernel.Servers()[0].serverId, CoreServer::kServerId);
  EXPECT_EQ(kernel.Servers()[0].serverFlags, 1u);
  EXPECT_EQ(Services().kernel, static_cast<IQvKernel*>(&kernel));
  IQvKernel* held = nullptr;
  EXPECT_EQ(CoreServer::GetKernel(&held), static_cast<IQvKernel*>(&kernel));
  EXPECT_EQ(held, static_cast<IQvKernel*>(&kernel));
  // GetKernel both returns the kernel and stores it with a reference, which is given back here.
  held->Release();
  char16_t path[64];
  EXPECT_EQ(kernel.GetServerPath(kClsKernel, path, 64, true), 0);
  EXPECT_EQ(std::u16string(path), u"/opt/kroma/kroma");
}

}  // namespace
}  // namespace qvtest
