#include "FileStore.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

class TStdFileStore : public IFileStore {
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
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // "x": created here or not at all, never through a link.
    std::FILE* out = std::fopen(path.c_str(), "wbx");
    if (!out) throw EInOutError("Cannot create file \"" + path + "\". " + std::strerror(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) throw EInOutError("Write error on \"" + path + "\"");
  }

  void ReplaceFile(const std::string& from, const std::string& to) override {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec) throw EInOutError("Cannot rename \"" + from + "\" to \"" + to + "\". " + ec.message());
  }

  void RemoveFile(const std::string& path) noexcept override {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

// A file store's message about the temporary file, told of the target:
// "Cannot rename "t" to "p"" becomes "Cannot replace "p"", and every other
// mention of the temporary name becomes the target's.
std::string NamingTheTarget(std::string message, const std::string& temp, const std::string& path) {
  const std::string rename = "Cannot rename \"" + temp + "\" to \"" + path + "\"";
  if (message.compare(0, rename.size(), rename) == 0)
    message.replace(0, rename.size(), "Cannot replace \"" + path + "\"");
  for (size_t at = message.find(temp); !temp.empty() && at != std::string::npos;
       at = message.find(temp, at + path.size()))
    message.replace(at, temp.size(), path);
  return message;
}

TStdFileStore gStdStore;
IFileStore* gStore = &gStdStore;

}  // namespace

IFileStore& FileStore() {
  return *gStore;
}
void SetFileStore(IFileStore* store) {
  gStore = store ? store : &gStdStore;
}

std::string TemporaryFileName(const std::string& path) {
  constexpr size_t kNameMax = 255;
  const std::string suffix = ".saving";
  const size_t slash = path.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  if (path.size() - nameStart + suffix.size() <= kNameMax) return path + suffix;
  // FNV-1a of the whole name keeps two long names that share a start apart.
  uint32_t hash = 2166136261u;
  for (unsigned char c : path)
    hash = (hash ^ c) * 16777619u;
  char tag[10];
  std::snprintf(tag, sizeof tag, "~%08x", hash);
  size_t keep = nameStart + kNameMax - suffix.size() - (sizeof tag - 1);
  while (keep > nameStart && (static_cast<unsigned char>(path[keep]) & 0xC0) == 0x80)
    --keep;  // not inside a UTF-8 character
  return path.substr(0, keep) + tag + suffix;
}

void SafeReplaceFile(const std::string& path, const std::string& bytes,
                     const std::string& mismatchMessage) {
  IFileStore& fs = FileStore();
  const std::string temp = TemporaryFileName(path);
  // A stale temporary file, or a link planted at its name, goes first.
  fs.RemoveFile(temp);
  try {
    fs.WriteFileDurable(temp, bytes);
    if (fs.ReadFile(temp) != bytes) throw Exception(mismatchMessage);
    fs.ReplaceFile(temp, path);
  } catch (const EInOutError& e) {
    fs.RemoveFile(temp);
    // The user knows the file by the name they chose, not the temporary one.
    throw EInOutError(NamingTheTarget(e.what(), temp, path));
  } catch (...) {
    fs.RemoveFile(temp);
    throw;
  }
  fs.RemoveFile(temp);  // nothing is left after a successful rename
}
