# Run after each link of a test binary: lists its cases and writes the CTest file that runs
# them in groups, one process per group (a suite, or a slice of a long suite) instead of one
# per case. Every case keeps its own name and failure message in the group's output. A suite
# whose name ends in "Slices" holds slices of one long sweep, meant to run side by side: each
# of its cases is an entry of its own.
#
# The entries of the suites in LONG_SUITES (names separated by commas) get a COST, so that
# CTest starts them first.
#
#   cmake -DTEST_EXECUTABLE=BIN -DCTEST_FILE=FILE -DGROUP_SIZE=N -DGROUP_TIMEOUT=S [-DLONG_SUITES=A,B]
#         -P group_tests.cmake
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE listed TIMEOUT 60)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${listed}):\n${listing}")
endif()

# The listing: "Suite." lines, each followed by indented case names; a parameterised case
# carries "  # GetParam() = ..." after its name.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    string(MAKE_C_IDENTIFIER "${suite}" key)
    set(cases_${key} "")
  elseif(line MATCHES "^  +([^ ]+)$")
    list(APPEND cases_${key} "${CMAKE_MATCH_1}")
  endif()
endforeach()

string(REPLACE "," ";" long_suites "${LONG_SUITES}")

set(out "# Written by group_tests.cmake from ${TEST_EXECUTABLE}\n")
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" key)
  list(LENGTH cases_${key} count)
  set(group_size ${GROUP_SIZE})
  if(suite MATCHES "Slices$")
    set(group_size 1)
  endif()
  math(EXPR parts "(${count} + ${group_size} - 1) / ${group_size}")
  set(part 0)
  set(filter "")
  set(in_part 0)
  set(index 0)
  foreach(case IN LISTS cases_${key})
    string(APPEND filter ":${suite}.${case}")
    math(EXPR in_part "${in_part} + 1")
    math(EXPR index "${index} + 1")
    if(in_part EQUAL group_size OR index EQUAL count)
      math(EXPR part "${part} + 1")
      string(SUBSTRING "${filter}" 1 -1 filter)
      if(group_size EQUAL 1)
        set(name "${suite}.${case}")
      elseif(parts GREATER 1)
        set(name "${suite}.part${part}of${parts}")
      else()
        set(name "${suite}")
      endif()
      # A whole suite by its pattern; a slice by its cases' names.
      if(parts GREATER 1)
        set(selection "${filter}")
      else()
        set(selection "${suite}.*")
      endif()
      string(APPEND out "add_test([=[${name}]=] [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${selection}]=])\n")
      set(cost "")
      string(REGEX REPLACE "^[^/]*/" "" plain_suite "${suite}")  # without a parameterised suite's prefix
      if(plain_suite IN_LIST long_suites)
        set(cost " COST 20")
      endif()
      string(APPEND out "set_tests_properties([=[${name}]=] PROPERTIES TIMEOUT ${GROUP_TIMEOUT}${cost})\n")
      set(filter "")
      set(in_part 0)
    endif()
  endforeach()
endforeach()
file(WRITE "${CTEST_FILE}" "${out}")
