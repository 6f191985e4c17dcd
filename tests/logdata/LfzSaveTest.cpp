// Saving a locked file to disk through the durable file store: the target
// takes the new content only after the read-back check, and every failure
// leaves it as it was with no ".saving" file behind.
#include "LfzTestSupport.h"

using namespace lfztest;

namespace {

// The real store, failing one chosen operation on the temporary file.
class TFaultyStore : public IFileStore {
 public:
  explicit TFaultyStore(IFileStore& real) : FReal(real) {}
  enum TFault { fNone, fHalfWritten, fReadBackDiffers, fReadFails, fRenameFails };
  TFault fault = fNone;

  bool FileExists(const std::string& path) override { return FReal.FileExists(path); }
  std::string ReadFile(const std::string& path) override {
    if (fault == fReadFails)
      throw EInOutError("Read error on \"" + path + "\". Input/output error");
    std::string bytes = FReal.ReadFile(path);
    if (fault == fReadBackDiffers) bytes[bytes.size() / 2] ^= 0x40;
    return bytes;
  }
  void WriteFileDurable(const std::string& path, const std::string& bytes) override {
    if (fault == fHalfWritten) {
      FReal.WriteFileDurable(path, bytes.substr(0, bytes.size() / 2));
      throw EInOutError("Write error on \"" + path + "\". No space left on device");
    }
    FReal.WriteFileDurable(path, bytes);
  }
  void ReplaceFile(const std::string& from, const std::string& to) override {
    if (fault == fRenameFails)
      throw EInOutError("Cannot rename \"" + from + "\" to \"" + to + "\". Permission denied");
    FReal.ReplaceFile(from, to);
  }
  void RemoveFile(const std::string& path) noexcept override { FReal.RemoveFile(path); }

 private:
  IFileStore& FReal;
};

class LfzSaveTest : public LfzTest {
 protected:
  std::filesystem::path target = dir / "Zarn 1234-56 2026-03-03 1407.lfz";
  std::string Saving() const { return target.string() + ".saving"; }
  const std::string plain = SurveyLikeStream(50000);
};

}  // namespace

TEST_F(LfzSaveTest, SavesANewFileThatOpens) {
  TMemoryStream source(plain);
  source.SetPosition(source.Size());  // read from the start whatever the position
  SaveLockedFile(source, target.string(), publicKey);
  EXPECT_EQ(plain, UnlockFile(ReadAll(target), privateKey));
  EXPECT_FALSE(std::filesystem::exists(Saving()));
}

TEST_F(LfzSaveTest, ReplacesAnExistingFileAndALeftOverTemporaryFile) {
  WriteAll(target, "an older survey");
  WriteAll(Saving(), "left over from a crash");
  TMemoryStream source(plain);
  SaveLockedFile(source, target.string(), publicKey);
  EXPECT_EQ(plain, UnlockFile(ReadAll(target), privateKey));
  EXPECT_FALSE(std::filesystem::exists(Saving()));
}

TEST_F(LfzSaveTest, AFailedSaveLeavesTheTargetAsItWasAndNoTemporaryFile) {
  const struct {
    const char* what;
    TFaultyStore::TFault fault;
    const char* message;
    bool lfzError;
  } cases[] = {
      {"read back differs", TFaultyStore::fReadBackDiffers,
       "Locked data file: it did not read back correctly", true},
      {"write fails part way", TFaultyStore::fHalfWritten, "No space left on device", false},
      {"read back fails", TFaultyStore::fReadFails, "Input/output error", false},
      {"rename fails", TFaultyStore::fRenameFails, "Permission denied", false},
  };
  for (bool existing : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (existing ? ", over a file" : ", new"));
      std::filesystem::remove(target);
      if (existing) WriteAll(target, "an older survey");
      TFaultyStore faulty(store);
      faulty.fault = c.fault;
      SetFileStore(&faulty);
      TMemoryStream source(plain);
      try {
        SaveLockedFile(source, target.string(), publicKey);
        ADD_FAILURE() << "saved";
      } catch (const ELfzError& e) {
        EXPECT_TRUE(c.lfzError);
        EXPECT_EQ(c.message, e.Message());
      } catch (const EInOutError& e) {
        EXPECT_FALSE(c.lfzError);
        EXPECT_NE(std::string::npos, e.Message().find(c.message)) << e.Message();
      }
      SetFileStore(&store);
      if (existing)
        EXPECT_EQ("an older survey", ReadAll(target));
      else
        EXPECT_FALSE(std::filesystem::exists(target));
      EXPECT_FALSE(std::filesystem::exists(Saving()));
    }
  }
}

TEST_F(LfzSaveTest, AnUnwritableFolderIsTheFileSystemsError) {
  // A folder that does not exist, and a "folder" that is a file: both refuse
  // the temporary file whoever runs the test.
  WriteAll(dir / "not a folder", "x");
  for (const auto& folder : {dir / "missing", dir / "not a folder"}) {
    SCOPED_TRACE(folder.string());
    const auto inside = folder / "survey.lfz";
    TMemoryStream source(plain);
    try {
      SaveLockedFile(source, inside.string(), publicKey);
      ADD_FAILURE() << "saved";
    } catch (const EInOutError& e) {
      EXPECT_NE(std::string::npos, e.Message().find("Cannot create file")) << e.Message();
    }
  }
  EXPECT_EQ("x", ReadAll(dir / "not a folder"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(LfzSaveTest, ARealRenameFailureRemovesTheTemporaryFile) {
  // A folder with something in it cannot be replaced by a file.
  std::filesystem::create_directories(target);
  WriteAll(target / "keep", "kept");
  TMemoryStream source(plain);
  try {
    SaveLockedFile(source, target.string(), publicKey);
    ADD_FAILURE() << "saved";
  } catch (const EInOutError& e) {
    // The message names the user's file, never the temporary one.
    EXPECT_EQ(e.Message().rfind("Cannot replace \"" + target.string() + "\". ", 0), 0u)
        << e.Message();
    EXPECT_EQ(std::string::npos, e.Message().find(".saving")) << e.Message();
  }
  EXPECT_EQ("kept", ReadAll(target / "keep"));
  EXPECT_FALSE(std::filesystem::exists(Saving()));
}

TEST_F(LfzSaveTest, TheDurableStoreReportsMissingFiles) {
  EXPECT_FALSE(store.FileExists((dir / "absent").string()));
  EXPECT_FALSE(store.FileExists(dir.string()));  // a folder is not a file
  EXPECT_THROW(store.ReadFile((dir / "absent").string()), EInOutError);
  EXPECT_THROW(store.ReplaceFile((dir / "absent").string(), (dir / "b").string()), EInOutError);
  store.RemoveFile((dir / "absent").string());  // quietly nothing
  store.WriteFileDurable((dir / "a").string(), std::string("\0zero\0", 6));
  EXPECT_TRUE(store.FileExists((dir / "a").string()));
  EXPECT_EQ(std::string("\0zero\0", 6), store.ReadFile((dir / "a").string()));
  store.WriteFileDurable((dir / "a").string(), "");  // overwrites, shorter
  EXPECT_EQ("", store.ReadFile((dir / "a").string()));
}

// Someone who can write to the folder (a shared one) plants a link at the
// temporary name: the save must neither follow it nor leave the target a link.
TEST_F(LfzSaveTest, ALinkPlantedAtTheTemporaryNameIsNeverFollowed) {
  namespace fs = std::filesystem;
  const fs::path victim = dir / "someone else's file";
  std::ofstream(victim, std::ios::binary) << "must stay untouched";
  TDurableFileStore durable;
  IFileStore* stores[] = {&durable, nullptr};  // the program's store and the default one
  for (IFileStore* s : stores) {
    SCOPED_TRACE(s ? "durable store" : "default store");
    SetFileStore(s);
    fs::remove(target);
    fs::create_symlink(victim, Saving());
    TMemoryStream source(plain);
    SaveLockedFile(source, target.string(), publicKey);
    EXPECT_EQ(ReadAll(victim), "must stay untouched");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(plain, UnlockFile(ReadAll(target), privateKey));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Saving())));
  }
  SetFileStore(&store);
}

TEST_F(LfzSaveTest, TheDurableStoreNeverWritesThroughALink) {
  namespace fs = std::filesystem;
  const fs::path victim = dir / "victim";
  std::ofstream(victim, std::ios::binary) << "kept";
  fs::create_symlink(victim, dir / "link");
  store.WriteFileDurable((dir / "link").string(), "new");
  EXPECT_EQ(ReadAll(victim), "kept");
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(ReadAll(dir / "link"), "new");
}

// A name of 255 bytes is as long as a folder takes: the temporary name must
// fit as well.
TEST_F(LfzSaveTest, ATargetWithTheLongestNameSaves) {
  namespace fs = std::filesystem;
  const std::string euro = "\xe2\x82\xac";  // three bytes
  for (const std::string& name : {std::string(251, 'a') + ".lfz", std::string(248, 'b') + ".lfz",
                                  std::string(238, 'c') + euro + euro + euro + euro + euro}) {
    SCOPED_TRACE(name.size());
    const fs::path longTarget = dir / fs::u8path(name);
    const std::string temp = TemporaryFileName(longTarget.u8string());
    const std::string tempName = fs::u8path(temp).filename().u8string();
    EXPECT_LE(tempName.size(), 255u);
    EXPECT_EQ(tempName.substr(tempName.size() - 7), ".saving");
    size_t at = 0;
    uint32_t cp = 0;
    while (at < tempName.size() && rtl::DecodeUtf8(tempName, at, cp)) {
    }
    EXPECT_EQ(at, tempName.size()) << "cut inside a character";
    TMemoryStream source(plain);
    SaveLockedFile(source, longTarget.u8string(), publicKey);
    EXPECT_EQ(plain, UnlockFile(ReadAll(longTarget), privateKey));
    EXPECT_FALSE(fs::exists(temp));
  }
  // Two long names that share their start have temporary names of their own.
  const std::string a = (dir / (std::string(252, 'd') + "1")).string();
  const std::string b = (dir / (std::string(252, 'd') + "2")).string();
  EXPECT_NE(TemporaryFileName(a), TemporaryFileName(b));
  EXPECT_EQ(TemporaryFileName("/x/short.lfz"), "/x/short.lfz.saving");
}
