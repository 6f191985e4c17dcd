# The locked data file's cryptographic provider (OpenSSL) and the durable file
# store behind the data files.
list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/OpenSslCrypto.cpp)
if(WIN32)
  list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/DurableFileStore_win.cpp)
else()
  list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/DurableFileStore_posix.cpp)
endif()
list(APPEND PLATFORM_LIBS OpenSSL::Crypto ZLIB::ZLIB)
