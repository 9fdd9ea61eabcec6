/*
 * Path texts are handled as runs of separators and names: SkipSeps and SkipName step over them,
 * and FindComponent, NextComponent and Normalise are built on those two steps. Both slash kinds
 * count as separators. MakeAbsolute and MakeRelative take their arguments apart with
 * SplitProtocol, work on the path within the protocol, and put a protocol back with Compose where
 * the result needs one. Comparing, lower-casing and wildcard matching go to the string service
 * when it is registered; without it, comparison and case folding use an ASCII fallback and
 * matching reports no match. Nothing here touches the file system or keeps state between calls.
 */
#include "Core/fs/PathAlgebra.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "Core/interfaces/IStringService.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/BoundedCopy.h"
#include "Core/platform/PlatformLayer.h"

namespace qv::paths {

namespace {

// Size, in char16_t units, of the stack buffer ToVfsPath converts into, so it also bounds the
// length of a converted path.
constexpr std::int32_t kPathWorkLimit = 1600;

std::size_t SkipSeps(const Text& p, std::size_t i) {
  while (i < p.size() && IsSep(p[i])) ++i;
  return i;
}

std::size_t SkipName(const Text& p, std::size_t i) {
  while (i < p.size() && !IsSep(p[i])) ++i;
  return i;
}

std::int32_t Sign(std::int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Folds A to Z only; accented and other non-ASCII letters stay distinct in the fallback
// comparisons.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

Text Lower(const Text& s) {
  IStringService* strings = Services().strings;
  if (!strings) {
    Text r = s;
    for (auto& c : r) c = FoldAscii(c);
    return r;
  }
  // One unit more than the text leaves room for the terminator the service writes; the resize
  // below then drops it, and whatever lies after it, from the result.
  Text r(s.size() + 1, u'\0');
  strings->ToLower(r.data(), static_cast<std::int32_t>(r.size()), s.c_str());
  r.resize(TextLength(r.c_str()));
  return r;
}

// The named components of a path with their index; the empty component of
// a root or a trailing separator names nothing.
struct Component {
  Text name;
  // Counted as FindComponent counts, so MakeRelative can turn an entry of the list back into an
  // offset in the text.
  std::int32_t index;
};

std::vector<Component> Components(const Text& p) {
  std::vector<Component> list;
  Component c;
  std::int32_t seps = 0;
  std::size_t at = 0;
  for (std::int32_t n = 0; NextComponent(p, &at, &c.name, &seps); ++n) {
    c.index = n;
    if (!c.name.empty()) list.push_back(c);
  }
  return list;
}

}  // namespace

// "/home/u" gives the name "u" and the directory "/home". A path that ends in separators has no
// name: "/home/u/" gives the directory "/home/u". The root is not kept in the directory part: "/a"
// gives "a" and an empty directory, and "/" gives two empty texts. Callers that need the root must
// restore it, as Normalise does.
void Split(const Text& path, Text* name, Text* dir) {
  // Both results are cleared before path is read, so neither may be the same object as path.
  name->clear();
  dir->clear();
  if (path.empty()) return;
  std::size_t end = path.size();
  if (IsSep(path[end - 1])) {
    while (end > 0 && IsSep(path[end - 1])) --end;
    *dir = path.substr(0, end);
    return;
  }
  std::size_t last = path.find_last_of(u"/\\");
  if (last == Text::npos) {
    *name = path;
    return;
  }
  // The whole run of separators before the name is dropped, so "a//b" gives the directory "a".
  std::size_t run = last;
  while (run > 0 && IsSep(path[run - 1])) --run;
  *dir = path.substr(0, run);
  *name = path.substr(last + 1);
}

void SplitProtocol(const Text& path, Text* inner, Text* protocol) {
  inner->clear();
  protocol->clear();
  if (path.empty()) return;
  // The protocol word is cut off before normalising, so a ".." cannot climb over it:
  // "//local/../x" gives the protocol "local" and the inner path "/x".
  if (IsProtocolForm(path)) {
    std::size_t start = SkipSeps(path, 0);
    std::size_t end = SkipName(path, start);
    *protocol = path.substr(start, end - start);
    *inner = Normalise(path.substr(end));
  } else {
    *inner = Normalise(path);
  }
}

// Joins the parts with single separators between them, dropping the leading ones a part brings
// along. The protocol "local", path "home" and name "x" give "//local/home/x". The result is not
// normalised, so "." and ".." pass through.
ErrorCode Compose(Text* out, const char16_t* name, const char16_t* path, const char16_t* protocol) {
  out->clear();
  const bool hasProtocol = protocol && *protocol;
  const bool hasPath = path && *path;
  const bool hasName = name && *name;
  if (hasProtocol) {
    Text word(protocol);
    *out = u"//" + word.substr(SkipSeps(word, 0));
    // A name needs a path to stand in once a protocol is given. The protocol is already in *out at
    // this point, so a caller must not use the text after an error.
    if (!hasPath && hasName) return err::kInvalidArg;
  }
  if (hasPath) {
    Text p(path);
    if (IsSep(p[0])) {
      *out += u'/';
      // Here a null protocol differs from an empty one. With null, "//local/x" keeps both leading
      // separators and so its protocol form; with an empty text it becomes "/local/x".
      if (!protocol && IsProtocolForm(p)) *out += u'/';
      *out += p.substr(SkipSeps(p, 0));
    } else {
      // A relative path would otherwise run into the protocol word, "//local" and "x" giving
      // "//localx".
      if (hasProtocol) *out += u'/';
      *out += p;
    }
  }
  if (hasName) {
    Text n(name);
    // A path that already ends in a separator (the root "/") needs no other.
    if (hasPath && !EndsWithSep(*out)) *out += u'/';
    *out += n.substr(SkipSeps(n, 0));
  }
  return err::kOk;
}

namespace {
// Only "." and ".." components and backslashes are ever changed: a path
// without them is its own normal form.
bool AlreadyNormal(const Text& path) {
  const std::size_t n = path.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t c = path[i];
    if (c == u'\\') return false;
    // A dot matters only at the start of a component, so "a.b" is passed over here. The test below
    // then lets ".hidden" and "..." through, because neither ends right after one or two dots.
    if (c != u'.' || (i > 0 && path[i - 1] != u'/')) continue;
    const std::size_t after = i + 1 < n && path[i + 1] == u'.' ? i + 2 : i + 1;
    if (after == n || path[after] == u'/') return false;
  }
  return true;
}
}  // namespace

// Builds the result component by component, cutting the last one off again for a ".." that has
// something to remove. Separators come out as "/", but the length of a run between names is kept:
// "a//b\c" becomes "a//b/c". A trailing separator survives as a last, empty component.
Text Normalise(const Text& path) {
  if (AlreadyNormal(path)) return path;
  const bool absolute = !path.empty() && IsSep(path[0]);
  const bool twoSeps = IsProtocolForm(path);
  Text result;
  result.reserve(path.size());
  // How many components at the end of result a ".." may take back. A ".." that had to be kept in a
  // relative path is not counted, so "../../a/.." loses only the "a" and ends as "../..".
  std::int32_t removable = 0;
  bool leadingDot = false;
  // A ".." that climbed to the root leaves its separator in place.
  bool atRoot = false;
  // The components as NextComponent gives them, viewed in place.
  std::size_t at = path.empty() ? Text::npos : 0;
  for (std::int32_t n = 0; at != Text::npos; ++n) {
    const std::size_t start = SkipSeps(path, at);
    const std::size_t end = SkipName(path, start);
    const std::size_t seps = start - at;
    at = end < path.size() ? end : Text::npos;
    const std::u16string_view comp(path.data() + start, end - start);
    if (comp == u".") {
      if (n == 0) leadingDot = true;
      continue;
    }
    const bool up = comp == u"..";
    if (up && removable > 0) {
      Text name, dir;
      Split(result, &name, &dir);
      result = std::move(dir);
      // Split gives an empty directory once the last component under the root is gone, so the root
      // is put back. In "/a/../b" the result is "/" at this point, and atRoot keeps "b" from
      // adding a second separator.
      if (result.empty() && absolute) {
        result = twoSeps ? u"//" : u"/";
        atRoot = true;
      }
      --removable;
      continue;
    }
    // Nothing above the root to climb to.
    if (up && absolute) continue;
    if (!(n == 1 && leadingDot) && !atRoot) result.append(seps, u'/');
    atRoot = false;
    result += comp;
    if (!up) ++removable;
  }
  for (auto& c : result)
    if (c == u'\\') c = u'/';
  if (result.empty() && absolute) return twoSeps ? u"//" : u"/";
  // In a relative path such as "a/../b" the removed "a" leaves nothing before the separator of
  // "b". Without this the result would be the absolute "/b" in place of "b".
  if (!absolute && !result.empty() && IsSep(result[0])) result.erase(0, 1);
  return result;
}

// A path in protocol form replaces the base entirely, one with a leading separator keeps only the
// protocol of the base, and a relative one is appended. Against "//local/home/u", "/etc" gives
// "//local/etc" and "../x" gives "//local/home/x". An empty path gives the base itself,
// normalised.
Text MakeAbsolute(const Text& path, const Text& base) {
  Text pathInner, pathProtocol, baseInner, baseProtocol;
  SplitProtocol(path, &pathInner, &pathProtocol);
  SplitProtocol(base, &baseInner, &baseProtocol);
  Text inner = baseInner, protocol = baseProtocol;
  bool protocolForm = IsProtocolForm(base);
  if (IsProtocolForm(path)) {
    inner = pathInner;
    protocol = pathProtocol;
    protocolForm = true;
  } else if (!path.empty() && IsSep(path[0])) {
    inner = pathInner;
  } else if (!path.empty()) {
    Append(inner, pathInner);
  }
  Text out;
  if (protocolForm && protocol.empty()) {
    // Below the root "//" the first component is a protocol word.
    out = u"//" + inner.substr(SkipSeps(inner, 0));
  } else {
    // The protocol is passed as a non-null text even when empty, which makes Compose reduce the
    // leading separators to one.
    Compose(&out, nullptr, inner.c_str(), protocol.c_str());
  }
  // A ".." at the start of a relative path can only be resolved now that the base stands before
  // it.
  return Normalise(out);
}

// An empty result means that path and base are the same. Otherwise the result is relative only
// when one inner path begins with the whole text of the other, or when a relative path is first
// joined to the base; other paths come back without steps up.
Text MakeRelative(const Text& path, const Text& base, bool caseSensitive) {
  if (path.empty()) return Text();
  Text normal = Normalise(path);
  // This also takes names like ".git"; joined to the base and made relative again, they come out
  // unchanged.
  if (!normal.empty() && normal[0] == u'.') {
    Text joined = base;
    Append(joined, normal);
    joined = Normalise(joined);
    if (joined.empty()) return u"/";
    // A relative base cannot make it absolute: stop here.
    if (joined[0] == u'.') return joined;
    return MakeRelative(joined, base, caseSensitive);
  }
  Text pathInner, pathProtocol, baseInner, baseProtocol;
  SplitProtocol(normal, &pathInner, &pathProtocol);
  SplitProtocol(base, &baseInner, &baseProtocol);
  // Protocol words compare without case whatever caseSensitive says. No relative path leads from
  // one protocol to another, so the full path is returned.
  if (Compare(pathProtocol.c_str(), baseProtocol.c_str(), false) != 0) {
    Text out;
    if (IsProtocolForm(normal) && pathProtocol.empty()) return normal;
    Compose(&out, nullptr, pathInner.c_str(), pathProtocol.c_str());
    return out;
  }
  const std::size_t n = std::min(pathInner.size(), baseInner.size());
  // Only the shorter length is compared, and a difference there ends the search: "/home/u/x"
  // against "/home/v" stays as it is and does not become "../u/x".
  if (CompareN(pathInner.c_str(), baseInner.c_str(), static_cast<std::int32_t>(n), caseSensitive) != 0)
    return pathInner;
  Text p = StripTrailingSeps(pathInner);
  Text b = StripTrailingSeps(baseInner);
  if (SameName(p, b, caseSensitive)) return Text();
  // The match above may have ended inside a name, so whole components decide. "/home/user" against
  // "/home/u" agrees in seven characters but shares only "home", which gives "../user".
  auto pc = Components(p);
  auto bc = Components(b);
  std::size_t common = 0;
  while (common < pc.size() && common < bc.size() && SameName(pc[common].name, bc[common].name, caseSensitive))
    ++common;
  Text out;
  for (std::size_t i = common; i < bc.size(); ++i) out += u"../";
  // When every component of path is shared, nothing follows the steps up: "/home/u" against
  // "/home/u/a/b" gives "../..".
  std::size_t restAt = p.size();
  if (common < pc.size()) FindComponent(p, pc[common].index, &restAt);
  out += p.substr(SkipSeps(p, restAt));
  return StripTrailingSeps(out);
}

// Adds a separator of the kind the buffer used last, so "a\b" and "c" give "a\b\c". An empty
// buffer gets none, which keeps a relative component relative. The component's own leading
// separators are not removed.
void Append(Text& buffer, const Text& component) {
  if (!buffer.empty() && !IsSep(buffer.back())) {
    std::size_t last = buffer.find_last_of(u"/\\");
    buffer += last == Text::npos ? u'/' : buffer[last];
  }
  buffer += component;
}

bool FindComponent(const Text& path, std::int32_t n, std::size_t* at) {
  if (path.empty() || n < 0) return false;
  std::size_t i = 0;
  for (std::int32_t k = 0; k < n; ++k) {
    i = SkipName(path, SkipSeps(path, i));
    // The text ended with the previous name. A trailing separator still counts as the start of an
    // empty component: in "/home/", component 1 begins at offset 5.
    if (i >= path.size()) return false;
  }
  *at = i;
  return true;
}

// *at moves to the separators after the name, or to npos when the name ended the text, which makes
// the next call return false. Walking "/home/" gives "home" and then one empty component.
bool NextComponent(const Text& path, std::size_t* at, Text* component, std::int32_t* separators) {
  if (path.empty() || *at == Text::npos) return false;
  const std::size_t start = SkipSeps(path, *at);
  const std::size_t end = SkipName(path, start);
  if (separators) *separators = static_cast<std::int32_t>(start - *at);
  if (component) component->assign(path, start, end - start);
  *at = end < path.size() ? end : Text::npos;
  return true;
}

bool GetComponent(const Text& path, std::int32_t n, Text* component, std::int32_t* separators) {
  std::size_t at = 0;
  if (!FindComponent(path, n, &at)) return false;
  std::size_t start = SkipSeps(path, at);
  if (separators) *separators = static_cast<std::int32_t>(start - at);
  if (component) *component = path.substr(start, SkipName(path, start) - start);
  return true;
}

namespace {
// Offset of the dot of the extension, or npos.
std::size_t ExtensionDot(const Text& path) {
  if (path.empty()) return Text::npos;
  // The scan backwards ends at a separator, so the dot in "dir.d/file" is no extension. A dot at
  // the very start counts: ".profile" has the extension "profile" and is empty once stripped.
  std::size_t i = path.size() - 1;
  while (i > 0 && path[i] != u'.' && !IsSep(path[i])) --i;
  return path[i] == u'.' ? i : Text::npos;
}
}  // namespace

Text StripExtension(const Text& path) {
  std::size_t dot = ExtensionDot(path);
  return dot == Text::npos ? path : path.substr(0, dot);
}

Text GetExtension(const Text& path) {
  std::size_t dot = ExtensionDot(path);
  return dot == Text::npos ? Text() : path.substr(dot + 1);
}

Text StripTrailingSeps(const Text& path) {
  std::size_t end = path.size();
  // The scan stops at the first character: "/" stays "/".
  while (end > 1 && IsSep(path[end - 1])) --end;
  return path.substr(0, end);
}

std::int32_t Compare(const char16_t* a, const char16_t* b, bool caseSensitive) {
  IStringService* strings = Services().strings;
  if (strings) return Sign(caseSensitive ? strings->Compare(a, b) : strings->CompareNoCase(a, b));
  for (;; ++a, ++b) {
    char16_t x = caseSensitive ? *a : FoldAscii(*a), y = caseSensitive ? *b : FoldAscii(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

// The fallback stops at a common terminator as well as after n characters, so n may exceed the
// length of both texts.
std::int32_t CompareN(const char16_t* a, const char16_t* b, std::int32_t n, bool caseSensitive) {
  IStringService* strings = Services().strings;
  if (strings)
    return Sign(caseSensitive ? strings->CompareN(a, b, n) : strings->CompareNNoCase(a, b, n, nullptr));
  for (std::int32_t i = 0; i < n; ++i, ++a, ++b) {
    char16_t x = caseSensitive ? *a : FoldAscii(*a), y = caseSensitive ? *b : FoldAscii(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
  return 0;
}

// Matches the last name only, so directories in path play no part and a path with a trailing
// separator is matched as an empty name.
std::int32_t MatchName(const Text& path, const Text& pattern, bool caseSensitive) {
  Text name, dir;
  Split(path, &name, &dir);
  IStringService* strings = Services().strings;
  if (!strings) return 1;
  if (caseSensitive) return strings->WildcardMatch(name.c_str(), pattern.c_str()) == 0 ? 0 : 1;
  // Both sides are lowered so that the one matcher serves both modes.
  return strings->WildcardMatch(Lower(name).c_str(), Lower(pattern).c_str()) == 0 ? 0 : 1;
}

ErrorCode ToVfsPath(const Text& native, Text* out) {
  char16_t buffer[kPathWorkLimit];
  ErrorCode e = PlatformLayer::NativeToFrameworkPath(buffer, kPathWorkLimit, native.c_str());
  // A native path without a framework form is not an error here: the caller gets its own text
  // back. On other errors *out is left as it was.
  if (e == err::kNoFrameworkForm) {
    *out = native;
    return err::kOk;
  }
  if (e == err::kOk) *out = buffer;
  return e;
}

ErrorCode CheckAccess(std::uint32_t have, std::uint32_t want) {
  constexpr std::uint32_t kRead = 1, kWrite = 2, kThird = 4;
  // Bit 4 asked for alone is granted by either bit 1 or bit 4 in have; asked for together with bit
  // 1, it adds no demand of its own. So have 1 grants want 4, while have 2 does not. Bits other
  // than these three are not checked, and want 0 is granted.
  const bool ok = (!(want & kWrite) || (have & kWrite)) && (!(want & kRead) || (have & kRead)) &&
                  (!(want & kThird) || (want & kRead) || (have & (kRead | kThird)));
  return ok ? err::kOk : err::kAccessDenied;
}

ErrorCode ToBuffer(char16_t* out, std::int32_t chars, const Text& text) {
  return BoundedCopy(out, chars, text.c_str());
}

}  // namespace qv::paths
