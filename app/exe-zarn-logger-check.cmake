add_executable(zarn-logger-check main.cpp)
zarn_warnings(zarn-logger-check)
target_link_libraries(zarn-logger-check PRIVATE link Qt6::Core Qt6::SerialPort)
target_compile_definitions(zarn-logger-check PRIVATE ZARN_VERSION="${PROJECT_VERSION}")
