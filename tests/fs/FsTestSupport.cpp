#include "fs/FsTestSupport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Core/base/IQvServer.h"
#include "Core/base/QvHeap.h"
#include "Core/fs/FileSystem.h"
#include "Core/fs/LocalFileSubsystem.h"
#include "Core/storage/DynamicArray.h"
#include "Core/storage/LocalFile.h"
#include "Core/storage/MemoryFile.h"
#include "Core/storage/RecordList.h"
#include "Core/text/CharsetService.h"
#include "Core/text/StringService.h"
#include "Core/text/StringTable.h"
#include "Core/text/TextCodec.h"
#include "fs/MemDriver.h"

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

// The linked server of the test program: the classes the file system uses.
class TestServer : public QvObject<TestServer, Module::App, IQvServer> {
 public:
  static constexpr ComponentDescription kDescription{.classId = kIidServer};
  ErrorCode Init(QvServerInitInfo* info) override {
    info->serverId = 0x7e57000000000000ULL;
    info->name = u"File-system test server";
    info->serverFlags = 0;
    return 0;
  }
  void ReleaseStatics() override {}
  ErrorCode CanUnload(std::int32_t* live) override {
    if (live) *live = 0;
    return 0;
  }
  void EnumClasses(IQvClassSink* sink) override {
    for (const ServerClassRow& row : kClasses) {
      IComponentInfo* d = nullptr;
      row.create(&d);
      if (!d) continue;
      sink->AddClass(d);
      d->Release();
    }
  }
  ErrorCode CreateObject(ClassId classId, IComponentInfo** out) override {
    *out = nullptr;
    for (const ServerClassRow& row : kClasses)
      if (row.classId == classId) {
        row.create(out);
        return *out ? err::kOk : err::kOutOfMemory;
      }
    return err::kNotFound;
  }
  ErrorCode HasClass(ClassId classId) override {
    for (const ServerClassRow& row : kClasses)
      if (row.classId == classId) return err::kOk;
    return err::kNotFound;
  }
};

std::u16string NativeToVfs(const std::string& native) { return u"//local" + Widen(native); }

void RemoveTree(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

QvKernel& FsKernel() {
  static QvKernel* kernel = [] {
    StartHeaps();
    PlatformLayer::InitThreads();
    TheCharsetService().Start(1);
    TheStringService().Start(1);
    auto* k = new QvKernel();
    Services().kernel = k;
    char cwd[4096];
    KernelTexts texts;
    texts.appName = u"kroma";
    if (getcwd(cwd, sizeof cwd)) texts.currentDirFramework = NativeToVfs(cwd);
    texts.appDirFramework = texts.currentDirFramework;
    k->KeepTexts(texts);
    static TestServer server;
    LinkedServerRecord record{kVersion100, &server, u"/proc/self/exe", 0};
    k->RegisterLinkedServer(&record);
    return k;
  }();
  return *kernel;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kroma-fs-XXXXXX";
  char* made = mkdtemp(pattern.data());
  native_ = made ? made : "";
  // Resolve links (such as /tmp -> /private/tmp) so that native paths compare.
  char resolved[4096];
  if (!native_.empty() && realpath(native_.c_str(), resolved)) native_ = resolved;
}

TempDir::~TempDir() {
  if (!native_.empty()) RemoveTree(native_);
}

std::u16string TempDir::Vfs() const { return NativeToVfs(native_); }

void TempDir::WriteFile(const std::string& relative, const std::string& content) const {
  std::ofstream out(native_ + "/" + relative, std::ios::binary);
  out << content;
}

std::string TempDir::ReadFile(const std::string& relative) const {
  std::ifstream in(native_ + "/" + relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDir::Exists(const std::string& relative) const {
  struct stat st {};
  return stat((native_ + "/" + relative).c_str(), &st) == 0;
}

void TempDir::MakeDir(const std::string& relative) const { mkdir((native_ + "/" + relative).c_str(), 0755); }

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

std::string StreamText(ISeekStream* stream) {
  std::string data(static_cast<std::size_t>(stream->GetSize()), '\0');
  stream->Seek(0, seek::kStart);
  std::int32_t got = 0;
  if (!data.empty()) stream->Read(data.data(), static_cast<std::int32_t>(data.size()), &got);
  data.resize(static_cast<std::size_t>(got));
  return data;
}

QvPtr<ISeekStream> TextStream(const std::string& text) {
  MemoryFile* file = NewObject<MemoryFile>();
  file->Create();
  if (!text.empty()) file->Write(text.data(), static_cast<std::int32_t>(text.size()), nullptr);
  file->Seek(0, seek::kStart);
  return QvPtr<ISeekStream>::Adopt(file);
}

}  // namespace qv::test
