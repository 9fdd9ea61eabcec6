#include "asm/AppServer.h"

#include "Core/base/KernelHooks.h"
#include "Core/base/QvObject.h"
#include "Core/base/ServerClassTable.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/ServicePointers.h"
#include "asm/Assembler6510.h"
#include "asm/C64Charset.h"
#include "asm/ConsoleAssembler.h"
#include "asm/EmitFilters.h"
#include "asm/IC64Charset.h"
#include "asm/IInputFilter.h"
#include "asm/InputFilters.h"

namespace kroma {

namespace {

using qv::ClassId;
using qv::ErrorCode;
using qv::IComponentInfo;
namespace err = qv::err;

// Table order is enumeration order: the console front end comes first.
constexpr qv::ServerClassRow kClassTable[] = {
    {0x7eb6e88400ac6a9aULL, CreateConsoleAssembler, 0}, // ConsoleAssembler
    {kClsAssembler6510, CreateAssembler6510, 0},        // Assembler6510
    {0xa36b3559dd71b708ULL, CreateEmitImage, 0},        // EmitImage
    {0xa36b3559dd71b70aULL, CreateEmitNative, 0},       // EmitNative
    {0xa36b3559dd71b70bULL, CreateEmitRaw, 0},          // EmitRaw
    {0xa36b3559dd71b709ULL, CreateEmitText, 0},         // EmitText
    {0x7eb6e88400bf5a92ULL, CreateInputC64, 0},         // InputC64
    {0xf7046457d105a1e3ULL, CreateInputImg, 0},         // InputImg
    {0x7eb6e88400bf5a93ULL, CreateInputPsid, 0},        // InputPsid
    {0x7eb6e88400bf5a91ULL, CreateInputRaw, 0},         // InputRaw
    {0xf6071e1da908611dULL, CreateC64Charset, 0},       // C64Charset
    {0, nullptr, 0},
};

// What each row's objects answer as their descriptor, row by row: the
// registry learns the classes from these without making an object of each.
constexpr const qv::ComponentDescription* kClassDescriptions[] = {
    &ConsoleAssembler::kDescription,
    &Assembler6510::kDescription,
    &EmitImage::kDescription,
    &EmitNative::kDescription,
    &EmitRaw::kDescription,
    &EmitText::kDescription,
    &InputC64::kDescription,
    &InputImg::kDescription,
    &InputPsid::kDescription,
    &InputRaw::kDescription,
    &C64Charset::kDescription,
};
static_assert(qv::DescriptionsMatch({kClassTable, std::size(kClassTable) - 1}, kClassDescriptions));

AppServer g_appServer;

}  // namespace

AppServer& AppServer::Instance() { return g_appServer; }

std::span<const qv::ServerClassRow> AppServer::ClassTable() {
  return {kClassTable, std::size(kClassTable) - 1};
}

qv::IQvKernel* AppServer::GetKernel(qv::IQvKernel** holder) {
  qv::IQvKernel* kernel = qv::Services().kernel;
  if (kernel) kernel->AddRef();
  if (holder) *holder = kernel;
  return kernel;
}

ErrorCode AppServer::Init(qv::QvServerInitInfo* info) {
  if (!info) return qv::RecordError(err::kInvalidArg);
  if (!qv::VersionSupported(info->version)) return qv::RecordError(err::kBadVersion);
  // The module is linked into the program, so it shares the core module's
  // service pointers; nothing to copy.
  info->serverFlags = 0;
  info->serverId = kServerId;
  info->name = kName;
  return qv::RecordError(err::kOk);
}

void AppServer::ReleaseStatics() { qv::Book(qv::Module::App).ReleaseStatics(); }

ErrorCode AppServer::CanUnload(std::int32_t* live) { return qv::Book(qv::Module::App).CanUnload(live, 0); }

void AppServer::EnumClasses(qv::IQvClassSink* sink) { qv::DescribeClasses(kClassDescriptions, sink); }

ErrorCode AppServer::CreateObject(ClassId classId, IComponentInfo** out) {
  return qv::CreateFromTable(ClassTable(), classId, out);
}

ErrorCode AppServer::HasClass(ClassId classId) { return qv::TableHasClass(ClassTable(), classId); }

}  // namespace kroma
