// The process-wide module manager: opens files and streams as module handles
// and keeps a table of the handles it made (they are owned by their users).
#pragma once

#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IModuleManager.h"
#include "Core/modules/ElfImage.h"

namespace qv {

class ModuleHandle;

class ModuleManager : public QvObject<ModuleManager, Module::Core, IModuleManager> {
 public:
  static constexpr ComponentDescription kDescription{.classId = kClsModuleManager, .name = u"ModuleManager"};

  ModuleManager();
  ~ModuleManager();

  // The singleton, or null while there is none.
  static ModuleManager* Current();

  ErrorCode OpenFile(IModuleHandle** out, const char16_t* path, std::int32_t mode) override;
  ErrorCode OpenStream(IModuleHandle** out, ISeekStream* stream, std::int32_t mode) override;

  // A handle leaves the table when it is destroyed.
  void Forget(ModuleHandle* handle);
  std::int32_t HandleCount() const;

  // The running program's image layout as first read from `file`; null
  // while none is kept for that file.
  const ElfImage::Layout* ProgramLayout(const ElfImage::FileId& file) const;
  void KeepProgramLayout(const ElfImage::FileId& file, const ElfImage::Layout& layout);

 private:
  void Remember(ModuleHandle* handle);

  std::vector<ModuleHandle*> handles_;
  ElfImage::FileId programFile_;
  ElfImage::Layout programLayout_;
  bool programKept_ = false;
};

// Hands out the singleton (made permanent on first use), or a plain
// manager while a server's classes are being registered.
void CreateModuleManager(IComponentInfo** out);

}  // namespace qv
