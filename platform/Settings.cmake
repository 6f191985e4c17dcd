# The settings file (INI reader and writer, its per-user location) and the
# serial port sources of the port list.
list(APPEND PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/IniFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SettingsPath.cpp
)
if(WIN32)
  list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsPath_win.cpp)
  list(APPEND PLATFORM_LIBS shell32 ole32)
else()
  list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsPath_unix.cpp)
endif()
