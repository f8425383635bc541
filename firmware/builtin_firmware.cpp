#include "firmware/builtin_firmware.h"

// All images, back to back, from the generated assembly.
extern "C" const uint8_t velmor_firmware_images[
#include "firmware/builtin_firmware_size.inc"
];

constinit const builtin_firmware_entry builtin_firmware_table[] = {
#include "firmware/builtin_firmware_table.inc"
};
static_assert(sizeof(builtin_firmware_table) / sizeof(builtin_firmware_table[0]) == BUILTIN_FIRMWARE_COUNT);
