// Registers of the RV7xx chips (families 35 to 38) where they differ from or
// add to the R600 group's map, shared by the driver and the GPU model. The CP,
// interrupt ring, RLC and DMA engine keep their R600 offsets (asic/r600/regs.h,
// asic/r600/dma_regs.h).
#pragma once

#include "host/lib/reg.h"

namespace rv770 {

// ---- memory controller ----
inline constexpr reg32 MC_SHARED_CHMAP{0x2004};
// A field is given as its lowest bit and its width, so this one covers bits 12 and 13.
inline constexpr field NOOFCHAN{12, 2};                 // 1, 2, 4 or 8 channels
inline constexpr reg32 MC_ARB_RAMCFG{0x2760};
// rv770_gpu_init tests this only for zero: any other code selects 8 banks, and RV770 itself gets 8
// whatever the code is.
inline constexpr field RAMCFG_NOOFBANK{0, 2};
// Three bits can hold 0 to 7, but the tiling word has room for two, so rv770_gpu_init caps the
// code at 3.
inline constexpr field RAMCFG_NOOFROWS{3, 3};
inline constexpr field RAMCFG_CHANSIZE{8, 1};           // 64-bit channels
// Copied unchanged to bit 6 of the tiling word.
inline constexpr field RAMCFG_BURSTLENGTH{9, 1};
inline constexpr field RAMCFG_CHANSIZE_OVERRIDE{11, 1}; // 16-bit channels
inline constexpr reg32 CONFIG_MEMSIZE{0x5428};          // bytes
inline constexpr reg32 MC_VM_FB_LOCATION{0x2024};       // 16 MiB units
inline constexpr field FB_LOCATION_START{0, 16};
inline constexpr field FB_LOCATION_TOP{16, 16};
// Turns the 16 MiB units into a byte address. Widen the field to 64 bits before shifting, as
// r700_vram_gtt_location does: a start of 0x100 becomes 0x100000000, which no longer fits 32 bits.
inline constexpr uint32_t FB_LOCATION_SHIFT = 24;
inline constexpr reg32 MC_VM_AGP_TOP{0x2028};
inline constexpr reg32 MC_VM_AGP_BOT{0x202C};
inline constexpr reg32 MC_VM_AGP_BASE{0x2030};
inline constexpr reg32 MC_VM_SYSTEM_APERTURE_LOW_ADDR{0x2034};
inline constexpr reg32 MC_VM_SYSTEM_APERTURE_HIGH_ADDR{0x2038};
inline constexpr reg32 MC_VM_SYSTEM_APERTURE_DEFAULT_ADDR{0x203C};

// ---- host data path ----
inline constexpr reg32 HDP_HOST_PATH_CNTL{0x2C00};
inline constexpr reg32 HDP_NONSURFACE_BASE{0x2C04};
inline constexpr reg32 HDP_NONSURFACE_INFO{0x2C08};
inline constexpr reg32 HDP_NONSURFACE_SIZE{0x2C0C};
inline constexpr reg32 HDP_DEBUG1{0x2F34};              // a write flushes the path
inline constexpr reg32 VGA_HDP_CONTROL{0x0328};
inline constexpr uint32_t VGA_MEMORY_DISABLE = 0x10;

// ---- VM: L2, L1 TLBs, contexts ----
inline constexpr reg32 VM_L2_CNTL{0x1400};
inline constexpr reg32 VM_L2_CNTL2{0x1404};
inline constexpr reg32 VM_L2_CNTL3{0x1408};
inline constexpr reg32 VM_CONTEXT0_CNTL{0x1410};        // contexts 1-6 follow, step 4
// Includes context 0, so the last control register is at 0x1410 + 4 * 6 = 0x1428.
inline constexpr uint32_t VM_CONTEXT_COUNT = 7;
inline constexpr field VM_CONTEXT_ENABLE{0, 1};
inline constexpr reg32 VM_CONTEXT0_PROTECTION_FAULT_DEFAULT_ADDR{0x1518};
inline constexpr reg32 VM_CONTEXT0_PAGE_TABLE_BASE_ADDR{0x153C};
inline constexpr reg32 VM_CONTEXT0_PAGE_TABLE_START_ADDR{0x155C};
inline constexpr reg32 VM_CONTEXT0_PAGE_TABLE_END_ADDR{0x157C};
inline constexpr reg32 MC_VM_MD_L1_TLB0_CNTL{0x2654};
inline constexpr reg32 MC_VM_MD_L1_TLB1_CNTL{0x2658};
inline constexpr reg32 MC_VM_MD_L1_TLB2_CNTL{0x265C};
// Does not follow the first three at a step of 4, so a loop over consecutive offsets would miss
// it. The MB group below has no such gap.
inline constexpr reg32 MC_VM_MD_L1_TLB3_CNTL{0x2698};   // RV740
inline constexpr reg32 MC_VM_MB_L1_TLB0_CNTL{0x2234};
inline constexpr reg32 MC_VM_MB_L1_TLB1_CNTL{0x2238};
inline constexpr reg32 MC_VM_MB_L1_TLB2_CNTL{0x223C};
inline constexpr reg32 MC_VM_MB_L1_TLB3_CNTL{0x2240};
inline constexpr uint32_t VM_L2_CNTL_ENABLED = 0x1C203;
// Differs from the enabled value in bits 0 and 9 only; the other bits are the same in both states.
inline constexpr uint32_t VM_L2_CNTL_DISABLED = 0x1C002;
inline constexpr uint32_t VM_L2_CNTL3_VALUE = 0x80;
inline constexpr uint32_t L1_TLB_ENABLED = 0x16801B;
// The enabled value without bits 0, 1, 3 and 4. Keep the common part, 0x168000, equal in both when
// changing either.
inline constexpr uint32_t L1_TLB_DISABLED = 0x168000;
// Bit 0 is VM_CONTEXT_ENABLE; bit 4 is set along with it.
inline constexpr uint32_t VM_CONTEXT0_CNTL_ENABLED = 0x11;

// ---- graphics engine ----
inline constexpr reg32 GRBM_CNTL{0x8000};
inline constexpr reg32 CC_GC_SHADER_PIPE_CONFIG{0x8950};
// A set bit means the pipe is off, so a value of 0 stands for all eight working.
inline constexpr field INACTIVE_QD_PIPES{8, 8};
// Has the same sense as the pipe bits. It fills the upper half, so shifting the register right by
// 16 gives the same value as reading the field.
inline constexpr field INACTIVE_SIMDS{16, 16};
inline constexpr reg32 CC_RB_BACKEND_DISABLE{0x98F4};
// Reading the field moves backend 0 to bit 0, which lets the result be compared directly with a
// mask such as 0xF for four backends.
inline constexpr field BACKEND_DISABLE{16, 8};
// Takes the full tiling word with the backend map in its upper half, while the block copies below
// are given the lower 16 bits.
inline constexpr reg32 GB_TILING_CONFIG{0x98F0};
inline constexpr reg32 DCP_TILING_CONFIG{0x6CA0};
inline constexpr reg32 HDP_TILING_CONFIG{0x2F3C};
inline constexpr reg32 DMA_TILING_CONFIG{0x3EC8};
// This and the next two are written by rv770_gpu_init for RV730 only.
inline constexpr reg32 UVD_UDEC_TILING_CONFIG{0xEF40};
inline constexpr reg32 UVD_UDEC_DB_TILING_CONFIG{0xEF44};
inline constexpr reg32 UVD_UDEC_DBW_TILING_CONFIG{0xEF48};
inline constexpr reg32 UVD_TILING_CONFIG{0xD0B8};
inline constexpr reg32 SPI_CONFIG_CNTL_1{0x9100};
inline constexpr reg32 CP_ME_CNTL{0x86D8};
inline constexpr reg32 SCRATCH_UMSK{0x8540};
// Bits 26 and 28 together. r700_cp_stop writes this as the whole register, so all other bits
// become zero.
inline constexpr uint32_t CP_ME_AND_PFP_HALT = 0x14000000;
inline constexpr reg32 CP_QUEUE_THRESHOLDS{0x8760};
inline constexpr reg32 CP_RB_CNTL{0xC104};
inline constexpr reg32 GRBM_SOFT_RESET{0x8020};
inline constexpr reg32 CP_PFP_UCODE_ADDR{0xC150};
inline constexpr reg32 CP_PFP_UCODE_DATA{0xC154};
inline constexpr reg32 CP_ME_RAM_RADDR{0xC158};
inline constexpr reg32 CP_ME_RAM_WADDR{0xC15C};
inline constexpr reg32 CP_ME_RAM_DATA{0xC160};
// Counted in 32-bit words: 848 is 3392 bytes, and the 1360 below is 5440 bytes.
inline constexpr uint32_t PFP_UCODE_DWORDS = 848;
inline constexpr uint32_t ME_UCODE_DWORDS = 1360;

// ---- clocks, sensors ----
inline constexpr reg32 CG_SPLL_FUNC_CNTL_2{0x0604};
inline constexpr field SCLK_MUX_SEL{0, 9};
// A ready mask for bit 26, well above the selector field, so it can be combined with a selector
// value without overlap.
inline constexpr uint32_t SCLK_MUX_UPDATE = 0x04000000;
inline constexpr reg32 CG_SPLL_STATUS{0x060C};
inline constexpr field SPLL_CHG_STATUS{1, 1};
inline constexpr reg32 MPLL_CNTL_MODE{0x061C};
inline constexpr field MPLL_MCLK_SEL{11, 1};
// The same selector at another position: bit 25 here against bit 11 above. Choose by chip, since
// the wrong one tests an unrelated bit.
inline constexpr field RV730_MPLL_MCLK_SEL{25, 1};
inline constexpr reg32 CG_CLKPIN_CNTL{0x0660};
inline constexpr field XTALIN_DIVIDE{9, 1};
inline constexpr field MUX_TCLK_TO_XCLK{8, 1};
inline constexpr reg32 CG_UPLL_FUNC_CNTL{0x0718};
inline constexpr field UPLL_RESET{0, 1};
inline constexpr field UPLL_SLEEP{1, 1};
inline constexpr field UPLL_BYPASS_EN{2, 1};
inline constexpr field UPLL_REF_DIV{16, 6};
inline constexpr reg32 CG_UPLL_FUNC_CNTL_2{0x071C};
// This and the next three fields are four bits each and fill bits 0 to 15, so no length may exceed
// 15.
inline constexpr field UPLL_SW_HILEN{0, 4};
inline constexpr field UPLL_SW_LOLEN{4, 4};
inline constexpr field UPLL_SW_HILEN2{8, 4};
inline constexpr field UPLL_SW_LOLEN2{12, 4};
inline constexpr field UPLL_CLK_SEL{20, 10};
inline constexpr reg32 CG_UPLL_FUNC_CNTL_3{0x0720};
inline constexpr field UPLL_FB_DIV{0, 25};
inline constexpr field UPLL_FB_DIV_EN{0, 1};
inline constexpr reg32 CG_THERMAL_INT{0x0734};
inline constexpr reg32 CG_MULT_THERMAL_STATUS{0x0740};
// The bit numbers count within the field, so the sign is bit 24 of the register and saturation bit
// 25. A field value of 100 means 50 degrees.
inline constexpr field ASIC_T{16, 10};                  // half degrees; bit 9 saturated, bit 8 sign

}  // namespace rv770
