// The ring start of the R300 group and the RV515 class (families 9 to 26):
// each writes its family's engine set-up and then the same 3D defaults.
#pragma once

#include <initializer_list>
#include <span>

#include "asic/r100/r100.h"
#include "asic/r100/regs.h"

namespace r100 {

inline constexpr uint32_t MSPOS0_DEFAULT = 0x66666666;
inline constexpr uint32_t MSPOS1_DEFAULT = 0x6666666;
inline constexpr uint32_t GA_ENHANCE_DEFAULT = 3;
inline constexpr uint32_t GA_POLY_MODE_DEFAULT = 0x120;
inline constexpr uint32_t GA_ROUND_MODE_DEFAULT = 5;

// Both 3D caches flushed and freed around an idle wait, anti-aliasing off,
// the default sample positions and the setup unit's defaults.
inline constexpr r100_reg_write R300_RING_START_3D[] = {
    {R300_RB3D_DSTCACHE_CTLSTAT, R300_RB3D_DC_FLUSH_FREE},
    {R300_ZB_ZCACHE_CTLSTAT, R300_ZC_FLUSH_FREE},
    {WAIT_UNTIL, WAIT_2D_IDLECLEAN | WAIT_3D_IDLECLEAN},
    {GB_AA_CONFIG, 0},
    {R300_RB3D_DSTCACHE_CTLSTAT, R300_RB3D_DC_FLUSH_FREE},
    {R300_ZB_ZCACHE_CTLSTAT, R300_ZC_FLUSH_FREE},
    {GB_MSPOS0, MSPOS0_DEFAULT},
    {GB_MSPOS1, MSPOS1_DEFAULT},
    {GA_ENHANCE, GA_ENHANCE_DEFAULT},
    {GA_POLY_MODE, GA_POLY_MODE_DEFAULT},
    {GA_ROUND_MODE, GA_ROUND_MODE_DEFAULT},
};

}  // namespace r100

// Locks the ring for the start-up writes, emits the runs in order and
// commits without a host-path flush; a ring that cannot be locked gets
// nothing.
void r300_ring_start_runs(vazodu_device* rdev, vazodu_ring* ring,
                          std::initializer_list<std::span<const r100_reg_write>> runs);
