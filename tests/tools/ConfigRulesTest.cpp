#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/tools/ConfigRulesEngine.h"
#include "tools/ToolsTestSupport.h"

namespace qv::test {
namespace {

class ConfigRulesTest : public ::testing::Test {
 protected:
  ConfigRulesEngine* engine_ = NewObject<ConfigRulesEngine>();
  ~ConfigRulesTest() override { engine_->Release(); }

  // Parses one config block holding `rules`.
  ErrorCode ParseBlock(const std::u16string& rules, const char16_t* path = u"//local/src/a.h") {
    engine_->AddSource(path, (u"#ifdef qv_config\n" + rules + u"\n#endif\n").c_str());
    return engine_->Parse();
  }
  std::u16string Message(std::int32_t i = 0) {
    char16_t text[512] = {};
    engine_->GetMessage(i, text, 512);
    return text;
  }
  std::u16string Value(const char16_t* container, const char16_t* directive, std::int32_t block = 0) {
    const char16_t* v = nullptr;
    engine_->DirectiveValue(container, directive, block, &v);
    return v ? v : u"(none)";
  }
  std::u16string Take(char16_t* text) {
    std::u16string s = text ? text : u"(null)";
    FreeObjectMemory(Module::Core, text);
    return s;
  }
};

TEST_F(ConfigRulesTest, ConstructionIsCheap) {
  // The runner makes and drops one every run: nothing is made before first use.
  ConfigRulesEngine* e = NewObject<ConfigRulesEngine>();
  EXPECT_EQ(e->MessageCount(), 0);
  EXPECT_EQ(e->SchemeCount(), 0);
  EXPECT_EQ(e->GetCategory(), kCategoryApplication);
  void* out = nullptr;
  EXPECT_EQ(e->QueryInterface(kIidConfigRules, &out), 0);
  static_cast<IConfigRules*>(out)->Release();
  EXPECT_EQ(e->Release(), 0);
}

TEST_F(ConfigRulesTest, ConfigBlocksAreFoundByTheirLines) {
  struct {
    const char16_t* text;
    std::int32_t components;
    const char16_t* message;
  } cases[] = {
      {u"#ifdef qv_config // rules\ncomponent {\n cname a\n}\n#endif // end\n", 1, u""},
      {u"  #  ifdef   qv_config\ncomponent {\n cname a\n}\n# endif\n", 1, u""},
      {u"#ifdef qv_configx\ncomponent {\n cname a\n}\n#endif\n", 0, u""},
      {u"#ifdef qv_config\ncomponent {\n cname a\n}\n#endifx\n", 0,
       u"//local/src/a.h (1 col 1) error Unexpected EOF: Missing #endif"},
      // Raw text cannot end the block.
      {u"#ifdef qv_config\nraw {{\n#endif\n}}\ncomponent {\n cname a\n}\n#endif\n", 1, u""},
  };
  for (const auto& c : cases) {
    ConfigRulesEngine* e = NewObject<ConfigRulesEngine>();
    e->AddSource(u"//local/src/a.h", c.text);
    e->Parse();
    EXPECT_EQ(e->CountBlocks(u"component"), c.components) << Narrow(c.text);
    char16_t m[512] = {};
    e->GetMessage(0, m, 512);
    EXPECT_EQ(std::u16string(m), c.message) << Narrow(c.text);
    e->Release();
  }
}

TEST_F(ConfigRulesTest, RulesErrorsAreMessages) {
  struct {
    const char16_t* rules;
    const char16_t* message;  // the text after "error "
  } cases[] = {
      {u"bogus", u"Config directive 'bogus' not known at '(root)'"},
      {u"component {\n bogus x\n}", u"Config directive 'bogus' not known at 'component'"},
      {u"component {\n name a, b\n}", u"Configuration directive 'component.name' is not a container"},
      {u"component {\n name a\n name b\n}", u"Configuration directive 'component.name' is not a container"},
      {u"component {\n handlers {\n  events a\n }\n}",
       u"Missing subval 'fnname' at 'component.handlers.events' (2 value(s) required)"},
      {u"component {\n cname a b\n}", u"Too much subvals, only '1' value(s) allowed"},
      {u"component {\n version x\n}", u"Expecting decimal number"},
      {u"component {\n cname -x\n}", u"Expecting identifier"},
      {u"component {\n name \"open\n}", u"Unexpected end of quoted text"},
      {u"component {", u"Unexpected end of config rules (1 block openned)"},
      {u"}", u"Unexpected block close"},
      {u"component x", u"Expecting block open"},
      // Raw text is skipped up to its end, and the "#endif" with it.
      {u"raw {{\nno end", u"Unexpected EOF: Missing #endif"},
      {u"component {\n cname a.b\n}\ncomponent {\n id x\n", u"Unexpected end of config rules (1 block openned)"},
  };
  for (const auto& c : cases) {
    ConfigRulesEngine* e = NewObject<ConfigRulesEngine>();
    e->AddSource(u"p", (u"#ifdef qv_config\n" + std::u16string(c.rules) + u"\n#endif\n").c_str());
    EXPECT_EQ(e->Parse(), err::kParseErrors) << Narrow(c.rules);
    ASSERT_EQ(e->MessageCount(), 1) << Narrow(c.rules);
    char16_t m[512] = {};
    e->GetMessage(0, m, 512);
    const std::u16string text = m;
    EXPECT_EQ(text.substr(text.find(u" error ") + 7), c.message) << Narrow(c.rules);
    e->Release();
  }
}

TEST_F(ConfigRulesTest, MessagesCarryLineAndColumn) {
  EXPECT_EQ(ParseBlock(u"component {\r\n  cname a\r\n\tbogus x\r\n}"), err::kParseErrors);
  EXPECT_EQ(Message(), u"//local/src/a.h (4 col 2) error Config directive 'bogus' not known at 'component'");
}

TEST_F(ConfigRulesTest, ValuesAndBlocks) {
  ASSERT_EQ(ParseBlock(u"component {\n"
                       u"\tcname core.io.net\n"
                       u"  name \"first \\\" half\"\n"
                       u"       \" second\"\n"
                       u"  handlers {\n"
                       u"    creation make\n"
                       u"  }\n"
                       u"  // a comment line, then the close\n"
                       u"  options a,\n"
                       u"     b\n"
                       u"}\n"
                       u"build {\n"
                       u"  node . top.level \"Top\"\n"
                       u"}\n"),
            0)
      << Narrow(Message());
  EXPECT_EQ(engine_->CountBlocks(u"component"), 1);
  EXPECT_EQ(engine_->CountBlocks(u"component.handlers"), 1);
  EXPECT_EQ(Value(u"component", u"cname"), u"core.io.net");
  EXPECT_EQ(Value(u"component", u"name"), u"first \\\" half second");
  EXPECT_EQ(Value(u"component", u"options"), u"a");
  EXPECT_EQ(Value(u"component.handlers", u"creation"), u"make");
  // "build" shares its id with its "node" row, whose full name a lookup by id finds.
  EXPECT_EQ(Value(u"build.node", u"node"), u".");
  EXPECT_EQ(Value(u"component", u"cname", 1), u"(none)");
  EXPECT_EQ(engine_->CountBlocks(nullptr), err::kInvalidArg);
}

TEST_F(ConfigRulesTest, Platforms) {
  ASSERT_EQ(ParseBlock(u"platform_cpu {\n cname x86\n name \"Intel x86\"\n}\n"
                       u"platform_cpu {\n cname arm\n name ARM\n}\n"
                       u"platform_os {\n cname linux\n}\n"),
            0);
  EXPECT_EQ(engine_->PlatformCount(platformtype::kCpu), 2);
  EXPECT_EQ(engine_->PlatformCount(platformtype::kOs), 1);
  EXPECT_EQ(engine_->PlatformCount(7), err::kInvalidArg);
  const char16_t* cname = nullptr;
  EXPECT_EQ(engine_->PlatformCname(platformtype::kCpu, 1, &cname), 0);
  EXPECT_EQ(std::u16string(cname), u"arm");
  EXPECT_EQ(engine_->SelectPlatform(platformtype::kCpu, u"arm"), 0);
  EXPECT_EQ(engine_->SelectPlatform(platformtype::kCpu, u"ARM"), err::kFileNotFound);
  EXPECT_EQ(engine_->SelectedPlatform(platformtype::kCpu, &cname), 0);
  EXPECT_EQ(std::u16string(cname), u"arm");
  PlatformNameRecord record{kVersion100, nullptr};
  EXPECT_EQ(engine_->PlatformName(platformtype::kCpu, u"x86", &record), 0);
  EXPECT_EQ(std::u16string(record.name), u"Intel x86");
  EXPECT_EQ(engine_->PlatformName(platformtype::kCpu, u"mips", &record), err::kFileNotFound);
}

TEST_F(ConfigRulesTest, OptionsAndSchemes) {
  ASSERT_EQ(ParseBlock(u"build_scheme_opt {\n name zeta\n macro Z\n}\n"
                       u"build_scheme_opt {\n name alpha\n macro A\n}\n"),
            0);
  ASSERT_EQ(engine_->OptionCount(), 2);
  BuildOptionRecord option{kVersion100, nullptr, nullptr};
  EXPECT_EQ(engine_->GetOption(0, &option), 0);
  EXPECT_EQ(std::u16string(option.name), u"alpha");
  option.version = 0x50;
  EXPECT_EQ(engine_->GetOption(0, &option), err::kBadVersion);
  // A second Parse rebuilds the list.
  EXPECT_EQ(engine_->Parse(), 0);
  EXPECT_EQ(engine_->OptionCount(), 2);

  EXPECT_EQ(engine_->AddScheme(u"Release"), 0);
  EXPECT_EQ(engine_->AddScheme(u"Debug"), 0);
  EXPECT_EQ(engine_->AddScheme(u"Debug"), err::kExists);
  BuildSchemeRecord scheme{kVersion100, nullptr, nullptr, 0};
  EXPECT_EQ(engine_->GetScheme(0, &scheme), 0);
  EXPECT_EQ(std::u16string(scheme.name), u"Debug");
  char16_t flag[4];
  EXPECT_EQ(engine_->SetSchemeOption(0, u"zeta", u"yes"), 0);
  EXPECT_EQ(engine_->GetSchemeOption(0, u"zeta", flag, 4), 0);
  EXPECT_EQ(std::u16string(flag), u"1");
  EXPECT_EQ(engine_->SetSchemeOption(0, u"zeta", u"0"), 0);
  EXPECT_EQ(engine_->GetSchemeOption(0, u"zeta", flag, 4), 0);
  EXPECT_EQ(std::u16string(flag), u"0");
  EXPECT_EQ(engine_->SetSchemeOption(0, u"Zeta", u"1"), err::kFileNotFound);
  EXPECT_EQ(engine_->SetSchemeOption(5, u"zeta", u"1"), err::kFileNotFound);
  BuildSchemeRecord rename{kVersion100, u"Release", u"R", 1};
  EXPECT_EQ(engine_->SetScheme(0, &rename), err::kExists);
  EXPECT_EQ(engine_->RemoveScheme(1), 0);
  EXPECT_EQ(engine_->SchemeCount(), 1);
  EXPECT_EQ(engine_->RemoveScheme(1), err::kFileNotFound);
}

TEST_F(ConfigRulesTest, MoreThan32OptionsAreRefused) {
  std::u16string rules;
  for (int i = 0; i < 33; ++i) {
    const std::u16string n(1, static_cast<char16_t>(u'A' + i % 26));
    rules += u"build_scheme_opt {\n name o" + n + std::u16string(1, static_cast<char16_t>(u'a' + i / 26)) +
             u"\n macro M" + n + u"\n}\n";
  }
  EXPECT_EQ(ParseBlock(rules), err::kParseErrors);
  EXPECT_EQ(engine_->OptionCount(), 32);
  EXPECT_NE(Message().find(u"Too many build options"), std::u16string::npos);
}

TEST_F(ConfigRulesTest, SchemeFlagsFollowTheirOptionsWhenParseAddsOptions) {
  ASSERT_EQ(ParseBlock(u"build_scheme_opt {\n name b\n macro B\n}\n"), 0);
  engine_->AddScheme(u"Debug");
  ASSERT_EQ(engine_->SetSchemeOption(0, u"b", u"1"), 0);
  // "a" sorts before "b": the flag set for "b" must stay with "b".
  ASSERT_EQ(ParseBlock(u"build_scheme_opt {\n name a\n macro A\n}\n", u"//local/src/b.h"), 0);
  ASSERT_EQ(engine_->OptionCount(), 2);
  char16_t flag[4];
  ASSERT_EQ(engine_->GetSchemeOption(0, u"a", flag, 4), 0);
  EXPECT_EQ(std::u16string(flag), u"0");
  ASSERT_EQ(engine_->GetSchemeOption(0, u"b", flag, 4), 0);
  EXPECT_EQ(std::u16string(flag), u"1");
}

TEST_F(ConfigRulesTest, SchemesHeader) {
  ASSERT_EQ(ParseBlock(u"build_scheme_opt {\n name trace\n macro T\n}\n"
                       u"build_scheme_opt {\n name asserts\n macro AS\n}\n"),
            0);
  char16_t* text = nullptr;
  EXPECT_EQ(engine_->GenerateSchemesHeader(&text), err::kGenerationFailed);
  EXPECT_EQ(Message(), u"No build scheme defined");
  engine_->AddScheme(u"Release");
  engine_->AddScheme(u"Debug");
  EXPECT_EQ(engine_->GenerateSchemesHeader(&text), err::kGenerationFailed);
  EXPECT_EQ(Message(0), u"Build scheme 'Debug' haven't set macro selection");
  EXPECT_EQ(engine_->MessageCount(), 3);
  BuildSchemeRecord debug{kVersion100, u"Debug", u"D", 1}, release{kVersion100, u"Release", u"R", 0};
  engine_->SetScheme(0, &debug);
  engine_->SetScheme(1, &release);
  engine_->SetSchemeOption(0, u"trace", u"1");
  ASSERT_EQ(engine_->GenerateSchemesHeader(&text), 0);
  EXPECT_EQ(Take(text),
            u"/*\n    QvLocal_Schemes.h - local builds schemes\n\n"
            u"    this file is generated, do not edit by hand, use QvConfig configuration tool\n\n"
            u"available schemes & activation macros:\n\n  D : Debug\n  R : Release\n\n*/\n\n\n"
            u"#ifndef __QVLOCALBUILDS_H_INCLUDED\n#define __QVLOCALBUILDS_H_INCLUDED\n\n\n\n"
            u"// select default build scheme\n#if !defined(D) && !defined(R)\n  #define D\n#endif\n"
            u"\n// build scheme Debug\n#if defined(D)\n  #undef AS\n  #define T\n#endif\n"
            u"\n// build scheme Release\n#if defined(R)\n  #undef AS\n  #undef T\n#endif\n"
            u"\n\n#endif\n\n");
}

TEST_F(ConfigRulesTest, SchemesTextRoundTrip) {
  ASSERT_EQ(ParseBlock(u"build_scheme_opt {\n name b\n macro B\n}\nbuild_scheme_opt {\n name a\n macro A\n}\n"), 0);
  engine_->AddScheme(u"Debug");
  BuildSchemeRecord debug{kVersion100, u"Debug", u"M", 1};
  engine_->SetScheme(0, &debug);
  engine_->SetSchemeOption(0, u"a", u"1");
  char16_t* text = nullptr;
  ASSERT_EQ(engine_->SaveSchemes(&text), 0);
  const std::u16string saved = Take(text);
  const std::u16string head =
      u"#\n# schemes - build schemes\n#\n# this file is generated, do not edit by hand, use QvConfig "
      u"configuration tool\n#\n";
  ASSERT_EQ(saved.substr(0, head.size()), head);
  EXPECT_EQ(saved.substr(head.size()), u"\n[scheme]\nname=Debug\ndefault=true\nmacro=M\nA=1\nB=0\n\n");

  engine_->RemoveScheme(0);
  ASSERT_EQ(engine_->LoadSchemes(saved.c_str()), 0);
  ASSERT_EQ(engine_->SchemeCount(), 1);
  BuildSchemeRecord loaded{kVersion100, nullptr, nullptr, 0};
  engine_->GetScheme(0, &loaded);
  EXPECT_EQ(std::u16string(loaded.name), u"Debug");
  EXPECT_EQ(std::u16string(loaded.macro), u"M");
  EXPECT_EQ(loaded.isDefault, 1);
  char16_t flag[4];
  engine_->GetSchemeOption(0, u"a", flag, 4);
  EXPECT_EQ(std::u16string(flag), u"1");
  engine_->GetSchemeOption(0, u"b", flag, 4);
  EXPECT_EQ(std::u16string(flag), u"0");
  // Loading the same text again adds nothing.
  EXPECT_EQ(engine_->LoadSchemes(saved.c_str()), err::kExists);
  EXPECT_EQ(engine_->SchemeCount(), 1);
}

TEST_F(ConfigRulesTest, LocalConfig) {
  engine_->AddSource(u"//local/src/other.h", u"#ifdef qv_config\nshared {{\n  from other\n}}\n#endif\n");
  ASSERT_EQ(ParseBlock(u"platform_cpu {\n cname x86\n}\nplatform_os {\n cname linux\n}\n"
                       u"platform_comp {\n cname gcc\n}\n"
                       u"generating {\n kind local_config\n"
                       u" include other zero\n"
                       u" include host_cpu_all top \"$platform_cpu = x86\"\n"
                       u" include host_compiler mid,\n host_cpu_all never \"$platform_cpu = arm\"\n"
                       u" include host_os \"core.io,net\"\n"
                       u"}\n"
                       u"zero {{\n0\n}}\ntop {{\n100\n}}\nmid {{\n40\n}}\nnever {{\nno\n}}\n"
                       u"core_io {{\nio\n}}\nnet {{\nnet\n  {:include other.h shared}\nafter\n}}\n"),
            0)
      << Narrow(Message());
  char16_t* text = nullptr;
  EXPECT_EQ(engine_->GenerateLocalConfig(&text), err::kGenerationFailed);
  EXPECT_EQ(engine_->MessageCount(), 3);
  EXPECT_EQ(Message(2), u"Platform CPU not known");
  engine_->SelectPlatform(platformtype::kCpu, u"x86");
  engine_->SelectPlatform(platformtype::kOs, u"linux");
  engine_->SelectPlatform(platformtype::kCompiler, u"gcc");
  ASSERT_EQ(engine_->GenerateLocalConfig(&text), 0) << Narrow(Message());
  const std::u16string header = Take(text);
  EXPECT_EQ(header.substr(0, header.find(u"#ifndef")),
            u"/*\n    QvLocal_Config.h - local configuration\n\n"
            u"    this file is generated, do not edit by hand, use QvConfig configuration tool\n\n"
            u"current configuration:\n\n   plat_cpu  x86\n   plat_os   linux\n   plat_comp gcc\n\n*/\n\n\n");
  const std::u16string body = header.substr(header.find(u"\n\n\n\n") + 4);
  EXPECT_EQ(body,
            u"\n/* ----- top : //local/src/a.h ---- */\n100\n\n"
            u"\n/* ----- mid : //local/src/a.h ---- */\n40\n\n"
            u"\n/* ----- core_io : //local/src/a.h ---- */\nio\n\n"
            u"\n/* ----- net : //local/src/a.h ---- */\nnet  from other\nafter\n\n"
            u"\n/* ----- zero : //local/src/a.h ---- */\n0\n\n"
            u"#endif\n\n");

  // The header read back selects what it names.
  ConfigRulesEngine* again = NewObject<ConfigRulesEngine>();
  again->AddSource(u"//local/src/a.h", u"#ifdef qv_config\nplatform_cpu {\n cname x86\n}\n#endif\n");
  again->Parse();
  EXPECT_EQ(again->ReadLocalConfig(header.c_str()), 0);
  const char16_t* cpu = nullptr;
  again->SelectedPlatform(platformtype::kCpu, &cpu);
  EXPECT_EQ(std::u16string(cpu ? cpu : u"(null)"), u"x86");
  again->Release();
}

TEST_F(ConfigRulesTest, ConditionsNameEverySelectedPlatform) {
  ASSERT_EQ(ParseBlock(u"platform_cpu {\n cname x86\n}\nplatform_os {\n cname linux\n}\n"
                       u"platform_comp {\n cname gcc\n}\n"
                       u"generating {\n kind local_config\n"
                       u" include host_cpu cpu \"$platform_cpu = x86\"\n"
                       u" include host_os os \"$platform_os = linux\"\n"
                       u" include host_compiler comp \"$platform_compiler = gcc\"\n"
                       u"}\n"
                       u"cpu {{\nC\n}}\nos {{\nO\n}}\ncomp {{\nG\n}}\n"),
            0);
  engine_->SelectPlatform(platformtype::kCpu, u"x86");
  engine_->SelectPlatform(platformtype::kOs, u"linux");
  engine_->SelectPlatform(platformtype::kCompiler, u"gcc");
  char16_t* text = nullptr;
  ASSERT_EQ(engine_->GenerateLocalConfig(&text), 0) << Narrow(Message());
  const std::u16string header = Take(text);
  for (const char16_t* block : {u"\nC\n", u"\nO\n", u"\nG\n"})
    EXPECT_NE(header.find(block), std::u16string::npos) << Narrow(block);
}

// Raw blocks b0, b1, ... of one source, block i holding `includes` include
// commands of block i + 1; the last one holds a line of text.
std::u16string RawChain(std::int32_t blocks, std::int32_t includes) {
  std::u16string rules = u"generating {\n kind local_config\n include host_os b0\n}\n";
  for (std::int32_t i = 0; i < blocks; ++i) {
    const std::string here = std::to_string(i), next = std::to_string(i + 1);
    rules += u"b" + std::u16string(here.begin(), here.end()) + u" {{\n";
    for (std::int32_t k = 0; k < includes && i + 1 < blocks; ++k)
      rules += u"{:include a.h b" + std::u16string(next.begin(), next.end()) + u"}\n";
    if (i + 1 == blocks) rules += u"end\n";
    rules += u"}}\n";
  }
  return rules;
}

TEST_F(ConfigRulesTest, RawBlockIncludesAreBounded) {
  const std::u16string platforms =
      u"platform_cpu {\n cname x86\n}\nplatform_os {\n cname l\n}\nplatform_comp {\n cname g\n}\n";
  struct {
    std::int32_t blocks, includes;
    const char16_t* message;  // empty: generated
  } cases[] = {
      {20, 1, u""},
      {1500, 1, u"//local/src/a.h error Raw blocks nested too deeply"},
      {30, 2, u"//local/src/a.h error Raw blocks include too many blocks"},
  };
  for (const auto& c : cases) {
    ConfigRulesEngine* e = NewObject<ConfigRulesEngine>();
    e->AddSource(u"//local/src/a.h", (u"#ifdef qv_config\n" + platforms + RawChain(c.blocks, c.includes) + u"#endif\n").c_str());
    ASSERT_EQ(e->Parse(), 0);
    e->SelectPlatform(0, u"x86");
    e->SelectPlatform(1, u"g");
    e->SelectPlatform(2, u"l");
    char16_t* text = nullptr;
    const ErrorCode result = e->GenerateLocalConfig(&text);
    char16_t m[512] = {};
    e->GetMessage(0, m, 512);
    EXPECT_EQ(std::u16string(m), c.message) << c.blocks;
    if (c.message[0]) {
      EXPECT_EQ(result, err::kParseErrors) << c.blocks;
      EXPECT_EQ(text, nullptr);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_NE(Take(text).find(u"end\n"), std::u16string::npos);
    }
    e->Release();
  }
}

TEST_F(ConfigRulesTest, LocalConfigErrors) {
  const std::u16string platforms =
      u"platform_cpu {\n cname x86\n}\nplatform_os {\n cname l\n}\nplatform_comp {\n cname g\n}\n";
  struct {
    const char16_t* rules;
    const char16_t* message;
  } cases[] = {
      {u"generating {\n kind local_config\n include host_os s \"$platform_gpu = 1\"\n}\n",
       u"//local/src/a.h error Variable 'platform_gpu' undefined"},
      {u"generating {\n kind local_config\n include host_os s \"1 +\"\n}\n",
       u"//local/src/a.h error Expression: Syntax error"},
      {u"generating {\n kind local_config\n include host_os s\n}\ns {{\n{:include a.h s}\n}}\n",
       u"//local/src/a.h error Raw block 's' includes itself"},
      {u"generating {\n kind local_config\n include host_os s\n}\ns {{\n{:copy a b}\n}}\n",
       u"//local/src/a.h error Command 'copy' not known"},
      {u"generating {\n kind local_config\n include host_os s\n}\ns {{\n{:include a.h}\n}}\n",
       u"//local/src/a.h error Command 'include' takes 2 parametres"},
  };
  for (const auto& c : cases) {
    ConfigRulesEngine* e = NewObject<ConfigRulesEngine>();
    e->AddSource(u"//local/src/a.h", (u"#ifdef qv_config\n" + platforms + c.rules + u"#endif\n").c_str());
    ASSERT_EQ(e->Parse(), 0) << Narrow(c.rules);
    e->SelectPlatform(0, u"x86");
    e->SelectPlatform(1, u"g");
    e->SelectPlatform(2, u"l");
    char16_t* text = nullptr;
    EXPECT_EQ(e->GenerateLocalConfig(&text), err::kParseErrors) << Narrow(c.rules);
    EXPECT_EQ(text, nullptr);
    char16_t m[512] = {};
    e->GetMessage(0, m, 512);
    EXPECT_EQ(std::u16string(m), c.message) << Narrow(c.rules);
    e->Release();
  }
}

}  // namespace
}  // namespace qv::test
