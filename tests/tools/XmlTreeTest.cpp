/*
 * Tests the XML tree and the document around it without the parser. The tree tests build nodes by
 * hand and check links, attributes and text, and above all that a node pointer is refused unless
 * it belongs to the tree as it is now. The document tests cover the error list, with its
 * conversion of text pointers to line and column, and the check of the XML declaration. Refusal
 * shows as null from calls that return pointers and as an error code from the others.
 */
#include <string>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IXml.h"
#include "Core/tools/XmlDocument.h"
#include "Core/tools/XmlTree.h"
#include "tools/ToolsTestSupport.h"

namespace qv::test {
namespace {

class XmlTreeTest : public ::testing::Test {
 protected:
  QvPtr<IXmlContentsStream> tree_ = Make<IXmlContentsStream>(CreateXmlContentsStream);
  // A null parent asks for the root, so this works once per tree and answers null until Clear
  // makes room again.
  XmlNode* Root() { return tree_->AppendChild(nullptr, u"root", nullptr, -1, 0); }
};

TEST_F(XmlTreeTest, OneRootOnlyAndNoneWithoutName) {
  // A null name asks for a text node, which cannot be the root.
  EXPECT_EQ(tree_->AppendChild(nullptr, nullptr, nullptr, 0, 0), nullptr);
  XmlNode* root = Root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(tree_->GetParent(root), nullptr);
  EXPECT_EQ(tree_->AppendChild(nullptr, u"second", nullptr, -1, 0), nullptr);
  ASSERT_NE(tree_->AppendChild(root, u"child", nullptr, -1, 0), nullptr);
  tree_->Clear();
  // Nodes from before Clear are refused; a new root can be made.
  const char16_t* name = nullptr;
  // The pointer is only compared by the test, never read: after Clear the tree alone may judge it.
  EXPECT_EQ(tree_->GetName(root, &name), err::kInvalidArg);
  EXPECT_EQ(tree_->GetFirstChild(root), nullptr);
  EXPECT_EQ(tree_->AppendChild(root, u"x", nullptr, -1, 0), nullptr);
  EXPECT_NE(Root(), nullptr);
}

// Clear must invalidate old nodes and attributes for good, not just until the tree fills again.
// That is why the new root is made before the old pointers are tried.
TEST_F(XmlTreeTest, NodesFromBeforeClearStayRefusedUnderANewRoot) {
  XmlNode* root = Root();
  XmlNode* a = tree_->AppendChild(root, u"a", nullptr, -1, 0);
  XmlNode* b = tree_->AppendChild(root, u"b", nullptr, -1, 0);
  XmlAttribute* attribute = tree_->AddAttribute(a, u"k", u"v", -1, -1);
  XmlNode* text = tree_->AppendChild(b, nullptr, nullptr, 0, 0);
  ASSERT_EQ(tree_->SetText(text, u"t", -1), 0);
  tree_->Clear();
  XmlNode* fresh = Root();
  ASSERT_NE(fresh, nullptr);
  // The new tree may reuse the old storage: the old nodes still are no nodes of it.
  for (XmlNode* stale : {a, b, text}) {
    const char16_t* out = nullptr;
    EXPECT_EQ(tree_->GetName(stale, &out), err::kInvalidArg);
    EXPECT_EQ(tree_->GetNext(stale), nullptr);
    EXPECT_EQ(tree_->GetPrev(stale), nullptr);
    EXPECT_EQ(tree_->GetParent(stale), nullptr);
    EXPECT_EQ(tree_->SetUserWord(stale, 5), err::kInvalidArg);
    EXPECT_EQ(tree_->InsertAfter(stale, u"x", nullptr, -1, 0), nullptr);
    // Appending under one must not hand out a node that is its own parent.
    XmlNode* made = tree_->AppendChild(stale, u"x", nullptr, -1, 0);
    EXPECT_EQ(made, nullptr);
    if (made) {
      EXPECT_NE(made->parent, made);
    }
  }
  const char16_t* value = nullptr;
  EXPECT_EQ(tree_->GetAttributeValue(attribute, &value), err::kInvalidArg);
  EXPECT_EQ(tree_->SetAttributeUserWord(attribute, 1), err::kInvalidArg);
  // The new tree works as before.
  XmlNode* child = tree_->AppendChild(fresh, u"c", nullptr, -1, 0);
  ASSERT_NE(child, nullptr);
  // The refused calls must have left no trace, so the new child is the only one under the new
  // root.
  EXPECT_EQ(tree_->GetParent(child), fresh);
  EXPECT_EQ(tree_->GetFirstChild(fresh), child);
  EXPECT_EQ(tree_->GetNext(child), nullptr);
}

TEST_F(XmlTreeTest, InsertKeepsBothLinksAndTheEnds) {
  XmlNode* root = Root();
  XmlNode* a = tree_->AppendChild(root, u"a", nullptr, -1, 0);
  XmlNode* b = tree_->AppendChild(root, u"b", nullptr, -1, 0);
  // The children grow from a b to a b c, then z a b c, then z a m b c. Inserting after the last
  // child must move the last end, inserting before the first must move the first end, and m has to
  // be linked to neighbours on both sides.
  XmlNode* c = tree_->InsertAfter(b, u"c", nullptr, -1, 0);
  XmlNode* z = tree_->InsertBefore(a, u"z", nullptr, -1, 0);
  XmlNode* m = tree_->InsertAfter(a, u"m", nullptr, -1, 0);
  EXPECT_EQ(tree_->GetLastChild(root), c);
  EXPECT_EQ(tree_->GetFirstChild(root), z);
  const XmlNode* order[] = {z, a, m, b, c};
  for (std::int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(tree_->GetChild(root, i), order[i]);
    EXPECT_EQ(tree_->GetParent(tree_->GetChild(root, i)), root);
  }
  // Indexes start at 0, so with five children 5 is the first one past the end.
  EXPECT_EQ(tree_->GetChild(root, 5), nullptr);
  // The backward links are checked separately, since a forward walk could pass with these wrong.
  // The cast is needed because the array holds const pointers.
  for (std::int32_t i = 1; i < 5; ++i) EXPECT_EQ(tree_->GetPrev(const_cast<XmlNode*>(order[i])), order[i - 1]);
  EXPECT_EQ(tree_->GetNext(c), nullptr);
}

TEST_F(XmlTreeTest, AttributesAreUniqueAndOrdered) {
  XmlNode* root = Root();
  XmlAttribute* a = tree_->AddAttribute(root, u"a", u"1", -1, -1);
  ASSERT_NE(tree_->AddAttribute(root, u"bb", u"2", 1, -1), nullptr);  // the name is cut to "b"
  // A second "a" is refused rather than replacing the value, and an empty name is refused as well.
  // Neither attempt changes the count of 2.
  EXPECT_EQ(tree_->AddAttribute(root, u"a", u"3", -1, -1), nullptr);
  EXPECT_EQ(tree_->AddAttribute(root, u"", u"3", -1, -1), nullptr);
  EXPECT_EQ(tree_->GetAttributeCount(root), 2);
  EXPECT_EQ(tree_->FindAttribute(root, u"a"), a);
  EXPECT_EQ(std::u16string(tree_->GetAttribute(root, 1)->name), u"b");
  // Names are compared with case, so "A" does not find "a".
  EXPECT_EQ(tree_->FindAttribute(root, u"A"), nullptr);
  EXPECT_EQ(tree_->GetAttribute(root, 2), nullptr);
  EXPECT_EQ(tree_->SetAttributeUserWord(a, 77), 0);
  EXPECT_EQ(tree_->GetAttributeUserWord(a), 77);
}

TEST_F(XmlTreeTest, TextNodesHoldTextAndRefuseAttributes) {
  XmlNode* root = Root();
  XmlNode* text = tree_->AppendChild(root, nullptr, nullptr, 0, 0);
  // Starts as non-null, so the null seen below proves that GetText wrote it: a new text node has
  // no text, and asking for it is no error.
  const char16_t* got = u"x";
  EXPECT_EQ(tree_->GetText(text, &got), 0);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(tree_->SetText(text, u"hello", 4), 0);
  EXPECT_EQ(tree_->GetText(text, &got), 0);
  // The length 4 cuts "hello", and the stored text still ends with a terminator, since it is read
  // here without a length.
  EXPECT_EQ(std::u16string(got), u"hell");
  EXPECT_EQ(tree_->IsText(text), 1);
  // The kinds do not mix: an element has no text of its own, and a text node takes no attributes.
  // Counting attributes on a text node simply gives 0.
  EXPECT_EQ(tree_->SetText(root, u"t", -1), err::kWrongType);
  EXPECT_EQ(tree_->GetText(root, &got), err::kWrongType);
  EXPECT_EQ(tree_->AddAttribute(text, u"a", u"1", -1, -1), nullptr);
  EXPECT_EQ(tree_->GetAttributeCount(text), 0);
  EXPECT_EQ(tree_->GetAttribute(text, 0), nullptr);
}

TEST_F(XmlTreeTest, ForeignPointersAreRefused) {
  auto other = Make<IXmlContentsStream>(CreateXmlContentsStream);
  XmlNode* otherRoot = other->AppendChild(nullptr, u"f", nullptr, -1, 0);
  // Each bad node has a next sibling, so GetNext answers null only when it refuses.
  XmlNode* foreign = other->AppendChild(otherRoot, u"g", nullptr, -1, 0);
  ASSERT_NE(other->AppendChild(otherRoot, u"h", nullptr, -1, 0), nullptr);
  // These two live on the stack and belong to no tree at all, though local looks like a proper
  // named element.
  XmlNode sibling{};
  XmlNode local{};
  local.name = u"l";
  local.next = &sibling;
  // Needed for the null case below: without a root, AppendChild with a null parent would make one
  // instead of refusing.
  Root();
  for (XmlNode* bad : {foreign, &local, static_cast<XmlNode*>(nullptr)}) {
    EXPECT_EQ(tree_->GetNext(bad), nullptr);
    EXPECT_EQ(tree_->AppendChild(bad, u"x", nullptr, -1, 0), nullptr);
    EXPECT_EQ(tree_->SetUserWord(bad, 1), err::kInvalidArg);
    const char16_t* name = nullptr;
    EXPECT_EQ(tree_->GetName(bad, &name), err::kInvalidArg);
  }
}

TEST(XmlDocumentTest, ErrorListAndIndexBounds) {
  auto doc = Make<IXmlDataStream>(CreateXmlDataStream);
  // The text starts one unit into the buffer, so a position before it stays inside the buffer.
  const char16_t buffer[] = u"xab\ncd";
  const char16_t* text = buffer + 1;
  EXPECT_EQ(doc->ReportError(kXmlErrorBase + 18, u"f.xml", text, text + 4, u"elem"), kXmlErrorBase + 18);
  EXPECT_EQ(doc->ReportError(0x1000008, nullptr, text, buffer), kXmlErrorBase + 4);
  ASSERT_EQ(doc->GetErrorCount(), 2);
  char16_t message[512], file[1600];
  std::int32_t line = 0, column = 0;
  ASSERT_EQ(doc->GetError(0, message, 512, file, 1600, &line, &column), 0);
  EXPECT_EQ(std::u16string(file), u"f.xml");
  EXPECT_EQ(line, 2);
  EXPECT_EQ(column, 2);
  ASSERT_EQ(doc->GetError(1, message, 512, file, 1600, &line, &column), 0);
  EXPECT_EQ(std::u16string(file), u"");  // nothing loaded: no file name yet
  EXPECT_EQ(line, 1);
  EXPECT_EQ(column, 1);
  // Index 2 equals the count. The buffers must come back as empty strings, so a caller that
  // ignores the result does not show an older message.
  EXPECT_EQ(doc->GetError(2, message, 512, file, 1600, &line, &column), err::kNotFound);
  EXPECT_EQ(message[0], 0);
  EXPECT_EQ(file[0], 0);
  // Index 0 is valid here, so the null line pointer alone causes the refusal.
  EXPECT_EQ(doc->GetError(0, message, 512, file, 1600, nullptr, &column), err::kInvalidArg);
  doc->Clear();
  EXPECT_EQ(doc->GetErrorCount(), 0);
}

TEST(XmlDocumentTest, DeclarationCheck) {
  // A missing declaration passes unless the flag demands one. The unquoted version=1.1 is not
  // taken as a version, so it passes where the quoted "1.1" fails. The last encoding name has 19
  // characters, more than the 16-unit buffer holds, and gives the same error as an unknown one.
  struct {
    const char16_t* head;
    std::uint32_t flags;
    ErrorCode result;
    const char16_t* encoding;
  } cases[] = {
      {u"<r/>", 0, 0, u"UTF-8"},
      {u"<r/>", kXmlRequireDeclaration, err::kNotThisFormat, u"UTF-8"},
      {u"<?xml version=\"1.0\"?><r/>", 0, 0, u"UTF-8"},
      {u"<?xml version = '1.0' ?>", 0, 0, u"UTF-8"},
      {u"<?xml version=\"1.1\"?>", 0, err::kUnsupportedData, u"UTF-8"},
      {u"<?xml version=1.1?>", 0, 0, u"UTF-8"},
      {u"<?xml version='1.0' encoding='UTF-16'?>", 0, 0, u"UTF-16"},
      {u"<?xml version='1.0' encoding='no-such-page'?>", 0, err::kUnknownCodePage, u"UTF-8"},
      {u"<?xml version='1.0' encoding='a-name-far-too-long'?>", 0, err::kUnknownCodePage, u"UTF-8"},
  };
  for (const auto& c : cases) {
    // Left unset on purpose of the check below: the encoding must be written in failing cases too,
    // where it is expected to be UTF-8.
    char16_t encoding[16];
    EXPECT_EQ(CheckXmlDeclaration(c.head, c.flags, encoding, 16), c.result) << Narrow(c.head);
    EXPECT_EQ(std::u16string(encoding), c.encoding) << Narrow(c.head);
  }
}

}  // namespace
}  // namespace qv::test
