// The kernel's configuration service: two stores (the per-user one and the
// program folder's one) and typed accesses forwarded to one of them under a
// current path.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IConfigCache.h"

namespace qv {

class ConfigCache final : public QvObject<ConfigCache, Module::Core, IConfigCache> {
 public:
  static constexpr ComponentDescription kDescription{kClsConfigCache};
  static constexpr std::int32_t kSectionChars = 128;
  static constexpr std::int32_t kPathChars = 960;
  static constexpr std::int32_t kDirChars = 1024;

  ConfigCache() = default;
  ~ConfigCache();

  // Identifiers the cache does not answer itself are asked of the per-user store.
  ErrorCode QueryInterface(ClassId iid, void** out) override;
  std::int32_t Supports(ClassId iid) override;

  ErrorCode AccessInt(const char16_t* name, std::uint32_t flags, std::int32_t* value) override;
  ErrorCode AccessTime(const char16_t* name, std::uint32_t flags, TimeValue* value) override;
  ErrorCode AccessId(const char16_t* name, std::uint32_t flags, std::uint64_t* value) override;
  ErrorCode AccessDouble(const char16_t* name, std::uint32_t flags, double* value) override;
  ErrorCode AccessString(const char16_t* name, std::uint32_t flags, char16_t* buffer, std::int32_t chars) override;
  ErrorCode AccessBinary(const char16_t* name, std::uint32_t flags, void* data, std::int32_t* size) override;

  ErrorCode Attach(IConfigDevice* a, IConfigDevice* b) override;
  // A store that is missing, unreadable or malformed is left out; the cache
  // starts without it.
  ErrorCode Init(std::uint32_t flags) override;
  ErrorCode Close() override;
  ErrorCode SetSection(const char16_t* text) override;
  ErrorCode SetIndex(std::int32_t index) override;
  ErrorCode SetPath(const char16_t* text) override;
  ErrorCode Flush() override;

 private:
  // The device of an access, already in its directory; null with *rc set
  // when the access ends here (*rc 0: a write that has no store to go to).
  IConfigDevice* Route(std::uint32_t flags, ErrorCode* rc);
  template <class Op>
  ErrorCode Forward(const char16_t* name, std::uint32_t flags, bool valueGiven, Op op);

  bool initialised_ = false;
  char16_t section_[kSectionChars] = {};
  char16_t path_[kPathChars] = {};
  std::int32_t index_ = 0;
  QvPtr<IConfigDevice> deviceA_;
  QvPtr<IConfigDevice> deviceB_;
};

void CreateConfigCache(IComponentInfo** out);

}  // namespace qv
