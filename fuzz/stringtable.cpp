// StringTable::Load over one saved table, then every entry read, the table
// saved and loaded again.
#include "Core/base/QvObject.h"
#include "Core/interfaces/IStringTable.h"
#include "support/FuzzSupport.h"

using namespace kroma::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::QvPtr<qv::IStringTable> table = Create<qv::IStringTable>(qv::kClsStringTable);
  // Both pointers lead to one object, so what is loaded through persist is what table reads.
  qv::QvPtr<qv::IStringTablePersist> persist = qv::QueryAs<qv::IStringTablePersist>(table.Get());
  qv::QvPtr<qv::IMemoryFile> file = Memory({reinterpret_cast<const char*>(data), size});
  if (persist->Load(file.Get()) != qv::err::kOk) return 0;
  char16_t text[256];
  unsigned sum = 0;
  // The cap bounds the work whatever count the loaded table reports.
  for (std::int32_t i = 0, n = table->Count(); i < n && i < 100000; ++i) {
    table->GetText(i, text, 256);
    // Reads each text up to its terminator, so a missing one shows as a read past the end; a null
    // text is skipped.
    for (const char16_t* s = table->Get(i); s && *s; ++s) sum += *s;
  }
  table->CountUsed(1);
  table->Find(u"@root@");
  table->Add(u"added");
  qv::QvPtr<qv::IMemoryFile> saved = Memory("");
  persist->Save(saved.Get());
  // Without the rewind the second table would start reading at the end of the saved data.
  saved->Seek(0, qv::seek::kStart);
  qv::QvPtr<qv::IStringTable> again = Create<qv::IStringTable>(qv::kClsStringTable);
  qv::QueryAs<qv::IStringTablePersist>(again.Get())->Load(saved.Get());
  // The value is 0 for any sum; using sum gives the reads above a purpose.
  return static_cast<int>(sum & 0);
}
