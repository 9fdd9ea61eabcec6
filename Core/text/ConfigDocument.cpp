/*
 * Reads and edits a configuration text of [section] headers and key=item,item lines directly in
 * one UTF-16 buffer; no parsed copy is kept, so lookups walk the text each time. Create,
 * AttachBuffer, Open or OpenFile put the document in use, SelectSection then sets section_, and
 * the value methods work inside that section. section_ and cursor_ are offsets into text_, and
 * edits go through Replace, which does not adjust them. Typed getters convert what GetValue reads,
 * and typed setters hand text to SetValue. Save writes through the codec that a writable Open
 * kept; Close saves, then resets the document for reuse.
 */
#include "Core/text/ConfigDocument.h"
#include "Core/base/QvObject.h"

#include <cstring>

#include "Core/base/QvHeap.h"
#include "Core/interfaces/IPathService.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/storage/MemoryFile.h"
#include "Core/text/StringService.h"
#include "Core/text/TextCodec.h"

namespace qv {

namespace {

// In UTF-16 units: Reserve adds this step until the text and its terminator fit.
constexpr std::int32_t kGrowStep = 1024;
constexpr std::int32_t kShortChars = 256;
constexpr std::int32_t kFlagValueChars = 512;
constexpr std::int32_t kFlagNameChars = 256;
// Limit on what SetValue puts in front of an item: the padding commas, or for a new key the line
// end, key, equals sign and commas together.
constexpr std::int32_t kPrefixMax = 255;
constexpr std::int32_t kPathChars = 1600;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Text blocks come from the internal heap once it runs, so callers free them
// as any core block (FreeObjectMemory).
char16_t* AllocText(std::int64_t chars) {
  // The upper bound keeps the byte count within 32 bits: 0x3fff0000 units are 0x7ffe0000 bytes.
  if (chars <= 0 || chars > 0x3fff0000) return nullptr;
  const auto bytes = static_cast<std::uint32_t>(chars * 2);
  // Both branches return zeroed memory. The first Replace on an empty document relies on that,
  // since it moves a terminator nobody has written.
  if (!HeapsStarted()) return static_cast<char16_t*>(std::calloc(1, bytes));
  return static_cast<char16_t*>(InternalHeap()->Alloc(bytes, kAllocReallocatable | kAllocZero));
}

char16_t* CopyText(const char16_t* s, std::int32_t n) {
  // n leaves out the terminator. With n of 0 the source is not read, so a document whose text_ is
  // still null yields an empty string.
  char16_t* copy = AllocText(static_cast<std::int64_t>(n) + 1);
  if (!copy) return nullptr;
  if (n > 0) std::memcpy(copy, s, static_cast<std::size_t>(n) * 2);
  copy[n] = 0;
  return copy;
}

// A value that would not read back bare is quoted, its quotation marks doubled.
std::u16string ItemText(const char16_t* text) {
  // For example a"b is stored as "a""b". An empty text stays bare, and ReadItem reads it back as
  // an empty item.
  bool quote = false;
  for (const char16_t* p = text; *p; ++p) {
    if (*p == u' ' || *p == u'\t' || *p == u',' || *p == u'"' || *p == u'=') quote = true;
  }
  if (!quote) return text;
  std::u16string out = u"\"";
  for (const char16_t* p = text; *p; ++p) {
    out.push_back(*p);
    if (*p == u'"') out.push_back(u'"');
  }
  out.push_back(u'"');
  return out;
}

// Only the low 16 bits are compared: 0x20100 passes, 0x101 does not.
bool ValidFlagVersion(std::uint32_t version) { return (version & 0xffff) <= 0x100; }

// A key or section name the document can write and find again: one that
// would end its header, split its key line or start a header of its own is
// refused.
bool WritableName(const char16_t* name) {
  // Leading blanks are passed over because the line scans skip them too: a key such as " [x" would
  // be taken for a header.
  const char16_t* p = name;
  while (IsBlank(*p)) ++p;
  if (*p == u'[') return false;
  for (; *p; ++p) {
    if (*p == u']' || *p == u'=' || *p == u'\n' || *p == u'\r') return false;
  }
  return true;
}

// Trims s in place. The returned pointer is into s and lasts only while s lives unchanged.
const char16_t* Trimmed(std::u16string& s) {
  while (!s.empty() && IsBlank(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  s.erase(0, i);
  return s.c_str();
}

}  // namespace

void CreateConfigDocument(IComponentInfo** out) {
  ConfigDocument* doc = NewObject<ConfigDocument>();
  *out = doc ? doc->Descriptor() : nullptr;
}

ConfigDocument::~ConfigDocument() {
  if (Registering()) return;
  // Close runs Save first, so destroying a document can still write to its stream.
  Close();
}

// --- text walking ------------------------------------------------------------

std::int32_t ConfigDocument::SkipBlanks(std::int32_t pos) const {
  while (pos < length_ && IsBlank(text_[pos])) ++pos;
  // At the end of the text this is length_, so callers compare with length_ before they look at
  // the character.
  return pos;
}

// Without a further line end this returns length_, which ends the loops that run while line <
// length_.
std::int32_t ConfigDocument::NextLine(std::int32_t pos) const {
  while (pos < length_ && text_[pos] != u'\n') ++pos;
  return pos < length_ ? pos + 1 : length_;
}

// Finds a header by exact, case-sensitive name, allowing blanks before and inside the brackets.
// header receives the start of its line, body the start of the line after it; either may be null.
bool ConfigDocument::FindSectionAt(const char16_t* name, std::int32_t index, std::int32_t* header,
                                   std::int32_t* body) const {
  const std::int32_t n = TextLength(name);
  for (std::int32_t line = 0; line < length_; line = NextLine(line)) {
    const std::int32_t p = SkipBlanks(line);
    if (p >= length_ || text_[p] != u'[') continue;
    const std::int32_t q = SkipBlanks(p + 1);
    if (q + n > length_ || std::memcmp(text_ + q, name, static_cast<std::size_t>(n) * 2) != 0) continue;
    const std::int32_t r = SkipBlanks(q + n);
    // The bracket must follow the name, or looking for "net" would also accept "[network]".
    if (r >= length_ || text_[r] != u']') continue;
    // Only matching headers count down, so index 1 means the second section of that name.
    if (index-- > 0) continue;
    if (header) *header = line;
    if (body) *body = NextLine(line);
    return true;
  }
  return false;
}

// The start of the next header line, or the end of the text.
std::int32_t ConfigDocument::BodyEnd(std::int32_t body) const {
  // The scan starts on the body line itself: when a header stands there, the body is empty and
  // body is returned.
  for (std::int32_t line = body; line < length_; line = NextLine(line)) {
    const std::int32_t p = SkipBlanks(line);
    if (p < length_ && text_[p] == u'[') return line;
  }
  return length_;
}

// The body without the line end before the next header.
std::int32_t ConfigDocument::BodyTextEnd(std::int32_t body) const {
  const std::int32_t end = BodyEnd(body);
  // For a body "a=1\n" followed by a header this stops behind the 1. In the last section nothing
  // is left out, as no header follows.
  return (end < length_ && end > body && text_[end - 1] == u'\n') ? end - 1 : end;
}

// Reads one item at pos, which callers have already moved past blanks. end is the offset right
// behind it, including a closing quotation mark. On a comma, a line end or the end of the text the
// item is empty.
ConfigDocument::Item ConfigDocument::ReadItem(std::int32_t pos) const {
  Item item;
  if (pos < length_ && text_[pos] == u'"') {
    std::int32_t i = pos + 1;
    for (;;) {
      if (i >= length_) {
        // The text ran out before the closing mark. Callers use closed to tell this from a
        // complete item.
        item.closed = false;
        break;
      }
      if (text_[i] == u'"') {
        // A doubled mark stands for one mark and does not end the item: "a""b" gives a"b.
        if (i + 1 < length_ && text_[i + 1] == u'"') {
          item.value.push_back(u'"');
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      item.value.push_back(text_[i++]);
    }
    item.end = i;
    return item;
  }
  // A bare item ends at the first space, so in k=A | B only A is read; such a value has to be
  // quoted.
  std::int32_t i = pos;
  while (i < length_ && text_[i] != u' ' && text_[i] != u'=' && text_[i] != u',' && text_[i] != u'\n') ++i;
  item.value.assign(text_ + pos, text_ + i);
  item.end = i;
  return item;
}

// Locates item index of key in the selected section. When the key exists but has too few items,
// spot still tells where its list ends and how many commas it has, which SetValue needs to extend
// it. The first line with the key decides; later duplicates are not looked at.
ErrorCode ConfigDocument::FindItem(const char16_t* key, std::int32_t index, ItemSpot* spot) const {
  const std::int32_t n = TextLength(key);
  const std::int32_t end = BodyEnd(section_);
  for (std::int32_t line = section_; line < end; line = NextLine(line)) {
    const std::int32_t p = SkipBlanks(line);
    if (p + n > length_ || std::memcmp(text_ + p, key, static_cast<std::size_t>(n) * 2) != 0) continue;
    std::int32_t q = SkipBlanks(p + n);
    // Rejects keys that merely begin with the wanted one: for "size", the line "sizes=3" has an s
    // here.
    if (q >= length_ || text_[q] != u'=') continue;
    spot->keyFound = true;
    q = SkipBlanks(q + 1);
    for (std::int32_t commas = 0;; ++commas) {
      if (commas == index) {
        spot->itemFound = true;
        spot->at = q;
        return err::kOk;
      }
      const Item item = ReadItem(q);
      // Without a closing mark there is no telling where the next item starts, so the walk cannot
      // go on.
      if (!item.closed) return err::kBufferTooSmall;
      q = SkipBlanks(item.end);
      if (q >= length_ || text_[q] != u',') {
        // For k=a,b and index 4, at is behind b and commas is 1.
        spot->at = q;
        spot->commas = commas;
        return err::kFileNotFound;
      }
      // A list may continue behind a comma on the next line, so line ends are skipped here along
      // with blanks.
      ++q;
      while (q < length_ && (IsBlank(text_[q]) || text_[q] == u'\n')) ++q;
    }
  }
  return err::kFileNotFound;
}

// --- buffer ------------------------------------------------------------------

bool ConfigDocument::Reserve(std::int64_t chars) {
  // capacity_ counts the terminator, chars does not.
  if (chars + 1 <= capacity_) return true;
  // From 0, a request for 1023 units gives a block of 1024, one for 1024 gives 2048, since the
  // terminator needs room as well.
  std::int64_t capacity = capacity_;
  while (capacity <= chars) capacity += kGrowStep;
  char16_t* grown = AllocText(capacity);
  // The old block and its text are still in place when the allocation fails.
  if (!grown) return false;
  if (text_) std::memcpy(grown, text_, static_cast<std::size_t>(length_ + 1) * 2);
  FreeObjectMemory(Module::Core, text_);
  text_ = grown;
  capacity_ = static_cast<std::int32_t>(capacity);
  return true;
}

// Replaces the units in [from, to) by with; equal offsets insert. Offsets behind from are stale
// afterwards, so callers reset or recompute cursor_ and section_. Callers also refuse attached
// buffers beforehand, because Reserve may free and exchange the block.
ErrorCode ConfigDocument::Replace(std::int32_t from, std::int32_t to, const std::u16string& with) {
  const std::int64_t newLength = static_cast<std::int64_t>(length_) - (to - from) + with.size();
  if (!Reserve(newLength)) return err::kOutOfMemory;
  // The tail moves with its terminator, hence the + 1, and must move before the new text is copied
  // over its old place. In "k=1\n", putting 25 in place of 1 moves the line end from offset 3 to
  // 4.
  std::memmove(text_ + from + with.size(), text_ + to, static_cast<std::size_t>(length_ - to + 1) * 2);
  if (!with.empty()) std::memcpy(text_ + from, with.data(), with.size() * 2);
  length_ = static_cast<std::int32_t>(newLength);
  return err::kOk;
}

ErrorCode ConfigDocument::CheckEditable() const {
  if (!held_) return err::kNotAttached;
  // Bit 0 of mode_ permits writing. An attached buffer is refused whatever its mode.
  if (!(mode_ & 1) || attached_) return err::kAccessDenied;
  if (section_ == kNone) return err::kFileNotFound;
  return err::kOk;
}

// --- life ---------------------------------------------------------------------

ErrorCode ConfigDocument::Create(const char16_t* initialText) {
  if (held_) return RecordError(err::kInUse);
  held_ = true;
  mode_ = 1;
  // Without an initial text text_ stays null. That is fine for the walks, which read nothing while
  // length_ is 0.
  if (initialText && *initialText) {
    if (ErrorCode rc = Replace(0, 0, initialText)) {
      Close();
      return RecordError(rc);
    }
    changes_ = 1;
  }
  return RecordError(err::kOk);
}

ErrorCode ConfigDocument::AttachBuffer(char16_t* text, std::uint32_t mode) {
  if (!text) return RecordError(err::kInvalidArg);
  if (held_) return RecordError(err::kInUse);
  // shared_ records that Share succeeded, so that Close gives back exactly that share. Any other
  // buffer stays the caller's and must outlive its use here.
  shared_ = HeapsStarted() && HeapOwns(text) && InternalHeap()->Share(text) > 0;
  text_ = text;
  // Reading needs the text's extent; the block itself is never resized.
  length_ = TextLength(text);
  capacity_ = length_ + 1;
  mode_ = mode;
  held_ = attached_ = true;
  return RecordError(err::kOk);
}

ErrorCode ConfigDocument::Open(ISeekStream* stream, std::uint32_t mode) {
  if (held_) return RecordError(err::kInUse);
  if (!stream) return RecordError(err::kInvalidArg);
  QvPtr<ITextCodec> codec = QvPtr<ITextCodec>::Adopt(NewObject<TextCodec>());
  if (!codec) return RecordError(err::kOutOfMemory);
  ErrorCode rc = codec->Attach(stream, 0, nullptr);
  char16_t* text = nullptr;
  std::int32_t chars = 0;
  if (!rc) rc = codec->ReadAllUtf16(&text, &chars);
  // No member has been set up to here, so a failed Open leaves the document free for another try.
  if (rc) {
    if (text) FreeObjectMemory(Module::Core, text);
    return RecordError(rc);
  }
  // The document takes over the block the codec returned and frees it in Close.
  text_ = text;
  length_ = chars;
  capacity_ = chars + 1;
  // GetPath later resolves relative values against the directory of this name.
  stream->GetName(sourceName_, kSourceNameChars, &sourceKind_);
  mode_ = mode;
  held_ = true;
  // Only a writable document keeps the codec; without one Save has nothing to write to and returns
  // kOk.
  if (mode & 1) codec_ = codec;
  return RecordError(err::kOk);
}

ErrorCode ConfigDocument::OpenFile(const char16_t* path, std::uint32_t mode) {
  // Tested here as well as in Open, so that a document in use does not open the file first.
  if (held_) return RecordError(err::kInUse);
  if (!path) return RecordError(err::kInvalidArg);
  QvPtr<MemoryFile> file = QvPtr<MemoryFile>::Adopt(NewObject<MemoryFile>());
  if (!file) return RecordError(err::kOutOfMemory);
  if (ErrorCode rc = file->OpenPath((mode & 1) ? 3 : 1, path)) return RecordError(rc);
  return Open(file.Get(), mode);
}

// Hands out a separate copy that the caller must free; chars leaves out the terminator. With no
// text the copy is an empty string.
ErrorCode ConfigDocument::GetText(char16_t** copy, std::int32_t* chars) {
  if (!copy) return RecordError(err::kInvalidArg);
  *copy = CopyText(text_, length_);
  if (!*copy) return RecordError(err::kOutOfMemory);
  if (chars) *chars = length_;
  return RecordError(err::kOk);
}

ErrorCode ConfigDocument::Save() {
  if (!codec_ || changes_ == 0) return RecordError(err::kOk);
  changes_ = 0;
  return RecordError(codec_->WriteText(text_ ? text_ : u"", length_));
}

ErrorCode ConfigDocument::Close() {
  // Must come first: it needs both the codec and the text, which are released below.
  Save();
  if (codec_) codec_->Close();
  codec_.Reset();
  if (attached_) {
    // Returns the share taken in AttachBuffer. An attached buffer that was not shared is left
    // alone.
    if (shared_) InternalHeap()->Free(text_);
  } else {
    FreeObjectMemory(Module::Core, text_);
  }
  text_ = nullptr;
  capacity_ = length_ = changes_ = 0;
  section_ = cursor_ = kNone;
  sourceName_[0] = 0;
  sourceKind_ = 0;
  mode_ = 0;
  held_ = attached_ = shared_ = false;
  return err::kOk;
}

// --- sections -----------------------------------------------------------------

ErrorCode ConfigDocument::SelectSection(const char16_t* name, std::uint32_t flags, std::int32_t index) {
  if (!name) return RecordError(err::kInvalidArg);
  if (!held_) return RecordError(err::kNotAttached);
  // Cleared before the search, so a failed selection leaves no section selected instead of the
  // former one.
  section_ = cursor_ = kNone;
  std::int32_t body = 0;
  // Bit 0 of flags asks for a missing section to be appended. It is then searched again to get the
  // offset of its body.
  if (!FindSectionAt(name, index, nullptr, &body)) {
    if (!(flags & 1)) return RecordError(err::kFileNotFound);
    if (ErrorCode rc = AddSection(name)) return rc;
    if (!FindSectionAt(name, index, nullptr, &body)) return RecordError(err::kFileNotFound);
  }
  section_ = body;
  return RecordError(err::kOk);
}

ErrorCode ConfigDocument::DeleteSection(const char16_t* name, std::int32_t index) {
  if (!held_) return RecordError(err::kNotAttached);
  if (!name) return RecordError(err::kInvalidArg);
  // Removing text can shift or delete what these offsets point at, so the caller has to select a
  // section again.
  section_ = cursor_ = kNone;
  if (attached_) return RecordError(err::kAccessDenied);
  std::int32_t header = 0, body = 0;
  if (!FindSectionAt(name, index, &header, &body)) return RecordError(err::kFileNotFound);
  std::int32_t end = BodyEnd(body);
  // Takes the indentation of the next header along, so that this header moves to the start of the
  // removed one.
  if (end < length_) end = SkipBlanks(end);
  return RecordError(Replace(header, end, u""));
}

ErrorCode ConfigDocument::AddSection(const char16_t* name) {
  if (!name || !WritableName(name)) return RecordError(err::kInvalidArg);
  if (attached_) return RecordError(err::kAccessDenied);
  // The leading line end puts the header on a line of its own even when the text does not end with
  // one. Appending leaves the offsets in section_ and cursor_ valid.
  const std::u16string header = u"\n[" + std::u16string(name) + u"]\n\n";
  if (ErrorCode rc = Replace(length_, length_, header)) return RecordError(rc);
  held_ = true;
  ++changes_;
  return RecordError(err::kOk);
}

ErrorCode ConfigDocument::FindSection(const char16_t* name, std::int32_t index) {
  if (!held_) return RecordError(err::kNotAttached);
  if (!name) return RecordError(err::kInvalidArg);
  return RecordError(FindSectionAt(name, index, nullptr, nullptr) ? err::kOk : err::kFileNotFound);
}

ErrorCode ConfigDocument::ClearSection() {
  if (!held_) return RecordError(err::kNotAttached);
  if (section_ == kNone) return RecordError(err::kFileNotFound);
  if (attached_) return RecordError(err::kAccessDenied);
  cursor_ = kNone;
  const std::int32_t end = BodyEnd(section_);
  const std::int32_t size = end - section_;
  // Up to two line ends stay, so the next header keeps its own line: a body "a=1\nb=2\n" becomes
  // "\n\n". section_ marks the start of the body and remains right.
  return RecordError(Replace(section_, end, std::u16string(size >= 2 ? 2 : size, u'\n')));
}

ErrorCode ConfigDocument::HasSection() {
  if (!held_) return RecordError(err::kNotAttached);
  return RecordError(section_ == kNone ? err::kFileNotFound : err::kOk);
}

ErrorCode ConfigDocument::ClearValues(const char16_t* key) {
  if (!held_) return RecordError(err::kNotAttached);
  if (section_ == kNone) return RecordError(err::kFileNotFound);
  if (!key) return RecordError(err::kInvalidArg);
  if (attached_) return RecordError(err::kAccessDenied);
  ItemSpot spot;
  // A key that is not there has no values to clear, which counts as success.
  if (FindItem(key, 0, &spot) != err::kOk || !spot.itemFound) return RecordError(err::kOk);
  cursor_ = kNone;
  std::int32_t q = spot.at;
  std::int32_t last = q;
  // Follows the list as FindItem does, across line ends behind commas, so that continued lines are
  // removed too.
  for (;;) {
    const Item item = ReadItem(q);
    last = item.end;
    q = SkipBlanks(item.end);
    if (!item.closed || q >= length_ || text_[q] != u',') break;
    ++q;
    while (q < length_ && (IsBlank(text_[q]) || text_[q] == u'\n')) ++q;
  }
  // The key and its equals sign stay: k=a, b becomes k= with no items behind it.
  return RecordError(Replace(spot.at, last, u""));
}

ErrorCode ConfigDocument::GetSectionText(char16_t** copy) {
  if (!copy) return RecordError(err::kInvalidArg);
  *copy = nullptr;
  if (!held_) return RecordError(err::kNotAttached);
  if (section_ == kNone) return RecordError(err::kFileNotFound);
  const std::int32_t end = BodyTextEnd(section_);
  *copy = CopyText(text_ + section_, end - section_);
  return RecordError(*copy ? err::kOk : err::kOutOfMemory);
}

ErrorCode ConfigDocument::SetSectionText(const char16_t* text) {
  if (!text) return RecordError(err::kInvalidArg);
  if (ErrorCode rc = CheckEditable()) return RecordError(rc);
  cursor_ = kNone;
  // The line end before the next header is kept. Without it that header would join the last line
  // of text and no longer be found.
  return RecordError(Replace(section_, BodyTextEnd(section_), text));
}

// --- values -------------------------------------------------------------------

// The item a read addresses: item index of key, or with key null the item
// behind the cursor's comma (on the same line).
ErrorCode ConfigDocument::ReadValue(const char16_t* key, std::int32_t index, Item* item, std::int32_t* start) {
  if (!held_) return err::kNotAttached;
  if (section_ == kNone) return err::kFileNotFound;
  std::int32_t at = 0;
  if (!key) {
    if (cursor_ == kNone) return err::kInvalidArg;
    if (index != 0) return err::kInvalidArg;
    // The cursor stands behind the last item read or written; anything but a comma there means the
    // list has no further item on this line.
    if (cursor_ >= length_ || text_[cursor_] != u',') return err::kFileNotFound;
    at = SkipBlanks(cursor_ + 1);
  } else {
    ItemSpot spot;
    if (ErrorCode rc = FindItem(key, index, &spot)) return rc;
    at = spot.at;
  }
  *item = ReadItem(at);
  if (start) *start = at;
  return err::kOk;
}

ErrorCode ConfigDocument::GetValue(const char16_t* key, char16_t* dst, std::int32_t dstChars, std::int32_t,
                                   std::int32_t index) {
  Item item;
  const ErrorCode rc = ReadValue(key, index, &item, nullptr);
  // A null dst asks for the length without the terminator. Errors give 0, as an empty value does,
  // and cursor_ does not move.
  if (!dst) return rc ? 0 : static_cast<ErrorCode>(item.value.size());
  if (dstChars < 1) return RecordError(err::kInvalidArg);
  dst[0] = 0;
  if (rc) return RecordError(rc);
  const ErrorCode copied = BoundedCopyN(dst, dstChars, item.value.c_str(), static_cast<std::int32_t>(item.value.size()));
  if (copied || !item.closed) return RecordError(err::kBufferTooSmall);
  // Lets the next call with a null key go on: in k=1, 2 the cursor is on the comma after reading
  // 1, and the call returns 2.
  cursor_ = SkipBlanks(item.end);
  return RecordError(err::kOk);
}

ErrorCode ConfigDocument::GetPath(const char16_t* key, char16_t* dst, std::int32_t dstChars, std::uint32_t flags,
                                  std::int32_t index) {
  // With a null dst a non-empty value leaves here with its length, which is that of the stored
  // text, not of an absolute path.
  if (ErrorCode rc = GetValue(key, dst, dstChars, 0, index)) return rc;
  IPathService* paths = Services().paths;
  IQvKernel* kernel = Services().kernel;
  // Without bit 0 of flags, or while either service is not there yet, the value is handed out as
  // stored.
  if (!(flags & 1) || !dst || !paths || !kernel) return err::kOk;
  char16_t appDir[kPathChars], source[kPathChars], dir[kPathChars], value[kPathChars];
  kernel->GetAppDir(appDir, kPathChars, false);
  paths->MakeAbsolute(source, kPathChars, sourceName_, appDir);
  paths->Split(source, nullptr, 0, dir, kPathChars);
  // Copied aside because dst is about to be the output of MakeAbsolute and cannot be its input
  // too.
  BoundedCopy(value, kPathChars, dst);
  paths->MakeAbsolute(dst, dstChars, value, dir);
  return err::kOk;
}

ErrorCode ConfigDocument::GetShort(const char16_t* key, std::int32_t index, char16_t* buf, std::int32_t chars) {
  return GetValue(key, buf, chars, 0, index);
}

ErrorCode ConfigDocument::GetInt(const char16_t* key, std::int32_t* value, std::int32_t index) {
  if (!value) return RecordError(err::kInvalidArg);
  char16_t buf[kShortChars];
  if (ErrorCode rc = GetShort(key, index, buf, kShortChars)) return rc;
  std::int32_t v = 0;
  // On a syntax error the caller's value is untouched, but cursor_ has already moved past the
  // item. The other typed getters behave the same way.
  if (TheStringService().Scan(buf, u"%d", &v) != 1) return RecordError(err::kSyntax);
  *value = v;
  return err::kOk;
}

ErrorCode ConfigDocument::GetFloat(const char16_t* key, double* value, std::int32_t index) {
  if (!value) return RecordError(err::kInvalidArg);
  char16_t buf[kShortChars];
  if (ErrorCode rc = GetShort(key, index, buf, kShortChars)) return rc;
  double v = 0;
  if (TheStringService().Scan(buf, u"%f", &v) != 1) return RecordError(err::kSyntax);
  *value = v;
  return err::kOk;
}

ErrorCode ConfigDocument::GetTime(const char16_t* key, TimeValue* value, std::int32_t index) {
  if (!value) return RecordError(err::kInvalidArg);
  char16_t buf[kShortChars];
  if (ErrorCode rc = GetShort(key, index, buf, kShortChars)) return rc;
  TimeValue v = 0;
  if (TheStringService().Scan(buf, u"%t", &v) != 1) return RecordError(err::kSyntax);
  *value = v;
  return err::kOk;
}

ErrorCode ConfigDocument::GetBool(const char16_t* key, std::int32_t* value, std::int32_t index) {
  if (!value) return RecordError(err::kInvalidArg);
  char16_t buf[kShortChars];
  if (ErrorCode rc = GetShort(key, index, buf, kShortChars)) return rc;
  const std::u16string s = buf;
  // Only these exact lower-case spellings count; "True" or "1" is a syntax error.
  if (s != u"true" && s != u"false") return RecordError(err::kSyntax);
  *value = s == u"true" ? 1 : 0;
  return err::kOk;
}

ErrorCode ConfigDocument::GetID(const char16_t* key, ClassId* value, std::int32_t index) {
  if (!value) return RecordError(err::kInvalidArg);
  char16_t buf[kShortChars];
  if (ErrorCode rc = GetShort(key, index, buf, kShortChars)) return rc;
  ClassId v = 0;
  if (TheStringService().Scan(buf, u"%z", &v) != 1) return RecordError(err::kSyntax);
  *value = v;
  return err::kOk;
}

ErrorCode ConfigDocument::GetFlags(const char16_t* key, std::uint32_t* bits, const FlagNameEntry** table,
                                   std::uint32_t version, std::uint32_t flags, std::int32_t index) {
  if (!table || !*table || !bits) return RecordError(err::kInvalidArg);
  if (!ValidFlagVersion(version)) return RecordError(err::kBadVersion);
  char16_t buf[kFlagValueChars];
  if (ErrorCode rc = GetValue(key, buf, kFlagValueChars, 0, index)) return rc;
  *bits = 0;
  const char16_t* p = buf;
  // Splits at each bar: "A | B" gives A, then B, and ORs their masks. An empty value skips the
  // loop and yields 0.
  for (std::int32_t names = 0; *p; ++names) {
    const char16_t* bar = p;
    while (*bar && *bar != u'|') ++bar;
    std::u16string name(p, bar);
    p = *bar ? bar + 1 : bar;
    Trimmed(name);
    if (name.size() >= static_cast<std::size_t>(kFlagNameChars)) break;
    // More than one name is accepted only with bit 0 of flags.
    if (names > 0 && !(flags & 1)) return RecordError(err::kSyntax);
    const FlagNameEntry* row = *table;
    while (row->name && name != row->name) ++row;
    // The table ends with a null name; reaching it means the name is unknown.
    if (!row->name) return RecordError(err::kSyntax);
    *bits |= row->mask;
  }
  return RecordError(err::kOk);
}

ErrorCode ConfigDocument::SetValue(const char16_t* key, const char16_t* text, std::int32_t, std::int32_t index) {
  if (!text) return RecordError(err::kInvalidArg);
  if (ErrorCode rc = CheckEditable()) return RecordError(rc);
  // A null key means the place behind the cursor, so an earlier read or write must have set it,
  // and index has no meaning there.
  if (!key && (index != 0 || cursor_ == kNone)) return RecordError(err::kInvalidArg);
  if (key && !WritableName(key)) return RecordError(err::kInvalidArg);
  // Quoting cannot carry a line end through, because the line scans do not look at quotation
  // marks.
  for (const char16_t* p = text; *p; ++p) {
    if (*p == u'\n') return RecordError(err::kInvalidArg);
  }
  if (index < 0) return RecordError(err::kOutOfRange);

  std::int32_t from = 0, to = 0;
  std::u16string prefix;
  if (!key) {
    // On a comma, the item behind it is replaced; otherwise a comma and a new item are inserted at
    // the cursor.
    if (cursor_ < length_ && text_[cursor_] == u',') {
      from = SkipBlanks(cursor_ + 1);
      const Item old = ReadItem(from);
      if (!old.closed) return RecordError(err::kBufferTooSmall);
      to = SkipBlanks(old.end);
    } else {
      from = to = cursor_;
      prefix = u",";
    }
  } else {
    ItemSpot spot;
    const ErrorCode found = FindItem(key, index, &spot);
    if (found == err::kBufferTooSmall) return RecordError(found);
    if (spot.itemFound) {
      from = spot.at;
      const Item old = ReadItem(from);
      if (!old.closed) return RecordError(err::kBufferTooSmall);
      // Blanks behind the old item go as well: writing 5 over the first item of a=1 , 2 gives a=5,
      // 2.
      to = SkipBlanks(old.end);
    } else if (spot.keyFound) {
      // Missing items are filled in as empty ones. For k=a,b and index 4, commas is 1, so three
      // commas precede the new item and it becomes the fifth.
      const std::int32_t pad = index - spot.commas;
      if (pad > kPrefixMax) return RecordError(err::kOutOfRange);
      from = to = spot.at;
      prefix.assign(static_cast<std::size_t>(pad), u',');
    } else {
      // Right behind the last non-blank character before the next section.
      std::int32_t at = BodyEnd(section_);
      while (at > 0 && (IsBlank(text_[at - 1]) || text_[at - 1] == u'\n')) --at;
      // A new key written at index 2 with text x becomes "\na=,,x" for a key a: two empty items,
      // then the value.
      prefix = u"\n" + std::u16string(key) + u"=" + std::u16string(static_cast<std::size_t>(index), u',');
      if (static_cast<std::int64_t>(prefix.size()) > kPrefixMax) return RecordError(err::kOutOfRange);
      from = to = at;
    }
  }
  const std::u16string written = prefix + ItemText(text);
  if (ErrorCode rc = Replace(from, to, written)) return RecordError(rc);
  // A new key placed at the end of the header line (an empty body) starts
  // with its line end, so the body begins right behind that.
  if (from < section_) section_ = from + 1;
  // Behind the new item, so a following call with a null key continues the same list.
  cursor_ = from + static_cast<std::int32_t>(written.size());
  // Keeps the text ending in a line end. The insertion is at the very end, so cursor_ and section_
  // stay right.
  if (length_ == 0 || text_[length_ - 1] != u'\n') {
    if (ErrorCode rc = Replace(length_, length_, u"\n")) return RecordError(rc);
  }
  ++changes_;
  return RecordError(err::kOk);
}

ErrorCode ConfigDocument::SetValueText(const char16_t* key, const char16_t* text, std::int32_t,
                                       std::int32_t index) {
  return SetValue(key, text, 0, index);
}

ErrorCode ConfigDocument::SetInt(const char16_t* key, std::int32_t value, std::int32_t index) {
  char16_t buf[64];
  TheStringService().Format(buf, 64, u"%d", value);
  return SetValue(key, buf, 0, index);
}

ErrorCode ConfigDocument::SetFloat(const char16_t* key, double value, std::int32_t index) {
  char16_t buf[64];
  TheStringService().Format(buf, 64, u"%f", value);
  return SetValue(key, buf, 0, index);
}

ErrorCode ConfigDocument::SetTime(const char16_t* key, TimeValue value, std::int32_t index) {
  char16_t buf[64];
  TheStringService().Format(buf, 64, u"%t", value);
  return SetValue(key, buf, 0, index);
}

ErrorCode ConfigDocument::SetBool(const char16_t* key, std::int32_t value, std::int32_t index) {
  return SetValue(key, value ? u"true" : u"false", 0, index);
}

ErrorCode ConfigDocument::SetID(const char16_t* key, ClassId value, std::int32_t index) {
  char16_t buf[64];
  TheStringService().Format(buf, 64, u"%z", value);
  return SetValue(key, buf, 0, index);
}

ErrorCode ConfigDocument::SetFlags(const char16_t* key, std::uint32_t bits, const FlagNameEntry** table,
                                   std::uint32_t version, std::uint32_t flags, std::int32_t index) {
  if (!table || !*table) return RecordError(err::kInvalidArg);
  if (!ValidFlagVersion(version)) return RecordError(err::kBadVersion);
  std::u16string text;
  for (const FlagNameEntry* row = *table; row->name; ++row) {
    // With bit 0 the names of all rows sharing a bit with bits are joined by " | "; SetValue
    // quotes the result because of its blanks. Otherwise the first row whose mask equals bits
    // gives the single name.
    if (flags & 1) {
      if (!(row->mask & bits)) continue;
      std::u16string next = text.empty() ? row->name : text + u" | " + row->name;
      if (next.size() >= static_cast<std::size_t>(kFlagNameChars)) break;
      text = next;
    } else if (row->mask == bits) {
      text = row->name;
      break;
    }
  }
  // For bits of 0 and no row with mask 0, text is empty; GetFlags reads that empty item back as 0.
  return SetValue(key, text.c_str(), 0, index);
}

}  // namespace qv
