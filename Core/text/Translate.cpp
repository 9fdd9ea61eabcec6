// Language keys: "%@key" in formats and "@key" as a whole text stand for the
// key's text in the current language, or the key itself when none has it.
#include "Core/base/CoreObjects.h"
#include "Core/base/KernelHooks.h"
#include "Core/base/QvObject.h"
#include "Core/interfaces/ILanguageManager.h"
#include "Core/text/StringPrimitives.h"
#include "Core/text/StringService.h"

namespace qv {

void StringService::BindLanguage(ILanguageManager* language) {
  if (language) language->AddRef();
  if (language_) language_->Release();
  language_ = language;
}

// Creation failures leave the service unbound and are not reported.
void StringService::StartLanguage() {
  QvPtr<IComponentInfo> info;
  CreateCoreObject(kClsLanguageManager, info.Out());
  BindLanguage(QueryAs<ILanguageManager>(info.Get()).Get());
}

const char16_t* StringService::LookupKey(const char16_t* key) {
  return language_ ? language_->Lookup(key, nullptr) : key;
}

const char16_t* StringService::Translate(const char16_t* key) {
  if (!key) {
    RecordError(err::kInvalidArg);
    return nullptr;
  }
  return LookupKey(key);
}

char16_t* StringService::TranslateTo(const char16_t* key, char16_t* dst, std::int32_t dstChars) {
  if (!key) {
    RecordError(err::kInvalidArg);
    return nullptr;
  }
  const char16_t* text = LookupKey(key);
  // The thread's error slot holds error codes, never a length.
  if (!dst) return nullptr;
  if (strprim::Copy(dst, dstChars, text) != err::kOk) return nullptr;
  RecordError(err::kOk);
  return dst;
}

const char16_t* StringService::ResolveText(const char16_t* s) {
  if (!s) {
    RecordError(err::kInvalidArg);
    return nullptr;
  }
  if (s[0] == u'@') return Translate(s + 1);
  RecordError(err::kOk);
  return s;
}

char16_t* StringService::ResolveTextTo(const char16_t* s, char16_t* dst, std::int32_t dstChars) {
  if (!s) {
    RecordError(err::kInvalidArg);
    return nullptr;
  }
  if (s[0] == u'@') return TranslateTo(s + 1, dst, dstChars);
  if (!dst || strprim::Copy(dst, dstChars, s) != err::kOk) return nullptr;
  return dst;
}

}  // namespace qv
