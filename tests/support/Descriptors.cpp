/*
 * Joins a descriptor's numbers with slashes and appends its texts behind bars, so two descriptors
 * can be compared as single strings.
 */
#include "support/Descriptors.h"

namespace qv::test {

std::u16string DescriptorAnswers(IComponentInfo* d) {
  const std::string numbers = std::to_string(d->GetClassId()) + "/" + std::to_string(d->GetCategory()) + "/" +
                              std::to_string(d->GetVersion()) + "/" + std::to_string(d->GetExtra1()) + "/" +
                              std::to_string(d->GetExtra2());
  std::u16string all(numbers.begin(), numbers.end());
  char16_t text[512];
  for (auto get : {&IComponentInfo::GetName, &IComponentInfo::GetInfo, &IComponentInfo::GetCopyright,
                   &IComponentInfo::GetProperties}) {
    // Clearing the buffer keeps the previous text from showing up again if a getter writes
    // nothing.
    text[0] = 0;
    (d->*get)(text, 512);
    all.append(u"|").append(text);
  }
  return all;
}

}  // namespace qv::test
