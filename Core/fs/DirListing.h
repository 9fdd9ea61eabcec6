// The entries a listing collected, walked afterwards by the caller. Made only
// by IFileSystem::List; it answers no identifier but its descriptor.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IDynamicArray.h"
#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/IStringTable.h"

namespace qv {

// One collected entry; texts are ids in the listing's string table (0: none).
struct ListEntry {
  std::uint32_t type;
  std::uint32_t flags;
  std::uint32_t attributes;
  std::int32_t size;
  TimeValue created;
  TimeValue accessed;
  TimeValue modified;
  std::int32_t name;
  std::int32_t directory;
  std::int32_t extra;
  std::int32_t linkTarget;
};

class DirListing : public QvObject<DirListing, Module::Core, IDirListing> {
 public:
  static constexpr ComponentDescription kDescription{kClsidDirListing};
  static constexpr std::int32_t kExtraChars = 2048;

  DirListing() = default;

  void* FindInterface(ClassId) { return nullptr; }
  bool SupportsInterface(ClassId) const { return false; }

  // Makes the string table and the entry array.
  ErrorCode Init();
  std::int32_t AddText(const char16_t* text);
  // Takes the entry's fields, its name, link target and extra text.
  ErrorCode Add(const EntryInfo& info, std::int32_t directory);
  // The buffer drivers write their extra texts into during listing.
  char16_t* ExtraBuffer() { return extra_; }

  ErrorCode NextName(char16_t* name, std::int32_t nameChars, char16_t* directory, std::int32_t dirChars) override;
  ErrorCode NextInfo(EntryInfo* info) override;
  ErrorCode StepBack() override;
  std::int32_t GetCount() override;
  std::int32_t GetPosition() override;
  ErrorCode CheckIndex(std::int32_t index) override;

 private:
  const char16_t* Text(std::int32_t id);
  ListEntry* At(std::int32_t index);

  QvPtr<IStringTable> texts_;
  QvPtr<IDynamicArray> entries_;
  std::int32_t cursor_ = 0;
  char16_t extra_[kExtraChars] = {};
};

}  // namespace qv
