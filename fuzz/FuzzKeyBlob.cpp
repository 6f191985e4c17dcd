#include <string>

#include "FuzzEntries.h"
#include "FuzzSupport.h"
#include "LfzFile.h"
#include "OpenSslCrypto.h"

namespace {

// Keys larger than this are taken apart but not handed to RSA: the numbers
// of a 16384-bit key would make each input take seconds.
constexpr uint32_t kMaxBitsForRsa = 4096;

}  // namespace

int FuzzKeyBlob(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static TOpenSslCrypto crypto;
  SetCryptoProvider(&crypto);
  const bool privateKey = (data[0] & 1) != 0;
  const std::string blob(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const TRsaKey key = ParseRsaKeyBlob(blob, privateKey);
    if (key.BitLength > kMaxBitsForRsa) return 0;
    // A blob that parses goes on to RSA as the save and the unlock tool use
    // it: locking a file key, or unlocking one of the key's size.
    if (privateKey)
      (void)WrapFileKey(std::string(key.Modulus.size(), '\x01'), blob, false);
    else
      (void)WrapFileKey(std::string(lfz::kFileKeySize, '\x2A'), blob, true);
  } catch (const ELfzError& e) {
    fuzzsupport::CheckRefusal(e);  // the expected refusal of a malformed key
  }
  return 0;
}
