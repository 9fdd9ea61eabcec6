/*
 * Reads zero-terminated UTF-16 XML in one forward pass and stores its elements, attributes and
 * text in the tree of the attached document, which also takes the errors. Parse looks at the next
 * character and hands the cursor to the handler for markup or text; a handler moves it past what
 * it read and returns false to stop. A stack of open elements gives the parent of each new node,
 * and a count covers elements inside one that could not be stored. Attach must come before Parse,
 * and Reset frees the parser for another document.
 */
#include "Core/tools/XmlParser.h"
#include "Core/base/QvObject.h"

#include "Core/storage/DynamicArray.h"
#include "Core/text/StringPool.h"
#include "Core/text/StringService.h"
#include "Core/tools/XmlCharClasses.h"

namespace qv {

namespace {

constexpr std::int32_t kEntityNameMax = 127;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// The XML 1.0 Char production.
bool IsXmlChar(std::uint32_t c) {
  // Surrogates, FFFE, FFFF and zero are left out, which is why Reference refuses &#0; and
  // &#xD800;.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

void AppendCode(std::u16string& out, std::uint32_t c) {
  if (c > 0xFFFF) {
    // U+1F600 becomes F600; its upper ten bits, 3D, give D83D and its lower ten, 200, give DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    out += static_cast<char16_t>(c);
  }
}

int DigitValue(char16_t c, int base) {
  int d = -1;
  if (c >= u'0' && c <= u'9') d = c - u'0';
  else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
  else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
  return d;
}

const char16_t* SkipBlanks(const char16_t* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

}  // namespace

XmlParser::XmlParser() {
  if (Registering()) return;
  classes_ = xmlchar::Table();
  IComponentInfo* info = nullptr;
  CreateDynamicArray(&info);
  if (info) info->QueryInterface(IDynamicArray::kIid, reinterpret_cast<void**>(&entities_)), info->Release();
  if (entities_) entities_->Init(sizeof(Entity), 0, 0);
  info = nullptr;
  CreateStringPool(&info);
  if (info) info->QueryInterface(IStringPool::kIid, reinterpret_cast<void**>(&pool_)), info->Release();
  AddPredefinedEntities();
}

// Reset comes first, as it still uses the table and the pool, and it lets go of a document that is
// still attached.
XmlParser::~XmlParser() {
  if (Registering()) return;
  Reset();
  if (entities_) entities_->Release();
  if (pool_) pool_->Release();
}

void XmlParser::AddPredefinedEntities() {
  if (!entities_ || !pool_) return;
  // In name order: the table is kept sorted.
  static constexpr const char16_t* kPredefined[][2] = {
      {u"amp", u"&"}, {u"apos", u"'"}, {u"gt", u">"}, {u"lt", u"<"}, {u"quot", u"\""}};
  for (const auto& e : kPredefined) {
    auto* slot = static_cast<Entity*>(entities_->Add());
    if (!slot) return;
    slot->name = pool_->Add(e[0]);
    slot->text = pool_->Add(e[1]);
  }
}

const char16_t* XmlParser::FindEntity(const char16_t* name) const {
  const std::int32_t n = entities_ ? entities_->Count() : 0;
  for (std::int32_t i = 0; i < n; ++i) {
    auto* e = static_cast<Entity*>(entities_->At(i));
    if (e->name && TheStringService().Compare(e->name, name) == 0) return e->text;
  }
  return nullptr;
}

// One document at a time: a second call is refused until Reset. The parser holds a reference to
// the document and, through GetContents, one to its tree.
ErrorCode XmlParser::Attach(IXmlDataStream* document) {
  if (doc_) return err::kParserBusy;
  if (!document) return RecordError(err::kInvalidArg);
  document->AddRef();
  doc_ = document;
  doc_->GetContents(&tree_);
  return err::kOk;
}

ErrorCode XmlParser::Reset() {
  if (entities_) entities_->Reset();
  if (pool_) pool_->Clear();
  if (tree_) tree_->Release();
  if (doc_) doc_->Release();
  tree_ = nullptr;
  doc_ = nullptr;
  std::u16string().swap(value_);
  std::vector<XmlNode*>().swap(stack_);
  skipDepth_ = 0;
  AddPredefinedEntities();
  return err::kOk;
}

bool XmlParser::IsNameStart(char16_t c) const {
  return (classes_[c] & (xmlchar::kBaseChar | xmlchar::kIdeographic)) || c == u'_' || c == u':';
}

bool XmlParser::IsNameChar(char16_t c) const {
  return IsNameStart(c) || (classes_[c] & (xmlchar::kDigit | xmlchar::kCombining | xmlchar::kExtender)) ||
         c == u'.' || c == u'-';
}

XmlParser::Cursor XmlParser::ReadName(Cursor p) const {
  if (!IsNameStart(*p)) return p;
  ++p;
  while (*p && IsNameChar(*p)) ++p;
  return p;
}

// kOk does not mean well formed: errors go to the document. The loop stops at the first handler
// that returns false, and nodes stored until then stay in the tree.
ErrorCode XmlParser::Parse(const char16_t* text) {
  if (!text) return RecordError(err::kInvalidArg);
  if (!doc_ || !tree_) return err::kNotAttached;
  start_ = text;
  stack_.clear();
  stack_.reserve(32);
  skipDepth_ = 0;
  Cursor p = text;
  bool ok = true;
  while (ok) {
    // Blanks before each item are dropped, so blank text between tags makes no node, and a text
    // loses its leading blanks but keeps its trailing ones.
    p = SkipBlanks(p);
    if (!*p) break;
    ok = *p == u'<' ? Markup(p) : TextRun(p);
  }
  // A document whose elements are not all closed is cut off.
  if (ok && (!stack_.empty() || skipDepth_ > 0)) Error(11, p);
  start_ = nullptr;
  return err::kOk;
}

bool XmlParser::Markup(Cursor& p) {
  const Cursor lt = p;
  const char16_t c = p[1];
  if (c == u'?') return p += 2, ProcessingInstruction(lt, p);
  // Each further unit is read only after the one before it matched, so the lookahead cannot pass
  // the closing zero.
  if (c == u'!' && p[2] == u'-' && p[3] == u'-') return p += 4, Comment(lt, p);
  // Declarations and CDATA sections are not supported: read like an end tag, they fail.
  if (c == u'!' || c == u'/') return p += 2, EndTag(lt, p);
  if (IsNameStart(c)) return p += 1, StartTag(lt, p);
  Error(7, lt);
  return false;
}

bool XmlParser::ProcessingInstruction(Cursor lt, Cursor& p) {
  const Cursor end = ReadName(p);
  if (end == p) return Error(1, p), false;
  p = end;
  if (!IsBlank(*p)) return Error(5, p), false;
  const char16_t* close = TheStringService().FindString(p, u"?>");
  if (!close) return Error(6, lt), false;
  p = close + 2;
  return true;
}

// XML allows no double hyphen inside a comment, so the first one found must belong to the end; a
// comment holding "a -- b" gives error 10.
bool XmlParser::Comment(Cursor lt, Cursor& p) {
  const char16_t* dashes = TheStringService().FindString(p, u"--");
  if (!dashes) return Error(11, lt), false;
  p = dashes + 2;
  if (*p != u'>') return Error(10, p), false;
  ++p;
  return true;
}

bool XmlParser::StartTag(Cursor lt, Cursor& p) {
  const Cursor name = p;
  p = ReadName(p);
  XmlNode* node = nullptr;
  // Inside a refused element no node is made, yet the tag is still read in full to find its end.
  if (skipDepth_ == 0) {
    XmlNode* parent = stack_.empty() ? nullptr : stack_.back();
    node = tree_->AppendChild(parent, name, nullptr, static_cast<std::int32_t>(p - name), 0);
    // The offset of the '<' lets EndTag point at this tag when the names do not match.
    if (node) tree_->SetUserWord(node, lt - start_);
    else OutOfMemory(name);
  }
  bool empty = false;
  for (;;) {
    p = SkipBlanks(p);
    if (*p == u'>') {
      ++p;
      break;
    }
    if (*p == u'/' && p[1] == u'>') {
      p += 2;
      empty = true;
      break;
    }
    const Cursor attrName = p;
    p = ReadName(p);
    if (p == attrName) return Error(8, p), false;
    const Cursor attrEnd = p;
    p = SkipBlanks(p);
    if (*p != u'=') return Error(10, p), false;
    p = SkipBlanks(p + 1);
    if (!AttributeValue(p)) return false;
    if (!node) continue;
    XmlAttribute* a = tree_->AddAttribute(node, attrName, value_.c_str(), static_cast<std::int32_t>(attrEnd - attrName), -1);
    if (a) tree_->SetAttributeUserWord(a, attrName - start_);
    else OutOfMemory(name);
  }
  // No end tag will follow, so neither the stack nor the skip count may change.
  if (empty) return true;
  // A refused element is read with its whole subtree, and nothing of it is stored.
  if (!node) ++skipDepth_;
  else stack_.push_back(node);
  return true;
}

bool XmlParser::EndTag(Cursor lt, Cursor& p) {
  const Cursor name = p;
  p = ReadName(p);
  if (p == name) return Error(1, p), false;
  const std::int32_t length = static_cast<std::int32_t>(p - name);
  p = SkipBlanks(p);
  if (*p != u'>') return Error(10, p), false;
  ++p;
  // Names are not compared in a skipped subtree; only the depth counts, and at 0 storing resumes.
  if (skipDepth_ > 0) return --skipDepth_, true;
  if (stack_.empty()) return Error(19, lt), false;
  XmlNode* open = stack_.back();
  StringService& s = TheStringService();
  // The name in the text is not terminated, and comparing `length` units alone would let an end
  // tag named a close an element named ab.
  if (s.Length(open->name) != length || s.CompareN(open->name, name, length) != 0) {
    Error(18, lt, open->name);
    Error(20, start_ + open->userWord);
    return false;
  }
  stack_.pop_back();
  return true;
}

bool XmlParser::AttributeValue(Cursor& p) {
  if (*p != u'"' && *p != u'\'') return Error(9, p), false;
  const Cursor open = p;
  const char16_t quote = *p++;
  value_.clear();
  for (;;) {
    const char16_t c = *p;
    if (!c) return Error(11, p), false;
    if (c == quote) {
      ++p;
      return true;
    }
    if (c == u'&') {
      if (Reference(p, value_) == Ref::kEndOfText) return Error(11, p), false;
      continue;
    }
    // A warning: the value keeps the '<'.
    if (c == u'<') doc_->ReportError(-(kXmlErrorBase + 12), nullptr, start_, open, static_cast<int>(c));
    value_ += c;
    ++p;
  }
}

bool XmlParser::TextRun(Cursor& p) {
  if (skipDepth_ > 0) {
    while (*p && *p != u'<') ++p;
    return true;
  }
  if (stack_.empty()) return Error(17, p), false;
  value_.clear();
  while (*p && *p != u'<') {
    if (*p == u'&') {
      // What was gathered is still stored; Parse then meets the end of the text and reports the
      // unclosed element.
      if (Reference(p, value_) == Ref::kEndOfText) break;
      continue;
    }
    value_ += *p++;
  }
  XmlNode* node = tree_->AppendChild(stack_.back(), nullptr, nullptr, 0, 0);
  if (!node || tree_->SetText(node, value_.c_str(), static_cast<std::int32_t>(value_.size())) != err::kOk)
    return OutOfMemory(p), false;
  return true;
}

// Starts at the '&' and moves `p` past at least that, so the callers' loops advance even on kBad.
// Only kGood adds to `out`.
XmlParser::Ref XmlParser::Reference(Cursor& p, std::u16string& out) {
  ++p;  // the '&'
  if (*p == u'#') {
    ++p;
    // Only a small x marks hexadecimal, as XML has it; a capital X is read as a bad decimal digit.
    const int base = *p == u'x' ? 16 : 10;
    if (base == 16) ++p;
    std::uint32_t value = 0;
    std::int32_t digits = 0;
    bool bad = false, lastBad = false;
    for (; *p != u';'; ++p) {
      if (!*p) return Error(11, p), Ref::kEndOfText;
      const int d = DigitValue(*p, base);
      // Markup, quotes and blanks cannot belong to a reference: it ends
      // there, and the character is read again by the caller.
      if (d < 0 && !IsNameChar(*p)) {
        if (!lastBad) Error(14, p);
        return Ref::kBad;
      }
      if (d < 0) {
        // A run of bad characters is reported once: 1zz2 gives one error, 1z2z3 gives two.
        if (!lastBad) Error(14, p);
        bad = lastBad = true;
        continue;
      }
      lastBad = false;
      ++digits;
      // Beyond the last code point the exact value no longer matters.
      value = value > 0x10FFFF ? value : value * base + static_cast<std::uint32_t>(d);
    }
    const Cursor semicolon = p++;
    if (digits == 0) return bad ? Ref::kBad : (Error(14, semicolon), Ref::kBad);
    if (bad) return Ref::kBad;
    if (!IsXmlChar(value)) return Error(14, semicolon), Ref::kBad;
    AppendCode(out, value);
    return Ref::kGood;
  }
  // In "a & b" the '&' is reported and dropped, and reading goes on at the blank, which leaves
  // both blanks in the text.
  if (!IsNameStart(*p)) return Error(13, p), Ref::kBad;
  const Cursor name = p;
  p = ReadName(p);
  if (*p != u';') return Error(13, p), Ref::kBad;
  char16_t key[kEntityNameMax + 1];
  TheStringService().CopyN(key, kEntityNameMax + 1, name, static_cast<std::int32_t>(p - name));
  ++p;
  const char16_t* text = FindEntity(key);
  if (!text) return Error(15, p, static_cast<const char16_t*>(key)), Ref::kBad;
  // The replacement goes straight into the value and is not scanned again, so &lt; gives a '<'
  // that opens no tag.
  out += text;
  return Ref::kGood;
}

void CreateXmlParser(IComponentInfo** out) { *out = NewObject<XmlParser>(); }

}  // namespace qv
