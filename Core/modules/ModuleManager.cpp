/*
 * Opens files and streams as module handles and hands out one shared manager through g_manager.
 * OpenFile opens a local file and passes it to OpenStream, which creates the handle, enters it in
 * the table and lets it look for a loader. The table holds plain pointers, so a handle has to
 * leave it through Forget when it dies. The manager also keeps one image layout, tagged with the
 * file it came from.
 */
#include "Core/modules/ModuleManager.h"
#include "Core/base/QvObject.h"

#include "Core/base/ModuleBook.h"
#include "Core/modules/ModuleHandle.h"
#include "Core/modules/ModuleManagerBytes.h"
#include "Core/platform/NativeText.h"
#include "Core/platform/PlatformLayer.h"

namespace qv {

namespace {
ModuleManager* g_manager = nullptr;
}  // namespace

void CreateModuleManager(IComponentInfo** out) {
  *out = nullptr;
  if (GetKernelState() & kStateRegistering) {
    *out = NewObject<ModuleManager>();
    return;
  }
  if (g_manager) {
    g_manager->AddRef();
    *out = g_manager;
    return;
  }
  Book(Module::Core).BeginStaticObject();
  ModuleManager* manager = NewObject<ModuleManager>();
  if (!manager) return;
  Book(Module::Core).AddStaticObject(static_cast<IModuleManager*>(manager));
  *out = manager;
}

ModuleManager::ModuleManager() {
  // Setting the pointer here is what lets the next CreateModuleManager call find this manager. One
  // made during registration never takes the place.
  if (!Registering() && !g_manager) g_manager = this;
}

ModuleManager::~ModuleManager() {
  if (g_manager == this) g_manager = nullptr;
}

ModuleManager* ModuleManager::Current() { return g_manager; }

void ModuleManager::Remember(ModuleHandle* handle) {
  for (ModuleHandle*& slot : handles_)
    if (!slot) {
      slot = handle;
      return;
    }
  const std::size_t used = handles_.size();
  // A full table grows from 0 to 4, then 16, then 64 slots. With 4 in use, the fifth handle goes
  // to slot 4 and slots 5 to 15 stay null for later ones.
  handles_.resize(used == 0 ? 4 : used * 4, nullptr);
  handles_[used] = handle;
}

void ModuleManager::Forget(ModuleHandle* handle) {
  for (ModuleHandle*& slot : handles_)
    if (slot == handle) slot = nullptr;
}

std::string image::NativePathOf(IDataStream* data) {
  constexpr std::int32_t kPathChars = 1600;
  char16_t name[kPathChars] = {};
  std::int32_t kind = 0;
  if (data->GetName(name, kPathChars, &kind) != err::kOk || !name[0]) return {};
  char16_t native[kPathChars] = {};
  if (kind == namekind::kFramework) {
    if (PlatformLayer::FrameworkToNativePath(native, kPathChars, name) != err::kOk) return {};
  } else {
    BoundedCopy(native, kPathChars, name);
  }
  // A UTF-16 unit takes at most 3 bytes in UTF-8 (a surrogate pair takes 4 for its two units), so
  // 4800 bytes are enough for 1600 units.
  char utf8[kPathChars * 3];
  if (NativeText::ToUtf8(utf8, sizeof utf8, native) != err::kOk) return {};
  return utf8;
}

const ElfImage::Layout* ModuleManager::ProgramLayout(const ElfImage::FileId& file) const {
  // The result points to the manager's own copy, which the next KeepProgramLayout overwrites.
  return programKept_ && programFile_ == file ? &programLayout_ : nullptr;
}

void ModuleManager::KeepProgramLayout(const ElfImage::FileId& file, const ElfImage::Layout& layout) {
  programFile_ = file;
  programLayout_ = layout;
  programKept_ = true;
}

std::int32_t ModuleManager::HandleCount() const {
  std::int32_t n = 0;
  for (const ModuleHandle* slot : handles_) n += slot != nullptr;
  return n;
}

ErrorCode ModuleManager::OpenStream(IModuleHandle** out, ISeekStream* stream, std::int32_t mode) {
  if (!out || !stream) return RecordError(err::kInvalidArg);
  *out = nullptr;
  ModuleHandle* handle = NewObject<ModuleHandle>(this);
  if (!handle) return RecordError(err::kOutOfMemory);
  // The handle is entered before Attach; if that fails, the release below destroys the handle and
  // its destructor takes it out again through Forget.
  Remember(handle);
  const ErrorCode rc = handle->Attach(stream, mode);
  if (rc != err::kOk) {
    {
      image::ErrorsSuspended quiet;
      static_cast<IModuleHandle*>(handle)->Release();
    }
    return RecordError(rc);
  }
  *out = handle;
  return RecordError(err::kOk);
}

ErrorCode ModuleManager::OpenFile(IModuleHandle** out, const char16_t* path, std::int32_t mode) {
  if (!out || !path) return RecordError(err::kInvalidArg);
  *out = nullptr;
  QvPtr<ILocalFile> file = image::CreateVia<ILocalFile>(kClsLocalFile);
  if (!file) return RecordError(err::kOutOfMemory);
  const std::int32_t flags = (mode & modulemode::kNativePath) ? openflags::kNative : 0;
  const ErrorCode rc = file->Open(access::kRead, path, flags);
  if (rc != err::kOk) return RecordError(rc);
  return OpenStream(out, file.Get(), mode);
}

}  // namespace qv
