# The fuzz entry functions, one static library each, shared by the libFuzzer
# targets (fuzz/CMakeLists.txt) and the regression test
# (tests/fuzz_regressions). Included from either; defines ZARN_FUZZ_ENTRIES,
# a list of NAME=folder pairs for the entries whose code is in the tree.

set(ZARN_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ZARN_FUZZ_ENTRIES)

# zarn_fuzz_entry(<Name> <folder> LIBS <libraries>) builds Fuzz<Name>.cpp into
# fuzzentry_<Name> when every library exists. <folder> names the target's
# seeds and regressions under fuzz/.
function(zarn_fuzz_entry name folder)
  cmake_parse_arguments(FE "" "" "LIBS" ${ARGN})
  foreach(lib ${FE_LIBS})
    if(NOT TARGET ${lib})
      return()
    endif()
  endforeach()
  if(NOT TARGET fuzzentry_${name})
    add_library(fuzzentry_${name} STATIC ${ZARN_FUZZ_DIR}/Fuzz${name}.cpp)
    target_include_directories(fuzzentry_${name} PUBLIC ${ZARN_FUZZ_DIR}
      PRIVATE ${PROJECT_SOURCE_DIR}/tests/link)
    target_link_libraries(fuzzentry_${name} PUBLIC ${FE_LIBS})
    target_compile_definitions(fuzzentry_${name} PRIVATE
      ZARN_DEV_PRIVATE_KEY="${PROJECT_SOURCE_DIR}/tests/fixtures/lfz/dev-private.blob")
    zarn_warnings(fuzzentry_${name})
  endif()
  set(ZARN_FUZZ_ENTRIES ${ZARN_FUZZ_ENTRIES} "${name}=${folder}" PARENT_SCOPE)
endfunction()

zarn_fuzz_entry(LinkReceive link-receive LIBS loggers)
zarn_fuzz_entry(OrvexStream orvex-stream LIBS logdata)
zarn_fuzz_entry(SdfFile sdf-file LIBS loggers)
zarn_fuzz_entry(KeyBlob key-blob LIBS logdata platform)
zarn_fuzz_entry(LockedFile locked-file LIBS logdata platform)
zarn_fuzz_entry(SettingsFile settings-file LIBS app platform)
zarn_fuzz_entry(Controller controller LIBS app platform)
zarn_fuzz_entry(ConsoleText console-text LIBS app platform)
