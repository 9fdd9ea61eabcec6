// A linked server over a class table, so a test kernel can create the classes
// a test program needs.
#pragma once

#include <span>

#include "Core/base/IQvServer.h"

namespace qv::test {

// Derive from it, naming the derived class, to change how Init, ReleaseStatics
// or CanUnload answer; TableServer below is an idle server as it stands.
template <class Derived>
class TableServerBase : public QvObject<Derived, Module::App, IQvServer> {
 public:
  static constexpr ComponentDescription kDescription{.classId = kIidServer};

  TableServerBase(std::span<const ServerClassRow> table, ClassId id, const char16_t* name)
      : table_(table), id_(id), name_(name) {}

  ErrorCode Init(QvServerInitInfo* info) override {
    info->serverId = id_;
    info->name = name_;
    info->serverFlags = 0;
    return 0;
  }
  void ReleaseStatics() override {}
  ErrorCode CanUnload(std::int32_t* live) override {
    if (live) *live = 0;
    return 0;
  }
  void EnumClasses(IQvClassSink* sink) override {
    for (const ServerClassRow& row : table_) {
      IComponentInfo* d = nullptr;
      row.create(&d);
      if (!d) continue;
      sink->AddClass(d);
      d->Release();
    }
  }
  ErrorCode CreateObject(ClassId classId, IComponentInfo** out) override {
    if (!out) return err::kInvalidArg;
    *out = nullptr;
    for (const ServerClassRow& row : table_)
      if (row.classId == classId) {
        row.create(out);
        return *out ? err::kOk : err::kOutOfMemory;
      }
    return err::kNotFound;
  }
  ErrorCode HasClass(ClassId classId) override {
    for (const ServerClassRow& row : table_)
      if (row.classId == classId) return err::kOk;
    return err::kNotFound;
  }

 private:
  std::span<const ServerClassRow> table_;
  ClassId id_;
  const char16_t* name_;
};

class TableServer final : public TableServerBase<TableServer> {
 public:
  using TableServerBase::TableServerBase;
};

}  // namespace qv::test
