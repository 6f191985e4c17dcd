# The settings file (INI reader and writer, its per-user location) and the
# serial port sources of the port list.
list(APPEND PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SettingsPath.cpp
)
if(WIN32)
  list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsPath_win.cpp)
  list(APPEND PLATFORM_LIBS shell32 ole32 uuid)
else()
  list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsPath_unix.cpp)
endif()

# The Qt device sources implement the port list's interface from app/.
if(ZARN_WITH_QT)
  list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtPortSources.cpp)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/QtPortSources.cpp PROPERTIES
    INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/app)
  list(APPEND PLATFORM_LIBS Qt6::Core Qt6::SerialPort)
endif()
