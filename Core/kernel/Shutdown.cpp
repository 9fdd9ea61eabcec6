// Kernel shutdown (`qvpDestroy`) and the entry's QvShutdown.
#include "Core/base/QvHeap.h"
#include "Core/interfaces/IConfigCache.h"
#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/IStringService.h"
#include "Core/interfaces/IStringTable.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/kernel/CoreServer.h"
#include "Core/kernel/QvKernel.h"
#include "Core/kernel/ServiceTable.h"
#include "Core/kernel/Startup.h"
#include "Core/platform/PlatformLayer.h"

namespace qv {

namespace {

constexpr std::int32_t kReportChars = 2048;
constexpr const char16_t* kSourceName = u"Core/kernel/Shutdown.cpp";
constexpr const char16_t* kBuildStamp = u"" __DATE__ " " __TIME__;

}  // namespace

// Also the undo path of a failed Startup, called with flags 0, so each pointer is tested before
// use and the tables may be empty. The order mirrors Startup: phase 2 stops first, while servers,
// file system and settings still exist, and phase 1 stops last.
void QvKernel::Destroy(std::uint32_t flags) {
  NotifyServices(2, false);
  CountBusyServers();
  if (CanShutdown() != err::kOk) {
    IStringService* strings = Services().strings;
    bool reported = false;
    for (const ServerEntry& entry : servers_) {
      std::int32_t lockCount = 0;
      if (!entry.server || entry.server->CanUnload(&lockCount) == err::kOk) continue;
      reported = true;
      char16_t text[kReportChars] = u"";
      if (strings)
        strings->FormatMessage(text, kReportChars,
                               u"Server can't be unloaded, some components still using it. Server will be "
                               u"terminated. It can raise exception. Contact techincal support of program "
                               u"vendor.\n\nName:%1\nPath:%2\nID:%3\nLockCount:%4",
                               u"%s %s %z %d", entry.name.c_str(), entry.path.c_str(), entry.serverId,
                               lockCount);
      Trace(kSourceName, 609, kBuildStamp, u'w', u"qvpDestroy terminating servers:\n%s\n", text);
      // The entry's flags 3 contain bit 2, so the box appears; with flags 0 only the trace above
      // is written.
      if (flags & kShutdownBoxes) MessageBox(text, u"Server unload problem", 0x30);
    }
    // Only the kernel's own count is held: a box would stop an unattended run.
    if (!reported) {
      constexpr const char16_t* kUnknown = u"Unable to find which server is still in use.";
      if (flags & kShutdownBoxes)
        MessageBox(kUnknown, u"Server can't be unloaded, some components still using it. Server will be\n", 0x30);
      else
        Trace(kSourceName, 609, kBuildStamp, u'w', u"qvpDestroy: %s\n", kUnknown);
    }
  }
  started_ = false;
  // Slot 0 is the core server, which Startup registers first. It is left out here and unloaded
  // further down, after the file system, settings and string table have been released.
  for (std::size_t i = 1; i < servers_.size(); ++i) UnloadServer(static_cast<std::int32_t>(i), true);
  if (root_) {
    root_->Close();
    root_->Release();
    root_ = nullptr;
  }
  if (config_) {
    config_->Flush();
    config_->Close();
    config_->Release();
    config_ = nullptr;
  }
  if (strings_) {
    strings_->Release();
    strings_ = nullptr;
  }
  texts_ = TextHandles{};
  CoreServer::Instance().ReleaseStatics();
  if (!servers_.empty()) UnloadServer(0, true);
  registry_.clear();
  // The kernel is a static object and clear() keeps a vector's capacity, so without the shrink the
  // buffers would stay with it until the process ends.
  registry_.shrink_to_fit();
  subscriptions_.clear();
  subscriptions_.shrink_to_fit();
  subscriptionHint_ = 0;
  subscriptionsInUse_ = 0;
  servers_.clear();
  servers_.shrink_to_fit();
  NotifyServices(1, false);
  coreRegistered_ = false;
  PlatformLayer::TeardownThreads();
}

void QvShutdown(std::uint32_t flags) {
  QvServicePointers& services = Services();
  // The service pointer doubles as the mark of a running kernel, so a second call, or one without
  // a successful start, does nothing. The heaps stop only after Destroy, which still releases
  // objects.
  if (!services.kernel) return;
  QvKernel::Instance().Destroy(flags);
  StopHeaps();
  services.kernel = nullptr;
}

}  // namespace qv
