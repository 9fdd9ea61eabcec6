// The object base: QueryInterface, Supports, permanent objects and objects
// made only to be described while a server's classes are registered.
#include "support/KernelFixture.h"

namespace qvtest {
namespace {

constexpr ClassId kIidOther = 0x0dd0000000000001ULL;

// A class whose constructor makes two sub-objects, except while it is only
// being described.
class Parent : public QvObject<Parent, Module::App, IWidget> {
 public:
  static constexpr ComponentDescription kDescription{.classId = 0xb0b0000000000001ULL};
  Parent() {
    ++constructed;
    // Returning here leaves both pointers null, which is how Poke can tell a described object from
    // a whole one.
    if (Registering()) return;
    first_ = NewObject<Widget>();
    second_ = NewObject<Widget>();
  }
  ~Parent() {
    ++destroyed;
    // The destructor repeats the constructor's test, so an object must be destroyed in the state
    // it was made in. One made during registration but destroyed afterwards would call Release
    // through null pointers.
    if (Registering()) return;
    first_->Release();
    second_->Release();
  }
  std::int32_t Poke() override { return first_ ? 2 : 0; }

  // The counters are static because registration destroys its object before the test can look at
  // it.
  static inline int constructed = 0;
  static inline int destroyed = 0;
  // The start value -1 is neither of Poke's results (0 or 2), so it shows when no object was poked
  // during registration.
  static inline std::int32_t pokedWhileRegistering = -1;

 private:
  Widget* first_ = nullptr;
  Widget* second_ = nullptr;
};

void CreateParent(IComponentInfo** out) {
  Parent* p = NewObject<Parent>();
  // The & binds tighter than &&, so this tests the state bit only when p is not null.
  if (p && GetKernelState() & kStateRegistering) Parent::pokedWhileRegistering = p->Poke();
  *out = p;
}

using ObjectModelTest = KernelTest;

TEST_F(ObjectModelTest, QueryInterfaceAnswersDescriptorAndOwnInterfaces) {
  Widget* w = NewObject<Widget>();
  IComponentInfo* descriptor = w->Descriptor();
  // Both ids lead to the descriptor and not to the working interface. Each successful query adds a
  // reference, taking the count from 1 to 2, and the Release in the loop restores it for the next
  // round.
  for (ClassId iid : {kIidObject, kIidComponentInfo}) {
    void* out = nullptr;
    EXPECT_EQ(w->QueryInterface(iid, &out), 0);
    EXPECT_EQ(out, descriptor);
    EXPECT_EQ(w->RefCount(), 2);
    w->Release();
  }
  // Through the working interface the same answers hold.
  IWidget* widget = w;
  void* out = nullptr;
  EXPECT_EQ(widget->QueryInterface(kIidComponentInfo, &out), 0);
  EXPECT_EQ(out, descriptor);
  w->Release();
  EXPECT_EQ(widget->QueryInterface(kIidWidget, &out), 0);
  EXPECT_EQ(out, static_cast<IWidget*>(w));
  w->Release();

  // A non-null junk value shows that a failed query clears the output and does not just leave it
  // alone.
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(w->QueryInterface(kIidOther, &out), err::kNoInterface);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(LastError(), err::kNoInterface);
  EXPECT_EQ(w->QueryInterface(kIidWidget, nullptr), err::kInvalidArg);
  EXPECT_EQ(w->RefCount(), 1);

  EXPECT_EQ(w->Supports(kIidWidget), kSupported);
  // Supports answers for the working interface alone: it gives 0 for the component info id,
  // although QueryInterface accepts that id.
  EXPECT_EQ(w->Supports(kIidComponentInfo), 0);
  EXPECT_EQ(w->Supports(kIidOther), 0);
  EXPECT_EQ(w->Release(), 0);
}

TEST_F(ObjectModelTest, RecordingWithoutAKernelOnlyReturnsTheCode) {
  // Without a kernel there is nowhere to store an error, but the code is still returned, with a
  // negative one made positive. The pointer has to be put back before LastError can read the ring.
  Services().kernel = nullptr;
  EXPECT_EQ(RecordError(err::kInvalidArg), err::kInvalidArg);
  EXPECT_EQ(RecordError(-err::kInvalidArg), err::kInvalidArg);
  EXPECT_EQ(RecordErrorF(-err::kFileNotFound, u"x"), err::kFileNotFound);
  EXPECT_EQ(GetKernelState(), 0u);
  Services().kernel = &kernel;
  EXPECT_EQ(LastError(), 0);  // nothing reached the ring
  // The extra argument is inserted into the text for this code, here as the file name 'y'.
  EXPECT_EQ(RecordErrorF(-err::kFileNotFound, u"y"), err::kFileNotFound);
  std::u16string text;
  EXPECT_EQ(LastError(&text), err::kFileNotFound);
  EXPECT_EQ(text, u"file 'y' not found");
}

TEST_F(ObjectModelTest, DescriptorDefaults) {
  Gadget* g = NewObject<Gadget>();
  char16_t buf[8] = u"junk";
  EXPECT_EQ(g->GetInfo(buf, 8), 0);
  EXPECT_EQ(buf[0], 0);
  // Four units hold three characters and the terminator, so "Gadget" is cut to "Gad". The text is
  // still terminated and the error code reports the cut.
  EXPECT_EQ(g->GetName(buf, 4), err::kBufferTooSmall);
  EXPECT_EQ(std::u16string(buf), u"Gad");
  EXPECT_EQ(g->GetVersion(), 0x100u);
  EXPECT_EQ(g->GetExtra1(), 0);
  EXPECT_EQ(g->GetExtra2(), 0);
  g->Release();
  EXPECT_EQ(ComponentDefaults::ApplicationCategory(), kCategoryApplication);
  EXPECT_EQ(ComponentDefaults::ReturnZeroId(), 0u);
}

TEST_F(ObjectModelTest, PermanentObjectsCountWhatTheirConstructorMade) {
  ModuleBook& book = Book(Module::App);
  // Other permanent objects may already be booked, so later checks are relative to this count.
  const std::int32_t statics = book.StaticCount();
  // Without a snapshot nothing is counted.
  Widget* loose = NewObject<Widget>();
  book.AddStaticObject(loose->Descriptor());
  EXPECT_EQ(book.StaticCount(), statics);
  EXPECT_EQ(loose->RefCount(), 1);

  book.BeginStaticObject();
  Parent* parent = NewObject<Parent>();
  book.AddStaticObject(parent->Descriptor());
  // The three are the Parent and the two Widgets its constructor made after the snapshot. The
  // parent's count of 2 is the creator's reference plus the one held by the book.
  EXPECT_EQ(book.StaticCount(), statics + 3);
  EXPECT_EQ(parent->RefCount(), 2);
  // The snapshot is used up: a second add without its own snapshot counts nothing.
  book.AddStaticObject(loose->Descriptor());
  EXPECT_EQ(book.StaticCount(), statics + 3);

  // Giving up the creator's reference leaves the book's as the last one. ReleaseStatics then
  // destroys the Parent, whose destructor releases both Widgets, so three objects disappear.
  parent->Release();
  const std::int32_t live = book.Live();
  book.ReleaseStatics();
  EXPECT_EQ(book.StaticCount(), 0);
  EXPECT_EQ(book.Live(), live - 3);
  loose->Release();
}

TEST_F(ObjectModelTest, ObjectsMadeDuringRegistrationMakeNoSubObjects) {
  static constexpr ServerClassRow kTable[] = {{0xb0b0000000000001ULL, CreateParent, 0}};
  FakeServer server(kTable, 0x5e5e0000000000b0ULL);
  // The counters keep their values from earlier tests, so they are reset before the registration
  // is measured.
  Parent::constructed = Parent::destroyed = 0;
  const std::int32_t live = Book(Module::App).Live();
  ASSERT_EQ(Register(&server), 0);
  // Registration makes one object to read its description and destroys it again, which is why the
  // live count ends where it began.
  EXPECT_EQ(Parent::constructed, 1);
  EXPECT_EQ(Parent::destroyed, 1);
  EXPECT_EQ(Parent::pokedWhileRegistering, 0);
  EXPECT_EQ(Book(Module::App).Live(), live);
  EXPECT_EQ(kernel.GetState(), 0u);
  // Outside a registration the object is whole.
  IWidget* parent = nullptr;
  ASSERT_EQ(kernel.CreateInstance(reinterpret_cast<void**>(&parent), 0xb0b0000000000001ULL, kIidWidget), 0);
  EXPECT_EQ(parent->Poke(), 2);
  // The live count grows by three: the Parent and two Widgets, now that the constructor runs in
  // full.
  EXPECT_EQ(Book(Module::App).Live(), live + 3);
  parent->Release();
  EXPECT_EQ(Book(Module::App).Live(), live);
  kernel.UnloadServer(0, true);  // the server is this test's own
}

}  // namespace
}  // namespace qvtest
