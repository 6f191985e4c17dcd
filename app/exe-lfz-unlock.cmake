# lfz-unlock: opens locked data files for holders of the private key (tests
# use it; it proves the files open). Not part of the check tool.
add_executable(lfz-unlock ${CMAKE_CURRENT_LIST_DIR}/lfz-unlock.cpp)
zarn_warnings(lfz-unlock)
target_link_libraries(lfz-unlock PRIVATE logdata platform)
