// The firmware images built into the driver: microcode of the command
// processors, memory and power controllers, DMA and video engines.
#pragma once

#include <cstddef>
#include <cstdint>

struct builtin_firmware_entry {
    const char* name;      // "vazodu/<CHIP>_<kind>.bin", new-format sets lower-case
    const uint8_t* data;   // inside the driver image, never copied
    uint32_t size;         // bytes
};

inline constexpr size_t BUILTIN_FIRMWARE_COUNT = 174;

extern const builtin_firmware_entry builtin_firmware_table[BUILTIN_FIRMWARE_COUNT];
