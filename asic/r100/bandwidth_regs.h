// The legacy display FIFOs of families 0 to 17 and the memory timings their
// critical points are computed from.
#pragma once

#include "host/lib/reg.h"

namespace legacy_fifo {

// ---- legacy display FIFOs (families 0 to 17) ----
inline constexpr reg32 MEM_TIMING_CNTL{0x0144};
inline constexpr reg32 MC_READ_CNTL_AB{0x017C};
inline constexpr field MC_READ_TRBS{0, 2};                // MC_READ_CNTL_AB, MC_READ_CNTL_CD
inline constexpr reg32 MC_INIT_MISC_LAT_TIMER{0x0180};
inline constexpr field MC_DISP_PRIORITY{8, 8};            // MC_INIT_MISC_LAT_TIMER
inline constexpr uint32_t MC_DISP0_PRIORITY = 1u << 8;
inline constexpr uint32_t MC_DISP1_PRIORITY = 1u << 12;
// MEM_CNTL: the R300-group channel mode and the second read path that moves
// the read-to-bus timing behind the MC index pair.
inline constexpr field MEM_CNTL_CHANNEL_MODE{0, 2};
inline constexpr field MEM_CNTL_SECOND_READ_PATH{2, 1};
inline constexpr uint32_t MC_READ_CNTL_CD = 0x24;         // MC index space (0x1F8/0x1FC)
// MEM_SDRAM_MODE_REG: the CAS latency code; on families 16 and 17 an extra
// latency of up to four cycles.
inline constexpr field SDRAM_CAS_LATENCY{20, 3};
inline constexpr field SDRAM_EXTRA_LATENCY{23, 3};

inline constexpr reg32 GRPH_BUFFER_CNTL{0x02F0};
inline constexpr reg32 GRPH2_BUFFER_CNTL{0x03F0};
inline constexpr field GRPH_START_REQ{0, 7};
inline constexpr field GRPH_STOP_REQ{8, 7};
inline constexpr field GRPH_CRITICAL_POINT{16, 7};
inline constexpr field GRPH_CRITICAL_CNTL{28, 1};
inline constexpr field GRPH_BUFFER_SIZE{29, 1};
inline constexpr field GRPH_CRITICAL_AT_SOF{30, 1};
inline constexpr field GRPH_STOP_CNTL{31, 1};

// The display request registers of the IGPs of families 16 and 17.
inline constexpr reg32 DISP_REQUEST[4] = {{0x0E30}, {0x0E34}, {0x0E38}, {0x0E3C}};

}  // namespace legacy_fifo
