// Faults the fuzz targets found in the encodings, kept as cases.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Core/text/CharsetService.h"
#include "Core/text/StringService.h"

namespace {

using namespace qv;
using namespace qv::textformat;

class FuzzFoundEncoding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TheCharsetService().Start(1);
    TheStringService().BindCharset(&TheCharsetService());
  }
};

// A copy between two equal UTF-16 names counts units, also for UTF-16BE,
// which has no code-page row; counting bytes made the line-end pass read
// twice the text, past the end of a short buffer.
TEST_F(FuzzFoundEncoding, SameUtf16NameCountsUnits) {
  const std::string text("\0\x0d\0F\0^\0\x0a", 8);
  struct Case {
    const char16_t* name;
    std::int32_t room;
    std::int32_t units;
    ErrorCode result;
  } cases[] = {
      {u"UTF-16BE", 16, 4, err::kOk},
      {u"UTF-16BE", 5, 2, err::kBufferTooSmall},
      {u"UTF-16", 16, 4, err::kOk},
      {u"UTF-16", 5, 2, err::kBufferTooSmall},
  };
  for (const Case& c : cases) {
    std::int32_t units = -1;
    // Exactly the room given, so the sanitizers see any read beyond it.
    auto out = std::make_unique<char[]>(static_cast<std::size_t>(c.room));
    EXPECT_EQ(TheCharsetService().Convert(out.get(), c.room, 0, c.name, text.data(), 8, 0, 0, c.name, &units),
              c.result);
    EXPECT_EQ(units, c.units) << c.room;
    units = -1;
    EXPECT_EQ(TheStringService().ConvertText(out.get(), c.room, k16Bit | kLf, c.name, text.data(), 8, k16Bit,
                                             c.name, &units),
              c.result);
    EXPECT_EQ(units, c.units) << c.room;
  }
}

}  // namespace
