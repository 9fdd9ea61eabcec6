// The PE image loader: reads PE32 and PE32+ images and their sections, and
// adds, replaces or removes sections by rewriting the file. PE code cannot
// run on this platform, so such images are refused for loading.
#pragma once

#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IModuleManager.h"

namespace qv {

class PeImage : public QvObject<PeImage, Module::Core, IImage, IImageSections, IImageModule> {
 public:
  static constexpr ComponentDescription kDescription{
      .classId = kClsPeImage, .category = kCategoryImageLoader, .name = u"PeImage"};

  PeImage() = default;
  ~PeImage();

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

 private:
  struct Section {
    char name[9] = {};
    std::uint32_t virtualSize = 0;
    std::uint32_t virtualAddress = 0;
    std::uint32_t sizeOfRawData = 0;
    std::uint32_t pointerToRawData = 0;
    std::uint32_t characteristics = 0;
    QvPtr<ISeekStream> newContents;    // while rewriting
  };

  ErrorCode ReadHeaders();
  ErrorCode ReadDebugDirectory();
  void KeepNativePath();
  std::int32_t FindSection(const char* name) const;
  ErrorCode CheckName(const ModuleSectionInfo* info, char* name) const;
  // Writes the image with the current section table into a new file beside
  // the old one and puts it in the old one's place.
  ErrorCode Rewrite(std::vector<Section>& table);
  ErrorCode BuildImage(std::vector<Section>& table, std::vector<std::uint8_t>& out);
  // Reads the rewritten file afresh, so the next edit builds on this one.
  ErrorCode Reread();

  QvPtr<IDataStream> data_;
  bool open_ = false;
  std::uint32_t coffPos_ = 0;      // the byte after the PE signature
  std::uint8_t coff_[20] = {};
  std::vector<std::uint8_t> optional_;  // the whole optional header
  bool plus_ = false;              // PE32+
  std::uint32_t dirCount_ = 0;
  std::vector<Section> sections_;
  bool hasDebug_ = false;
  std::uint32_t debugPos_ = 0;     // file position of the debug directory entry
  std::uint8_t debug_[28] = {};
  std::string nativePath_;         // UTF-8
};

void CreatePeImage(IComponentInfo** out);

}  // namespace qv
