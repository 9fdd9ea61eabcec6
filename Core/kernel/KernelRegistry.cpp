// Server table, class registry and object creation.
#include <algorithm>

#include "Core/base/QvObject.h"
#include "Core/base/ServerClassTable.h"
#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/IModuleManager.h"
#include "Core/interfaces/IPathService.h"
#include "Core/interfaces/IStreams.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/kernel/CoreServer.h"
#include "Core/kernel/QvKernel.h"
#include "Core/platform/BoundedCopy.h"

namespace qv {

namespace {

// The count includes the terminator, so a text of 2047 characters fits and one of 2048 does not.
// ConstantText and the buffer in AddClass share this limit, so a class reads the same whichever
// way it was registered.
constexpr std::int32_t kClassTextChars = 2048;
constexpr std::int32_t kPathChars = 1024;

}  // namespace

// --- server table -----------------------------------------------------------

std::int32_t QvKernel::TakeServerEntry() {
  // An entry is free only when it has neither an id nor a server. The second test protects an
  // entry whose server is set but whose Init has not yet reported an id. An unloaded server keeps
  // its id, so its entry stays reserved for it.
  for (std::size_t i = 0; i < servers_.size(); ++i)
    if (servers_[i].serverId == 0 && !servers_[i].server) return static_cast<std::int32_t>(i);
  // With 16 entries in use the table grows to 32, the call returns 16, and 17 to 31 are left free.
  // The resize may move the entries: references to them end here, while indexes stay valid.
  const std::size_t first = servers_.size();
  servers_.resize(first + kServerTableStep);
  return static_cast<std::int32_t>(first);
}

// Expects the entry's server to be set, and its path, linked flag and module to be filled in,
// since mounting the library reads them. On an error nothing of the server's answer is stored, and
// clearing the entry is left to the caller.
ErrorCode QvKernel::InitServer(std::int32_t index) {
  QvServerInitInfo info{};
  info.version = kVersion100;
  info.services = Services();
  info.services.kernel = this;
  info.moduleHandle = servers_[index].module;
  const ErrorCode rc = servers_[index].server->Init(&info);
  if (rc) return rc;
  // The reference is taken only after Init has returned. Init receives the kernel, and a server
  // registered from inside it could grow the table and leave an earlier reference dangling.
  ServerEntry& entry = servers_[index];
  entry.serverFlags = info.serverFlags;
  entry.serverId = info.serverId;
  entry.name = info.name ? info.name : u"";
  // A library the server supplies itself wins, because MountServerResources leaves an entry that
  // already has one alone.
  if (info.resourceLibrary) entry.resources = info.resourceLibrary;
  // A server from a module came through the core's module manager, so the
  // core's classes are there to mount its library.
  if (coreRegistered_ || entry.module) MountServerResources(index);
  return err::kOk;
}

namespace {

// Where the running program carries its built-in library: the section
// "qvrsrc" as the module manager reports it, at its address in memory.
bool FindResourceSection(IQvKernel& kernel, const char16_t* programPath, void** data, std::int32_t* size) {
  // The module manager comes from the class registry, so the search fails until that class is
  // registered. The outputs are written only when a section is found; on false they keep the
  // caller's values.
  IModuleManager* modules = nullptr;
  if (kernel.CreateInstance(reinterpret_cast<void**>(&modules), kClsModuleManager, kIidModuleManager) != err::kOk ||
      !modules)
    return false;
  IModuleHandle* image = nullptr;
  const ErrorCode rc = modules->OpenFile(&image, programPath, modulemode::kInspect);
  modules->Release();
  if (rc != err::kOk || !image) return false;
  bool found = false;
  // The number of sections is not asked for: the walk ends at the first match or when GetSection
  // refuses an index. A section with the right name but a zero address or size is passed over.
  for (std::int32_t i = 0; !found; ++i) {
    ModuleSectionInfo info{};
    info.version = kVersion100;
    if (image->GetSection(&info, i) != err::kOk) break;
    if (std::u16string_view(info.name) == u"qvrsrc" && info.address && info.rawSize > 0) {
      *data = reinterpret_cast<void*>(info.address);
      *size = info.rawSize;
      found = true;
    }
  }
  image->Release();
  return found;
}

// The library in the section "qvrsrc" of a loaded module, as a copy: the
// module may be unloaded while a file system opened on it still reads it.
IQvObject* ModuleLibrary(IQvObject* module) {
  // A module that does not answer IModuleHandle gives a null handle; the loop body then never runs
  // and the result is null.
  QvPtr<IModuleHandle> handle = QueryAs<IModuleHandle>(module);
  for (std::int32_t i = 0; handle; ++i) {
    ModuleSectionInfo info{};
    info.version = kVersion100;
    if (handle->GetSection(&info, i) != err::kOk) break;
    if (std::u16string_view(info.name) != u"qvrsrc") continue;
    // The contents are requested only now, for the one matching section, so the walk over the
    // others asks for no copies. The object goes to the server entry, which releases it in
    // UnloadServer.
    info.flags = sectionflags::kContents;
    return handle->GetSection(&info, i) == err::kOk ? info.contents : nullptr;
  }
  return nullptr;
}

}  // namespace

// Leaves a bad index and an entry that has a library alone, so it may be called again. Failure is
// silent: resources stays null, and OpenClassResources then turns to the server's .qvr file.
void QvKernel::MountServerResources(std::int32_t index) {
  if (index < 0 || index >= static_cast<std::int32_t>(servers_.size())) return;
  ServerEntry& entry = servers_[index];
  if (entry.resources) return;
  if (!entry.linked) {
    if (entry.module) entry.resources = ModuleLibrary(entry.module);
    return;
  }
  ProgramSection& section = programSection_;
  // The search is marked as done before it runs, and data stays null when nothing is found, so a
  // miss is remembered too: the next linked server with the same path returns at the test of data
  // without opening the file again. A different path replaces what was remembered.
  if (!section.searched || section.file != entry.path) {
    section.file = entry.path;
    section.data = nullptr;
    section.size = 0;
    section.searched = true;
    FindResourceSection(*this, entry.path.c_str(), &section.data, &section.size);
  }
  void* const data = section.data;
  const std::int32_t size = section.size;
  if (!data) return;
  CoreServer::BeginStaticObject();
  IMemoryFile* library = nullptr;
  if (CreateInstance(reinterpret_cast<void**>(&library), kClsMemoryFile, kIidMemoryFile) != err::kOk || !library)
    return;
  // The section is mapped with the program and never written: the memory
  // file views it in place.
  if (library->OpenBuffer(access::kRead, data, size) != err::kOk) {
    library->Release();
    return;
  }
  // The entry takes over the reference that CreateInstance gave, so this path has no Release;
  // UnloadServer drops it.
  entry.resources = library;
  CoreServer::AddStaticObject(library);
}

// AddClass reads registering_ to learn which entry owns a class. The outer value is put back
// instead of -1 because registrations can nest: if entry 3 is registered while entry 2 enumerates,
// the classes that follow belong to 2 again.
void QvKernel::RegisterServerClasses(std::int32_t index) {
  const std::int32_t outer = registering_;
  registering_ = index;
  servers_[index].server->EnumClasses(static_cast<IQvClassSink*>(this));
  registering_ = outer;
}

// The steps run from reversible to lasting: fill an entry, initialise the server, look for a
// duplicate, then take the reference and register the classes. A refused server therefore leaves
// no classes behind.
ErrorCode QvKernel::RegisterLinkedServer(LinkedServerRecord* record) {
  if (!record) return RecordError(err::kInvalidArg);
  if (!VersionSupported(record->version)) return RecordError(err::kBadVersion);
  if (!record->server) return RecordError(err::kInvalidArg);
  const std::int32_t index = TakeServerEntry();
  servers_[index].linked = 1;
  // The path has to be in place before InitServer, which may look for the server's library in the
  // file it names.
  servers_[index].path = record->path ? record->path : u"";
  servers_[index].server = record->server;
  const ErrorCode rc = InitServer(index);
  if (rc) {
    // The kernel has taken no reference yet: the caller keeps its server.
    servers_[index] = ServerEntry{};
    return RecordError(rc);
  }
  // The id is known only from the server's answer to Init, so a duplicate cannot be found any
  // earlier.
  for (std::size_t i = 0; i < servers_.size(); ++i) {
    if (static_cast<std::int32_t>(i) == index || servers_[i].serverId != servers_[index].serverId) continue;
    // A second registration of the same server is ignored.
    if (IQvObject* resources = servers_[index].resources) resources->Release();
    // The server gets no Release, as the entry took no reference to it. The caller sees the same
    // success as for a first registration.
    servers_[index] = ServerEntry{};
    return RecordError(err::kOk);
  }
  servers_[index].server->AddRef();
  RegisterServerClasses(index);
  return RecordError(err::kOk);
}

// Without force a linked server stays loaded, which still counts as success, and a server that
// refuses CanUnload gives kBusy. The id, path and classes stay registered after an unload, so a
// later CreateInstance finds no server in the entry and loads it again.
ErrorCode QvKernel::UnloadServer(std::int32_t index, bool force) {
  if (index < 0 || index >= static_cast<std::int32_t>(servers_.size())) return err::kInvalidArg;
  ServerEntry& entry = servers_[index];
  if (!entry.server) return err::kOk;
  if (!force) {
    if (entry.linked) return err::kOk;
    if (entry.server->CanUnload(nullptr) != err::kOk) return err::kBusy;
  }
  // Statics and library go first, while the server's code is still loaded, then the server, and
  // its module last. Each pointer is cleared in the table before its Release, so a call back into
  // the kernel does not meet an object that is being destroyed.
  IQvServer* server = entry.server;
  server->ReleaseStatics();
  if (IQvObject* resources = servers_[index].resources) {
    servers_[index].resources = nullptr;
    resources->Release();
  }
  servers_[index].server = nullptr;
  server->Release();
  if (IQvObject* module = servers_[index].module) {
    servers_[index].module = nullptr;
    // The server's code goes with its module, after the server object.
    if (QvPtr<IModuleHandle> handle = QueryAs<IModuleHandle>(module)) handle->Unload();
    module->Release();
  }
  return err::kOk;
}

// Counting has a side effect: an idle server that came from a module is unloaded on the way. An
// idle linked server stays and is not counted. With one busy server, one idle linked one and one
// idle module, the result is 1 and the module is gone.
std::int32_t QvKernel::CountBusyServers() {
  std::int32_t busy = 0;
  for (std::size_t i = 0; i < servers_.size(); ++i) {
    if (!servers_[i].server) continue;
    if (servers_[i].server->CanUnload(nullptr) != err::kOk) ++busy;
    else if (UnloadServer(static_cast<std::int32_t>(i), false) != err::kOk) ++busy;
  }
  RecordError(err::kOk);
  return busy;
}

// --- class registry -----------------------------------------------------------

std::int32_t QvKernel::TakeRegistryEntry() {
  // The entries below registryTaken_ are in use, so a run of registrations does not scan them
  // again. With all 64 entries taken, the registry grows to 128, index 64 is returned and the mark
  // becomes 65. Code that clears an entry below the mark has to lower it, or that entry is not
  // found again.
  std::size_t i = std::min(registryTaken_, registry_.size());
  while (i < registry_.size() && registry_[i].classId != 0) ++i;
  if (i == registry_.size()) registry_.resize(i + kRegistryStep);
  registryTaken_ = i + 1;
  return static_cast<std::int32_t>(i);
}

namespace {

// A constant description's text as its descriptor answers it through a
// buffer of kClassTextChars; false when the buffer would cut it.
bool ConstantText(const char16_t* text, std::u16string_view* view) {
  *view = text ? std::u16string_view(text) : std::u16string_view(u"");
  return view->size() < static_cast<std::size_t>(kClassTextChars);
}

}  // namespace

// A server calls this from its EnumClasses; outside a registration a class would have no owner and
// is ignored. A constant description is kept as views, any other descriptor is queried and its
// texts copied. An id that is already registered is not refused: a second entry is added, and
// FindClass answers the one with the lower index.
void QvKernel::AddClass(IComponentInfo* descriptor) {
  if (registering_ < 0 || !descriptor) return;
  // Only a linked server's descriptions live as long as the program; a
  // module's go with its code.
  const ComponentDescription* d = servers_[registering_].linked ? DescribedConstant(descriptor) : nullptr;
  // If one of the four texts is too long, none is kept as a view and the class takes the
  // descriptor's route below.
  if (d) {
    std::u16string_view name, properties, info, copyright;
    if (ConstantText(d->name, &name) && ConstantText(d->properties, &properties) && ConstantText(d->info, &info) &&
        ConstantText(d->copyright, &copyright)) {
      // An id of 0 marks a free entry, so it cannot name a class. The test comes before
      // TakeRegistryEntry, which would otherwise move its mark past an entry that stays empty.
      if (d->classId == 0 || d->classId == kIidObject) return;
      ClassEntry& entry = registry_[TakeRegistryEntry()];
      entry = ClassEntry{};
      entry.classId = d->classId;
      entry.category = d->category;
      entry.version = d->version;
      entry.server = registering_;
      entry.name = name;
      entry.properties = properties;
      entry.info = info;
      entry.copyright = copyright;
      return;
    }
  }
  IComponentInfo* info = nullptr;
  if (descriptor->QueryInterface(kIidComponentInfo, reinterpret_cast<void**>(&info)) != err::kOk || !info) return;
  const ClassId classId = info->GetClassId();
  if (classId != 0 && classId != kIidObject) {
    ClassEntry& entry = registry_[TakeRegistryEntry()];
    entry = ClassEntry{};
    entry.classId = classId;
    entry.category = info->GetCategory();
    entry.extra1 = info->GetExtra1();
    entry.extra2 = info->GetExtra2();
    entry.version = info->GetVersion();
    entry.server = registering_;
    // The four texts, each with its terminator, in one block of the entry's own.
    std::u16string texts;
    // Holds the offset of each terminator. For the name "Ab" and empty properties the first two
    // ends are 2 and 3, so the views start at 0 and 3 and have lengths 2 and 0.
    std::size_t ends[4];
    ErrorCode (IComponentInfo::*const getters[4])(char16_t*, std::int32_t) = {
        &IComponentInfo::GetName, &IComponentInfo::GetProperties, &IComponentInfo::GetInfo,
        &IComponentInfo::GetCopyright};
    char16_t text[kClassTextChars];
    for (std::size_t i = 0; i < 4; ++i) {
      // The getters' results are not checked. Emptying the buffer makes a getter that writes
      // nothing yield an empty text instead of the previous one.
      text[0] = 0;
      (info->*getters[i])(text, kClassTextChars);
      texts += text;
      ends[i] = texts.size();
      texts += u'\0';
    }
    // The views are set only after the total length is known: views into texts would break as it
    // grows and would not outlive this block.
    entry.owned = std::make_unique<char16_t[]>(texts.size());
    texts.copy(entry.owned.get(), texts.size());
    std::u16string_view* views[4] = {&entry.name, &entry.properties, &entry.info, &entry.copyright};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      *views[i] = std::u16string_view(entry.owned.get() + start, ends[i] - start);
      start = ends[i] + 1;
    }
  }
  info->Release();
}

// The id 0 is refused first, since free entries carry it and would match. The pointer holds only
// until the registry grows, so don't keep it across a registration.
const ClassEntry* QvKernel::FindClass(ClassId classId) const {
  if (classId == 0) return nullptr;
  for (const ClassEntry& entry : registry_)
    if (entry.classId == classId) return &entry;
  return nullptr;
}

// The index counts the entries that pass both filters, not positions in the registry. If entries
// 0, 2 and 5 are visible and of the category, index 1 gives entry 2. Category 0 switches the
// category filter off, and a negative index matches nothing.
ClassId QvKernel::EnumClasses(ClassId category, std::int32_t index) {
  std::int32_t n = 0;
  for (const ClassEntry& entry : registry_) {
    if (category != 0 && entry.category != category) continue;
    if ((entry.hidden & 1) && !showHidden_) continue;
    if (n++ == index) {
      RecordError(err::kOk);
      return entry.classId;
    }
  }
  RecordError(err::kFileNotFound);
  return 0;
}

// A registered class may itself hold 0 here, so only the recorded error tells it from an unknown
// class. The same goes for the version and the two extras below.
ClassId QvKernel::GetClassCategory(ClassId classId) {
  const ClassEntry* entry = FindClass(classId);
  RecordError(entry ? err::kOk : err::kFileNotFound);
  return entry ? entry->category : 0;
}

std::uint32_t QvKernel::GetClassVersion(ClassId classId) {
  const ClassEntry* entry = FindClass(classId);
  RecordError(entry ? err::kOk : err::kFileNotFound);
  return entry ? entry->version : 0;
}

std::int32_t QvKernel::GetClassExtra1(ClassId classId) {
  const ClassEntry* entry = FindClass(classId);
  RecordError(entry ? err::kOk : err::kFileNotFound);
  return entry ? entry->extra1 : 0;
}

std::int32_t QvKernel::GetClassExtra2(ClassId classId) {
  const ClassEntry* entry = FindClass(classId);
  RecordError(entry ? err::kOk : err::kFileNotFound);
  return entry ? entry->extra2 : 0;
}

// The member pointer picks the text, which lets the three getters share one path. Passing data()
// without a length works only because each text in an entry ends at a terminator. An unknown class
// leaves an empty string.
ErrorCode QvKernel::CopyClassText(ClassId classId, char16_t* buf, std::int32_t chars,
                                  std::u16string_view ClassEntry::*text) {
  if (!buf || chars < 1) return RecordError(err::kInvalidArg);
  const ClassEntry* entry = FindClass(classId);
  if (!entry) {
    buf[0] = 0;
    return RecordError(err::kFileNotFound);
  }
  return RecordError(BoundedCopy(buf, chars, (entry->*text).data()));
}

ErrorCode QvKernel::GetClassName(ClassId classId, char16_t* buf, std::int32_t chars) {
  return CopyClassText(classId, buf, chars, &ClassEntry::name);
}

ErrorCode QvKernel::GetClassInfo(ClassId classId, char16_t* buf, std::int32_t chars) {
  return CopyClassText(classId, buf, chars, &ClassEntry::info);
}

ErrorCode QvKernel::GetClassCopyright(ClassId classId, char16_t* buf, std::int32_t chars) {
  return CopyClassText(classId, buf, chars, &ClassEntry::copyright);
}

// The properties are lines of the form key:value. The key selects lines by prefix, and the index
// counts among those; a null or empty key selects every line. For the lines a:1, b:2 and ab:3, key
// "a" with index 1 gives "ab" and "3". Both buffers are optional, so a call without them tests
// only whether the property exists.
ErrorCode QvKernel::GetClassProperty(ClassId classId, std::int32_t index, const char16_t* key, char16_t* value,
                                     std::int32_t valueChars, char16_t* keyBuf, std::int32_t keyChars) {
  if ((value && valueChars < 1) || (keyBuf && keyChars < 1)) return RecordError(err::kInvalidArg);
  if (value) value[0] = 0;
  if (keyBuf) keyBuf[0] = 0;
  const ClassEntry* entry = FindClass(classId);
  if (!entry) return RecordError(err::kFileNotFound);
  const std::u16string_view text = entry->properties;
  const std::u16string_view wanted = key ? std::u16string_view(key) : std::u16string_view();
  std::int32_t n = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view line = text.substr(start, end - start);
    // Moved on before the two continue statements, so no line is read twice. After a last line
    // without a newline, start lies past the end and the loop stops.
    start = end + 1;
    if (!wanted.empty() && !line.starts_with(wanted)) continue;
    if (n++ != index) continue;
    const std::size_t colon = line.find(u':');
    // Only the first colon splits: "k:a:b" gives "k" and "a:b". A line without a colon is all key,
    // with an empty value.
    const std::u16string_view lineKey = line.substr(0, colon);
    const std::u16string_view lineValue =
        colon == std::u16string_view::npos ? std::u16string_view() : line.substr(colon + 1);
    ErrorCode rc = err::kOk;
    auto copy = [&rc](char16_t* dst, std::int32_t chars, std::u16string_view part) {
      if (!dst) return;
      // One place is kept for the terminator: "abcd" in a buffer of 3 becomes "ab" with
      // kBufferTooSmall. The lambda never resets rc, so a cut key is still reported when the value
      // fits.
      const std::int32_t fit = std::min<std::int32_t>(chars - 1, static_cast<std::int32_t>(part.size()));
      part.copy(dst, fit);
      dst[fit] = 0;
      if (fit < static_cast<std::int32_t>(part.size())) rc = err::kBufferTooSmall;
    };
    copy(keyBuf, keyChars, lineKey);
    copy(value, valueChars, lineValue);
    return RecordError(rc);
  }
  return RecordError(err::kNoProperty);
}

// --- object creation ------------------------------------------------------------

ErrorCode QvKernel::CreateInstance(void** out, ClassId classId, ClassId iid) {
  if (!out) return RecordError(err::kInvalidArg);
  // The kernel is not made by a server: the caller gets an interface of this very object.
  if (classId == kClsKernel) return QueryInterface(iid, out);
  *out = nullptr;
  const ClassEntry* entry = FindClass(classId);
  if (!entry) return RecordErrorF(-err::kNoSuchClass, classId);
  // The same filter as in EnumClasses, so a class that is not listed cannot be created by its id
  // either.
  if ((entry->hidden & 1) && !showHidden_) return RecordError(err::kNotFound);
  const std::int32_t index = entry->server;
  if (index < 0 || index >= static_cast<std::int32_t>(servers_.size()) || servers_[index].serverId == 0)
    return RecordError(err::kInternal);
  // The server may have been unloaded since its classes were registered, so it is loaded on
  // demand. The test after the load catches one that reports success but leaves the entry without
  // a server.
  if (!servers_[index].server) {
    const ErrorCode rc = LoadServerModule(index);
    if (rc) return RecordError(rc);
    if (!servers_[index].server) return RecordError(err::kInternal);
  }
  IComponentInfo* descriptor = nullptr;
  ErrorCode rc = servers_[index].server->CreateObject(classId, &descriptor);
  if (rc) return RecordError(rc);
  void* object = nullptr;
  // Without an iid the class id itself serves as the interface id. The caller receives the
  // reference from this query, so the one from CreateObject is dropped whether the query succeeds
  // or not.
  rc = descriptor->QueryInterface(iid ? iid : classId, &object);
  descriptor->Release();
  if (rc) return RecordError(rc);
  RaiseEvent(kEventCreated, descriptor, classId);
  *out = object;
  return RecordError(err::kOk);
}

ErrorCode QvKernel::CreateByCategory(void** out, ClassId category, std::int32_t index, ClassId iid) {
  // With no class at that index EnumClasses gives 0, which CreateInstance rejects as an unknown
  // class.
  return CreateInstance(out, EnumClasses(category, index), iid);
}

ErrorCode QvKernel::CreateDescriptor(IComponentInfo** out, ClassId classId) {
  return CreateInstance(reinterpret_cast<void**>(out), classId, kIidComponentInfo);
}

// --- where a class's server lives --------------------------------------------------

ErrorCode QvKernel::GetServerPath(ClassId classId, char16_t* buf, std::int32_t chars, bool native) {
  if (!buf || chars < 1) return RecordError(err::kInvalidArg);
  const ServerEntry* server = nullptr;
  if (const ClassEntry* entry = FindClass(classId)) {
    if (entry->server >= 0 && entry->server < static_cast<std::int32_t>(servers_.size()))
      server = &servers_[entry->server];
  } else if (classId == kClsKernel) {
    // The kernel lives in the core server's file.
    for (const ServerEntry& candidate : servers_)
      if (candidate.serverId == kServerIdCore) {
        server = &candidate;
        break;
      }
  } else if (classId == kCategoryApplication && runningApp_ != kCategoryApplication) {
    // The category id stands for the application that is running. The condition above rules out
    // that runningApp_ is the category itself, so the recursion goes one level deep at most. When
    // no application runs, the id is 0 and the result is kNotFound.
    return GetServerPath(runningApp_, buf, chars, native);
  }
  if (!server || server->serverId == 0) {
    buf[0] = 0;
    return RecordError(err::kNotFound);
  }
  return CopyPath(server->path.c_str(), buf, chars, native);
}

ErrorCode QvKernel::GetServerDir(ClassId classId, char16_t* buf, std::int32_t chars, bool native) {
  if (!buf || chars < 1) return RecordError(err::kInvalidArg);
  buf[0] = 0;
  // The full path goes into a local buffer, so the caller's needs room only for the directory.
  char16_t path[kPathChars];
  const ErrorCode rc = GetServerPath(classId, path, kPathChars, native);
  if (rc) return rc;
  IPathService* paths = Services().paths;
  if (!paths) return RecordError(err::kCoreObject);
  return RecordError(paths->Split(path, nullptr, 0, buf, chars));
}

// Builds the name from the server's path by replacing the extension with .qvr; whether the file
// exists is not checked.
ErrorCode QvKernel::GetServerResourceFile(ClassId classId, char16_t* buf, std::int32_t chars, bool native) {
  if (!buf || chars < 1) return RecordError(err::kInvalidArg);
  buf[0] = 0;
  char16_t path[kPathChars];
  ErrorCode rc = GetServerPath(classId, path, kPathChars, native);
  if (rc) return rc;
  IPathService* paths = Services().paths;
  if (!paths) return RecordError(err::kCoreObject);
  char16_t stem[kPathChars];
  rc = paths->StripExtension(stem, kPathChars, path);
  if (rc) return RecordError(rc);
  rc = BoundedCopy(buf, chars, stem);
  // The suffix gets the room that is left, terminator included: with 10 places and a stem of 4
  // characters, 6 remain and ".qvr" needs 5. A stem that does not fit ends the work before the
  // suffix.
  if (!rc) rc = BoundedCopy(buf + TextLength(buf), chars - TextLength(buf), u".qvr");
  return RecordError(rc);
}

// --- libraries ------------------------------------------------------------------------

ErrorCode QvKernel::OpenClassResources(ClassId classId, IFileSystem** out) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = nullptr;
  // A class id of 0 means the running application, which RunApplication sets around each Run.
  if (classId == 0) classId = runningApp_;
  const ClassEntry* entry = FindClass(classId);
  if (!entry || entry->server < 0 || entry->server >= static_cast<std::int32_t>(servers_.size()))
    return RecordError(err::kNotFound);
  IQvObject* resources = servers_[entry->server].resources;
  IFileSystem* fs = nullptr;
  ErrorCode rc = CreateInstance(reinterpret_cast<void**>(&fs), kClsidFileSystem, kIidFileSystem);
  if (rc) return RecordError(rc);
  if (resources) {
    // A mounted library is read through its stream interface; if it has none, the call fails and
    // the file below is not tried.
    QvPtr<ISeekStream> stream = QueryAs<ISeekStream>(resources);
    rc = stream ? fs->OpenOnStream(1, stream.Get(), 0) : err::kNoInterface;
  } else {
    char16_t path[kPathChars];
    rc = GetServerResourceFile(classId, path, kPathChars, false);
    if (!rc) rc = fs->Open(1, path, 0);
  }
  if (rc) {
    fs->Release();
    return RecordError(rc);
  }
  *out = fs;
  return RecordError(err::kOk);
}

// The three directory libraries differ only in the method that names the directory, so that method
// is passed in. A file system that fails to open is released here, and the caller's pointer stays
// null.
ErrorCode QvKernel::OpenDirLib(ErrorCode (QvKernel::*dir)(char16_t*, std::int32_t, bool), std::int32_t mode,
                               IFileSystem** out) {
  if (!out) return RecordError(err::kInvalidArg);
  *out = nullptr;
  char16_t path[kPathChars];
  ErrorCode rc = (this->*dir)(path, kPathChars, false);
  if (rc) return RecordError(rc);
  IFileSystem* fs = nullptr;
  rc = CreateInstance(reinterpret_cast<void**>(&fs), kClsidFileSystem, kIidFileSystem);
  if (rc) return RecordError(rc);
  rc = fs->Open(static_cast<AccessMode>(mode), path, 0);
  if (rc) {
    fs->Release();
    return RecordError(rc);
  }
  *out = fs;
  return RecordError(err::kOk);
}

ErrorCode QvKernel::OpenAppDirLib(std::int32_t mode, IFileSystem** out) {
  return OpenDirLib(&QvKernel::GetAppDir, mode, out);
}

ErrorCode QvKernel::OpenDocumentsLib(std::int32_t mode, IFileSystem** out) {
  return OpenDirLib(&QvKernel::GetDocumentsDir, mode, out);
}

ErrorCode QvKernel::OpenAppDataLib(std::int32_t mode, IFileSystem** out) {
  return OpenDirLib(&QvKernel::GetAppDataDir, mode, out);
}

}  // namespace qv
