// The AVIVO display engine's memory requests on the model's registers: the
// line-buffer split, request depths and priority counts the bandwidth
// updates of the RV515 class, RS600 and the RS690 and RS780 IGPs program for
// modes and clocks, with the values worked out by hand from the 20.12 rules
// (x 4096, products and quotients rounded to nearest).
#include <gtest/gtest.h>

#include "asic/common/avivo_bandwidth.h"
#include "asic/common/avivo_bandwidth_regs.h"
#include "device/asic.h"
#include "device/fixed20_12.h"
#include "tests/asic/bandwidth_fixture.h"

namespace {

using namespace avivo_bw;
using bandwidth_test::crtc_mode;
using fixed20_12::make;

constexpr crtc_mode OFF{};
constexpr crtc_mode VGA{25175, 640, 800, 32};
constexpr crtc_mode XGA{65000, 1024, 1344, 32};
constexpr crtc_mode SXGA{108000, 1280, 1688, 32};
constexpr crtc_mode HD1080{148500, 1920, 2200, 32};
constexpr crtc_mode WQXGA{268500, 2560, 2720, 32};
// SXGA scaled up 1.5 across and 3 down: two line pairs.
constexpr crtc_mode SXGA_SCALED{108000, 1280, 1688, 32, 0x3000, 0x1800};
constexpr uint32_t ON = PRIORITY_ALWAYS_ON;

class AvivoBandwidth : public bandwidth_test::bandwidth_fixture {
protected:
    void boot_avivo(uint32_t family, uint32_t (*mc_read)(vazodu_device*, uint32_t),
                    void (*mc_write)(vazodu_device*, uint32_t, uint32_t))
    {
        boot_as("r600", family);
        rdev->mc_rreg = mc_read;
        rdev->mc_wreg = mc_write;
        rdev->asic = &ops;
    }

    void load(int priority, const crtc_mode& crtc0, const crtc_mode& crtc1)
    {
        vazodu_disp_priority = priority;
        run(0, crtc0);
        run(1, crtc1);
        for (reg32 r : {D1MODE_PRIORITY_A_CNT, D1MODE_PRIORITY_B_CNT, D2MODE_PRIORITY_A_CNT, D2MODE_PRIORITY_B_CNT,
                        LB_MAX_REQ_OUTSTANDING})
            gpu->set(r, 0xDEADBEEF);
        gpu->set(DC_LB_MEMORY_SPLIT, 0);
    }

    // Sets A and B are computed alike: both must hold the counts.
    void expect_counts(uint32_t crtc0, uint32_t crtc1, const char* name)
    {
        EXPECT_EQ(gpu->get(D1MODE_PRIORITY_A_CNT), crtc0) << name;
        EXPECT_EQ(gpu->get(D1MODE_PRIORITY_B_CNT), crtc0) << name;
        EXPECT_EQ(gpu->get(D2MODE_PRIORITY_A_CNT), crtc1) << name;
        EXPECT_EQ(gpu->get(D2MODE_PRIORITY_B_CNT), crtc1) << name;
    }

    vazodu_asic_ops ops{};
};

// ---- RV515 class ----

struct rv515_case {
    const char* name;
    uint32_t sclk;   // 10 kHz
    int priority;
    crtc_mode crtc0, crtc1;
    uint32_t depths;          // LB_MAX_REQ_OUTSTANDING
    uint32_t count0, count1;
};

// 1920 wide at 148.5 MHz, engine at 500 MHz: 1920 / 256 = 7.5 requests, 8;
// a 6.734 ns pixel and a 14815 ns line; chunk 600000 / 500 = 1200 ns, worst
// latency 1200 + 1000 = 2200 ns, tolerated: the whole line (8 + 2 >= 8).
// (14815 - 2200) / 6.734 = 1873 pixels of lead, within the 1920: mark
// 120 - ceil(1873 / 16) = 2, below the mark maximum 1920 / 16 = 120, which
// is the count. The counts' latency terms stay far below the maxima here.
constexpr rv515_case RV515_CASES[] = {
    {"no crtc", 50000, 1, OFF, OFF, 0x00040004, PRIORITY_OFF, PRIORITY_OFF},
    {"1080 alone", 50000, 1, HD1080, OFF, 0x00040008, 120, PRIORITY_OFF},
    {"1080 and sxga", 50000, 1, HD1080, SXGA, 0x00050008, 120, 80},
    // 640 / 256 = 2.5 is below 4: the minimum depth.
    {"vga", 50000, 1, VGA, OFF, 0x00040004, 40, PRIORITY_OFF},
    // Two line pairs: ceil(5 x 2) = 10 requests.
    {"scaled", 50000, 1, SXGA_SCALED, OFF, 0x0004000A, 80, PRIORITY_OFF},
    {"2560 on crtc 1", 50000, 1, OFF, WQXGA, 0x000A0004, PRIORITY_OFF, 160},
    {"priority 2", 50000, 2, HD1080, SXGA, 0x00050008, ON | 120, ON | 80},
    // A 10 MHz engine: a 60000 ns chunk, 61000 ns of worst latency against
    // a 10130 ns line: the lead wraps past the width, the mark is the maximum.
    {"latency above tolerance", 1000, 1, WQXGA, HD1080, 0x0008000A, 160, 120},
    // No engine clock, no pixel clock: the latency is unknown and the
    // counts are the maxima, always urgent.
    {"engine clock 0", 0, 1, HD1080, SXGA, 0x00050008, ON | 120, ON | 80},
    {"pixel clock 0", 50000, 1, HD1080, {0, 1280, 1688, 32}, 0x00050008, 120, ON | 80},
};

class Rv515Bandwidth : public AvivoBandwidth {
protected:
    void SetUp() override
    {
        boot_avivo(CHIP_RV515, rv515_mc_rreg, rv515_mc_wreg);
        set_family(CHIP_RV515);
    }
};

TEST_F(Rv515Bandwidth, RequestDepthsAndPriorityCountsForModes)
{
    for (const rv515_case& c : RV515_CASES) {
        load(c.priority, c.crtc0, c.crtc1);
        rdev->pm.current_sclk = c.sclk;
        rv515_bandwidth_update(rdev.get());
        EXPECT_EQ(gpu->get(LB_MAX_REQ_OUTSTANDING), c.depths) << c.name;
        expect_counts(c.count0, c.count1, c.name);
    }
}

TEST_F(Rv515Bandwidth, WatermarkOfAMode)
{
    struct watermark_case {
        crtc_mode mode;
        uint32_t depth, line_pairs, worst, rate, active, mark_max, mark;
    };
    // 1080: rate 1 / 6.734 = 0.1485 (608); active 14815 x 1920 / 2200 =
    // 12929.4 (52957902 / 4096). Scaled SXGA: b = 3 x 1.5 / 2 = 2.25, a
    // 9.259 / 2.25 = 4.115 ns consumption (16856), rate 0.243 (995); three
    // chunks: 4600 ns; lead (15629 - 4600) / 4.115 = 2680 > 1280: the mark max.
    const watermark_case cases[] = {
        {HD1080, 8, make(1), make(2200), 608, 0x3C2CE, make(120), make(2)},
        {SXGA_SCALED, 10, make(2), make(4600), 995, 0x312EE, make(80), make(80)},
    };
    rdev->pm.current_sclk = 50000;
    for (const watermark_case& c : cases) {
        run(0, c.mode);
        rv515_crtc_watermark wm{};
        rv515_crtc_watermark_compute(rdev.get(), &crtcs[0], &wm);
        EXPECT_EQ(wm.lb_request_fifo_depth, c.depth) << c.mode.hdisplay;
        EXPECT_EQ(wm.num_line_pair, c.line_pairs) << c.mode.hdisplay;
        EXPECT_EQ(wm.worst_case_latency, c.worst) << c.mode.hdisplay;
        EXPECT_EQ(wm.consumption_rate, c.rate) << c.mode.hdisplay;
        EXPECT_EQ(wm.active_time, c.active) << c.mode.hdisplay;
        EXPECT_EQ(wm.priority_mark_max, c.mark_max) << c.mode.hdisplay;
        EXPECT_EQ(wm.priority_mark, c.mark) << c.mode.hdisplay;
        EXPECT_EQ(wm.sclk, make(500)) << "the fill-rate clock is the engine clock in MHz";
        EXPECT_FALSE(wm.latency_unknown);
    }
}

// The counts' two formulas: latency plus the shortfall of the fill rate over
// the active time while the CRTC consumes faster than it is filled, else
// the latency alone, scaled by 1/16 for CRTC 0 alone and 1/16000 otherwise.
TEST_F(Rv515Bandwidth, PriorityCountFormulas)
{
    rv515_crtc_watermark wm{};
    wm.num_line_pair = make(1);
    wm.worst_case_latency = make(2000);
    wm.consumption_rate = make(1) / 2;
    wm.active_time = make(10000);
    wm.priority_mark = make(5);
    wm.priority_mark_max = make(40);
    drm_display_mode mode{};
    struct count_case {
        const char* name;
        uint32_t fill_clock;
        bool crtc0, crtc1;
        uint32_t count0, count1;
    };
    // Fill 0.25 < 0.5: 2000 x 0.5 + (0.25 x 10000) / 16 = 1156.25. Fill 1:
    // 1000 / 16 = 62.5 alone; 1000 / 16000 with both, below the maximum 40.
    const count_case cases[] = {
        {"crtc 0 filled slower", make(1) / 4, true, false, 1156, PRIORITY_OFF},
        {"crtc 0 filled faster", make(1), true, false, 62, PRIORITY_OFF},
        {"both", make(1), true, true, 40, 40},
        {"crtc 1 alone", make(1), false, true, PRIORITY_OFF, 40},
    };
    for (const count_case& c : cases) {
        wm.sclk = c.fill_clock;
        uint32_t count0 = 0, count1 = 0;
        rv515_priority_counts_compute(1, &wm, &wm, c.crtc0 ? &mode : nullptr, c.crtc1 ? &mode : nullptr, &count0,
                                      &count1);
        EXPECT_EQ(count0, c.count0) << c.name;
        EXPECT_EQ(count1, c.count1) << c.name;
    }
}

TEST_F(Rv515Bandwidth, DisplayPriorityTwoInTheMemoryController)
{
    struct mc_case {
        uint32_t family;
        crtc_mode crtc0, crtc1;
        uint32_t want;
    };
    // Bits 8-15 go, bit 8 for CRTC 0 and bit 12 for CRTC 1: on family 21 only.
    const mc_case cases[] = {
        {CHIP_RV515, HD1080, SXGA, 0xFFFF11FF},
        {CHIP_RV515, OFF, SXGA, 0xFFFF10FF},
        {CHIP_RV515, HD1080, OFF, 0xFFFF01FF},
        {CHIP_R520, HD1080, SXGA, 0xFFFFFFFF},
    };
    rdev->pm.current_sclk = 50000;
    for (const mc_case& c : cases) {
        set_family(c.family);
        load(2, c.crtc0, c.crtc1);
        set_mc(RV515_MC_MISC_LAT_TIMER, 0xFFFFFFFF);
        rv515_bandwidth_update(rdev.get());
        EXPECT_EQ(mc(RV515_MC_MISC_LAT_TIMER), c.want) << c.family;
    }
    // Priority 1 leaves it alone.
    set_family(CHIP_RV515);
    load(1, HD1080, SXGA);
    set_mc(RV515_MC_MISC_LAT_TIMER, 0xFFFFFFFF);
    rv515_bandwidth_update(rdev.get());
    EXPECT_EQ(mc(RV515_MC_MISC_LAT_TIMER), 0xFFFFFFFFu);
}

// From family 28 the engine clock of a running DPM is the power state's.
TEST_F(Rv515Bandwidth, DpmEngineClock)
{
    set_family(CHIP_RV610);
    ops.dpm.get_sclk = [](vazodu_device*, bool low) -> uint32_t { return low ? 0 : 50000; };
    rdev->pm.pm_method = VAZODU_PM_METHOD_DPM;
    rdev->dpm_enabled = true;
    rdev->pm.current_sclk = 0;
    load(1, HD1080, OFF);
    rv515_bandwidth_update(rdev.get());
    expect_counts(120, PRIORITY_OFF, "the high state's 500 MHz");

    rdev->dpm_enabled = false;
    rv515_bandwidth_update(rdev.get());
    expect_counts(ON | 120, PRIORITY_OFF, "DPM off: the current clock, 0");
}

// ---- line buffer ----

TEST_F(Rv515Bandwidth, LineBufferSplit)
{
    struct split_case {
        crtc_mode crtc0, crtc1;
        uint32_t preset, lead0, lead1;
    };
    // Lead lines: ceil(8192 / width).
    const split_case cases[] = {
        {OFF, OFF, LB_SPLIT_HALF, 0, 0},
        {HD1080, OFF, LB_SPLIT_D1_ONLY, 5, 0},
        {OFF, HD1080, LB_SPLIT_D2_THREE_QUARTERS, 0, 5},
        {HD1080, HD1080, LB_SPLIT_HALF, 5, 5},
        {{0, 2880, 3040, 32}, XGA, LB_SPLIT_D1_THREE_QUARTERS, 3, 8},
        {XGA, {0, 2880, 3040, 32}, LB_SPLIT_D2_THREE_QUARTERS, 8, 3},
        // Wider than the other but not beyond 2560: halves.
        {WQXGA, XGA, LB_SPLIT_HALF, 4, 8},
        {XGA, WQXGA, LB_SPLIT_HALF, 8, 4},
        {{0, 2561, 2720, 32}, WQXGA, LB_SPLIT_D1_THREE_QUARTERS, 4, 4},
        {WQXGA, {0, 2561, 2720, 32}, LB_SPLIT_D2_THREE_QUARTERS, 4, 4},
    };
    for (const split_case& c : cases) {
        for (uint32_t before : {0u, 0xFFFFFFFFu}) {
            run(0, c.crtc0);
            run(1, c.crtc1);
            gpu->set(DC_LB_MEMORY_SPLIT, before);
            rs690_line_buffer_adjust(rdev.get(), c.crtc0.on() ? &crtcs[0].base.mode : nullptr,
                                     c.crtc1.on() ? &crtcs[1].base.mode : nullptr);
            // Bit 2 is kept; every other bit but the preset is written 0.
            EXPECT_EQ(gpu->get(DC_LB_MEMORY_SPLIT), (before & 4) | c.preset)
                << c.crtc0.hdisplay << " " << c.crtc1.hdisplay;
            EXPECT_EQ(crtcs[0].lb_vblank_lead_lines, c.lead0) << c.crtc0.hdisplay;
            EXPECT_EQ(crtcs[1].lb_vblank_lead_lines, c.lead1) << c.crtc1.hdisplay;
        }
    }
}

// ---- RS600 ----

TEST_F(AvivoBandwidth, Rs600RaisesTheCountsUnderPriorityTwo)
{
    boot_avivo(CHIP_RS600, rs600_mc_rreg, rs600_mc_wreg);
    set_family(CHIP_RS600, VAZODU_IS_IGP);
    for (int priority : {1, 2}) {
        load(priority, HD1080, OFF);
        gpu->set(D1MODE_PRIORITY_A_CNT, 0x55);
        gpu->set(D2MODE_PRIORITY_A_CNT, 0x10000);
        rs600_bandwidth_update(rdev.get());
        EXPECT_EQ(gpu->get(DC_LB_MEMORY_SPLIT), LB_SPLIT_D1_ONLY);
        EXPECT_EQ(crtcs[0].lb_vblank_lead_lines, 5u);
        if (priority == 2) {
            // Set A's count of each CRTC, always urgent, into both sets.
            expect_counts(ON | 0x55, ON | 0x10000, "priority 2");
        } else {
            EXPECT_EQ(gpu->get(D1MODE_PRIORITY_B_CNT), 0xDEADBEEFu) << "priority 1";
            EXPECT_EQ(gpu->get(D2MODE_PRIORITY_B_CNT), 0xDEADBEEFu) << "priority 1";
        }
    }
}

// ---- RS690 and RS780 ----

struct igp_memory {
    uint32_t sclk, k8, ht, sideport_clock, sideport_bw;   // MHz and MB/s, 20.12
    bool sideport;
};

// UMA at 800 MHz over a 1600 link; the engine's 400 MHz / 16 = 25 is the
// narrowest path.
constexpr igp_memory UMA{make(400), make(3200), make(1600), 0, 0, false};

struct rs690_case {
    const char* name;
    uint32_t family;
    igp_memory memory;
    int priority;
    crtc_mode crtc0, crtc1;
    uint32_t depths, count0, count1;
};

// 1080 over UMA: max bandwidth 25, a 1000 / (25 x 16) = 2.5 ns engine
// period, chunk 2.5 x 3328 / 10 = 832 ns; worst latency 5000 + 2 x 832 =
// 6664 ns; (14815 - 6664) / 6.734 = 1210 pixels of lead: mark 120 - 76 =
// 44, below the maximum 120, the count. Depths are programmed less one.
constexpr rs690_case RS690_CASES[] = {
    {"no crtc", CHIP_RS690, UMA, 1, OFF, OFF, 0x00030003, PRIORITY_OFF, PRIORITY_OFF},
    {"1080 alone", CHIP_RS690, UMA, 1, HD1080, OFF, 0x00030007, 120, PRIORITY_OFF},
    {"1080 and sxga", CHIP_RS690, UMA, 1, HD1080, SXGA, 0x00040007, 120, 80},
    {"vga", CHIP_RS690, UMA, 1, VGA, OFF, 0x00030003, 40, PRIORITY_OFF},
    {"scaled and xga", CHIP_RS740, UMA, 1, SXGA_SCALED, XGA, 0x00030009, 80, 64},
    // The link narrower than the engine: 20 MB/s.
    {"narrow link", CHIP_RS690, {make(400), make(3200), make(20), 0, 0, false}, 1, HD1080, OFF, 0x00030007, 120,
     PRIORITY_OFF},
    {"sideport", CHIP_RS690, {make(400), make(3200), make(3200), make(400), make(560), true}, 1, HD1080, OFF,
     0x00030007, 120, PRIORITY_OFF},
    {"priority 2", CHIP_RS690, UMA, 2, HD1080, SXGA, 0x00040007, ON | 120, ON | 80},
    {"rs780 priority 2", CHIP_RS780, UMA, 2, HD1080, SXGA, 0x00040007, ON | 120, ON | 80},
    // A 100 MHz engine: a 3328 ns chunk, 11656 ns of worst latency against a
    // 10130 ns line.
    {"latency above tolerance", CHIP_RS690, {make(100), make(3200), make(1600), 0, 0, false}, 1, WQXGA, OFF,
     0x00030009, 160, PRIORITY_OFF},
    // No engine clock leaves no bandwidth; no sideport clock no read delay:
    // the latency is unknown, the counts the maxima, always urgent.
    {"engine clock 0", CHIP_RS690, {0, make(3200), make(1600), 0, 0, false}, 1, HD1080, SXGA, 0x00040007, ON | 120,
     ON | 80},
    {"sideport clock 0", CHIP_RS690, {make(400), make(3200), make(3200), 0, 0, true}, 1, HD1080, OFF, 0x00030007,
     ON | 120, PRIORITY_OFF},
    {"pixel clock 0", CHIP_RS690, UMA, 1, {0, 1920, 2200, 32}, SXGA, 0x00040007, ON | 120, 80},
};

class Rs690Bandwidth : public AvivoBandwidth {
protected:
    void SetUp() override { boot_avivo(CHIP_RS690, rs690_mc_rreg, rs690_mc_wreg); }

    void load_memory(const rs690_case& c)
    {
        set_family(c.family, VAZODU_IS_IGP);
        rdev->pm.sclk = c.memory.sclk;
        rdev->pm.k8_bandwidth = c.memory.k8;
        rdev->pm.ht_bandwidth = c.memory.ht;
        rdev->pm.igp_sideport_mclk = c.memory.sideport_clock;
        rdev->pm.sideport_bandwidth = c.memory.sideport_bw;
        rdev->mc.igp_sideport_enabled = c.memory.sideport;
        load(c.priority, c.crtc0, c.crtc1);
        gpu->set(DCP_CONTROL, 0xDEADBEEF);
        set_mc(RS690_MC_INIT_MISC_LAT_TIMER, 0xFFFFFFFF);
    }
};

TEST_F(Rs690Bandwidth, RequestDepthsAndPriorityCountsForModes)
{
    for (const rs690_case& c : RS690_CASES) {
        load_memory(c);
        rs690_bandwidth_update(rdev.get());
        EXPECT_EQ(gpu->get(LB_MAX_REQ_OUTSTANDING), c.depths) << c.name;
        expect_counts(c.count0, c.count1, c.name);
        const bool rs690_group = c.family == CHIP_RS690 || c.family == CHIP_RS740;
        EXPECT_EQ(gpu->get(DCP_CONTROL), rs690_group ? 0u : 2u) << c.name;
        // Display priority 2 raises the display in the RS690 group's MC.
        const uint32_t mc_want = rs690_group && c.priority == 2
                                     ? 0xFFFF00FF | (c.crtc0.on() ? 0x100u : 0) | (c.crtc1.on() ? 0x1000u : 0)
                                     : 0xFFFFFFFF;
        EXPECT_EQ(mc(RS690_MC_INIT_MISC_LAT_TIMER), mc_want) << c.name;
    }
}

TEST_F(Rs690Bandwidth, WatermarkOfAMode)
{
    struct watermark_case {
        igp_memory memory;
        uint32_t worst, mark;
    };
    // The narrow link: period 1000 / 320 = 3.125 ns, chunk 1040 ns, worst
    // 5000 + 2080 = 7080; lead (14815 - 7080) / 6.734 = 1148.7, mark
    // 120 - 72 = 48. The sideport: 400 x 1.4 = 560 does not narrow the 25;
    // its read delay 296000 / 0.4 x 1000 is kept to the 32 bits of the
    // number, and with it the lead runs past the width: mark 10.
    const watermark_case cases[] = {
        {UMA, make(6664), make(44)},
        {{make(400), make(3200), make(20), 0, 0, false}, make(7080), make(48)},
        {{make(400), make(3200), make(3200), make(400), make(560), true}, 0xE4964408, make(10)},
    };
    for (const watermark_case& c : cases) {
        rs690_case setup = RS690_CASES[1];
        setup.memory = c.memory;
        load_memory(setup);
        rs690_crtc_watermark wm{};
        rs690_crtc_watermark_compute(rdev.get(), &crtcs[0], &wm, false);
        EXPECT_EQ(wm.worst_case_latency, c.worst) << c.worst;
        EXPECT_EQ(wm.priority_mark, c.mark) << c.worst;
        EXPECT_EQ(wm.bits_per_pixel, make(32));
        EXPECT_EQ(wm.sclk, make(400)) << "the fill-rate clock is the engine clock in MHz";
    }
}

TEST_F(Rs690Bandwidth, PriorityCountFormula)
{
    rs690_crtc_watermark wm{};
    wm.num_line_pair = make(1);
    wm.worst_case_latency = make(100000);
    wm.consumption_rate = make(2);
    wm.active_time = make(100000);
    wm.priority_mark = make(5);
    wm.priority_mark_max = make(20);
    wm.bits_per_pixel = make(32);
    drm_display_mode mode{};
    // Fill 0.25: (200000 + 1.75 x 100000) / 16000 = 23.4; fill 8: 200000 /
    // 16000 = 12.5, below the maximum. Both at 0.125 each: 24.2, urgent.
    struct count_case {
        uint32_t fill_clock;
        int priority;
        bool both;
        uint32_t count0, count1;
    };
    const count_case cases[] = {
        {make(1) / 4, 1, false, 23, PRIORITY_OFF},
        {make(8), 1, false, 20, PRIORITY_OFF},
        {make(1) / 4, 2, true, ON | 24, ON | 24},
    };
    for (const count_case& c : cases) {
        wm.sclk = c.fill_clock;
        uint32_t count0 = 0, count1 = 0;
        rs690_priority_counts_compute(c.priority, &wm, &wm, &mode, c.both ? &mode : nullptr, &count0, &count1);
        EXPECT_EQ(count0, c.count0) << c.fill_clock;
        EXPECT_EQ(count1, c.count1) << c.fill_clock;
    }
}

}  // namespace
