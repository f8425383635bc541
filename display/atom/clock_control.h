// Engine and memory clocks through the BIOS's command tables: setting and
// reading them, clock gating, memory timings, and the PLL dividers and memory
// PLL parameters the BIOS computes for a clock. Clocks in 10 kHz units.
#pragma once

#include <cstdint>

struct vazodu_device;

// The clock type of a divider query that asks for the engine PLL; other
// values are memory PLL requests.
inline constexpr uint8_t COMPUTE_ENGINE_PLL_PARAM = 2;

struct atom_clock_dividers {
    uint32_t post_div;
    uint32_t fb_div;        // whole part in bits 14-25 and fraction in 0-13, where the BIOS gives both
    uint32_t ref_div;
    bool enable_post_div;
    bool enable_dithen;
    uint32_t vco_mode;
    uint32_t real_clock;
    uint32_t post_divider;  // as the BIOS reports it with the clock
    uint32_t flags;
};

struct atom_mpll_param {
    uint32_t fb_div;        // whole part in bits 0-11, fraction in 12-23
    uint32_t post_div;
    uint32_t bwcntl;
    uint32_t dll_speed;
    uint32_t vco_mode;
    uint32_t yclk_sel;
    uint32_t qdr;
    uint32_t half_rate;
};

int vazodu_atom_get_clock_dividers(vazodu_device* rdev, uint8_t clock_type, uint32_t clock, bool strobe_mode,
                                   atom_clock_dividers* dividers);
int vazodu_atom_get_memory_pll_params(vazodu_device* rdev, uint32_t clock, bool strobe_mode, atom_mpll_param* mpll);
void vazodu_atom_set_clock_gating(vazodu_device* rdev, int enable);
uint32_t vazodu_atom_get_engine_clock(vazodu_device* rdev);
uint32_t vazodu_atom_get_memory_clock(vazodu_device* rdev);
void vazodu_atom_set_engine_clock(vazodu_device* rdev, uint32_t eng_clock);
void vazodu_atom_set_memory_clock(vazodu_device* rdev, uint32_t mem_clock);
void vazodu_atom_set_engine_dram_timings(vazodu_device* rdev, uint32_t eng_clock, uint32_t mem_clock);
void vazodu_atom_update_memory_dll(vazodu_device* rdev, uint32_t mem_clock);
void vazodu_atom_set_ac_timing(vazodu_device* rdev, uint32_t mem_clock);
