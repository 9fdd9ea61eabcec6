// A linked server over a class table, so a test kernel can create the classes
// a test program needs.
#pragma once

#include <initializer_list>
#include <span>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/base/ServerClassTable.h"
#include "Core/interfaces/IQvServer.h"

namespace qv::test {

// Derive from it, naming the derived class, to change how Init, ReleaseStatics
// or CanUnload answer; TableServer below is an idle server as it stands.
template <class Derived>
class TableServerBase : public QvObject<Derived, Module::App, IQvServer> {
 public:
  static constexpr ComponentDescription kDescription{.classId = kIidServer};

  TableServerBase(std::span<const ServerClassRow> table, ClassId id, const char16_t* name)
      : tables_{table}, id_(id), name_(name) {}
  // Serves the rows of several tables, in order.
  TableServerBase(std::initializer_list<std::span<const ServerClassRow>> tables, ClassId id, const char16_t* name)
      : tables_(tables), id_(id), name_(name) {}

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
    for (std::span<const ServerClassRow> table : tables_) EnumTableClasses(table, sink);
  }
  ErrorCode CreateObject(ClassId classId, IComponentInfo** out) override {
    if (!out) return err::kInvalidArg;
    *out = nullptr;
    for (std::span<const ServerClassRow> table : tables_)
      if (TableHasClass(table, classId) == err::kOk) return CreateFromTable(table, classId, out);
    return err::kNotFound;
  }
  ErrorCode HasClass(ClassId classId) override {
    for (std::span<const ServerClassRow> table : tables_)
      if (TableHasClass(table, classId) == err::kOk) return err::kOk;
    return err::kNotFound;
  }

 private:
  std::vector<std::span<const ServerClassRow>> tables_;
  ClassId id_;
  const char16_t* name_;
};

class TableServer final : public TableServerBase<TableServer> {
 public:
  using TableServerBase::TableServerBase;
};

}  // namespace qv::test
