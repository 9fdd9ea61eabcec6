/*
 * Reads the headers of an ELF file from a stream into a layout of sections and segments, hands out
 * section data, and has the dynamic loader map the file so that symbols resolve to addresses.
 * Opening checks the table ranges, and the later methods build on those checks. The running
 * program is recognised by file identity: it gets its load bias without Load, and its layout is
 * kept in the module manager for the next Open. In both cases bias_ turns a file address into one
 * in memory. Closing unloads and returns the object to its unopened state.
 */
#include "Core/modules/ElfImage.h"
#include "Core/base/QvObject.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string_view>

#include "Core/modules/ModuleManager.h"
#include "Core/modules/ModuleManagerBytes.h"
#include "Core/platform/NativeText.h"

namespace qv {

namespace {

constexpr std::uint32_t kShtNull = 0;
constexpr std::uint32_t kShtNobits = 8;
constexpr std::uint32_t kShtDynsym = 11;
constexpr std::uint16_t kShnUndef = 0;
constexpr std::uint16_t kShnLoReserve = 0xff00;
constexpr std::uint16_t kShnAbs = 0xfff1;
constexpr std::uint8_t kSttTls = 6;
constexpr std::uint64_t kShfAlloc = 2;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint16_t kEtDyn = 3;
constexpr std::uint16_t kEmI386 = 3;
#if defined(__x86_64__)
constexpr std::uint16_t kEmHost = 62;
#elif defined(__aarch64__)
constexpr std::uint16_t kEmHost = 183;
#else
constexpr std::uint16_t kEmHost = 0xffff;  // nothing loads
#endif
constexpr std::int32_t kSymbolBytes = 512;

// The section record takes 32-bit values, so a 64-bit size such as 0x100000000 is reported as
// 0x7fffffff instead of wrapping to 0.
std::int32_t Clamp32(std::uint64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(v); }

// Hands each of `count` records of `entSize` bytes at `offset` to `each`
// (record, index), reading them in blocks: one read per record cost the
// program's own image a hundred system calls. Stops at the first error.
template <class Each>
ErrorCode ForEachRecord(IDataStream* data, std::uint64_t offset, std::uint32_t count, std::uint32_t entSize,
                        std::uint32_t need, Each each) {
  std::uint8_t block[4096];
  // 100 section headers of 64 bytes take two reads, of 64 and 36 records. Records larger than the
  // block are read one at a time and only for `need` bytes. Callers must have checked that `need`
  // is no more than `entSize`; that keeps each read within the block and `entSize` above zero.
  const std::uint32_t perBlock = entSize <= sizeof block ? static_cast<std::uint32_t>(sizeof block) / entSize : 1;
  for (std::uint32_t i = 0; i < count;) {
    const std::uint32_t n = std::min(perBlock, count - i);
    // The last record only to its used bytes, as a read per record would end.
    const std::uint64_t bytes = static_cast<std::uint64_t>(n - 1) * entSize + need;
    const ErrorCode rc = image::ReadAt(data, offset + static_cast<std::uint64_t>(i) * entSize, block, bytes);
    if (rc != err::kOk) return rc;
    for (std::uint32_t k = 0; k < n; ++k, ++i) {
      const ErrorCode e = each(block + static_cast<std::size_t>(k) * entSize, i);
      if (e != err::kOk) return e;
    }
  }
  return err::kOk;
}

// The running program is always the first object the dynamic loader reports.
int FirstObjectBias(dl_phdr_info* info, size_t, void* out) {
  *static_cast<std::uintptr_t*>(out) = info->dlpi_addr;
  // A nonzero result ends dl_iterate_phdr, so the libraries reported later cannot overwrite the
  // program's bias.
  return 1;
}

}  // namespace

void CreateElfImage(IComponentInfo** out) { *out = NewObject<ElfImage>(); }

ElfImage::~ElfImage() {
  if (!Registering()) Close();
}

// On failure the stream is let go and the object is unopened again, so Open can be repeated with
// another stream.
ErrorCode ElfImage::Open(IDataStream* data) {
  if (open_) return RecordError(err::kInUse);
  if (!data) return RecordError(err::kInvalidArg);
  data_ = QvPtr<IDataStream>(data);
  nativePath_ = image::NativePathOf(data_.Get());
  FileId id;
  const bool program = IsRunningProgram(&id);
  ModuleManager* manager = ModuleManager::Current();
  const Layout* kept = program && manager ? manager->ProgramLayout(id) : nullptr;
  ErrorCode rc = err::kOk;
  if (kept) {
    layout_ = *kept;
    // A kept layout spares reading the headers, but the stream must end up as ReadHeaders leaves
    // it: in the file's byte order and positioned just behind the file header.
    data_->SetMode(dsmode::kStrings8 | (layout_.bigEndian ? dsmode::kBigEndian : dsmode::kLittleEndian));
    rc = data_->Seek(layout_.headerSize, seek::kStart);
  } else {
    rc = ReadHeaders();
  }
  if (rc != err::kOk) {
    {
      // Close runs Unload, which records success. The guard keeps that out of the error record,
      // and the inner scope ends the guard before the real code is recorded.
      image::ErrorsSuspended quiet;
      Close();
    }
    return RecordError(rc);
  }
  open_ = true;
  if (program && layout_.is64) {
    // The program is already in memory, so its bias comes from the dynamic loader's own list
    // instead of from Load.
    std::uintptr_t bias = 0;
    dl_iterate_phdr(&FirstObjectBias, &bias);
    self_ = true;
    bias_ = bias;
    if (!kept && manager) manager->KeepProgramLayout(id, layout_);
  }
  return RecordError(err::kOk);
}

// The identification bytes come first because they decide the field widths and byte order of
// everything after them. Files that are not ELF give kNotThisFormat, so a caller can tell them
// from ELF files whose tables do not fit, which give kDamaged or kTruncated.
ErrorCode ElfImage::ReadHeaders() {
  // The identification and the file header in one read: as much of the
  // larger header as the file holds.
  std::uint8_t raw[64];
  const std::int32_t fileBytes = data_->GetSize();
  // A failed size query counts as an empty file. A file of 60 bytes gives 60 here: enough for the
  // 32-bit header of 52 bytes, too short for the 64-bit one of 64.
  const std::int32_t got = fileBytes < 0 ? 0 : std::min<std::int32_t>(fileBytes, sizeof raw);
  if (got < 16 || image::ReadAt(data_.Get(), 0, raw, static_cast<std::uint64_t>(got)) != err::kOk)
    return err::kNotThisFormat;
  if (raw[0] != 0x7f || raw[1] != 'E' || raw[2] != 'L' || raw[3] != 'F') return err::kNotThisFormat;
  // Class 1 or 2 (32 or 64 bits), data 1 or 2 (little or big endian).
  if (raw[4] < 1 || raw[4] > 2 || raw[5] < 1 || raw[5] > 2) return err::kNotThisFormat;
  if (raw[6] > 1) return err::kBadVersion;
  layout_.is64 = raw[4] == 2;
  layout_.bigEndian = raw[5] == 2;
  data_->SetMode(dsmode::kStrings8 | (layout_.bigEndian ? dsmode::kBigEndian : dsmode::kLittleEndian));
  if (got < (layout_.is64 ? 64 : 52)) return err::kNotThisFormat;
  const image::Fields h(raw, layout_.bigEndian);
  layout_.type = h.U16(16);
  layout_.machine = h.U16(18);
  const std::uint64_t phoff = layout_.is64 ? h.U64(32) : h.U32(28);
  const std::uint64_t shoff = layout_.is64 ? h.U64(40) : h.U32(32);
  // From the header size on, both classes have the same run of 16-bit fields, so one base offset
  // serves both. The last field lies at 62 or 50, the final two bytes of the 64-byte or 52-byte
  // header.
  const std::size_t at = layout_.is64 ? 52 : 40;
  const std::uint16_t ehsize = h.U16(at);
  const std::uint16_t phentsize = h.U16(at + 2);
  const std::uint16_t phnum = h.U16(at + 4);
  const std::uint16_t shentsize = h.U16(at + 6);
  const std::uint16_t shnum = h.U16(at + 8);
  const std::uint16_t shstrndx = h.U16(at + 10);
  if (ehsize > data_->GetSize() || data_->Seek(ehsize, seek::kStart) != err::kOk) return err::kTruncated;
  layout_.headerSize = ehsize;

  // A file may lack either table: a zero offset or count leaves the list empty and is not an
  // error.
  if (shoff && shnum) {
    const ErrorCode rc = ReadSectionHeaders(shoff, shnum, shentsize);
    if (rc != err::kOk) return rc;
  }
  if (shstrndx && !layout_.sections.empty()) {
    if (shstrndx >= layout_.sections.size()) return err::kDamaged;
    const Section& table = layout_.sections[shstrndx];
    // A table without file bytes may claim any size: it is checked before
    // a buffer of that size is made.
    const std::uint64_t fileSize = static_cast<std::uint64_t>(data_->GetSize());
    if (table.size && table.offset) {
      if (!image::InFile(table.offset, table.size, fileSize)) return err::kDamaged;
      std::vector<std::uint8_t> names(table.size);
      const ErrorCode rc = image::ReadAt(data_.Get(), table.offset, names.data(), table.size);
      if (rc != err::kOk) return rc;
      for (Section& s : layout_.sections) {
        // An offset equal to the table's size is refused too, so `first` points at a real byte.
        // One bad offset fails the whole file.
        if (s.nameOffset >= names.size()) return err::kDamaged;
        // Names are 8-bit text; the table's end bounds an unterminated last name.
        const auto first = names.begin() + s.nameOffset;
        s.name.assign(first, std::find(first, names.end(), std::uint8_t{0}));
      }
    }
  }
  if (phoff && phnum) return ReadProgramHeaders(phoff, phnum, phentsize);
  return err::kOk;
}

ErrorCode ElfImage::ReadSectionHeaders(std::uint64_t shoff, std::uint32_t count, std::uint32_t entSize) {
  // `need` is the part of an entry that is decoded. Larger entries are accepted: `entSize` sets
  // the stride and the extra bytes are ignored.
  const std::uint32_t need = layout_.is64 ? 64 : 40;
  if (entSize < need) return err::kDamaged;
  const std::uint64_t fileSize = static_cast<std::uint64_t>(data_->GetSize());
  // Count and entry size both come from 16-bit header fields, so the 64-bit product cannot
  // overflow. The range test comes before the resize, which keeps the table no longer than the
  // file can back.
  if (!image::InFile(shoff, static_cast<std::uint64_t>(count) * entSize, fileSize)) return err::kDamaged;
  layout_.sections.resize(count);
  return ForEachRecord(data_.Get(), shoff, count, entSize, need, [&](const std::uint8_t* raw, std::uint32_t i) {
    const image::Fields f(raw, layout_.bigEndian);
    Section& s = layout_.sections[i];
    s.nameOffset = f.U32(0);
    s.type = f.U32(4);
    if (layout_.is64) {
      s.flags = f.U64(8);
      s.addr = f.U64(16);
      s.offset = f.U64(24);
      s.size = f.U64(32);
      s.link = f.U32(40);
    } else {
      s.flags = f.U32(8);
      s.addr = f.U32(12);
      s.offset = f.U32(16);
      s.size = f.U32(20);
      s.link = f.U32(24);
    }
    // Sections without file bytes may describe any size; every other one lies inside the file.
    if (s.type == kShtNull || s.type == kShtNobits) return err::kOk;
    return image::InFile(s.offset, s.size, fileSize) ? err::kOk : err::kDamaged;
  });
}

ErrorCode ElfImage::ReadProgramHeaders(std::uint64_t phoff, std::uint32_t count, std::uint32_t entSize) {
  const std::uint32_t need = layout_.is64 ? 56 : 32;
  if (entSize < need) return err::kDamaged;
  const std::uint64_t fileSize = static_cast<std::uint64_t>(data_->GetSize());
  if (!image::InFile(phoff, static_cast<std::uint64_t>(count) * entSize, fileSize)) return err::kDamaged;
  layout_.segments.resize(count);
  return ForEachRecord(data_.Get(), phoff, count, entSize, need, [&](const std::uint8_t* raw, std::uint32_t i) {
    const image::Fields f(raw, layout_.bigEndian);
    Segment& p = layout_.segments[i];
    p.type = f.U32(0);
    // The 64-bit entry has its flags right after the type, so the offset starts at 8; the 32-bit
    // entry has them further back and the offset starts at 4.
    if (layout_.is64) {
      p.offset = f.U64(8);
      p.vaddr = f.U64(16);
      p.filesz = f.U64(32);
      p.memsz = f.U64(40);
    } else {
      p.offset = f.U32(4);
      p.vaddr = f.U32(8);
      p.filesz = f.U32(16);
      p.memsz = f.U32(20);
    }
    // Only loadable segments are checked, since Load uses no others. The last condition guarantees
    // that vaddr + memsz cannot wrap, which Load relies on when it looks for the highest address.
    if (p.type == kPtLoad && (!image::InFile(p.offset, p.filesz, fileSize) || p.filesz > p.memsz ||
                              p.memsz > UINT64_MAX - p.vaddr))
      return err::kDamaged;
    return err::kOk;
  });
}

// `id` is written only when the result is true.
bool ElfImage::IsRunningProgram(FileId* id) const {
  if (nativePath_.empty()) return false;
  // The same file as the running program, however it was named.
  struct stat mine {}, file {};
  // stat follows the link, so device and inode are those of the executable itself, and a symbolic
  // or hard link to it matches as well. Size and modification time join the id so that a file
  // rewritten in place can be told from the earlier one.
  if (stat("/proc/self/exe", &mine) != 0 || stat(nativePath_.c_str(), &file) != 0) return false;
  if (mine.st_dev != file.st_dev || mine.st_ino != file.st_ino) return false;
  *id = FileId{static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino),
               static_cast<std::uint64_t>(file.st_size), static_cast<std::int64_t>(file.st_mtim.tv_sec),
               static_cast<std::int64_t>(file.st_mtim.tv_nsec)};
  return true;
}

// Also runs on a half-opened object, so each step must cope with state that was never set. Unload
// goes first because it still looks at library_ and self_.
void ElfImage::Close() {
  image::ErrorsSuspended quiet;
  Unload();
  layout_ = Layout{};
  nativePath_.clear();
  self_ = false;
  bias_ = 0;
  open_ = false;
  data_.Reset();
}

ErrorCode ElfImage::GetInfo(ModuleImageInfo* info) {
  if (!info) return RecordError(err::kInvalidArg);
  if (info->version < kVersion100) return RecordError(err::kBadVersion);
  if (!open_) return RecordError(err::kNotAttached);
  info->reserved = 0;
  info->machine = layout_.machine == kEmI386 ? kMachineI386 : kMachineOther;
  info->sectionCount = static_cast<std::int32_t>(layout_.sections.size());
  info->flags = 1;
  return RecordError(err::kOk);
}

ErrorCode ElfImage::GetSection(ModuleSectionInfo* info, std::int32_t index) {
  if (!info) return RecordError(err::kInvalidArg);
  if (!open_) return RecordError(err::kNotAttached);
  // The null header is not reported: index i is header i + 1.
  if (index < 0 || static_cast<std::size_t>(index) + 1 >= layout_.sections.size()) return RecordError(err::kEndOfData);
  // With 5 headers, indices 0 to 3 name headers 1 to 4, and index 4 already gives kEndOfData.
  const Section& s = layout_.sections[static_cast<std::size_t>(index) + 1];
  image::CopySectionName(info->name, kSectionNameChars, s.name.c_str());
  info->fileOffset = Clamp32(s.offset);
  info->virtualSize = Clamp32(s.size);
  info->rawSize = Clamp32(s.size);
  // Only sections flagged as allocated have a place in memory; the others report 0. An address of
  // 0x1040 with a bias of 0x7f0000000000 gives 0x7f0000001040.
  info->address = (Mapped() && (s.flags & kShfAlloc)) ? static_cast<std::uintptr_t>(s.addr) + bias_ : 0;
  // `flags` is input: the contents are delivered only on request, either into the caller's stream
  // or as a new one.
  if (info->flags & sectionflags::kContents) return RecordError(DeliverContents(info, s));
  return RecordError(err::kOk);
}

ErrorCode ElfImage::DeliverContents(ModuleSectionInfo* info, const Section& section) {
  // A section that occupies no file bytes has empty contents; only the others
  // were checked to lie inside the file.
  const std::uint64_t bytes = section.type == kShtNobits || section.type == kShtNull ? 0 : section.size;
  if (info->flags & sectionflags::kIntoStream) {
    if (!info->destination) return err::kInvalidArg;
    if (bytes == 0) return err::kOk;
    // The narrowing loses nothing: the section was checked to lie inside a file whose size is
    // itself a 32-bit number.
    const ErrorCode rc = data_->Seek(static_cast<std::int32_t>(section.offset), seek::kStart);
    if (rc != err::kOk) return rc;
    return data_->CopyToStream(info->destination, static_cast<std::int32_t>(bytes));
  }
  // The contents are handed out as a stream of their own over a copy.
  QvPtr<IMemoryFile> copy = image::CreateVia<IMemoryFile>(kClsMemoryFile);
  if (!copy) return err::kOutOfMemory;
  ErrorCode rc = copy->Create();
  if (rc == err::kOk && bytes) {
    rc = data_->Seek(static_cast<std::int32_t>(section.offset), seek::kStart);
    if (rc == err::kOk) rc = data_->CopyToStream(copy.Get(), static_cast<std::int32_t>(bytes));
  }
  // The copy is rewound after writing, so the receiver reads from its first byte, and it is
  // switched to reading only once it is filled.
  if (rc == err::kOk) rc = copy->Seek(0, seek::kStart);
  if (rc == err::kOk) rc = copy->SetMode(access::kRead);
  if (rc != err::kOk) return rc;
  // The reference passes to the caller, who has to release it; on the error returns above, `copy`
  // releases the stream itself.
  info->contents = copy.Detach();
  return err::kOk;
}

ErrorCode ElfImage::AddSection(ModuleSectionInfo*) { return RecordError(err::kOk); }

ErrorCode ElfImage::RemoveSection(ModuleSectionInfo*) { return RecordError(err::kOk); }

ErrorCode ElfImage::Load(ModuleLoadInfo* info) {
  if (!info) return RecordError(err::kInvalidArg);
  if (info->version < kVersion100) return RecordError(err::kBadVersion);
  if (Mapped()) return RecordError(err::kAlreadyLoaded);
  if (!open_) return RecordError(err::kNotAttached);
  // Only this machine's 64-bit shared objects are handed to the dynamic loader.
  const bool hasLoad = std::any_of(layout_.segments.begin(), layout_.segments.end(),
                                   [](const Segment& p) { return p.type == kPtLoad; });
  if (!layout_.is64 || layout_.bigEndian || !hasLoad || layout_.type != kEtDyn || layout_.machine != kEmHost)
    return RecordError(err::kNotModule);
  // The dynamic loader opens files by path, not from the stream, so an image without a native path
  // cannot be loaded although its headers were read.
  if (nativePath_.empty()) return RecordError(err::kModuleLoadFailed);
  // RTLD_NOW makes unresolved references fail here instead of at a first call later, and
  // RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards.
  void* library = dlopen(nativePath_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return RecordError(err::kModuleLoadFailed);
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) {
    // library_ is not set yet, so Unload would not close this handle.
    dlclose(library);
    return RecordError(err::kModuleLoadFailed);
  }
  library_ = library;
  bias_ = static_cast<std::uintptr_t>(map->l_addr);
  // The span runs from the lowest loadable address, rounded down to a page, to the highest end,
  // rounded up. With 4096-byte pages and segments covering 0 to 0x1200 and 0x2e10 to 0x3100, that
  // is 4 pages, and `end` is base + 0x3fff, the last byte and not one past it. `hasLoad` ensures
  // that the starting values are replaced.
  std::uint64_t low = UINT64_MAX, high = 0;
  for (const Segment& p : layout_.segments) {
    if (p.type != kPtLoad) continue;
    low = std::min(low, p.vaddr);
    high = std::max(high, p.vaddr + p.memsz);
  }
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t pages = (high - (low & ~(page - 1)) + page - 1) / page;
  info->base = bias_ + static_cast<std::uintptr_t>(low & ~(page - 1));
  info->end = info->base + static_cast<std::uintptr_t>(pages * page) - 1;
  return RecordError(err::kOk);
}

ErrorCode ElfImage::Unload() {
  if (library_) {
    dlclose(library_);
    library_ = nullptr;
    // The running program stays mapped without a handle, so its bias must survive; for other
    // images it is meaningless once the library is closed.
    if (!self_) bias_ = 0;
  }
  return RecordError(err::kOk);
}

void* ElfImage::GetSymbol(const char16_t* name) {
  if (!Mapped()) {
    RecordError(err::kModuleNotLoaded);
    return nullptr;
  }
  if (!name) {
    RecordError(err::kInvalidArg);
    return nullptr;
  }
  char symbol[kSymbolBytes];
  // A name that cannot be converted into the buffer is reported like one that is not in the table.
  if (NativeText::ToUtf8(symbol, kSymbolBytes, name) != err::kOk) {
    RecordError(err::kFileNotFound);
    return nullptr;
  }
  void* address = DefinedSymbol(symbol);
  RecordError(address ? err::kOk : err::kFileNotFound);
  return address;
}

// Finds the dynamic symbol table, follows its link to the names and compares entry by entry,
// reading both tables from the stream on each call. Null means that no usable definition was found
// or that the tables could not be read.
void* ElfImage::DefinedSymbol(const char* name) {
  // Only the image's own table answers: the dynamic loader's lookup would
  // also find what the image imports, and everything of its libraries.
  const auto table = std::find_if(layout_.sections.begin(), layout_.sections.end(),
                                  [](const Section& s) { return s.type == kShtDynsym; });
  if (table == layout_.sections.end() || table->link >= layout_.sections.size()) return nullptr;
  const Section& strings = layout_.sections[table->link];
  // A failed size query becomes 0, so the range tests below refuse the tables. They are needed
  // although Open checked most sections: the link may lead to a header of a type Open exempts, and
  // the buffers are sized from these fields.
  const std::uint64_t fileSize = static_cast<std::uint64_t>(std::max(data_->GetSize(), 0));
  if (strings.type == kShtNobits || !image::InFile(strings.offset, strings.size, fileSize) ||
      !image::InFile(table->offset, table->size, fileSize))
    return nullptr;
  std::vector<std::uint8_t> names(strings.size), symbols(table->size);
  if (image::ReadAt(data_.Get(), strings.offset, names.data(), names.size()) != err::kOk ||
      image::ReadAt(data_.Get(), table->offset, symbols.data(), symbols.size()) != err::kOk)
    return nullptr;
  const std::size_t entry = layout_.is64 ? 24 : 16;
  const std::string_view wanted(name);
  // A partial entry at the end is ignored: 50 bytes hold two 64-bit entries of 24 bytes, and the
  // last 2 bytes are not read.
  for (std::size_t at = 0; at + entry <= symbols.size(); at += entry) {
    const image::Fields f(&symbols[at], layout_.bigEndian);
    const std::uint32_t nameAt = f.U32(0);
    const std::uint8_t info = symbols[at + (layout_.is64 ? 4 : 12)];
    const std::uint16_t section = f.U16(layout_.is64 ? 6 : 14);
    const std::uint64_t value = layout_.is64 ? f.U64(8) : f.U32(4);
    // Skipping offsets outside the names keeps `first` dereferenceable below, also when the name
    // table is empty.
    if (nameAt >= names.size()) continue;
    const auto first = names.begin() + nameAt;
    const std::string_view found(reinterpret_cast<const char*>(&*first),
                                 static_cast<std::size_t>(std::find(first, names.end(), 0) - first));
    if (found != wanted) continue;
    // An absolute value is not moved by loading, so no bias is added. This test must come before
    // the next one, because 0xfff1 also lies in the reserved range from 0xff00 up.
    if (section == kShnAbs) return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
    // An undefined entry is an import, and a thread-local value is an offset into a thread's block
    // and not an address. The search goes on, since a later entry may define the same name.
    if (section == kShnUndef || section >= kShnLoReserve || (info & 0xf) == kSttTls) continue;
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value) + bias_);
  }
  return nullptr;
}

}  // namespace qv
