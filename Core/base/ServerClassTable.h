// The class-table walks every component server shares: describing its
// classes to the registry, creating one by id, answering whether it has one.
#pragma once

#include <span>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IQvServer.h"

namespace qv {

// Describes every class of the table that can be made to the sink.
void EnumTableClasses(std::span<const ServerClassRow> table, IQvClassSink* sink);
// Describes each class to the sink from the description its objects answer,
// without making one: a server whose table comes with its classes'
// descriptions registers without building and destroying an object per class.
void DescribeClasses(std::span<const ComponentDescription* const> descriptions, IQvClassSink* sink);
// The constant description behind `info` while DescribeClasses hands that
// very descriptor to a sink on this thread, else null: a sink may then keep
// the description's texts instead of copies, as the descriptor answers
// every query from them.
const ComponentDescription* DescribedConstant(const IComponentInfo* info);

// True when descriptions[i] belongs to table[i] for every row (for a
// static_assert beside the two tables).
constexpr bool DescriptionsMatch(std::span<const ServerClassRow> table,
                                 std::span<const ComponentDescription* const> descriptions) {
  if (table.size() != descriptions.size()) return false;
  for (std::size_t i = 0; i < table.size(); ++i)
    if (descriptions[i]->classId != table[i].classId) return false;
  return true;
}
// Creates the class `classId` of the table: 0, err::kNotFound for an id the
// table lacks, err::kOutOfMemory when the class could not be made. A null
// out is recorded as err::kInvalidArg.
ErrorCode CreateFromTable(std::span<const ServerClassRow> table, ClassId classId, IComponentInfo** out);
// The same for a row the caller found itself; a null row is err::kNotFound.
ErrorCode CreateFromRow(const ServerClassRow* row, IComponentInfo** out);
// 0 when the table holds the id, else err::kNotFound.
ErrorCode TableHasClass(std::span<const ServerClassRow> table, ClassId classId);

}  // namespace qv
