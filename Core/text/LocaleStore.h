// The locale store: one record of locale items per country code, filled
// from the platform's locale provider, loadable from and savable to a text
// or a binary locale file.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IConfigDocument.h"
#include "Core/interfaces/ILocale.h"
#include "Core/interfaces/IQvService.h"
#include "Core/interfaces/IStringTable.h"

namespace qv {

namespace localeflag {
constexpr std::uint32_t kInt = 0x01;
constexpr std::uint32_t kText = 0x02;
constexpr std::uint32_t kTime = 0x04;
constexpr std::uint32_t kFlagSet = 0x10;
}  // namespace localeflag

struct LocaleItem {
  std::uint32_t flags;
  std::int32_t integer;  // also the flag set
  TimeValue time;
  std::uint32_t text;  // index in the record's string table
};

struct LocaleRecord {
  QvPtr<IStringTable> strings;
  LocaleItem items[localeitem::kCount];
  std::int32_t code;  // 0: the record is free
};

// One row of the locale key table (also the order of both locale files).
struct LocaleKeyRow {
  std::uint32_t item;
  const char16_t* section;  // set on the first row of a section
  const char16_t* key;
  std::uint32_t type;
  const FlagNameEntry* names;
};

// The 39 rows, in file order.
const LocaleKeyRow* LocaleKeyTable(std::int32_t* count);

class LocaleStore final : public QvObject<LocaleStore, Module::Core, ILocaleStore, IQvService> {
 public:
  static constexpr ComponentDescription kDescription{kClsLocaleStore};

  LocaleStore() = default;
  ~LocaleStore();

  ErrorCode LoadText(std::int32_t code, ISeekStream* stream) override;
  ErrorCode LoadBinary(std::int32_t code, ISeekStream* stream) override;
  ErrorCode SaveText(std::int32_t code, ISeekStream* stream) override;
  ErrorCode SaveBinary(std::int32_t code, ISeekStream* stream) override;
  void Reserved0() override {}
  std::int32_t EnumCodes(std::int32_t* buffer, std::int32_t capacity) override;
  ErrorCode Reserved1() override { return err::kOk; }
  ErrorCode Reserved2() override { return err::kOk; }
  ErrorCode Reserved3() override { return err::kOk; }
  ErrorCode Reserved4() override { return err::kOk; }

  // Start(2) fills the store, Stop(2) frees every record. The platform's
  // locale is read when the store is first asked (any call below), not at
  // Start: a run that asks for no locale item does not pay for reading it.
  ErrorCode Start(std::int32_t phase) override;
  ErrorCode Stop(std::int32_t phase) override;

  // Fills the store from a provider, as Start(2) does with the platform's.
  void FillFrom(ILocaleInfo* provider);

  // A settings object made while the platform's locale is still to be read
  // holds these in place of record indices: they stand for the records that
  // reading makes, so making the object reads nothing.
  static constexpr std::int32_t kPlatformUser = -2;
  static constexpr std::int32_t kPlatformSystem = -3;
  // One made before the store has selected anything (the time service makes
  // its settings before the store starts) holds these: they stand for the
  // store's selection at each question, so it sees the records once the
  // store has them.
  static constexpr std::int32_t kStoreUser = -4;
  static constexpr std::int32_t kStoreSystem = -5;
  // The selection a new settings object starts with.
  void InitialSelection(std::int32_t* user, std::int32_t* system) const;
  // While the platform's locale is still to be read: copies the language
  // code its user record will hold (*copied: the copy's result) and answers
  // true. The code comes from the environment, not from the locale data, so
  // answering it leaves the reading pending.
  bool PendingLanguage(char16_t* buf, std::int32_t chars, ErrorCode* copied) const;

  // Records are addressed by index (or a platform stand-in); null for an
  // index that holds no record.
  const LocaleRecord* Record(std::int32_t index) const;
  std::int32_t Find(std::int32_t code) const;
  std::int32_t UserIndex() const;
  std::int32_t SystemIndex() const;

 private:
  // Does the fill Start(2) left for the first question, once.
  void Settle() const;
  void FillPlatform();
  void FillFromProvider(ILocaleInfo* provider);
  // Without a filled user record: the platform's country codes, empty.
  void SelectPlatformCodes();
  const LocaleRecord* RecordAt(std::int32_t index) const;
  std::int32_t FindCode(std::int32_t code) const;
  std::int32_t FindOrAdd(std::int32_t code);
  void Clear(std::int32_t index);
  // Replaces (or adds) the record of `code` with a filled one.
  ErrorCode Install(std::int32_t code, LocaleRecord& filled);
  std::int32_t FillPass(ILocaleInfo* provider, std::uint32_t system);
  void Free();

  std::vector<LocaleRecord> records_;
  std::int32_t user_ = -1;
  std::int32_t system_ = -1;
  std::int32_t userCode_ = 0;
  std::int32_t systemCode_ = 0;
  // What kPlatformUser and kPlatformSystem stand for once the platform's locale is read.
  std::int32_t platformUser_ = -1;
  std::int32_t platformSystem_ = -1;
  std::atomic<bool> pending_{false};  // the platform's locale is still to be read
  // The language code answered while pending, which the reading then keeps.
  mutable std::u16string language_;
  mutable std::mutex settleLock_;
};

LocaleStore& TheLocaleStore();
// Create function of the class table: a reference to the static instance.
void CreateLocaleStore(IComponentInfo** out);

}  // namespace qv
