// The locked data file's cryptography with OpenSSL 3 (EVP interfaces):
// RSA-OAEP with SHA-1, AES-256-GCM, OpenSSL's random generator (seeded by the
// operating system) and OPENSSL_cleanse. Install it once at start-up:
//   static TOpenSslCrypto crypto;
//   SetCryptoProvider(&crypto);
#pragma once

#include "CryptoProvider.h"

class TOpenSslCrypto : public ICryptoProvider {
 public:
  TCngResult Random(void* buffer, size_t count) override;
  TCngResult RsaOaep(const TRsaKey& key, bool encrypt, const std::string& in, size_t outCapacity,
                     std::string& out) override;
  TCngResult AesGcm(bool encrypt, const std::string& key, const std::string& nonce,
                    const std::string& aad, const std::string& in, std::string& out,
                    std::string& tag) override;
  void Cleanse(void* buffer, size_t count) noexcept override;
};
