# The check report: the session's findings as a text file or a one-page PDF.
# It reads the controller's texts, so it comes with the controller.
get_property(report_controller_built GLOBAL PROPERTY ZARN_CONTROLLER_BUILT)
if(report_controller_built)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  list(APPEND APP_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CheckReport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReportWriter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReportDialog.cpp
  )
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/CheckReport.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS "ZARN_VERSION=\"${PROJECT_VERSION}\"")
  list(APPEND APP_LIBS Qt6::Widgets)
  set_property(GLOBAL PROPERTY ZARN_REPORT_BUILT TRUE)
endif()
