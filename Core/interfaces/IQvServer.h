// The interface of a component server and its class table.
#pragma once

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/ServicePointers.h"

namespace qv {

struct IQvClassSink;

constexpr ClassId kIidServer = 0xe72f711df834038eULL;

// Init record: the kernel hands a server its service pointers and learns its identity.
struct QvServerInitInfo {
  std::uint32_t version;
  std::uint32_t reserved;
  ClassId serverId;               // out
  const char16_t* name;           // out: static text owned by the server
  std::uint32_t serverFlags;      // out: 1 for the core server
  IQvObject* resourceLibrary;     // out, optional
  IQvObject* moduleHandle;        // in: the module of a server loaded from a file
  QvServicePointers services;     // in
};

using CreateFunction = void (*)(IComponentInfo** out);

// One row of a server's class table; the table ends with a zero class id.
struct ServerClassRow {
  ClassId classId;
  CreateFunction create;
  std::uint32_t reserved;
};

struct IQvServer : IQvObject {
  static constexpr ClassId kIid = kIidServer;
  virtual ErrorCode Init(QvServerInitInfo* info) = 0;
  virtual void ReleaseStatics() = 0;
  virtual ErrorCode CanUnload(std::int32_t* live) = 0;
  virtual void EnumClasses(IQvClassSink* sink) = 0;
  virtual ErrorCode CreateObject(ClassId classId, IComponentInfo** out) = 0;
  virtual ErrorCode HasClass(ClassId classId) = 0;
};

}  // namespace qv
