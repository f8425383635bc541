// The legacy chips' registers the legacy BIOS's posting and output records
// touch: the memory controller's set-up and probe, the clock control in PLL
// space, the BIOS scratch words. The simulated memory controller uses the
// same names.
#pragma once

#include "host/lib/reg.h"

namespace combios_regs {

inline constexpr reg32 CONFIG_MEMSIZE{0x00F8};       // bytes of VRAM, as posting found them
inline constexpr reg32 MEM_CNTL{0x0140};
inline constexpr field MEM_CNTL_HALF_MODE{3, 1};      // halves the probed size
inline constexpr field MEM_CNTL_MAPPING{8, 8};        // the memory configuration's mapping byte
inline constexpr reg32 MEM_STR_CNTL{0x0150};
inline constexpr uint32_t MEM_STR_READY_R300 = 0xF;   // families 9..17: all four channels ready
inline constexpr uint32_t MEM_STR_READY = 0x3;
inline constexpr field MEM_STR_PWRUP_COMPLETE{4, 1};
inline constexpr reg32 MEM_INIT_LATENCY_TIMER{0x0154};
inline constexpr reg32 MEM_SDRAM_MODE_REG{0x0158};
inline constexpr field MEM_SDRAM_MODE_LOW{0, 16};
inline constexpr uint32_t MEM_SDRAM_MODE_KEEP = 0x6FFFFFFF;   // bits the RAM reset's top byte leaves
inline constexpr uint32_t MEM_SDRAM_MODE_TOP_SHIFT = 24;

// VRAM through MM_INDEX/MM_DATA: the index's top bit selects memory.
inline constexpr uint32_t MM_INDEX_APERTURE = 0x80000000u;

// PLL space.
inline constexpr uint32_t CLK_PWRMGT_CNTL = 0x14;
inline constexpr uint32_t CLK_PWRMGT_BUSY = 0x00010000;
inline constexpr uint32_t CLK_PWRMGT_MCLK_LOCKED = 0x00080000;
inline constexpr uint32_t CLK_PWRMGT_MCLK_RESET = 0x01000000;

// The legacy BIOS scratch words.
inline constexpr reg32 BIOS_0_SCRATCH{0x0010};
inline constexpr reg32 BIOS_4_SCRATCH{0x0020};
inline constexpr reg32 BIOS_5_SCRATCH{0x0024};
inline constexpr reg32 BIOS_6_SCRATCH{0x0028};
inline constexpr reg32 BIOS_7_SCRATCH{0x002C};

}  // namespace combios_regs
