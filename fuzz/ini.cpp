// The INI-like configuration document over one text: sections and values
// read in every typed form, one value changed, saved and read again.
#include "Core/base/QvObject.h"
#include "Core/interfaces/IConfigDocument.h"
#include "support/FuzzSupport.h"

using namespace kroma::fuzz;

namespace {

// ReadAll asks for these section names and no others, so a section of the input is read through
// one of them or not at all.
constexpr const char16_t* kSections[] = {u"Main", u"MenuCfg", u"Scheme", u"S", u"", u"Locale"};
constexpr const char16_t* kKeys[] = {u"Exclude", u"Name", u"k", u"Value", u"Flags", u"Path", u"Time", u"ID"};

// Works on a document that is already open. Each section name is tried with index 0 to 2 until a
// select is refused, and each key with index 0 and 1, so the getters run at most 6 * 3 * 8 * 2 =
// 288 rounds. Their results are ignored, since a missing or unreadable value is a normal outcome
// here.
void ReadAll(qv::IConfigDocument* doc) {
  for (const char16_t* section : kSections) {
    for (std::int32_t index = 0; index < 3; ++index) {
      if (doc->SelectSection(section, 0, index) != qv::err::kOk) break;
      char16_t* body = nullptr;
      // The text is handed over as a block of the Core module, so it goes back there; otherwise
      // every selected section would leak one.
      if (doc->GetSectionText(&body) == qv::err::kOk) qv::FreeObjectMemory(qv::Module::Core, body);
      for (const char16_t* key : kKeys) {
        for (std::int32_t i = 0; i < 2; ++i) {
          char16_t text[256];
          std::int32_t n = 0;
          double d = 0;
          qv::TimeValue t = 0;
          qv::ClassId id = 0;
          doc->GetValue(key, text, 256, 0, i);
          // The same value is asked for again with no buffer and no room.
          doc->GetValue(key, nullptr, 0, 0, i);
          doc->GetPath(key, text, 256, 0, i);
          doc->GetInt(key, &n, i);
          doc->GetFloat(key, &d, i);
          doc->GetTime(key, &t, i);
          doc->GetBool(key, &n, i);
          doc->GetID(key, &id, i);
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::QvPtr<qv::IMemoryFile> file = Memory({reinterpret_cast<const char*>(data), size});
  qv::QvPtr<qv::IConfigDocument> doc = Create<qv::IConfigDocument>(qv::kClsConfigDocument);
  if (doc->Open(file.Get(), 1) != qv::err::kOk) return 0;
  ReadAll(doc.Get());
  // The two writes name no section, so they run only after Main was selected or, failing that,
  // added.
  if (doc->SelectSection(u"Main", 0, 0) == qv::err::kOk || doc->AddSection(u"Main") == qv::err::kOk) {
    doc->SetInt(u"Fuzz", 7, 0);
    doc->SetValue(u"k", u"changed", 0, 0);
  }
  doc->Save();
  char16_t* text = nullptr;
  std::int32_t chars = 0;
  if (doc->GetText(&text, &chars) == qv::err::kOk) qv::FreeObjectMemory(qv::Module::Core, text);
  doc->Close();
  // The second document reads the same memory file, so it must be rewound to see what the first
  // one saved from its beginning.
  file->Seek(0, qv::seek::kStart);
  qv::QvPtr<qv::IConfigDocument> again = Create<qv::IConfigDocument>(qv::kClsConfigDocument);
  if (again->Open(file.Get(), 0) == qv::err::kOk) ReadAll(again.Get());
  return 0;
}
