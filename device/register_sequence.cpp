// The families' fixed register settings, applied from tables of
// {register, and-mask, or-mask} triples.
#include "device/vazodu.h"

void vazodu_program_register_sequence(vazodu_device* rdev, const uint32_t* registers, uint32_t array_size)
{
    if (array_size % 3)
        return;
    for (uint32_t i = 0; i < array_size; i += 3) {
        const uint32_t reg = registers[i];
        const uint32_t and_mask = registers[i + 1];
        const uint32_t or_mask = registers[i + 2];
        // A full and-mask replaces the register without reading it first.
        const uint32_t value = and_mask == 0xFFFFFFFFu ? or_mask : (rreg(rdev, reg) & ~and_mask) | or_mask;
        wreg(rdev, reg, value);
    }
}
