# KORVSET_VERSION, the program's version as its banner in driver/driver.cpp gives it: the
# release package's name, the manual's title, the man page and korvset --version.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/driver/driver.cpp)
file(STRINGS ${CMAKE_SOURCE_DIR}/driver/driver.cpp banner REGEX "\"Korvset v[0-9]+\\.[0-9]+\\.[0-9]+ ")
if(NOT banner MATCHES "v([0-9]+\\.[0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "driver/driver.cpp: no banner \"Korvset vX.Y.Z ...\" to take the version from")
endif()
set(KORVSET_VERSION ${CMAKE_MATCH_1})
