// Shared helpers of the structured-data tool tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Core/base/QvObject.h"

namespace qv::test {

// Makes an object with its create function and asks it for interface I.
template <class I>
QvPtr<I> Make(void (*create)(IComponentInfo**)) {
  IComponentInfo* info = nullptr;
  create(&info);
  QvPtr<I> result = QueryAs<I>(info);
  if (info) info->Release();
  return result;
}

inline std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace qv::test
