// The input filters of .insert and .load: C64 program files (with named
// sub-formats), PSID tunes, raw files and pictures through a graphics source.
#pragma once

#include "Core/base/QvObject.h"
#include "asm/IInputFilter.h"

namespace kroma {

// Reads program files that begin with a two-byte load address. It holds no state between calls, so
// one object can load file after file.
class InputC64 final : public qv::QvObject<InputC64, qv::Module::App, IInputFilter> {
 public:
  static constexpr qv::ComponentDescription kDescription{
      kClsInputC64, kCategoryInputFilter, u"C64 file",
      u"This input filter allows to use valid C64 files for including into assembled file.",
      qv::ComponentDefaults::kMakerCopyright, u"", qv::kVersion100};
  void GetInfo(InputFilterInfo* info) override;
  // On success the request owns the new blocks and they must be released with FreeInputBlocks. On
  // failure its block fields are unchanged. The other filters follow the same rule.
  qv::ErrorCode Load(InputRequest* request) override;
  qv::ErrorCode GetValue(const char16_t* key, const char16_t* block, std::int32_t* out) override;
  // Names the two interfaces this class answers to; an interface added to the base list needs its
  // id here too.
  bool SupportsInterface(qv::ClassId iid) const { return iid == kIidInputFilter || iid == qv::kIidComponentInfo; }
};

// The one filter here with state: Load stores four header values, and GetValue hands them out
// afterwards. Loading a second tune with the same object replaces them.
class InputPsid final : public qv::QvObject<InputPsid, qv::Module::App, IInputFilter> {
 public:
  static constexpr qv::ComponentDescription kDescription{
      kClsInputPsid, kCategoryInputFilter, u"C64 file",
      u"This input filter allows to use valid C64 files for including into assembled file.",
      qv::ComponentDefaults::kMakerCopyright, u"", qv::kVersion100};
  void GetInfo(InputFilterInfo* info) override;
  qv::ErrorCode Load(InputRequest* request) override;
  // The keys are "init", "play", "sscnt" and "sdef", matched exactly. Another key gives
  // kFileNotFound and leaves out unwritten.
  qv::ErrorCode GetValue(const char16_t* key, const char16_t* block, std::int32_t* out) override;
  bool SupportsInterface(qv::ClassId iid) const { return iid == kIidInputFilter || iid == qv::kIidComponentInfo; }

 private:
  // These four are kept as 0 to 65535, since Load masks the sign-extended header fields before it
  // stores them.
  std::int32_t init_ = 0;
  std::int32_t play_ = 0;
  std::int32_t songs_ = 0;
  std::int32_t startSong_ = 0;
};

// Takes any bytes as they are, without a header check, so it has no way to tell that a file is of
// another kind.
class InputRaw final : public qv::QvObject<InputRaw, qv::Module::App, IInputFilter> {
 public:
  static constexpr qv::ComponentDescription kDescription{
      kClsInputRaw, kCategoryInputFilter, u"Raw datas",
      u"This input filter allows to use RAW data files for including into assembled file. File is stored as "
      u"is on address $0000. Is recomended to use address overriding :)",
      qv::ComponentDefaults::kMakerCopyright, u"", qv::kVersion100};
  void GetInfo(InputFilterInfo* info) override;
  qv::ErrorCode Load(InputRequest* request) override;
  // Neither key nor block is looked at, and the answer is kFileNotFound.
  qv::ErrorCode GetValue(const char16_t* key, const char16_t* block, std::int32_t* out) override;
  bool SupportsInterface(qv::ClassId iid) const { return iid == kIidInputFilter || iid == qv::kIidComponentInfo; }
};

// Does no picture decoding itself; it relies on the registered graphics sources, so the picture
// formats it accepts are theirs.
class InputImg final : public qv::QvObject<InputImg, qv::Module::App, IInputFilter> {
 public:
  static constexpr qv::ComponentDescription kDescription{
      kClsInputImg, kCategoryInputFilter, u"Bitmap", u"Input filter for direct import graphics images.",
      qv::ComponentDefaults::kMakerCopyright, u"", qv::kVersion100};
  void GetInfo(InputFilterInfo* info) override;
  // The block address is 0, because a picture has no load address.
  qv::ErrorCode Load(InputRequest* request) override;
  qv::ErrorCode GetValue(const char16_t* key, const char16_t* block, std::int32_t* out) override;
  bool SupportsInterface(qv::ClassId iid) const { return iid == kIidInputFilter || iid == qv::kIidComponentInfo; }
};

}  // namespace kroma
