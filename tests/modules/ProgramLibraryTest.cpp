// The built-in library of the running program, mounted for each server
// linked into it: the program file is searched once, and every such server
// still gets a library of its own; servers of other files get none.
#include <cstring>
#include <string>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IStreams.h"
#include "Core/kernel/CoreServer.h"
#include "modules/ModuleTestSupport.h"

namespace qvtest {
namespace {

constexpr ServerClassRow kOneWidget[] = {{kClsWidget, CreateWidget, 0}};

class ProgramLibraryTest : public ModuleTest {
 protected:
  std::int32_t IndexOf(IQvServer* server) {
    for (std::size_t i = 0; i < kernel.Servers().size(); ++i)
      if (kernel.Servers()[i].server == server) return static_cast<std::int32_t>(i);
    return -1;
  }
  // The bytes of an entry's library, or "" when it has none.
  std::string Library(std::int32_t index) {
    QvPtr<ISeekStream> stream = QueryAs<ISeekStream>(kernel.Servers()[index].resources);
    if (!stream || stream->Seek(0, seek::kStart) != 0) return {};
    std::string bytes(static_cast<std::size_t>(stream->GetSize()), '\0');
    std::int32_t got = 0;
    if (!bytes.empty()) stream->Read(bytes.data(), static_cast<std::int32_t>(bytes.size()), &got);
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
  }

  // Members, so that they outlive the kernel's hold on them.
  FakeServer app{kOneWidget, 0x5e5e0000000000a1ULL};
  FakeServer other{kOneWidget, 0x5e5e0000000000a2ULL};
};

TEST_F(ProgramLibraryTest, EveryServerOfTheProgramFileGetsItsOwnLibrary) {
  ASSERT_EQ(Register(&app, u"/proc/self/exe"), 0);
  ASSERT_EQ(Register(&other, u"/opt/kroma/bin/other"), 0);
  const std::int32_t core = IndexOf(&CoreServer::Instance());
  const std::int32_t second = IndexOf(&app);
  const std::int32_t elsewhere = IndexOf(&other);
  ASSERT_GE(core, 0);
  ASSERT_GE(second, 0);
  ASSERT_GE(elsewhere, 0);
  // In the order a start-up takes: the core server first, then the others.
  for (std::int32_t i : {core, second, elsewhere}) kernel.MountServerResources(i);

  const std::string first = Library(core);
  ASSERT_GT(first.size(), 16u);
  EXPECT_EQ(Library(second), first);
  EXPECT_NE(kernel.Servers()[second].resources, kernel.Servers()[core].resources);
  EXPECT_EQ(kernel.Servers()[elsewhere].resources, nullptr);

  // Each library is its server's own: one going leaves the other readable.
  EXPECT_EQ(kernel.UnloadServer(second, true), 0);
  EXPECT_EQ(Library(core), first);
}

}  // namespace
}  // namespace qvtest
