/*
 * Drives one ConsoleWindow between a fake queue and a fake device, and checks what reaches the
 * device and what the window reports back. Text written or drawn goes into the window's own screen
 * and from there to the device, as whole rows or, in line mode, as plain text in `device.raw`.
 * Input goes the other way: scripted steps raise events on the window, and GetKey, ReadLine and
 * MessageBox turn them into results. A test attaches the device before it expects output, because
 * a detached window refuses to write. The parameterised suites run one body over a table of typed
 * keys, answers or device capabilities.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConsoleFakes.h"
#include "Core/base/QvObject.h"
#include "Core/console/ConsoleWindow.h"
#include "Core/platform/PlatformLayer.h"

namespace qv::test {
namespace {

class WindowTest : public ::testing::Test {
 protected:
  // Size and capabilities are set before AttachDevice, so the window finds the final values
  // whenever it asks for them. A failed ASSERT_EQ leaves only this helper, and the test body still
  // goes on.
  void Attach(std::int32_t w, std::int32_t h, std::uint32_t caps = 0x6E) {
    device.Resize(w, h);
    device.caps = caps;
    ASSERT_EQ(window->AttachDevice(&device, false, 0, nullptr), err::kOk);
  }
  // Runs before the fixture's members are destroyed, so the queue and the device still exist while
  // the window lets go of them.
  void TearDown() override { window->Release(); }
  ConsolePoint Cursor() {
    ConsolePoint p{};
    window->GetCursor(&p);
    return p;
  }
  // Reads the window's own screen, while device.ScreenRow reads what arrived at the device.
  // Comparing both tells a drawing error from a row that was not sent.
  std::u16string Row(std::int32_t row) {
    ConsoleSize s{};
    window->GetSize(&s);
    std::vector<ConsoleCell> cells(static_cast<std::size_t>(s.width));
    // The order is left, right, top, bottom, and both ends are included: a 10-wide row is 0 to 9,
    // with the same row given twice.
    ConsoleRect r{0, s.width - 1, row, row};
    EXPECT_EQ(window->GetScreen(cells.data(), &r), err::kOk);
    std::u16string text;
    for (ConsoleCell c : cells) text.push_back(CellChar(c));
    while (!text.empty() && text.back() == u' ') text.pop_back();
    return text;
  }

  // Must stay above `window`: members are initialised in order of declaration, and the window is
  // built with a pointer to this queue.
  FakeQueue queue;
  FakeDevice device;
  ConsoleWindow* window = NewObject<ConsoleWindow>(&queue);
};

TEST_F(WindowTest, FullRowMovesToTheNextRow) {
  Attach(10, 4);
  // A count of 0 writes the whole text. The tenth character fills column 9 and the cursor moves on
  // at once, to column 0 of row 1, without waiting for an eleventh.
  EXPECT_EQ(window->Write(u"0123456789", 0), err::kOk);
  EXPECT_EQ(Cursor().column, 0);
  EXPECT_EQ(Cursor().row, 1);
  EXPECT_EQ(device.ScreenRow(0), u"0123456789");
  // An empty text changes nothing whatever the count.
  EXPECT_EQ(window->Write(u"", 5), err::kOk);
  EXPECT_EQ(Cursor().row, 1);
}

TEST_F(WindowTest, WritingPastTheLastRowScrolls) {
  Attach(10, 3);
  // Fills the three rows exactly and leaves the cursor after "c", so the next line feed is the
  // first that has to scroll.
  window->Write(u"a\nb\nc", 0);
  device.rowWrites.clear();
  window->Write(u"\nd", 0);
  EXPECT_EQ(Row(0), u"b");
  EXPECT_EQ(Row(1), u"c");
  EXPECT_EQ(Row(2), u"d");
  EXPECT_EQ(device.ScreenRow(0), u"b");
  EXPECT_EQ(device.ScreenRow(2), u"d");
  // Scrolling changes all three rows, yet they go out as one write that starts at row 0, not as
  // one write per row.
  ASSERT_EQ(device.rowWrites.size(), 1u);
  EXPECT_EQ(device.rowWrites[0].first, 0);
  EXPECT_EQ(device.rowWrites[0].count, 3);
}

TEST_F(WindowTest, OnlyChangedRowsReachTheDevice) {
  Attach(10, 5);
  window->Write(u"x", 0);  // puts every row in step once
  const ConsolePoint p{0, 3};
  window->SetCursor(&p);
  device.rowWrites.clear();
  window->Write(u"hello", 0);
  // The text went to row 3, so only that row is sent although the window has five.
  ASSERT_EQ(device.rowWrites.size(), 1u);
  EXPECT_EQ(device.rowWrites[0].first, 3);
  EXPECT_EQ(device.rowWrites[0].count, 1);
  // Rewriting the same text leaves the row equal to what was sent: nothing goes out.
  window->SetCursor(&p);
  device.rowWrites.clear();
  window->Write(u"hello", 0);
  EXPECT_TRUE(device.rowWrites.empty());
}

TEST_F(WindowTest, ControlCharacters) {
  Attach(10, 4);
  // The literal is split after \x07 because a hex escape takes every hex digit that follows, and
  // "c" is one. On the row, "a", a blank and "b" fill columns 0 to 2, then "c" overwrites "a".
  window->Write(u"a\tb\x07" u"c", 0);
  EXPECT_EQ(Row(0), u"c b");  // TAB is one blank, BEL returns to column 0
  // The second argument picks the flags to change and the first gives their new values, so this
  // switches kControls off. The line feed is then stored in a cell like any other character.
  window->SetFlags(0, winflag::kControls);
  const ConsolePoint p{0, 2};
  window->SetCursor(&p);
  window->Write(u"x\ny", 0);
  EXPECT_EQ(Row(2), u"x\ny");
}

TEST_F(WindowTest, WordWrapMovesShortWordsOnly) {
  Attach(80, 5);
  window->SetFlags(winflag::kWordWrap, winflag::kWordWrap);
  ConsolePoint p{76, 0};
  window->SetCursor(&p);
  // Four columns are left from column 76 and "hello" needs five, so the whole word starts on row 1
  // and row 0 stays blank.
  window->Write(u"hello world", 0);
  EXPECT_EQ(Row(0), u"");
  EXPECT_EQ(Row(1), u"hello world");
  // A run of 40 or more is not moved; it is cut at the edge.
  p = {76, 3};
  window->SetCursor(&p);
  window->Write(std::u16string(40, u'x').c_str(), 0);
  // Columns 76 to 79 take four of the 40 characters, and the other 36 continue on row 4.
  EXPECT_EQ(Row(3), std::u16string(76, u' ') + u"xxxx");
  EXPECT_EQ(Row(4), std::u16string(36, u'x'));
}

TEST_F(WindowTest, CursorIsClampedAtBothEnds) {
  Attach(10, 4);
  ConsolePoint p{-5, 99};
  EXPECT_EQ(window->SetCursor(&p), err::kOk);
  EXPECT_EQ(Cursor().column, 0);
  EXPECT_EQ(Cursor().row, 3);
  // The device gets the point after clamping: row 99 becomes 3, the last of four rows.
  EXPECT_EQ(device.cursor.row, 3);
}

TEST_F(WindowTest, LineModeWritesPlainLines) {
  Attach(10, 25, 0x6E | devcaps::kLineMode);
  window->Write(u"abc\nde", 0);
  // Only the finished line is out. "de" is held back until its row fills, its line ends or the
  // window detaches.
  EXPECT_EQ(device.raw, "abc\n");
  window->Write(u"0123456789", 0);  // fills the row: written without a line end
  // "de" and eight digits fill the ten columns. "89" starts a new row but continues the same
  // output line, so no line end may be written here.
  EXPECT_EQ(device.raw, "abc\nde01234567");
  EXPECT_TRUE(device.rowWrites.empty());
  window->Detach();  // the partial line goes out with its line end
  EXPECT_EQ(device.raw, "abc\nde0123456789\n");
}

TEST_F(WindowTest, LineModeDetachAddsNoEmptyLine) {
  Attach(10, 25, 0x6E | devcaps::kLineMode);
  window->Write(u"done\n", 0);
  window->Detach();
  // After the line feed the current row is empty, and detaching must not turn it into a blank
  // output line.
  EXPECT_EQ(device.raw, "done\n");
  EXPECT_FALSE(device.attached);
}

TEST_F(WindowTest, TerminalLineModeShowsTheRowAsItGrows) {
  Attach(10, 2, 0x6E | devcaps::kLineMode | devcaps::kEditsLine);
  // Two rows only: "first" takes row 0 and "abcd" row 1, so the next line feed has to reuse the
  // last row.
  window->Write(u"first\nabcd", 0);
  EXPECT_EQ(device.ScreenRow(1), u"abcd");  // shown before its line ends
  EXPECT_EQ(device.raw, "first\n");
  // The last row serves every further line, and each starts empty.
  window->Write(u"\nxy", 0);
  // Had the row not been blanked for the new line, it would read "xycd". The finished "abcd" has
  // gone to `raw` by then.
  EXPECT_EQ(Row(1), u"xy");
  EXPECT_EQ(device.ScreenRow(1), u"xy");
  window->Detach();
  EXPECT_EQ(device.raw, "first\nabcd\nxy\n");
}

TEST_F(WindowTest, AttachTwiceAndDetachedCalls) {
  EXPECT_EQ(window->Write(u"x", 0), err::kNotAttached);
  // Even with the wait flag a detached window returns 0 at once, as no device could bring a key.
  EXPECT_EQ(window->GetKey(kGetKeyWait), 0u);
  device.attachResult = err::kCustomText;
  EXPECT_EQ(window->AttachDevice(&device, false, 0, nullptr), err::kCustomText);
  // A refused attach leaves the window detached, which is why the attach below can succeed.
  EXPECT_EQ(window->Write(u"x", 0), err::kNotAttached);
  device.attachResult = err::kOk;
  Attach(10, 4);
  // A second attach is refused while one is in force, even with the same device.
  EXPECT_EQ(window->AttachDevice(&device, false, 0, nullptr), err::kInUse);
}

TEST_F(WindowTest, GetKeyFiltersEvents) {
  Attach(10, 4);
  EXPECT_EQ(window->GetKey(0), 0u);  // empty queue, no wait
  // A single pump raises all five events, so the filter has to pass over the ones before the
  // character without pumping again.
  device.input.push_back([](IConsoleEvents* o) {
    o->OnFocusIn();
    o->OnMouseMove(1, 2);
    o->OnKeyDown(key::kA);
    o->OnChar(u'a');
    o->OnKeyUp(key::kA);
  });
  // The key-down passed on the way to the character is kept aside, and GetKeyState hands it out
  // once with pressed set to 1.
  EXPECT_EQ(window->GetKey(kGetKeyCharsOnly), static_cast<std::uint32_t>(u'a'));
  std::int32_t code = 0, pressed = 0;
  EXPECT_EQ(window->GetKeyState(&code, &pressed), err::kOk);
  EXPECT_EQ(code, static_cast<std::int32_t>(key::kA));
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(window->GetKeyState(&code, &pressed), err::kFileNotFound);  // taken once
  // Without the filter the key-state item is returned as such.
  EXPECT_EQ(window->GetKey(0), winevent::kKeyState);
  EXPECT_EQ(window->GetModifiers() & 0x40, 0x40u);  // focus
}

TEST_F(WindowTest, MouseButtonEvents) {
  Attach(10, 4);
  // The argument is the set of buttons now down. The window compares it with the previous set: bit
  // 2 appearing gives one code, and its disappearing gives two.
  window->OnButtons(1u << 2);
  window->OnButtons(0);
  std::vector<std::uint32_t> codes;
  // GetKey(0) does not wait and gives 0 on an empty queue, which ends the loop.
  for (std::uint32_t c; (c = window->GetKey(0)) != 0;) codes.push_back(c);
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{0xE802 + 8, 0xE801 + 8, 0xE803 + 8}));
}

struct LineCase {
  const char* name;
  std::u16string keys;  // typed keys; '\n' ends the line
  // Buffer size in characters, terminator included: 8 leaves room for seven typed characters.
  std::int32_t chars;
  std::u16string expected;
};

class ReadLineTest : public WindowTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReadLineTest, Edits) {
  Attach(40, 5);
  device.Type(GetParam().keys);
  // Filled with '#' so that the comparison below shows up a result that was not terminated where
  // expected.
  std::vector<char16_t> buf(static_cast<std::size_t>(GetParam().chars), u'#');
  EXPECT_EQ(window->ReadLine(buf.data(), GetParam().chars), err::kOk);
  EXPECT_EQ(std::u16string(buf.data()), GetParam().expected);
}

// Editing keys arrive through OnChar as single characters, so they can be joined into the `keys`
// string like letters.
const char16_t kLeft = keychar::kLeft, kRight = keychar::kRight, kHome = keychar::kHome, kEnd = keychar::kEnd,
               kIns = keychar::kInsert, kDel = keychar::kDelete;

// In "limit", 8 characters hold "abcdefg" and the terminator, so "hij" is dropped. In
// "insertAtLimit" the line is full at four, and the X put in front pushes out the "d". In
// "delete", the first delete leaves "bc", the right key steps over "b" and the second removes "c".
// In "endOfInputKeepsTyped" no line end comes, yet the read succeeds with what was typed. Ctrl+D
// ends the read only on an empty line, so "yes" stays unread.
INSTANTIATE_TEST_SUITE_P(
    Keys, ReadLineTest,
    ::testing::Values(
        LineCase{"plain", u"abc\n", 16, u"abc"},
        LineCase{"limit", u"abcdefghij\n", 8, u"abcdefg"},
        LineCase{"backspace", u"abc\b\bx\n", 16, u"ax"},
        LineCase{"backspaceAtStart", std::u16string(u"ab") + kHome + u"\b\n", 16, u"ab"},
        LineCase{"overwrite", std::u16string(u"abc") + kLeft + kLeft + u"X\n", 16, u"aXc"},
        LineCase{"insert", std::u16string(u"abc") + kHome + kIns + u"X\n", 16, u"Xabc"},
        LineCase{"insertAtLimit", std::u16string(u"abcd") + kHome + kIns + u"X\n", 5, u"Xabc"},
        LineCase{"delete", std::u16string(u"abc") + kHome + kDel + kRight + kDel + u"\n", 16, u"b"},
        LineCase{"endKey", std::u16string(u"ab") + kHome + kEnd + u"c\n", 16, u"abc"},
        LineCase{"endOfInputKeepsTyped", u"par", 16, u"par"},
        LineCase{"ctrlDOnAnEmptyLineEndsIt", u"\x04yes\n", 16, u""},
        LineCase{"ctrlDInALineIsIgnored", u"ab\x04" u"c\n", 16, u"abc"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ReadLineEchoesAndEndsTheRow) {
  Attach(40, 5);
  window->Write(u"> ", 0);
  device.Type(u"yes\n");
  char16_t buf[8];
  window->ReadLine(buf, 8);
  // The answer is echoed behind the prompt, and Enter moves the cursor to the start of the next
  // row, so later output does not run into it.
  EXPECT_EQ(device.ScreenRow(0), u"> yes");
  EXPECT_EQ(Cursor().row, 1);
  EXPECT_EQ(Cursor().column, 0);
  EXPECT_EQ(window->ReadLine(nullptr, 8), err::kInvalidArg);
  EXPECT_EQ(window->ReadLine(buf, 0), err::kInvalidArg);
}

// Plain lines (a pipe or a file): the question is out before the read waits,
// without its line end, which follows the answer.
TEST_F(WindowTest, LineModeQuestionIsWrittenBeforeTheReadWaits) {
  Attach(40, 25, 0x6E | devcaps::kLineMode);
  // Without a line end this text is held back in line mode, so the read itself has to push it out.
  window->Write(u"Overwrite? ", 0);
  std::string atRead;
  // Runs on the first pump, the moment the read asks for input, and keeps what had been written by
  // then.
  device.input.push_back([&](IConsoleEvents* o) {
    atRead = device.raw;
    o->OnChar(u'y');
  });
  device.Type(u"\n");
  char16_t buf[8];
  window->ReadLine(buf, 8);
  EXPECT_EQ(atRead, "Overwrite? ");
  // The typed Enter and this line feed together give one line end in the output, so the answer is
  // not followed by a blank line.
  window->Write(u"\n", 0);
  window->Write(u"next\n", 0);
  EXPECT_EQ(device.raw, "Overwrite? y\nnext\n");
}

struct BoxCase {
  const char* name;
  std::uint32_t flags;
  std::vector<std::u16string> answers;  // lines typed; when they run out, input ends
  // The code of the chosen button. In the cases below 3 answers yes, 4 no, 6 retry and 7 ignore.
  std::int32_t result;
};

class MessageBoxTest : public WindowTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxTest, Answers) {
  Attach(60, 20);
  // Each answer becomes one line ended by Enter, so an empty answer is Enter alone. With no
  // answers the first pump already reports the end of input.
  for (const auto& a : GetParam().answers) device.Type(a + u"\n");
  EXPECT_EQ(window->MessageBox(u"Overwrite?", u"Question", GetParam().flags), GetParam().result);
  EXPECT_EQ(window->GetFlags() & winflag::kWordWrap, 0u);  // restored
}

// An empty line settles a box with one button but makes a yes/no box ask again, as does a word
// that is not offered. The default counts only when input ends or Ctrl+D is typed: flags 4 then
// give 3, and adding 0x200 gives 4. A typed answer beats the default, so "YES" gives 3 even with
// 0x200. In "ctrlDGivesTheDefault" the result is 4 although "y" is still waiting.
INSTANTIATE_TEST_SUITE_P(
    Answers, MessageBoxTest,
    ::testing::Values(BoxCase{"okEmpty", 0, {u""}, 1},
                      BoxCase{"yesNoAsksAgainAfterEmpty", 4, {u"", u"n"}, 4},
                      BoxCase{"capitalsAreLowered", 4 | 0x200, {u"YES"}, 3},
                      BoxCase{"notOfferedAsksAgain", 4, {u"cancel", u"maybe", u"y"}, 3},
                      BoxCase{"abortRetryIgnore", 5, {u"ok", u"i"}, 7},
                      BoxCase{"retryCancel", 2, {u"r"}, 6},
                      BoxCase{"endOfInputGivesDefault", 4, {}, 3},
                      BoxCase{"endOfInputSecondDefault", 4 | 0x200, {u"what"}, 4},
                      BoxCase{"ctrlDGivesTheDefault", 4 | 0x200, {u"\x04", u"y"}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

struct PlatformBoxCase {
  const char* name;
  std::uint32_t caps;
};

class PlatformBoxTest : public WindowTest, public ::testing::WithParamInterface<PlatformBoxCase> {};

// Without a screen to draw on, or without a terminal to answer from.
TEST_P(PlatformBoxTest, MessageBoxUsesThePlatformBox) {
  Attach(80, 25, GetParam().caps);
  // Bait: had the window asked on the console, this "n" would give 4 and the expected 3 would
  // fail.
  device.Type(u"n\n");
  std::u16string shown;
  // Takes the place of the platform's box, keeps the text it was given and answers with the
  // default for the flags.
  PlatformLayer::SetMessageBoxSink(
      [](void* user, const char16_t* text, const char16_t*, std::uint32_t flags) {
        *static_cast<std::u16string*>(user) = text;
        return PlatformLayer::DefaultBoxAnswer(flags);
      },
      &shown);
  EXPECT_EQ(window->MessageBox(u"Overwrite?", u"Q", 4), 3);
  // The sink belongs to the platform layer, not to this test, and points at the local `shown`, so
  // it must be removed before the test ends.
  PlatformLayer::SetMessageBoxSink(nullptr, nullptr);
  EXPECT_EQ(shown, u"Overwrite?");
  // The two steps are "n" and Enter, both still queued.
  EXPECT_EQ(device.input.size(), 2u);  // nothing was read
  EXPECT_EQ(device.raw, "");
}

// Either capability alone is enough to move the question to the platform's box.
INSTANTIATE_TEST_SUITE_P(Devices, PlatformBoxTest,
                         ::testing::Values(PlatformBoxCase{"lineMode", 0x6E | devcaps::kLineMode},
                                           PlatformBoxCase{"inputNotATerminal", 0x6E | devcaps::kInputNotConsole}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, MessageBoxDrawsACentredBox) {
  Attach(40, 11);
  // Enter alone answers a box with a single button, so the call returns and the box can be looked
  // for on the device.
  device.Type(u"\n");
  window->MessageBox(u"Hi", u"T", 0);
  // A box of the text's size plus the border, centred, with the title on top.
  bool foundCorner = false;
  for (std::int32_t r = 0; r < 11; ++r) {
    const std::u16string row = device.ScreenRow(r);
    // Finds the row with the top left corner of a single-line frame. The title must be on that
    // same row, wherever the box was placed.
    if (row.find(u'\x250C') != std::u16string::npos) {
      foundCorner = true;
      EXPECT_NE(row.find(u'T'), std::u16string::npos);
    }
  }
  EXPECT_TRUE(foundCorner);
}

TEST_F(WindowTest, DrawTextBreaksAfterDelimiters) {
  Attach(20, 6);
  window->SetFlags(winflag::kWordWrap, winflag::kWordWrap);
  // The box starts at column 1, row 1, and is 10 wide and 4 high. "hello world" needs 11 columns,
  // and so does "world again", so each word gets a row; the line feed puts "x" on the fourth and
  // last.
  EXPECT_EQ(window->DrawText(1, 1, 10, 4, -1, u"hello world again\nx", 0), err::kOk);
  EXPECT_EQ(Row(1), u" hello");
  EXPECT_EQ(Row(2), u" world");
  EXPECT_EQ(Row(3), u" again");
  EXPECT_EQ(Row(4), u" x");
  // Without word wrap the line is cut at the width.
  window->SetFlags(0, winflag::kWordWrap);
  // Thirteen letters in a width of 10: "klm" is dropped, not carried to another row.
  window->DrawText(1, 5, 10, 1, -1, u"abcdefghijklm", 0);
  EXPECT_EQ(Row(5), u" abcdefghij");
  EXPECT_EQ(window->DrawText(1, 1, 1, 1, -1, nullptr, 0), err::kInvalidArg);
}

TEST_F(WindowTest, FramesLinesAndRectangles) {
  Attach(20, 6);
  // Three refusals with one cause each: a width of 2, a right edge at 15 + 6 = 21 on a 20-wide
  // screen, and 3 as the line style.
  EXPECT_EQ(window->DrawFrame(0, 0, 0, 2, 3, 0, 7, -1), err::kInvalidArg);
  EXPECT_EQ(window->DrawFrame(0, 15, 0, 6, 3, 0, 7, -1), err::kInvalidArg);
  EXPECT_EQ(window->DrawFrame(3, 0, 0, 5, 3, 0, 7, -1), err::kInvalidArg);
  EXPECT_EQ(window->DrawFrame(2, 0, 0, 4, 3, 1, 15, 2), err::kOk);
  EXPECT_EQ(Row(0), u"\x2554\x2550\x2550\x2557");
  // Style 2 draws double lines. A frame 4 wide leaves two blank cells between its sides.
  EXPECT_EQ(Row(1), u"\x2551  \x2551");
  EXPECT_EQ(window->DrawLine(0, 0, 4, 5, 1, -1, -1, 0), err::kOk);  // vertical: nothing
  EXPECT_EQ(Row(4), u"");
  window->Write(u"", 0);
  const ConsolePoint p{2, 4};
  window->SetCursor(&p);
  window->Write(u"\x2502", 0);
  // The last argument asks for joining: the bar written at column 2 becomes a cross instead of
  // being overwritten by the line.
  EXPECT_EQ(window->DrawLine(0, 0, 4, 5, 0, -1, -1, 1), err::kOk);
  EXPECT_EQ(Row(4), u"\x2500\x2500\x253C\x2500\x2500");  // joins the vertical bar
  ConsoleCell cells[4];
  // Left 3 is beyond right 2. The rectangle further down ends at column 20, one past the last
  // column, 19.
  const ConsoleRect bad{3, 2, 0, 0};
  EXPECT_EQ(window->GetScreen(cells, &bad), err::kInvalidArg);
  const ConsoleRect outside{0, 20, 0, 0};
  EXPECT_EQ(window->GetScreen(cells, &outside), err::kInvalidArg);
}

TEST_F(WindowTest, ResizeSendsNothingUntilARowChanges) {
  Attach(20, 6);
  window->Write(u"text", 0);
  device.Resize(30, 8);
  // The fake device reports no size change by itself, so the test raises the event as a real
  // device would.
  window->OnResized(30, 8);
  device.rowWrites.clear();
  window->Refresh();
  // The resize alone leaves no row marked as changed, so even an explicit Refresh has nothing to
  // send.
  EXPECT_TRUE(device.rowWrites.empty());
  ConsoleSize s{};
  window->GetSize(&s);
  EXPECT_EQ(s.width, 30);
  EXPECT_EQ(s.height, 8);
  // The size change is also queued, so a program reading keys learns of it.
  EXPECT_EQ(window->GetKey(0), winevent::kResized);
  window->Write(u"x", 0);
  EXPECT_EQ(device.rowWrites.size(), 1u);
}

TEST_F(WindowTest, SetSizeAsksTheDevice) {
  Attach(20, 6);
  const ConsoleSize s{12, 3};
  EXPECT_EQ(window->SetSize(&s), err::kOk);
  EXPECT_EQ(device.size.width, 12);
  // Twelve characters fit one row only if the window has taken over the new width; row 0 then
  // holds them all.
  window->Write(std::u16string(12, u'z').c_str(), 0);
  EXPECT_EQ(device.ScreenRow(0), std::u16string(12, u'z'));
}

}  // namespace
}  // namespace qv::test
