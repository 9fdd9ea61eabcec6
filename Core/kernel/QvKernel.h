// The kernel object: server table, class registry, event subscriptions,
// per-thread errors, directories and platform queries. One static object in
// the program; tests may make their own and publish it in Services().
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/platform/PlatformLayer.h"

namespace qv {

// One component server known to the kernel; an entry whose id is 0 is free.
struct ServerEntry {
  ClassId serverId = 0;
  TimeValue fileTime = 0;    // of the module file when loaded; 0 for linked servers
  IQvServer* server = nullptr;  // the entry holds one reference
  std::u16string name;
  std::u16string path;       // the file that contains the server (native)
  std::uint32_t serverFlags = 0;
  std::uint32_t runFlags = 0;
  std::uint32_t linked = 0;  // linked servers are unloaded only with force
  IQvObject* module = nullptr;     // the loaded module of a server from a file
  IQvObject* resources = nullptr;  // the server's resource library
};

// One registered class. The owning server is named by its index in the
// server table, which stays valid when the table grows.
struct ClassEntry {
  ClassId classId = 0;  // 0: free entry
  ClassId category = 0;
  std::int32_t server = -1;
  std::int32_t extra1 = 0;
  std::uint32_t hidden = 0;
  std::int32_t extra2 = 0;
  std::uint32_t version = 0;
  // Each text ends at a terminator. A class described from its constant
  // description keeps views of that description's texts; any other keeps
  // them in `owned`, whose block stays put when the registry grows.
  std::u16string_view name;
  std::u16string_view properties;
  std::u16string_view info;
  std::u16string_view copyright;
  std::unique_ptr<char16_t[]> owned;
};

struct EventSubscription {
  ClassId classId = 0;
  IComponentInfo* object = nullptr;
  std::int32_t kind = 0;  // 0: free entry
  EventCallback callback = nullptr;
  std::uintptr_t user = 0;
};

// The texts start-up keeps for the run.
struct KernelTexts {
  std::u16string appName;
  std::u16string appDescription;
  std::u16string commandLine;
  std::u16string appDirNative;
  std::u16string appDirFramework;
  std::u16string currentDirFramework;
};

class QvKernel : public QvObject<QvKernel, Module::Core, IQvKernelControl, IQvKernel, IQvClassSink,
                                 ICommandLineProvider> {
 public:
  static constexpr ComponentDescription kDescription{.classId = kClsKernel, .version = 0x200};

  static constexpr std::int32_t kServerTableStep = 16;
  static constexpr std::int32_t kRegistryStep = 64;
  static constexpr std::int32_t kFirstSubscriptions = 32;

  QvKernel();
  // The program's kernel.
  static QvKernel& Instance();

  // Only IQvKernel and ICommandLineProvider are answered; the control
  // interface and the class sink are handed out directly.
  void* FindInterface(ClassId iid);
  bool SupportsInterface(ClassId iid) const;

  // --- IQvKernelControl
  std::int32_t RunApplication() override;
  ErrorCode CanShutdown() override;
  std::int32_t CountBusyServers() override;
  ErrorCode LoadServerFile(const char16_t* path) override;
  ErrorCode LoadServersByMask(const char16_t* list) override;
  ErrorCode RegisterLinkedServer(LinkedServerRecord* record) override;
  ErrorCode FlushConfig() override;

  // --- IQvKernel
  std::uint32_t GetState() override;
  ClassId GetPlatformId(std::int32_t* osKind) override;
  std::uint32_t GetPlatformFlags() override;
  ErrorCode GetOsName(char16_t* buf, std::int32_t chars) override;
  ErrorCode GetOsId(char16_t* buf, std::int32_t chars) override;
  ClassId GetCpuInfo(std::int32_t* capabilities) override;
  std::uint32_t GetEndianFlags() override;
  ErrorCode GetCpuName(char16_t* buf, std::int32_t chars) override;
  ErrorCode GetCpuId(char16_t* buf, std::int32_t chars) override;

  ErrorCode SubscribeClass(std::int32_t kind, ClassId classId, std::uintptr_t user,
                           EventCallback callback) override;
  ErrorCode SubscribeObject(std::int32_t kind, IComponentInfo* object, std::uintptr_t user,
                            EventCallback callback) override;
  ErrorCode Unsubscribe(IComponentInfo* object, std::uintptr_t user, EventCallback callback) override;
  void RaiseEvent(std::int32_t kind, IComponentInfo* object, ClassId classId) override;

  ErrorCode GetAppDir(char16_t* buf, std::int32_t chars, bool native) override;
  ErrorCode GetCurrentDir(char16_t* buf, std::int32_t chars, bool native) override;
  ErrorCode GetDocumentsDir(char16_t* buf, std::int32_t chars, bool native) override;
  ErrorCode GetAppDataDir(char16_t* buf, std::int32_t chars, bool native) override;
  ErrorCode GetTempPath(char16_t* buf, std::int32_t chars, bool unique, bool native) override;
  ErrorCode GetUserName(char16_t* buf, std::int32_t chars) override;
  void Exit(std::int32_t code) override;
  void Reserved() override;
  std::int32_t GetEnv(const char16_t* name, char16_t* buf, std::int32_t chars) override;
  ErrorCode SetEnv(const char16_t* name, const char16_t* value) override;

  MsgBoxResult MessageBox(const char16_t* text, const char16_t* caption, MsgBoxFlags flags) override;
  MsgBoxResult MessageBoxF(const char16_t* format, const char16_t* caption, MsgBoxFlags flags, ...) override;
  MsgBoxResult DebugMessageV(const char16_t* file, std::int32_t line, const char16_t* date, char16_t kind,
                             const char16_t* format, va_list args) override;
  MsgBoxResult DebugMessage(const char16_t* file, std::int32_t line, const char16_t* date, char16_t kind,
                            const char16_t* format, ...) override;
  std::int32_t TraceV(const char16_t* file, std::int32_t line, const char16_t* date, char16_t kind,
                      const char16_t* format, va_list args) override;
  std::int32_t Trace(const char16_t* file, std::int32_t line, const char16_t* date, char16_t kind,
                     const char16_t* format, ...) override;

  ErrorCode SetErrorF(ErrorCode code, ...) override;
  ErrorCode GetError(char16_t* buf, std::int32_t chars, std::int32_t depth) override;
  ErrorCode SetErrorV(ErrorCode code, va_list args) override;
  // SetErrorV(0): success recorded on the calling thread.
  static void RecordSuccess();
  ErrorCode FormatErrorF(char16_t* buf, std::int32_t chars, ErrorCode code, ...) override;
  ErrorCode FormatErrorV(char16_t* buf, std::int32_t chars, ErrorCode code, va_list args) override;
  std::int32_t SuspendErrors() override;
  std::int32_t ResumeErrors() override;

  ErrorCode DumpObject(IQvObject* object, std::int32_t a, std::int32_t b, IDumpLog* log, const char16_t* file,
                       std::int32_t line, const char16_t* date) override;
  ErrorCode DumpServer(ClassId classId, std::int32_t ignored, IDumpLog* log, const char16_t* file,
                       std::int32_t line, const char16_t* date) override;

  ErrorCode GetConfig(ClassId classId, IConfigCache** out) override;
  ErrorCode WaitLoop(IQvLoopCondition* condition) override;

  ErrorCode OpenClassResources(ClassId classId, IFileSystem** out) override;
  ErrorCode OpenAppDirLib(std::int32_t mode, IFileSystem** out) override;
  ErrorCode OpenDocumentsLib(std::int32_t mode, IFileSystem** out) override;
  ErrorCode OpenAppDataLib(std::int32_t mode, IFileSystem** out) override;

  ClassId EnumClasses(ClassId category, std::int32_t index) override;
  ClassId GetClassCategory(ClassId classId) override;
  std::uint32_t GetClassVersion(ClassId classId) override;
  ErrorCode GetClassName(ClassId classId, char16_t* buf, std::int32_t chars) override;
  ErrorCode GetClassInfo(ClassId classId, char16_t* buf, std::int32_t chars) override;
  ErrorCode GetClassCopyright(ClassId classId, char16_t* buf, std::int32_t chars) override;
  std::int32_t GetClassExtra1(ClassId classId) override;
  std::int32_t GetClassExtra2(ClassId classId) override;
  ErrorCode GetClassProperty(ClassId classId, std::int32_t index, const char16_t* key, char16_t* value,
                             std::int32_t valueChars, char16_t* keyBuf, std::int32_t keyChars) override;
  ErrorCode CreateByCategory(void** out, ClassId category, std::int32_t index, ClassId iid) override;
  ErrorCode CreateInstance(void** out, ClassId classId, ClassId iid) override;
  ErrorCode CreateDescriptor(IComponentInfo** out, ClassId classId) override;
  ErrorCode GetServerPath(ClassId classId, char16_t* buf, std::int32_t chars, bool native) override;
  ErrorCode GetServerDir(ClassId classId, char16_t* buf, std::int32_t chars, bool native) override;
  ErrorCode GetServerResourceFile(ClassId classId, char16_t* buf, std::int32_t chars, bool native) override;

  // --- IQvClassSink
  void AddClass(IComponentInfo* descriptor) override;

  // --- ICommandLineProvider
  const char16_t* GetCommandLine(const char16_t** out) override;

  // Start-up state: the platform record and the texts kept for the run.
  PlatformInfo& Platform() { return platform_; }
  // Keeps the texts of the run in the kernel's string table.
  void KeepTexts(const KernelTexts& texts);

  // Table inspection.
  const std::vector<ServerEntry>& Servers() const { return servers_; }
  const std::vector<ClassEntry>& Registry() const { return registry_; }
  const std::vector<EventSubscription>& Subscriptions() const { return subscriptions_; }
  // Unloads entry `index` (force: even a linked or busy server).
  ErrorCode UnloadServer(std::int32_t index, bool force);
  // Gives entry `index` its resource library when it has none yet: the
  // program's built-in library for a linked server, the section "qvrsrc" of
  // its module for a server loaded from a file.
  void MountServerResources(std::int32_t index);

  // Start-up from the entry's record (Startup.cpp) and the kernel's part of
  // shutdown (Shutdown.cpp); a failed start-up has already shut down.
  ErrorCode Startup(const QvStartupInfo* info);
  void Destroy(std::uint32_t flags);
  bool Started() const { return started_; }

 private:
  std::int32_t TakeServerEntry();
  ErrorCode InitServer(std::int32_t index);
  void RegisterServerClasses(std::int32_t index);
  ErrorCode LoadServerModule(std::int32_t index);
  // The "Server conflict" box: the two entries and the outcome's language key.
  void ShowServerConflict(const ServerEntry& fresh, const ServerEntry& old, const char16_t* outcomeKey);
  // Clears every class entry that server entry `index` registered.
  void RemoveServerClasses(std::int32_t index);
  std::int32_t TakeRegistryEntry();
  const ClassEntry* FindClass(ClassId classId) const;
  ErrorCode CopyClassText(ClassId classId, char16_t* buf, std::int32_t chars,
                          std::u16string_view ClassEntry::*text);
  ErrorCode OpenDirLib(ErrorCode (QvKernel::*dir)(char16_t*, std::int32_t, bool), std::int32_t mode,
                       IFileSystem** out);
  std::int32_t TakeSubscription();
  ErrorCode CopyPath(const char16_t* nativePath, char16_t* buf, std::int32_t chars, bool native);

  PlatformInfo platform_{};
  // The kernel's string table holds every text it keeps; these are the handles.
  IStringTable* strings_ = nullptr;
  struct TextHandles {
    std::int32_t appName = -1;
    std::int32_t appDescription = -1;
    std::int32_t commandLine = -1;
    std::int32_t appDirNative = -1;
    std::int32_t appDirFramework = -1;
    std::int32_t currentDirFramework = -1;
  } texts_;
  const char16_t* Text(std::int32_t handle) const;
  std::int32_t registering_ = -1;  // the server entry whose classes are being registered
  ClassId runningApp_ = 0;
  bool showHidden_ = false;
  std::vector<ServerEntry> servers_;
  std::vector<ClassEntry> registry_;
  std::size_t registryTaken_ = 0;  // the entries below this index are all in use
  std::vector<EventSubscription> subscriptions_;
  std::int32_t subscriptionHint_ = 0;
  std::int32_t subscriptionsInUse_ = 0;
  // The program file last searched for its built-in library, and what was
  // found: the linked servers share that file, which is searched once.
  struct ProgramSection {
    std::u16string file;
    void* data = nullptr;
    std::int32_t size = 0;
    bool searched = false;
  } programSection_;
  bool coreRegistered_ = false;
  bool started_ = false;
  IFileSystem* root_ = nullptr;  // the root file system, open for the run
  IConfigCache* config_ = nullptr;
};

}  // namespace qv
