// The lfz-unlock tool as its user runs it: a file saved by the program opens
// to its stream; wrong arguments, damaged files and missing files each get
// their message and exit code.
#include <sys/wait.h>

#include <cstdlib>
#include <vector>

#include "LfzTestSupport.h"

using namespace lfztest;

namespace {

// The tests run the built lfz-unlock executable through the shell and judge it from outside, by
// exit code, error text and output file. SetUp first locks a generated survey with the public key
// into the scratch folder. Each test then passes an argument line to Run, quoting its paths with Q
// because the shell splits the line. The private key file and the kept plain stream close the
// circle.
class LfzUnlockToolTest : public LfzTest {
 protected:
  struct TRun {
    int code;
    std::string err;
  };
  // Standard error goes to a file that is read back after the tool ends. A tool that did not exit
  // normally, for instance one killed by a signal, gives -1, which matches no expected code.
  TRun Run(const std::string& args) {
    const auto errFile = dir / "stderr.txt";
    const std::string command =
        std::string("'" LFZ_UNLOCK_EXE "' ") + args + " >/dev/null 2>'" + errFile.string() + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(errFile)};
  }
  std::string Q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

  void SetUp() override {
    TMemoryStream source(plain);
    SaveLockedFile(source, locked.string(), publicKey);
  }

  const std::string plain = SurveyLikeStream(40000, 5);
  const std::filesystem::path keyFile = ZARN_SOURCE_DIR "/tests/fixtures/lfz/dev-private.blob";
  std::filesystem::path locked = dir / "survey.lfz";
  std::filesystem::path out = dir / "survey.orvex";
};

}  // namespace

TEST_F(LfzUnlockToolTest, WritesTheStreamOfASavedFile) {
  const TRun r = Run("--key " + Q(keyFile) + " " + Q(locked) + " " + Q(out));
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_EQ(plain, ReadAll(out));
  EXPECT_FALSE(std::filesystem::exists(out.string() + ".saving"));
}

TEST_F(LfzUnlockToolTest, WrongArgumentsShowTheUsage) {
  const std::vector<std::string> wrong = {"", Q(locked) + " " + Q(out),
                                          "--key " + Q(keyFile) + " " + Q(locked), "--key",
                                          "--frobnicate " + Q(locked) + " " + Q(out)};
  for (const std::string& args : wrong) {
    SCOPED_TRACE(args);
    const TRun r = Run(args);
    EXPECT_EQ(2, r.code);
    EXPECT_TRUE(r.err.find("usage: lfz-unlock --key PRIVATE.blob IN.lfz OUT.orvex") !=
                    std::string::npos ||
                r.err.rfind("lfz-unlock: ", 0) == 0)
        << r.err;
  }
  // Naming the input as the output is refused too, and the unlock that follows shows the locked
  // file was not overwritten.
  EXPECT_EQ(2, Run("--key " + Q(keyFile) + " " + Q(locked) + " " + Q(locked)).code);
  EXPECT_EQ(plain, UnlockFile(ReadAll(locked), privateKey));
}

TEST_F(LfzUnlockToolTest, FilesThatDoNotOpenSayWhy) {
  std::string damaged = ReadAll(locked);
  // Flipping one bit always changes the byte, so the damage is certain whatever the file holds
  // there.
  damaged[damaged.size() - 3] ^= 0x01;
  WriteAll(dir / "damaged.lfz", damaged);
  WriteAll(dir / "plain.orvex", plain);
  // All cases share this output file, so its old text must survive every failed run.
  WriteAll(out, "previous output");
  // Code 1 stands for input that does not open, code 3 for a file that cannot be opened or
  // created.
  const struct {
    std::string args;
    int code;
    const char* message;
  } cases[] = {
      {"--key " + Q(keyFile) + " " + Q(dir / "damaged.lfz") + " " + Q(out), 1,
       "Locked data file: decrypting (is the file damaged?) failed"},
      {"--key " + Q(keyFile) + " " + Q(dir / "plain.orvex") + " " + Q(out), 1,
       "not a locked data file"},
      {"--key " + Q(ZARN_SOURCE_DIR "/keys/dev-public.blob") + " " + Q(locked) + " " + Q(out), 1,
       "Locked data file: loading the key failed"},
      {"--key " + Q(dir / "absent.blob") + " " + Q(locked) + " " + Q(out), 3, "Cannot open file"},
      {"--key " + Q(keyFile) + " " + Q(dir / "absent.lfz") + " " + Q(out), 3, "Cannot open file"},
      {"--key " + Q(keyFile) + " " + Q(locked) + " " + Q(dir / "missing" / "x.orvex"), 3,
       "Cannot create file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const TRun r = Run(c.args);
    EXPECT_EQ(c.code, r.code);
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    EXPECT_EQ("previous output", ReadAll(out));
  }
}
