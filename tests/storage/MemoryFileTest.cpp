/*
 * Pins down the behaviour of a file held in memory, whether created empty, opened over a caller's
 * buffer or loaded from another stream. Access decides much of it: a read-only file is a view that
 * allows windows and refuses changes, while a writable one works on its own copy and refuses
 * windows. The tests check result codes together with size, position and bytes, since some calls
 * report an error and still have an effect. The last ones follow data between streams, through
 * Flush and the copy utility.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/storage/MemoryFile.h"
#include "Core/storage/StreamUtility.h"
#include "support/Streams.h"

using namespace qv;

namespace {

QvPtr<MemoryFile> NewFile() { return QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>()); }

// A created memory file holding `bytes`, positioned at 0.
QvPtr<MemoryFile> FileWith(const std::vector<std::uint8_t>& bytes) { return test::MemoryWith(bytes); }

}  // namespace

TEST(MemoryFile, CreateWriteReadRoundTrip) {
  auto f = NewFile();
  ASSERT_EQ(f->Create(), 0);
  EXPECT_EQ(f->Create(), err::kAlreadyInitialised);
  EXPECT_EQ(f->GetMode(), access::kFull);
  EXPECT_NE(f->GetCreationTime(), 0);

  std::int32_t put = -1;
  EXPECT_EQ(f->Write("hello", 5, &put), 0);
  EXPECT_EQ(put, 5);
  EXPECT_EQ(f->GetSize(), 5);
  EXPECT_EQ(f->GetFlags(), streamflags::kMemoryFile | streamflags::kChanged);
  f->ClearChanged();
  EXPECT_EQ(f->GetFlags(), streamflags::kMemoryFile);

  ASSERT_EQ(f->Seek(1, seek::kStart), 0);
  char buf[8] = {};
  std::int32_t got = 0;
  EXPECT_EQ(f->Read(buf, 8, &got), 0);
  EXPECT_EQ(got, 4);
  EXPECT_STREQ(buf, "ello");
  // At the end a memory file answers success with nothing read.
  EXPECT_EQ(f->Read(buf, 8, &got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(f->IsAtEnd(), 1);
}

TEST(MemoryFile, ClosedFileRefusesWork) {
  auto f = NewFile();
  char c;
  EXPECT_EQ(f->Read(&c, 1, nullptr), err::kNotOpen);
  EXPECT_EQ(f->Write(&c, 1, nullptr), err::kNotOpen);
  EXPECT_EQ(f->GetSize(), 0);
  EXPECT_EQ(f->Seek(0, seek::kStart), err::kNotOpen);
  EXPECT_EQ(f->SetWindow(0, -1), err::kNotOpen);
  // Without a kernel there is no file system to open a path through.
  EXPECT_EQ(f->OpenPath(access::kRead, u"//local/tmp/x"), err::kCoreObject);
  EXPECT_EQ(f->GetSize(), 0);
  // The failed OpenPath left the object closed and reusable, so Create does not report it as
  // already initialised.
  EXPECT_EQ(f->Create(), 0);
}

TEST(MemoryFile, SeekBounds) {
  auto f = FileWith({1, 2, 3, 4});
  // The position was 0 and is 4 afterwards: a target past the end reports an error but still moves
  // to the end.
  EXPECT_EQ(f->Seek(10, seek::kEnd), err::kSystem);
  EXPECT_EQ(f->Tell(), 4);
  EXPECT_EQ(f->Seek(-1, seek::kEnd), 0);
  EXPECT_EQ(f->Tell(), 3);
  // Targets before the start are refused and leave the position alone.
  EXPECT_EQ(f->Seek(-1, seek::kStart), err::kInvalidArg);
  EXPECT_EQ(f->Seek(-10, seek::kCurrent), err::kInvalidArg);
  EXPECT_EQ(f->Tell(), 3);
  EXPECT_EQ(f->Seek(0, 7), err::kInvalidArg);
}

TEST(MemoryFile, SizeChanges) {
  auto f = FileWith({1, 2, 3, 4, 5, 6});
  ASSERT_EQ(f->Seek(0, seek::kEnd), 0);
  EXPECT_EQ(f->SetSize(3), 0);
  EXPECT_EQ(f->Tell(), 3);  // a position past the new size moves to it
  // Growing fills with zeros: the 4, 5 and 6 cut off before do not come back.
  EXPECT_EQ(f->SetSize(8), 0);
  std::uint8_t buf[8];
  ASSERT_EQ(f->Seek(0, seek::kStart), 0);
  ASSERT_EQ(f->Read(buf, 8, nullptr), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 8), (std::vector<std::uint8_t>{1, 2, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(f->SetSize(0), 0);
  EXPECT_EQ(f->GetSize(), 0);
  EXPECT_EQ(f->SetSize(-1), err::kInvalidArg);
  // Reserve raises the size of a memory file itself, from 0 to 20, whereas a local file keeps its
  // reported size.
  EXPECT_EQ(f->Reserve(20), 0);
  EXPECT_EQ(f->GetSize(), 20);
}

TEST(MemoryFile, ReadOnlyBufferIsAViewAndRefusesChanges) {
  std::uint8_t data[6] = {10, 20, 30, 40, 50, 60};
  auto f = NewFile();
  EXPECT_EQ(f->OpenBuffer(access::kRead, nullptr, 6), err::kInvalidArg);
  EXPECT_EQ(f->OpenBuffer(access::kRead, data, 0), err::kInvalidArg);
  ASSERT_EQ(f->OpenBuffer(access::kRead, data, 6), 0);
  void* block = nullptr;
  std::int32_t size = 0;
  ASSERT_EQ(f->LockContents(&block, &size), 0);
  // The same address shows that nothing was copied, so the caller's buffer has to stay valid while
  // the file is open on it.
  EXPECT_EQ(block, data);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(f->UnlockContents(nullptr, 0), 0);
  EXPECT_EQ(f->Write(data, 1, nullptr), err::kNotWritable);
  EXPECT_EQ(f->SetSize(1), err::kNotWritable);
  f->Close();
  EXPECT_EQ(data[0], 10);  // the adopted buffer stays the caller's
}

TEST(MemoryFile, WritableBufferIsACopy) {
  std::uint8_t data[3] = {1, 2, 3};
  auto f = NewFile();
  ASSERT_EQ(f->OpenBuffer(access::kFull, data, 3), 0);
  // Opening a writable copy leaves the position behind the data. Without the Seek below, the write
  // would append and not replace the first byte.
  EXPECT_EQ(f->Tell(), 3);
  ASSERT_EQ(f->Seek(0, seek::kStart), 0);
  ASSERT_EQ(f->Write("\x09", 1, nullptr), 0);
  EXPECT_EQ(data[0], 1);
}

TEST(MemoryFile, WindowLimitsReadingAndRefusesWriting) {
  std::uint8_t data[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  auto f = NewFile();
  ASSERT_EQ(f->OpenBuffer(access::kRead, data, 8), 0);
  ASSERT_EQ(f->SetWindow(2, 5), 0);
  EXPECT_EQ(f->GetSize(), 3);
  EXPECT_EQ(f->Tell(), 0);
  std::uint8_t buf[8] = {};
  std::int32_t got = 0;
  EXPECT_EQ(f->Read(buf, 8, &got), 0);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(f->SetMode(access::kRead | access::kWrite), err::kAccessDenied);

  // Table of window requests on an 8-byte read-only file.
  struct Case {
    std::int32_t start, end;
    ErrorCode result;
  } cases[] = {
      {0, -1, 0}, {7, 8, 0}, {8, -1, err::kInvalidArg}, {0, 9, err::kInvalidArg},
      {-1, 4, err::kInvalidArg}, {5, 4, err::kInvalidArg},
  };
  // The start must lie below the end and the end may be at most 8: 7 to 8 is the last byte alone,
  // while 8 to the end would be empty. A case that succeeds replaces the window, and offsets still
  // count from the start of the buffer.
  for (const Case& c : cases) EXPECT_EQ(f->SetWindow(c.start, c.end), c.result) << c.start << "," << c.end;

  auto w = FileWith({1, 2, 3});
  EXPECT_EQ(w->SetWindow(0, 2), err::kWrongMode);
  auto empty = NewFile();
  std::uint8_t one = 0;
  ASSERT_EQ(empty->OpenBuffer(access::kRead, &one, 1), 0);
  // In a one-byte file a window from 1 would be empty, which is refused.
  EXPECT_EQ(empty->SetWindow(1, -1), err::kInvalidArg);
}

TEST(MemoryFile, LockedFileRefusesWritesAndUnlockReplacesContents) {
  auto f = FileWith({1, 2, 3});
  void* block = nullptr;
  std::int32_t size = 0;
  ASSERT_EQ(f->LockContents(&block, &size), 0);
  ASSERT_EQ(f->LockContents(nullptr, nullptr), 0);
  EXPECT_EQ(f->Write("x", 1, nullptr), err::kLocked);
  const std::uint8_t replacement[5] = {9, 8, 7, 6, 5};
  // This early unlock returns success, where a local file answers kLocked, so the result does not
  // tell whether the contents were replaced.
  EXPECT_EQ(f->UnlockContents(replacement, 5), 0);  // still locked once: nothing replaced
  EXPECT_EQ(f->GetSize(), 3);
  // The last unlock may also grow the file, here from 3 bytes to 5.
  EXPECT_EQ(f->UnlockContents(replacement, 5), 0);
  EXPECT_EQ(f->GetSize(), 5);
  std::uint8_t buf[5];
  ASSERT_EQ(f->Seek(0, seek::kStart), 0);
  ASSERT_EQ(f->Read(buf, 5, nullptr), 0);
  EXPECT_EQ(std::memcmp(buf, replacement, 5), 0);
}

TEST(MemoryFile, SubStreamBounds) {
  auto f = FileWith({0, 1, 2, 3, 4, 5, 6, 7});
  ISeekStream* sub = nullptr;
  struct Case {
    std::int32_t start, end;
    ErrorCode result;
  } cases[] = {
      {4, 4, err::kInvalidArg}, {5, 4, err::kInvalidArg}, {-2, 4, err::kInvalidArg},
      {0, 9, err::kInvalidArg}, {8, -1, err::kInvalidArg}, {2, 6, 0}, {6, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f->OpenSubStream(&sub, access::kRead, c.start, c.end), c.result) << c.start << "," << c.end;
    // The refused cases stand first in the table, while sub is still null. One placed after an
    // accepted case would start with the released pointer in sub.
    if (c.result != 0) {
      EXPECT_EQ(sub, nullptr);
      continue;
    }
    ASSERT_NE(sub, nullptr);
    std::uint8_t first = 0xff;
    EXPECT_EQ(sub->Read(&first, 1, nullptr), 0);
    // Each byte holds its own offset, so the first byte read equals the start of the range.
    EXPECT_EQ(first, c.start);
    sub->Release();
  }
  EXPECT_EQ(f->OpenSubStream(nullptr, access::kRead, 0, 1), err::kInvalidArg);

  // Both ends at -1 are no range but a request for a new, empty stream, which accepts writes even
  // though read access was asked for.
  ASSERT_EQ(f->OpenSubStream(&sub, access::kRead, -1, -1), 0);
  EXPECT_EQ(sub->GetSize(), 0);
  EXPECT_EQ(sub->Write("ab", 2, nullptr), 0);
  sub->Release();
}

TEST(MemoryFile, TimesAndNames) {
  auto f = FileWith({});
  f->SetCreationTime(1);
  f->SetAccessTime(2);
  f->SetWriteTime(3);
  EXPECT_EQ(f->GetCreationTime(), 1);
  EXPECT_EQ(f->GetAccessTime(), 2);
  EXPECT_EQ(f->GetWriteTime(), 3);

  f->SetName(u"//local/tmp/a.bin", namekind::kFramework);
  char16_t name[8];
  std::int32_t kind = 0;
  // Eight units hold the seven characters of "//local" and the terminator. The kind and the
  // shortened name are delivered despite the error.
  EXPECT_EQ(f->GetName(name, 8, &kind), err::kBufferTooSmall);
  EXPECT_EQ(kind, namekind::kFramework);
  EXPECT_EQ(std::u16string(name), u"//local");
  // The buffer is still too small here, so the missing kind pointer is what gets reported.
  EXPECT_EQ(f->GetName(name, 8, nullptr), err::kInvalidArg);
}

TEST(MemoryFile, OpenStreamMirrorsSourceAndFlushWritesBack) {
  auto source = FileWith({1, 2, 3, 4});
  ASSERT_EQ(source->Seek(1, seek::kStart), 0);
  auto mirror = NewFile();
  ASSERT_EQ(mirror->OpenStream(access::kFull, source.Get()), 0);
  EXPECT_EQ(mirror->GetSize(), 3);  // the rest of the source from its position
  EXPECT_EQ(mirror->Tell(), 0);
  ASSERT_EQ(mirror->Write("\x07", 1, nullptr), 0);
  // The flush replaces the whole source and not just the part that was loaded: 1, 2, 3, 4 becomes
  // 7, 3, 4, and the leading 1 is lost.
  ASSERT_EQ(mirror->Flush(), 0);
  std::uint8_t buf[4] = {};
  ASSERT_EQ(source->Seek(0, seek::kStart), 0);
  std::int32_t got = 0;
  ASSERT_EQ(source->Read(buf, 4, &got), 0);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 3), (std::vector<std::uint8_t>{7, 3, 4}));

  auto readOnly = NewFile();
  std::uint8_t data[2] = {5, 6};
  auto view = NewFile();
  ASSERT_EQ(view->OpenBuffer(access::kRead, data, 2), 0);
  EXPECT_EQ(readOnly->OpenStream(access::kFull, view.Get()), err::kAccessDenied);
  // The extra bit does not get in the way of the opening and is left out of the reported mode.
  EXPECT_EQ(readOnly->OpenStream(access::kRead | 0x10000, view.Get()), 0);
  EXPECT_EQ(readOnly->GetMode(), access::kRead);
}

// A flush writes back only what changed since the load or the last write-back:
// a change made to the source meanwhile survives flushes of an unchanged copy.
TEST(MemoryFile, FlushWritesBackOnlyChanges) {
  auto source = FileWith({1, 2, 3});
  auto mirror = NewFile();
  ASSERT_EQ(mirror->OpenStream(access::kFull, source.Get()), 0);
  // Asks for 4 bytes where 3 are expected, so a source that grew would show. It leaves the source
  // at its end, hence the Seek before each later write to it. EXPECT is used because ASSERT can't
  // return from a lambda with a result.
  auto sourceBytes = [&] {
    std::uint8_t buf[4] = {};
    std::int32_t got = 0;
    EXPECT_EQ(source->Seek(0, seek::kStart), 0);
    EXPECT_EQ(source->Read(buf, 4, &got), 0);
    return std::vector<std::uint8_t>(buf, buf + got);
  };
  ASSERT_EQ(source->Seek(0, seek::kStart), 0);
  ASSERT_EQ(source->Write("\x09", 1, nullptr), 0);
  ASSERT_EQ(mirror->Flush(), 0);
  EXPECT_EQ(sourceBytes(), (std::vector<std::uint8_t>{9, 2, 3}));

  ASSERT_EQ(mirror->Seek(2, seek::kStart), 0);
  ASSERT_EQ(mirror->Write("\x08", 1, nullptr), 0);
  // The flush sends the complete copy and not just the changed byte, so the mirror's old 1
  // overwrites the 9 written to the source meanwhile.
  ASSERT_EQ(mirror->Flush(), 0);
  EXPECT_EQ(sourceBytes(), (std::vector<std::uint8_t>{1, 2, 8}));

  // Written back once: a second flush leaves a later change of the source alone.
  ASSERT_EQ(source->Seek(0, seek::kStart), 0);
  ASSERT_EQ(source->Write("\x05", 1, nullptr), 0);
  ASSERT_EQ(mirror->Flush(), 0);
  EXPECT_EQ(sourceBytes(), (std::vector<std::uint8_t>{5, 2, 8}));

  // A new size counts as a change too, so the next flush shortens the source to one byte.
  ASSERT_EQ(mirror->SetSize(1), 0);
  ASSERT_EQ(mirror->Flush(), 0);
  EXPECT_EQ(sourceBytes(), (std::vector<std::uint8_t>{1}));
}

TEST(StreamUtility, CopiesOnlyWhatTheSourceHolds) {
  auto src = FileWith({1, 2, 3});
  auto dst = FileWith({});
  // Count 0 copies everything from the source's position to its end.
  EXPECT_EQ(CopyStream(dst.Get(), src.Get(), 0), 0);
  EXPECT_EQ(dst->GetSize(), 3);
  ASSERT_EQ(src->Seek(0, seek::kStart), 0);
  // Asking for more than the source holds is a short read, and only the
  // bytes read reach the destination.
  EXPECT_EQ(CopyStream(dst.Get(), src.Get(), 10), err::kReadFailed);
  EXPECT_EQ(dst->GetSize(), 6);
  EXPECT_EQ(CopyStream(nullptr, src.Get(), 0), err::kInvalidArg);
  // The service pointer leads to the same global object, so the Copy below behaves as CopyStream
  // does.
  ASSERT_EQ(Services().streams, static_cast<IStreamUtility*>(&TheStreamUtility()));
  ASSERT_EQ(src->Seek(1, seek::kStart), 0);
  // From position 1 two bytes are left, so the destination grows from 6 to 8.
  EXPECT_EQ(Services().streams->Copy(dst.Get(), src.Get(), 0), 0);
  EXPECT_EQ(dst->GetSize(), 8);
  EXPECT_EQ(CopyStream(dst.Get(), src.Get(), -1), err::kInvalidArg);
}
