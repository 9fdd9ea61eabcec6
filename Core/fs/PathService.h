// The process-wide path service. It is a static object of the core module;
// constructing it publishes it in the service pointers.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IPathService.h"
#include "Core/interfaces/IQvServer.h"
#include "Core/interfaces/IQvService.h"

namespace qv {

// The class declares no data members, so it holds no current directory between calls; a base comes
// in as an argument, as in MakeAbsolute. ZmkFileSubsystem reaches this object through
// Services().paths and reports err::kCoreObject when that pointer is null.
class PathService : public QvObject<PathService, Module::Core, IPathService, IQvService> {
 public:
  static constexpr ComponentDescription kDescription{kClsidPathService};
  PathService();
  ~PathService();

  // The path service needs nothing started or stopped in either phase.
  ErrorCode Start(std::int32_t) override { return err::kOk; }
  ErrorCode Stop(std::int32_t) override { return err::kOk; }

  ErrorCode MakeAbsolute(char16_t* out, std::int32_t chars, const char16_t* path, const char16_t* base) override;
  // Both outputs carry their own capacity, counted in char16_t units and not in bytes.
  // ZmkFileSubsystem checks the name part as one entry name and walks the directory part with
  // GetComponent, so the two methods have to agree on what separates components.
  ErrorCode Split(const char16_t* path, char16_t* nameOut, std::int32_t nameChars, char16_t* dirOut,
                  std::int32_t dirChars) override;
  ErrorCode SplitProtocol(const char16_t* path, char16_t* pathOut, std::int32_t pathChars, char16_t* protocolOut,
                          std::int32_t protocolChars) override;
  ErrorCode Compose(char16_t* out, std::int32_t chars, const char16_t* name, const char16_t* path,
                    const char16_t* protocol) override;
  ErrorCode ToVfsPath(char16_t* out, std::int32_t chars, const char16_t* nativePath) override;
  ErrorCode ToVfsPathIfNative(char16_t* out, std::int32_t chars, const char16_t* path) override;
  ErrorCode ToNativeSeparators(char16_t* out, std::int32_t chars, const char16_t* path) override;
  ErrorCode Normalise(char16_t* out, std::int32_t chars, const char16_t* path) override;
  ErrorCode MakeRelative(char16_t* out, std::int32_t chars, const char16_t* path, const char16_t* base,
                         std::int32_t caseSensitive) override;
  ErrorCode ToSlashes(char16_t* out, std::int32_t chars, const char16_t* path) override;
  // There is no separate source path here: buffer is both the path to extend and the place of the
  // result, so it must hold a terminated string before the call.
  ErrorCode Append(char16_t* buffer, std::int32_t chars, const char16_t* component) override;
  // Callers count n up from 0 and stop at the first result that is not err::kOk.
  // ZmkFileSubsystem::ResolveDir depends on that to end its loop; it also skips empty components
  // and passes null for separators.
  ErrorCode GetComponent(char16_t* out, std::int32_t chars, const char16_t* path, std::int32_t n,
                         std::int32_t* separators) override;
  const char16_t* FindComponent(const char16_t* path, std::int32_t n) override;
  ErrorCode StripExtension(char16_t* out, std::int32_t chars, const char16_t* path) override;
  ErrorCode GetExtension(char16_t* out, std::int32_t chars, const char16_t* path) override;
  std::int32_t MatchName(const char16_t* path, const char16_t* pattern, std::int32_t caseSensitive) override;
  ErrorCode HasWildcards(const char16_t* path) override;
  ErrorCode AddTrailingSlash(char16_t* buffer, std::int32_t chars, const char16_t* path) override;
  ErrorCode StripTrailingSlashes(char16_t* buffer, std::int32_t chars, const char16_t* path) override;
  ErrorCode EndsWithSlash(const char16_t* path) override;
  std::int32_t Compare(const char16_t* a, const char16_t* b, std::int32_t caseSensitive) override;
  std::int32_t CompareN(const char16_t* a, const char16_t* b, std::int32_t n, std::int32_t caseSensitive) override;
  ErrorCode CheckAccess(AccessMode have, AccessMode want) override;
  ErrorCode MapAccess(AccessMode have, AccessMode* want) override;
};

// The process's path service, and its create function (one more reference).
PathService& ThePathService();
void CreatePathService(IComponentInfo** out);

}  // namespace qv
