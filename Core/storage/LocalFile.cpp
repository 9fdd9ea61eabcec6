/*
 * Implements a seekable stream over one file descriptor, with an optional read-only window, an
 * in-memory lock of the contents and temporary files that are deleted on closing. Opening resolves
 * a path into nativePath_, and OpenNative then checks the file and fills in descriptor, size and
 * times. Reads and writes use the absolute offset position_, while callers see offsets counted
 * from the window start. The public methods mostly wrap Do... helpers and record their result as
 * the last error; the helpers only return it, so they can be combined without recording
 * intermediate errors. A window excludes writing, and a held lock blocks writes, resizing and
 * window changes.
 */
#include "Core/storage/LocalFile.h"
#include "Core/base/QvObject.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/IPathService.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/NativeText.h"
#include "Core/platform/PlatformLayer.h"
#include "Core/storage/StorageSupport.h"

namespace qv {

namespace {

// Largest request handed to one pread or pwrite, 1 GiB. Linux moves slightly less than 2 GiB per
// call, so a larger request could come back short without having met the end of the file or an
// error.
constexpr std::int32_t kOsPiece = 0x40000000;
constexpr std::int32_t kSubStreamPiece = 0x8000;
constexpr std::int64_t kMaxSize = 0x7fffffff;
constexpr std::int32_t kTempTries = 16;

// Gives microseconds since the epoch and drops the rest: 1 second and 500000999 nanoseconds become
// 1500000. The seconds are widened before they are multiplied.
constexpr TimeValue ToTimeValue(const statx_timestamp& t) {
  return static_cast<TimeValue>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Path text in the form the operating system takes.
ErrorCode ToOs(char* out, std::int32_t bytes, const char16_t* path) {
  return NativeText::ToUtf8(out, bytes, path);
}

ErrorCode OsError(ErrorCode fallback) { return PlatformLayer::MapWin32Error(-1, fallback); }

// A temporary name of the platform's temporary folder, for use before the kernel exists.
ErrorCode PlatformTempName(char16_t* out, std::int32_t chars) {
  // Shared by all threads of the process. The process id separates processes and the atomic
  // counter separates calls, so process 412 gets /qvtmp412_0.tmp, then /qvtmp412_1.tmp. Nothing is
  // created here; the caller's exclusive open settles a clash with an existing file.
  static std::atomic<std::uint32_t> counter{0};
  char16_t folder[1024];
  const ErrorCode e = PlatformLayer::GetTempFolder(folder, 1024);
  if (e != err::kOk) return e;
  char tail[48];
  std::snprintf(tail, sizeof tail, "/qvtmp%d_%u.tmp", static_cast<int>(getpid()), counter++);
  std::u16string name(folder);
  // The tail is plain ASCII, so widening it byte by byte gives correct UTF-16.
  for (const char* p = tail; *p; ++p) name.push_back(static_cast<char16_t>(*p));
  return BoundedCopy(out, chars, name.c_str());
}

}  // namespace

LocalFile::~LocalFile() { Shut(); }

// All accepted ids are answered with the same ILocalFile pointer, so each of those interfaces must
// be usable through that address.
void* LocalFile::FindInterface(ClassId iid) {
  return SupportsInterface(iid) ? static_cast<ILocalFile*>(this) : nullptr;
}

bool LocalFile::SupportsInterface(ClassId iid) const {
  return iid == kIidLocalFile || iid == kIidSeekStream || iid == kIidStreamAliasA ||
         iid == kIidStreamAliasB;
}

// Depends on fileSize_, so callers update the size first. It leaves position_ alone.
void LocalFile::WholeWindow() {
  windowStart_ = 0;
  windowEnd_ = fileSize_;
  flags_ &= ~kWindowed;
}

// Closing never records an error: the caller's last error stays.
void LocalFile::Shut() {
  // Works on an object that was never opened, which the destructor and the opening methods rely
  // on. The state is cleared last because closing still needs the flags, the modes and the path.
  storage::Free(lockedCopy_);
  lockedCopy_ = nullptr;
  if (IsOpen()) {
    if (!(flags_ & kTemporary) && (openMode_ & access::kWrite) && reserved_) {
      // Reserve extended the file beyond what was written; a failed cut
      // leaves the file as it is. Untouched files keep their times.
      const int cut = ftruncate(fd_, fileSize_);
      (void)cut;
    }
    ::close(fd_);
    // The path is converted again because only the UTF-16 form is kept. Three bytes per unit are
    // enough for UTF-8: a single unit takes at most three, and a surrogate pair takes four for its
    // two units.
    if (flags_ & kTemporary) {
      char os[kPathChars * 3];
      if (ToOs(os, sizeof os, nativePath_) == err::kOk) unlink(os);
    }
  }
  // Marks the object as closed, so a second Shut cannot close a descriptor number that the system
  // has since given to another file.
  fd_ = -1;
  windowStart_ = windowEnd_ = fileSize_ = position_ = 0;
  nativePath_[0] = 0;
  name_[0] = 0;
  nameKind_ = 0;
  accessMode_ = openMode_ = 0;
  flags_ = 0;
  lockCount_ = 0;
  times_[0] = times_[1] = times_[2] = 0;
  changes_ = 0;
  reserved_ = false;
}

// Opens nativePath_ and takes over the descriptor only after all checks pass; until then the
// members stay unchanged. The object must not hold an open descriptor at this point, since fd_ is
// overwritten without being closed.
ErrorCode LocalFile::OpenNative(int osFlags, ErrorCode fallback) {
  char os[kPathChars * 3];
  if (ToOs(os, sizeof os, nativePath_) != err::kOk) return err::kBufferTooSmall;
  // A file to read must be a regular file (a directory is refused below):
  // opening a FIFO for reading would wait for a writer, a device would be
  // read as whatever it delivers. It is refused before it is opened, and the
  // open itself does not wait, in case the name changed in between.
  const bool reading = (osFlags & O_ACCMODE) == O_RDONLY;
  // A failed stat is not reported here. The open that follows either creates the file or supplies
  // the real error.
  struct stat before {};
  if (reading && ::stat(os, &before) == 0 && !S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode))
    return err::kWrongKind;
  // O_CLOEXEC keeps the descriptor out of programs the process starts, and O_NOCTTY stops a
  // terminal from becoming the controlling one. The mode 0666 is reduced by the process umask.
  const int fd = ::open(os, osFlags | O_CLOEXEC | (reading ? O_NONBLOCK | O_NOCTTY : 0), 0666);
  if (fd < 0) return OsError(fallback);
  // With an empty path and AT_EMPTY_PATH the query concerns the descriptor itself, so the answer
  // describes the opened file even if its name now leads elsewhere.
  struct statx st {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    // The error is mapped before the close, which may change errno.
    const ErrorCode e = OsError(fallback);
    ::close(fd);
    return e;
  }
  // Opening a directory read-only succeeds on Linux, so it has to be refused here.
  if (S_ISDIR(st.stx_mode) || (reading && !S_ISREG(st.stx_mode))) {
    ::close(fd);
    return S_ISDIR(st.stx_mode) ? err::kAccessDenied : err::kWrongKind;
  }
  // Non-blocking mode was wanted only for the open itself; later reads use the normal mode.
  if (reading) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  // Sizes and offsets are signed 32-bit: larger files would be misreported.
  if (st.stx_size > static_cast<std::uint64_t>(kMaxSize)) {
    ::close(fd);
    return err::kStreamUnsupported;
  }
  fd_ = fd;
  fileSize_ = static_cast<std::int32_t>(st.stx_size);
  // Not every file system records a creation time. The mask tells whether one was delivered;
  // otherwise the modification time stands in for it.
  times_[0] = (st.stx_mask & STATX_BTIME) ? ToTimeValue(st.stx_btime) : ToTimeValue(st.stx_mtime);
  times_[1] = ToTimeValue(st.stx_atime);
  times_[2] = ToTimeValue(st.stx_mtime);
  position_ = 0;
  WholeWindow();
  changes_ = 0;
  return err::kOk;
}

// --- ILocalFile ------------------------------------------------------------------

// Native path, or the native form of a framework path through the file system.
ErrorCode LocalFile::ResolvePath(const char16_t* path, std::int32_t flags) {
  // Backslashes become slashes. The loop leaves room for the terminator, and a character left over
  // in `path` means that it did not fit.
  if (flags & openflags::kNative) {
    std::int32_t i = 0;
    for (; path[i] && i < kPathChars - 1; ++i) nativePath_[i] = path[i] == u'\\' ? u'/' : path[i];
    nativePath_[i] = 0;
    return path[i] ? err::kBufferTooSmall : err::kOk;
  }
  IQvKernel* kernel = Services().kernel;
  IPathService* paths = Services().paths;
  if (!kernel || !paths) return err::kCoreObject;
  char16_t name[kNameChars], dir[kDirChars];
  // Only the folder is resolved through the file system and the name is appended afterwards, so
  // the file itself need not exist yet. This is what lets Open create files from framework paths.
  ErrorCode e = paths->Split(path, name, kNameChars, dir, kDirChars);
  if (e != err::kOk) return e;
  IFileSystem* fs = nullptr;
  e = kernel->CreateInstance(reinterpret_cast<void**>(&fs), kClsidFileSystem, kIidFileSystem);
  if (e != err::kOk) return e;
  e = fs->Open(access::kRead, dir, 0);
  if (e == err::kOk) e = fs->GetNativePath(nativePath_, kPathChars);
  // Released before the result is checked, so the failure path gives up the reference too.
  fs->Release();
  if (e != err::kOk) return e;
  const std::int32_t used = TextLength(nativePath_);
  if (used > 0 && nativePath_[used - 1] != u'/') {
    // Both the slash and the terminator must fit. With kPathChars - 1 characters in use there is
    // room for the terminator alone, so the path is refused.
    if (used + 1 >= kPathChars) return err::kBufferTooSmall;
    nativePath_[used] = u'/';
    nativePath_[used + 1] = 0;
  }
  std::int32_t at = TextLength(nativePath_);
  return BoundedCopy(nativePath_ + at, kPathChars - at, name);
}

ErrorCode LocalFile::Open(AccessMode mode, const char16_t* path, std::int32_t flags) {
  // Whatever was open is closed first, even if the new open then fails. It must precede the
  // assignments below, because Shut clears the modes and the name.
  Shut();
  if (!path) return RecordError(err::kInvalidArg);
  openMode_ = accessMode_ = mode;
  SetName(path, (flags & openflags::kNative) ? namekind::kNative : namekind::kFramework);
  ErrorCode e = ResolvePath(path, flags);
  if (e != err::kOk) return RecordError(e);

  // Writing also opens for reading, since LockContents and OpenSubStream read through this same
  // descriptor.
  int osFlags = (mode & access::kWrite) ? O_RDWR : O_RDONLY;
  if (flags & openflags::kCreate) osFlags |= O_CREAT;
  const bool truncate = (flags & openflags::kTruncate) != 0;
  // A path that cannot be converted counts as missing.
  auto exists = [this] {
    char os[kPathChars * 3];
    struct stat st {};
    return ToOs(os, sizeof os, nativePath_) == err::kOk && ::stat(os, &st) == 0;
  };
  // Truncating without write access is refused for an existing file. A missing file passes only
  // with kCreate, and the open below then creates it empty, so there is nothing to truncate.
  if (truncate && !(mode & access::kWrite)) {
    if (exists()) return RecordError(err::kAccessDenied);
    if (!(flags & openflags::kCreate)) return RecordError(err::kFileNotFound);
  }
  // O_TRUNC does nothing to a file the open creates: the file is looked up
  // only when an open that may not create it fails.
  if (truncate && (mode & access::kWrite)) osFlags |= O_TRUNC;
  e = OpenNative(osFlags, err::kSystem);
  if (e != err::kOk && truncate && !(flags & openflags::kCreate) && !exists()) e = err::kFileNotFound;
  return RecordError(e);
}

// With `create` zero only a name is chosen and no descriptor is opened; ReopenTemp can create the
// file later. Otherwise a name already in use leads to another attempt, up to kTempTries, while
// any other error ends the search.
ErrorCode LocalFile::DoCreateTemp(char16_t* nameOut, std::int32_t create, std::int32_t nameChars) {
  Shut();
  openMode_ = accessMode_ = access::kFull;
  IQvKernel* kernel = Services().kernel;
  ErrorCode e = err::kAlreadyExists;
  // The name is made unique by creating the file exclusively.
  for (std::int32_t tries = 0; tries < kTempTries && e == err::kAlreadyExists; ++tries) {
    e = kernel ? kernel->GetTempPath(nativePath_, kPathChars, true, true)
               : PlatformTempName(nativePath_, kPathChars);
    if (e != err::kOk) return e;
    if (!create) break;
    // O_EXCL makes the existence check and the creation one step, so two processes cannot both
    // obtain the same file.
    e = OpenNative(O_RDWR | O_CREAT | O_EXCL, err::kSystem);
  }
  if (e != err::kOk) {
    nativePath_[0] = 0;
    return e;
  }
  SetName(nativePath_, namekind::kNative);
  if (nameOut) BoundedCopy(nameOut, nameChars, nativePath_);
  // Set only once the file belongs to this object, because the flag makes Shut delete the path.
  flags_ |= kTemporary;
  changes_ = 0;
  return err::kOk;
}

ErrorCode LocalFile::CreateTemp(char16_t* nameOut, std::int32_t create, std::int32_t nameChars) {
  return RecordError(DoCreateTemp(nameOut, create, nameChars));
}

// Opens the same path again with full access and position 0. The contents survive because O_TRUNC
// is not used, and O_CREAT covers a name that was chosen without creating its file.
ErrorCode LocalFile::ReopenTemp() {
  if (!(flags_ & kTemporary)) return RecordError(err::kNotTemporary);
  // Closing here would delete the file, so the handle is replaced directly.
  if (IsOpen()) ::close(fd_);
  fd_ = -1;
  storage::Free(lockedCopy_);
  lockedCopy_ = nullptr;
  lockCount_ = 0;
  openMode_ = accessMode_ = access::kFull;
  if (OpenNative(O_RDWR | O_CREAT, err::kCannotOpen) != err::kOk) return RecordError(err::kCannotOpen);
  // Drops any other flag and keeps the file marked for deletion on closing.
  flags_ = kTemporary;
  return RecordError(err::kOk);
}

// --- IReadStream ---------------------------------------------------------

std::int32_t LocalFile::GetRemaining() { return windowEnd_ - position_; }

std::int32_t LocalFile::IsAtEnd() { return position_ == windowEnd_ ? 1 : 0; }

ErrorCode LocalFile::Flush() {
  if (!IsOpen()) return RecordError(err::kNotOpen);
  // Writes already go straight to the system; forcing them to disk is its business.
  return RecordError(err::kOk);
}

ErrorCode LocalFile::DoRead(void* buffer, std::int32_t count, std::int32_t* got) {
  if (!buffer) return err::kInvalidArg;
  if (got) *got = 0;
  if (!IsOpen()) return err::kNotOpen;
  if (count == 0) return err::kOk;
  if (count < 0) return err::kInvalidArg;
  // Cuts the request to the window: at position 250 with the window ending at 300, a request for
  // 100 bytes reads 50. At the end nothing is left and the result is kEndOfData, whereas a request
  // for zero bytes has already succeeded above.
  count = std::min(count, windowEnd_ - position_);
  if (count <= 0) return err::kEndOfData;
  std::int32_t done = 0;
  ErrorCode e = err::kOk;
  while (done < count) {
    const std::int32_t piece = std::min(count - done, kOsPiece);
    // pread takes the offset as an argument and does not move the descriptor's own, so position_
    // is the only position to maintain.
    const ssize_t n = pread(fd_, static_cast<char*>(buffer) + done, static_cast<std::size_t>(piece),
                            position_ + done);
    if (n < 0) {
      e = OsError(err::kSystem);
      break;
    }
    done += static_cast<std::int32_t>(n);
    // A short piece ends the loop without an error, so success does not promise the full count;
    // `got` tells how much arrived.
    if (n < piece) break;
  }
  // Bytes read before an error still count, so the position agrees with `got`.
  position_ += done;
  if (got) *got = done;
  return e;
}

ErrorCode LocalFile::Read(void* buffer, std::int32_t count, std::int32_t* got) {
  return RecordError(DoRead(buffer, count, got));
}

// --- IWriteStream --------------------------------------------------------

ErrorCode LocalFile::DoWrite(const void* data, std::int32_t count, std::int32_t* put) {
  if (put) *put = 0;
  if (!data) return err::kInvalidArg;
  if (!IsOpen()) return err::kNotOpen;
  // Tests the current mode, which SetMode can narrow, not the mode of the open.
  if (!(accessMode_ & access::kWrite)) return err::kNotWritable;
  if (lockCount_ > 0) return err::kLocked;
  if (flags_ & kWindowed) return err::kWindowSet;
  if (count == 0) return err::kOk;
  if (count < 0) return err::kInvalidArg;
  // The sum is formed in 64 bits. Position 2147483640 plus 8 bytes gives 2147483648, one above the
  // limit, and is refused before anything is written.
  if (static_cast<std::int64_t>(position_) + count > kMaxSize) return err::kStreamUnsupported;
  // Counted before writing, so a write that fails halfway still marks the stream as changed.
  ++changes_;
  std::int32_t done = 0;
  ErrorCode e = err::kOk;
  while (done < count) {
    const std::int32_t piece = std::min(count - done, kOsPiece);
    const ssize_t n = pwrite(fd_, static_cast<const char*>(data) + done, static_cast<std::size_t>(piece),
                             position_ + done);
    if (n < 0) {
      e = OsError(err::kSystem);
      break;
    }
    done += static_cast<std::int32_t>(n);
    // Unlike a short read, a short write is an error; `put` still reports the bytes that were
    // written.
    if (n < piece) {
      e = err::kSystem;
      break;
    }
  }
  position_ += done;
  if (put) *put = done;
  // Overwriting inside the file leaves the size alone. In a 100-byte file, 10 bytes at 20 change
  // no limit, while 10 bytes at 95 move the size and the window end to 105.
  if (position_ > fileSize_) {
    fileSize_ = position_;
    WholeWindow();
  }
  return e;
}

ErrorCode LocalFile::Write(const void* data, std::int32_t count, std::int32_t* put) {
  return RecordError(DoWrite(data, count, put));
}

// --- ISeekStream ---------------------------------------------------------

ErrorCode LocalFile::OpenSubStream(ISeekStream** out, AccessMode mode, std::int32_t start,
                                   std::int32_t end) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = nullptr;
  // Both limits at -1 ask for a new, empty temporary stream. It has no link to this file, so this
  // object need not be open.
  if (start == -1 && end == -1) {
    LocalFile* scratch = NewObject<LocalFile>();
    if (!scratch) return RecordError(err::kOutOfMemory);
    const ErrorCode e = scratch->DoCreateTemp(nullptr, 1, 0);
    if (e != err::kOk) {
      scratch->Release();
      return RecordError(e);
    }
    *out = scratch;
    return RecordError(err::kOk);
  }
  if (!IsOpen()) return RecordError(err::kNotOpen);
  // Compared with the mode of the open, so narrowing the access through SetMode does not restrict
  // sub-streams.
  if (storage::CheckAccess(openMode_, mode) != err::kOk) return RecordError(err::kAccessDenied);
  // The range counts from the window start, like Seek and Tell.
  const std::int32_t windowSize = windowEnd_ - windowStart_;
  // An end of -1 means the window end. Empty ranges are refused. With the window starting at 100,
  // the range 10 to 50 covers file offsets 110 to 150.
  if (end == -1) end = windowSize;
  if (start < 0 || start >= end || end > windowSize) return RecordError(err::kInvalidArg);

  LocalFile* sub = NewObject<LocalFile>();
  if (!sub) return RecordError(err::kOutOfMemory);
  ErrorCode e;
  // Sharing the file is possible only if neither side can write; otherwise changes on one side
  // would show on the other. The second open gives the view its own descriptor and position.
  if (!(openMode_ & access::kWrite) && !(mode & access::kWrite)) {
    // A read-only view: the same file again, windowed.
    e = sub->Open(mode, nativePath_, openflags::kNative);
    if (e == err::kOk) e = sub->DoSetWindow(windowStart_ + start, windowStart_ + end);
  } else {
    // A private copy of the range in a temporary file.
    e = sub->DoCreateTemp(nullptr, 1, 0);
    char piece[kSubStreamPiece];
    for (std::int32_t at = windowStart_ + start; e == err::kOk && at < windowStart_ + end;) {
      const std::int32_t want = std::min(windowStart_ + end - at, kSubStreamPiece);
      // Reads at explicit offsets, so this stream's position is not disturbed by the copy.
      const ssize_t n = pread(fd_, piece, static_cast<std::size_t>(want), at);
      if (n <= 0) break;
      if (sub->DoWrite(piece, static_cast<std::int32_t>(n), nullptr) != err::kOk) e = err::kWriteFailed;
      at += static_cast<std::int32_t>(n);
    }
    if (e == err::kOk) {
      // Filling the copy left its position at the end and marked it as changed. The receiver gets
      // it rewound and unmodified.
      sub->DoSeek(0, seek::kStart);
      sub->changes_ = 0;
    }
  }
  if (e != err::kOk) {
    sub->Release();
    return RecordError(e);
  }
  changes_ = 0;
  *out = sub;
  return RecordError(err::kOk);
}

ErrorCode LocalFile::LockContents(void** data, std::int32_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (!IsOpen()) return RecordError(err::kNotOpen);
  const std::int32_t windowSize = windowEnd_ - windowStart_;
  // Nested locks share one copy, made by the first. It stays in step with this stream because
  // writes, resizing and window changes are refused while lockCount_ is above zero.
  if (!lockedCopy_) {
    lockedCopy_ = storage::AllocUncleared(static_cast<std::size_t>(windowSize));
    if (!lockedCopy_) return RecordError(err::kOutOfMemory);
    std::int32_t done = 0;
    while (done < windowSize) {
      const ssize_t n = pread(fd_, static_cast<char*>(lockedCopy_) + done,
                              static_cast<std::size_t>(windowSize - done), windowStart_ + done);
      // Zero bytes before the window is complete means the file ends earlier than recorded, which
      // counts as a failed read. The partial copy is dropped so that a later lock starts afresh.
      if (n <= 0) {
        const ErrorCode e = n < 0 ? OsError(err::kSystem) : err::kReadFailed;
        storage::Free(lockedCopy_);
        lockedCopy_ = nullptr;
        return RecordError(e);
      }
      done += static_cast<std::int32_t>(n);
    }
  }
  if (data) *data = lockedCopy_;
  if (size) *size = windowSize;
  ++lockCount_;
  return RecordError(err::kOk);
}

// Releases one lock and, with `newData`, replaces the whole contents. Only the last release may do
// so: with two locks held, passing data returns kLocked, yet the count still drops to one.
ErrorCode LocalFile::UnlockContents(const void* newData, std::int32_t newSize) {
  if (!IsOpen()) return RecordError(err::kNotOpen);
  if (lockCount_ > 0) --lockCount_;
  if (lockCount_ > 0) return RecordError(newData ? err::kLocked : err::kOk);
  // The lock count is zero by now, which DoSetSize and DoWrite below require.
  storage::Free(lockedCopy_);
  lockedCopy_ = nullptr;
  if (!newData) return RecordError(err::kOk);
  if (!(accessMode_ & access::kWrite)) return RecordError(err::kNotWritable);
  if (flags_ & kWindowed) return RecordError(err::kWindowSet);
  if (newSize < 0) return RecordError(err::kInvalidArg);
  ++changes_;
  // Saved here because DoSetSize and DoWrite both move the position.
  const std::int32_t saved = position_;
  // A size of zero keeps the present size, and `newData` must then supply fileSize_ bytes. Zero is
  // not passed on, because DoSetSize would take it to mean the current position.
  if (newSize != 0) {
    const ErrorCode e = DoSetSize(newSize);
    if (e != err::kOk) return RecordError(e);
  }
  position_ = 0;
  const ErrorCode e = DoWrite(newData, fileSize_, nullptr);
  // The old position is kept where it still exists: 80 becomes 50 if the new contents are 50 bytes
  // long.
  position_ = std::min(saved, fileSize_);
  return RecordError(e);
}

ErrorCode LocalFile::GetName(char16_t* buffer, std::int32_t chars, std::int32_t* kind) {
  if (!kind) return RecordError(err::kInvalidArg);
  *kind = nameKind_;
  return RecordError(BoundedCopy(buffer, chars, name_));
}

std::int32_t LocalFile::GetFlags() {
  return streamflags::kLocalFile | (changes_ ? streamflags::kChanged : 0);
}

void LocalFile::ClearChanged() { changes_ = 0; }
// Reports the mode of the open, which SetMode does not change.
AccessMode LocalFile::GetMode() { return openMode_; }
TimeValue LocalFile::GetCreationTime() { return times_[0]; }
TimeValue LocalFile::GetAccessTime() { return times_[1]; }
TimeValue LocalFile::GetWriteTime() { return times_[2]; }

// Turns the absolute position into one within the window: 150 with a window start of 100 gives 50.
std::int32_t LocalFile::Tell() { return position_ - windowStart_; }

ErrorCode LocalFile::DoSeek(std::int32_t offset, std::int32_t origin) {
  if (!IsOpen()) return err::kNotOpen;
  return storage::SeekInWindow(position_, windowStart_, windowEnd_, offset, origin);
}

ErrorCode LocalFile::Seek(std::int32_t offset, std::int32_t origin) {
  return RecordError(DoSeek(offset, origin));
}

std::int32_t LocalFile::GetSize() { return windowEnd_ - windowStart_; }

ErrorCode LocalFile::DoSetSize(std::int32_t size) {
  if (!IsOpen()) return err::kNotOpen;
  if (!(accessMode_ & access::kWrite)) return err::kNotWritable;
  if (lockCount_ > 0) return err::kLocked;
  if (flags_ & kWindowed) return err::kWindowSet;
  if (size < 0) return err::kInvalidArg;
  // Zero means "end the file here": at position 40 in a 100-byte file the new size is 40. A
  // negative size has already been refused.
  if (size == 0) size = position_;
  // An unchanged size returns before the change counter and the position are touched.
  if (size == windowEnd_ - windowStart_) return err::kOk;
  ++changes_;
  fileSize_ = size;
  // A real size change leaves the position at the new end, so the next write appends.
  position_ = size;
  WholeWindow();
  return ftruncate(fd_, size) == 0 ? err::kOk : OsError(err::kSystem);
}

ErrorCode LocalFile::SetSize(std::int32_t size) { return RecordError(DoSetSize(size)); }

ErrorCode LocalFile::Reserve(std::int32_t size) {
  if (!IsOpen()) return RecordError(err::kNotOpen);
  if (size < 0) return RecordError(err::kInvalidArg);
  // Reserving never shrinks the file; a request within the present size succeeds without effect.
  if (size <= fileSize_) return RecordError(err::kOk);
  // The file grows on disk; the window grows only when a write passes the size.
  fileSize_ = size;
  reserved_ = true;
  return RecordError(ftruncate(fd_, size) == 0 ? err::kOk : OsError(err::kSystem));
}

// --- IFile ---------------------------------------------------------------

void LocalFile::Close() { Shut(); }

// The new mode must be covered by the mode of the open. Dropping write access is what permits a
// window on a writable file, and write access returns only after the window again covers the whole
// file.
ErrorCode LocalFile::SetMode(AccessMode mode) {
  if (storage::CheckAccess(openMode_, mode) != err::kOk) return RecordError(err::kAccessDenied);
  if ((mode & access::kWrite) && (flags_ & kWindowed)) return RecordError(err::kWindowSet);
  accessMode_ = mode;
  return RecordError(err::kOk);
}

ErrorCode LocalFile::DoSetWindow(std::int32_t start, std::int32_t end) {
  if (!IsOpen()) return err::kNotOpen;
  if (accessMode_ & access::kWrite) return err::kWrongMode;
  if (lockCount_ > 0) return err::kLocked;
  // The limits are absolute file offsets, unlike those of OpenSubStream. Equal limits give an
  // empty window, but an empty file accepts none, since `start` must lie below the size.
  if (end == -1) end = fileSize_;
  if (start < 0 || start >= fileSize_ || end > fileSize_ || end < start) return err::kInvalidArg;
  windowStart_ = start;
  windowEnd_ = end;
  // A range over the whole file is not treated as a window, so SetWindow(0, -1) removes an earlier
  // one.
  if (start == 0 && end == fileSize_) flags_ &= ~kWindowed;
  else flags_ |= kWindowed;
  position_ = windowStart_;
  return err::kOk;
}

ErrorCode LocalFile::SetWindow(std::int32_t start, std::int32_t end) {
  return RecordError(DoSetWindow(start, end));
}

// The name is only what GetName reports; opening and deleting go by nativePath_.
void LocalFile::SetName(const char16_t* name, std::int32_t kind) {
  BoundedCopy(name_, kNameMax + 1, name);
  nameKind_ = kind;
}

// The three time setters change only the values that the getters report, not the times of the file
// on disk. The next successful open replaces them.
void LocalFile::SetCreationTime(TimeValue t) { times_[0] = t; }
void LocalFile::SetAccessTime(TimeValue t) { times_[1] = t; }
void LocalFile::SetWriteTime(TimeValue t) { times_[2] = t; }

void CreateLocalFile(IComponentInfo** out) { *out = NewObject<LocalFile>(); }

}  // namespace qv
