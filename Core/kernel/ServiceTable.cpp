/*
 * Keeps the ordered list of service class ids and walks it forward to start and backward to stop.
 * Each notification makes the service through the core server, calls it once and drops the
 * reference, so no service pointer is held here between phases. The one shared state is the
 * watcher, a process-wide pointer that stays installed until it is replaced.
 */
#include "Core/kernel/ServiceTable.h"

#include <iterator>

#include "Core/interfaces/IQvService.h"
#include "Core/kernel/CoreServer.h"

namespace qv {

namespace {

constexpr ClassId kServices[] = {
    0x18d08ee27fceacedULL,  // MathService
    0x18d08ee27fceacf1ULL,  // FloatConverter
    0x8149177be74bc563ULL,  // MemoryService
    0xa36b3559c477e759ULL,  // SortService
    0xd41c422eb21eb01dULL,  // StringService
    0xc50d533fa21181eaULL,  // StreamUtility
    0x4cbfdfec69a56a11ULL,  // CipherHelper
    0xd41c422ed90e80a1ULL,  // TimeService
    0x5c94caa6589048fbULL,  // PathService
    0xa36b3559c477f7d2ULL,  // LocaleStore
    0xf63e600c912e428aULL,  // CharsetService
};

ServiceCallWatcher g_watcher = nullptr;

void Notify(ClassId classId, std::int32_t phase, bool start) {
  IQvService* service = nullptr;
  // A service that cannot be made is passed over without an error, and the watcher does not hear
  // of it.
  if (CreateThroughCoreServer(classId, kIidService, reinterpret_cast<void**>(&service)) != err::kOk) return;
  if (start) service->Start(phase);
  else service->Stop(phase);
  service->Release();
  if (g_watcher) g_watcher(classId, phase, start);
}

}  // namespace

std::span<const ClassId> CoreServiceTable() { return kServices; }

void WatchServiceCalls(ServiceCallWatcher watcher) { g_watcher = watcher; }

ErrorCode CreateThroughCoreServer(ClassId classId, ClassId iid, void** out) {
  *out = nullptr;
  IComponentInfo* descriptor = nullptr;
  if (CoreServer::Instance().CreateObject(classId, &descriptor) != err::kOk || !descriptor)
    return err::kCoreObject;
  // The first reference is dropped whether or not the query succeeds, so only what the query
  // handed out remains with the caller.
  const ErrorCode rc = descriptor->QueryInterface(iid ? iid : classId, out);
  descriptor->Release();
  return rc;
}

void NotifyServices(std::int32_t phase, bool start) {
  if (start) {
    for (ClassId classId : kServices) Notify(classId, phase, start);
  } else {
    for (auto it = std::rbegin(kServices); it != std::rend(kServices); ++it) Notify(*it, phase, start);
  }
}

}  // namespace qv
