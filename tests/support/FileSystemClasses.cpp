/*
 * Supplies a class table that a test server can serve, pairing class ids with the functions that
 * create them.
 */
#include "support/FileSystemClasses.h"

#include "Core/fs/FileSystem.h"
#include "Core/fs/LocalFileSubsystem.h"
#include "Core/storage/DynamicArray.h"
#include "Core/storage/LocalFile.h"
#include "Core/storage/MemoryFile.h"
#include "Core/storage/RecordList.h"
#include "Core/text/StringTable.h"
#include "Core/text/TextCodec.h"

namespace qv::test {

namespace {

constexpr ServerClassRow kRows[] = {
    {kClsidFileSystem, CreateFileSystem, 0},
    {kClsidLocalFileSubsystem, CreateLocalFileSubsystem, 0},
    {kIidStringTable, CreateStringTable, 0},
    {kClsTextCodec, CreateTextCodec, 0},
    {kClsDynamicArray, CreateDynamicArray, 0},
    {kClsMemoryFile, CreateMemoryFile, 0},
    {kClsLocalFile, CreateLocalFile, 0},
    {kClsRecordList, CreateRecordList, 0},
};

}  // namespace

// The span views static storage, so a server may keep it for the whole run, as TableServerBase
// does with its tables.
std::span<const ServerClassRow> FileSystemClasses() { return kRows; }

}  // namespace qv::test
