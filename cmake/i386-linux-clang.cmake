# 32-bit Linux with clang: the fuzz build. libFuzzer comes with clang's
# runtime; the layout of every record is the sim build's.
include(${CMAKE_CURRENT_LIST_DIR}/i386-linux.cmake)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
