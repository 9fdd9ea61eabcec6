/*
 * Holds typed columns in memory, one block of cells for each, and reads and writes them through a
 * single current row. After Create, AddColumn shapes the table and AddRow appends a row, makes it
 * current and opens an edit that EndEdit must close before the next AddRow or DeleteRow. The typed
 * getters and setters share Cell, which checks the request and yields the address to copy from or
 * to. String cells hold entry numbers of a string table, while object and blob cells own a
 * reference that ReleaseCell gives back. With a provider set, row insertion and deletion go to it.
 */
#include "Core/storage/DataTable.h"
#include "Core/base/QvObject.h"

#include <cstring>

#include "Core/interfaces/IStringTable.h"
#include "Core/storage/StorageSupport.h"

namespace qv {

namespace {

// Rows allocated by the first AddRow; the capacity doubles from there, so 16, 32, 64.
constexpr std::int32_t kFirstCapacity = 16;

// The caller owns the one reference that comes back. The component info is only a step towards the
// interface and is released here; null means that either step failed, which Create reports as out
// of memory.
IStringTable* NewStringTable() {
  IComponentInfo* info = nullptr;
  CreateStringTable(&info);
  if (!info) return nullptr;
  IStringTable* table = nullptr;
  info->QueryInterface(kIidStringTable, reinterpret_cast<void**>(&table));
  info->Release();
  return table;
}

}  // namespace

// Clear must run first, since it still uses both string tables: cell texts are removed from one
// and the other is emptied.
DataTable::~DataTable() {
  Clear();
  if (names_) names_->Release();
  if (provider_) provider_->Release();
}

// The cast matters because the result travels as void*: it must be the address of the IDataTable
// part, which need not equal that of the whole object.
void* DataTable::FindInterface(ClassId iid) {
  return SupportsInterface(iid) ? static_cast<IDataTable*>(this) : nullptr;
}

bool DataTable::SupportsInterface(ClassId iid) const { return iid == kIidDataTable || iid == kClsDataTable; }

// Bytes of one cell, used as the stride in a column's block. Allocation, growth, addressing and
// row deletion must agree on it, so a new column type needs its size here.
std::int32_t DataTable::CellSize(std::int32_t type) {
  switch (type) {
    case coltype::kInt32:
    case coltype::kString: return 4;
    case coltype::kPair: return 8;
    case coltype::kObject: return sizeof(IQvObject*);
    case coltype::kBlob: return sizeof(BlobCell);
    default: return 8;  // Int64, Double
  }
}

// Checks run in a fixed order, column, type, edit state, row, and the first failure decides the
// code. The type must match exactly; there is no conversion between column types. The address
// stays good only until rows are added or deleted or the column is removed.
std::uint8_t* DataTable::Cell(std::int32_t column, std::int32_t type, bool setter, ErrorCode* error) {
  *error = err::kOk;
  if (column < 0 || column >= static_cast<std::int32_t>(columns_.size())) *error = err::kFileNotFound;
  else if (columns_[static_cast<std::size_t>(column)].type != type) *error = err::kWrongType;
  else if (setter && !(flags_ & tableflags::kEditing)) *error = err::kAccessDenied;
  else if (row_ < 0 || row_ >= rowCount_) *error = err::kFileNotFound;  // no current row
  if (*error != err::kOk) {
    RecordError(*error);
    return nullptr;
  }
  const Column& c = columns_[static_cast<std::size_t>(column)];
  // Row 3 of an Int32 column starts at byte 3 * 4 = 12 of its block.
  return c.cells + static_cast<std::ptrdiff_t>(row_) * CellSize(type);
}

// Works on any row, not just the current one, because deletion and teardown also pass through
// here. The column's block itself stays allocated.
void DataTable::ReleaseCell(const Column& c, std::int32_t row) {
  std::uint8_t* cell = c.cells + static_cast<std::ptrdiff_t>(row) * CellSize(c.type);
  if (c.type == coltype::kObject) {
    IQvObject* object;
    std::memcpy(&object, cell, sizeof object);
    if (object) object->Release();
  } else if (c.type == coltype::kBlob) {
    BlobCell blob;
    std::memcpy(&blob, cell, sizeof blob);
    storage::Free(blob.block);
  } else if (c.type == coltype::kString && cellStrings_) {
    std::int32_t entry;
    std::memcpy(&entry, cell, 4);
    if (entry) cellStrings_->Remove(entry);
  }
  // Zero is the empty state of each type: null object, null block, entry 0, number 0. Clearing
  // also keeps a second release of the same cell from freeing anything twice.
  std::memset(cell, 0, static_cast<std::size_t>(CellSize(c.type)));
}

// Relies on rowCount_ still being set, so Clear resets the counters only afterwards. Rows between
// rowCount_ and capacity_ hold nothing that needs releasing.
void DataTable::FreeColumns() {
  for (const Column& c : columns_) {
    for (std::int32_t r = 0; r < rowCount_; ++r) ReleaseCell(c, r);
    storage::Free(c.cells);
  }
  columns_.clear();
}

// --- flags, rows -----------------------------------------------------------------

std::uint32_t DataTable::GetFlags() { return flags_; }
std::int32_t DataTable::GetUser() { return user_; }

// Edits don't nest: a second call without EndEdit in between is refused.
ErrorCode DataTable::BeginEdit() {
  if (flags_ & tableflags::kEditing) return RecordError(err::kAccessDenied);
  flags_ |= tableflags::kEditing;
  return err::kOk;
}

// Setters write straight into the cells, so there is nothing to commit or roll back; closing only
// drops the flag. Calling it with no edit open succeeds too.
ErrorCode DataTable::EndEdit() {
  flags_ &= ~tableflags::kEditing;
  return err::kOk;
}

ErrorCode DataTable::Reserved1() { return RecordError(err::kOk); }
ErrorCode DataTable::Reserved2() { return RecordError(err::kOk); }

std::int32_t DataTable::GetRow() { return row_; }

// During an edit the row is pinned: naming the current row again succeeds, moving to another is
// refused. An empty table refuses each row number, 0 included.
ErrorCode DataTable::SetRow(std::int32_t row) {
  if (row < 0 || row >= rowCount_) return err::kFileNotFound;
  if (row != row_ && (flags_ & tableflags::kEditing)) return err::kAccessDenied;
  row_ = row;
  return err::kOk;
}

std::int32_t DataTable::GetRowCount() { return rowCount_; }

// --- columns -----------------------------------------------------------------------

ErrorCode DataTable::FindColumnById(std::int32_t* index, ClassId id, std::int32_t n) {
  if (!index) return err::kInvalidArg;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    // n is counted down only on a match, because && skips the decrement otherwise. With n = 1 the
    // first matching column lowers it to 0 and the second one is answered; a negative n finds
    // nothing.
    if (columns_[i].id == id && n-- == 0) {
      *index = static_cast<std::int32_t>(i);
      return err::kOk;
    }
  }
  return err::kFileNotFound;
}

// Same counting as FindColumnById, so n = 0 gives the first column of the type. *index is left
// untouched when nothing is found.
ErrorCode DataTable::FindColumnByType(std::int32_t* index, std::int32_t type, std::int32_t n) {
  if (!index) return err::kInvalidArg;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].type == type && n-- == 0) {
      *index = static_cast<std::int32_t>(i);
      return err::kOk;
    }
  }
  return err::kFileNotFound;
}

ErrorCode DataTable::AddColumn(std::int32_t type, ClassId id, std::int32_t user, const char16_t* name) {
  // The column layout can't be altered here once a provider is set.
  if (provider_) return err::kAccessDenied;
  if (type < coltype::kInt32 || type > coltype::kDouble) return err::kInvalidArg;
  // Names live in the names table, which Create makes.
  if (name && !names_) return err::kNotOpen;
  Column c{type, id, 0, user, nullptr};
  // The new column needs zero-filled cells for the rows the table can already hold.
  if (capacity_ > 0) {
    // Allocated for the capacity rather than the row count, so that all columns grow in step in
    // AddRow. While the capacity is 0 the cells stay null and AddRow makes the first block.
    c.cells = static_cast<std::uint8_t*>(storage::Alloc(static_cast<std::size_t>(capacity_) * CellSize(type)));
    if (!c.cells) return err::kOutOfMemory;
  }
  // The name is added after the allocation, so running out of memory leaves no stray entry in the
  // names table.
  if (name) c.name = names_->Add(name);
  columns_.push_back(c);
  return err::kOk;
}

ErrorCode DataTable::RemoveColumn(std::int32_t index) {
  if (provider_) return err::kAccessDenied;
  if (index < 0 || index >= static_cast<std::int32_t>(columns_.size())) return err::kFileNotFound;
  // The column's objects, blobs, texts and name go with it.
  const Column c = columns_[static_cast<std::size_t>(index)];
  // Must precede the freeing of the block, as the references to give back are stored in it.
  for (std::int32_t r = 0; r < rowCount_; ++r) ReleaseCell(c, r);
  storage::Free(c.cells);
  if (c.name && names_) names_->Remove(c.name);
  // Columns behind this one move down by one, so indexes held by callers need looking up again.
  columns_.erase(columns_.begin() + index);
  if (columns_.empty()) columns_.shrink_to_fit();
  return err::kOk;
}

std::int32_t DataTable::GetColumnCount() { return static_cast<std::int32_t>(columns_.size()); }

ErrorCode DataTable::GetColumnName(std::int32_t index, char16_t* buffer, std::int32_t chars) {
  if (index < 0 || index >= static_cast<std::int32_t>(columns_.size())) return err::kOutOfRange;
  const std::int32_t entry = columns_[static_cast<std::size_t>(index)].name;
  // A column without a name answers an empty text, not an error.
  const char16_t* name = (entry && names_) ? names_->Get(entry) : nullptr;
  return BoundedCopy(buffer, chars, name ? name : u"");
}

ErrorCode DataTable::GetColumnType(std::int32_t index, std::int32_t* type) {
  if (!type) return err::kInvalidArg;
  if (index < 0 || index >= static_cast<std::int32_t>(columns_.size())) return err::kOutOfRange;
  *type = columns_[static_cast<std::size_t>(index)].type;
  return err::kOk;
}

ErrorCode DataTable::GetColumnId(std::int32_t index, ClassId* id) {
  if (!id) return err::kInvalidArg;
  if (index < 0 || index >= static_cast<std::int32_t>(columns_.size())) return err::kOutOfRange;
  *id = columns_[static_cast<std::size_t>(index)].id;
  return err::kOk;
}

std::int32_t DataTable::GetColumnUser(std::int32_t index) {
  // 0 can also be a stored value, so the recorded error is what marks a bad index.
  if (index < 0 || index >= static_cast<std::int32_t>(columns_.size())) return RecordError(err::kOutOfRange), 0;
  return columns_[static_cast<std::size_t>(index)].user;
}

ErrorCode DataTable::SetColumnName(std::int32_t index, const char16_t* name) {
  if (!name) return err::kInvalidArg;
  if (index < 0 || index >= static_cast<std::int32_t>(columns_.size())) return err::kFileNotFound;
  if (!names_) return err::kNotOpen;
  Column& c = columns_[static_cast<std::size_t>(index)];
  // A named column keeps its entry number and only the text behind it changes; an unnamed one gets
  // its first entry below.
  if (c.name) return names_->Set(c.name, name);
  c.name = names_->Add(name);
  return err::kOk;
}

ErrorCode DataTable::SetColumnUser(std::int32_t index, std::int32_t value) {
  if (index < 0 || index >= static_cast<std::int32_t>(columns_.size())) return err::kFileNotFound;
  columns_[static_cast<std::size_t>(index)].user = value;
  return err::kOk;
}

// --- row insertion and deletion ----------------------------------------------------

ErrorCode DataTable::AddRow() {
  if (flags_ & tableflags::kEditing) return RecordError(err::kAccessDenied);
  // The provider's answer is passed on as it is; the table's own row count, current row and edit
  // flag stay unchanged on this path.
  if (provider_) return provider_->InsertRow();
  if (rowCount_ == capacity_) {
    const std::int32_t capacity = capacity_ ? capacity_ * 2 : kFirstCapacity;
    // If one column can't grow, capacity_ keeps its old value. Columns already enlarged then
    // merely have room to spare, and a later call goes through them again.
    for (Column& c : columns_) {
      const std::size_t cell = static_cast<std::size_t>(CellSize(c.type));
      void* grown = storage::Grow(c.cells, capacity_ * cell, capacity * cell);
      if (!grown) return err::kOutOfMemory;
      c.cells = static_cast<std::uint8_t*>(grown);
    }
    capacity_ = capacity;
  }
  // The new row takes the old count as its number: with 5 rows, row_ becomes 5 and rowCount_ 6.
  row_ = rowCount_++;
  flags_ |= tableflags::kEditing;
  return err::kOk;
}

ErrorCode DataTable::DeleteRow() {
  if (flags_ & tableflags::kEditing) return RecordError(err::kAccessDenied);
  // Deleting from an empty table counts as success, and the provider isn't asked either.
  if (rowCount_ == 0) return err::kOk;
  if (provider_) {
    const ErrorCode e = provider_->DeleteRow(row_);
    if (e != err::kOk) return e;
  } else if (row_ >= 0 && row_ < rowCount_) {
    for (const Column& c : columns_) {
      // What the cell owns is released before the move overwrites it; afterwards the moved bytes
      // carry their references along unchanged.
      ReleaseCell(c, row_);
      const std::size_t cell = static_cast<std::size_t>(CellSize(c.type));
      // With 5 rows and row 1 deleted, the 3 cells of rows 2 to 4 move down to 1 to 3.
      std::memmove(c.cells + row_ * cell, c.cells + (row_ + 1) * cell, (rowCount_ - row_ - 1) * cell);
      // The last cell was moved, not copied as an owner, so its old place must be zeroed.
      // Otherwise the next AddRow would expose a second holder of the same reference.
      std::memset(c.cells + (rowCount_ - 1) * cell, 0, cell);
    }
    --rowCount_;
  }
  // Deleting in the middle leaves row_ on the row that moved up; deleting the last steps back by
  // one. When no row is left this gives -1, which Cell refuses.
  if (row_ >= rowCount_) row_ = rowCount_ - 1;
  return err::kOk;
}

// --- cells ---------------------------------------------------------------------------

std::int32_t DataTable::GetInt32(std::int32_t column) {
  ErrorCode e;
  const std::uint8_t* cell = Cell(column, coltype::kInt32, false, &e);
  std::int32_t v = 0;
  if (cell) std::memcpy(&v, cell, 4);
  return v;
}

ErrorCode DataTable::SetInt32(std::int32_t column, std::int32_t value) {
  ErrorCode e;
  // Cell sets e in both outcomes, so it is the result whether or not the copy took place.
  if (std::uint8_t* cell = Cell(column, coltype::kInt32, true, &e)) std::memcpy(cell, &value, 4);
  return e;
}

std::int64_t DataTable::GetInt64(std::int32_t column) {
  ErrorCode e;
  const std::uint8_t* cell = Cell(column, coltype::kInt64, false, &e);
  std::int64_t v = 0;
  if (cell) std::memcpy(&v, cell, 8);
  return v;
}

ErrorCode DataTable::SetInt64(std::int32_t column, std::int64_t value) {
  ErrorCode e;
  if (std::uint8_t* cell = Cell(column, coltype::kInt64, true, &e)) std::memcpy(cell, &value, 8);
  return e;
}

double DataTable::GetDouble(std::int32_t column) {
  ErrorCode e;
  const std::uint8_t* cell = Cell(column, coltype::kDouble, false, &e);
  double v = 0;
  if (cell) std::memcpy(&v, cell, 8);
  return v;
}

ErrorCode DataTable::SetDouble(std::int32_t column, double value) {
  ErrorCode e;
  if (std::uint8_t* cell = Cell(column, coltype::kDouble, true, &e)) std::memcpy(cell, &value, 8);
  return e;
}

ErrorCode DataTable::GetString(std::int32_t column, char16_t* buffer, std::int32_t chars) {
  ErrorCode e;
  const std::uint8_t* cell = Cell(column, coltype::kString, false, &e);
  if (!cell) return e;
  std::int32_t entry;
  std::memcpy(&entry, cell, 4);
  // Entry 0 means no text was ever set, or it was set to null; both read as an empty text.
  const char16_t* text = (entry && cellStrings_) ? cellStrings_->Get(entry) : nullptr;
  return BoundedCopy(buffer, chars, text ? text : u"");
}

ErrorCode DataTable::SetString(std::int32_t column, const char16_t* text) {
  ErrorCode e;
  std::uint8_t* cell = Cell(column, coltype::kString, true, &e);
  if (!cell) return e;
  std::int32_t entry;
  std::memcpy(&entry, cell, 4);
  // Without the string table, which Create makes, clearing a text is harmless but storing one is
  // refused.
  if (!cellStrings_) return text ? err::kNotOpen : err::kOk;
  // Null removes the entry and stores 0. A text reuses the cell's existing entry, so repeated
  // writes don't pile up entries.
  if (!text) {
    if (entry) cellStrings_->Remove(entry);
    entry = 0;
  } else if (entry) {
    e = cellStrings_->Set(entry, text);
  } else {
    entry = cellStrings_->Add(text);
  }
  std::memcpy(cell, &entry, 4);
  return e;
}

ErrorCode DataTable::GetPair(std::int32_t column, std::int32_t* a, std::int32_t* b) {
  if (!a || !b) return err::kInvalidArg;
  ErrorCode e;
  const std::uint8_t* cell = Cell(column, coltype::kPair, false, &e);
  if (!cell) return e;
  std::memcpy(a, cell, 4);
  std::memcpy(b, cell + 4, 4);
  return err::kOk;
}

ErrorCode DataTable::SetPair(std::int32_t column, std::int32_t a, std::int32_t b) {
  ErrorCode e;
  std::uint8_t* cell = Cell(column, coltype::kPair, true, &e);
  if (!cell) return e;
  std::memcpy(cell, &a, 4);
  std::memcpy(cell + 4, &b, 4);
  return err::kOk;
}

// With iid 0 the stored pointer is handed out with a reference added; otherwise QueryInterface
// decides what comes back. The caller releases the result.
ErrorCode DataTable::GetObject(std::int32_t column, void** out, ClassId iid) {
  if (!out) return err::kInvalidArg;
  *out = nullptr;
  ErrorCode e;
  const std::uint8_t* cell = Cell(column, coltype::kObject, false, &e);
  if (!cell) return e;
  IQvObject* object;
  std::memcpy(&object, cell, sizeof object);
  // An empty cell answers null.
  if (!object) return iid ? err::kNoInterface : err::kOk;
  if (iid) return object->QueryInterface(iid, out);
  object->AddRef();
  *out = object;
  return err::kOk;
}

ErrorCode DataTable::SetObject(std::int32_t column, IQvObject* object) {
  ErrorCode e;
  std::uint8_t* cell = Cell(column, coltype::kObject, true, &e);
  if (!cell) return e;
  IQvObject* old;
  std::memcpy(&old, cell, sizeof old);
  if (old == object) return err::kOk;
  // The new object is referenced before the old one is released, in case releasing the old one
  // would drop the last hold on the new.
  if (object) object->AddRef();
  if (old) old->Release();
  std::memcpy(cell, &object, sizeof object);
  return err::kOk;
}

// The result has two meanings: with a null buffer it is the blob's size, otherwise an error code.
// Callers ask for the size first, then pass a buffer at least that large.
std::int32_t DataTable::GetBlob(std::int32_t column, void* buffer, std::int32_t size) {
  ErrorCode e;
  const std::uint8_t* cell = Cell(column, coltype::kBlob, false, &e);
  if (!cell) return e;
  BlobCell blob;
  std::memcpy(&blob, cell, sizeof blob);
  if (!buffer) return blob.size;
  if (size < blob.size) return RecordError(err::kBufferTooSmall);
  if (blob.size) std::memcpy(buffer, blob.block, static_cast<std::size_t>(blob.size));
  return err::kOk;
}

ErrorCode DataTable::SetBlob(std::int32_t column, const void* data, std::int32_t size) {
  if (size < 0 || (size && !data)) return err::kInvalidArg;
  ErrorCode e;
  std::uint8_t* cell = Cell(column, coltype::kBlob, true, &e);
  if (!cell) return e;
  BlobCell blob;
  std::memcpy(&blob, cell, sizeof blob);
  // A fresh block: the old one may be shared with a caller of GetBlobPtr.
  void* block = size ? storage::Alloc(static_cast<std::size_t>(size)) : nullptr;
  if (size && !block) return err::kOutOfMemory;
  if (size) std::memcpy(block, data, static_cast<std::size_t>(size));
  // Freed only after the copy, so data may point into the old block, and a failed allocation
  // leaves the cell as it was.
  storage::Free(blob.block);
  blob = {size, block};
  std::memcpy(cell, &blob, sizeof blob);
  return err::kOk;
}

ErrorCode DataTable::GetBlobPtr(std::int32_t column, void** block, std::int32_t* size) {
  // Handing out the block itself needs an open edit, unlike GetBlob, which only copies.
  if (!(flags_ & tableflags::kEditing)) return RecordError(err::kAccessDenied);
  if (!block) return err::kInvalidArg;
  *block = nullptr;
  if (size) *size = 0;
  ErrorCode e;
  const std::uint8_t* cell = Cell(column, coltype::kBlob, false, &e);
  if (!cell) return e;
  BlobCell blob;
  std::memcpy(&blob, cell, sizeof blob);
  // The caller frees its reference later.
  if (blob.block && storage::Share(blob.block) < 0) return err::kNotSupported;
  *block = blob.block;
  if (size) *size = blob.size;
  return err::kOk;
}

ErrorCode DataTable::SetBlobPtr(std::int32_t column, void* block, std::int32_t size) {
  if (size < 0 || (size && !block)) return err::kInvalidArg;
  ErrorCode e;
  std::uint8_t* cell = Cell(column, coltype::kBlob, true, &e);
  if (!cell) return e;
  BlobCell blob;
  std::memcpy(&blob, cell, sizeof blob);
  // Storing back the block that GetBlobPtr gave out changes the size only; the cell already holds
  // its reference, so none is added.
  if (block == blob.block) {
    blob.size = size;
  } else {
    // The table takes its own reference, so the caller keeps the one it came with.
    if (block && storage::Share(block) < 0) return err::kNotSupported;
    // The replaced block loses the table's reference.
    storage::Free(blob.block);
    blob = {size, block};
  }
  std::memcpy(cell, &blob, sizeof blob);
  return err::kOk;
}

// --- life cycle ----------------------------------------------------------------------

ErrorCode DataTable::Create(std::int32_t value) {
  // A created table must go through Clear before it can be created again.
  if (flags_ & tableflags::kCreated) return RecordError(err::kInUse);
  // Tables that already exist are reused: Clear keeps the names table, and a failed call may have
  // made one of the two.
  if (!cellStrings_) cellStrings_ = NewStringTable();
  if (!names_) names_ = NewStringTable();
  if (!cellStrings_ || !names_) return err::kOutOfMemory;
  value_ = value;
  flags_ |= tableflags::kCreated;
  return err::kOk;
}

ErrorCode DataTable::CreateOnProvider(IDataTableProvider* provider) {
  if (!provider) return err::kInvalidArg;
  if (flags_ & tableflags::kCreated) return RecordError(err::kInUse);
  // The new provider is referenced before the old is released, so passing the same one twice can't
  // destroy it.
  provider->AddRef();
  if (provider_) provider_->Release();
  provider_ = provider;
  flags_ |= tableflags::kCreated;
  return err::kOk;
}

void DataTable::Clear() {
  // Must come before the string table is released, because ReleaseCell removes each cell's text
  // from it.
  FreeColumns();
  if (cellStrings_) cellStrings_->Release();
  cellStrings_ = nullptr;
  capacity_ = rowCount_ = row_ = 0;
  // Also drops the created and editing flags, which lets Create run again. The user value is kept.
  flags_ = 0;
  value_ = 0;
  if (names_) names_->Clear();
}

std::int32_t DataTable::GetUserValue() { return user_; }
void DataTable::SetUserValue(std::int32_t value) { user_ = value; }

void CreateDataTable(IComponentInfo** out) { *out = NewObject<DataTable>(); }

}  // namespace qv
