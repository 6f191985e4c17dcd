# Cross-building for 64-bit Windows on Debian with MinGW-w64 (packages
# g++-mingw-w64-x86-64-posix and libz-mingw-w64-dev); the tests run under
# Wine (wine64). Used with -DZARN_WITH_QT=OFF by scripts/windows-check:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DZARN_WITH_QT=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(zarn_mingw x86_64-w64-mingw32)
# The posix thread model: std::thread and std::mutex, which GoogleTest uses.
set(CMAKE_C_COMPILER ${zarn_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${zarn_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${zarn_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${zarn_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe each: no MinGW run-time or zlib DLLs to copy
# beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)

# Test programs run (and are listed by GoogleTest) under Wine, when ctest
# runs rather than at build time, so that building needs no Wine.
find_program(ZARN_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ZARN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZARN_WINE})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
# Wine sees this machine's root as drive Z:, so the tests' source folder
# (their fixtures) is named through it.
set(ZARN_TEST_PATH_PREFIX "Z:")
