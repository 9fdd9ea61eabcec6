// The config-rules engine over a source tree of one header "a.h" with a
// folder marker ".qvcontents" and a subfolder header "sub/b.cfg", then the
// build-schemes text (the four pieces cut by lines "---"); what the engine
// generates is read back.
#include "Core/base/QvHeap.h"
#include "Core/base/QvObject.h"
#include "Core/interfaces/IConfigRules.h"
#include "support/FuzzSupport.h"

using namespace kroma::fuzz;

namespace {

// Takes ownership of a text the engine handed out and returns it to the Core module's memory.
void Take(char16_t* text) { qv::FreeObjectMemory(qv::Module::Core, text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Split pads its result to four pieces, so parts[3] can be read even when the input holds no cut
  // line.
  const auto parts = Split(data, size, 4);
  WriteScratch("tree/a.h", parts[0]);
  WriteScratch("tree/.qvcontents", parts[1]);
  WriteScratch("tree/sub/b.cfg", parts[2]);
  qv::QvPtr<qv::IConfigRules> rules = Create<qv::IConfigRules>(qv::kClsConfigRulesEngine);
  // The three files must be on disk before this call, and the tree must be loaded before it is
  // parsed.
  rules->LoadTree(ScratchVfs("tree").c_str(), 1);
  rules->Parse();
  char16_t buf[512];
  // The count is read once and capped, so a large count cannot make one input run for long.
  for (std::int32_t i = 0, n = rules->MessageCount(); i < n && i < 64; ++i) rules->GetMessage(i, buf, 512);
  for (std::int32_t type = 0; type < 3; ++type) {
    for (std::int32_t i = 0, n = rules->PlatformCount(type); i < n && i < 64; ++i) {
      const char16_t* cname = nullptr;
      // A null name is skipped here because it would be passed on to the two calls below.
      if (rules->PlatformCname(type, i, &cname) != qv::err::kOk || !cname) continue;
      qv::PlatformNameRecord record{qv::kVersion100, nullptr};
      rules->PlatformName(type, cname, &record);
      // Selecting inside the loop means the options and the local config below are read after
      // these selections, not in the engine's initial state.
      rules->SelectPlatform(type, cname);
    }
  }
  for (std::int32_t i = 0, n = rules->OptionCount(); i < n && i < 256; ++i) {
    qv::BuildOptionRecord record{qv::kVersion100, nullptr, nullptr};
    rules->GetOption(i, &record);
  }
  rules->CountBlocks(u"component");
  char16_t* text = nullptr;
  if (rules->GenerateLocalConfig(&text) == qv::err::kOk && text) {
    // The engine reads back its own output; the text still belongs to this function and is freed
    // afterwards.
    rules->ReadLocalConfig(text);
    Take(text);
  }
  const std::u16string schemes = Text(parts[3]);
  rules->LoadSchemes(schemes.c_str());
  // Added before the count is taken, so the loop has a scheme to read even if the text supplied
  // none, provided the add succeeds.
  rules->AddScheme(u"fuzz");
  for (std::int32_t i = 0, n = rules->SchemeCount(); i < n && i < 64; ++i) {
    qv::BuildSchemeRecord record{qv::kVersion100, nullptr, nullptr, 0};
    rules->GetScheme(i, &record);
    rules->GetSchemeOption(i, u"debug", buf, 512);
  }
  // The pointer may still hold the block freed above. Clearing it keeps a call that succeeds
  // without setting it from leading to a second free.
  text = nullptr;
  if (rules->SaveSchemes(&text) == qv::err::kOk) Take(text);
  text = nullptr;
  if (rules->GenerateSchemesHeader(&text) == qv::err::kOk) Take(text);
  return 0;
}
