// The UVD block's registers, the UPLL control bits its clock code shares, and
// the words of its command streams.
#pragma once

#include "host/lib/reg.h"

namespace uvd {

// ---- VCPU commands: address, then the command register ----
inline constexpr reg32 GPCOM_VCPU_CMD{0xEF0C};
inline constexpr reg32 GPCOM_VCPU_DATA0{0xEF10};
inline constexpr reg32 GPCOM_VCPU_DATA1{0xEF14};
inline constexpr reg32 ENGINE_CNTL{0xEF18};
inline constexpr field VCPU_CMD{1, 31};          // the command sits above bit 0
inline constexpr uint32_t CMD_MSG = 0;           // from an IB: the message; from the ring: the fence
inline constexpr uint32_t CMD_DPB = 1;
inline constexpr uint32_t CMD_TARGET = 2;        // from the ring: the trap
inline constexpr uint32_t CMD_FEEDBACK = 3;
inline constexpr uint32_t CMD_IT_SCALING = 0x100;

// ---- semaphores ----
inline constexpr reg32 SEMA_ADDR_LOW{0xEF00};
inline constexpr reg32 SEMA_ADDR_HIGH{0xEF04};
inline constexpr reg32 SEMA_CMD{0xEF08};
inline constexpr field SEMA_ADDR{0, 20};         // address >> 3 low, address >> 23 high
inline constexpr uint32_t SEMA_WAIT = 1;
inline constexpr uint32_t SEMA_SIGNAL = 0;
inline constexpr uint32_t SEMA_CAYMAN_MODE = 0x80;
inline constexpr reg32 SEMA_CNTL{0xF400};
inline constexpr uint32_t SEMA_ENABLE = 3;
inline constexpr reg32 SEMA_TIMEOUT_STATUS{0xF6C0};
inline constexpr uint32_t SEMA_TIMEOUT_CLEAR = 0x8;
inline constexpr reg32 SEMA_WAIT_FAULT_TIMEOUT_CNTL{0xF6C4};
inline constexpr reg32 SEMA_WAIT_INCOMPLETE_TIMEOUT_CNTL{0xF6C8};
inline constexpr reg32 SEMA_SIGNAL_INCOMPLETE_TIMEOUT_CNTL{0xF6CC};
inline constexpr uint32_t SEMA_TIMEOUT_MAX = 0xFFFFF;

// ---- cache windows (first and later generations) ----
struct cache_windows {
    reg32 offset0, size0, offset1, size1, offset2, size2;
};
inline constexpr cache_windows RV6XX_WINDOWS{{0xF608}, {0xF60C}, {0xF610}, {0xF614}, {0xF618}, {0xF61C}};
inline constexpr cache_windows RV770_WINDOWS{{0xF4D8}, {0xF4DC}, {0xF4E0}, {0xF4E4}, {0xF4E8}, {0xF4EC}};
inline constexpr cache_windows CIK_WINDOWS = RV6XX_WINDOWS;
inline constexpr uint32_t STACK_SIZE = 0x20000;   // 8-byte units, as the windows count
inline constexpr uint32_t HEAP_SIZE = 0x20000;
inline constexpr uint32_t RV6XX_FW_WINDOW_SKIP = 16;   // 8-byte units
inline constexpr reg32 RV6XX_FW_START{0xF51C};     // the image's first word
inline constexpr reg32 CHIP_ID{0xF4D4};
// Address bits 28-31 of the windows, repeated in bits 12-15.
inline constexpr reg32 LMI_ADDR_EXT{0xF594};
inline constexpr field LMI_ADDR_EXT_LOW{0, 4};
inline constexpr field LMI_ADDR_EXT_HIGH{12, 4};
// Address bits 32-39, with a selector saying which address they extend.
inline constexpr reg32 LMI_EXT40_ADDR{0xF498};
inline constexpr field EXT40_ADDR{0, 8};
inline constexpr field EXT40_SELECT{16, 8};
inline constexpr field EXT40_WRITE{31, 1};
inline constexpr uint32_t EXT40_SELECT_RING = 0x07;
inline constexpr uint32_t EXT40_SELECT_VCPU = 0x09;

// ---- VCPU start and stop ----
inline constexpr reg32 CGC_GATE{0xF4A8};
inline constexpr reg32 LMI_CTRL2{0xF4F4};
inline constexpr field LMI_CTRL2_STALL_ARB{8, 1};
inline constexpr reg32 MASTINT_EN{0xF500};
inline constexpr field MASTINT_VCPU_EN{1, 1};
inline constexpr field MASTINT_SYS_EN{2, 1};
inline constexpr field MASTINT_EN_BIT{0, 1};
inline constexpr reg32 RB_ARB_CTRL{0xF480};
inline constexpr field RB_ARB_STALL{3, 1};
inline constexpr reg32 SOFT_RESET{0xF680};
inline constexpr field SOFT_RESET_VCPU{3, 1};
inline constexpr uint32_t SOFT_RESET_ALL_UNITS = 0x20EF;
inline constexpr reg32 VCPU_CNTL{0xF660};
inline constexpr field VCPU_CLK_EN{9, 1};
inline constexpr field VCPU_DBG_EN{4, 1};
inline constexpr reg32 STATUS{0xF6BC};
inline constexpr field STATUS_VCPU_RUNNING{1, 1};
// The block's soft reset in the system register block's reset control.
inline constexpr reg32 SRBM_SOFT_RESET{0x0E60};
inline constexpr field SOFT_RESET_UVD{18, 1};
// Memory-interface set-up of the start sequence.
inline constexpr reg32 LMI_CTRL{0xF598};
inline constexpr uint32_t LMI_CTRL_VALUE = 0x302340;
inline constexpr reg32 LMI_SWAP_CNTL{0xF5B4};
inline constexpr reg32 MP_SWAP_CNTL{0xF5BC};
inline constexpr reg32 MPC_SET_MUXA0{0xF5E4};
inline constexpr reg32 MPC_SET_MUXA1{0xF5E8};
inline constexpr reg32 MPC_SET_MUXB0{0xF5EC};
inline constexpr reg32 MPC_SET_MUXB1{0xF5F0};
inline constexpr reg32 MPC_SET_ALU{0xF5F8};
inline constexpr reg32 MPC_SET_MUX{0xF5F4};
inline constexpr uint32_t MPC_MUXA_VALUE = 0x40C2040;
inline constexpr uint32_t MPC_MUX_VALUE = 0x88;
// What the oldest families write to start their memory interface.
inline constexpr reg32 RV6XX_BIF_CNTL{0x2000};
inline constexpr reg32 RV6XX_BIF_CNTL2{0x2348};

// ---- ring buffer controller ----
inline constexpr reg32 RBC_IB_BASE{0xF684};
inline constexpr reg32 RBC_IB_SIZE{0xF688};
inline constexpr reg32 RBC_RB_BASE{0xF68C};
inline constexpr reg32 RBC_RB_RPTR{0xF690};
inline constexpr reg32 RBC_RB_WPTR{0xF694};
inline constexpr reg32 RBC_RB_WPTR_CNTL{0xF698};
inline constexpr reg32 RBC_RB_CNTL{0xF6A4};
inline constexpr field RB_BUFSZ{0, 5};            // log2 of the ring's bytes
inline constexpr field RB_BLKSZ{8, 5};
inline constexpr field RB_NO_FETCH{16, 1};
inline constexpr uint32_t RB_CNTL_IDLE = 0x11010101;
inline constexpr uint32_t RB_CNTL_SIZE_MASK = 0x11F1F;
inline constexpr uint32_t RB_CNTL_BLKSZ_ONE = 0x100;
inline constexpr reg32 CONTEXT_ID{0xF6F4};        // a scratch register the ring writes

// ---- ring words ----
// A type 0 header writing one register.
inline constexpr uint32_t packet0(reg32 reg) { return reg.offset >> 2; }
inline constexpr uint32_t FILLER = 0x80000000u;    // type 2
inline constexpr uint32_t RING_TEST_START = 0xCAFEDEAD;
inline constexpr uint32_t RING_TEST_DONE = 0xDEADBEEF;

// ---- messages ----
inline constexpr uint32_t MSG_SIZE = 0xDE4;
inline constexpr uint32_t MSG_CREATE = 0;
inline constexpr uint32_t MSG_DECODE = 1;
inline constexpr uint32_t MSG_DESTROY = 2;
inline constexpr uint32_t MSG_WORD_SIZE = 0;
inline constexpr uint32_t MSG_WORD_TYPE = 1;
inline constexpr uint32_t MSG_WORD_HANDLE = 2;
inline constexpr uint32_t MSG_WORD_STREAM = 4;
inline constexpr uint32_t CREATE_WORD_WIDTH = 7;
inline constexpr uint32_t CREATE_WORD_HEIGHT = 8;
inline constexpr uint32_t DECODE_WORD_WIDTH = 6;
inline constexpr uint32_t DECODE_WORD_HEIGHT = 7;
inline constexpr uint32_t DECODE_WORD_DPB_SIZE = 9;
inline constexpr uint32_t DECODE_WORD_PITCH = 28;
inline constexpr uint32_t DECODE_WORDS = 29;
inline constexpr uint32_t CODEC_H264 = 0;
inline constexpr uint32_t CODEC_VC1 = 1;
inline constexpr uint32_t CODEC_MPEG2 = 3;
inline constexpr uint32_t CODEC_MPEG4 = 4;

// ---- interrupt source ----
inline constexpr uint32_t IH_SRC_UVD = 124;

}  // namespace uvd

// The UPLL control registers the families' clock code drives through the
// control-request handshake: the request bit and its two acknowledges.
namespace upll {
inline constexpr reg32 R600_CG_UPLL_FUNC_CNTL{0x7E0};
inline constexpr reg32 R600_CG_UPLL_FUNC_CNTL_2{0x7E4};
inline constexpr reg32 RV770_CG_UPLL_FUNC_CNTL{0x718};
inline constexpr reg32 SI_CG_UPLL_FUNC_CNTL{0x634};
inline constexpr field UPLL_RESET{0, 1};
inline constexpr field UPLL_SLEEP{1, 1};
inline constexpr field UPLL_BYPASS_EN{2, 1};
inline constexpr field UPLL_CTLREQ{3, 1};
inline constexpr field UPLL_CTLACK{30, 1};
inline constexpr field UPLL_CTLACK2{31, 1};
}  // namespace upll
