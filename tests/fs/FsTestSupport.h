// Shared helpers of the file-system tests: the kernel the file system needs
// and a file system opened on it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Core/base/QvObject.h"
#include "Core/fs/PathService.h"
#include "Core/interfaces/IFileSystem.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/kernel/QvKernel.h"
#include "support/Streams.h"
#include "support/TempDir.h"
#include "support/Text.h"

namespace qv::test {

inline IPathService* Paths() { return &ThePathService(); }

// Services, heaps and a kernel whose registry holds the file-system classes
// and the in-memory test drivers. Made once for the test program.
QvKernel& FsKernel();

// A new, open file system; null on failure (the test then fails).
QvPtr<IFileSystem> OpenFs(AccessMode mode, const std::u16string& path, std::int32_t flags = 0,
                          ErrorCode* result = nullptr);
std::u16string CurrentPath(IFileSystem* fs);

// Makes sure the environment exists before a test runs.
class FsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FsKernel(); }
};

}  // namespace qv::test
