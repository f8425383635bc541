// The Southern Islands SMC as the host reaches it: the window into its SRAM
// (an index below SI_SMC_SYSCON selects an SRAM byte address, one at or
// above it a system-control register), the window's auto-increment, the
// message and response registers with the message argument, and the
// power-management status that reports the level the SMC runs. SRAM holds
// big-endian words.
#pragma once

#include "host/lib/reg.h"

namespace si_smc {

inline constexpr index_data WINDOW{reg32{0x200}, reg32{0x204}};
inline constexpr reg32 ACCESS_CNTL{0x228};
inline constexpr field AUTO_INCREMENT{0, 1};       // the index moves on by 4 after each data access
inline constexpr reg32 MESSAGE{0x22C};
inline constexpr field MESSAGE_ID{0, 16};
inline constexpr reg32 RESPONSE{0x230};            // 0 until the SMC answered
inline constexpr field RESPONSE_RESULT{0, 8};
inline constexpr reg32 MESSAGE_ARG{0x884};
// Read before the SMC is put into reset, so that the clock gating of the
// colour blocks has settled.
inline constexpr reg32 RESET_SETTLE{0x9A60};
inline constexpr uint32_t RESET_SETTLE_READS = 4;

// The power-management status: bits 7:4 hold the level the SMC runs.
inline constexpr reg32 TARGET_AND_CURRENT_PROFILE_INDEX{0x798};
inline constexpr field CURRENT_STATE_INDEX{4, 4};

// System-control registers, behind the window.
inline constexpr uint32_t SYSCON = 0x80000000;
inline constexpr uint32_t SYSCON_RESET_CNTL = 0x80000000;
inline constexpr field RST_REG{0, 1};              // set: held in reset
inline constexpr uint32_t SYSCON_CLOCK_CNTL_0 = 0x80000004;
inline constexpr field CK_DISABLE{0, 1};           // set: the SMC clock is stopped
inline constexpr field CKEN{24, 1};                // the SMC is active

// SMC memory of every Southern Islands chip.
inline constexpr uint32_t RAM_END = 0x20000;
inline constexpr uint32_t UCODE_START = 0x10000;   // where the legacy image and its header begin
inline constexpr uint32_t JUMP_ON_START = 0x0E004040;
inline constexpr uint32_t JUMP_ON_START_LIMIT = 5;

}  // namespace si_smc
