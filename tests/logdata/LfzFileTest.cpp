// The locked data file with the real OpenSSL provider and zlib: layout,
// round trip, freshness of every file, damage detection, size limits and
// malformed keys.
#include <zlib.h>

#include <cstdlib>
#include <vector>

#include "LfzTestSupport.h"

using namespace lfztest;

namespace {

const char kDecryptFailed[] =
    "Locked data file: decrypting (is the file damaged?) failed (C000A002)";
const char kUnlockKeyFailed[] = "Locked data file: unlocking the file key failed (C000000D)";
const char kLoadKeyFailed[] = "Locked data file: loading the key failed (C000000D)";
const char kNotLocked[] = "Locked data file: this is not a locked data file, or it is incomplete";
const char kSizeRefused[] = "Locked data file: nothing to save, or far too much";

// The length zlib itself gives at level 9. The size tests depend on that level: locking with
// another one would change the expected file length.
size_t Compressed9Size(const std::string& plain) {
  // Goes into compress2 as the room available and comes back as the length written.
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::string out(size, '\0');
  EXPECT_EQ(Z_OK, compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                            reinterpret_cast<const Bytef*>(plain.data()),
                            static_cast<uLong>(plain.size()), 9));
  return size;
}

// A stream that claims a size without holding the bytes: zeros on reading.
class TZeroStream : public TStream {
 public:
  explicit TZeroStream(int64_t size) : FSize(size) {}
  int64_t Read(void* buffer, int64_t count) override {
    // Counts every call, even one that returns 0 bytes, so a count of 0 means that the source was
    // not touched.
    reads++;
    // Cut to what is left, so a read at the end returns 0.
    const int64_t n = std::min(count, FSize - FPos);
    std::memset(buffer, 0, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  void Write(const void*, int64_t) override { ADD_FAILURE() << "the source is never written"; }
  int64_t Position() const override { return FPos; }
  // Clamped to the stream, which keeps FSize - FPos in Read from going negative.
  void SetPosition(int64_t pos) override { FPos = std::clamp<int64_t>(pos, 0, FSize); }
  int64_t Size() const override { return FSize; }
  int reads = 0;

 private:
  int64_t FSize, FPos = 0;
};

}  // namespace

TEST_F(LfzTest, RoundTripGivesTheSameBytesInAFileOf418PlusCompressedLength) {
  // The single zero byte is built by count, because the literal "\0" would turn into an empty
  // string, and locking refuses that.
  const std::vector<std::string> streams = {
      std::string(1, '\0'),
      "\x02\x20\x01\x19 a short survey",
      SurveyLikeStream(300000),
      SurveyLikeStream(1 << 20, 7),
  };
  for (const std::string& plain : streams) {
    SCOPED_TRACE(plain.size());
    const std::string locked = Lock(plain, publicKey);
    // 418 is the fixed part: 4 bytes of magic and version, 2 of key length, 384 of wrapped key, 12
    // of nonce and 16 of tag. The ciphertext is as long as the compressed data.
    EXPECT_EQ(418 + Compressed9Size(plain), locked.size());
    // The length is stored low byte first: 0x80, 0x01 is 0x0180, or 384.
    EXPECT_EQ(std::string("LFZ\x01\x80\x01", 6), locked.substr(0, 6));  // N = 384
    EXPECT_EQ(plain, UnlockFile(locked, privateKey));
  }
}

TEST_F(LfzTest, LockingReadsTheWholeSourceAndLeavesItsPosition) {
  const std::string plain = SurveyLikeStream(5000);
  TMemoryStream memory(plain);
  // A start in the middle would lose the first 1234 bytes if locking read from the current
  // position, and the round trip below would show it.
  memory.SetPosition(1234);
  TMemoryStream target;
  LockStream(memory, target, publicKey);
  EXPECT_EQ(1234, memory.Position());
  EXPECT_EQ(plain, UnlockFile(target.Bytes(), privateKey));

  TZeroStream zeros(4096);
  zeros.SetPosition(100);
  TMemoryStream target2;
  LockStream(zeros, target2, publicKey);
  EXPECT_EQ(100, zeros.Position());
  EXPECT_EQ(std::string(4096, '\0'), UnlockFile(target2.Bytes(), privateKey));
}

TEST_F(LfzTest, TwoFilesOfOneStreamShareOnlyTheirFirstSixBytes) {
  const std::string plain = SurveyLikeStream(20000);
  const std::string a = Lock(plain, publicKey), b = Lock(plain, publicKey);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a.substr(0, 6), b.substr(0, 6));
  // Wrapped key, nonce, tag and ciphertext are each new.
  const struct {
    // Each region starts where the one before ends: 6 + 384 = 390, 390 + 12 = 402, 402 + 16 = 418.
    size_t from, size;
  } regions[] = {{6, 384}, {390, 12}, {402, 16}, {418, a.size() - 418}};
  for (const auto& r : regions)
    EXPECT_NE(a.substr(r.from, r.size), b.substr(r.from, r.size));
  // And as unrelated as random bytes: about one position in 256 agrees.
  size_t same = 0;
  for (size_t i = 6; i < a.size(); ++i)
    same += a[i] == b[i];
  // The limit is eight times what chance gives. Of 8000 bytes about 31 agree by accident and 250
  // would be too many, so the test does not fail by bad luck but does notice a repeated stretch.
  EXPECT_LT(same, (a.size() - 6) / 32);
  EXPECT_EQ(plain, UnlockFile(a, privateKey));
  EXPECT_EQ(plain, UnlockFile(b, privateKey));
}

TEST_F(LfzTest, EverySingleByteChangeStopsTheFileFromOpening) {
  const std::string plain = SurveyLikeStream(100);
  const std::string locked = Lock(plain, publicKey);
  // Makes sure that the loop below also reaches a fair run of ciphertext.
  ASSERT_GT(locked.size(), 418u + 40u);
  // Every byte of every region, but only every fifth of the wrapped key:
  // each trial costs an RSA decryption and those bytes all fail alike.
  for (size_t i = 0; i < locked.size(); i += (i >= 6 && i < 389) ? 5 : 1) {
    for (unsigned char flip : {0x01, 0x80}) {
      // In the length field the two flips turn 384 into 385 or 256 at byte 4, and into 128 or
      // 33152 at byte 5. The last is longer than the whole file, which is why two messages are
      // possible there.
      if (flip == 0x80 && i >= 6) continue;  // the header's fields get both ends
      std::string damaged = locked;
      damaged[i] = static_cast<char>(damaged[i] ^ flip);
      const std::string message = LfzMessage([&] { UnlockFile(damaged, privateKey); });
      SCOPED_TRACE(::testing::Message() << "byte " << i << " flip " << int(flip));
      if (i < 4) {
        EXPECT_EQ(kNotLocked, message);  // the magic
      } else if (i < 6) {
        // A different key length: the key cannot be unwrapped, or the file
        // is too short for it.
        EXPECT_TRUE(message == kUnlockKeyFailed || message == kNotLocked) << message;
      } else if (i < 390) {
        // Unwrapping comes before GCM, so damage here is reported by the RSA step even though the
        // header is authenticated too.
        EXPECT_EQ(kUnlockKeyFailed, message);  // the wrapped key
      } else {
        EXPECT_EQ(kDecryptFailed, message);  // nonce, tag, ciphertext
      }
    }
  }
}

TEST_F(LfzTest, ACutOrLengthenedFileDoesNotOpen) {
  const std::string locked = Lock(SurveyLikeStream(2000), publicKey);
  // The file stores no length for the ciphertext. An added byte is taken as ciphertext and a
  // missing one shortens it, so in both cases it is the tag that fails.
  EXPECT_EQ(kDecryptFailed, LfzMessage([&] { UnlockFile(locked + '\0', privateKey); }));
  EXPECT_EQ(kDecryptFailed,
            LfzMessage([&] { UnlockFile(locked.substr(0, locked.size() - 1), privateKey); }));
  // One byte less than the fixed part of 418, so the file is turned down before any key is used.
  EXPECT_EQ(kNotLocked, LfzMessage([&] { UnlockFile(locked.substr(0, 417), privateKey); }));
  EXPECT_EQ(kNotLocked, LfzMessage([&] { UnlockFile("LFZ", privateKey); }));
  EXPECT_EQ(kNotLocked, LfzMessage([&] { UnlockFile("", privateKey); }));
}

TEST_F(LfzTest, SizeLimitIsOneByteToExactly256MiB) {
  // 0x10000000 is 268435456, the largest size accepted; 268435457 is the first one above it.
  const struct {
    int64_t size;
    bool accepted;
  } cases[] = {{-1, false},        {0, false},         {1, true},
               {0x10000000, true}, {268435457, false}, {int64_t{1} << 40, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // LfzMessage gives an empty string when nothing is thrown, which stands for acceptance here.
    EXPECT_EQ(c.accepted ? "" : kSizeRefused, LfzMessage([&] { CheckLockableSize(c.size); }));
  }

  // The refusal comes before a byte of the source is read.
  TZeroStream tooLarge(268435457);
  TMemoryStream target;
  EXPECT_EQ(kSizeRefused, LfzMessage([&] { LockStream(tooLarge, target, publicKey); }));
  // The size the stream reports must be enough for the refusal; a single Read would mean the check
  // came too late.
  EXPECT_EQ(0, tooLarge.reads);
  EXPECT_EQ(0, target.Size());
  TMemoryStream empty;
  EXPECT_EQ(kSizeRefused, LfzMessage([&] { LockStream(empty, target, publicKey); }));
  EXPECT_EQ(0, target.Size());
}

TEST_F(LfzTest, AStreamOfExactly256MiBIsLocked) {
  // The source makes its zeros while being read, so the test itself holds no 256 MiB of input.
  TZeroStream largest(lfz::kMaxStreamSize);
  TMemoryStream target;
  LockStream(largest, target, publicKey);
  const std::string plain = UnlockFile(target.Bytes(), privateKey);
  EXPECT_EQ(static_cast<size_t>(lfz::kMaxStreamSize), plain.size());
  // Searching for a non-zero byte checks the contents without building a second string of 256 MiB
  // to compare with.
  EXPECT_EQ(std::string::npos, plain.find_first_not_of('\0'));
}

TEST_F(LfzTest, MalformedKeyBlobsAreRefusedAtTheKeyStep) {
  // Writes a 32-bit header field low byte first: 3064 is 0x0BF8 and becomes F8 0B 00 00. The blob
  // is passed by value, so each case starts from an unchanged key.
  auto put32 = [](std::string blob, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      blob[at + i] = static_cast<char>(v >> (8 * i));
    return blob;
  };
  const std::string pub = publicKey;
  // The public blob is a header of 24 bytes, the exponent in 3 and the modulus in 384, 411 in all.
  // The numbers are stored high byte first, so the lowest bit of the modulus is in the last byte.
  std::string evenModulus = pub;
  evenModulus.back() = static_cast<char>(evenModulus.back() & ~1);
  std::string exponentOne = pub;
  // Still three bytes long, 00 00 01, so the lengths in the header stay right and only the value
  // is wrong. The explicit 3 keeps the leading zeros in the string.
  exponentOne.replace(24, 3, std::string("\0\0\x01", 3));
  std::string zeroModulus = pub;
  zeroModulus.replace(27, 384, std::string(384, '\0'));
  // Some cases break the total length and others only one field. A bit length of 3064 means 383
  // bytes against a modulus of 384. The huge lengths are there for sums that wrap: 24 + 3 +
  // 0xFFFFFFF0 is 11 in 32 bits, which would look small enough to fit.
  const struct {
    const char* what;
    std::string blob;
    const char* message;
  } cases[] = {
      {"empty", "", "Locked data file: no key"},
      {"header only", pub.substr(0, 24), kLoadKeyFailed},
      {"shorter than the header", pub.substr(0, 10), kLoadKeyFailed},
      {"one byte short", pub.substr(0, 410), kLoadKeyFailed},
      {"one byte long", pub + '\0', kLoadKeyFailed},
      {"private magic", put32(pub, 0, lfz::kRsaPrivateMagic), kLoadKeyFailed},
      {"bit length off", put32(pub, 4, 3064), kLoadKeyFailed},
      {"huge bit length", put32(pub, 4, 0xFFFFFFFF), kLoadKeyFailed},
      {"no exponent", put32(pub, 8, 0), kLoadKeyFailed},
      {"huge exponent length", put32(pub, 8, 0xFFFFFFFF), kLoadKeyFailed},
      {"huge modulus length", put32(pub, 12, 0xFFFFFFF0), kLoadKeyFailed},
      {"prime length in a public blob", put32(pub, 16, 1), kLoadKeyFailed},
      {"even modulus", evenModulus, kLoadKeyFailed},
      {"zero modulus", zeroModulus, kLoadKeyFailed},
      {"exponent 1", exponentOne, kLoadKeyFailed},
      {"private blob used to lock", privateKey, kLoadKeyFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.message, LfzMessage([&] { WrapFileKey(std::string(32, 'k'), c.blob, true); }));
    TMemoryStream source(std::string("data")), target;
    // The same refusal must come through the whole locking path, with nothing written to the
    // target.
    EXPECT_EQ(c.message, LfzMessage([&] { LockStream(source, target, c.blob); }));
    EXPECT_EQ(0, target.Size());
  }
}

TEST_F(LfzTest, MalformedPrivateBlobsAreRefusedWhenUnlocking) {
  const std::string locked = Lock("stream", publicKey);
  std::string wrongPrime = privateKey;
  // The first prime starts at 24 + 3 + 384 = 411 and has 192 bytes. A changed bit inside it means
  // that the two primes no longer multiply to the modulus.
  wrongPrime[24 + 3 + 384 + 100] ^= 0x10;
  std::string evenPrime = privateKey;
  // Byte 191 is the prime's last and lowest one. The prime is odd, so flipping bit 0 makes it
  // even.
  evenPrime[24 + 3 + 384 + 191] ^= 0x01;
  // Both length fields say 191 and the blob loses two bytes to match, 793 instead of 795. The
  // sizes then agree with each other, and the refusal has to come from the primes themselves.
  std::string shortPrimes = privateKey;
  for (size_t at : {16, 20})
    shortPrimes[at] = static_cast<char>(191);  // lengths 191, 191
  shortPrimes.resize(shortPrimes.size() - 2);
  const struct {
    const char* what;
    std::string blob;
    const char* message;
  } cases[] = {
      {"empty", "", "Locked data file: no key"},
      {"public blob", publicKey, kLoadKeyFailed},
      {"cut short", privateKey.substr(0, privateKey.size() - 1), kLoadKeyFailed},
      {"primes not of the modulus", wrongPrime, kLoadKeyFailed},
      {"even prime", evenPrime, kLoadKeyFailed},
      {"primes cut", shortPrimes, kLoadKeyFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The locked file is a good one, so every failure here is due to the key alone.
    EXPECT_EQ(c.message, LfzMessage([&] { UnlockFile(locked, c.blob); }));
  }
}

TEST_F(LfzTest, RandomlyMangledKeyHeadersNeverCrash) {
  // Header fields set to small, boundary and huge values in turn: every one
  // either works or is an ELfzError, and nothing reads outside the blob.
  const uint32_t values[] = {0,   1,   2,   3,   8,    9,          191,
                             192, 384, 385, 411, 3072, 0x7FFFFFFF, 0xFFFFFFFF};
  for (const std::string& base : {publicKey, privateKey}) {
    const bool lock = base == publicKey;
    // Fields 1 to 5 are the bytes from 4 to 23. The magic in field 0 stays, so the blob is not
    // refused for its type before the lengths are looked at.
    for (size_t field = 1; field < 6; ++field) {
      for (uint32_t v : values) {
        std::string blob = base;
        for (int i = 0; i < 4; ++i)
          blob[field * 4 + i] = static_cast<char>(v >> (8 * i));
        try {
          // The input has the length the direction expects, 32 bytes to wrap and 384 to unwrap, so
          // that only the blob is at fault. Either outcome is accepted; an exception of another
          // type would leave the loop and fail the test.
          WrapFileKey(std::string(lock ? 32 : 384, 'k'), blob, lock);
        } catch (const ELfzError&) {
        }
      }
    }
  }
}

TEST_F(LfzTest, StatusCheckPassesSuccessAndNamesTheFailedStep) {
  EXPECT_EQ(0, CheckCngStatus(0, "encrypting"));
  EXPECT_EQ(0x103, CheckCngStatus(0x103, "encrypting"));  // informational, not a failure
  EXPECT_EQ("Locked data file: random numbers failed (C0000001)",
            LfzMessage([] { CheckCngStatus(cng::kUnsuccessful, "random numbers"); }));
  // A status with its top bit set is a failure, so 80000005 is refused like the C0000001 above,
  // while 0x103 passes.
  EXPECT_EQ("Locked data file: opening AES failed (80000005)",
            LfzMessage([] { CheckCngStatus(static_cast<TCngStatus>(0x80000005), "opening AES"); }));
  // The position in this list is the numeric value of the step, so a step added to the enum or
  // moved in it has to be added or moved here too.
  const char* names[] = {"random numbers",
                         "opening RSA",
                         "loading the key",
                         "locking the file key",
                         "unlocking the file key",
                         "opening AES",
                         "choosing GCM",
                         "loading the file key",
                         "encrypting",
                         "decrypting (is the file damaged?)"};
  for (int i = 0; i < 10; ++i)
    EXPECT_STREQ(names[i], CngStepName(static_cast<TCngStep>(i)));
}

TEST_F(LfzTest, GcmRefusesAWrongKeyNonceOrTagSize) {
  // Encrypting fills the tag in and decrypting reads it, so the same variable carries it from one
  // call to the other.
  std::string tag(16, '\0');
  const std::string key(32, 'k'), nonce(12, 'n');
  EXPECT_EQ("Locked data file: loading the file key failed (C000000D)",
            LfzMessage([&] { GcmCrypt("data", std::string(31, 'k'), nonce, true, tag, ""); }));
  // A nonce of the wrong length is reported under the same step as a wrong key, so the message
  // does not tell the two apart.
  EXPECT_EQ("Locked data file: loading the file key failed (C000000D)",
            LfzMessage([&] { GcmCrypt("data", key, std::string(16, 'n'), true, tag, ""); }));
  const std::string ciphertext = GcmCrypt("data", key, nonce, true, tag, "aad");
  EXPECT_EQ("data", GcmCrypt(ciphertext, key, nonce, false, tag, "aad"));
  // Everything but the additional data is as it was when encrypting, so this failure shows that
  // the tag covers them.
  EXPECT_EQ(kDecryptFailed, LfzMessage([&] { GcmCrypt(ciphertext, key, nonce, false, tag, "x"); }));
}

TEST_F(LfzTest, GcmCoversDataLargerThanOnePieceOfTheCipher) {
  const std::string key = RandomBytes(32), nonce = RandomBytes(12);
  // The extra 5 bytes make the last AES block a partial one, since 33 MiB is a multiple of 16.
  const std::string plain = SurveyLikeStream((33 << 20) + 5);
  std::string tag;
  std::string ciphertext = GcmCrypt(plain, key, nonce, true, tag, "header");
  ASSERT_EQ(plain.size(), ciphertext.size());
  // The end of the data must really have been encrypted, not copied or left out.
  EXPECT_NE(plain.substr(plain.size() - 64), ciphertext.substr(ciphertext.size() - 64));
  // Decrypting works on a copy, so the last check below starts from the tag as encryption gave it.
  std::string checkTag = tag;
  // A plain comparison, because EXPECT_EQ would print both strings, 33 MiB each, on failure.
  EXPECT_TRUE(plain == GcmCrypt(ciphertext, key, nonce, false, checkTag, "header"));
  ciphertext.back() ^= 1;  // the last piece is authenticated too
  EXPECT_EQ(kDecryptFailed,
            LfzMessage([&] { GcmCrypt(ciphertext, key, nonce, false, tag, "header"); }));
}

TEST_F(LfzTest, RandomBytesAreFreshEachTime) {
  EXPECT_EQ("", RandomBytes(0));
  const std::string a = RandomBytes(32), b = RandomBytes(32);
  EXPECT_EQ(32u, a.size());
  EXPECT_NE(a, b);
}

TEST_F(LfzTest, WithoutAProviderLockingIsAClearError) {
  SetCryptoProvider(nullptr);
  TMemoryStream source(std::string("data")), target;
  EXPECT_EQ("Locked data file: no cryptographic provider is installed",
            LfzMessage([&] { LockStream(source, target, publicKey); }));
  EXPECT_EQ(0, target.Size());
}

TEST_F(LfzTest, TheBuiltInKeyIsTheDevelopmentKeyInTestBuilds) {
  EXPECT_EQ(lfz::kPublicKeyBlobSize, BuiltInPublicKey().size());
  EXPECT_EQ(publicKey, BuiltInPublicKey());
  EXPECT_TRUE(BuiltInKeyIsDevelopment());
  // Shows by use that the built-in public key and the tests' private key are a pair.
  EXPECT_EQ("x", UnlockFile(Lock("x", BuiltInPublicKey()), privateKey));
}

// Python's cryptography package and zlib open a file that this program
// wrote, sharing no code with it.
TEST_F(LfzTest, AnIndependentImplementationOpensTheFile) {
  const char* python = "/usr/bin/python3";
  if (!std::filesystem::exists(python)) GTEST_SKIP() << python << " is not installed";
  const std::string plain = SurveyLikeStream(200000, 3);
  TMemoryStream source(plain);
  const auto lfzPath = dir / "survey.lfz", expected = dir / "survey.orvex";
  SaveLockedFile(source, lfzPath.string(), publicKey);
  WriteAll(expected, plain);
  // Hands the script the private key, the locked file and the expected contents. The paths are in
  // single quotes so that a space in them does not split the argument.
  auto run = [&](const std::filesystem::path& file) {
    const std::string command = std::string(python) +
                                " " ZARN_SOURCE_DIR
                                "/tests/logdata/independent_unlock.py " ZARN_SOURCE_DIR
                                "/tests/fixtures/lfz/dev-private.blob '" +
                                file.string() + "' '" + expected.string() + "'";
    return std::system(command.c_str());
  };
  // This success is needed for the last check to mean anything: a script that could not run would
  // also return something other than 0.
  EXPECT_EQ(0, run(lfzPath));

  // The script does check: a damaged copy does not open there either.
  std::string damaged = ReadAll(lfzPath);
  damaged[damaged.size() / 2] ^= 0x04;
  WriteAll(dir / "damaged.lfz", damaged);
  EXPECT_NE(0, run(dir / "damaged.lfz"));
}

// The zlib stream of `count` zero bytes, made without holding them.
static std::string ZlibOfZeros(int64_t count) {
  // Zeroed so that zlib uses its own memory functions.
  z_stream z{};
  EXPECT_EQ(Z_OK, deflateInit(&z, 1));
  const std::string zeros(1 << 20, '\0');
  std::string out, chunk(1 << 16, '\0');
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // New input is given only when the last piece is used up. The same zeros serve each time, and
    // the last piece is cut to what is left of count.
    if (z.avail_in == 0 && count > 0) {
      const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(zeros.size()));
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      z.avail_in = static_cast<uInt>(n);
      count -= n;
    }
    z.next_out = reinterpret_cast<Bytef*>(&chunk[0]);
    z.avail_out = static_cast<uInt>(chunk.size());
    // Z_FINISH may come only when no input is left. With the last piece loaded, count is already 0
    // but avail_in is not, so that call still runs without flushing; later calls finish until zlib
    // reports the end.
    rc = deflate(&z, count > 0 || z.avail_in > 0 ? Z_NO_FLUSH : Z_FINISH);
    // Only the part that deflate filled is kept: the chunk less the room still free.
    out.append(chunk, 0, chunk.size() - z.avail_out);
  }
  deflateEnd(&z);
  return out;
}

// A file built here step by step from the layout, around chosen contents:
// the authenticated contents must still be one whole zlib stream of no more
// than a locked file may hold.
TEST_F(LfzTest, AuthenticContentsThatAreNotOneZlibStreamAreRefused) {
  auto build = [&](const std::string& contents) {
    const std::string fileKey = RandomBytes(32), nonce = RandomBytes(12);
    const std::string wrapped = WrapFileKey(fileKey, publicKey, true);
    // The key length goes in low byte first, as the reader expects: 384 becomes 0x80, 0x01.
    std::string header = std::string("LFZ\x01", 4) + static_cast<char>(wrapped.size() & 0xFF) +
                         static_cast<char>(wrapped.size() >> 8) + wrapped;
    std::string tag;
    // The whole header, wrapped key included, is authenticated with the contents, so it has to be
    // complete before this call.
    const std::string ciphertext = GcmCrypt(contents, fileKey, nonce, true, tag, header);
    // In the file the tag stands before the ciphertext, though it is known only once encryption is
    // done.
    return header + nonce + tag + ciphertext;
  };
  auto zlib = [](const std::string& plain) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
              reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()), 9);
    // Without this the unused room would stay as zeros behind the stream, and the good case would
    // be refused like the one with an extra byte.
    out.resize(size);
    return out;
  };
  const char kDamaged[] = "Locked data file: the locked data do not decompress";
  EXPECT_EQ("fine", UnlockFile(build(zlib("fine")), privateKey));  // the builder is right
  EXPECT_EQ(kDamaged, LfzMessage([&] { UnlockFile(build("not zlib at all"), privateKey); }));
  // A whole stream with one byte after it: decompression succeeds, but the contents are more than
  // the stream.
  EXPECT_EQ(kDamaged, LfzMessage([&] { UnlockFile(build(zlib("fine") + "x"), privateKey); }));
  const std::string cut = zlib(SurveyLikeStream(5000));
  // Half a stream decompresses without an error until the input runs out; what is missing is its
  // end.
  EXPECT_EQ(kDamaged,
            LfzMessage([&] { UnlockFile(build(cut.substr(0, cut.size() / 2)), privateKey); }));
  // The stream is valid and the file itself is small, since zeros compress so well. Only the
  // decompressed size, 268435457 bytes, is one too many, so the limit has to be applied to the
  // output.
  EXPECT_EQ(
      "Locked data file: the locked data are larger than any locked file holds",
      LfzMessage([&] { UnlockFile(build(ZlibOfZeros(lfz::kMaxStreamSize + 1)), privateKey); }));
}
