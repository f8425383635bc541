// The IGP GART of the RS400 group (families 16 and 17) and the RS690 group
// (families 19 and 20): inside the northbridge memory controller, a
// one-level table of 32-bit entries in system RAM (MC 0x2C) over the AGP
// window, sized by the aperture-size code (MC 0x38, bit 0 on), behind a cache
// that keeps walked entries until the driver invalidates it (MC 0x2E bit 0,
// which clears itself). An entry carries the bus address (bits 39-32 in its
// bits 11-4) and its read and write permissions. Accesses outside the window
// or beyond the table's size, on an entry without the permission, or with
// bus mastering off, move nothing.
#pragma once

#include "host/lib/reg.h"

namespace sim::gpu {

class device;

struct igp_gart_wiring {
    // Where the AGP window is: an aperture register, or (RS690 group) the MC
    // register below.
    bool window_in_mc;
    reg32 window;
    uint32_t mc_window;
    // The bus interface's control and its bus-master-off bit.
    reg32 bus_cntl;
    field bus_master_dis;
};

// RS400 group: the window in MC_AGP_LOCATION (0x14C), bus mastering in
// BUS_CNTL bit 6; RS690 group: the window in MC 0x101, BUS_CNTL bit 14.
const igp_gart_wiring& rs400_igp_gart_wiring();
const igp_gart_wiring& rs690_igp_gart_wiring();

void install_igp_gart(device& d, const igp_gart_wiring& w);

}  // namespace sim::gpu
