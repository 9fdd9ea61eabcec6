/*
 * Presents a server's classes to a sink in two ways, and creates or looks up a class by id in the
 * server's table. DescribeClasses wraps each constant description in a descriptor on the stack and
 * makes no object, while EnumTableClasses makes each object, shows it and releases it. During the
 * first kind of walk a thread-local pointer marks the descriptor being shown, which is how
 * DescribedConstant tells it from any other IComponentInfo. CreateFromTable finds the row and
 * leaves the making and the error codes to CreateFromRow.
 */
#include "Core/base/ServerClassTable.h"
#include "Core/base/QvObject.h"

#include "Core/interfaces/IQvKernel.h"

namespace qv {

namespace {

// What an object of the class answers through IComponentInfo, from the
// class's description: no heap block, no live count, no life events.
class ClassDescriptor final : public IComponentInfo {
 public:
  explicit ClassDescriptor(const ComponentDescription& description) : d_(description) {}

  std::int32_t AddRef() override { return ++refs_; }
  // Reaching zero destroys nothing: the descriptor lives on DescribeClasses' stack, so a reference
  // kept after AddClass returns does not keep it alive.
  std::int32_t Release() override { return --refs_; }
  ErrorCode QueryInterface(ClassId iid, void** out) override {
    if (!out) return RecordError(err::kInvalidArg);
    *out = nullptr;
    if (iid != kIidObject && iid != kIidComponentInfo) return RecordError(err::kNoInterface);
    AddRef();
    *out = static_cast<IComponentInfo*>(this);
    return RecordError(err::kOk);
  }
  std::int32_t Supports(ClassId) override { return 0; }

  ClassId GetClassId() override { return d_.classId; }
  ClassId GetCategory() override { return d_.category; }
  ErrorCode GetName(char16_t* buf, std::int32_t chars) override { return BoundedCopy(buf, chars, d_.name); }
  ErrorCode GetInfo(char16_t* buf, std::int32_t chars) override { return BoundedCopy(buf, chars, d_.info); }
  ErrorCode GetCopyright(char16_t* buf, std::int32_t chars) override {
    return BoundedCopy(buf, chars, d_.copyright);
  }
  ErrorCode GetProperties(char16_t* buf, std::int32_t chars) override {
    return BoundedCopy(buf, chars, d_.properties);
  }
  std::int32_t GetExtra1() override { return 0; }
  std::int32_t GetExtra2() override { return 0; }
  std::uint32_t GetVersion() override { return d_.version; }

  const ComponentDescription& Description() const { return d_; }

 private:
  const ComponentDescription& d_;
  std::int32_t refs_ = 1;
};

// The descriptor DescribeClasses is handing to a sink on this thread.
thread_local const ClassDescriptor* t_describing = nullptr;

}  // namespace

void DescribeClasses(std::span<const ComponentDescription* const> descriptions, IQvClassSink* sink) {
  if (!sink) return;
  // Putting the previous value back at the end lets a sink start a DescribeClasses of its own and
  // still find the outer descriptor marked afterwards.
  const ClassDescriptor* outer = t_describing;
  for (const ComponentDescription* description : descriptions) {
    ClassDescriptor descriptor(*description);
    t_describing = &descriptor;
    sink->AddClass(&descriptor);
  }
  t_describing = outer;
}

const ComponentDescription* DescribedConstant(const IComponentInfo* info) {
  // Only addresses are compared, so info is never called, and t_describing is followed only once
  // it equals a non-null info.
  return info && info == t_describing ? &t_describing->Description() : nullptr;
}

void EnumTableClasses(std::span<const ServerClassRow> table, IQvClassSink* sink) {
  if (!sink) return;
  for (const ServerClassRow& row : table) {
    IComponentInfo* descriptor = nullptr;
    row.create(&descriptor);
    // A class that cannot be made has nothing to describe.
    if (!descriptor) continue;
    sink->AddClass(descriptor);
    // Drops the reference that create handed over; the object outlives the walk only if the sink
    // took one of its own.
    descriptor->Release();
  }
}

ErrorCode CreateFromTable(std::span<const ServerClassRow> table, ClassId classId, IComponentInfo** out) {
  for (const ServerClassRow& row : table)
    if (row.classId == classId) return CreateFromRow(&row, out);
  return CreateFromRow(nullptr, out);
}

ErrorCode CreateFromRow(const ServerClassRow* row, IComponentInfo** out) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = nullptr;
  // Not passed through RecordError, unlike a null out, so asking for an id the table lacks records
  // nothing.
  if (!row) return err::kNotFound;
  row->create(out);
  return *out ? err::kOk : err::kOutOfMemory;
}

ErrorCode TableHasClass(std::span<const ServerClassRow> table, ClassId classId) {
  for (const ServerClassRow& row : table)
    if (row.classId == classId) return err::kOk;
  return err::kNotFound;
}

}  // namespace qv
