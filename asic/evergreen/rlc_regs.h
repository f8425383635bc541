// The RLC of the Evergreen and Northern Islands chips: where its save/restore
// and clear-state buffers are given, its microcode port and the load-balancing
// registers of ARUBA. Shared by the driver and the GPU model.
#pragma once

#include "host/lib/reg.h"

namespace eg_rlc {

inline constexpr reg32 RLC_CNTL{0x3F00};
inline constexpr field RLC_ENABLE{0, 1};
// The integrated chips also run the save/restore and clear-state machines.
inline constexpr uint32_t RLC_CNTL_IGP = 0x181;
inline constexpr reg32 RLC_HB_CNTL{0x3F0C};
inline constexpr reg32 RLC_SAVE_AND_RESTORE_BASE{0x3F10};    // GPU address >> 8
inline constexpr reg32 RLC_HB_WPTR_LSB_ADDR{0x3F14};
inline constexpr reg32 RLC_HB_WPTR_MSB_ADDR{0x3F18};
inline constexpr reg32 RLC_HB_WPTR{0x3F1C};
inline constexpr reg32 RLC_CLEAR_STATE_RESTORE_BASE{0x3F20}; // GPU address >> 8
inline constexpr uint32_t RLC_BASE_SHIFT = 8;
inline constexpr reg32 RLC_MC_CNTL{0x3F44};
inline constexpr reg32 RLC_UCODE_CNTL{0x3F48};
// ARUBA's load balancing over the active SIMDs.
inline constexpr reg32 TN_RLC_LB_INIT_SIMD_MASK{0x3FE4};
inline constexpr reg32 TN_RLC_LB_ALWAYS_ACTIVE_SIMD_MASK{0x3FE8};
inline constexpr reg32 TN_RLC_LB_PARAMS{0x3FEC};
inline constexpr uint32_t TN_RLC_LB_PARAMS_VALUE = 0x00601004;
inline constexpr uint32_t TN_RLC_LB_HB_WPTR_LSB = 0x2000;

// Microcode sizes in dwords.
inline constexpr uint32_t EVERGREEN_RLC_UCODE_DWORDS = 768;   // CEDAR to CAICOS
inline constexpr uint32_t CAYMAN_RLC_UCODE_DWORDS = 1024;
inline constexpr uint32_t ARUBA_RLC_UCODE_DWORDS = 1536;

// The clear-state buffer of the integrated chips: a header of the data
// area's high address, a triple per extent (low address of its values, first
// register's byte offset, a count word) and an end marker, then the values.
inline constexpr uint32_t CS_EXTENT_COUNT_FLAG = 0x08000000;  // | register count x 4
inline constexpr uint32_t CS_HEADER_END = 1;
// SI's header: the data's address and size, the data at byte 256.
inline constexpr uint32_t SI_CSB_DATA_DWORD = 64;

}  // namespace eg_rlc
