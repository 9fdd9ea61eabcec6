// Choosing and running the applications of the application category.
#include "support/KernelFixture.h"

namespace qvtest {
namespace {

std::vector<int> g_ran;
AppRunFlags g_flags[4];

template <int N>
class App : public QvObject<App<N>, Module::App, IQvApplication> {
 public:
  static constexpr ComponentDescription kDescription{.classId = 0xa9900 + N, .category = kCategoryApplication};
  AppRunFlags GetRunFlags() override { return g_flags[N]; }
  std::int32_t Run() override {
    g_ran.push_back(N);
    return 10 + N;
  }
};

// In the category, but without the application interface.
class NotAnApp : public QvObject<NotAnApp, Module::App> {
 public:
  static constexpr ComponentDescription kDescription{.classId = 0xa99ff, .category = kCategoryApplication};
  void* FindInterface(ClassId) { return nullptr; }
  bool SupportsInterface(ClassId) const { return false; }
};

template <class T>
void Make(IComponentInfo** out) {
  *out = NewObject<T>();
}

constexpr ServerClassRow kApps[] = {
    {0xa99ff, Make<NotAnApp>, 0}, {0xa9900, Make<App<0>>, 0}, {0xa9901, Make<App<1>>, 0},
    {0xa9902, Make<App<2>>, 0},   {0xa9903, Make<App<3>>, 0},
};

class RunApplicationTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    g_ran.clear();
    ASSERT_EQ(Register(&server), 0);
  }
  FakeServer server{kApps};
};

TEST_F(RunApplicationTest, ChoosesByRunFlags) {
  struct Case {
    AppRunFlags flags[4];
    std::vector<int> ran;
    std::int32_t result;
  };
  const Case cases[] = {
      {{3, 0, 0, 0}, {0}, 10},          // only the default application
      {{3, 2, 0, 0}, {1}, 11},          // a runnable one completes the run
      {{3, 6, 2, 0}, {1, 2}, 12},       // continue lets the next one run
      {{3, 6, 0, 0}, {1, 0}, 10},       // ... and then the default one
      {{3, 10, 6, 0}, {2, 0}, 10},      // skipped: released without running
      {{3, 0, 3, 0}, {0}, 10},          // only the first default one
      {{0, 1, 8, 0}, {}, err::kNoApplication},
  };
  for (const Case& c : cases) {
    std::copy(std::begin(c.flags), std::end(c.flags), g_flags);
    g_ran.clear();
    boxes.boxes.clear();
    const std::int32_t live = Book(Module::App).Live();
    EXPECT_EQ(kernel.RunApplication(), c.result);
    EXPECT_EQ(g_ran, c.ran);
    EXPECT_EQ(boxes.boxes.size(), c.result == err::kNoApplication ? 1u : 0u);
    EXPECT_EQ(Book(Module::App).Live(), live);  // every candidate released
  }
}

}  // namespace
}  // namespace qvtest
