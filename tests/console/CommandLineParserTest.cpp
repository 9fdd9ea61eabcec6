/*
 * Tests the command line parser at three levels: splitting a line into tokens with option files
 * expanded, walking the tokens one by one, and filling descriptor tables through Parse. The
 * fixture gives each test a parser of its own, with a fake kernel and a temporary directory.
 * Tokens, read position and errors live in the parser, so call order matters: a line is set once,
 * reads move the position, and Clear must come before the next line. SetCommandLine succeeds even
 * when an option file fails, so such failures have to be read from the error bits and text.
 */
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/console/CommandLineParser.h"
#include "Core/fs/PathService.h"
#include "FakeKernel.h"
#include "support/TempDir.h"
#include "support/Text.h"

namespace qv::test {
namespace {

class ParserTest : public ::testing::Test {
 protected:
  // With an empty dir, a path such as dir + "/self" would point into the root directory, so the
  // test stops here.
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  void TearDown() override { parser->Release(); }
  std::string File(const std::string& name, const std::string& content) {
    temp.WriteFile(name, content);
    return temp.Path(name);
  }
  // Every token's text, read as a parameter (the dash check does not stop a plain read).
  std::vector<std::u16string> Texts() {
    std::vector<std::u16string> out;
    char16_t buf[256];
    for (std::int32_t i = 0; i < parser->TokenCount(); ++i) {
      parser->Seek(i);
      // A null buffer asks for the length, without the terminator, and keeps the position. The
      // second call can therefore read the same token.
      const std::int32_t n = parser->GetParameter(nullptr, 0, 0, 0);
      parser->GetParameter(buf, 256, 0, 0);
      EXPECT_EQ(std::u16string(buf).size(), static_cast<std::size_t>(n));
      out.emplace_back(buf);
    }
    return out;
  }
  std::u16string ErrorText() {
    char16_t buf[CommandLineParser::kErrorTextChars];
    parser->GetErrorText(buf, CommandLineParser::kErrorTextChars);
    return buf;
  }

  FakeKernel kernel;
  PathService paths;
  // Members are initialised in order of declaration, so the fake kernel and the path service exist
  // before the parser is made. TearDown releases it while they are still alive.
  CommandLineParser* parser = NewObject<CommandLineParser>();
  TempDir temp;
  // This is initialised from temp and has to stay declared after it.
  std::string dir = temp.Native();
};

struct TokenCase {
  const char* name;
  std::u16string line;
  std::vector<std::u16string> tokens;
};

class TokenizeTest : public ParserTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenizeTest, Splits) {
  ASSERT_EQ(parser->SetCommandLine(GetParam().line.c_str()), err::kOk);
  EXPECT_EQ(Texts(), GetParam().tokens);
  EXPECT_EQ(parser->GetErrorBits(), 0u);
}

// A quote opens a quoted token only at the token's start, so ab"cd ef still splits at the blank.
// Inside quotes a doubled quote stands for one: the three quotes that end the doubledQuote line
// are one literal quote and the closing one. A token starting with @@ is kept as text and names no
// file.
INSTANTIATE_TEST_SUITE_P(
    Lines, TokenizeTest,
    ::testing::Values(TokenCase{"blanks", u"  a\tb\r\nc  ", {u"a", u"b", u"c"}},
                      TokenCase{"quoted", u"a \"b c\" d", {u"a", u"b c", u"d"}},
                      TokenCase{"doubledQuote", u"\"say \"\"hi\"\"\"", {u"say \"hi\""}},
                      TokenCase{"emptyQuotedDropped", u"\"\" x \"\"", {u"x"}},
                      TokenCase{"quoteInsideBareToken", u"ab\"cd ef", {u"ab\"cd", u"ef"}},
                      TokenCase{"unclosedQuote", u"\"abc def", {u"abc def"}},
                      TokenCase{"doubleAt", u"@@x y", {u"@@x", u"y"}},
                      TokenCase{"empty", u"   ", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParserTest, OptionFilesAreExpandedInPlace) {
  const std::string inner = File("inner", "f \"g h\"");
  // The nested file is named in the middle of this one, so its tokens must land between "e" and
  // the "d" that follows on the command line. The trailing line break adds no token.
  const std::string opts = File("opts", "e\n@" + inner + "\r\n");
  ASSERT_EQ(parser->SetCommandLine(U16("a \"b c\" @" + opts + " d").c_str()), err::kOk);
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"a", u"b c", u"e", u"f", u"g h", u"d"}));
  // The quoted ones are marked: a quoted dash token is an argument.
  parser->Clear();
  File("dash", "\"-q\" -r");
  parser->SetCommandLine(U16("@" + dir + "/dash").c_str());
  EXPECT_EQ(parser->PeekKind(), tokenkind::kPlain);
  parser->Skip();
  EXPECT_EQ(parser->PeekKind(), tokenkind::kOption);
  EXPECT_EQ(parser->GetErrorBits(), 0u);
}

TEST_F(ParserTest, MissingOptionFileIsReportedAndTheRestRead) {
  ASSERT_EQ(parser->SetCommandLine(u"a @nofile b @other"), err::kOk);
  // Neither missing file leaves a token behind, so only a and b are counted.
  EXPECT_EQ(parser->TokenCount(), 2);
  EXPECT_EQ(parser->GetErrorBits(), cmderr::kFileNotFound);
  EXPECT_EQ(ErrorText(), u"command file 'nofile' nout found");  // the first error wins
}

TEST_F(ParserTest, RecursionIsDetectedOnceAndTheRunGoesOn) {
  // The file names itself under another spelling of the same path.
  const std::string self = dir + "/./self";
  File("self", "x @" + self + " y");
  ASSERT_EQ(parser->SetCommandLine(U16("@" + dir + "/self z").c_str()), err::kOk);
  EXPECT_EQ(parser->GetErrorBits(), cmderr::kRecursion);
  EXPECT_EQ(ErrorText(), u"command file recurse detected");
  // Only the repeated reference is dropped: y, which follows it in the file, and z, which follows
  // on the command line, are still read.
  EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"x", u"y", u"z"}));
}

TEST_F(ParserTest, NestingHasALimit) {
  // f0 -> f1 -> ... -> f29, each a different file.
  for (int i = 0; i < 30; ++i)
    File("f" + std::to_string(i), "t" + std::to_string(i) + " @" + dir + "/f" + std::to_string(i + 1));
  ASSERT_EQ(parser->SetCommandLine(U16("@" + dir + "/f0").c_str()), err::kOk);
  // Each file adds one token before it names the next, so the token count equals the number of
  // files opened. The bits show recursion alone, so the limit was reached before the nonexistent
  // f30 was looked for.
  EXPECT_EQ(parser->TokenCount(), CommandLineParser::kMaxFileDepth);
  EXPECT_EQ(parser->GetErrorBits(), cmderr::kRecursion);
}

// Files that each name the next ten times: bounded by depth alone, depth 16
// would be 10^16 files. The files read in all are bounded as well.
TEST_F(ParserTest, OptionFilesReadInAllAreBounded) {
  // The files are built from the innermost outwards. The last level holds ten plain tokens and
  // each level above names the next ten times, so a full expansion would give 10^10 tokens at a
  // depth of only ten.
  std::string next = "t";
  for (int level = 9; level >= 0; --level) {
    std::string text;
    for (int i = 0; i < 10; ++i) text += next + " ";
    next = "@" + File("l" + std::to_string(level), text);
  }
  ASSERT_EQ(parser->SetCommandLine(U16(next).c_str()), err::kOk);
  EXPECT_EQ(parser->GetErrorBits(), cmderr::kRecursion);
  // No file holds more than ten tokens of its own, so the limit on files also limits the tokens.
  EXPECT_LE(parser->TokenCount(), CommandLineParser::kMaxFiles * 10);
  EXPECT_GT(parser->TokenCount(), 0);
}

TEST_F(ParserTest, TokenKinds) {
  ASSERT_EQ(parser->SetCommandLine(u"-a --long -ofile plain - \"-q\" --"), err::kOk);
  // One letter after a dash is an option and several letters form a cluster, while two dashes make
  // an option even with nothing behind them. A lone dash and a quoted "-q" count as plain.
  const std::int32_t kinds[] = {tokenkind::kOption, tokenkind::kOption, tokenkind::kCluster, tokenkind::kPlain,
                                tokenkind::kPlain,  tokenkind::kPlain,  tokenkind::kOption};
  for (std::int32_t i = 0; i < 7; ++i) {
    parser->Seek(i);
    EXPECT_EQ(parser->PeekKind(), kinds[i]) << i;
  }
  EXPECT_EQ(parser->Seek(7), err::kEndOfData);
  EXPECT_EQ(parser->PeekKind(), tokenkind::kOption);  // position unchanged
  // Quoting survives a rewind.
  parser->Rewind();
  parser->Seek(5);
  EXPECT_EQ(parser->PeekKind(), tokenkind::kPlain);
}

TEST_F(ParserTest, ClusterGivesLetterThenParameter) {
  ASSERT_EQ(parser->SetCommandLine(u"-ofile next"), err::kOk);
  char16_t name[8], value[16];
  // Reading the name takes only the letter o from the cluster. The rest, "file", stays as a plain
  // parameter in the same token, so the position moves to 1 only once that has been read.
  EXPECT_EQ(parser->GetOptionName(name, 8), err::kOk);
  EXPECT_EQ(std::u16string(name), u"o");
  EXPECT_EQ(parser->PeekKind(), tokenkind::kPlain);
  EXPECT_EQ(parser->GetParameter(nullptr, 0, 0, 0), 4);  // measuring keeps the place
  EXPECT_EQ(parser->GetParameter(value, 16, 0, 0), err::kOk);
  EXPECT_EQ(std::u16string(value), u"file");
  EXPECT_EQ(parser->Position(), 1);
  EXPECT_EQ(parser->GetOptionName(name, 8), err::kWrongType);  // a plain token is no option
  EXPECT_EQ(parser->Position(), 1);
}

TEST_F(ParserTest, AnOptionIsNotTakenAsAParameter) {
  ASSERT_EQ(parser->SetCommandLine(u"--output -h --output - --output \"-x\""), err::kOk);
  char16_t name[16], value[16];
  parser->GetOptionName(name, 16);
  EXPECT_EQ(std::u16string(name), u"output");
  // The refused read consumes nothing, so -h can still be read as the next option.
  EXPECT_EQ(parser->GetParameter(value, 16, 0, 0), err::kWrongType);
  EXPECT_EQ(parser->Position(), 1);
  EXPECT_EQ(parser->PeekKind(), tokenkind::kOption);
  parser->GetOptionName(name, 16);
  EXPECT_EQ(std::u16string(name), u"h");
  parser->GetOptionName(name, 16);
  EXPECT_EQ(parser->GetParameter(value, 16, 0, 0), err::kOk);  // a lone "-" is an argument
  EXPECT_EQ(std::u16string(value), u"-");
  parser->GetOptionName(name, 16);
  EXPECT_EQ(parser->GetParameter(value, 16, 0, 0), err::kOk);  // so is a quoted one
  EXPECT_EQ(std::u16string(value), u"-x");
  EXPECT_EQ(parser->GetParameter(value, 16, 0, 0), err::kEndOfData);
}

// The rest of a cluster is no more a parameter than a following option when
// it starts with "-"; its token is passed, so a walk goes on behind it.
TEST_F(ParserTest, AClusterRestStartingWithADashIsNoParameter) {
  ASSERT_EQ(parser->SetCommandLine(u"-o-x next -o-"), err::kOk);
  char16_t name[8], value[16];
  ASSERT_EQ(parser->GetOptionName(name, 8), err::kOk);
  EXPECT_EQ(parser->GetParameter(value, 16, 0, 0), err::kWrongType);
  EXPECT_EQ(parser->Position(), 1);
  EXPECT_EQ(parser->PeekKind(), tokenkind::kPlain);
  parser->Skip();
  ASSERT_EQ(parser->GetOptionName(name, 8), err::kOk);
  EXPECT_EQ(parser->GetParameter(value, 16, 0, 0), err::kOk);  // a lone "-" is an argument
  EXPECT_EQ(std::u16string(value), u"-");

  parser->Clear();
  parser->SetCommandLine(u"-o-x src.s");
  char16_t output[16], source[16];
  OptionDescriptor table[] = {
      {u'o', u"output", 1, 0, output, 16, nullptr, 0, 0, 0},
      {0, nullptr, 1, optflag::kPlainArguments, source, 16, nullptr, 0, 0, 0},
  };
  // Parse itself succeeds here although the o option got no parameter; that failure appears only
  // in the result field of its row. A caller has to look at both.
  EXPECT_EQ(parser->Parse(table, 2, kVersion100), err::kOk);
  EXPECT_EQ(table[0].result, err::kWrongType);
  EXPECT_EQ(std::u16string(source), u"src.s");
}

// A path that does not resolve or exist is recorded with the kernel's text;
// like every error of the parser it carries the access bit.
TEST_F(ParserTest, PathErrorsCarryTheAccessBit) {
  ASSERT_EQ(parser->SetCommandLine(U16(dir + "/none/x.s").c_str()), err::kOk);
  char16_t value[1600];
  EXPECT_NE(parser->GetParameter(value, 1600, kParamPath, 0), err::kOk);
  // The access bit is tested with a mask because other error bits may be set beside it.
  EXPECT_TRUE(parser->GetErrorBits() & cmderr::kFileAccess) << std::hex << parser->GetErrorBits();
  EXPECT_NE(ErrorText(), u"");
}

TEST_F(ParserTest, PathParametersAreMadeAbsolute) {
  ASSERT_EQ(parser->SetCommandLine(u"sub/x.s sub/y.s"), err::kOk);
  char cwd[1024];
  // Relative parameters are resolved against the working directory of the process, so the expected
  // path is built from it at run time.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char16_t value[1600];
  // The file does not exist, so the existence check has to be switched off for the path to be
  // returned.
  EXPECT_EQ(parser->GetParameter(value, 1600, kParamPath, kParamNoExistCheck), err::kOk);
  EXPECT_EQ(std::u16string(value), u"//local" + U16(cwd) + u"/sub/x.s");
  EXPECT_EQ(parser->GetParameter(value, 1600, kParamPath, kParamNoExistCheck | kParamKeepRelative), err::kOk);
  EXPECT_EQ(std::u16string(value), u"sub/y.s");
}

TEST_F(ParserTest, FindOption) {
  ASSERT_EQ(parser->SetCommandLine(u"src -e raw --version \"--nologo\""), err::kOk);
  EXPECT_EQ(parser->FindOption(u"ver*"), err::kOk);
  EXPECT_EQ(parser->Position(), 3);
  // The search starts from the beginning of the line, not from the current position: after the
  // match at token 3 it still finds e at token 1.
  EXPECT_EQ(parser->FindOption(u"e"), err::kOk);
  EXPECT_EQ(parser->Position(), 1);
  // Without the star the whole name must match, so "vers" does not find "version".
  EXPECT_EQ(parser->FindOption(u"vers"), err::kEndOfData);
  EXPECT_EQ(parser->FindOption(u"nologo"), err::kEndOfData);  // quoted: an argument
  EXPECT_EQ(parser->FindOption(nullptr), err::kInvalidArg);
}

TEST_F(ParserTest, OneCommandLinePerObject) {
  EXPECT_EQ(parser->SetCommandLine(nullptr), err::kInvalidArg);
  ASSERT_EQ(parser->SetCommandLine(u"a"), err::kOk);
  // A second line is refused, not appended, and the process command line counts as a line too.
  // Clear makes the parser usable again.
  EXPECT_EQ(parser->SetCommandLine(u"b"), err::kInUse);
  EXPECT_EQ(parser->UseProcessCommandLine(), err::kInUse);
  parser->Clear();
  kernel.provider.line = u"-x \"y z\"";
  EXPECT_EQ(parser->UseProcessCommandLine(), err::kOk);
  EXPECT_EQ(parser->TokenCount(), 2);
  // The length is counted without quotes: "y z" has three characters and -x has two.
  EXPECT_EQ(parser->LongestToken(), 3);
}

TEST_F(ParserTest, ParseFillsDescriptors) {
  ASSERT_EQ(parser->SetCommandLine(u"-ofile.bin src.s --dump"), err::kOk);
  char16_t output[32] = u"old", source[32];
  // The first row is matched by its letter, with the cluster's rest "file.bin" as the parameter,
  // and the second by its long name. The third has neither and takes the plain token.
  OptionDescriptor table[] = {
      {u'o', u"output", 1, 0, output, 32, nullptr, 0, 0, 0},
      {0, u"dump", 0, 0, nullptr, 0, nullptr, 0, 0, 0},
      {0, nullptr, 1, optflag::kPlainArguments, source, 32, nullptr, 0, 0, 0},
  };
  // An unsupported version is refused, and the next call can still parse the same line in full.
  EXPECT_EQ(parser->Parse(table, 3, 0x99), err::kBadVersion);
  EXPECT_EQ(parser->Parse(table, 3, kVersion100), err::kOk);
  EXPECT_EQ(std::u16string(output), u"file.bin");
  EXPECT_EQ(std::u16string(source), u"src.s");
  EXPECT_EQ(table[0].found, 1u);
  EXPECT_EQ(table[1].used, 1);
  EXPECT_EQ(table[2].used, 1);
}

struct ParseErrorCase {
  const char* name;
  std::u16string line;
  std::uint32_t bit;
  std::u16string text;
};

class ParseErrorTest : public ParserTest, public ::testing::WithParamInterface<ParseErrorCase> {};

TEST_P(ParseErrorTest, Reports) {
  ASSERT_EQ(parser->SetCommandLine(GetParam().line.c_str()), err::kOk);
  // The client's flags share a word with the error bits, so the exact comparison below holds only
  // if Parse clears them.
  parser->SetFlags(0x55);
  char16_t out[32];
  OptionDescriptor table[] = {
      {u'o', u"output", 1, 0, out, 32, nullptr, 0, 0, 0},
      {0, nullptr, 1, optflag::kPlainArguments, out, 32, nullptr, 0, 0, 0},
  };
  EXPECT_EQ(parser->Parse(table, 2, kVersion100), err::kParseErrors);
  EXPECT_EQ(parser->GetErrorBits(), GetParam().bit);  // the client's flags are gone
  EXPECT_EQ(ErrorText(), GetParam().text);
}

// In the last case the single plain row is used up by a, which turns b into a syntax error.
INSTANTIATE_TEST_SUITE_P(
    Errors, ParseErrorTest,
    ::testing::Values(ParseErrorCase{"unknown", u"-z", cmderr::kUnknownOption, u"option 'z' unknown"},
                      ParseErrorCase{"missing", u"--output", cmderr::kMissingParameter,
                                     u"missing parameter for option 'output'"},
                      ParseErrorCase{"secondPlain", u"a b", cmderr::kSyntax, u"synatx error near 'b'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Errors of the tokenizer are errors of the command line: Parse reports
// them, and their text stays readable.
TEST_F(ParserTest, ParseReportsOptionFileErrors) {
  ASSERT_EQ(parser->SetCommandLine(u"@nofile src.s"), err::kOk);
  char16_t source[32];
  OptionDescriptor table[] = {{0, nullptr, 1, optflag::kPlainArguments, source, 32, nullptr, 0, 0, 0}};
  // The error is returned even though the remaining token was parsed and stored, so a failed Parse
  // can still have filled output buffers.
  EXPECT_EQ(parser->Parse(table, 1, kVersion100), err::kParseErrors);
  EXPECT_EQ(std::u16string(source), u"src.s");
  EXPECT_EQ(parser->GetErrorBits(), cmderr::kFileNotFound);
  EXPECT_EQ(ErrorText(), u"command file 'nofile' nout found");
}

TEST_F(ParserTest, ParseCollectsIntoAList) {
  ASSERT_EQ(parser->SetCommandLine(u"-i one -i two"), err::kOk);
  FakeStringTable list;
  // A collecting row appends to its list, so it needs no buffer and may occur more than once on
  // the line.
  OptionDescriptor table[] = {{u'i', nullptr, 1, optflag::kCollect, nullptr, 0, &list, 0, 0, 0}};
  EXPECT_EQ(parser->Parse(table, 1, kVersion100), err::kOk);
  // The list begins with an empty entry, and the collected values follow in command line order.
  EXPECT_EQ(list.entries, (std::vector<std::u16string>{u"", u"one", u"two"}));
  FakeQueue notATable;
  // A list object of the wrong kind is reported as bad usage, separately from the errors a user
  // can make on the command line.
  table[0].list = &notATable;
  parser->Clear();
  parser->SetCommandLine(u"-i x");
  EXPECT_EQ(parser->Parse(table, 1, kVersion100), err::kParseErrors);
  EXPECT_EQ(parser->GetErrorBits(), cmderr::kBadUsage);
}

}  // namespace
}  // namespace qv::test
