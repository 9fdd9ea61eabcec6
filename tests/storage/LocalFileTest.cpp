/*
 * Runs a file object against real files in a temporary directory: opening, reading, resizing,
 * windows, locks, sub-streams, temporary files and use below a data stream. Many tests drive the
 * object, close it and then read the disk through separate helpers, so they compare what reached
 * the file and not what the object believes. The results also fix where this class differs from a
 * memory file, for example by reporting an error at the end of the data.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/storage/DataStream.h"
#include "Core/storage/LocalFile.h"
#include "support/TempDir.h"
#include "support/Text.h"

using namespace qv;

namespace {

using test::TempDir;
using test::U16;

QvPtr<LocalFile> NewFile() { return QvPtr<LocalFile>::Adopt(NewObject<LocalFile>()); }

// A path that can't be opened gives an empty string, just like an empty file; Exists tells the two
// apart.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& data) {
  // The unnamed stream is destroyed at the end of the statement, so the data is written and the
  // file closed before the function returns. Earlier contents are dropped.
  std::ofstream(path, std::ios::binary) << data;
}

// The leading :: picks the POSIX function; the bare name would also find qv::access through the
// using directive.
bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

constexpr std::int32_t kNativeCreate = openflags::kNative | openflags::kCreate;

}  // namespace

TEST(LocalFile, RoundTrip) {
  TempDir dir;
  const std::string path = dir.Path("a.bin");
  auto f = NewFile();
  ASSERT_EQ(f->Open(qv::access::kFull, U16(path).c_str(), kNativeCreate), 0);
  EXPECT_EQ(f->GetFlags(), streamflags::kLocalFile);
  std::int32_t put = 0;
  ASSERT_EQ(f->Write("hello world", 11, &put), 0);
  EXPECT_EQ(put, 11);
  EXPECT_EQ(f->GetFlags(), streamflags::kLocalFile | streamflags::kChanged);
  f->ClearChanged();
  EXPECT_EQ(f->GetFlags(), streamflags::kLocalFile);
  EXPECT_EQ(f->GetSize(), 11);
  f->Close();
  EXPECT_EQ(ReadAll(path), "hello world");

  ASSERT_EQ(f->Open(qv::access::kRead, U16(path).c_str(), openflags::kNative), 0);
  EXPECT_EQ(f->GetSize(), 11);
  EXPECT_NE(f->GetWriteTime(), 0);
  char buf[16] = {};
  std::int32_t got = 0;
  ASSERT_EQ(f->Seek(6, seek::kStart), 0);
  // From position 6 only 5 of the 11 bytes are left, so asking for 16 succeeds with 5. The
  // zero-filled buffer supplies the terminator for the comparison.
  ASSERT_EQ(f->Read(buf, 16, &got), 0);
  EXPECT_EQ(got, 5);
  EXPECT_STREQ(buf, "world");
  // A local file reports the end of the data as an error.
  EXPECT_EQ(f->Read(buf, 1, &got), err::kEndOfData);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(f->Write("x", 1, nullptr), err::kNotWritable);
  // A target past the end is an error that still leaves the position at the end, 11.
  EXPECT_EQ(f->Seek(10, seek::kEnd), err::kSystem);
  EXPECT_EQ(f->Tell(), 11);
  EXPECT_EQ(f->Seek(-1, seek::kStart), err::kInvalidArg);
}

TEST(LocalFile, OpenDispositions) {
  TempDir dir;
  const std::string path = dir.Path("d.bin");
  auto f = NewFile();
  EXPECT_EQ(f->Open(qv::access::kRead, U16(path).c_str(), openflags::kNative), err::kFileNotFound);
  // A failed opening keeps the name.
  char16_t name[512];
  std::int32_t kind = 0;
  ASSERT_EQ(f->GetName(name, 512, &kind), 0);
  EXPECT_EQ(std::u16string(name), U16(path));
  EXPECT_EQ(kind, namekind::kNative);
  // kTruncate alone does not create a missing file; it needs kCreate beside it, as in the opening
  // of new.bin below.
  EXPECT_EQ(f->Open(qv::access::kFull, U16(path).c_str(), openflags::kNative | openflags::kTruncate),
            err::kFileNotFound);

  WriteAll(path, "0123456789");
  ASSERT_EQ(f->Open(qv::access::kFull, U16(path).c_str(), openflags::kNative), 0);
  EXPECT_EQ(f->GetSize(), 10);
  // The object is still open here: a second Open without Close is accepted and replaces the first.
  ASSERT_EQ(f->Open(qv::access::kFull, U16(path).c_str(), openflags::kNative | openflags::kTruncate), 0);
  EXPECT_EQ(f->GetSize(), 0);
  f->Close();
  EXPECT_EQ(ReadAll(path), "");
  // Emptying needs write access; a missing file is missing whatever is in the way.
  WriteAll(path, "abc");
  EXPECT_EQ(f->Open(qv::access::kRead, U16(path).c_str(), openflags::kNative | openflags::kTruncate),
            err::kAccessDenied);
  EXPECT_EQ(ReadAll(path), "abc");
  // path is a plain file, so nothing can exist below it, and this too is reported as a missing
  // file.
  EXPECT_EQ(f->Open(qv::access::kFull, U16(path + "/x").c_str(), openflags::kNative | openflags::kTruncate),
            err::kFileNotFound);
  ASSERT_EQ(f->Open(qv::access::kFull, U16(dir.Path("new.bin")).c_str(),
                    openflags::kNative | openflags::kTruncate | openflags::kCreate),
            0);
  EXPECT_EQ(f->GetSize(), 0);
  f->Close();
  EXPECT_TRUE(ReadAll(dir.Path("new.bin")).empty());
  EXPECT_EQ(f->Open(qv::access::kRead, U16(dir.Path("")).c_str(), openflags::kNative), err::kAccessDenied);
  // The refused opening above left the object closed; name only serves as a spare buffer.
  EXPECT_EQ(f->Read(name, 1, nullptr), err::kNotOpen);
}

TEST(LocalFile, SizeChangesAndReserve) {
  TempDir dir;
  const std::string path = dir.Path("s.bin");
  auto f = NewFile();
  ASSERT_EQ(f->Open(qv::access::kFull, U16(path).c_str(), kNativeCreate), 0);
  ASSERT_EQ(f->Write("abcdefgh", 8, nullptr), 0);
  // The position decides the cut: at 5, the 8 bytes shrink to "abcde". A memory file given size 0
  // becomes empty wherever its position is.
  ASSERT_EQ(f->Seek(5, seek::kStart), 0);
  EXPECT_EQ(f->SetSize(0), 0);  // 0 cuts at the position
  EXPECT_EQ(f->GetSize(), 5);
  EXPECT_EQ(f->SetSize(-1), err::kInvalidArg);

  // Reserved room grows the file on disk, not the window.
  EXPECT_EQ(f->Reserve(100), 0);
  EXPECT_EQ(f->GetSize(), 5);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 100);
  // The end is that of the window, 5, and not the 100 bytes on disk, so the "f" lands at offset 5.
  ASSERT_EQ(f->Seek(0, seek::kEnd), 0);
  ASSERT_EQ(f->Write("f", 1, nullptr), 0);  // inside the reserved room
  EXPECT_EQ(f->GetSize(), 5);
  f->Close();
  // The explicit length 7 keeps the embedded 0 in the expected string. Offset 6 lies in the
  // reserved room and reads as 0.
  EXPECT_EQ(ReadAll(path).substr(0, 7), std::string("abcdef\0", 7));
}

TEST(LocalFile, OpeningForWritingAloneLeavesTheFileUntouched) {
  TempDir dir;
  const std::string path = dir.Path("kept.txt");
  WriteAll(path, "kept");
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // The old time is set after WriteAll, which would renew it. A write during Open or Close would
  // move it even if the contents came out the same.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  auto f = NewFile();
  ASSERT_EQ(f->Open(qv::access::kFull, U16(path).c_str(), openflags::kNative), 0);
  f->Close();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(ReadAll(path), "kept");
}

TEST(LocalFile, WindowsLocksAndRefusals) {
  TempDir dir;
  const std::string path = dir.Path("w.bin");
  WriteAll(path, "0123456789");
  auto f = NewFile();
  ASSERT_EQ(f->Open(qv::access::kFull, U16(path).c_str(), openflags::kNative), 0);
  EXPECT_EQ(f->SetWindow(2, 5), err::kWrongMode);
  void* block = nullptr;
  std::int32_t size = 0;
  ASSERT_EQ(f->LockContents(&block, &size), 0);
  ASSERT_EQ(size, 10);
  EXPECT_EQ(std::memcmp(block, "0123456789", 10), 0);
  // Locks are counted: this second one asks for no pointers but still needs an unlock of its own.
  ASSERT_EQ(f->LockContents(nullptr, nullptr), 0);
  EXPECT_EQ(f->Write("x", 1, nullptr), err::kLocked);
  EXPECT_EQ(f->UnlockContents("ABC", 3), err::kLocked);  // another lock is outstanding
  // Only the last unlock applies the replacement, which also shortens the file on disk from 10
  // bytes to 3.
  EXPECT_EQ(f->UnlockContents("ABC", 3), 0);
  EXPECT_EQ(f->GetSize(), 3);
  f->Close();
  EXPECT_EQ(ReadAll(path), "ABC");

  WriteAll(path, "0123456789");
  ASSERT_EQ(f->Open(qv::access::kRead, U16(path).c_str(), openflags::kNative), 0);
  // The end is exclusive, so 2 to 5 shows the three bytes "234", and position 0 is now offset 2 of
  // the file.
  ASSERT_EQ(f->SetWindow(2, 5), 0);
  EXPECT_EQ(f->GetSize(), 3);
  char buf[8] = {};
  std::int32_t got = 0;
  ASSERT_EQ(f->Read(buf, 8, &got), 0);
  EXPECT_STREQ(buf, "234");
  EXPECT_EQ(f->SetMode(qv::access::kFull), err::kAccessDenied);
  // Offsets count from the start of the file, not of the current window, and -1 stands for its
  // end, so this restores the full view.
  EXPECT_EQ(f->SetWindow(0, -1), 0);
  EXPECT_EQ(f->GetSize(), 10);
  EXPECT_EQ(f->SetWindow(10, -1), err::kInvalidArg);
}

TEST(LocalFile, SubStreams) {
  TempDir dir;
  const std::string path = dir.Path("sub.bin");
  WriteAll(path, "0123456789");
  auto f = NewFile();
  ASSERT_EQ(f->Open(qv::access::kRead, U16(path).c_str(), openflags::kNative), 0);
  ISeekStream* sub = nullptr;
  EXPECT_EQ(f->OpenSubStream(&sub, qv::access::kRead, 4, 4), err::kInvalidArg);
  EXPECT_EQ(sub, nullptr);
  EXPECT_EQ(f->OpenSubStream(&sub, qv::access::kFull, 0, 4), err::kAccessDenied);
  ASSERT_EQ(f->OpenSubStream(&sub, qv::access::kRead, 3, 7), 0);
  char buf[8] = {};
  ASSERT_EQ(sub->Read(buf, 8, nullptr), 0);
  EXPECT_STREQ(buf, "3456");
  sub->Release();

  // A writable file hands out a private copy.
  auto w = NewFile();
  ASSERT_EQ(w->Open(qv::access::kFull, U16(path).c_str(), openflags::kNative), 0);
  // The copy holds the last five bytes, "56789". Writing to it gives "xx789" while the file on
  // disk keeps its digits.
  ASSERT_EQ(w->OpenSubStream(&sub, qv::access::kFull, 5, -1), 0);
  EXPECT_EQ(sub->GetSize(), 5);
  EXPECT_EQ(sub->Tell(), 0);
  ASSERT_EQ(sub->Write("xx", 2, nullptr), 0);
  std::memset(buf, 0, sizeof buf);
  ASSERT_EQ(sub->Seek(0, seek::kStart), 0);
  ASSERT_EQ(sub->Read(buf, 8, nullptr), 0);
  EXPECT_STREQ(buf, "xx789");
  sub->Release();
  w->Close();
  EXPECT_EQ(ReadAll(path), "0123456789");

  // With -1 at both ends the call gives a new, empty stream that can be written, although f is
  // open for reading only.
  ASSERT_EQ(f->OpenSubStream(&sub, qv::access::kRead, -1, -1), 0);
  EXPECT_EQ(sub->GetSize(), 0);
  EXPECT_EQ(sub->Write("ab", 2, nullptr), 0);
  sub->Release();
}

TEST(LocalFile, TemporaryFiles) {
  TempDir dir;
  auto f = NewFile();
  char16_t name[1600];
  // The second argument 1 creates and opens the file at once. With 0, as further down, only a name
  // is made and ReopenTemp creates the file.
  ASSERT_EQ(f->CreateTemp(name, 1, 1600), 0);
  // Each UTF-16 unit is narrowed to one char, which is right only for an ASCII path.
  std::string native(name, name + std::char_traits<char16_t>::length(name));
  EXPECT_TRUE(Exists(native));
  ASSERT_EQ(f->Write("tmp", 3, nullptr), 0);
  ASSERT_EQ(f->ReopenTemp(), 0);  // keeps the file and its contents
  EXPECT_EQ(f->GetSize(), 3);
  f->Close();
  EXPECT_FALSE(Exists(native));  // closing deletes a temporary file

  ASSERT_EQ(f->CreateTemp(name, 0, 1600), 0);
  native.assign(name, name + std::char_traits<char16_t>::length(name));
  EXPECT_FALSE(Exists(native));
  ASSERT_EQ(f->ReopenTemp(), 0);
  EXPECT_TRUE(Exists(native));
  f->Close();
  EXPECT_FALSE(Exists(native));

  const std::string path = dir.Path("plain.bin");
  ASSERT_EQ(f->Open(qv::access::kFull, U16(path).c_str(), kNativeCreate), 0);
  EXPECT_EQ(f->ReopenTemp(), err::kNotTemporary);
}

TEST(LocalFile, ThroughADataStream) {
  TempDir dir;
  const std::string path = dir.Path("ds.bin");
  auto f = NewFile();
  ASSERT_EQ(f->Open(qv::access::kFull, U16(path).c_str(), kNativeCreate | openflags::kTruncate), 0);
  auto ds = QvPtr<DataStream>::Adopt(NewObject<DataStream>());
  ASSERT_EQ(ds->Attach(f.Get(), 0), 0);
  ASSERT_EQ(ds->SetMode(dsmode::kWrite | dsmode::kBigEndian), 0);
  ASSERT_EQ(ds->WriteU32(0x01020304), 0);
  // The big-endian mode turns the number but not the text: "A" is stored as 0x41, 0x00. Length 0
  // adds no terminator.
  ASSERT_EQ(ds->WriteString(u"A", 0), 0);
  ds->Detach();
  f->Close();
  // The literal is split because \x04A would be read as a single hex escape.
  EXPECT_EQ(ReadAll(path), std::string("\x01\x02\x03\x04" "A\0", 6));

  ASSERT_EQ(f->Open(qv::access::kRead, U16(path).c_str(), openflags::kNative), 0);
  ASSERT_EQ(ds->Attach(f.Get(), 0), 0);
  // The mode set earlier does not outlast the new attachment: the bytes 1, 2, 3, 4 are read as
  // little-endian, giving 0x04030201.
  EXPECT_EQ(ds->ReadU32(), 0x04030201u);
  EXPECT_EQ(ds->ReadU16(), 0x41u);
  EXPECT_EQ(ds->GetStatusError(), 0);
  // A read returns a plain value, so only the status tells this 0 at the end of the data from a
  // stored 0.
  EXPECT_EQ(ds->ReadU8(), 0u);
  EXPECT_EQ(ds->GetStatusError(), err::kEndOfData);
  EXPECT_EQ(ds->WriteRaw("x", 1, nullptr), err::kAccessDenied);
}
