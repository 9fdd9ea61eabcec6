/*
 * Forwards typed configuration reads and writes to one of two stores. Init opens the stores
 * through the kernel, or Attach supplies them ready-made; until one of the two has run, the
 * setters, Flush and the accesses answer err::kNoSection. SetPath and SetIndex leave behind a path
 * and an index, from which Route picks the device and walks it to the right directory before
 * Forward runs the device's operation. Close flushes and drops both stores, after which Init or
 * Attach may run again.
 */
#include "Core/config/ConfigCache.h"
#include "Core/base/QvObject.h"

#include "Core/config/StreamConfigDevice.h"
#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/text/StringService.h"

namespace qv {

namespace {

constexpr char16_t kStoreName[] = u"ConfigCache";
constexpr AccessMode kUserMode = 3;
constexpr AccessMode kAppDirMode = 0x10003;
constexpr std::int32_t kUserStreamFlags = 40;
constexpr std::int32_t kAppDirStreamFlags = 8;

// Opens "ConfigCache" in a store and puts a device on it; null when any step fails.
QvPtr<IConfigDevice> OpenStore(IFileSystem* store, AccessMode mode, std::int32_t streamFlags,
                               std::uint32_t deviceFlags) {
  if (!store) return nullptr;
  QvPtr<IFile> file;
  if (store->OpenStream(mode, kStoreName, file.Out(), streamFlags) || !file) return nullptr;
  // Adopt takes over the reference NewObject returns; the QvPtr constructor would add a second
  // one, and the device would never be freed.
  QvPtr<IConfigDevice> device = QvPtr<IConfigDevice>::Adopt(NewObject<StreamConfigDevice>());
  if (!device || device->Open(file.Get(), deviceFlags)) return nullptr;
  return device;
}

}  // namespace

void CreateConfigCache(IComponentInfo** out) {
  ConfigCache* cache = NewObject<ConfigCache>();
  *out = cache ? cache->Descriptor() : nullptr;
}

ConfigCache::~ConfigCache() {
  if (Registering()) return;
  Close();
}

ErrorCode ConfigCache::QueryInterface(ClassId iid, void** out) {
  if (iid == kIidObject || iid == kIidComponentInfo || iid == kIidConfigCache || !deviceA_) {
    return QvObject::QueryInterface(iid, out);
  }
  // The device answers for itself and the cache's own count is not touched, so a pointer obtained
  // this way does not keep the cache alive.
  return deviceA_->QueryInterface(iid, out);
}

std::int32_t ConfigCache::Supports(ClassId iid) {
  if (iid == kIidConfigCache || !deviceA_) return QvObject::Supports(iid);
  return deviceA_->Supports(iid);
}

ErrorCode ConfigCache::Attach(IConfigDevice* a, IConfigDevice* b) {
  if (initialised_) return RecordError(err::kAlreadyInitialised);
  // This constructor adds a reference, so the caller keeps its own. Either device may be null and
  // then counts as a missing store.
  deviceA_ = QvPtr<IConfigDevice>(a);
  deviceB_ = QvPtr<IConfigDevice>(b);
  initialised_ = true;
  return RecordError(err::kOk);
}

ErrorCode ConfigCache::Init(std::uint32_t flags) {
  if (initialised_) return RecordError(err::kAlreadyInitialised);
  // Set before anything is opened: with flag 1 or without a kernel the cache is initialised but
  // has no stores, so reads end in err::kFileNotFound and writes return 0 without effect.
  initialised_ = true;
  if (flags & 1) return RecordError(err::kOk);
  IQvKernel* kernel = Services().kernel;
  if (!kernel) return RecordError(err::kOk);
  // Flag 2 of the cache becomes flag 1 of the devices: Init(2) opens both stores with 1, Init(0)
  // with 0.
  const std::uint32_t deviceFlags = (flags & 2) ? 1 : 0;
  QvPtr<IFileSystem> userStore;
  QvPtr<IFileSystem> appStore;
  if (kernel->OpenAppDataLib(static_cast<std::int32_t>(kUserMode), userStore.Out())) userStore.Reset();
  if (kernel->OpenAppDirLib(static_cast<std::int32_t>(kAppDirMode), appStore.Out())) appStore.Reset();
  deviceB_ = OpenStore(appStore.Get(), kAppDirMode, kAppDirStreamFlags, deviceFlags);
  deviceA_ = OpenStore(userStore.Get(), kUserMode, kUserStreamFlags, deviceFlags);
  // The failures above only leave a store out; they are not the caller's error.
  return RecordError(err::kOk);
}

ErrorCode ConfigCache::Close() {
  IQvKernel* kernel = Services().kernel;
  // The two kernel calls bracket the devices' last work and must stay paired. Close returns 0
  // whatever the devices answer.
  if (kernel) kernel->SuspendErrors();
  for (QvPtr<IConfigDevice>* device : {&deviceA_, &deviceB_}) {
    if (!*device) continue;
    (*device)->Flush();
    (*device)->Close();
    device->Reset();
  }
  if (kernel) kernel->ResumeErrors();
  // Path, section and index are left as they are, so the next Init or Attach starts with them.
  initialised_ = false;
  return err::kOk;
}

ErrorCode ConfigCache::Flush() {
  if (!initialised_) return RecordError(err::kNoSection);
  // Both stores are flushed even when the first one fails. If both fail, the code of deviceA_ is
  // the one returned.
  ErrorCode rc = deviceA_ ? deviceA_->Flush() : err::kOk;
  const ErrorCode rcB = deviceB_ ? deviceB_->Flush() : err::kOk;
  if (!rc) rc = rcB;
  return RecordError(rc);
}

ErrorCode ConfigCache::SetSection(const char16_t* text) {
  if (!initialised_) return RecordError(err::kNoSection);
  if (!text) return RecordError(err::kInvalidArg);
  return RecordError(BoundedCopy(section_, kSectionChars, text));
}

ErrorCode ConfigCache::SetIndex(std::int32_t index) {
  if (!initialised_) return RecordError(err::kNoSection);
  index_ = index;
  return RecordError(err::kOk);
}

ErrorCode ConfigCache::SetPath(const char16_t* text) {
  if (!initialised_) return RecordError(err::kNoSection);
  if (!text) return RecordError(err::kInvalidArg);
  // A cut path would name another directory: keep the old one.
  if (TextLength(text) >= kPathChars) return RecordError(err::kBufferTooSmall);
  return RecordError(BoundedCopy(path_, kPathChars, text));
}

IConfigDevice* ConfigCache::Route(std::uint32_t flags, ErrorCode* rc) {
  const bool write = (flags & configaccess::kWrite) != 0;
  // deviceB_ serves an access only when it is open and kAttributeA is set. If it is missing, such
  // an access falls back to deviceA_.
  IConfigDevice* device = (deviceB_ && (flags & configaccess::kAttributeA)) ? deviceB_.Get() : deviceA_.Get();
  if (!device) {
    // With no store a read has nothing to fill in.
    *rc = write ? err::kOk : err::kFileNotFound;
    return nullptr;
  }
  char16_t dir[kDirChars];
  // A non-zero index adds a bracketed level: path "net" with index 2 gives "net/[2]". kAttributeB
  // asks for the bare path even when an index is set.
  if (index_ != 0 && !(flags & configaccess::kAttributeB)) {
    TheStringService().Format(dir, kDirChars, u"%s/[%d]", path_, index_);
  } else {
    BoundedCopy(dir, kDirChars, path_);
  }
  *rc = device->ChangeDir(u"/");
  // One component at a time, so a write can make each missing level.
  const char16_t* p = dir;
  // Runs of either slash count as one separator, so "a//b/c" enters a, b and c. The first step
  // that fails ends the walk with its code in *rc.
  while (!*rc && *p) {
    while (*p == u'/' || *p == u'\\') ++p;
    const char16_t* start = p;
    while (*p && *p != u'/' && *p != u'\\') ++p;
    // Only separators were left, as after b in "a/b/"; without this an empty name would go to
    // ChangeDir.
    if (p == start) break;
    char16_t name[kDirChars];
    BoundedCopyN(name, kDirChars, start, static_cast<std::int32_t>(p - start));
    *rc = device->ChangeDir(name);
    // Only a missing level is made, and only for a write; a read stops here with
    // err::kFileNotFound, and other errors end either kind of access.
    if (*rc == err::kFileNotFound && write) {
      *rc = device->MakeDir(name);
      if (!*rc) *rc = device->ChangeDir(name);
    }
  }
  return *rc ? nullptr : device;
}

// One forwarded access: state and arguments checked, then the device's
// operation of the same name in the routed directory.
template <class Op>
ErrorCode ConfigCache::Forward(const char16_t* name, std::uint32_t flags, bool valueGiven, Op op) {
  if (!initialised_) return RecordError(err::kNoSection);
  if (!name || !valueGiven) return RecordError(err::kInvalidArg);
  ErrorCode rc = err::kOk;
  IConfigDevice* device = Route(flags, &rc);
  // For a write with no store rc is 0 here, so the caller sees success although nothing was kept.
  if (!device) return RecordError(rc);
  return op(device);
}

ErrorCode ConfigCache::AccessInt(const char16_t* name, std::uint32_t flags, std::int32_t* value) {
  return Forward(name, flags, value != nullptr,
                 [&](IConfigDevice* d) { return d->AccessInt(name, flags, value); });
}

ErrorCode ConfigCache::AccessTime(const char16_t* name, std::uint32_t flags, TimeValue* value) {
  return Forward(name, flags, value != nullptr,
                 [&](IConfigDevice* d) { return d->AccessTime(name, flags, value); });
}

ErrorCode ConfigCache::AccessId(const char16_t* name, std::uint32_t flags, std::uint64_t* value) {
  return Forward(name, flags, value != nullptr, [&](IConfigDevice* d) { return d->AccessId(name, flags, value); });
}

ErrorCode ConfigCache::AccessDouble(const char16_t* name, std::uint32_t flags, double* value) {
  return Forward(name, flags, value != nullptr,
                 [&](IConfigDevice* d) { return d->AccessDouble(name, flags, value); });
}

// A null buffer asks for the length; the device checks the buffer.
ErrorCode ConfigCache::AccessString(const char16_t* name, std::uint32_t flags, char16_t* buffer,
                                    std::int32_t chars) {
  return Forward(name, flags, true, [&](IConfigDevice* d) { return d->AccessString(name, flags, buffer, chars); });
}

ErrorCode ConfigCache::AccessBinary(const char16_t* name, std::uint32_t flags, void* data, std::int32_t* size) {
  // Null data or size is not refused here but passed on for the device to answer.
  return Forward(name, flags, true, [&](IConfigDevice* d) { return d->AccessBinary(name, flags, data, size); });
}

}  // namespace qv
