// The core component server: owns the framework's class table and the core
// module's object bookkeeping. One static object for the life of the process.
#pragma once

#include <span>

#include "Core/base/ModuleBook.h"
#include "Core/base/QvObject.h"
#include "Core/interfaces/IQvServer.h"

namespace qv {

struct IQvKernel;

class CoreServer : public QvObject<CoreServer, Module::Core, IQvServer> {
 public:
  static constexpr ComponentDescription kDescription{.classId = kIidServer};
  static constexpr ClassId kServerId = 0x18d08ee21cd59c6aULL;
  static constexpr const char16_t* kName = u"Quarvel component server";
  static constexpr std::uint32_t kServerFlags = 1;

  // Core objects a started kernel keeps alive itself besides the counted
  // permanent ones, so that an otherwise idle core module answers CanUnload
  // with 0. Start-up measures it once it has made what it keeps (live minus
  // permanent objects); before that it is the kernel object and this server.
  static std::int32_t KernelHeldObjects();
  static void SetKernelHeldObjects(std::int32_t count);

  static CoreServer& Instance();
  static std::span<const ServerClassRow> ClassTable();

  static void IncObjectCount() { Book(Module::Core).Inc(); }
  static void DecObjectCount() { Book(Module::Core).Dec(); }
  static void BeginStaticObject() { Book(Module::Core).BeginStaticObject(); }
  static void AddStaticObject(IQvObject* object) { Book(Module::Core).AddStaticObject(object); }
  // Stores the kernel pointer into `holder` with a reference of its own (when set).
  static IQvKernel* GetKernel(IQvKernel** holder);

  ErrorCode Init(QvServerInitInfo* info) override;
  void ReleaseStatics() override;
  ErrorCode CanUnload(std::int32_t* live) override;
  void EnumClasses(IQvClassSink* sink) override;
  ErrorCode CreateObject(ClassId classId, IComponentInfo** out) override;
  ErrorCode HasClass(ClassId classId) override;

  // Server objects answer Supports only for the server interface.
  bool SupportsInterface(ClassId iid) const { return iid == kIidServer; }

  CoreServer() = default;
};

}  // namespace qv
