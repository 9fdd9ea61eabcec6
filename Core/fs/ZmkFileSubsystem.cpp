/*
 * Keeps a tree of files and directories inside one seekable stream, laid out as a header, the file
 * bytes, a directory block and a trailer with the block's length and CRC. Open loads the block
 * into entries_ and names_ and checks it; lookups then go from path to directory id to entry
 * index. An entry's id is also the key of its name in the string table, and children point to it
 * through parent. Edits change the tables in memory and raise changes_, and WriteBack commits them
 * by writing a new block before the header that names its end. The committed ranges record what
 * the header on disk still depends on, so new bytes are kept off them until the next commit.
 * Streams opened for writing are memory copies that come back through StoreStream, either on a
 * flush or in CloseStream.
 */
#include "Core/fs/ZmkFileSubsystem.h"
#include "Core/base/QvObject.h"

#include <algorithm>
#include <cstdint>

#include "Core/interfaces/IPathService.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/IStringService.h"
#include "Core/interfaces/ITimeService.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/storage/Crc32Service.h"
#include "Core/storage/DataStream.h"
#include "Core/storage/MemoryFile.h"
#include "Core/storage/RecordList.h"
#include "Core/storage/StorageSupport.h"
#include "Core/storage/StreamUtility.h"
#include "Core/text/StringPrimitives.h"
#include "Core/text/StringTable.h"

namespace qv {

namespace {

// ReadStruct and WriteStruct walk a struct in memory by these strings, so a field added, removed
// or reordered in a struct needs the same change in its layout.
constexpr StructLayout kHeaderLayout = u"#.~";
constexpr StructLayout kDirHeaderLayout = u"#.6I";
constexpr StructLayout kEntryLayout = u"3T@9I";
constexpr std::uint32_t kDirVersion = 0x100;
// Positions and sizes are 32-bit signed, so sums that could pass this limit are made in 64 bits
// and compared with it before they are narrowed.
constexpr std::int32_t kMaxBytes = 0x7fffffff;

// WriteStructArray and ReadStructArray step through entries_.data() by this stride. With 72 bytes
// the third entry is at byte 144; any other struct size would make them read and write across
// entry borders.
static_assert(sizeof(LibraryEntry) == 72, "the memory stride of \"3T@9I\"");

// The memory form of "#.~": a stream header.
struct LibraryHeader {
  // The value field holds the whole length of the library, trailer included. DoOpen finds the
  // trailer by counting back from it, so it decides which block is the current one.
  StreamHeaderFields fields;
};

// The memory form of "#.6I".
struct DirectoryHeader {
  std::uint32_t version;
  std::int32_t reserved;
  // Counts the bytes from dataStart_ that dataCheck covers. Zero means there is no data check;
  // otherwise Place keeps stored streams above this part, because a change inside it would break
  // the stored CRC.
  std::int32_t dataCheckLength;
  std::uint32_t dataCheck;
  std::uint32_t entryVersion;
  std::int32_t count;
  // An entry id, not an index into the entry array. Lookups that start at the root begin with it,
  // and CheckEntries requires that it names an entry that is not a file.
  std::int32_t rootId;
};
// Seven fields of four bytes each, with no padding between them.
static_assert(sizeof(DirectoryHeader) == 28);

// Adopt takes over the reference that NewObject hands out. The result is null when the object
// could not be made, so callers test it before use.
template <class T>
QvPtr<T> Make() {
  return QvPtr<T>::Adopt(NewObject<T>());
}

// Decides what counts as a duplicate name in a directory. Both ways ignore case, so "Readme" and
// "README" are one name, but without the string service just the letters that AsciiLower folds are
// treated so.
bool SameName(const char16_t* a, const char16_t* b) {
  if (IStringService* strings = Services().strings) return strings->CompareNoCase(a, b) == 0;
  return strprim::CompareFolded(a, b, kMaxBytes, strprim::AsciiLower<char16_t>) == 0;
}

// An entry name is one path component.
bool ValidName(const char16_t* name) {
  if (!name || !*name) return false;
  if (strprim::Compare(name, u".") == 0 || strprim::Compare(name, u"..") == 0) return false;
  for (const char16_t* p = name; *p; ++p)
    if (*p == u'/' || *p == u'\\') return false;
  // The length must stay below the buffer size to leave room for the terminator, since names are
  // copied into buffers of kEntryNameChars.
  return strprim::Length(name) < kEntryNameChars;
}

// Gives 0 when there is no time service; AddFile uses the same 0 to mean that a time is unknown.
TimeValue Now() {
  ITimeService* time = Services().time;
  return time ? time->GetTime(2) : 0;
}

// Runs `work` with error recording suspended, so a clean-up does not
// overwrite the error being reported.
template <class F>
void Quietly(F work) {
  // The pointer is read once, so the suspend and the resume go to the same kernel even if the
  // service pointer changes while the work runs.
  IQvKernel* kernel = Services().kernel;
  if (kernel) kernel->SuspendErrors();
  work();
  if (kernel) kernel->ResumeErrors();
}

}  // namespace

ZmkFileSubsystem::ZmkFileSubsystem() {
  // An object made for registration gets no tables. The destructor makes the same test, so the two
  // must stay in step.
  if (Registering()) return;
  names_ = NewObject<StringTable>();
  crc_ = NewObject<Crc32Service>();
  RecordList* list = NewObject<RecordList>();
  // A constructor cannot return an error, so a failed allocation leaves a null member. Create,
  // FindChild and OpenStream test for it later.
  if (list) list->Init(sizeof(OpenStreamRecord), 8);
  openStreams_ = list;
}

// Close comes first because its flush still needs the name table and the CRC service. It refuses
// while streams are open and then leaves library_ set, which is why library_ is released here as
// well. The hooks are dropped because a caller may still hold such a stream, and its next flush
// would call into a destroyed object.
ZmkFileSubsystem::~ZmkFileSubsystem() {
  if (Registering()) return;
  Close();
  DropHooks();
  if (openStreams_) openStreams_->Release();
  if (library_) library_->Release();
  if (names_) names_->Release();
  if (crc_) crc_->Release();
}

// ---- IFileSubsystem ---------------------------------------------------------

ErrorCode ZmkFileSubsystem::Attach(AccessMode mode, IFileSystem* owner) {
  // The mode set here limits what follows: DoOpen checks it against the mode of the stream, and
  // OpenStream checks each requested mode against it.
  mode_ = mode;
  owner_ = owner;
  return err::kOk;
}

// Pending changes are committed by Close, and the detach is refused with err::kAccessDenied while
// streams are open.
ErrorCode ZmkFileSubsystem::Detach() { return Close(); }

ErrorCode ZmkFileSubsystem::GetName(char16_t* buffer, std::int32_t chars) {
  return RecordError(BoundedCopy(buffer, chars, kDescription.name));
}

std::uint32_t ZmkFileSubsystem::GetCapabilities() { return kCapabilities; }

AccessMode ZmkFileSubsystem::GetMode() { return mode_; }

// The path is taken from the root, not from the present current directory, so "a/b" means the same
// wherever the caller stands. currentDir_ changes only after the whole path has been resolved.
ErrorCode ZmkFileSubsystem::SetCurrentDir(const char16_t* path) {
  if (!path) return RecordError(err::kInvalidArg);
  std::int32_t id = 0;
  const ErrorCode e = ResolveDir(path, rootId_, &id);
  if (e != err::kOk) return RecordError(e);
  currentDir_ = id;
  return RecordError(err::kOk);
}

// ---- lookups -----------------------------------------------------------------

std::int32_t ZmkFileSubsystem::IndexOfId(std::int32_t id) const {
  // Indexes shift when an entry is erased while ids stay, so parents, the current directory and
  // open stream records hold ids and are turned into an index here when needed.
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].id == id) return static_cast<std::int32_t>(i);
  return -1;
}

// Searches the flat entry array for a child of one directory and returns its index, or -1. The
// index holds only until the next RemoveEntry, which shifts the entries behind it.
std::int32_t ZmkFileSubsystem::FindChild(std::int32_t dir, const char16_t* name) const {
  if (!names_) return -1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const LibraryEntry& e = entries_[i];
    // The root is no one's child, so it cannot be found by name, and therefore not deleted or
    // renamed that way either.
    if (e.parent != dir || e.type == zmk::kTypeRoot) continue;
    const char16_t* stored = names_->Get(e.id);
    if (stored && SameName(stored, name)) return static_cast<std::int32_t>(i);
  }
  return -1;
}

bool ZmkFileSubsystem::HasChildren(std::int32_t id) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [id](const LibraryEntry& e) { return e.parent == id && e.type != zmk::kTypeRoot; });
}

// Walks the path one component at a time, each one looked up among the children of the directory
// reached so far. For "docs/old", n=0 finds docs below start, n=1 finds old below docs, and n=2
// ends the loop. A missing component or one that is a file gives err::kFileNotFound and leaves *id
// untouched.
ErrorCode ZmkFileSubsystem::ResolveDir(const char16_t* path, std::int32_t start, std::int32_t* id) const {
  IPathService* paths = Services().paths;
  if (!paths) return err::kCoreObject;
  if (entries_.empty()) return err::kFileNotFound;
  std::int32_t reached = start;
  bool any = false;
  char16_t component[kEntryNameChars];
  for (std::int32_t n = 0; paths->GetComponent(component, kEntryNameChars, path, n, nullptr) == err::kOk; ++n) {
    if (!component[0]) continue;
    any = true;
    const std::int32_t index = FindChild(reached, component);
    if (index < 0 || entries_[static_cast<std::size_t>(index)].type != zmk::kTypeDirectory)
      return err::kFileNotFound;
    reached = entries_[static_cast<std::size_t>(index)].id;
  }
  *id = any ? reached : entries_.front().id;
  return err::kOk;
}

// Splits a path into a checked entry name and the id of its directory, counted from the root.
// err::kInvalidArg tells callers that the name itself is unusable; MoveFile and RenameDir pass
// that code on and replace other failures with their own. The last entry need not exist.
ErrorCode ZmkFileSubsystem::ResolveFilePath(const char16_t* path, std::int32_t* dir, char16_t* name,
                                            std::int32_t chars) const {
  IPathService* paths = Services().paths;
  if (!paths) return err::kCoreObject;
  char16_t directory[kEntryDirChars];
  ErrorCode e = paths->Split(path, name, chars, directory, kEntryDirChars);
  if (e != err::kOk) return e;
  if (!ValidName(name)) return err::kInvalidArg;
  return ResolveDir(directory, rootId_, dir);
}

// Uses the list's own cursor for the walk, so a position set by FindRecord is lost after this
// call.
bool ZmkFileSubsystem::HasOpenStream(std::int32_t id) {
  if (!openStreams_) return false;
  for (std::int32_t i = 0; i < openStreams_->GetCount(); ++i) {
    void* slot = nullptr;
    if (openStreams_->Seek(i, 0) == err::kOk && openStreams_->GetPtrAtCursor(&slot) == err::kOk && slot &&
        static_cast<OpenStreamRecord*>(slot)->entry == id)
      return true;
  }
  return false;
}

// The tag is the address of the stream as an ISeekStream. A MemoryFile pointer is converted to
// that base by the parameter, which matters because the two addresses may differ. On success the
// cursor is left on the record, and CloseStream relies on that to remove it.
ZmkFileSubsystem::OpenStreamRecord* ZmkFileSubsystem::FindRecord(ISeekStream* stream) {
  void* slot = nullptr;
  if (!openStreams_ || !stream || openStreams_->GetCount() == 0) return nullptr;
  if (openStreams_->FindTag(reinterpret_cast<std::uintptr_t>(stream)) != err::kOk) return nullptr;
  if (openStreams_->GetPtrAtCursor(&slot) != err::kOk) return nullptr;
  return static_cast<OpenStreamRecord*>(slot);
}

// The string table gives out the id, and 0 or less means failure. Size, offset and times start at
// zero. The push may move the array, so references to entries taken before this call must not be
// used after it.
std::int32_t ZmkFileSubsystem::AppendEntry(std::int32_t parent, const char16_t* name, std::uint32_t type) {
  const std::int32_t id = names_ ? names_->Add(name) : 0;
  if (id <= 0) return -1;
  LibraryEntry entry{};
  entry.type = type;
  entry.parent = parent;
  entry.id = id;
  entries_.push_back(entry);
  return static_cast<std::int32_t>(entries_.size() - 1);
}

// Drops the name and the entry but leaves the file's bytes alone. Later entries move down by one,
// which makes every index behind this one and any reference into the array stale.
void ZmkFileSubsystem::RemoveEntry(std::int32_t index) {
  names_->Remove(entries_[static_cast<std::size_t>(index)].id);
  entries_.erase(entries_.begin() + index);
}

void ZmkFileSubsystem::Fill(const LibraryEntry& entry, EntryInfo* info) const {
  // The root is reported as a directory too, because whatever is not a file falls on that side.
  info->type = entry.type == zmk::kTypeFile ? entrytype::kFile : entrytype::kDirectory;
  info->attributes = entry.attributes;
  info->size = entry.size;
  info->created = entry.created;
  info->accessed = entry.accessed;
  info->modified = entry.modified;
  BoundedCopy(info->name, kEntryNameChars, names_ ? names_->Get(entry.id) : u"");
}

// ---- IFsDirectory ------------------------------------------------------------

ErrorCode ZmkFileSubsystem::BeginEnum() {
  if (entries_.empty()) return RecordError(err::kFileNotFound);
  enumIndex_ = 0;
  return RecordError(err::kOk);
}

// enumIndex_ is the next entry to look at, not a count of results. With children at indexes 1 and
// 3 of the current directory, two calls return them and the third runs to the end and gives
// err::kFileNotFound, which is the normal end of the listing.
ErrorCode ZmkFileSubsystem::NextEntry(EntryInfo* info) {
  if (!info) return RecordError(err::kInvalidArg);
  while (enumIndex_ < entries_.size()) {
    const LibraryEntry& entry = entries_[enumIndex_++];
    if (entry.parent != currentDir_ || entry.type == zmk::kTypeRoot) continue;
    Fill(entry, info);
    return RecordError(err::kOk);
  }
  return RecordError(err::kFileNotFound);
}

ErrorCode ZmkFileSubsystem::EndEnum() { return err::kOk; }

ErrorCode ZmkFileSubsystem::GetInfo(const char16_t* name, EntryInfo* info) {
  if (!name) return RecordError(err::kInvalidArg);
  const std::int32_t index = FindChild(currentDir_, name);
  if (index < 0) return RecordError(err::kFileNotFound);
  // A null info is accepted and turns the call into a test for existence.
  if (info) Fill(entries_[static_cast<std::size_t>(index)], info);
  return RecordError(err::kOk);
}

ErrorCode ZmkFileSubsystem::CopyToStream(const char16_t* name, IWriteStream* destination) {
  if (!name || !destination) return RecordError(err::kInvalidArg);
  const std::int32_t index = FindChild(currentDir_, name);
  if (index < 0 || entries_[static_cast<std::size_t>(index)].type != zmk::kTypeFile)
    return RecordError(err::kFileNotFound);
  const LibraryEntry& entry = entries_[static_cast<std::size_t>(index)];
  // An empty file must not reach CopyStream: WriteBack uses a length of 0 there to copy the whole
  // names stream, so 0 does not mean nothing.
  if (entry.size == 0) return RecordError(err::kOk);
  if (!library_ || library_->Seek(entry.offset, seek::kStart) != err::kOk ||
      CopyStream(destination, library_, entry.size) != err::kOk)
    return err::kReadFailed;
  return RecordError(err::kOk);
}

ErrorCode ZmkFileSubsystem::OpenStream(AccessMode mode, const char16_t* name, ISeekStream** out,
                                       std::int32_t flags) {
  if (out) *out = nullptr;
  if (!name || !out) return RecordError(err::kInvalidArg);
  // A stream may not ask for more than the subsystem was attached with.
  if (storage::CheckAccess(mode_, mode) != err::kOk) return RecordError(err::kAccessDenied);
  if (!library_ || !openStreams_) return RecordError(err::kNotOpen);
  std::int32_t index = FindChild(currentDir_, name);
  if (index >= 0 && entries_[static_cast<std::size_t>(index)].type != zmk::kTypeFile)
    return RecordError(err::kWrongKind);
  const bool writes = (mode & access::kWrite) != 0;
  const AccessMode readMode = (mode & access::kRead) ? access::kRead : 0;
  ISeekStream* stream = nullptr;
  MemoryFile* hooked = nullptr;
  std::int32_t created = 0;
  if (index >= 0) {
    if (flags & fsstream::kCreate) {
      if (!(flags & fsstream::kOverwrite)) return RecordError(err::kAlreadyExists);
      // Create together with overwrite removes the old entry and calls this method again without
      // the overwrite flag. The name is gone by then, so the second call takes the branch for new
      // files. DoDelete refuses if the old file is still open.
      const ErrorCode e = DoDelete(name);
      if (e != err::kOk) return RecordError(e);
      return OpenStream(mode, name, out, flags & ~fsstream::kOverwrite);
    }
    const LibraryEntry& entry = entries_[static_cast<std::size_t>(index)];
    if (!writes && !Writable() && entry.size > 0) {
      // A library that cannot change keeps its bytes where they are.
      if (library_->OpenSubStream(&stream, readMode, entry.offset, entry.offset + entry.size) != err::kOk)
        stream = nullptr;
    } else {
      // A writable library may grow and move its memory, so the stream gets
      // bytes of its own; overwriting starts it empty and changed.
      QvPtr<MemoryFile> copy = Make<MemoryFile>();
      ErrorCode e = copy ? copy->Create() : err::kOutOfMemory;
      // Nothing is copied for an empty file or for one about to be overwritten, as its old bytes
      // would be thrown away at once.
      const bool empty = entry.size == 0 || (writes && (flags & fsstream::kOverwrite));
      if (e == err::kOk && !empty) e = library_->Seek(entry.offset, seek::kStart);
      if (e == err::kOk && !empty) e = CopyStream(copy.Get(), library_, entry.size);
      if (e == err::kOk && writes && (flags & fsstream::kOverwrite)) e = copy->SetSize(0);
      if (e == err::kOk) e = copy->Seek(0, seek::kStart);
      if (e == err::kOk && writes) {
        e = copy->SetMode(mode);
        if (e == err::kOk) {
          // Filling the copy counts as a change. Clearing the mark lets a stream that is opened
          // for writing but not written to close without storing the file again.
          if (!(flags & fsstream::kOverwrite)) copy->ClearChanged();
          // Detach gives the reference to the plain pointer; otherwise the copy would be released
          // when this block ends.
          hooked = copy.Detach();
          stream = hooked;
        }
      } else if (e == err::kOk) {
        // A stream opened to read takes no writes.
        MemoryFile* reader = NewObject<MemoryFile>();
        if (reader && reader->OpenStream(readMode, copy.Get()) == err::kOk) {
          reader->ClearChanged();
          stream = reader;
        } else if (reader) {
          reader->Release();
        }
      }
    }
    if (!stream) return err::kCannotOpen;
  } else {
    if (!(flags & fsstream::kCreate)) return RecordError(err::kFileNotFound);
    if (!writes || !Writable()) return RecordError(err::kAccessDenied);
    if (!ValidName(name)) return RecordError(err::kInvalidArg);
    // A memory file, whatever the flags: its Flush is what stores it.
    hooked = NewObject<MemoryFile>();
    if (hooked && (hooked->Create() != err::kOk || hooked->SetMode(mode) != err::kOk)) {
      hooked->Release();
      hooked = nullptr;
    }
    if (!hooked) return err::kCannotOpen;
    stream = hooked;
    // The stream is still empty here, so this only creates an entry of size 0. The name is taken
    // from now on, and the contents follow when the stream is flushed or closed.
    if (AddFile(name, stream, 0) != err::kOk) {
      stream->Release();
      return err::kCannotOpen;
    }
    // The lookup is repeated because the entry did not exist when the first one was made.
    index = FindChild(currentDir_, name);
    created = 1;
    ++changes_;
  }
  // The record keeps the entry's id and not its index, because other files may be deleted while
  // this stream is open.
  const OpenStreamRecord record{stream, currentDir_, entries_[static_cast<std::size_t>(index)].id,
                                (mode & access::kRead) ? 1 : 0, created, hooked};
  if (openStreams_->Append(&record, reinterpret_cast<std::uintptr_t>(stream)) != err::kOk) {
    stream->Release();
    return err::kCannotOpen;
  }
  // The hook is set after the record is in the list, since OnStreamFlush finds the entry through
  // that record and does nothing without it.
  if (hooked) hooked->SetFlushHook(&ZmkFileSubsystem::OnStreamFlush, reinterpret_cast<std::uintptr_t>(this));
  // The caller's reference comes back through CloseStream.
  *out = stream;
  return RecordError(err::kOk);
}

// Returns an offset for size bytes, or -1 when the caller has to append. The room below the first
// used range is tried first, then the smallest gap that fits. With base 40, used ranges 40-100,
// 150-200 and 230-260 and a size of 25, there is no room at the bottom, the gaps are 50 and 30
// bytes, and the result is 200. The entry self does not block its own uncommitted bytes.
std::int32_t ZmkFileSubsystem::Place(std::int32_t size, std::int32_t self) {
  // Free space is searched between the real byte ranges of the other files,
  // in offset order, above the part a data check covers. Bytes the library
  // on disk still claims are not free until a new directory is committed.
  const std::int64_t base = static_cast<std::int64_t>(dataStart_) + dataCheckLength_;
  std::vector<std::pair<std::int64_t, std::int64_t>> used(committedFiles_.begin(), committedFiles_.end());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const LibraryEntry& e = entries_[i];
    if (static_cast<std::int32_t>(i) == self || e.type != zmk::kTypeFile || e.offset == 0 || e.size == 0) continue;
    used.emplace_back(e.offset, static_cast<std::int64_t>(e.offset) + e.size);
  }
  std::sort(used.begin(), used.end());
  // With no range in use, everything from base up to dataEnd_ counts as free.
  const std::int64_t lowest = used.empty() ? dataEnd_ : std::min<std::int64_t>(used.front().first, dataEnd_);
  if (lowest - base >= size) return static_cast<std::int32_t>(base);
  std::int64_t best = -1, bestGap = kMaxBytes;
  std::int64_t end = 0;
  for (std::size_t i = 0; i < used.size(); ++i) {
    // Ranges may overlap, since a file can appear as committed and as current. The largest end so
    // far is kept: after 40-100, a range 50-60 must not make the bytes from 60 on look free.
    end = std::max(end, used[i].second);
    if (i + 1 == used.size()) break;
    const std::int64_t start = std::max(end, base);
    const std::int64_t gap = used[i + 1].first - start;
    // The strict comparison keeps the lower of two equal gaps.
    if (gap >= size && gap < bestGap) {
      bestGap = gap;
      best = start;
    }
  }
  if (best >= 0) return static_cast<std::int32_t>(best);
  return -1;
}

// Writes a changed stream into the library and points its entry at the new bytes. The entry and
// dataEnd_ are touched only after the copy has succeeded. Nothing is committed here; the callers
// do that through WriteBack or Flush.
ErrorCode ZmkFileSubsystem::StoreStream(ISeekStream* stream, std::int32_t index) {
  // This test comes before the one for write access, so streams opened for reading can be closed
  // in a library that is not writable.
  if (!(stream->GetFlags() & streamflags::kChanged)) return err::kOk;
  if (!Writable()) return err::kAccessDenied;
  const std::int32_t size = stream->GetSize();
  std::int32_t position = Place(size, index);
  const bool append = position < 0;
  if (append) position = dataEnd_;
  // The limit leaves room for the trailer that has to follow the data.
  ErrorCode e = static_cast<std::int64_t>(position) + size > kMaxBytes - zmk::kTrailerSize ? err::kWriteFailed
                                                                                            : err::kOk;
  // An append starts at dataEnd_, where the committed directory block may still be, so that block
  // is moved out of the way first.
  if (e == err::kOk && append) e = ClearForAppend(position, size);
  const std::int32_t saved = stream->Tell();
  if (e == err::kOk) e = library_->Seek(position, seek::kStart);
  if (e == err::kOk && size > 0) e = stream->Seek(0, seek::kStart);
  if (e == err::kOk && size > 0) e = CopyStream(library_, stream, size);
  // A flush can happen in the middle of the caller's work, so the position is put back whether or
  // not the copy succeeded.
  stream->Seek(saved, seek::kStart);
  if (e != err::kOk) {
    // The entry keeps the bytes it had: nothing was written over them.
    Discard();
    return err::kWriteFailed;
  }
  if (append) dataEnd_ = position + size;
  LibraryEntry& entry = entries_[static_cast<std::size_t>(index)];
  entry.size = size;
  // An empty file owns no bytes. Place skips such entries, and CheckEntries accepts offset 0 for
  // them.
  entry.offset = size ? position : 0;
  entry.modified = Now();
  ++changes_;
  // Without this, closing after a flush would store the same bytes a second time.
  stream->ClearChanged();
  return err::kOk;
}

// Called by a hooked memory file when it is flushed, with user holding the subsystem's address. A
// file without a record or an entry has nothing to store and reports success. WriteBack commits
// every pending change, not just those of this file.
ErrorCode ZmkFileSubsystem::OnStreamFlush(std::uintptr_t user, MemoryFile* file) {
  auto* self = reinterpret_cast<ZmkFileSubsystem*>(user);
  const OpenStreamRecord* record = self->FindRecord(file);
  const std::int32_t index = record ? self->IndexOfId(record->entry) : -1;
  if (index < 0) return err::kOk;
  const ErrorCode e = self->StoreStream(file, index);
  if (e != err::kOk) return e;
  return self->changes_ ? self->WriteBack() : err::kOk;
}

void ZmkFileSubsystem::DropHooks() {
  if (!openStreams_) return;
  for (std::int32_t i = 0; i < openStreams_->GetCount(); ++i) {
    void* slot = nullptr;
    if (openStreams_->Seek(i, 0) != err::kOk || openStreams_->GetPtrAtCursor(&slot) != err::kOk || !slot) continue;
    if (MemoryFile* hooked = static_cast<OpenStreamRecord*>(slot)->hooked) hooked->SetFlushHook(nullptr, 0);
  }
}

ErrorCode ZmkFileSubsystem::CloseStream(ISeekStream* stream) {
  OpenStreamRecord* record = FindRecord(stream);
  if (!record) return RecordError(err::kForeignStream);
  // The hook goes first, so that a flush while the stream is being closed cannot come back into
  // the subsystem.
  if (record->hooked) record->hooked->SetFlushHook(nullptr, 0);
  const std::int32_t index = IndexOfId(record->entry);
  stream->Seek(0, seek::kStart);
  const ErrorCode stored = index >= 0 ? StoreStream(stream, index) : err::kOk;
  // The stream ends here whatever happened, so its entry is not left open.
  if (FindRecord(stream)) openStreams_->RemoveAtCursor();
  // This gives back the reference that OpenStream handed to the caller, who must not use the
  // stream after the call, even when an error is returned.
  stream->Release();
  if (stored == err::kWriteFailed) return stored;
  if (stored != err::kOk) return RecordError(stored);
  return Flush();
}

// ---- IFsFileOps --------------------------------------------------------------

ErrorCode ZmkFileSubsystem::Flush() {
  if (changes_ == 0) return RecordError(err::kOk);
  return RecordError(WriteBack());
}

// Tells whether a range touches bytes the library on disk still needs: its directory block with
// trailer, or a file it lists. Ranges are half-open, so against a block at 1000-1300 a range
// 1300-1400 is free and 1299-1400 is not. Before the first commit both block limits are 0 and
// nothing matches.
bool ZmkFileSubsystem::Committed(std::int64_t from, std::int64_t to) const {
  if (from >= to) return false;
  if (from < committedEnd_ && to > committedDir_) return true;
  return std::any_of(committedFiles_.begin(), committedFiles_.end(),
                     [from, to](const auto& range) { return from < range.second && to > range.first; });
}

// Takes a picture of what the header on disk now refers to. It may be called only after PutBlock
// has succeeded; earlier, it would release bytes that the old directory still uses.
void ZmkFileSubsystem::NoteCommitted(std::int32_t directoryAt, std::int32_t end) {
  committedDir_ = directoryAt;
  committedEnd_ = end;
  committedFiles_.clear();
  for (const LibraryEntry& e : entries_)
    if (e.type == zmk::kTypeFile && e.size > 0) committedFiles_.emplace_back(e.offset, e.offset + e.size);
}

// Cuts off whatever lies past the committed end, such as a half-written file or a staged block.
// The result of SetSize can be ignored because DoOpen goes by the length in the header and not by
// the size of the stream. Before the first commit there is no end to cut to.
void ZmkFileSubsystem::Discard() {
  if (committedEnd_ <= 0 || library_->GetSize() <= committedEnd_) return;
  Quietly([this] { library_->SetSize(committedEnd_); });
}

// Writes a finished block with its trailer at the given offset and then makes the header point to
// its end. A block of 300 bytes at 1000 gives a header length of 1300. The caller must make sure
// that the target holds nothing committed, because the old directory stays in force until the
// header is written.
ErrorCode ZmkFileSubsystem::PutBlock(std::int32_t at, ISeekStream* block) {
  const std::int32_t length = block->GetSize();
  if (static_cast<std::int64_t>(at) + length > kMaxBytes) return err::kSystem;
  auto ds = Make<DataStream>();
  if (!ds) return err::kOutOfMemory;
  ErrorCode e = library_->GetSize() < at ? library_->SetSize(at) : err::kOk;
  if (e == err::kOk) e = library_->Seek(at, seek::kStart);
  if (e == err::kOk) e = block->Seek(0, seek::kStart);
  if (e == err::kOk) e = CopyStream(library_, block, length);
  // The block is flushed before the header changes, so a failure up to this point leaves the old
  // header with the old block.
  if (e == err::kOk) e = library_->Flush();
  if (e != err::kOk) return err::kSystem;
  // Only now does the header name the new end.
  ds->Attach(library_, 0);
  ds->SetModeFromHeader(zmk::kFormatWord);
  LibraryHeader header{{kVersion100, zmk::kFormatWord, at + length, 0, kClsidZmkFileSubsystem}};
  e = ds->Seek(0, seek::kStart);
  if (e == err::kOk) e = ds->WriteStruct(&header, kHeaderLayout);
  if (e == err::kOk) e = ds->GetStatusError();
  if (e == err::kOk) e = ds->Flush();
  ds->Detach();
  return e == err::kOk ? err::kOk : err::kSystem;
}

// Makes room for size bytes at the given offset when the committed block is there. With the block
// at 1000-1300 and 500 bytes to append at 1000, it is copied to 1500-1800 and the header names
// 1800. It can move unchanged because its trailer holds a length and a CRC, not a position.
// Callers have already checked that the sum fits in 32 bits.
ErrorCode ZmkFileSubsystem::ClearForAppend(std::int32_t at, std::int32_t size) {
  if (!Committed(at, static_cast<std::int64_t>(at) + size)) return err::kOk;
  // The committed block and trailer move, unchanged, past the new bytes.
  const std::int32_t length = committedEnd_ - committedDir_;
  const std::int32_t to = std::max(committedEnd_, at + size);
  auto old = Make<MemoryFile>();
  ErrorCode e = old ? old->Create() : err::kOutOfMemory;
  if (e == err::kOk) e = library_->Seek(committedDir_, seek::kStart);
  if (e == err::kOk) e = CopyStream(old.Get(), library_, length);
  if (e == err::kOk) e = PutBlock(to, old.Get());
  if (e != err::kOk) {
    Discard();
    return err::kWriteFailed;
  }
  // The same directory now sits elsewhere, so the committed file ranges stay as they are.
  committedDir_ = to;
  committedEnd_ = to + length;
  return err::kOk;
}

// Builds the new directory in memory, in the order header, entries, names, length and CRC, and
// commits it at dataEnd_. changes_ is cleared only at the end, so after a failure the changes are
// still pending and a later flush tries again.
ErrorCode ZmkFileSubsystem::WriteBack() {
  if (!library_ || !names_) return err::kNotOpen;
  QvPtr<IStringTablePersist> persist = QueryAs<IStringTablePersist>(names_);
  auto block = Make<MemoryFile>();
  auto ds = Make<DataStream>();
  if (!persist || !block || !ds) return err::kOutOfMemory;
  block->Create();
  ds->Attach(block.Get(), 0);
  ds->SetModeFromHeader(zmk::kFormatWord);
  // Zero marks a library being created, whose data starts right behind the header.
  if (dataEnd_ == 0) dataEnd_ = ds->LayoutSize(kHeaderLayout, 1);
  DirectoryHeader header{kDirVersion,   reserved_, dataCheckLength_, dataCheck_, kDirVersion,
                         static_cast<std::int32_t>(entries_.size()), rootId_};
  ErrorCode e = ds->WriteStruct(&header, kDirHeaderLayout);
  if (e == err::kOk && !entries_.empty())
    e = ds->WriteStructArray(entries_.data(), static_cast<std::int32_t>(entries_.size()), kEntryLayout);
  if (e == err::kOk) e = ds->GetStatusError();
  ds->Detach();
  // The table is saved into a stream of its own: its saved form starts at
  // the stream's beginning.
  auto names = Make<MemoryFile>();
  if (!names) return err::kOutOfMemory;
  names->Create();
  if (e == err::kOk) e = persist->Save(names.Get());
  if (e == err::kOk) e = names->Seek(0, seek::kStart);
  if (e == err::kOk) e = block->Seek(0, seek::kEnd);
  // The length 0 copies the names stream to its end.
  if (e == err::kOk) e = CopyStream(block.Get(), names.Get(), 0);
  if (e != err::kOk) return err::kSystem;
  // The length is taken before the trailer is added: it counts the block alone, and the CRC covers
  // these same bytes.
  const std::int32_t d = block->GetSize();
  block->Seek(0, seek::kStart);
  const std::uint32_t crc = crc_->CrcStream(block.Get(), static_cast<std::uint32_t>(d), 0);
  ds->Attach(block.Get(), 0);
  ds->SetModeFromHeader(zmk::kFormatWord);
  e = ds->Seek(0, seek::kEnd);
  if (e == err::kOk) e = ds->WriteU32(static_cast<std::uint32_t>(d));
  if (e == err::kOk) e = ds->WriteU32(crc);
  if (e == err::kOk) e = ds->GetStatusError();
  ds->Detach();
  if (e != err::kOk) return err::kSystem;
  const std::int64_t end = static_cast<std::int64_t>(dataEnd_) + d + zmk::kTrailerSize;
  if (end > kMaxBytes) return err::kSystem;

  // Suppose the committed block is at 1000-1300 and the new one needs 1000-1340. It is first
  // written at 1340-1680 and the header names 1680. Then it is written at 1000 and the header
  // names 1340, and Discard cuts the rest. At each step the header points to a complete block.
  if (Committed(dataEnd_, end)) {
    // Its place still holds the committed block: the new one is committed
    // past everything first, then written again where it belongs.
    const std::int32_t staged = static_cast<std::int32_t>(std::max<std::int64_t>(committedEnd_, end));
    e = PutBlock(staged, block.Get());
    if (e != err::kOk) {
      Discard();
      return e;
    }
    // From here the staged block is the valid one, so if the second write fails, Discard cuts
    // behind it and not at the old end.
    NoteCommitted(staged, staged + d + zmk::kTrailerSize);
  }
  e = PutBlock(dataEnd_, block.Get());
  if (e != err::kOk) {
    Discard();
    return e;
  }
  NoteCommitted(dataEnd_, static_cast<std::int32_t>(end));
  changes_ = 0;
  Discard();
  return err::kOk;
}

// The name is handled first because it is the one part that can fail; the other fields follow only
// after it has succeeded. The change stays in memory until the next flush.
ErrorCode ZmkFileSubsystem::SetInfo(const char16_t* name, const EntryInfo* info) {
  if (!name || !info) return RecordError(err::kInvalidArg);
  const std::int32_t index = FindChild(currentDir_, name);
  if (index < 0) return RecordError(err::kFileNotFound);
  if (!Writable()) return RecordError(err::kAccessDenied);
  LibraryEntry& entry = entries_[static_cast<std::size_t>(index)];
  if (info->changeMask & changemask::kName) {
    if (!ValidName(info->name)) return RecordError(err::kInvalidArg);
    const std::int32_t other = FindChild(currentDir_, info->name);
    // Finding the entry itself is no clash, which allows a change of case such as "readme" to
    // "README".
    if (other >= 0 && other != index) return RecordError(err::kAlreadyExists);
    const ErrorCode e = names_->Set(entry.id, info->name);
    if (e != err::kOk) return RecordError(e);
  }
  if (info->changeMask & changemask::kAttributes) entry.attributes = info->attributes;
  if (info->changeMask & changemask::kCreated) entry.created = info->created;
  if (info->changeMask & changemask::kAccessed) entry.accessed = info->accessed;
  if (info->changeMask & changemask::kModified) entry.modified = info->modified;
  ++changes_;
  return RecordError(err::kOk);
}

ErrorCode ZmkFileSubsystem::MakeDir(const char16_t* name) {
  if (!name) return RecordError(err::kInvalidArg);
  if (!Writable()) return RecordError(err::kAccessDenied);
  // An empty entry array means that no library is open, since even a new library has its root
  // entry.
  if (!ValidName(name) || entries_.empty()) return RecordError(err::kInvalidArg);
  if (FindChild(currentDir_, name) >= 0) return RecordError(err::kAlreadyExists);
  if (AppendEntry(currentDir_, name, zmk::kTypeDirectory) < 0) return RecordError(err::kOutOfMemory);
  ++changes_;
  return RecordError(err::kOk);
}

ErrorCode ZmkFileSubsystem::RemoveDir(const char16_t* path) {
  if (!path) return RecordError(err::kInvalidArg);
  if (!Writable()) return RecordError(err::kAccessDenied);
  IPathService* paths = Services().paths;
  if (!paths) return RecordError(err::kCoreObject);
  char16_t name[kEntryNameChars];
  char16_t directory[kEntryDirChars];
  ErrorCode e = paths->Split(path, name, kEntryNameChars, directory, kEntryDirChars);
  if (e != err::kOk) return RecordError(e);
  std::int32_t parent = 0;
  e = ResolveDir(directory, currentDir_, &parent);
  if (e != err::kOk) return RecordError(e);
  const std::int32_t index = FindChild(parent, name);
  if (index < 0) return RecordError(err::kFileNotFound);
  const LibraryEntry& entry = entries_[static_cast<std::size_t>(index)];
  if (entry.type != zmk::kTypeDirectory) return RecordError(err::kWrongKind);
  // Entries refer to their parent by id, so removing a directory with children would leave them
  // pointing at nothing, and CheckEntries would reject the library at the next open.
  if (HasChildren(entry.id)) return RecordError(err::kDirNotEmpty);
  // This has to happen before RemoveEntry, because the entry reference is no longer valid after
  // it.
  if (entry.id == currentDir_) currentDir_ = rootId_;
  RemoveEntry(index);
  ++changes_;
  return RecordError(err::kOk);
}

ErrorCode ZmkFileSubsystem::RenameDir(const char16_t* path, const char16_t* newPath) {
  if (!path || !newPath) return RecordError(err::kInvalidArg);
  if (!Writable()) return RecordError(err::kAccessDenied);
  std::int32_t moved = 0, target = 0;
  char16_t newName[kEntryNameChars];
  ErrorCode e = ResolveDir(path, rootId_, &moved);
  if (e != err::kOk) return RecordError(e);
  // The root has no directory above it in which it could take a new name.
  if (moved == rootId_) return RecordError(err::kInvalidArg);
  // Like a file: the directory takes the new path's name in its directory.
  e = ResolveFilePath(newPath, &target, newName, kEntryNameChars);
  if (e == err::kInvalidArg) return RecordError(e);
  if (e != err::kOk) return RecordError(err::kWrongKind);
  // Walking up from the target must not meet the moved directory; the walk
  // is bounded so a damaged parent chain cannot loop.
  std::int32_t up = target;
  // Moving "a" to "a/b/c" is refused this way: the target is b, its parent is a, and that is the
  // directory being moved. Otherwise a and b would hang below each other, out of reach of the
  // root.
  for (std::size_t steps = 0; up != 0 && steps <= entries_.size(); ++steps) {
    if (up == moved) return RecordError(err::kInvalidArg);
    const std::int32_t at = IndexOfId(up);
    up = at < 0 ? 0 : entries_[static_cast<std::size_t>(at)].parent;
  }
  const std::int32_t index = IndexOfId(moved);
  const std::int32_t clash = FindChild(target, newName);
  if (clash >= 0 && clash != index) return RecordError(err::kExists);
  e = names_->Set(moved, newName);
  if (e != err::kOk) return RecordError(e);
  // Only the name and the parent change. Everything below the directory refers to its id and moves
  // along without being touched.
  entries_[static_cast<std::size_t>(index)].parent = target;
  ++changes_;
  return RecordError(err::kOk);
}

// Appends the rest of a source, from its present position, as a new file at dataEnd_; gaps left by
// deleted files are not searched here. It returns errors without recording them, which is left to
// the callers.
ErrorCode ZmkFileSubsystem::AddFile(const char16_t* name, IReadStream* source, std::int32_t flags) {
  if (!name || !source) return err::kInvalidArg;
  if (!ValidName(name) || !library_ || entries_.empty()) return err::kInvalidArg;
  if (FindChild(currentDir_, name) >= 0) {
    if (!(flags & 1)) return err::kAlreadyExists;
    const ErrorCode e = DoDelete(name);
    if (e != err::kOk) return e;
  }
  if (!Writable()) return err::kAccessDenied;
  const std::int32_t size = source->GetRemaining();
  if (size < 0) return err::kInvalidArg;
  if (dataEnd_ == 0) dataEnd_ = dataStart_;
  if (static_cast<std::int64_t>(dataEnd_) + size > kMaxBytes - zmk::kTrailerSize) return err::kWriteFailed;
  if (size > 0) {
    // The committed block is moved before the entry is added, so a failure here leaves the entry
    // table as it was.
    const ErrorCode cleared = ClearForAppend(dataEnd_, size);
    if (cleared != err::kOk) return cleared;
  }
  const std::int32_t index = AppendEntry(currentDir_, name, zmk::kTypeFile);
  if (index < 0) return err::kOutOfMemory;
  ++changes_;
  LibraryEntry& entry = entries_[static_cast<std::size_t>(index)];
  entry.size = size;
  entry.offset = dataEnd_;
  // Times are taken over only from a source that can seek; for other sources they stay 0. A time
  // the source reports as 0 is replaced by the present one.
  if (QvPtr<ISeekStream> seekable = QueryAs<ISeekStream>(source)) {
    const TimeValue now = Now();
    entry.created = seekable->GetCreationTime();
    entry.accessed = seekable->GetAccessTime();
    entry.modified = seekable->GetWriteTime();
    for (TimeValue* t : {&entry.created, &entry.accessed, &entry.modified})
      if (*t == 0) *t = now;
  }
  ErrorCode e = library_->Seek(dataEnd_, seek::kStart);
  if (e == err::kOk && size > 0) e = CopyStream(library_, source, size);
  if (e != err::kOk) {
    // No entry may claim bytes that were never written.
    RemoveEntry(index);
    Discard();
    return e;
  }
  // dataEnd_ moves only after the bytes are written, so a failed copy leaves the next append at
  // the same place.
  dataEnd_ += size;
  return err::kOk;
}

ErrorCode ZmkFileSubsystem::WriteFromStream(const char16_t* name, IReadStream* source, std::int32_t flags) {
  return RecordError(AddFile(name, source, flags));
}

// Removes just the entry. The file's bytes remain, and its committed range stays blocked until the
// next commit, so the library on disk is readable up to then. An open stream blocks the deletion,
// because it still refers to the entry by id.
ErrorCode ZmkFileSubsystem::DoDelete(const char16_t* name) {
  if (!Writable()) return err::kAccessDenied;
  const std::int32_t index = FindChild(currentDir_, name);
  if (index < 0 || entries_[static_cast<std::size_t>(index)].type != zmk::kTypeFile) return err::kFileNotFound;
  if (HasOpenStream(entries_[static_cast<std::size_t>(index)].id)) return err::kAccessDenied;
  RemoveEntry(index);
  ++changes_;
  return err::kOk;
}

ErrorCode ZmkFileSubsystem::DeleteFile(const char16_t* name) {
  if (!name) return RecordError(err::kInvalidArg);
  return RecordError(DoDelete(name));
}

ErrorCode ZmkFileSubsystem::MoveFile(const char16_t* path, const char16_t* newPath) {
  if (!path || !newPath) return RecordError(err::kInvalidArg);
  if (!Writable()) return RecordError(err::kAccessDenied);
  std::int32_t fromDir = 0, toDir = 0;
  char16_t fromName[kEntryNameChars], toName[kEntryNameChars];
  ErrorCode e = ResolveFilePath(path, &fromDir, fromName, kEntryNameChars);
  if (e != err::kOk) return RecordError(e == err::kInvalidArg ? e : err::kFileNotFound);
  const std::int32_t index = FindChild(fromDir, fromName);
  if (index < 0 || entries_[static_cast<std::size_t>(index)].type != zmk::kTypeFile)
    return RecordError(err::kFileNotFound);
  e = ResolveFilePath(newPath, &toDir, toName, kEntryNameChars);
  if (e == err::kInvalidArg) return RecordError(e);
  if (e != err::kOk) return RecordError(err::kWrongKind);
  // A clash with the file itself is allowed, so a file can be renamed to another case of its own
  // name.
  const std::int32_t clash = FindChild(toDir, toName);
  if (clash >= 0 && clash != index) return RecordError(err::kExists);
  LibraryEntry& entry = entries_[static_cast<std::size_t>(index)];
  if (HasOpenStream(entry.id)) return RecordError(err::kAccessDenied);
  e = names_->Set(entry.id, toName);
  if (e != err::kOk) return RecordError(e);
  // The file's bytes stay where they are; only the name and the parent id change.
  entry.parent = toDir;
  ++changes_;
  return RecordError(err::kOk);
}

// ---- IFsLibraryCreate / IFsLibrary ------------------------------------------

ErrorCode ZmkFileSubsystem::Create(ISeekStream* stream, const char16_t*) {
  if (!stream) return RecordError(err::kInvalidArg);
  if (library_) return RecordError(err::kLibraryBusy);
  if (!names_) return RecordError(err::kOutOfMemory);
  ErrorCode e = stream->SetSize(0);
  if (e != err::kOk) return RecordError(err::kSystem);
  names_->Clear();
  entries_.clear();
  dataCheckLength_ = 0;
  dataCheck_ = 0;
  reserved_ = 0;
  const std::int32_t root = AppendEntry(0, zmk::kRootName, zmk::kTypeRoot);
  if (root < 0) return RecordError(err::kOutOfMemory);
  rootId_ = currentDir_ = entries_[static_cast<std::size_t>(root)].id;
  // Zero makes WriteBack place the first block right behind the header, and clearing the committed
  // ranges stops it from protecting a library that no longer exists.
  dataEnd_ = 0;
  committedDir_ = committedEnd_ = 0;
  committedFiles_.clear();
  // The stream is borrowed for WriteBack without AddRef. library_ must be null again before Close,
  // which would otherwise release a reference that was never taken.
  library_ = stream;
  ++changes_;
  e = WriteBack();
  library_ = nullptr;
  changes_ = 0;
  Quietly([this] { Close(); });
  return RecordError(e);
}

// Reads just the header, so a match says the format is right and not that the library is intact;
// DoOpen checks that. The stream is set back to its start afterwards.
ErrorCode ZmkFileSubsystem::Probe(ISeekStream* stream) {
  if (!stream) return RecordError(err::kInvalidArg);
  auto ds = Make<DataStream>();
  if (!ds) return RecordError(err::kOutOfMemory);
  stream->Seek(0, seek::kStart);
  ds->Attach(stream, 0);
  ClassId id = 0;
  std::int32_t version = 0, value = 0;
  std::uint32_t format = 0;
  ErrorCode e = ds->ReadStreamHeader(0, &id, &version, &value, &format);
  ds->Detach();
  stream->Seek(0, seek::kStart);
  if (e == err::kOk && (version > static_cast<std::int32_t>(kVersion100) || id != kClsidZmkFileSubsystem))
    e = err::kNotThisFormat;
  return RecordError(e);
}

ErrorCode ZmkFileSubsystem::Open(ISeekStream* stream) {
  if (!stream) return RecordError(err::kInvalidArg);
  if (library_) return RecordError(err::kInUse);
  const ErrorCode e = DoOpen(stream);
  if (e != err::kOk) {
    // DoOpen may stop halfway with the stream referenced and some tables filled. Close undoes
    // both, quietly, so that the error reported is the one from DoOpen.
    Quietly([this] { Close(); });
    return RecordError(e);
  }
  return RecordError(err::kOk);
}

// Works from the end of the library to its start: header, trailer, directory block, names, then
// the entries against both. It goes by the length in the header, and members it has set are left
// for Open to clean up on failure.
ErrorCode ZmkFileSubsystem::DoOpen(ISeekStream* stream) {
  auto ds = Make<DataStream>();
  auto block = Make<MemoryFile>();
  if (!ds || !block || !names_ || !crc_) return err::kOutOfMemory;
  QvPtr<IStringTablePersist> persist = QueryAs<IStringTablePersist>(names_);
  if (!persist) return err::kNoInterface;
  block->Create();
  stream->Seek(0, seek::kStart);
  ds->Attach(stream, 0);
  LibraryHeader header{{kVersion100, 0, 0, 0, 0}};
  if (ds->ReadStruct(&header, kHeaderLayout) != err::kOk) return err::kNotThisFormat;
  dataStart_ = ds->Tell();
  const std::uint32_t format = ds->GetHeaderWord();
  ds->Detach();
  if (header.fields.type != kClsidZmkFileSubsystem) return err::kNotThisFormat;
  ErrorCode e = storage::CheckAccess(stream->GetMode(), mode_);
  if (e != err::kOk) return e;
  // Bytes past the header's size are not part of the library.
  const std::int32_t size = header.fields.value;
  if (stream->GetSize() < size) return err::kTruncated;
  if (size < dataStart_ + zmk::kTrailerSize) return err::kDamaged;
  stream->AddRef();
  library_ = stream;
  // This comes before the remaining checks because Close flushes when changes are pending, and
  // cleaning up after a failed open must not write to the stream.
  changes_ = 0;

  ds->Attach(stream, 0);
  ds->SetModeFromHeader(format);
  ds->Seek(size - zmk::kTrailerSize, seek::kStart);
  const std::uint32_t d = ds->ReadU32();
  const std::uint32_t storedCrc = ds->ReadU32();
  e = ds->GetStatusError();
  ds->Detach();
  if (e != err::kOk) return err::kSystem;
  // The block must hold at least its own header and must fit between the file header and the
  // trailer. The subtraction cannot go negative, as the size was checked above, so the conversion
  // to unsigned keeps its value.
  if (d < static_cast<std::uint32_t>(zmk::kDirHeaderSize) ||
      d > static_cast<std::uint32_t>(size - zmk::kTrailerSize - dataStart_))
    return err::kDamaged;
  const std::int32_t blockSize = static_cast<std::int32_t>(d);
  dataEnd_ = size - blockSize - zmk::kTrailerSize;
  if (stream->Seek(dataEnd_, seek::kStart) != err::kOk || CopyStream(block.Get(), stream, blockSize) != err::kOk ||
      block->GetSize() != blockSize)
    return err::kSystem;
  block->Seek(0, seek::kStart);
  // The CRC is checked before any field of the block is interpreted.
  if (crc_->CrcStream(block.Get(), d, 0) != storedCrc) return err::kDamaged;

  block->Seek(0, seek::kStart);
  ds->Attach(block.Get(), 0);
  ds->SetModeFromHeader(format);
  DirectoryHeader dir{};
  dir.version = kDirVersion;  // the newest version this reader takes
  e = ds->ReadStruct(&dir, kDirHeaderLayout);
  if (e != err::kOk) {
    ds->Detach();
    return err::kSystem;
  }
  if (dir.version > kDirVersion || dir.entryVersion > kDirVersion) {
    ds->Detach();
    return err::kBadVersion;
  }
  // The count is limited by dividing the space available, so the multiplication that finds the
  // names further down cannot overflow and the array is not sized beyond the block.
  if (dir.count < 0 || dir.count > (blockSize - zmk::kDirHeaderSize) / zmk::kEntrySize || dir.dataCheckLength < 0 ||
      dir.dataCheckLength > dataEnd_ - dataStart_) {
    ds->Detach();
    return err::kDamaged;
  }
  dataCheckLength_ = dir.dataCheckLength;
  dataCheck_ = dir.dataCheck;
  rootId_ = currentDir_ = dir.rootId;
  entries_.assign(static_cast<std::size_t>(dir.count), LibraryEntry{});
  if (dir.count > 0) e = ds->ReadStructArray(entries_.data(), dir.count, kEntryLayout, 0);
  ds->Detach();
  if (e != err::kOk) return e;
  const std::int32_t namesAt = zmk::kDirHeaderSize + dir.count * zmk::kEntrySize;
  auto names = Make<MemoryFile>();
  if (!names) return err::kOutOfMemory;
  names->Create();
  if (block->Seek(namesAt, seek::kStart) != err::kOk ||
      (blockSize > namesAt && CopyStream(names.Get(), block.Get(), blockSize - namesAt) != err::kOk))
    return err::kSystem;
  names->Seek(0, seek::kStart);
  e = persist->Load(names.Get());
  if (e != err::kOk) return err::kDamaged;
  // Runs after both tables are loaded, because each entry is checked against the names as well as
  // the other entries.
  e = CheckEntries(size);
  if (e != err::kOk) return e;
  if (dataCheckLength_ != 0) {
    stream->Seek(dataStart_, seek::kStart);
    if (crc_->CrcStream(stream, static_cast<std::uint32_t>(dataCheckLength_), 0) != dataCheck_) return err::kDamaged;
  }
  // The library just read is by definition the committed one, so later writes keep off its files
  // and its block.
  NoteCommitted(dataEnd_, size);
  return err::kOk;
}

// Every id, parent and byte range must make sense before anything uses it.
ErrorCode ZmkFileSubsystem::CheckEntries(std::int32_t) {
  const std::int32_t slots = names_->Count();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const LibraryEntry& e = entries_[i];
    // IndexOfId returns the first match, which exposes duplicates: with ids 1, 2, 2 the entry at
    // index 2 finds index 1 and is rejected. Each id must also have a name in the table.
    if (e.id <= 0 || e.id >= slots || !names_->Get(e.id) || IndexOfId(e.id) != static_cast<std::int32_t>(i))
      return err::kDamaged;
    if (e.type > zmk::kTypeDirectory) return err::kDamaged;
    if (e.type == zmk::kTypeFile) {
      // The sum is made in 64 bits so that a large offset and size cannot wrap around to a small
      // end. An empty file may have an offset before the data, as StoreStream writes 0.
      if (e.size < 0 || (e.size > 0 && e.offset < dataStart_) ||
          static_cast<std::int64_t>(e.offset) + e.size > dataEnd_)
        return err::kDamaged;
    }
    // A parent of 0 means none, as Create gives the root. Any other parent must exist and must not
    // be a file.
    if (e.parent != 0) {
      const std::int32_t p = IndexOfId(e.parent);
      if (p < 0 || entries_[static_cast<std::size_t>(p)].type == zmk::kTypeFile) return err::kDamaged;
    }
  }
  const std::int32_t root = IndexOfId(rootId_);
  if (root < 0 || entries_[static_cast<std::size_t>(root)].type == zmk::kTypeFile) return err::kDamaged;
  return err::kOk;
}

// Commits pending changes, then lets go of the stream and clears the tables for the next Open or
// Create. With streams still open it stops after the flush and leaves the library usable, so the
// caller can close them and try again. If the flush fails, the library is closed all the same and
// the error is returned.
ErrorCode ZmkFileSubsystem::Close() {
  // Changes that cannot be written are lost with the closing: say so.
  ErrorCode flushed = err::kOk;
  if (library_) {
    flushed = Flush();
    if (openStreams_ && openStreams_->GetCount() > 0) return RecordError(err::kAccessDenied);
    // Matches the AddRef in DoOpen.
    library_->Release();
    library_ = nullptr;
  }
  entries_.clear();
  if (names_) names_->Clear();
  dataEnd_ = 0;
  dataCheckLength_ = 0;
  dataCheck_ = 0;
  rootId_ = currentDir_ = 0;
  changes_ = 0;
  committedDir_ = committedEnd_ = 0;
  committedFiles_.clear();
  return RecordError(flushed);
}

void CreateZmkFileSubsystem(IComponentInfo** out) { *out = NewObject<ZmkFileSubsystem>(); }

}  // namespace qv
