// The command-line parser over a command line and two option files "opts"
// and "more" (the pieces cut by lines "---"), walked token by token as the
// front end walks it, then parsed against a table of options.
#include "Core/base/QvObject.h"
#include "Core/interfaces/ICommandLineParser.h"
#include "Core/interfaces/IStringTable.h"
#include "support/FuzzSupport.h"

using namespace kroma::fuzz;

// The results are mostly dropped, as the calls are made to exercise the parser and not to compare
// its answers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Kernel();
  const auto parts = Split(data, size, 3);
  WriteScratch("opts", parts[1]);
  WriteScratch("more", parts[2]);
  qv::QvPtr<qv::ICommandLineParser> parser = Create<qv::ICommandLineParser>(qv::kClsCommandLineParser);
  parser->SetCommandLine(Text(parts[0]).c_str());
  char16_t buf[1600];
  parser->GetErrorBits();
  parser->GetErrorText(buf, 1600);
  parser->TokenCount();
  parser->LongestToken();

  parser->Seek(0);
  // Each round must move the parser forward or leave the loop.
  for (std::int32_t kind; (kind = parser->PeekKind()) != qv::tokenkind::kNone;) {
    const std::int32_t at = parser->Position();
    if (kind == qv::tokenkind::kPlain) {
      parser->GetParameter(buf, 1600, 0, 0);
    } else if (parser->GetOptionName(buf, 1600) == qv::err::kOk) {
      // The position picks the kind of parameter, so odd positions ask for a path and even ones
      // for plain text.
      parser->GetParameter(buf, 1600, at % 2 ? qv::kParamPath : 0, qv::kParamNoExistCheck);
    }
    // If neither call above consumed the token, it is skipped. Without the break on a failed Skip
    // the loop would stay at this token for ever.
    if (parser->Position() == at && parser->Skip() != qv::err::kOk) break;
  }

  qv::QvPtr<qv::IStringTable> includes = Create<qv::IStringTable>(qv::kClsStringTable);
  char16_t output[512] = {};
  char16_t source[512] = {};
  // The rows point at the local buffers and the string table, which must live until Parse returns.
  // Each 512 is the length of its array.
  qv::OptionDescriptor table[] = {
      {u'o', u"output", qv::kParamPath, qv::kParamNoExistCheck, output, 512, nullptr, 0, 0, 0},
      {u'i', u"include", qv::kParamPath, qv::optflag::kCollect | qv::kParamNoExistCheck, nullptr, 0, includes.Get(), 0, 0, 0},
      {u'e', u"emit", 1, qv::optflag::kOptional, nullptr, 0, nullptr, 0, 0, 0},
      {u'd', u"dump", 0, 0, nullptr, 0, nullptr, 0, 0, 0},
      {0, nullptr, 1, qv::optflag::kPlainArguments, source, 512, nullptr, 0, 0, 0},
  };
  // The walk has left the parser further on, so it goes back before parsing.
  parser->Rewind();
  // The 5 is the number of rows in table and must change with it.
  parser->Parse(table, 5, qv::kVersion100);
  parser->GetErrorText(buf, 1600);
  return 0;
}
