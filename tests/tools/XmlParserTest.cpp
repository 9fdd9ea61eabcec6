/*
 * Feeds XML texts to the parser and compares the resulting tree and error list with expected
 * strings. ParseXml makes a fresh document and parser for each text, Shape flattens the tree and
 * Errors flattens the error list, so a case is just three strings. Broken input is expected to
 * leave a partial tree beside its errors, and both are compared. The last two tests cover the form
 * of a message and the rules of Attach and Reset.
 */
#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IXml.h"
#include "Core/tools/XmlTree.h"
#include "tools/ToolsTestSupport.h"

namespace qv::test {
namespace {

struct Parsed {
  std::string tree;
  std::string errors;
};

std::string Shape(IXmlContentsStream* t, XmlNode* n) {
  if (t->IsText(n)) {
    const char16_t* text = nullptr;
    t->GetText(n, &text);
    // A text node may have no text yet; GetText then succeeds with null.
    return "'" + Narrow(text ? text : u"") + "'";
  }
  const char16_t* name = nullptr;
  t->GetName(n, &name);
  std::string s = Narrow(name);
  if (const std::int32_t count = t->GetAttributeCount(n)) {
    s += "[";
    for (std::int32_t i = 0; i < count; ++i) {
      XmlAttribute* a = t->GetAttribute(n, i);
      const char16_t* v = nullptr;
      t->GetAttributeValue(a, &v);
      s += (i ? "," : "") + Narrow(a->name) + "=" + Narrow(v ? v : u"");
    }
    s += "]";
  }
  if (XmlNode* c = t->GetFirstChild(n)) {
    s += "(";
    // The loop header drops the first flag only after moving on, so a space stands between
    // siblings but not before the first.
    for (bool first = true; c; c = t->GetNext(c), first = false) s += (first ? "" : " ") + Shape(t, c);
    s += ")";
  }
  return s;
}

// Errors as "number@line:column"; without language texts a message is its key name.
std::string Errors(IXmlDataStream* doc) {
  std::string s;
  for (std::int32_t i = 0; i < doc->GetErrorCount(); ++i) {
    char16_t message[512], file[64];
    std::int32_t line = 0, column = 0;
    doc->GetError(i, message, 512, file, 64, &line, &column);
    const std::string m = Narrow(message);
    const std::string key = "QV_Xml_Err_";
    // The four characters after the key are the error number in hex, so "QV_Xml_Err_000f" gives
    // 15. A message without the key gives -1, which matches no expected number.
    const int number = m.rfind(key, 0) == 0 ? std::stoi(m.substr(key.size(), 4), nullptr, 16) : -1;
    s += (s.empty() ? "" : " ") + std::to_string(number) + "@" + std::to_string(line) + ":" + std::to_string(column);
  }
  return s;
}

Parsed ParseXml(const std::u16string& text, std::u16string* firstMessage = nullptr) {
  auto doc = Make<IXmlDataStream>(CreateXmlDataStream);
  auto parser = Make<IXmlParser>(CreateXmlParser);
  EXPECT_EQ(parser->Attach(doc.Get()), 0);
  // Parse answers 0 for malformed text too; its faults are found only in the document's error
  // list.
  EXPECT_EQ(parser->Parse(text.c_str()), 0);
  // The parser lets go of the document here, and the results are then read from the document
  // alone.
  parser->Reset();
  QvPtr<IXmlContentsStream> tree;
  doc->GetContents(tree.Out());
  Parsed result;
  result.errors = Errors(doc.Get());
  if (firstMessage && doc->GetErrorCount() > 0) {
    char16_t m[512];
    std::int32_t l, c;
    // Only the message is wanted, so the file buffer is null with size 0, but line and column
    // still need somewhere to go.
    doc->GetError(0, m, 512, nullptr, 0, &l, &c);
    *firstMessage = m;
  }
  // Text without a usable root element leaves no root, and the tree string stays empty.
  if (XmlNode* root = static_cast<XmlContentsStream*>(tree.Get())->Root()) result.tree = Shape(tree.Get(), root);
  return result;
}

struct Case {
  const char16_t* text;
  const char* tree;
  const char* errors;
};

TEST(XmlParserTest, TextGivesTreeOrNumberedErrors) {
  const Case cases[] = {
      {u"<r a='1' b=\"2\"/>", "r[a=1,b=2]", ""},
      {u"<r a='&lt;'>&lt;&amp;</r>", "r[a=<]('<&')", ""},
      {u"<r a='&#65;&#x41;'/>", "r[a=AA]", ""},
      {u"<r a='x&#x;y'/>", "r[a=xy]", "14@1:11"},
      {u"<r a='&#x1F600;'/>", "r[a=??]", ""},
      {u"<r a='&#0;'/>", "r[a=]", "14@1:10"},
      {u"<r a='&#x110000;'/>", "r[a=]", "14@1:16"},
      {u"<r a='&#1a;'/>", "r[a=]", "14@1:10"},
      {u"<r a='&nope;'/>", "r[a=]", "15@1:13"},
      // The reference stops at the ';', which the value then keeps.
      {u"<r a='&;'/>", "r[a=;]", "13@1:8"},
      {u"<r a='&#12", "r", "11@1:11 11@1:11"},
      // A character reference ends at the first character that cannot belong
      // to one: markup and quotes after it are read as they stand.
      {u"<r>&#12 <b/>; t</r>", "r(' ' b '; t')", "14@1:8"},
      {u"<r a='&#12' b='2'/>", "r[a=,b=2]", "14@1:11"},
      {u"<r a=\"&#x4'1;\"/>", "r[a='1;]", "14@1:11"},
      {u"<r>&#<b/></r>", "r('' b)", "14@1:6"},
      {u"<r a='<'/>", "r[a=<]", "12@1:6"},
      {u"<r a='1' a='2'/>", "r[a=1]", "4@1:2"},
      {u"<r><b></r>", "r(b)", "18@1:7 20@1:4"},
      {u"<root><ro></ro></root>", "root(ro)", ""},
      {u"<roo></root>", "roo", "18@1:6 20@1:1"},
      {u"</r>", "", "19@1:1"},
      {u"x<r/>", "", "17@1:1"},
      {u"  \n <r/>", "r", ""},
      {u"<!DOCTYPE r><r/>", "", "10@1:11"},
      {u"<![CDATA[x]]>", "", "1@1:3"},
      {u"<r><!-- note --></r>", "r", ""},
      {u"<r><!-- a -- b --></r>", "r", "10@1:13"},
      {u"<r><!-- open", "r", "11@1:4"},
      {u"<?pi?><r/>", "", "5@1:5"},
      {u"<?pi data", "", "6@1:1"},
      {u"<?pi data?><r/>", "r", ""},
      {u"<r>", "r", "11@1:4"},
      {u"<r><a>t</a>", "r(a('t'))", "11@1:12"},
      {u"<r> text  <b/></r>", "r('text  ' b)", ""},
      {u"<r/><s><t/>x</s><u/>", "r", "4@1:6 4@1:18"},
      {u"<r\n\n  bad=x/>", "r", "9@3:7"},
      {u"<r\r\n\r\n  bad=x/>", "r", "9@3:7"},
      {u"<r =''/>", "r", "8@1:4"},
      {u"<r a''/>", "r", "10@1:5"},
      {u"<r></r x>", "r", "10@1:8"},
      {u"< r/>", "", "7@1:1"},
  };
  for (const Case& c : cases) {
    const Parsed p = ParseXml(c.text);
    EXPECT_EQ(p.tree, c.tree) << Narrow(c.text);
    EXPECT_EQ(p.errors, c.errors) << Narrow(c.text);
  }
}

TEST(XmlParserTest, MessagesAreKeysWithArguments) {
  std::u16string message;
  ParseXml(u"<r a='&nope;'/>", &message);
  // The key has 11 characters and the number 4, so 15 units are compared; 000f is the 15 that the
  // table expects for this text. Arguments may follow.
  EXPECT_EQ(message.substr(0, 15), u"QV_Xml_Err_000f");
}

TEST(XmlParserTest, AttachOnceAndNeedsADocument) {
  auto doc = Make<IXmlDataStream>(CreateXmlDataStream);
  auto parser = Make<IXmlParser>(CreateXmlParser);
  EXPECT_EQ(parser->Attach(nullptr), err::kInvalidArg);
  EXPECT_EQ(parser->Attach(doc.Get()), 0);
  // Even the document already attached is refused until Reset. The refused null before it did not
  // occupy the parser.
  EXPECT_EQ(parser->Attach(doc.Get()), err::kParserBusy);
  EXPECT_EQ(parser->Parse(nullptr), err::kInvalidArg);
  parser->Reset();
  EXPECT_EQ(parser->Attach(doc.Get()), 0);
}

}  // namespace
}  // namespace qv::test
