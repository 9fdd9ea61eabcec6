// The string table: texts under small integer indexes in one growing
// buffer, with free-entry reuse, a stack mode and a saved form.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IStringTable.h"

namespace qv {

class StringTable final : public QvObject<StringTable, Module::Core, IStringTable, IStringTablePersist> {
 public:
  static constexpr ComponentDescription kDescription{kClsStringTable};

  StringTable() = default;
  ~StringTable();

  std::int32_t AddN(const char16_t* str, std::int32_t n) override;
  std::int32_t Add(const char16_t* str) override;
  ErrorCode GetText(std::int32_t index, char16_t* dst, std::int32_t dstChars) override;
  const char16_t* Get(std::int32_t index) override;
  ErrorCode Set(std::int32_t index, const char16_t* str) override;
  ErrorCode Remove(std::int32_t index) override;
  std::int32_t Find(const char16_t* str) override;
  void Compact() override;
  std::int32_t Count() override;
  std::int32_t CountUsed(std::int32_t flag) override;
  void Clear() override;
  std::int32_t PushN(const char16_t* str, std::int32_t n) override;
  std::int32_t Push(const char16_t* str) override;
  const char16_t* Pop() override;

  ErrorCode Save(ISeekStream* stream) override;
  ErrorCode Load(ISeekStream* stream) override;

 private:
  static constexpr std::int32_t kFree = -1;

  // Room for `extra` more units (plus the slack the growth rule keeps).
  bool ReserveText(std::int64_t extra);
  // Appends n units of str (a shorter or null str padded with zeros) and a
  // terminator; the offset of the copy, or -1 when no room can be had.
  std::int32_t AppendText(const char16_t* str, std::int32_t n);
  std::int32_t TakeEntry();
  const char16_t* TextAt(std::int32_t index) const;

  // Unit 0 of the buffer is always the shared empty text; entries with offset
  // 0 read "" and every other text lies behind it.
  char16_t* text_ = nullptr;
  std::int32_t* offsets_ = nullptr;
  std::int32_t textUsed_ = 0;
  std::int32_t textCapacity_ = 0;
  std::int32_t count_ = 0;
  std::int32_t searchStart_ = 0;
  std::int32_t stackTop_ = 0;
  bool stackMode_ = false;
};

// Create function of the class table: a new, empty table.

}  // namespace qv
