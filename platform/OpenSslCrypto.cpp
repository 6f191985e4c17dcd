/*
 * Supplies random bytes, RSA-OAEP, AES-256-GCM and memory wiping through OpenSSL, and reports a
 * failure as the step that failed plus a status. RsaOaep has LoadRsaKey build an EVP_PKEY from the
 * raw numbers of the key on each call, with PushPrivateParts adding the private half. AesGcm
 * follows a fixed order: cipher and nonce length, key and nonce, additional data, content, tag. No
 * state is kept between calls, and the OpenSSL objects sit in unique_ptr owners, so an early
 * return releases them.
 */
#include "OpenSslCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

// BN_clear_free overwrites the number before releasing it, so that key material does not linger in
// freed memory.
struct TFreeBn {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct TFreeBnCtx {
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct TFreePkey {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct TFreePkeyCtx {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct TFreeParamBld {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct TFreeParams {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct TFreeCipher {
  void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
};
struct TFreeCipherCtx {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

using Bn = std::unique_ptr<BIGNUM, TFreeBn>;
using Pkey = std::unique_ptr<EVP_PKEY, TFreePkey>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, TFreePkeyCtx>;

// A failure also empties OpenSSL's error queue so that it cannot be mistaken
// later for the failure of an unrelated call.
TCngResult Fail(TCngStep step, TCngStatus status) {
  ERR_clear_error();
  return TCngResult{status, step};
}

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

Bn BnFrom(const std::string& bigEndian) {
  return Bn(BN_bin2bn(Bytes(bigEndian), static_cast<int>(bigEndian.size()), nullptr));
}

// Private numbers live in "secure" big numbers: the parameter builder keeps
// their copies apart and OSSL_PARAM_free wipes them.
Bn SecretBnFrom(const std::string& bigEndian) {
  // Allocating first and converting into that number keeps the value in secure storage; letting
  // BN_bin2bn allocate would give an ordinary number. Null comes back on failure, and the caller
  // must test for it.
  Bn bn(BN_secure_new());
  if (bn && !BN_bin2bn(Bytes(bigEndian), static_cast<int>(bigEndian.size()), bn.get())) bn.reset();
  return bn;
}

// The full private key from what an RSAPRIVATEBLOB holds (e, n, p, q):
// d = e^-1 mod lcm(p-1, q-1) and the CRT values. Refuses primes whose
// product is not the modulus.
bool PushPrivateParts(OSSL_PARAM_BLD* bld, const TRsaKey& key, const BIGNUM* n, const BIGNUM* e,
                      std::unique_ptr<BIGNUM, TFreeBn> (&keep)[6]) {
  // Worked example with p = 5, q = 11, e = 3: p-1 = 4 and q-1 = 10 have gcd 2, so lcm = 40 / 2 =
  // 20. Then d = 7, because 3 * 7 = 21 = 1 mod 20. The CRT values are 7 mod 4 = 3, 7 mod 10 = 7,
  // and the inverse of 11 mod 5, which is 1.
  std::unique_ptr<BN_CTX, TFreeBnCtx> ctx(BN_CTX_secure_new());
  Bn p = SecretBnFrom(key.Prime1), q = SecretBnFrom(key.Prime2);
  Bn p1(BN_secure_new()), q1(BN_secure_new()), product(BN_new()), gcd(BN_secure_new()),
      lcm(BN_secure_new()), rem(BN_new());
  Bn d(BN_secure_new()), dmp1(BN_secure_new()), dmq1(BN_secure_new());
  if (!ctx || !p || !q || !p1 || !q1 || !product || !gcd || !lcm || !rem || !d || !dmp1 || !dmq1)
    return false;
  // The flag asks OpenSSL for its constant-time routines, so that timing tells less about the
  // secret numbers. It has to be set before the calculations that use them.
  BN_set_flags(p.get(), BN_FLG_CONSTTIME);
  BN_set_flags(q.get(), BN_FLG_CONSTTIME);
  // Without this test, p = 1 and q = n would pass the product check below and then give an lcm of
  // zero.
  if (BN_cmp(p.get(), BN_value_one()) <= 0 || BN_cmp(q.get(), BN_value_one()) <= 0) return false;
  if (!BN_mul(product.get(), p.get(), q.get(), ctx.get()) || BN_cmp(product.get(), n) != 0)
    return false;
  if (!BN_sub(p1.get(), p.get(), BN_value_one()) || !BN_sub(q1.get(), q.get(), BN_value_one()))
    return false;
  // lcm first holds the full product (p-1)(q-1) and is then divided in place by the gcd.
  if (!BN_gcd(gcd.get(), p1.get(), q1.get(), ctx.get()) ||
      !BN_mul(lcm.get(), p1.get(), q1.get(), ctx.get()) ||
      !BN_div(lcm.get(), rem.get(), lcm.get(), gcd.get(), ctx.get()))
    return false;
  BN_set_flags(lcm.get(), BN_FLG_CONSTTIME);
  if (!BN_mod_inverse(d.get(), e, lcm.get(), ctx.get())) return false;  // e and lcm not coprime
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  if (!BN_mod(dmp1.get(), d.get(), p1.get(), ctx.get()) ||
      !BN_mod(dmq1.get(), d.get(), q1.get(), ctx.get()))
    return false;
  Bn iqmp(BN_secure_new());
  if (!iqmp || !BN_mod_inverse(iqmp.get(), q.get(), p.get(), ctx.get())) return false;
  if (!OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get()))
    return false;
  // The builder refers to the numbers until it has made the parameters.
  keep[0] = std::move(d);
  // Moving a unique_ptr leaves the BIGNUM at its address, so the pointers the builder took stay
  // valid.
  keep[1] = std::move(p);
  keep[2] = std::move(q);
  keep[3] = std::move(dmp1);
  keep[4] = std::move(dmq1);
  keep[5] = std::move(iqmp);
  return true;
}

// Builds the OpenSSL key from big-endian numbers. pkey is set only on success; an unusable key is
// reported at csLoadKey, and a missing RSA implementation at csOpenRsa.
TCngResult LoadRsaKey(const TRsaKey& key, Pkey& pkey) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0)
    return Fail(TCngStep::csOpenRsa, cng::kNotSupported);

  Bn n = BnFrom(key.Modulus), e = BnFrom(key.PublicExponent);
  std::unique_ptr<OSSL_PARAM_BLD, TFreeParamBld> bld(OSSL_PARAM_BLD_new());
  if (!n || !e || !bld) return Fail(TCngStep::csLoadKey, cng::kNoMemory);
  // An even modulus or exponent, or an exponent below 3, is no RSA key.
  if (!BN_is_odd(n.get()) || !BN_is_odd(e.get()) || BN_is_one(e.get()) ||
      BN_num_bits(n.get()) != static_cast<int>(key.BitLength))
    return Fail(TCngStep::csLoadKey, cng::kInvalidParameter);
  if (!OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
    return Fail(TCngStep::csLoadKey, cng::kNoMemory);
  // Must outlive the OSSL_PARAM_BLD_to_param call below, as must n and e. The array stays empty
  // for a public key.
  Bn keep[6];
  if (key.IsPrivate() && !PushPrivateParts(bld.get(), key, n.get(), e.get(), keep))
    return Fail(TCngStep::csLoadKey, cng::kInvalidParameter);
  std::unique_ptr<OSSL_PARAM, TFreeParams> params(OSSL_PARAM_BLD_to_param(bld.get()));
  if (!params) return Fail(TCngStep::csLoadKey, cng::kNoMemory);

  EVP_PKEY* made = nullptr;
  // The selection must fit the parameters pushed: a key pair needs the private numbers, a public
  // key only n and e.
  const int selection = key.IsPrivate() ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
  const int ok = EVP_PKEY_fromdata(ctx.get(), &made, selection, params.get());
  // Freed at once, since the key has its own copy by now and these parameters may hold the private
  // numbers.
  params.reset();
  if (ok <= 0 || !made) return Fail(TCngStep::csLoadKey, cng::kInvalidParameter);
  pkey.reset(made);
  return {};
}

}  // namespace

TCngResult TOpenSslCrypto::Random(void* buffer, size_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  // RAND_bytes takes an int count, so a larger request is split at INT_MAX. A count of zero
  // succeeds without touching the buffer; after a failure the buffer may be partly filled and must
  // not be used.
  while (count > 0) {
    const int chunk = static_cast<int>(count > INT_MAX ? INT_MAX : count);
    if (RAND_bytes(p, chunk) != 1) return Fail(TCngStep::csRandom, cng::kUnsuccessful);
    p += chunk;
    count -= static_cast<size_t>(chunk);
  }
  return {};
}

TCngResult TOpenSslCrypto::RsaOaep(const TRsaKey& key, bool encrypt, const std::string& in,
                                   size_t outCapacity, std::string& out) {
  const TCngStep step = encrypt ? TCngStep::csLockFileKey : TCngStep::csUnlockFileKey;
  // Emptied before the input is read, so in and out must be different strings.
  out.clear();
  if (!encrypt && !key.IsPrivate()) return Fail(TCngStep::csLoadKey, cng::kInvalidParameter);
  Pkey pkey;
  const TCngResult loaded = LoadRsaKey(key, pkey);
  if (loaded.Failed()) return loaded;

  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
  if (!ctx) return Fail(step, cng::kNoMemory);
  const int init = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
  // Both hashes are part of the format: data encrypted with one choice cannot be decrypted with
  // another. With SHA-1, OAEP takes up 42 bytes, so a 2048-bit key (256 bytes) can encrypt at most
  // 214.
  if (init <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) <= 0)
    return Fail(step, cng::kNotSupported);

  // An RSA ciphertext is exactly as long as the modulus (RFC 8017, 7.1.2).
  if (!encrypt && in.size() != key.Modulus.size()) return Fail(step, cng::kInvalidParameter);
  size_t length = 0;
  const auto* data = Bytes(in);
  // A call without a target only asks for the largest possible result, which must fit outCapacity
  // before any work is done.
  const int sized = encrypt ? EVP_PKEY_encrypt(ctx.get(), nullptr, &length, data, in.size())
                            : EVP_PKEY_decrypt(ctx.get(), nullptr, &length, data, in.size());
  if (sized <= 0) return Fail(step, cng::kInvalidParameter);
  if (length > outCapacity) return Fail(step, cng::kBufferTooSmall);
  out.assign(length, '\0');
  auto* target = reinterpret_cast<unsigned char*>(&out[0]);
  const int done = encrypt ? EVP_PKEY_encrypt(ctx.get(), target, &length, data, in.size())
                           : EVP_PKEY_decrypt(ctx.get(), target, &length, data, in.size());
  if (done <= 0) {
    // A failed decryption may have left part of a secret in the buffer, so it is wiped before
    // being dropped.
    OPENSSL_cleanse(&out[0], out.size());
    out.clear();
    return Fail(step, cng::kInvalidParameter);
  }
  // The second call sets length to the real size, which for decryption is usually below the
  // estimate: a 32-byte secret under a 2048-bit key shrinks the string from 256 bytes to 32.
  out.resize(length);
  return {};
}

// For encryption tag receives the result, for decryption it holds the expected value; either way
// the caller passes a string of 16 bytes. in and out must be different strings, and a nonce must
// not be used twice with the same key when encrypting.
TCngResult TOpenSslCrypto::AesGcm(bool encrypt, const std::string& key, const std::string& nonce,
                                  const std::string& aad, const std::string& in, std::string& out,
                                  std::string& tag) {
  const TCngStep step = encrypt ? TCngStep::csEncrypt : TCngStep::csDecrypt;
  out.clear();
  std::unique_ptr<EVP_CIPHER_CTX, TFreeCipherCtx> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail(TCngStep::csOpenAes, cng::kNoMemory);
  std::unique_ptr<EVP_CIPHER, TFreeCipher> cipher(
      EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  if (!cipher) return Fail(TCngStep::csOpenAes, cng::kNotSupported);
  // Only the cipher and direction are set here. The nonce length has to be known before the nonce
  // itself is loaded by the next call.
  if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1)
    return Fail(TCngStep::csChooseGcm, cng::kNotSupported);
  // OpenSSL gets bare pointers and reads as many bytes as the cipher expects, so the sizes are
  // checked before the call.
  if (key.size() != 32 || nonce.size() != 12 ||
      EVP_CipherInit_ex2(ctx.get(), nullptr, Bytes(key), Bytes(nonce), encrypt ? 1 : 0, nullptr) !=
          1)
    return Fail(TCngStep::csLoadFileKey, cng::kInvalidParameter);
  if (tag.size() != 16) return Fail(step, cng::kInvalidParameter);

  int written = 0;
  // A null output marks these bytes as authenticated but not encrypted. They must go in before the
  // content.
  if (!aad.empty() &&
      EVP_CipherUpdate(ctx.get(), nullptr, &written, Bytes(aad), static_cast<int>(aad.size())) != 1)
    return Fail(step, cng::kInvalidParameter);
  out.assign(in.size(), '\0');
  // EVP counts in int; feed large inputs in pieces (GCM is a stream mode, so
  // each piece gives exactly its own length).
  constexpr size_t kPiece = 1 << 24;
  // 40 MiB, for example, goes in as 16, 16 and 8. Empty input skips the loop, and the tag then
  // covers the additional data alone.
  for (size_t at = 0; at < in.size(); at += kPiece) {
    const int piece = static_cast<int>(std::min(kPiece, in.size() - at));
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[at]), &written,
                         Bytes(in) + at, piece) != 1 ||
        written != piece) {
      OPENSSL_cleanse(&out[0], out.size());
      out.clear();
      return Fail(step, cng::kInvalidParameter);
    }
  }
  // The expected tag must be set before the final call, because that call does the comparison.
  if (!encrypt &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(tag.data())) != 1)
    return Fail(step, cng::kInvalidParameter);
  // GCM has no bytes left to give at the end; the array is only there because the call wants a
  // place to write.
  unsigned char tail[16];
  if (EVP_CipherFinal_ex(ctx.get(), tail, &written) != 1) {
    // The tag did not match: nothing of the unauthenticated data is handed out.
    if (!out.empty()) OPENSSL_cleanse(&out[0], out.size());
    out.clear();
    return Fail(step, encrypt ? cng::kUnsuccessful : cng::kAuthTagMismatch);
  }
  // The tag exists only after the final call. It is written straight into the caller's string,
  // which the size check above made large enough.
  if (encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, &tag[0]) != 1)
    return Fail(step, cng::kUnsuccessful);
  return {};
}

void TOpenSslCrypto::Cleanse(void* buffer, size_t count) noexcept {
  // Unlike memset on a buffer that is not read again, this call is not optimised away.
  OPENSSL_cleanse(buffer, count);
}
