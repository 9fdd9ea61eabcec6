/*
 * Supplies the file-system tests with one shared kernel, whose class table joins the file system's
 * own classes with the test drivers, and with helpers that create and open a file system on it.
 */
#include "fs/FsTestSupport.h"

#include <unistd.h>

#include "Core/base/QvObject.h"
#include "Core/fs/FileSystem.h"
#include "Core/fs/ZmkFileSubsystem.h"
#include "fs/MemDriver.h"
#include "support/FileSystemClasses.h"
#include "support/TableServer.h"
#include "support/TestKernel.h"

namespace qv::test {

namespace {

// Beside the file system's own classes: the in-memory test drivers and the
// real library driver.
constexpr ServerClassRow kTestDrivers[] = {
    {kClsMemProtocol, CreateMemProtocol, 0},
    {kClsMemLibrary, CreateMemLibrary, 0},
    {kClsidZmkFileSubsystem, CreateZmkFileSubsystem, 0},
};

}  // namespace

QvKernel& FsKernel() {
  static QvKernel* kernel = [] {
    // Static like the kernel, which is given its address and is never deleted.
    static TableServer server({FileSystemClasses(), kTestDrivers}, 0x7e57000000000000ULL, u"File-system test server");
    char cwd[4096];
    const std::u16string here = getcwd(cwd, sizeof cwd) ? NativeToVfs(cwd) : std::u16string();
    return NewLinkedKernel(&server, here.c_str());
  }();
  return *kernel;
}

QvPtr<IFileSystem> OpenFs(AccessMode mode, const std::u16string& path, std::int32_t flags, ErrorCode* result) {
  QvPtr<IFileSystem> fs;
  FsKernel().CreateInstance(fs.OutVoid(), kClsidFileSystem, kIidFileSystem);
  // Without an instance there is no error code to pass on, so *result stays untouched.
  if (!fs) return fs;
  ErrorCode e = fs->Open(mode, path.c_str(), flags);
  if (result) *result = e;
  if (e != err::kOk) fs.Reset();
  return fs;
}

std::u16string CurrentPath(IFileSystem* fs) {
  // Zeroed, so a call that writes nothing yields an empty path.
  char16_t buf[kPathWorkChars] = {};
  fs->GetCurrentPath(buf, kPathWorkChars);
  return buf;
}

}  // namespace qv::test
