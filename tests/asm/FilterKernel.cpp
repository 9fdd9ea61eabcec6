/*
 * Builds the kernel from which the component tests create their objects and returns the same one
 * on later calls. A table of class ids and create functions is served together with the
 * file-system classes. If a kernel is already registered with the services, the server is added to
 * it; otherwise the services are started first and a new kernel is made around the server.
 */
#include "FilterKernel.h"

#include "Core/interfaces/ServicePointers.h"
#include "Core/storage/DataStream.h"
#include "Core/text/TimeService.h"
#include "asm/Assembler6510.h"
#include "asm/BmpSource.h"
#include "asm/C64Charset.h"
#include "asm/EmitFilters.h"
#include "asm/IInputFilter.h"
#include "support/FileSystemClasses.h"
#include "support/TableServer.h"
#include "support/TestKernel.h"

namespace kroma::test {

using namespace qv;

namespace {

constexpr ServerClassRow kFilterClasses[] = {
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
    // Static because the kernel is given its address, which must stay valid after the lambda
    // returns.
    static qv::test::TableServer server({qv::test::FileSystemClasses(), kFilterClasses}, 0x7e57000000000f17ULL, u"Filter test server");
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

}  // namespace kroma::test
