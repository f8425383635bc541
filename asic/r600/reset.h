// The GPU blocks a soft reset decides on, as r600_gpu_check_soft_reset
// reports them (the later families use the same bits).
#pragma once

#include <cstdint>

#include "host/lib/reg.h"

struct vazodu_device;

enum : uint32_t {
    VAZODU_RESET_GFX = 0x1,
    VAZODU_RESET_COMPUTE = 0x2,
    VAZODU_RESET_DMA = 0x4,
    VAZODU_RESET_CP = 0x8,
    VAZODU_RESET_GRBM = 0x10,
    VAZODU_RESET_DMA1 = 0x20,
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

// Whether an enabled CRTC's raster stood still for ten samples 100 us apart:
// the CRTCs at `offsets` (at most six), their control register with its
// enable bit, and the counter that moves while they scan.
inline constexpr uint32_t MAX_FROZEN_CRTCS = 6;
bool vazodu_crtcs_frozen(vazodu_device* rdev, const uint32_t* offsets, uint32_t crtcs, reg32 control, field enable,
                         reg32 counter);
// Sets `bits` in the soft-reset register, lets them act for 50 us and takes
// them away, printing the value as "Info <who> <name>=0x...".
void vazodu_reset_pulse(vazodu_device* rdev, reg32 reset, uint32_t bits, const char* who, const char* name);
