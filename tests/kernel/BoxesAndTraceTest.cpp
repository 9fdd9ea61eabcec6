// Message boxes, debug messages and trace lines.
#include "Core/platform/PlatformLayer.h"
#include "support/KernelFixture.h"

namespace qvtest {
namespace {

// The tests swap the outputs of the platform layer for recorders and then compare what the kernel
// sent there. Message boxes land in a list held by the fixture and return a preset answer; trace
// lines reach a static function whose user pointer carries the log to append to. That function
// returns 17, so a result handed on from the sink differs from the 0 the kernel gives when nothing
// is traced. Answers and sinks must be set before the call under test.
struct TraceLog {
  std::vector<std::u16string> lines;
  static std::int32_t Sink(void* user, const char16_t* text) {
    static_cast<TraceLog*>(user)->lines.push_back(text);
    return 17;
  }
};

using BoxesTest = KernelTest;

TEST_F(BoxesTest, MessageBoxPassesFlagsAndAnswers) {
  boxes.answer = msgbox::kAnswerNo;
  EXPECT_EQ(kernel.MessageBox(u"Save?", u"Editor", 0x23), msgbox::kAnswerNo);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, u"Save?");
  EXPECT_EQ(boxes.boxes[0].caption, u"Editor");
  EXPECT_EQ(boxes.boxes[0].flags, 0x23u);
}

// Only a leading @ marks a language key. The text loses that sign, while the caption has its @ in
// the middle and passes through unchanged.
TEST_F(BoxesTest, MessageBoxResolvesLanguageKeys) {
  // Without a language for the key, the key stands for itself.
  kernel.MessageBox(u"@QVSYS_NoAppForRun", u"plain @ caption", 0);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, u"QVSYS_NoAppForRun");
  EXPECT_EQ(boxes.boxes[0].caption, u"plain @ caption");
}

TEST_F(BoxesTest, MessageBoxWithoutTextOrCaption) {
  // A rejected call returns 0 and must stop before the sink, which is why the recorded list is
  // still empty at the end.
  EXPECT_EQ(kernel.MessageBox(nullptr, u"c", 0), 0);
  EXPECT_EQ(LastError(), err::kInvalidArg);
  EXPECT_EQ(kernel.MessageBox(u"t", nullptr, 0), 0);
  EXPECT_EQ(kernel.MessageBoxF(nullptr, u"c", 0), 0);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(BoxesTest, MessageBoxFFormatsTheText) {
  // The flags stand between the caption and the format arguments: 0 is the flags value, 3 fills %d
  // and "no errors" fills %s.
  kernel.MessageBoxF(u"%d files, %s", u"Done", 0, 3, u"no errors");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, u"3 files, no errors");
}

TEST_F(BoxesTest, WithoutASinkTheDefaultButtonAnswers) {
  PlatformLayer::SetMessageBoxSink(nullptr, nullptr);
  testing::internal::CaptureStderr();
  // The buttons are Yes and No, so the second one as default gives No. The question still has to
  // appear on stderr, whose capture must start before this call.
  const MsgBoxResult answer = kernel.MessageBox(u"Overwrite?", u"kroma", msgbox::kYesNo | msgbox::kDefaultButton2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, msgbox::kAnswerNo);
  EXPECT_NE(err.find("Overwrite?"), std::string::npos);
}

TEST_F(BoxesTest, DebugMessagesShowSourcePositionAndKind) {
  struct Case {
    char16_t kind;
    std::uint32_t flags;
  };
  for (const Case& c : {Case{0, 0x00}, Case{u'm', 0x00}, Case{u'w', 0x00}, Case{u'e', 0x25}}) {
    boxes.boxes.clear();
    // Ignore lets the call return for the 'e' kind too; an Abort answer there would end the test
    // process.
    boxes.answer = msgbox::kAnswerIgnore;
    EXPECT_EQ(kernel.DebugMessage(u"Asm.cpp", 42, u"2024-01-01", c.kind, u"value %d", 9), msgbox::kAnswerIgnore);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].flags, c.flags);
    EXPECT_EQ(boxes.boxes[0].caption, u"Quarvel debug message");
    EXPECT_EQ(boxes.boxes[0].text, u"value 9\n\nFile: Asm.cpp\nLine: 42\nDate: 2024-01-01");
  }
  // The list is emptied so that index 0 below is the new box and not the one left by the loop.
  boxes.boxes.clear();
  kernel.DebugMessage(u"Asm.cpp", 1, nullptr, 0, u"x");
  EXPECT_EQ(boxes.boxes[0].text, u"x\n\nFile: <unknown>\nLine: 1\nDate: ");
  EXPECT_EQ(kernel.DebugMessage(u"Asm.cpp", 1, u"d", 0, nullptr), 0);
}

TEST_F(BoxesTest, FatalDebugMessagesEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        kernel.DebugMessage(u"f.cpp", 1, u"d", u'f', u"broken");
      },
      testing::ExitedWithCode(255), "");
  // Kind 'f' above ends the process whatever the box answers; kind 'e' does so here because the
  // answer is Abort.
  EXPECT_EXIT(
      {
        boxes.answer = msgbox::kAnswerAbort;
        kernel.DebugMessage(u"f.cpp", 1, u"d", u'e', u"broken");
      },
      testing::ExitedWithCode(255), "");
}

TEST_F(BoxesTest, TraceIsOffUntilASinkIsInstalled) {
  EXPECT_EQ(kernel.Trace(u"a.cpp", 3, u"now", u'w', u"%s", u"x"), 0);
  TraceLog log;
  PlatformLayer::SetTraceSink(&TraceLog::Sink, &log);
  EXPECT_EQ(kernel.Trace(u"a.cpp", 3, u"now", u'w', u"servers:\n%s\n", u"core"), 17);
  // A null file is written as <unknown> and a kind of 0 as 1, which gives the second line expected
  // below.
  EXPECT_EQ(kernel.Trace(nullptr, 4, u"now", 0, u"plain"), 17);
  EXPECT_EQ(kernel.Trace(u"a.cpp", 4, u"now", 0, nullptr), 0);
  // The platform layer holds the address of the local log, so the sink is removed before the log
  // goes out of scope, and ahead of the ASSERT, which could leave the test early.
  PlatformLayer::SetTraceSink(nullptr, nullptr);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], u"a.cpp|3|now|w|servers:\ncore\n");
  EXPECT_EQ(log.lines[1], u"<unknown>|4|now|1|plain");
}

}  // namespace
}  // namespace qvtest
