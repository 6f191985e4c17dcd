# Writes the source that embeds the recipient's public key blob in the
# program (run as a script by logdata/CMakeLists.txt: cmake -P).
# Inputs: KEY (the blob), DEV_KEY (the development blob), OUT (the source).
file(SIZE "${KEY}" key_size)
if(NOT key_size EQUAL 411)
  message(FATAL_ERROR "${KEY}: a public key blob is 411 bytes, this one has ${key_size}")
endif()
file(READ "${KEY}" key_hex HEX)
file(READ "${DEV_KEY}" dev_hex HEX)
if(key_hex STREQUAL dev_hex)
  set(is_dev true)
else()
  set(is_dev false)
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," key_bytes "${key_hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " key_bytes "${key_bytes}")
file(WRITE "${OUT}.tmp" "// Generated from ${KEY}; do not edit.
#include <string>

#include \"LfzFile.h\"

namespace {
const unsigned char kPublicKey[411] = {
  ${key_bytes}};
}  // namespace

const std::string& BuiltInPublicKey() {
static const std::string key(reinterpret_cast<const char*>(kPublicKey), sizeof kPublicKey);
return key;
}

bool BuiltInKeyIsDevelopment() { return ${is_dev}; }
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
