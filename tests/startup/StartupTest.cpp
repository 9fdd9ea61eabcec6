// Starting the framework from the entry's record and shutting it down.
#include "Core/base/QvHeap.h"
#include "Core/base/QvObject.h"
#include "Core/interfaces/IConfigCache.h"
#include "Core/interfaces/ILanguageManager.h"
#include "Core/interfaces/ILocale.h"
#include "Core/kernel/CoreServer.h"
#include "Core/kernel/QvKernel.h"
#include "Core/platform/PlatformLayer.h"
#include <iterator>
#include <vector>
#include "Core/kernel/ServiceTable.h"
#include "StartupFixture.h"
#include "TestServer.h"

namespace qvtest {
namespace {

// Calls the chosen getter through the service table and ignores its error code. The buffer starts
// empty, so a getter that fails without writing gives an empty string and the caller's comparison
// fails. The kernel pointer has to be set, so call this only between a successful QvStartup and
// the shutdown.
std::u16string Text(ErrorCode (IQvKernel::*get)(char16_t*, std::int32_t, bool), bool native) {
  char16_t buf[1024] = u"";
  (Services().kernel->*get)(buf, 1024, native);
  return buf;
}

// Turns each byte into one UTF-16 unit without decoding UTF-8, so the result matches the kernel's
// text for ASCII paths.
std::u16string Wide(const char* s) { return std::u16string(s, s + std::strlen(s)); }

TEST(Startup, StartsFromTheEntryRecordAndShutsDownClean) {
  const ChildResult r = RunInChild([] {
    Shown shown;
    // The sinks go in before the start so that a box or trace raised during start-up is recorded
    // too. They hold a pointer to shown, which therefore has to outlive the shutdown.
    shown.Install();
    ProgramPaths paths;
    // The record points into paths rather than copying it, so paths must live as long as the
    // record is in use.
    QvStartupInfo info = EntryRecord(paths, " one two");
    CHILD_CHECK(QvStartup(&info) == 0);
    CHILD_CHECK(info.kernel == Services().kernel && info.kernel != nullptr);
    // The cast picks the IQvKernelControl part of the kernel object. With several bases its
    // address can differ from that of the object itself.
    CHILD_CHECK(info.control == static_cast<IQvKernelControl*>(&QvKernel::Instance()));
    CHILD_CHECK(info.strings == Services().strings && info.strings != nullptr);
    CHILD_CHECK(info.memory == Services().memory && info.paths == Services().paths && info.time == Services().time);
    CHILD_CHECK(info.shutdown == &QvShutdown);
    CHILD_CHECK(HeapsStarted());
    CHILD_CHECK(QvKernel::Instance().Started());

    const char16_t* line = nullptr;
    QvKernel::Instance().GetCommandLine(&line);
    // The leading space is expected back: the command line is kept exactly as the entry passed it.
    CHILD_CHECK(std::u16string(line) == u" one two");
    CHILD_CHECK(Text(&IQvKernel::GetAppDir, true) == Wide(paths.dir));
    // The non-native form puts //local in front of the native path, so /tmp/x reads as
    // //local/tmp/x.
    CHILD_CHECK(Text(&IQvKernel::GetAppDir, false) == u"//local" + Wide(paths.dir));

    // A second start changes nothing and hands nothing out.
    QvStartupInfo again = EntryRecord(paths);
    CHILD_CHECK(QvStartup(&again) == err::kAlreadyStarted);
    // EntryRecord leaves these output fields null, so finding them still null shows that the
    // refused start didn't fill them.
    CHILD_CHECK(again.kernel == nullptr && again.control == nullptr && again.shutdown == nullptr);
    CHILD_CHECK(QvKernel::Instance().Started() && Services().kernel == info.kernel);

    // The started kernel hands out its configuration cache with a reference.
    IConfigCache* config = nullptr;
    CHILD_CHECK(info.kernel->GetConfig(0, &config) == 0 && config != nullptr);
    if (config) config->Release();

    // What the started kernel keeps does not make the core module busy.
    std::int32_t n = -1;
    // n starts at -1, so reading 0 proves that CanUnload wrote the count.
    CHILD_CHECK(CoreServer::Instance().CanUnload(&n) == 0 && n == 0);

    // Flag value 2 allows boxes, so passing 3 gives the empty box list below a meaning: a problem
    // at shutdown could have been shown.
    info.shutdown(3);
    CHILD_CHECK(shown.boxes.empty() && shown.traces.empty());
    CHILD_CHECK(Services().kernel == nullptr && !HeapsStarted() && !QvKernel::Instance().Started());
    CHILD_CHECK(PlatformLayer::CurrentThreadRecord() == nullptr);
    QvShutdown(3);  // not started: nothing happens
  });
  EXPECT_CHILD_OK(r);
}

TEST(Startup, IncompleteRecordsAreRefusedAndLeaveNothingStarted) {
  const ChildResult r = RunInChild([] {
    ProgramPaths paths;
    CHILD_CHECK(QvStartup(nullptr) == err::kInvalidArg);
    struct Case {
      const char* what;
      // The lambdas in the table capture nothing, which lets them convert to this plain function
      // pointer.
      void (*spoil)(QvStartupInfo&);
    };
    const Case cases[] = {
        {"no directory", [](QvStartupInfo& i) { i.appDirA = nullptr; }},
        {"no program file", [](QvStartupInfo& i) { i.programFileA = nullptr; }},
        {"no name", [](QvStartupInfo& i) { i.appName = nullptr; }},
        {"no description", [](QvStartupInfo& i) { i.appDescription = nullptr; }},
    };
    for (const Case& c : cases) {
      // A fresh record for each case means that exactly one required field is missing, so a
      // refusal can be blamed on that field.
      QvStartupInfo info = EntryRecord(paths);
      c.spoil(info);
      const ErrorCode rc = QvStartup(&info);
      // CHILD_CHECK prints only its expression and then ends the child, so the name of the case
      // has to be written first.
      if (rc != err::kInvalidArg) std::fprintf(stderr, "%s: %x\n", c.what, static_cast<unsigned>(rc));
      CHILD_CHECK(rc == err::kInvalidArg);
      // A refusal that left something started would also make the good start further down fail
      // with kAlreadyStarted, since all of these run in one process.
      CHILD_CHECK(Services().kernel == nullptr && !HeapsStarted());
      CHILD_CHECK(info.kernel == nullptr && info.control == nullptr && info.shutdown == nullptr);
    }
    // After the refusals a record with only the UTF-16 fields starts; they win over the 8-bit ones.
    const std::u16string dir = Wide(paths.dir);
    const std::u16string file = Wide(paths.file);
    QvStartupInfo info = EntryRecord(paths);
    info.appDir = dir.c_str();
    info.programFile = file.c_str();
    info.commandLine = u" wide";
    // A directory that differs from the real one shows which field was read. The null programFileA
    // was refused in the table above but is accepted here because programFile is set.
    info.appDirA = "/narrow/dir";
    info.programFileA = nullptr;
    CHILD_CHECK(QvStartup(&info) == 0);
    CHILD_CHECK(Text(&IQvKernel::GetAppDir, true) == dir);
    const char16_t* line = nullptr;
    QvKernel::Instance().GetCommandLine(&line);
    CHILD_CHECK(std::u16string(line) == u" wide");
    info.shutdown(3);
  });
  EXPECT_CHILD_OK(r);
}

TEST(Startup, RunnerChoosesByRunFlags) {
  struct Case {
    // Index N sets the flags of TestApp<N>. That application adds N to ran and returns 10 + N, so
    // result names the last one that ran: for {3, 6} application 1 runs, then application 0, and
    // the run returns 10.
    AppRunFlags flags[2];
    std::vector<int> ran;
    std::int32_t result;
  };
  const Case cases[] = {
      {{3, 0}, {0}, 10},                      // only the default application, in the second pass
      {{3, 2}, {1}, 11},                      // a runnable one completes the run
      {{3, 6}, {1, 0}, 10},                   // continue: the default one runs after it
      {{3, 8}, {0}, 10},                      // skipped: released without running
      {{0, 0}, {}, err::kNoApplication},      // nothing runnable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags[0] << "," << c.flags[1]);
    const ChildResult r = RunInChild([&c] {
      Shown shown;
      shown.Install();
      ProgramPaths paths;
      QvStartupInfo info = EntryRecord(paths);
      CHILD_CHECK(QvStartup(&info) == 0);
      // Registration passes the address of this local object, so it is declared outside the calls
      // that use it and stays alive until after the shutdown.
      TestServer server;
      LinkedServerRecord record{kVersion100, &server, u"/opt/test/server", 0};
      CHILD_CHECK(info.control->RegisterLinkedServer(&record) == 0);
      // GetRunFlags reads these globals at the moment it is asked, so they must be set before
      // RunApplication.
      g_flags[0] = c.flags[0];
      g_flags[1] = c.flags[1];
      CHILD_CHECK(info.control->RunApplication() == c.result);
      CHILD_CHECK(g_ran == c.ran);
      CHILD_CHECK(shown.boxes.size() == (c.ran.empty() ? 1u : 0u));
      // The built-in language files are loaded at start-up, so the keys read as English.
      if (c.ran.empty())
        CHILD_CHECK(shown.boxes[0] == u"No end-application|QV didn't find any application which can be runned.");
      // After a clean run nothing is busy: no trace line, no further box.
      std::int32_t n = -1;
      CHILD_CHECK(CoreServer::Instance().CanUnload(&n) == 0 && n == 0);
      CHILD_CHECK(info.control->CanShutdown() == 0);
      // The case with nothing runnable has already shown one box, so the shutdown is checked
      // against this count and not against zero.
      const std::size_t boxes = shown.boxes.size();
      info.shutdown(3);
      CHILD_CHECK(shown.boxes.size() == boxes && shown.traces.empty());
    });
  EXPECT_CHILD_OK(r);
  }
}

TEST(Startup, BusyServerAtShutdownIsTracedAndBoxedOnlyWhenAsked) {
  for (std::uint32_t flags : {1u, 3u}) {
    SCOPED_TRACE(flags);
    const ChildResult r = RunInChild([flags] {
      Shown shown;
      shown.Install();
      ProgramPaths paths;
      QvStartupInfo info = EntryRecord(paths);
      CHILD_CHECK(QvStartup(&info) == 0);
      TestServer server;
      LinkedServerRecord record{kVersion100, &server, u"/opt/test/server", 0};
      CHILD_CHECK(info.control->RegisterLinkedServer(&record) == 0);
      void* probe = nullptr;
      // Creating the probe raises g_probes to 1. TestServer::CanUnload then reports kServerBusy
      // with a count of 1, which is the LockCount:1 expected in the trace.
      CHILD_CHECK(info.kernel->CreateInstance(&probe, kClsProbe, kIidComponentInfo) == 0 && probe);
      CHILD_CHECK(info.control->CanShutdown() == err::kBusy);
      // Shutdown goes ahead although CanShutdown has just said busy; the null kernel pointer
      // checked at the end confirms it.
      info.shutdown(flags);
      // The probe outlives the framework on purpose; the child ends without releasing it.
      CHILD_CHECK(shown.traces.size() == 1);
      CHILD_CHECK(Shown::Has(shown.traces, u"qvpDestroy terminating servers:"));
      // The name comes from the TestServer constructor and the path from the linked server record.
      // The text stops at the ID label, so its value is left unchecked.
      CHILD_CHECK(Shown::Has(shown.traces, u"Name:Test server\nPath:/opt/test/server\nID:"));
      CHILD_CHECK(Shown::Has(shown.traces, u"LockCount:1"));
      CHILD_CHECK(shown.boxes.size() == (flags & 2 ? 1u : 0u));
      if (flags & 2) CHILD_CHECK(shown.boxes[0].starts_with(u"Server unload problem|Server can't be unloaded"));
      CHILD_CHECK(Services().kernel == nullptr);
    });
  EXPECT_CHILD_OK(r);
  }
}

TEST(Startup, KernelStillReferencedAtShutdownNamesNoServer) {
  for (std::uint32_t flags : {1u, 3u}) {
    SCOPED_TRACE(flags);
    const ChildResult r = RunInChild([flags] {
      Shown shown;
      shown.Install();
      ProgramPaths paths;
      QvStartupInfo info = EntryRecord(paths);
      CHILD_CHECK(QvStartup(&info) == 0);
      // This reference is never given back. It belongs to no server, so the shutdown finds
      // something in use but no server to name.
      info.kernel->AddRef();
      info.shutdown(flags);
      // An unattended shutdown never waits on a box.
      if (flags & 2) {
        // Unlike the busy server, which is traced in both modes, this message goes to one place:
        // the box with flags 3, the trace with flags 1.
        CHILD_CHECK(shown.boxes.size() == 1 && shown.traces.empty());
        CHILD_CHECK(shown.boxes[0].ends_with(u"|Unable to find which server is still in use."));
      } else {
        CHILD_CHECK(shown.boxes.empty() && shown.traces.size() == 1);
        CHILD_CHECK(Shown::Has(shown.traces, u"Unable to find which server is still in use."));
      }
    });
  EXPECT_CHILD_OK(r);
  }
}

struct ServiceCall {
  ClassId service;
  std::int32_t phase;
  bool start;
  bool operator==(const ServiceCall&) const = default;
};
// Kept at namespace scope because the watch lambda captures nothing and needs somewhere to record
// its calls.
std::vector<ServiceCall> g_serviceCalls;

// Start(1) of every service in table order, later Start(2) likewise; at
// shutdown Stop(2), then Stop(1), in reverse order.
TEST(Startup, EveryBuiltServiceAnswersTheStartStopContract) {
  const ChildResult r = RunInChild([] {
    // The watch is set before QvStartup because the Start calls happen inside it.
    WatchServiceCalls([](ClassId service, std::int32_t phase, bool start) {
      g_serviceCalls.push_back({service, phase, start});
    });
    ProgramPaths paths;
    QvStartupInfo info = EntryRecord(paths);
    CHILD_CHECK(QvStartup(&info) == 0);
    info.shutdown(3);
    WatchServiceCalls(nullptr);
    // The eleven services of the table, in its order.
    const ClassId table[] = {0x18d08ee27fceacedULL, 0x18d08ee27fceacf1ULL, 0x8149177be74bc563ULL,
                             0xa36b3559c477e759ULL, 0xd41c422eb21eb01dULL, 0xc50d533fa21181eaULL,
                             0x4cbfdfec69a56a11ULL, 0xd41c422ed90e80a1ULL, 0x5c94caa6589048fbULL,
                             0xa36b3559c477f7d2ULL, 0xf63e600c912e428aULL};
    std::vector<ServiceCall> expected;
    // The first 22 entries are the starts: all eleven ids with phase 1, then all eleven with phase
    // 2. The loops below add 22 stops, so 44 calls are expected, and comparing whole lists also
    // catches a missing, repeated or extra call.
    for (std::int32_t phase : {1, 2})
      for (ClassId id : table) expected.push_back({id, phase, true});
    for (std::int32_t phase : {2, 1})
      for (auto it = std::rbegin(table); it != std::rend(table); ++it) expected.push_back({*it, phase, false});
    CHILD_CHECK(g_serviceCalls == expected);
  });
  EXPECT_CHILD_OK(r);
}

// The user's language comes from the environment at start-up; the rest of
// the locale is read when first asked, and the built-in files of other
// languages still list their codes and answer once selected.
TEST(Startup, UserLanguageIsSelectedAndTheRestOfTheLocaleWaits) {
  struct Case {
    const char* lang;
    const char16_t* primary;
    const char16_t* month;  // TimeDate_Month_10 as the start leaves it
  } cases[] = {
      {"cs_CZ.UTF-8", u"cs", u"\u0158\u00edjen"},
      {"C.UTF-8", u"en", u"October"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    const ChildResult r = RunInChild([&c] {
      // LC_ALL and LC_MESSAGES take precedence over LANG, so values inherited from the test
      // machine would hide the language under test.
      unsetenv("LC_ALL");
      unsetenv("LC_MESSAGES");
      setenv("LANG", c.lang, 1);
      // POSIX counts TZ offsets westwards, so XYZ-3 lies three hours east of UTC. The switch to
      // ABC-5 after the start tells the two moments apart: a zone read during start-up would give
      // three hours, not five.
      setenv("TZ", "XYZ-3", 1);
      ProgramPaths paths;
      QvStartupInfo info = EntryRecord(paths);
      CHILD_CHECK(QvStartup(&info) == 0);
      setenv("TZ", "ABC-5", 1);
      QvPtr<ILanguageManager> languages;
      CHILD_CHECK(info.kernel->CreateInstance(languages.OutVoid(), kClsLanguageManager, kIidLanguageManager) == 0);
      char16_t code[65] = u"";
      CHILD_CHECK(languages->GetLanguage(language::kPrimary, code, 65) == 0 && std::u16string(code) == c.primary);
      // Looked up before SetLanguage below, so the text still reflects the language taken from the
      // environment: October for C.UTF-8, the Czech name for cs_CZ.
      CHILD_CHECK(std::u16string(languages->Lookup(u"TimeDate_Month_10", nullptr)) == c.month);
      CHILD_CHECK(languages->GetLanguageCode(0, code, 65) == 0 && std::u16string(code) == u"en");
      CHILD_CHECK(languages->GetLanguageCode(1, code, 65) == 0 && std::u16string(code) == u"cs");
      // Indexes 0 and 1 are en and cs whichever language the user has; index 2 marks the end of
      // the list.
      CHILD_CHECK(languages->GetLanguageCode(2, code, 65) == err::kNotFound);
      CHILD_CHECK(languages->SetLanguage(language::kPrimary, u"cs") == 0);
      CHILD_CHECK(std::u16string(languages->Lookup(u"TimeDate_Month_10", nullptr)) == u"\u0158\u00edjen");
      CHILD_CHECK(std::u16string(languages->Lookup(u"MsgBox_YesNo", nullptr)) == u"%1\n\n[Yes] [No] : ");

      // Makes the C library take in the changed TZ before the locale settings are first asked for
      // it.
      tzset();
      QvPtr<ILocaleSettings> settings;
      CHILD_CHECK(info.kernel->CreateInstance(settings.OutVoid(), kClsLocaleSettings, kIidLocaleSettings) == 0);
      TimeValue zone = 0;
      // Five hours in microseconds is 18,000,000,000, which overflows 32 bits; the LL suffix makes
      // the multiplication 64-bit.
      CHILD_CHECK(settings->GetTime(9, &zone) == 0 && zone == 5LL * 3600 * 1000000);
      // In the C.UTF-8 case this still reads en although cs was selected above: choosing a
      // language in the manager leaves the locale's own language alone.
      CHILD_CHECK(settings->GetString(localeitem::kLanguageStd, code, 65) == 0 && std::u16string(code) == c.primary);
      // Both pointers are released by hand because their destructors would otherwise run at the
      // end of the lambda, after the framework has shut down.
      settings.Reset();
      languages.Reset();
      info.shutdown(3);
    });
    EXPECT_CHILD_OK(r);
  }
}

}  // namespace
}  // namespace qvtest
