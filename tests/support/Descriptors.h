// What a class descriptor answers, for comparing descriptors in tests.
#pragma once

#include <string>

#include "Core/base/QvObject.h"

namespace qv::test {

// Every answer of the descriptor (ids, version, extras and its four texts) in one text.
std::u16string DescriptorAnswers(IComponentInfo* d);

}  // namespace qv::test
