// The VCE block's registers (all above the directly mapped 64 KiB), the
// first generation's signature block and the words of VCE command streams.
#pragma once

#include "host/lib/reg.h"

namespace vce {

// ---- ECPU ----
inline constexpr reg32 STATUS{0x20004};
// Every field here is named after the register declared just above it, so it is meaningful only
// together with that register's value.
inline constexpr field STATUS_BUSY{0, 1};
inline constexpr field STATUS_FW_LOADED{1, 1};
inline constexpr reg32 VCPU_CNTL{0x20014};
inline constexpr field VCPU_CLK_EN{0, 1};
inline constexpr reg32 SOFT_RESET{0x20120};
inline constexpr field SOFT_RESET_ECPU{0, 1};
inline constexpr field SOFT_RESET_FME{2, 1};

// ---- rings ----
struct ring_regs {
    reg32 rptr, wptr, base_lo, base_hi, size;
};
// Initializers follow the member order rptr, wptr, base_lo, base_hi, size and not the address
// order: the base pair and the size sit below the two pointers. RING2 repeats the layout 0x14
// bytes lower, so rptr 0x2018C becomes 0x20178.
inline constexpr ring_regs RING1{{0x2018C}, {0x20190}, {0x20180}, {0x20184}, {0x20188}};
inline constexpr ring_regs RING2{{0x20178}, {0x2017C}, {0x2016C}, {0x20170}, {0x20174}};

// ---- cache windows (offsets and sizes in bytes) ----
inline constexpr reg32 VCPU_CACHE_OFFSET0{0x20024};
inline constexpr reg32 VCPU_CACHE_SIZE0{0x20028};
inline constexpr reg32 VCPU_CACHE_OFFSET1{0x2002C};
inline constexpr reg32 VCPU_CACHE_SIZE1{0x20030};
inline constexpr reg32 VCPU_CACHE_OFFSET2{0x20034};
inline constexpr reg32 VCPU_CACHE_SIZE2{0x20038};
// Keeps the low 31 bits and drops bit 31, so 0x80001000 becomes 0x1000.
inline constexpr uint32_t WINDOW_OFFSET_MASK = 0x7FFFFFFF;
inline constexpr reg32 SYS_INT_EN{0x21300};
inline constexpr field SYS_INT_TRAP_EN{3, 1};
// The shift fits a 40-bit address into one 32-bit register but loses its low 8 bits, so only a
// base on a 256-byte boundary is kept exactly: 0x1234567800 becomes 0x12345678.
inline constexpr reg32 LMI_VCPU_CACHE_40BIT_BAR{0x2145C};   // second generation: address >> 8

// ---- clock gating and memory interface, first generation ----
inline constexpr reg32 CLOCK_GATING_A{0x202F8};
inline constexpr field CGC_DYN_CLOCK_MODE{16, 1};
inline constexpr reg32 CLOCK_GATING_B{0x202FC};
inline constexpr reg32 UENC_CLOCK_GATING{0x205BC};
inline constexpr reg32 UENC_REG_CLOCK_GATING{0x205C0};
inline constexpr reg32 SI_LMI_CTRL2{0x20E20};
inline constexpr reg32 SI_LMI_CTRL{0x20E98};
inline constexpr reg32 SI_LMI_VM_CTRL{0x20EF4};
inline constexpr reg32 SI_LMI_SWAP_CNTL{0x20EB4};
inline constexpr reg32 SI_LMI_SWAP_CNTL1{0x20EB8};
inline constexpr reg32 SI_LMI_CACHE_CTRL{0x20EA0};
inline constexpr reg32 SI_LMI_VCPU_CACHE_CTRL{0x20E74};
inline constexpr reg32 SI_LMI_FW_START_KEYSEL{0x20E18};
inline constexpr reg32 SI_LMI_FW_STATUS{0x20E10};
inline constexpr field FW_STATUS_BUSY{0, 1};
inline constexpr field FW_STATUS_PASS{3, 1};
inline constexpr field FW_STATUS_DONE{11, 1};
inline constexpr reg32 SYS_ENCODER_HANDLES{0x200DC};
inline constexpr uint32_t LMI_CTRL_VALUE = 0x398000;

// ---- clock gating and memory interface, second generation ----
inline constexpr reg32 CIK_UENC_CLOCK_GATING{0x207BC};
inline constexpr reg32 CIK_UENC_REG_CLOCK_GATING{0x207C0};
inline constexpr reg32 CIK_UENC_DMA_DCLK_CTRL{0x207A0};
// From here to the end of the group each register lies 0x600 above its SI_ counterpart: 0x20E98
// becomes 0x21498.
inline constexpr reg32 CIK_LMI_CTRL{0x21498};
inline constexpr reg32 CIK_LMI_VM_CTRL{0x214F4};
inline constexpr reg32 CIK_LMI_SWAP_CNTL{0x214B4};
inline constexpr reg32 CIK_LMI_SWAP_CNTL1{0x214B8};
inline constexpr reg32 CIK_LMI_CACHE_CTRL{0x214A0};
inline constexpr reg32 CIK_LMI_VCPU_CACHE_CTRL{0x21474};

// ---- the first generation's signature block, at the image's start ----
inline constexpr uint32_t SIG_LENGTH = 4;
inline constexpr uint32_t SIG_COUNT = 8;
inline constexpr uint32_t SIG_ENTRIES = 12;
// An entry's size follows from its parts: two 4-byte words, then a nonce and a signature of 16
// bytes each, 4 + 4 + 16 + 16 = 40.
inline constexpr uint32_t SIG_ENTRY_BYTES = 40;
inline constexpr uint32_t SIG_MAX_ENTRIES = 8;
inline constexpr uint32_t SIG_ENTRY_CHIP_ID = 0;
inline constexpr uint32_t SIG_ENTRY_KEYSELECT = 4;
inline constexpr uint32_t SIG_ENTRY_NONCE = 8;
inline constexpr uint32_t SIG_ENTRY_SIGVAL = 24;
inline constexpr uint32_t SIG_BLOCK_BYTES = 16;
// The body starts right behind a full table whatever the count says: 12 + 8 * 40 = 332.
inline constexpr uint32_t SIG_BODY = 332;
// Where the placement puts them in the VCPU buffer.
inline constexpr uint32_t FW_NONCE_AT = 192;
inline constexpr uint32_t FW_LENGTH_AT = 208;
inline constexpr uint32_t FW_ZERO_AT = 212;
inline constexpr uint32_t FW_ZERO_BYTES = 44;
inline constexpr uint32_t FW_BODY_AT = 256;
inline constexpr uint32_t FW_LENGTH_SLACK = 64;

// ---- ring commands ----
inline constexpr uint32_t CMD_NO_OP = 0;
inline constexpr uint32_t CMD_END = 1;
inline constexpr uint32_t CMD_IB = 2;
inline constexpr uint32_t CMD_FENCE = 3;
inline constexpr uint32_t CMD_TRAP = 4;
inline constexpr uint32_t CMD_SEMAPHORE = 6;
inline constexpr uint32_t SEMAPHORE_ADDR_MASK = 0xFFFFF;
// Wait and signal differ only in bit 0.
inline constexpr uint32_t SEMAPHORE_WAIT = 0x01003001;
inline constexpr uint32_t SEMAPHORE_SIGNAL = 0x01003000;

// ---- IB commands: length in bytes, code, operands ----
inline constexpr uint32_t IB_SESSION = 0x00000001;
inline constexpr uint32_t IB_TASK_INFO = 0x00000002;
inline constexpr uint32_t IB_CREATE = 0x01000001;
inline constexpr uint32_t IB_DESTROY = 0x02000001;
inline constexpr uint32_t IB_ENCODE = 0x03000001;
inline constexpr uint32_t IB_CONFIG_RATE_CONTROL = 0x04000001;
inline constexpr uint32_t IB_CONFIG_MOTION_ESTIMATION = 0x04000002;
inline constexpr uint32_t IB_CONFIG_RDO = 0x04000005;
inline constexpr uint32_t IB_CONFIG_VUI = 0x04000007;
inline constexpr uint32_t IB_CONFIG_08 = 0x04000008;
inline constexpr uint32_t IB_CONFIG_09 = 0x04000009;
inline constexpr uint32_t IB_CONTEXT_BUFFER = 0x05000001;
inline constexpr uint32_t IB_BITSTREAM_BUFFER = 0x05000004;
inline constexpr uint32_t IB_FEEDBACK_BUFFER = 0x05000005;
// The length word and the code word alone make 8 bytes, so a command without operands has this
// length and a smaller one cannot be well formed.
inline constexpr uint32_t IB_MIN_COMMAND_BYTES = 8;
inline constexpr uint32_t FEEDBACK_BYTES = 4096;

// ---- interrupt source: data 0 ring 6, 1 ring 7 ----
inline constexpr uint32_t IH_SRC_VCE = 167;

}  // namespace vce
