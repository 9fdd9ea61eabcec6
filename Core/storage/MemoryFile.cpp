/*
 * Keeps a stream's bytes in one heap block and serves reads, writes and seeks from it. The opening
 * methods go through DoCreate and then copy data in, or, for a read-only buffer, point at the
 * caller's memory. A file opened for writing on a path or stream keeps that source as its backing,
 * and DoFlush copies changed contents back to it, also on the way through Shut. Offsets in the
 * fields count from the start of the block, while callers see them relative to the window. The Do
 * methods return plain codes, and the public methods wrapped around them record the result on the
 * object.
 */
#include "Core/storage/MemoryFile.h"
#include "Core/base/QvObject.h"

#include <cstring>

#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/storage/StorageSupport.h"
#include "Core/storage/StreamUtility.h"

namespace qv {

namespace {
constexpr std::int32_t kFreshCapacity = 16;
constexpr std::int64_t kMaxSize = 0x7fffffff;
}  // namespace

// The object starts closed but already holds an empty block, because DoCreate does not allocate
// and fails with kOutOfMemory when data_ is null.
MemoryFile::MemoryFile() {
  data_ = static_cast<std::uint8_t*>(storage::Alloc(kFreshCapacity));
  capacity_ = data_ ? kFreshCapacity : 0;
}

// Passing false keeps Shut from allocating a new block that nobody would free.
MemoryFile::~MemoryFile() { Shut(false); }

// Each accepted id yields the same IMemoryFile pointer, so an id added to SupportsInterface must
// be one that this pointer can serve.
void* MemoryFile::FindInterface(ClassId iid) {
  return SupportsInterface(iid) ? static_cast<IMemoryFile*>(this) : nullptr;
}

bool MemoryFile::SupportsInterface(ClassId iid) const {
  return iid == kIidSeekStream || iid == kIidStreamAliasA || iid == kIidStreamAliasB ||
         iid == kIidMemoryFile;
}

// Has to run after size_ is set, since it copies that value into windowEnd_. Read, GetRemaining
// and GetSize work from windowEnd_, so a stale one would hide bytes just added or reach past bytes
// just cut.
void MemoryFile::WholeWindow() {
  windowStart_ = 0;
  windowEnd_ = size_;
  state_ &= ~kWindowed;
}

// Callers check mode, lock and window first; this only moves the bytes and repairs the fields that
// depend on size_. Shrinking keeps the block and its capacity, and when Grow fails, size_,
// capacity_ and position_ keep their values.
ErrorCode MemoryFile::Resize(std::int32_t size) {
  if (size > capacity_) {
    void* grown = storage::Grow(data_, static_cast<std::size_t>(capacity_), static_cast<std::size_t>(size));
    if (!grown) return err::kOutOfMemory;
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = size;
  }
  // Bytes past the old size may hold what a shrink left behind.
  if (size > size_) std::memset(data_ + size_, 0, static_cast<std::size_t>(size - size_));
  size_ = size;
  // A position beyond the new end would make the next Read fail with kSystem.
  if (position_ > size_) position_ = size_;
  WholeWindow();
  return err::kOk;
}

void MemoryFile::Shut(bool fresh) {
  // Comes first because DoFlush still needs the backing, the hook, the data and the open bit, all
  // of which are dropped below.
  if (IsOpen()) DoFlush();
  hook_ = nullptr;
  hookUser_ = 0;
  if (backing_) backing_->Release();
  backing_ = nullptr;
  // Memory adopted by OpenBuffer belongs to the caller. The bit has to be tested before state_ is
  // cleared.
  if (!(state_ & kNotOwned)) storage::Free(data_);
  data_ = nullptr;
  capacity_ = 0;
  state_ = 0;
  size_ = position_ = windowStart_ = windowEnd_ = lockCount_ = changes_ = 0;
  unsaved_ = false;
  mode_ = openMode_ = 0;
  name_[0] = 0;
  nameKind_ = 0;
  times_[0] = times_[1] = times_[2] = 0;
  // Close and the failed opens ask for a fresh block so that the same object can be opened again
  // through DoCreate.
  if (fresh) {
    data_ = static_cast<std::uint8_t*>(storage::Alloc(kFreshCapacity));
    capacity_ = data_ ? kFreshCapacity : 0;
  }
}

// --- IReadStream ---------------------------------------------------------

std::int32_t MemoryFile::GetRemaining() {
  if (!IsOpen()) {
    RecordError(err::kNotOpen);
    return 0;
  }
  return windowEnd_ - position_;
}

// Works on a closed file too: Shut sets both values to zero, so the answer is then 1.
std::int32_t MemoryFile::IsAtEnd() { return position_ == windowEnd_ ? 1 : 0; }

ErrorCode MemoryFile::DoFlush() {
  if (!IsOpen()) return err::kNotOpen;
  if (!backing_) return hook_ ? hook_(hookUser_, this) : err::kOk;
  // The backing already holds what was loaded or written back last.
  ErrorCode result = err::kOk;
  if (unsaved_) {
    // CopyStream reads this object through its own position, so the position is moved to the start
    // for the copy and put back afterwards, whether or not the copy worked.
    const std::int32_t saved = position_;
    position_ = windowStart_;
    result = backing_->Seek(0, seek::kStart);
    if (result == err::kOk) result = CopyStream(backing_, this, 0);
    // The copy overwrites but does not shorten. If the backing held 100 bytes and 60 remain here,
    // this call drops the last 40.
    if (result == err::kOk) result = backing_->SetSize(GetSize());
    position_ = saved;
    // After a failure the mark stays set, so the next flush tries the whole copy again.
    if (result == err::kOk) unsaved_ = false;
  }
  if (result == err::kOk) result = backing_->Flush();
  // The hook runs last and only on success, so its owner can count on the backing being up to
  // date.
  if (result == err::kOk && hook_) result = hook_(hookUser_, this);
  return result;
}

void MemoryFile::SetFlushHook(FlushHook hook, std::uintptr_t user) {
  hook_ = hook;
  hookUser_ = user;
}

ErrorCode MemoryFile::Flush() { return RecordError(DoFlush()); }

ErrorCode MemoryFile::Read(void* buffer, std::int32_t count, std::int32_t* got) {
  if (!IsOpen()) return RecordError(err::kNotOpen);
  if (got) *got = 0;
  if (!buffer) return RecordError(err::kInvalidArg);
  if (position_ > windowEnd_) return RecordError(err::kSystem);
  const std::int32_t left = windowEnd_ - position_;
  // With 5 bytes left in the window, a request for 20 is cut to 5.
  if (count > left) count = left;
  // The end of the stream is not an error: the result is kOk with *got at 0, and a negative count
  // ends the same way. Loops have to watch *got, not the code.
  if (count <= 0) return RecordError(err::kOk);
  std::memcpy(buffer, data_ + position_, static_cast<std::size_t>(count));
  position_ += count;
  if (got) *got = count;
  return RecordError(err::kOk);
}

// --- IWriteStream --------------------------------------------------------

ErrorCode MemoryFile::DoWrite(const void* data, std::int32_t count, std::int32_t* put) {
  if (put) *put = 0;
  if (!IsOpen()) return err::kNotOpen;
  if (!data || count < 0) return err::kInvalidArg;
  if (!(openMode_ & access::kWrite)) return err::kNotWritable;
  if (lockCount_ > 0) return err::kLocked;
  if (state_ & kWindowed) return err::kWindowSet;
  // An empty write still has to pass the mode, lock and window checks above, but it leaves the
  // file unchanged and unmarked.
  if (count == 0) return err::kOk;
  // The sum is taken in 64 bits: position 2,147,483,600 plus 100 bytes would overflow a 32-bit
  // integer before it could be compared with the limit.
  const std::int64_t end = static_cast<std::int64_t>(position_) + count;
  if (end > kMaxSize) return err::kStreamUnsupported;
  // The two marks are cleared separately: changes_ by ClearChanged for what GetFlags reports,
  // unsaved_ by a successful write-back. Clearing the first does not cancel a pending copy to the
  // backing.
  ++changes_;
  unsaved_ = true;
  if (end > size_) {
    const ErrorCode grown = Resize(static_cast<std::int32_t>(end));
    if (grown != err::kOk) return grown;
  }
  WholeWindow();
  std::memmove(data_ + position_, data, static_cast<std::size_t>(count));
  position_ += count;
  if (put) *put = count;
  return err::kOk;
}

ErrorCode MemoryFile::Write(const void* data, std::int32_t count, std::int32_t* put) {
  return RecordError(DoWrite(data, count, put));
}

// --- ISeekStream ---------------------------------------------------------

ErrorCode MemoryFile::OpenSubStream(ISeekStream** out, AccessMode mode, std::int32_t start,
                                    std::int32_t end) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = nullptr;
  // Both bounds at -1 ask for a new, empty scratch file that has no tie to this one, which is why
  // the open check comes only afterwards.
  if (start == -1 && end == -1) {
    MemoryFile* scratch = NewObject<MemoryFile>();
    if (!scratch) return RecordError(err::kOutOfMemory);
    scratch->DoCreate();
    *out = scratch;
    return RecordError(err::kOk);
  }
  if (!IsOpen()) return RecordError(err::kNotOpen);
  if (storage::CheckAccess(openMode_, mode) != err::kOk) return RecordError(err::kAccessDenied);
  // The range counts from the window start, like Seek and Tell.
  const std::int32_t windowSize = windowEnd_ - windowStart_;
  // With a window from 100 to 200, start 10 and end -1 become the range 10 to 100, so the
  // sub-stream gets 90 bytes from data_ + 110. An empty range is refused.
  if (end == -1) end = windowSize;
  if (start < 0 || start >= end || end > windowSize) return RecordError(err::kInvalidArg);
  MemoryFile* sub = NewObject<MemoryFile>();
  if (!sub) return RecordError(err::kOutOfMemory);
  // The mode decides whether the sub-stream shares bytes: with write access OpenBuffer copies the
  // range, so edits do not come back here; otherwise it points into this block.
  const ErrorCode opened = sub->OpenBuffer(mode, data_ + windowStart_ + start, end - start);
  if (opened != err::kOk) {
    sub->Release();
    return RecordError(opened);
  }
  *out = sub;
  return RecordError(err::kOk);
}

ErrorCode MemoryFile::LockContents(void** data, std::int32_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (!IsOpen()) return RecordError(err::kNotOpen);
  if (data) *data = data_ + windowStart_;
  if (size) *size = windowEnd_ - windowStart_;
  // Locks nest. While the count is above zero DoWrite and SetSize refuse to run, since a resize
  // could move the block under the pointer handed out.
  ++lockCount_;
  return RecordError(err::kOk);
}

ErrorCode MemoryFile::UnlockContents(const void* newData, std::int32_t newSize) {
  if (!IsOpen()) return RecordError(err::kNotOpen);
  if (lockCount_ > 0) --lockCount_;
  // Only the unlock that brings the count to zero may replace the contents; new data passed to an
  // inner unlock is ignored with kOk.
  if (lockCount_ > 0 || !newData) return RecordError(err::kOk);
  if (!(openMode_ & access::kWrite)) return RecordError(err::kNotWritable);
  if (state_ & kWindowed) return RecordError(err::kWindowSet);
  if (newSize < 0) return RecordError(err::kInvalidArg);
  // Zero stands for the current size, so this route cannot empty the file; SetSize(0) does that.
  if (newSize == 0) newSize = size_;
  ++changes_;
  unsaved_ = true;
  // A fresh block first: newData may overlap the current buffer.
  auto* block = static_cast<std::uint8_t*>(storage::Alloc(static_cast<std::size_t>(newSize)));
  if (!block) return RecordError(err::kOutOfMemory);
  std::memcpy(block, newData, static_cast<std::size_t>(newSize));
  storage::Free(data_);
  data_ = block;
  size_ = capacity_ = newSize;
  if (position_ > size_) position_ = size_;
  WholeWindow();
  return RecordError(err::kOk);
}

ErrorCode MemoryFile::GetName(char16_t* buffer, std::int32_t chars, std::int32_t* kind) {
  if (!kind) return RecordError(err::kInvalidArg);
  *kind = nameKind_;
  return RecordError(BoundedCopy(buffer, chars, name_));
}

std::int32_t MemoryFile::GetFlags() {
  // Reports changes since the last ClearChanged, whether or not they have been written back.
  return streamflags::kMemoryFile | (changes_ ? streamflags::kChanged : 0);
}

void MemoryFile::ClearChanged() { changes_ = 0; }
AccessMode MemoryFile::GetMode() { return mode_; }
TimeValue MemoryFile::GetCreationTime() { return times_[0]; }
TimeValue MemoryFile::GetAccessTime() { return times_[1]; }
TimeValue MemoryFile::GetWriteTime() { return times_[2]; }

std::int32_t MemoryFile::Tell() {
  if (!IsOpen()) {
    RecordError(err::kNotOpen);
    return 0;
  }
  // With the window starting at 100 and position_ at 130 the caller sees 30.
  return position_ - windowStart_;
}

ErrorCode MemoryFile::DoSeek(std::int32_t offset, std::int32_t origin) {
  if (!IsOpen()) return err::kNotOpen;
  return storage::SeekInWindow(position_, windowStart_, windowEnd_, offset, origin);
}

ErrorCode MemoryFile::Seek(std::int32_t offset, std::int32_t origin) {
  return RecordError(DoSeek(offset, origin));
}

std::int32_t MemoryFile::GetSize() {
  if (!IsOpen()) {
    RecordError(err::kNotOpen);
    return 0;
  }
  return windowEnd_ - windowStart_;
}

ErrorCode MemoryFile::SetSize(std::int32_t size) {
  if (!IsOpen()) return RecordError(err::kNotOpen);
  if (!(openMode_ & access::kWrite)) return RecordError(err::kNotWritable);
  if (lockCount_ > 0) return RecordError(err::kLocked);
  if (state_ & kWindowed) return RecordError(err::kWindowSet);
  if (size < 0) return RecordError(err::kInvalidArg);
  ++changes_;
  unsaved_ = true;
  return RecordError(Resize(size));
}

ErrorCode MemoryFile::Reserve(std::int32_t size) {
  if (!IsOpen()) return RecordError(err::kNotOpen);
  if (!(openMode_ & access::kWrite)) return RecordError(err::kNotWritable);
  if (lockCount_ > 0) return RecordError(err::kLocked);
  if (state_ & kWindowed) return RecordError(err::kWindowSet);
  if (size <= size_) return RecordError(err::kOk);
  return RecordError(Resize(size));
}

// --- IFile ---------------------------------------------------------------

void MemoryFile::Close() { Shut(true); }

ErrorCode MemoryFile::SetMode(AccessMode mode) {
  // openMode_ is the ceiling and stays as it was opened; only mode_, which GetMode returns, is
  // changed. The write checks elsewhere look at openMode_.
  if (storage::CheckAccess(openMode_, mode) != err::kOk) return RecordError(err::kAccessDenied);
  if ((mode & access::kWrite) && (state_ & kWindowed)) return RecordError(err::kWindowSet);
  mode_ = mode;
  return RecordError(err::kOk);
}

ErrorCode MemoryFile::SetWindow(std::int32_t start, std::int32_t end) {
  if (!IsOpen()) return RecordError(err::kNotOpen);
  // Windows are for files opened without write access, so no resize can happen while one is set.
  if (openMode_ & access::kWrite) return RecordError(err::kWrongMode);
  if (end == -1) end = size_;
  // The bounds count from the start of the data, not from the current window. On 100 bytes, (20,
  // -1) gives 20 to 100, a size of 80. An empty window is accepted, but an empty file takes none,
  // as start must lie below size_.
  if (start < 0 || start >= size_ || end > size_ || end < start) return RecordError(err::kInvalidArg);
  windowStart_ = start;
  windowEnd_ = end;
  if (start == 0 && end == size_) state_ &= ~kWindowed;
  else state_ |= kWindowed;
  position_ = windowStart_;
  return RecordError(err::kOk);
}

void MemoryFile::SetName(const char16_t* name, std::int32_t kind) {
  BoundedCopy(name_, kNameMax + 1, name);
  nameKind_ = kind;
}

void MemoryFile::SetCreationTime(TimeValue t) { times_[0] = t; }
void MemoryFile::SetAccessTime(TimeValue t) { times_[1] = t; }
void MemoryFile::SetWriteTime(TimeValue t) { times_[2] = t; }

// --- IMemoryFile ---------------------------------------------------------

ErrorCode MemoryFile::DoCreate() {
  if (IsOpen()) return err::kAlreadyInitialised;
  if (!data_) return err::kOutOfMemory;
  state_ = kOpen;
  size_ = position_ = 0;
  WholeWindow();
  // Full access lets the opening methods fill the file through Write; they put the caller's mode
  // in place once the data is in.
  mode_ = openMode_ = access::kFull;
  times_[0] = times_[1] = times_[2] = storage::NowUtc();
  return err::kOk;
}

ErrorCode MemoryFile::Create() { return RecordError(DoCreate()); }

ErrorCode MemoryFile::OpenBuffer(AccessMode mode, void* data, std::int32_t size) {
  if (!data || size <= 0) return RecordError(err::kInvalidArg);
  const ErrorCode created = DoCreate();
  if (created != err::kOk) return RecordError(created);
  // Set before the copy because DoWrite tests openMode_.
  mode_ = openMode_ = mode;
  if (mode & access::kWrite) {
    const ErrorCode written = DoWrite(data, size, nullptr);
    if (written != err::kOk) {
      Shut(true);
      return RecordError(written);
    }
    return RecordError(err::kOk);
  }
  // The block from DoCreate is freed before the pointer is replaced. The caller's memory must stay
  // valid while this file uses it, and the missing write access keeps it from reaching Grow or
  // Free.
  storage::Free(data_);
  data_ = static_cast<std::uint8_t*>(data);
  size_ = capacity_ = size;
  state_ |= kNotOwned;
  position_ = 0;
  WholeWindow();
  return RecordError(err::kOk);
}

ErrorCode MemoryFile::OpenPath(AccessMode mode, const char16_t* path) {
  if (!path) return RecordError(err::kInvalidArg);
  const ErrorCode created = DoCreate();
  if (created != err::kOk) return RecordError(created);
  IQvKernel* kernel = Services().kernel;
  IFileSystem* fs = nullptr;
  ErrorCode e = kernel ? kernel->CreateInstance(reinterpret_cast<void**>(&fs), kClsidFileSystem, kIidFileSystem)
                       : err::kCoreObject;
  AccessMode granted = 0;
  if (e == err::kOk) e = fs->Open(mode, u"", fsopen::kViaRoot);
  if (e == err::kOk) {
    // The file system may grant something other than what was asked, so the granted mode decides
    // between keeping the file as backing and a one-time read.
    granted = fs->GetMode();
    if (granted & access::kWrite) {
      IFile* file = nullptr;
      e = fs->OpenStream(granted, path, &file, 0);
      if (e == err::kOk) e = CopyStream(this, file, 0);
      // The file receives the contents again on Flush and Close once they
      // change; a failed copy must not be written back.
      if (e == err::kOk) {
        backing_ = file;
        unsaved_ = false;
      } else if (file) {
        file->Release();
      }
    } else {
      e = fs->ReadFile(path, this, 0);
    }
  }
  if (fs) fs->Release();
  if (e != err::kOk) {
    Shut(true);
    return RecordError(e);
  }
  mode_ = openMode_ = granted;
  SetName(path, namekind::kFramework);
  WholeWindow();
  return RecordError(err::kOk);
}

ErrorCode MemoryFile::OpenStream(AccessMode mode, ISeekStream* source) {
  if (!source) return RecordError(err::kInvalidArg);
  const AccessMode have = source->GetMode();
  if (storage::CheckAccess(have, mode) != err::kOk) return RecordError(err::kAccessDenied);
  mode = storage::MapAccess(have, mode);
  const ErrorCode created = DoCreate();
  if (created != err::kOk) return RecordError(created);
  const ErrorCode copied = CopyStream(this, source, 0);
  if (copied != err::kOk) {
    Shut(true);
    return RecordError(copied);
  }
  times_[0] = source->GetCreationTime();
  times_[1] = source->GetAccessTime();
  times_[2] = source->GetWriteTime();
  if (mode & access::kWrite) {
    // This reference is given back by Shut. A read-only open keeps none, so a flush leaves the
    // source alone.
    source->AddRef();
    backing_ = source;
  }
  // Filling the file through Write marks it unsaved, though it matches its source at this point.
  unsaved_ = false;
  mode_ = openMode_ = mode;
  std::int32_t kind = 0;
  source->GetName(name_, kNameMax + 1, &kind);
  nameKind_ = kind;
  position_ = 0;
  return RecordError(err::kOk);
}

void CreateMemoryFile(IComponentInfo** out) { *out = NewObject<MemoryFile>(); }

}  // namespace qv
