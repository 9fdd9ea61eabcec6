// Kernel start-up: the steps from the entry's record to a started kernel.
#include "Core/kernel/Startup.h"
#include "Core/base/QvObject.h"

#include "Core/base/QvHeap.h"
#include "Core/interfaces/IConfigCache.h"
#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/ILanguageManager.h"
#include "Core/interfaces/ILocale.h"
#include "Core/interfaces/IPathService.h"
#include "Core/interfaces/IStreams.h"
#include "Core/interfaces/IStringTable.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/kernel/CoreServer.h"
#include "Core/kernel/QvKernel.h"
#include "Core/kernel/ServiceTable.h"
#include "Core/platform/BoundedCopy.h"
#include "Core/platform/NativeText.h"
#include "Core/platform/PlatformLayer.h"

namespace qv {

namespace {

// Also passed as the capacity of the directory buffers in platform_, so it must not exceed their
// declared size.
constexpr std::int32_t kPathChars = 1024;
constexpr ClassId kClsThreadManager = 0x5c94caa6518608f5ULL;

// The 8-bit fields hold native texts, which cross the OS boundary as UTF-8.
std::u16string Wide(const char16_t* wide, const char* narrow) {
  if (wide) return wide;
  if (!narrow) return {};
  std::u16string text(static_cast<std::size_t>(NativeText::Utf16Length(narrow)), u'\0');
  if (NativeText::FromUtf8(text.data(), static_cast<std::int32_t>(text.size()), narrow) != err::kOk) return {};
  // The string was sized from the measured length, so it is cut at the first null to make its size
  // agree with its text.
  text.resize(TextLength(text.c_str()));
  return text;
}

// `path` must not be null: it is returned unchanged when there is no path service or the stripping
// fails.
std::u16string StripTrailing(IPathService* paths, const char16_t* path) {
  char16_t buf[kPathChars];
  if (!paths || paths->StripTrailingSlashes(buf, kPathChars, path) != err::kOk) return path;
  return buf;
}

// Loads every language file of the core server's built-in library.
ErrorCode LoadBuiltInLanguages(QvKernel& kernel) {
  IFileSystem* library = nullptr;
  const ErrorCode rc = kernel.OpenClassResources(kClsMemoryFile, &library);
  if (rc) return rc;
  // Takes over the reference just handed out, so each later return releases the library; the calls
  // below keep using the raw pointer while `held` lives.
  QvPtr<IFileSystem> held = QvPtr<IFileSystem>::Adopt(library);
  QvPtr<ILanguageManager> languages;
  CreateThroughCoreServer(kClsLanguageManager, kIidLanguageManager, languages.OutVoid());
  IPathService* paths = Services().paths;
  // Languages are optional. Only a library that cannot be opened is an error; a missing manager,
  // path service or listing still ends in success.
  if (!languages || !paths) return err::kOk;
  const ListQuery query{kVersion100, listflags::kFiles | listflags::kRecurse | listflags::kAllDirectories,
                        u"*.lng", nullptr, nullptr};
  QvPtr<IDirListing> listing;
  if (library->List(listing.Out(), &query) != err::kOk || !listing) return err::kOk;
  char16_t name[kPathChars];
  char16_t dir[kPathChars];
  char16_t path[kPathChars];
  // A file whose path cannot be composed or that does not load is passed over, and the listing
  // goes on.
  while (listing->NextName(name, kPathChars, dir, kPathChars) == err::kOk) {
    if (paths->Compose(path, kPathChars, name, dir, nullptr) == err::kOk) languages->LoadFile(library, path);
  }
  // The user's language becomes the primary one.
  QvPtr<ILocaleSettings> settings;
  kernel.CreateInstance(settings.OutVoid(), kClsLocaleSettings, kIidLocaleSettings);
  char16_t code[kPathChars] = u"";
  // Without settings or a language code, SetLanguage is not called and the manager keeps the order
  // it has.
  if (settings && settings->GetString(localeitem::kLanguageStd, code, kPathChars) == err::kOk)
    languages->SetLanguage(0, code);
  return err::kOk;
}

}  // namespace

// Every field is reset first because the same static object is used again when the framework is
// started after a shutdown. Once phase 1 has begun, an error return goes through Destroy(0), so
// the caller has only the heaps and the service pointer left to undo.
ErrorCode QvKernel::Startup(const QvStartupInfo* info) {
  servers_.clear();
  registry_.clear();
  subscriptions_.clear();
  subscriptionHint_ = 0;
  subscriptionsInUse_ = 0;
  registering_ = -1;
  runningApp_ = 0;
  showHidden_ = false;
  if (strings_) strings_->Clear();
  texts_ = TextHandles{};
  programSection_ = ProgramSection{};
  coreRegistered_ = false;
  started_ = false;
  root_ = nullptr;
  config_ = nullptr;
  platform_ = PlatformInfo{};
  platform_.version = kVersion100;

  // The two paths may come as 16-bit or 8-bit text, the name and description only as 16-bit. This
  // is tested before any service starts, so the return needs no undoing.
  if ((!info->appDir && !info->appDirA) || (!info->programFile && !info->programFileA) || !info->appName ||
      !info->appDescription)
    return err::kInvalidArg;

  PlatformLayer::FillPlatformInfo(&platform_);
  if ((platform_.endianFlags & 3) != 1)
    PlatformLayer::FatalBox(
        u"Binary file were compiled for using little endians (x86).\n\nBig endians were detected. Uncontinuable "
        u"exception.");

  CoreServer& core = CoreServer::Instance();
  // Phase 1 can run before any class is registered, because NotifyServices goes straight to the
  // core server.
  NotifyServices(1, true);

  const std::u16string programFile = Wide(info->programFile, info->programFileA);
  LinkedServerRecord coreRecord{kVersion100, &core, programFile.c_str(), 0};
  // A core server that cannot be registered leaves no class to create: say so
  // rather than failing later on a missing file system.
  ErrorCode result = RegisterLinkedServer(&coreRecord);
  if (result) {
    Destroy(0);
    return result;
  }
  // The server list was emptied above, so the core server now has slot 0. The resource mount, the
  // later test of servers_[0] and the unload order in Destroy all depend on that.
  coreRegistered_ = true;
  MountServerResources(0);

  // These classes can be created only now that the core server is registered. Nothing below tests
  // root_ or config_ for null, so both must exist from here on; Destroy releases them.
  if (CreateInstance(reinterpret_cast<void**>(&root_), kClsidFileSystem, kIidFileSystem) != err::kOk || !root_ ||
      CreateInstance(reinterpret_cast<void**>(&config_), kClsConfigCache, kIidConfigCache) != err::kOk || !config_)
    PlatformLayer::FatalBox(u"Quarvel binary files are corrupted.");

  IPathService* paths = Services().paths;
  // The stripped text is a separate string, so copying it back never reads from the buffer being
  // written.
  const std::u16string current = StripTrailing(paths, platform_.currentDir);
  BoundedCopy(platform_.currentDir, kPathChars, current.c_str());
  const std::u16string temp = StripTrailing(paths, platform_.tempDir);
  BoundedCopy(platform_.tempDir, kPathChars, temp.c_str());

  KernelTexts texts;
  char16_t framework[kPathChars];
  // A directory that cannot be converted leaves the framework form empty; the start-up goes on.
  // The same buffer is used again for the program's directory below.
  if (PlatformLayer::NativeToFrameworkPath(framework, kPathChars, platform_.currentDir) == err::kOk)
    texts.currentDirFramework = framework;
  root_->Open(access::kRead, u"", 0);

  texts.appDirNative = Wide(info->appDir, info->appDirA);
  if (PlatformLayer::NativeToFrameworkPath(framework, kPathChars, texts.appDirNative.c_str()) == err::kOk)
    texts.appDirFramework = StripTrailing(paths, framework);
  texts.appName = info->appName;
  texts.appDescription = info->appDescription;
  texts.commandLine = Wide(info->commandLine, info->commandLineA);
  KeepTexts(texts);

  // A failure here is held, not returned at once: the thread manager and phase 2 still run, the
  // languages are skipped, and the test further down then undoes everything through Destroy(0).
  result = config_->Init(info->startupFlags);

  // The thread manager keeps itself and wraps this thread as the main thread.
  IQvObject* threads = nullptr;
  if (CreateInstance(reinterpret_cast<void**>(&threads), kClsThreadManager, 0) == err::kOk && threads)
    threads->Release();

  // Phase 2 comes after the registry, file system and settings objects exist, unlike phase 1,
  // which runs without them.
  NotifyServices(2, true);

  // A program without the built-in library (it is embedded by the build)
  // has no language files to load; language keys then stand for themselves.
  if (!result && servers_[0].resources) result = LoadBuiltInLanguages(*this);
  if (result) {
    Destroy(0);
    return result;
  }
  started_ = true;
  return err::kOk;
}

ErrorCode QvStartup(QvStartupInfo* info) {
  if (!info) return err::kInvalidArg;
  QvServicePointers& services = Services();
  // The kernel pointer serves as the started mark. It is set before the start-up runs and cleared
  // again on failure, so a failed start can be tried again.
  if (services.kernel) return RecordError(err::kAlreadyStarted);
  QvKernel& kernel = QvKernel::Instance();
  services.kernel = &kernel;
  SetSuccessRecorder(&kernel, &QvKernel::RecordSuccess);
  ErrorCode rc = StartHeaps();
  if (!rc) rc = kernel.Startup(info);
  if (rc) {
    StopHeaps();
    services.kernel = nullptr;
    return rc;
  }
  // What the started kernel keeps alive does not make the core module busy.
  const ModuleBook& book = Book(Module::Core);
  // The count is taken after Startup has succeeded, so that it includes what the kernel now holds.
  // With 14 live objects of which 4 are static, 10 is recorded.
  CoreServer::SetKernelHeldObjects(book.Live() - book.StaticCount());

  // The outputs are written only on success; a failed start leaves them as the caller set them.
  // `kernel` and `control` are the same object, and no reference is added for either here.
  info->kernel = &kernel;
  info->control = &kernel;
  info->strings = services.strings;
  info->memory = services.memory;
  info->sort = services.sort;
  info->streams = services.streams;
  info->math = services.math;
  info->time = services.time;
  info->paths = services.paths;
  info->cipher = services.cipher;
  info->shutdown = QvShutdown;
  return RecordError(err::kOk);
}

}  // namespace qv
