// The registers CAYMAN and ARUBA add to, or use differently from, the
// Evergreen map (asic/evergreen/regs.h): the command processor's three rings,
// the eight VM contexts, and what the engine configuration writes.
#pragma once

#include "host/lib/reg.h"

namespace cayman {

// ---- command processor: one block per ring (0, 1, 2) ----
struct cp_ring_regs {
    uint32_t cntl, rptr_addr, rptr_addr_hi, base, rptr, wptr;
};
inline constexpr cp_ring_regs CP_RING[3] = {
    {0xC104, 0xC10C, 0xC110, 0xC100, 0x8700, 0xC114},
    {0xC184, 0xC188, 0xC18C, 0xC180, 0x86FC, 0xC190},
    {0xC198, 0xC19C, 0xC1A0, 0xC194, 0x86F8, 0xC1A4},
};
inline constexpr field RB_RPTR_WR_ENA{31, 1};
inline constexpr uint32_t RB_CNTL_BLOCK = 0x900;   // block size 2^9 x 8 bytes between read-pointer updates
inline constexpr reg32 CP_INT_CNTL{0xC124};          // of the ring 0xE44 selects
inline constexpr reg32 SRBM_GFX_CNTL{0x0E44};
inline constexpr field RINGID{0, 2};
inline constexpr reg32 CP_DEBUG{0xC1FC};
inline constexpr uint32_t CP_DEBUG_DEFAULT = 0x8000000;
inline constexpr uint32_t CP_UCODE_DWORDS = 2176;   // PFP and ME alike

// ---- VM contexts 0-7 (4 KiB page units) ----
inline constexpr uint32_t VM_CONTEXTS = 8;
inline constexpr uint32_t vm_context_base(uint32_t n) { return 0x153C + 4 * n; }
inline constexpr uint32_t vm_context_start(uint32_t n) { return 0x155C + 4 * n; }
inline constexpr uint32_t vm_context_end(uint32_t n) { return 0x157C + 4 * n; }
inline constexpr reg32 VM_CONTEXT0_CNTL{0x1410};
inline constexpr reg32 VM_CONTEXT1_CNTL{0x1414};
inline constexpr reg32 VM_CONTEXT0_CNTL2{0x1430};
inline constexpr reg32 VM_CONTEXT1_CNTL2{0x1434};
inline constexpr reg32 VM_CONTEXT0_PROTECTION_FAULT_DEFAULT_ADDR{0x1518};
inline constexpr reg32 VM_CONTEXT1_PROTECTION_FAULT_DEFAULT_ADDR{0x151C};
inline constexpr reg32 VM_INVALIDATE_REQUEST{0x1478};
inline constexpr reg32 VM_L2_CNTL{0x1400};
inline constexpr reg32 VM_L2_CNTL2{0x1404};
inline constexpr reg32 VM_L2_CNTL3{0x1408};
inline constexpr reg32 MC_VM_MX_L1_TLB_CNTL{0x2064};
inline constexpr reg32 MC_VM_FB_OFFSET{0x2068};      // ARUBA: VRAM base in system memory, 4 MiB units
inline constexpr uint32_t VM_CONTEXT_RANGE_REGS[3] = {0x15D4, 0x15D8, 0x15DC};
inline constexpr reg32 HDP_MEM_COHERENCY_FLUSH_CNTL{0x5480};

// ---- engine configuration ----
inline constexpr reg32 MC_ARB_RAMCFG{0x2760};
inline constexpr field NOOFBANK{0, 2};
inline constexpr field ROW_SIZE{28, 2};               // also in the address configuration
inline constexpr reg32 GB_ADDR_CONFIG{0x98F8};
inline constexpr field NUM_PIPES{0, 3};
inline constexpr field NUM_SHADER_ENGINES{12, 2};
inline constexpr reg32 CGTS_TCC_DISABLE{0x9148};
inline constexpr reg32 CGTS_SYS_TCC_DISABLE{0x3F90};
inline constexpr reg32 CGTS_USER_SYS_TCC_DISABLE{0x3F94};
inline constexpr reg32 CGTS_USER_TCC_DISABLE{0x914C};
inline constexpr reg32 TCP_CHAN_STEER_LO{0x9150};   // written repeatedly to settle the TC steering
inline constexpr reg32 TN_CG_IND_ADDR{0x8F8};
inline constexpr reg32 TN_CG_IND_DATA{0x8FC};

}  // namespace cayman
