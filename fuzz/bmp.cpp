// The BMP reader as the picture filter drives it: open, ask the size, ask
// for 24-bit pixels and read them.
#include <vector>

#include "asm/BmpSource.h"
#include "asm/IGraphicsSource.h"
#include "support/FuzzSupport.h"

using namespace kroma;
using namespace kroma::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::IComponentInfo* made = nullptr;
  CreateBmpSource(&made);
  qv::QvPtr<IGraphicsSource> source;
  made->QueryInterface(kIidGraphicsSource, source.OutVoid());
  made->Release();
  qv::QvPtr<qv::IMemoryFile> file = Memory({reinterpret_cast<const char*>(data), size});
  if (source->Open(file.Get()) == qv::err::kOk) {
    GraphicsInfo info{};
    info.version = qv::kVersion100;
    if (source->GetInfo(&info) == qv::err::kOk && source->SetPixelFormat(kPixelFormatBgr24) == qv::err::kOk &&
        info.width > 0 && info.height > 0 && std::int64_t{info.width} * info.height <= 1 << 22) {
      std::vector<std::uint8_t> pixels(static_cast<std::size_t>(info.width) * info.height * 3);
      source->ReadPixels(0, pixels.data());
    }
    source->Close();
  }
  return 0;
}
