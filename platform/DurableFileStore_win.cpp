/*
 * Reads, writes, renames and deletes whole files through the Win32 wide-character calls, throwing
 * EInOutError with the system's own text when reading, writing or renaming fails. Paths come in as
 * UTF-8 and pass through Wide, and THandle closes each opened file on every way out.
 * WriteFileDurable deletes what is at its path before it writes, so old data survives a crash only
 * if the caller writes under a temporary name and then calls ReplaceFile to put it in place.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h names ReplaceFile as a macro; here it is the store's method.
#undef ReplaceFile

#include <string>

#include "DurableFileStore.h"

namespace {

// Converts in two passes: the first call, with no buffer, returns the length in UTF-16 units and
// the second fills it. For "é.txt", 6 bytes give 5 units.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

// The system's text for the last error, as a user would see it.
std::string LastError() {
  // Read the code before anything else, since later system calls may overwrite it.
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in the pointer;
  // IGNORE_INSERTS is needed because no arguments are passed for placeholders.
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string utf8 = "System error " + std::to_string(code);
  if (text) {
    // A length of -1 means zero-terminated, so n counts the terminator too: n = 1 is an empty
    // text, and the message has n - 1 bytes.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n > 1) {
      std::string message(static_cast<size_t>(n - 1), '\0');
      WideCharToMultiByte(CP_UTF8, 0, text, -1, &message[0], n, nullptr, nullptr);
      while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
      utf8 = message;
    }
    LocalFree(text);
  }
  return utf8;
}

class THandle {
 public:
  explicit THandle(HANDLE h) : FHandle(h) {}
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  ~THandle() {
    if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
  }
  HANDLE Get() const { return FHandle; }
  bool Valid() const { return FHandle != INVALID_HANDLE_VALUE; }
  // Gives up ownership, so that the caller can check the result of CloseHandle and the destructor
  // does not close the handle a second time.
  HANDLE Release() {
    HANDLE h = FHandle;
    FHandle = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE FHandle;
};

}  // namespace

bool TDurableFileStore::FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string TDurableFileStore::ReadFile(const std::string& path) {
  // Sharing for reading only: the open fails while another program holds the file open for
  // writing.
  THandle file(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) throw EInOutError("Cannot open file \"" + path + "\". " + LastError());
  std::string bytes;
  char chunk[1 << 16];
  for (;;) {
    DWORD n = 0;
    // The leading :: picks the Win32 function, which the method of the same name would hide.
    // Success with zero bytes means the end of the file.
    if (!::ReadFile(file.Get(), chunk, sizeof chunk, &n, nullptr))
      throw EInOutError("Read error on \"" + path + "\". " + LastError());
    if (n == 0) break;
    bytes.append(chunk, n);
  }
  return bytes;
}

void TDurableFileStore::WriteFileDurable(const std::string& path, const std::string& bytes) {
  // Whatever is at the name goes; the file is then made where nothing is.
  // CREATE_NEW fails on anything that appears meanwhile, a link included,
  // so the bytes never go through a link into another file.
  DeleteFileW(Wide(path).c_str());
  THandle file(CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) throw EInOutError("Cannot create file \"" + path + "\". " + LastError());
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // WriteFile counts in 32 bits, so large data goes in pieces of at most 1 GiB: 2.5 GiB takes 1,
    // 1 and 0.5.
    const DWORD piece = static_cast<DWORD>(left > (1u << 30) ? (1u << 30) : left);
    DWORD n = 0;
    // A write that succeeds with zero bytes counts as an error, or the loop would never end.
    if (!WriteFile(file.Get(), p, piece, &n, nullptr) || n == 0)
      throw EInOutError("Write error on \"" + path + "\". " + LastError());
    p += n;
    left -= n;
  }
  if (!FlushFileBuffers(file.Get()))
    throw EInOutError("Write error on \"" + path + "\". " + LastError());
  if (!CloseHandle(file.Release()))
    throw EInOutError("Write error on \"" + path + "\". " + LastError());
}

void TDurableFileStore::ReplaceFile(const std::string& from, const std::string& to) {
  // Write-through: the call returns once the rename is on disk.
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw EInOutError("Cannot rename \"" + from + "\" to \"" + to + "\". " + LastError());
}

void TDurableFileStore::RemoveFile(const std::string& path) noexcept {
  DeleteFileW(Wide(path).c_str());
}
