// The locked data file's cryptography with the system's own provider,
// Windows CNG (bcrypt.dll): RSA-OAEP with SHA-1, AES-256-GCM, the system's
// preferred random generator and SecureZeroMemory. The program on Windows
// ships no cryptographic library of its own. Install it once at start-up:
//   static TBCryptCrypto crypto;
//   SetCryptoProvider(&crypto);
// A failing call reports CNG's own status and the step it belongs to.
#pragma once

#include <string>

#include "CryptoProvider.h"

class TBCryptCrypto : public ICryptoProvider {
 public:
  TCngResult Random(void* buffer, size_t count) override;
  TCngResult RsaOaep(const TRsaKey& key, bool encrypt, const std::string& in, size_t outCapacity,
                     std::string& out) override;
  TCngResult AesGcm(bool encrypt, const std::string& key, const std::string& nonce,
                    const std::string& aad, const std::string& in, std::string& out,
                    std::string& tag) override;
  void Cleanse(void* buffer, size_t count) noexcept override;

  // The BCRYPT_RSAKEY_BLOB that CNG imports for `key`: RSAPUBLICBLOB, or
  // RSAPRIVATEBLOB when it has primes (the numbers big-endian, as stored).
  static std::string KeyBlob(const TRsaKey& key);
};
