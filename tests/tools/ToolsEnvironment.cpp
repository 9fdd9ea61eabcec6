/*
 * Brings up the runtime that the tool tests need, once, before the first test runs. SetUp starts
 * the heaps, threads and text services, then makes a kernel and registers a TestServer with it.
 * The server answers requests for a class id by searching the table kClasses, so a class that a
 * test needs through the kernel must have a row there. Nothing is torn down afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Core/base/QvHeap.h"
#include "Core/base/QvObject.h"
#include "Core/fs/FileSystem.h"
#include "Core/fs/LocalFileSubsystem.h"
#include "Core/interfaces/IQvServer.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/kernel/QvKernel.h"
#include "Core/platform/PlatformLayer.h"
#include "Core/storage/DynamicArray.h"
#include "Core/storage/LocalFile.h"
#include "Core/storage/MemoryFile.h"
#include "Core/storage/RecordList.h"
#include "Core/text/CharsetService.h"
#include "Core/text/StringService.h"
#include "Core/text/StringTable.h"
#include "Core/text/TextCodec.h"

namespace qv {
namespace {

// The classes the file system and the text codec create by class id.
constexpr ServerClassRow kClasses[] = {
    {kClsidFileSystem, CreateFileSystem, 0},   {kClsidLocalFileSubsystem, CreateLocalFileSubsystem, 0},
    {kIidStringTable, CreateStringTable, 0},   {kClsTextCodec, CreateTextCodec, 0},
    {kClsDynamicArray, CreateDynamicArray, 0}, {kClsMemoryFile, CreateMemoryFile, 0},
    {kClsLocalFile, CreateLocalFile, 0},       {kClsRecordList, CreateRecordList, 0},
};

class TestServer : public QvObject<TestServer, Module::App, IQvServer> {
 public:
  static constexpr ComponentDescription kDescription{.classId = kIidServer};
  ErrorCode Init(QvServerInitInfo* info) override {
    info->serverId = 0x7e57000000000001ULL;
    info->name = u"Tools test server";
    info->serverFlags = 0;
    return 0;
  }
  void ReleaseStatics() override {}
  // The count is optional and always reported as 0, so this server never gives a live object as a
  // reason to stay loaded.
  ErrorCode CanUnload(std::int32_t* live) override {
    if (live) *live = 0;
    return 0;
  }
  void EnumClasses(IQvClassSink* sink) override {
    for (const ServerClassRow& row : kClasses) {
      // A class is described by a real object of it: one is made, shown to the sink and released.
      // A class whose object cannot be made is skipped, and the rest are still listed.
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
        // The row was found, so a null result here can only mean that creation failed. An id
        // without a row gives kNotFound instead.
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

// Heaps, text services and a kernel whose registry holds the file-system classes.
class ToolsStarted : public ::testing::Environment {
 public:
  void SetUp() override {
    StartHeaps();
    PlatformLayer::InitThreads();
    TheCharsetService().Start(1);
    // The string service gets its charset service before its own Start, and the charset service is
    // already running by then.
    TheStringService().BindCharset(&TheCharsetService());
    TheStringService().Start(1);
    auto* kernel = new QvKernel();
    Services().kernel = kernel;
    KernelTexts texts;
    texts.appName = u"kroma";
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) {
      const std::string native = cwd;
      // The native path is absolute and keeps its leading slash, so "/work/x" becomes
      // "//local/work/x". If getcwd fails, both directory texts stay empty.
      texts.currentDirFramework = u"//local" + std::u16string(native.begin(), native.end());
    }
    texts.appDirFramework = texts.currentDirFramework;
    kernel->KeepTexts(texts);
    // Static, because the record passes on its address and the server must outlive SetUp.
    static TestServer server;
    LinkedServerRecord record{kVersion100, &server, u"/proc/self/exe", 0};
    kernel->RegisterLinkedServer(&record);
  }
};
::testing::Environment* const g_tools = ::testing::AddGlobalTestEnvironment(new ToolsStarted);

}  // namespace
}  // namespace qv
