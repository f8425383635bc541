# The sim tree with clang (the sanitizer build, whose objects also serve the
# libFuzzer targets), at the width cmake/arch.cmake chooses.
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
include(${CMAKE_CURRENT_LIST_DIR}/arch.cmake)
if(VELMOR_ARCH STREQUAL "i386")
  # A 64-bit member of a 32-bit record is aligned to 4 bytes, and clang does
  # not inline atomics it cannot prove aligned to their size: they go to
  # libatomic.
  set(CMAKE_CXX_STANDARD_LIBRARIES "-latomic")
  set(CMAKE_C_STANDARD_LIBRARIES "-latomic")
endif()
