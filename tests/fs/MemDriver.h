// Two small in-memory drivers for the file-system tests: the protocol "mem"
// (one shared tree for the test program) and the library format "mlib",
// a text file "MLIB" + lines "path<TAB>content" ("path/" for a directory).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Core/interfaces/IFileSystem.h"

namespace qv::test {

constexpr ClassId kClsMemProtocol = 0x7e57000000000001ULL;
constexpr ClassId kClsMemLibrary = 0x7e57000000000002ULL;

struct MemNode {
  std::u16string name;
  bool directory = false;
  std::string data;
  std::vector<std::unique_ptr<MemNode>> children;

  MemNode* Find(const std::u16string& child);
  MemNode* Add(const std::u16string& child, bool dir);
  bool Remove(const std::u16string& child);
};

// The tree behind "mem"; tests fill it with paths like u"a/b.txt".
MemNode& MemVolume();
void MemReset();
void MemPut(const std::u16string& path, const std::string& data);
void MemDir(const std::u16string& path);
MemNode* MemFind(const std::u16string& path);
// The library text holding the given files.
std::string MlibText(const std::vector<std::pair<std::string, std::string>>& files);

void CreateMemProtocol(IComponentInfo** out);
void CreateMemLibrary(IComponentInfo** out);

}  // namespace qv::test
