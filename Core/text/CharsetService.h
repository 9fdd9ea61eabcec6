// The character-set service: 35 single-byte code pages and the "UTF-8" and
// "UTF-16" rows, the case-pair tables, encoding detection and the named
// encoding step of text conversion. A static object of the core module.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/ICharsetService.h"
#include "Core/interfaces/IQvService.h"
#include "Core/text/CharsetTables.h"

namespace qv {

// The three tables of a code page, built when the page is first named; until
// then they hold nothing.
struct CodePageTables {
  std::uint16_t toUnicode[256];
  std::uint16_t sortedValues[256];  // toUnicode sorted ascending, stable
  std::uint8_t sortedBytes[256];    // the byte of each sorted value
};

// One row of the code-page table. The rows lie apart from their tables, so
// that naming and searching rows touches no table memory.
struct CodePageEntry {
  const std::uint16_t* mapping;  // null for the two encoding rows
  const char16_t* name;
  std::uint32_t flags;
  bool built;
  CodePageTables* tables;
};

namespace codepage {
constexpr std::uint32_t kBytesAsUnits = 2;  // "UTF-8": the bytes are taken as units of the same value
constexpr std::uint32_t k16Bit = 8;         // "UTF-16"
constexpr int kRowCount = kCodePageSourceCount + 2;
}  // namespace codepage

class CharsetService final : public QvObject<CharsetService, Module::Core, ICharsetService, IQvService> {
 public:
  static constexpr ComponentDescription kDescription{kClsCharsetService};

  CharsetService();

  // Start(1) chooses the current page and builds the tables; nothing else runs.
  ErrorCode Start(std::int32_t phase) override;
  ErrorCode Stop(std::int32_t phase) override;

  ErrorCode FromUnicode(char* dst, std::int32_t* count, const char16_t* src, std::int32_t len,
                        std::int32_t reserved, char defaultChar, const char16_t* pageName) override;
  ErrorCode ToUnicode(char16_t* dst, std::int32_t* count, const char* src, std::int32_t len, std::int32_t reserved,
                      const char16_t* pageName) override;
  ErrorCode ToLower(char16_t* dst, std::int32_t* room, const char16_t* src, std::int32_t count) override;
  ErrorCode ToUpper(char16_t* dst, std::int32_t* room, const char16_t* src, std::int32_t count) override;
  std::int32_t CompareNoCase(std::int32_t reserved, const char16_t* a, std::int32_t alen, const char16_t* b,
                             std::int32_t blen, std::int32_t* flag) override;
  ErrorCode DetectEncoding(const void* data, std::int32_t len, char16_t* nameOut, std::int32_t nameChars,
                           TextFormat* kind) override;
  ErrorCode Convert(void* dst, std::int32_t dstBytes, std::int32_t reserved1, const char16_t* dstName,
                    const void* src, std::int32_t srcBytes, std::int32_t reserved2, std::int32_t reserved3,
                    const char16_t* srcName, std::int32_t* outLen) override;

  const CodePageEntry* CurrentPage() const { return current_; }

 private:
  CodePageEntry* FindRow(const char16_t* name);
  char16_t Lower(char16_t c) const;
  char16_t Upper(char16_t c) const;
  template <class Map>
  ErrorCode MapUnits(char16_t* dst, std::int32_t* room, const char16_t* src, std::int32_t count, Map map);

  CodePageEntry rows_[codepage::kRowCount];
  CodePageTables tables_[codepage::kRowCount];
  CodePageEntry* current_ = nullptr;
  bool started_ = false;  // Upper maps beyond ASCII once Start(1) has run
};

// The class's create function: hands out the static object with one more reference.
void CreateCharsetService(IComponentInfo** out);
CharsetService& TheCharsetService();

}  // namespace qv
