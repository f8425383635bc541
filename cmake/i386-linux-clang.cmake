# 32-bit Linux with clang: the fuzz build. libFuzzer comes with clang's
# runtime; the layout of every record is the sim build's.
include(${CMAKE_CURRENT_LIST_DIR}/i386-linux.cmake)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
# A 64-bit member of a 32-bit record is aligned to 4 bytes, and clang does not
# inline atomics it cannot prove aligned to their size: they go to libatomic.
set(CMAKE_CXX_STANDARD_LIBRARIES "-latomic")
set(CMAKE_C_STANDARD_LIBRARIES "-latomic")
