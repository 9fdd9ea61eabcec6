/*
 * Collects directory entries in an array, with their texts kept as ids in a string table, and then
 * hands them out in order through one cursor. Init has to succeed before Add, which appends
 * without touching the cursor. NextName and NextInfo share that cursor and advance it, and
 * StepBack takes back one advance.
 */
#include "Core/fs/DirListing.h"

#include "Core/interfaces/IDynamicArray.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/IStringTable.h"
#include "Core/interfaces/ServicePointers.h"

namespace qv {

ErrorCode DirListing::Init() {
  IQvKernel* kernel = Services().kernel;
  if (!kernel) return err::kNotAttached;
  ErrorCode e = kernel->CreateInstance(texts_.OutVoid(), kIidStringTable, kIidStringTable);
  if (e == err::kOk) e = kernel->CreateInstance(entries_.OutVoid(), kClsDynamicArray, kIidDynamicArray);
  if (e == err::kOk) e = entries_->Init(sizeof(ListEntry), 0, 0);
  return e;
}

// Null and empty texts both become id 0, which Text() turns back into "".
std::int32_t DirListing::AddText(const char16_t* text) { return text && *text ? texts_->Add(text) : 0; }

ErrorCode DirListing::Add(const EntryInfo& info, std::int32_t directory) {
  // The entry pointer stays usable while AddText runs, since the texts go into a different
  // container.
  auto* entry = static_cast<ListEntry*>(entries_->Add());
  if (!entry) return err::kOutOfMemory;
  entry->type = info.type;
  entry->flags = info.flags;
  entry->attributes = info.attributes;
  entry->size = info.size;
  entry->created = info.created;
  entry->accessed = info.accessed;
  entry->modified = info.modified;
  entry->name = AddText(info.name);
  // Unlike the other texts, the directory arrives as an id, so the entries of one directory can
  // share it.
  entry->directory = directory;
  entry->linkTarget = AddText(info.linkTarget);
  entry->extra = (info.extra && info.extraChars > 0) ? AddText(info.extra) : 0;
  return err::kOk;
}

const char16_t* DirListing::Text(std::int32_t id) {
  const char16_t* t = id > 0 ? texts_->Get(id) : nullptr;
  return t ? t : u"";
}

ListEntry* DirListing::At(std::int32_t index) { return static_cast<ListEntry*>(entries_->At(index)); }

ErrorCode DirListing::NextName(char16_t* name, std::int32_t nameChars, char16_t* directory, std::int32_t dirChars) {
  if (cursor_ >= GetCount()) {
    if (name && nameChars > 0) name[0] = 0;
    if (directory && dirChars > 0) directory[0] = 0;
    return RecordError(err::kEndOfData);
  }
  // The cursor moves before the copies, so an entry whose text could not be copied counts as read;
  // to retry it, call StepBack first.
  const ListEntry* entry = At(cursor_++);
  ErrorCode e = err::kOk;
  if (name) e = BoundedCopy(name, nameChars, Text(entry->name));
  if (directory) {
    ErrorCode d = BoundedCopy(directory, dirChars, Text(entry->directory));
    if (e == err::kOk) e = d;
  }
  return RecordError(e);
}

ErrorCode DirListing::NextInfo(EntryInfo* info) {
  if (!info) return RecordError(err::kInvalidArg);
  if (!VersionSupported(info->version)) return RecordError(err::kBadVersion);
  // At the end the caller's structure is still filled, with zeros and empty texts, so nothing from
  // the previous entry remains in those fields.
  const bool end = cursor_ >= GetCount();
  const ListEntry* entry = end ? nullptr : At(cursor_++);
  info->type = end ? 0 : entry->type;
  info->flags = end ? 0 : entry->flags;
  info->attributes = end ? 0 : entry->attributes;
  info->size = end ? 0 : entry->size;
  info->created = end ? 0 : entry->created;
  info->accessed = end ? 0 : entry->accessed;
  info->modified = end ? 0 : entry->modified;
  BoundedCopy(info->name, kEntryNameChars, end ? u"" : Text(entry->name));
  BoundedCopy(info->directory, kEntryDirChars, end ? u"" : Text(entry->directory));
  BoundedCopy(info->linkTarget, kEntryLinkChars, end ? u"" : Text(entry->linkTarget));
  if (info->extra && info->extraChars > 0) BoundedCopy(info->extra, info->extraChars, end ? u"" : Text(entry->extra));
  return RecordError(end ? err::kEndOfData : err::kOk);
}

ErrorCode DirListing::StepBack() {
  // Reading past the end leaves the cursor at the count, so one step back from there makes the
  // last entry the next one.
  if (cursor_ == 0) return RecordError(err::kAtFirstEntry);
  --cursor_;
  return RecordError(err::kOk);
}

// Before Init there is no array; a count of 0 keeps the readers from reaching At().
std::int32_t DirListing::GetCount() { return entries_ ? entries_->Count() : 0; }

std::int32_t DirListing::GetPosition() { return cursor_; }

ErrorCode DirListing::CheckIndex(std::int32_t index) {
  return RecordError(index >= 0 && index < GetCount() ? err::kOk : err::kOutOfRange);
}

}  // namespace qv
