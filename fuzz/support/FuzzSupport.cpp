/*
 * Starts the framework once per process and gives the fuzz targets memory files, decoded text and
 * a scratch folder. The first call of Kernel runs Start, which creates the scratch folder, starts
 * the framework from inside it and stores the control interface that RegisterServer uses later.
 * Memory and ScratchFileSystem create their objects through that kernel, while Split and Text work
 * on the input bytes alone. Failures detected during setup abort the process, so they are not
 * mistaken for the outcome of an input.
 */
#include "FuzzSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Core/base/QvObject.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/kernel/Startup.h"
#include "Core/platform/PlatformLayer.h"
#include "asm/AppServer.h"

namespace kroma::fuzz {

namespace {

std::u16string Widen(std::string_view narrow) { return std::u16string(narrow.begin(), narrow.end()); }

qv::IQvKernelControl* g_control = nullptr;

qv::IQvKernel* Start() {
  // Static, because the startup record below points into both arrays and they must outlive this
  // call.
  static char programFile[1600];
  static char appDir[1600];
  // readlink writes no terminator, so one byte is held back for the zero added below.
  const ssize_t n = readlink("/proc/self/exe", programFile, sizeof programFile - 1);
  if (n <= 0) std::abort();
  programFile[n] = 0;
  std::strcpy(appDir, programFile);
  // Cuts the program path at its last slash, so /opt/f/ini leaves the folder /opt/f.
  if (char* cut = std::strrchr(appDir + 1, '/')) *cut = 0;
  // The framework takes its current folder at start: relative names in the
  // inputs (option files, includes) are found in the scratch folder, while
  // the fuzzer's own relative paths stay as they were given.
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || chdir(ScratchNative().c_str()) != 0) std::abort();
  // A box would wait for a key; the fuzzer takes the default answer.
  qv::PlatformLayer::SetMessageBoxSink([](void*, const char16_t*, const char16_t*, std::uint32_t) { return 1; },
                                       nullptr);
  static qv::QvStartupInfo info{};
  info.version = qv::kVersion100;
  info.appName = u"Vh_Asm";
  info.appDescription = u"Vh_Asm the poor eddition";
  info.commandLineA = "";
  info.appDirA = appDir;
  info.programFileA = programFile;
  if (qv::QvStartup(&info) != qv::err::kOk || chdir(cwd) != 0) std::abort();
  // Static for the same reason as the arrays: the record passes a bare pointer to this text.
  static const std::u16string path = Widen(programFile);
  qv::LinkedServerRecord record{qv::kVersion100, &kroma::AppServer::Instance(), path.c_str(), 0};
  info.control->RegisterLinkedServer(&record);
  g_control = info.control;
  return info.kernel;
}

}  // namespace

qv::IQvKernel& Kernel() {
  static qv::IQvKernel* kernel = Start();
  return *kernel;
}

void RegisterServer(qv::IQvServer* server) {
  // Called for its effect: g_control is null until the framework has been started.
  Kernel();
  static const std::u16string path = u"/proc/self/exe";
  qv::LinkedServerRecord record{qv::kVersion100, server, path.c_str(), 0};
  if (g_control->RegisterLinkedServer(&record) != qv::err::kOk) std::abort();
}

// The result is never null, as a failed creation aborts. Empty input writes nothing and leaves an
// empty file.
qv::QvPtr<qv::IMemoryFile> Memory(std::string_view bytes, const char16_t* name) {
  qv::QvPtr<qv::IMemoryFile> file = Create<qv::IMemoryFile>(qv::kClsMemoryFile);
  if (!file || file->Create() != qv::err::kOk) std::abort();
  if (!bytes.empty()) file->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()), nullptr);
  // Writing moves the position to the end of the data, and callers expect to read from the start.
  file->Seek(0, qv::seek::kStart);
  if (name) file->SetName(name, qv::namekind::kNative);
  return file;
}

// The pieces are views into data and are valid no longer than the input itself. With two parts,
// "a\n---\nb" is cut at position 1: the first piece is "a\n", keeping its own line end, and the
// rest starts at 1 + 5 = 6 with "b". A cut needs a line end on both sides, so dashes on the very
// first line do not count.
std::vector<std::string_view> Split(const std::uint8_t* data, std::size_t size, std::size_t parts) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> out;
  constexpr std::string_view kCut = "\n---\n";
  while (out.size() + 1 < parts) {
    const std::size_t at = rest.find(kCut);
    if (at == std::string_view::npos) break;
    out.push_back(rest.substr(0, at + 1));
    rest.remove_prefix(at + kCut.size());
  }
  out.push_back(rest);
  // Adds empty views for cuts that were not found, so callers may index every piece they asked
  // for.
  out.resize(parts);
  return out;
}

std::u16string Text(std::string_view bytes) {
  if (bytes.empty() || static_cast<unsigned char>(bytes[0]) != 0xff) return Widen(bytes);
  std::u16string units;
  // Starts after the marker byte and drops an odd byte at the end: FF 41 00 42 gives the single
  // unit 0x0041.
  for (std::size_t i = 1; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  return units;
}

const std::string& ScratchNative() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place, so the pattern has to be a writable string. An empty
    // TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kroma-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    char resolved[4096];
    if (!realpath(pattern.c_str(), resolved)) std::abort();
    return std::string(resolved);
  }();
  return dir;
}

std::u16string ScratchVfs(const std::string& relative) {
  // The native path is absolute and brings its own slash, so /tmp/x with "tree" becomes
  // //local/tmp/x/tree.
  return u"//local" + Widen(ScratchNative()) + (relative.empty() ? u"" : u"/" + Widen(relative));
}

void WriteScratch(const std::string& relative, std::string_view bytes) {
  // Makes the folders from the outside in: "tree/sub/b.cfg" makes tree, then tree/sub. From the
  // second input on they exist and mkdir fails, which is ignored.
  for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
    mkdir((ScratchNative() + "/" + relative.substr(0, slash)).c_str(), 0700);
  // Truncation removes what an earlier, longer input left in the file.
  std::ofstream(ScratchNative() + "/" + relative, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

qv::QvPtr<qv::IFileSystem> ScratchFileSystem() {
  qv::QvPtr<qv::IFileSystem> fs = Create<qv::IFileSystem>(qv::kClsidFileSystem);
  if (!fs || fs->Open(qv::access::kRead | qv::access::kWrite, ScratchVfs().c_str(), qv::fsopen::kViaRoot) != qv::err::kOk)
    std::abort();
  return fs;
}

}  // namespace kroma::fuzz

// Every target starts the framework before its first input, so that what the
// start makes is not taken for memory an input lost.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kroma::fuzz::Kernel();
  return 0;
}
