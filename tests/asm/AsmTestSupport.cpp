#include "AsmTestSupport.h"

#include <cstdio>

#include "Core/base/ServicePointers.h"
#include "Core/fs/FileSystem.h"
#include "Core/fs/LocalFileSubsystem.h"
#include "Core/storage/DataStream.h"
#include "Core/storage/DynamicArray.h"
#include "Core/storage/LocalFile.h"
#include "Core/storage/MemoryFile.h"
#include "Core/storage/RecordList.h"
#include "Core/text/StringTable.h"
#include "Core/text/TextCodec.h"
#include "Core/text/TimeService.h"
#include "asm/Assembler6510.h"
#include "asm/BmpSource.h"
#include "asm/C64Charset.h"
#include "asm/EmitFilters.h"
#include "asm/IInputFilter.h"
#include "support/TableServer.h"
#include "support/TestKernel.h"

namespace kroma::test {

using namespace qv;

namespace {

constexpr ServerClassRow kFilterClasses[] = {
    {kClsidFileSystem, CreateFileSystem, 0},
    {kClsidLocalFileSubsystem, CreateLocalFileSubsystem, 0},
    {kIidStringTable, CreateStringTable, 0},
    {kClsTextCodec, CreateTextCodec, 0},
    {kClsDynamicArray, CreateDynamicArray, 0},
    {kClsMemoryFile, CreateMemoryFile, 0},
    {kClsLocalFile, CreateLocalFile, 0},
    {kClsRecordList, CreateRecordList, 0},
    {kClsDataStream, CreateDataStream, 0},
    {kClsAssembler6510, CreateAssembler6510, 0},
    {kClsEmitImage, CreateEmitImage, 0},
    {kClsEmitText, CreateEmitText, 0},
    {kClsEmitNative, CreateEmitNative, 0},
    {kClsEmitRaw, CreateEmitRaw, 0},
    {kClsInputRaw, CreateInputRaw, 0},
    {kClsInputC64, CreateInputC64, 0},
    {kClsInputPsid, CreateInputPsid, 0},
    {kClsInputImg, CreateInputImg, 0},
    {kClsC64Charset, CreateC64Charset, 0},
    // Not in the program's table; here so the picture filter has a source to find.
    {kClsBmpSource, CreateBmpSource, 0},
};


}  // namespace

QvKernel& FilterKernel() {
  static QvKernel* kernel = [] {
    static qv::test::TableServer server(kFilterClasses, 0x7e57000000000f17ULL, u"Filter test server");
    auto* k = static_cast<QvKernel*>(Services().kernel);
    if (k) {
      qv::test::RegisterLinked(*k, &server);
      return k;
    }
    qv::test::StartKernelServices();
    TheTimeService();
    return qv::test::NewLinkedKernel(&server);
  }();
  return *kernel;
}

AsmRun Assemble(const std::string& source, const char* fileName) {
  AsmEngine engine;
  AsmRun run;
  run.result = engine.Assemble(U16(source), U16(fileName));
  for (const auto& m : engine.Messages()) run.messages.push_back(U8(m));
  for (const OutputBlock& b : engine.Blocks()) {
    std::string hex;
    for (std::uint8_t v : b.data) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02x", v);
      if (!hex.empty()) hex += ' ';
      hex += buf;
    }
    run.blocks.emplace_back(b.address, hex);
    if (hex.empty()) continue;
    if (!run.bytes.empty()) run.bytes += " | ";
    run.bytes += hex;
  }
  run.dump = U8(engine.SymbolDump());
  return run;
}

std::vector<std::string> Lines(const AsmRun& run) {
  std::vector<std::string> out;
  for (const std::string& m : run.messages) {
    const std::size_t at = m.find('(');
    out.push_back(at == std::string::npos ? m : m.substr(at));
  }
  return out;
}

long long DumpValue(const AsmRun& run, const std::string& name) {
  std::size_t at = 0;
  while ((at = run.dump.find('\n' + name, at)) != std::string::npos) {
    const std::size_t eq = run.dump.find("= $", at);
    const std::string head = run.dump.substr(at + 1, eq - at - 1);
    if (head.find_first_not_of(' ', name.size()) == std::string::npos)
      return std::stoll(run.dump.substr(eq + 3, 8), nullptr, 16);
    ++at;
  }
  return -1;
}

}  // namespace kroma::test
