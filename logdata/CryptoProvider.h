// The cryptographic primitives behind the locked data file, behind a small
// interface so that logdata/ stays plain C++. platform/ implements it with
// OpenSSL; tests may wrap that to fail a chosen step or watch the key.
//
// Every call reports a status in the manner of Windows CNG (an NTSTATUS:
// zero is success, negative is failure) together with the step that failed,
// so that the locked data file can name the step in its message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using TCngStatus = int32_t;

namespace cng {
constexpr TCngStatus kSuccess = 0;
constexpr TCngStatus kUnsuccessful = static_cast<TCngStatus>(0xC0000001);
constexpr TCngStatus kInvalidParameter = static_cast<TCngStatus>(0xC000000D);
constexpr TCngStatus kNoMemory = static_cast<TCngStatus>(0xC0000017);
constexpr TCngStatus kBufferTooSmall = static_cast<TCngStatus>(0xC0000023);
constexpr TCngStatus kNotSupported = static_cast<TCngStatus>(0xC00000BB);
constexpr TCngStatus kAuthTagMismatch = static_cast<TCngStatus>(0xC000A002);
}  // namespace cng

// The steps of the locked data file's cryptography, in the order they run.
enum class TCngStep {
  csRandom,         // "random numbers"
  csOpenRsa,        // "opening RSA"
  csLoadKey,        // "loading the key"
  csLockFileKey,    // "locking the file key"
  csUnlockFileKey,  // "unlocking the file key"
  csOpenAes,        // "opening AES"
  csChooseGcm,      // "choosing GCM"
  csLoadFileKey,    // "loading the file key"
  csEncrypt,        // "encrypting"
  csDecrypt,        // "decrypting (is the file damaged?)"
};

struct TCngResult {
  TCngStatus Status = cng::kSuccess;
  TCngStep Step = TCngStep::csRandom;  // meaningful only when Status < 0
  bool Failed() const { return Status < 0; }
};

// An RSA key taken from a CNG key blob, its numbers big-endian as in the
// blob. A public key has no primes; a private key (RSAPRIVATEBLOB) carries
// the two primes and no private exponent, which the provider derives.
struct TRsaKey {
  uint32_t BitLength = 0;
  std::string PublicExponent;
  std::string Modulus;
  std::string Prime1;
  std::string Prime2;
  bool IsPrivate() const { return !Prime1.empty(); }
};

class ICryptoProvider {
 public:
  virtual ~ICryptoProvider() = default;

  // Fills `buffer` from the system's cryptographic random generator.
  virtual TCngResult Random(void* buffer, size_t count) = 0;

  // RSA-OAEP with SHA-1 as the hash and for MGF1, and an empty label:
  // encrypts `in` under the public part of `key`, or decrypts it under the
  // private part. The result must fit `outCapacity` bytes.
  virtual TCngResult RsaOaep(const TRsaKey& key, bool encrypt, const std::string& in,
                             size_t outCapacity, std::string& out) = 0;

  // AES-256-GCM with a 12-byte nonce and a 16-byte tag; `aad` is
  // authenticated, not encrypted. Encrypting fills `tag`; decrypting checks
  // it and fails with cng::kAuthTagMismatch when it does not match. `out`
  // gets the input's length.
  virtual TCngResult AesGcm(bool encrypt, const std::string& key, const std::string& nonce,
                            const std::string& aad, const std::string& in, std::string& out,
                            std::string& tag) = 0;

  // Overwrites memory that held a secret so that the compiler cannot skip it.
  virtual void Cleanse(void* buffer, size_t count) noexcept = 0;
};

// The installed provider; there is no default in this layer. Without one the
// locked data file raises ELfzError.
ICryptoProvider& CryptoProvider();
void SetCryptoProvider(ICryptoProvider* provider);  // nullptr uninstalls
