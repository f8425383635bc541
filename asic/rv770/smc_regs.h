// The RV7xx system management controller as the host sees it: the window
// into its SRAM, its run and clock bits, the mailbox, the interrupt vectors,
// the message numbers, and where the driver puts things in SMC memory.
// SMC memory holds big-endian dwords.
#pragma once

#include "host/lib/reg.h"

namespace rv770_smc {

// The window: the SMC byte address, with ADDR_ENABLE, then one dword.
inline constexpr index_data SRAM{reg32{0x200}, reg32{0x204}};
inline constexpr uint32_t SRAM_ADDR_ENABLE = 0x10000;
inline constexpr field SRAM_ADDR{0, 16};

inline constexpr reg32 SMC_IO{0x208};
inline constexpr field SMC_RST_N{0, 1};          // 0 holds the SMC in reset
inline constexpr field SMC_STOP_MODE{2, 1};      // the SMC is inactive (stopped or halted)
inline constexpr field SMC_CLK_EN{11, 1};

inline constexpr reg32 SMC_MSG{0x20C};
inline constexpr field HOST_SMC_MSG{0, 8};
inline constexpr field HOST_SMC_RESP{8, 8};      // 0 until the SMC answers

// Ten dwords of two vector words each, for SMC addresses 0xFFD8 to 0xFFFF.
inline constexpr reg_array<uint32_t, 10> SMC_ISR{0x218};

// Answers in HOST_SMC_RESP.
inline constexpr uint8_t SMC_RESULT_NONE = 0x00;
inline constexpr uint8_t SMC_RESULT_OK = 0x01;
inline constexpr uint8_t SMC_RESULT_FAILED = 0xFF;

enum smc_message : uint8_t {
    SMC_MSG_HALT = 0x10,
    SMC_MSG_RESUME = 0x11,
    SMC_MSG_ALL_LEVELS_ENABLED = 0x13,
    SMC_MSG_LOWEST_LEVEL_ONLY = 0x15,
    SMC_MSG_ENABLE_THERMAL_INTERRUPT = 0x16,
    SMC_MSG_SWITCH_TO_SW_STATE = 0x20,
    SMC_MSG_NO_FORCED_LEVEL = 0x41,
    SMC_MSG_FORCE_HIGH = 0x42,
};

// SMC memory of the RV7xx chips.
inline constexpr uint16_t UCODE_START = 0x0100;
inline constexpr uint16_t SOFT_REGS_START = 0x0104;
inline constexpr uint16_t STATE_TABLE_START = 0xB000;
inline constexpr uint16_t SRAM_END = 0xC000;

// Soft registers, from SOFT_REGS_START.
inline constexpr uint32_t SOFT_REG_REFRESH_PERIOD = 0x00;
inline constexpr uint32_t SOFT_REG_DELAY_BBIAS = 0x0C;
inline constexpr uint32_t SOFT_REG_DELAY_VREG = 0x10;
inline constexpr uint32_t SOFT_REG_DELAY_ACPI = 0x2C;

// Where the vector table's loaded words start (word 12 of 32, SMC address 0xFFD8).
inline constexpr uint32_t VECTOR_FIRST_LOADED = 12;
inline constexpr uint32_t VECTOR_WORDS = 32;

// A chip's vector words 12 to 31; words 0 to 11 repeat word 12.
struct vector_words {
    uint16_t w12_24, w25, w26, w27, w28, w29_31;

    constexpr uint16_t word(uint32_t i) const
    {
        return i <= 24 ? w12_24 : i == 25 ? w25 : i == 26 ? w26 : i == 27 ? w27 : i == 28 ? w28 : w29_31;
    }
    // What register SMC_ISR[n] takes: words 12 + 2n and 13 + 2n.
    constexpr uint32_t isr(uint32_t n) const
    {
        return uint32_t(word(VECTOR_FIRST_LOADED + 2 * n)) << 16 | word(VECTOR_FIRST_LOADED + 2 * n + 1);
    }
};
inline constexpr vector_words RV770_VECTORS{0x0810, 0x0CD7, 0x082B, 0x0810, 0x0351, 0x0351};   // and RV740
inline constexpr vector_words RV730_VECTORS{0x0815, 0x0CBB, 0x0830, 0x0815, 0x0356, 0x0356};
inline constexpr vector_words RV710_VECTORS{0x0804, 0x0CCB, 0x081F, 0x0804, 0x0351, 0x0351};
inline constexpr vector_words CYPRESS_VECTORS{0x0B05, 0x118B, 0x0B20, 0x0B05, 0x04F6, 0x04F6};  // 39-43
inline constexpr vector_words BARTS_VECTORS{0x0C14, 0x12AA, 0x0C2F, 0x15F6, 0x15F6, 0x050A};    // 47-49
inline constexpr vector_words CAYMAN_VECTORS{0x1205, 0x18EA, 0x1220, 0x1C34, 0x1C34, 0x0872};
static_assert(RV770_VECTORS.isr(0) == 0x08100810 && RV770_VECTORS.isr(9) == 0x03510351);
static_assert(BARTS_VECTORS.isr(6) == 0x0C1412AA && BARTS_VECTORS.isr(8) == 0x15F6050A);

}  // namespace rv770_smc
