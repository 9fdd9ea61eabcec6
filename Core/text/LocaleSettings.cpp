/*
 * Answers locale queries from two records of the shared store, one chosen for the user and one for
 * the system. The object holds only a record index or a store marker for each. A typed getter
 * normally goes through Cell, which asks the store for the record anew, and then checks the cell's
 * flags before handing out the value. Select replaces the choices, and TimeLocaleOf gives the time
 * service its view of the object.
 */
#include "Core/text/LocaleSettings.h"
#include "Core/base/QvObject.h"

#include "Core/platform/PlatformLayer.h"
#include "Core/text/LocaleStore.h"

namespace qv {

void CreateLocaleSettings(IComponentInfo** out) {
  LocaleSettings* settings = NewObject<LocaleSettings>();
  *out = settings ? settings->Descriptor() : nullptr;
}

TimeLocale* TimeLocaleOf(IQvObject* settings) {
  QvPtr<IComponentInfo> info;
  // The class id check below makes the downcast valid, since other classes answer
  // kIidComponentInfo too. The reference in info ends on return, so the result lives on the
  // caller's own.
  if (!settings || settings->QueryInterface(kIidComponentInfo, info.OutVoid()) || !info) return nullptr;
  if (info->GetClassId() != kClsLocaleSettings) return nullptr;
  return static_cast<LocaleSettings*>(info.Get());
}

LocaleSettings::LocaleSettings() {
  // While Registering() is true the store is left alone and both selections stay -1.
  if (Registering()) return;
  TheLocaleStore().InitialSelection(&user_, &system_);
}

void* LocaleSettings::FindInterface(ClassId iid) {
  if (iid == kIidLocaleSettings || iid == kIidLocaleInfo) return static_cast<ILocaleSettings*>(this);
  return nullptr;
}

ErrorCode LocaleSettings::Cell(std::uint32_t item, const LocaleRecord** record, const LocaleItem** cell) const {
  // The low 16 bits number the item and kSystemItem picks the record. The range check must precede
  // the indexing of items.
  const std::uint32_t number = item & 0xffff;
  if (number > localeitem::kLast) return err::kFileNotFound;
  // The record may have gone with the store: it is looked up on every query.
  *record = TheLocaleStore().Record((item & localeitem::kSystemItem) ? system_ : user_);
  if (!*record) return err::kFileNotFound;
  *cell = &(*record)->items[number];
  return err::kOk;
}

ErrorCode LocaleSettings::GetInt(std::uint32_t item, std::int32_t* out) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = 0;
  if (item == localeitem::kDefaultTextFormat) {
    *out = static_cast<std::int32_t>(PlatformLayer::DefaultTextFormat());
    return RecordError(err::kOk);
  }
  const LocaleRecord* record = nullptr;
  const LocaleItem* cell = nullptr;
  if (ErrorCode rc = Cell(item, &record, &cell)) return RecordError(rc);
  // Plain numbers and flag sets share the integer field, so either type will do.
  if (!(cell->flags & (localeflag::kInt | localeflag::kFlagSet))) return RecordError(err::kWrongType);
  *out = cell->integer;
  return RecordError(err::kOk);
}

ErrorCode LocaleSettings::GetOther(std::uint32_t, std::intptr_t, void* out) {
  return RecordError(out ? err::kFileNotFound : err::kInvalidArg);
}

ErrorCode LocaleSettings::GetString(std::uint32_t item, char16_t* buf, std::int32_t chars) {
  if (!buf || chars < 1) return RecordError(err::kInvalidArg);
  buf[0] = 0;
  // Every start asks for the language code: it needs no reading of the locale.
  ErrorCode copied = err::kOk;
  const bool platformUser = user_ == LocaleStore::kPlatformUser || user_ == LocaleStore::kStoreUser;
  // The whole item is compared, so a request with kSystemItem set takes the normal path, as does
  // an object that selected a record by code.
  if (item == localeitem::kLanguageStd && platformUser && TheLocaleStore().PendingLanguage(buf, chars, &copied))
    return RecordError(copied);
  const LocaleRecord* record = nullptr;
  const LocaleItem* cell = nullptr;
  if (ErrorCode rc = Cell(item, &record, &cell)) return RecordError(rc);
  if (!(cell->flags & localeflag::kText)) return RecordError(err::kWrongType);
  const char16_t* text = record->strings ? record->strings->Get(static_cast<std::int32_t>(cell->text)) : nullptr;
  return RecordError(BoundedCopy(buf, chars, text ? text : u""));
}

ErrorCode LocaleSettings::GetTime(std::uint32_t item, TimeValue* out) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = 0;
  const LocaleRecord* record = nullptr;
  const LocaleItem* cell = nullptr;
  if (ErrorCode rc = Cell(item, &record, &cell)) return RecordError(rc);
  if (!(cell->flags & localeflag::kTime)) return RecordError(err::kWrongType);
  *out = cell->time;
  return RecordError(err::kOk);
}

ErrorCode LocaleSettings::Select(std::int32_t userCode, std::int32_t systemCode) {
  const LocaleStore& store = TheLocaleStore();
  // Code 0 keeps the present choice. Both codes are looked up before either member changes, so a
  // failed call leaves the selection whole.
  const std::int32_t user = userCode ? store.Find(userCode) : user_;
  const std::int32_t system = systemCode ? store.Find(systemCode) : system_;
  if ((userCode && user < 0) || (systemCode && system < 0)) return RecordError(err::kFileNotFound);
  user_ = user;
  system_ = system;
  return RecordError(err::kOk);
}

}  // namespace qv
