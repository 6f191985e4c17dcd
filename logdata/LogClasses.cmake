# The logged data model, its columns and the Orvex data stream.
list(APPEND LOGDATA_SOURCES
  LogClassesData.cpp
  LogClassesColumns.cpp
  LogClassesStream.cpp
)

# ZARN_SUPPORT_EMAIL is the maker's support address that the message about
# data files of older versions names. The default is a placeholder in the
# reserved ".example" domain; a release sets the real one, as it sets
# ZARN_PUBLIC_KEY_BLOB (LfzFile.cmake).
set(zarn_placeholder_support_email "support@vantrel.example")
set(ZARN_SUPPORT_EMAIL ${zarn_placeholder_support_email} CACHE STRING
  "The maker's support address, named in the message about data files of older versions")
# It stands inside a message between double quotes and in a C++ string.
if(NOT ZARN_SUPPORT_EMAIL MATCHES "^[^\"\\ \t\r\n@]+@[^\"\\ \t\r\n@]+$")
  message(FATAL_ERROR "ZARN_SUPPORT_EMAIL: \"${ZARN_SUPPORT_EMAIL}\" is not an address like "
    "name@example.org (one @, no blanks, quotes or backslashes)")
endif()
if(ZARN_SUPPORT_EMAIL STREQUAL zarn_placeholder_support_email)
  message(STATUS "Data files: the support address is the placeholder ${ZARN_SUPPORT_EMAIL} (set ZARN_SUPPORT_EMAIL for a release)")
endif()
set_property(SOURCE LogClassesColumns.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "ZARN_SUPPORT_EMAIL=\"${ZARN_SUPPORT_EMAIL}\"")
