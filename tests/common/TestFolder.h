// A fresh, empty folder for one test, named after it and removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

// Ties a scratch directory's lifetime to an object: the constructor makes it, the destructor
// deletes it with its contents, and copying is disabled so that two objects cannot delete one
// tree. The static helpers work on full paths, such as operator/ returns.
class TestFolder {
 public:
  TestFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Must be built while a test runs, since info is null otherwise. The random number keeps
    // repeated or parallel runs apart.
    std::string name = std::string("zarn-test-") + info->test_suite_name() + "-" + info->name() +
                       "-" + std::to_string(std::random_device()());
    // Parameterised tests have names like "Targets/FuzzInputs", and the slash would nest folders.
    for (char& c : name)
      if (c == '/') c = '_';
    FPath = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(FPath);
    std::filesystem::create_directories(FPath);
  }
  ~TestFolder() {
    // With an error code, remove_all reports failure without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }

  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // `text` with the line breaks of a new text file on this system: CR LF on
  // Windows, LF elsewhere.
  static std::string SystemLines(const std::string& text) {
#ifdef _WIN32
    std::string crlf;
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    return crlf;
#else
    return text;
#endif
  }
  static void Write(const std::string& file, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

 private:
  std::filesystem::path FPath;
};
