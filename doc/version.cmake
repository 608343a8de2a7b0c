# KORVSET_VERSION, the program's version, set in one place: project(korvset VERSION ...) in the
# top CMakeLists.txt. The release packages' names, the manual's title, the man page, the
# FreeDOS package's record and korvset --version take it from there. Two places cannot take it:
# the banner in driver/driver.cpp (a literal of the core, which the DOS builds compile with no
# generated header) and the newest entry of CHANGELOG.md; the configure fails when either
# names another version. KORVSET_DATE is the release's date, as that entry gives it.
set(KORVSET_VERSION ${PROJECT_VERSION})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/driver/driver.cpp
             ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
file(STRINGS ${CMAKE_SOURCE_DIR}/driver/driver.cpp banner REGEX "\"Korvset v[0-9]+\\.[0-9]+\\.[0-9]+ ")
if(NOT banner MATCHES "v([0-9]+\\.[0-9]+\\.[0-9]+) " OR NOT CMAKE_MATCH_1 STREQUAL KORVSET_VERSION)
  message(FATAL_ERROR "driver/driver.cpp: the banner \"Korvset vX.Y.Z ...\" does not name version ${KORVSET_VERSION}, "
                      "the project's (CMakeLists.txt)")
endif()
file(STRINGS ${CMAKE_SOURCE_DIR}/CHANGELOG.md entries REGEX "^## ")
list(GET entries 0 newest)
if(NOT newest MATCHES "^## ([0-9.]+) \\(([0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9])\\)$"
   OR NOT CMAKE_MATCH_1 STREQUAL KORVSET_VERSION)
  message(FATAL_ERROR "CHANGELOG.md: the newest entry, \"${newest}\", is not \"## ${KORVSET_VERSION} (YYYY-MM-DD)\"")
endif()
set(KORVSET_DATE ${CMAKE_MATCH_2})
