// The application module's component server: the class table of the
// assembler's classes and the module's live-object bookkeeping. One static
// object for the life of the process, registered by the entry as a linked server.
#pragma once

#include <span>

#include "Core/base/ModuleBook.h"
#include "Core/base/QvObject.h"
#include "Core/interfaces/IQvServer.h"

namespace qv {
struct IQvKernel;
}

namespace kroma {

class AppServer final : public qv::QvObject<AppServer, qv::Module::App, qv::IQvServer> {
 public:
  static constexpr qv::ComponentDescription kDescription{.classId = qv::kIidServer};
  static constexpr qv::ClassId kServerId = 0xf63e600c88248267ULL;
  static constexpr const char16_t* kName = u"6510 family cross-assembler";

  static AppServer& Instance();
  static std::span<const qv::ServerClassRow> ClassTable();

  static void IncObjectCount() { qv::Book(qv::Module::App).Inc(); }
  static void DecObjectCount() { qv::Book(qv::Module::App).Dec(); }
  static void AddStaticObject(qv::IQvObject* object) { qv::Book(qv::Module::App).AddStaticObject(object); }
  // Stores the kernel pointer into `holder` with a reference of its own (when set).
  static qv::IQvKernel* GetKernel(qv::IQvKernel** holder);

  qv::ErrorCode Init(qv::QvServerInitInfo* info) override;
  void ReleaseStatics() override;
  qv::ErrorCode CanUnload(std::int32_t* live) override;
  void EnumClasses(qv::IQvClassSink* sink) override;
  qv::ErrorCode CreateObject(qv::ClassId classId, qv::IComponentInfo** out) override;
  qv::ErrorCode HasClass(qv::ClassId classId) override;

  // Server objects answer Supports only for the server interface.
  bool SupportsInterface(qv::ClassId iid) const { return iid == qv::kIidServer; }

  AppServer() = default;
};

}  // namespace kroma
