# Which width a sim tree is built for, decided once per tree and kept in its
# cache: i386, the product's data model, where the kernel runs i386 programs;
# the machine's own width (x86-64) where it refuses them ("Exec format error",
# or a hypervisor without 32-bit user mode). The driver is one code for both;
# its host-visible layouts are asserted wherever the build is 32-bit.
#
#   VELMOR_ARCH=i386 | x86-64       (environment or -D) forces the width
#   VELMOR_RUN_I386=native | emulated   forces an i386 tree and how its
#                                   programs run; emulated means qemu-i386,
#                                   which is only ever an explicit choice
#                                   (or an i386 tree forced on a kernel that
#                                   refuses i386 programs)
#
# Included by the sim toolchain files; try_compile projects inherit the
# decision through CMAKE_TRY_COMPILE_PLATFORM_VARIABLES instead of probing
# again.
if(NOT DEFINED VELMOR_ARCH OR NOT DEFINED VELMOR_I386_RUN)
  # Does the kernel run a tiny i386 program?
  set(probe_dir ${CMAKE_BINARY_DIR}/arch-probe)
  file(MAKE_DIRECTORY ${probe_dir})
  file(WRITE ${probe_dir}/probe.c "int main(void) { return 0; }\n")
  execute_process(COMMAND gcc -m32 -o ${probe_dir}/i386-probe ${probe_dir}/probe.c
    RESULT_VARIABLE built OUTPUT_QUIET ERROR_QUIET)
  set(runs OFF)
  if(built EQUAL 0)
    execute_process(COMMAND ${probe_dir}/i386-probe RESULT_VARIABLE ran OUTPUT_QUIET ERROR_QUIET TIMEOUT 30)
    if(ran STREQUAL "0")
      set(runs ON)
    endif()
  endif()

  set(arch "$ENV{VELMOR_ARCH}")
  if(DEFINED VELMOR_ARCH)
    set(arch ${VELMOR_ARCH})
  endif()
  set(run "$ENV{VELMOR_RUN_I386}")
  if(arch STREQUAL "" AND run MATCHES "^(native|emulated)$")
    set(arch i386)
  endif()
  if(arch STREQUAL "")
    if(runs)
      set(arch i386)
    else()
      set(arch x86-64)
    endif()
  endif()
  if(NOT arch MATCHES "^(i386|x86-64)$")
    message(FATAL_ERROR "VELMOR_ARCH is '${arch}': i386 or x86-64")
  endif()
  if(NOT run MATCHES "^(native|emulated)$")
    if(runs OR arch STREQUAL "x86-64")
      set(run native)
    else()
      set(run emulated)
    endif()
  endif()
  if(arch STREQUAL "x86-64")
    set(run native)
  endif()
  set(VELMOR_ARCH ${arch} CACHE STRING "the sim tree's width: i386 or x86-64" FORCE)
  set(VELMOR_I386_RUN ${run} CACHE STRING "how the tree's programs run: native or emulated" FORCE)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMOR_ARCH VELMOR_I386_RUN)

if(VELMOR_ARCH STREQUAL "i386")
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR i686)
  set(CMAKE_C_FLAGS_INIT "-m32")
  set(CMAKE_CXX_FLAGS_INIT "-m32")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
  set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
  set(CMAKE_FIND_ROOT_PATH /usr/lib/i386-linux-gnu /usr)
  if(VELMOR_I386_RUN STREQUAL "emulated")
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run)
  endif()
endif()
