// Executable images as components: the module manager opens a file or
// stream as a module handle, which is served by the first image loader
// (PE or ELF) that accepts the data.
#pragma once

#include <cstdint>

#include "Core/interfaces/IDataStream.h"
#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/IStreams.h"

namespace qv {

constexpr ClassId kClsModuleManager = 0x09c19ff304d35d3eULL;
constexpr ClassId kIidModuleManager = kClsModuleManager;
constexpr ClassId kIidModuleHandle = 0x09c19ff376c96d3dULL;
constexpr ClassId kCategoryImageLoader = 0x09c19ff376c96d3dULL;
constexpr ClassId kClsPeImage = 0x18d08ee267da3cedULL;
constexpr ClassId kClsElfImage = 0x18d08ee267da3ceeULL;
constexpr ClassId kIidImage = 0x09c19ff304d35d3cULL;
constexpr ClassId kIidImageSections = 0x09c19ff376c96d3aULL;
constexpr ClassId kIidImageModule = 0x09c19ff304d35d3bULL;

// The framework's machine id of i386; images for other machines report all bits set.
constexpr std::uint64_t kMachineI386 = 0x5c94caa6239e5890ULL;
constexpr std::uint64_t kMachineOther = ~0ULL;

// Modes of IModuleManager::OpenFile.
namespace modulemode {
constexpr std::int32_t kNativePath = 2;  // the path is a native path
constexpr std::int32_t kInspect = 2;     // the kernel's own executable
constexpr std::int32_t kLoad = 3;        // a server module to be loaded
}  // namespace modulemode

// Flags of ModuleSectionInfo.
namespace sectionflags {
constexpr std::uint32_t kReplace = 1;    // AddSection may replace a section of that name
constexpr std::uint32_t kContents = 2;   // GetSection delivers the contents
constexpr std::uint32_t kIntoStream = 4; // ... copied into `destination`, else as `contents`
}  // namespace sectionflags

constexpr std::int32_t kSectionNameChars = 16;

struct ModuleImageInfo {
  std::uint32_t version;
  std::uint64_t reserved;  // 0
  std::uint64_t machine;   // kMachineI386 or kMachineOther
  std::int32_t sectionCount;
  std::uint32_t flags;     // 1
};

struct ModuleSectionInfo {
  std::uint32_t version;
  char16_t name[kSectionNameChars];
  std::uint32_t flags;
  std::int32_t fileOffset;
  std::int32_t virtualSize;
  std::int32_t rawSize;
  std::uintptr_t address;     // while the image is mapped in the process, else 0
  ISeekStream* contents;      // out: read sub-stream over the section's bytes
  IWriteStream* destination;  // in: receives the section's bytes
  ISeekStream* newContents;   // in: AddSection's new contents
};

struct ModuleLoadInfo {
  std::uint32_t version;
  std::uint32_t value;  // passed through, read by no loader
  std::uintptr_t base;  // out
  std::uintptr_t end;   // out
};

struct IImage : IQvObject {
  static constexpr ClassId kIid = kIidImage;
  virtual ErrorCode Open(IDataStream* data) = 0;
  virtual void Close() = 0;
  virtual ErrorCode GetInfo(ModuleImageInfo* info) = 0;
};

struct IImageSections : IQvObject {
  static constexpr ClassId kIid = kIidImageSections;
  virtual ErrorCode GetSection(ModuleSectionInfo* info, std::int32_t index) = 0;
  virtual ErrorCode AddSection(ModuleSectionInfo* info) = 0;
  virtual ErrorCode RemoveSection(ModuleSectionInfo* info) = 0;
};

struct IImageModule : IQvObject {
  static constexpr ClassId kIid = kIidImageModule;
  virtual ErrorCode Load(ModuleLoadInfo* info) = 0;
  virtual ErrorCode Unload() = 0;
  virtual void* GetSymbol(const char16_t* name) = 0;
};

struct IModuleHandle : IQvObject {
  static constexpr ClassId kIid = kIidModuleHandle;
  virtual ErrorCode GetInfo(ModuleImageInfo* info) = 0;
  virtual ErrorCode GetSection(ModuleSectionInfo* info, std::int32_t index) = 0;
  virtual ErrorCode AddSection(ModuleSectionInfo* info) = 0;
  virtual ErrorCode RemoveSection(ModuleSectionInfo* info) = 0;
  virtual ErrorCode ReadSection(const char16_t* name, IWriteStream* destination) = 0;
  virtual ErrorCode Load(std::uint32_t value) = 0;
  virtual ErrorCode Unload() = 0;
  virtual void* GetSymbol(const char16_t* name) = 0;
};

struct IModuleManager : IQvObject {
  static constexpr ClassId kIid = kIidModuleManager;
  virtual ErrorCode OpenFile(IModuleHandle** out, const char16_t* path, std::int32_t mode) = 0;
  virtual ErrorCode OpenStream(IModuleHandle** out, ISeekStream* stream, std::int32_t mode) = 0;
};

}  // namespace qv
