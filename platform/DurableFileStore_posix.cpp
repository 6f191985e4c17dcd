#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DurableFileStore.h"

namespace {

std::string Reason() {
  return std::strerror(errno);
}

// Closes the descriptor on every way out; a failed close after writing is
// reported by the writer itself.
class TFd {
 public:
  explicit TFd(int fd) : FFd(fd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  int Get() const { return FFd; }
  int Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }

 private:
  int FFd;
};

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool TDurableFileStore::FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string TDurableFileStore::ReadFile(const std::string& path) {
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) throw EInOutError("Cannot open file \"" + path + "\". " + Reason());
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) throw EInOutError("Read error on \"" + path + "\". " + Reason());
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EInOutError("Read error on \"" + path + "\". " + Reason());
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

void TDurableFileStore::WriteFileDurable(const std::string& path, const std::string& bytes) {
  // Whatever is at the name goes; the file is then made where nothing is.
  // O_EXCL fails on anything that appears meanwhile, a link included, so
  // the bytes never go through a link into another file.
  ::unlink(path.c_str());
  TFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.Get() < 0) throw EInOutError("Cannot create file \"" + path + "\". " + Reason());
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.Get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EInOutError("Write error on \"" + path + "\". " + Reason());
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd.Get()) != 0) throw EInOutError("Write error on \"" + path + "\". " + Reason());
  if (::close(fd.Release()) != 0) throw EInOutError("Write error on \"" + path + "\". " + Reason());
}

void TDurableFileStore::ReplaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    throw EInOutError("Cannot rename \"" + from + "\" to \"" + to + "\". " + Reason());
  // The new name is durable only once the folder itself is on disk. The file
  // is in place whatever happens here, so a folder that cannot be synced
  // (some file systems refuse) is not reported as a failed save.
  TFd folder(::open(FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() >= 0) ::fsync(folder.Get());
}

void TDurableFileStore::RemoveFile(const std::string& path) noexcept {
  ::unlink(path.c_str());
}
