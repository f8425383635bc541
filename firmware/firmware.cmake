# Built-in firmware: the images are generated at build time from images.list
# (no image data lives in the tree). The generated images are stand-ins that
# only the simulated GPU accepts: the PE image carries none of them, only the
# real images of VELMOR_FIRMWARE_REAL_DIR.
find_program(VELMOR_PERL perl REQUIRED)

set(VELMOR_FIRMWARE_DIR ${CMAKE_BINARY_DIR}/generated/firmware)
set(VELMOR_FIRMWARE_ASM ${VELMOR_FIRMWARE_DIR}/firmware_images.S)
set(VELMOR_FIRMWARE_TABLE ${VELMOR_FIRMWARE_DIR}/builtin_firmware_table.inc)
set(VELMOR_FIRMWARE_COUNT ${VELMOR_FIRMWARE_DIR}/builtin_firmware_count.inc)
# The made-up images written, one path a line (the PE image's check reads it).
set(VELMOR_FIRMWARE_STAND_INS ${VELMOR_FIRMWARE_DIR}/stand-ins.list)

# For the real host: a folder of the GPU maker's images. Each image of the
# table found there by its file name (R600_me.bin, ...) is embedded instead of
# the generated one; its size must match the table.
set(VELMOR_FIRMWARE_REAL_DIR "" CACHE PATH "folder of real firmware images to embed instead of the generated ones")
set(VELMOR_FIRMWARE_REAL_FILES "")
if(VELMOR_FIRMWARE_REAL_DIR)
  if(NOT IS_DIRECTORY "${VELMOR_FIRMWARE_REAL_DIR}")
    message(FATAL_ERROR "VELMOR_FIRMWARE_REAL_DIR: ${VELMOR_FIRMWARE_REAL_DIR} is not a folder")
  endif()
  file(GLOB VELMOR_FIRMWARE_REAL_FILES CONFIGURE_DEPENDS "${VELMOR_FIRMWARE_REAL_DIR}/*.bin")
endif()
set(VELMOR_FIRMWARE_MODE "")
if(VELMOR_TARGET STREQUAL "pe32")
  set(VELMOR_FIRMWARE_MODE --real-only)
endif()

add_custom_command(
  OUTPUT ${VELMOR_FIRMWARE_ASM} ${VELMOR_FIRMWARE_TABLE} ${VELMOR_FIRMWARE_COUNT} ${VELMOR_FIRMWARE_STAND_INS}
  COMMAND ${VELMOR_PERL} ${CMAKE_CURRENT_LIST_DIR}/generate.pl ${VELMOR_FIRMWARE_MODE}
          ${CMAKE_CURRENT_LIST_DIR}/images.list ${VELMOR_FIRMWARE_DIR} "${VELMOR_FIRMWARE_REAL_DIR}"
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/generate.pl ${CMAKE_CURRENT_LIST_DIR}/images.list
          ${VELMOR_FIRMWARE_REAL_FILES}
  COMMENT "Generating the built-in firmware images"
  VERBATIM)

# builtin_firmware.cpp includes the table; the assembly pulls in the images.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/builtin_firmware.cpp
  PROPERTIES OBJECT_DEPENDS "${VELMOR_FIRMWARE_TABLE};${VELMOR_FIRMWARE_COUNT}")
# The assembly is built for the same target as the C code (e.g. -m32).
set_source_files_properties(${VELMOR_FIRMWARE_ASM} PROPERTIES COMPILE_FLAGS "${CMAKE_C_FLAGS}")
set(VELMOR_FIRMWARE_SOURCES ${VELMOR_FIRMWARE_ASM})
