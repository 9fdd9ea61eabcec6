/*
 * Checks the platform layer on Linux: processor naming, conversion of paths, environment
 * variables, user folders, clock and file times, message box defaults and error codes. Many tests
 * run a table of inputs through one static PlatformLayer call and compare both the returned code
 * and the text left in the output buffer. The environment and the service pointers belong to the
 * whole process, so tests that change shared values such as HOME, LANG or the path service put
 * them back for those that follow. The thread record also needs the heaps started first and
 * stopped last.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Core/base/QvHeap.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/PlatformLayer.h"
#include "support/TempDir.h"
#include "support/Text.h"

namespace qv {
namespace {

using PlatformLayer::CpuidValues;

// The cpuid values are passed in, so the result does not depend on the machine running the test. A
// signature holds family, model and stepping in its low three hex digits: 0x543 is family 5, model
// 4, stepping 3. Family 15 (0xf43) is still reported as a Pentium III.
TEST(CpuDetect, SignatureTable) {
  struct Case {
    CpuidValues values;
    const char16_t* name;
    const char16_t* id;
    // Feature bit 23, which stands for MMX, adds 0x100: signature 0x633 with the bit gives 0x105,
    // while 0x665 without it gives 5.
    std::uint32_t caps;
  } cases[] = {
      {{false, 0, 0}, u"Intel 486", u"intel.i32.blend", 1},
      {{true, 0, 0}, u"Intel 486 (cpuid error)", u"intel.i32.blend", 0},
      {{true, 0x543, 1u << 23}, u"Intel Pentium MMX", u"intel.i32.pmmx", 0x103},
      {{true, 0x533, 0}, u"Intel Pentium", u"intel.i32.pentium", 2},
      {{true, 0x612, 0}, u"Intel Pentium PRO", u"intel.i32.ppro", 4},
      {{true, 0x633, 1u << 23}, u"Intel Pentium II", u"intel.i32.p2", 0x105},
      {{true, 0x665, 0}, u"Intel Pentium II", u"intel.i32.p2", 5},
      {{true, 0x673, 0}, u"Intel Pentium III", u"intel.i32.p3", 6},
      {{true, 0xf43, 0}, u"Intel Pentium III", u"intel.i32.p3", 6},
      {{true, 0x480, 0}, u"Intel Pentium", u"intel.i32.pentium", 2},
  };
  for (const Case& c : cases) {
    PlatformInfo info{};
    PlatformLayer::CpuDetect(&info, c.values);
    EXPECT_EQ(std::u16string(info.cpuName), c.name);
    EXPECT_EQ(std::u16string(info.cpuId), c.id);
    EXPECT_EQ(info.cpuCaps, c.caps) << std::hex << c.values.signature;
    EXPECT_EQ(info.machineId, kMachineIdX86);
    EXPECT_EQ(info.endianFlags, 1u);
  }
}

TEST(Platform, FillPlatformInfo) {
  ASSERT_EQ(StartHeaps(), 0);  // the thread table lives in the internal heap
  PlatformInfo info{};
  PlatformLayer::FillPlatformInfo(&info);
  EXPECT_EQ(info.platformId, 0x3af2acc045f83e84ULL);
  EXPECT_GE(info.osKind, 17);
  EXPECT_EQ(std::u16string(info.osId), u"linux");
  EXPECT_EQ(info.platformFlags & 12, 12u);
  // The low two bits tell whether descriptor 0 is open, 1 for open and 2 for closed. A test runner
  // may close it, so the expected value is found by asking fcntl, which gives -1 for a closed
  // descriptor.
  EXPECT_EQ(info.platformFlags & 3, fcntl(0, F_GETFD) != -1 ? 1u : 2u);
  EXPECT_EQ(info.endianFlags, 1u);
  EXPECT_NE(info.currentDir[0], 0);
  EXPECT_NE(info.tempDir[0], 0);
  // The record of the calling thread was made by FillPlatformInfo. Asking for it does not create
  // one, as the null after the teardown shows.
  EXPECT_NE(PlatformLayer::CurrentThreadRecord(), nullptr);
  // The thread table must be given up before StopHeaps takes away the heap it lives in.
  PlatformLayer::TeardownThreads();
  EXPECT_EQ(PlatformLayer::CurrentThreadRecord(), nullptr);
  StopHeaps();
}

TEST(Platform, NativeToFrameworkPath) {
  // The path service's normalisation is left out so the table shows only the conversion.
  IPathService* paths = Services().paths;
  Services().paths = nullptr;
  struct Case {
    const char16_t* native;
    ErrorCode code;
    const char16_t* framework;
  } cases[] = {
      {u"/", 0, u"//local/"},
      {u"/usr/lib", 0, u"//local/usr/lib"},
      {u"relative/dir", 0x1000041, u""},
      {u"", 0x1000041, u""},
      {u"C:\\dos", 0x1000041, u""},
  };
  char16_t out[64];
  for (const Case& c : cases) {
    // The filler shows that a refused path really empties the buffer and does not just leave it
    // alone.
    out[0] = u'x';
    EXPECT_EQ(PlatformLayer::NativeToFrameworkPath(out, 64, c.native), c.code);
    EXPECT_EQ(std::u16string(out), c.framework);
  }
  // Too long for the output, or for the path buffers at all: refused, not cut.
  EXPECT_EQ(PlatformLayer::NativeToFrameworkPath(out, 12, u"/abc"), 0);  // "//local/abc" just fits
  // The 11 characters of "//local/abc" need a twelfth place for the terminator. One less is
  // refused and the output is left empty.
  EXPECT_EQ(PlatformLayer::NativeToFrameworkPath(out, 11, u"/abc"), 0x1000021);
  EXPECT_EQ(out[0], 0);
  // At 1025 characters the path would fit the output of 2000, so the refusal comes from the limit
  // on the path's own length.
  std::u16string longPath = u"/" + std::u16string(1024, u'a');
  std::u16string big(2000, u'x');
  EXPECT_EQ(PlatformLayer::NativeToFrameworkPath(big.data(), 2000, longPath.c_str()), 0x1000021);
  EXPECT_EQ(big[0], 0);
  // The checks above are all EXPECT, which never leave the test early, so the service is put back
  // even after a failure.
  Services().paths = paths;
}

// The host must be exactly "local", in upper or lower case and with either kind of slash;
// "localhost" does not match by its beginning. The bare host stands for the root folder.
TEST(Platform, FrameworkToNativePath) {
  struct Case {
    const char16_t* framework;
    ErrorCode code;
    const char16_t* native;
  } cases[] = {
      {u"//local/usr/lib", 0, u"/usr/lib"},
      {u"//local", 0, u"/"},
      {u"\\\\LOCAL\\tmp\\x", 0, u"/tmp/x"},
      {u"//net/server/share", 0x1000041, u""},
      {u"//localhost/a", 0x1000041, u""},
      {u"/usr", 0x1000041, u""},
      {u"a/b", 0x1000041, u""},
  };
  char16_t out[64];
  for (const Case& c : cases) {
    EXPECT_EQ(PlatformLayer::FrameworkToNativePath(out, 64, c.framework), c.code);
    EXPECT_EQ(std::u16string(out), c.native);
  }
  EXPECT_EQ(PlatformLayer::FrameworkToNativePath(out, 4, u"//local/abcd"), 0x1000021);
  char16_t sep[8];
  // Unlike the path conversions, this call cuts its result and still returns 0. The nine
  // characters of a/b/c/d/e become seven plus the terminator.
  EXPECT_EQ(PlatformLayer::ToNativeSeparators(sep, 8, u"a\\b/c\\d\\e"), 0);
  EXPECT_EQ(std::u16string(sep), u"a/b/c/d");
}

// Without a buffer the result is the length including the terminator, or 0 for a missing variable.
// With a buffer it is an error code, and a value that does not fit is cut, so five places keep
// "valu". Lengths count UTF-16 units: the five UTF-8 bytes of the accented value become three
// characters, giving 4.
TEST(Platform, GetEnv) {
  setenv("KROMA_PLATFORM_TEST", "value", 1);
  setenv("KROMA_PLATFORM_EMPTY", "", 1);
  setenv("KROMA_PLATFORM_UTF8", "\xc3\xa9t\xc3\xa9", 1);
  unsetenv("KROMA_PLATFORM_MISSING");
  struct Case {
    const char16_t* name;
    bool withBuf;
    std::int32_t chars;
    std::int32_t result;
    const char16_t* value;
  } cases[] = {
      {u"KROMA_PLATFORM_TEST", false, 0, 6, nullptr},   // length with the terminator
      {u"KROMA_PLATFORM_MISSING", false, 0, 0, nullptr},
      {u"KROMA_PLATFORM_TEST", true, 6, 0, u"value"},
      {u"KROMA_PLATFORM_TEST", true, 5, 0x1000021, u"valu"},
      {u"KROMA_PLATFORM_TEST", true, 0, 0x1000021, nullptr},
      {u"KROMA_PLATFORM_MISSING", true, 8, 0x100000d, u""},
      {u"KROMA_PLATFORM_EMPTY", true, 8, 0, u""},
      {u"KROMA_PLATFORM_UTF8", true, 8, 0, u"\u00e9t\u00e9"},
      {u"KROMA_PLATFORM_UTF8", false, 0, 4, nullptr},
  };
  for (const Case& c : cases) {
    char16_t buf[16] = {u'#'};
    EXPECT_EQ(PlatformLayer::GetEnv(c.name, c.withBuf ? buf : nullptr, c.chars), c.result);
    // A null value marks cases where the buffer is not passed or has no room, so there is no text
    // to compare.
    if (c.value) {
      EXPECT_EQ(std::u16string(buf), c.value);
    }
  }
  EXPECT_EQ(PlatformLayer::SetEnv(u"KROMA_PLATFORM_SET", u"x=y"), 0);
  EXPECT_STREQ(std::getenv("KROMA_PLATFORM_SET"), "x=y");
  // A null value removes the variable, which differs from setting it to an empty text.
  EXPECT_EQ(PlatformLayer::SetEnv(u"KROMA_PLATFORM_SET", nullptr), 0);
  EXPECT_EQ(std::getenv("KROMA_PLATFORM_SET"), nullptr);
}

// HOME and the XDG folders point into a temporary folder for these tests.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty root, HOME would be empty too and the folders under test would be made outside
    // the temporary one.
    ASSERT_FALSE(root_.empty());
    // Saving must come before the changes below. The XDG variables are then removed so that the
    // tests begin with the defaults under HOME.
    Save("HOME");
    Save("XDG_CONFIG_HOME");
    Save("XDG_DOCUMENTS_DIR");
    setenv("HOME", root_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      // A variable that was not set before is removed again, not left behind as an empty one.
      if (value.first) setenv(name.c_str(), value.second.c_str(), 1); else unsetenv(name.c_str());
    }
  }
  static bool IsDir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  test::TempDir temp_;
  // Initialised from temp_, so it must stay declared after it.
  std::string root_ = temp_.Native();

 private:
  void Save(const char* name) {
    const char* v = std::getenv(name);
    saved_.push_back({name, {v != nullptr, v ? v : ""}});
  }
  // Name, then whether the variable was set, then its value.
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

TEST_F(FolderTest, AppDataFolderIsMadeUnderTheConfigHome) {
  char16_t buf[512];
  ASSERT_EQ(PlatformLayer::GetAppDataFolder(buf, 512, u"Vh_Asm"), 0);
  EXPECT_EQ(test::U8(buf), root_ + "/.config/Vh_Asm");
  EXPECT_TRUE(IsDir(root_ + "/.config/Vh_Asm"));
  // The variable is read anew on each call, and its trailing slash must not be doubled in the
  // result.
  setenv("XDG_CONFIG_HOME", (root_ + "/cfg/").c_str(), 1);
  ASSERT_EQ(PlatformLayer::GetAppDataFolder(buf, 512, u"Vh_Asm"), 0);
  EXPECT_EQ(test::U8(buf), root_ + "/cfg/Vh_Asm");
  EXPECT_TRUE(IsDir(root_ + "/cfg/Vh_Asm"));
  EXPECT_EQ(PlatformLayer::GetAppDataFolder(buf, 5, u"Vh_Asm"), 0x1000021);
}

TEST_F(FolderTest, DocumentsFolder) {
  char16_t buf[512];
  ASSERT_EQ(PlatformLayer::GetDocumentsFolder(buf, 512), 0);
  EXPECT_EQ(test::U8(buf), root_ + "/Documents");
  EXPECT_TRUE(IsDir(root_ + "/Documents"));
  setenv("XDG_DOCUMENTS_DIR", (root_ + "/docs/").c_str(), 1);
  ASSERT_EQ(PlatformLayer::GetDocumentsFolder(buf, 512), 0);
  EXPECT_EQ(test::U8(buf), root_ + "/docs");
  EXPECT_TRUE(IsDir(root_ + "/docs"));
}

TEST(Platform, TimeAndTextValues) {
  EXPECT_EQ(PlatformLayer::FileTimeToTimeValue(0x019db1ded53e8000ULL), 0);
  // File times count units of 100 ns and time values count microseconds, so 10 * 1000000 units are
  // one second, or 1000000.
  EXPECT_EQ(PlatformLayer::FileTimeToTimeValue(0x019db1ded53e8000ULL + 10 * 1000000), 1000000);
  const TimeValue now = PlatformLayer::SystemTime();
  EXPECT_GT(now, TimeValue(1700000000) * 1000000);
  // Ticks are given in microseconds but advance in whole milliseconds.
  EXPECT_EQ(PlatformLayer::TickMicroseconds() % 1000, 0);
  EXPECT_EQ(PlatformLayer::DefaultTextFormat(), 0x19u);
  char16_t cp[1600];
  EXPECT_EQ(PlatformLayer::GetAnsiCodePageName(cp), 0);
  EXPECT_EQ(std::u16string(cp), u"CP_1252");
  // A missing file gives time 0.
  EXPECT_EQ(PlatformLayer::GetFileTime(u"/nonexistent/kroma"), 0);
  const TimeValue selfTime = PlatformLayer::GetFileTime(u"/proc/self/exe");
  EXPECT_GT(selfTime, 0);
  EXPECT_LE(selfTime, now);
}

TEST(Platform, CountryCodesDefaultToOne) {
  const char* saved = std::getenv("LANG");
  // The text is copied, because setenv below may invalidate the pointer that getenv returned.
  std::string keep = saved ? saved : "";
  // LC_ALL takes precedence over LANG, so both are set. The "C" locale names no country, which
  // leads to the default of 1.
  setenv("LC_ALL", "C", 1);
  setenv("LANG", "C", 1);
  std::int32_t user = 0, system = 0;
  PlatformLayer::GetCountryCodes(&user, &system);
  EXPECT_EQ(user, 1);
  EXPECT_EQ(system, 1);
  unsetenv("LC_ALL");
  if (saved) setenv("LANG", keep.c_str(), 1); else unsetenv("LANG");
}

// The low digit picks the set of buttons, and 0x200 or 0x400 makes the second or third one the
// default: set 3 answers 3, 4 or 2. Set 4 has no third button, so 0x404 falls back to the first
// answer, 3. The bits in 0x30 change nothing.
TEST(Platform, DefaultBoxAnswers) {
  struct Case {
    std::uint32_t flags;
    std::int32_t answer;
  } cases[] = {{0x0, 1},   {0x30, 1},  {0x1, 1},   {0x201, 2}, {0x3, 3},  {0x203, 4},
               {0x403, 2}, {0x224, 4}, {0x24, 3},  {0x25, 5},  {0x425, 7}, {0x9, 1}, {0x404, 3}};
  for (const Case& c : cases) EXPECT_EQ(PlatformLayer::DefaultBoxAnswer(c.flags), c.answer) << std::hex << c.flags;
}

TEST(Platform, FatalBoxEndsWithStatus255) {
  // The call runs in a child process, so its exit does not end the test program. The pattern is
  // matched against what the child wrote to stderr.
  EXPECT_EXIT(PlatformLayer::FatalBox(u"TLS system array is full."), ::testing::ExitedWithCode(255),
              "Initialization failure\nTLS system array is full\\.");
}

TEST(Platform, MapErrors) {
  struct Case {
    int error;
    ErrorCode code;
  } cases[] = {{0, 0},           {ENOENT, 0x100000d}, {EACCES, 0x100000b}, {ENOMEM, 0x1000008},
               {EINVAL, 0x1000006}, {EEXIST, 0x100002a}, {ENOTEMPTY, 0x1000036}, {EIO, 0x1000003}};
  // The second argument is the code for errors without a mapping of their own. Error 0 stays
  // success in spite of it.
  for (const Case& c : cases) EXPECT_EQ(PlatformLayer::MapWin32Error(c.error, 0x1000003), c.code) << c.error;
  // An error of -1 means that errno is used, so it must be set directly before the call.
  errno = ENOENT;
  EXPECT_EQ(PlatformLayer::MapWin32Error(-1, 0x1000003), 0x100000d);
}

}  // namespace
}  // namespace qv
