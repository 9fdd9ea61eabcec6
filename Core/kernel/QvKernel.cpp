/*
 * Answers the kernel's simple queries and runs the program's applications. Platform queries read
 * one record, which start-up fills through Platform(), and record success as they go. The texts of
 * the run live in a string table: KeepTexts stores them and keeps the handles, and Text turns a
 * handle back into characters. RunApplication relies on the class registry to find and create
 * applications, and publishes the current one in runningApp_, which path and resource lookups
 * read.
 */
#include "Core/kernel/QvKernel.h"

#include "Core/interfaces/IConfigCache.h"
#include "Core/platform/BoundedCopy.h"
#include "Core/text/StringTable.h"

namespace qv {

QvKernel::QvKernel() { platform_.version = kVersion100; }

void* QvKernel::FindInterface(ClassId iid) {
  if (iid == kIidKernel) return static_cast<IQvKernel*>(this);
  if (iid == kIidCommandLineProvider) return static_cast<ICommandLineProvider*>(this);
  return nullptr;
}

// Has to list the same ids as FindInterface, or the two would disagree about what the kernel
// answers.
bool QvKernel::SupportsInterface(ClassId iid) const {
  return iid == kIidKernel || iid == kIidCommandLineProvider;
}

std::uint32_t QvKernel::GetState() {
  RecordError(err::kOk);
  return registering_ >= 0 ? kStateRegistering : 0;
}

ClassId QvKernel::GetPlatformId(std::int32_t* osKind) {
  if (osKind) *osKind = platform_.osKind;
  RecordError(err::kOk);
  return platform_.platformId;
}

std::uint32_t QvKernel::GetPlatformFlags() {
  RecordError(err::kOk);
  return platform_.platformFlags;
}

ErrorCode QvKernel::GetOsName(char16_t* buf, std::int32_t chars) {
  return RecordError(BoundedCopy(buf, chars, platform_.osName));
}

ErrorCode QvKernel::GetOsId(char16_t* buf, std::int32_t chars) {
  return RecordError(BoundedCopy(buf, chars, platform_.osId));
}

ClassId QvKernel::GetCpuInfo(std::int32_t* capabilities) {
  if (capabilities) *capabilities = static_cast<std::int32_t>(platform_.cpuCaps);
  RecordError(err::kOk);
  return platform_.machineId;
}

std::uint32_t QvKernel::GetEndianFlags() {
  RecordError(err::kOk);
  return platform_.endianFlags;
}

ErrorCode QvKernel::GetCpuName(char16_t* buf, std::int32_t chars) {
  return RecordError(BoundedCopy(buf, chars, platform_.cpuName));
}

ErrorCode QvKernel::GetCpuId(char16_t* buf, std::int32_t chars) {
  return RecordError(BoundedCopy(buf, chars, platform_.cpuId));
}

// The table is made on the first call and emptied on later ones, which ends the old handles; that
// is why all six texts are added again. If no table can be made, the handles stay at -1 and Text
// answers empty strings.
void QvKernel::KeepTexts(const KernelTexts& texts) {
  if (!strings_) {
    IComponentInfo* table = nullptr;
    CreateStringTable(&table);
    if (table) {
      // The query takes a reference of its own, so the one from CreateStringTable can go.
      table->QueryInterface(kIidStringTable, reinterpret_cast<void**>(&strings_));
      table->Release();
    }
    if (!strings_) return;
  }
  strings_->Clear();
  texts_.appName = strings_->Add(texts.appName.c_str());
  texts_.appDescription = strings_->Add(texts.appDescription.c_str());
  texts_.commandLine = strings_->Add(texts.commandLine.c_str());
  texts_.appDirNative = strings_->Add(texts.appDirNative.c_str());
  texts_.appDirFramework = strings_->Add(texts.appDirFramework.c_str());
  texts_.currentDirFramework = strings_->Add(texts.currentDirFramework.c_str());
}

// Never returns null, whether the table is missing, the handle is negative or the table does not
// know it.
const char16_t* QvKernel::Text(std::int32_t handle) const {
  const char16_t* text = strings_ && handle >= 0 ? strings_->Get(handle) : nullptr;
  return text ? text : u"";
}

const char16_t* QvKernel::GetCommandLine(const char16_t** out) {
  const char16_t* text = Text(texts_.commandLine);
  if (out) *out = text;
  return text;
}

ErrorCode QvKernel::GetConfig(ClassId, IConfigCache** out) {
  if (!out) return RecordError(err::kInvalidArg);
  // The configuration cache exists only in a started kernel.
  *out = config_;
  if (!config_) return RecordError(err::kNotOpen);
  // The caller gets a reference of its own to release.
  config_->AddRef();
  return RecordError(err::kOk);
}

ErrorCode QvKernel::FlushConfig() {
  // Only a started kernel has a configuration cache to flush.
  if (!config_) return RecordError(err::kNotOpen);
  return RecordError(config_->Flush());
}

// Asking is not free of effects: CountBusyServers unloads the idle module servers it meets. A
// reference to the kernel beyond the first also counts as busy.
ErrorCode QvKernel::CanShutdown() {
  const std::int32_t busy = CountBusyServers();
  if (busy != 0 || RefCount() > 1) return RecordError(err::kBusy);
  return RecordError(err::kOk);
}

std::int32_t QvKernel::RunApplication() {
  struct Candidate {
    ClassId classId;
    IQvApplication* app;
    AppRunFlags flags;
  };
  constexpr int kMaxCandidates = 64;
  Candidate candidates[kMaxCandidates];
  int count = 0;
  // A skipped application advances the index but not the count, so it takes up none of the 64
  // places. One that could not be created is kept with a null pointer and passed over below.
  for (std::int32_t index = 0; count < kMaxCandidates; ++index) {
    const ClassId classId = EnumClasses(kCategoryApplication, index);
    if (!classId) break;
    IQvApplication* app = nullptr;
    CreateInstance(reinterpret_cast<void**>(&app), classId, kIidApplication);
    AppRunFlags flags = 0;
    if (app) {
      flags = app->GetRunFlags();
      if (flags & apprun::kSkip) {
        app->Release();
        continue;
      }
    }
    candidates[count++] = {classId, app, flags};
  }

  std::int32_t result = 0;
  bool completed = false;
  auto run = [&](Candidate& c) {
    runningApp_ = c.classId;
    result = c.app->Run();
    runningApp_ = 0;
  };
  // Applications without kDefault go first, until one runs without kContinue. If A has kContinue
  // and B does not, both run, B's result is returned and a default C stays idle; with A alone, C
  // runs next.
  for (int i = 0; i < count && !completed; ++i) {
    Candidate& c = candidates[i];
    if (!c.app || (c.flags & apprun::kDefault) || !(c.flags & apprun::kRunnable)) continue;
    run(c);
    if (!(c.flags & apprun::kContinue)) completed = true;
  }
  // At most one default application runs, whatever its kContinue flag says.
  for (int i = 0; i < count && !completed; ++i) {
    Candidate& c = candidates[i];
    if (!c.app || !(c.flags & apprun::kDefault) || !(c.flags & apprun::kRunnable)) continue;
    run(c);
    completed = true;
  }
  // All candidates were created before the first Run, so those that never ran are released here
  // too.
  for (int i = 0; i < count; ++i)
    if (candidates[i].app) candidates[i].app->Release();
  if (!completed) {
    MessageBox(u"@QVSYS_NoAppForRun", u"@QVSYS_NoAppForRun_Caption", 0x30);
    return err::kNoApplication;
  }
  return result;
}

}  // namespace qv
