# Port discovery, the settings file's keys and the terms of use.
list(APPEND APP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PortList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SettingsKeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uTerms.cpp
)
list(APPEND APP_LIBS platform)
