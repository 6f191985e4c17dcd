# The serial port: COM numbering, the Qt serial port adapter and the message
# boxes of the link engine.
# The COM rule needs no Qt.
list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComPorts.cpp)
if(WIN32)
  list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComPorts_win.cpp)
else()
  list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComPorts_unix.cpp)
endif()
if(ZARN_WITH_QT)
  list(APPEND PLATFORM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/QtSerialPort.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QtMessageBox.cpp
  )
  if(WIN32)
    list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/SerialOpen_win.cpp)
  else()
    list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/SerialOpen_unix.cpp)
  endif()
  list(APPEND PLATFORM_LIBS Qt6::Core Qt6::Widgets Qt6::SerialPort)
endif()
