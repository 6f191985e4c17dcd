# The serial port: COM numbering and the Qt serial port adapter.
list(APPEND PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ComPorts.cpp
)
if(WIN32)
  list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComPorts_win.cpp)
else()
  list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComPorts_unix.cpp)
endif()
