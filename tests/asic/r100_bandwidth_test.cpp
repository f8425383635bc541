// The legacy display FIFOs on the model's registers: for modes, clocks and
// memory set-ups of the families 0 to 17, the request levels and critical
// points the FIFO control registers end up with, worked out by hand from the
// 20.12 rules (x 4096, products and quotients rounded to nearest).
#include <gtest/gtest.h>

#include "asic/r100/bandwidth.h"
#include "asic/r100/bandwidth_regs.h"
#include "asic/r100/regs.h"
#include "device/asic.h"
#include "tests/asic/bandwidth_fixture.h"

namespace {

using namespace legacy_fifo;
using bandwidth_test::crtc_mode;

constexpr uint32_t DDR = 1u << 30;   // MEM_SDRAM_MODE_REG
constexpr uint32_t UNTOUCHED = 0xDEADBEEF;
constexpr const char* WARNING = "DRM Error You may not have enough display bandwidth for current mode\n"
                                "If you have flickering problem, try to lower resolution, refresh rate, or color depth\n";

struct fifo_case {
    const char* name;
    uint32_t family, flags;
    uint32_t sclk, mclk;              // MHz
    uint32_t width;
    bool ddr;
    uint32_t timing, sdram_mode, mem_cntl, read_cntl_ab, read_cntl_cd;
    int agp_mode, priority;
    crtc_mode crtc0, crtc1;
    uint32_t old0;                    // GRPH_BUFFER_CNTL before
    uint32_t want0, want1;            // UNTOUCHED: not written
    uint32_t lead0, lead1;
    bool warns;
};

constexpr crtc_mode OFF{};
constexpr crtc_mode XGA_32{65000, 1024, 1344, 32};

// Case r100: timings 0x2B1A give trcd 3, trp 4, tras 6; CAS code 3 is 3
// cycles. At 200 MHz both, DDR, 128 bits: mclk latency (2*3 + 3 + 4*6 + 4*4
// + 20) / 200 + 4 / 200 = 0.365 us, plus the 8/200 overhead and the cursor's
// max(2*14 + 3, 6) / 200 = 0.155: 0.560 (2294); the engine side 57/200 +
// 0.04 + 16/200 = 0.405. Drain 65 MHz / 4 = 16.25 (66560); 16.25 x 0.560
// + 0.5 = 9.6: critical point 9. Stop min(1024 x 4 / 16, 0x7C) = 0x7C.
// The old register's set bits outside the fields stay, bits 28, 30, 31 go.
constexpr fifo_case CASES[] = {
    {"r100", CHIP_R100, 0, 200, 200, 128, true, 0x2B1A, DDR | 3 << 20, 0, 0, 0, 0, 1, XGA_32, OFF, 0xFFFFFFFF,
     0x2F89FCFC, UNTOUCHED, 8, 0, false},
    // Two CRTCs: read-to-bus code 2 (2 cycles) from MC_READ_CNTL_AB; the
    // second critical point adds the first FIFO's drop time.
    {"r300 two crtcs", CHIP_R300, 0, 325, 310, 128, true, 0x2B1A, DDR | 3 << 20, 1, 2, 0, 0, 1,
     {108000, 1280, 1688, 32}, {65000, 1024, 1344, 16}, 0, 0x20177C7C, 0x200E7C7C, 7, 8, false},
    // Display priority 2: critical points 0, raised to 0x10 on family 9.
    {"r300 priority 2", CHIP_R300, 0, 325, 310, 128, true, 0x2B1A, DDR | 3 << 20, 1, 2, 0, 0, 2,
     {108000, 1280, 1688, 32}, {65000, 1024, 1344, 16}, 0, 0x20107C7C, 0x20107C7C, 7, 8, false},
    // 8 bpp: stop 1600 / 16 = 0x64; family 10 starts 0x10 earlier.
    {"r350 8 bpp", CHIP_R350, 0, 380, 340, 256, true, 0x1912, DDR | 4 << 20, 2, 1, 0, 0, 1,
     {162000, 1600, 2160, 8}, OFF, 0, 0x20076454, UNTOUCHED, 6, 0, false},
    // 16 bpp on 32-bit SDR memory, AGP 4x taking 66.7 MHz of the engine
    // clock; stop 640 x 2 / 16 = 0x50 under the family's 0x5C.
    {"rv100 agp", CHIP_RV100, VAZODU_IS_AGP, 166, 166, 32, false, 0x0035, 1 << 20, 0, 0, 0, 4, 1,
     {25175, 640, 800, 16}, OFF, 0, 0x20025050, UNTOUCHED, 13, 0, false},
    // The second read path: read-to-bus code 3 of the R420 table (7 cycles)
    // from MC register 0x24; 2560 wide at 32 bpp.
    {"r420 second read path", CHIP_R420, 0, 500, 500, 256, true, 0x3405, DDR | 5 << 20, 5, 0, 3, 0, 1,
     {268500, 2560, 2720, 32}, {154000, 1920, 2080, 32}, 0, 0x20257C7C, 0x202E7C7C, 4, 5, false},
    // IGP: the RS480 CAS table (code 6: 2.5) plus 2 extra cycles; 24 bpp
    // drains 16 / 3 = 5 pixels an octaword; the display request registers.
    {"rs480 24 bpp", CHIP_RS480, VAZODU_IS_IGP, 300, 200, 128, true, 0x0025, DDR | 6 << 20 | 2 << 23, 0, 0, 0, 0, 1,
     {65000, 1024, 1344, 24}, {106500, 1440, 1904, 32}, 0, 0x200C7C7C, 0x20327C7C, 8, 6, false},
    // Family 2 never sets the second critical point.
    {"rs100 second crtc", CHIP_RS100, VAZODU_IS_IGP, 166, 133, 64, false, 0x0015, 1 << 20, 0, 0, 0, 0, 1,
     {40000, 800, 1056, 32}, {40000, 800, 1056, 32}, 0, 0x20085C5C, 0x20005C5C, 11, 11, false},
    // 162 x 4 + 108 x 4 = 1080 MB/s of pixels against 100 x 8 x 0.8 = 640:
    // the warning, and both FIFOs programmed all the same.
    {"demand above bandwidth", CHIP_RV200, 0, 183, 100, 64, false, 0x2B1A, 2 << 20, 0, 0, 0, 0, 1,
     {162000, 1600, 2160, 32}, {108000, 1280, 1688, 32}, 0, 0x20355C5C, 0x20475C5C, 6, 7, true},
    // No memory clock (an IGP has no memory-clock slot): no bandwidth to
    // speak of, and a latency without bound puts both critical points
    // beyond the FIFO, which programs them 0.
    {"rs400 memory clock 0", CHIP_RS400, VAZODU_IS_IGP, 300, 0, 128, true, 0x0025, DDR | 6 << 20, 0, 0, 0, 0, 1,
     XGA_32, XGA_32, 0, 0x20007C7C, 0x20007C7C, 8, 8, true},
    {"r200 engine clock 0", CHIP_R200, 0, 0, 275, 128, true, 0x2B1A, DDR | 3 << 20, 0, 0, 0, 0, 1, XGA_32, XGA_32,
     0, 0x20007C7C, 0x20007C7C, 8, 8, false},
    // The read return (the 100 MHz engine clock) equals the first FIFO's
    // drain (400 MHz / 4): that FIFO never refills, so the second's drop
    // time has no bound and its critical point is beyond the FIFO.
    {"read return equals drain", CHIP_R200, 0, 100, 275, 128, true, 0x2B1A, DDR | 3 << 20, 0, 0, 0, 0, 1,
     {400000, 2048, 2200, 32}, XGA_32, 0, 0x20517C7C, 0x20007C7C, 4, 8, false},
};

class LegacyFifo : public bandwidth_test::bandwidth_fixture {
protected:
    void SetUp() override
    {
        // The R420 group's model: the MC index pair the second read path uses.
        boot_as("r300", CHIP_R420);
    }

    void load(const fifo_case& c)
    {
        set_family(c.family, c.flags);
        rdev->pm.sclk = c.sclk << 12;
        rdev->pm.mclk = c.mclk << 12;
        rdev->mc.vram_width = c.width;
        rdev->mc.vram_is_ddr = c.ddr;
        vazodu_agp_mode = c.agp_mode;
        vazodu_disp_priority = c.priority;
        gpu->set(MEM_TIMING_CNTL, c.timing);
        gpu->set(r100::MEM_SDRAM_MODE_REG, c.sdram_mode);
        gpu->set(r100::MEM_CNTL, c.mem_cntl);
        gpu->set(MC_READ_CNTL_AB, c.read_cntl_ab);
        set_mc(MC_READ_CNTL_CD, c.read_cntl_cd);
        gpu->set(GRPH_BUFFER_CNTL, c.crtc0.on() ? c.old0 : UNTOUCHED);
        gpu->set(GRPH2_BUFFER_CNTL, c.crtc1.on() ? 0 : UNTOUCHED);
        for (reg32 r : DISP_REQUEST)
            gpu->set(r, 0);
        run(0, c.crtc0);
        run(1, c.crtc1);
    }
};

TEST_F(LegacyFifo, FifoControlForModesAndClocks)
{
    for (const fifo_case& c : CASES) {
        load(c);
        const size_t log_before = m->board().size();
        r100_bandwidth_update(rdev.get());
        EXPECT_EQ(gpu->get(GRPH_BUFFER_CNTL), c.want0) << c.name;
        EXPECT_EQ(gpu->get(GRPH2_BUFFER_CNTL), c.want1) << c.name;
        EXPECT_EQ(crtcs[0].lb_vblank_lead_lines, c.lead0) << c.name;
        EXPECT_EQ(crtcs[1].lb_vblank_lead_lines, c.lead1) << c.name;
        EXPECT_EQ(m->board().find(WARNING, log_before) != std::string::npos, c.warns) << c.name;
        const bool igp_requests = (c.family == CHIP_RS400 || c.family == CHIP_RS480) && c.crtc1.on();
        EXPECT_EQ(gpu->get(DISP_REQUEST[0]), igp_requests ? 0x105DC1CCu : 0u) << c.name;
        EXPECT_EQ(gpu->get(DISP_REQUEST[3]), igp_requests ? 0x28FBC3ACu : 0u) << c.name;
    }
}

TEST_F(LegacyFifo, DisplayPriorityTwoRaisesTheDisplayInTheMemoryController)
{
    struct priority_case {
        uint32_t family;
        crtc_mode crtc0, crtc1;
        uint32_t want;
    };
    // Bits 8-15 of the old value go; bit 8 for CRTC 0, bit 12 for CRTC 1.
    // Before family 9 the register is not the display's.
    constexpr priority_case cases[] = {
        {CHIP_R300, XGA_32, XGA_32, 0xFFFF11FF},
        {CHIP_RV410, OFF, XGA_32, 0xFFFF10FF},
        {CHIP_RS480, XGA_32, OFF, 0xFFFF01FF},
        {CHIP_RV280, XGA_32, XGA_32, 0xFFFFFFFF},
    };
    for (const priority_case& c : cases) {
        fifo_case f = CASES[1];
        f.family = c.family, f.flags = c.family == CHIP_RS480 ? VAZODU_IS_IGP : 0, f.priority = 2;
        f.crtc0 = c.crtc0, f.crtc1 = c.crtc1;
        load(f);
        gpu->set(MC_INIT_MISC_LAT_TIMER, 0xFFFFFFFF);
        r100_bandwidth_update(rdev.get());
        EXPECT_EQ(gpu->get(MC_INIT_MISC_LAT_TIMER), c.want) << c.family;
        // Under priority 2 no critical point is set (0x10 on family 9 only).
        if (c.crtc1.on())
            EXPECT_EQ(GRPH_CRITICAL_POINT.get(gpu->get(GRPH2_BUFFER_CNTL)), c.family == CHIP_R300 ? 0x10u : 0u)
                << c.family;
    }
}

TEST_F(LegacyFifo, WithoutARunningCrtcNoFifoIsProgrammed)
{
    fifo_case c = CASES[1];
    c.crtc0 = c.crtc1 = OFF;
    load(c);
    r100_bandwidth_update(rdev.get());
    EXPECT_EQ(gpu->get(GRPH_BUFFER_CNTL), UNTOUCHED);
    EXPECT_EQ(gpu->get(GRPH2_BUFFER_CNTL), UNTOUCHED);
    EXPECT_FALSE(logged(WARNING)) << "no pixels to feed";

    // Before the CRTCs exist nothing is read or written.
    load(CASES[1]);
    rdev->mode_info.mode_config_initialized = false;
    r100_bandwidth_update(rdev.get());
    EXPECT_EQ(gpu->get(GRPH_BUFFER_CNTL), 0u);
}

}  // namespace
