/*
 * Checks how files on disk reach the XML loader and the config rules engine. The tests write exact
 * bytes into a temporary directory and pass its Vfs path to the code under test. The XML tests
 * look at declarations, byte order and error positions. The tree tests put one platform_cpu block
 * in each rules file, so the platform count tells how many files were read; LoadTree only gathers
 * the sources, and Parse must run before anything can be counted.
 */
#include <string>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IXml.h"
#include "Core/tools/ConfigRulesEngine.h"
#include "Core/tools/XmlTree.h"
#include "tools/ToolsTestSupport.h"

namespace qv::test {
namespace {

TEST(XmlLoadTest, FilesAreCheckedDecodedAndParsed) {
  TempDir dir;
  dir.Write("good.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <a x='1'>\n</r>\n");
  dir.Write("new.xml", "<?xml version='1.1'?><r/>");
  dir.Write("bare.xml", "<r/>");

  auto doc = Make<IXmlDataStream>(CreateXmlDataStream);
  // A file that can't be opened is told by the return code alone; the error list is kept for
  // problems inside a document.
  EXPECT_NE(doc->Load(dir.Vfs("missing.xml").c_str(), 0), 0);
  EXPECT_EQ(doc->GetErrorCount(), 0);
  EXPECT_EQ(doc->Load(dir.Vfs("new.xml").c_str(), 0), err::kUnsupportedData);
  // Only the flag makes this fail: documents without a declaration load with flags of 0, as the
  // empty rows of the UTF-16 test show.
  EXPECT_EQ(doc->Load(dir.Vfs("bare.xml").c_str(), kXmlRequireDeclaration), err::kNotThisFormat);

  auto fresh = Make<IXmlDataStream>(CreateXmlDataStream);
  // Load succeeds although the markup is broken. Callers must look at GetErrorCount too, since a
  // return of 0 does not mean a well-formed document.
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

// The text as UTF-16 bytes in the given byte order, with or without a mark.
std::string Utf16Bytes(const std::u16string& text, bool bigEndian, bool mark) {
  std::string bytes;
  // The mark goes through the same byte split as the text, so it comes out as FE FF in big-endian
  // order and FF FE in little-endian.
  for (char16_t c : (mark ? u"\uFEFF" : u"") + text) {
    const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

TEST(XmlLoadTest, Utf16DocumentsInEitherByteOrder) {
  // Both characters change when their bytes are swapped: U+0100 would read as U+0001 and U+00E9 as
  // U+E900, so the value check below catches a wrong byte order.
  const std::u16string body = u"<r a='\u0100\u00e9'><s/></r>";
  struct {
    const char16_t* declaration;
    bool bigEndian;
  } cases[] = {
      {u"<?xml version='1.0' encoding='UTF-16'?>", true},
      {u"<?xml version='1.0' encoding='UTF-16'?>", false},
      {u"<?xml version='1.0' encoding='UTF-16BE'?>", true},
      {u"<?xml version='1.0' encoding='UTF-16LE'?>", false},
      {u"<?xml version='1.0'?>", true},
      {u"", true},
      {u"", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string what = Narrow(c.declaration) + (c.bigEndian ? " big-endian" : " little-endian");
    // Every case is written with a mark, which is all that gives the order when the declaration is
    // absent or says plain UTF-16.
    dir.Write("u16.xml", Utf16Bytes(c.declaration + body, c.bigEndian, true));
    auto doc = Make<IXmlDataStream>(CreateXmlDataStream);
    ASSERT_EQ(doc->Load(dir.Vfs("u16.xml").c_str(), 0), 0) << what;
    EXPECT_EQ(doc->GetErrorCount(), 0) << what;
    QvPtr<IXmlContentsStream> tree;
    doc->GetContents(tree.Out());
    // Root belongs to the concrete class, so this cast holds only while GetContents hands out an
    // XmlContentsStream.
    XmlNode* root = static_cast<XmlContentsStream*>(tree.Get())->Root();
    ASSERT_NE(root, nullptr) << what;
    EXPECT_EQ(std::u16string(root->name), u"r") << what;
    const char16_t* value = nullptr;
    ASSERT_EQ(tree->GetAttributeValue(tree->FindAttribute(root, u"a"), &value), 0) << what;
    EXPECT_EQ(std::u16string(value), u"\u0100\u00e9") << what;
    EXPECT_NE(tree->GetFirstChild(root), nullptr) << what;
  }
}

TEST(RulesTreeTest, LoadTreeReadsTheSourcesItShould) {
  TempDir dir;
  // Left open after "cname " so that each file can add its own name and close the block.
  const std::string rules = "#ifdef qv_config\nplatform_cpu {\n cname ";
  dir.Write("a.h", rules + "a\n}\n#endif\n");
  // The extension test respects case: .C is not taken as a source, though .cpp is.
  dir.Write("b.C", rules + "upper\n}\n#endif\n");
  dir.Write("c.cfg", rules + "c\n}\n#endif\n");
  dir.Write("notes.txt", rules + "txt\n}\n#endif\n");
  dir.MakeDir("sub");
  dir.Write("sub/d.cpp", rules + "d\n}\n#endif\n");
  // Exclude counts only under [MenuCfg]; in another section it leaves the directory in.
  dir.Write("sub/.qvcontents", "[Other]\nExclude=true\n");
  dir.MakeDir("skip");
  dir.Write("skip/.qvcontents", "[MenuCfg]\nExclude=true\n");
  dir.Write("skip/e.h", rules + "e\n}\n#endif\n");
  // Has no .qvcontents of its own, so it is left out only because its parent is.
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
  // Names are checked besides the count, which would still be 3 if one wrong file had replaced a
  // right one.
  EXPECT_EQ(deep->SelectPlatform(platformtype::kCpu, u"e"), err::kFileNotFound);
  EXPECT_EQ(deep->SelectPlatform(platformtype::kCpu, u"upper"), err::kFileNotFound);
  EXPECT_EQ(deep->LoadTree(nullptr, 1), err::kInvalidArg);
  deep->Release();
}

TEST(RulesTreeTest, LinksBackIntoTheTreeAreReadOnce) {
  const std::string rules = "#ifdef qv_config\nplatform_cpu {\n cname ";
  struct {
    const char* what;
    void (*shape)(const TempDir&);
    // Always 2, for a.h and sub/b.h: a directory reached again by another path must add nothing,
    // and a loop must end.
    std::int32_t sources;
  } cases[] = {
      {"a link to itself", [](const TempDir& d) { d.Link("self", "."); }, 2},
      {"two links to itself", [](const TempDir& d) { d.Link("l1", "."), d.Link("l2", "."); }, 2},
      {"a link to the parent", [](const TempDir& d) { d.Link("sub/up", ".."); }, 2},
      {"two names of one directory", [](const TempDir& d) { d.Link("alias", "sub"); }, 2},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write("a.h", rules + "a\n}\n#endif\n");
    dir.MakeDir("sub");
    dir.Write("sub/b.h", rules + "b\n}\n#endif\n");
    // Runs once sub exists, because one of the shapes creates its link inside it.
    c.shape(dir);
    ConfigRulesEngine* engine = NewObject<ConfigRulesEngine>();
    EXPECT_EQ(engine->LoadTree(dir.Vfs().c_str(), 1), 0) << c.what;
    EXPECT_EQ(engine->Parse(), 0) << c.what;
    EXPECT_EQ(engine->PlatformCount(platformtype::kCpu), c.sources) << c.what;
    engine->Release();
  }
}

}  // namespace
}  // namespace qv::test
