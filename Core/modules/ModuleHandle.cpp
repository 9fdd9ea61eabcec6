/*
 * Binds one stream to the image loader that accepts it and passes requests on to that loader.
 * Attach wraps the stream in a data stream, offers it to the registered image loaders in turn and
 * keeps the first that opens it. From then on the calls for information, sections, loading and
 * symbols check that a loader is there and has the needed interface, then forward. Detach lets all
 * of it go and serves both a failed Attach and the destructor.
 */
#include "Core/modules/ModuleHandle.h"
#include "Core/base/QvObject.h"

#include <string_view>

#include "Core/modules/ModuleManager.h"
#include "Core/modules/ModuleManagerBytes.h"

namespace qv {

ModuleHandle::ModuleHandle(ModuleManager* manager) : manager_(manager) {
  // This reference keeps the manager, and with it the handle table, alive until the destructor has
  // called Forget.
  if (manager_) manager_->AddRef();
}

ModuleHandle::~ModuleHandle() {
  {
    image::ErrorsSuspended quiet;
    Detach();
  }
  if (manager_) {
    // Forget comes before Release, because that release may destroy the manager whose table is
    // being edited.
    manager_->Forget(this);
    manager_->Release();
  }
}

ErrorCode ModuleHandle::QueryInterface(ClassId iid, void** out) {
  // The handle answers for its own identity; while no loader is attached it also answers
  // everything else, since there is nobody to ask.
  if (iid == kIidObject || iid == kIidComponentInfo || iid == kIidModuleHandle || !image_)
    return QvObject::QueryInterface(iid, out);
  // Everything else is the serving loader's answer, with the loader's reference.
  return image_->QueryInterface(iid, out);
}

bool ModuleHandle::SupportsInterface(ClassId iid) const {
  if (iid == kIidModuleHandle) return true;
  return image_ && image_->Supports(iid) != 0;
}

ErrorCode ModuleHandle::Attach(ISeekStream* stream, std::int32_t mode) {
  if (stream_) return RecordError(err::kInUse);
  if (!stream) return RecordError(err::kInvalidArg);
  mode_ = mode;
  stream_ = QvPtr<ISeekStream>(stream);
  data_ = image::CreateVia<IDataStream>(kClsDataStream);
  if (!data_) {
    Detach();
    return RecordError(err::kOutOfMemory);
  }
  ErrorCode rc = data_->Attach(stream, 0);
  if (rc != err::kOk) {
    Detach();
    return RecordError(rc);
  }
  IQvKernel* kernel = Services().kernel;
  for (std::int32_t i = 0; kernel; ++i) {
    const ClassId loader = kernel->EnumClasses(kCategoryImageLoader, i);
    if (loader == 0) break;
    QvPtr<IImage> candidate = image::CreateVia<IImage>(loader);
    if (!candidate) continue;
    data_->Reset();
    rc = candidate->Open(data_.Get());
    // Only this code lets the search go on. A loader that fails in another way, say on a damaged
    // file, ends it, so its error reaches the caller.
    if (rc == err::kNotThisFormat) continue;
    if (rc != err::kOk) {
      Detach();
      return RecordError(rc);
    }
    image_ = candidate;
    module_ = QueryAs<IImageModule>(image_.Get());
    sections_ = QueryAs<IImageSections>(image_.Get());
    return RecordError(err::kOk);
  }
  Detach();
  return RecordError(err::kNotThisFormat);
}

void ModuleHandle::Detach() {
  module_.Reset();
  sections_.Reset();
  if (image_) {
    // The image is closed while its data stream is still attached; the original stream is let go
    // last.
    image_->Close();
    image_.Reset();
  }
  if (data_) {
    data_->Detach();
    data_.Reset();
  }
  stream_.Reset();
}

ErrorCode ModuleHandle::GetInfo(ModuleImageInfo* info) {
  if (!image_) return RecordError(err::kNotAttached);
  if (!info) return RecordError(err::kInvalidArg);
  if (info->version < kVersion100) return RecordError(err::kBadVersion);
  return image_->GetInfo(info);
}

ErrorCode ModuleHandle::NeedSections() {
  // Errors are returned without being recorded here; the callers record them.
  if (!image_) return err::kNotAttached;
  if (!sections_) return err::kNotSupported;
  return err::kOk;
}

ErrorCode ModuleHandle::GetSection(ModuleSectionInfo* info, std::int32_t index) {
  if (const ErrorCode rc = NeedSections()) return RecordError(rc);
  if (!info) return RecordError(err::kInvalidArg);
  return sections_->GetSection(info, index);
}

ErrorCode ModuleHandle::AddSection(ModuleSectionInfo* info) {
  if (const ErrorCode rc = NeedSections()) return RecordError(rc);
  if (!info) return RecordError(err::kInvalidArg);
  return sections_->AddSection(info);
}

ErrorCode ModuleHandle::RemoveSection(ModuleSectionInfo* info) {
  if (const ErrorCode rc = NeedSections()) return RecordError(rc);
  if (!info) return RecordError(err::kInvalidArg);
  return sections_->RemoveSection(info);
}

ErrorCode ModuleHandle::ReadSection(const char16_t* name, IWriteStream* destination) {
  if (const ErrorCode rc = NeedSections()) return RecordError(rc);
  if (!name || !destination) return RecordError(err::kInvalidArg);
  for (std::int32_t index = 0;; ++index) {
    ModuleSectionInfo info{};
    info.version = kVersion100;
    // A failure of this query, running past the last index included, is reported as a section not
    // found. The first section with the name wins.
    if (sections_->GetSection(&info, index) != err::kOk) return RecordError(err::kFileNotFound);
    if (std::u16string_view(info.name) != std::u16string_view(name)) continue;
    // The same record goes back with the contents flags set, so the loader writes the bytes to the
    // destination.
    info.flags = sectionflags::kContents | sectionflags::kIntoStream;
    info.destination = destination;
    return sections_->GetSection(&info, index);
  }
}

ErrorCode ModuleHandle::Load(std::uint32_t value) {
  if (!image_) return RecordError(err::kNotAttached);
  if (!module_) return RecordError(err::kNotSupported);
  ModuleLoadInfo info{kVersion100, value, 0, 0};
  const ErrorCode rc = module_->Load(&info);
  // The address range changes only on success; a failed load leaves the earlier values.
  if (rc == err::kOk) {
    base_ = info.base;
    end_ = info.end;
  }
  return rc;
}

ErrorCode ModuleHandle::Unload() {
  if (!image_) return RecordError(err::kNotAttached);
  if (!module_) return RecordError(err::kNotSupported);
  return module_->Unload();
}

void* ModuleHandle::GetSymbol(const char16_t* name) {
  if (!image_) {
    RecordError(err::kNotAttached);
    return nullptr;
  }
  if (!module_) {
    RecordError(err::kNotSupported);
    return nullptr;
  }
  if (!name) {
    RecordError(err::kInvalidArg);
    return nullptr;
  }
  return module_->GetSymbol(name);
}

}  // namespace qv
