// Shared helpers of the file-system tests: the services and kernel the file
// system needs, a temporary folder, and small stream helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Core/base/ServicePointers.h"
#include "Core/fs/IFileSystem.h"
#include "Core/fs/PathService.h"
#include "Core/kernel/QvKernel.h"

namespace qv::test {

inline IPathService* Paths() { return &ThePathService(); }

// Services, heaps and a kernel whose registry holds the file-system classes
// and the in-memory test drivers. Made once for the test program.
QvKernel& FsKernel();

// A folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Native() const { return native_; }
  // The folder as a virtual path, //local/...
  std::u16string Vfs() const;
  void WriteFile(const std::string& relative, const std::string& content) const;
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  void MakeDir(const std::string& relative) const;

 private:
  std::string native_;
};

// A new, open file system; null on failure (the test then fails).
QvPtr<IFileSystem> OpenFs(AccessMode mode, const std::u16string& path, std::int32_t flags = 0,
                          ErrorCode* result = nullptr);
std::u16string CurrentPath(IFileSystem* fs);
// The whole content of a stream from position 0, as bytes.
std::string StreamText(ISeekStream* stream);
// A memory stream holding the bytes of text.
QvPtr<ISeekStream> TextStream(const std::string& text);
std::string Narrow(const std::u16string& s);
std::u16string Widen(const std::string& s);

// Makes sure the environment exists before a test runs.
class FsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FsKernel(); }
};

}  // namespace qv::test
