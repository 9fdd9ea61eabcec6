// Component servers loaded from module files: by path, by mask, and the
// choice between two files that hold the same server.
#include <string>
#include <string_view>

#include "Core/base/QvObject.h"
#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/IModuleManager.h"
#include "Core/interfaces/IPathService.h"
#include "Core/interfaces/IStringService.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/kernel/QvKernel.h"
#include "Core/platform/PlatformLayer.h"

namespace qv {

namespace {

constexpr std::int32_t kMaskChars = 1024;
constexpr std::int32_t kPatternChars = 512;
constexpr std::int32_t kPathChars = 1024;
constexpr std::int32_t kMessageChars = 2048;

using ServerCreateFunction = ErrorCode (*)(IQvServer** out);

// Falls back to the key, so the message still says something when no text is available.
std::u16string Translated(const char16_t* key) {
  IStringService* strings = Services().strings;
  const char16_t* text = strings ? strings->Translate(key) : nullptr;
  return text ? text : key;
}

}  // namespace

// The entry must already hold its path. An entry that is linked or has its module is left as it
// is; on failure the server and module pointers stay or become null, and the caller clears the
// rest.
ErrorCode QvKernel::LoadServerModule(std::int32_t index) {
  if (servers_[index].linked || servers_[index].module) return err::kOk;
  QvPtr<IModuleManager> manager;
  CreateInstance(manager.OutVoid(), kClsModuleManager, kIidModuleManager);
  if (!manager) return err::kCoreObject;
  QvPtr<IModuleHandle> module;
  ErrorCode rc = manager->OpenFile(module.Out(), servers_[index].path.c_str(), modulemode::kLoad);
  if (rc != err::kOk) return rc;
  rc = module->Load(0);
  if (rc != err::kOk) return rc;
  const auto create = reinterpret_cast<ServerCreateFunction>(module->GetSymbol(u"QvServerCreate"));
  if (!create) {
    module->Unload();
    return err::kNoServerEntry;
  }
  IQvServer* server = nullptr;
  rc = create(&server);
  // A create function may report success and still deliver no server; that is treated as a missing
  // entry point.
  if (rc == err::kOk && !server) rc = err::kNoServerEntry;
  if (rc != err::kOk) {
    module->Unload();
    return rc;
  }
  // InitServer receives only the index, so the entry has to be filled in before the call.
  servers_[index].server = server;
  servers_[index].module = module.Get();
  rc = InitServer(index);
  if (rc != err::kOk) {
    // Undone in reverse order: the server is released while its module is still loaded, because
    // its code lives there.
    servers_[index].server = nullptr;
    servers_[index].module = nullptr;
    server->Release();
    module->Unload();
    return rc;
  }
  // The entry holds a plain pointer, so the reference is left with it instead of being dropped at
  // the end of this scope.
  module.Detach();
  return err::kOk;
}

void QvKernel::ShowServerConflict(const ServerEntry& fresh, const ServerEntry& old, const char16_t* outcomeKey) {
  // Zeroed, so that without the string service the message consists of the outcome alone.
  char16_t text[kMessageChars] = {};
  if (IStringService* strings = Services().strings)
    strings->FormatMessage(text, kMessageChars, u"%@QVSYS_Server2Loc_Text", u"%s %s %z %s %s %z",
                           fresh.path.c_str(), fresh.name.c_str(), fresh.serverId, old.path.c_str(),
                           old.name.c_str(), old.serverId);
  const std::u16string message = text + Translated(outcomeKey);
  MessageBox(message.c_str(), u"@QVSYS_Server2Loc_Caption", msgbox::kOk | msgbox::kIconWarning);
}

// Has to run before the slot is reused, since registry entries name their server by index and
// would otherwise point at the next one placed there.
void QvKernel::RemoveServerClasses(std::int32_t index) {
  for (ClassEntry& entry : registry_)
    if (entry.classId && entry.server == index) entry = ClassEntry{};
  registryTaken_ = 0;
}

// A conflict that keeps the server already in place is shown to the user and still returns kOk.
// Errors come from a null path or from a module that fails to load.
ErrorCode QvKernel::LoadServerFile(const char16_t* path) {
  if (!path) return RecordError(err::kInvalidArg);
  const TimeValue fileTime = PlatformLayer::GetFileTime(path);
  // Names of local files compare exactly on this platform.
  std::int32_t changed = -1;
  for (std::size_t i = 1; i < servers_.size(); ++i) {
    if (!servers_[i].serverId || servers_[i].path != path) continue;
    // Same path and same time: the file is already loaded and nothing is done.
    if (servers_[i].fileTime == fileTime) return RecordError(err::kOk);
    if (!servers_[i].linked) changed = static_cast<std::int32_t>(i);
  }
  // The file changed since its server was loaded. The dynamic loader would
  // hand back the module it still has mapped, whose objects the old server
  // counts as its own, so the old server goes first or the file is not loaded.
  ServerEntry previous;
  if (changed >= 0) {
    // A copy, because the slot is cleared below while the conflict message after loading still
    // needs the old path, name and id.
    previous = servers_[changed];
    ServerEntry fresh = previous;
    fresh.path = path;
    if (fileTime < previous.fileTime) {
      ShowServerConflict(fresh, previous, u"QVSYS_Server2Loc_Text_Curr");
      return RecordError(err::kOk);
    }
    if (UnloadServer(changed, false) != err::kOk) {
      ShowServerConflict(fresh, previous, u"QVSYS_Server2Loc_Text_New_No");
      return RecordError(err::kOk);
    }
    RemoveServerClasses(changed);
    servers_[changed] = ServerEntry{};
  }

  const std::int32_t index = TakeServerEntry();
  // LoadServerModule opens the path stored in the entry, so it is set first.
  servers_[index].path = path;
  servers_[index].fileTime = fileTime;
  const ErrorCode rc = LoadServerModule(index);
  if (rc != err::kOk) {
    servers_[index] = ServerEntry{};
    return RecordError(rc);
  }
  if (changed >= 0) ShowServerConflict(servers_[index], previous, u"QVSYS_Server2Loc_Text_New_Yes");
  auto freeEntry = [this](std::int32_t at) {
    UnloadServer(at, true);
    servers_[at] = ServerEntry{};
  };

  // The server id is read after loading, as the entry was given just a path and a time. The loop
  // then looks for the same server loaded from another place; the newer file wins, and with equal
  // times the one in place stays.
  const ClassId id = servers_[index].serverId;
  for (std::size_t i = 0; i < servers_.size(); ++i) {
    const std::int32_t old = static_cast<std::int32_t>(i);
    if (old == index || servers_[i].serverId != id) continue;
    const char16_t* outcome = u"QVSYS_Server2Loc_Text_New_Yes";
    bool replace = false;
    if (servers_[i].linked) {
      // A linked server is never replaced by a file that claims its identity.
      outcome = u"QVSYS_Server2Loc_Text_New_No";
    } else if (fileTime == servers_[i].fileTime) {
      outcome = u"QVSYS_Server2Loc_Text_Same";
    } else if (fileTime < servers_[i].fileTime) {
      outcome = u"QVSYS_Server2Loc_Text_Curr";
    } else if (UnloadServer(old, false) != err::kOk) {
      outcome = u"QVSYS_Server2Loc_Text_New_No";
    } else {
      replace = true;
    }
    // Shown before either entry is cleared, because the message reads both.
    ShowServerConflict(servers_[index], servers_[i], outcome);
    if (!replace) {
      freeEntry(index);
      return RecordError(err::kOk);
    }
    RemoveServerClasses(old);
    freeEntry(old);
  }
  // Classes are registered last, once no other entry holds this server id, so a rejected file
  // leaves no classes of its own behind from here.
  RegisterServerClasses(index);
  return RecordError(err::kOk);
}

// Takes a comma-separated list of masks. A mask that is empty, cannot be split or names a
// directory that does not open is skipped, and the result is kOk even if nothing was loaded.
ErrorCode QvKernel::LoadServersByMask(const char16_t* list) {
  if (!list) return RecordError(err::kInvalidArg);
  QvPtr<IFileSystem> fs;
  CreateInstance(fs.OutVoid(), kClsidFileSystem, kIidFileSystem);
  IPathService* paths = Services().paths;
  const std::u16string_view all(list);
  // After the last mask start becomes size + 1, which ends the loop. For "x,y" it goes 0, 2, 4
  // with a size of 3.
  for (std::size_t start = 0; fs && paths && start <= all.size();) {
    std::size_t comma = all.find(u',', start);
    if (comma == std::u16string_view::npos) comma = all.size();
    const std::u16string mask(all.substr(start, std::min<std::size_t>(comma - start, kMaskChars - 1)));
    start = comma + 1;
    char16_t pattern[kPatternChars] = {};
    char16_t dir[kPathChars] = {};
    if (mask.empty() || paths->Split(mask.c_str(), pattern, kPatternChars, dir, kPathChars) != err::kOk ||
        !pattern[0] || !dir[0])
      continue;
    std::u16string directory = dir;
    // A leading dot stands for the application directory and not for the current one: "./ext"
    // becomes that directory followed by "/ext".
    if (directory[0] == u'.') {
      char16_t app[kPathChars] = {};
      GetAppDir(app, kPathChars, false);
      directory.replace(0, 1, app);
    }
    // From here on the path must reach Close below, so a continue added in between would leave the
    // directory open.
    if (fs->Open(access::kRead, directory.c_str(), 12) != err::kOk) continue;
    QvPtr<IDirListing> listing;
    char16_t native[kPathChars] = {};
    if (fs->ListSimple(listing.Out(), pattern, 1) == err::kOk && listing &&
        fs->GetNativePath(native, kPathChars) == err::kOk) {
      char16_t name[kPathChars];
      while (listing->NextName(name, kPathChars, nullptr, 0) == err::kOk) {
        std::u16string file = native;
        if (file.empty() || file.back() != u'/') file += u'/';
        file += name;
        char16_t nativeFile[kPathChars];
        // The result of LoadServerFile is not checked, so one file that fails does not keep the
        // remaining ones from loading.
        if (PlatformLayer::ToNativeSeparators(nativeFile, kPathChars, file.c_str()) == err::kOk)
          LoadServerFile(nativeFile);
      }
    }
    // The listing is released while its directory is still open, ahead of Close.
    listing.Reset();
    fs->Close();
  }
  return RecordError(err::kOk);
}

}  // namespace qv
