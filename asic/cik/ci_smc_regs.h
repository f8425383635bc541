// The SMC of BONAIRE and HAWAII as the host reaches it: the window into its
// 256 KiB of SRAM (0x200/0x204, big-endian words; an index from 0x80000000
// on reaches its registers), the window's auto-increment, and the message,
// response and argument registers. The same registers serve the SMC's
// reset, clock, program counter and boot status through the window.
#pragma once

#include "host/lib/reg.h"

namespace ci_smc {

inline constexpr index_data WINDOW{reg32{0x200}, reg32{0x204}};
inline constexpr reg32 ACCESS_CNTL{0x240};
inline constexpr field AUTO_INCREMENT{0, 1};       // the index moves on by 4 after each data access
inline constexpr reg32 MESSAGE{0x250};
inline constexpr field MESSAGE_ID{0, 16};
inline constexpr reg32 RESPONSE{0x254};            // 0 until the SMC answered
inline constexpr field RESPONSE_RESULT{0, 8};
inline constexpr reg32 MESSAGE_ARG{0x290};         // the argument in, a queried value out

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

// SMC memory of BONAIRE and HAWAII.
inline constexpr uint32_t RAM_END = 0x40000;
inline constexpr uint32_t UCODE_START = 0x20000;   // where the legacy image and its header begin
inline constexpr uint32_t UCODE_BYTES = 130540;
// The firmware runs once its program counter has left the boot code below.
inline constexpr uint32_t BOOT_CODE_END = 0x20100;
inline constexpr uint32_t JUMP_ON_START = 0xE0008040;
inline constexpr uint32_t JUMP_ON_START_LIMIT = 5;

}  // namespace ci_smc
