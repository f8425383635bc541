// The Evergreen engine configuration: what each family gets, the units the
// shader engines report fused off, and the tiling word.
#include <gtest/gtest.h>

#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/regs.h"
#include "asic/r600/r600.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"
#include "tests/asic/evergreen_session.h"

namespace {

using namespace evergreen;

class EvergreenGpuInit : public evergreen_test::booted_evergreen {};

TEST_F(EvergreenGpuInit, SumoSimdsByDeviceId)
{
    struct id_case {
        uint16_t device_id;
        uint32_t simds;
    };
    const id_case cases[] = {{0x9640, 5}, {0x9647, 4}, {0x964A, 4}, {0x9648, 3}};
    for (const id_case& c : cases) {
        SCOPED_TRACE(c.device_id);
        sim::boards::board b = *sim::boards::find_board("sumo");
        b.device_id = c.device_id;
        boot(b);
        EXPECT_EQ(rdev->evergreen.max_simds, c.simds);
        EXPECT_EQ(rdev->evergreen.active_simds, c.simds) << "nothing fused off";
    }
}

// Fused-off SIMDs and backends as the shader engine reports them; a chip
// that reports every backend off has them all used.
TEST_F(EvergreenGpuInit, HarvestedUnits)
{
    struct harvest_case {
        const char* what;
        uint32_t backends, simds;
        uint32_t active_simds;
        uint32_t disabled_rb;   // what the backend map is built from
    };
    const harvest_case cases[] = {
        {"nothing fused off", 0, 0, 5, 0},
        {"one SIMD and the first backend", 0x1, 0x2, 4, 0x1},
        {"every backend reported off", 0x3, 0, 5, 0},
    };
    for (const harvest_case& c : cases) {
        SCOPED_TRACE(c.what);
        boot("sumo", [&](sim::gpu::device& d) { sim::gpu::set_shader_engine_fuses(d, 0, c.backends, c.simds); });
        EXPECT_EQ(rdev->evergreen.active_simds, c.active_simds);
        const uint32_t expected_map = r600_remap_render_backend(rdev, 2, 2, 8, c.disabled_rb);
        EXPECT_EQ(rdev->evergreen.backend_map, expected_map);
        EXPECT_EQ(gpu().get(GB_BACKEND_MAP), expected_map);
        EXPECT_EQ(gpu().get(GRBM_GFX_INDEX), SE_BROADCAST) << "broadcast again afterwards";
    }
}

// Each family's row and the tiling word built from its tile pipes and the
// memory's banks.
TEST_F(EvergreenGpuInit, FamilyRowsAndTiling)
{
    struct family_case {
        uint32_t family;
        uint32_t banks;        // RAM configuration bits 1:0
        uint32_t tile_config;
        uint32_t backends, hw_contexts, addr_config;
    };
    const family_case cases[] = {
        {CHIP_CYPRESS, 1, 0x13, 8, 8, 0x02011003},
        {CHIP_TURKS, 2, 0x22, 2, 8, 0x02010002},
        {CHIP_CAICOS, 0, 0x01, 1, 4, 0x02010001},   // CEDAR's row
        {CHIP_JUNIPER, 3, 0x22, 4, 8, 0x02010002},
    };
    boot("cypress");
    const uint32_t family = rdev->family;
    for (const family_case& c : cases) {
        SCOPED_TRACE(c.family);
        gpu().stick(MC_ARB_RAMCFG, RAMCFG_NOOFBANK.mask(), c.banks);
        rdev->family = c.family;
        evergreen_gpu_init(rdev);
        rdev->family = family;
        gpu().unstick(MC_ARB_RAMCFG);
        EXPECT_EQ(rdev->evergreen.tile_config, c.tile_config);
        EXPECT_EQ(rdev->evergreen.max_backends, c.backends);
        EXPECT_EQ(rdev->evergreen.max_hw_contexts, c.hw_contexts);
        EXPECT_EQ(gpu().get(GB_ADDR_CONFIG), c.addr_config);
    }
}

}  // namespace
