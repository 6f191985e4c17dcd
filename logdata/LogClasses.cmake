# The logged data model, its columns and the Orvex data stream.
list(APPEND LOGDATA_SOURCES
  LogClassesData.cpp
  LogClassesColumns.cpp
  LogClassesStream.cpp
)
