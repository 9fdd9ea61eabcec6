// Encoding detection and conversion: the bytes after the first are a text
// of unknown encoding, detected, decoded, converted to the encoding the
// first byte chooses and back, and read through the text codec as a file.
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IStringService.h"
#include "Core/interfaces/ITextCodec.h"
#include "Core/interfaces/ServicePointers.h"
#include "support/FuzzSupport.h"

using namespace kroma::fuzz;
namespace tf = qv::textformat;

namespace {

// An encoding to convert to. With a null name the format flags alone describe it.
struct Target {
  qv::TextFormat format;
  const char16_t* name;
};
constexpr Target kTargets[] = {
    {tf::k8Bit | tf::kLf, u"UTF-8"},
    {tf::k16Bit | tf::kLittleEndian | tf::kCrLf, u"UTF-16"},
    {tf::k16Bit | tf::kBigEndian | tf::kLf, u"UTF-16BE"},
    {tf::k32Bit | tf::kLittleEndian | tf::kCr, u"UTF-32"},
    {tf::k32Bit | tf::kBigEndian | tf::kLf, u"UTF-32BE"},
    {tf::k8Bit | tf::kCrLf, u"CP_1252"},
    {tf::k8Bit | tf::kLf, u"CP_1250"},
    {tf::k8Bit | tf::kLf, u"CP_437"},
    {tf::kUtf16Le, nullptr},
    {tf::kLocaleDefault, nullptr},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The comma matters: Kernel() runs first, and only then is the service pointer read.
  qv::IStringService* strings = (Kernel(), qv::Services().strings);
  // A first byte of 13 picks 13 % 10 = row 3, UTF-32 little-endian. New rows shift this choice for
  // existing inputs.
  const Target& target = kTargets[data[0] % (sizeof kTargets / sizeof kTargets[0])];
  const std::uint8_t* text = data + 1;
  const auto bytes = static_cast<std::int32_t>(size - 1);

  qv::TextFormat found = 0;
  char16_t name[16] = {};
  strings->DetectEncoding(text, bytes, &found, name, 16);
  // One unit for each input byte and two spare. The calls below take the capacity in bytes, hence
  // the factor 2.
  std::vector<char16_t> units(static_cast<std::size_t>(bytes) + 2);
  strings->DetectAndToUtf16(units.data(), static_cast<std::int32_t>(units.size() * 2), text, bytes);
  strings->ToUtf16(units.data(), static_cast<std::int32_t>(units.size() * 2), text, bytes, found, name);

  // Eight bytes for each input byte and 16 spare leave room for wide targets and longer line ends.
  std::vector<std::uint8_t> converted(static_cast<std::size_t>(bytes) * 8 + 16);
  std::int32_t outLen = 0;
  if (strings->ConvertText(converted.data(), static_cast<std::int32_t>(converted.size()), target.format, target.name,
                           text, bytes, found, name, &outLen) == qv::err::kOk) {
    // The output length is taken as a count of units, so 10 units of UTF-32 are 40 bytes.
    const std::int32_t unit = target.format & tf::k32Bit ? 4 : target.format & tf::k16Bit ? 2 : 1;
    // The product is formed in 64 bits and compared with the buffer, so the way back never reads
    // past converted. Targets without a name are not converted back.
    if (target.name && std::int64_t{outLen} * unit <= static_cast<std::int64_t>(converted.size())) {
      std::vector<char16_t> back(static_cast<std::size_t>(outLen) * 2 + 2);
      strings->ToUtf16(back.data(), static_cast<std::int32_t>(back.size() * 2), converted.data(), outLen * unit,
                       target.format, target.name);
    }
  }
  // A buffer too small must be refused, never overrun.
  std::vector<std::uint8_t> small(static_cast<std::size_t>(bytes) / 2 + 1);
  // For 100 bytes of text the buffer has only 51, against 816 in the call above.
  strings->ConvertText(small.data(), static_cast<std::int32_t>(small.size()), target.format, target.name, text,
                       bytes, found, name, &outLen);

  // The codec gets the same bytes as a file and detects nothing from the calls above: no format or
  // name found there is passed on.
  qv::QvPtr<qv::IMemoryFile> file = Memory({reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes)});
  qv::QvPtr<qv::ITextCodec> codec = Create<qv::ITextCodec>(qv::kClsTextCodec);
  if (codec->Attach(file.Get(), 0, nullptr) == qv::err::kOk) {
    qv::QvPtr<qv::IMemoryFile> out = Memory("");
    codec->ConvertTo(out.Get(), target.format, target.name);
    // Closes the codec while its input file still exists.
    codec->Close();
  }
  return 0;
}
