/*
 * Replaces a file by way of a temporary neighbour: the new bytes are written, read back and
 * compared before a rename puts them over the target. Disk access goes through the store behind
 * gStore, which starts as the standard-library one and can be swapped with SetFileStore. Failures
 * to open, write or rename surface as EInOutError.
 */
#include "FileStore.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

class StdFileStore : public IFileStore {
 public:
  bool FileExists(const std::string& path) override {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
  }

  std::string ReadFile(const std::string& path) override {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EInOutError("Cannot open file \"" + path + "\". " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw EInOutError("Read error on \"" + path + "\"");
    return bytes;
  }

  void WriteFileDurable(const std::string& path, const std::string& bytes) override {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw EInOutError("Cannot create file \"" + path + "\". " + std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) throw EInOutError("Write error on \"" + path + "\"");
  }

  void ReplaceFile(const std::string& from, const std::string& to) override {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec) throw EInOutError("Cannot rename \"" + from + "\" to \"" + to + "\". " + ec.message());
  }

  // Errors, including an absent file, are swallowed, so SafeReplaceFile can call this while
  // another exception is on its way out.
  void RemoveFile(const std::string& path) noexcept override {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

StdFileStore gStdStore;
IFileStore* gStore = &gStdStore;

}  // namespace

IFileStore& FileStore() { return *gStore; }
// The store is not owned and must outlive its use; null brings back the built-in one.
void SetFileStore(IFileStore* store) { gStore = store ? store : &gStdStore; }

void SafeReplaceFile(const std::string& path, const std::string& bytes,
                     const std::string& mismatchMessage) {
  IFileStore& fs = FileStore();
  const std::string temp = path + ".saving";
  try {
    fs.WriteFileDurable(temp, bytes);
    // Comparing before the rename means a bad write leaves the old file at path as it was.
    if (fs.ReadFile(temp) != bytes) throw Exception(mismatchMessage);
    fs.ReplaceFile(temp, path);
  } catch (...) {
    fs.RemoveFile(temp);
    throw;
  }
  fs.RemoveFile(temp);  // nothing is left after a successful rename
}
