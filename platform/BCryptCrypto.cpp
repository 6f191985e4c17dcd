/*
 * Carries out each cipher call with handles of its own, so calls share no state and nothing has to
 * be set up beforehand. An RSA or AES call opens the provider, loads the key, runs the cipher and
 * then hands out the result or clears it. The first step that fails ends the call, and Fail pairs
 * its status with the step so the caller can tell where it stopped. Buffers that may hold key
 * material or plaintext are wiped on the way out of a failure.
 */
#include "BCryptCrypto.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h before bcrypt.h: it needs the NTSTATUS and ULONG types.
#include <bcrypt.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// CNG's handles, released whatever happens.
class TAlgorithm {
 public:
  TAlgorithm() = default;
  TAlgorithm(const TAlgorithm&) = delete;
  TAlgorithm& operator=(const TAlgorithm&) = delete;
  ~TAlgorithm() {
    if (FHandle) BCryptCloseAlgorithmProvider(FHandle, 0);
  }
  // CNG writes the new handle through this pointer. Use it once per object: a second fill would
  // overwrite the first handle without closing it.
  BCRYPT_ALG_HANDLE* Out() { return &FHandle; }
  BCRYPT_ALG_HANDLE Get() const { return FHandle; }

 private:
  BCRYPT_ALG_HANDLE FHandle = nullptr;
};

// Declare it after the TAlgorithm it was made from: locals are destroyed in reverse order, so the
// key goes before its provider closes.
class TKey {
 public:
  TKey() = default;
  TKey(const TKey&) = delete;
  TKey& operator=(const TKey&) = delete;
  ~TKey() {
    if (FHandle) BCryptDestroyKey(FHandle);
  }
  BCRYPT_KEY_HANDLE* Out() { return &FHandle; }
  BCRYPT_KEY_HANDLE Get() const { return FHandle; }

 private:
  BCRYPT_KEY_HANDLE FHandle = nullptr;
};

TCngResult Fail(TCngStep step, NTSTATUS status) {
  return TCngResult{static_cast<TCngStatus>(status), step};
}

// NTSTATUS keeps its severity in the top two bits, so errors and warnings are negative; 0xC000000D
// is one, while 0 is success.
bool Failed(NTSTATUS status) {
  return status < 0;
}

// An empty string gives null, to go with the zero length passed beside it. The pointer lasts only
// until the string is resized or reassigned.
PUCHAR Bytes(std::string& s) {
  return reinterpret_cast<PUCHAR>(s.empty() ? nullptr : &s[0]);
}

// CNG takes its inputs through non-const pointers without writing them.
PUCHAR Input(const std::string& s) {
  return reinterpret_cast<PUCHAR>(const_cast<char*>(s.empty() ? nullptr : s.data()));
}

// Low byte first, as Windows lays out a ULONG: 2048 (0x800) is appended as 00 08 00 00.
void PutUint32(std::string& blob, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    blob.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A plain memset before a buffer is freed may be optimised away; SecureZeroMemory is not. The
// string keeps its length.
void Wipe(std::string& s) {
  if (!s.empty()) SecureZeroMemory(&s[0], s.size());
}

}  // namespace

std::string TBCryptCrypto::KeyBlob(const TRsaKey& key) {
  std::string blob;
  // The 24 bytes are the six 32-bit header fields. With the full size reserved, no append
  // reallocates and leaves a copy of the primes in freed memory, where Wipe could not reach it.
  blob.reserve(24 + key.PublicExponent.size() + key.Modulus.size() + key.Prime1.size() +
               key.Prime2.size());
  PutUint32(blob, key.IsPrivate() ? BCRYPT_RSAPRIVATE_MAGIC : BCRYPT_RSAPUBLIC_MAGIC);
  PutUint32(blob, key.BitLength);
  PutUint32(blob, static_cast<uint32_t>(key.PublicExponent.size()));
  PutUint32(blob, static_cast<uint32_t>(key.Modulus.size()));
  PutUint32(blob, static_cast<uint32_t>(key.Prime1.size()));
  PutUint32(blob, static_cast<uint32_t>(key.Prime2.size()));
  blob += key.PublicExponent;
  blob += key.Modulus;
  blob += key.Prime1;
  blob += key.Prime2;
  return blob;
}

TCngResult TBCryptCrypto::Random(void* buffer, size_t count) {
  auto* p = static_cast<PUCHAR>(buffer);
  while (count > 0) {
    // ULONG is 32 bits even on 64-bit Windows, so a larger request is served in pieces. A count of
    // 0 succeeds without a call.
    const ULONG chunk = static_cast<ULONG>(count > ULONG_MAX ? ULONG_MAX : count);
    const NTSTATUS status = BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (Failed(status)) return Fail(TCngStep::csRandom, status);
    p += chunk;
    count -= chunk;
  }
  return {};
}

TCngResult TBCryptCrypto::RsaOaep(const TRsaKey& key, bool encrypt, const std::string& in,
                                  size_t outCapacity, std::string& out) {
  const TCngStep step = encrypt ? TCngStep::csLockFileKey : TCngStep::csUnlockFileKey;
  // Because the output is emptied before the input is read, in and out must be different strings.
  out.clear();
  if (!encrypt && !key.IsPrivate())
    return Fail(TCngStep::csLoadKey, static_cast<NTSTATUS>(cng::kInvalidParameter));
  if (in.size() > ULONG_MAX || outCapacity > ULONG_MAX)
    return Fail(step, static_cast<NTSTATUS>(cng::kInvalidParameter));

  TAlgorithm rsa;
  NTSTATUS status = BCryptOpenAlgorithmProvider(rsa.Out(), BCRYPT_RSA_ALGORITHM, nullptr, 0);
  if (Failed(status)) return Fail(TCngStep::csOpenRsa, status);

  std::string blob = KeyBlob(key);
  TKey handle;
  status = BCryptImportKeyPair(rsa.Get(), nullptr,
                               key.IsPrivate() ? BCRYPT_RSAPRIVATE_BLOB : BCRYPT_RSAPUBLIC_BLOB,
                               handle.Out(), Bytes(blob), static_cast<ULONG>(blob.size()), 0);
  // Wiped before the status is looked at, so the primes are cleared after a failed import too.
  Wipe(blob);
  if (Failed(status)) return Fail(TCngStep::csLoadKey, status);

  // OAEP with SHA-1 (also for MGF1, which CNG always takes from the hash)
  // and an empty label.
  BCRYPT_OAEP_PADDING_INFO padding{BCRYPT_SHA1_ALGORITHM, nullptr, 0};
  // The capacity must hold the whole result: with a 2048-bit key, encryption gives 256 bytes and
  // decryption at most 214 (256 - 2*20 - 2).
  out.assign(outCapacity, '\0');
  ULONG produced = 0;
  status = encrypt ? BCryptEncrypt(handle.Get(), Input(in), static_cast<ULONG>(in.size()), &padding,
                                   nullptr, 0, Bytes(out), static_cast<ULONG>(out.size()),
                                   &produced, BCRYPT_PAD_OAEP)
                   : BCryptDecrypt(handle.Get(), Input(in), static_cast<ULONG>(in.size()), &padding,
                                   nullptr, 0, Bytes(out), static_cast<ULONG>(out.size()),
                                   &produced, BCRYPT_PAD_OAEP);
  // clear() only resets the length, so the bytes are wiped first. A success status with an
  // impossible count is replaced, or the failure would be reported as success.
  if (Failed(status) || produced > out.size()) {
    Wipe(out);
    out.clear();
    return Fail(step, Failed(status) ? status : static_cast<NTSTATUS>(cng::kUnsuccessful));
  }
  out.resize(produced);
  return {};
}

// The tag goes both ways: encryption fills it and decryption checks against it, so the caller
// sizes it to 16 bytes in either case. The caller must also never repeat a nonce under one key.
TCngResult TBCryptCrypto::AesGcm(bool encrypt, const std::string& key, const std::string& nonce,
                                 const std::string& aad, const std::string& in, std::string& out,
                                 std::string& tag) {
  const TCngStep step = encrypt ? TCngStep::csEncrypt : TCngStep::csDecrypt;
  out.clear();
  TAlgorithm aes;
  NTSTATUS status = BCryptOpenAlgorithmProvider(aes.Out(), BCRYPT_AES_ALGORITHM, nullptr, 0);
  if (Failed(status)) return Fail(TCngStep::csOpenAes, status);
  // The mode has to be set before the key is generated, since a key takes it from the provider at
  // that moment. The sizeof counts bytes, including the wide terminator.
  status = BCryptSetProperty(aes.Get(), BCRYPT_CHAINING_MODE,
                             reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                             sizeof(BCRYPT_CHAIN_MODE_GCM), 0);
  if (Failed(status)) return Fail(TCngStep::csChooseGcm, status);
  // CNG would take a 16- or 24-byte key as AES-128 or AES-192.
  if (key.size() != 32 || nonce.size() != 12)
    return Fail(TCngStep::csLoadFileKey, static_cast<NTSTATUS>(cng::kInvalidParameter));
  TKey fileKey;
  status = BCryptGenerateSymmetricKey(aes.Get(), fileKey.Out(), nullptr, 0, Input(key),
                                      static_cast<ULONG>(key.size()), 0);
  if (Failed(status)) return Fail(TCngStep::csLoadFileKey, status);
  // CNG itself would also take tags of 12 to 15 bytes. The size limits keep the ULONG casts below
  // from truncating.
  if (tag.size() != 16 || in.size() > ULONG_MAX || aad.size() > ULONG_MAX)
    return Fail(step, static_cast<NTSTATUS>(cng::kInvalidParameter));

  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  // The macro zeroes the structure and sets its size and version, so it must come before the
  // fields are filled.
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = Input(nonce);
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbAuthData = Input(aad);
  info.cbAuthData = static_cast<ULONG>(aad.size());
  info.pbTag = Bytes(tag);
  info.cbTag = static_cast<ULONG>(tag.size());

  out.assign(in.size(), '\0');
  ULONG produced = 0;
  status =
      encrypt ? BCryptEncrypt(fileKey.Get(), Input(in), static_cast<ULONG>(in.size()), &info,
                              nullptr, 0, Bytes(out), static_cast<ULONG>(out.size()), &produced, 0)
              : BCryptDecrypt(fileKey.Get(), Input(in), static_cast<ULONG>(in.size()), &info,
                              nullptr, 0, Bytes(out), static_cast<ULONG>(out.size()), &produced, 0);
  // GCM does not pad, so the output must be exactly as long as the input.
  if (Failed(status) || produced != out.size()) {
    // Nothing of data that did not authenticate is handed out.
    Wipe(out);
    out.clear();
    return Fail(step, Failed(status) ? status : static_cast<NTSTATUS>(cng::kUnsuccessful));
  }
  return {};
}

void TBCryptCrypto::Cleanse(void* buffer, size_t count) noexcept {
  SecureZeroMemory(buffer, count);
}
