/*
 * Reads the headers and section table of PE32 and PE32+ images, delivers section contents, and
 * adds, replaces or removes sections by rewriting the file. Open parses the headers into coff_,
 * optional_ and sections_ and notes a debug entry. AddSection and RemoveSection change a copy of
 * the table and give it to Rewrite, where BuildImage composes the new image in memory; a temporary
 * file then replaces the old one and Reread parses the result. Until that replacement succeeds,
 * the members still describe the old file. Load and GetSymbol only report errors.
 */
#include "Core/modules/PeImage.h"
#include "Core/base/QvObject.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Core/modules/ModuleManagerBytes.h"
#include "Core/platform/NativeText.h"
#include "Core/platform/PlatformLayer.h"

namespace qv {

namespace {

constexpr std::uint16_t kMz = 0x5a4d;
constexpr std::uint32_t kPeSignature = 0x4550;
constexpr std::uint16_t kMagicPe32 = 267;
constexpr std::uint16_t kMagicPe32Plus = 523;
constexpr std::uint16_t kMachineI386Pe = 332;
constexpr std::uint32_t kSectionHeader = 40;
constexpr std::uint32_t kDebugEntry = 28;
// The 0x40 bit in this value makes BuildImage count a new section as initialized data.
constexpr std::uint32_t kNewCharacteristics = 0x40000040;
constexpr std::int32_t kCopyChunk = 16384;
constexpr std::int32_t kPathUnits = 1600;

// Offsets inside the optional header.
constexpr std::size_t kOptSizeOfCode = 4;
constexpr std::size_t kOptSizeOfInitData = 8;
constexpr std::size_t kOptSectionAlignment = 32;
constexpr std::size_t kOptSizeOfImage = 56;
constexpr std::size_t kOptCheckSum = 64;

std::uint32_t Get32(const std::uint8_t* p) { return static_cast<std::uint32_t>(image::Fields(p, false).U32(0)); }
std::uint16_t Get16(const std::uint8_t* p) { return image::Fields(p, false).U16(0); }
// Stores the lowest byte first whatever the host's byte order: 0x11223344 becomes 44 33 22 11.
void Set32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Set16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Rounds up to `align`, refusing results past 32 bits.
bool RoundUp(std::uint64_t v, std::uint32_t align, std::uint32_t* out) {
  // align must not be 0. In 64 bits a value near the 32-bit limit goes past it and is refused
  // instead of wrapping to a small one. 0x1234 with an alignment of 0x200 gives 0x1400.
  const std::uint64_t r = (v + align - 1) / align * align;
  if (r > UINT32_MAX) return false;
  *out = static_cast<std::uint32_t>(r);
  return true;
}

}  // namespace

void CreatePeImage(IComponentInfo** out) { *out = NewObject<PeImage>(); }

PeImage::~PeImage() {
  if (!Registering()) Close();
}

ErrorCode PeImage::Open(IDataStream* data) {
  if (open_) return RecordError(err::kInUse);
  if (!data) return RecordError(err::kInvalidArg);
  data_ = QvPtr<IDataStream>(data);
  ErrorCode rc = ReadHeaders();
  if (rc == err::kOk) rc = ReadDebugDirectory();
  if (rc != err::kOk) {
    {
      // Parsing fills the members directly, so a failure halfway leaves them partly set. Close
      // clears them and drops the stream, and another Open can follow.
      image::ErrorsSuspended quiet;
      Close();
    }
    return RecordError(rc);
  }
  open_ = true;
  KeepNativePath();
  return RecordError(err::kOk);
}

ErrorCode PeImage::ReadHeaders() {
  IDataStream* data = data_.Get();
  const std::uint64_t fileSize = static_cast<std::uint64_t>(std::max(data->GetSize(), 0));
  // The first two bytes and, for an image without the old header, the
  // signature right after them, in one read.
  std::uint8_t head[6];
  const std::uint64_t got = std::min<std::uint64_t>(fileSize, sizeof head);
  // Files that are too short or lack a signature get kNotThisFormat, not kDamaged, which lets the
  // module handle try its next loader.
  if (got < 2 || image::ReadAt(data, 0, head, got) != err::kOk) return err::kNotThisFormat;
  std::uint64_t pos = 2;
  if (Get16(head) == kMz) {
    std::uint8_t word[4];
    // The old header is 64 bytes long and holds the position of the PE signature in its last 4, at
    // 60.
    if (fileSize < 64 || image::ReadAt(data, 60, word, 4) != err::kOk) return err::kNotThisFormat;
    pos = Get32(word);
    if (pos == 0 || pos >= fileSize) return err::kNotThisFormat;
    if (image::ReadAt(data, pos, word, 4) != err::kOk || Get32(word) != kPeSignature) return err::kNotThisFormat;
  } else if (got < sizeof head || Get32(head + 2) != kPeSignature) {
    return err::kNotThisFormat;
  }
  // Without the old header this is 2 + 4 = 6; with 128 stored at byte 60 it is 132. The cast loses
  // nothing, since pos lies below a file size that came from a signed 32-bit value.
  coffPos_ = static_cast<std::uint32_t>(pos + 4);

  ErrorCode rc = image::ReadAt(data, coffPos_, coff_, sizeof coff_);
  if (rc != err::kOk) return rc;
  const std::uint16_t optionalSize = Get16(coff_ + 16);
  if (optionalSize < 2) return err::kDamaged;
  optional_.assign(optionalSize, 0);
  rc = image::ReadAt(data, coffPos_ + 20ull, optional_.data(), optionalSize);
  if (rc != err::kOk) return rc;
  const std::uint16_t magic = Get16(optional_.data());
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) return err::kUnsupportedData;
  plus_ = magic == kMagicPe32Plus;
  // The data directories follow the windows-specific fields.
  const std::size_t dirStart = plus_ ? 112 : 96;
  // The number of directories is stored in the 4 bytes before dirStart. This check covers that
  // read and also the fixed fields that BuildImage changes later.
  if (optionalSize < dirStart) return err::kDamaged;
  dirCount_ = Get32(&optional_[dirStart - 4]);
  // A directory takes 8 bytes, so a PE32 header of 224 bytes has room for (224 - 96) / 8 = 16.
  // Dividing avoids a product that a large count could overflow.
  if (dirCount_ > (optionalSize - dirStart) / 8) return err::kDamaged;

  const std::uint16_t count = Get16(coff_ + 2);
  const std::uint64_t table = coffPos_ + 20ull + optionalSize;
  if (!image::InFile(table, count * static_cast<std::uint64_t>(kSectionHeader), fileSize)) return err::kDamaged;
  sections_.resize(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint8_t raw[kSectionHeader];
    rc = image::ReadAt(data, table + i * static_cast<std::uint64_t>(kSectionHeader), raw, sizeof raw);
    if (rc != err::kOk) return rc;
    Section& s = sections_[i];
    std::memcpy(s.name, raw, 8);
    s.virtualSize = Get32(raw + 8);
    s.virtualAddress = Get32(raw + 12);
    s.sizeOfRawData = Get32(raw + 16);
    s.pointerToRawData = Get32(raw + 20);
    s.characteristics = Get32(raw + 36);
    // These are the file positions of relocations and line numbers. BuildImage moves section data
    // and writes zeros here, so an image that uses them could not be rewritten intact.
    if (Get32(raw + 24) || Get32(raw + 28)) return err::kUnsupportedData;
    // The pointer of a section without raw data refers to nothing, so it is not checked.
    if (s.sizeOfRawData && !image::InFile(s.pointerToRawData, s.sizeOfRawData, fileSize)) return err::kDamaged;
  }
  return err::kOk;
}

std::int32_t PeImage::FindSection(const char* name) const {
  // Comparing at most 8 characters also handles names that fill the whole field and have no
  // terminator in the file.
  for (std::size_t i = 0; i < sections_.size(); ++i)
    if (std::strncmp(sections_[i].name, name, 8) == 0) return static_cast<std::int32_t>(i);
  return -1;
}

ErrorCode PeImage::ReadDebugDirectory() {
  hasDebug_ = false;
  // The debug directory has index 6, so at least 7 are needed. Its address lies at 96 + 48 = 144
  // in a PE32 header and at 160 in PE32+, with the size right after it.
  if (dirCount_ <= 6) return err::kOk;
  const std::size_t dir = (plus_ ? 112 : 96) + 6 * 8;
  const std::uint32_t address = Get32(&optional_[dir]);
  const std::uint32_t size = Get32(&optional_[dir + 4]);
  if (address == 0) return err::kOk;
  const std::int32_t debug = FindSection(".debug");
  // An image with its own .debug section leaves hasDebug_ false; the rest of this method handles
  // an entry inside .rdata.
  if (debug >= 0) return sections_[debug].virtualAddress == address ? err::kOk : err::kDamaged;
  const std::int32_t rdata = FindSection(".rdata");
  if (rdata < 0) return err::kUnsupportedData;
  if (size < kDebugEntry) return err::kOk;
  // The entry lies where the directory's address falls inside .rdata.
  const Section& s = sections_[rdata];
  // The subtractions are ordered so that none goes below zero. With .rdata at 0x2000 holding 0x60
  // bytes, address 0x2050 leaves 16 bytes, too few for the 28-byte entry.
  if (address < s.virtualAddress || address - s.virtualAddress > s.sizeOfRawData ||
      s.sizeOfRawData - (address - s.virtualAddress) < kDebugEntry)
    return err::kDamaged;
  debugPos_ = s.pointerToRawData + (address - s.virtualAddress);
  ErrorCode rc = image::ReadAt(data_.Get(), debugPos_, debug_, sizeof debug_);
  if (rc != err::kOk) return rc;
  const std::uint64_t fileSize = static_cast<std::uint64_t>(data_->GetSize());
  // Byte 16 of the entry holds the length of the debug data and byte 24 its file position.
  // BuildImage sizes its buffer by them, so they are checked here.
  const std::uint32_t dataSize = Get32(debug_ + 16), dataAt = Get32(debug_ + 24);
  if (!image::InFile(dataAt, dataSize, fileSize)) return err::kDamaged;
  hasDebug_ = true;
  return err::kOk;
}

void PeImage::KeepNativePath() { nativePath_ = image::NativePathOf(data_.Get()); }

void PeImage::Close() {
  // Close also cleans up after an Open that failed halfway, so it does not test open_. The header
  // bytes stay until the next ReadHeaders overwrites them.
  image::ErrorsSuspended quiet;
  sections_.clear();
  optional_.clear();
  hasDebug_ = false;
  nativePath_.clear();
  open_ = false;
  data_.Reset();
}

ErrorCode PeImage::GetInfo(ModuleImageInfo* info) {
  if (!info) return RecordError(err::kInvalidArg);
  if (info->version < kVersion100) return RecordError(err::kBadVersion);
  if (!open_) return RecordError(err::kNotAttached);
  info->reserved = 0;
  info->machine = Get16(coff_) == kMachineI386Pe ? kMachineI386 : kMachineOther;
  info->sectionCount = static_cast<std::int32_t>(sections_.size());
  info->flags = 1;
  return RecordError(err::kOk);
}

ErrorCode PeImage::GetSection(ModuleSectionInfo* info, std::int32_t index) {
  if (!info) return RecordError(err::kInvalidArg);
  if (!open_) return RecordError(err::kNotAttached);
  if (index < 0 || static_cast<std::size_t>(index) >= sections_.size()) return RecordError(err::kEndOfData);
  const Section& s = sections_[index];
  for (int i = 0; i < kSectionNameChars; ++i) info->name[i] = i < 8 ? static_cast<unsigned char>(s.name[i]) : 0;
  info->fileOffset = static_cast<std::int32_t>(s.pointerToRawData);
  // The file's length puts no limit on virtualSize, so it is capped to fit the signed field. Raw
  // sizes were checked against the file and already fit.
  info->virtualSize = static_cast<std::int32_t>(std::min<std::uint32_t>(s.virtualSize, INT32_MAX));
  info->rawSize = static_cast<std::int32_t>(s.sizeOfRawData);
  // PE code never runs here, so no section is ever mapped.
  info->address = 0;
  // Other flags are cleared in the caller's record. kIntoStream without kContents delivers
  // nothing.
  info->flags &= sectionflags::kContents | sectionflags::kIntoStream;
  if (!(info->flags & sectionflags::kContents)) return RecordError(err::kOk);
  // Only the bytes the file holds for the section are delivered.
  const std::int32_t bytes = static_cast<std::int32_t>(std::min(s.virtualSize, s.sizeOfRawData));
  ErrorCode rc = err::kOk;
  if (info->flags & sectionflags::kIntoStream) {
    if (!info->destination) return RecordError(err::kInvalidArg);
    if (bytes > 0) {
      rc = data_->Seek(static_cast<std::int32_t>(s.pointerToRawData), seek::kStart);
      if (rc == err::kOk) rc = data_->CopyToStream(info->destination, bytes);
    }
    return RecordError(rc);
  }
  QvPtr<IMemoryFile> copy = image::CreateVia<IMemoryFile>(kClsMemoryFile);
  if (!copy) return RecordError(err::kOutOfMemory);
  rc = copy->Create();
  if (rc == err::kOk && bytes > 0) {
    rc = data_->Seek(static_cast<std::int32_t>(s.pointerToRawData), seek::kStart);
    if (rc == err::kOk) rc = data_->CopyToStream(copy.Get(), bytes);
  }
  // The caller gets the copy rewound and switched to reading; Detach below passes the reference on
  // with it.
  if (rc == err::kOk) rc = copy->Seek(0, seek::kStart);
  if (rc == err::kOk) rc = copy->SetMode(access::kRead);
  if (rc != err::kOk) return RecordError(rc);
  info->contents = copy.Detach();
  return RecordError(err::kOk);
}

ErrorCode PeImage::CheckName(const ModuleSectionInfo* info, char* name) const {
  std::int32_t length = 0;
  while (length < kSectionNameChars && info->name[length]) ++length;
  // The name field of a section header has 8 bytes. Longer names are refused, because a cut name
  // could match another section. The ninth byte of the result holds the terminator.
  if (length == 0 || length > 8) return err::kOutOfRange;
  std::memset(name, 0, 9);
  for (std::int32_t i = 0; i < length; ++i) {
    if (info->name[i] > 0xff) return err::kOutOfRange;
    name[i] = static_cast<char>(info->name[i]);
  }
  return err::kOk;
}

ErrorCode PeImage::AddSection(ModuleSectionInfo* info) {
  if (!info || !info->newContents) return RecordError(err::kInvalidArg);
  if (!open_) return RecordError(err::kNotAttached);
  char name[9];
  if (const ErrorCode rc = CheckName(info, name)) return RecordError(rc);
  // Changes go to a copy, so if Rewrite fails before the file is replaced, sections_ still matches
  // the file.
  std::vector<Section> table = sections_;
  const std::int32_t existing = FindSection(name);
  if (existing >= 0 && !(info->flags & sectionflags::kReplace)) return RecordError(err::kExists);
  if (existing < 0) {
    table.emplace_back();
    std::memcpy(table.back().name, name, 9);
  }
  // A replaced section keeps its place in the table and a new one comes last. A set newContents
  // tells BuildImage to read that stream instead of the old file.
  table[existing >= 0 ? existing : table.size() - 1].newContents = QvPtr<ISeekStream>(info->newContents);
  return RecordError(Rewrite(table));
}

ErrorCode PeImage::RemoveSection(ModuleSectionInfo* info) {
  if (!info) return RecordError(err::kInvalidArg);
  if (!open_) return RecordError(err::kNotAttached);
  char name[9];
  if (const ErrorCode rc = CheckName(info, name)) return RecordError(rc);
  const std::int32_t index = FindSection(name);
  if (index < 0) return RecordError(err::kFileNotFound);
  // Dropping the last section leaves the indexes of the others unchanged, which BuildImage relies
  // on when it looks up .rdata.
  if (static_cast<std::size_t>(index) + 1 != sections_.size()) return RecordError(err::kNotImplemented);
  std::vector<Section> table = sections_;
  table.pop_back();
  return RecordError(Rewrite(table));
}

ErrorCode PeImage::BuildImage(std::vector<Section>& table, std::vector<std::uint8_t>& out) {
  IDataStream* data = data_.Get();
  std::vector<std::uint8_t> optional = optional_;
  std::uint8_t coff[20];
  std::memcpy(coff, coff_, sizeof coff);
  const std::uint32_t align = optional.size() >= 36 ? Get32(&optional[kOptSectionAlignment]) : 0;
  if (align == 0 || table.size() > 0xffff) return err::kDamaged;
  // With the COFF header at 132, a 224-byte optional header and 3 sections this is 132 + 20 + 224
  // + 120 = 496. At an alignment of 4096, section data then starts at file position 4096.
  const std::uint64_t tableEnd = coffPos_ + 20ull + optional.size() + table.size() * kSectionHeader;

  // Section headers: new contents get fresh sizes and the next free virtual address.
  std::vector<std::uint32_t> sources(table.size());
  std::uint64_t code = 0, initData = 0;
  std::uint32_t virtualEnd = 0;
  if (!RoundUp(tableEnd, align, &virtualEnd)) return err::kDamaged;
  for (std::size_t i = 0; i < table.size(); ++i) {
    Section& s = table[i];
    if (s.newContents) {
      const std::int32_t size = s.newContents->GetSize();
      if (size < 0) return err::kReadFailed;
      s.virtualSize = static_cast<std::uint32_t>(size);
      s.virtualAddress = virtualEnd;
      if (!RoundUp(s.virtualSize, align, &s.sizeOfRawData)) return err::kDamaged;
      s.characteristics = kNewCharacteristics;
    }
    // Saved before the layout pass below overwrites it, because unchanged contents are still read
    // from their old position.
    sources[i] = s.pointerToRawData;
    std::uint32_t rounded = 0;
    if (!RoundUp(std::max(s.virtualSize, s.sizeOfRawData), align, &rounded)) return err::kDamaged;
    // Bits 0x20 and 0x40 mark code and initialized data. The sums have 64 bits so that the check
    // after the loop can see an overflow.
    if (s.characteristics & 0x20) code += rounded;
    if (s.characteristics & 0x40) initData += rounded;
    // A section at 0x1000 with 0x1234 bytes ends at 0x2234; at an alignment of 0x1000 the next
    // free address is 0x3000.
    if (!RoundUp(static_cast<std::uint64_t>(s.virtualAddress) + s.virtualSize, align, &virtualEnd))
      return err::kDamaged;
  }
  if (code > UINT32_MAX || initData > UINT32_MAX) return err::kDamaged;
  Set16(coff + 2, static_cast<std::uint16_t>(table.size()));
  Set32(&optional[kOptSizeOfCode], static_cast<std::uint32_t>(code));
  Set32(&optional[kOptSizeOfInitData], static_cast<std::uint32_t>(initData));
  if (optional.size() >= kOptCheckSum + 4) Set32(&optional[kOptCheckSum], 0);
  std::uint32_t imageSize = 0;
  if (!RoundUp(tableEnd + code + initData, align, &imageSize)) return err::kDamaged;
  Set32(&optional[kOptSizeOfImage], imageSize);

  // The bytes before the COFF header, then the headers and the section table.
  out.assign(coffPos_, 0);
  // These bytes include the PE signature, which ends where the COFF header starts.
  ErrorCode rc = image::ReadAt(data, 0, out.data(), coffPos_);
  if (rc != err::kOk) return rc;
  out.insert(out.end(), coff, coff + sizeof coff);
  out.insert(out.end(), optional.begin(), optional.end());
  std::uint32_t fileOffset = 0;
  if (!RoundUp(tableEnd, align, &fileOffset)) return err::kDamaged;
  for (Section& s : table) {
    if (!RoundUp(fileOffset, align, &s.pointerToRawData)) return err::kDamaged;
    // Data streams take signed 32-bit positions, so Reread could not handle a larger file.
    if (static_cast<std::uint64_t>(s.pointerToRawData) + s.sizeOfRawData > INT32_MAX) return err::kDamaged;
    fileOffset = s.pointerToRawData + s.sizeOfRawData;
    std::uint8_t raw[kSectionHeader] = {};
    std::memcpy(raw, s.name, 8);
    Set32(raw + 8, s.virtualSize);
    Set32(raw + 12, s.virtualAddress);
    Set32(raw + 16, s.sizeOfRawData);
    Set32(raw + 20, s.pointerToRawData);
    Set32(raw + 36, s.characteristics);
    out.insert(out.end(), raw, raw + sizeof raw);
  }

  // Section data in table order.
  for (std::size_t i = 0; i < table.size(); ++i) {
    Section& s = table[i];
    // Fills the gap before the section with zeros. Nothing is cut off, since the position was
    // rounded up from the end of what precedes it.
    out.resize(s.pointerToRawData, 0);
    const std::size_t at = out.size();
    // For new contents of 5000 bytes at an alignment of 4096 this adds 8192; the last 3192 stay
    // zero.
    out.resize(at + s.sizeOfRawData, 0);
    if (s.newContents) {
      rc = s.newContents->Seek(0, seek::kStart);
      for (std::uint32_t done = 0; rc == err::kOk && done < s.virtualSize;) {
        const std::int32_t want = static_cast<std::int32_t>(std::min<std::uint32_t>(s.virtualSize - done, kCopyChunk));
        std::int32_t got = 0;
        rc = s.newContents->Read(&out[at + done], want, &got);
        // A stream that ends before its announced size is an error. Without this test the loop
        // would not finish.
        if (rc == err::kOk && got <= 0) rc = err::kReadFailed;
        done += static_cast<std::uint32_t>(std::max(got, 0));
      }
    } else {
      rc = image::ReadAt(data, sources[i], &out[at], s.sizeOfRawData);
    }
    if (rc != err::kOk) return rc;
  }

  // The debug data moves to the end; its entry is patched where it now lies.
  if (hasDebug_) {
    const std::int32_t rdata = FindSection(".rdata");
    const std::uint32_t dataSize = Get32(debug_ + 16), oldAt = Get32(debug_ + 24);
    const std::uint64_t newAt = out.size();
    if (newAt + dataSize > INT32_MAX) return err::kDamaged;
    out.resize(newAt + dataSize);
    rc = image::ReadAt(data, oldAt, &out[newAt], dataSize);
    if (rc != err::kOk) return rc;
    // The index comes from sections_ but also fits table, which differs in length only at its end.
    // It is out of range when .rdata itself was removed, and a replaced .rdata no longer holds the
    // entry.
    if (rdata >= 0 && static_cast<std::size_t>(rdata) < table.size() && !table[rdata].newContents) {
      std::uint8_t entry[kDebugEntry];
      std::memcpy(entry, debug_, sizeof entry);
      const std::uint32_t moved = static_cast<std::uint32_t>(newAt) - oldAt;
      Set32(entry + 20, Get32(entry + 20) + moved);
      Set32(entry + 24, static_cast<std::uint32_t>(newAt));
      // The entry keeps its distance from the section's start: at 0x610 in data stored from 0x600,
      // it goes to 0x3010 when the section moves to 0x3000.
      const std::uint64_t place = static_cast<std::uint64_t>(table[rdata].pointerToRawData) +
                                  (debugPos_ - sections_[rdata].pointerToRawData);
      if (place + kDebugEntry > out.size()) return err::kDamaged;
      std::memcpy(&out[place], entry, sizeof entry);
    }
  }
  return err::kOk;
}

ErrorCode PeImage::Rewrite(std::vector<Section>& table) {
  // Without a file name there is no file to rewrite.
  if (nativePath_.empty()) return err::kNotSupported;
  std::vector<std::uint8_t> image;
  ErrorCode rc = BuildImage(table, image);
  if (rc != err::kOk) return rc;
  // The new file is complete before it takes the old one's place.
  std::string temp = nativePath_ + ".XXXXXX";
  // The temporary file lies in the same directory as the old one, so the rename stays within one
  // file system and swaps the files in a single step.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return PlatformLayer::MapWin32Error(-1, err::kCannotOpen);
  struct stat old {};
  // mkstemp gives access to the owner only, so the old file's permission bits are carried over.
  if (::stat(nativePath_.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  std::size_t done = 0;
  while (done < image.size()) {
    const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so the name does not come to refer to contents not yet
  // on disk. The close is a separate statement so that it also runs after a failed write.
  const bool written = done == image.size() && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), nativePath_.c_str()) != 0) {
    ::unlink(temp.c_str());
    return err::kWriteFailed;
  }
  // data_ still reads the file that was replaced, so the image is opened again by its path and
  // parsed anew.
  return Reread();
}

ErrorCode PeImage::Reread() {
  char16_t path[kPathUnits];
  QvPtr<ILocalFile> file = image::CreateVia<ILocalFile>(kClsLocalFile);
  QvPtr<IDataStream> data = image::CreateVia<IDataStream>(kClsDataStream);
  ErrorCode rc = file && data ? NativeText::FromUtf8(path, kPathUnits, nativePath_.c_str()) : err::kOutOfMemory;
  if (rc == err::kOk) rc = file->Open(access::kRead, path, openflags::kNative);
  if (rc == err::kOk) rc = data->Attach(file.Get(), 0);
  if (rc == err::kOk) {
    data_ = data;
    rc = ReadHeaders();
  }
  if (rc == err::kOk) rc = ReadDebugDirectory();
  // An image that cannot describe its file any more serves nothing.
  if (rc != err::kOk) Close();
  return rc;
}

ErrorCode PeImage::Load(ModuleLoadInfo* info) {
  if (!info) return RecordError(err::kInvalidArg);
  if (info->version < kVersion100) return RecordError(err::kBadVersion);
  if (!open_) return RecordError(err::kNotAttached);
  return RecordError(err::kNotModule);
}

// Succeeds in any state, because Load never maps anything that would have to be undone.
ErrorCode PeImage::Unload() { return RecordError(err::kOk); }

void* PeImage::GetSymbol(const char16_t* name) {
  (void)name;
  RecordError(err::kModuleNotLoaded);
  return nullptr;
}

}  // namespace qv
