# The sanitizer tree's fuzz targets: one libFuzzer target per reader of untrusted bytes,
# tests/fuzz/NAME.cpp -> bin/fuzz_NAME, seeded from tests/fuzz/corpus/NAME
# (and the dictionary tests/fuzz/dict/NAME.dict where the format has magic
# values). CTest runs each for a bounded number of inputs (label fuzz);
# scripts/fuzz runs one for as long as it is given.
file(GLOB VELMOR_FUZZ_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/support/*.cpp)
add_library(velmor_fuzz_support STATIC ${VELMOR_FUZZ_SUPPORT})
target_include_directories(velmor_fuzz_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(velmor_fuzz_support PUBLIC velmor_driver)
target_compile_options(velmor_fuzz_support PRIVATE ${VELMOR_COVERAGE})

set(VELMOR_FUZZ_RUNS 2000 CACHE STRING "inputs per target in the bounded CTest pass")
file(GLOB VELMOR_FUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*.cpp)
foreach(src IN LISTS VELMOR_FUZZ_TARGETS)
  get_filename_component(name ${src} NAME_WE)
  add_executable(fuzz_${name} ${src})
  target_link_libraries(fuzz_${name} PRIVATE velmor_fuzz_support)
  target_compile_options(fuzz_${name} PRIVATE ${VELMOR_COVERAGE})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_compile_definitions(fuzz_${name} PRIVATE VELMOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME fuzz_${name}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz --runs ${VELMOR_FUZZ_RUNS} ${name})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endforeach()
