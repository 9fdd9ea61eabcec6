// Shared helpers of the structured-data tool tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Core/base/QvObject.h"

namespace qv::test {

// Makes an object with its create function and asks it for interface I.
template <class I>
QvPtr<I> Make(void (*create)(IComponentInfo**)) {
  IComponentInfo* info = nullptr;
  create(&info);
  QvPtr<I> result = QueryAs<I>(info);
  if (info) info->Release();
  return result;
}

inline std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace qv::test

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace qv::test {

// A folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kroma-tools-XXXXXX";
    char* made = mkdtemp(pattern.data());
    char resolved[4096];
    native_ = made && realpath(made, resolved) ? resolved : "";
  }
  ~TempDir() { Remove(native_); }
  void Write(const std::string& relative, const std::string& content) const {
    std::ofstream(native_ + "/" + relative, std::ios::binary) << content;
  }
  void MakeDir(const std::string& relative) const { mkdir((native_ + "/" + relative).c_str(), 0700); }
  void Link(const std::string& relative, const std::string& target) const {
    EXPECT_EQ(symlink(target.c_str(), (native_ + "/" + relative).c_str()), 0) << relative;
  }
  // The folder, or a file in it, as a virtual path.
  std::u16string Vfs(const std::string& relative = "") const {
    const std::string path = relative.empty() ? native_ : native_ + "/" + relative;
    return u"//local" + std::u16string(path.begin(), path.end());
  }

 private:
  static void Remove(const std::string& path) {
    struct stat st {};
    if (path.empty() || lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
          const std::string name = e->d_name;
          if (name != "." && name != "..") Remove(path + "/" + name);
        }
        closedir(d);
      }
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
  std::string native_;
};

}  // namespace qv::test
