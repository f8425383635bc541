// The interrupt registers of the Evergreen and Northern Islands chips
// (families 39 to 51) beside those they share with R600 (asic/r600/regs.h)
// and the DCE4 display (display/crtc_regs.h, display/hpd_regs.h), and the
// interrupt-ring sources they report. Shared by the driver and the GPU model.
#pragma once

#include "host/lib/reg.h"

namespace eg_ih {

// ---- audio-format change, one per display block (the CRTC bank offsets) ----
inline constexpr reg32 AFMT_STATUS{0x7128};
inline constexpr field AFMT_AUDIO_FORMAT_CHANGED{28, 1};
inline constexpr reg32 AFMT_AUDIO_PACKET_CONTROL{0x712C};
inline constexpr field AFMT_AUDIO_FORMAT_INT_EN{28, 1};
inline constexpr field AFMT_AUDIO_FORMAT_INT_ACK{29, 1};
inline constexpr uint32_t AFMT_BLOCKS = 6;

// ---- the other interrupt controls ----
// SRBM_INT_CNTL and SRBM_INT_ACK are in asic/evergreen/regs.h.
inline constexpr reg32 SRBM_READ_ERROR{0x0E98};
inline constexpr field SRBM_RDERR_INT_ACK{0, 1};     // in SRBM_INT_ACK
inline constexpr reg32 DACA_AUTODETECT_INT_CONTROL{0x66C8};   // up to SUMO2 (46)
inline constexpr reg32 DACB_AUTODETECT_INT_CONTROL{0x67C8};
inline constexpr reg32 CG_THERMAL_INT{0x734};
inline constexpr reg32 TN_CG_THERMAL_INT{0x738};              // ARUBA
inline constexpr reg32 CAYMAN_DMA1_CNTL{0xD82C};
inline constexpr uint32_t CP_INT_CNTL_RING0 = 0x84180000;     // ring and time-stamp interrupts on the default
inline constexpr uint32_t CAYMAN_CP_INT_RING0 = 0x04180000;
inline constexpr uint32_t CAYMAN_CP_INT_RING12 = 0x04000000;

// ---- VM context 1 faults ----
inline constexpr reg32 VM_CONTEXT1_PROTECTION_FAULT_STATUS{0x14DC};
inline constexpr reg32 VM_CONTEXT1_PROTECTION_FAULT_ADDR{0x14FC};
inline constexpr reg32 VM_CONTEXT1_CNTL2{0x1434};
inline constexpr field VM_CONTEXT1_CLEAR_PROTECTION_FAULT{0, 1};

// ---- interrupt-ring sources beside the CP's, the DMA trap and the display's ----
inline constexpr uint32_t IH_SRC_AFMT = 44;          // data: the block
inline constexpr uint32_t IH_SRC_SRBM_READ_ERROR = 96;
inline constexpr uint32_t IH_SRC_VM_FAULT = 146;
inline constexpr uint32_t IH_SRC_VM_FAULT2 = 147;
inline constexpr uint32_t IH_SRC_DMA1_TRAP = 244;    // CAYMAN and ARUBA
inline constexpr uint32_t IH_SRC_PFLIP_FIRST = 8;    // CRTC n: 8 + 2n, unused by the driver
inline constexpr uint32_t IH_DATA_HPD_LAST = 11;

}  // namespace eg_ih
