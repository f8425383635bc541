// The AVIVO vblank and power hooks in the R600 group's tables, run through
// the tables on the r600 and rv670 boards and judged by the display and
// BIOS models: the frame counter the raster keeps, a wait that ends in the
// next vblank, the CRTCs' memory requests held around a power change, and
// the VDDC the board's SetVoltage table programs.
#include <gtest/gtest.h>

#include <memory>

#include "asic/common/avivo_display.h"
#include "asic/r600/r600.h"
#include "asic/rv770/rv770.h"
#include "display/crtc_regs.h"
#include "framework/drm/core/drm_device.h"
#include "sim/bios/board_bios.h"
#include "tests/asic/r600_session.h"

namespace {

TEST(R600GroupTables, CarryTheAvivoVblankAndPowerHooks)
{
    const struct {
        const char* name;
        const vazodu_asic_ops& ops;
    } tables[] = {{"r600", r600_asic_ops}, {"rv6xx", rv6xx_asic_ops}, {"rs780", rs780_asic_ops},
                  {"rv770", rv770_asic_ops}};
    for (const auto& t : tables) {
        EXPECT_EQ(t.ops.display.get_vblank_counter, &rs600_get_vblank_counter) << t.name;
        EXPECT_EQ(t.ops.display.wait_for_vblank, &rs600_wait_for_vblank) << t.name;
        EXPECT_EQ(t.ops.pm.prepare, &rs600_pm_prepare) << t.name;
        EXPECT_EQ(t.ops.pm.finish, &rs600_pm_finish) << t.name;
        EXPECT_NE(t.ops.display.set_backlight_level, nullptr) << t.name;
        EXPECT_NE(t.ops.display.get_backlight_level, nullptr) << t.name;
    }
}

class R600DisplayHooks : public r600_test::booted_r600 {};

TEST_F(R600DisplayHooks, VblankCounterAndWaitFollowTheRaster)
{
    ASSERT_TRUE(crtc_regs::MASTER_EN.get(gpu().get(avivo::CRTC_CONTROL))) << "the console scans out on CRTC 0";
    const vazodu_asic_ops& a = *rdev->asic;
    const uint32_t frames = a.display.get_vblank_counter(rdev, 0);
    s->m().advance(50'000'000ull);   // three frames at 60 Hz
    const uint32_t later = a.display.get_vblank_counter(rdev, 0);
    EXPECT_GE(later, frames + 2);
    EXPECT_EQ(later, gpu().read(avivo::CRTC_FRAME_COUNT)) << "read from the raster";

    const uint64_t before = s->m().now_ns();
    a.display.wait_for_vblank(rdev, 0);
    EXPECT_TRUE(crtc_regs::IN_VBLANK.get(gpu().read(avivo::CRTC_STATUS))) << "ends in a vblank";
    EXPECT_LT(s->m().now_ns() - before, 17'000'000ull) << "within one frame";
}

TEST_F(R600DisplayHooks, MemoryRequestsHeldAroundAPowerChange)
{
    const vazodu_asic_ops& a = *rdev->asic;
    a.pm.prepare(rdev);
    EXPECT_TRUE(crtc_regs::READ_REQUESTS_DISABLE.get(gpu().get(avivo::CRTC_CONTROL)));
    a.pm.finish(rdev);
    EXPECT_FALSE(crtc_regs::READ_REQUESTS_DISABLE.get(gpu().get(avivo::CRTC_CONTROL)));
    EXPECT_TRUE(crtc_regs::MASTER_EN.get(gpu().get(avivo::CRTC_CONTROL))) << "the CRTC keeps scanning";
}

// rv670's SetVoltage takes millivolts: the misc hook of a requested clock
// mode leaves its VDDC in the board's voltage register.
TEST(Rv670PowerHooks, MiscProgramsTheRequestedVddc)
{
    runner::session s(*sim::boards::find_board("rv670"));
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    vazodu_pm& pm = rdev->pm;
    // A clock mode of the board's table whose VDDC is not the current one.
    bool found = false;
    for (int i = 0; i < pm.num_power_states && !found; ++i)
        for (uint32_t m = 0; m < pm.power_state[i].num_clock_modes && !found; ++m) {
            const vazodu_voltage& v = pm.power_state[i].clock_info[m].voltage;
            if (v.type == VOLTAGE_SW && v.voltage && v.voltage != pm.current_vddc) {
                pm.requested_power_state_index = i;
                pm.requested_clock_mode_index = int(m);
                found = true;
            }
        }
    ASSERT_TRUE(found) << "the board's power table offers another VDDC";
    const vazodu_voltage& want =
        pm.power_state[pm.requested_power_state_index].clock_info[pm.requested_clock_mode_index].voltage;
    rdev->asic->pm.misc(rdev);
    EXPECT_EQ(s.gpu().get(sim::bios::VDDC_STATE) & 0xFFFF, want.voltage);
    EXPECT_EQ(pm.current_vddc, want.voltage);
}

}  // namespace
