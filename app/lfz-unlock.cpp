// lfz-unlock: opens a locked data file for a holder of the private key and
// writes the Orvex data stream inside it.
//
//   lfz-unlock --key PRIVATE.blob IN.lfz OUT.orvex
//
// PRIVATE.blob is an RSAPRIVATEBLOB. Exit codes: 0 written; 1 the file does
// not open (damaged, not a locked data file, or the wrong key); 2 wrong
// arguments; 3 a file could not be read or written.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "DurableFileStore.h"
#include "FileStore.h"
#include "LfzFile.h"
#include "SystemCrypto.h"

namespace {

const char kUsage[] =
    "usage: lfz-unlock --key PRIVATE.blob IN.lfz OUT.orvex\n"
    "Opens a locked data file with the private key blob and writes the data stream inside.\n";

enum { kOk = 0, kDoesNotOpen = 1, kBadArguments = 2, kFileError = 3 };

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "lfz-unlock: %s\n", message.c_str());
  return code;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

}  // namespace

int main(int argc, char** argv) {
  std::string keyPath;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kOk;
    }
    if (arg == "--key") {
      if (i + 1 >= argc) return Fail(kBadArguments, "--key needs the private key blob's name");
      keyPath = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fputs(kUsage, stderr);
      return Fail(kBadArguments, "unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  if (keyPath.empty() || files.size() != 2) {
    std::fputs(kUsage, stderr);
    return kBadArguments;
  }
  const std::string& in = files[0];
  const std::string& out = files[1];
  if (SameFile(in, out)) return Fail(kBadArguments, "the output would replace the locked file");

  TSystemCrypto crypto;
  TDurableFileStore store;
  SetCryptoProvider(&crypto);
  SetFileStore(&store);
  std::string key, locked, stream;
  try {
    key = store.ReadFile(keyPath);
    locked = store.ReadFile(in);
  } catch (const EInOutError& e) {
    return Fail(kFileError, e.Message());
  }
  try {
    stream = UnlockFile(locked, key);
  } catch (const ELfzError& e) {
    crypto.Cleanse(&key[0], key.size());
    return Fail(kDoesNotOpen, in + ": " + e.Message());
  }
  crypto.Cleanse(&key[0], key.size());
  try {
    SafeReplaceFile(out, stream, out + " did not read back correctly");
  } catch (const Exception& e) {
    return Fail(kFileError, e.Message());
  }
  return kOk;
}
