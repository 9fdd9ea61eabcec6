// The ELF image loader: reads ELF32 and ELF64 images; loads ELF64 shared
// objects of this machine through the system's dynamic loader, and knows the
// running program's own image, whose sections it reports at their addresses
// in memory.
#pragma once

#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IModuleManager.h"

namespace qv {

class ElfImage : public QvObject<ElfImage, Module::Core, IImage, IImageSections, IImageModule> {
 public:
  static constexpr ComponentDescription kDescription{
      .classId = kClsElfImage, .category = kCategoryImageLoader, .name = u"ElfImage"};

  ElfImage() = default;
  ~ElfImage();

  // --- IImage
  ErrorCode Open(IDataStream* data) override;
  void Close() override;
  ErrorCode GetInfo(ModuleImageInfo* info) override;
  // --- IImageSections
  ErrorCode GetSection(ModuleSectionInfo* info, std::int32_t index) override;
  ErrorCode AddSection(ModuleSectionInfo* info) override;
  ErrorCode RemoveSection(ModuleSectionInfo* info) override;
  // --- IImageModule
  ErrorCode Load(ModuleLoadInfo* info) override;
  ErrorCode Unload() override;
  void* GetSymbol(const char16_t* name) override;

  struct Section {
    std::string name;  // 8-bit, as the file holds it
    std::uint32_t nameOffset = 0;
    std::uint32_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t addr = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;  // a symbol table's string table
  };
  struct Segment {
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t vaddr = 0;
    std::uint64_t filesz = 0;
    std::uint64_t memsz = 0;
  };
  // What the headers say. The module manager keeps the running program's,
  // so that file is read once however often it is opened.
  struct Layout {
    bool is64 = false;
    bool bigEndian = false;
    std::uint16_t type = 0;
    std::uint16_t machine = 0;
    std::uint16_t headerSize = 0;
    std::vector<Section> sections;
    std::vector<Segment> segments;
  };
  // Which file: the running program's layout is kept for this one only.
  struct FileId {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedSeconds = 0, modifiedNanos = 0;
    bool operator==(const FileId&) const = default;
  };

 private:
  ErrorCode ReadHeaders();
  ErrorCode ReadSectionHeaders(std::uint64_t shoff, std::uint32_t count, std::uint32_t entSize);
  ErrorCode ReadProgramHeaders(std::uint64_t phoff, std::uint32_t count, std::uint32_t entSize);
  // Whether nativePath_ names the running program's file, and which file it is.
  bool IsRunningProgram(FileId* id) const;
  bool Mapped() const { return self_ || library_; }
  ErrorCode DeliverContents(ModuleSectionInfo* info, const Section& section);
  // The address of a symbol the image itself defines, from its dynamic
  // symbol table; null for names it only imports or does not know.
  void* DefinedSymbol(const char* name);

  QvPtr<IDataStream> data_;
  bool open_ = false;
  Layout layout_;
  std::string nativePath_;  // UTF-8, for the dynamic loader
  bool self_ = false;       // the running program's own image
  void* library_ = nullptr; // the dynamic loader's handle while loaded
  std::uintptr_t bias_ = 0; // load address minus link address while mapped
};

void CreateElfImage(IComponentInfo** out);

}  // namespace qv
