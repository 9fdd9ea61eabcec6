/*
 * Puts the path algebra behind the caller-buffer interface of the path service. A typical method
 * checks its pointers, lets the paths function build the result in a text of its own, and only
 * then copies it out with ToBuffer, so the output buffer may be the input. Outcomes go through
 * RecordError, except for the comparing and matching results, which are returned without being
 * recorded. The service is one static object that enters itself in Services() when constructed and
 * takes itself out when destroyed; MakeAbsolute also depends on the kernel being registered when
 * no base is given.
 */
#include "Core/fs/PathService.h"

#include "Core/fs/PathAlgebra.h"
#include "Core/interfaces/IQvKernel.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/PlatformLayer.h"

namespace qv {

using paths::Text;
using paths::ToBuffer;

namespace {

// Both 0 and -1 ask for a comparison without case; other values make it case-sensitive.
bool CaseSensitive(std::int32_t flag) { return flag != 0 && flag != -1; }

// The first error of two.
ErrorCode First(ErrorCode a, ErrorCode b) { return a != err::kOk ? a : b; }

// Constructed with the program's static objects, so its registration in Services() happens then
// and not at the first use.
PathService g_pathService;

}  // namespace

PathService& ThePathService() { return g_pathService; }

// The reference is taken before the descriptor is handed out and belongs to the caller.
void CreatePathService(IComponentInfo** out) {
  g_pathService.AddRef();
  *out = g_pathService.Descriptor();
}

PathService::PathService() { Services().paths = this; }

PathService::~PathService() {
  // Clears the slot only while it still points here, so another service registered since then
  // stays in place.
  if (Services().paths == this) Services().paths = nullptr;
}

// With a null base the path is resolved against the kernel's current directory. An empty base is
// different: it is used as given and the kernel is not asked.
ErrorCode PathService::MakeAbsolute(char16_t* out, std::int32_t chars, const char16_t* path, const char16_t* base) {
  if (!out || !path) return RecordError(err::kInvalidArg);
  Text baseText;
  if (base) {
    baseText = base;
  } else {
    IQvKernel* kernel = Services().kernel;
    if (!kernel) return RecordError(err::kNotAttached);
    char16_t current[kPathPartChars];
    ErrorCode e = kernel->GetCurrentDir(current, kPathPartChars, false);
    if (e != err::kOk) return RecordError(e);
    baseText = current;
  }
  return RecordError(ToBuffer(out, chars, paths::MakeAbsolute(path, baseText)));
}

// Either output may be left out by a null pointer or a size of zero; negative sizes are refused.
ErrorCode PathService::Split(const char16_t* path, char16_t* nameOut, std::int32_t nameChars, char16_t* dirOut,
                             std::int32_t dirChars) {
  if (!path || nameChars < 0 || dirChars < 0) return RecordError(err::kInvalidArg);
  Text name, dir;
  paths::Split(path, &name, &dir);
  // Both outputs are written even when the first did not fit, and the first error is the one
  // reported. A caller that sees an error may therefore still have one complete part.
  ErrorCode e = err::kOk;
  if (nameOut && nameChars > 0) e = First(e, ToBuffer(nameOut, nameChars, name));
  if (dirOut && dirChars > 0) e = First(e, ToBuffer(dirOut, dirChars, dir));
  return RecordError(e);
}

ErrorCode PathService::SplitProtocol(const char16_t* path, char16_t* pathOut, std::int32_t pathChars,
                                     char16_t* protocolOut, std::int32_t protocolChars) {
  if (!path || pathChars < 0 || protocolChars < 0) return RecordError(err::kInvalidArg);
  Text inner, protocol;
  paths::SplitProtocol(path, &inner, &protocol);
  // As in Split, a protocol buffer that is large enough is filled even if the path was cut.
  ErrorCode e = err::kOk;
  if (pathOut && pathChars > 0) e = First(e, ToBuffer(pathOut, pathChars, inner));
  if (protocolOut && protocolChars > 0) e = First(e, ToBuffer(protocolOut, protocolChars, protocol));
  return RecordError(e);
}

ErrorCode PathService::Compose(char16_t* out, std::int32_t chars, const char16_t* name, const char16_t* path,
                               const char16_t* protocol) {
  if (!out) return RecordError(err::kInvalidArg);
  Text result;
  ErrorCode e = paths::Compose(&result, name, path, protocol);
  if (e != err::kOk) {
    // The failed call may have left the protocol in result, so the caller's buffer is emptied and
    // not given half a path. The outcome of this copy is dropped in favour of the error that
    // caused it.
    ToBuffer(out, chars, Text());
    return RecordError(e);
  }
  return RecordError(ToBuffer(out, chars, result));
}

ErrorCode PathService::ToVfsPath(char16_t* out, std::int32_t chars, const char16_t* nativePath) {
  if (!out || !nativePath) return RecordError(err::kInvalidArg);
  Text converted;
  ErrorCode e = paths::ToVfsPath(nativePath, &converted);
  if (e != err::kOk) {
    // Leaves an empty text for callers that read the buffer without looking at the code.
    ToBuffer(out, chars, Text());
    return RecordError(e);
  }
  return RecordError(ToBuffer(out, chars, converted));
}

// Two equal leading separators mark a path as already virtual, and it is copied without
// normalising. So "//local/x" passes unchanged, while "/home/u" goes through the conversion.
ErrorCode PathService::ToVfsPathIfNative(char16_t* out, std::int32_t chars, const char16_t* path) {
  if (!out || !path) return RecordError(err::kInvalidArg);
  if (paths::IsProtocolForm(path)) return RecordError(ToBuffer(out, chars, path));
  return ToVfsPath(out, chars, path);
}

ErrorCode PathService::ToNativeSeparators(char16_t* out, std::int32_t chars, const char16_t* path) {
  if (!out || !path) return RecordError(err::kInvalidArg);
  Text copy = path;  // out may be path itself
  return RecordError(PlatformLayer::ToNativeSeparators(out, chars, copy.c_str()));
}

ErrorCode PathService::Normalise(char16_t* out, std::int32_t chars, const char16_t* path) {
  if (!out || !path) return RecordError(err::kInvalidArg);
  return RecordError(ToBuffer(out, chars, paths::Normalise(path)));
}

ErrorCode PathService::MakeRelative(char16_t* out, std::int32_t chars, const char16_t* path, const char16_t* base,
                                    std::int32_t caseSensitive) {
  if (!out || !path || !base) return RecordError(err::kInvalidArg);
  // The CaseSensitive here is the flag helper above; it turns the interface's integer into the
  // bool that the algebra takes.
  return RecordError(ToBuffer(out, chars, paths::MakeRelative(path, base, CaseSensitive(caseSensitive))));
}

// Changes only the separators: unlike Normalise it leaves "." and ".." components where they are.
ErrorCode PathService::ToSlashes(char16_t* out, std::int32_t chars, const char16_t* path) {
  if (!out || !path) return RecordError(err::kInvalidArg);
  Text t = path;
  for (auto& c : t)
    if (c == u'\\') c = u'/';
  return RecordError(ToBuffer(out, chars, t));
}

// Works in place: chars is the size of the whole buffer, including the text already in it. If the
// joined path does not fit, the code from ToBuffer says so.
ErrorCode PathService::Append(char16_t* buffer, std::int32_t chars, const char16_t* component) {
  if (!buffer || !component || chars < 1) return RecordError(err::kInvalidArg);
  std::int32_t length = 0;
  while (length < chars && buffer[length]) ++length;
  // The length found is at most chars, so a buffer without a terminator is never read past its
  // end.
  Text t(buffer, static_cast<std::size_t>(length));
  paths::Append(t, component);
  return RecordError(ToBuffer(buffer, chars, t));
}

// Without an output buffer the call still tells whether component n exists and, through
// separators, how many separators stand before it.
ErrorCode PathService::GetComponent(char16_t* out, std::int32_t chars, const char16_t* path, std::int32_t n,
                                    std::int32_t* separators) {
  if (!path) return RecordError(err::kInvalidArg);
  Text comp;
  if (!paths::GetComponent(path, n, &comp, separators)) {
    // A missing component leaves an empty text, whereas *separators keeps its old value.
    if (out && chars > 0) out[0] = 0;
    return RecordError(err::kFileNotFound);
  }
  return RecordError(out && chars > 0 ? ToBuffer(out, chars, comp) : err::kOk);
}

// The result points into the caller's own text, at the separators before component n, and lives
// only as long as that text. For "/home/u" and n = 1 it points at "/u".
const char16_t* PathService::FindComponent(const char16_t* path, std::int32_t n) {
  if (!path) {
    RecordError(err::kInvalidArg);
    return nullptr;
  }
  std::size_t at = 0;
  if (!paths::FindComponent(path, n, &at)) {
    RecordError(err::kFileNotFound);
    return nullptr;
  }
  // The return value has no room for an error code, so success is recorded too and a caller can
  // read the state afterwards.
  RecordError(err::kOk);
  // The offset was found in a copy of path, but the characters are the same, so it holds for the
  // original as well.
  return path + at;
}

ErrorCode PathService::StripExtension(char16_t* out, std::int32_t chars, const char16_t* path) {
  if (!out || !path) return RecordError(err::kInvalidArg);
  return RecordError(ToBuffer(out, chars, paths::StripExtension(path)));
}

ErrorCode PathService::GetExtension(char16_t* out, std::int32_t chars, const char16_t* path) {
  if (!out || !path) return RecordError(err::kInvalidArg);
  return RecordError(ToBuffer(out, chars, paths::GetExtension(path)));
}

// Returns 0 for a match and 1 for none, as the algebra does; -1 is kept for null arguments, so a
// test for zero cannot take them for a match.
std::int32_t PathService::MatchName(const char16_t* path, const char16_t* pattern, std::int32_t caseSensitive) {
  if (!path || !pattern) {
    RecordError(err::kInvalidArg);
    return -1;
  }
  return paths::MatchName(path, pattern, CaseSensitive(caseSensitive));
}

// Answers yes with err::kOk and no with err::kFileNotFound. A single bracket is enough, so a plain
// file name such as "a]" counts as having wildcards.
ErrorCode PathService::HasWildcards(const char16_t* path) {
  if (!path) return RecordError(err::kInvalidArg);
  for (const char16_t* p = path; *p; ++p)
    if (*p == u'?' || *p == u'*' || *p == u'[' || *p == u']') return RecordError(err::kOk);
  return RecordError(err::kFileNotFound);
}

// Leaves exactly one "/" at the end whatever was there: "a", "a//" and "a\" all become "a/". An
// empty path becomes the root "/".
ErrorCode PathService::AddTrailingSlash(char16_t* buffer, std::int32_t chars, const char16_t* path) {
  if (!buffer || !path) return RecordError(err::kInvalidArg);
  Text t = path;
  while (!t.empty() && paths::IsSep(t.back())) t.pop_back();
  t += u'/';
  return RecordError(ToBuffer(buffer, chars, t));
}

ErrorCode PathService::StripTrailingSlashes(char16_t* buffer, std::int32_t chars, const char16_t* path) {
  if (!buffer || !path) return RecordError(err::kInvalidArg);
  // The root "/" keeps its separator: stripped, it would name nothing.
  return RecordError(ToBuffer(buffer, chars, paths::StripTrailingSeps(path)));
}

// A backslash counts as well, and an empty path answers no, which is err::kFileNotFound.
ErrorCode PathService::EndsWithSlash(const char16_t* path) {
  if (!path) return RecordError(err::kInvalidArg);
  return RecordError(paths::EndsWithSep(path) ? err::kOk : err::kFileNotFound);
}

std::int32_t PathService::Compare(const char16_t* a, const char16_t* b, std::int32_t caseSensitive) {
  if (!a || !b) return RecordError(err::kInvalidArg);
  return paths::Compare(a, b, CaseSensitive(caseSensitive));
}

std::int32_t PathService::CompareN(const char16_t* a, const char16_t* b, std::int32_t n,
                                   std::int32_t caseSensitive) {
  if (!a || !b) return RecordError(err::kInvalidArg);
  return paths::CompareN(a, b, n, CaseSensitive(caseSensitive));
}

ErrorCode PathService::CheckAccess(AccessMode have, AccessMode want) {
  return RecordError(paths::CheckAccess(have, want));
}

// Settles a request for writing that may be dropped. With the flag set, *want gains write access
// if have includes it and otherwise goes on without it; the flag itself is removed either way.
ErrorCode PathService::MapAccess(AccessMode have, AccessMode* want) {
  if (!want) return RecordError(err::kInvalidArg);
  // Checked before the flag is resolved, so a firm request for write access is still refused when
  // have lacks it. On refusal *want is unchanged.
  ErrorCode e = CheckAccess(have, *want);
  if (e != err::kOk) return e;
  if (*want & kAccessWriteIfAllowed) {
    *want &= ~kAccessWriteIfAllowed;
    if (have & access::kWrite) *want |= access::kWrite;
  }
  return RecordError(err::kOk);
}

}  // namespace qv
