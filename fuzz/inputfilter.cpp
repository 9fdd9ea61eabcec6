// The input filters of ".insert" and ".load" over one file, the format word
// chosen by the input's first byte; the picture filter finds the BMP reader
// as a loaded component server would supply it.
#include "Core/base/QvObject.h"
#include "Core/base/ServerClassTable.h"
#include "asm/BmpSource.h"
#include "asm/IInputFilter.h"
#include "support/FuzzSupport.h"
#include "support/TableServer.h"

using namespace kroma;
using namespace kroma::fuzz;

namespace {

constexpr qv::ServerClassRow kPictureSource[] = {{kClsBmpSource, CreateBmpSource, 0}};

struct Format {
  qv::ClassId cls;
  const char16_t* word;
};
constexpr Format kFormats[] = {
    {kClsInputC64, u"c64"},           {kClsInputRaw, u"raw"},
    {kClsInputPsid, u"psid"},         {kClsInputImg, u"img"},
    {kClsInputImg, u"gfx.koala"},     {kClsInputImg, u"gfx.artstudiom"},
    {kClsInputImg, u"misc.sinusmaker"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    static qv::test::TableServer server(kPictureSource, 0x7e57000000000f22ULL, u"Picture source");
    RegisterServer(&server);
    return true;
  }();
  (void)registered;
  if (size == 0) return 0;
  const Format& format = kFormats[data[0] % (sizeof kFormats / sizeof kFormats[0])];
  qv::QvPtr<IInputFilter> filter = Create<IInputFilter>(format.cls);
  InputFilterInfo info{};
  filter->GetInfo(&info);
  qv::QvPtr<qv::IMemoryFile> file = Memory({reinterpret_cast<const char*>(data) + 1, size - 1}, u"in.bin");
  InputRequest request{0, file.Get(), 0, nullptr, format.word};
  if (filter->Load(&request) == qv::err::kOk) {
    std::int32_t value = 0;
    for (const char16_t* key : {u"init", u"play", u"sscnt", u"sdef", u"load"})
      filter->GetValue(key, request.blockCount ? request.blocks[0].name : u"base", &value);
  }
  FreeInputBlocks(request);
  return 0;
}
