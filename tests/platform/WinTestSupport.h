// Helpers of the Windows platform tests: UTF-8 and UTF-16 through the
// system's own conversions, telling Wine from Windows, and a scratch folder
// with a name beyond ASCII.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef ReplaceFile

#include <gtest/gtest.h>

#include <string>

namespace wintest {

inline std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      &wide[0], n);
  return wide;
}

inline std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], n, nullptr,
                      nullptr);
  return utf8;
}

// Wine's ntdll exports its version; Windows' does not.
inline const char* WineVersion() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return nullptr;
  using TGetVersion = const char*(__cdecl*)();
  auto get = reinterpret_cast<TGetVersion>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  return get ? get() : nullptr;
}

// Letters of three scripts and one character beyond the 16-bit range (a
// surrogate pair in UTF-16), as users' names and file names have them.
inline const std::wstring kForeignName = L"Z\u00e4hler \u00d8st \u65e5\u672c \U0001F50C";

inline bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(path);
      else
        DeleteFileW(path.c_str());
    } while (FindNextFileW(h, &found));
    FindClose(h);
  }
  RemoveDirectoryW(folder.c_str());
}

// An empty folder of the test's own under the user's temporary folder,
// named with kForeignName; removed afterwards.
class TScratchTest : public ::testing::Test {
 protected:
  TScratchTest() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring base(temp, n);
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = base + L"\\zarn " + kForeignName + L" " + Wide(info->name()) + L" " +
             std::to_wstring(GetCurrentProcessId());
    RemoveTree(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
  }
  ~TScratchTest() override { RemoveTree(folder); }

  // A path in the folder, in both forms.
  std::wstring WidePath(const std::wstring& name) const { return folder + L"\\" + name; }
  std::string Path(const std::wstring& name) const { return Utf8(WidePath(name)); }

  std::wstring folder;
};

}  // namespace wintest
