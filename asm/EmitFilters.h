// The four output formats: the native block file, the memory image with and
// without its load address, and the memory image as a C array.
#pragma once

#include <string>
#include <string_view>

#include "Core/base/QvObject.h"
#include "asm/IEmitFilter.h"

namespace kroma {

constexpr qv::ClassId kClsEmitImage = 0xa36b3559dd71b708ULL;
constexpr qv::ClassId kClsEmitText = 0xa36b3559dd71b709ULL;
// Also stored in the header of each native file, so a new value changes the file format.
// ConsoleAssembler starts with the same number, written out as a literal, as its chosen filter.
constexpr qv::ClassId kClsEmitNative = 0xa36b3559dd71b70aULL;
constexpr qv::ClassId kClsEmitRaw = 0xa36b3559dd71b70bULL;

// The native file's header record, as the layout kNativeLayout places it in memory.
struct NativeHeader {
  std::uint32_t version;
  // Written as 0; EmitNative::Emit does not set it.
  std::uint32_t format;
  // Header, block table and data together, in bytes.
  std::int32_t fileSize;
  // Places type at offset 16. With pad2, which does the same for created at offset 72, it keeps
  // the 8-byte fields aligned without hidden gaps.
  std::uint32_t pad;
  qv::ClassId type;
  // Fills all 16 characters, so there is no terminator; compare it by length.
  char16_t magic[16];
  std::int32_t blockCount;
  std::int32_t startAddress;
  // Sum of the block sizes alone, without header and table.
  std::int32_t dataSize;
  std::uint32_t pad2;
  std::int64_t created;
};
// The writer reads this record through kNativeLayout, so fields and layout must change together.
// The assertion notices a changed size but not two swapped fields of equal size.
static_assert(sizeof(NativeHeader) == 80);

// Used both to compute the header's share of fileSize and to write the header, which keeps the two
// in step.
inline constexpr const char16_t* kNativeLayout = u"#.~.16A3LT";
// Must keep at least 16 characters, because Emit copies the full size of the magic field from it.
inline constexpr const char16_t* kNativeMagic = u"-=kroma_native=-";

// Gaps cost nothing here: 3 bytes at 0x0801 and 3 at 0xc000 give 6 data bytes, where a merged
// image would take 47106. Overlapping blocks are all kept, in their order.
class EmitNative final : public qv::QvObject<EmitNative, qv::Module::App, IEmitFilter> {
 public:
  static constexpr qv::ComponentDescription kDescription{
      kClsEmitNative, kCategoryEmitFilter, u"Native",
      u"This output produces file, where every used memory blocks stands standalone. While transfering "
      u"no-next memory is overwritten/wastes. File includes ONLY assemled data - nothing more.",
      qv::ComponentDefaults::kMakerCopyright, u"", qv::kVersion100};
  void GetInfo(EmitFilterInfo* info) override;
  qv::ErrorCode Emit(EmitRequest* request) override;
  // Lists the interfaces this class answers for; an interface added to the base list needs its id
  // here too.
  bool SupportsInterface(qv::ClassId iid) const { return iid == kIidEmitFilter || iid == qv::kIidComponentInfo; }
};

// Shares its whole path with EmitRaw; for the same request the output differs only by the two
// address bytes in front.
class EmitImage final : public qv::QvObject<EmitImage, qv::Module::App, IEmitFilter> {
 public:
  static constexpr qv::ComponentDescription kDescription{
      kClsEmitImage, kCategoryEmitFilter, u"Memory image",
      u"This emit saves smallest memory block which is used by source, glue together all parts and fill "
      u"unused space with zeros. Saved file is valid C64 file format becauseit incudes load address at "
      u"beginning.",
      qv::ComponentDefaults::kMakerCopyright, u"", qv::kVersion100};
  void GetInfo(EmitFilterInfo* info) override;
  qv::ErrorCode Emit(EmitRequest* request) override;
  bool SupportsInterface(qv::ClassId iid) const { return iid == kIidEmitFilter || iid == qv::kIidComponentInfo; }
};

// The load address is not kept anywhere in the output, so whoever loads the file has to know it.
class EmitRaw final : public qv::QvObject<EmitRaw, qv::Module::App, IEmitFilter> {
 public:
  static constexpr qv::ComponentDescription kDescription{
      kClsEmitRaw, kCategoryEmitFilter, u"Raw",
      u"This emit saves smallest memory block which is used by source, glue together all parts and fill "
      u"unused space with zeros. Saved file is NOT valid C64 file format because it doesn't incude load "
      u"address at beginning.",
      qv::ComponentDefaults::kMakerCopyright, u"", qv::kVersion100};
  void GetInfo(EmitFilterInfo* info) override;
  qv::ErrorCode Emit(EmitRequest* request) override;
  bool SupportsInterface(qv::ClassId iid) const { return iid == kIidEmitFilter || iid == qv::kIidComponentInfo; }
};

// Unlike the other three it needs the kernel, for a memory file and a text codec, and reports out
// of memory when either can't be created.
class EmitText final : public qv::QvObject<EmitText, qv::Module::App, IEmitFilter> {
 public:
  static constexpr qv::ComponentDescription kDescription{
      kClsEmitText, kCategoryEmitFilter, u"Text array",
      u"This emit produces text file with 'C' based array holding contents of assembled file. Contents is "
      u"memory image without starting address.",
      qv::ComponentDefaults::kMakerCopyright, u"", qv::kVersion100};
  void GetInfo(EmitFilterInfo* info) override;
  qv::ErrorCode Emit(EmitRequest* request) override;
  bool SupportsInterface(qv::ClassId iid) const { return iid == kIidEmitFilter || iid == qv::kIidComponentInfo; }
};

// The C array's name for an output file name: the name without directories,
// cut at its first ".", made a valid C identifier.
std::u16string EmitArrayName(std::u16string_view fileName);

// The create functions share one signature, the same as the application's own. With a null out no
// object is made.
void CreateEmitNative(qv::IComponentInfo** out);
void CreateEmitImage(qv::IComponentInfo** out);
void CreateEmitRaw(qv::IComponentInfo** out);
void CreateEmitText(qv::IComponentInfo** out);

}  // namespace kroma
