// A component server of its own, built as a module file for the tests that
// load servers from files. It uses nothing of the framework but its headers,
// as a server made elsewhere would.
#include <atomic>

#include "Core/interfaces/IQvServer.h"
#include "tests/modules/TestServerIds.h"

namespace {

using namespace qv;

std::atomic<int> g_live{0};

// Counts the module's live objects, so the server can tell when it may go.
struct Counted {
  Counted() { ++g_live; }
  ~Counted() { --g_live; }
};

ErrorCode Text(char16_t* buf, std::int32_t chars, const char16_t* text) {
  if (!buf || chars <= 0) return err::kInvalidArg;
  std::int32_t i = 0;
  for (; text[i] && i < chars - 1; ++i) buf[i] = text[i];
  buf[i] = 0;
  return text[i] ? err::kBufferTooSmall : err::kOk;
}

class Greeter final : public IGreeter, public IComponentInfo, Counted {
 public:
  std::int32_t AddRef() override { return ++refs_; }
  std::int32_t Release() override {
    const std::int32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  ErrorCode QueryInterface(ClassId iid, void** out) override {
    if (!out) return err::kInvalidArg;
    *out = nullptr;
    if (iid == kIidGreeter) *out = static_cast<IGreeter*>(this);
    else if (iid == kIidComponentInfo || iid == kIidObject) *out = static_cast<IComponentInfo*>(this);
    else return err::kNoInterface;
    AddRef();
    return err::kOk;
  }
  std::int32_t Supports(ClassId iid) override { return iid == kIidGreeter ? 0x100 : 0; }
  std::int32_t Greet() override { return kGreeting; }

  ClassId GetClassId() override { return kClsGreeter; }
  ClassId GetCategory() override { return 0; }
  ErrorCode GetName(char16_t* buf, std::int32_t chars) override { return Text(buf, chars, u"Greeter"); }
  ErrorCode GetInfo(char16_t* buf, std::int32_t chars) override { return Text(buf, chars, u""); }
  ErrorCode GetCopyright(char16_t* buf, std::int32_t chars) override { return Text(buf, chars, u""); }
  ErrorCode GetProperties(char16_t* buf, std::int32_t chars) override { return Text(buf, chars, u""); }
  std::int32_t GetExtra1() override { return 0; }
  std::int32_t GetExtra2() override { return 0; }
  std::uint32_t GetVersion() override { return kVersion100; }

 private:
  std::int32_t refs_ = 1;
};

class Server final : public IQvServer, Counted {
 public:
  std::int32_t AddRef() override { return ++refs_; }
  std::int32_t Release() override {
    const std::int32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  std::int32_t Supports(ClassId iid) override { return iid == kIidServer ? 0x100 : 0; }
  ErrorCode QueryInterface(ClassId iid, void** out) override {
    if (!out) return err::kInvalidArg;
    *out = nullptr;
    if (iid != kIidServer && iid != kIidObject) return err::kNoInterface;
    *out = static_cast<IQvServer*>(this);
    AddRef();
    return err::kOk;
  }
  ErrorCode Init(QvServerInitInfo* info) override {
    if (!info || !VersionSupported(info->version)) return err::kBadVersion;
    info->serverId = kTestServerId;
    info->name = u"Test server";
    info->serverFlags = 0;
    return err::kOk;
  }
  void ReleaseStatics() override {}
  ErrorCode CanUnload(std::int32_t* live) override {
    // The server object itself is the one object that may remain.
    const std::int32_t others = g_live - 1;
    if (live) *live = others;
    return others > 0 ? err::kServerBusy : err::kOk;
  }
  void EnumClasses(IQvClassSink* sink) override;
  ErrorCode CreateObject(ClassId classId, IComponentInfo** out) override {
    if (!out) return err::kInvalidArg;
    *out = nullptr;
    if (classId != kClsGreeter) return err::kNotFound;
    *out = static_cast<IComponentInfo*>(new Greeter);
    return err::kOk;
  }
  ErrorCode HasClass(ClassId classId) override { return classId == kClsGreeter ? err::kOk : err::kNotFound; }

 private:
  std::int32_t refs_ = 1;
};

}  // namespace

// The sink is the kernel's class-registration interface.
#include "Core/interfaces/IQvKernel.h"

void Server::EnumClasses(IQvClassSink* sink) {
  if (!sink) return;
  IComponentInfo* descriptor = nullptr;
  CreateObject(kClsGreeter, &descriptor);
  if (!descriptor) return;
  sink->AddClass(descriptor);
  descriptor->Release();
}

extern "C" __attribute__((visibility("default"))) qv::ErrorCode QvServerCreate(qv::IQvServer** out) {
  if (!out) return qv::err::kInvalidArg;
  *out = new Server;
  return qv::err::kOk;
}

// The server's resource library, where the kernel looks for it.
asm(".section qvrsrc,\"a\"\n"
    ".incbin \"" KROMA_TEST_SERVER_ZMK "\"\n"
    ".previous\n");

// How many of the module's objects are alive, for the tests.
extern "C" __attribute__((visibility("default"))) int TestServerLiveObjects() { return g_live; }
