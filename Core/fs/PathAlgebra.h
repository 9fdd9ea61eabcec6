// The path algebra behind IPathService, on growable texts, for the code of
// this folder. IPathService adds the caller buffers and argument checks.
#pragma once

#include <string>

#include "Core/interfaces/QvTypes.h"

namespace qv::paths {

using Text = std::u16string;

inline bool IsSep(char16_t c) { return c == u'/' || c == u'\\'; }
// Two equal leading separators start a protocol word.
inline bool IsProtocolForm(const Text& p) { return p.size() >= 2 && IsSep(p[0]) && p[1] == p[0]; }
inline bool EndsWithSep(const Text& p) { return !p.empty() && IsSep(p.back()); }

// The directory part and the last name.
void Split(const Text& path, Text* name, Text* dir);
// The protocol word and the normalised path within it.
void SplitProtocol(const Text& path, Text* inner, Text* protocol);
// Null and empty parts differ for protocol (see IPathService::Compose).
ErrorCode Compose(Text* out, const char16_t* name, const char16_t* path, const char16_t* protocol);
Text Normalise(const Text& path);
// path against an absolute base (both framework texts).
Text MakeAbsolute(const Text& path, const Text& base);
Text MakeRelative(const Text& path, const Text& base, bool caseSensitive);
void Append(Text& buffer, const Text& component);
// Offset where the separators before component n begin; false when none.
bool FindComponent(const Text& path, std::int32_t n, std::size_t* at);
bool GetComponent(const Text& path, std::int32_t n, Text* component, std::int32_t* separators);
// The components in order, as GetComponent gives them for n = 0, 1, ...:
// start with *at = 0; false when there is none left.
bool NextComponent(const Text& path, std::size_t* at, Text* component, std::int32_t* separators);
Text StripExtension(const Text& path);
Text GetExtension(const Text& path);
Text StripTrailingSeps(const Text& path);
// -1, 0 or 1.
std::int32_t Compare(const char16_t* a, const char16_t* b, bool caseSensitive);
std::int32_t CompareN(const char16_t* a, const char16_t* b, std::int32_t n, bool caseSensitive);
inline bool SameName(const Text& a, const Text& b, bool caseSensitive) {
  return Compare(a.c_str(), b.c_str(), caseSensitive) == 0;
}
// 0 on a match, 1 otherwise.
std::int32_t MatchName(const Text& path, const Text& pattern, bool caseSensitive);

// A native absolute path as //local/...; other text is kept as it is.
ErrorCode ToVfsPath(const Text& native, Text* out);

// 0 when have grants want, else err::kAccessDenied.
ErrorCode CheckAccess(std::uint32_t have, std::uint32_t want);

// Copies a result into a caller buffer: err::kBufferTooSmall when it is cut.
ErrorCode ToBuffer(char16_t* out, std::int32_t chars, const Text& text);

}  // namespace qv::paths
