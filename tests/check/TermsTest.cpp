/*
 * Exercises the terms question and the typed settings keys against real files under a TestFolder,
 * comparing whole file contents so that an unwanted extra key or changed line also fails.
 * TermsTest supplies a fixed clock, a message recorder and a scripted answer, so
 * CheckTermsAccepted runs without a user and writes a predictable time. The remaining tests check
 * the wording of TermsText and the settings functions directly, without that fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "SettingsKeys.h"
#include "TestFolder.h"
#include "uTerms.h"

namespace {

class FixedClock : public IClock {
 public:
  uint64_t TickCount64() override { return 1000; }
  // Single-digit hour, minute and second make the expected "07:05:09" prove the zero padding.
  TDateTime Now() override { return rtl::EncodeDateTime(2026, 12, 31, 7, 5, 9); }
};

// Both kinds of box go into one list, so an empty list proves that neither was shown.
class RecordingMessages : public IMessageBox {
 public:
  void ShowMessage(const std::string& text) override { shown.push_back(text); }
  void ShowError(const std::string& text) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

class TermsTest : public ::testing::Test {
 protected:
  // Answers the terms question like a user, counting the questions.
  std::function<bool()> User(bool agrees) {
    // Captures the fixture by pointer, so the returned function must not outlive the test.
    return [this, agrees] {
      ++asked;
      return agrees;
    };
  }

  // Declaration order matters: folder and file are built from dir, and each scoped object is
  // destroyed before the clock or recorder it points to.
  TestFolder dir;
  std::string folder = dir / "VantrelZarn Logger Check";
  std::string file = folder + "/Settings.ini";
  FixedClock clock;
  TScopedClock useClock{&clock};
  RecordingMessages messages;
  TScopedMessages useMessages{&messages};
  int asked = 0;
};

TEST_F(TermsTest, NoFileAsksAndAcceptingWritesOnlyTheTermsSection) {
  EXPECT_FALSE(TermsAccepted(file));
  EXPECT_TRUE(CheckTermsAccepted(file, User(true)));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(
      TestFolder::Read(file),
      TestFolder::SystemLines("[Terms]\nAcceptedVersion=2\nAcceptedOn=2026-12-31 07:05:09\n"));
  EXPECT_TRUE(TermsAccepted(file));
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(TermsTest, DecliningLeavesNoFolderAndNoFile) {
  EXPECT_FALSE(CheckTermsAccepted(file, User(false)));
  EXPECT_EQ(asked, 1);
  // A missing folder rules out the file too.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(TermsTest, DecliningLeavesAnExistingFileAsItWas) {
  const std::string before = "[Comms]\nPort=3\n[Terms]\nAcceptedVersion=1\n";
  TestFolder::Write(file, before);
  EXPECT_FALSE(CheckTermsAccepted(file, User(false)));
  EXPECT_EQ(TestFolder::Read(file), before);
}

TEST_F(TermsTest, OtherVersionsAskAgainAndAcceptingRewritesBothKeys) {
  // "02" equals 2 as a number yet must ask again, and so must the higher "3": only the exact
  // version counts.
  for (const char* version : {"1", "02", " 2x", "3", ""}) {
    TestFolder::Write(file, std::string("[Comms]\nPort=3\n\n[Terms]\nAcceptedVersion=") + version +
                                "\nAcceptedOn=2020-01-01 00:00:00\n");
    // One fixture serves all the rounds, so the count must restart.
    asked = 0;
    EXPECT_FALSE(TermsAccepted(file)) << version;
    EXPECT_TRUE(CheckTermsAccepted(file, User(true)));
    EXPECT_EQ(asked, 1) << version;
    EXPECT_EQ(TestFolder::Read(file),
              "[Comms]\nPort=3\n\n[Terms]\nAcceptedVersion=2\nAcceptedOn=2026-12-31 07:05:09\n");
  }
}

TEST_F(TermsTest, AcceptedVersionTwoSkipsTheQuestion) {
  // There is no AcceptedOn here: the version alone decides.
  const std::string before = "[Terms]\nAcceptedVersion=2\n";
  TestFolder::Write(file, before);
  // The answer would be a refusal, so true can only come from the stored version.
  EXPECT_TRUE(CheckTermsAccepted(file, User(false)));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(TestFolder::Read(file), before);
}

TEST_F(TermsTest, AgreeingStillGoesOnWhenTheRecordCannotBeWritten) {
  // A plain file in the folder's place makes creating the folder fail whatever the user's
  // permissions.
  TestFolder::Write(dir / "blocker", "a file where the folder should be");
  const std::string blocked = dir / "blocker/Settings.ini";
  EXPECT_TRUE(CheckTermsAccepted(blocked, User(true)));
  // Stops the test here if nothing was shown, since the next line reads element 0.
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_NE(messages.shown[0].find("could not be saved"), std::string::npos);
}

TEST(TermsTextTest, HasOpeningSixNumberedSectionsAndClosing) {
  const std::string text = TermsText();
  // Searching backwards from position 0 can match only at the very start.
  EXPECT_EQ(text.rfind("Please read these terms", 0), 0u);
  size_t at = 0;
  for (int section = 1; section <= 6; ++section) {
    const size_t heading = text.find("\n\n" + std::to_string(section) + ". ", at);
    ASSERT_NE(heading, std::string::npos) << section;
    // Moving past this heading's first newline forces the sections to appear in ascending order.
    at = heading + 1;
  }
  EXPECT_NE(text.find("\n\nClick \"I agree\"", at), std::string::npos);
  EXPECT_NE(text.find("\"I do not agree\""), std::string::npos);
}

TEST(TermsTextTest, NamesTheOtherSoftwareThisBuildContains) {
  const std::string text = TermsText();
  // If section 6 is missing, substr throws and the test fails.
  const std::string section = text.substr(text.find("\n\n6. "));
  for (const char* part : {"Qt Serial Port", "zlib"})
    EXPECT_NE(section.find(part), std::string::npos) << part;
#ifdef ZARN_CRYPTO_BCRYPT
  EXPECT_EQ(section.find("OpenSSL"), std::string::npos);
#else
  EXPECT_NE(section.find("OpenSSL under the Apache License 2.0"), std::string::npos);
#endif
}

TEST(SettingsKeysTest, TypedKeysWithTheirDefaults) {
  TestFolder dir;
  const std::string file = dir / "cfg/Settings.ini";
  EXPECT_EQ(settings::ReadCommsPort(file), 0);
  EXPECT_EQ(settings::ReadClockSet(file, "12345"), 0);
  EXPECT_EQ(settings::ReadTermsVersion(file), "");
  settings::WriteCommsPort(file, 12);
  settings::WriteClockSet(file, "12345", 46022.75);
  EXPECT_EQ(settings::ReadCommsPort(file), 12);
  // Exact comparison works because .75 (18:00 as a fraction of a day) has an exact binary form.
  EXPECT_EQ(settings::ReadClockSet(file, "12345"), 46022.75);
  EXPECT_EQ(settings::ReadClockSet(file, "54321"), 0);
  EXPECT_EQ(settings::ReadClockSet(file, ""), 0);
  EXPECT_EQ(TestFolder::Read(file),
            TestFolder::SystemLines("[Comms]\nPort=12\n\n[ClockSet]\n12345=46022.75\n"));
  // Values that are no date of the calendar count as unreadable.
  TestFolder::Write(file, "[ClockSet]\n1=1e300\n2=-1e300\n3=garbage\n");
  for (const char* key : {"1", "2", "3"})
    EXPECT_EQ(settings::ReadClockSet(file, key), 0) << key;
}

}  // namespace
