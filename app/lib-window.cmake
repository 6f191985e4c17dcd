# The main window, the terms dialog and the start-up of the window program.
set(CMAKE_AUTORCC ON)

# Where the two links in the window's header lead.
set(ZARN_LUMEXA_URL "https://example.invalid/lumexa-professional-plus" CACHE STRING
  "Web address of the viewer's product page, linked from the window's header")
set(ZARN_WEBSITE_URL "https://example.invalid/" CACHE STRING
  "Web address of the maker's web site, linked from the window's header")
set(ZARN_WEBSITE_TEXT "example.invalid" CACHE STRING
  "How the window's header shows the maker's web site")

list(APPEND APP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TermsDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowWidgets.cpp
)
# The window drives the check controller.
if(TARGET loggers)
  list(APPEND APP_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/uMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GuiMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/resources/window.qrc
  )
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/uMain.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    "ZARN_LUMEXA_URL=\"${ZARN_LUMEXA_URL}\""
    "ZARN_WEBSITE_URL=\"${ZARN_WEBSITE_URL}\""
    "ZARN_WEBSITE_TEXT=\"${ZARN_WEBSITE_TEXT}\"")
endif()
list(APPEND APP_LIBS Qt6::Widgets ${CMAKE_DL_LIBS})
