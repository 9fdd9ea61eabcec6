// One opened executable image: the stream it was opened on and the image
// loader that accepted it. Requests the handle does not answer itself go to
// that loader.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IModuleManager.h"

namespace qv {

class ModuleManager;

class ModuleHandle : public QvObject<ModuleHandle, Module::Core, IModuleHandle> {
 public:
  static constexpr ComponentDescription kDescription{};

  explicit ModuleHandle(ModuleManager* manager);
  ~ModuleHandle();

  // Attaches to `stream` and finds the loader that accepts it.
  ErrorCode Attach(ISeekStream* stream, std::int32_t mode);

  ErrorCode QueryInterface(ClassId iid, void** out) override;
  bool SupportsInterface(ClassId iid) const;

  ErrorCode GetInfo(ModuleImageInfo* info) override;
  ErrorCode GetSection(ModuleSectionInfo* info, std::int32_t index) override;
  ErrorCode AddSection(ModuleSectionInfo* info) override;
  ErrorCode RemoveSection(ModuleSectionInfo* info) override;
  ErrorCode ReadSection(const char16_t* name, IWriteStream* destination) override;
  ErrorCode Load(std::uint32_t value) override;
  ErrorCode Unload() override;
  void* GetSymbol(const char16_t* name) override;

  std::uintptr_t Base() const { return base_; }
  std::uintptr_t End() const { return end_; }

 private:
  void Detach();
  ErrorCode NeedSections();

  ModuleManager* manager_;
  QvPtr<ISeekStream> stream_;
  QvPtr<IDataStream> data_;
  QvPtr<IImage> image_;
  QvPtr<IImageModule> module_;
  QvPtr<IImageSections> sections_;
  std::uintptr_t base_ = 0;
  std::uintptr_t end_ = 0;
  std::int32_t mode_ = 0;
};

}  // namespace qv
