// The folders of the source form layers: a folder includes the interfaces,
// its own headers and the headers that lower folders offer upwards, never a
// folder above it and never a header that another folder keeps to itself.
// The order comes from Core/README.md and each folder's offer from its own
// README, so that the text a reader follows is the rule that is checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The backticked words of the first line that starts with `prefix`, and of
// the lines that continue it (up to the next blank line).
std::vector<std::string> BacktickedAfter(const std::string& text, const std::string& prefix) {
  std::vector<std::string> words;
  std::istringstream lines(text);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!inside && line.rfind(prefix, 0) != 0) continue;
    if (inside && line.find_first_not_of(" \t\r") == std::string::npos) break;
    inside = true;
    static const std::regex word("`([^`]+)`");
    for (std::sregex_iterator it(line.begin(), line.end(), word), end; it != end; ++it)
      words.push_back((*it)[1]);
  }
  return words;
}

struct Include {
  std::string file;  // relative to the source root
  int line;
  std::string target;  // as written, e.g. "Core/fs/PathService.h"
};

class Layering : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = KROMA_SOURCE_DIR;
    const std::vector<std::string> order =
        BacktickedAfter(ReadText(root_ / "Core/README.md"), "Layers, bottom first:");
    ASSERT_GE(order.size(), 3u) << "Core/README.md names no layers";
    for (std::size_t i = 0; i < order.size(); ++i) rank_[order[i]] = int(i);
    for (const auto& [folder, rank] : rank_) {
      if (folder == "Core/interfaces") continue;
      const fs::path readme = root_ / folder / "README.md";
      ASSERT_TRUE(fs::exists(readme)) << folder << " has no README.md";
      for (const std::string& header : BacktickedAfter(ReadText(readme), "Used from above:"))
        offered_[folder].insert(header);
    }
    for (const char* top : {"Core", "asm"}) {
      for (const auto& entry : fs::recursive_directory_iterator(root_ / top)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        std::istringstream lines(ReadText(entry.path()));
        std::string line;
        static const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
        std::smatch m;
        for (int n = 1; std::getline(lines, line); ++n)
          if (std::regex_search(line, m, include))
            includes_.push_back({fs::relative(entry.path(), root_).generic_string(), n, m[1]});
      }
    }
  }

  static std::string FolderOf(const std::string& path) {
    return fs::path(path).parent_path().generic_string();
  }

  fs::path root_;
  std::map<std::string, int> rank_;
  std::map<std::string, std::set<std::string>> offered_;
  std::vector<Include> includes_;
};

TEST_F(Layering, EverySourceFolderIsALayer) {
  for (const Include& inc : includes_)
    EXPECT_TRUE(rank_.count(FolderOf(inc.file))) << FolderOf(inc.file) << " is not in Core/README.md's layers";
  for (const auto& [folder, headers] : offered_)
    for (const std::string& header : headers)
      EXPECT_TRUE(fs::exists(root_ / folder / header)) << folder << "/README.md offers a missing " << header;
}

TEST_F(Layering, IncludesPointDownAndOnlyAtWhatIsOffered) {
  int checked = 0;
  for (const Include& inc : includes_) {
    const std::string from = FolderOf(inc.file);
    const std::string to = FolderOf(inc.target);
    if (to.empty()) continue;  // a header beside the file itself
    ++checked;
    const std::string where = inc.file + ":" + std::to_string(inc.line) + " includes " + inc.target;
    EXPECT_TRUE(fs::exists(root_ / inc.target)) << where << ", which does not exist";
    if (to == from || !rank_.count(from)) continue;
    ASSERT_TRUE(rank_.count(to)) << where << ", a folder outside the layers";
    if (from == "Core/interfaces") {
      ADD_FAILURE() << where << ": the interfaces include nothing but themselves";
      continue;
    }
    if (rank_[to] > rank_[from]) {
      ADD_FAILURE() << where << ", a folder above it";
      continue;
    }
    if (to != "Core/interfaces" && !offered_[to].count(fs::path(inc.target).filename().string()))
      ADD_FAILURE() << where << ", which " << to << "/README.md does not offer upwards";
  }
  EXPECT_GT(checked, 100) << "too few includes found: is KROMA_SOURCE_DIR the source root?";
}

}  // namespace
