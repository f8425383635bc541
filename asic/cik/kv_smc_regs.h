// The SMC of the integrated Sea Islands chips (KAVERI, KABINI, MULLINS) as
// the host reaches it: the window into its SRAM (an index below the SRAM end
// selects a byte address; higher indices are its registers, reached through
// the same pair), the window's auto-increment, the mailbox (message id,
// answer, argument), the firmware header words that place its tables, and
// the SMC registers the mailbox's answers land in. SRAM holds big-endian
// words.
#pragma once

#include "host/lib/reg.h"

namespace kv_smc {

inline constexpr index_data WINDOW{reg32{0x200}, reg32{0x204}};
inline constexpr reg32 ACCESS_CNTL{0x240};
inline constexpr field AUTO_INCREMENT{0, 1};       // the index moves on by 4 after each data access
inline constexpr reg32 MESSAGE{0x250};
inline constexpr field MESSAGE_ID{0, 16};
inline constexpr reg32 RESPONSE{0x254};            // 0 until the firmware answered
inline constexpr field RESPONSE_RESULT{0, 16};
inline constexpr reg32 ARGUMENT{0x290};

// Answers in RESPONSE_RESULT.
inline constexpr uint32_t RESULT_NONE = 0x00;
inline constexpr uint32_t RESULT_OK = 0x01;
inline constexpr uint32_t RESULT_UNKNOWN = 0xFE;
inline constexpr uint32_t RESULT_FAILED = 0xFF;

// SRAM: every access lies below its end.
inline constexpr uint32_t SRAM_END = 0x40000;
// The firmware header: SRAM words holding the SRAM addresses of the
// soft-register block and of the DPM table.
inline constexpr uint32_t HEADER_SOFT_REGISTERS = 0x20030;
inline constexpr uint32_t HEADER_DPM_TABLE = 0x20034;

// SMC registers behind the window.
inline constexpr uint32_t SCLK_ENABLED_MASK = 0x80000068;         // filled by the mask query
inline constexpr uint32_t TARGET_AND_CURRENT_PROFILE_INDEX = 0xC0200014;
inline constexpr field CURR_SCLK_INDEX{16, 5};                    // the engine-clock level running

}  // namespace kv_smc
