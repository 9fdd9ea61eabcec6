// The locale store over one text or binary locale file (the first byte
// chooses), saved again in both forms and read back.
#include "Core/base/QvObject.h"
#include "Core/interfaces/ILocale.h"
#include "support/FuzzSupport.h"

using namespace kroma::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The lowest bit decides: 0x31 takes the binary loader, 0x30 the text loader. The byte is not
  // part of the file, which starts at data + 1.
  const bool binary = data[0] & 1;
  constexpr std::int32_t kCode = 1031;
  qv::QvPtr<qv::ILocaleStore> store = Create<qv::ILocaleStore>(qv::kClsLocaleStore);
  qv::QvPtr<qv::IMemoryFile> file = Memory({reinterpret_cast<const char*>(data) + 1, size - 1});
  const qv::ErrorCode loaded = binary ? store->LoadBinary(kCode, file.Get()) : store->LoadText(kCode, file.Get());
  if (loaded != qv::err::kOk) return 0;
  std::int32_t codes[64];
  store->EnumCodes(codes, 64);
  qv::QvPtr<qv::IMemoryFile> asText = Memory("");
  qv::QvPtr<qv::IMemoryFile> asBinary = Memory("");
  store->SaveText(kCode, asText.Get());
  store->SaveBinary(kCode, asBinary.Get());
  // Saving leaves each file positioned after its data, so both are rewound before they are loaded.
  asText->Seek(0, qv::seek::kStart);
  asBinary->Seek(0, qv::seek::kStart);
  qv::QvPtr<qv::ILocaleStore> back = Create<qv::ILocaleStore>(qv::kClsLocaleStore);
  back->LoadText(kCode, asText.Get());
  // The binary form goes in under 1032, so it does not meet the text form just loaded under 1031
  // in the same store.
  back->LoadBinary(kCode + 1, asBinary.Get());
  return 0;
}
