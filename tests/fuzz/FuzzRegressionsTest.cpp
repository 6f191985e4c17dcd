// Runs every seed and every input that once failed through its fuzz target's
// entry function: none may crash, leak or trip a sanitizer (the test build
// has them on), and each target's folders must belong to a built target.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "FuzzEntries.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
  const char* folder;
  int (*run)(const uint8_t*, size_t);
};

const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = {
#ifdef ZARN_FUZZ_HAVE_LinkReceive
      {ZARN_FUZZ_HAVE_LinkReceive, &FuzzLinkReceive},
#endif
#ifdef ZARN_FUZZ_HAVE_OrvexStream
      {ZARN_FUZZ_HAVE_OrvexStream, &FuzzOrvexStream},
#endif
#ifdef ZARN_FUZZ_HAVE_SdfFile
      {ZARN_FUZZ_HAVE_SdfFile, &FuzzSdfFile},
#endif
#ifdef ZARN_FUZZ_HAVE_KeyBlob
      {ZARN_FUZZ_HAVE_KeyBlob, &FuzzKeyBlob},
#endif
#ifdef ZARN_FUZZ_HAVE_LockedFile
      {ZARN_FUZZ_HAVE_LockedFile, &FuzzLockedFile},
#endif
#ifdef ZARN_FUZZ_HAVE_SettingsFile
      {ZARN_FUZZ_HAVE_SettingsFile, &FuzzSettingsFile},
#endif
#ifdef ZARN_FUZZ_HAVE_Controller
      {ZARN_FUZZ_HAVE_Controller, &FuzzController},
#endif
#ifdef ZARN_FUZZ_HAVE_ConsoleText
      {ZARN_FUZZ_HAVE_ConsoleText, &FuzzConsoleText},
#endif
  };
  return entries;
}

std::vector<fs::path> Inputs(const std::string& kind, const std::string& folder) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(ZARN_FUZZ_DIR) / kind / folder;
  if (!fs::is_directory(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir))  // ".gitkeep" keeps an empty folder
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PrintTo(const Entry& entry, std::ostream* out) {
  *out << entry.folder;
}

class FuzzInputs : public ::testing::TestWithParam<Entry> {};

TEST_P(FuzzInputs, EverySeedAndRegressionRunsClean) {
  const Entry& entry = GetParam();
  const std::vector<fs::path> seeds = Inputs("seeds", entry.folder);
  EXPECT_FALSE(seeds.empty()) << "no seeds for " << entry.folder;
  std::vector<fs::path> all = seeds;
  const std::vector<fs::path> regressions = Inputs("regressions", entry.folder);
  all.insert(all.end(), regressions.begin(), regressions.end());
  for (const fs::path& file : all) {
    // Named first: a crash ends the process before any test result.
    std::fprintf(stderr, "input %s\n", file.string().c_str());
    const std::string bytes = ReadAll(file);
    EXPECT_EQ(entry.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0) << file;
  }
}

std::string EntryName(const ::testing::TestParamInfo<Entry>& info) {
  std::string name = info.param.folder;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(Entries()), EntryName);

// scripts/fuzz runs a target on its seeds and regressions from a clean
// checkout: both folders must be in it.
TEST(FuzzFolders, EveryTargetHasItsSeedAndRegressionFolders) {
  for (const Entry& e : Entries())
    for (const char* kind : {"seeds", "regressions"})
      EXPECT_TRUE(fs::is_directory(fs::path(ZARN_FUZZ_DIR) / kind / e.folder))
          << kind << "/" << e.folder << " is missing";
}

TEST(FuzzFolders, EveryInputFolderBelongsToATarget) {
  std::set<std::string> known;
  for (const Entry& e : Entries())
    known.insert(e.folder);
  for (const char* kind : {"seeds", "regressions"}) {
    const fs::path dir = fs::path(ZARN_FUZZ_DIR) / kind;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (!e.is_directory()) continue;
      EXPECT_TRUE(known.count(e.path().filename().string()))
          << kind << "/" << e.path().filename().string() << " has no fuzz target";
    }
  }
}

}  // namespace
