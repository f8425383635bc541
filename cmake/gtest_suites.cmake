# Registers one CTest test per GoogleTest suite of a test program (run after
# the program is built, as a script):
#   cmake -D PROGRAM=... -D RUNNER=... -D LABEL=... -D TIMEOUT=...
#         -D WORKDIR=... -D OUTPUT=... [-D ALONE=SUITE|...] -P gtest_suites.cmake
# A suite runs in one process: under the user-mode emulator every process pays
# again for translating the code it runs (a board's whole boot path), so a
# process per test would cost several times the tests themselves.
cmake_minimum_required(VERSION 3.21)
string(REPLACE "|" ";" ALONE "${ALONE}")
execute_process(COMMAND ${RUNNER} ${PROGRAM} --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 300)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suite "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with '.' (a typed or
  # parameterised suite adds a comment after it); test lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    if(NOT suite IN_LIST ALONE)
      set(name "${LABEL}:${suite}")
      string(APPEND script
        "add_test([=[${name}]=] ${RUNNER} ${PROGRAM} [=[--gtest_filter=${suite}.*]=])\n"
        "set_tests_properties([=[${name}]=] PROPERTIES LABELS ${LABEL} TIMEOUT ${TIMEOUT}"
        " WORKING_DIRECTORY ${WORKDIR})\n")
    endif()
  elseif(suite IN_LIST ALONE AND line MATCHES "^  ([^ ]+)")
    # A suite whose tests each boot a board many times: a process of its own
    # per test, as the emulated sanitizer runtime gives out after some
    # hundred boots in one process.
    set(name "${LABEL}:${suite}.${CMAKE_MATCH_1}")
    string(APPEND script
      "add_test([=[${name}]=] ${RUNNER} ${PROGRAM} [=[--gtest_filter=${suite}.${CMAKE_MATCH_1}]=])\n"
      "set_tests_properties([=[${name}]=] PROPERTIES LABELS ${LABEL} TIMEOUT ${TIMEOUT}"
      " WORKING_DIRECTORY ${WORKDIR})\n")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${script}")
