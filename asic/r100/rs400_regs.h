// The registers of the RS400 group's northbridge memory controller (families
// 16 and 17, through NB_MC_INDEX/NB_MC_DATA) and of its GART, the IGP GART,
// which the RS690 group (families 19 and 20) keeps behind its own pair; and
// the IGP GART's page-table entry.
#pragma once

#include "host/lib/reg.h"

namespace rs400 {

// ---- aperture registers ----
inline constexpr reg32 MC_STATUS{0x0150};
inline constexpr field MC_STATUS_IDLE{2, 1};
inline constexpr reg32 NB_TOM{0x015C};
inline constexpr reg32 AGP_BASE_2{0x0164};
inline constexpr reg32 AGP_BASE{0x0170};
inline constexpr reg32 MC_AGP_LOCATION{0x014C};
inline constexpr reg32 BUS_CNTL{0x0030};
inline constexpr field BUS_MASTER_DIS{6, 1};
inline constexpr field RS690_BUS_MASTER_DIS{14, 1};

// ---- memory-controller registers (MC space) ----
inline constexpr uint32_t NB_MC_MISC_CNTL = 0x18;
inline constexpr uint32_t GART_INDEX_REG_EN = 0x1000;
inline constexpr uint32_t RS690_GART_INDEX_REG_EN = 0x5000;   // with the second index
inline constexpr uint32_t GART_FEATURE_ID = 0x2B;
inline constexpr uint32_t GART_FEATURES = 0x42040000;   // one-level table, its cache on
inline constexpr uint32_t GART_BASE = 0x2C;
inline constexpr uint32_t GART_BASE_MASK = 0xFFFFF000;
inline constexpr uint32_t GART_CACHE_CNTL = 0x2E;
inline constexpr field GART_CACHE_INVALIDATE{0, 1};   // clears itself once the cache is empty
inline constexpr uint32_t AGP_ADDRESS_SPACE_SIZE = 0x38;
inline constexpr field GART_EN{0, 1};
inline constexpr field GART_SIZE_STEP{1, 3};   // 32 MiB << step
inline constexpr uint32_t AGP_MODE_CNTL = 0x39;
inline constexpr uint32_t AGP_MODE_GART = 0x1400000;   // AGP mode off, GART requests to the bus
inline constexpr uint32_t AIC_CTRL_SCRATCH = 0x3A;
inline constexpr field DIS_OUT_OF_PCI_GART_ACCESS{1, 1};
// The RS690 group's AGP window lives in the MC space.
inline constexpr uint32_t RS690_MC_AGP_LOCATION = 0x101;
inline constexpr uint32_t RS690_MC_AGP_BASE = 0x102;
inline constexpr uint32_t RS690_MC_AGP_BASE_2 = 0x103;

inline constexpr uint32_t GART_MIN_MIB = 32;
inline constexpr uint32_t GART_MAX_STEP = 6;   // 2 GiB

// ---- the IGP GART entry (32 bits, in system RAM) ----
inline constexpr field ENTRY_ADDR_LO{12, 20};   // bus address bits 31-12
inline constexpr field ENTRY_ADDR_HI{4, 8};     // bus address bits 39-32
inline constexpr field ENTRY_READ{3, 1};
inline constexpr field ENTRY_WRITE{2, 1};
inline constexpr field ENTRY_UNSNOOPED{0, 1};

}  // namespace rs400
