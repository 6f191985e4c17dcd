// Shared fixtures of the locked data file tests: the development key pair,
// the OpenSSL provider and the durable file store installed, a scratch
// folder, and survey-like plain streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "DurableFileStore.h"
#include "FileStore.h"
#include "LfzFile.h"
#include "OpenSslCrypto.h"

namespace lfztest {

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string DevPublicKey() {
  return ReadAll(ZARN_SOURCE_DIR "/keys/dev-public.blob");
}
inline std::string DevPrivateKey() {
  return ReadAll(ZARN_SOURCE_DIR "/tests/fixtures/lfz/dev-private.blob");
}

// Rows of little-endian floats that drift slowly, as a logger's readings do,
// behind a small header: compresses about as a real survey does.
inline std::string SurveyLikeStream(size_t size, uint32_t seed = 1) {
  std::string bytes = std::string("\x02\x20\x01\x19", 4);
  uint32_t state = seed;
  float values[24];
  for (int i = 0; i < 24; ++i)
    values[i] = 230.0f + static_cast<float>(i);
  while (bytes.size() < size) {
    for (float& v : values) {
      state = state * 1664525u + 1013904223u;
      v += static_cast<float>(static_cast<int>(state >> 28) - 7) * 0.01f;
      char raw[4];
      std::memcpy(raw, &v, 4);
      bytes.append(raw, 4);
    }
  }
  bytes.resize(size);
  return bytes;
}

// Installs the real provider and the durable store, and makes an empty
// scratch folder of the test's own.
class LfzTest : public ::testing::Test {
 protected:
  LfzTest() {
    SetCryptoProvider(&crypto);
    SetFileStore(&store);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir = std::filesystem::path(ZARN_BINARY_DIR) / "lfz-scratch" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~LfzTest() override {
    SetFileStore(nullptr);
    SetCryptoProvider(nullptr);
    std::filesystem::remove_all(dir);
  }

  std::string Lock(const std::string& plain, const std::string& key) {
    TMemoryStream source(plain), target;
    LockStream(source, target, key);
    return target.Bytes();
  }

  TOpenSslCrypto crypto;
  TDurableFileStore store;
  std::filesystem::path dir;
  const std::string publicKey = DevPublicKey();
  const std::string privateKey = DevPrivateKey();
};

// The message of the ELfzError that `body` raises, or "" when it raises none.
template <typename F>
std::string LfzMessage(F body) {
  try {
    body();
  } catch (const ELfzError& e) {
    return e.Message();
  }
  return "";
}

}  // namespace lfztest
