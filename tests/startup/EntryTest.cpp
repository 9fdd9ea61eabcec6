// The entry's pieces: the command-line tail, the fatal start-up box, the
// application server, and the program itself.
#include "Core/base/QvObject.h"
#include "Core/interfaces/ICommandLineParser.h"
#include "Core/kernel/StartupEntry.h"
#include "StartupFixture.h"
#include "asm/AppServer.h"
#include "asm/IAssembler.h"
#include "support/Descriptors.h"

namespace qvtest {
namespace {

// Each argument is preceded by one blank, so no arguments give an empty tail. A blank, a tab, a
// quote or an empty argument calls for quotes, and a quote inside is doubled: a"b becomes "a""b".
TEST(CommandTail, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::vector<const char*> args;
    std::string tail;
  };
  const Case cases[] = {
      {{}, ""},
      {{"src.ass"}, " src.ass"},
      {{"-o", "out.prg", "src.ass"}, " -o out.prg src.ass"},
      {{"my file.ass"}, " \"my file.ass\""},
      {{"tab\there"}, " \"tab\there\""},
      {{"say \"hi\""}, " \"say \"\"hi\"\"\""},
      {{"a\"b"}, " \"a\"\"b\""},
      {{""}, " \"\""},
  };
  for (const Case& c : cases) {
    // The first entry is the program name, which the tail leaves out.
    std::vector<const char*> argv{"kroma"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(RebuildCommandTail(static_cast<int>(argv.size()), argv.data()), c.tail) << c.tail;
  }
}

TEST(CommandTail, ParserSplitsItBackIntoTheArguments) {
  // Starting and shutting down the system affects the whole process, so it is done in a child and
  // the test program stays as it was.
  const ChildResult r = RunInChild([] {
    // Nine entries less the program name and the empty argument leave the seven tokens expected
    // below.
    const std::vector<const char*> argv{"kroma", "plain", "with blank", "tab\there", "say \"hi\"", "",
                                        "\"", "x\"\"y", "last"};
    // The parser drops empty tokens, quoted or not; the neighbours stay apart.
    const std::vector<std::u16string> expected{u"plain", u"with blank", u"tab\there", u"say \"hi\"",
                                               u"\"",    u"x\"\"y",     u"last"};
    // Kept in a variable because the start-up record is given a pointer to its characters, which
    // must stay valid while the system runs.
    const std::string tail = RebuildCommandTail(static_cast<int>(argv.size()), argv.data());
    ProgramPaths paths;
    QvStartupInfo info = EntryRecord(paths, tail.c_str());
    CHILD_CHECK(QvStartup(&info) == 0);
    ICommandLineParser* parser = nullptr;
    // The kernel pointer is filled in by QvStartup, so nothing can be created before that call has
    // succeeded.
    CHILD_CHECK(info.kernel->CreateInstance(reinterpret_cast<void**>(&parser), kClsCommandLineParser,
                                            kIidCommandLineParser) == 0);
    CHILD_CHECK(parser->UseProcessCommandLine() == 0);
    CHILD_CHECK(parser->TokenCount() == static_cast<std::int32_t>(expected.size()));
    for (const std::u16string& want : expected) {
      char16_t token[64] = u"";
      // Each call moves on to the next token, so the loop must ask exactly once for each expected
      // one.
      CHILD_CHECK(parser->GetParameter(token, 64, 0, 0) == 0);
      CHILD_CHECK(token == want);
    }
    // The parser was made by the kernel, so it is released before the shutdown.
    parser->Release();
    info.shutdown(3);
  });
  EXPECT_CHILD_OK(r);
}

TEST(FatalStartupBox, ShowsTheCodeAndExitsWith255) {
  EXPECT_EQ(StartupFailureText(0),
            "Can't initialize QV system\n\nTry reinstall or contact technical support for more informations about "
            "this fatal error.");
  // The fixed start takes 26 characters, the code part 18 and the newlines 2, together 46. The
  // code is padded to eight digits.
  EXPECT_EQ(StartupFailureText(0x1000006).substr(0, 46), "Can't initialize QV system [CODE 0x01000006]\n\n");
  // With its top bit set the code is negative as a signed number, yet it has to print as eight
  // upper-case digits without a sign.
  EXPECT_EQ(StartupFailureText(static_cast<ErrorCode>(0xfedcba98)).substr(26, 18), " [CODE 0xFEDCBA98]");

  // The call ends the process it runs in, so only a child can make it and have its exit code and
  // output checked.
  const ChildResult r = RunInChild([] { FatalStartupBox(0x1000006); });
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.output, "Error while initializing Quarvel system\n" + StartupFailureText(0x1000006) + "\n");
}

// Records everything each class descriptor answers, in one text per class.
struct AnswerSink : QvObject<AnswerSink, Module::App, IQvClassSink> {
  static constexpr ComponentDescription kDescription{.classId = 0x51};
  void* FindInterface(ClassId) { return nullptr; }
  bool SupportsInterface(ClassId) const { return false; }
  // The answers are turned into text at once, so no descriptor has to stay valid after the call.
  void AddClass(IComponentInfo* d) override { answers.push_back(qv::test::DescriptorAnswers(d)); }
  std::vector<std::u16string> answers;
};

TEST(AppServer, ServerContract) {
  const ChildResult r = RunInChild([] {
    kroma::AppServer& server = kroma::AppServer::Instance();
    const auto table = kroma::AppServer::ClassTable();
    // The size also makes table[10] below the last row.
    CHILD_CHECK(table.size() == 11);
    CHILD_CHECK(table[0].classId == 0x7eb6e88400ac6a9aULL);  // the console front end first
    CHILD_CHECK(table[1].classId == kroma::kClsAssembler6510);
    CHILD_CHECK(table[10].classId == 0xf6071e1da908611dULL);

    struct InitCase {
      std::uint32_t version;
      ErrorCode rc;
    };
    // The versions lie around the limit: 0xff is refused, 0x100 is accepted, and so is the higher
    // 0x200.
    for (const InitCase& c : {InitCase{0xff, err::kBadVersion}, InitCase{0x100, 0}, InitCase{0x200, 0}}) {
      QvServerInitInfo init{};
      init.version = c.version;
      CHILD_CHECK(server.Init(&init) == c.rc);
      if (c.rc) continue;
      CHILD_CHECK(init.serverId == 0xf63e600c88248267ULL && init.serverFlags == 0);
      CHILD_CHECK(std::u16string(init.name) == u"6510 family cross-assembler");
    }
    CHILD_CHECK(server.Init(nullptr) == err::kInvalidArg);
    // Supports answers 0 for the component interface, yet the query below obtains it, so a 0 here
    // does not rule an interface out.
    CHILD_CHECK(server.Supports(kIidServer) == kSupported && server.Supports(kIidComponentInfo) == 0);
    void* out = nullptr;
    CHILD_CHECK(server.QueryInterface(kIidComponentInfo, &out) == 0 &&
                static_cast<IComponentInfo*>(out)->GetClassId() == kIidServer);
    static_cast<IQvObject*>(out)->Release();

    ProgramPaths paths;
    QvStartupInfo info = EntryRecord(paths);
    CHILD_CHECK(QvStartup(&info) == 0);
    // Only the server itself is alive: idle.
    std::int32_t live = -1;
    CHILD_CHECK(server.CanUnload(&live) == 0 && live == 1);
    IComponentInfo* assembler = nullptr;
    CHILD_CHECK(server.CreateObject(kroma::kClsAssembler6510, &assembler) == 0 && assembler);
    // The server and the one assembler make 2, and unloading is refused while that object lives.
    CHILD_CHECK(server.CanUnload(&live) == err::kServerBusy && live == 2);
    assembler->Release();
    // The release has made the server idle again, and the pointer for the count may be null.
    CHILD_CHECK(server.CanUnload(nullptr) == 0);

    CHILD_CHECK(server.CreateObject(kroma::kClsAssembler6510, nullptr) == err::kInvalidArg);
    // The variable still holds the address of the released object, so the second half shows that a
    // failed call clears its output.
    CHILD_CHECK(server.CreateObject(0x1234, &assembler) == err::kNotFound && !assembler);
    CHILD_CHECK(server.HasClass(0x1234) == err::kNotFound && server.HasClass(table[0].classId) == 0);

    // The classes are described without making objects, as their objects answer.
    AnswerSink sink;
    // The classes have to arrive in the order of the table, because the loop below pairs answers
    // and rows by index.
    server.EnumClasses(&sink);
    CHILD_CHECK(sink.answers.size() == table.size());
    for (std::size_t i = 0; i < table.size() && i < sink.answers.size(); ++i) {
      IComponentInfo* object = nullptr;
      table[i].create(&object);
      CHILD_CHECK(object && sink.answers[i] == qv::test::DescriptorAnswers(object));
      if (object) object->Release();
    }

    // Registered as the entry does it, its classes can be made through the kernel.
    LinkedServerRecord record{kVersion100, &server, u"/opt/kroma/kroma", 0};
    CHILD_CHECK(info.control->RegisterLinkedServer(&record) == 0);
    void* component = nullptr;
    CHILD_CHECK(info.kernel->CreateInstance(&component, kroma::kClsAssembler6510, kroma::kIidAssembler) == 0);
    static_cast<IQvObject*>(component)->Release();
    // AddRef returns the new count, and the Release after it undoes the step. With 3 references
    // held, refs is 4; the shutdown drops one, and AddRef then turns 2 into 3, which is refs - 1.
    const std::int32_t refs = server.AddRef();
    server.Release();
    info.shutdown(3);
    CHILD_CHECK(server.AddRef() == refs - 1);  // the kernel gave its reference back
  });
  EXPECT_CHILD_OK(r);
}

TEST(Program, StartsAndShutsDownWithoutTheFatalBox) {
  const char* dir = std::getenv("KROMA_BINARY_DIR");
  // The variable may be unset, and a string must not be built from a null pointer; the next line
  // then skips the test.
  const std::string program = std::string(dir ? dir : "") + "/kroma";
  if (!dir || access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "kroma is not built";
  const ChildResult r = RunInChild([&program] {
    // With an empty standard input, a program that asks for something meets the end of the file
    // instead of waiting.
    freopen("/dev/null", "r", stdin);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails, since on success it does not return. The code 127 tells the
    // parent about that case.
    _exit(127);
  });
  // Any other exit code is accepted, because only the fatal box (255) and a failed launch (127)
  // matter here.
  EXPECT_NE(r.exitCode, 255) << r.output;
  EXPECT_NE(r.exitCode, 127) << r.output;
  EXPECT_EQ(r.output.find("Can't initialize QV system"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace qvtest
