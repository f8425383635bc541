// The RLC of the R600 generation started as the driver's interrupt set-up
// starts it: without it the interrupt ring delivers nothing.
#pragma once

#include <cstring>

#include "asic/r600/regs.h"
#include "firmware/builtin_firmware.h"

namespace test_sim {

// `wr(reg, value)` writes a register of the board.
template <typename Write>
void start_r600_rlc(Write wr, const char* image = "vazodu/R600_rlc.bin")
{
    for (const builtin_firmware_entry& e : builtin_firmware_table) {
        if (std::strcmp(e.name, image) != 0)
            continue;
        for (uint32_t i = 0; i < e.size / 4; ++i) {
            const uint8_t* b = e.data + 4 * i;
            wr(r600::RLC_UCODE_ADDR, i);
            wr(r600::RLC_UCODE_DATA, uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
        }
    }
    wr(r600::RLC_CNTL, r600::RLC_ENABLE.mask());
}

}  // namespace test_sim
