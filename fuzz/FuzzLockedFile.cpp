#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "FuzzEntries.h"
#include "FuzzSupport.h"
#include "LfzFile.h"
#include "LogClasses.h"
#include "OpenSslCrypto.h"
#include "Streams.h"

#ifndef ZARN_DEV_PRIVATE_KEY
#error "ZARN_DEV_PRIVATE_KEY names the development private key blob"
#endif

namespace {

// OpenSSL, except that unlocking the same wrapped key under the same private
// key a second time gives the remembered result: an RSA decryption costs
// milliseconds, and every input of the envelope form carries one wrapped key.
class RememberingCrypto : public TOpenSslCrypto {
 public:
  TCngResult RsaOaep(const TRsaKey& key, bool encrypt, const std::string& in, size_t outCapacity,
                     std::string& out) override {
    if (encrypt) return TOpenSslCrypto::RsaOaep(key, encrypt, in, outCapacity, out);
    if (FHave && in == FIn && key.Modulus == FModulus && key.Prime1 == FPrime1 &&
        key.Prime2 == FPrime2 && key.PublicExponent == FExponent && FOut.size() <= outCapacity) {
      out = FOut;
      return {};
    }
    const TCngResult r = TOpenSslCrypto::RsaOaep(key, encrypt, in, outCapacity, out);
    if (!r.Failed()) {
      FHave = true;
      FIn = in;
      FModulus = key.Modulus;
      FPrime1 = key.Prime1;
      FPrime2 = key.Prime2;
      FExponent = key.PublicExponent;
      FOut = out;
    }
    return r;
  }

 private:
  bool FHave = false;
  std::string FIn, FModulus, FPrime1, FPrime2, FExponent, FOut;
};

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fuzzsupport::Fail("the development private key cannot be read");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Streams larger than this are unlocked but not read as a survey: the
// stream target reads surveys, and a decompression bomb would only cost time.
constexpr size_t kMaxSurveyBytes = 1 << 20;

struct Keys {
  RememberingCrypto crypto;
  std::string privateKey;
  std::string header;  // magic, length and a file key wrapped for the development key
  std::string fileKey = std::string(lfz::kFileKeySize, '\x5A');
  std::string nonce = std::string(lfz::kNonceSize, '\x01');
  Keys() {
    SetCryptoProvider(&crypto);
    privateKey = ReadAll(ZARN_DEV_PRIVATE_KEY);
    const std::string wrapped = WrapFileKey(fileKey, BuiltInPublicKey(), true);
    header.assign(lfz::kMagic, sizeof lfz::kMagic);
    header += static_cast<char>(wrapped.size() & 0xFF);
    header += static_cast<char>(wrapped.size() >> 8);
    header += wrapped;
  }
};

std::string Compress9(const std::string& plain) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()),
                9) != Z_OK)
    fuzzsupport::Fail("zlib cannot compress");
  out.resize(size);
  return out;
}

}  // namespace

int FuzzLockedFile(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Keys keys;
  SetCryptoProvider(&keys.crypto);
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string locked;
  const int form = data[0] % 3;
  if (form == 0) {
    locked = rest;  // any bytes as a file
  } else {
    // A correctly locked envelope around any compressed bytes (form 1), or
    // around any stream compressed as the program does (form 2): anyone with
    // the public key, which every copy of the program carries, can make one.
    const std::string packed = form == 1 ? rest : Compress9(rest);
    std::string tag;
    const std::string cipher = GcmCrypt(packed, keys.fileKey, keys.nonce, true, tag, keys.header);
    locked = keys.header + keys.nonce + tag + cipher;
  }

  try {
    const std::string stream = UnlockFile(locked, keys.privateKey);
    if (stream.size() <= kMaxSurveyBytes) {
      TMemoryStream in(stream);
      TLogData survey;
      survey.LoadFromStream(in);
      fuzzsupport::WalkSurvey(survey);
    }
  } catch (const Exception& e) {
    // Refused: not a locked file, damaged, or no Orvex stream inside.
    fuzzsupport::CheckRefusal(e);
  }
  return 0;
}
