/*
 * Locks survey data into one file image and unlocks it again. Locking compresses the stream,
 * encrypts it with AES-GCM under a fresh random file key, and wraps that key with RSA in the
 * header, so the public key suffices to save and the private key is needed to read. The image is
 * header, nonce, tag, then ciphertext, and UnlockFile walks the same layout in reverse. A provider
 * must be installed with SetCryptoProvider first, and failed steps surface as ELfzError naming the
 * step.
 */
#include "LfzFile.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "FileStore.h"

namespace {

ICryptoProvider* gProvider = nullptr;

const char kReadBackMessage[] = "Locked data file: it did not read back correctly";
const char kNotLockedMessage[] =
    "Locked data file: this is not a locked data file, or it is incomplete";

// Wipes a secret's bytes through the provider (OPENSSL_cleanse there); a
// volatile store is the fallback so that a wipe never depends on one being
// installed.
void Wipe(std::string& bytes) noexcept {
  if (bytes.empty()) return;
  if (gProvider) {
    gProvider->Cleanse(&bytes[0], bytes.size());
  } else {
    volatile char* p = &bytes[0];
    for (size_t i = 0; i < bytes.size(); ++i)
      p[i] = 0;
  }
}

// Holds a secret (the file key) and wipes it on every way out of its scope.
class TSecret {
 public:
  explicit TSecret(size_t size) : FBytes(size, '\0') {}
  explicit TSecret(std::string&& bytes) : FBytes(std::move(bytes)) {}
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
  ~TSecret() { Wipe(FBytes); }
  // Bytes may be filled in place but the string must not grow: a reallocation would release the
  // old buffer without wiping it.
  std::string& Bytes() { return FBytes; }

 private:
  std::string FBytes;
};

void Check(const TCngResult& result) {
  if (result.Failed()) CheckCngStatus(result.Status, CngStepName(result.Step));
}

// Works from the highest byte down, so 00 02 00 00 gives 0x200 = 512. The unsigned cast stops
// bytes of 0x80 and above from sign-extending into the result. The caller must ensure that offset
// + 4 lies within the string.
uint32_t GetLe32(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return v;
}

// Never returns: the status is negative, so CheckCngStatus throws. ParseRsaKeyBlob counts on that
// to stop before it reads past a short blob.
void FailLoadingKey() {
  CheckCngStatus(cng::kInvalidParameter, "loading the key");
}

std::string Compress(const std::string& plain) {
  // The bound is about the stream's own size; pages of a buffer that is not
  // zero-filled stay untouched beyond what zlib writes, so only the
  // compressed bytes cost memory.
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::unique_ptr<Bytef[]> buffer(new Bytef[size]);
  // size goes in as the buffer's capacity and comes back as the compressed length, which the
  // returned string is cut to.
  const int rc = compress2(buffer.get(), &size, reinterpret_cast<const Bytef*>(plain.data()),
                           static_cast<uLong>(plain.size()), 9);
  if (rc != Z_OK)
    throw ELfzError("Locked data file: compressing failed (zlib " + std::to_string(rc) + ")");
  return std::string(reinterpret_cast<const char*>(buffer.get()), size);
}

// Inflates a zlib stream that must end exactly at the end of the input and
// unpack to no more than a locked file ever holds.
std::string Decompress(const std::string& packed) {
  const char kDamaged[] = "Locked data file: the locked data do not decompress";
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw ELfzError(kDamaged);
  std::string plain;
  std::string chunk(1 << 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  // Each pass yields at most one 64 KB chunk, and the limit is tested before the chunk is
  // appended. A small input that expands enormously is therefore stopped without plain growing
  // past the limit.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(&chunk[0]);
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    const size_t produced = chunk.size() - z.avail_out;
    if (plain.size() + produced > static_cast<size_t>(lfz::kMaxStreamSize)) {
      inflateEnd(&z);
      throw ELfzError("Locked data file: the locked data are larger than any locked file holds");
    }
    plain.append(chunk, 0, produced);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // input ran out mid-stream
  }
  // Bytes left over after the end of the zlib stream count as damage, just as a stream that stops
  // early does.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) throw ELfzError(kDamaged);
  return plain;
}

// The caller's stream is read whole but left where it was.
std::string ReadWhole(TStream& source, int64_t size) {
  const int64_t position = source.Position();
  std::string bytes(static_cast<size_t>(size), '\0');
  source.SetPosition(0);
  try {
    source.ReadBuffer(&bytes[0], size);
  } catch (...) {
    source.SetPosition(position);
    throw;
  }
  source.SetPosition(position);
  return bytes;
}

}  // namespace

ICryptoProvider& CryptoProvider() {
  if (!gProvider) throw ELfzError("Locked data file: no cryptographic provider is installed");
  return *gProvider;
}

// The pointer is kept without ownership, so the provider must stay alive until it is replaced or
// uninstalled.
void SetCryptoProvider(ICryptoProvider* provider) {
  gProvider = provider;
}

const char* CngStepName(TCngStep step) {
  switch (step) {
    case TCngStep::csRandom:
      return "random numbers";
    case TCngStep::csOpenRsa:
      return "opening RSA";
    case TCngStep::csLoadKey:
      return "loading the key";
    case TCngStep::csLockFileKey:
      return "locking the file key";
    case TCngStep::csUnlockFileKey:
      return "unlocking the file key";
    case TCngStep::csOpenAes:
      return "opening AES";
    case TCngStep::csChooseGcm:
      return "choosing GCM";
    case TCngStep::csLoadFileKey:
      return "loading the file key";
    case TCngStep::csEncrypt:
      return "encrypting";
    case TCngStep::csDecrypt:
      return "decrypting (is the file damaged?)";
  }
  return "an unknown step";
}

// Zero and positive statuses pass through and negative ones throw. The cast to unsigned prints the
// familiar NTSTATUS form: kInvalidParameter appears as C000000D.
TCngStatus CheckCngStatus(TCngStatus Status, const std::string& Step) {
  if (Status >= 0) return Status;
  char text[160];
  // Upper-case hex digits, as the run time's Format writes them.
  std::snprintf(text, sizeof text, "Locked data file: %s failed (%.8X)", Step.c_str(),
                static_cast<unsigned>(static_cast<uint32_t>(Status)));
  throw ELfzError(text);
}

// Decompress applies the same upper limit, so a stream accepted here is not refused for its size
// when it is unlocked.
void CheckLockableSize(int64_t size) {
  if (size <= 0 || size > lfz::kMaxStreamSize)
    throw ELfzError("Locked data file: nothing to save, or far too much");
}

std::string RandomBytes(size_t N) {
  std::string bytes(N, '\0');
  if (N > 0) Check(CryptoProvider().Random(&bytes[0], N));
  return bytes;
}

TRsaKey ParseRsaKeyBlob(const std::string& blob, bool privateKey) {
  // BCRYPT_RSAKEY_BLOB: Magic, BitLength, cbPublicExp, cbModulus, cbPrime1,
  // cbPrime2, each 32-bit little-endian; then the numbers, big-endian.
  constexpr size_t kHeader = 24;
  if (blob.size() < kHeader) FailLoadingKey();
  const uint32_t magic = GetLe32(blob, 0);
  const uint32_t bits = GetLe32(blob, 4);
  // The four lengths are widened to 64 bits so that their sum in the total size check cannot wrap
  // around.
  const uint64_t cbExp = GetLe32(blob, 8);
  const uint64_t cbMod = GetLe32(blob, 12);
  const uint64_t cbP1 = GetLe32(blob, 16);
  const uint64_t cbP2 = GetLe32(blob, 20);
  if (magic != (privateKey ? lfz::kRsaPrivateMagic : lfz::kRsaPublicMagic)) FailLoadingKey();
  // The modulus must fill exactly the bytes its bit length needs: 2048 bits give (2048 + 7) / 8 =
  // 256.
  if (bits < 512 || bits > 16384 || cbMod != (bits + 7) / 8) FailLoadingKey();
  if (cbExp < 1 || cbExp > 8) FailLoadingKey();
  if (privateKey ? (cbP1 < 1 || cbP1 > cbMod || cbP2 < 1 || cbP2 > cbMod)
                 : (cbP1 != 0 || cbP2 != 0))
    FailLoadingKey();
  // The exact total keeps every take below within the blob. A public 2048-bit key with a 3-byte
  // exponent must be 24 + 3 + 256 = 283 bytes long.
  if (blob.size() != kHeader + cbExp + cbMod + cbP1 + cbP2) FailLoadingKey();

  TRsaKey key;
  key.BitLength = bits;
  size_t at = kHeader;
  // Each call advances at, so the parts must be taken in the order the blob stores them.
  auto take = [&](uint64_t n) {
    std::string part = blob.substr(at, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
    return part;
  };
  key.PublicExponent = take(cbExp);
  key.Modulus = take(cbMod);
  key.Prime1 = take(cbP1);
  key.Prime2 = take(cbP2);
  return key;
}

// Lock also decides which kind of blob is accepted: a public key for locking, a private one for
// unlocking. The other kind fails as a key loading error.
std::string WrapFileKey(const std::string& Data, const std::string& KeyBlob, bool Lock) {
  if (KeyBlob.empty()) throw ELfzError("Locked data file: no key");
  ICryptoProvider& provider = CryptoProvider();
  TRsaKey key = ParseRsaKeyBlob(KeyBlob, !Lock);
  std::string out;
  const TCngResult result = provider.RsaOaep(key, Lock, Data, lfz::kRsaBufferSize, out);
  // The primes are wiped before the result is examined, because a failure leaves by an exception.
  Wipe(key.Prime1);
  Wipe(key.Prime2);
  if (result.Failed()) {
    Wipe(out);
    Check(result);
  }
  return out;
}

// Tag is filled when encrypting and checked when decrypting. A failed check throws, so decrypted
// bytes that did not authenticate never reach the caller.
std::string GcmCrypt(const std::string& Data, const std::string& FileKey, const std::string& Nonce,
                     bool Encrypt, std::string& Tag, const std::string& Aad) {
  ICryptoProvider& provider = CryptoProvider();
  if (Tag.size() != lfz::kTagSize) Tag.assign(lfz::kTagSize, '\0');
  std::string out;
  Check(provider.AesGcm(Encrypt, FileKey, Nonce, Aad, Data, out, Tag));
  return out;
}

void LockStream(TStream& Source, TStream& Target, const std::string& PublicKey) {
  const int64_t size = Source.Size();
  CheckLockableSize(size);
  std::string compressed;
  if (auto* memory = dynamic_cast<TMemoryStream*>(&Source)) {
    compressed = Compress(memory->Bytes());  // no copy of a large survey
  } else {
    compressed = Compress(ReadWhole(Source, size));
  }

  // A new key for each call keeps a key and nonce pair from being used for two different files. It
  // is generated directly in the buffer that TSecret wipes.
  TSecret fileKey(lfz::kFileKeySize);
  Check(CryptoProvider().Random(&fileKey.Bytes()[0], lfz::kFileKeySize));
  const std::string wrapped = WrapFileKey(fileKey.Bytes(), PublicKey, true);
  // The header stores this length in two bytes, hence the upper bound.
  if (wrapped.empty() || wrapped.size() > 0xFFFF)
    CheckCngStatus(cng::kInvalidParameter, "locking the file key");

  // The length goes low byte first: a 256-byte wrapped key is stored as 00 01. The finished header
  // is passed to GCM as authenticated data, so it must not change after the encryption.
  std::string header(lfz::kMagic, sizeof lfz::kMagic);
  header += static_cast<char>(wrapped.size() & 0xFF);
  header += static_cast<char>(wrapped.size() >> 8);
  header += wrapped;

  const std::string nonce = RandomBytes(lfz::kNonceSize);
  std::string tag(lfz::kTagSize, '\0');
  const std::string ciphertext = GcmCrypt(compressed, fileKey.Bytes(), nonce, true, tag, header);
  {
    // GcmCrypt takes the tag by non-const reference, so the trial decryption works on a copy and
    // the tag to be written stays as encryption left it.
    std::string checkTag = tag;
    const std::string check = GcmCrypt(ciphertext, fileKey.Bytes(), nonce, false, checkTag, header);
    if (check != compressed) throw ELfzError(kReadBackMessage);
  }
  std::string().swap(compressed);  // not needed any more; a save holds enough

  // Nothing reaches Target until the trial decryption has matched. UnlockFile finds the parts by
  // position, so this order is part of the file format.
  Target.WriteBytes(header);
  Target.WriteBytes(nonce);
  Target.WriteBytes(tag);
  Target.WriteBytes(ciphertext);
}

void SaveLockedFile(TStream& Stream, const std::string& FileName, const std::string& PublicKey) {
  // The whole image is built in memory first, so a failure while locking leaves the existing file
  // untouched.
  TMemoryStream locked;
  LockStream(Stream, locked, PublicKey);
  try {
    SafeReplaceFile(FileName, locked.Bytes(), kReadBackMessage);
  } catch (const ELfzError&) {
    throw;
  } catch (const EInOutError&) {
    throw;
  } catch (const Exception& e) {
    // The file store reports a read-back mismatch as a plain Exception.
    if (e.Message() == kReadBackMessage) throw ELfzError(kReadBackMessage);
    throw;
  }
}

std::string UnlockFile(const std::string& locked, const std::string& privateKey) {
  // Six bytes cover the four-byte magic and the two-byte key length, which are read before
  // anything else.
  if (locked.size() < 6 || locked.compare(0, 4, lfz::kMagic, 4) != 0)
    throw ELfzError(kNotLockedMessage);
  const size_t n = static_cast<unsigned char>(locked[4]) |
                   (static_cast<size_t>(static_cast<unsigned char>(locked[5])) << 8);
  const size_t headerSize = 6 + n;
  // With a 256-byte wrapped key the header takes 262 bytes, and a 12-byte nonce and 16-byte tag
  // raise the minimum to 290. Passing this check keeps the substr calls below in range.
  if (locked.size() < headerSize + lfz::kNonceSize + lfz::kTagSize)
    throw ELfzError(kNotLockedMessage);

  TSecret fileKey(WrapFileKey(locked.substr(6, n), privateKey, false));
  if (fileKey.Bytes().size() != lfz::kFileKeySize)
    CheckCngStatus(cng::kInvalidParameter, "unlocking the file key");

  // The header is authenticated exactly as stored, so a change to the magic, the length or the
  // wrapped key makes the tag check fail.
  const std::string header = locked.substr(0, headerSize);
  const std::string nonce = locked.substr(headerSize, lfz::kNonceSize);
  std::string tag = locked.substr(headerSize + lfz::kNonceSize, lfz::kTagSize);
  const std::string compressed =
      GcmCrypt(locked.substr(headerSize + lfz::kNonceSize + lfz::kTagSize), fileKey.Bytes(), nonce,
               false, tag, header);
  // Decompression runs after the tag has been verified, so zlib is given authenticated bytes.
  return Decompress(compressed);
}
