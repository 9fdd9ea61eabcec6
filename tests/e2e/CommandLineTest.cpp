// What kroma prints for its informational options and for wrong command
// lines, and the exit status of each.
#include <string>
#include <vector>

#include "KromaProcess.h"

namespace e2e {
namespace {

const std::string kVersion = "6510 family console crossassembler version 1.00.1086\n";
// Built from kVersion while the file's globals are initialized, which happens in the order of
// definition, so it must stay below kVersion.
const std::string kBanner = kVersion + "Copyright (c) the kroma developers\n\n";
// The first newline ends the line of the error message in front of it. Messages followed by
// kFooter therefore carry no newline of their own in the cases below, while runtime errors such as
// "file not found" end with one and have no footer.
const std::string kFooter = "\n\nType -h or --help to get brief usage.\n";

// Compared byte for byte, spelling and spacing included, so a change to the program's help text
// has to be made here as well.
const std::string kUsage =
    "Usage: kroma [options] file[.ass] [options]\n"
    "\n"
    "General options:\n"
    "\n"
    " @option_file             - get options from 'option_file'\n"
    " -o, --output fn          - rename output file 'fn'\n"
    "     --safe               - do NOT overwrite existing outputs\n"
    " -e, --emit alias         - emit different output format (see --formats)\n"
    " -i, --include            - additional include paths\n"
    "     --formats            - display all possible output formats\n"
    "     --info alias         - show detailed info about given format\n"
    "     --dump               - dump symbols (.sym file)\n"
    " -h, --help               - this screen\n"
    "     --nologo             - do not display copyrigth banner\n"
    "     --version            - display current evrsion and quits\n"
    "\n";

const std::string kFormats =
    "You can choose from one of following output formats:\n"
    "\n"
    "Alias         Brief description\n"
    "---------------------------------------------------------\n"
    " image         Memory image\n"
    " native        Native memory blocks (DEFAULT)\n"
    " raw           Raw memory image\n"
    " text          Text based C style array\n"
    "\n"
    "Type 'kroma --info alias' for get more informations about format. You don't\n"
    "need to specify format, in this case, 'native' will be used.\n";

// One run of the program: the label names the case in a failure report, and `out` is the whole of
// standard output, not a part of it.
struct TextCase {
  const char* label;
  std::vector<std::string> args;
  std::string out;
  int status;
};

// Unlike Assemble, this fixture creates no source. Files named in the cases don't exist, so a case
// that gets a syntax or alias error for a.ass shows that the command line is judged before the
// source is looked for.
class CommandLine : public KromaProcess {};

TEST_F(CommandLine, PrintsExactTextsAndStatus) {
  // The banner precedes errors too unless --nologo is given, but --version prints its line alone,
  // even beside an unknown option. One mistake can print two messages: --emit without a value
  // reports the missing parameter and then refuses the empty alias ''.
  const std::vector<TextCase> cases = {
      {"no arguments", {}, kBanner + kUsage, 0},
      {"help", {"-h"}, kBanner + kUsage, 0},
      {"version alone", {"--version"}, kVersion, 0},
      {"version wins over everything", {"x.ass", "--bogus", "--version", "--formats"}, kVersion, 0},
      {"no logo", {"--nologo", "--help"}, kUsage, 0},
      {"formats", {"--formats"}, kBanner + kFormats, 0},
      {"info native", {"--nologo", "--info", "native"},
       "Detailed informations about format 'native':\n\n"
       "File consist of list used memory blocks. It allows to transfer/... only USED datas and do not "
       "erase other memory contents. File format is symple. See documenttion for more details.\n",
       0},
      {"info unknown alias", {"--nologo", "--info", "zip"},
       "Detailed informations about format 'zip':\n\nSorry, format 'zip' is now known.\n", 1},
      {"info without alias", {"--nologo", "--info"}, "kroma: missing parameter for 'format alias'\n", 1},
      {"unknown option", {"--bogus"}, kBanner + "kroma: unrecognized option 'bogus'" + kFooter, 1},
      {"unknown short option", {"--nologo", "-x"}, "kroma: unrecognized option 'x'" + kFooter, 1},
      {"two sources", {"--nologo", "a.ass", "b.ass"}, "kroma: syntax error near 'b.ass'" + kFooter, 1},
      {"missing source", {"--nologo", "none.ass"}, "kroma: none.ass : file not found\n", 1},
      // User text is an argument of the message, never its format.
      {"percent in a name", {"--nologo", "100%s%n.ass"}, "kroma: 100%s%n.ass : file not found\n", 1},
      {"unknown emit alias", {"--nologo", "-e", "zip", "a.ass"}, "kroma: 'zip' is not valid emit alias" + kFooter,
       1},
      {"emit without alias", {"--nologo", "a.ass", "--emit"},
       "kroma: missing parameter for 'emit'\nkroma: '' is not valid emit alias" + kFooter, 1},
      // Every runtime error ends its line, and the walk goes on after a missing output name.
      {"output without name", {"--nologo", "none.ass", "-o"},
       "kroma: missing parameter for 'output file name'\nkroma: none.ass : file not found\n", 1},
      {"unknown help topic", {"--nologo", "--help-detail", "nothing"},
       "kroma: help topic 'nothing' is unknown" + kFooter, 1},
      {"help topic", {"--nologo", "--help-detail", "Usage"}, "Type -h or --help for get more informations\n", 0},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = Run(c.args);
    // Only standard output is compared, so error messages are expected there as well. Run itself
    // looks at standard error, and only for sanitizer reports.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST_F(CommandLine, NamesLongerThanTheBuffersAreRefused) {
  // With ".ass" the name has 1704 characters. The run must end with an error code and status 1
  // instead of a crash or a "file not found" for a shortened name.
  const std::string longName(1700, 'a');
  const RunResult r = Run({"--nologo", longName + ".ass"});
  EXPECT_EQ(r.out, "kroma: error code 01000021 occurs\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(CommandLine, OptionFileSuppliesOptions) {
  // Equal to giving both options on the command line: --nologo works from the file as well, so the
  // list comes without the banner.
  WriteFile("opts", "--nologo\n--formats\n");
  RunResult r = Run({"@opts"});
  EXPECT_EQ(r.out, kFormats);
  EXPECT_EQ(r.status, 0);

  // --nologo comes first so that the message starts at position 0, where the next check looks for
  // it.
  r = Run({"--nologo", "@absent"});
  // The prefix and the file's name are checked, while the wording between them is left open.
  EXPECT_EQ(r.out.rfind("kroma: command line parser: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("absent"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace e2e
