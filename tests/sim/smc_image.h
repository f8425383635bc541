// What the SMC model tests share: a table area that a firmware header word
// names, the built-in image a model runs over, and big-endian fields put
// into a table built in the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/builtin_firmware.h"

namespace test_sim {

// The header word naming a table area, with the bytes the driver puts there.
struct area {
    uint32_t header, bytes;
};

inline const builtin_firmware_entry* image_named(const char* name)
{
    for (const builtin_firmware_entry& e : builtin_firmware_table)
        if (std::string(e.name) == name)
            return &e;
    return nullptr;
}

inline void put_be(std::vector<uint8_t>& b, uint32_t at, uint32_t v, uint32_t bytes)
{
    for (uint32_t i = 0; i < bytes; ++i)
        b[at + i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

}  // namespace test_sim
