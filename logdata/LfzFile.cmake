# The locked data file, and the recipient's public key built into the program.
#
# ZARN_PUBLIC_KEY_BLOB names the recipient's RSAPUBLICBLOB (411 bytes: a
# 3072-bit key with a 3-byte exponent). The default is the development key
# that ships with the sources; a build with it says "development key" in its
# version text. The blob is embedded at build time, so changing the file
# rebuilds the program with the new key.
#
# This file also runs as a script (cmake -P) to generate that source.

if(CMAKE_SCRIPT_MODE_FILE)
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
  return()
endif()

set(zarn_dev_public_key ${PROJECT_SOURCE_DIR}/keys/dev-public.blob)
set(ZARN_PUBLIC_KEY_BLOB ${zarn_dev_public_key} CACHE FILEPATH
  "The recipient's RSAPUBLICBLOB (411 bytes) that every locked data file is wrapped for")
get_filename_component(zarn_public_key ${ZARN_PUBLIC_KEY_BLOB} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
if(NOT EXISTS ${zarn_public_key})
  message(FATAL_ERROR "ZARN_PUBLIC_KEY_BLOB: ${zarn_public_key} does not exist")
endif()
file(SIZE ${zarn_public_key} zarn_public_key_size)
if(NOT zarn_public_key_size EQUAL 411)
  message(FATAL_ERROR "ZARN_PUBLIC_KEY_BLOB: ${zarn_public_key} has ${zarn_public_key_size} bytes; "
    "a public key blob of a 3072-bit key is 411 bytes")
endif()
if(zarn_public_key STREQUAL zarn_dev_public_key)
  message(STATUS "Locked data files: built with the DEVELOPMENT public key (set ZARN_PUBLIC_KEY_BLOB for a release)")
endif()

set(zarn_key_source ${CMAKE_CURRENT_BINARY_DIR}/BuiltInPublicKey.cpp)
add_custom_command(OUTPUT ${zarn_key_source}
  COMMAND ${CMAKE_COMMAND} -DKEY=${zarn_public_key} -DDEV_KEY=${zarn_dev_public_key}
    -DOUT=${zarn_key_source} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${zarn_public_key} ${zarn_dev_public_key} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the public key for locked data files"
  VERBATIM)

list(APPEND LOGDATA_SOURCES LfzFile.cpp ${zarn_key_source})
list(APPEND LOGDATA_LIBS ZLIB::ZLIB)
