#include "firmware/builtin_firmware.h"

#include <array>

#include "firmware/builtin_firmware_count.inc"

// All images, back to back, from the generated assembly.
#if VELMOR_BUILTIN_FIRMWARE_BYTES > 0
extern "C" const uint8_t velmor_firmware_images[VELMOR_BUILTIN_FIRMWARE_BYTES];
#endif

namespace {

constinit const std::array<builtin_firmware_entry, VELMOR_BUILTIN_FIRMWARE_COUNT> ENTRIES = {{
#include "firmware/builtin_firmware_table.inc"
}};

}  // namespace

constinit const std::span<const builtin_firmware_entry> builtin_firmware_table{ENTRIES};
