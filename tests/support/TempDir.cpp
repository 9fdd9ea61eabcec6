/*
 * Makes a uniquely named folder, offers file helpers relative to it and deletes the whole tree on
 * destruction. If creation fails, the native path stays empty and nothing is removed.
 */
#include "support/TempDir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/Text.h"

namespace qv::test {

namespace {

void RemoveTree(const std::string& path) {
  struct stat st {};
  // lstat looks at a link itself, so a link to a folder is unlinked and its target is not entered.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A test may have taken the rights away to provoke an error.
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // Following these two entries would recurse without end or climb out of the tree.
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

// An absolute path brings its own slash: /tmp/a becomes //local/tmp/a.
std::u16string NativeToVfs(const std::string& native) { return u"//local" + U16(native); }

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kroma-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable string.
  char* made = mkdtemp(pattern.data());
  native_ = made ? made : "";
  // Resolve links (such as /tmp -> /private/tmp) so that native paths compare.
  char resolved[4096];
  if (!native_.empty() && realpath(native_.c_str(), resolved)) native_ = resolved;
}

TempDir::~TempDir() {
  if (!native_.empty()) RemoveTree(native_);
}

std::u16string TempDir::Vfs() const { return NativeToVfs(native_); }

void TempDir::WriteFile(const std::string& relative, const std::string& content) const {
  std::ofstream out(Path(relative), std::ios::binary);
  out << content;
}

std::string TempDir::ReadFile(const std::string& relative) const {
  std::ifstream in(Path(relative), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  // A missing file reads as an empty string.
  return s.str();
}

bool TempDir::Exists(const std::string& relative) const {
  struct stat st {};
  return stat((Path(relative)).c_str(), &st) == 0;
}

void TempDir::MakeDir(const std::string& relative) const { mkdir((Path(relative)).c_str(), 0755); }

}  // namespace qv::test
