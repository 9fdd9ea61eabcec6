/*
 * Walks a table of create functions and checks that a new object reports the expected class id and
 * version, has category 0 and answers for its listed interfaces. A storage class is covered only
 * if it has a row in that table. One more check pins the error of the array's dump call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IQvServer.h"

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

using namespace qv;

// Each create function yields an object whose descriptor and interfaces
// answer what the class table promises.
TEST(StorageClasses, DescriptorsAndInterfaces) {
  struct Case {
    CreateFunction create;
    ClassId classId;
    std::uint32_t version;
    std::vector<ClassId> interfaces;
  } cases[] = {
      {CreateMemoryFile, kClsMemoryFile, 0x101,
       {kIidSeekStream, kIidStreamAliasA, kIidStreamAliasB, kIidMemoryFile}},
      {CreateLocalFile, kClsLocalFile, 0x110,
       {kIidSeekStream, kIidStreamAliasA, kIidStreamAliasB, kIidLocalFile}},
      {CreateDataStream, kClsDataStream, 0x100, {kIidDataStream}},
      {CreateDynamicArray, kClsDynamicArray, 0x100, {kIidDynamicArray, storage::kIidDumpable}},
      {CreateQueue, kClsQueue, 0x100, {kIidQueue}},
      {CreatePriorityQueue, kClsPriorityQueue, 0x100, {kIidPriorityQueue}},
      {CreateRecordList, kClsRecordList, 0x100, {kIidRecordList}},
      {CreateChunkPool, kClsChunkPool, 0x100, {kIidChunkPool}},
      {CreateDataTable, kClsDataTable, 0x100, {kIidDataTable, kClsDataTable}},
      {CreateCrc32Service, kClsCrc32Service, 0x100, {kIidCrc32}},
  };
  for (const Case& c : cases) {
    IComponentInfo* info = nullptr;
    c.create(&info);
    // Later checks call through info, so a failed creation has to stop the test here.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetClassId(), c.classId);
    EXPECT_EQ(info->GetVersion(), c.version);
    EXPECT_EQ(info->GetCategory(), 0u);
    for (const ClassId iid : c.interfaces) {
      void* p = nullptr;
      EXPECT_EQ(info->QueryInterface(iid, &p), 0) << std::hex << iid;
      ASSERT_NE(p, nullptr);
      // A successful query adds a reference, which is given back at once. p is untyped, so the
      // cast relies on the interface pointer also being valid as an IQvObject pointer.
      static_cast<IQvObject*>(p)->Release();
      EXPECT_EQ(info->Supports(iid), kSupported) << std::hex << iid;
    }
    // p starts non-null, so the check below proves that a refused query clears it.
    void* p = &info;
    EXPECT_EQ(info->QueryInterface(0x1234, &p), err::kNoInterface);
    EXPECT_EQ(p, nullptr);
    // Release returns the remaining count: a reference left over from the queries above would make
    // it non-zero.
    EXPECT_EQ(info->Release(), 0);
  }
  // The dump hook of arrays is not supported.
  auto a = QvPtr<DynamicArray>::Adopt(NewObject<DynamicArray>());
  EXPECT_EQ(static_cast<storage::IDumpable*>(a.Get())->Dump(nullptr), err::kNoFrameworkForm);
}
