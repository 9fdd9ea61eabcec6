#include "Core/base/QvObject.h"
#include "Core/tools/Placeholders.h"

namespace qv {

// The second operation of the access interface is its clean-up step; it is
// run before the memory goes, except for objects made only to be described.
CStructs::~CStructs() {
  if (!Registering()) Reserved2();
}

TreeDataAccess::~TreeDataAccess() {
  if (!Registering()) Reserved2();
}

void CreateCStructs(IComponentInfo** out) { *out = NewObject<CStructs>(); }
void CreateTreeDataAccess(IComponentInfo** out) { *out = NewObject<TreeDataAccess>(); }

}  // namespace qv
