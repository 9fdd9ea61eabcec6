// The stub class: its interface and what each of its five operations
// records as the thread's last error.
#include "Core/base/QvObject.h"
#include "Core/base/StubObject.h"
#include "support/KernelFixture.h"

namespace qvtest {
namespace {

class StubObjectTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    IComponentInfo* info = nullptr;
    CreateStubObject(&info);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetClassId(), 0x9474515ab676f688ULL);
    stub = QueryAs<IStubObject>(info);
    info->Release();
    ASSERT_TRUE(stub);
  }
  void TearDown() override {
    stub.Reset();
    KernelTest::TearDown();
  }
  QvPtr<IStubObject> stub;
};

TEST_F(StubObjectTest, AnswersItsOwnInterface) {
  EXPECT_EQ(stub->Supports(0x9474515ab676f688ULL), 0x100);
  EXPECT_EQ(stub->Supports(0x9474515ab676f689ULL), 0);
}

TEST_F(StubObjectTest, PointerOperationsRecordANullPointerAndAlwaysSucceed) {
  int x = 0;
  for (ErrorCode (IStubObject::*op)(void*) : {&IStubObject::Op2, &IStubObject::Op3, &IStubObject::Op4}) {
    EXPECT_EQ(stub->Op1(), 0);
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ((stub.Get()->*op)(nullptr), 0);
    EXPECT_EQ(LastError(), err::kInvalidArg);
    // A pointer given records nothing, and neither does the fifth operation.
    EXPECT_EQ((stub.Get()->*op)(&x), 0);
    stub->Op5();
    EXPECT_EQ(LastError(), err::kInvalidArg);
  }
  // The first operation records its success.
  EXPECT_EQ(stub->Op1(), 0);
  EXPECT_EQ(LastError(), 0);
}

}  // namespace
}  // namespace qvtest
