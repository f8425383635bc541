// The firmware images built into the driver: microcode of the command
// processors, memory and power controllers, DMA and video engines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct builtin_firmware_entry {
    const char* name;      // "vazodu/<CHIP>_<kind>.bin", new-format sets lower-case
    const uint8_t* data;   // inside the driver image, never copied
    uint32_t size;         // bytes
};

// The simulated machine carries a generated image for every name; the image
// for real hardware only those of the folder it was built with, possibly none.
extern const std::span<const builtin_firmware_entry> builtin_firmware_table;
