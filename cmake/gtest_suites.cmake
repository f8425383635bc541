# Registers one CTest test per GoogleTest suite of a test program (run after
# the program is built, as a script):
#   cmake -D PROGRAM=... -D RUNNER=... -D LABEL=... -D TIMEOUT=...
#         -D WORKDIR=... -D OUTPUT=... -P gtest_suites.cmake
# A suite runs in one process: under the user-mode emulator every process pays
# again for translating the code it runs (a board's whole boot path), so a
# process per test would cost several times the tests themselves.
execute_process(COMMAND ${RUNNER} ${PROGRAM} --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 300)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with '.' (a typed or
  # parameterised suite adds a comment after it); test lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    string(APPEND script
      "add_test([=[${LABEL}:${suite}]=] ${RUNNER} ${PROGRAM} [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${LABEL}:${suite}]=] PROPERTIES LABELS ${LABEL} TIMEOUT ${TIMEOUT}"
      " WORKING_DIRECTORY ${WORKDIR})\n")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${script}")
