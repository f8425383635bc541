// The GPU blocks a soft reset decides on, as r600_gpu_check_soft_reset
// reports them (the later families use the same bits).
#pragma once

#include <cstdint>

enum : uint32_t {
    VAZODU_RESET_GFX = 0x1,
    VAZODU_RESET_COMPUTE = 0x2,
    VAZODU_RESET_DMA = 0x4,
    VAZODU_RESET_CP = 0x8,
    VAZODU_RESET_GRBM = 0x10,
    VAZODU_RESET_RLC = 0x40,
    VAZODU_RESET_SEM = 0x80,
    VAZODU_RESET_IH = 0x100,
    VAZODU_RESET_VMC = 0x200,
    VAZODU_RESET_MC = 0x400,
    VAZODU_RESET_DISPLAY = 0x800,
};

// The hard-reset switch: a soft reset that leaves blocks hung goes on with a
// PCI-configuration reset (off unless set).
extern int vazodu_hard_reset;
