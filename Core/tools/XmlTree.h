// The XML node tree and the DTD stand-in. Every node, attribute and text of a
// tree comes from one chunk pool and one string pool, freed together by Clear.
#pragma once

#include <unordered_set>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IContainers.h"
#include "Core/interfaces/IStringTable.h"
#include "Core/interfaces/IXml.h"

namespace qv {

class XmlContentsStream final : public QvObject<XmlContentsStream, Module::App, IXmlContentsStream> {
 public:
  static constexpr ComponentDescription kDescription{
      kClsXmlContentsStream, 0, u"XML stream", u"QV low level XML contents stream", ComponentDefaults::kMakerCopyright,
      u""};

  XmlContentsStream();
  ~XmlContentsStream();

  bool SupportsInterface(ClassId iid) const { return iid == kClsXmlContentsStream || iid == kIidComponentInfo; }

  void Clear() override;
  ErrorCode Reserved1() override { return err::kOk; }
  XmlNode* GetParent(XmlNode* node) override;
  XmlNode* InsertAfter(XmlNode* node, const char16_t* name, const char16_t* value, std::int32_t nameLen,
                       std::int32_t valueLen) override;
  XmlNode* InsertBefore(XmlNode* node, const char16_t* name, const char16_t* value, std::int32_t nameLen,
                        std::int32_t valueLen) override;
  XmlNode* AppendChild(XmlNode* parent, const char16_t* name, const char16_t* value, std::int32_t nameLen,
                       std::int32_t valueLen) override;
  ErrorCode SetUserWord(XmlNode* node, std::intptr_t value) override;
  std::intptr_t GetUserWord(XmlNode* node) override;
  XmlNode* GetPrev(XmlNode* node) override;
  XmlNode* GetNext(XmlNode* node) override;
  XmlNode* GetFirstChild(XmlNode* node) override;
  XmlNode* GetLastChild(XmlNode* node) override;
  XmlNode* GetChild(XmlNode* node, std::int32_t n) override;
  ErrorCode GetName(XmlNode* node, const char16_t** name) override;
  XmlAttribute* AddAttribute(XmlNode* node, const char16_t* name, const char16_t* value, std::int32_t nameLen,
                             std::int32_t valueLen) override;
  XmlAttribute* FindAttribute(XmlNode* node, const char16_t* name) override;
  XmlAttribute* GetAttribute(XmlNode* node, std::int32_t n) override;
  std::int32_t GetAttributeCount(XmlNode* node) override;
  ErrorCode GetAttributeValue(XmlAttribute* attribute, const char16_t** value) override;
  ErrorCode SetAttributeUserWord(XmlAttribute* attribute, std::intptr_t value) override;
  std::intptr_t GetAttributeUserWord(XmlAttribute* attribute) override;
  ErrorCode SetText(XmlNode* node, const char16_t* text, std::int32_t chars) override;
  ErrorCode GetText(XmlNode* node, const char16_t** text) override;
  std::int32_t IsText(XmlNode* node) override;

  // The interface hands out no root; C++ code that holds the class may read it.
  XmlNode* Root() const { return root_; }

 private:
  bool Valid(const void* p) const;
  // Valid and an element: attribute operations on a text node are refused
  // with kWrongType, since its attribute slot holds its text.
  bool ValidElement(XmlNode* node);
  XmlNode* MakeNode(const char16_t* name, const char16_t* value, std::int32_t nameLen, std::int32_t valueLen);
  void* Take(std::int32_t size);

  IChunkPool* chunks_ = nullptr;
  IStringPool* strings_ = nullptr;
  XmlNode* root_ = nullptr;
  // Every node, attribute and text record handed out since the last Clear.
  std::unordered_set<const void*> live_;
};

class XmlDtdStream final : public QvObject<XmlDtdStream, Module::App, IXmlDtdStream> {
 public:
  static constexpr ComponentDescription kDescription{
      kClsXmlDtdStream, 0, u"XML DTD stream", u"QV low level XML dtd stream", ComponentDefaults::kMakerCopyright, u""};

  bool SupportsInterface(ClassId iid) const { return iid == kClsXmlDtdStream || iid == kIidComponentInfo; }

  ErrorCode Clear() override { return err::kOk; }
  ErrorCode Reserved1() override { return err::kOk; }
  ErrorCode Reserved2() override { return err::kOk; }
  ErrorCode Reserved3() override { return err::kOk; }
  ErrorCode Reserved4() override { return err::kOk; }
  ErrorCode Reserved5() override { return err::kOk; }
  ErrorCode Reserved6() override { return err::kOk; }
  ErrorCode Reserved7() override { return err::kOk; }
  ErrorCode Reserved8() override { return err::kOk; }
  ErrorCode Reserved9() override { return err::kOk; }
  ErrorCode Reserved10() override { return err::kOk; }
  ErrorCode Reserved11() override { return err::kOk; }
};

}  // namespace qv
