# The program: the window, the console check (--check) and the version with
# the port list (--version). It needs the check controller.
get_property(controller_built GLOBAL PROPERTY ZARN_CONTROLLER_BUILT)
if(controller_built)
  add_executable(zarn-logger-check ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  zarn_warnings(zarn-logger-check)
  target_link_libraries(zarn-logger-check PRIVATE app platform Qt6::Core Qt6::SerialPort)
  target_compile_definitions(zarn-logger-check PRIVATE ZARN_VERSION="${PROJECT_VERSION}")
endif()
