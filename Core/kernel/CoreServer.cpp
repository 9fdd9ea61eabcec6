/*
 * Creates and looks up the framework's own classes from a constant table that pairs each class id
 * with a creation function. A second table holds the class descriptions in the same row order, and
 * a third, worked out at compile time, lists the row numbers sorted by class id. CreateObject and
 * HasClass search that sorted index, while EnumClasses reads the descriptions alone. Object
 * counting and release of statics go to the Core module's book, the same one the static helpers in
 * the header use, and CanUnload adds the number of objects the kernel holds itself.
 */
#include "Core/kernel/CoreServer.h"
#include "Core/base/QvObject.h"

#include <algorithm>
#include <array>

#include "Core/base/CipherHelper.h"
#include "Core/base/CoreObjects.h"
#include "Core/base/DumpLog.h"
#include "Core/base/HeapObject.h"
#include "Core/base/KernelHooks.h"
#include "Core/base/MemoryService.h"
#include "Core/base/QvHeap.h"
#include "Core/base/ServerClassTable.h"
#include "Core/base/StubObject.h"
#include "Core/config/ConfigCache.h"
#include "Core/config/StreamConfigDevice.h"
#include "Core/console/CommandLineParser.h"
#include "Core/console/ConsoleDevice.h"
#include "Core/console/ConsoleWindow.h"
#include "Core/fs/FileSystem.h"
#include "Core/fs/LocalFileSubsystem.h"
#include "Core/fs/PathService.h"
#include "Core/fs/ZmkFileSubsystem.h"
#include "Core/interfaces/ICipherHelper.h"
#include "Core/interfaces/IConfigRules.h"
#include "Core/interfaces/IExpressionEvaluator.h"
#include "Core/interfaces/IProcess.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/IThreads.h"
#include "Core/interfaces/IXml.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/modules/ElfImage.h"
#include "Core/modules/ModuleManager.h"
#include "Core/modules/PeImage.h"
#include "Core/storage/ChunkPool.h"
#include "Core/storage/Crc32Service.h"
#include "Core/storage/DataStream.h"
#include "Core/storage/DataTable.h"
#include "Core/storage/DynamicArray.h"
#include "Core/storage/LocalFile.h"
#include "Core/storage/MemoryFile.h"
#include "Core/storage/PriorityQueue.h"
#include "Core/storage/Queue.h"
#include "Core/storage/RecordList.h"
#include "Core/storage/SortService.h"
#include "Core/storage/StreamUtility.h"
#include "Core/text/CharsetService.h"
#include "Core/text/ConfigDocument.h"
#include "Core/text/FloatConverter.h"
#include "Core/text/LanguageManager.h"
#include "Core/text/LocaleSettings.h"
#include "Core/text/LocaleStore.h"
#include "Core/text/MathService.h"
#include "Core/text/StringPool.h"
#include "Core/text/StringService.h"
#include "Core/text/StringTable.h"
#include "Core/text/TextCodec.h"
#include "Core/text/TimeService.h"
#include "Core/text/WinLocaleProvider.h"
#include "Core/threads/ProcessService.h"
#include "Core/threads/SyncObjects.h"
#include "Core/threads/ThreadManager.h"
#include "Core/threads/WaitQueue.h"
#include "Core/tools/ConfigRulesEngine.h"
#include "Core/tools/ExpressionEvaluator.h"
#include "Core/tools/Placeholders.h"
#include "Core/tools/XmlDocument.h"
#include "Core/tools/XmlParser.h"
#include "Core/tools/XmlTree.h"

namespace qv {

namespace {

// The framework's classes, in table order; the order is part of the
// registry's contract (enumeration by category follows it).
constexpr ServerClassRow kClassTable[] = {
    {0xf63e600cfb2cb22fULL, CreateSyncEvent, 0},  // SyncEvent
    {0xf63e600cfb2cb230ULL, CreateSyncSemaphore, 0},  // SyncSemaphore
    {0xf63e600cfb2cb231ULL, CreateSyncMutex, 0},  // SyncMutex
    {0xf63e600cfb2cb232ULL, CreateSyncLock, 0},  // SyncLock
    {0xd41c422ed90e809bULL, CreateProcessService, 0},  // ProcessService
    {0x5c94caa6518608f5ULL, CreateThreadManager, 0},  // ThreadManager
    {0x18d08ee27fc16c83ULL, CreateWaitQueue, 0},  // WaitQueue
    {0x09c19ff304d35d3eULL, CreateModuleManager, 0},  // ModuleManager
    {0x18d08ee267da3cedULL, CreatePeImage, 0},  // PeImage
    {0x18d08ee267da3ceeULL, CreateElfImage, 0},  // ElfImage
    {0xc50d533fa21181eaULL, CreateStreamUtility, 0},  // StreamUtility
    {0xf63e600cf23af2fdULL, CreateMemoryFile, 0},  // MemoryFile
    {0xf63e600cf23af2feULL, CreateLocalFile, 0},  // LocalFile
    {0x6fa7f99560bcbb74ULL, CreateDataStream, 0},  // DataStream
    {0x6fa7f99560bcbb71ULL, CreateTextCodec, 0},  // TextCodec
    {0x7eb6e8840fb97a44ULL, ConsoleWindow::CreateFn, 0},  // ConsoleWindow
    {0x09c19ff36ed3ad5eULL, ConsoleDevice::CreateFn, 0},  // ConsoleDevice
    {0xd41c422eb21eb01dULL, CreateStringService, 0},  // StringService
    {0x8149177b8f5085f7ULL, CommandLineParser::CreateFn, 0},  // CommandLineParser
    {0xf63e600cfa3bf297ULL, CreateStringTable, 0},  // StringTable
    {0xa6bcbca14fbc8ac1ULL, CreateStringPool, 0},  // StringPool
    {0x18d08ee269c46cc1ULL, CreateConfigDocument, 0},  // ConfigDocument
    {0x6fa7f99569a07ba8ULL, CreateLanguageManager, 0},  // LanguageManager
    {0x9474515ab676f688ULL, CreateStubObject, 0},  // StubObject
    {0xf63e600c912e428aULL, CreateCharsetService, 0},  // CharsetService
    {0x8149177be74bc563ULL, CreateMemoryService, 0},  // MemoryService
    {0x6fa7f99562abfb06ULL, CreateCrc32Service, 0},  // Crc32Service
    {0xa36b3559ad73f7cfULL, CreateRecordList, 0},  // RecordList
    {0xa36b3559ad73f7f9ULL, CreatePriorityQueue, 0},  // PriorityQueue
    {0x7eb6e88419a78a7eULL, CreateQueue, 0},  // Queue
    {0x6a70706d837116d0ULL, CreateChunkPool, 0},  // ChunkPool
    {0x3af2acc044e4de69ULL, CreateDynamicArray, 0},  // DynamicArray
    {0x7eb6e88419b73a45ULL, CreateQvHeap, 0},  // QvHeap
    {0x9061787bcd7de7dbULL, CreateDataTable, 0},  // DataTable
    {0xa36b3559c477e759ULL, CreateSortService, 0},  // SortService
    {0xd41c422ed90e80a1ULL, CreateTimeService, 0},  // TimeService
    {0x4cbfdfec69a56a11ULL, CreateCipherHelper, 0},  // CipherHelper
    {0x5c94caa6589048faULL, CreateFileSystem, 0},  // FileSystem
    {0x5c94caa6589048fbULL, CreatePathService, 0},  // PathService
    {0xc50d533fc10e2113ULL, CreateZmkFileSubsystem, 0},  // ZmkFileSubsystem
    {0xc50d533fc10e2114ULL, CreateLocalFileSubsystem, 0},  // LocalFileSubsystem
    {0xb27a2448b47fd690ULL, CreateConfigCache, 0},  // ConfigCache
    {0x5c94caa651879807ULL, CreateStreamConfigDevice, 0},  // StreamConfigDevice
    {0xe7160f0cb91d804dULL, CreateConfigRulesEngine, 0},  // ConfigRulesEngine
    {0x849e9e83609288b8ULL, CreateExpressionEvaluator, 0},  // ExpressionEvaluator
    {0x18d08ee27fceacedULL, CreateMathService, 0},  // MathService
    {0x18d08ee27fceacf1ULL, CreateFloatConverter, 0},  // FloatConverter
    {0xa36b3559c477f7d1ULL, CreateLocaleSettings, 0},  // LocaleSettings
    {0xa36b3559c477f7d2ULL, CreateLocaleStore, 0},  // LocaleStore
    {0xa36b3559c27d177bULL, CreateWinLocaleProvider, 0},  // WinLocaleProvider
    {0xd5264675f3206361ULL, CreateDumpLog, 0},  // DumpLog
    {0x958f8f927c8ef9feULL, CreateXmlDtdStream, 0},  // XmlDtdStream
    {0x0c16160bd9148043ULL, CreateXmlContentsStream, 0},  // XmlContentsStream
    {0x3f252538ea20b3a4ULL, CreateXmlDataStream, 0},  // XmlDataStream
    {0xb7adadb062a83b52ULL, CreateXmlParser, 0},  // XmlParser
    {0x849e9e83519cf837ULL, CreateTreeDataAccess, 0},  // TreeDataAccess
    {0x849e9e83519cf836ULL, CreateCStructs, 0},  // CStructs
    {0, nullptr, 0},
};

// What each row's objects answer as their descriptor, row by row: the
// registry learns the classes from these without making an object of each.
constexpr const ComponentDescription* kClassDescriptions[] = {
    &SyncEvent::kDescription,
    &SyncSemaphore::kDescription,
    &SyncMutex::kDescription,
    &SyncLock::kDescription,
    &ProcessService::kDescription,
    &ThreadManager::kDescription,
    &WaitQueue::kDescription,
    &ModuleManager::kDescription,
    &PeImage::kDescription,
    &ElfImage::kDescription,
    &StreamUtility::kDescription,
    &MemoryFile::kDescription,
    &LocalFile::kDescription,
    &DataStream::kDescription,
    &TextCodec::kDescription,
    &ConsoleWindow::kDescription,
    &ConsoleDevice::kDescription,
    &StringService::kDescription,
    &CommandLineParser::kDescription,
    &StringTable::kDescription,
    &StringPool::kDescription,
    &ConfigDocument::kDescription,
    &LanguageManager::kDescription,
    &StubObject::kDescription,
    &CharsetService::kDescription,
    &MemoryService::kDescription,
    &Crc32Service::kDescription,
    &RecordList::kDescription,
    &PriorityQueue::kDescription,
    &Queue::kDescription,
    &ChunkPool::kDescription,
    &DynamicArray::kDescription,
    &QvHeap::kDescription,
    &DataTable::kDescription,
    &SortService::kDescription,
    &TimeService::kDescription,
    &CipherHelper::kDescription,
    &FileSystem::kDescription,
    &PathService::kDescription,
    &ZmkFileSubsystem::kDescription,
    &LocalFileSubsystem::kDescription,
    &ConfigCache::kDescription,
    &StreamConfigDevice::kDescription,
    &ConfigRulesEngine::kDescription,
    &ExpressionEvaluator::kDescription,
    &MathService::kDescription,
    &FloatConverter::kDescription,
    &LocaleSettings::kDescription,
    &LocaleStore::kDescription,
    &WinLocaleProvider::kDescription,
    &DumpLog::kDescription,
    &XmlDtdStream::kDescription,
    &XmlContentsStream::kDescription,
    &XmlDataStream::kDescription,
    &XmlParser::kDescription,
    &TreeDataAccess::kDescription,
    &CStructs::kDescription,
};
// Ties the two tables together at compile time. A new class needs a row in kClassTable and its
// description at the same position in kClassDescriptions. The minus one leaves out the closing
// null row, which has no description.
static_assert(DescriptionsMatch({kClassTable, std::size(kClassTable) - 1}, kClassDescriptions));

// The rows in the order of their class ids: every creation by id (each
// CreateInstance of a core class, each service notification) is a binary
// search instead of a walk through the table.
constexpr auto kRowsById = [] {
  // The closing null row stays out of the index. With it, a lookup of class id 0 would succeed and
  // return a row that has no creation function.
  std::array<std::uint8_t, std::size(kClassTable) - 1> rows{};
  // The list starts as 0, 1, 2 and so on, and the sort then moves only these row numbers.
  // kClassTable itself keeps its order, which enumeration depends on.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i);
  // Compares the ids behind the row numbers, not the numbers themselves. The smallest id,
  // 0x09c19ff304d35d3e, belongs to row 7 (ModuleManager), so the sorted list begins with 7,
  // followed by 16 (ConsoleDevice).
  std::sort(rows.begin(), rows.end(),
            [](std::uint8_t a, std::uint8_t b) { return kClassTable[a].classId < kClassTable[b].classId; });
  return rows;
}();
// The index stores a row number in one byte, which can hold 0 to 255. With a 257th class the
// number 256 would be cast to 0, and that class's id would no longer lead to its row.
static_assert(std::size(kClassTable) - 1 <= 256);
// In a sorted list equal ids stand side by side, so comparing neighbours finds every duplicate. If
// two rows shared an id, the search would stop at the first of them and the other class could
// never be created by id.
static_assert(std::adjacent_find(kRowsById.begin(), kRowsById.end(), [](std::uint8_t a, std::uint8_t b) {
                return kClassTable[a].classId == kClassTable[b].classId;
              }) == kRowsById.end(),
              "every class id is in the table once");

// Returns a pointer into the constant table, so the row stays valid for the whole process and must
// not be freed. An id that is not in the table gives null.
const ServerClassRow* FindRow(ClassId classId) {
  // Finds the first row in id order whose id is not below the one wanted. The comparison takes a
  // row number on the left and a class id on the right, so no temporary row has to be built for
  // the search.
  const auto* it = std::lower_bound(kRowsById.begin(), kRowsById.end(), classId,
                                    [](std::uint8_t row, ClassId id) { return kClassTable[row].classId < id; });
  // The search stops at the next larger id when the wanted one is absent, so equality has to be
  // tested as well. Id 1 stops at row 7, whose id differs, and gives null. An id above the
  // largest, 0xf63e600cfb2cb232, reaches the end, which must be ruled out before it is
  // dereferenced.
  return it != kRowsById.end() && kClassTable[*it].classId == classId ? &kClassTable[*it] : nullptr;
}

// Starts at 2, for the kernel object and this server, until start-up stores its measured number.
// It is a plain variable without a lock, so a store must not run while another thread is in
// CanUnload.
std::int32_t g_kernelHeldObjects = 2;

}  // namespace

// Made on first use: programs that link only the services (the build's own
// tools) must not pull the kernel in with the core server.
CoreServer& CoreServer::Instance() {
  // A function-local static is built once, even when several threads make the first call together.
  // Later calls return the same object.
  static CoreServer server;
  return server;
}

// The span ends before the closing null row, so its size is the number of classes and a caller can
// loop over it without testing for an empty row.
std::span<const ServerClassRow> CoreServer::ClassTable() {
  return {kClassTable, std::size(kClassTable) - 1};
}

std::int32_t CoreServer::KernelHeldObjects() { return g_kernelHeldObjects; }

// Replaces the number and does not add to it. CanUnload reads it on each call, so the new value
// counts from the next question on.
void CoreServer::SetKernelHeldObjects(std::int32_t count) { g_kernelHeldObjects = count; }

// Takes one reference whether or not a holder is given. The stored pointer and the returned one
// share it, so one Release balances the call. While no kernel is published both are null and no
// reference is taken. A pointer already in the holder is overwritten without being released.
IQvKernel* CoreServer::GetKernel(IQvKernel** holder) {
  IQvKernel* kernel = Services().kernel;
  if (kernel) kernel->AddRef();
  if (holder) *holder = kernel;
  return kernel;
}

// Both checks come before the first assignment, so a refused call leaves the service pointers and
// the caller's record as they were.
ErrorCode CoreServer::Init(QvServerInitInfo* info) {
  if (!info) return RecordError(err::kInvalidArg);
  // Only the major part decides: 0x100 >> 8 is 1 and passes, while 0xff >> 8 is 0 and is refused.
  if (!VersionSupported(info->version)) return RecordError(err::kBadVersion);
  // The core module's copy of the service pointers is the process-wide one.
  Services() = info->services;
  // The record works in both directions: the service pointers come in with it, and the flags, id
  // and name go back to the caller in it.
  info->serverFlags = kServerFlags;
  info->serverId = kServerId;
  info->name = kName;
  return RecordError(err::kOk);
}

// Works on the book that BeginStaticObject and AddStaticObject fill.
void CoreServer::ReleaseStatics() { Book(Module::Core).ReleaseStatics(); }

ErrorCode CoreServer::CanUnload(std::int32_t* live) {
  return Book(Module::Core).CanUnload(live, g_kernelHeldObjects);
}

void CoreServer::EnumClasses(IQvClassSink* sink) { DescribeClasses(kClassDescriptions, sink); }

// An unknown id arrives at CreateFromRow as a null row, so the error code for that case is decided
// there and not here.
ErrorCode CoreServer::CreateObject(ClassId classId, IComponentInfo** out) {
  return CreateFromRow(FindRow(classId), out);
}

// Returns its answer without RecordError, unlike Init, so asking about an unknown class leaves
// nothing in the thread's error ring.
ErrorCode CoreServer::HasClass(ClassId classId) { return FindRow(classId) ? err::kOk : err::kNotFound; }

// Goes directly to the core server without asking the kernel. If nothing has used the server yet,
// this call also builds it.
ErrorCode CreateCoreObject(ClassId classId, IComponentInfo** out) {
  return CoreServer::Instance().CreateObject(classId, out);
}

}  // namespace qv
