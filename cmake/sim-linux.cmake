# The sim tree with gcc, at the width cmake/arch.cmake chooses.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
include(${CMAKE_CURRENT_LIST_DIR}/arch.cmake)
