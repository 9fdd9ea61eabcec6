// The per-thread error ring and error texts.
#include <thread>

#include "Core/base/ErrorTable.h"
#include "support/KernelFixture.h"

namespace qvtest {
namespace {

// These tests pin down how errors are stored and turned into text. Each thread has a ring of four
// entries; a code that differs from the newest one takes the next entry, and reading at depth 0
// gives the newest. A plain code gets its text only when somebody asks, while a negated code
// formats its arguments at once. Between suspending and resuming, errors go to a scratch entry,
// and the ring comes back untouched afterwards.
class ErrorsTest : public KernelTest {
 protected:
  ErrorCode Set(ErrorCode code) { return kernel.SetErrorF(code); }
  std::int32_t RingIndex() { return CurrentErrorRing()->ringIndex; }
  std::u16string Text(std::int32_t depth = 0) {
    std::u16string text;
    LastError(&text, depth);
    return text;
  }
};

TEST_F(ErrorsTest, RepeatedCodesShareAnEntryAndNewCodesAdvance) {
  const std::int32_t start = RingIndex();
  EXPECT_EQ(Set(err::kInvalidArg), err::kInvalidArg);
  EXPECT_EQ(Set(err::kInvalidArg), err::kInvalidArg);
  // Two equal codes advance the index once. The mask wraps it within four entries, so a start of 3
  // leads to 0.
  EXPECT_EQ(RingIndex(), (start + 1) & 3);
  Set(err::kFileNotFound);
  EXPECT_EQ(RingIndex(), (start + 2) & 3);
  EXPECT_EQ(LastError(nullptr, 0), err::kFileNotFound);
  EXPECT_EQ(LastError(nullptr, 1), err::kInvalidArg);
  // Four more distinct errors overwrite the oldest.
  for (ErrorCode code : {err::kNotFound, err::kNoInterface, err::kOutOfMemory, err::kInternal}) Set(code);
  EXPECT_EQ(LastError(nullptr, 0), err::kInternal);
  // From newest to oldest the ring now holds kInternal, kOutOfMemory, kNoInterface and kNotFound.
  // Depth 3 is therefore the last one left, and both codes from the start of the test are gone.
  EXPECT_EQ(LastError(nullptr, 3), err::kNotFound);
  EXPECT_EQ(LastError(nullptr, 7), err::kNotFound);  // deeper than the ring acts as its end
  // A negative depth acts as 0.
  EXPECT_EQ(LastError(nullptr, -1), err::kInternal);
}

TEST_F(ErrorsTest, SuccessClearsTheNewestEntryWithoutAdvancing) {
  // The entry begins with a formatted text, so the empty text below shows that success removes the
  // text along with the code.
  kernel.SetErrorF(-err::kFileNotFound, u"a.txt");
  const std::int32_t index = RingIndex();
  EXPECT_EQ(Set(0), 0);
  EXPECT_EQ(RingIndex(), index);
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(Text(), u"");
}

TEST_F(ErrorsTest, TextsComeFromArgumentsShortTextsOrTheGeneralText) {
  struct Case {
    ErrorCode code;
    const char16_t* text;
  };
  // A code with a short text shows that text. One without it, whether kInvalidArg or an unknown
  // number, gets the general text with the code as eight hex digits, so 0x7654321 becomes
  // 07654321.
  const Case cases[] = {
      {err::kInvalidArg, u"general error [01000006]"},
      {err::kInternal, u"internal error"},
      {err::kExists, u"allready exists"},
      {err::kFileNotFound, u"file not found"},
      {0x7654321, u"general error [07654321]"},
  };
  for (const Case& c : cases) {
    Set(err::kOutOfRange);  // a different code, so each case takes an entry
    EXPECT_EQ(Set(c.code), c.code);
    EXPECT_EQ(CurrentErrorRing()->texts[RingIndex()][0], 0);  // made only when asked
    EXPECT_EQ(Text(), c.text) << std::hex << c.code;
  }
}

TEST_F(ErrorsTest, NegatedCodesFormatTheirArgumentsAtOnce) {
  EXPECT_EQ(kernel.SetErrorF(-err::kNoSuchClass, 0xd41c422eb21eb01dULL), -err::kNoSuchClass);  // as given
  EXPECT_EQ(LastError(), err::kNoSuchClass);
  // The 64-bit id is printed as 16 upper-case hex digits in groups of 3, 11 and 2: D41,
  // C422EB21EB0 and 1D.
  EXPECT_EQ(Text(), u"component '{D41-C422EB21EB0-1D}' doesn't exist in system");
  // The same code again with other arguments reuses the entry with the new text.
  const std::int32_t index = RingIndex();
  kernel.SetErrorF(-err::kNoSuchClass, 0x1ULL);
  EXPECT_EQ(RingIndex(), index);
  EXPECT_EQ(Text(), u"component '{000-00000000000-01}' doesn't exist in system");
  kernel.SetErrorF(-err::kFileNotFound, u"notes.txt");
  EXPECT_EQ(Text(), u"file 'notes.txt' not found");
  // A code without a long text keeps no text and falls back to its short form.
  kernel.SetErrorF(-err::kInternal, 5);
  EXPECT_EQ(Text(), u"internal error");
}

TEST_F(ErrorsTest, CustomTextsCarryTheCodeTheyExplain) {
  // kCustomText is only a marker: the next argument is the code to record, followed by a format
  // and its values. The call returns the marker, but reading the error gives kSystem.
  EXPECT_EQ(kernel.SetErrorF(err::kCustomText, err::kSystem, u"device %s failed", u"tty"), err::kCustomText);
  EXPECT_EQ(LastError(), err::kSystem);
  EXPECT_EQ(Text(), u"device tty failed");
}

TEST_F(ErrorsTest, SuspendedErrorsGoToTheScratchEntry) {
  Set(err::kInvalidArg);
  EXPECT_EQ(kernel.SuspendErrors(), 1);
  Set(err::kNotFound);
  kernel.SetErrorF(-err::kFileNotFound, u"x");
  // Both errors went to the same scratch entry, so only the later one can be read.
  EXPECT_EQ(LastError(), err::kFileNotFound);
  EXPECT_EQ(Text(), u"file 'x' not found");
  // While errors are suspended there is no history: depth 1 gives 0 and not the kInvalidArg
  // waiting in the ring.
  EXPECT_EQ(LastError(nullptr, 1), 0);
  EXPECT_EQ(kernel.ResumeErrors(), 0);
  EXPECT_EQ(LastError(), err::kInvalidArg);
  // An unpaired resume leaves the next suspension working.
  EXPECT_EQ(kernel.ResumeErrors(), 0);
  // If the extra resume were held against this call, kNotFound would go into the ring and replace
  // kInvalidArg as the newest error.
  EXPECT_EQ(kernel.SuspendErrors(), 1);
  Set(err::kNotFound);
  kernel.ResumeErrors();
  EXPECT_EQ(LastError(), err::kInvalidArg);
}

TEST_F(ErrorsTest, RecordedSuccessIsTheSameThroughTheKernelsShortcut) {
  // RecordError(0) takes the kernel's shortcut once the kernel hands it in;
  // the ring must end up as SetErrorV(0) leaves it.
  for (SuccessRecorder shortcut : {SuccessRecorder{}, &QvKernel::RecordSuccess}) {
    // The first pass runs without a shortcut and the second with the kernel's own. Both must meet
    // the same expectations, first on the scratch entry and then on the ring.
    SetSuccessRecorder(&kernel, shortcut);
    Set(err::kInvalidArg);
    kernel.SuspendErrors();
    kernel.SetErrorF(-err::kFileNotFound, u"x");
    EXPECT_EQ(RecordError(err::kOk), 0);
    EXPECT_EQ(LastError(), 0);  // the scratch entry, text and all
    EXPECT_EQ(Text(), u"");
    kernel.ResumeErrors();
    EXPECT_EQ(LastError(), err::kInvalidArg);
    // Once resumed, a recorded success clears the newest ring entry in place, so the index taken
    // here must not move.
    const std::int32_t index = RingIndex();
    EXPECT_EQ(RecordError(err::kOk), 0);
    EXPECT_EQ(RingIndex(), index);
    EXPECT_EQ(LastError(), 0);
  }
  // The recorder was given the address of this test's kernel, so it is withdrawn before that
  // kernel goes away.
  SetSuccessRecorder(nullptr, nullptr);
}

TEST_F(ErrorsTest, AnErrorWithArgumentsRecordedWhileSuspendedKeepsItsText) {
  // Formatting records results of its own; while suspended they share the
  // scratch entry with the text being made.
  kernel.SuspendErrors();
  kernel.SetErrorF(-err::kCannotOpenSource, u"disk.d64");
  EXPECT_EQ(Text(), u"can't open source 'disk.d64'");
  kernel.ResumeErrors();
}

TEST_F(ErrorsTest, FormatError) {
  // The old content makes it visible that code 0 writes an empty string and does not leave the
  // buffer alone.
  char16_t buf[64] = u"junk";
  EXPECT_EQ(kernel.FormatErrorF(buf, 64, 0), 0);
  EXPECT_EQ(buf[0], 0);
  // A negated code selects the long text and fills in its arguments; the positive code further
  // down gives the short text.
  EXPECT_EQ(kernel.FormatErrorF(buf, 64, -err::kSourceAccess, u"net"), 0);
  EXPECT_EQ(std::u16string(buf), u"can't access source 'net'");
  EXPECT_EQ(kernel.FormatErrorF(buf, 64, err::kSourceAccess), 0);
  EXPECT_EQ(std::u16string(buf), u"source is not accesible");
  // A text that is too long is cut and the call still succeeds: 8 units hold the seven characters
  // of "source " and the terminator.
  EXPECT_EQ(kernel.FormatErrorF(buf, 8, err::kSourceAccess), 0);
  EXPECT_EQ(std::u16string(buf), u"source ");
  EXPECT_EQ(kernel.FormatErrorF(nullptr, 64, err::kSourceAccess), err::kInvalidArg);
  EXPECT_EQ(LastError(), err::kInvalidArg);
}

TEST_F(ErrorsTest, EachThreadHasItsOwnRing) {
  Set(err::kInvalidArg);
  // The start value of -1 is no possible result of an empty ring, so the 0 below must have come
  // from the other thread. The join makes the value ready to read.
  ErrorCode seen = -1;
  std::thread([&] { seen = kernel.GetError(nullptr, 0, 0); }).join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(LastError(), err::kInvalidArg);
}

TEST(ErrorTable, IsOrderedAndHoldsEveryCodeOnce) {
  const auto table = ErrorTable();
  EXPECT_EQ(table.size(), 110u);
  // Strictly rising codes prove the order and also rule out duplicates.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].code, table[i].code);
  EXPECT_EQ(table.front().code, 0x1000001);
  EXPECT_EQ(table.back().code, 0x4000014);
  struct Key {
    const char16_t* key;
    const char16_t* text;
  };
  // The bare key gives the long text, the suffix s the short one and _fmt the conversion for the
  // argument. Unknown suffixes, incomplete keys and codes without a text give null.
  const Key keys[] = {
      {u"Error_01001015", u"component '%1' doesn't exist in system"},
      {u"Error_01001015s", u"component unexist"},
      {u"Error_01001015_fmt", u"%z"},
      {u"Error_code", u"general error [%1]"},
      {u"Error_console_attach", u"couldn't attach console."},
      {u"Error_01000006", nullptr},
      {u"Error_0100000D", nullptr},  // keys use lower-case digits
      {u"Error_0100000ds", u"file not found"},
      {u"Error_01000017x", nullptr},
      {u"Error_", nullptr},
      {u"Other", nullptr},
  };
  for (const Key& k : keys) {
    const char16_t* text = BuiltinErrorText(k.key);
    if (!k.text) {
      EXPECT_EQ(text, nullptr);
    } else {
      // The ASSERT leaves the test on null, since building a string from a null pointer is
      // undefined.
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::u16string(text), k.text);
    }
  }
}

}  // namespace
}  // namespace qvtest
