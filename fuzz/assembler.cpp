// The assembler over one source in both passes, the way the front end runs
// it: the input holds the main source, an include file "inc.s" and a binary
// file "data.bin" (the pieces cut by lines "---"); the output is emitted in
// one of the four formats and the symbols are dumped.
#include "Core/base/QvObject.h"
#include "Core/interfaces/IDataStream.h"
#include "Core/interfaces/IStringTable.h"
#include "asm/EmitFilters.h"
#include "asm/IAssembler.h"
#include "asm/IEmitFilter.h"
#include "support/FuzzSupport.h"

using namespace kroma;
using namespace kroma::fuzz;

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
  return 0;
}
