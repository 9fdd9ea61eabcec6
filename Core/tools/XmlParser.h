// The XML parser: reads one UTF-16 text into the tree of an attached document
// and reports every problem to the document's error list.
#pragma once

#include <string>
#include <vector>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IDynamicArray.h"
#include "Core/interfaces/IStringTable.h"
#include "Core/interfaces/IXml.h"

namespace qv {

class XmlParser final : public QvObject<XmlParser, Module::App, IXmlParser> {
 public:
  static constexpr ComponentDescription kDescription{
      kClsXmlParser, 0, u"XML parser", u"XML/DTD text parser", ComponentDefaults::kMakerCopyright, u""};

  XmlParser();
  ~XmlParser();

  ErrorCode Attach(IXmlDataStream* document) override;
  ErrorCode Reset() override;
  ErrorCode Parse(const char16_t* text) override;
  ErrorCode Reserved1() override { return err::kOk; }
  ErrorCode Reserved2() override { return err::kOk; }

 private:
  struct Entity {
    const char16_t* name;
    const char16_t* text;
  };
  enum class Ref { kGood, kBad, kEndOfText };
  using Cursor = const char16_t*;

  bool IsNameStart(char16_t c) const;
  bool IsNameChar(char16_t c) const;
  Cursor ReadName(Cursor p) const;
  void AddPredefinedEntities();
  const char16_t* FindEntity(const char16_t* name) const;

  template <class... Args>
  void Error(std::int32_t number, Cursor at, Args... args) {
    doc_->ReportError(kXmlErrorBase + number, nullptr, start_, at, args...);
  }
  void OutOfMemory(Cursor at) { doc_->ReportError(err::kOutOfMemory, nullptr, start_, at); }

  bool Markup(Cursor& p);
  bool ProcessingInstruction(Cursor lt, Cursor& p);
  bool Comment(Cursor lt, Cursor& p);
  bool StartTag(Cursor lt, Cursor& p);
  bool EndTag(Cursor lt, Cursor& p);
  bool AttributeValue(Cursor& p);
  bool TextRun(Cursor& p);
  Ref Reference(Cursor& p, std::u16string& out);

  IXmlDataStream* doc_ = nullptr;
  IXmlContentsStream* tree_ = nullptr;
  const char16_t* start_ = nullptr;
  IDynamicArray* entities_ = nullptr;
  IStringPool* pool_ = nullptr;
  std::vector<XmlNode*> stack_;
  // Open elements below one whose node the tree refused: read, never stored.
  std::int32_t skipDepth_ = 0;
  std::u16string value_;
  const std::uint16_t* classes_ = nullptr;  // the shared character classes
};

}  // namespace qv
