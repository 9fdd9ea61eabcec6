// The module manager over one image file (ELF32, ELF64 or PE32), as it
// opens a component server: the header, every section, and each section's
// bytes read by name.
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IModuleManager.h"
#include "support/FuzzSupport.h"

using namespace kroma::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::QvPtr<qv::IModuleManager> manager = Create<qv::IModuleManager>(qv::kClsModuleManager);
  qv::QvPtr<qv::IMemoryFile> file = Memory({reinterpret_cast<const char*>(data), size}, u"server.qv");
  qv::QvPtr<qv::IModuleHandle> handle;
  if (manager->OpenStream(handle.Out(), file.Get(), 0) != qv::err::kOk || !handle) return 0;
  qv::ModuleImageInfo info{};
  info.version = qv::kVersion100;
  handle->GetInfo(&info);
  std::vector<std::u16string> names;
  for (std::int32_t i = 0; i < 4096; ++i) {
    qv::ModuleSectionInfo section{};
    section.version = qv::kVersion100;
    if (handle->GetSection(&section, i) != qv::err::kOk) break;
    names.emplace_back(section.name);
    if (section.contents) section.contents->Release();
  }
  for (const std::u16string& name : names) {
    qv::QvPtr<qv::IMemoryFile> bytes = Memory("");
    handle->ReadSection(name.c_str(), bytes.Get());
  }
  return 0;
}
