// The path algebra of the framework: virtual paths use "/" (a "\" is accepted
// everywhere); "//word" starts a protocol, "//" alone is the root above the
// protocols. Native POSIX paths map as /a/b <-> //local/a/b.
#pragma once

#include <cstdint>

#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/IStreams.h"
#include "Core/interfaces/QvTypes.h"

namespace qv {

constexpr ClassId kIidPathService = 0x5c94caa6589048fbULL;
constexpr ClassId kClsidPathService = kIidPathService;

// Working sizes: whole paths, the path part and the protocol word of a split
// path, and what callers use for a name and a directory.
constexpr std::int32_t kPathWorkChars = 1600;
constexpr std::int32_t kPathPartChars = 1024;
constexpr std::int32_t kProtocolChars = 64;
constexpr std::int32_t kNameChars = 512;
constexpr std::int32_t kDirChars = 1024;

// In a requested AccessMode: also ask for write when the holder may write.
constexpr AccessMode kAccessWriteIfAllowed = 0x10000;

// Every operation that produces a path terminates its output and reports a
// result that does not fit with err::kBufferTooSmall (the text is cut and
// terminated). Null required arguments give err::kInvalidArg. An output may
// be the same buffer as an input.
// caseSensitive arguments: 0 or -1 compare without regard to case, any other
// value exactly.
struct IPathService : IQvObject {
  static constexpr ClassId kIid = kIidPathService;
  // path against base; a null base is the kernel's current directory.
  virtual ErrorCode MakeAbsolute(char16_t* out, std::int32_t chars, const char16_t* path,
                                 const char16_t* base) = 0;
  // Either output may be null.
  virtual ErrorCode Split(const char16_t* path, char16_t* nameOut, std::int32_t nameChars, char16_t* dirOut,
                          std::int32_t dirChars) = 0;
  virtual ErrorCode SplitProtocol(const char16_t* path, char16_t* pathOut, std::int32_t pathChars,
                                  char16_t* protocolOut, std::int32_t protocolChars) = 0;
  // Each part may be null or empty.
  virtual ErrorCode Compose(char16_t* out, std::int32_t chars, const char16_t* name, const char16_t* path,
                            const char16_t* protocol) = 0;
  // A native absolute path becomes //local/...; any other text is copied.
  virtual ErrorCode ToVfsPath(char16_t* out, std::int32_t chars, const char16_t* nativePath) = 0;
  // A path already in protocol form is copied; anything else goes through ToVfsPath.
  virtual ErrorCode ToVfsPathIfNative(char16_t* out, std::int32_t chars, const char16_t* path) = 0;
  virtual ErrorCode ToNativeSeparators(char16_t* out, std::int32_t chars, const char16_t* path) = 0;
  // Drops ".", lets ".." remove the component before it; a ".." at the root
  // is dropped.
  virtual ErrorCode Normalise(char16_t* out, std::int32_t chars, const char16_t* path) = 0;
  virtual ErrorCode MakeRelative(char16_t* out, std::int32_t chars, const char16_t* path,
                                 const char16_t* base, std::int32_t caseSensitive) = 0;
  virtual ErrorCode ToSlashes(char16_t* out, std::int32_t chars, const char16_t* path) = 0;
  // Appends component, reusing the separator already present in buffer.
  virtual ErrorCode Append(char16_t* buffer, std::int32_t chars, const char16_t* component) = 0;
  // out may be null; separators (optional) receives the separators before
  // component n. err::kFileNotFound when there is no component n.
  virtual ErrorCode GetComponent(char16_t* out, std::int32_t chars, const char16_t* path, std::int32_t n,
                                 std::int32_t* separators) = 0;
  // Where the separators before component n begin; null when there is none.
  virtual const char16_t* FindComponent(const char16_t* path, std::int32_t n) = 0;
  virtual ErrorCode StripExtension(char16_t* out, std::int32_t chars, const char16_t* path) = 0;
  // The extension without its dot, or "".
  virtual ErrorCode GetExtension(char16_t* out, std::int32_t chars, const char16_t* path) = 0;
  // The name part of path against a wildcard pattern: 0 match, 1 none, -1 bad argument.
  virtual std::int32_t MatchName(const char16_t* path, const char16_t* pattern, std::int32_t caseSensitive) = 0;
  // 0 when path holds "?", "*", "[" or "]", else err::kFileNotFound.
  virtual ErrorCode HasWildcards(const char16_t* path) = 0;
  virtual ErrorCode AddTrailingSlash(char16_t* buffer, std::int32_t chars, const char16_t* path) = 0;
  virtual ErrorCode StripTrailingSlashes(char16_t* buffer, std::int32_t chars, const char16_t* path) = 0;
  // 0 when the last character is a separator, else err::kFileNotFound.
  virtual ErrorCode EndsWithSlash(const char16_t* path) = 0;
  // -1, 0 or 1; err::kInvalidArg as the value for a null text.
  virtual std::int32_t Compare(const char16_t* a, const char16_t* b, std::int32_t caseSensitive) = 0;
  virtual std::int32_t CompareN(const char16_t* a, const char16_t* b, std::int32_t n,
                                std::int32_t caseSensitive) = 0;
  // 0 when have grants want, else err::kAccessDenied.
  virtual ErrorCode CheckAccess(AccessMode have, AccessMode want) = 0;
  // Checks, then resolves kAccessWriteIfAllowed in *want.
  virtual ErrorCode MapAccess(AccessMode have, AccessMode* want) = 0;
};

}  // namespace qv
