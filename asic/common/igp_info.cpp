// The integrated system information: the clocks of the sideport and system
// memory and the HyperTransport link an integrated chip's display fetches
// over, and the bandwidths they give.
#include "asic/common/igp_info.h"

#include "device/fixed20_12.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/data_table.h"
#include "display/atom/igp_info_layout.h"
#include "host/log.h"

int vazodu_fastfb = 0;

namespace {

using namespace fixed20_12;
using namespace igp_info;

constexpr uint32_t DEFAULT_V1_SYSTEM_MHZ = 400;
constexpr uint32_t DEFAULT_V2_UMA_CLOCK = 66700;   // 10 kHz

// Reads the table's revision into `pm`; false when there is none this code
// knows or the table is too short for it.
bool read_table(vazodu_device* rdev, vazodu_pm& pm)
{
    atom_data_view v;
    if (!rdev->mode_info.atom_context
        || !atom_data_table(atom_context_of(rdev), atom::DATA_INTEGRATED_SYSTEM_INFO, &v))
        return false;
    const byte_reader& t = v.table;
    const uint32_t default_mclk = rdev->clock.default_mclk;
    switch (v.crev) {
    case 1: {
        if (!t.has(0, V1_HT_LINK_WIDTH.offset + 1))
            return false;
        pm.igp_sideport_mclk = ratio(t.le(V1_SIDEPORT_CLOCK), 100);
        const uint32_t k8 = t.le(V1_K8_MEMORY_CLOCK);
        pm.igp_system_mclk = k8 ? make(k8) : default_mclk ? ratio(default_mclk, 100) : make(DEFAULT_V1_SYSTEM_MHZ);
        pm.igp_ht_link_clk = make(t.le(V1_HT_LINK_CLOCK));
        pm.igp_ht_link_width = make(t.le(V1_HT_LINK_WIDTH));
        return true;
    }
    case 2: {
        if (!t.has(0, V2_MIN_HT_LINK_WIDTH.offset + 2))
            return false;
        pm.igp_sideport_mclk = ratio(t.le(V2_SIDEPORT_CLOCK), 100);
        const uint32_t uma = t.le(V2_BOOTUP_UMA_CLOCK);
        pm.igp_system_mclk = ratio(uma ? uma : default_mclk ? default_mclk : DEFAULT_V2_UMA_CLOCK, 100);
        pm.igp_ht_link_clk = ratio(t.le(V2_HT_LINK_FREQUENCY), 100);
        pm.igp_ht_link_width = make(t.le(V2_MIN_HT_LINK_WIDTH));
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

void rs690_get_integrated_system_info(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    if (!read_table(rdev, pm)) {
        pm.igp_sideport_mclk = make(200);
        pm.igp_system_mclk = make(200);
        pm.igp_ht_link_clk = make(1000);
        pm.igp_ht_link_width = make(8);
        print_log("DRM Error No integrated system info for your GPU, using safe default\n");
    }
    pm.k8_bandwidth = mul(pm.igp_system_mclk, make(4));
    pm.ht_bandwidth = div(mul(pm.igp_ht_link_clk, pm.igp_ht_link_width), make(5));
    if (pm.max_bandwidth > make(5))
        pm.max_bandwidth = make(5);
    pm.sideport_bandwidth = div(mul(pm.igp_sideport_mclk, make(14)), make(10));
}
