// Failures inside the cryptography: each step's failure reaches the user as
// its own message, nothing is written, and the file key is wiped on every
// path, the failing ones included.
#include <optional>
#include <vector>

#include "LfzTestSupport.h"

using namespace lfztest;

namespace {

// Wraps the real provider: fails one chosen call, can spoil the in-memory
// check, and records the file key and every wipe.
class TSpyCrypto : public ICryptoProvider {
 public:
  // The spy keeps only a reference, so the wrapped provider has to outlive it.
  explicit TSpyCrypto(ICryptoProvider& real) : FReal(real) {}

  TCngResult Random(void* buffer, size_t count) override {
    // The count goes up before the failure test, so calls are numbered from 0 and a failed call
    // uses up its number too.
    const int call = randomCalls++;
    if (failRandomCall == call) return {cng::kUnsuccessful, TCngStep::csRandom};
    const TCngResult r = FReal.Random(buffer, count);
    // The file key is recognised by its length alone: a request for 32 bytes is recorded, the 12
    // bytes of a nonce are not.
    if (count == lfz::kFileKeySize) fileKey.assign(static_cast<char*>(buffer), count);
    return r;
  }

  TCngResult RsaOaep(const TRsaKey& key, bool encrypt, const std::string& in, size_t capacity,
                     std::string& out) override {
    // The direction picks the step that is compared, so a fault set for wrapping never hits
    // unwrapping. An empty failStep equals no step and lets every call through.
    if (failStep == (encrypt ? TCngStep::csLockFileKey : TCngStep::csUnlockFileKey))
      return {cng::kInvalidParameter, *failStep};
    if (failStep == TCngStep::csOpenRsa) return {cng::kNotSupported, *failStep};
    const TCngResult r = FReal.RsaOaep(key, encrypt, in, capacity, out);
    // When unlocking, the file key comes out of the RSA step and not from Random, so it is
    // recorded here, and only if unwrapping worked.
    if (!encrypt && !r.Failed()) fileKey = out;
    return r;
  }

  TCngResult AesGcm(bool encrypt, const std::string& key, const std::string& nonce,
                    const std::string& aad, const std::string& in, std::string& out,
                    std::string& tag) override {
    // Recorded before the injected failures, so the key of a failing call is in the list as well.
    keysUsed.push_back(key);
    if (failStep == (encrypt ? TCngStep::csEncrypt : TCngStep::csDecrypt))
      return {encrypt ? cng::kUnsuccessful : cng::kAuthTagMismatch, *failStep};
    if (failStep == TCngStep::csChooseGcm) return {cng::kNotSupported, *failStep};
    const TCngResult r = FReal.AesGcm(encrypt, key, nonce, aad, in, out, tag);
    // The bit is flipped after the real decryption has accepted the tag, so only a comparison with
    // the original data can notice it.
    if (!encrypt && spoilCheck && !out.empty()) out[0] ^= 1;
    return r;
  }

  void Cleanse(void* buffer, size_t count) noexcept override {
    // The contents must be copied before the real wipe; afterwards the buffer holds only zeros and
    // KeyWasWiped could never find the key.
    wiped.emplace_back(static_cast<char*>(buffer), count);
    FReal.Cleanse(buffer, count);
    // Once a wipe has left a non-zero byte this stays false, whatever later wipes do.
    wipedToZero =
        wipedToZero && std::string(static_cast<char*>(buffer), count) == std::string(count, '\0');
  }

  // Only a wipe of exactly the key's bytes counts, not one of a larger buffer around them. With no
  // key recorded the answer is false, so an empty wipe cannot pass for one.
  bool KeyWasWiped() const {
    for (const std::string& w : wiped)
      if (!fileKey.empty() && w == fileKey) return true;
    return false;
  }

  int randomCalls = 0;
  // Matches no call, since numbering starts at 0.
  int failRandomCall = -1;
  std::optional<TCngStep> failStep;
  bool spoilCheck = false;
  std::string fileKey;
  std::vector<std::string> keysUsed, wiped;
  bool wipedToZero = true;

 private:
  ICryptoProvider& FReal;
};

class LfzFaultTest : public LfzTest {
 protected:
  LfzFaultTest() : spy(crypto) { SetCryptoProvider(&spy); }
  TSpyCrypto spy;
};

}  // namespace

TEST_F(LfzFaultTest, TheFileKeyIsWipedAfterASuccessfulLock) {
  const std::string locked = Lock(SurveyLikeStream(3000), publicKey);
  ASSERT_EQ(32u, spy.fileKey.size());
  for (const std::string& k : spy.keysUsed)
    EXPECT_EQ(spy.fileKey, k);
  EXPECT_TRUE(spy.KeyWasWiped());
  EXPECT_TRUE(spy.wipedToZero);
  EXPECT_EQ(std::string::npos, locked.find(spy.fileKey));  // never stored in clear
}

TEST_F(LfzFaultTest, EachFailingStepIsReportedAndTheKeyStillWiped) {
  // Locking draws the file key as random call 0 and the nonce as call 1. The two "check" cases
  // fail in decryption although the test only locks, because locking decrypts its own result and
  // compares it before writing.
  const struct {
    const char* what;
    int failRandom;
    std::optional<TCngStep> step;
    bool spoil;
    const char* message;
  } cases[] = {
      {"file key", 0, {}, false, "Locked data file: random numbers failed (C0000001)"},
      {"nonce", 1, {}, false, "Locked data file: random numbers failed (C0000001)"},
      {"opening RSA", -1, TCngStep::csOpenRsa, false,
       "Locked data file: opening RSA failed (C00000BB)"},
      {"wrapping", -1, TCngStep::csLockFileKey, false,
       "Locked data file: locking the file key failed (C000000D)"},
      {"choosing GCM", -1, TCngStep::csChooseGcm, false,
       "Locked data file: choosing GCM failed (C00000BB)"},
      {"encrypting", -1, TCngStep::csEncrypt, false,
       "Locked data file: encrypting failed (C0000001)"},
      {"check decryption", -1, TCngStep::csDecrypt, false,
       "Locked data file: decrypting (is the file damaged?) failed (C000A002)"},
      {"check differs", -1, {}, true, "Locked data file: it did not read back correctly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new spy for each case starts the call count at 0 again and keeps an earlier case's wipes
    // from counting.
    TSpyCrypto spy2(crypto);
    SetCryptoProvider(&spy2);
    spy2.failRandomCall = c.failRandom;
    spy2.failStep = c.step;
    spy2.spoilCheck = c.spoil;
    TMemoryStream source(SurveyLikeStream(3000)), target;
    EXPECT_EQ(c.message, LfzMessage([&] { LockStream(source, target, publicKey); }));
    EXPECT_EQ(0, target.Size());
    // If call 0 fails, no key is recorded and KeyWasWiped would return false, so the length of the
    // first wiped buffer is checked instead.
    if (c.failRandom == 0) {
      // The key buffer never got a key, but is wiped all the same.
      ASSERT_FALSE(spy2.wiped.empty());
      EXPECT_EQ(32u, spy2.wiped.front().size());
    } else {
      EXPECT_TRUE(spy2.KeyWasWiped());
    }
  }
}

TEST_F(LfzFaultTest, TheUnwrappedKeyIsWipedWhenUnlocking) {
  // Locking runs on the plain provider, so any key the spy holds afterwards can only come from
  // unwrapping.
  SetCryptoProvider(&crypto);
  const std::string locked = Lock(SurveyLikeStream(3000), publicKey);
  SetCryptoProvider(&spy);

  EXPECT_EQ(SurveyLikeStream(3000), UnlockFile(locked, privateKey));
  ASSERT_EQ(32u, spy.fileKey.size());
  EXPECT_TRUE(spy.KeyWasWiped());

  TSpyCrypto spy2(crypto);
  SetCryptoProvider(&spy2);
  std::string damaged = locked;
  // The last byte belongs to the ciphertext: the key still unwraps and is recorded, and the
  // failure comes later, at the tag.
  damaged.back() ^= 0x20;
  EXPECT_EQ("Locked data file: decrypting (is the file damaged?) failed (C000A002)",
            LfzMessage([&] { UnlockFile(damaged, privateKey); }));
  EXPECT_TRUE(spy2.KeyWasWiped());
}

TEST_F(LfzFaultTest, AFailedSaveLeavesNoFileAtAll) {
  spy.failStep = TCngStep::csEncrypt;
  const auto target = dir / "survey.lfz";
  TMemoryStream source(std::string("data"));
  EXPECT_EQ("Locked data file: encrypting failed (C0000001)",
            LfzMessage([&] { SaveLockedFile(source, target.string(), publicKey); }));
  // An empty folder rules out a temporary file as well as the target.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}
