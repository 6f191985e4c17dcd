/*
 * Checks that an INI file can be read leniently and rewritten one key at a time without disturbing
 * the rest of it. A typical test puts exact bytes on disk through TestFolder, works on them
 * through a TIniFile, then compares the returned values or the whole file. The decimal separator
 * and the file store are state shared by the whole process, so a test that changes one has to put
 * it back before the next test runs. The last fixture-free test feeds random bytes to TIniDocument
 * in memory, and the tests on symbolic links are built only outside Windows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "IniFile.h"
#include "TestFolder.h"

namespace {

// Sets the locale's decimal separator for one test.
class DecimalSeparator {
 public:
  // The initialiser runs before the body, so FSaved holds the old separator by the time the shared
  // one is overwritten.
  explicit DecimalSeparator(char sep) : FSaved(rtl::Formats().decimalSeparator) {
    rtl::Formats().decimalSeparator = sep;
  }
  // Runs on every way out of the scope, including an early return from a failed ASSERT.
  ~DecimalSeparator() { rtl::Formats().decimalSeparator = FSaved; }

 private:
  char FSaved;
};

// Comments and blank lines sit at the start, between sections and at the end of a section, so a
// rewrite that drops or moves one of them shows up in a comparison of the whole text.
const char* const kSample =
    "; Zarn Logger Check settings\n"
    "[Terms]\n"
    "AcceptedVersion=2\n"
    "AcceptedOn=2026-01-02 10:11:12\n"
    "\n"
    "# per logger\n"
    "[ClockSet]\n"
    "12345=46022.5\n"
    "; trailing comment of ClockSet\n"
    "\n"
    "[Comms]\n"
    "Port=5\n";

class IniFileTest : public ::testing::Test {
 protected:
  // Must stay declared before file, whose initialiser uses it.
  TestFolder dir;
  // Only a path. Nothing exists there until a test writes it, and some tests rely on starting
  // without a file.
  std::string file = dir / "Settings.ini";
};

TEST_F(IniFileTest, ReadsValuesWithProfileConventions) {
  // One text holds a byte order mark, Windows line breaks, spaces round names and values, both
  // kinds of quotes, a repeated key and a repeated section.
  TestFolder::Write(file,
                    "\xEF\xBB\xBF[terms]\r\n"
                    "  acceptedversion =  2  \r\n"
                    "Quoted=\"  spaced  \"\r\n"
                    "Single='x'\r\n"
                    "Dup=first\r\n"
                    "Dup=second\r\n"
                    "[Other]\r\n"
                    "Port=0x10\r\n"
                    "Bad=12a\r\n"
                    "[Terms]\r\n"
                    "Later=ignored, only the first section counts\r\n"
                    "NoBreakAtEnd=yes");
  TIniFile ini(file);
  EXPECT_EQ(ini.ReadString("Terms", "AcceptedVersion", "-"), "2");
  // Quotes protect the inner spaces, while the unquoted value above loses its own.
  EXPECT_EQ(ini.ReadString("TERMS", "quoted", "-"), "  spaced  ");
  EXPECT_EQ(ini.ReadString("Terms", "Single", "-"), "x");
  EXPECT_EQ(ini.ReadString("Terms", "Dup", "-"), "first");
  EXPECT_EQ(ini.ReadString("Terms", "Later", "-"), "-");
  // Port exists in [Other], so the default shows that a lookup stays inside its section.
  EXPECT_EQ(ini.ReadString("Terms", "Port", "-"), "-");
  EXPECT_EQ(ini.ReadInteger("Other", "Port", 0), 16);
  // The whole value has to be a number: "12a" gives the default 7, not 12. The "0x10" above is
  // read as hexadecimal, 16.
  EXPECT_EQ(ini.ReadInteger("Other", "Bad", 7), 7);
  EXPECT_EQ(ini.ReadInteger("Other", "Missing", 7), 7);
  EXPECT_EQ(ini.ReadString("Missing", "Port", "def"), "def");
}

TEST_F(IniFileTest, WritingAKeyKeepsEveryOtherLineInOrder) {
  TestFolder::Write(file, kSample);
  TIniFile ini(file);
  // The new line takes the caller's spelling of the key, so "Port=5" becomes "port=7", while the
  // header keeps the file's "[Comms]".
  ini.WriteString("comms", "port", "7");           // existing key: only its line changes
  ini.WriteString("ClockSet", "999", "46100.25");  // new key: after the section's last key
  ini.WriteString("Ports", "COM9", "/dev/pts/3");  // new section: at the end
  EXPECT_EQ(TestFolder::Read(file),
            "; Zarn Logger Check settings\n"
            "[Terms]\n"
            "AcceptedVersion=2\n"
            "AcceptedOn=2026-01-02 10:11:12\n"
            "\n"
            "# per logger\n"
            "[ClockSet]\n"
            "12345=46022.5\n"
            "999=46100.25\n"
            "; trailing comment of ClockSet\n"
            "\n"
            "[Comms]\n"
            "port=7\n"
            "\n"
            "[Ports]\n"
            "COM9=/dev/pts/3\n");
  // The new contents are first written under this name beside the file, and nothing may be left
  // there after a successful write.
  EXPECT_FALSE(std::filesystem::exists(file + ".saving"));
  const auto ports = ini.ReadSectionValues("PORTS");
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0], (std::pair<std::string, std::string>("COM9", "/dev/pts/3")));
}

TEST_F(IniFileTest, KeepsWindowsLineBreaksAndAMissingFinalBreak) {
  // The last line has no break. Adding z must first end "y=2", or the two would join as "y=2z=3".
  TestFolder::Write(file, "[A]\r\nx=1\r\n; note\r\n[B]\r\ny=2");
  TIniFile ini(file);
  ini.WriteString("B", "z", "3");
  ini.WriteString("A", "x", "4");
  EXPECT_EQ(TestFolder::Read(file), "[A]\r\nx=4\r\n; note\r\n[B]\r\ny=2\r\nz=3\r\n");
}

TEST_F(IniFileTest, ValuesReadBackAsWritten) {
  TIniFile ini(file);
  // Trimming and quote removal on reading would alter several of these if they were written bare:
  // " leading" would come back as "leading". The empty value must read back as empty, not as the
  // default.
  for (const std::string value : {"", " leading", "trailing ", "\"quoted\"", "'q'", "a=b;c#d"}) {
    ini.WriteString("S", "K", value);
    EXPECT_EQ(ini.ReadString("S", "K", "default"), value);
  }
  // Each rejected text would change the structure of the file: a line break splits the value, "="
  // ends the key early and "]" ends the section name early.
  EXPECT_THROW(ini.WriteString("S", "K", "two\nlines"), Exception);
  EXPECT_THROW(ini.WriteString("S", "K=", "x"), Exception);
  EXPECT_THROW(ini.WriteString("S]", "K", "x"), Exception);
  EXPECT_THROW(ini.WriteString("S", "", "x"), Exception);
  // The first pair is valid and the second is not. If pairs were stored one by one, K would read
  // back as "new" below.
  EXPECT_THROW(ini.WriteStrings("S", {{"K", "new"}, {"L", "bad\r"}}), Exception);
  EXPECT_EQ(ini.ReadString("S", "K", "default"), "a=b;c#d");  // failed writes changed nothing
}

TEST_F(IniFileTest, DayNumberWithDecimalCommaReadsBack) {
  TIniFile ini(file);
  {
    DecimalSeparator comma(',');
    // Writing uses the separator in force, so the file holds "46022,5" here and a point further
    // down. Reading has to accept both under either setting.
    ini.WriteFloat("ClockSet", "12345", 46022.5);
    EXPECT_NE(TestFolder::Read(file).find(TestFolder::SystemLines("12345=46022,5\n")),
              std::string::npos);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("ClockSet", "12345", 0), 46022.5);
  }
  // The same file read under a locale with a decimal point.
  EXPECT_DOUBLE_EQ(ini.ReadFloat("ClockSet", "12345", 0), 46022.5);
  // Fourteen significant digits must survive. The last one is a billionth of a day, about 86
  // microseconds.
  ini.WriteFloat("ClockSet", "777", 46022.123456789);
  EXPECT_NE(TestFolder::Read(file).find(TestFolder::SystemLines("777=46022.123456789\n")),
            std::string::npos);
  {
    DecimalSeparator comma(',');
    EXPECT_DOUBLE_EQ(ini.ReadFloat("ClockSet", "777", 0), 46022.123456789);
  }
}

TEST_F(IniFileTest, UnreadableNumbersGiveTheDefault) {
  // Keys 1 to 5 hold text, two commas, a point with a comma, nothing, and a number beyond the
  // range of a double. Keys 6 and 7 are readable, the latter quoted and with a comma.
  TestFolder::Write(file,
                    "[ClockSet]\n1=abc\n2=1,5,5\n3=1.5,5\n4=\n5=1e999\n6=-12.5\n7=\"46022,5\"\n");
  TIniFile ini(file);
  // A default of -1 differs from what a partial parse would give: "1,5,5" must not be read as 1 or
  // 1.5.
  for (const char* key : {"1", "2", "3", "4", "5", "missing"})
    EXPECT_EQ(ini.ReadFloat("ClockSet", key, -1), -1) << key;
  EXPECT_EQ(ini.ReadFloat("ClockSet", "6", 0), -12.5);
  EXPECT_EQ(ini.ReadFloat("ClockSet", "7", 0), 46022.5);
}

TEST_F(IniFileTest, MissingFileGivesDefaultsAndCreatesNothing) {
  const std::string nested = dir / "no such folder/Settings.ini";
  TIniFile ini(nested);
  EXPECT_FALSE(ini.FileExists());
  EXPECT_EQ(ini.ReadString("Terms", "AcceptedVersion", "none"), "none");
  EXPECT_EQ(ini.ReadInteger("Comms", "Port", 0), 0);
  EXPECT_EQ(ini.ReadFloat("ClockSet", "1", 0), 0);
  EXPECT_TRUE(ini.ReadSectionValues("Ports").empty());
  // Looking for a value must not create the folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir / "no such folder"));
}

TEST_F(IniFileTest, WriteCreatesTheFolders) {
  const std::string nested = dir / "a/b/VantrelZarn Logger Check/Settings.ini";
  TIniFile ini(nested);
  ini.WriteInteger("Comms", "Port", 3);
  // The first section of a new file gets no blank line before it, unlike a section added after
  // existing text.
  EXPECT_EQ(TestFolder::Read(nested), TestFolder::SystemLines("[Comms]\nPort=3\n"));
  EXPECT_EQ(ini.ReadInteger("Comms", "Port", 0), 3);
}

TEST_F(IniFileTest, FolderThatCannotBeCreatedRaisesAndWritesNothing) {
  // An ordinary file in the folder's place makes creating the folder fail whatever rights the user
  // has.
  TestFolder::Write(dir / "blocker", "a file where the folder should be");
  TIniFile ini(dir / "blocker/Settings.ini");
  EXPECT_THROW(ini.WriteString("Comms", "Port", "1"), EInOutError);
}

// The real file store, except that moving the new file into place fails.
class FailingRenameStore : public IFileStore {
 public:
  bool FileExists(const std::string& path) override { return FReal.FileExists(path); }
  std::string ReadFile(const std::string& path) override { return FReal.ReadFile(path); }
  // Really writes the bytes, so the failure that follows leaves a temporary file for the code
  // under test to remove.
  void WriteFileDurable(const std::string& path, const std::string& bytes) override {
    FReal.WriteFileDurable(path, bytes);
  }
  void ReplaceFile(const std::string&, const std::string&) override {
    throw EInOutError("disk full");
  }
  void RemoveFile(const std::string& path) noexcept override { FReal.RemoveFile(path); }

 private:
  // Bound while the object is built, before SetFileStore installs it. Asking for the store later
  // could return this object and recurse without end.
  IFileStore& FReal = FileStore();
};

TEST_F(IniFileTest, FailedWriteLeavesTheFileAsItWas) {
  TestFolder::Write(file, kSample);
  FailingRenameStore store;
  SetFileStore(&store);
  // EXPECT rather than ASSERT, so a failure here still reaches the line that uninstalls the local
  // store.
  EXPECT_THROW(TIniFile(file).WriteInteger("Comms", "Port", 9), EInOutError);
  SetFileStore(nullptr);
  EXPECT_EQ(TestFolder::Read(file), kSample);
  EXPECT_FALSE(std::filesystem::exists(file + ".saving"));
}

TEST_F(IniFileTest, OversizedFileIsNeitherReadNorRewritten) {
  std::string big = "[Comms]\nPort=4\n";
  // The 15 bytes already in the text put the file just over the limit.
  big += std::string(TIniFile::kMaxFileSize, ';');
  TestFolder::Write(file, big);
  TIniFile ini(file);
  // Port=4 stands at the very start, so a 0 shows that the file is refused whole and not read up
  // to the limit.
  EXPECT_EQ(ini.ReadInteger("Comms", "Port", 0), 0);
  // Raising matters here: treating the unread file as empty would replace its contents with one
  // key.
  EXPECT_THROW(ini.WriteInteger("Comms", "Port", 5), EInOutError);
  EXPECT_EQ(TestFolder::Read(file), big);

  // Small in bytes but two lines over the line limit. The same TIniFile is used again and must see
  // the new contents.
  const std::string manyLines = std::string(TIniFile::kMaxLines, '\n') + "[Comms]\nPort=4\n";
  TestFolder::Write(file, manyLines);
  EXPECT_EQ(ini.ReadInteger("Comms", "Port", 0), 0);
  EXPECT_THROW(ini.WriteInteger("Comms", "Port", 5), EInOutError);
  EXPECT_EQ(TestFolder::Read(file), manyLines);
}

TEST_F(IniFileTest, LongLinesAreKeptButNotRead) {
  // The value alone fills the limit, so "long=" takes the line five characters over it.
  const std::string longValue(TIniDocument::kMaxLineLength, 'v');
  const std::string text = "[S]\nlong=" + longValue + "\nshort=1\n";
  TestFolder::Write(file, text);
  TIniFile ini(file);
  EXPECT_EQ(ini.ReadString("S", "long", "-"), "-");
  EXPECT_EQ(ini.ReadString("S", "short", "-"), "1");
  // Changing another key must still copy the unread long line in full.
  ini.WriteString("S", "short", "2");
  EXPECT_EQ(TestFolder::Read(file), "[S]\nlong=" + longValue + "\nshort=2\n");
}

TEST(IniDocumentTest, AnyBytesParseAndSurviveAWrite) {
  // The fixed seed gives the same 2000 inputs on each run, so a reported round number can be
  // repeated.
  std::mt19937 random(7);
  // The length 22 covers the literal without its terminator, and a zero byte is then added as the
  // 23rd character. Syntax characters and the letters of the names looked up below make meaningful
  // lines likely.
  const std::string alphabet = std::string("[]=;#\"' \t\r\nabcCOM1\xEF\xBB\xBF\xff", 22) + '\0';
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 200, ' ');
    for (char& c : bytes)
      c = alphabet[random() % alphabet.size()];
    TIniDocument doc(bytes);
    std::string value;
    // The results of this call and the next are not compared: they only have to return for any
    // input.
    doc.Find("a", "b", value);
    doc.SectionValues("a");
    doc.Set("Comms", "Port", "5");
    // Parsing the written text again shows that leftovers of the random bytes cannot hide the key
    // just set.
    const TIniDocument reread(doc.Text());
    ASSERT_TRUE(reread.Find("Comms", "Port", value)) << round;
  }
}

}  // namespace

// Symbolic links: on Windows they need a privilege that users and Wine lack.
#ifndef _WIN32
namespace {

// A settings file kept elsewhere behind a symbolic link stays behind it: the
// link's target is what is updated.
TEST_F(IniFileTest, ASettingsFileThatIsALinkIsWrittenThrough) {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "elsewhere");
  const std::string real = dir / "elsewhere/Settings.ini";
  TestFolder::Write(real, kSample);
  // The target is relative, so it is resolved from the link's own folder and not from the current
  // directory.
  fs::create_symlink("elsewhere/Settings.ini", file);
  TIniFile ini(file);
  ini.WriteInteger("Comms", "Port", 9);
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_NE(TestFolder::Read(real).find("Port=9\n"), std::string::npos);
  EXPECT_EQ(TIniFile(file).ReadInteger("Comms", "Port", 0), 9);
  // symlink_status looks at the entry itself, so a dangling link left under the temporary name
  // would also be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(real + ".saving")));
}

TEST_F(IniFileTest, ALinkPlantedAtTheTemporaryNameIsNeverFollowed) {
  namespace fs = std::filesystem;
  const std::string victim = dir / "victim";
  TestFolder::Write(victim, "must stay untouched");
  TestFolder::Write(file, kSample);
  // The temporary name is already taken by a link. Opening that name for writing would overwrite
  // victim, whose text is therefore checked.
  fs::create_symlink(victim, file + ".saving");
  TIniFile(file).WriteInteger("Comms", "Port", 9);
  EXPECT_EQ(TestFolder::Read(victim), "must stay untouched");
  // Moving the link itself into place would have left the settings path a link to victim.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_NE(TestFolder::Read(file).find("Port=9\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(file + ".saving")));
}

}  // namespace
#endif
