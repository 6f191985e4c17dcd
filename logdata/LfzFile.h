// The locked data file (.lfz): one Orvex data stream, compressed with zlib,
// encrypted and authenticated with AES-256-GCM under a fresh random file key,
// and that file key wrapped with the recipient's RSA public key (RSA-OAEP).
//
// File layout, little-endian:
//   0       4   magic 4C 46 5A 01 ("LFZ", format version 1)
//   4       2   N, the length of the wrapped key (384 for a 3072-bit key)
//   6       N   the wrapped file key
//   6+N     12  GCM nonce
//   18+N    16  GCM tag
//   34+N    L   ciphertext of the zlib-compressed stream (L its length)
// The first 6 + N bytes are the additional authenticated data, so a change
// to any byte of the file makes it fail to open.
//
// The cryptography itself comes from the installed ICryptoProvider.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "CryptoProvider.h"
#include "DelphiRtl.h"
#include "Streams.h"

class ELfzError : public Exception {
 public:
  using Exception::Exception;
};

namespace lfz {
constexpr char kMagic[4] = {'L', 'F', 'Z', '\x01'};
constexpr size_t kFileKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// The largest plain stream that is locked; it bounds the memory a save holds.
constexpr int64_t kMaxStreamSize = 0x10000000;  // 268,435,456 bytes
// The room RSA may use for a wrapped or unwrapped key.
constexpr size_t kRsaBufferSize = 1024;
// An RSAPUBLICBLOB of a 3072-bit key with a 3-byte exponent.
constexpr size_t kPublicKeyBlobSize = 411;
constexpr uint32_t kRsaPublicMagic = 0x31415352;   // "RSA1"
constexpr uint32_t kRsaPrivateMagic = 0x32415352;  // "RSA2"
}  // namespace lfz

// Locks Stream (all of it, whatever its position) with PublicKey (an
// RSAPUBLICBLOB) and writes the result to FileName through a ".saving" file
// that is read back and compared before it replaces FileName. Every failure
// is an exception and leaves FileName as it was (or absent) and no
// temporary file.
void SaveLockedFile(TStream& Stream, const std::string& FileName, const std::string& PublicKey);

// Builds the bytes of a locked data file from Source into Target, decrypting
// the result again in memory and comparing before it writes anything.
// Source's position is left as it was.
void LockStream(TStream& Source, TStream& Target, const std::string& PublicKey);

// Raises "nothing to save, or far too much" unless 1 <= size <= kMaxStreamSize.
void CheckLockableSize(int64_t size);

// With Lock: RSA-OAEP encryption of Data under an RSAPUBLICBLOB; without:
// decryption under an RSAPRIVATEBLOB. The caller wipes an unwrapped key.
std::string WrapFileKey(const std::string& Data, const std::string& KeyBlob, bool Lock);

// Takes an RSA key blob apart, checking every length; a malformed blob
// raises ELfzError at the "loading the key" step.
TRsaKey ParseRsaKeyBlob(const std::string& blob, bool privateKey);

// AES-256-GCM over Data: Encrypt fills Tag, decryption verifies it.
std::string GcmCrypt(const std::string& Data, const std::string& FileKey, const std::string& Nonce,
                     bool Encrypt, std::string& Tag, const std::string& Aad);

std::string RandomBytes(size_t N);

// Passes a success status through; a failure raises
// "Locked data file: <step> failed (<status as 8 hex digits>)".
TCngStatus CheckCngStatus(TCngStatus Status, const std::string& Step);
const char* CngStepName(TCngStep step);

// For holders of the private key (tests and the lfz-unlock tool; the check
// tool itself never opens locked files): the Orvex stream inside the bytes
// of a locked data file.
std::string UnlockFile(const std::string& locked, const std::string& privateKey);

// The recipient's public key built into this program (an RSAPUBLICBLOB), and
// whether it is the development key that ships with the sources.
const std::string& BuiltInPublicKey();
bool BuiltInKeyIsDevelopment();
