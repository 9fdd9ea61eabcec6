#include <gtest/gtest.h>

#include "Core/text/CharsetService.h"
#include "Core/text/StringService.h"

namespace qv {
namespace {

// Text conversion and formatting go through the charset and string services.
class StringsStarted : public ::testing::Environment {
 public:
  void SetUp() override {
    TheCharsetService().Start(1);
    TheStringService().BindCharset(&TheCharsetService());
    TheStringService().Start(1);
  }
};
::testing::Environment* const g_strings = ::testing::AddGlobalTestEnvironment(new StringsStarted);

}  // namespace
}  // namespace qv
