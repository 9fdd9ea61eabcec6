// A sectioned key-and-value text kept as one UTF-16 text and edited in
// place, so every line an edit does not touch stays as it was.
#pragma once

#include <string>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IConfigDocument.h"
#include "Core/interfaces/ITextCodec.h"

namespace qv {

class ConfigDocument final : public QvObject<ConfigDocument, Module::Core, IConfigDocument> {
 public:
  static constexpr ComponentDescription kDescription{kClsConfigDocument};
  static constexpr std::int32_t kSourceNameChars = 1600;

  ConfigDocument() = default;
  ~ConfigDocument();

  ErrorCode Create(const char16_t* initialText) override;
  // The attached text is only read: edits of it are refused.
  ErrorCode AttachBuffer(char16_t* text, std::uint32_t mode) override;
  ErrorCode Open(ISeekStream* stream, std::uint32_t mode) override;
  ErrorCode OpenFile(const char16_t* path, std::uint32_t mode) override;
  ErrorCode GetText(char16_t** copy, std::int32_t* chars) override;
  ErrorCode Save() override;
  ErrorCode Close() override;
  ErrorCode SelectSection(const char16_t* name, std::uint32_t flags, std::int32_t index) override;
  ErrorCode DeleteSection(const char16_t* name, std::int32_t index) override;
  ErrorCode AddSection(const char16_t* name) override;
  ErrorCode FindSection(const char16_t* name, std::int32_t index) override;
  ErrorCode ClearSection() override;
  ErrorCode HasSection() override;
  ErrorCode ClearValues(const char16_t* key) override;
  ErrorCode GetSectionText(char16_t** copy) override;
  ErrorCode GetValue(const char16_t* key, char16_t* dst, std::int32_t dstChars, std::int32_t reserved,
                     std::int32_t index) override;
  ErrorCode GetPath(const char16_t* key, char16_t* dst, std::int32_t dstChars, std::uint32_t flags,
                    std::int32_t index) override;
  ErrorCode GetInt(const char16_t* key, std::int32_t* value, std::int32_t index) override;
  ErrorCode GetFloat(const char16_t* key, double* value, std::int32_t index) override;
  ErrorCode GetTime(const char16_t* key, TimeValue* value, std::int32_t index) override;
  ErrorCode GetBool(const char16_t* key, std::int32_t* value, std::int32_t index) override;
  ErrorCode GetID(const char16_t* key, ClassId* value, std::int32_t index) override;
  ErrorCode GetFlags(const char16_t* key, std::uint32_t* bits, const FlagNameEntry** table, std::uint32_t version,
                     std::uint32_t flags, std::int32_t index) override;
  ErrorCode SetSectionText(const char16_t* text) override;
  // A value holding a line end is refused: its next line could read as a section header.
  ErrorCode SetValue(const char16_t* key, const char16_t* text, std::int32_t reserved, std::int32_t index) override;
  ErrorCode SetValueText(const char16_t* key, const char16_t* text, std::int32_t reserved,
                         std::int32_t index) override;
  ErrorCode SetInt(const char16_t* key, std::int32_t value, std::int32_t index) override;
  ErrorCode SetFloat(const char16_t* key, double value, std::int32_t index) override;
  ErrorCode SetTime(const char16_t* key, TimeValue value, std::int32_t index) override;
  ErrorCode SetBool(const char16_t* key, std::int32_t value, std::int32_t index) override;
  ErrorCode SetID(const char16_t* key, ClassId value, std::int32_t index) override;
  ErrorCode SetFlags(const char16_t* key, std::uint32_t bits, const FlagNameEntry** table, std::uint32_t version,
                     std::uint32_t flags, std::int32_t index) override;

 private:
  static constexpr std::int32_t kNone = -1;

  // Where a key's item lies, or where its list ends.
  struct ItemSpot {
    bool keyFound = false;
    bool itemFound = false;
    std::int32_t at = 0;      // start of the item, or end of the list
    std::int32_t commas = 0;  // commas of a list that ended early
  };
  struct Item {
    std::u16string value;
    std::int32_t end = 0;  // behind the item
    bool closed = true;
  };

  std::int32_t SkipBlanks(std::int32_t pos) const;
  std::int32_t NextLine(std::int32_t pos) const;
  bool FindSectionAt(const char16_t* name, std::int32_t index, std::int32_t* header, std::int32_t* body) const;
  std::int32_t BodyEnd(std::int32_t body) const;
  std::int32_t BodyTextEnd(std::int32_t body) const;
  Item ReadItem(std::int32_t pos) const;
  ErrorCode FindItem(const char16_t* key, std::int32_t index, ItemSpot* spot) const;
  ErrorCode ReadValue(const char16_t* key, std::int32_t index, Item* item, std::int32_t* start);
  ErrorCode GetShort(const char16_t* key, std::int32_t index, char16_t* buf, std::int32_t chars);
  ErrorCode Replace(std::int32_t from, std::int32_t to, const std::u16string& with);
  bool Reserve(std::int64_t chars);
  ErrorCode CheckEditable() const;

  std::uint32_t mode_ = 0;
  char16_t sourceName_[kSourceNameChars] = {};
  std::int32_t sourceKind_ = 0;
  QvPtr<ITextCodec> codec_;
  char16_t* text_ = nullptr;
  std::int32_t capacity_ = 0;
  std::int32_t length_ = 0;
  std::int32_t changes_ = 0;
  std::int32_t section_ = kNone;
  std::int32_t cursor_ = kNone;
  bool held_ = false;      // a text is held (possibly still without a buffer)
  bool attached_ = false;  // the buffer is the caller's block
  bool shared_ = false;    // ... on which the document holds a share
};

void CreateConfigDocument(IComponentInfo** out);

}  // namespace qv
