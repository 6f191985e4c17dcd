// The durable file store, the safe replacement and the settings file on
// Windows file semantics: wide-character names, MoveFileExW over an existing
// file, and a target that another program holds open.
#include "WinTestSupport.h"
// The shell's headers need windows.h (from the support header) first.
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "DurableFileStore.h"
#include "FileStore.h"
#include "IniFile.h"
#include "SettingsPath.h"

namespace {

using wintest::Exists;
using wintest::kForeignName;
using wintest::Utf8;

std::string ReadWide(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<cannot open>";
  std::string bytes;
  char chunk[4096];
  DWORD n = 0;
  while (::ReadFile(h, chunk, sizeof chunk, &n, nullptr) && n > 0)
    bytes.append(chunk, n);
  CloseHandle(h);
  return bytes;
}

class FilesWinTest : public wintest::TScratchTest {
 protected:
  FilesWinTest() { SetFileStore(&store); }
  ~FilesWinTest() override { SetFileStore(nullptr); }

  TDurableFileStore store;
};

TEST_F(FilesWinTest, NamesBeyondAsciiReachTheFileSystemAsTheyAre) {
  // The UTF-8 name must arrive as the same UTF-16 name (surrogate pair
  // included), not through the ANSI code page.
  const std::wstring name = kForeignName + L".lfz";
  const std::string bytes("LFZ\x01\0\r\n\x1a tail", 13);
  store.WriteFileDurable(Path(name), bytes);
  EXPECT_TRUE(Exists(WidePath(name)));
  EXPECT_EQ(ReadWide(WidePath(name)), bytes);
  EXPECT_TRUE(store.FileExists(Path(name)));
  EXPECT_EQ(store.ReadFile(Path(name)), bytes);
  store.RemoveFile(Path(name));
  EXPECT_FALSE(Exists(WidePath(name)));
}

TEST_F(FilesWinTest, ReplaceFileMovesOverAnExistingTarget) {
  store.WriteFileDurable(Path(L"old " + kForeignName), "old content");
  store.WriteFileDurable(Path(L"new.saving"), "new content, longer than the old");
  store.ReplaceFile(Path(L"new.saving"), Path(L"old " + kForeignName));
  EXPECT_EQ(ReadWide(WidePath(L"old " + kForeignName)), "new content, longer than the old");
  EXPECT_FALSE(Exists(WidePath(L"new.saving")));
}

TEST_F(FilesWinTest, AFolderIsNoFileAndAMissingFileIsAnErrorWithTheSystemsText) {
  CreateDirectoryW(WidePath(L"sub").c_str(), nullptr);
  EXPECT_FALSE(store.FileExists(Path(L"sub")));
  EXPECT_FALSE(store.FileExists(Path(L"missing")));
  try {
    store.ReadFile(Path(L"missing " + kForeignName));
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    // The file's name as the user gave it, then the system's message.
    EXPECT_NE(e.Message().find(Utf8(kForeignName)), std::string::npos) << e.Message();
    EXPECT_EQ(e.Message().find("System error 2"), std::string::npos) << e.Message();
  }
  EXPECT_THROW(store.WriteFileDurable(Path(L"no such folder\\file"), "x"), EInOutError);
  store.RemoveFile(Path(L"missing"));  // never throws
}

TEST_F(FilesWinTest, SafeReplacementPutsTheNewContentInPlaceAndLeavesNoTemporaryFile) {
  const std::wstring target = kForeignName + L".lfz";
  SafeReplaceFile(Path(target), "first", "mismatch");
  SafeReplaceFile(Path(target), "second", "mismatch");
  EXPECT_EQ(ReadWide(WidePath(target)), "second");
  EXPECT_FALSE(Exists(WidePath(target + L".saving")));
}

TEST_F(FilesWinTest, ATargetAnotherProgramHoldsOpenStaysAsItWas) {
  // Windows refuses to replace a file that is open without FILE_SHARE_DELETE
  // (as a viewer may hold it); the save must fail whole, not half.
  const std::wstring target = kForeignName + L".lfz";
  SafeReplaceFile(Path(target), "kept", "mismatch");
  HANDLE held = CreateFileW(WidePath(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_THROW(SafeReplaceFile(Path(target), "replacement", "mismatch"), EInOutError);
  CloseHandle(held);
  EXPECT_EQ(ReadWide(WidePath(target)), "kept");
  EXPECT_FALSE(Exists(WidePath(target + L".saving")));
}

// The settings file of the user this runs as. scripts/windows-check runs it
// once more in a Wine prefix of a user whose name is beyond ASCII, and names
// that user in ZARN_TEST_USER_NAME. Nothing is written to the user's real
// settings file: the write goes to a folder of the test's own beside it.
TEST_F(FilesWinTest, TheSettingsFileLivesInTheRoamingFolderOfItsUser) {
  PWSTR known = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known)));
  const std::wstring roaming = known;
  CoTaskMemFree(known);
  // Through the wide API: the ANSI environment cannot hold every name.
  wchar_t user[256];
  const DWORD n = GetEnvironmentVariableW(L"ZARN_TEST_USER_NAME", user, 256);
  if (n > 0 && n < 256) {
    EXPECT_NE(roaming.find(L"\\" + std::wstring(user, n) + L"\\"), std::wstring::npos)
        << Utf8(roaming);
  }
  EXPECT_EQ(UserSettingsFolder(), Utf8(roaming));
  EXPECT_EQ(SettingsFileName(), Utf8(roaming + L"\\VantrelZarn Logger Check\\Settings.ini"));

  // Written and read back through the INI file beside it, the folder made on
  // the way.
  const std::wstring folder =
      roaming + L"\\zarn-test " + kForeignName + L" " + std::to_wstring(GetCurrentProcessId());
  const std::wstring file = folder + L"\\Settings.ini";
  TIniFile ini(UserSettingsFolder() + "\\" + Utf8(folder.substr(roaming.size() + 1)) +
               "\\Settings.ini");
  EXPECT_FALSE(ini.FileExists());
  ini.WriteString("Terms", "AcceptedVersion", "2");
  ini.WriteInteger("Comms", "Port", 12);
  EXPECT_TRUE(Exists(file));
  EXPECT_EQ(ini.ReadString("Terms", "AcceptedVersion", ""), "2");
  EXPECT_EQ(ini.ReadInteger("Comms", "Port", 0), 12);
  // Windows line breaks in a new file.
  const std::string text = ReadWide(file);
  EXPECT_NE(text.find("[Terms]\r\nAcceptedVersion=2\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Comms]\r\nPort=12\r\n"), std::string::npos) << text;
  EXPECT_FALSE(Exists(file + L".saving"));
  wintest::RemoveTree(folder);
}

}  // namespace
