// The assembler component over streams: source decoding, messages, the emit
// request and the symbol dump, with a kernel of the test's own.
#include <gtest/gtest.h>

#include <cstring>

#include "Core/base/QvObject.h"
#include "Core/kernel/QvKernel.h"
#include "Core/storage/DataStream.h"
#include "Core/storage/MemoryFile.h"
#include "Core/text/StringTable.h"
#include "Core/text/TextCodec.h"
#include "asm/Assembler6510.h"
#include "asm/IEmitFilter.h"
#include "support/Streams.h"
#include "support/TableServer.h"
#include "support/TestKernel.h"
#include "support/Text.h"

namespace {

using namespace qv;
using kroma::Assembler6510;
using kroma::IAssembler;
using test::MemoryWith;
using test::StreamBytes;
using test::U8;

constexpr ServerClassRow kClasses[] = {
    {kClsStringTable, CreateStringTable, 0},
    {kClsTextCodec, CreateTextCodec, 0},
    {kClsMemoryFile, CreateMemoryFile, 0},
    {kClsDataStream, CreateDataStream, 0},
    {kroma::kClsAssembler6510, kroma::CreateAssembler6510, 0},
};

// The server and the kernel are built once, on the first call. The server is static because the
// kernel is given its address and is used by later tests too.
QvKernel& Kernel() {
  static QvKernel* kernel = [] {
    static test::TableServer server(kClasses, 0x7e57000000000a5eULL, u"Assembler test server");
    return test::NewLinkedKernel(&server);
  }();
  return *kernel;
}

// Records what the assembler hands over and writes one byte per block.
class FakeFilter : public QvObject<FakeFilter, Module::App, kroma::IEmitFilter> {
 public:
  static constexpr ComponentDescription kDescription{.classId = 0xfa4e000000000001ULL};
  void GetInfo(kroma::EmitFilterInfo*) override {}
  // Copies each block out of the request's parallel arrays, so a test can compare them after the
  // call. The byte written per block is its size: blocks of 2 and 1 bytes leave 02 01 in the
  // output stream.
  ErrorCode Emit(kroma::EmitRequest* request) override {
    version = request->version;
    start = request->startAddress;
    for (std::int32_t i = 0; i < request->blockCount; ++i) {
      std::string bytes(reinterpret_cast<const char*>(request->data[i]), static_cast<std::size_t>(request->sizes[i]));
      blocks.emplace_back(request->addresses[i], bytes);
      request->writer->WriteU8(static_cast<std::uint8_t>(request->sizes[i]));
    }
    return result;
  }
  std::uint32_t version = 0;
  std::int32_t start = 0;
  std::vector<std::pair<std::int32_t, std::string>> blocks;
  // Returned only after the blocks have been recorded, so a test can make the filter fail and
  // still look at what it was handed.
  ErrorCode result = 0;
};

class AsmComponent : public ::testing::Test {
 protected:
  // Other suites of this program may publish a kernel of their own.
  void SetUp() override {
    // The previous kernel has to be saved before the slot is overwritten, since TearDown puts it
    // back for the suites that run next.
    saved_ = Services().kernel;
    Services().kernel = &Kernel();
  }
  void TearDown() override { Services().kernel = saved_; }
  QvPtr<IAssembler> Make() {
    QvPtr<IAssembler> a;
    Kernel().CreateInstance(a.OutVoid(), kroma::kClsAssembler6510, kroma::kIidAssembler);
    return a;
  }
  // Collects the messages as UTF-8 in table order. String ids start at 1, and the loop takes the
  // used count as the last id, so it relies on the ids having no gaps. A missing table gives an
  // empty list besides the failed expectation.
  std::vector<std::string> Messages(IAssembler* a) {
    QvPtr<IStringTable> table;
    EXPECT_EQ(a->GetMessages(table.Out()), 0);
    std::vector<std::string> out;
    for (std::int32_t i = 1; table && i <= table->CountUsed(1); ++i) out.push_back(U8(table->Get(i)));
    return out;
  }

 private:
  IQvKernel* saved_ = nullptr;
};

}  // namespace

TEST_F(AsmComponent, Identity) {
  QvPtr<IAssembler> a = Make();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Supports(kroma::kIidAssembler), kSupported);
  EXPECT_EQ(a->Supports(kIidComponentInfo), kSupported);
  EXPECT_EQ(a->Supports(kIidObject), 0);
  QvPtr<IComponentInfo> info = QueryAs<IComponentInfo>(a.Get());
  ASSERT_TRUE(info);
  char16_t text[64];
  info->GetName(text, 64);
  EXPECT_EQ(U8(text), "6510 crossassembler");
  info->GetInfo(text, 64);
  EXPECT_EQ(U8(text), "Assembler for 6510 family processors.");
  EXPECT_EQ(info->GetVersion(), 0x100u);
  void* other = nullptr;
  EXPECT_EQ(a->QueryInterface(0x1234, &other), err::kNoInterface);
}

TEST_F(AsmComponent, RefusesMissingArguments) {
  QvPtr<IAssembler> a = Make();
  // Assembling needs SetStreams first; without it the answer is kNotAttached and not an argument
  // error.
  EXPECT_EQ(a->Assemble(), err::kNotAttached);
  EXPECT_EQ(a->SetStreams(nullptr, nullptr, nullptr), err::kInvalidArg);
  EXPECT_EQ(a->AddIncludePath(nullptr), err::kInvalidArg);
  EXPECT_EQ(a->GetMessages(nullptr), err::kInvalidArg);
  EXPECT_EQ(a->Emit(nullptr), err::kInvalidArg);
  EXPECT_EQ(a->DumpSymbols(nullptr), err::kInvalidArg);
}

// Follows the full order of calls: set streams, assemble, read messages, emit, dump symbols, free
// the results. Each origin opens a block of its own, so `lda #0` gives a9 00 at $1000 and `rts`
// gives 60 at $2000.
TEST_F(AsmComponent, AssemblesEmitsAndDumps) {
  QvPtr<IAssembler> a = Make();
  // UTF-8 with a byte-order mark and CR LF line ends.
  QvPtr<IFile> source = MemoryWith<IFile>("\xEF\xBB\xBF* = $1000\r\nstart_ lda #0\r\n.start start_\r\nptr = $fb\r\n* = $2000\r\nrts\r\n",
                               u"prog.s");
  QvPtr<IFile> output = MemoryWith<IFile>("");
  // The third stream may be null, and the undefined symbol test below leaves out the output stream
  // as well. A call with no stream at all is refused.
  ASSERT_EQ(a->SetStreams(source.Get(), output.Get(), nullptr), 0);
  EXPECT_EQ(a->Assemble(), 0);
  EXPECT_TRUE(Messages(a.Get()).empty());

  FakeFilter filter;
  EXPECT_EQ(a->Emit(&filter), 0);
  EXPECT_EQ(filter.version, 0x100u);
  // The start address comes from the `.start start_` line, which resolves the label to $1000.
  EXPECT_EQ(filter.start, 0x1000);
  ASSERT_EQ(filter.blocks.size(), 2u);
  EXPECT_EQ(filter.blocks[0], std::make_pair(0x1000, std::string("\xa9\x00", 2)));
  EXPECT_EQ(filter.blocks[1], std::make_pair(0x2000, std::string("\x60")));
  // These are the two size bytes FakeFilter wrote, which shows that the request's writer ends in
  // the output stream passed to SetStreams.
  EXPECT_EQ(StreamBytes(output.Get()), std::string("\x02\x01"));

  QvPtr<IFile> dump = MemoryWith<IFile>("");
  EXPECT_EQ(a->DumpSymbols(dump.Get()), 0);
  // Symbols appear in the order of definition, not sorted, or ptr would come before start_. The
  // value $fb fits in one byte and gets the zero page remark, while $1000 does not.
  EXPECT_EQ(StreamBytes(dump.Get()),
            "\n; Symbols dump for prog.s\n\n"
            "start_                                  = $1000\n"
            "ptr                                     = $00fb    ; zero page\n");
  a->FreeResults();
}

TEST_F(AsmComponent, ReportsErrorsAndPassesFilterFailures) {
  QvPtr<IAssembler> a = Make();
  QvPtr<IFile> source = MemoryWith<IFile>("nop\nlda #\n", u"bad.s");
  QvPtr<IFile> output = MemoryWith<IFile>("");
  a->SetStreams(source.Get(), output.Get(), nullptr);
  // Only a non-zero result is required here; the exact cause is checked through the message, which
  // names the file and its second line.
  EXPECT_NE(a->Assemble(), 0);
  EXPECT_EQ(Messages(a.Get()), std::vector<std::string>{"bad.s(2) : Error I5119: missing instruction operand"});
  FakeFilter filter;
  filter.result = err::kWriteFailed;
  // Emit still calls the filter after a failed assembly, and the filter's own error code comes
  // back unchanged.
  EXPECT_EQ(a->Emit(&filter), err::kWriteFailed);
  // Pass 1 stores nothing: the one block keeps no bytes.
  ASSERT_EQ(filter.blocks.size(), 1u);
  EXPECT_EQ(filter.blocks[0].second, "");
}

TEST_F(AsmComponent, UndefinedSymbolsAnswer23) {
  QvPtr<IAssembler> a = Make();
  QvPtr<IFile> source = MemoryWith<IFile>("lda nowhere\n", u"u.s");
  a->SetStreams(source.Get(), nullptr, nullptr);
  EXPECT_EQ(a->Assemble(), kroma::kAsmUndefinedSymbols);
  EXPECT_EQ(Messages(a.Get()), std::vector<std::string>{"u.s(0) : Error I5121: symbol 'nowhere' undefined"});
}
