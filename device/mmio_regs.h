// Registers the device core itself touches on every family: the index/data
// pairs of the indirect spaces, the scratch registers, the surface control and
// the registers that tell whether the system firmware has posted the card.
#pragma once

#include "host/lib/reg.h"

namespace vazodu_regs {

// ---- the slow path beyond the mapped aperture ----
inline constexpr reg32 MM_INDEX{0x0000};
inline constexpr reg32 MM_DATA{0x0004};
inline constexpr index_data MM{MM_INDEX, MM_DATA};

// ---- PLL registers (families 0 to 26) ----
inline constexpr reg32 CLOCK_CNTL_INDEX{0x0008};   // written as one byte
inline constexpr reg32 CLOCK_CNTL_DATA{0x000C};
inline constexpr index_data PLL{CLOCK_CNTL_INDEX, CLOCK_CNTL_DATA};
inline constexpr field PLL_ADDR{0, 6};
inline constexpr uint32_t PLL_WR_EN = 0x80;
inline constexpr reg32 CRTC_GEN_CNTL{0x0050};      // also read by the PLL dummy-read erratum

// ---- memory-controller index/data pairs ----
inline constexpr reg32 R420_MC_IND_INDEX{0x01F8};
inline constexpr reg32 R420_MC_IND_DATA{0x01FC};
inline constexpr index_data R420_MC{R420_MC_IND_INDEX, R420_MC_IND_DATA};
inline constexpr field R420_MC_IND_ADDR{0, 7};
inline constexpr uint32_t R420_MC_IND_WR_EN = 0x100;

inline constexpr reg32 RS400_NB_MC_INDEX{0x0168};
inline constexpr reg32 RS400_NB_MC_DATA{0x016C};
inline constexpr index_data RS400_MC{RS400_NB_MC_INDEX, RS400_NB_MC_DATA};
inline constexpr field RS400_NB_MC_ADDR{0, 8};
inline constexpr uint32_t RS400_NB_MC_IND_WR_EN = 0x100;
inline constexpr uint32_t RS400_NB_MC_INDEX_IDLE = 0xFF;

inline constexpr reg32 RS600_MC_INDEX{0x0070};
inline constexpr reg32 RS600_MC_DATA{0x0074};
inline constexpr index_data RS600_MC{RS600_MC_INDEX, RS600_MC_DATA};
inline constexpr field RS600_MC_ADDR{0, 16};
inline constexpr uint32_t RS600_MC_IND_CITF_ARB0 = 0x200000;
inline constexpr uint32_t RS600_MC_IND_WR_EN = 0x800000;

inline constexpr reg32 RS690_MC_INDEX{0x0078};
inline constexpr reg32 RS690_MC_DATA{0x007C};
inline constexpr index_data RS690_MC{RS690_MC_INDEX, RS690_MC_DATA};
inline constexpr field RS690_MC_ADDR{0, 9};
inline constexpr uint32_t RS690_MC_IND_WR_EN = 0x200;
inline constexpr uint32_t RS690_MC_INDEX_AFTER_READ = 0x1FF;
inline constexpr uint32_t RS690_MC_INDEX_AFTER_WRITE = 0x7F;

inline constexpr reg32 RV515_MC_INDEX{0x0070};
inline constexpr reg32 RV515_MC_DATA{0x0074};
inline constexpr index_data RV515_MC{RV515_MC_INDEX, RV515_MC_DATA};
inline constexpr field RV515_MC_ADDR{0, 16};
inline constexpr uint32_t RV515_MC_IND_READ = 0x7F0000;
inline constexpr uint32_t RV515_MC_IND_WRITE = 0xFF0000;

inline constexpr reg32 RS780_MC_INDEX{0x28F8};
inline constexpr reg32 RS780_MC_DATA{0x28FC};
inline constexpr index_data RS780_MC{RS780_MC_INDEX, RS780_MC_DATA};
inline constexpr field RS780_MC_ADDR{0, 9};
inline constexpr uint32_t RS780_MC_IND_WR_EN = 0x200;
inline constexpr uint32_t RS780_MC_INDEX_AFTER_READ = 0x1FF;
inline constexpr uint32_t RS780_MC_INDEX_AFTER_WRITE = 0x7F;

// ---- PCIE registers (PCI Express boards from family 9 on) ----
inline constexpr reg32 PCIE_INDEX{0x0030};
inline constexpr reg32 PCIE_DATA{0x0034};
inline constexpr index_data PCIE{PCIE_INDEX, PCIE_DATA};

// ---- PCI Express port registers (families 27 on) ----
inline constexpr reg32 PCIE_PORT_INDEX{0x0038};
inline constexpr reg32 PCIE_PORT_DATA{0x003C};
inline constexpr index_data PCIE_PORT{PCIE_PORT_INDEX, PCIE_PORT_DATA};
inline constexpr field R600_PCIE_PORT_ADDR{0, 8};

// ---- scratch registers and surfaces ----
inline constexpr reg32 SCRATCH_REG0{0x15E0};
inline constexpr reg32 SURFACE_CNTL{0x0B00};

// ---- posted? (any display controller on, or the memory size known) ----
inline constexpr reg32 CONFIG_MEMSIZE{0x00F8};
inline constexpr reg32 R600_CONFIG_MEMSIZE{0x5428};
inline constexpr field CRTC_EN{25, 1};
inline constexpr reg32 CRTC2_GEN_CNTL{0x03F8};
inline constexpr field CRTC2_EN{25, 1};
inline constexpr reg32 AVIVO_D1CRTC_CONTROL{0x6080};
inline constexpr reg32 AVIVO_D2CRTC_CONTROL{0x6880};
inline constexpr field AVIVO_CRTC_EN{0, 1};
inline constexpr reg32 EVERGREEN_CRTC_CONTROL{0x6E70};
inline constexpr field EVERGREEN_CRTC_MASTER_EN{0, 1};
// Register blocks of the six display controllers from family 39 on.
inline constexpr uint32_t EVERGREEN_CRTC_OFFSET[6] = {0x0000, 0x0C00, 0x9800, 0xA400, 0xB000, 0xBC00};

}  // namespace vazodu_regs
