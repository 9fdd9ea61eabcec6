// The assembler over one source in both passes, the way the front end runs
// it: the input holds the main source, an include file "inc.s" and a binary
// file "data.bin" (the pieces cut by lines "---"); the output is emitted in
// one of the four formats and the symbols are dumped.
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IDataStream.h"
#include "Core/interfaces/IStringTable.h"
#include "asm/AsmEngine.h"
#include "asm/EmitFilters.h"
#include "asm/IAssembler.h"
#include "asm/IEmitFilter.h"
#include "support/FuzzSupport.h"

using namespace kroma;
using namespace kroma::fuzz;

namespace {

// Lines are read in place where the engine can, and by the general parser
// otherwise; the first pass ends the run where it is final, or the second
// runs always: every way must give the same messages, bytes and symbols.
struct EngineRun {
  int result = 0;
  std::vector<std::u16string> messages;
  std::vector<std::vector<std::uint8_t>> blocks;
  std::u16string dump;
  bool operator==(const EngineRun&) const = default;
};

EngineRun RunEngine(const std::u16string& text, bool plainLines, bool firstPassMayEnd) {
  AsmEngine engine;
  engine.plainLines_ = plainLines;
  engine.firstPassMayEnd_ = firstPassMayEnd;
  EngineRun run;
  run.result = engine.Assemble(text, u"main.s");
  run.messages = engine.Messages();
  for (const OutputBlock& b : engine.Blocks()) run.blocks.push_back(b.data);
  run.dump = engine.SymbolDump();
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::QvPtr<qv::IFileSystem> fs = ScratchFileSystem();
  const auto parts = Split(data, size, 3);
  WriteScratch("inc.s", parts[1]);
  WriteScratch("data.bin", parts[2]);

  constexpr qv::ClassId kFormats[] = {kClsEmitNative, kClsEmitImage, kClsEmitRaw, kClsEmitText};
  const qv::ClassId format = kFormats[size % 4];
  qv::QvPtr<IAssembler> assembler = Create<IAssembler>(kClsAssembler6510);
  qv::QvPtr<IEmitFilter> filter = Create<IEmitFilter>(format);
  const std::u16string mainName = u"main.s";
  qv::QvPtr<qv::IMemoryFile> source = Memory(parts[0], mainName.c_str());
  qv::QvPtr<qv::IMemoryFile> output = Memory("");
  qv::QvPtr<qv::IMemoryFile> dump = Memory("");
  assembler->AddIncludePath(ScratchVfs().c_str());
  assembler->SetStreams(source.Get(), output.Get(), fs.Get());
  assembler->Assemble();
  assembler->Emit(filter.Get());
  assembler->DumpSymbols(dump.Get());
  qv::QvPtr<qv::IStringTable> messages;
  assembler->GetMessages(messages.Out());
  assembler->FreeResults();

  // Bytes as units of the same value: every line shape is reachable.
  std::u16string text;
  for (const char c : parts[0]) text += static_cast<char16_t>(static_cast<unsigned char>(c));
  const EngineRun general = RunEngine(text, false, false);
  if (!(RunEngine(text, true, true) == general) || !(RunEngine(text, true, false) == general)) __builtin_trap();
  return 0;
}
