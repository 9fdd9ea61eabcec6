// Event subscriptions and the events of an object's life.
#include "support/KernelFixture.h"

namespace qvtest {
namespace {

// Covers the kernel's list of event subscriptions and the events raised when an object loses its
// last reference. The recording callback stores each event in a global list together with the
// number of live App objects at that moment, which tells whether the object was still there. The
// list outlives a single test, so the fixture empties it first. Subscriptions have to be in place
// before the release being watched.
struct Call {
  std::uintptr_t user;
  std::int32_t kind;
  IComponentInfo* object;
  std::int32_t liveAtCall;
};
std::vector<Call> g_calls;

void Record(std::uintptr_t user, std::int32_t kind, IComponentInfo* object) {
  g_calls.push_back({user, kind, object, Book(Module::App).Live()});
}
void Other(std::uintptr_t, std::int32_t, IComponentInfo*) {}

class EventsTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    g_calls.clear();
  }
};

TEST_F(EventsTest, SubscriptionArrayGrowsAndReusesFreedEntries) {
  // The 33rd subscription is one more than 32 places can hold, and the array then has 64.
  for (std::uintptr_t user = 0; user < 33; ++user) ASSERT_EQ(kernel.SubscribeClass(1, 0x42, user, Other), 0);
  EXPECT_EQ(kernel.Subscriptions().size(), 64u);
  // A class subscription has no object, so it is found by null, user and callback. User 0 was the
  // first one added, and a kind of 0 marks its entry as free.
  EXPECT_EQ(kernel.Unsubscribe(nullptr, 0, Other), 0);
  EXPECT_EQ(kernel.Subscriptions()[0].kind, 0);
  // The new subscription must take the freed entry 0 and leave the size at 64.
  ASSERT_EQ(kernel.SubscribeClass(2, 0x43, 99, Other), 0);
  EXPECT_EQ(kernel.Subscriptions()[0].classId, 0x43u);
  EXPECT_EQ(kernel.Subscriptions()[0].user, 99u);
  EXPECT_EQ(kernel.Subscriptions().size(), 64u);
}

TEST_F(EventsTest, SubscribeAndUnsubscribeErrors) {
  Widget* w = NewObject<Widget>();
  EXPECT_EQ(kernel.SubscribeObject(2, nullptr, 0, Record), err::kInvalidArg);
  EXPECT_EQ(kernel.SubscribeObject(2, w, 0, nullptr), err::kInvalidArg);
  EXPECT_EQ(kernel.SubscribeClass(2, kClsWidget, 0, nullptr), err::kInvalidArg);
  ASSERT_EQ(kernel.SubscribeObject(2, w, 5, Record), 0);
  // Every one of object, user and callback must match.
  EXPECT_EQ(kernel.Unsubscribe(w, 6, Record), err::kFileNotFound);
  EXPECT_EQ(LastError(), err::kFileNotFound);
  EXPECT_EQ(kernel.Unsubscribe(w, 5, Other), err::kFileNotFound);
  EXPECT_EQ(kernel.Unsubscribe(w, 5, Record), 0);
  // The first removal freed the entry, so the same request now finds nothing.
  EXPECT_EQ(kernel.Unsubscribe(w, 5, Record), err::kFileNotFound);
  w->Release();
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(EventsTest, ReleaseAtTheFloorRaisesDestroyingThenDestroyed) {
  Widget* w = NewObject<Widget>();
  // Events carry this pointer as the object. It is fetched now because w can't be used after its
  // last release; later it is only compared.
  IComponentInfo* identity = w->Descriptor();
  kernel.SubscribeObject(kEventDestroying, identity, 1, Record);
  kernel.SubscribeObject(kEventDestroyed, identity, 2, Record);
  kernel.SubscribeClass(kEventDestroyed, kClsWidget, 3, Record);
  const std::int32_t live = Book(Module::App).Live();
  w->AddRef();
  // Going from 2 references to 1 raises nothing; only the step to 0 does.
  EXPECT_EQ(w->Release(), 1);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(w->Release(), 0);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0].kind, kEventDestroying);
  EXPECT_EQ(g_calls[0].user, 1u);
  EXPECT_EQ(g_calls[0].liveAtCall, live);  // still alive
  EXPECT_EQ(g_calls[1].kind, kEventDestroyed);
  EXPECT_EQ(g_calls[1].user, 2u);
  EXPECT_EQ(g_calls[1].liveAtCall, live - 1);  // gone
  // The object's own subscription is served before the one for its class, which here is also the
  // order in which they were made.
  EXPECT_EQ(g_calls[2].user, 3u);
  for (const Call& c : g_calls) EXPECT_EQ(c.object, identity);
}

IComponentInfo* g_revived = nullptr;
// Lifts the count from 0 and drops it back to 0 while the object is being destroyed, which must
// not start a second destruction inside the first.
void AddAndDrop(std::uintptr_t, std::int32_t, IComponentInfo* object) {
  g_revived = object;
  object->AddRef();
  object->Release();
}

TEST_F(EventsTest, AHandlerThatAddsAndDropsAReferenceDoesNotDestroyTwice) {
  Widget* w = NewObject<Widget>();
  kernel.SubscribeObject(kEventDestroying, w->Descriptor(), 0, AddAndDrop);
  kernel.SubscribeObject(kEventDestroyed, w->Descriptor(), 0, Record);
  const std::int32_t live = Book(Module::App).Live();
  EXPECT_EQ(w->Release(), 0);
  EXPECT_EQ(g_revived, static_cast<IComponentInfo*>(w));
  // A single destroyed event, and a live count lower by exactly one, show that the object went
  // away once.
  EXPECT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(Book(Module::App).Live(), live - 1);
}

}  // namespace
}  // namespace qvtest
