// The process's one language manager: up to 64 language tables filled from
// ".lng" files, answering keys from the primary, secondary or fallback table.
#pragma once

#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/ILanguageManager.h"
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
  // Reads one language file as LoadFile does: a file none of whose languages
  // is selected is parsed when one of them first is. Records 0.
  ErrorCode LoadStream(ISeekStream* stream);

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
  // A file loaded by LoadFile none of whose languages is selected waits,
  // decoded, until one of them is: most runs look at one language only. Its
  // sections' tables exist already, so the language list is complete.
  struct PendingFile {
    char16_t* text;
    std::uint64_t tables;  // a bit per table slot its sections fill
    std::uint32_t order;   // its place among the files loaded
  };
  static constexpr std::uint32_t kNewest = 0xFFFFFFFF;
  class Loader;
  class SectionScan;

  bool Used(const LanguageTable& t) const { return t.code[0] != 0; }
  LanguageTable* FindOrAddTable(const char16_t* code, std::int32_t length, ErrorCode* result);
  void AddEntry(LanguageTable* table, const char16_t* key, std::int32_t keyLength, const char16_t* text,
                std::int32_t textLength);
  const char16_t* Find(const LanguageTable* table, const char16_t* key) const;
  void Select();
  bool Selected(const char16_t* code) const;
  // The file's text as UTF-16 (null when it cannot be read), or the error
  // that stopped the decoding (err::kReadFailed for an unknown encoding).
  static ErrorCode Decode(ISeekStream* stream, char16_t** text);
  // `order`: the file's place, kNewest for one being loaded.
  ErrorCode Parse(const char16_t* text, std::uint32_t order);
  // Parses the waiting files loaded before `before` that fill any of the
  // tables, in load order, so that their entries come before those of the
  // later files.
  void ParsePending(std::uint64_t tables, std::uint32_t before);
  std::uint64_t Bit(const LanguageTable* table) const { return std::uint64_t{1} << (table - tables_); }
  // Loads the folder's language files, then those of its "Languages" subfolder.
  void LoadFolder(const char16_t* path);
  void LoadListed(IFileSystem* fs);
  static void FreeTable(LanguageTable* table);

  LanguageTable* primary_ = nullptr;
  LanguageTable* secondary_ = nullptr;
  LanguageTable* fallback_ = nullptr;
  char16_t primaryCode_[kCodeChars] = {};
  char16_t secondaryCode_[kCodeChars] = {};
  char16_t fallbackCode_[kCodeChars] = {};
  LanguageTable tables_[kTables] = {};
  std::vector<PendingFile> pending_;
  std::uint32_t waited_ = 0;  // files that have waited so far
};

// Create function of the class table: hands out the one kept instance.
void CreateLanguageManager(IComponentInfo** out);

}  // namespace qv
