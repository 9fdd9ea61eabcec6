/*
 * Puts the assembler engine behind a component interface that works on streams. A caller sets the
 * streams and include paths, runs Assemble, and then fetches the messages, has an emit filter
 * write the blocks to the output stream, or dumps the symbols. Results stay in the engine between
 * these calls, until FreeResults drops them together with the streams. Helper objects such as the
 * text codec and the stream writer come from the kernel and live for one call.
 */
#include "asm/Assembler6510.h"

#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IDataStream.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/IStringTable.h"
#include "Core/interfaces/ITextCodec.h"
#include "Core/interfaces/ServicePointers.h"
#include "asm/IEmitFilter.h"

namespace kroma {

namespace {

constexpr std::int32_t kNameChars = 1600;

// Gives an empty pointer when there is no kernel or the object cannot be made, so callers test the
// pointer and not an error code.
template <class I>
qv::QvPtr<I> Create(qv::ClassId classId) {
  qv::QvPtr<I> object;
  if (qv::IQvKernel* kernel = qv::Services().kernel) kernel->CreateInstance(object.OutVoid(), classId, I::kIid);
  return object;
}

}  // namespace

// An object made while registering gets no engine, which is why the other methods test engine_
// before using it.
Assembler6510::Assembler6510() {
  if (!Registering()) engine_ = std::make_unique<AsmEngine>();
}

Assembler6510::~Assembler6510() {
  if (engine_) FreeResults();
}

// The source is required and replaces the earlier one. A null output or file system leaves the one
// set before in place.
qv::ErrorCode Assembler6510::SetStreams(qv::ISeekStream* source, qv::ISeekStream* output, qv::IFileSystem* fileSystem) {
  if (!source) return qv::RecordError(qv::err::kInvalidArg);
  source_ = qv::QvPtr<qv::ISeekStream>(source);
  if (output) output_ = qv::QvPtr<qv::ISeekStream>(output);
  if (fileSystem) fileSystem_ = qv::QvPtr<qv::IFileSystem>(fileSystem);
  return qv::RecordError(qv::err::kOk);
}

void Assembler6510::FreeResults() {
  if (engine_) engine_->FreeResults();
  source_.Reset();
  output_.Reset();
  fileSystem_.Reset();
}

qv::ErrorCode Assembler6510::AddIncludePath(const char16_t* directory) {
  if (!directory) return qv::RecordError(qv::err::kInvalidArg);
  if (engine_) engine_->AddIncludePath(directory);
  return qv::RecordError(qv::err::kOk);
}

qv::ErrorCode Assembler6510::Assemble() {
  if (!source_ || !engine_) return qv::RecordError(qv::err::kNotAttached);
  // Zeroed, so the name is empty if the stream supplies none.
  char16_t name[kNameChars] = {};
  std::int32_t kind = 0;
  source_->GetName(name, kNameChars, &kind);

  char16_t* text = nullptr;
  std::int32_t chars = 0;
  qv::QvPtr<qv::ITextCodec> codec = Create<qv::ITextCodec>(qv::kClsTextCodec);
  qv::ErrorCode read = codec ? codec->Attach(source_.Get(), 0, nullptr) : qv::err::kOutOfMemory;
  if (read == qv::err::kOk) read = codec->ReadAllUtf16(&text, &chars);
  if (codec) codec->Close();
  if (read != qv::err::kOk || !text || chars < 0) {
    // The codec may have handed over a buffer even though reading failed.
    if (text) qv::FreeObjectMemory(qv::Module::Core, text);
    return engine_->ReportUnreadableSource(name);
  }
  // Lent for this run only and taken back below, so the engine holds no pointer to it once
  // FreeResults has let it go.
  engine_->fileSystem_ = fileSystem_.Get();
  // The codec's buffer is ours and ends in a 0 unit: the engine works in it.
  const int result = engine_->AssembleInPlace(text, static_cast<std::size_t>(chars), name);
  engine_->fileSystem_ = nullptr;
  // The engine read its lines straight from this buffer, so whatever it keeps for later calls has
  // to be a copy.
  qv::FreeObjectMemory(qv::Module::Core, text);
  return result;
}

// Without an engine the table is still made but stays empty. On success it belongs to the caller.
qv::ErrorCode Assembler6510::GetMessages(qv::IStringTable** out) {
  if (!out) return qv::RecordError(qv::err::kInvalidArg);
  *out = nullptr;
  qv::QvPtr<qv::IStringTable> table = Create<qv::IStringTable>(qv::kClsStringTable);
  if (!table) return qv::RecordError(qv::err::kOutOfMemory);
  if (engine_)
    for (const std::u16string& line : engine_->Messages()) table->Add(line.c_str());
  *out = table.Detach();
  return qv::RecordError(qv::err::kOk);
}

qv::ErrorCode Assembler6510::Emit(IEmitFilter* filter) {
  if (!filter) return qv::RecordError(qv::err::kInvalidArg);
  if (!engine_ || !output_) return qv::RecordError(qv::err::kNotAttached);
  const std::vector<OutputBlock>& blocks = engine_->Blocks();
  std::vector<std::int32_t> addresses, sizes;
  std::vector<const std::uint8_t*> data;
  // Three parallel lists in block order; a block without bytes gets size 0 and a null pointer. The
  // data is not copied, so the pointers hold only while the engine keeps its blocks.
  for (const OutputBlock& b : blocks) {
    addresses.push_back(static_cast<std::int32_t>(b.address));
    sizes.push_back(static_cast<std::int32_t>(b.data.size()));
    data.push_back(b.data.empty() ? nullptr : b.data.data());
  }
  qv::QvPtr<qv::IDataStream> writer = Create<qv::IDataStream>(qv::kClsDataStream);
  if (!writer) return qv::RecordError(qv::err::kOutOfMemory);
  qv::ErrorCode result = writer->Attach(output_.Get(), 0);
  if (result != qv::err::kOk) return result;
  writer->SetMode(qv::dsmode::kWrite);

  EmitRequest request{};
  request.version = qv::kVersion100;
  request.startAddress = engine_->StartAddress();
  request.blockCount = static_cast<std::int32_t>(blocks.size());
  request.addresses = addresses.data();
  request.sizes = sizes.data();
  request.data = data.data();
  request.writer = writer.Get();
  // The request and its lists are local, so the filter must be done with them when it returns. The
  // writer is detached whatever the result, and an error from the filter is passed on as it is.
  result = filter->Emit(&request);
  writer->Detach();
  return result ? result : qv::RecordError(qv::err::kOk);
}

qv::ErrorCode Assembler6510::DumpSymbols(qv::ISeekStream* stream) {
  if (!stream) return qv::RecordError(qv::err::kInvalidArg);
  if (!engine_) return qv::RecordError(qv::err::kNotAttached);
  qv::QvPtr<qv::IDataStream> writer = Create<qv::IDataStream>(qv::kClsDataStream);
  if (!writer) return qv::RecordError(qv::err::kOutOfMemory);
  qv::ErrorCode result = writer->Attach(stream, 0);
  if (result != qv::err::kOk) return result;
  writer->SetMode(qv::dsmode::kWrite | qv::dsmode::kStrings8);
  const std::u16string dump = engine_->SymbolDump();
  result = writer->WriteString(dump.c_str(), 0);
  // Flushed even after a failed write; the write's error then takes precedence over the one from
  // here.
  const qv::ErrorCode flushed = writer->Flush();
  writer->Detach();
  if (result == qv::err::kOk) result = flushed;
  return qv::RecordError(result);
}

void CreateAssembler6510(qv::IComponentInfo** out) {
  if (out) *out = qv::NewObject<Assembler6510>();
}

}  // namespace kroma
