/*
 * Runs the library driver against an in-memory file and checks both what it reports and the bytes
 * it writes. The fixture creates and opens an empty library, and its helpers add files, write
 * through streams, list the current directory and reopen the library in a second driver. Changes
 * made through the first driver must be flushed before another one can see the directory. The byte
 * helpers build an expected image or damage a good one; file data starts at byte 32, followed by
 * the directory block and an 8-byte trailer with its length and checksum.
 */
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/fs/ZmkFileSubsystem.h"
#include "Core/storage/Crc32Service.h"
#include "Core/storage/MemoryFile.h"
#include "fs/FsTestSupport.h"

namespace qv::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Contents(ISeekStream* stream) {
  const std::string s = StreamBytes(stream);
  return Bytes(s.begin(), s.end());
}

QvPtr<ISeekStream> ByteStream(const Bytes& bytes) {
  return MemoryWith<ISeekStream>(std::string(bytes.begin(), bytes.end()));
}

// Overwrites four existing bytes, lowest first; the vector must already reach at + 4.
void Put32(Bytes* b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  // The top byte is widened before the shift, because as a plain int a value from 0x80 up would be
  // shifted into the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void Append32(Bytes* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Uses the program's own checksum service with start value 0, so these tests check where the
// checksum is applied, not its arithmetic.
std::uint32_t Crc(const Bytes& b, std::size_t from, std::size_t n) {
  QvPtr<Crc32Service> crc = QvPtr<Crc32Service>::Adopt(NewObject<Crc32Service>());
  return crc->CrcBuffer(b.data() + from, static_cast<std::uint32_t>(n), 0);
}

// Rewrites the trailer's checksum after a test changed the directory block.
void Reseal(Bytes* b) {
  // The block's length stands 8 bytes before the end and its checksum 4 bytes before it. In the
  // empty library of 194 bytes the length is 154, so the block starts at 194 - 8 - 154 = 32.
  const std::size_t d = Get32(*b, b->size() - 8);
  Put32(b, b->size() - 4, Crc(*b, b->size() - 8 - d, d));
}

class ZmkTest : public FsTest {
 protected:
  // A failed assertion here keeps the test body from running, so each test can rely on an open,
  // writable and empty library.
  void SetUp() override {
    Paths();
    library_ = QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>());
    library_->Create();
    zmk_ = NewDriver(access::kFull);
    ASSERT_EQ(zmk_->Create(library_.Get(), nullptr), 0);
    ASSERT_EQ(zmk_->Open(library_.Get()), 0);
  }

  static QvPtr<ZmkFileSubsystem> NewDriver(AccessMode mode) {
    auto d = QvPtr<ZmkFileSubsystem>::Adopt(NewObject<ZmkFileSubsystem>());
    // The mode is given at Attach, before Open, which compares it with what the stream allows.
    d->Attach(mode, nullptr);
    return d;
  }

  // Flags 0 refuse an existing name. The temporary stream lives until the end of the full
  // expression, so the raw pointer is valid during the call.
  ErrorCode Add(const char16_t* name, const std::string& text) {
    return zmk_->WriteFromStream(name, MemoryWith<ISeekStream>(text).Get(), 0);
  }
  std::string Read(ZmkFileSubsystem* d, const char16_t* name) {
    ISeekStream* s = nullptr;
    const ErrorCode e = d->OpenStream(access::kRead, name, &s, 0);
    // An error becomes text such as "<5>", so a comparison with the expected contents fails and
    // shows the code.
    if (e != err::kOk) return "<" + std::to_string(e) + ">";
    const std::string text = StreamBytes(s);
    EXPECT_EQ(d->CloseStream(s), 0);
    return text;
  }
  // Writes a new file through a stream and closes it (which places it).
  ErrorCode WriteNew(const char16_t* name, const std::string& text, std::int32_t flags = fsstream::kCreate) {
    ISeekStream* s = nullptr;
    // No overwrite flag by default: a name that exists is refused unless the caller passes one.
    ErrorCode e = zmk_->OpenStream(access::kRead | access::kWrite, name, &s, flags | fsstream::kMemoryCopy);
    if (e != err::kOk) return e;
    s->Write(text.data(), static_cast<std::int32_t>(text.size()), nullptr);
    // The space is chosen at close, so its result is the one that tells whether the write worked.
    return zmk_->CloseStream(s);
  }
  std::vector<std::u16string> List() {
    std::vector<std::u16string> names;
    if (zmk_->BeginEnum() != err::kOk) return names;
    EntryInfo info{};
    // The version is set before the structure is handed over. An enumeration that cannot start
    // yields an empty list.
    info.version = kVersion100;
    while (zmk_->NextEntry(&info) == err::kOk) names.push_back(info.name);
    zmk_->EndEnum();
    return names;
  }
  // Flushes and reopens the library in a new driver.
  QvPtr<ZmkFileSubsystem> Reopen(AccessMode mode = access::kRead) {
    // The new driver reads the directory from the shared stream, so it has to be written there
    // first. The first driver stays open.
    EXPECT_EQ(zmk_->Flush(), 0);
    auto d = NewDriver(mode);
    EXPECT_EQ(d->Open(library_.Get()), 0);
    return d;
  }

  QvPtr<MemoryFile> library_;
  QvPtr<ZmkFileSubsystem> zmk_;
};

TEST_F(ZmkTest, CreateWritesTheEmptyLibrary) {
  // Close ends the driver's work on the stream before its bytes are compared.
  ASSERT_EQ(zmk_->Close(), 0);
  Bytes expected;
  // Library header: version, format word, total size, type id, padding.
  Append32(&expected, 0x100);
  Append32(&expected, 0x0a028415);
  // The total is 32 for this header, 154 for the directory block and 8 for the trailer.
  Append32(&expected, 194);
  Append32(&expected, 0xc10e2113);
  Append32(&expected, 0xc50d533f);
  // The five words take 20 bytes; zeros fill the header up to 32, where file data would begin.
  expected.resize(32, 0);
  // Directory header: version, reserved, no data check, entry version, 1 entry, root id 1.
  for (std::uint32_t v : {0x100u, 0u, 0u, 0u, 0x100u, 1u, 1u}) Append32(&expected, v);
  // The root entry: all zero but its id.
  expected.resize(expected.size() + 64, 0);
  Append32(&expected, 1);
  // The names table: its header, 2 slots, 7 characters, 1, packed 16-bit offsets {-1, 0}, "@root@".
  Append32(&expected, 0x100);
  Append32(&expected, 0x0a021415);
  // The table's size: 20 bytes of header, six words or 24 bytes, and seven 16-bit characters or 14
  // bytes.
  Append32(&expected, 58);
  Append32(&expected, 0xfa3bf297);
  Append32(&expected, 0xf63e600c);
  for (std::uint32_t v : {2u, 7u, 1u, 0x5fa0004au, 2u, 0x0000ffffu}) Append32(&expected, v);
  // Each character is stored as 16 bits, low byte first; the two zeros after the loop are the
  // terminator, the seventh character.
  for (char c : std::string("@root@")) {
    expected.push_back(static_cast<std::uint8_t>(c));
    expected.push_back(0);
  }
  expected.push_back(0);
  expected.push_back(0);
  // The block holds 28 bytes of header, one entry of 68 and 58 of names: 154.
  ASSERT_EQ(expected.size(), 32u + 154u);
  Append32(&expected, 154);
  // The checksum covers just the directory block, not the library header or the length word before
  // it.
  Append32(&expected, Crc(expected, 32, 154));
  EXPECT_EQ(Contents(library_.Get()), expected);

  auto d = NewDriver(access::kRead);
  EXPECT_EQ(d->Probe(library_.Get()), 0);
  // Probing must leave the stream at its start, so that the same stream can be opened next.
  EXPECT_EQ(library_->Tell(), 0);
  ASSERT_EQ(d->Open(library_.Get()), 0);
  EXPECT_EQ(d->BeginEnum(), 0);
  EntryInfo info{};
  info.version = kVersion100;
  EXPECT_EQ(d->NextEntry(&info), err::kFileNotFound);
}

TEST_F(ZmkTest, FilesAndDirectoriesSurviveAReopen) {
  ASSERT_EQ(zmk_->MakeDir(u"Kroma"), 0);
  ASSERT_EQ(zmk_->SetCurrentDir(u"Kroma"), 0);
  ASSERT_EQ(zmk_->MakeDir(u"Languages"), 0);
  // The path may begin with a separator; with or without one it starts at the library's root.
  ASSERT_EQ(zmk_->SetCurrentDir(u"/Kroma/Languages"), 0);
  ASSERT_EQ(Add(u"English.lng", "[en]\n"), 0);
  ASSERT_EQ(Add(u"Empty.lng", ""), 0);
  auto d = Reopen();
  // Names compare without regard to case.
  ASSERT_EQ(d->SetCurrentDir(u"KROMA/LANGUAGES"), 0);
  EXPECT_EQ(Read(d.Get(), u"english.LNG"), "[en]\n");
  EXPECT_EQ(Read(d.Get(), u"Empty.lng"), "");
  EntryInfo info{};
  info.version = kVersion100;
  ASSERT_EQ(d->GetInfo(u"ENGLISH.lng", &info), 0);
  EXPECT_EQ(info.type, entrytype::kFile);
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(std::u16string(info.name), u"English.lng");
  EXPECT_NE(info.modified, 0);
  auto m = QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>());
  m->Create();
  // Copying needs no open stream in the driver and must give the same bytes as reading.
  ASSERT_EQ(d->CopyToStream(u"English.lng", m.Get()), 0);
  EXPECT_EQ(StreamBytes(m.Get()), "[en]\n");

  // The file lies one level deeper, in Languages, so this path names nothing.
  EXPECT_EQ(d->SetCurrentDir(u"Kroma/English.lng"), err::kFileNotFound);
  EXPECT_EQ(d->SetCurrentDir(u"Nope"), err::kFileNotFound);
  ASSERT_EQ(d->SetCurrentDir(u""), 0);
  EXPECT_EQ(d->GetInfo(u"kroma", &info), 0);
  EXPECT_EQ(info.type, entrytype::kDirectory);
  // A null info asks only whether the name exists; the current directory is now the root, which
  // has no such file.
  EXPECT_EQ(d->GetInfo(u"English.lng", nullptr), err::kFileNotFound);
  // Without write access nothing changes.
  EXPECT_EQ(d->MakeDir(u"x"), err::kAccessDenied);
  EXPECT_EQ(d->WriteFromStream(u"x", MemoryWith<ISeekStream>("x").Get(), 0), err::kAccessDenied);
  ISeekStream* s = nullptr;
  EXPECT_EQ(d->OpenStream(access::kRead | access::kWrite, u"x", &s, fsstream::kCreate), err::kAccessDenied);
}

TEST_F(ZmkTest, DamagedLibrariesAreRefused) {
  ASSERT_EQ(Add(u"a", "0123456789"), 0);
  ASSERT_EQ(zmk_->Close(), 0);
  const Bytes good = Contents(library_.Get());
  const std::size_t d = Get32(good, good.size() - 8);
  const std::size_t block = good.size() - 8 - d;
  // The block's header takes 28 bytes and the root's entry 68, so the second entry starts 96 bytes
  // in. Below, offset 36 in it is where the data starts, 40 its length, 60 the parent and 64 the
  // id.
  const std::size_t entry2 = block + 28 + 68;  // the file's entry

  struct Case {
    const char* what;
    Bytes bytes;
    ErrorCode expected;
  };
  std::vector<Case> cases;
  Bytes b = good;
  // The last byte belongs to the stored checksum, so it no longer matches the intact block.
  b.back() ^= 1;
  cases.push_back({"last byte changed", b, err::kDamaged});
  b = good;
  // The size in the library header now exceeds the stream, which is reported as truncation and not
  // as damage.
  b.pop_back();
  cases.push_back({"one byte short", b, err::kTruncated});
  b = good;
  // Left without a new checksum on purpose: the mismatch itself is what must be noticed.
  b[block + 40] ^= 1;
  cases.push_back({"directory byte changed", b, err::kDamaged});
  b = good;
  Put32(&b, b.size() - 8, 0x7ffffff0);
  cases.push_back({"block size beyond the file", b, err::kDamaged});
  b = good;
  // Sets the entry count. With the checksum renewed, the block passes that test and the count has
  // to be checked on its own; the cases below work the same way.
  Put32(&b, block + 20, 1000);
  Reseal(&b);
  cases.push_back({"entry count beyond the block", b, err::kDamaged});
  b = good;
  Put32(&b, entry2 + 40, 1000);
  Reseal(&b);
  cases.push_back({"file bytes beyond the data", b, err::kDamaged});
  b = good;
  Put32(&b, entry2 + 36, 4);
  Reseal(&b);
  cases.push_back({"file bytes inside the header", b, err::kDamaged});
  b = good;
  Put32(&b, entry2 + 64, 77);
  Reseal(&b);
  cases.push_back({"id without a name", b, err::kDamaged});
  b = good;
  Put32(&b, entry2 + 60, 9);
  Reseal(&b);
  cases.push_back({"parent that does not exist", b, err::kDamaged});
  b = good;
  // Byte 12 is the first of the type id, after three words of four bytes. A wrong id means another
  // format, not a damaged library.
  b[12] ^= 1;
  cases.push_back({"another type id", b, err::kNotThisFormat});
  cases.push_back({"not a library", Bytes(64, 0x55), err::kNotThisFormat});

  for (const Case& c : cases) {
    auto stream = ByteStream(c.bytes);
    auto drv = NewDriver(access::kRead);
    EXPECT_EQ(drv->Open(stream.Get()), c.expected) << c.what;
    // A failed Open must not leave a half-read directory behind, so listing has nothing to work
    // on.
    EXPECT_EQ(drv->BeginEnum(), err::kFileNotFound) << c.what << ": no library may stay open";
  }
  EXPECT_NE(NewDriver(access::kRead)->Probe(ByteStream(Bytes(64, 0x55)).Get()), 0);

  // Bytes after the library's own size are not part of it.
  b = good;
  // The trailer has to be found from the size in the header; counting back from the end of the
  // stream would take these five bytes for part of it.
  b.insert(b.end(), {1, 2, 3, 4, 5});
  auto longer = ByteStream(b);
  auto drv = NewDriver(access::kRead);
  ASSERT_EQ(drv->Open(longer.Get()), 0);
  EXPECT_EQ(Read(drv.Get(), u"a"), "0123456789");
}

TEST_F(ZmkTest, OpenAndCreateStates) {
  // One driver holds one library at a time, so opening and creating are both refused until it is
  // closed, each with its own error.
  EXPECT_EQ(zmk_->Open(library_.Get()), err::kInUse);
  EXPECT_EQ(zmk_->Create(library_.Get(), nullptr), err::kLibraryBusy);
  EXPECT_EQ(zmk_->Create(nullptr, nullptr), err::kInvalidArg);
  EXPECT_EQ(zmk_->CloseStream(MemoryWith<ISeekStream>("x").Get()), err::kForeignStream);
  // A read-only stream cannot be opened for writing.
  auto bytes = Contents(library_.Get());
  auto view = QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>());
  // The buffer is declared before the view and so outlives it. The view allows reading only, which
  // makes the driver's mode decide the two results below.
  ASSERT_EQ(view->OpenBuffer(access::kRead, bytes.data(), static_cast<std::int32_t>(bytes.size())), 0);
  EXPECT_EQ(NewDriver(access::kFull)->Open(view.Get()), err::kAccessDenied);
  EXPECT_EQ(NewDriver(access::kRead)->Open(view.Get()), 0);
}

TEST_F(ZmkTest, PlacementUsesRealOffsets) {
  // Freed space below the lowest file takes a small rewrite.
  ASSERT_EQ(Add(u"a", "AAAAAAAAAA"), 0);
  ASSERT_EQ(Add(u"b", "BBBBBBBBBB"), 0);
  ASSERT_EQ(zmk_->DeleteFile(u"a"), 0);
  ASSERT_EQ(WriteNew(u"c", "C"), 0);
  Bytes bytes = Contents(library_.Get());
  // a lay at 32..42 and b at 42..52. Deleting a frees ten bytes, and the single byte of c must
  // land at their start without touching b.
  EXPECT_EQ(bytes[32], 'C');
  EXPECT_EQ(std::string(bytes.begin() + 42, bytes.begin() + 52), "BBBBBBBBBB");

  // No gap fits: a larger rewrite is appended at the end of the data.
  ASSERT_EQ(WriteNew(u"b", std::string(20, 'D'), fsstream::kCreate | fsstream::kOverwrite), 0);
  bytes = Contents(library_.Get());
  EXPECT_EQ(std::string(bytes.begin() + 52, bytes.begin() + 72), std::string(20, 'D'));
  auto d = Reopen();
  EXPECT_EQ(Read(d.Get(), u"b"), std::string(20, 'D'));
  EXPECT_EQ(Read(d.Get(), u"c"), "C");
}

// A new file's place must be found from the data offsets, since the order of the entries in the
// table need not match the order of the bytes.
TEST_F(ZmkTest, PlacementNeverOverlapsAFileOutOfTableOrder) {
  ASSERT_EQ(Add(u"x", "xxxxx"), 0);            // 32..37
  ASSERT_EQ(Add(u"m", std::string(20, 'm')), 0);  // 37..57
  ASSERT_EQ(Add(u"y", "yyyyyyyyyy"), 0);       // 57..67
  ASSERT_EQ(zmk_->DeleteFile(u"m"), 0);
  ASSERT_EQ(WriteNew(u"z", std::string(20, 'z')), 0);  // into the gap, after y in the table
  // The table's last entry is z, which ends at 57. Taking that as the end of the data would write
  // w over y; y ends at 67, so w belongs there.
  ASSERT_EQ(WriteNew(u"w", "www"), 0);  // no gap is left
  auto d = Reopen();
  EXPECT_EQ(Read(d.Get(), u"x"), "xxxxx");
  EXPECT_EQ(Read(d.Get(), u"y"), "yyyyyyyyyy");
  EXPECT_EQ(Read(d.Get(), u"z"), std::string(20, 'z'));
  EXPECT_EQ(Read(d.Get(), u"w"), "www");
}

TEST_F(ZmkTest, OpenStreamsProtectTheirEntries) {
  ASSERT_EQ(Add(u"a", "abc"), 0);
  ISeekStream* s = nullptr;
  ASSERT_EQ(zmk_->OpenStream(access::kRead, u"a", &s, 0), 0);
  // While a stream is open, its entry cannot be deleted or moved and the library cannot be closed.
  // Other work, such as making a directory, goes on.
  EXPECT_EQ(zmk_->DeleteFile(u"a"), err::kAccessDenied);
  EXPECT_EQ(zmk_->MakeDir(u"dir"), 0);
  EXPECT_EQ(zmk_->MoveFile(u"a", u"dir/a"), err::kAccessDenied);
  EXPECT_EQ(zmk_->Close(), err::kAccessDenied);
  EXPECT_EQ(StreamBytes(s), "abc");
  ASSERT_EQ(zmk_->CloseStream(s), 0);
  EXPECT_EQ(zmk_->DeleteFile(u"a"), 0);
  EXPECT_EQ(zmk_->DeleteFile(u"a"), err::kFileNotFound);

  // Existing names: refused without the replace flags.
  ASSERT_EQ(Add(u"b", "1"), 0);
  // B and b are the same name. With the replace flag below, the entry also takes the new spelling,
  // as the final list shows.
  EXPECT_EQ(Add(u"B", "2"), err::kAlreadyExists);
  EXPECT_EQ(zmk_->WriteFromStream(u"B", MemoryWith<ISeekStream>("2").Get(), 1), 0);
  EXPECT_EQ(zmk_->OpenStream(access::kFull, u"b", &s, fsstream::kCreate), err::kAlreadyExists);
  EXPECT_EQ(zmk_->OpenStream(access::kRead, u"missing", &s, 0), err::kFileNotFound);
  // Flushing first settles pending changes, so a change in size after the read could come only
  // from the read.
  ASSERT_EQ(zmk_->Flush(), 0);
  const std::int32_t size = library_->GetSize();
  EXPECT_EQ(Read(zmk_.Get(), u"b"), "2");
  EXPECT_EQ(library_->GetSize(), size) << "reading must not rewrite the file";
  EXPECT_EQ(List(), (std::vector<std::u16string>{u"dir", u"B"}));
}

TEST_F(ZmkTest, MovesAndRenames) {
  ASSERT_EQ(zmk_->MakeDir(u"a"), 0);
  ASSERT_EQ(zmk_->MakeDir(u"b"), 0);
  ASSERT_EQ(zmk_->SetCurrentDir(u"a"), 0);
  ASSERT_EQ(Add(u"x", "data"), 0);
  // A second b, inside a, tells the two starting points apart: the paths of the move below must
  // begin at the root, not at the current directory a.
  ASSERT_EQ(zmk_->MakeDir(u"b"), 0);
  EXPECT_EQ(zmk_->MoveFile(u"a/x", u"b/y"), 0);
  // x has left a, and y is not in the inner b either: the listing below shows it in the root's b.
  EXPECT_EQ(List(), (std::vector<std::u16string>{u"b"}));
  ASSERT_EQ(zmk_->SetCurrentDir(u"b"), 0);
  EXPECT_EQ(List(), (std::vector<std::u16string>{u"y"}));
  EXPECT_EQ(Read(zmk_.Get(), u"y"), "data");
  EXPECT_EQ(zmk_->MoveFile(u"a/x", u"b/z"), err::kFileNotFound);
  // A missing target directory has an error of its own, distinct from a missing source.
  EXPECT_EQ(zmk_->MoveFile(u"b/y", u"nowhere/y"), err::kWrongKind);
  ASSERT_EQ(Add(u"other", "o"), 0);
  EXPECT_EQ(zmk_->MoveFile(u"b/y", u"b/other"), err::kExists);

  // A directory takes the new path's name in the new path's directory; it
  // cannot go under itself, onto a name that exists or into nowhere.
  EXPECT_EQ(zmk_->RenameDir(u"a", u"a/b/a"), err::kInvalidArg);
  EXPECT_EQ(zmk_->RenameDir(u"a", u"a/new"), err::kInvalidArg);
  EXPECT_EQ(zmk_->RenameDir(u"b", u"a"), err::kExists);
  EXPECT_EQ(zmk_->RenameDir(u"b", u"a/b"), err::kExists);
  EXPECT_EQ(zmk_->RenameDir(u"b", u"nowhere/b"), err::kWrongKind);
  EXPECT_EQ(zmk_->RenameDir(u"missing", u"c"), err::kFileNotFound);
  // The directory's contents go with it: the listing under its new name still shows y and other.
  EXPECT_EQ(zmk_->RenameDir(u"b", u"c"), 0);
  EXPECT_EQ(zmk_->SetCurrentDir(u"b"), err::kFileNotFound);
  ASSERT_EQ(zmk_->SetCurrentDir(u"C"), 0);
  EXPECT_EQ(List(), (std::vector<std::u16string>{u"y", u"other"}));
  EXPECT_EQ(zmk_->RenameDir(u"c", u"a/b/b"), 0);
  ASSERT_EQ(zmk_->SetCurrentDir(u"a/b/b"), 0);
  EXPECT_EQ(List(), (std::vector<std::u16string>{u"y", u"other"}));

  EXPECT_EQ(zmk_->SetCurrentDir(u""), 0);
  // Unlike a rename, removal refuses a directory that still holds entries.
  EXPECT_EQ(zmk_->RemoveDir(u"a/b/b"), err::kDirNotEmpty);
  EXPECT_EQ(zmk_->RemoveDir(u"a/b/b/y"), err::kWrongKind);
  EXPECT_EQ(zmk_->RemoveDir(u"a/nope"), err::kFileNotFound);
  ASSERT_EQ(zmk_->MakeDir(u"gone"), 0);
  EXPECT_EQ(zmk_->RemoveDir(u"gone"), 0);
  EXPECT_EQ(List(), (std::vector<std::u16string>{u"a"}));
}

// A name with a separator of either kind, a dot name or an empty name could not be reached by a
// path later. The empty list at the end shows that a refusal adds no entry.
TEST_F(ZmkTest, NamesAreSingleComponents) {
  for (const char16_t* bad : {u"x/y", u"x\\y", u".", u"..", u""}) {
    EXPECT_NE(zmk_->MakeDir(bad), err::kOk);
    EXPECT_NE(Add(bad, "x"), err::kOk);
  }
  EXPECT_TRUE(List().empty());
}

TEST_F(ZmkTest, SetInfoChangesOnlyWhatTheMaskNames) {
  ASSERT_EQ(Add(u"f", "x"), 0);
  EntryInfo before{};
  before.version = kVersion100;
  ASSERT_EQ(zmk_->GetInfo(u"f", &before), 0);
  EntryInfo change{};
  change.version = kVersion100;
  // The remaining fields of change are zero, so copying them all would wipe the times compared
  // below.
  change.changeMask = changemask::kAttributes;
  change.attributes = 0x21;
  ASSERT_EQ(zmk_->SetInfo(u"f", &change), 0);
  EntryInfo after{};
  after.version = kVersion100;
  ASSERT_EQ(zmk_->GetInfo(u"f", &after), 0);
  EXPECT_EQ(after.attributes, 0x21u);
  EXPECT_EQ(after.created, before.created);
  EXPECT_EQ(after.modified, before.modified);

  // The attribute bit is off this time, while a rename and a time change are made in one call.
  change.changeMask = changemask::kName | changemask::kModified;
  change.modified = 12345;
  BoundedCopy(change.name, kEntryNameChars, u"g");
  ASSERT_EQ(zmk_->SetInfo(u"f", &change), 0);
  ASSERT_EQ(zmk_->GetInfo(u"G", &after), 0);
  EXPECT_EQ(after.modified, 12345);
  EXPECT_EQ(after.attributes, 0x21u);
  // The old name must be gone, not kept beside the new one.
  EXPECT_EQ(zmk_->SetInfo(u"f", &change), err::kFileNotFound);
}

TEST_F(ZmkTest, StreamsFlushIntoTheLibraryAndReadersTakeNoWrites) {
  ASSERT_EQ(Add(u"a", "alpha"), 0);
  ISeekStream* reader = nullptr;
  ASSERT_EQ(zmk_->OpenStream(access::kRead, u"a", &reader, 0), 0);
  EXPECT_EQ(reader->Write("XY", 2, nullptr), err::kNotWritable);
  ASSERT_EQ(zmk_->CloseStream(reader), 0);

  // A written stream is in the library once flushed, before it is closed.
  ISeekStream* writer = nullptr;
  // Without the overwrite flag the stream starts with the existing text, so the position must go
  // to the end; written at the start, "!" would replace the first letter.
  ASSERT_EQ(zmk_->OpenStream(access::kRead | access::kWrite, u"a", &writer, 0), 0);
  ASSERT_EQ(writer->Seek(0, seek::kEnd), 0);
  ASSERT_EQ(writer->Write("!", 1, nullptr), 0);
  ASSERT_EQ(writer->Flush(), 0);
  EXPECT_EQ(writer->Tell(), 6) << "a flush leaves the position alone";
  auto other = NewDriver(access::kRead);
  // The first driver has neither closed the stream nor been flushed, so a second driver can see
  // the new length only if the stream's flush also wrote the directory.
  ASSERT_EQ(other->Open(library_.Get()), 0);
  EXPECT_EQ(Read(other.Get(), u"a"), "alpha!");
  ASSERT_EQ(zmk_->CloseStream(writer), 0);
  EXPECT_EQ(Read(Reopen().Get(), u"a"), "alpha!");
}

}  // namespace
}  // namespace qv::test
