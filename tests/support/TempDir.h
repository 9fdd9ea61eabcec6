// A folder under $TMPDIR (or /tmp) for one test, removed with everything in it.
#pragma once

#include <string>

namespace qv::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the folder could not be made.
  const std::string& Native() const { return native_; }
  // A native path inside the folder.
  std::string Path(const std::string& relative) const { return native_ + "/" + relative; }
  // The folder as a virtual path, //local/...
  std::u16string Vfs() const;
  void WriteFile(const std::string& relative, const std::string& content) const;
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  void MakeDir(const std::string& relative) const;

 private:
  std::string native_;
};

// A native path as a virtual path, //local/...
std::u16string NativeToVfs(const std::string& native);

}  // namespace qv::test
