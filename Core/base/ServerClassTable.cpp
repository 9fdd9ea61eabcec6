#include "Core/base/ServerClassTable.h"

#include "Core/kernel/IQvKernel.h"

namespace qv {

void EnumTableClasses(std::span<const ServerClassRow> table, IQvClassSink* sink) {
  if (!sink) return;
  for (const ServerClassRow& row : table) {
    IComponentInfo* descriptor = nullptr;
    row.create(&descriptor);
    // A class that cannot be made has nothing to describe.
    if (!descriptor) continue;
    sink->AddClass(descriptor);
    descriptor->Release();
  }
}

ErrorCode CreateFromTable(std::span<const ServerClassRow> table, ClassId classId, IComponentInfo** out) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = nullptr;
  for (const ServerClassRow& row : table) {
    if (row.classId != classId) continue;
    row.create(out);
    return *out ? err::kOk : err::kOutOfMemory;
  }
  return err::kNotFound;
}

ErrorCode TableHasClass(std::span<const ServerClassRow> table, ClassId classId) {
  for (const ServerClassRow& row : table)
    if (row.classId == classId) return err::kOk;
  return err::kNotFound;
}

}  // namespace qv
