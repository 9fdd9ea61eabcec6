// The class-table walks every component server shares: describing its
// classes to the registry, creating one by id, answering whether it has one.
#pragma once

#include <span>

#include "Core/base/IQvServer.h"

namespace qv {

// Describes every class of the table that can be made to the sink.
void EnumTableClasses(std::span<const ServerClassRow> table, IQvClassSink* sink);
// Creates the class `classId` of the table: 0, err::kNotFound for an id the
// table lacks, err::kOutOfMemory when the class could not be made. A null
// out is recorded as err::kInvalidArg.
ErrorCode CreateFromTable(std::span<const ServerClassRow> table, ClassId classId, IComponentInfo** out);
// 0 when the table holds the id, else err::kNotFound.
ErrorCode TableHasClass(std::span<const ServerClassRow> table, ClassId classId);

}  // namespace qv
