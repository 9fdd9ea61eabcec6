/*
 * Prepares the shared services once, then creates kernels and links servers into them. Each kernel
 * made here replaces the one published in Services().
 */
#include "support/TestKernel.h"

#include "Core/base/QvHeap.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/PlatformLayer.h"
#include "Core/text/CharsetService.h"
#include "Core/text/StringService.h"

namespace qv::test {

void StartKernelServices() {
  // A static initializer runs once even if threads race to it. The heaps come first because the
  // thread table lives on them.
  static const bool started = [] {
    StartHeaps();
    PlatformLayer::InitThreads();
    TheCharsetService().Start(1);
    TheStringService().Start(1);
    return true;
  }();
  (void)started;
}

ErrorCode RegisterLinked(QvKernel& kernel, IQvServer* server, const char16_t* path) {
  LinkedServerRecord record{kVersion100, server, path, 0};
  return kernel.RegisterLinkedServer(&record);
}

QvKernel* NewLinkedKernel(IQvServer* server, const char16_t* programDir) {
  StartKernelServices();
  auto* kernel = new QvKernel();
  // The kernel is published before its texts are kept and its server is registered.
  Services().kernel = kernel;
  if (programDir) {
    KernelTexts texts;
    texts.appName = u"kroma";
    texts.appDirFramework = programDir;
    texts.currentDirFramework = programDir;
    kernel->KeepTexts(texts);
  }
  RegisterLinked(*kernel, server);
  return kernel;
}

}  // namespace qv::test
