// XML documents: the document (load and error list), its node tree, the
// empty DTD stand-in, and the parser that fills a tree from text.
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvObject.h"

namespace qv {

// Declares an XML document as a set of cooperating objects: a document that loads a file and keeps
// a list of errors, the linked node tree it hands out, a DTD object with reserved slots, and a
// parser. The parser is attached to a document first and then given text. Readers get the contents
// object from the document and walk nodes and attributes through it, or check the error count and
// fetch the errors one at a time. Each class id below also serves as the interface id.
constexpr ClassId kClsXmlParser = 0xb7adadb062a83b52ULL;
constexpr ClassId kClsXmlDataStream = 0x3f252538ea20b3a4ULL;
constexpr ClassId kClsXmlContentsStream = 0x0c16160bd9148043ULL;
constexpr ClassId kClsXmlDtdStream = 0x958f8f927c8ef9feULL;

// Parse errors are kXmlErrorBase + number (1 to 20).
constexpr ErrorCode kXmlErrorBase = 0x4000000;

// Load flag: refuse a file without XML declaration.
constexpr std::uint32_t kXmlRequireDeclaration = 0x2;

// Attributes form a singly linked list that starts at XmlNode::attributes, so removing one means
// finding its predecessor from the head.
struct XmlAttribute {
  XmlAttribute* next;
  const char16_t* name;
  const char16_t* value;
  std::intptr_t userWord;
};

// A node without name is a text node; its attribute slot holds its text record.
struct XmlNode {
  const char16_t* name;
  const char16_t* value;
  // Wide enough for a pointer cast to an integer, so a caller can tie an object of its own to the
  // node.
  std::intptr_t userWord;
  // Check IsText or a null name before following this as a list: in a text node it leads to the
  // text record, not to an attribute.
  XmlAttribute* attributes;
  XmlNode* next;
  XmlNode* prev;
  // For <a><b/>x</a>, the firstChild of a is b and its lastChild is the text node x. Then b->next
  // is x, x->prev is b, and both have a as parent. An insertion at either end must update these
  // two links as well as the sibling links.
  XmlNode* firstChild;
  XmlNode* lastChild;
  XmlNode* parent;
};

// One record takes 4232 bytes: 3200 for the file, 1024 for the message and 8 for the position.
// Keep arrays of them off the stack.
struct XmlError {
  char16_t file[1600];
  char16_t message[512];
  std::int32_t column;
  std::int32_t line;
};

// Declared ahead because the document's getters name both types before their definitions.
struct IXmlContentsStream;
struct IXmlDtdStream;

struct IXmlDataStream : IQvObject {
  static constexpr ClassId kIid = kClsXmlDataStream;
  virtual ErrorCode Clear() = 0;
  virtual ErrorCode Reserved1() = 0;
  virtual ErrorCode Load(const char16_t* path, std::uint32_t flags) = 0;
  virtual ErrorCode GetContents(IXmlContentsStream** out) = 0;
  virtual ErrorCode GetDtd(IXmlDtdStream** out) = 0;
  virtual ErrorCode Reserved2() = 0;
  // Message arguments follow `position`, by the error number's format.
  virtual ErrorCode ReportError(ErrorCode code, const char16_t* file, const char16_t* textStart,
                                const char16_t* position, ...) = 0;
  // The argument order differs from XmlError: message comes before file, and line before column.
  // Line and column have the same type, so the compiler will not notice a swap. Buffers of 512 and
  // 1600 units match the record's arrays.
  virtual ErrorCode GetError(std::int32_t index, char16_t* message, std::int32_t messageChars, char16_t* file,
                             std::int32_t fileChars, std::int32_t* line, std::int32_t* column) = 0;
  virtual std::int32_t GetErrorCount() = 0;
};

// Lengths are in UTF-16 units, -1 for a zero-terminated text.
struct IXmlContentsStream : IQvObject {
  static constexpr ClassId kIid = kClsXmlContentsStream;
  virtual void Clear() = 0;
  virtual ErrorCode Reserved1() = 0;
  virtual XmlNode* GetParent(XmlNode* node) = 0;
  // Explicit lengths let a caller pass slices of a larger text without terminating them: from
  // id="7" the name has length 2 and the value length 1. Both lengths follow both texts in the
  // list.
  virtual XmlNode* InsertAfter(XmlNode* node, const char16_t* name, const char16_t* value, std::int32_t nameLen,
                               std::int32_t valueLen) = 0;
  virtual XmlNode* InsertBefore(XmlNode* node, const char16_t* name, const char16_t* value, std::int32_t nameLen,
                                std::int32_t valueLen) = 0;
  virtual XmlNode* AppendChild(XmlNode* parent, const char16_t* name, const char16_t* value, std::int32_t nameLen,
                               std::int32_t valueLen) = 0;
  virtual ErrorCode SetUserWord(XmlNode* node, std::intptr_t value) = 0;
  virtual std::intptr_t GetUserWord(XmlNode* node) = 0;
  virtual XmlNode* GetPrev(XmlNode* node) = 0;
  virtual XmlNode* GetNext(XmlNode* node) = 0;
  virtual XmlNode* GetFirstChild(XmlNode* node) = 0;
  virtual XmlNode* GetLastChild(XmlNode* node) = 0;
  // A node stores links and no array of children, so for a full pass use GetFirstChild and then
  // GetNext, which follow one link per step.
  virtual XmlNode* GetChild(XmlNode* node, std::int32_t n) = 0;
  virtual ErrorCode GetName(XmlNode* node, const char16_t** name) = 0;
  virtual XmlAttribute* AddAttribute(XmlNode* node, const char16_t* name, const char16_t* value,
                                     std::int32_t nameLen, std::int32_t valueLen) = 0;
  virtual XmlAttribute* FindAttribute(XmlNode* node, const char16_t* name) = 0;
  virtual XmlAttribute* GetAttribute(XmlNode* node, std::int32_t n) = 0;
  virtual std::int32_t GetAttributeCount(XmlNode* node) = 0;
  // Takes the attribute itself, so get it first from FindAttribute by name or from GetAttribute by
  // number.
  virtual ErrorCode GetAttributeValue(XmlAttribute* attribute, const char16_t** value) = 0;
  virtual ErrorCode SetAttributeUserWord(XmlAttribute* attribute, std::intptr_t value) = 0;
  virtual std::intptr_t GetAttributeUserWord(XmlAttribute* attribute) = 0;
  virtual ErrorCode SetText(XmlNode* node, const char16_t* text, std::int32_t chars) = 0;
  virtual ErrorCode GetText(XmlNode* node, const char16_t** text) = 0;
  virtual std::int32_t IsText(XmlNode* node) = 0;
};

// The numbered slots hold places in the virtual table. Adding or removing one shifts those after
// it and breaks callers built against the old order.
struct IXmlDtdStream : IQvObject {
  static constexpr ClassId kIid = kClsXmlDtdStream;
  virtual ErrorCode Clear() = 0;
  virtual ErrorCode Reserved1() = 0;
  virtual ErrorCode Reserved2() = 0;
  virtual ErrorCode Reserved3() = 0;
  virtual ErrorCode Reserved4() = 0;
  virtual ErrorCode Reserved5() = 0;
  virtual ErrorCode Reserved6() = 0;
  virtual ErrorCode Reserved7() = 0;
  virtual ErrorCode Reserved8() = 0;
  virtual ErrorCode Reserved9() = 0;
  virtual ErrorCode Reserved10() = 0;
  virtual ErrorCode Reserved11() = 0;
};

struct IXmlParser : IQvObject {
  static constexpr ClassId kIid = kClsXmlParser;
  // Must come before Parse, which takes just the text and has no output argument for a tree, so
  // the attached document is where results can go.
  virtual ErrorCode Attach(IXmlDataStream* document) = 0;
  virtual ErrorCode Reset() = 0;
  // No length is passed, so the text must be zero-terminated.
  virtual ErrorCode Parse(const char16_t* text) = 0;
  virtual ErrorCode Reserved1() = 0;
  virtual ErrorCode Reserved2() = 0;
};

void CreateXmlParser(IComponentInfo** out);
void CreateXmlDataStream(IComponentInfo** out);
void CreateXmlContentsStream(IComponentInfo** out);
void CreateXmlDtdStream(IComponentInfo** out);

}  // namespace qv
