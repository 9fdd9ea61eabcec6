// A view on the locale store: a user record and a system record selected
// for this object, answered through ILocaleInfo. It also serves the time
// service's locale reads (TimeLocale).
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/ILocale.h"
#include "Core/text/TimeService.h"

namespace qv {

class LocaleSettings final : public QvObject<LocaleSettings, Module::Core, ILocaleSettings>, public TimeLocale {
 public:
  static constexpr ComponentDescription kDescription{kClsLocaleSettings};

  // Starts with the store's selection.
  LocaleSettings();

  void* FindInterface(ClassId iid);
  bool SupportsInterface(ClassId iid) { return FindInterface(iid) != nullptr; }

  // Each of these also answers the time service.
  ErrorCode GetInt(std::uint32_t item, std::int32_t* out) override;
  ErrorCode GetString(std::uint32_t item, char16_t* buf, std::int32_t chars) override;
  ErrorCode GetTime(std::uint32_t item, TimeValue* out) override;

  ErrorCode GetOther(std::uint32_t item, std::intptr_t any, void* out) override;
  ErrorCode Reserved1() override { return err::kOk; }
  ErrorCode Reserved2() override { return err::kOk; }
  ErrorCode Reserved3() override { return err::kOk; }
  ErrorCode Reserved4() override { return err::kOk; }
  ErrorCode Select(std::int32_t userCode, std::int32_t systemCode) override;

 private:
  // The item's cell, or the error for an item outside the records.
  ErrorCode Cell(std::uint32_t item, const struct LocaleRecord** record, const struct LocaleItem** cell) const;

  std::int32_t user_ = -1;
  std::int32_t system_ = -1;
};

void CreateLocaleSettings(IComponentInfo** out);
// The time service's view of a LocaleSettings object (null for any other object).
// The caller keeps a reference to the object while the view is bound.
TimeLocale* TimeLocaleOf(IQvObject* settings);

}  // namespace qv
