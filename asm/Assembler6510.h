// The assembler as a component: connects the engine to the source, output
// and dump streams, the text codec and the emit filters.
#pragma once

#include <memory>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/IStreams.h"
#include "asm/AsmEngine.h"
#include "asm/IAssembler.h"

namespace kroma {

class Assembler6510 final : public qv::QvObject<Assembler6510, qv::Module::App, IAssembler> {
 public:
  static constexpr qv::ComponentDescription kDescription{kClsAssembler6510,
                                                         0,
                                                         u"6510 crossassembler",
                                                         u"Assembler for 6510 family processors.",
                                                         qv::ComponentDefaults::kMakerCopyright,
                                                         u"",
                                                         qv::kVersion100};

  Assembler6510();
  ~Assembler6510();

  qv::ErrorCode SetStreams(qv::ISeekStream* source, qv::ISeekStream* output, qv::IFileSystem* fileSystem) override;
  void FreeResults() override;
  qv::ErrorCode AddIncludePath(const char16_t* directory) override;
  qv::ErrorCode Assemble() override;
  qv::ErrorCode GetMessages(qv::IStringTable** out) override;
  qv::ErrorCode Emit(IEmitFilter* filter) override;
  qv::ErrorCode DumpSymbols(qv::ISeekStream* stream) override;

  bool SupportsInterface(qv::ClassId iid) const { return iid == kIidAssembler || iid == qv::kIidComponentInfo; }

  // The engine, for callers inside the application (null while registering).
  AsmEngine* Engine() { return engine_.get(); }

 private:
  std::unique_ptr<AsmEngine> engine_;
  qv::QvPtr<qv::ISeekStream> source_;
  qv::QvPtr<qv::ISeekStream> output_;
  qv::QvPtr<qv::IFileSystem> fileSystem_;
};

// Create function of the application's class table.
void CreateAssembler6510(qv::IComponentInfo** out);

}  // namespace kroma
