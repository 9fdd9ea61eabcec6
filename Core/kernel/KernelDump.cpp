// Diagnostic dumps of an object or of a class's server into a dump log.
#include "Core/interfaces/IDumpLog.h"
#include "Core/kernel/QvKernel.h"
#include "Core/storage/DynamicArray.h"

namespace qv {

namespace {

// The caller's log, or a new one opened for this dump and closed after it.
class DumpTarget {
 public:
  // Ends in one of three states: the caller's log, used as it is; a log of its own, created and
  // opened; or a null log with the reason in Result. Users of the class must test Get before they
  // write through the arrow operator.
  DumpTarget(QvKernel& kernel, IDumpLog* given) : log_(given) {
    if (log_) return;
    kernel.CreateInstance(reinterpret_cast<void**>(&log_), kClsDumpLog, kIidDumpLog);
    // The pointer, not the returned code, tells whether the creation worked, so every cause of
    // failure is reported as kOutOfMemory.
    if (!log_) {
      rc_ = err::kOutOfMemory;
      return;
    }
    own_ = true;
    rc_ = log_->Open();
    // Clearing own_ along with the pointer keeps the destructor from closing and releasing a log
    // that is already gone.
    if (rc_ != err::kOk) {
      log_->Release();
      log_ = nullptr;
      own_ = false;
    }
  }
  ~DumpTarget() {
    // A log given by the caller stays open and keeps its references, so several dumps can go into
    // it.
    if (!own_) return;
    log_->Close();
    log_->Release();
  }
  // A copy would close and release the same log a second time.
  DumpTarget(const DumpTarget&) = delete;
  DumpTarget& operator=(const DumpTarget&) = delete;

  ErrorCode Result() const { return rc_; }
  IDumpLog* operator->() const { return log_; }
  IDumpLog* Get() const { return log_; }

 private:
  IDumpLog* log_;
  bool own_ = false;
  ErrorCode rc_ = err::kOk;
};

void DumpServerEntry(const ServerEntry& entry, IDumpLog* log) {
  log->Enter(u"Server");
  log->Print(u"Name: %s", entry.name.c_str());
  log->Print(u"Path: %s", entry.path.c_str());
  log->Print(u"Core object: %p", static_cast<void*>(entry.server));
  log->Print(u"Core lib: %p", static_cast<void*>(entry.module));
  log->Print(u"Core resources: %p", static_cast<void*>(entry.resources));
  log->Print(u"Linked: %d", static_cast<std::int32_t>(entry.linked));
  log->Print(u"Flags: %08x", entry.serverFlags);
  log->Print(u"RunFlags: %08x", entry.runFlags);
  log->Print(u"ID: %z", entry.serverId);
  if (entry.server) {
    // The value printed as RefCount is the number CanUnload stores, not the reference count of the
    // server object.
    std::int32_t live = 0;
    entry.server->CanUnload(&live);
    log->Print(u"RefCount: %d", live);
  }
  log->Leave();
}

}  // namespace

ErrorCode QvKernel::DumpObject(IQvObject* object, std::int32_t a, std::int32_t b, IDumpLog* given,
                               const char16_t* file, std::int32_t line, const char16_t* date) {
  if (!object) return RecordError(err::kInvalidArg);
  DumpTarget log(*this, given);
  if (!log.Get()) return RecordError(log.Result());
  log->Enter(u"Request");
  log->Print(u"Origin: %s (line %d) %s", file ? file : u"Unknown", line, date ? date : u"");
  log->Enter(u"Object");
  log->Print(u"Core address: %p", static_cast<void*>(object));
  // The count is what AddRef returns. The Release straight after it leaves the object's own count
  // unchanged.
  const std::int32_t refs = object->AddRef();
  object->Release();
  log->Print(u"RefCount: %d", refs);
  IComponentInfo* info = nullptr;
  if (object->QueryInterface(kIidComponentInfo, reinterpret_cast<void**>(&info)) == err::kOk && info) {
    const ClassId classId = info->GetClassId();
    log->Print(u"Component ID: %z", classId);
    char16_t name[256] = {};
    info->GetName(name, 256);
    if (name[0]) log->Print(u"Component Name: %s", name);
    const ClassEntry* entry = FindClass(classId);
    // The server field is an index into servers_, and a value outside the list means there is no
    // server to show. The dump then goes on without that section.
    if (entry && entry->server >= 0 && entry->server < static_cast<std::int32_t>(servers_.size()))
      DumpServerEntry(servers_[entry->server], log.Get());
    info->Release();
  }
  storage::IDumpable* dumpable = nullptr;
  // This code becomes the result of the whole dump. An object that lacks the interface still gets
  // its address, count and name written, but the caller sees the error.
  const ErrorCode rc = object->QueryInterface(storage::kIidDumpable, reinterpret_cast<void**>(&dumpable));
  if (rc == err::kOk && dumpable) {
    log->Enter(u"Client");
    IDumpOutput* output = nullptr;
    log->QueryInterface(kIidDumpOutput, reinterpret_cast<void**>(&output));
    DumpRequest request{kVersion100, output, a, b};
    dumpable->Dump(&request);
    if (output) output->Release();
    dumpable->Release();
    log->Leave();
  } else {
    log->Print(u"Object dump failure: %08X", rc);
  }
  // Closes the Object section and then the Request section; the inner ones have closed themselves.
  log->Leave();
  log->Leave();
  return RecordError(rc);
}

ErrorCode QvKernel::DumpServer(ClassId classId, std::int32_t, IDumpLog* given, const char16_t* file,
                               std::int32_t line, const char16_t* date) {
  const ClassEntry* entry = FindClass(classId);
  // Tested before the log is made, so an unknown class does not open a new log for nothing.
  if (!entry || entry->server < 0 || entry->server >= static_cast<std::int32_t>(servers_.size()))
    return RecordError(err::kFileNotFound);
  DumpTarget log(*this, given);
  if (!log.Get()) return RecordError(log.Result());
  log->Enter(u"Dumping server request: %s (line %d) %s\n", file ? file : u"Unknown", line, date ? date : u"");
  DumpServerEntry(servers_[entry->server], log.Get());
  log->Leave();
  return RecordError(err::kOk);
}

}  // namespace qv
