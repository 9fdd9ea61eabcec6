// The text codec: one per text file. It finds out how the attached stream's
// text is encoded, hands it out as UTF-16 with LF line ends and writes text
// back in the stream's own (or a chosen) encoding and line-end style.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/ITextCodec.h"

namespace qv {

class TextCodec final : public QvObject<TextCodec, Module::Core, ITextCodec> {
 public:
  static constexpr ComponentDescription kDescription{kClsTextCodec};
  // Bytes of the stream that encoding detection looks at.
  static constexpr std::int32_t kSampleBytes = 2048;

  TextCodec();
  ~TextCodec();

  ErrorCode OpenFile(std::uint32_t mode, const char16_t* path, TextFormat format, const char16_t* name) override;
  ErrorCode Attach(ISeekStream* stream, TextFormat format, const char16_t* name) override;
  void Close() override;
  ErrorCode GetFormat(TextFormat* out, char16_t* nameDst, std::int32_t nameChars) override;
  ErrorCode SetTargetFormat(TextFormat format, const char16_t* name) override;
  ErrorCode ReadAllUtf16(char16_t** text, std::int32_t* chars) override;
  ErrorCode ReadInto(IDataStream* target, TextFormat format, const char16_t* name) override;
  ErrorCode ConvertTo(IWriteStream* target, TextFormat format, const char16_t* name) override;
  ErrorCode WriteText(const char16_t* text, std::int32_t chars) override;
  ErrorCode WriteFrom(IDataStream* source, TextFormat format, const char16_t* name) override;
  ErrorCode WriteStream(IReadStream* source, TextFormat format, const char16_t* name) override;

 private:
  static constexpr std::int32_t kNameChars = kEncodingNameMax + 1;

  TextFormat Resolve(TextFormat format);
  // Detection from the sample, with what only the whole stream can tell.
  ErrorCode DetectSource(IStringService* strings, const std::uint8_t* sample, std::int32_t got, TextFormat* format,
                         char16_t* name);
  // The whole source converted; *buffer (from the internal heap) holds *units units.
  ErrorCode ConvertSource(TextFormat format, const char16_t* name, void** buffer, std::int32_t* units);
  // Lets go of the contents detection kept locked, if it did.
  void ReleaseContents();
  // Whether the whole stream is plain ASCII, read in pieces; the position stays.
  bool IsPlainAscii();
  // The whole plain ASCII stream converted piece by piece into `out`, which
  // has `room` bytes; *units (0 at the call) counts the units written.
  ErrorCode ConvertAsciiInPieces(TextFormat format, const char16_t* name, void* out, std::int64_t room,
                                 std::int32_t* units);
  // Replaces the attached stream's content with the given bytes in the target form.
  ErrorCode Replace(const void* data, std::int32_t size, TextFormat format, const char16_t* name);

  TextFormat localeDefault_ = 0;
  ISeekStream* stream_ = nullptr;
  char16_t name_[kNameChars] = {};
  TextFormat sourceFormat_ = 0;
  TextFormat targetFormat_ = 0;
  TextFormat lastOutputFormat_ = 0;
  char16_t lastOutputName_[kNameChars] = {};
  // The source began with a byte-order mark: it is kept out of the text
  // handed out and written again when the text goes back in a UTF form.
  bool sourceBom_ = false;
  // Detection read the whole stream and holds it locked (see DetectSource).
  bool contentsHeld_ = false;
  // Detection read the whole stream in pieces and found only ASCII.
  bool wholeAscii_ = false;
};

// Create function of the class table: a new codec.
void CreateTextCodec(IComponentInfo** out);

// A format word and encoding name the codec accepts: a known unit width,
// a byte order for 16-bit text, at most one line end, no contradiction
// between the name and the bits.
bool CodecFormatValid(TextFormat format, const char16_t* name);

}  // namespace qv
