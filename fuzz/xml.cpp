// The XML parser over one text, and the XML document loading the same bytes
// as a file; both trees are walked whole.
#include "Core/base/QvObject.h"
#include "Core/interfaces/IXml.h"
#include "Core/tools/XmlTree.h"
#include "support/FuzzSupport.h"

using namespace kroma::fuzz;

namespace {

unsigned Walk(qv::IXmlContentsStream* tree, qv::XmlNode* node, int depth) {
  unsigned sum = 0;
  for (int n = 0; node && n < 100000; node = tree->GetNext(node), ++n) {
    const char16_t* text = nullptr;
    if (tree->IsText(node)) {
      tree->GetText(node, &text);
    } else {
      tree->GetName(node, &text);
      for (std::int32_t i = 0, count = tree->GetAttributeCount(node); i < count; ++i) {
        const char16_t* value = nullptr;
        tree->GetAttributeValue(tree->GetAttribute(node, i), &value);
        while (value && *value) sum += *value++;
      }
    }
    while (text && *text) sum += *text++;
    // The tree is made by the parser; its depth is the parser's business, but
    // this walk must not be the one that overflows the stack.
    if (depth < 200) sum += Walk(tree, tree->GetFirstChild(node), depth + 1);
  }
  return sum;
}

void WalkDocument(qv::IXmlDataStream* doc) {
  qv::QvPtr<qv::IXmlContentsStream> tree;
  if (doc->GetContents(tree.Out()) == qv::err::kOk && tree) Walk(tree.Get(), static_cast<qv::XmlContentsStream*>(tree.Get())->Root(), 0);
  char16_t message[512], file[512];
  for (std::int32_t i = 0, n = doc->GetErrorCount(); i < n && i < 16; ++i)
    doc->GetError(i, message, 512, file, 512, nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    qv::QvPtr<qv::IXmlDataStream> doc = Create<qv::IXmlDataStream>(qv::kClsXmlDataStream);
    qv::QvPtr<qv::IXmlParser> parser = Create<qv::IXmlParser>(qv::kClsXmlParser);
    parser->Attach(doc.Get());
    parser->Parse(Text(bytes).c_str());
    parser->Reset();
    WalkDocument(doc.Get());
  }
  WriteScratch("in.xml", bytes);
  qv::QvPtr<qv::IXmlDataStream> doc = Create<qv::IXmlDataStream>(qv::kClsXmlDataStream);
  doc->Load(ScratchVfs("in.xml").c_str(), size & 1 ? qv::kXmlRequireDeclaration : 0);
  WalkDocument(doc.Get());
  return 0;
}
