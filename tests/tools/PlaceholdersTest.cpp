/*
 * Tests the two objects that CreateCStructs and CreateTreeDataAccess make, using nothing but their
 * interfaces. A table drives both through QueryInterface and Supports, one test follows a single
 * object's counts from creation to its end, and the last reads names, class id and version.
 * References must balance, because the live count belongs to the whole module.
 */
#include "Core/base/ModuleBook.h"
#include "Core/tools/Placeholders.h"
#include "tools/ToolsTestSupport.h"

namespace qv::test {
namespace {

constexpr ClassId kUnknown = 0x1234;

TEST(PlaceholdersTest, InterfaceMatrix) {
  // The two flags differ for kIidObject: QueryInterface hands it out, yet Supports answers 0 for
  // it.
  struct Row {
    void (*create)(IComponentInfo**);
    ClassId iid;
    bool queried;
    bool supported;
  } rows[] = {
      {CreateCStructs, kIidObject, true, false},
      {CreateCStructs, kIidComponentInfo, true, true},
      {CreateCStructs, kIidStructAccess, true, true},
      {CreateCStructs, kClsCStructs, false, false},
      {CreateCStructs, kIidTreeDataAccess, false, false},
      {CreateCStructs, kUnknown, false, false},
      {CreateTreeDataAccess, kIidObject, true, false},
      {CreateTreeDataAccess, kIidComponentInfo, true, true},
      {CreateTreeDataAccess, kIidStructAccess, true, true},
      {CreateTreeDataAccess, kIidTreeDataAccess, true, true},
      {CreateTreeDataAccess, kUnknown, false, false},
  };
  for (const Row& r : rows) {
    IComponentInfo* info = nullptr;
    r.create(&info);
    ASSERT_NE(info, nullptr);
    void* out = nullptr;
    EXPECT_EQ(info->QueryInterface(r.iid, &out), r.queried ? err::kOk : err::kNoInterface) << std::hex << r.iid;
    EXPECT_EQ(out != nullptr, r.queried);
    // A successful query took a reference of its own, so it goes back before info is released.
    if (out) static_cast<IQvObject*>(out)->Release();
    EXPECT_EQ(info->Supports(r.iid), r.supported ? kSupported : 0) << std::hex << r.iid;
    info->Release();
  }
}

TEST(PlaceholdersTest, TwoInterfacesShareOneCount) {
  // Taken before the create call, since other objects of the module may already be alive.
  const std::int32_t live = Book(Module::App).Live();
  IComponentInfo* info = nullptr;
  CreateTreeDataAccess(&info);
  void* structs = nullptr;
  void* tree = nullptr;
  ASSERT_EQ(info->QueryInterface(kIidStructAccess, &structs), 0);
  ASSERT_EQ(info->QueryInterface(kIidTreeDataAccess, &tree), 0);
  EXPECT_NE(structs, tree);
  // One count serves both interfaces: creation gives 1, the two queries 2 and 3, this AddRef 4.
  // The Release calls then go 3, 2, 1, and 0 for info.
  EXPECT_EQ(static_cast<ITreeDataAccess*>(tree)->AddRef(), 4);
  EXPECT_EQ(static_cast<IStructAccess*>(structs)->Release(), 3);
  static_cast<ITreeDataAccess*>(tree)->Release();
  static_cast<IStructAccess*>(structs)->Release();
  // The book counts objects, not references, so it stands one above the start until the last
  // Release.
  EXPECT_EQ(Book(Module::App).Live(), live + 1);
  EXPECT_EQ(info->Release(), 0);
  EXPECT_EQ(Book(Module::App).Live(), live);
}

TEST(PlaceholdersTest, Descriptors) {
  auto c = Make<IComponentInfo>(CreateCStructs);
  auto t = Make<IComponentInfo>(CreateTreeDataAccess);
  char16_t name[64];
  c->GetName(name, 64);
  EXPECT_EQ(std::u16string(name), u"CStructs");
  t->GetInfo(name, 64);
  EXPECT_EQ(std::u16string(name), u"QV tree data access");
  EXPECT_EQ(t->GetClassId(), kClsTreeDataAccess);
  EXPECT_EQ(c->GetVersion(), 0x100u);
}

}  // namespace
}  // namespace qv::test
