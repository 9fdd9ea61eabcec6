#include "fs/FsTestSupport.h"

#include <unistd.h>

#include "Core/fs/FileSystem.h"
#include "Core/fs/LocalFileSubsystem.h"
#include "Core/storage/DynamicArray.h"
#include "Core/storage/LocalFile.h"
#include "Core/storage/MemoryFile.h"
#include "Core/storage/RecordList.h"
#include "Core/text/StringTable.h"
#include "Core/text/TextCodec.h"
#include "fs/MemDriver.h"
#include "support/TableServer.h"
#include "support/TestKernel.h"

namespace qv::test {

namespace {

constexpr ServerClassRow kClasses[] = {
    {kClsidFileSystem, CreateFileSystem, 0},
    {kClsidLocalFileSubsystem, CreateLocalFileSubsystem, 0},
    {kClsMemProtocol, CreateMemProtocol, 0},
    {kClsMemLibrary, CreateMemLibrary, 0},
    {kIidStringTable, CreateStringTable, 0},
    {kClsTextCodec, CreateTextCodec, 0},
    {kClsDynamicArray, CreateDynamicArray, 0},
    {kClsMemoryFile, CreateMemoryFile, 0},
    {kClsLocalFile, CreateLocalFile, 0},
    {kClsRecordList, CreateRecordList, 0},
};

}  // namespace

QvKernel& FsKernel() {
  static QvKernel* kernel = [] {
    static TableServer server(kClasses, 0x7e57000000000000ULL, u"File-system test server");
    char cwd[4096];
    const std::u16string here = getcwd(cwd, sizeof cwd) ? NativeToVfs(cwd) : std::u16string();
    return NewLinkedKernel(&server, here.c_str());
  }();
  return *kernel;
}

QvPtr<IFileSystem> OpenFs(AccessMode mode, const std::u16string& path, std::int32_t flags, ErrorCode* result) {
  QvPtr<IFileSystem> fs;
  FsKernel().CreateInstance(fs.OutVoid(), kClsidFileSystem, kIidFileSystem);
  if (!fs) return fs;
  ErrorCode e = fs->Open(mode, path.c_str(), flags);
  if (result) *result = e;
  if (e != err::kOk) fs.Reset();
  return fs;
}

std::u16string CurrentPath(IFileSystem* fs) {
  char16_t buf[kPathWorkChars] = {};
  fs->GetCurrentPath(buf, kPathWorkChars);
  return buf;
}

}  // namespace qv::test
