// Directories, environment, platform queries and the message loop.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "Core/base/QvObject.h"
#include "Core/text/MathService.h"
#include "support/KernelFixture.h"
#include "support/TempDir.h"
#include "support/Text.h"

namespace qvtest {
namespace {

// Checks the kernel's directory, environment, platform and wait-loop calls inside a temporary
// directory. After the base set-up, the fixture points HOME and two XDG variables into that
// directory, which makes the resulting paths predictable. Tests first put texts or platform values
// into the kernel and then read them back, mostly through a caller's buffer whose size counts
// char16_t units, with the status as return value.
class EnvironmentTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // With an empty directory name the paths below would become /config and /docs at the root of
    // the file system, so set-up stops here.
    ASSERT_FALSE(dir_.empty());
    // The last argument of 1 overwrites a value that already exists, so the settings of the user
    // running the tests have no influence.
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (dir_ + "/docs").c_str(), 1);
  }

  MathService math_;  // unique names draw their numbers from it
  test::TempDir temp_;
  // Members are initialised in the order of their declaration, and this one reads temp_, so it has
  // to stay below it.
  std::string dir_ = temp_.Native();
};

TEST_F(EnvironmentTest, SetEnvReallySetsTheVariable) {
  EXPECT_EQ(kernel.SetEnv(u"KROMA_KERNEL_TEST", u"abc"), 0);
  char16_t buf[8];
  EXPECT_EQ(kernel.GetEnv(u"KROMA_KERNEL_TEST", buf, 8), 0);
  EXPECT_EQ(std::u16string(buf), u"abc");
  // A null buffer of size 0 asks for the space needed, terminator included: three letters and the
  // zero make 4. This is a successful query and leaves no error behind.
  EXPECT_EQ(kernel.GetEnv(u"KROMA_KERNEL_TEST", nullptr, 0), 4);
  EXPECT_EQ(LastError(), 0);
  // Three units would hold "abc" but not its terminator, so the call fails.
  EXPECT_EQ(kernel.GetEnv(u"KROMA_KERNEL_TEST", buf, 3), err::kBufferTooSmall);
  EXPECT_EQ(kernel.GetEnv(u"KROMA_KERNEL_UNSET", buf, 8), err::kFileNotFound);
  EXPECT_EQ(LastError(), err::kFileNotFound);
  // The size query answers 0 for a variable that is not set, whereas the call with a buffer above
  // reports kFileNotFound.
  EXPECT_EQ(kernel.GetEnv(u"KROMA_KERNEL_UNSET", nullptr, 0), 0);
  EXPECT_EQ(kernel.GetEnv(nullptr, buf, 8), err::kInvalidArg);
  EXPECT_EQ(kernel.SetEnv(u"KROMA_KERNEL_TEST", nullptr), err::kInvalidArg);
  // The variable belongs to the whole process and would otherwise stay visible to later tests.
  unsetenv("KROMA_KERNEL_TEST");
}

TEST_F(EnvironmentTest, DirectoriesInNativeAndFrameworkForm) {
  KernelTexts texts;
  texts.appName = u"Vh_Asm";
  texts.appDirNative = u"/opt/kroma";
  texts.appDirFramework = u"//local/opt/kroma";
  texts.currentDirFramework = u"//local/work";
  kernel.KeepTexts(texts);
  // copy() writes the five characters without a terminator, so the unit behind them in the record
  // must already be zero.
  std::u16string(u"/work").copy(kernel.Platform().currentDir, 5);
  char16_t buf[256];
  // The last argument picks the form: false gives the framework path with its //local prefix, true
  // the native path.
  EXPECT_EQ(kernel.GetAppDir(buf, 256, false), 0);
  EXPECT_EQ(std::u16string(buf), u"//local/opt/kroma");
  EXPECT_EQ(kernel.GetAppDir(buf, 256, true), 0);
  EXPECT_EQ(std::u16string(buf), u"/opt/kroma");
  EXPECT_EQ(kernel.GetAppDir(buf, 5, true), err::kBufferTooSmall);
  EXPECT_EQ(kernel.GetCurrentDir(buf, 256, true), 0);
  EXPECT_EQ(std::u16string(buf), u"/work");
  EXPECT_EQ(kernel.GetCurrentDir(buf, 256, false), 0);
  EXPECT_EQ(std::u16string(buf), u"//local/work");

  EXPECT_EQ(kernel.GetAppDataDir(buf, 256, true), 0);
  // The path is the configuration directory followed by the application name. The directory must
  // also exist after the call, as the next check shows.
  EXPECT_EQ(std::u16string(buf), test::U16(dir_ + "/config/Vh_Asm"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/config/Vh_Asm"));
  EXPECT_EQ(kernel.GetAppDataDir(buf, 256, false), 0);
  EXPECT_EQ(std::u16string(buf), test::U16("//local" + dir_ + "/config/Vh_Asm"));
  EXPECT_EQ(kernel.GetDocumentsDir(buf, 256, false), 0);
  EXPECT_EQ(std::u16string(buf), test::U16("//local" + dir_ + "/docs"));
  EXPECT_EQ(kernel.GetDocumentsDir(nullptr, 256, false), err::kInvalidArg);
}

TEST_F(EnvironmentTest, TemporaryDirectoryAndUniqueNames) {
  const std::u16string tmp = test::U16(dir_);
  tmp.copy(kernel.Platform().tempDir, tmp.size());
  KernelTexts texts;
  texts.appName = u"kr";
  kernel.KeepTexts(texts);
  char16_t buf[256];
  EXPECT_EQ(kernel.GetTempPath(buf, 256, false, true), 0);
  EXPECT_EQ(std::u16string(buf), tmp);
  EXPECT_EQ(kernel.GetTempPath(buf, 256, false, false), 0);
  EXPECT_EQ(std::u16string(buf), u"//local" + tmp);
  EXPECT_EQ(kernel.GetTempPath(nullptr, 256, false, false), err::kInvalidArg);
  EXPECT_EQ(kernel.GetTempPath(buf, 256, true, true), 0);
  const std::u16string name = buf;
  // Six units follow the directory: the slash, the two letters of the application name and three
  // digits.
  ASSERT_EQ(name.size(), tmp.size() + 6);
  EXPECT_EQ(name.substr(0, tmp.size() + 3), tmp + u"/kr");
  for (char16_t c : name.substr(tmp.size() + 3)) EXPECT_TRUE(c >= u'0' && c <= u'9');
  // The call only proposes a free name; it does not create the file.
  EXPECT_FALSE(std::filesystem::exists(std::string(name.begin(), name.end())));
}

TEST_F(EnvironmentTest, UniqueNameSearchIsBounded) {
  const std::u16string tmp = test::U16(dir_);
  tmp.copy(kernel.Platform().tempDir, tmp.size());
  KernelTexts texts;
  texts.appName = u"t";
  kernel.KeepTexts(texts);
  // Every name of the first range exists, and so do all of the grown range.
  for (int n = 0; n < 9990; ++n) {
    char name[32];
    // %03d sets a minimum width, so the names run from t000 to t999 and then from t1000 to t9989,
    // which fills the three-digit and the four-digit range.
    std::snprintf(name, sizeof name, "/t%03d", n);
    std::FILE* f = std::fopen((dir_ + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  char16_t buf[256];
  EXPECT_EQ(kernel.GetTempPath(buf, 256, true, true), err::kAlreadyExists);
  // A failed search leaves an empty string, so a caller can't pick up a name that is already
  // taken.
  EXPECT_EQ(buf[0], 0);
}

TEST_F(EnvironmentTest, UserNameAndPlatformRecord) {
  char16_t buf[64];
  EXPECT_EQ(kernel.GetUserName(nullptr, 64), err::kInvalidArg);
  EXPECT_EQ(kernel.GetUserName(buf, -1), err::kInvalidArg);
  EXPECT_EQ(kernel.GetUserName(buf, 64), 0);
  // Read from the password file, which the database answers from too.
  if (const passwd* pw = getpwuid(geteuid())) {
    EXPECT_EQ(test::U8(buf), pw->pw_name);
  }

  // The values are written straight into the kernel's record through this reference, and the
  // queries below must return exactly these.
  PlatformInfo& info = kernel.Platform();
  info.platformId = kPlatformId;
  info.osKind = kOsKindLinux;
  info.machineId = kMachineIdX86;
  info.cpuCaps = 0x106;
  info.endianFlags = 1;
  std::u16string(u"Linux").copy(info.osName, 5);
  std::int32_t kind = 0;
  std::int32_t caps = 0;
  EXPECT_EQ(kernel.GetPlatformId(&kind), kPlatformId);
  EXPECT_EQ(kind, kOsKindLinux);
  // The id is the return value and the kind an extra output, so a caller who needs only the id may
  // pass null.
  EXPECT_EQ(kernel.GetPlatformId(nullptr), kPlatformId);
  EXPECT_EQ(kernel.GetCpuInfo(&caps), kMachineIdX86);
  EXPECT_EQ(caps, 0x106);
  EXPECT_EQ(kernel.GetEndianFlags(), 1u);
  EXPECT_EQ(kernel.GetOsName(buf, 64), 0);
  EXPECT_EQ(std::u16string(buf), u"Linux");
  EXPECT_EQ(kernel.GetOsName(buf, 3), err::kBufferTooSmall);
}

// Counts how often the loop asks and returns an answer the test can change; 0 means that the
// condition is met.
struct Condition : QvObject<Condition, Module::App, IQvLoopCondition> {
  static constexpr ComponentDescription kDescription{.classId = 0x77};
  std::int32_t Check(std::int32_t) override {
    ++checks;
    return answer;
  }
  std::int32_t answer = 0;
  int checks = 0;
};

TEST_F(EnvironmentTest, WaitLoopWithAConditionThatIsMetReturnsAtOnce) {
  Condition done;
  EXPECT_EQ(kernel.WaitLoop(&done), 0);
  EXPECT_EQ(done.checks, 1);
  // The count is still 1, so no reference to the condition outlives the call.
  EXPECT_EQ(done.RefCount(), 1);
  // A thread the framework does not know has nothing to dispatch or wait
  // for, so the loop ends; on a framework thread it waits (the thread tests).
  done.answer = 1;
  EXPECT_EQ(kernel.WaitLoop(&done), 0);
}

TEST_F(EnvironmentTest, ExitEndsTheProcessWithTheCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The call runs in a child process, so only that child ends with code 3 and the test program
  // goes on.
  EXPECT_EXIT(kernel.Exit(3), testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace qvtest
