// TRINITY's level records in the aruba model's SMC space and the
// conversions its DPM runs on: VID to millivolts in both SVI steps, divider
// ids to clocks, SMC timer intervals and the display CAC value, with the
// SMU's fuse registers at values that would divide by zero or shift
// negatively.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/ni/trinity_dpm.h"
#include "device/vazodu.h"
#include "host/lib/reg.h"
#include "sim/gpu/device.h"
#include "sim/gpu/registers.h"
#include "sim/gpu/trinity/smu.h"
#include "tests/asic/trinity_board.h"

namespace {

using sim::gpu::space;

class TrinityDpm : public trinity_board_test {
protected:
    uint32_t smc(uint32_t reg) { return b->gpu().get(space::smc, reg); }
    // Every dword of the eight level slots, from the model.
    std::vector<uint32_t> records()
    {
        std::vector<uint32_t> v;
        for (uint32_t a = 0x1F000; a < 0x1F100; a += 4)
            v.push_back(smc(a));
        return v;
    }
    void fill_records(uint32_t value)
    {
        for (uint32_t a = 0x1F000; a < 0x1F100; a += 4)
            trinity_smc_wreg(rdev, a, value);
    }

};

// A level's fields land in their bytes of its record, read-modify-write:
// the bytes the record does not own keep what they held.
TEST_F(TrinityDpm, LevelRecord)
{
    fill_records(0xFFFFFFFF);
    const trinity_pl level{40000, 2, 5, 4, 1, 0, 1, 0};
    trinity_program_level(rdev, level, 1, {0x36, 30});
    const uint32_t base = 0x1F020;
    EXPECT_EQ(smc(base + 0x00), 0x003604FFu) << "enable byte kept; post divider 4 (1.6 GHz / 400 MHz), VID, top byte 0";
    EXPECT_EQ(smc(base + 0x04), 0x00010405u) << "ds 5, ss 4, display watermark 1, vce watermark 0";
    EXPECT_EQ(smc(base + 0x08), 0xFFFFFFFFu) << "not the record's";
    EXPECT_EQ(smc(base + 0x0C), 0xFFFF0001u) << "gnb slow 1, force nb state 0";
    EXPECT_EQ(smc(base + 0x10), 0xFFFFFF1Eu) << "activity threshold 30";
    EXPECT_EQ(smc(base + 0x14), 0xFF02FFFFu) << "power-down divider: post divider / 2";
    EXPECT_EQ(smc(0x1F000), 0xFFFFFFFFu) << "level 0 untouched";
    EXPECT_EQ(smc(0x1F040), 0xFFFFFFFFu) << "level 2 untouched";
}

// Levels above 4 have no record: programming one writes nothing, and the
// enable bytes of 5 to 7 are the only bytes their slots change.
TEST_F(TrinityDpm, LevelsWithoutRecords)
{
    fill_records(0xA5A5A5A5);
    const std::vector<uint32_t> before = records();
    trinity_program_level(rdev, trinity_pl{40000, 1, 0, 0, 1, 0, 0, 0}, 5, {0x10, 30});
    trinity_program_level(rdev, trinity_pl{40000, 1, 0, 0, 1, 0, 0, 0}, 7, {0x10, 30});
    EXPECT_EQ(records(), before);

    for (uint32_t i = 5; i < 8; ++i)
        trinity_enable_level(rdev, i, false);
    trinity_enable_level(rdev, 8, true);
    std::vector<uint32_t> expected = before;
    for (const uint32_t a : {0x1F0A0u, 0x1F0C0u, 0x1F0E0u})
        expected[(a - 0x1F000) / 4] = 0xA5A5A500;
    EXPECT_EQ(records(), expected);
    EXPECT_EQ(smc(0x1F100), 0u) << "no slot 8: the DPM control after the records is not touched";

    trinity_enable_level(rdev, 0, true);
    EXPECT_EQ(smc(0x1F000), 0xA5A5A501u);
}

TEST_F(TrinityDpm, VoltageFromVid)
{
    struct row {
        uint32_t vid7;
        bool svi_625;
        uint32_t mv;
    };
    const row rows[] = {
        {0, false, 1549}, {0, true, 1549},       // (155000 - 50) / 100 in both steps
        {40, false, 1049}, {40, true, 1299},
        {123, false, 12}, {124, false, 0},       // 155050 is past the range
        {124, true, 774}, {127, true, 755},      // the 625 step reaches every VID
    };
    for (const row& r : rows) {
        smu->set_svi_625_steps(r.svi_625);
        EXPECT_EQ(trinity_voltage_from_vid7(rdev, r.vid7), r.mv) << r.vid7 << (r.svi_625 ? " 625" : " 1250");
    }
}

// Each range of ids with its own divider rule, its ends, and the ids
// without a divider.
TEST_F(TrinityDpm, DividerIdToClock)
{
    constexpr uint32_t VCO = 160000;   // 1.6 GHz
    const std::pair<uint32_t, uint32_t> rows[] = {
        {8, 80000}, {63, 10159},        // did * 25, rounded up
        {64, 10000}, {95, 5080},        // did * 50 - 1600
        {96, 5000}, {126, 2581},        // did * 100 - 6400
        {127, 1250},                    // 12800
        {0, 10000}, {7, 10000}, {128, 10000}, {255, 10000},
    };
    for (const auto& [did, clock] : rows)
        EXPECT_EQ(trinity_did_to_freq(VCO, did), clock) << did;
}

// The interval in SMC timer periods, rounded up; a firmware reporting no
// period gives 0, not a division by zero.
TEST_F(TrinityDpm, Interval)
{
    use_family_ref_clock();
    ASSERT_EQ(rdev->asic->get_ref_clock(rdev), 10000u) << "100 MHz reference: 400 us is p = 40000, u = 0";
    smu->set_timer_period(100);
    EXPECT_EQ(trinity_program_interval(rdev, 400), 400u);
    smu->set_timer_period(3);
    EXPECT_EQ(trinity_program_interval(rdev, 400), 13334u);
    smu->set_timer_period(0);
    EXPECT_EQ(trinity_program_interval(rdev, 400), 0u);
    EXPECT_EQ(trinity_program_interval(rdev, 0), 0u);
}

// 14213 * d^2 * n >> (32 - w): the window widens the value; a window above
// 32 counts as 32 instead of shifting negatively.
TEST_F(TrinityDpm, DisplayCac)
{
    rdev->clock.current_dispclk = 10000;   // d = 100
    rdev->pm.dpm.new_active_crtc_count = 1;
    const std::pair<uint8_t, uint32_t> rows[] = {
        {16, 2168}, {32, 142130000}, {33, 142130000}, {255, 142130000}, {0, 0},
    };
    for (const auto& [window, value] : rows) {
        smu->set_cac_window(window);
        trinity_smc_wreg(rdev, 0x1F908, 0xDEADBEEF);
        trinity_program_display_cac(rdev);
        EXPECT_EQ(smc(0x1F908), value) << int(window);
    }
    rdev->pm.dpm.new_active_crtc_count = 0;
    smu->set_cac_window(32);
    trinity_program_display_cac(rdev);
    EXPECT_EQ(smc(0x1F908), 0u) << "no display, no display CAC";
}

// Enable starts DPM on the boot level alone, under the lock, and says so
// in the model: records, DPM control, the SMU running; a second enable is
// -22 and sends nothing. Disable stops it the same way, and a second
// disable does nothing. Refusing the start fails enable.
TEST_F(TrinityDpm, EnableAndDisable)
{
    use_family_ref_clock();
    smu->set_load_level(3);
    smu->set_timer_period(4000);
    fill_records(0xFFFFFFFF);
    trinity_smc_wreg(rdev, 0x1F100, 0xFFFFFF00);
    b->gpu().set(reg32{0x678}, 0x30);

    trinity_power_info pi{};
    for (uint32_t& t : pi.activity_thresholds)
        t = 30;
    pi.throttle_temperature = 100;
    pi.htc_hysteresis = 5;
    pi.boot_perf_level = {40000, 1, 0, 0, 1, 0, 0, 0};
    pi.boot_vid7 = 0x40;
    pi.enable_auto_thermal_throttling = true;

    ASSERT_EQ(trinity_dpm_enable_steps(rdev, pi), 0);
    EXPECT_TRUE(smu->dpm_running());
    EXPECT_EQ(smu->current_level(), 0u) << "only the boot level enabled, whatever the load";
    EXPECT_EQ(smc(0x1F000), 0x00400401u) << "boot level: enabled, post divider 4, VID 0x40";
    EXPECT_EQ(smc(0x1F010) & 0xFF, 30u);
    for (uint32_t i = 1; i < 8; ++i)
        EXPECT_EQ(smc(0x1F000 + 32 * i), 0xFFFFFF00u) << "level " << i << " disabled, nothing else written";
    EXPECT_EQ(smc(0x1F100), 0x0100FF01u) << "bits 15:8 kept";
    EXPECT_EQ(smc(0x1F10C), (149u * 8) << 16 | 144u * 8);
    EXPECT_EQ(smc(0x1F108) & 0xFF, 1u);
    EXPECT_EQ(smc(0x1F464) & 0xFF, 10u) << "p = 40000 in periods of 4000";
    EXPECT_EQ(b->gpu().get(reg32{0x690}), 0x00C00033u);
    EXPECT_EQ(b->gpu().get(reg32{0x678}) & 0x30, 0u);
    EXPECT_EQ(b->gpu().get(reg32{0x670}) & 1, 1u);
    EXPECT_FALSE(smu->locked()) << "released";
    auto sent = smu->messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, 0x102u);
    EXPECT_EQ(sent[0].argument, 1u);
    EXPECT_EQ(sent[1].id, 0x121u);
    for (const auto& m : sent)
        EXPECT_TRUE(m.locked) << std::hex << m.id;

    EXPECT_EQ(trinity_dpm_enable_steps(rdev, pi), -22);
    EXPECT_EQ(smu->messages().size(), 2u);
    EXPECT_FALSE(smu->locked());

    b->gpu().set(reg32{0x678}, b->gpu().get(reg32{0x678}) | 0x84);
    trinity_dpm_disable_steps(rdev);
    EXPECT_FALSE(smu->dpm_running());
    EXPECT_EQ(smc(0x1F100), 0x0000FF00u);
    EXPECT_EQ(b->gpu().get(reg32{0x678}) & 0x1B4, 0x30u) << "gating off, force released, bits 5:4 set";
    EXPECT_EQ(b->gpu().get(reg32{0x690}), 0u);
    EXPECT_EQ(b->gpu().get(reg32{0x770}) & 0x200, 0x200u);
    sent = smu->messages();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].id, 0x121u);
    EXPECT_EQ(sent[3].id, 0x102u);
    EXPECT_EQ(sent[3].argument, 0u);
    EXPECT_TRUE(sent[3].locked);
    EXPECT_FALSE(smu->locked());
    trinity_dpm_disable_steps(rdev);
    EXPECT_EQ(smu->messages().size(), 4u) << "not running: nothing sent";

    smu->refuse(0x102);
    EXPECT_EQ(trinity_dpm_enable_steps(rdev, pi), -22);
    EXPECT_FALSE(smu->dpm_running());
    EXPECT_EQ(smu->messages().back().id, 0x102u) << "no BAPM message after the failed start";
    EXPECT_FALSE(smu->locked());
}

// Display watermarks by level count and clock; the VCE watermark of every
// level from level 0's clock.
TEST_F(TrinityDpm, Watermarks)
{
    struct row {
        std::vector<uint32_t> sclks;
        std::vector<uint8_t> display, vce;
    };
    const row rows[] = {
        {{19999}, {0}, {1}},
        {{20000, 10000}, {0, 1}, {0, 0}},                 // two levels: 1 above level 0, clocks aside
        {{10000, 29999, 30000}, {0, 0, 1}, {1, 1, 1}},
        {{30000, 30000, 40000, 50000, 60000}, {0, 1, 1, 1, 1}, {0, 0, 0, 0, 0}},
    };
    for (const row& r : rows) {
        trinity_ps ps{};
        ps.level_count = uint32_t(r.sclks.size());
        for (size_t i = 0; i < r.sclks.size(); ++i) {
            ps.levels[i].sclk = r.sclks[i];
            ps.levels[i].display_watermark = ps.levels[i].vce_watermark = 0xEE;
        }
        trinity_set_watermarks(&ps);
        std::vector<uint8_t> display, vce;
        for (size_t i = 0; i < r.sclks.size(); ++i) {
            display.push_back(ps.levels[i].display_watermark);
            vce.push_back(ps.levels[i].vce_watermark);
        }
        EXPECT_EQ(display, r.display) << r.sclks.size();
        EXPECT_EQ(vce, r.vce) << r.sclks.size();
    }
    trinity_ps none{};
    trinity_set_watermarks(&none);   // no level: nothing to set, nothing read
    EXPECT_EQ(none.levels[0].display_watermark, 0u);
}

// The UVD entry matching both clocks gives the low dividers, entry 1 or 0
// the high ones; no match takes entry 3 with its line.
TEST_F(TrinityDpm, UvdDividers)
{
    const trinity_uvd_clock_entry table[TRINITY_UVD_CLOCK_ENTRIES] = {
        {10000, 20000, 0x10, 0x20}, {20000, 30000, 0x11, 0x21}, {30000, 40000, 0x12, 0x22}, {40000, 50000, 0x13, 0x23},
    };
    struct row {
        uint32_t vclk, dclk;
        uint32_t vlow, dlow, vhigh, dhigh;
    };
    const row rows[] = {
        {10000, 20000, 0x10, 0x20, 0x10, 0x20},
        {20000, 30000, 0x11, 0x21, 0x10, 0x20},
        {30000, 40000, 0x12, 0x22, 0x11, 0x21},
        {40000, 50000, 0x13, 0x23, 0x11, 0x21},
        {10000, 30000, 0x13, 0x23, 0x11, 0x21},   // vclk of one entry, dclk of another: none
    };
    for (const row& r : rows) {
        trinity_ps ps{};
        trinity_setup_uvd_dividers(table, r.vclk, r.dclk, &ps);
        EXPECT_EQ(ps.uvd_vclk_low_did, r.vlow) << r.vclk << "/" << r.dclk;
        EXPECT_EQ(ps.uvd_dclk_low_did, r.dlow);
        EXPECT_EQ(ps.uvd_vclk_high_did, r.vhigh);
        EXPECT_EQ(ps.uvd_dclk_high_did, r.dhigh);
    }
    EXPECT_EQ(count("DRM Error UVD clock index not found!"), 1u) << "once, for the one miss";
}

// BAPM off and the north-bridge P-state choices by classification, UMA
// channels and displays.
TEST_F(TrinityDpm, NorthBridgeAndBapm)
{
    constexpr uint32_t PERFORMANCE = 5, BATTERY = 1, HD = 1u << 14, SD = 1u << 15;
    struct row {
        uint32_t classification;
        bool nb_dpm;
        uint32_t channels;
        int displays;
        uint32_t bapm;
        uint8_t lo0, hi0, lox, hix, top_slow;
    };
    const row rows[] = {
        {PERFORMANCE, true, 2, 1, 0, 1, 0, 2, 1, 1},
        {PERFORMANCE, false, 2, 1, 0, 0, 0, 0, 0, 1},
        {BATTERY, false, 2, 1, 1, 0, 0, 0, 0, 1},
        {BATTERY, true, 2, 1, 1, 3, 1, 3, 2, 0},
        {BATTERY, true, 2, 3, 1, 2, 1, 2, 2, 0},      // three displays force the north bridge high
        {PERFORMANCE | HD, true, 2, 1, 1, 2, 1, 2, 2, 0},
        {PERFORMANCE | SD, true, 2, 1, 1, 3, 1, 3, 2, 0},
        {PERFORMANCE | SD, true, 1, 1, 1, 2, 1, 2, 2, 0},   // SD on one channel
    };
    for (const row& r : rows) {
        trinity_ps ps{};
        ps.level_count = 2;
        ps.levels[0].nb_slow_allowed = ps.levels[1].nb_slow_allowed = 1;
        trinity_adjust_nb_and_bapm(&ps, r.classification, r.nb_dpm, r.channels, r.displays);
        const std::vector<uint32_t> got{ps.bapm_state_flags,     ps.nb_pstate_level0_low, ps.nb_pstate_level0_high,
                                        ps.nb_pstate_upper_low,  ps.nb_pstate_upper_high, ps.levels[1].nb_slow_allowed,
                                        ps.levels[0].nb_slow_allowed};
        const std::vector<uint32_t> want{r.bapm, r.lo0, r.hi0, r.lox, r.hix, r.top_slow, 1};
        EXPECT_EQ(got, want) << std::hex << r.classification << " nb " << r.nb_dpm << " ch " << r.channels << " d "
                             << r.displays;
    }
}

}  // namespace
