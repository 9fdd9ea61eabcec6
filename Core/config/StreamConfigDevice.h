// A store of named, typed values in nested directories, kept as a text
// stream (";Quarvel config v1").
#pragma once

#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IConfigCache.h"
#include "Core/interfaces/IDynamicArray.h"
#include "Core/interfaces/IStringTable.h"
#include "Core/interfaces/ITextCodec.h"

namespace qv {

// One entry of the store's item list (document order).
struct ConfigItem {
  std::uint32_t name;  // handle in the string table
  std::uint32_t flags;
  std::uint32_t length;  // bytes of a binary value
  std::uint32_t reserved;
  std::uint32_t valueLow;
  std::uint32_t valueHigh;
};

namespace configitem {
constexpr std::uint32_t kString = 0x01;
constexpr std::uint32_t kDouble = 0x02;
constexpr std::uint32_t kBinary = 0x04;
constexpr std::uint32_t kInt = 0x08;
constexpr std::uint32_t kTime = 0x10;
constexpr std::uint32_t kId = 0x20;
constexpr std::uint32_t kTypeMask = 0xff;
constexpr std::uint32_t kDirBegin = 0x100;
constexpr std::uint32_t kDirEnd = 0x200;
constexpr std::uint32_t kFree = 0x800;
constexpr std::uint32_t kAttributeA = 0x1000;
constexpr std::uint32_t kAttributeB = 0x2000;
}  // namespace configitem

class StreamConfigDevice final : public QvObject<StreamConfigDevice, Module::Core, IConfigDevice> {
 public:
  static constexpr ComponentDescription kDescription{
      kClsStreamConfigDevice, kIidConfigDevice, u"Stream configuration device",
      u"This component allows r/w configs into text base stream", ComponentDefaults::kToolsCopyright, u""};

  StreamConfigDevice() = default;
  ~StreamConfigDevice();

  void* FindInterface(ClassId iid);
  bool SupportsInterface(ClassId iid) { return FindInterface(iid) != nullptr; }

  ErrorCode AccessInt(const char16_t* name, std::uint32_t flags, std::int32_t* value) override;
  ErrorCode AccessTime(const char16_t* name, std::uint32_t flags, TimeValue* value) override;
  ErrorCode AccessId(const char16_t* name, std::uint32_t flags, std::uint64_t* value) override;
  ErrorCode AccessDouble(const char16_t* name, std::uint32_t flags, double* value) override;
  ErrorCode AccessString(const char16_t* name, std::uint32_t flags, char16_t* buffer, std::int32_t chars) override;
  ErrorCode AccessBinary(const char16_t* name, std::uint32_t flags, void* data, std::int32_t* size) override;

  ErrorCode Close() override;
  ErrorCode NoOperation() override { return err::kOk; }
  ErrorCode ChangeDir(const char16_t* path) override;
  ErrorCode MakeDir(const char16_t* name) override;
  ErrorCode RemoveDir(const char16_t* name) override;
  ErrorCode Enumerate(std::int32_t index, ConfigEntryInfo* info) override;
  ErrorCode Unsupported1() override { return RecordError(err::kNotImplemented); }
  ErrorCode Unsupported2() override { return RecordError(err::kNotImplemented); }
  // Writes the store back to its stream when a value changed since the last flush.
  ErrorCode Flush() override;
  ErrorCode Open(ISeekStream* stream, std::uint32_t flags) override;

 private:
  static constexpr std::int32_t kTop = -1;

  bool EnsureStrings();
  std::int32_t DirFirst(std::int32_t dir) const { return dir == kTop ? 0 : dir + 1; }
  std::int32_t DirEnd(std::int32_t dir) const;
  std::int32_t NextEntry(std::int32_t i) const;
  std::int32_t Find(std::int32_t dir, const char16_t* name, std::int32_t length) const;
  std::int32_t FreeSlot();
  ErrorCode Lookup(const char16_t* name, std::uint32_t type, ConfigItem** out);
  ErrorCode Store(const char16_t* name, std::uint32_t flags, std::uint32_t type, ConfigItem** out);
  void DropValue(ConfigItem& item);
  void DropBlock(ConfigItem& item);
  ErrorCode MakeDirIn(const char16_t* name, std::int32_t length);
  // The item list lives in a DynamicArray; items_ and count_ are its published data.
  bool EnsureItems();
  bool InsertItems(std::int32_t at, const ConfigItem* items, std::int32_t n);
  void RemoveItems(std::int32_t at, std::int32_t n);

  ErrorCode Parse(const char16_t* text, std::int32_t length);
  void WriteDir(std::u16string& out, std::int32_t dir, std::int32_t depth);
  void WriteItem(std::u16string& out, const ConfigItem& item, const std::u16string& indent);

  std::uint32_t openFlags_ = 0;
  QvPtr<ISeekStream> stream_;
  QvPtr<ITextCodec> codec_;  // writes the text back in the stream's form
  QvPtr<IDynamicArray> array_;
  ConfigItem* items_ = nullptr;
  std::int32_t count_ = 0;
  std::int32_t capacity_ = 0;
  std::int32_t current_ = kTop;
  QvPtr<IStringTable> strings_;
  std::vector<std::uint8_t> arena_;  // binary values, blocks rounded to 8 bytes
  bool changed_ = false;
};

void CreateStreamConfigDevice(IComponentInfo** out);

}  // namespace qv
