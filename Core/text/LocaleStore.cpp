/*
 * Holds one locale record per country code and tracks which are the user's and the system's. With
 * no locale configured, Start only raises pending_, and the first call that needs a record has
 * Settle read the platform locale. Records are also filled from another provider or from text and
 * binary files, both driven by kKeyTable. Slots are reused in place and addressed by index, so a
 * selection survives a reload of its record. Helpers such as RecordAt and FindCode never settle,
 * which lets the deferred fill use them while it holds the lock.
 */
#include "Core/text/LocaleStore.h"
#include "Core/base/QvObject.h"

#include <string>

#include "Core/interfaces/IConfigCache.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/BoundedCopy.h"
#include "Core/platform/PlatformLayer.h"
#include "Core/storage/DataStream.h"
#include "Core/text/ConfigDocument.h"
#include "Core/text/StringService.h"
#include "Core/text/StringTable.h"
#include "Core/text/WinLocaleProvider.h"

namespace qv {

using namespace localeflag;

namespace {

constexpr FlagNameEntry kUnitNames[] = {{u"SI", 0}, {u"US", 1}, {nullptr, 0}};
constexpr FlagNameEntry kDateTimeNames[] = {{u"HAVE_DAYLIGHT", 1}, {u"12_HOUR_CYCLE", 2}, {nullptr, 0}};
constexpr FlagNameEntry kNoNames[] = {{nullptr, 0}};

// Row order is the file layout: a row with a section name opens that section and the rows with
// null after it belong to it. Moving a row can therefore put its key under another section. Items
// 9 and 10 have two rows each, a time and a text, which share one cell, so an item number doesn't
// identify a row.
constexpr LocaleKeyRow kKeyTable[] = {
    {0, u"General", u"Country", kText, nullptr},
    {1, nullptr, u"CountryNational", kText, nullptr},
    {2, nullptr, u"CountryStd", kText, nullptr},
    {3, nullptr, u"CountryCode", kInt, nullptr},
    {4, nullptr, u"Language", kText, nullptr},
    {5, nullptr, u"LanguageNational", kText, nullptr},
    {6, nullptr, u"LanguageStd", kText, nullptr},
    {7, nullptr, u"Units", kInt, kUnitNames},
    {8, u"DateTime", u"Flags", kFlagSet, kDateTimeNames},
    {9, nullptr, u"Zone", kTime, nullptr},
    {9, nullptr, u"ZoneName", kText, nullptr},
    {10, nullptr, u"ZoneDayLight", kTime, nullptr},
    {10, nullptr, u"ZoneNameDayLight", kText, nullptr},
    {11, nullptr, u"DayLightStart", kText, nullptr},
    {12, nullptr, u"DayLightEnd", kText, nullptr},
    {13, nullptr, u"FormatTime", kText, nullptr},
    {14, nullptr, u"FormatTimeLong", kText, nullptr},
    {15, nullptr, u"FormatAmSign", kText, nullptr},
    {16, nullptr, u"FormatPmSign", kText, nullptr},
    {17, nullptr, u"FormatDate", kText, nullptr},
    {18, nullptr, u"FormatDateMedium", kText, nullptr},
    {19, nullptr, u"FormatDateLong", kText, nullptr},
    {20, nullptr, u"WeekStart", kInt, nullptr},
    {21, u"Numbers", u"Flags", kFlagSet, kNoNames},
    {22, nullptr, u"FracSign", kText, nullptr},
    {23, nullptr, u"FracPlaces", kInt, nullptr},
    {24, nullptr, u"GroupSign", kText, nullptr},
    {25, nullptr, u"GroupLengths", kText, nullptr},
    {26, nullptr, u"Format", kText, nullptr},
    {27, nullptr, u"FormatNegative", kText, nullptr},
    {28, u"Currency", u"Flags", kFlagSet, kNoNames},
    {29, nullptr, u"Symbol", kText, nullptr},
    {30, nullptr, u"SymbolStd", kText, nullptr},
    {31, nullptr, u"FracSign", kText, nullptr},
    {32, nullptr, u"FracPlaces", kInt, nullptr},
    {33, nullptr, u"GroupSign", kText, nullptr},
    {34, nullptr, u"GroupLength", kText, nullptr},
    {35, nullptr, u"Format", kText, nullptr},
    {36, nullptr, u"FormatNegative", kText, nullptr},
};
constexpr std::int32_t kKeyRows = static_cast<std::int32_t>(std::size(kKeyTable));

constexpr std::int32_t kTextChars = 1024;
constexpr std::int32_t kFileTextChars = 512;
constexpr std::uint32_t kWriteMode = 0x28;
constexpr std::uint32_t kReadMode = 0x20;
constexpr StructLayout kHeaderLayout = u"#.~.I";

struct BinaryHeader {
  StreamHeaderFields header;
  std::int32_t zero;
};

// The types an item's rows give it in the files.
std::uint32_t ItemTypes(std::uint32_t item) {
  // Item 9 yields kTime | kText and item 3 just kInt. An item without rows yields 0, which makes
  // LoadBinary refuse whatever type it comes with.
  std::uint32_t types = 0;
  for (const LocaleKeyRow& row : kKeyTable) {
    if (row.item == item) types |= row.type;
  }
  return types;
}

bool NewRecord(LocaleRecord& record, std::int32_t code) {
  record = LocaleRecord{};
  // A cell's text is an id within this record's own string table, so cells and table have to move
  // together. The result is false when the table could not be created.
  record.strings = QvPtr<IStringTable>::Adopt(NewObject<StringTable>());
  record.code = code;
  return static_cast<bool>(record.strings);
}

const char16_t* RecordText(const LocaleRecord& record, const LocaleItem& cell) {
  const char16_t* text = record.strings ? record.strings->Get(static_cast<std::int32_t>(cell.text)) : nullptr;
  return text ? text : u"";
}

LocaleStore g_localeStore;

}  // namespace

const LocaleKeyRow* LocaleKeyTable(std::int32_t* count) {
  if (count) *count = kKeyRows;
  return kKeyTable;
}

LocaleStore& TheLocaleStore() { return g_localeStore; }

void CreateLocaleStore(IComponentInfo** out) {
  // The store has static storage and is not created per call; the caller gets a counted reference
  // to the same object that TheLocaleStore returns.
  g_localeStore.AddRef();
  *out = g_localeStore.Descriptor();
}

LocaleStore::~LocaleStore() { Free(); }

void LocaleStore::Free() {
  // Dropping the flag first cancels a fill that has not happened yet, so later queries find an
  // empty store instead of reading the platform.
  pending_.store(false, std::memory_order_release);
  records_.clear();
  user_ = system_ = -1;
  platformUser_ = platformSystem_ = -1;
  language_.clear();
}

void LocaleStore::Settle() const {
  // The flag is tested without the lock for the usual case and again under it, because another
  // thread may have finished the fill while this one waited. The release store at the end
  // publishes the records to threads that see false in the first test.
  if (!pending_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(settleLock_);
  if (!pending_.load(std::memory_order_relaxed)) return;
  // Every store is a modifiable object; only the moment of its fill is deferred.
  LocaleStore* self = const_cast<LocaleStore*>(this);
  // Runs with settleLock_ held and pending_ still true, so nothing called from here may use
  // Record, Find or another settling method: it would lock the same mutex again.
  self->FillPlatform();
  // The platform's choice is kept apart from user_ and system_, so objects holding kPlatformUser
  // or kPlatformSystem stay with it after FillFrom selects other records.
  self->platformUser_ = user_;
  self->platformSystem_ = system_;
  self->pending_.store(false, std::memory_order_release);
}

void LocaleStore::FillPlatform() {
  LocaleSource source = ReadPlatformLocale();
  // A code already handed out by PendingLanguage is reused, so the provider starts from the same
  // language that earlier callers were told.
  if (!language_.empty()) source.languageCode = language_;
  QvPtr<WinLocaleProvider> provider = QvPtr<WinLocaleProvider>::Adopt(NewObject<WinLocaleProvider>(source));
  FillFromProvider(provider.Get());
  // Has an effect only if the provider left no user record.
  SelectPlatformCodes();
}

void LocaleStore::InitialSelection(std::int32_t* user, std::int32_t* system) const {
  // Markers are handed out instead of indexes while the fill is pending, so creating a settings
  // object doesn't trigger it. Record turns a marker into an index when a value is first asked
  // for.
  if (pending_.load(std::memory_order_acquire)) {
    *user = kPlatformUser;
    *system = kPlatformSystem;
    return;
  }
  *user = user_ < 0 ? kStoreUser : user_;
  *system = system_ < 0 ? kStoreSystem : system_;
}

// Answers the language code without the fill. False means that the fill is done or was never due,
// and the caller must read the record. The code is worked out once, under the lock, and kept in
// language_ for FillPlatform.
bool LocaleStore::PendingLanguage(char16_t* buf, std::int32_t chars, ErrorCode* copied) const {
  if (!pending_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(settleLock_);
  if (!pending_.load(std::memory_order_relaxed)) return false;
  if (language_.empty()) language_ = LanguageCodeFromEnvironment();
  *copied = BoundedCopy(buf, chars, language_.c_str());
  return true;
}

const LocaleRecord* LocaleStore::Record(std::int32_t index) const {
  // Settling has to come first, since the indexes behind the markers are set by the fill. The
  // kStore markers follow the store's current selection, the kPlatform ones the selection made by
  // the fill.
  Settle();
  if (index == kPlatformUser) return RecordAt(platformUser_);
  if (index == kPlatformSystem) return RecordAt(platformSystem_);
  if (index == kStoreUser) return RecordAt(user_);
  if (index == kStoreSystem) return RecordAt(system_);
  return RecordAt(index);
}

std::int32_t LocaleStore::Find(std::int32_t code) const {
  Settle();
  return FindCode(code);
}

std::int32_t LocaleStore::UserIndex() const {
  Settle();
  return user_;
}

std::int32_t LocaleStore::SystemIndex() const {
  Settle();
  return system_;
}

const LocaleRecord* LocaleStore::RecordAt(std::int32_t index) const {
  if (index < 0 || index >= static_cast<std::int32_t>(records_.size())) return nullptr;
  // A slot with code 0 is free and counts as no record. The pointer is good only until records_
  // grows or the slot is replaced, so keep the index rather than the pointer.
  return records_[index].code ? &records_[index] : nullptr;
}

std::int32_t LocaleStore::FindCode(std::int32_t code) const {
  // Code 0 marks free slots, so searching for it would match one of them.
  if (code == 0) return -1;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].code == code) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// Takes the record with this code, else the first free slot, else grows the vector from 0 to 2, 4,
// 8 and so on. Growth moves the records, so references taken earlier are lost while indexes hold.
// Gives -1 if the string table cannot be created, with the slot left free.
std::int32_t LocaleStore::FindOrAdd(std::int32_t code) {
  const std::int32_t found = FindCode(code);
  if (found >= 0) return found;
  std::size_t i = 0;
  while (i < records_.size() && records_[i].code != 0) ++i;
  if (i == records_.size()) records_.resize(records_.empty() ? 2 : records_.size() * 2);
  if (!NewRecord(records_[i], code)) {
    records_[i] = LocaleRecord{};
    return -1;
  }
  return static_cast<std::int32_t>(i);
}

// Empties the slot without erasing it, because erasing would shift the indexes that settings
// objects hold. The index must be that of an existing slot.
void LocaleStore::Clear(std::int32_t index) { records_[index] = LocaleRecord{}; }

// Loaders fill a separate record and pass it here last, so a load that fails on the way leaves the
// old record as it was.
ErrorCode LocaleStore::Install(std::int32_t code, LocaleRecord& filled) {
  const std::int32_t index = FindOrAdd(code);
  if (index < 0) return err::kOutOfMemory;
  // Settings that selected the record keep its index and see the new content.
  records_[index] = std::move(filled);
  records_[index].code = code;
  return err::kOk;
}

// Copies what the provider offers into the record of its country code and returns the index, or -1
// without a code. `system` is 0 or kSystemItem and is joined to each item number.
std::int32_t LocaleStore::FillPass(ILocaleInfo* provider, std::uint32_t system) {
  std::int32_t code = 0;
  if (provider->GetInt(localeitem::kCountryCode | system, &code) || code == 0) return -1;
  if (system) {
    const LocaleRecord* user = RecordAt(user_);
    // With one country for both, the system shares the user's record; a second pass would write
    // the system's values over the user's.
    if (user && user->code == code) return user_;
  }
  const std::int32_t index = FindOrAdd(code);
  if (index < 0) return -1;
  LocaleRecord& record = records_[index];
  char16_t text[kTextChars];
  for (std::uint32_t item = 0; item < localeitem::kCount; ++item) {
    LocaleItem& cell = record.items[item];
    // Each item is asked for in all three types, and each success adds a flag, so one cell can
    // answer as number, text and time.
    if (provider->GetInt(item | system, &cell.integer) == err::kOk) cell.flags |= kInt;
    if (provider->GetString(item | system, text, kTextChars) == err::kOk) {
      cell.text = static_cast<std::uint32_t>(record.strings->Add(text));
      cell.flags |= kText;
    }
    if (provider->GetTime(item | system, &cell.time) == err::kOk) cell.flags |= kTime;
  }
  return index;
}

void LocaleStore::FillFrom(ILocaleInfo* provider) {
  // The deferred fill must run before this one. Left pending, it would run at a later query and
  // replace the selection made here.
  Settle();
  FillFromProvider(provider);
}

void LocaleStore::FillFromProvider(ILocaleInfo* provider) {
  char16_t probe[kTextChars];
  // The standard country name serves as a probe: a provider that can't give it changes neither
  // records nor selection.
  if (!provider || provider->GetString(localeitem::kCountryStd, probe, kTextChars) != err::kOk) return;
  // The user pass goes first because the system pass compares its code with the record at user_. A
  // failed pass leaves index -1 and code 0.
  user_ = FillPass(provider, 0);
  userCode_ = user_ >= 0 ? records_[user_].code : 0;
  system_ = FillPass(provider, localeitem::kSystemItem);
  systemCode_ = system_ >= 0 ? records_[system_].code : 0;
}

ErrorCode LocaleStore::Start(std::int32_t phase) {
  // Only phase 2 does anything here, and Stop frees in the same phase.
  if (phase != 2) return err::kOk;
  Free();
  userCode_ = systemCode_ = 0;
  std::int32_t userSetting = 0, systemSetting = 0;
  if (IQvKernel* kernel = Services().kernel) {
    QvPtr<IConfigCache> config;
    if (kernel->GetConfig(kClsLocaleStore, config.Out()) == err::kOk && config) {
      config->AccessInt(u"LocalesUser", 0, &userSetting);
      config->AccessInt(u"LocalesSys", 0, &systemSetting);
    }
  }
  // Both settings stay 0 without a kernel or a configuration, so that case defers to the platform
  // locale as well.
  if (userSetting == 0 && systemSetting == 0) {
    pending_.store(true, std::memory_order_release);
  } else {
    SelectPlatformCodes();
  }
  return err::kOk;
}

void LocaleStore::SelectPlatformCodes() {
  // Does nothing once a user record is selected. Otherwise both selections are replaced, by
  // records that get a code but no values here.
  if (user_ < 0) {
    std::int32_t userCode = 0, systemCode = 0;
    PlatformLayer::GetCountryCodes(&userCode, &systemCode);
    user_ = FindOrAdd(userCode);
    system_ = FindOrAdd(systemCode);
    userCode_ = userCode;
    systemCode_ = systemCode;
  }
}

ErrorCode LocaleStore::Stop(std::int32_t phase) {
  if (phase == 2) Free();
  return err::kOk;
}

// The result has two meanings: the number of codes when buffer is null, an error code when it is
// not. With two records and a capacity of 1, the first code is written and kBufferTooSmall
// returned.
std::int32_t LocaleStore::EnumCodes(std::int32_t* buffer, std::int32_t capacity) {
  Settle();
  std::int32_t used = 0;
  for (const LocaleRecord& record : records_) {
    if (!record.code) continue;
    if (buffer) {
      if (used >= capacity) return err::kBufferTooSmall;
      buffer[used] = record.code;
    }
    ++used;
  }
  return buffer ? err::kOk : used;
}

ErrorCode LocaleStore::LoadText(std::int32_t code, ISeekStream* stream) {
  if (!stream) return RecordError(err::kInvalidArg);
  // A fill still pending could later write platform values over the record installed below if the
  // codes match, so it is done first.
  Settle();
  QvPtr<ConfigDocument> doc = QvPtr<ConfigDocument>::Adopt(NewObject<ConfigDocument>());
  LocaleRecord filled;
  if (!doc || !NewRecord(filled, code)) return RecordError(err::kOutOfMemory);
  if (ErrorCode rc = doc->Open(stream, 0)) return RecordError(rc);
  bool inSection = false;
  char16_t text[kFileTextChars];
  for (const LocaleKeyRow& row : kKeyTable) {
    // A section that is missing turns off all its rows until the next row that names a section.
    if (row.section) inSection = doc->SelectSection(row.section, 0, 0) == err::kOk;
    if (!inSection) continue;
    LocaleItem& cell = filled.items[row.item];
    switch (row.type) {
      case kInt:
        doc->GetInt(row.key, &cell.integer, 0);
        break;
      case kText:
        if (doc->GetValue(row.key, text, kFileTextChars, 0, 0) == err::kOk) {
          cell.text = static_cast<std::uint32_t>(filled.strings->Add(text));
        }
        break;
      case kTime:
        doc->GetTime(row.key, &cell.time, 0);
        break;
      case kFlagSet: {
        std::uint32_t bits = 0;
        const FlagNameEntry* names = row.names;
        doc->GetFlags(row.key, &bits, &names, kVersion100, 1, 0);
        cell.integer = static_cast<std::int32_t>(bits);
        break;
      }
      default:
        break;
    }
    // Set whether or not the key was found, so an item of a section that is present answers with
    // what its cell holds instead of kWrongType. The |= lets the two rows of item 9 add up.
    cell.flags |= row.type;
  }
  doc->Close();
  return RecordError(Install(code, filled));
}

ErrorCode LocaleStore::LoadBinary(std::int32_t code, ISeekStream* stream) {
  if (!stream) return RecordError(err::kInvalidArg);
  Settle();
  QvPtr<DataStream> data = QvPtr<DataStream>::Adopt(NewObject<DataStream>());
  if (!data || data->Attach(stream, 0) || data->SetMode(kReadMode)) return RecordError(err::kCannotOpen);
  ClassId id = kClsLocaleStore;
  std::int32_t version = static_cast<std::int32_t>(kVersion100);
  // The header is gone over twice: first checked against the expected class and version with the
  // position kept, then read by ReadStruct so that the stream stands at the first entry.
  if (ErrorCode rc = data->ReadStreamHeader(headerflags::kVerify | headerflags::kKeepPosition, &id, &version,
                                            nullptr, nullptr)) {
    return RecordError(rc);
  }
  BinaryHeader header{};
  header.header.version = kVersion100;
  header.header.type = kClsLocaleStore;
  if (ErrorCode rc = data->ReadStruct(&header, kHeaderLayout)) return RecordError(rc);
  LocaleRecord filled;
  if (!NewRecord(filled, code)) return RecordError(err::kOutOfMemory);
  char16_t text[kTextChars];
  while (!data->IsAtEnd()) {
    const std::uint32_t item = data->ReadU16();
    const std::uint32_t type = data->ReadU16();
    // Tested before the numbers are used, as a failed read gives no valid item or type. The same
    // status is tested after the loop and stops the record from being installed.
    if (data->GetStatusError()) break;
    // The item comes from the file and indexes filled.items below, so its range is checked first.
    if (item > localeitem::kLast) return RecordError(err::kDamaged);
    // One known type per entry, and one the item's rows have.
    if ((type != kInt && type != kText && type != kTime && type != kFlagSet) || !(ItemTypes(item) & type)) {
      return RecordError(err::kDamaged);
    }
    LocaleItem& cell = filled.items[item];
    switch (type) {
      case kInt:
      case kFlagSet:
        cell.integer = data->ReadInt();
        break;
      case kText:
        if (data->ReadString(text, kTextChars, 0) == err::kBufferTooSmall) return RecordError(err::kDamaged);
        cell.text = static_cast<std::uint32_t>(filled.strings->Add(text));
        break;
      default:
        cell.time = static_cast<TimeValue>(data->ReadU64());
        break;
    }
    cell.flags |= type;
  }
  if (data->GetStatusError()) return RecordError(err::kWriteFailed);
  return RecordError(Install(code, filled));
}

ErrorCode LocaleStore::SaveText(std::int32_t code, ISeekStream* stream) {
  if (!stream) return RecordError(err::kInvalidArg);
  const LocaleRecord* record = Record(Find(code));
  if (!record) return RecordError(err::kFileNotFound);
  QvPtr<DataStream> data = QvPtr<DataStream>::Adopt(NewObject<DataStream>());
  if (!data || data->Attach(stream, 0) || data->SetMode(kWriteMode)) return RecordError(err::kCannotOpen);
  StringService& strings = TheStringService();
  // The byte order mark goes ahead of the first section.
  data->WriteU16(0xFEFF);
  bool first = true;
  for (const LocaleKeyRow& row : kKeyTable) {
    std::u16string line;
    if (row.section) {
      // An empty line separates sections, with none before the first.
      if (!first) line += u"\n";
      line += u"[" + std::u16string(row.section) + u"]\n";
      first = false;
    }
    const LocaleItem& cell = record->items[row.item];
    line += row.key;
    line += u"=";
    char16_t buf[64];
    switch (row.type) {
      case kInt:
        strings.Format(buf, 64, u"%d", cell.integer);
        line += buf;
        break;
      case kTime:
        strings.Format(buf, 64, u"%t", cell.time);
        line += buf;
        break;
      case kFlagSet: {
        // Names joined by " | " hold blanks: quoted, so they read back whole.
        std::u16string names;
        // DateTime bits 3 give "HAVE_DAYLIGHT | 12_HOUR_CYCLE". A row with kNoNames has no names
        // to write and gives 0.
        for (const FlagNameEntry* n = row.names; n && n->name; ++n) {
          if (!(static_cast<std::uint32_t>(cell.integer) & n->mask)) continue;
          if (!names.empty()) names += u" | ";
          names += n->name;
        }
        line += names.empty() ? u"0" : u"\"" + names + u"\"";
        break;
      }
      default: {
        line += u"\"";
        for (const char16_t* p = RecordText(*record, cell); *p; ++p) {
          // Doubled, a quotation mark reads back as one; a line end would end the value.
          if (*p == u'"') line += u"\"";
          line.push_back(*p == u'\n' ? u' ' : *p);
        }
        line += u"\"";
        break;
      }
    }
    line += u"\n";
    if (data->WriteString(line.c_str(), static_cast<std::int32_t>(line.size()))) break;
  }
  return RecordError(data->GetStatusError() ? err::kWriteFailed : err::kOk);
}

ErrorCode LocaleStore::SaveBinary(std::int32_t code, ISeekStream* stream) {
  if (!stream) return RecordError(err::kInvalidArg);
  const LocaleRecord* record = Record(Find(code));
  if (!record) return RecordError(err::kFileNotFound);
  QvPtr<DataStream> data = QvPtr<DataStream>::Adopt(NewObject<DataStream>());
  if (!data || data->Attach(stream, 0) || data->SetMode(kWriteMode)) return RecordError(err::kCannotOpen);
  // The stream may already hold other data, so the size and the seeks below count from this
  // position, not from 0.
  const std::int32_t start = data->Tell();
  BinaryHeader header{};
  header.header.version = kVersion100;
  // Provisional: the real size is known only after the entries are written.
  header.header.value = 0x20;
  header.header.type = kClsLocaleStore;
  data->WriteStruct(&header, kHeaderLayout);
  // One entry per row: item, type, value. Items 9 and 10 therefore appear twice, and LoadBinary
  // joins the two entries into one cell.
  for (const LocaleKeyRow& row : kKeyTable) {
    const LocaleItem& cell = record->items[row.item];
    data->WriteU16(static_cast<std::uint16_t>(row.item));
    data->WriteU16(static_cast<std::uint16_t>(row.type));
    switch (row.type) {
      case kInt:
      case kFlagSet:
        data->WriteInt(cell.integer);
        break;
      case kText:
        data->WriteString(RecordText(*record, cell), -1);
        break;
      default:
        data->WriteU64(static_cast<std::uint64_t>(cell.time));
        break;
    }
  }
  const std::int32_t end = data->Tell();
  // The size includes the header: a start of 100 and an end of 900 give 800. The header is written
  // again over the first one, with the same layout so that it covers the same bytes.
  header.header.value = end - start;
  data->Seek(start, seek::kStart);
  data->WriteStruct(&header, kHeaderLayout);
  // Puts the position back behind the last entry, so that whatever the caller writes next does not
  // land on the entries.
  data->Seek(end, seek::kStart);
  return RecordError(data->GetStatusError() ? err::kWriteFailed : err::kOk);
}

}  // namespace qv
