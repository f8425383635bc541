// The 2D state a user IB on the graphics ring starts from, families 0 to 26.
// The engine keeps its registers from one IB to the next, whoever sent it,
// while the command-stream checker takes what an IB does not write at fixed
// values (its track's start). The ring writes those values ahead of every IB
// and the track starts from them, both from this one table: an operation is
// placed by the coordinates and directions its own IB wrote, never by what an
// earlier client left; with the pitch/offset selects clear it names the
// default surface, which the checker refuses; and no colour compare an
// earlier client set can keep the next client's pixels from being written.
#pragma once

#include "asic/r100/cs_regs.h"
#include "asic/r100/r100.h"

namespace r100 {

inline constexpr r100_reg_write IB_START_2D[] = {
    {r100cs::DP_CNTL, r100cs::DST_X_LEFT_TO_RIGHT | r100cs::DST_Y_TOP_TO_BOTTOM},
    {r100cs::SRC_Y_X, 0},
    {r100cs::DST_Y_X, 0},
    {r100cs::DP_GUI_MASTER_CNTL, 0},
    {r100cs::CLR_CMP_CNTL, 0},
};

}  // namespace r100
