/*
 * Keeps a small file tree in memory and serves it through the driver interfaces, either as one
 * shared volume or as a library parsed from a text stream. Entry calls look a name up in the
 * current directory, while SetCurrentDir and moves resolve paths from the root. OpenStream hands
 * out a memory stream for a node, and CloseStream puts written bytes back into it. A library needs
 * Open first to build its tree; closing a stream, Flush and Close then rewrite the whole text. The
 * free functions at the end work on the shared tree without a driver.
 */
#include "MemDriver.h"

#include "Core/base/QvObject.h"
#include "Core/fs/PathAlgebra.h"
#include "Core/storage/MemoryFile.h"
#include "support/Streams.h"
#include "support/Text.h"

namespace qv::test {

namespace {

// Empty components are dropped, so a leading, doubled or trailing separator makes no difference:
// u"/a/b/" gives a and b, and an empty path gives an empty list.
std::vector<std::u16string> Parts(const std::u16string& path) {
  std::vector<std::u16string> parts;
  std::u16string comp;
  std::int32_t seps = 0;
  for (std::int32_t n = 0; paths::GetComponent(path, n, &comp, &seps); ++n)
    if (!comp.empty()) parts.push_back(comp);
  return parts;
}

// A path without components yields the root itself. The root must not be null once the path has a
// component.
MemNode* Resolve(MemNode* root, const std::u16string& path) {
  MemNode* node = root;
  for (const auto& part : Parts(path)) {
    // A file has no children to search, so u"a.txt/b" ends here with null even though a.txt
    // exists.
    node = node->directory ? node->Find(part) : nullptr;
    if (!node) return nullptr;
  }
  return node;
}

// Parent directory and last name of a full driver path.
MemNode* ResolveParent(MemNode* root, const std::u16string& path, std::u16string* name) {
  auto parts = Parts(path);
  // The root has neither a parent nor a name, and back() and pop_back() need at least one part.
  if (parts.empty()) return nullptr;
  *name = parts.back();
  parts.pop_back();
  MemNode* node = root;
  for (const auto& part : parts) {
    node = node->directory ? node->Find(part) : nullptr;
    if (!node) return nullptr;
  }
  // Callers search or add children in the result, so a last parent that is a file counts as
  // missing.
  return node->directory ? node : nullptr;
}

// Each directory is written before its children. Open depends on that order, because it adds a
// record only when the parent is already in the tree.
void Serialise(const MemNode& node, const std::string& prefix, std::string* out) {
  for (const auto& child : node.children) {
    const std::string path = prefix + U8(child->name);
    if (child->directory) {
      *out += path + "/\t\n";
      Serialise(*child, path + "/", out);
    } else {
      *out += path + "\t" + child->data + "\n";
    }
  }
}

// The flag selects the root: the shared volume when false, the driver's own parsed tree when true.
// It also turns WriteBack into a no-op for the volume, whose changes are made directly in the
// shared nodes.
template <bool kLibrary>
class MemDriver : public QvObject<MemDriver<kLibrary>, Module::App, IFileSubsystem, IFsDirectory, IFsFileOps,
                                  IFsLibrary, IFsLibraryCreate> {
 public:
  static constexpr ComponentDescription kDescription{
      kLibrary ? kClsMemLibrary : kClsMemProtocol, kCategoryFileSubsystem,
      kLibrary ? u"Memory library" : u"Memory volume", nullptr, nullptr,
      kLibrary ? u"FSSEXT:mlib\n" : u"FSSPROTOCOL:mem"};

  using QvObject<MemDriver<kLibrary>, Module::App, IFileSubsystem, IFsDirectory, IFsFileOps, IFsLibrary,
                 IFsLibraryCreate>::GetName;
  using QvObject<MemDriver<kLibrary>, Module::App, IFileSubsystem, IFsDirectory, IFsFileOps, IFsLibrary,
                 IFsLibraryCreate>::GetInfo;

  ~MemDriver() { Close(); }

  ErrorCode Attach(AccessMode mode, IFileSystem*) override {
    mode_ = mode;
    return 0;
  }
  // The destructor calls Close again after this, which does no harm: the stream is null by then,
  // so nothing is written or released twice.
  ErrorCode Detach() override { return Close(); }
  ErrorCode GetName(char16_t* buffer, std::int32_t chars) override {
    return BoundedCopy(buffer, chars, kDescription.name);
  }
  std::uint32_t GetCapabilities() override { return fscaps::kOwnStreams | fscaps::kWritable; }
  // The path starts at the root whatever the current directory is, and an empty path selects the
  // root. On failure the old current directory stays.
  ErrorCode SetCurrentDir(const char16_t* path) override {
    MemNode* node = Resolve(Root(), path);
    if (!node || !node->directory) return err::kFileNotFound;
    current_ = node;
    return 0;
  }
  AccessMode GetMode() override { return mode_; }

  ErrorCode BeginEnum() override {
    next_ = 0;
    return 0;
  }
  ErrorCode NextEntry(EntryInfo* info) override {
    // The index is -1 before BeginEnum and after EndEnum, so an entry is given out only between
    // the two calls.
    if (next_ < 0 || next_ >= static_cast<std::int32_t>(Dir()->children.size())) return err::kFileNotFound;
    Fill(*Dir()->children[next_++], info);
    return 0;
  }
  ErrorCode EndEnum() override {
    next_ = -1;
    return 0;
  }
  ErrorCode GetInfo(const char16_t* name, EntryInfo* info) override {
    MemNode* node = Dir()->Find(name);
    if (!node) return err::kFileNotFound;
    // A null info turns the call into a test for existence.
    if (info) Fill(*node, info);
    return 0;
  }
  ErrorCode CopyToStream(const char16_t* name, IWriteStream* destination) override {
    MemNode* node = Dir()->Find(name);
    if (!node || node->directory) return err::kCannotOpenSource;
    return destination->Write(node->data.data(), static_cast<std::int32_t>(node->data.size()), nullptr);
  }
  ErrorCode OpenStream(AccessMode mode, const char16_t* name, ISeekStream** out, std::int32_t flags) override {
    *out = nullptr;
    if ((mode & access::kWrite) && !(mode_ & access::kWrite)) return err::kAccessDenied;
    MemNode* node = Dir()->Find(name);
    if (!node) {
      if (!(flags & fsstream::kCreate)) return err::kSourceAccess;
      node = Dir()->Add(name, false);
    }
    if (node->directory) return err::kWrongType;
    // Emptying the node first makes the stream start with no bytes; without the overwrite flag it
    // starts with the node's present data.
    if ((flags & fsstream::kOverwrite) && (mode & access::kWrite)) node->data.clear();
    MemoryFile* file = NewMemoryWith(node->data);
    // The entry ties the stream to its node for CloseStream. Nodes are held by unique_ptr, so this
    // pointer survives growth of the children vector and a move, but not the removal of the node.
    open_.push_back({file, node});
    *out = file;
    return 0;
  }
  ErrorCode CloseStream(ISeekStream* stream) override {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (it->stream != stream) continue;
      // Written bytes reach the node here and not earlier; until then a lookup still shows the old
      // data.
      if (stream->GetMode() & access::kWrite) it->node->data = StreamBytes(stream);
      ++closed;
      open_.erase(it);
      // Drops the reference that OpenStream handed out, so the caller must not release or use the
      // stream afterwards. The data was taken from it above, while it was still alive.
      stream->Release();
      return WriteBack();
    }
    return err::kForeignStream;
  }

  ErrorCode Flush() override { return WriteBack(); }
  ErrorCode SetInfo(const char16_t* name, const EntryInfo* info) override {
    MemNode* node = Dir()->Find(name);
    if (!node) return err::kFileNotFound;
    if (info->changeMask & changemask::kName) node->name = info->name;
    return 0;
  }
  ErrorCode MakeDir(const char16_t* name) override {
    if (Dir()->Find(name)) return err::kAlreadyExists;
    Dir()->Add(name, true);
    return 0;
  }
  ErrorCode RemoveDir(const char16_t* name) override {
    MemNode* node = Dir()->Find(name);
    if (!node) return err::kFileNotFound;
    if (!node->directory) return err::kWrongType;
    Dir()->Remove(name);
    return 0;
  }
  ErrorCode RenameDir(const char16_t* from, const char16_t* to) override { return MoveFile(from, to); }
  ErrorCode WriteFromStream(const char16_t* name, IReadStream* source, std::int32_t flags) override {
    MemNode* node = Dir()->Find(name);
    // Bit 0 of the flags permits replacing an existing entry.
    if (node && !(flags & 1)) return err::kAlreadyExists;
    if (!node) node = Dir()->Add(name, false);
    node->data.clear();
    char buffer[256];
    std::int32_t got = 0;
    // 600 bytes arrive as 256, 256 and 88. The test for got > 0 ends the loop if a read succeeds
    // but delivers nothing.
    while (source->GetRemaining() > 0 && source->Read(buffer, sizeof buffer, &got) == 0 && got > 0)
      node->data.append(buffer, static_cast<std::size_t>(got));
    return 0;
  }
  ErrorCode DeleteFile(const char16_t* name) override {
    MemNode* node = Dir()->Find(name);
    if (!node) return err::kFileNotFound;
    if (node->directory) return err::kWrongType;
    Dir()->Remove(name);
    return 0;
  }
  // Both paths start at the root, and all checks come before the first change, so a refused move
  // leaves the tree as it was. The node's type is not looked at, which is why RenameDir can use
  // this for directories.
  ErrorCode MoveFile(const char16_t* from, const char16_t* to) override {
    std::u16string fromName, toName;
    MemNode* fromDir = ResolveParent(Root(), from, &fromName);
    MemNode* toDir = ResolveParent(Root(), to, &toName);
    if (!fromDir || !fromDir->Find(fromName)) return err::kFileNotFound;
    if (!toDir) return err::kWrongKind;
    if (toDir->Find(toName)) return err::kExists;
    auto& list = fromDir->children;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i]->name != fromName) continue;
      std::unique_ptr<MemNode> moved = std::move(list[i]);
      // The moved-from slot holds a null pointer, and Find would dereference it, so it goes before
      // anything else searches the list. A rename within one directory therefore puts the entry
      // last.
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      moved->name = toName;
      toDir->children.push_back(std::move(moved));
      return 0;
    }
    return err::kFileNotFound;
  }

  ErrorCode Probe(ISeekStream* stream) override {
    char head[4] = {};
    std::int32_t got = 0;
    stream->Read(head, 4, &got);
    // Four bytes suffice here, while Open also requires the line break after them.
    return got == 4 && std::string(head, 4) == "MLIB" ? 0 : err::kNotThisFormat;
  }
  ErrorCode Open(ISeekStream* stream) override {
    const std::string text = StreamBytes(stream);
    // rfind with position 0 compares just the start of the text. A refusal here leaves a library
    // opened earlier untouched.
    if (text.rfind("MLIB\n", 0) != 0) return err::kNotThisFormat;
    library_ = std::make_unique<MemNode>();
    library_->directory = true;
    // The old current directory belonged to the tree just replaced, so it must move to the new
    // root.
    current_ = library_.get();
    std::size_t at = 5;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      // A last line without a line break still counts; at then passes the end of the text and
      // stops the loop.
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      std::string path = line.substr(0, tab);
      const bool dir = !path.empty() && path.back() == '/';
      if (dir) path.pop_back();
      std::u16string name;
      MemNode* parent = ResolveParent(library_.get(), U16(path), &name);
      // For "d/f\thi" the parent is d and the name f. A record whose directory has not come yet is
      // skipped, and of two records with the same path the first wins.
      if (parent && !parent->Find(name)) parent->Add(name, dir)->data = dir ? "" : line.substr(tab + 1);
    }
    // The driver keeps the stream for later write-backs, so it takes its own reference, which
    // Close releases.
    stream->AddRef();
    stream_ = stream;
    return 0;
  }
  ErrorCode Close() override {
    // Writing back needs the stream, so it comes before the release.
    ErrorCode e = WriteBack();
    if (stream_) stream_->Release();
    stream_ = nullptr;
    return e;
  }
  ErrorCode Create(ISeekStream* stream, const char16_t*) override {
    return stream->Write("MLIB\n", 5, nullptr);
  }

  int closed = 0;

 private:
  struct OpenFile {
    ISeekStream* stream;
    MemNode* node;
  };

  // A library has a null root until Open succeeds, so calls that look up names need an open
  // library.
  MemNode* Root() { return kLibrary ? library_.get() : &MemVolume(); }
  MemNode* Dir() { return current_ ? current_ : Root(); }

  void Fill(const MemNode& node, EntryInfo* info) {
    info->type = node.directory ? entrytype::kDirectory : entrytype::kFile;
    info->size = static_cast<std::int32_t>(node.data.size());
    BoundedCopy(info->name, kEntryNameChars, node.name.c_str());
  }

  // A library keeps its changes in memory until it is written back.
  ErrorCode WriteBack() {
    if (!kLibrary || !stream_ || !library_ || !(stream_->GetMode() & access::kWrite)) return 0;
    std::string text = "MLIB\n";
    Serialise(*library_, "", &text);
    stream_->Seek(0, seek::kStart);
    ErrorCode e = stream_->Write(text.data(), static_cast<std::int32_t>(text.size()), nullptr);
    // A shorter text would leave the end of the old one behind: after 14 bytes are replaced by 9,
    // the last 5 must be cut off.
    if (e == 0) e = stream_->SetSize(static_cast<std::int32_t>(text.size()));
    if (e == 0) e = stream_->Flush();
    return e;
  }

  AccessMode mode_ = 0;
  MemNode* current_ = nullptr;
  std::int32_t next_ = -1;
  std::unique_ptr<MemNode> library_;
  ISeekStream* stream_ = nullptr;
  std::vector<OpenFile> open_;
};

}  // namespace

// The comparison is exact, so names that differ in case are different children.
MemNode* MemNode::Find(const std::u16string& child) {
  for (auto& c : children)
    if (c->name == child) return c.get();
  return nullptr;
}

// Does not check for an existing child of that name; callers use Find first to keep names unique.
MemNode* MemNode::Add(const std::u16string& child, bool dir) {
  children.push_back(std::make_unique<MemNode>());
  children.back()->name = child;
  children.back()->directory = dir;
  return children.back().get();
}

// Erasing the child frees everything below it too, whether or not it is empty.
bool MemNode::Remove(const std::u16string& child) {
  for (auto it = children.begin(); it != children.end(); ++it) {
    if ((*it)->name != child) continue;
    children.erase(it);
    return true;
  }
  return false;
}

MemNode& MemVolume() {
  static MemNode root{u"", true, "", {}};
  return root;
}

// The root stays, but its nodes are freed, so no driver may still hold one as current directory or
// behind an open stream.
void MemReset() { MemVolume().children.clear(); }

MemNode* MemFind(const std::u16string& path) { return Resolve(&MemVolume(), path); }

void MemDir(const std::u16string& path) {
  MemNode* node = &MemVolume();
  for (const auto& part : Parts(path)) {
    MemNode* next = node->Find(part);
    node = next ? next : node->Add(part, true);
  }
}

// Creates missing parent directories and replaces the data of an existing file. The path needs at
// least one component, because the last one is taken as the name.
void MemPut(const std::u16string& path, const std::string& data) {
  std::u16string name;
  auto parts = Parts(path);
  name = parts.back();
  parts.pop_back();
  MemNode* node = &MemVolume();
  for (const auto& part : parts) {
    MemNode* next = node->Find(part);
    node = next ? next : node->Add(part, true);
  }
  MemNode* file = node->Find(name);
  (file ? file : node->Add(name, false))->data = data;
}

// The order is kept, so list a directory before its files: {"d/", ""} and {"d/f", "hi"} give
// "MLIB\nd/\t\nd/f\thi\n". Data must hold no line break, since Open ends a record there.
std::string MlibText(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string text = "MLIB\n";
  for (const auto& [path, data] : files) text += path + "\t" + data + "\n";
  return text;
}

void CreateMemProtocol(IComponentInfo** out) { *out = NewObject<MemDriver<false>>(); }
void CreateMemLibrary(IComponentInfo** out) { *out = NewObject<MemDriver<true>>(); }

}  // namespace qv::test
