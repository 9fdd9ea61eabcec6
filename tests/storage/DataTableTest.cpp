/*
 * Drives an in-memory table through its public calls: columns are added, a row is added or
 * selected, and the cells of the current row are written and read. Writing needs the editing
 * state, which AddRow enters and EndEdit leaves; while it lasts, another AddRow or a move with
 * SetRow is refused. Further tests cover column lookup, the references held by object and blob
 * cells, and a table that hands row operations to a provider.
 */
#include <gtest/gtest.h>

#include <string>

#include "Core/base/QvHeap.h"
#include "Core/base/QvObject.h"
#include "Core/storage/DataTable.h"
#include "Core/storage/MemoryFile.h"

using namespace qv;

namespace {

// EXPECT is used because ASSERT returns without a value, which a function with a result does not
// allow.
QvPtr<DataTable> NewTable() {
  auto t = QvPtr<DataTable>::Adopt(NewObject<DataTable>());
  EXPECT_EQ(t->Create(5), 0);
  return t;
}

// A provider that counts the row operations handed to it.
struct CountingProvider : IDataTableProvider {
  // refs starts at 1 for the test's own hold on this stack object, so Release only counts and
  // deletes nothing. lastRow starts at -2 because -1 already means "no current row".
  std::int32_t refs = 1, inserts = 0, deletes = 0, lastRow = -2;
  std::int32_t AddRef() override { return ++refs; }
  std::int32_t Release() override { return --refs; }
  ErrorCode QueryInterface(ClassId, void** out) override {
    *out = nullptr;
    return err::kNoInterface;
  }
  std::int32_t Supports(ClassId) override { return 0; }
  ErrorCode ProviderOp1() override { return 0; }
  ErrorCode ProviderOp2() override { return 0; }
  // The comma operator counts the call and then returns 0, which is success.
  ErrorCode InsertRow() override { return ++inserts, 0; }
  ErrorCode DeleteRow(std::int32_t row) override { return ++deletes, lastRow = row, 0; }
};

}  // namespace

TEST(DataTable, RowsAndEditing) {
  auto t = NewTable();
  EXPECT_EQ(t->Create(1), err::kInUse);
  ASSERT_EQ(t->AddColumn(coltype::kInt32, 100, 0, u"a"), 0);
  ASSERT_EQ(t->AddColumn(coltype::kDouble, 200, 0, u"b"), 0);
  EXPECT_EQ(t->AddColumn(7, 0, 0, nullptr), err::kInvalidArg);

  ASSERT_EQ(t->AddRow(), 0);
  EXPECT_EQ(t->GetRow(), 0);
  EXPECT_EQ(t->GetRowCount(), 1);
  EXPECT_NE(t->GetFlags() & tableflags::kEditing, 0u);
  EXPECT_EQ(t->AddRow(), err::kAccessDenied);
  EXPECT_EQ(t->BeginEdit(), err::kAccessDenied);
  ASSERT_EQ(t->SetInt32(0, 42), 0);
  ASSERT_EQ(t->EndEdit(), 0);
  EXPECT_EQ(t->SetInt32(0, 1), err::kAccessDenied);
  // Reading with the wrong type or from a column that does not exist gives 0 and no error, so a
  // caller can't tell it from a stored 0.
  EXPECT_EQ(t->GetInt32(1), 0);  // a Double column
  EXPECT_EQ(t->GetInt32(2), 0);
  EXPECT_EQ(t->GetInt32(0), 42);

  // Growth past 16 rows keeps the cells and zero-fills the new ones.
  for (std::int32_t i = 1; i < 17; ++i) {
    ASSERT_EQ(t->AddRow(), 0);
    ASSERT_EQ(t->SetInt32(0, i * 10), 0);
    ASSERT_EQ(t->EndEdit(), 0);
  }
  ASSERT_EQ(t->AddColumn(coltype::kInt64, 300, 0, nullptr), 0);  // a column added later has cells too
  // Rows 0 to 16 exist now. The last one got 16 * 10 = 160, and its Int64 cell is 0 because that
  // column came after the row was filled.
  ASSERT_EQ(t->SetRow(16), 0);
  EXPECT_EQ(t->GetInt32(0), 160);
  EXPECT_EQ(t->GetInt64(2), 0);
  ASSERT_EQ(t->SetRow(0), 0);
  EXPECT_EQ(t->GetInt32(0), 42);
  EXPECT_EQ(t->SetRow(17), err::kFileNotFound);
  ASSERT_EQ(t->AddRow(), 0);
  // The row just added is still being edited, so the current row can't change before EndEdit.
  EXPECT_EQ(t->SetRow(3), err::kAccessDenied);
  EXPECT_EQ(t->GetInt32(0), 0);
}

TEST(DataTable, DeleteRowShiftsAndKeepsCurrentInRange) {
  auto t = NewTable();
  ASSERT_EQ(t->AddColumn(coltype::kInt32, 0, 0, nullptr), 0);
  ASSERT_EQ(t->AddColumn(coltype::kString, 0, 0, nullptr), 0);
  const char16_t* texts[] = {u"zero", u"one", u"two"};
  for (std::int32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(t->AddRow(), 0);
    ASSERT_EQ(t->SetInt32(0, i), 0);
    ASSERT_EQ(t->SetString(1, texts[i]), 0);
    ASSERT_EQ(t->EndEdit(), 0);
  }
  ASSERT_EQ(t->SetRow(1), 0);
  // Row 2 moves into index 1, so the current index stays 1 but now reads 2 and "two".
  ASSERT_EQ(t->DeleteRow(), 0);
  EXPECT_EQ(t->GetRowCount(), 2);
  EXPECT_EQ(t->GetRow(), 1);
  EXPECT_EQ(t->GetInt32(0), 2);
  char16_t buf[8];
  ASSERT_EQ(t->GetString(1, buf, 8), 0);
  EXPECT_EQ(std::u16string(buf), u"two");
  ASSERT_EQ(t->DeleteRow(), 0);  // the last row: the row before becomes current
  EXPECT_EQ(t->GetRow(), 0);
  ASSERT_EQ(t->DeleteRow(), 0);
  EXPECT_EQ(t->GetRow(), -1);
  EXPECT_EQ(t->GetInt32(0), 0);  // no current row
  // Deleting without a current row succeeds and does nothing.
  EXPECT_EQ(t->DeleteRow(), 0);
}

TEST(DataTable, Columns) {
  auto t = NewTable();
  ASSERT_EQ(t->AddColumn(coltype::kInt32, 7, 11, u"first"), 0);
  ASSERT_EQ(t->AddColumn(coltype::kString, 8, 12, nullptr), 0);
  ASSERT_EQ(t->AddColumn(coltype::kInt32, 7, 13, u"third"), 0);
  std::int32_t index = -1;
  // The last argument is a zero-based occurrence: columns 0 and 2 are kInt32, so 1 finds column 2
  // and 2 finds nothing.
  ASSERT_EQ(t->FindColumnByType(&index, coltype::kInt32, 1), 0);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(t->FindColumnByType(&index, coltype::kInt32, 2), err::kFileNotFound);
  ASSERT_EQ(t->FindColumnById(&index, 8, 0), 0);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(t->FindColumnById(nullptr, 8, 0), err::kInvalidArg);
  char16_t name[4];
  // The size includes the terminator, so four units hold "thi" and a 0. The shortened name is
  // delivered along with the error, while "two" below fits exactly.
  EXPECT_EQ(t->GetColumnName(2, name, 4), err::kBufferTooSmall);
  EXPECT_EQ(std::u16string(name), u"thi");
  EXPECT_EQ(t->GetColumnName(3, name, 4), err::kOutOfRange);
  ASSERT_EQ(t->SetColumnName(1, u"two"), 0);
  ASSERT_EQ(t->GetColumnName(1, name, 4), 0);
  EXPECT_EQ(std::u16string(name), u"two");
  EXPECT_EQ(t->GetColumnUser(2), 13);
  EXPECT_EQ(t->GetColumnUser(9), 0);
  ASSERT_EQ(t->RemoveColumn(0), 0);
  std::int32_t type = -1;
  // With column 0 removed the later columns move down by one, so index 1 is the former column 2.
  ASSERT_EQ(t->GetColumnType(1, &type), 0);
  EXPECT_EQ(type, coltype::kInt32);
  EXPECT_EQ(t->RemoveColumn(5), err::kFileNotFound);
  EXPECT_EQ(t->GetColumnCount(), 2);

  auto uncreated = QvPtr<DataTable>::Adopt(NewObject<DataTable>());
  // Before Create a column with a name is refused, while one without a name is accepted.
  EXPECT_EQ(uncreated->AddColumn(coltype::kInt32, 0, 0, u"named"), err::kNotOpen);
  EXPECT_EQ(uncreated->AddColumn(coltype::kInt32, 0, 0, nullptr), 0);
}

TEST(DataTable, PairsObjectsAndBlobs) {
  auto t = NewTable();
  ASSERT_EQ(t->AddColumn(coltype::kPair, 0, 0, nullptr), 0);
  ASSERT_EQ(t->AddColumn(coltype::kObject, 0, 0, nullptr), 0);
  ASSERT_EQ(t->AddColumn(coltype::kBlob, 0, 0, nullptr), 0);
  ASSERT_EQ(t->AddRow(), 0);
  ASSERT_EQ(t->SetPair(0, 3, -4), 0);
  std::int32_t a = 0, b = 0;
  ASSERT_EQ(t->GetPair(0, &a, &b), 0);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, -4);
  EXPECT_EQ(t->GetPair(0, &a, nullptr), err::kInvalidArg);

  auto file = QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>());
  // out starts non-null, so the check below shows that an empty cell clears it.
  void* out = &a;
  ASSERT_EQ(t->GetObject(1, &out, 0), 0);
  EXPECT_EQ(out, nullptr);  // an empty cell
  ASSERT_EQ(t->SetObject(1, static_cast<IMemoryFile*>(file.Get())), 0);
  EXPECT_EQ(file->RefCount(), 2);
  ASSERT_EQ(t->GetObject(1, &out, kIidSeekStream), 0);
  EXPECT_EQ(out, static_cast<IMemoryFile*>(file.Get()));
  // GetObject hands out a counted reference. Without this Release the count at the end of the test
  // would be 2 and not 1.
  static_cast<IMemoryFile*>(out)->Release();
  EXPECT_EQ(t->GetObject(1, &out, kIidDataTable), err::kNoInterface);

  ASSERT_EQ(t->SetBlob(2, "blob", 4), 0);
  EXPECT_EQ(t->SetBlob(2, nullptr, 4), err::kInvalidArg);
  char buf[4];
  // With a null buffer the result is the size of the blob, not an error code.
  EXPECT_EQ(t->GetBlob(2, nullptr, 0), 4);
  EXPECT_EQ(t->GetBlob(2, buf, 3), err::kBufferTooSmall);
  ASSERT_EQ(t->GetBlob(2, buf, 4), 0);
  EXPECT_EQ(std::string(buf, 4), "blob");
  ASSERT_EQ(t->EndEdit(), 0);

  // Deleting the row releases the object.
  ASSERT_EQ(t->DeleteRow(), 0);
  EXPECT_EQ(file->RefCount(), 1);
}

TEST(DataTable, SharedBlobPointers) {
  ASSERT_EQ(StartHeaps(), 0);
  {
    // The inner block destroys the table before StopHeaps runs.
    auto t = NewTable();
    ASSERT_EQ(t->AddColumn(coltype::kBlob, 0, 0, nullptr), 0);
    ASSERT_EQ(t->AddRow(), 0);
    ASSERT_EQ(t->SetBlob(0, "abcdef", 6), 0);
    void* block = nullptr;
    std::int32_t size = 0;
    ASSERT_EQ(t->GetBlobPtr(0, &block, &size), 0);
    EXPECT_EQ(size, 6);
    ASSERT_EQ(t->SetBlob(0, "xy", 2), 0);
    // The caller's reference keeps the old block readable.
    EXPECT_EQ(std::string(static_cast<char*>(block), 6), "abcdef");
    // The block from GetBlobPtr carries a reference for the caller, who gives it back through Free
    // on the internal heap. That is why replacing the cell did not take the old bytes away.
    EXPECT_EQ(InternalHeap()->Free(block), 0);
    ASSERT_EQ(t->EndEdit(), 0);
    // The pointer is refused once editing has ended.
    EXPECT_EQ(t->GetBlobPtr(0, &block, &size), err::kAccessDenied);
  }
  StopHeaps();
}

TEST(DataTable, Provider) {
  CountingProvider provider;
  {
    auto t = QvPtr<DataTable>::Adopt(NewObject<DataTable>());
    EXPECT_EQ(t->CreateOnProvider(nullptr), err::kInvalidArg);
    ASSERT_EQ(t->CreateOnProvider(&provider), 0);
    // The table adds its own reference to the provider, 1 to 2, and drops it when destroyed, as
    // the check after the block shows.
    EXPECT_EQ(provider.refs, 2);
    EXPECT_EQ(t->AddColumn(coltype::kInt32, 0, 0, nullptr), err::kAccessDenied);
    ASSERT_EQ(t->AddRow(), 0);
    // The new row goes to the provider and not into the table, so the DeleteRow below finds no
    // current row and forwards nothing.
    EXPECT_EQ(provider.inserts, 1);
    EXPECT_EQ(t->DeleteRow(), 0);  // no rows of its own: nothing to delete
    EXPECT_EQ(provider.deletes, 0);
  }
  EXPECT_EQ(provider.refs, 1);
}
