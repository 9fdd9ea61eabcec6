/*
 * Keeps an XML tree as plain linked records: a node points to its parent, its siblings and its
 * first and last child, and an element also heads a chain of attributes. Take hands out each
 * record zeroed and enters it in live_, and the public methods test a pointer against that set
 * before they follow it. Names and values go to the string pool. Records are not freed singly;
 * Clear drops the whole tree with both pools. A node with a name is an element and one without is
 * text, whose attribute slot holds a single record carrying the text.
 */
#include "Core/tools/XmlTree.h"
#include "Core/base/QvObject.h"

#include <cstring>

#include "Core/storage/ChunkPool.h"
#include "Core/text/StringPool.h"
#include "Core/text/StringService.h"

namespace qv {

XmlContentsStream::XmlContentsStream() {
  // The destructor makes the same test, so an object built while this holds never owns pools. Take
  // then returns null and a node cannot be made.
  if (Registering()) return;
  IComponentInfo* info = nullptr;
  CreateChunkPool(&info);
  // The creation reference is given up at once; the one gained through QueryInterface is what the
  // destructor releases.
  if (info) info->QueryInterface(IChunkPool::kIid, reinterpret_cast<void**>(&chunks_)), info->Release();
  info = nullptr;
  CreateStringPool(&info);
  if (info) info->QueryInterface(IStringPool::kIid, reinterpret_cast<void**>(&strings_)), info->Release();
}

XmlContentsStream::~XmlContentsStream() {
  if (Registering()) return;
  // Must come before the releases, since Clear still calls into both pools.
  Clear();
  if (chunks_) chunks_->Release();
  if (strings_) strings_->Release();
}

// Pools, live_ and root_ are emptied together. A record left in live_ would still pass Valid
// although its storage is free for reuse. Callers must drop every node, attribute and string
// pointer they got from the tree.
void XmlContentsStream::Clear() {
  if (chunks_) chunks_->FreeAll();
  if (strings_) strings_->Clear();
  live_.clear();
  root_ = nullptr;
}

// The pool reuses its storage after Clear, so lying inside it does not make a
// record part of the tree: only the records handed out since are.
bool XmlContentsStream::Valid(const void* p) const { return p && live_.contains(p); }

bool XmlContentsStream::ValidElement(XmlNode* node) {
  // The comma form records the error first and then returns the value on its right; the same form
  // is used throughout the class.
  if (!Valid(node)) return RecordError(err::kInvalidArg), false;
  if (!node->name) return RecordError(err::kWrongType), false;
  return true;
}

void* XmlContentsStream::Take(std::int32_t size) {
  // Pool memory is reused after FreeAll, so every record starts zeroed here.
  void* p = chunks_ ? chunks_->Alloc(size, nullptr) : nullptr;
  // Zeroing gives null links and a null name, which reads as a text node until MakeNode sets one.
  // The entry in live_ is what lets Valid accept the record later.
  if (p) std::memset(p, 0, static_cast<std::size_t>(size)), live_.insert(p);
  return p;
}

// Makes a node that is not linked anywhere yet. Callers link it only after a non-null result, so a
// failure here leaves the tree as it was; a record whose string failed just stays in the pool
// until Clear.
XmlNode* XmlContentsStream::MakeNode(const char16_t* name, const char16_t* value, std::int32_t nameLen,
                                     std::int32_t valueLen) {
  auto* node = static_cast<XmlNode*>(Take(sizeof(XmlNode)));
  if (!node) return RecordError(err::kOutOfMemory), nullptr;
  if (name && !(node->name = strings_->AddN(name, nameLen))) return RecordError(err::kOutOfMemory), nullptr;
  if (value && !(node->value = strings_->AddN(value, valueLen))) return RecordError(err::kOutOfMemory), nullptr;
  return node;
}

XmlNode* XmlContentsStream::GetParent(XmlNode* node) {
  if (!Valid(node)) return RecordError(err::kInvalidArg), nullptr;
  return node->parent;
}

XmlNode* XmlContentsStream::InsertAfter(XmlNode* node, const char16_t* name, const char16_t* value,
                                        std::int32_t nameLen, std::int32_t valueLen) {
  if (!Valid(node)) return RecordError(err::kInvalidArg), nullptr;
  XmlNode* made = MakeNode(name, value, nameLen, valueLen);
  if (!made) return nullptr;
  // Splicing B between A and C: B takes A's parent, points back to A and on to C, then C and A are
  // turned to B. A's next link must be read before it is overwritten, or C would be lost.
  made->parent = node->parent;
  made->prev = node;
  made->next = node->next;
  if (node->next) node->next->prev = made;
  node->next = made;
  // A new last sibling must also become the parent's lastChild, or AppendChild would hang the next
  // node in the wrong place. The root has no parent, hence the null test.
  if (node->parent && node->parent->lastChild == node) node->parent->lastChild = made;
  return made;
}

XmlNode* XmlContentsStream::InsertBefore(XmlNode* node, const char16_t* name, const char16_t* value,
                                         std::int32_t nameLen, std::int32_t valueLen) {
  if (!Valid(node)) return RecordError(err::kInvalidArg), nullptr;
  XmlNode* made = MakeNode(name, value, nameLen, valueLen);
  if (!made) return nullptr;
  made->parent = node->parent;
  made->next = node;
  made->prev = node->prev;
  if (node->prev) node->prev->next = made;
  node->prev = made;
  // The mirror case of InsertAfter: a node put before the first child becomes firstChild, where
  // GetChild starts its walk.
  if (node->parent && node->parent->firstChild == node) node->parent->firstChild = made;
  return made;
}

XmlNode* XmlContentsStream::AppendChild(XmlNode* parent, const char16_t* name, const char16_t* value,
                                        std::int32_t nameLen, std::int32_t valueLen) {
  // A null parent is accepted only while the tree has no root, and the node made then becomes the
  // root. It must be an element: a null name returns null without recording an error. If MakeNode
  // fails, root_ stays null and the call can be repeated.
  if (!parent && !root_) {
    if (!name) return nullptr;
    return root_ = MakeNode(name, value, nameLen, valueLen);
  }
  if (!parent || !Valid(parent)) return RecordError(err::kInvalidArg), nullptr;
  XmlNode* made = MakeNode(name, value, nameLen, valueLen);
  if (!made) return nullptr;
  made->parent = parent;
  if (parent->lastChild) {
    parent->lastChild->next = made;
    made->prev = parent->lastChild;
  } else {
    // With no last child the list is empty, so the new node becomes both its first and its last
    // entry.
    parent->firstChild = made;
  }
  parent->lastChild = made;
  return made;
}

ErrorCode XmlContentsStream::SetUserWord(XmlNode* node, std::intptr_t value) {
  // The error is only returned here. GetUserWord has to record it, because its 0 may also be a
  // stored word.
  if (!Valid(node)) return err::kInvalidArg;
  node->userWord = value;
  return err::kOk;
}

std::intptr_t XmlContentsStream::GetUserWord(XmlNode* node) {
  if (!Valid(node)) return RecordError(err::kInvalidArg), 0;
  return node->userWord;
}

XmlNode* XmlContentsStream::GetPrev(XmlNode* node) {
  if (!Valid(node)) return RecordError(err::kInvalidArg), nullptr;
  return node->prev;
}

XmlNode* XmlContentsStream::GetNext(XmlNode* node) {
  if (!Valid(node)) return RecordError(err::kInvalidArg), nullptr;
  return node->next;
}

XmlNode* XmlContentsStream::GetFirstChild(XmlNode* node) {
  if (!Valid(node)) return RecordError(err::kInvalidArg), nullptr;
  return node->firstChild;
}

XmlNode* XmlContentsStream::GetLastChild(XmlNode* node) {
  if (!Valid(node)) return RecordError(err::kInvalidArg), nullptr;
  return node->lastChild;
}

// Counts from 0 along the sibling links. A negative n or one past the end gives null without an
// error. Each call walks from the first child, so GetNext is cheaper for visiting all of them.
XmlNode* XmlContentsStream::GetChild(XmlNode* node, std::int32_t n) {
  if (!Valid(node)) return RecordError(err::kInvalidArg), nullptr;
  if (n < 0) return nullptr;
  XmlNode* child = node->firstChild;
  while (child && n-- > 0) child = child->next;
  return child;
}

// For a text node this succeeds and stores null.
ErrorCode XmlContentsStream::GetName(XmlNode* node, const char16_t** name) {
  if (!Valid(node)) return err::kInvalidArg;
  if (!name) return RecordError(err::kInvalidArg);
  *name = node->name;
  return err::kOk;
}

XmlAttribute* XmlContentsStream::AddAttribute(XmlNode* node, const char16_t* name, const char16_t* value,
                                              std::int32_t nameLen, std::int32_t valueLen) {
  if (!name || !name[0] || nameLen == 0) return RecordError(err::kInvalidArg), nullptr;
  if (!ValidElement(node)) return nullptr;
  // The duplicate test compares the name as given, cut to its length.
  const char16_t* pooledName = strings_->AddN(name, nameLen);
  if (!pooledName) return RecordError(err::kOutOfMemory), nullptr;
  XmlAttribute* last = nullptr;
  for (XmlAttribute* a = node->attributes; a; a = a->next) {
    // A duplicate leaves the list untouched. A walk that finds none ends with `last` on the tail,
    // where the new attribute is hung, so attributes keep the order they were added in.
    if (TheStringService().Compare(a->name, pooledName) == 0) return RecordError(err::kExists), nullptr;
    last = a;
  }
  auto* made = static_cast<XmlAttribute*>(Take(sizeof(XmlAttribute)));
  if (!made) return RecordError(err::kOutOfMemory), nullptr;
  made->name = pooledName;
  // Linking waits until the value is stored, so a failure here never leaves a half-filled
  // attribute on the element.
  if (value && !(made->value = strings_->AddN(value, valueLen))) return RecordError(err::kOutOfMemory), nullptr;
  (last ? last->next : node->attributes) = made;
  return made;
}

XmlAttribute* XmlContentsStream::FindAttribute(XmlNode* node, const char16_t* name) {
  if (!ValidElement(node)) return nullptr;
  // A missing or empty name, like one that is not found, gives null without an error.
  if (!name || !name[0]) return nullptr;
  for (XmlAttribute* a = node->attributes; a; a = a->next)
    if (TheStringService().Compare(a->name, name) == 0) return a;
  return nullptr;
}

XmlAttribute* XmlContentsStream::GetAttribute(XmlNode* node, std::int32_t n) {
  if (!ValidElement(node)) return nullptr;
  if (n < 0) return nullptr;
  XmlAttribute* a = node->attributes;
  while (a && n-- > 0) a = a->next;
  return a;
}

std::int32_t XmlContentsStream::GetAttributeCount(XmlNode* node) {
  if (!ValidElement(node)) return 0;
  std::int32_t n = 0;
  for (XmlAttribute* a = node->attributes; a; a = a->next) ++n;
  return n;
}

ErrorCode XmlContentsStream::GetAttributeValue(XmlAttribute* attribute, const char16_t** value) {
  // live_ holds nodes and attributes alike, so the caller must pass an attribute record. One added
  // without a value yields null and kOk.
  if (!Valid(attribute) || !value) return err::kInvalidArg;
  *value = attribute->value;
  return err::kOk;
}

ErrorCode XmlContentsStream::SetAttributeUserWord(XmlAttribute* attribute, std::intptr_t value) {
  if (!Valid(attribute)) return err::kInvalidArg;
  attribute->userWord = value;
  return err::kOk;
}

std::intptr_t XmlContentsStream::GetAttributeUserWord(XmlAttribute* attribute) {
  if (!Valid(attribute)) return RecordError(err::kInvalidArg), 0;
  return attribute->userWord;
}

ErrorCode XmlContentsStream::SetText(XmlNode* node, const char16_t* text, std::int32_t chars) {
  if (!text) return RecordError(err::kInvalidArg);
  if (!Valid(node)) return err::kInvalidArg;
  if (node->name) return err::kWrongType;
  // The record is taken on the first call and kept, so a later SetText only replaces its value. If
  // storing the new text fails, the former one remains.
  if (!node->attributes) {
    node->attributes = static_cast<XmlAttribute*>(Take(sizeof(XmlAttribute)));
    if (!node->attributes) return RecordError(err::kOutOfMemory);
  }
  const char16_t* pooled = strings_->AddN(text, chars);
  if (!pooled) return RecordError(err::kOutOfMemory);
  node->attributes->value = pooled;
  return err::kOk;
}

ErrorCode XmlContentsStream::GetText(XmlNode* node, const char16_t** text) {
  if (!text) return RecordError(err::kInvalidArg);
  if (!Valid(node)) return err::kInvalidArg;
  *text = nullptr;
  // The result is already null by now, so an element returns kWrongType with a null text. A text
  // node that never had SetText called also gives null, but with kOk.
  if (node->name) return err::kWrongType;
  if (node->attributes) *text = node->attributes->value;
  return err::kOk;
}

std::int32_t XmlContentsStream::IsText(XmlNode* node) {
  // An invalid node answers 0 just as an element does; only the recorded error tells them apart.
  if (!Valid(node)) return RecordError(err::kInvalidArg), 0;
  return node->name ? 0 : 1;
}

void CreateXmlContentsStream(IComponentInfo** out) { *out = NewObject<XmlContentsStream>(); }
void CreateXmlDtdStream(IComponentInfo** out) { *out = NewObject<XmlDtdStream>(); }

}  // namespace qv
