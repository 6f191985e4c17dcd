// The locked data file's cryptography through Windows CNG. Under Wine 8,
// bcrypt has AES-GCM and the random generator but no RSA-OAEP: its
// BCryptEncrypt and BCryptDecrypt with BCRYPT_PAD_OAEP return
// STATUS_NOT_IMPLEMENTED (C0000002). The RSA tests then show that the key
// blobs import (the failure comes at the step after) and skip, naming why;
// on Windows they run whole.
//
// With ZARN_CROSSCHECK_DIR set (scripts/windows-check), one test writes a
// locked data file whose AES-GCM part, nonce and compression are made here,
// for the Linux build's lfz-unlock to open: its file key and the key's RSA
// wrapping, made beforehand, come from that folder (file-key.bin,
// wrapped-key.bin).
#include <cstdlib>
#include <cstring>
#include <string>

#include "BCryptCrypto.h"
#include "DurableFileStore.h"
#include "FileStore.h"
#include "LfzFile.h"
#include "Streams.h"
#include "WinTestSupport.h"

namespace {

// Drives TBCryptCrypto by direct calls, whose TCngResult names the failing step and status, and
// through functions such as SaveLockedFile, which take no provider and use the one set beforehand.
// Hex and Source bring in fixed inputs, and SurveyLike makes repeatable plain data. The RSA tests
// make their calls first and decide afterwards: only a missing OAEP under Wine leads to a skip, so
// the same status on Windows is a failure. The last test swaps in a provider with a given file key
// and wrapping, which lets a locked file be made without OAEP.
constexpr TCngStatus kNotImplemented = static_cast<TCngStatus>(0xC0000002);

// Takes two digits per byte, so "0b" becomes the byte 11. An odd last digit is dropped, and an
// empty string gives no bytes, as the cases without plain text or additional data need.
std::string Hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string Source(const std::string& relative) {
  TDurableFileStore store;
  return store.ReadFile(std::string(ZARN_SOURCE_DIR) + "/" + relative);
}

// The same size gives the same bytes on each run. The top four bits of state are 0 to 15, so a
// value moves by -0.07 to +0.08 from the one before. Whole 4 byte floats are added until size is
// reached, and the final resize cuts what is over.
std::string SurveyLike(size_t size) {
  std::string bytes("\x02\x20\x01\x19", 4);
  uint32_t state = 7;
  float value = 230.0f;
  while (bytes.size() < size) {
    state = state * 1664525u + 1013904223u;
    value += static_cast<float>(static_cast<int>(state >> 28) - 7) * 0.01f;
    char raw[4];
    std::memcpy(raw, &value, 4);
    bytes.append(raw, 4);
  }
  bytes.resize(size);
  return bytes;
}

class BCryptCryptoTest : public wintest::TScratchTest {
 protected:
  BCryptCryptoTest() {
    SetCryptoProvider(&crypto);
    SetFileStore(&store);
  }
  // A destructor body runs before the members are destroyed, so the pointers to crypto and store
  // are withdrawn while both objects still exist.
  ~BCryptCryptoTest() override {
    SetFileStore(nullptr);
    SetCryptoProvider(nullptr);
  }

  TBCryptCrypto crypto;
  TDurableFileStore store;
};

// Known answers of AES-256-GCM (the GCM submission's test cases 13, 14, 16).
TEST_F(BCryptCryptoTest, AesGcmGivesTheKnownCiphertextsAndTags) {
  // The first case has no plain text, so the tag is its only output. The last has 60 bytes, which
  // is no multiple of the 16 byte AES block, and additional data as well.
  const struct {
    const char *key, *nonce, *aad, *plain, *cipher, *tag;
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449"
       "a6b525b16aedf5aa0de657ba637b39",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056"
       "828838c5f61e6393ba7a0abcc9f662",
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cipher);
    std::string tag(16, '\0'), out;
    TCngResult r =
        crypto.AesGcm(true, Hex(c.key), Hex(c.nonce), Hex(c.aad), Hex(c.plain), out, tag);
    ASSERT_FALSE(r.Failed()) << std::hex << r.Status;
    EXPECT_EQ(out, Hex(c.cipher));
    EXPECT_EQ(tag, Hex(c.tag));
    std::string back;
    r = crypto.AesGcm(false, Hex(c.key), Hex(c.nonce), Hex(c.aad), out, back, tag);
    ASSERT_FALSE(r.Failed()) << std::hex << r.Status;
    EXPECT_EQ(back, Hex(c.plain));
  }
}

TEST_F(BCryptCryptoTest, AnyChangedByteFailsTheDecryptionAndGivesNothingOut) {
  const std::string key(32, '\x42'), nonce(12, '\x07'), aad = "LFZ\x01 header";
  const std::string plain = SurveyLike(1000);
  std::string tag(16, '\0'), cipher;
  ASSERT_FALSE(crypto.AesGcm(true, key, nonce, aad, plain, cipher, tag).Failed());
  struct Spoil {
    const char* what;
    std::string key, nonce, aad, cipher, tag;
  };
  // One bit changes in each copy, for example 'L' (0x4C) to 'M' (0x4D) in the additional data.
  // Index 500 is in range because GCM gives as many cipher bytes as plain ones, here 1000.
  std::string badCipher = cipher, badTag = tag, badAad = aad;
  badCipher[500] ^= 1;
  badTag[15] ^= 0x80;
  badAad[0] ^= 1;
  const Spoil spoils[] = {
      {"ciphertext", key, nonce, aad, badCipher, tag},
      {"tag", key, nonce, aad, cipher, badTag},
      {"additional data", key, nonce, badAad, cipher, tag},
      {"nonce", key, std::string(12, '\x08'), aad, cipher, tag},
      {"key", std::string(32, '\x43'), nonce, aad, cipher, tag},
  };
  for (const Spoil& s : spoils) {
    // The old text would still be there if a failed decryption left its output alone, which gives
    // the check for an empty result something to catch.
    std::string t = s.tag, out = "stale";
    const TCngResult r = crypto.AesGcm(false, s.key, s.nonce, s.aad, s.cipher, out, t);
    EXPECT_TRUE(r.Failed()) << s.what;
    // The wrong key and nonce still have the right lengths, so they load, and the mistake shows
    // only when the tag is checked.
    EXPECT_EQ(r.Step, TCngStep::csDecrypt) << s.what;
    EXPECT_EQ(r.Status, cng::kAuthTagMismatch) << s.what << std::hex << " " << r.Status;
    EXPECT_TRUE(out.empty()) << s.what;
  }
}

// AES also knows keys of 16 and 24 bytes, yet only 32 bytes with a 12 byte nonce are accepted
// here. The step shows that the refusal comes before any data is encrypted.
TEST_F(BCryptCryptoTest, AKeyOrNonceOfTheWrongSizeFailsAtLoadingTheFileKey) {
  std::string tag(16, '\0'), out;
  for (const auto& [key, nonce] :
       {std::pair<std::string, std::string>{std::string(16, 'k'), std::string(12, 'n')},
        {std::string(24, 'k'), std::string(12, 'n')},
        {std::string(32, 'k'), std::string(16, 'n')}}) {
    const TCngResult r = crypto.AesGcm(true, key, nonce, "", "data", out, tag);
    EXPECT_TRUE(r.Failed());
    EXPECT_EQ(r.Step, TCngStep::csLoadFileKey);
  }
}

TEST_F(BCryptCryptoTest, TheRandomGeneratorFillsWholeBuffersWithFreshBytes) {
  const std::string a = RandomBytes(32), b = RandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::string(32, '\0'));
  // A large draw has every byte value about equally often.
  const std::string big = RandomBytes(1 << 20);
  int counts[256] = {};
  for (unsigned char c : big)
    ++counts[c];
  // 1048576 bytes over 256 values give 4096 each with a standard deviation of about 64, so 3500
  // lies some nine deviations below and chance alone will practically never fail the test.
  for (int v = 0; v < 256; ++v)
    EXPECT_GT(counts[v], 3500) << v;  // 4096 expected
  EXPECT_FALSE(crypto.Random(nullptr, 0).Failed());
}

// Parsing a stored blob and building it again must give the same bytes for the public and the
// private form, so neither step may drop or reorder a part.
TEST_F(BCryptCryptoTest, KeyBlobsGoToCngAsTheyWereStored) {
  const std::string publicBlob = Source("keys/dev-public.blob");
  const std::string privateBlob = Source("tests/fixtures/lfz/dev-private.blob");
  EXPECT_EQ(TBCryptCrypto::KeyBlob(ParseRsaKeyBlob(publicBlob, false)), publicBlob);
  EXPECT_EQ(TBCryptCrypto::KeyBlob(ParseRsaKeyBlob(privateBlob, true)), privateBlob);
}

TEST_F(BCryptCryptoTest, RsaOaepWrapsAFileKeyThatThePrivateKeyUnwraps) {
  const TRsaKey publicKey = ParseRsaKeyBlob(Source("keys/dev-public.blob"), false);
  const TRsaKey privateKey = ParseRsaKeyBlob(Source("tests/fixtures/lfz/dev-private.blob"), true);
  const std::string fileKey = RandomBytes(32);
  std::string wrapped;
  TCngResult r = crypto.RsaOaep(publicKey, true, fileKey, lfz::kRsaBufferSize, wrapped);
  std::string unwrapped;
  // Unwraps 384 bytes of filler, because wrapped is empty when the wrapping failed. This result
  // matters only in the Wine branch; otherwise back is set again from the real wrapping.
  TCngResult back =
      crypto.RsaOaep(privateKey, false, std::string(384, '\x01'), lfz::kRsaBufferSize, unwrapped);
  if (wintest::WineVersion() && r.Status == kNotImplemented) {
    // Both keys imported: the failure is at the OAEP step, not at loading.
    EXPECT_EQ(r.Step, TCngStep::csLockFileKey);
    EXPECT_EQ(back.Step, TCngStep::csUnlockFileKey);
    EXPECT_EQ(back.Status, kNotImplemented);
    EXPECT_TRUE(wrapped.empty());
    GTEST_SKIP() << "Wine " << wintest::WineVersion()
                 << " has no RSA-OAEP in bcrypt (STATUS_NOT_IMPLEMENTED, C0000002); "
                    "this test runs on Windows";
  }
  ASSERT_FALSE(r.Failed()) << std::hex << r.Status;
  EXPECT_EQ(wrapped.size(), 384u);
  // The ciphertext of a random padding differs each time.
  std::string again;
  ASSERT_FALSE(crypto.RsaOaep(publicKey, true, fileKey, lfz::kRsaBufferSize, again).Failed());
  EXPECT_NE(again, wrapped);
  back = crypto.RsaOaep(privateKey, false, wrapped, lfz::kRsaBufferSize, unwrapped);
  ASSERT_FALSE(back.Failed()) << std::hex << back.Status;
  EXPECT_EQ(unwrapped, fileKey);
  // A spoiled wrapping does not unwrap.
  wrapped[100] ^= 1;
  back = crypto.RsaOaep(privateKey, false, wrapped, lfz::kRsaBufferSize, unwrapped);
  EXPECT_TRUE(back.Failed());
  EXPECT_EQ(back.Step, TCngStep::csUnlockFileKey);
}

TEST_F(BCryptCryptoTest, ALockedFileSavedWithTheSystemProviderOpensWithThePrivateKey) {
  const std::string plain = SurveyLike(200000);
  const std::string target = Path(wintest::kForeignName + L".lfz");
  TMemoryStream stream(plain);
  // An empty message means that the save went through. Exceptions other than ELfzError are not
  // caught here and fail the test.
  const std::string message = [&] {
    try {
      SaveLockedFile(stream, target, Source("keys/dev-public.blob"));
    } catch (const ELfzError& e) {
      return e.Message();
    }
    return std::string();
  }();
  if (wintest::WineVersion() &&
      message == "Locked data file: locking the file key failed (C0000002)") {
    // The user's view of the missing OAEP: a clear error, no file, no
    // temporary file.
    EXPECT_FALSE(wintest::Exists(wintest::Wide(target)));
    EXPECT_FALSE(wintest::Exists(wintest::Wide(target + ".saving")));
    GTEST_SKIP() << "Wine " << wintest::WineVersion()
                 << " has no RSA-OAEP in bcrypt; this test runs on Windows";
  }
  ASSERT_EQ(message, "");
  const std::string locked = store.ReadFile(target);
  ASSERT_GT(locked.size(), 418u);
  // The length word has its low byte first: 0x80 + 0x01 * 256 = 128 + 256 = 384.
  EXPECT_EQ(locked.substr(4, 2), std::string("\x80\x01", 2));  // N = 384
  EXPECT_EQ(UnlockFile(locked, Source("tests/fixtures/lfz/dev-private.blob")), plain);
}

// The system provider with the file key and its RSA wrapping given from
// outside: LockStream draws the file key first (32 bytes), then wraps it.
class TPrewrappedKeyCrypto : public TBCryptCrypto {
 public:
  TPrewrappedKeyCrypto(std::string fileKey, std::string wrapped)
      : FFileKey(std::move(fileKey)), FWrapped(std::move(wrapped)) {}
  // Hands out the file key once, at the first draw of exactly its length, and leaves the other
  // draws to CNG. This holds only as long as locking draws the file key before anything else of
  // that length.
  TCngResult Random(void* buffer, size_t count) override {
    if (!FKeyGiven && count == FFileKey.size()) {
      FKeyGiven = true;
      std::memcpy(buffer, FFileKey.data(), count);
      return {};
    }
    return TBCryptCrypto::Random(buffer, count);
  }
  // Wrapping the given file key returns the stored wrapping and ignores key and outCapacity, so
  // that wrapping must have been made for the public key whose private half will open the file.
  // Other input, and any unwrapping, goes to CNG.
  TCngResult RsaOaep(const TRsaKey& key, bool encrypt, const std::string& in, size_t outCapacity,
                     std::string& out) override {
    if (encrypt && in == FFileKey) {
      out = FWrapped;
      return {};
    }
    return TBCryptCrypto::RsaOaep(key, encrypt, in, outCapacity, out);
  }

 private:
  std::string FFileKey, FWrapped;
  bool FKeyGiven = false;
};

TEST_F(BCryptCryptoTest, ALockedFileForTheLinuxBuildToOpen) {
  const char* dir = std::getenv("ZARN_CROSSCHECK_DIR");
  // An empty variable counts as unset; otherwise the paths below would start at the root, as in
  // "/file-key.bin".
  if (!dir || !*dir)
    GTEST_SKIP() << "needs ZARN_CROSSCHECK_DIR with file-key.bin and wrapped-key.bin "
                    "(scripts/windows-check makes them and opens the result on Linux)";
  const std::string folder(dir);
  TPrewrappedKeyCrypto given(store.ReadFile(folder + "/file-key.bin"),
                             store.ReadFile(folder + "/wrapped-key.bin"));
  SetCryptoProvider(&given);
  const std::string plain = SurveyLike(300000);
  // Stays beside the locked file so that the unlocked result can be compared with it.
  store.WriteFileDurable(folder + "/plain.orvex", plain);
  TMemoryStream stream(plain);
  const std::string target = folder + "/" + wintest::Utf8(wintest::kForeignName) + ".lfz";
  SaveLockedFile(stream, target, Source("keys/dev-public.blob"));
  const std::string locked = store.ReadFile(target);
  // The file is not unlocked in this test; only its first four bytes and the absence of the
  // temporary file are checked.
  EXPECT_EQ(locked.substr(0, 4), std::string("LFZ\x01", 4));
  EXPECT_FALSE(wintest::Exists(wintest::Wide(target + ".saving")));
}

}  // namespace
