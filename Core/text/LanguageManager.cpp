/*
 * Keeps translated texts in a fixed set of tables, one per language code, and answers key lookups
 * from the primary, secondary and fallback language in turn. Language files are decoded to UTF-16
 * and either parsed at once or, when loaded through LoadStream and naming no selected language,
 * kept as text until one of their tables is needed. The first entry for a key wins, so waiting
 * files are parsed in order of arrival and before newer files of the same table. Select must run
 * after codes or tables change: it resets the three table pointers and parses the files waiting
 * for them.
 */
#include "Core/text/LanguageManager.h"
#include "Core/base/QvObject.h"

#include "Core/base/ModuleBook.h"
#include "Core/base/QvHeap.h"
#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/IPathService.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/IStringService.h"
#include "Core/interfaces/ITextCodec.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/storage/MemoryFile.h"
#include "Core/text/StringPrimitives.h"
#include "Core/text/TextCodec.h"

namespace qv {

namespace {

// Growth steps: units for key storage and text chunks, and entries for the array of text pointers.
constexpr std::int32_t kGrowUnits = 4096;
constexpr std::int32_t kGrowTexts = 256;
// A stored key starts with its length in one unit.
static_assert(lng::kMaxToken <= 0xFFFF);
// A waiting file names its tables in one 64-bit word.
static_assert(LanguageManager::kTables <= 64);
// Ends a section scan: the file fills a selected table and is parsed at once.
constexpr ErrorCode kSelectedSection = 1;

// The shared manager, set by CreateLanguageManager after construction has finished and cleared by
// the destructor. While the constructor loads its files, Instance() still returns null.
LanguageManager* g_instance = nullptr;

// Codes compare without regard to case. Without a string service the comparison folds ASCII
// letters, so tables can be matched before that service exists.
bool SameCode(const char16_t* a, const char16_t* b) {
  if (IStringService* strings = Services().strings) return strings->CompareNoCase(a, b) == 0;
  return strprim::CompareFolded(a, b, 0x7fffffff, strprim::AsciiLower<char16_t>) == 0;
}

// For text chunks, which keep their size; blocks that must grow come from HeapRealloc.
void* HeapAlloc(std::size_t bytes) {
  IQvHeap* heap = InternalHeap();
  return heap ? heap->Alloc(static_cast<std::uint32_t>(bytes), 0) : nullptr;
}

// A null block starts a new allocation, so tables need no special first step. Both paths pass the
// reallocatable flag because the block will be resized again.
void* HeapRealloc(void* block, std::size_t bytes) {
  IQvHeap* heap = InternalHeap();
  if (!heap) return nullptr;
  return block ? heap->Realloc(block, static_cast<std::uint32_t>(bytes), kAllocReallocatable)
               : heap->Alloc(static_cast<std::uint32_t>(bytes), kAllocReallocatable);
}

void HeapFree(void* block) {
  if (block)
    if (IQvHeap* heap = InternalHeap()) heap->Free(block);
}

// Copies a code of a given length, cut to what the table stores.
void StoreCode(char16_t* dst, const char16_t* code, std::int32_t length) {
  // dst needs kMaxCode + 1 units. FindOrAddTable cuts codes here before comparing, so codes that
  // differ after kMaxCode units share a table.
  if (length > lng::kMaxCode) length = lng::kMaxCode;
  for (std::int32_t i = 0; i < length; ++i) dst[i] = code[i];
  dst[length] = 0;
}

}  // namespace

// Feeds the parser's sections and entries into the manager's tables.
class LanguageManager::Loader final : public LngSink {
 public:
  // order is the waiting number of the file being parsed, or kNewest for one parsed on arrival; it
  // limits which waiting files may go ahead of it.
  Loader(LanguageManager& manager, std::uint32_t order) : manager_(manager), order_(order) {}
  ErrorCode Section(const char16_t* code, std::int32_t length) override {
    ErrorCode result = err::kOk;
    table_ = manager_.FindOrAddTable(code, length, &result);
    // Older files waiting for this table go in before the section's own entries. Otherwise the
    // newer texts would be found first and win.
    if (table_) manager_.ParsePending(manager_.Bit(table_), order_);
    return result;
  }
  void Entry(const char16_t* key, std::int32_t keyLength, const char16_t* text,
             std::int32_t textLength) override {
    // Entries of a section that got no table are dropped.
    if (table_) manager_.AddEntry(table_, key, keyLength, text, textLength);
  }

 private:
  LanguageManager& manager_;
  const std::uint32_t order_;
  LanguageTable* table_ = nullptr;
};

// Gives a file's sections their tables, as a parse would, and collects them;
// it stops at a selected one.
class LanguageManager::SectionScan final : public LngSink {
 public:
  explicit SectionScan(LanguageManager& manager) : manager_(manager) {}
  ErrorCode Section(const char16_t* code, std::int32_t length) override {
    ErrorCode result = err::kOk;
    LanguageTable* table = manager_.FindOrAddTable(code, length, &result);
    // When every slot is taken the error goes back to the scanner, and tables collected from
    // earlier sections remain in tables_.
    if (!table) return result;
    if (manager_.Selected(table->code)) return kSelectedSection;
    tables_ |= manager_.Bit(table);
    return err::kOk;
  }
  void Entry(const char16_t*, std::int32_t, const char16_t*, std::int32_t) override {}
  std::uint64_t Tables() const { return tables_; }

 private:
  LanguageManager& manager_;
  std::uint64_t tables_ = 0;
};

// Starts with "en" as primary and fallback language. An object made during registration serves its
// descriptor alone, so it returns before touching any files.
LanguageManager::LanguageManager() {
  if (Registering()) return;
  StoreCode(primaryCode_, u"en", 2);
  StoreCode(fallbackCode_, u"en", 2);
  // Files beside the program and in its Languages folder come before the
  // built-in ones, so their texts win.
  if (IQvKernel* kernel = Services().kernel) {
    char16_t dir[kPathWorkChars];
    if (kernel->GetAppDir(dir, kPathWorkChars, false) == err::kOk) LoadFolder(dir);
  }
  Select();
}

LanguageManager::~LanguageManager() {
  // A registration probe can be destroyed while the shared manager lives, so the pointer is
  // cleared by its own object alone.
  if (g_instance == this) g_instance = nullptr;
  for (LanguageTable& table : tables_) FreeTable(&table);
  // Files still waiting own their decoded text, which comes from the module's object memory and
  // not from the heap used for tables.
  for (const PendingFile& file : pending_) FreeObjectMemory(Module::Core, file.text);
}

LanguageManager* LanguageManager::Instance() { return g_instance; }

void LanguageManager::FreeTable(LanguageTable* table) {
  HeapFree(table->keys);
  HeapFree(table->texts);
  // The strings in texts lie inside these chunks and are freed with them. The next pointer must be
  // read before its chunk goes.
  for (TextChunk* chunk = table->chunks; chunk;) {
    TextChunk* next = chunk->next;
    HeapFree(chunk);
    chunk = next;
  }
  *table = LanguageTable{};
}

// Parses the "*.lng" files of the file system's current folder.
void LanguageManager::LoadListed(IFileSystem* fs) {
  QvPtr<IDirListing> listing;
  if (fs->ListSimple(listing.Out(), u"*.lng", listflags::kFiles) != err::kOk || !listing) return;
  char16_t name[kNameChars];
  // Names are opened relative to the current folder, so the caller must enter it first. A file
  // that doesn't open is skipped, and listing order decides which of two files wins a key.
  while (listing->NextName(name, kNameChars, nullptr, 0) == err::kOk) {
    QvPtr<IFile> file;
    if (fs->OpenStream(access::kRead, name, file.Out(), 0) == err::kOk && file) ParseLanguageFile(file.Get());
  }
}

void LanguageManager::LoadFolder(const char16_t* path) {
  IQvKernel* kernel = Services().kernel;
  QvPtr<IFileSystem> fs;
  if (kernel->CreateInstance(fs.OutVoid(), kClsidFileSystem, kIidFileSystem) != err::kOk || !fs) return;
  // A missing folder is an ordinary case here, so errors are held back. Nothing may return between
  // this call and ResumeErrors. The folder itself is read before Languages, so its texts take
  // precedence.
  kernel->SuspendErrors();
  if (fs->Open(access::kRead, path, 0) == err::kOk) {
    LoadListed(fs.Get());
    // The subfolder is entered from the open folder rather than opened anew.
    if (fs->ChangeDir(u"Languages") == err::kOk) LoadListed(fs.Get());
    fs->Close();
  }
  kernel->ResumeErrors();
}

LanguageManager::LanguageTable* LanguageManager::FindOrAddTable(const char16_t* code, std::int32_t length,
                                                                 ErrorCode* result) {
  char16_t wanted[kCodeChars];
  StoreCode(wanted, code, length);
  // The whole array is searched for the code before a free slot is taken; stopping at the first
  // free slot could give one language two tables.
  for (LanguageTable& table : tables_)
    if (Used(table) && SameCode(table.code, wanted)) return &table;
  for (LanguageTable& table : tables_)
    if (!Used(table)) {
      strprim::Copy(table.code, kCodeChars, wanted);
      return &table;
    }
  *result = err::kTableFull;
  return nullptr;
}

void LanguageManager::AddEntry(LanguageTable* table, const char16_t* key, std::int32_t keyLength,
                               const char16_t* text, std::int32_t textLength) {
  // Room first, so a failed allocation leaves the table as it was.
  const std::int32_t keyUnits = keyLength + 2;
  // A key record is its length, the key and a terminator: "ok" takes 4 units. Growth is in whole
  // steps that cover the record, so 5000 units add 2 * 4096 = 8192.
  if (table->keyUsed + keyUnits > table->keyCapacity) {
    const std::int32_t capacity = table->keyCapacity + (keyUnits / kGrowUnits + 1) * kGrowUnits;
    void* keys = HeapRealloc(table->keys, static_cast<std::size_t>(capacity) * sizeof(char16_t));
    if (!keys) return;
    table->keys = static_cast<char16_t*>(keys);
    table->keyCapacity = capacity;
  }
  if (table->textCount == table->textCapacity) {
    const std::int32_t capacity = table->textCapacity + kGrowTexts;
    void* texts = HeapRealloc(table->texts, static_cast<std::size_t>(capacity) * sizeof(char16_t*));
    if (!texts) return;
    table->texts = static_cast<const char16_t**>(texts);
    table->textCapacity = capacity;
  }
  TextChunk* chunk = table->chunks;
  // Texts live in chunks that are not resized, because table->texts and callers of Lookup hold
  // pointers into them. A text longer than a step gets a chunk of its own size; space left in the
  // previous chunk stays unused.
  if (!chunk || chunk->used + textLength + 1 > chunk->capacity) {
    const std::int32_t capacity = textLength + 1 > kGrowUnits ? textLength + 1 : kGrowUnits;
    chunk = static_cast<TextChunk*>(HeapAlloc(sizeof(TextChunk) + static_cast<std::size_t>(capacity) * sizeof(char16_t)));
    if (!chunk) return;
    chunk->next = table->chunks;
    chunk->used = 0;
    chunk->capacity = capacity;
    table->chunks = chunk;
  }
  char16_t* stored = chunk->units + chunk->used;
  strprim::MoveUnits(stored, text, textLength);
  stored[textLength] = 0;
  chunk->used += textLength + 1;
  // The text count and the key storage advance together after the last allocation, which keeps the
  // nth key record paired with texts[n]. A repeated key is appended, not replaced.
  table->texts[table->textCount++] = stored;
  char16_t* storedKey = table->keys + table->keyUsed;
  storedKey[0] = static_cast<char16_t>(keyLength);
  strprim::MoveUnits(storedKey + 1, key, keyLength);
  storedKey[keyLength + 1] = 0;
  table->keyUsed += keyUnits;
}

const char16_t* LanguageManager::Find(const LanguageTable* table, const char16_t* key) const {
  if (!table) return nullptr;
  // Keys of another length are passed over by their length unit; the first
  // key that matches wins.
  const std::int32_t length = strprim::Length(key);
  const char16_t* stored = table->keys;
  for (std::int32_t n = 0; n < table->textCount; ++n) {
    if (stored[0] == length && strprim::CompareN(stored + 1, key, length) == 0) return table->texts[n];
    // Skips the length unit, the key and its terminator: a stored length of 2 moves on by 4 units.
    stored += stored[0] + 2;
  }
  return nullptr;
}

// Points the three roles at their tables. Two roles may share one, as with "en" for both primary
// and fallback, and a language without a table leaves its pointer null, so Lookup passes it over.
void LanguageManager::Select() {
  primary_ = secondary_ = fallback_ = nullptr;
  // A free table holds no text: choosing it would answer as choosing none.
  for (LanguageTable& table : tables_) {
    if (!Used(table)) continue;
    if (!primary_ && SameCode(table.code, primaryCode_)) primary_ = &table;
    if (!secondary_ && secondaryCode_[0] && SameCode(table.code, secondaryCode_)) secondary_ = &table;
    if (!fallback_ && fallbackCode_[0] && SameCode(table.code, fallbackCode_)) fallback_ = &table;
  }
  // A selected table holds every entry loaded for it.
  std::uint64_t selected = 0;
  for (const LanguageTable* table : {primary_, secondary_, fallback_})
    if (table) selected |= Bit(table);
  // kNewest sets no limit by age: every file waiting for a selected table is parsed now.
  ParsePending(selected, kNewest);
}

// Compares codes rather than the table pointers, since a table just added by a scan is not pointed
// to until the next Select.
bool LanguageManager::Selected(const char16_t* code) const {
  return SameCode(code, primaryCode_) || (secondaryCode_[0] && SameCode(code, secondaryCode_)) ||
         (fallbackCode_[0] && SameCode(code, fallbackCode_));
}

void LanguageManager::ParsePending(std::uint64_t tables, std::uint32_t before) {
  if (pending_.empty() || !tables) return;
  // The earliest first; each parse may take earlier files of its own tables.
  for (;;) {
    // pending_ is ordered by arrival, so the search can stop at the first file that is not older
    // than before. It restarts from the front each round because Parse can come back here through
    // Loader and erase other entries.
    auto it = pending_.begin();
    while (it != pending_.end() && it->order < before && !(it->tables & tables)) ++it;
    if (it == pending_.end() || it->order >= before) return;
    // Copied and erased before parsing, so the nested call cannot pick the same file again.
    // Suppose file 0 holds "en" and file 1 "de" and "en": a request for "de" takes file 1, whose
    // "en" section first brings in file 0.
    const PendingFile file = *it;
    pending_.erase(it);
    Parse(file.text, file.order);
    FreeObjectMemory(Module::Core, file.text);
  }
}

// Returns the first match by language, else the fallback text, else the key itself; a missing key
// is not recorded as an error. A found text still belongs to its table and must not be freed by
// the caller.
const char16_t* LanguageManager::Lookup(const char16_t* key, const char16_t* fallback) {
  RecordError(err::kOk);
  if (key && *key) {
    for (const LanguageTable* table : {primary_, secondary_, fallback_})
      if (const char16_t* text = Find(table, key)) return text;
  }
  return fallback ? fallback : key;
}

// Lists loaded languages by slot, including those known just from the sections of a waiting file.
// Its errors are returned without being recorded.
ErrorCode LanguageManager::GetLanguageCode(std::int32_t slot, char16_t* dst, std::int32_t chars) {
  if (slot < 0 || slot >= kTables || !Used(tables_[slot])) return err::kNotFound;
  if (!dst) return err::kInvalidArg;
  return strprim::Copy(dst, chars, tables_[slot].code);
}

// Reports the code that was asked for, whether or not a table exists for it.
ErrorCode LanguageManager::GetLanguage(std::int32_t which, char16_t* dst, std::int32_t chars) {
  const char16_t* code = which == language::kPrimary     ? primaryCode_
                         : which == language::kSecondary ? secondaryCode_
                         : which == language::kFallback  ? fallbackCode_
                                                         : nullptr;
  if (!code) return RecordError(err::kTableFull);
  if (!dst) return RecordError(err::kInvalidArg);
  return RecordError(strprim::Copy(dst, chars, code));
}

// The fallback language cannot be changed here. A null code keeps the current one but still
// selects again; an empty secondary code turns that language off.
ErrorCode LanguageManager::SetLanguage(std::int32_t which, const char16_t* code) {
  char16_t* target = which == language::kPrimary ? primaryCode_ : which == language::kSecondary ? secondaryCode_ : nullptr;
  if (!target) return RecordError(err::kTableFull);
  if (code) StoreCode(target, code, strprim::BoundedLength(code, lng::kMaxCode));
  Select();
  return RecordError(err::kOk);
}

// Hands the caller a text to release with FreeObjectMemory. A failed conversion frees any partial
// text and still returns kOk, so callers must test the pointer as well as the result.
ErrorCode LanguageManager::Decode(ISeekStream* stream, char16_t** text) {
  *text = nullptr;
  // The stream may already have been read, so decoding starts from its beginning.
  stream->Seek(0, seek::kStart);
  QvPtr<TextCodec> codec = QvPtr<TextCodec>::Adopt(NewObject<TextCodec>());
  if (!codec) return err::kOutOfMemory;
  if (codec->Attach(stream, 0, nullptr) != err::kOk) return err::kReadFailed;
  std::int32_t chars = 0;
  if (codec->ReadAllUtf16(text, &chars) != err::kOk && *text) {
    FreeObjectMemory(Module::Core, *text);
    *text = nullptr;
  }
  codec->Close();
  return err::kOk;
}

ErrorCode LanguageManager::Parse(const char16_t* text, std::uint32_t order) {
  Loader loader(*this, order);
  return ParseLng(text, loader);
}

// Parses every section at once, even for languages that are not selected, unlike LoadStream. An
// empty stream counts as success.
ErrorCode LanguageManager::ParseLanguageFile(ISeekStream* stream) {
  if (!stream) return RecordError(err::kInvalidArg);
  if (stream->GetSize() == 0) return RecordError(err::kOk);
  char16_t* text = nullptr;
  if (ErrorCode e = Decode(stream, &text)) return RecordError(e);
  ErrorCode result = err::kOk;
  if (text) {
    result = Parse(text, kNewest);
    FreeObjectMemory(Module::Core, text);
  }
  // The file may have added a table for a selected code, which lookups would miss until the
  // pointers are set again.
  Select();
  return RecordError(result);
}

// Reads the whole file into memory and passes it on to LoadStream, so its parse may be put off. A
// read error is returned without being recorded here.
ErrorCode LanguageManager::LoadFile(IFileSystem* fs, const char16_t* path) {
  if (!fs || !path) return RecordError(err::kInvalidArg);
  QvPtr<MemoryFile> memory = QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>());
  if (!memory) return RecordError(err::kOutOfMemory);
  memory->Create();
  const ErrorCode e = fs->ReadFile(path, memory.Get(), 0);
  if (e != err::kOk) return e;
  return LoadStream(memory.Get());
}

ErrorCode LanguageManager::LoadStream(ISeekStream* stream) {
  if (!stream) return RecordError(err::kInvalidArg);
  char16_t* text = nullptr;
  if (stream->GetSize() == 0 || Decode(stream, &text) != err::kOk) return RecordError(err::kOk);
  if (text) {
    SectionScan scan(*this);
    // One selected section is enough to parse the whole file now. Otherwise it waits with the set
    // of its tables; a file that yielded no table is dropped.
    if (ScanLngSections(text, scan) == kSelectedSection) {
      Parse(text, kNewest);
    } else if (scan.Tables()) {
      // The waiting list takes over the text, so the local pointer is cleared to keep it from
      // being freed below. waited_ numbers files by arrival, the order ParsePending relies on.
      pending_.push_back(PendingFile{text, scan.Tables(), waited_++});
      text = nullptr;
    }
    if (text) FreeObjectMemory(Module::Core, text);
  }
  Select();
  return RecordError(err::kOk);
}

// Splits the path into a folder and a name pattern, then parses each matching file. The folder is
// made current while its files are opened by bare name, and the previous one is restored
// afterwards. An empty or failed listing still returns kOk.
ErrorCode LanguageManager::LoadDirectory(IFileSystem* fs, const char16_t* path) {
  if (!fs || !path) return RecordError(err::kInvalidArg);
  IPathService* paths = Services().paths;
  if (!paths) return RecordError(err::kCoreObject);
  char16_t pattern[kNameChars];
  char16_t dir[kDirChars];
  ErrorCode e = paths->Split(path, pattern, kNameChars, dir, kDirChars);
  if (e != err::kOk) return RecordError(e);
  char16_t saved[kDirChars] = {};
  const bool changeDir = dir[0] != 0;
  if (changeDir) {
    e = fs->GetCurrentPath(saved, kDirChars);
    if (e == err::kOk) e = fs->ChangeDir(dir);
    if (e != err::kOk) {
      fs->ChangeDir(saved);
      return RecordError(e);
    }
  }
  QvPtr<IDirListing> listing;
  if (fs->ListSimple(listing.Out(), pattern, listflags::kFiles) == err::kOk && listing) {
    char16_t name[kNameChars];
    while (listing->NextName(name, kNameChars, nullptr, 0) == err::kOk) {
      QvPtr<IFile> file;
      if (fs->OpenStream(access::kRead, name, file.Out(), 0) == err::kOk && file) ParseLanguageFile(file.Get());
    }
  }
  listing.Reset();
  if (changeDir) fs->ChangeDir(saved);
  return RecordError(err::kOk);
}

void CreateLanguageManager(IComponentInfo** out) {
  if (!out) return;
  if (g_instance) {
    // Later requests share the existing manager, each with a reference of its own.
    g_instance->AddRef();
    *out = g_instance->Descriptor();
    return;
  }
  // A registration only needs the descriptor: that object is not kept.
  if (GetKernelState() & kStateRegistering) {
    LanguageManager* probe = NewObject<LanguageManager>();
    *out = probe ? probe->Descriptor() : nullptr;
    return;
  }
  Book(Module::Core).BeginStaticObject();
  LanguageManager* manager = NewObject<LanguageManager>();
  *out = manager ? manager->Descriptor() : nullptr;
  if (!manager) return;
  // Published after construction and before being entered in the module's book, so the next
  // request finds this object instead of making a second one.
  g_instance = manager;
  Book(Module::Core).AddStaticObject(manager->Descriptor());
}

}  // namespace qv
