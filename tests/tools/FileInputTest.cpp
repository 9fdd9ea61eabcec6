#include <string>

#include "Core/tools/ConfigRulesEngine.h"
#include "Core/base/QvObject.h"
#include "Core/interfaces/IXml.h"
#include "tools/ToolsTestSupport.h"

namespace qv::test {
namespace {

TEST(XmlLoadTest, FilesAreCheckedDecodedAndParsed) {
  TempDir dir;
  dir.Write("good.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <a x='1'>\n</r>\n");
  dir.Write("new.xml", "<?xml version='1.1'?><r/>");
  dir.Write("bare.xml", "<r/>");

  auto doc = Make<IXmlDataStream>(CreateXmlDataStream);
  EXPECT_NE(doc->Load(dir.Vfs("missing.xml").c_str(), 0), 0);
  EXPECT_EQ(doc->GetErrorCount(), 0);
  EXPECT_EQ(doc->Load(dir.Vfs("new.xml").c_str(), 0), err::kUnsupportedData);
  EXPECT_EQ(doc->Load(dir.Vfs("bare.xml").c_str(), kXmlRequireDeclaration), err::kNotThisFormat);

  auto fresh = Make<IXmlDataStream>(CreateXmlDataStream);
  ASSERT_EQ(fresh->Load(dir.Vfs("good.xml").c_str(), 0), 0);
  // The unclosed <a> is found by the end tag of <r>, reported with the file's name.
  ASSERT_EQ(fresh->GetErrorCount(), 2);
  char16_t message[512], file[1600];
  std::int32_t line = 0, column = 0;
  ASSERT_EQ(fresh->GetError(1, message, 512, file, 1600, &line, &column), 0);
  EXPECT_EQ(std::u16string(file), u"good.xml");
  EXPECT_EQ(line, 3);
  EXPECT_EQ(column, 3);
}

TEST(RulesTreeTest, LoadTreeReadsTheSourcesItShould) {
  TempDir dir;
  const std::string rules = "#ifdef qv_config\nplatform_cpu {\n cname ";
  dir.Write("a.h", rules + "a\n}\n#endif\n");
  dir.Write("b.C", rules + "upper\n}\n#endif\n");
  dir.Write("c.cfg", rules + "c\n}\n#endif\n");
  dir.Write("notes.txt", rules + "txt\n}\n#endif\n");
  dir.MakeDir("sub");
  dir.Write("sub/d.cpp", rules + "d\n}\n#endif\n");
  dir.Write("sub/.qvcontents", "[Other]\nExclude=true\n");
  dir.MakeDir("skip");
  dir.Write("skip/.qvcontents", "[MenuCfg]\nExclude=true\n");
  dir.Write("skip/e.h", rules + "e\n}\n#endif\n");
  dir.MakeDir("skip/deeper");
  dir.Write("skip/deeper/f.h", rules + "f\n}\n#endif\n");

  ConfigRulesEngine* flat = NewObject<ConfigRulesEngine>();
  ASSERT_EQ(flat->LoadTree(dir.Vfs().c_str(), 0), 0);
  ASSERT_EQ(flat->Parse(), 0);
  EXPECT_EQ(flat->PlatformCount(platformtype::kCpu), 2);  // a.h and c.cfg
  flat->Release();

  ConfigRulesEngine* deep = NewObject<ConfigRulesEngine>();
  ASSERT_EQ(deep->LoadTree(dir.Vfs().c_str(), 1), 0);
  ASSERT_EQ(deep->Parse(), 0);
  EXPECT_EQ(deep->PlatformCount(platformtype::kCpu), 3);  // and sub/d.cpp
  EXPECT_EQ(deep->SelectPlatform(platformtype::kCpu, u"d"), 0);
  EXPECT_EQ(deep->SelectPlatform(platformtype::kCpu, u"e"), err::kFileNotFound);
  EXPECT_EQ(deep->SelectPlatform(platformtype::kCpu, u"upper"), err::kFileNotFound);
  EXPECT_EQ(deep->LoadTree(nullptr, 1), err::kInvalidArg);
  deep->Release();
}

}  // namespace
}  // namespace qv::test
