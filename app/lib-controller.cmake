# The check controller (the test logic behind the window and the console)
# and the console front end.
# It needs the logger object and the locked data file; until both are in the
# tree it is left out, and so are its tests and the console front end.
if(TARGET loggers AND EXISTS ${PROJECT_SOURCE_DIR}/logdata/LfzFile.cmake)
  list(APPEND APP_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CheckFindings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Controller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ControllerTexts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConsoleCheck.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocaleFormats.cpp
  )
  list(APPEND APP_LIBS loggers)
  set_property(GLOBAL PROPERTY ZARN_CONTROLLER_BUILT TRUE)
endif()
