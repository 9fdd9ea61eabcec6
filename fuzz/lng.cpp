// The language-file parser over one ".lng" file, decoded by the text codec
// as the language manager decodes it, walked whole and by its headers.
#include "Core/base/QvObject.h"
#include "Core/interfaces/ITextCodec.h"
#include "Core/text/LngParser.h"
#include "support/FuzzSupport.h"

using namespace kroma::fuzz;

namespace {

// Reads every accepted text once, so a wrong length shows.
class Sink final : public qv::LngSink {
 public:
  qv::ErrorCode Section(const char16_t* code, std::int32_t length) override {
    Touch(code, length);
    return ++sections_ > 64 ? qv::err::kTableFull : qv::err::kOk;
  }
  void Entry(const char16_t* key, std::int32_t keyLength, const char16_t* text, std::int32_t textLength) override {
    Touch(key, keyLength);
    Touch(text, textLength);
  }
  unsigned sum = 0;

 private:
  void Touch(const char16_t* text, std::int32_t length) {
    for (std::int32_t i = 0; i < length; ++i) sum += text[i];
  }
  int sections_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::QvPtr<qv::IMemoryFile> file = Memory({reinterpret_cast<const char*>(data), size}, u"fuzz.lng");
  qv::QvPtr<qv::ITextCodec> codec = Create<qv::ITextCodec>(qv::kClsTextCodec);
  char16_t* text = nullptr;
  std::int32_t chars = 0;
  if (codec->Attach(file.Get(), 0, nullptr) == qv::err::kOk && codec->ReadAllUtf16(&text, &chars) == qv::err::kOk &&
      text) {
    Sink whole, headers;
    qv::ParseLng(text, whole);
    qv::ScanLngSections(text, headers);
  }
  codec->Close();
  qv::FreeObjectMemory(qv::Module::Core, text);
  return 0;
}
