/*
 * Checks a codec that attaches to a byte stream, detects or is told its encoding and line ends,
 * hands out UTF-16 text with LF and converts text back on writing. Attach has to come first, as it
 * sets the stream and the format the other calls use; SetTargetFormat changes the format for later
 * writes. The fixture owns the memory files and the codec holds a reference of its own to the
 * attached one. Tests compare the text read and the exact bytes left in the streams.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/storage/DataStream.h"
#include "Core/storage/MemoryFile.h"
#include "Core/text/CharsetService.h"
#include "Core/text/StringService.h"
#include "Core/text/TextCodec.h"
#include "support/Streams.h"

namespace qv {

StringService& TheStringService();

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace textformat;

// The length ends at the first zero byte, so data with zeros, such as UTF-16, cannot be built with
// this.
Bytes B(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

Bytes Utf16(const std::u16string& text, bool big, bool bom) {
  Bytes out;
  // Appends one unit as two bytes; the cast keeps the low eight bits, so only the high byte needs
  // the shift.
  auto put = [&](char16_t c) {
    out.push_back(static_cast<std::uint8_t>(big ? c >> 8 : c));
    out.push_back(static_cast<std::uint8_t>(big ? c : c >> 8));
  };
  if (bom) put(0xFEFF);
  for (char16_t c : text) put(c);
  return out;
}

class TextCodecTest : public ::testing::Test {
 protected:
  // The character-set service starts first, because the string service binds to it in its own
  // Start.
  static void SetUpTestSuite() {
    TheCharsetService().Start(1);
    TheStringService().Start(1);
  }

  void SetUp() override { codec_ = NewObject<TextCodec>(); }
  // The codec goes first and gives up its reference to the attached stream; then the fixture drops
  // its own.
  void TearDown() override {
    codec_->Release();
    for (MemoryFile* f : files_) f->Release();
  }

  // The fixture keeps the reference, so callers must not release the file. After the write the
  // position stands at the end, so a test that reads from the current position has to seek first.
  MemoryFile* Stream(const Bytes& content) {
    MemoryFile* file = NewObject<MemoryFile>();
    EXPECT_EQ(file->Create(), err::kOk);
    if (!content.empty()) file->Write(content.data(), static_cast<std::int32_t>(content.size()), nullptr);
    files_.push_back(file);
    return file;
  }
  static Bytes Contents(ISeekStream* file) { return test::LockedBytes(file); }
  // For texts without zero units: the string is built up to the first zero, and its length has to
  // equal the count reported. The buffer belongs to the caller and goes back through
  // FreeObjectMemory with the Core module.
  std::u16string ReadAll(std::int32_t* units = nullptr) {
    char16_t* text = nullptr;
    std::int32_t n = -1;
    EXPECT_EQ(codec_->ReadAllUtf16(&text, &n), err::kOk);
    if (!text) return u"<null>";
    std::u16string out(text);
    EXPECT_EQ(static_cast<std::int32_t>(out.size()), n);
    if (units) *units = n;
    FreeObjectMemory(Module::Core, text);
    return out;
  }
  TextFormat Format(std::u16string* name = nullptr) {
    TextFormat f = 0;
    char16_t buf[16];
    EXPECT_EQ(codec_->GetFormat(&f, buf, 16), err::kOk);
    if (name) *name = buf;
    return f;
  }

  TextCodec* codec_ = nullptr;
  std::vector<MemoryFile*> files_;
};

TEST_F(TextCodecTest, EmptyStream) {
  ASSERT_EQ(codec_->Attach(Stream({}), 0, nullptr), err::kOk);
  std::u16string name;
  const TextFormat f = Format(&name);
  EXPECT_EQ(f & (k8Bit | k16Bit), k8Bit);
  EXPECT_EQ(name, u"CP_1252");
  std::int32_t units = -1;
  // An empty stream still gives a buffer with an empty text; a null pointer would show up as
  // "<null>".
  EXPECT_EQ(ReadAll(&units), u"");
  EXPECT_EQ(units, 0);
}

// Reading hands out UTF-16 with LF only; writing the text back restores the
// file byte for byte: the same encoding, line ends and byte-order mark.
TEST_F(TextCodecTest, RoundTrips) {
  // A null name means that the name is not checked for that case. Text and bytes are checked for
  // all of them.
  const struct {
    const char* what;
    Bytes file;
    std::u16string text;
    const char16_t* name;
  } cases[] = {
      {"code page, CR LF", B("caf\xe9\r\nline 2\r\n"), u"caf\u00e9\nline 2\n", u"CP_1252"},
      {"code page, CR", B("a\rb\r"), u"a\nb\n", u"CP_1252"},
      {"UTF-8 without mark", B("h\xc3\xa9llo\nw\xc3\xb6rld\n"), u"h\u00e9llo\nw\u00f6rld\n", u"UTF-8"},
      {"UTF-8 with mark", B("\xef\xbb\xbfh\xc3\xa9llo\r\n"), u"h\u00e9llo\n", u"UTF-8"},
      {"UTF-16LE with mark", Utf16(u"x\u20acy\r\nz\r\n", false, true), u"x\u20acy\nz\n", nullptr},
      {"UTF-16BE with mark", Utf16(u"x\u20acy\nz\n", true, true), u"x\u20acy\nz\n", nullptr},
      {"UTF-16LE without mark", Utf16(u"plain ascii text\nand more\n", false, false), u"plain ascii text\nand more\n",
       nullptr},
  };
  for (const auto& c : cases) {
    TextCodec* codec = NewObject<TextCodec>();
    MemoryFile* file = Stream(c.file);
    ASSERT_EQ(codec->Attach(file, 0, nullptr), err::kOk) << c.what;
    char16_t* text = nullptr;
    std::int32_t n = 0;
    ASSERT_EQ(codec->ReadAllUtf16(&text, &n), err::kOk) << c.what;
    EXPECT_EQ(std::u16string(text, static_cast<std::size_t>(n)), c.text) << c.what;
    // The buffer has one unit more than the count reports, and that unit is the terminator.
    EXPECT_EQ(text[n], 0) << c.what;
    if (c.name) {
      char16_t name[16];
      TextFormat f = 0;
      codec->GetFormat(&f, name, 16);
      EXPECT_EQ(std::u16string(name), c.name) << c.what;
    }
    // No target format is set, so the text is written in the format found by Attach, which is what
    // brings back the line ends and the mark.
    EXPECT_EQ(codec->WriteText(text, n), err::kOk) << c.what;
    EXPECT_EQ(Contents(file), c.file) << c.what;
    FreeObjectMemory(Module::Core, text);
    codec->Release();
  }
}

// Detection reads the first 2048 bytes; what they cannot tell, the length and
// the rest of the stream decide.
TEST_F(TextCodecTest, DetectionBeyondTheSample) {
  // 3000 ASCII bytes fill the 2048-byte sample completely, so what follows them is seen only by
  // reading on.
  const std::string ascii(3000, 'a');
  // The sample then ends after the 0xC3 at byte 2047, between the two bytes of one character. That
  // must not count as invalid UTF-8.
  const std::string before(2047, 'b');
  std::u16string prose;
  while (prose.size() < 1100) prose += u"the quick brown fox jumps over the lazy dog\n";
  // At least 1100 units make 2200 bytes or more, so the sample does not cover the whole text.
  Bytes longUtf16 = Utf16(prose, false, false);
  Bytes oddUtf16 = longUtf16;
  oddUtf16.push_back('\n');
  // One invalid sequence anywhere turns the whole stream into code-page text, even after a valid
  // one. One odd byte at the end does the same to UTF-16, since its units take two bytes each.
  const struct {
    const char* what;
    Bytes file;
    const char16_t* name;
    std::u16string tail;  // the end of the text handed out
  } cases[] = {
      {"short source", B("lda b\n"), u"CP_1252", u"lda b\n"},
      {"short source with CR LF", B(" nop\r\n"), u"CP_1252", u" nop\n"},
      {"UTF-8 after the sample", B((ascii + "\n.text \"caf\xc3\xa9\"\n").c_str()), u"UTF-8", u"\"caf\u00e9\"\n"},
      {"UTF-8 cut at the sample's end", B((before + "\xc3\xa9!").c_str()), u"UTF-8", u"b\u00e9!"},
      {"code page after the sample", B((ascii + "caf\xe9\n").c_str()), u"CP_1252", u"caf\u00e9\n"},
      {"invalid UTF-8 after the sample", B((ascii + "caf\xc3\xa9 \xe9\n").c_str()), u"CP_1252", u"\u00e9\n"},
      {"UTF-16 longer than the sample", longUtf16, u"UTF-16", u"lazy dog\n"},
      {"odd length is no UTF-16", oddUtf16, u"CP_1252", u"\n"},
  };
  for (const auto& c : cases) {
    TextCodec* codec = NewObject<TextCodec>();
    ASSERT_EQ(codec->Attach(Stream(c.file), 0, nullptr), err::kOk) << c.what;
    char16_t name[16];
    TextFormat f = 0;
    codec->GetFormat(&f, name, 16);
    EXPECT_EQ(std::u16string(name), c.name) << c.what;
    char16_t* text = nullptr;
    std::int32_t n = 0;
    ASSERT_EQ(codec->ReadAllUtf16(&text, &n), err::kOk) << c.what;
    // Built with the count, because the odd-length case is read as code-page text and has zeros
    // inside.
    const std::u16string all(text, static_cast<std::size_t>(n));
    // Without this check, substr would be asked to start at a wrapped-around position when the
    // text is too short.
    ASSERT_GE(all.size(), c.tail.size()) << c.what;
    EXPECT_EQ(all.substr(all.size() - c.tail.size()), c.tail) << c.what;
    FreeObjectMemory(Module::Core, text);
    codec->Release();
  }
}

// Detection that reads the whole of a read-only stream keeps it locked for
// the conversion, and no longer: the stream is free again after reading or
// closing. A writable stream is never left locked.
TEST_F(TextCodecTest, WholeStreamDetectionLocksOnlyUntilTheConversion) {
  // The 0xE9 lies behind the sample, so detection has to read on to the end: 3000 letters, this
  // byte and the LF make 3002.
  const Bytes text = B((std::string(3000, 'a') + "\xe9\n").c_str());
  const std::uint8_t byte = 'b';
  for (const bool readAfterwards : {true, false}) {
    MemoryFile* file = Stream(text);
    ASSERT_EQ(file->SetMode(access::kRead), err::kOk);
    ASSERT_EQ(codec_->Attach(file, 0, nullptr), err::kOk);
    // Attach has returned and the lock is still held, so other writers are refused until the text
    // is read or the codec closed.
    EXPECT_EQ(file->Write(&byte, 1, nullptr), err::kLocked);
    if (readAfterwards) {
      // The first read gives up the lock; the second shows that reading also works without it.
      EXPECT_EQ(ReadAll().size(), 3002u);
      EXPECT_EQ(ReadAll().size(), 3002u);
    } else {
      codec_->Close();
    }
    // The mode is still read-only here, so it was the lock and not the mode that refused the first
    // write.
    EXPECT_EQ(file->Write(&byte, 1, nullptr), err::kOk) << readAfterwards;
  }
  MemoryFile* writable = Stream(text);
  ASSERT_EQ(codec_->Attach(writable, 0, nullptr), err::kOk);
  EXPECT_EQ(writable->Write(&byte, 1, nullptr), err::kOk);
  // Writing through the codec lets go of the lock first.
  MemoryFile* replaced = Stream(text);
  ASSERT_EQ(replaced->SetMode(access::kRead), err::kOk);
  ASSERT_EQ(codec_->Attach(replaced, 0, nullptr), err::kOk);
  // If the codec kept its own lock here, the write would be refused like the one above.
  EXPECT_EQ(codec_->WriteText(u"x", 1), err::kOk);
  EXPECT_EQ(Contents(replaced), B("x"));
}

// A long source of plain ASCII is read and converted in pieces of 64 KiB:
// the text must be the one converting it whole gives, also where a line end
// of two bytes, or a 0 byte, falls on the border of two pieces.
TEST_F(TextCodecTest, PlainAsciiReadInPiecesMatchesTheWholeConversion) {
  constexpr std::size_t kPiece = 64 * 1024;
  // Builds a text of at least three pieces with the given bytes lying across the first border. The
  // head sets which line end comes first in the file.
  const auto around = [&](std::string head, const std::string& border, const std::string& end) {
    std::string text = std::move(head);
    while (text.size() + border.size() / 2 < kPiece) text += "lda #1" + end;
    // The loop has reached at least this size, so this cuts. A border of two bytes then starts at
    // 65535, with one byte in each piece; a border of one byte starts the second piece.
    text.resize(kPiece - border.size() / 2, 'x');
    text += border;
    while (text.size() < 3 * kPiece) text += " nop" + end + std::string(1, '\0') + end;
    return text;
  };
  // The last two cases are exact fits: one puts a line end right at the start of the second piece,
  // the other ends exactly with the second piece, so nothing is left for a third.
  const std::string cases[] = {
      around("", "\r\n", "\r\n"),  around("", "\n\r", "\r\n"), around("", "\r\n", "\r"),
      around("", "\n\n", "\n"),     around("", "\r\r", "\r\n"), around("a\r\n", "\r", "\n"),
      std::string(kPiece, 'a') + "\r\nb", std::string(2 * kPiece, '\n'),
  };
  // Takes the text by its count, since these texts have zeros inside and the fixture's ReadAll
  // would stop at the first.
  const auto readAll = [&] {
    char16_t* text = nullptr;
    std::int32_t n = 0;
    EXPECT_EQ(codec_->ReadAllUtf16(&text, &n), err::kOk);
    std::u16string out(text, static_cast<std::size_t>(n));
    FreeObjectMemory(Module::Core, text);
    return out;
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Bytes bytes(cases[i].begin(), cases[i].end());
    ASSERT_EQ(codec_->Attach(Stream(bytes), 0, nullptr), err::kOk);
    std::u16string name;
    const TextFormat detected = Format(&name);
    const std::u16string pieces = readAll();
    // Attaching again with the detected format and name leaves nothing to detect; this reading is
    // the reference for the first one.
    ASSERT_EQ(codec_->Attach(Stream(bytes), detected, name.c_str()), err::kOk);
    const std::u16string whole = readAll();
    EXPECT_EQ(pieces, whole) << i;
    // Guards against both readings being equal only because both are empty or cut short.
    EXPECT_GT(whole.size(), kPiece) << i;
  }
}

TEST_F(TextCodecTest, AttachFormatChecks) {
  // A format needs one width, 0x0100 or 0x0200, and may have one line end and one byte order. For
  // 16-bit text the order may come from the flags or from the name, so 0x0200 passes with UTF-16BE
  // but not alone. Format 0 asks for detection, where UTF-8 is accepted as a name but CP_1250 is
  // not; with 0x0101 given, CP_1250 is fine.
  const struct {
    TextFormat format;
    const char16_t* name;
    ErrorCode result;
  } cases[] = {
      {0x0200, nullptr, err::kInvalidArg},   // 16-bit without a byte order
      {0x0A00, nullptr, err::kOk},
      {0x0800, u"UTF-16BE", err::kInvalidArg},
      {0, u"UTF-32LE", err::kInvalidArg},
      {0, u"CP_1250", err::kInvalidArg},
      {0x0101, u"CP_1250", err::kOk},
      {0x0103, nullptr, err::kInvalidArg},   // two line ends
      {0x0300, nullptr, err::kInvalidArg},   // two widths
      {0x1901, nullptr, err::kInvalidArg},   // two byte orders
      {0x0200, u"UTF-16BE", err::kOk},
      {0, u"UTF-8", err::kOk},
      {0x0200, u"UTF-8", err::kInvalidArg},
  };
  for (const auto& c : cases) {
    TextCodec* codec = NewObject<TextCodec>();
    EXPECT_EQ(codec->Attach(Stream(B("x\n")), c.format, c.name), c.result) << std::hex << c.format;
    codec->Release();
  }
  EXPECT_EQ(codec_->Attach(nullptr, 0, nullptr), err::kInvalidArg);
}

TEST_F(TextCodecTest, GivenFormatKeepsTheNameAndDetectionKeepsACallersName) {
  std::u16string name;
  ASSERT_EQ(codec_->Attach(Stream(B("abc\r\n")), 0x0101, nullptr), err::kOk);
  // A given format is taken as it is and not compared with the content: the file has CR LF, yet
  // the format still says LF.
  EXPECT_EQ(Format(&name), 0x0101u);
  EXPECT_EQ(name, u"UTF-16");

  TextCodec* xml = NewObject<TextCodec>();
  // With format 0 only the name is fixed by the caller; the line ends are still found from the
  // content.
  ASSERT_EQ(xml->Attach(Stream(B("<a>\xc3\xa9</a>\r\n")), 0, u"UTF-8"), err::kOk);
  TextFormat f = 0;
  char16_t buf[16];
  xml->GetFormat(&f, buf, 16);
  EXPECT_EQ(std::u16string(buf), u"UTF-8");
  EXPECT_EQ(f & kLineEndMask, kCrLf);
  xml->Release();
}

TEST_F(TextCodecTest, SetTargetFormatSpecialValues) {
  ASSERT_EQ(codec_->Attach(Stream(B("one\ntwo\n")), 0, nullptr), err::kOk);
  // 0xFFFE is UTF-16 little-endian with LF; a null name keeps the code page's
  // name, which cannot carry 16-bit text.
  EXPECT_EQ(codec_->SetTargetFormat(0xFFFE, nullptr), err::kOk);
  // The length -1 means up to the terminator. The format is checked before the stream is touched,
  // so the old content below is still complete.
  EXPECT_EQ(codec_->WriteText(u"a\nb", -1), err::kInvalidArg);
  EXPECT_EQ(Contents(files_[0]), B("one\ntwo\n"));
  EXPECT_EQ(codec_->SetTargetFormat(0xFFFE, u"UTF-16"), err::kOk);
  EXPECT_EQ(codec_->WriteText(u"a\nb", -1), err::kOk);
  // No byte-order mark is written, as this target format does not ask for one.
  EXPECT_EQ(Contents(files_[0]), Utf16(u"a\nb", false, false));

  // The platform's default text form: 8-bit, little-endian, LF.
  EXPECT_EQ(codec_->SetTargetFormat(0xFFFF, u"CP_1252"), err::kOk);
  EXPECT_EQ(codec_->WriteText(u"a\nb", -1), err::kOk);
  EXPECT_EQ(Contents(files_[0]), B("a\nb"));

  EXPECT_EQ(codec_->SetTargetFormat(0x0102, u"CP_1252"), err::kOk);
  EXPECT_EQ(codec_->WriteText(u"a\nb", -1), err::kOk);
  EXPECT_EQ(Contents(files_[0]), B("a\r\nb"));

  // 16-bit without a byte order, and a null name adds none, so it is refused here as it is in
  // Attach.
  EXPECT_EQ(codec_->SetTargetFormat(0x0200, nullptr), err::kInvalidArg);
}

TEST_F(TextCodecTest, WritingReplacesTheWholeStream) {
  MemoryFile* file = Stream(B("a long first text\n"));
  ASSERT_EQ(codec_->Attach(file, 0, nullptr), err::kOk);
  EXPECT_EQ(codec_->WriteText(u"short\n", -1), err::kOk);
  // The rest of the longer old text has to be cut off, not just overwritten from the start.
  EXPECT_EQ(Contents(file), B("short\n"));
  // An emptied document is saved as an empty file.
  EXPECT_EQ(codec_->WriteText(u"", 0), err::kOk);
  EXPECT_EQ(Contents(file), Bytes{});
  // A null text is refused even with length 0; an empty document has to be passed as an empty
  // string.
  EXPECT_EQ(codec_->WriteText(nullptr, 0), err::kInvalidArg);
}

TEST_F(TextCodecTest, ConvertToAppendsAndWriteStreamConvertsBack) {
  MemoryFile* source = Stream(B("x\r\ny\r\n"));
  ASSERT_EQ(codec_->Attach(source, 0, nullptr), err::kOk);
  MemoryFile* target = Stream(B("head:"));
  // Writing starts at the target's current position, which is behind "head:", so that text stays.
  // 0x1201 is 16-bit, big-endian with LF, and it brings no mark.
  EXPECT_EQ(codec_->ConvertTo(target, 0x1201, u"UTF-16BE"), err::kOk);
  Bytes expected = B("head:");
  const Bytes body = Utf16(u"x\ny\n", true, false);
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(Contents(target), expected);

  // With format 0 the source is read as the last ConvertTo wrote it.
  MemoryFile* converted = Stream(body);
  // The stream is read from its current position, which is at the end after Stream has filled it;
  // without the seek there would be nothing to convert.
  converted->Seek(0, seek::kStart);
  EXPECT_EQ(codec_->WriteStream(converted, 0, nullptr), err::kOk);
  // The LF text gets CR LF again, as the attached stream was detected with it. ConvertTo changed
  // the format for its target only.
  EXPECT_EQ(Contents(source), B("x\r\ny\r\n"));

  EXPECT_EQ(codec_->ConvertTo(nullptr, 0x0101, nullptr), err::kInvalidArg);
  EXPECT_EQ(codec_->ConvertTo(target, 0x0200, nullptr), err::kInvalidArg);
  EXPECT_EQ(codec_->WriteStream(nullptr, 0, nullptr), err::kInvalidArg);
}

// A data stream hands the codec the stream it is attached to.
TEST_F(TextCodecTest, ReadIntoAndWriteFromGoThroughDataStreams) {
  MemoryFile* source = Stream(B("p\r\nq\r\n"));
  ASSERT_EQ(codec_->Attach(source, 0, nullptr), err::kOk);
  MemoryFile* target = Stream({});
  DataStream* data = NewObject<DataStream>();
  ASSERT_EQ(data->Attach(target, 0), err::kOk);
  // The format describes the data stream's side: the text arrives with LF there, while the
  // attached source keeps CR LF.
  EXPECT_EQ(codec_->ReadInto(data, 0x0101, u"UTF-8"), err::kOk);
  EXPECT_EQ(Contents(target), B("p\nq\n"));

  // Reading into the stream left its position at the end, so it has to go back before the text is
  // taken from it.
  target->Seek(0, seek::kStart);
  EXPECT_EQ(codec_->WriteFrom(data, 0x0101, u"UTF-8"), err::kOk);
  EXPECT_EQ(Contents(source), B("p\r\nq\r\n"));
  data->Detach();
  // A detached data stream has no stream to hand over, which gives kNoInterface; a null pointer
  // gives kInvalidArg.
  EXPECT_EQ(codec_->ReadInto(data, 0x0101, u"UTF-8"), err::kNoInterface);
  EXPECT_EQ(codec_->ReadInto(nullptr, 0x0101, nullptr), err::kInvalidArg);
  data->Release();
}

TEST_F(TextCodecTest, AttachAndCloseManageTheStreamReference) {
  MemoryFile* first = Stream(B("1\n"));
  MemoryFile* second = Stream(B("2\n"));
  ASSERT_EQ(codec_->Attach(first, 0, nullptr), err::kOk);
  // One reference is the fixture's, the other the codec's. Attaching another stream or closing has
  // to give back the codec's one, or the file would leak.
  EXPECT_EQ(first->RefCount(), 2);
  ASSERT_EQ(codec_->Attach(second, 0, nullptr), err::kOk);
  EXPECT_EQ(first->RefCount(), 1);
  EXPECT_EQ(ReadAll(), u"2\n");
  codec_->Close();
  EXPECT_EQ(second->RefCount(), 1);
  // The format stays after Close; reading needs a stream.
  EXPECT_EQ(Format() & k8Bit, k8Bit);
  char16_t* text = nullptr;
  EXPECT_NE(codec_->ReadAllUtf16(&text, nullptr), err::kOk);
  // On failure the caller's pointer stays null, so there is nothing to free.
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(codec_->ReadAllUtf16(nullptr, nullptr), err::kInvalidArg);

  // A file that cannot be opened leaves the codec without a stream.
  EXPECT_NE(codec_->OpenFile(access::kRead, u"//local/no/such/file.txt", 0, nullptr), err::kOk);
  EXPECT_NE(codec_->ReadAllUtf16(&text, nullptr), err::kOk);
}

}  // namespace
}  // namespace qv
