// The process's one language manager: up to 64 language tables filled from
// ".lng" files, answering keys from the primary, secondary or fallback table.
#pragma once

#include "Core/text/ILanguageManager.h"
#include "Core/text/LngParser.h"

namespace qv {

struct ISeekStream;

class LanguageManager : public QvObject<LanguageManager, Module::Core, ILanguageManager> {
 public:
  static constexpr ComponentDescription kDescription{kClsLanguageManager};
  static constexpr std::int32_t kTables = 64;
  static constexpr std::int32_t kCodeChars = 65;

  LanguageManager();
  ~LanguageManager();

  const char16_t* Lookup(const char16_t* key, const char16_t* fallback) override;
  ErrorCode GetLanguageCode(std::int32_t slot, char16_t* dst, std::int32_t chars) override;
  ErrorCode GetLanguage(std::int32_t which, char16_t* dst, std::int32_t chars) override;
  ErrorCode SetLanguage(std::int32_t which, const char16_t* code) override;
  ErrorCode LoadFile(IFileSystem* fs, const char16_t* path) override;
  ErrorCode LoadDirectory(IFileSystem* fs, const char16_t* path) override;

  // Reads one language file from the stream's start; records and returns
  // the code that ended the walk (entries before it stay).
  ErrorCode ParseLanguageFile(ISeekStream* stream);

  // The kept instance, or null.
  static LanguageManager* Instance();

 private:
  // Texts live in chunks that are never moved or freed before the manager,
  // so a text handed out by Lookup stays valid while more files load.
  struct TextChunk {
    TextChunk* next;
    std::int32_t used;
    std::int32_t capacity;
    char16_t units[1];
  };
  struct LanguageTable {
    char16_t code[kCodeChars];
    char16_t* keys;            // every key as its length (one unit), its units and a terminator, in order added
    std::int32_t keyUsed;
    std::int32_t keyCapacity;
    const char16_t** texts;    // the n-th key's text
    std::int32_t textCount;
    std::int32_t textCapacity;
    TextChunk* chunks;         // newest first
  };
  class Loader;

  bool Used(const LanguageTable& t) const { return t.code[0] != 0; }
  LanguageTable* FindOrAddTable(const char16_t* code, std::int32_t length, ErrorCode* result);
  void AddEntry(LanguageTable* table, const char16_t* key, std::int32_t keyLength, const char16_t* text,
                std::int32_t textLength);
  const char16_t* Find(const LanguageTable* table, const char16_t* key) const;
  void Select();
  void LoadFolder(const char16_t* path);
  static void FreeTable(LanguageTable* table);

  LanguageTable* primary_ = nullptr;
  LanguageTable* secondary_ = nullptr;
  LanguageTable* fallback_ = nullptr;
  char16_t primaryCode_[kCodeChars] = {};
  char16_t secondaryCode_[kCodeChars] = {};
  char16_t fallbackCode_[kCodeChars] = {};
  LanguageTable tables_[kTables] = {};
};

// Create function of the class table: hands out the one kept instance.
void CreateLanguageManager(IComponentInfo** out);

}  // namespace qv
