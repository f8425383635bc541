// The SMC of the Sea Islands chips as the host reaches it, on BONAIRE and
// HAWAII as on the integrated chips (KAVERI, KABINI, MULLINS): the window
// into its 256 KiB of SRAM (0x200/0x204, big-endian words; an index from the
// SRAM end on reaches its registers through the same pair), the window's
// auto-increment, and the mailbox: message, response and argument (which
// also carries a queried value back). Then the SMC registers behind the
// window and the SRAM layout each kind of chip has.
#pragma once

#include "host/lib/reg.h"

namespace cik_smc {

inline constexpr index_data WINDOW{reg32{0x200}, reg32{0x204}};
inline constexpr reg32 ACCESS_CNTL{0x240};
inline constexpr field AUTO_INCREMENT{0, 1};       // the index moves on by 4 after each data access
inline constexpr reg32 MESSAGE{0x250};
inline constexpr field MESSAGE_ID{0, 16};
inline constexpr reg32 RESPONSE{0x254};            // 0 until the firmware answered
// The answer. The CI SMC's result is its low byte; the KV firmware's takes
// all 16 bits.
inline constexpr field RESPONSE_RESULT{0, 16};
inline constexpr reg32 MESSAGE_ARG{0x290};         // the argument in, a queried value out

// Answers in RESPONSE_RESULT. The CI SMC answers 1 or 0xFF; the KV
// firmware also 0xFE, for a message id it does not know.
inline constexpr uint32_t RESULT_NONE = 0x00;
inline constexpr uint32_t RESULT_OK = 0x01;
inline constexpr uint32_t RESULT_UNKNOWN = 0xFE;
inline constexpr uint32_t RESULT_FAILED = 0xFF;

// SRAM: every access lies below its end.
inline constexpr uint32_t SRAM_END = 0x40000;
// The firmware header: SRAM words holding the SRAM addresses of the
// firmware's tables. Both kinds have the soft-register block and the DPM
// table; the rest are the CI SMC's.
inline constexpr uint32_t HEADER_SOFT_REGISTERS = 0x20030;
inline constexpr uint32_t HEADER_DPM_TABLE = 0x20034;
inline constexpr uint32_t HEADER_FAN_TABLE = 0x20038;
inline constexpr uint32_t HEADER_MC_REGISTER_TABLE = 0x20044;
inline constexpr uint32_t HEADER_MC_ARB_DRAM_TIMING_TABLE = 0x20048;
inline constexpr uint32_t HEADER_PM_FUSE_TABLE = 0x2004C;

// ---- BONAIRE and HAWAII ----
// SMC registers, behind the window.
inline constexpr uint32_t RESET_CNTL = 0x80000000;
inline constexpr field RST_REG{0, 1};              // set: held in reset
inline constexpr uint32_t CLOCK_CNTL_0 = 0x80000004;
inline constexpr field CK_DISABLE{0, 1};           // set: the SMC clock is stopped
inline constexpr uint32_t MISC_CNTL = 0x80000010;  // written 1 before the microcode is loaded
inline constexpr uint32_t PROGRAM_COUNTER = 0x80000370;
inline constexpr uint32_t BOOT_STATUS = 0xC0000004;
inline constexpr field BOOT_SEQ_DONE{7, 1};        // the boot ROM has finished
// An SRAM word the started firmware raises once it runs.
inline constexpr uint32_t FIRMWARE_FLAGS = 0x3F800;
inline constexpr field INTERRUPTS_ENABLED{0, 1};

// Microcode in SRAM.
inline constexpr uint32_t UCODE_START = 0x20000;   // where the legacy image and its header begin
inline constexpr uint32_t UCODE_BYTES = 130540;
// The firmware runs once its program counter has left the boot code below.
inline constexpr uint32_t BOOT_CODE_END = 0x20100;
inline constexpr uint32_t JUMP_ON_START = 0xE0008040;
inline constexpr uint32_t JUMP_ON_START_LIMIT = 5;

// Where the firmware shows the levels it runs, behind the window.
inline constexpr uint32_t TARGET_AND_CURRENT_PROFILE_INDEX = 0xC0200014;
inline constexpr field CURR_SCLK_INDEX{16, 5};                    // the engine-clock level running
inline constexpr field CURR_MCLK_INDEX{8, 4};                     // the memory-clock level (CI)
inline constexpr uint32_t TARGET_AND_CURRENT_PROFILE_INDEX_1 = 0xC02000F0;
inline constexpr field CURR_PCIE_INDEX{24, 4};                    // the PCIe level (CI)

// ---- KAVERI, KABINI and MULLINS ----
// The SMC register the enabled-mask query's answer lands in, behind the window.
inline constexpr uint32_t SCLK_ENABLED_MASK = 0x80000068;         // filled by the mask query

}  // namespace cik_smc
