// The CRTC hooks every generation shares, judged by the GPU model: the LUT
// the model holds after a load (read back through its port), the beam
// position against the model's raster, the console's colour map.
#include <gtest/gtest.h>

#include <vector>

#include "display/crtc_hooks.h"
#include "display/crtc_hooks_regs.h"
#include "display/crtc_regs.h"
#include "display/legacy_display_regs.h"
#include "display/vazodu_mode.h"
#include "tests/display/model_fixture.h"

namespace {

// Packs one LUT word from channel values already cut to 10 bits. The callers shift their 16-bit
// samples right by 6 first, so 0xFF00 goes in as 1020.
uint32_t lut_word(uint32_t r, uint32_t g, uint32_t b)
{
    return crtc_regs::LUT_RED.make(r) | crtc_regs::LUT_GREEN.make(g) | crtc_regs::LUT_BLUE.make(b);
}

// Boots a board in the GPU model and gives the device hand-made CRTC records, so the hooks run
// without the driver's own mode-setting set-up. A test calls board() first, then a hook, then
// reads the result back from the model's registers.
class CrtcHooks : public model_test::model_fixture {
protected:
    // Boots the named board and fills in what the hooks read from a CRTC: its device, its enabled
    // state, its id and its register offset. It can be called again for the next case of a table;
    // references into crtcs taken before that are then dead.
    void board(const char* name, uint32_t family)
    {
        // Emptying the vector here makes the resize below build fresh zeroed records. A resize
        // alone would keep the old ones, with the LUT values and lead lines of the previous case.
        crtcs.clear();
        boot(name, family);
        // The full size is set before any address is taken, because rdev keeps raw pointers into
        // this vector and a later growth would leave them dangling.
        crtcs.resize(VAZODU_MAX_CRTCS);
        // The family values are ordered by generation: from CHIP_CEDAR on the dce4 register set
        // applies, below it the avivo one.
        const bool dce4 = family >= CHIP_CEDAR;
        // As many records are filled and registered as the engine has CRTCs; the rest stay zeroed.
        for (uint32_t i = 0; i < (dce4 ? dce4::MAX_CRTCS : avivo::CRTC_COUNT); ++i) {
            vazodu_crtc& c = crtcs[i];
            c.base.dev = &ddev;
            // Set by hand because the gamma hook leaves the hardware alone for a disabled CRTC.
            c.base.enabled = true;
            c.crtc_id = static_cast<int>(i);
            c.crtc_offset = dce4 ? dce4::CRTC_OFFSETS[i] : avivo::CRTC_OFFSETS[i];
            rdev->mode_info.crtcs[i] = &c;
        }
    }

    // The LUT as the model holds it, read through the CRTC's port.
    std::vector<uint32_t> model_lut(const vazodu_crtc& c)
    {
        reg32 port;
        if (rdev->family >= CHIP_CEDAR) {
            // One write puts the index at entry 0. The loop below then reads the same port again
            // and again, relying on the index to step on with each read.
            wreg(rdev.get(), dce4::DC_LUT_RW_INDEX.at(c.crtc_offset), 0);
            port = dce4::DC_LUT_30_COLOR.at(c.crtc_offset);
        } else {
            // Both LUTs sit behind one port here, so the select has to name this CRTC's LUT before
            // the data is read. The call leaves the select and the index changed.
            wreg(rdev.get(), avivo::DC_LUT_RW_SELECT, static_cast<uint32_t>(c.crtc_id));
            wreg(rdev.get(), avivo::DC_LUT_RW_INDEX, 0);
            port = avivo::DC_LUT_30_COLOR;
        }
        std::vector<uint32_t> words(crtc_regs::LUT_ENTRIES);
        for (uint32_t& w : words)
            w = rreg(rdev.get(), port);
        return words;
    }

    // Owns the records that rdev->mode_info.crtcs points to. Its size must not change between two
    // calls of board().
    std::vector<vazodu_crtc> crtcs;
};

// 16-bit ramps whose 10-bit parts differ per channel.
struct ramps {
    uint16_t r[256], g[256], b[256];
    ramps()
    {
        // For i = 11 red is 0x0B3F, which shifts down to 44, green is 0xF400, giving 976, and blue
        // is 1067 % 1024 = 43. No entry packs to zero: green reaches 0 at i = 255, where red is
        // 1020. An entry that was not written therefore cannot pass for a loaded one.
        for (int i = 0; i < 256; ++i) {
            r[i] = static_cast<uint16_t>(i << 8 | 0x3F);       // low 6 bits dropped
            g[i] = static_cast<uint16_t>((255 - i) << 8);
            b[i] = static_cast<uint16_t>(i * 97 % 1024 << 6);
        }
    }
    // The word the hardware should hold for entry i: the top 10 bits of each channel's sample.
    uint32_t word(int i) const { return lut_word(r[i] >> 6, g[i] >> 6, b[i] >> 6); }
};

// Loads a full ramp into one CRTC per case and compares all 256 entries, then looks at a
// neighbour's LUT to catch a load that went to the wrong block or through the wrong select.
TEST_F(CrtcHooks, GammaReachesTheCrtcsOwnLut)
{
    struct lut_case {
        const char* board;
        uint32_t family;
        int crtc;
    };
    const lut_case cases[] = {
        {"r600", CHIP_R600, 0},       {"r600", CHIP_R600, 1},        // LUT A and B through one port
        {"cypress", CHIP_CYPRESS, 0}, {"cypress", CHIP_CYPRESS, 3},  // a LUT per CRTC block
        {"tahiti", CHIP_TAHITI, 2},   {"bonaire", CHIP_BONAIRE, 5},
    };
    ramps in;
    for (const lut_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.board << " crtc " << c.crtc);
        board(c.board, c.family);
        vazodu_crtc& crtc = crtcs[c.crtc];
        vazodu_crtc_gamma_set(&crtc.base, in.r, in.g, in.b, 0, 256);
        const std::vector<uint32_t> lut = model_lut(crtc);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(lut[i], in.word(i)) << "entry " << i;
        // The other CRTC's LUT stays as it was.
        const vazodu_crtc& other = crtcs[c.crtc == 0 ? 1 : 0];
        // A fresh boot leaves this LUT at zero, while entry 255 of the ramps has red 1020, so one
        // entry is enough to show a spill.
        EXPECT_EQ(model_lut(other)[255], 0u);
        // Below CHIP_CEDAR the scan-out side has a select of its own, apart from the port's, and
        // it must name the same LUT the load filled.
        if (c.family < CHIP_CEDAR)
            EXPECT_EQ(crtc_regs::LUT_SELECT.get(rreg(rdev.get(), avivo::GRPH_LUT_SEL.at(crtc.crtc_offset))),
                      uint32_t(c.crtc)) << "the CRTC scans out through its own LUT";
    }
}

// Loading the LUT also programs the colour stages around it, which is why the test sets a field,
// calls the gamma hook and then checks registers that are not part of the LUT.
TEST_F(CrtcHooks, OutputColourSpaceOnTheNewerEngines)
{
    ramps in;
    board("bonaire", CHIP_BONAIRE);
    // Must be set before the gamma call, since that call carries it to the hardware. CRTC 1 is
    // used because its register offset is not zero, so a write that forgot the offset would miss.
    crtcs[1].output_csc = VAZODU_OUTPUT_CSC_YCBCR709;
    vazodu_crtc_gamma_set(&crtcs[1].base, in.r, in.g, in.b, 0, 256);
    const uint32_t off = crtcs[1].crtc_offset;
    EXPECT_EQ(rreg(rdev.get(), dce4::OUTPUT_CSC_CONTROL.at(off)), uint32_t(VAZODU_OUTPUT_CSC_YCBCR709));
    EXPECT_EQ(rreg(rdev.get(), dce4::GRPH_PRESCALE_CONTROL.at(off)), crtc_hooks::PRESCALE_BYPASS);
    EXPECT_EQ(rreg(rdev.get(), dce4::DCE8_ALPHA_CONTROL.at(off)), crtc_hooks::CURSOR_ALPHA_BLEND_ENABLE);
}

// Covers the two ways a gamma call does less than a full load: a range that runs past the table,
// and a CRTC that is switched off.
TEST_F(CrtcHooks, PartialGammaAndDisabledCrtcs)
{
    ramps in;
    board("cypress", CHIP_CYPRESS);
    vazodu_crtc& crtc = crtcs[0];

    // 250 + 10 runs past the end: entries 250..255 only.
    vazodu_crtc_gamma_set(&crtc.base, in.r, in.g, in.b, 250, 10);
    std::vector<uint32_t> lut = model_lut(crtc);
    // Entries below 250 were not part of the call, and both the record and the model started from
    // zero.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(lut[i], i >= 250 ? in.word(i) : 0u) << "entry " << i;

    // A disabled CRTC keeps the new values for later but the hardware is
    // not touched.
    crtc.base.enabled = false;
    // Entry 0 tells whether the hardware was touched: it read 0 before, and the new ramp has green
    // 1020 there.
    vazodu_crtc_gamma_set(&crtc.base, in.r, in.g, in.b, 0, 256);
    lut = model_lut(crtc);
    EXPECT_EQ(lut[0], 0u);
    // Still the value from the partial load above, so the LUT was left alone and not cleared.
    EXPECT_EQ(lut[255], in.word(255));
    crtc.base.enabled = true;
    // This call passes no colours, so the new entry 0 can come only from what the record kept
    // while the CRTC was disabled.
    vazodu_crtc_load_lut(&crtc.base);
    EXPECT_EQ(model_lut(crtc)[0], in.word(0));
}

// The colour map keeps 10 of the 16 bits of a channel, and reading it back shifts them up again
// with the low six bits clear.
TEST_F(CrtcHooks, ConsoleColourMap)
{
    board("cypress", CHIP_CYPRESS);
    drm_crtc* crtc = &crtcs[0].base;
    // 0xFFFF becomes 1023 and returns as 0xFFC0. 0x8040 is a multiple of 64 and survives whole.
    // 0x0041 becomes 1 and returns as 0x0040.
    vazodu_fb_gamma_set(crtc, 0xFFFF, 0x8040, 0x0041, 7);
    // Started at 1, which differs from all three expected results, so the getter has to write each
    // of them.
    uint16_t r = 1, g = 1, b = 1;
    vazodu_fb_gamma_get(crtc, &r, &g, &b, 7);
    EXPECT_EQ(r, 0xFFC0);
    EXPECT_EQ(g, 0x8040);
    EXPECT_EQ(b, 0x0040);

    // Register numbers outside the map are ignored both ways.
    for (int regno : {256, 1000, -1}) {
        vazodu_fb_gamma_set(crtc, 0xFFFF, 0xFFFF, 0xFFFF, regno);
        // 0x1234 has some of its low six bits set, which a value read from the map cannot have, so
        // a getter that wrote anything here would be noticed.
        r = g = b = 0x1234;
        vazodu_fb_gamma_get(crtc, &r, &g, &b, regno);
        EXPECT_EQ(r, 0x1234) << regno;
        EXPECT_EQ(g, 0x1234) << regno;
        EXPECT_EQ(b, 0x1234) << regno;
    }
    // The entries closest to the rejected numbers: the last one of this map, and the first one of
    // the next record in the vector.
    EXPECT_EQ(crtcs[0].lut_r[255], 0u);
    EXPECT_EQ(crtcs[1].lut_r[0], 0u) << "nothing spilled into the next CRTC";
}

// ---- scan-out position ----

// A 1024 x 768 raster: 1344 x 806 in all, lines 0..767 active, at
// 65 MHz.
constexpr uint32_t HTOTAL = 1344, VTOTAL = 806, VACTIVE = 768, PIXEL_CLOCK = 6500;

// Adds a running raster to the fixture. The order is board(), then start_raster(), then advancing
// the model's clock; after that the hook's answer is compared with the status registers read
// directly.
class ScanoutPosition : public CrtcHooks {
protected:
    // Programs the timing registers of one pipe and fills `mode` with the same numbers, because
    // the hook takes the registers and the mode together.
    void start_raster(int pipe)
    {
        const uint32_t off = crtcs[pipe].crtc_offset;
        const bool dce4 = rdev->family >= CHIP_CEDAR;
        // The total registers hold the count less one, so 1344 pixels are written as 1343 and 806
        // lines as 805.
        wreg(rdev.get(), (dce4 ? dce4::CRTC_H_TOTAL : avivo::CRTC_H_TOTAL).at(off), HTOTAL - 1);
        wreg(rdev.get(), (dce4 ? dce4::CRTC_V_TOTAL : avivo::CRTC_V_TOTAL).at(off), VTOTAL - 1);
        wreg(rdev.get(), (dce4 ? dce4::CRTC_V_BLANK_START_END : avivo::CRTC_V_BLANK_START_END).at(off),
             crtc_regs::BLANK_START.make(VACTIVE) | crtc_regs::BLANK_END.make(0));
        wreg(rdev.get(), (dce4 ? dce4::CRTC_PIXEL_CLOCK : avivo::CRTC_PIXEL_CLOCK).at(off), PIXEL_CLOCK);
        // The enable comes last, so the raster starts with its whole timing in place.
        wreg(rdev.get(), (dce4 ? dce4::CRTC_CONTROL : avivo::CRTC_CONTROL).at(off), crtc_regs::MASTER_EN.mask());
        mode.crtc_vdisplay = VACTIVE;
        mode.crtc_vtotal = VTOTAL;
    }
    bool model_in_vblank(int pipe)
    {
        const bool dce4 = rdev->family >= CHIP_CEDAR;
        return crtc_regs::IN_VBLANK.get(
            rreg(rdev.get(), (dce4 ? dce4::CRTC_STATUS : avivo::CRTC_STATUS).at(crtcs[pipe].crtc_offset)));
    }
    uint32_t model_line(int pipe)
    {
        const bool dce4 = rdev->family >= CHIP_CEDAR;
        return crtc_regs::POSITION_LINE.get(rreg(
            rdev.get(), (dce4 ? dce4::CRTC_STATUS_POSITION : avivo::CRTC_STATUS_POSITION).at(crtcs[pipe].crtc_offset)));
    }

    drm_display_mode mode{};
};

// Samples the hook along the raster and checks its flags and line against the model at the same
// instant, with and without a vblank that is reported early.
TEST_F(ScanoutPosition, FollowsTheRaster)
{
    struct raster_case {
        const char* board;
        uint32_t family;
        int pipe;
        uint32_t lead_lines;
    };
    const raster_case cases[] = {
        {"cypress", CHIP_CYPRESS, 4, 0},
        {"cypress", CHIP_CYPRESS, 0, 12},   // vblank reported 12 lines early
        {"r600", CHIP_R600, 1, 0},
    };
    // 37 samples spread over a little more than two frames (one frame is
    // 1344 × 806 / 65 MHz = 16.67 ms).
    constexpr uint64_t STEP_NS = 937'000;
    for (const raster_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.board << " pipe " << c.pipe << " lead " << c.lead_lines);
        board(c.board, c.family);
        // Has to follow board(), which replaces the records and would reset this to zero.
        crtcs[c.pipe].lb_vblank_lead_lines = c.lead_lines;
        start_raster(c.pipe);
        int in_vblank_samples = 0;
        for (int s = 0; s < 37; ++s) {
            // Virtual time moves here and not during register reads, so the model's line, its
            // vblank bit and the hook's answer below belong to the same moment.
            m->advance(STEP_NS);
            const uint32_t line = model_line(c.pipe);
            const bool model_vblank = model_in_vblank(c.pipe);
            int vpos = 0, hpos = 0;
            uint64_t t0 = 0, t1 = 0;
            const uint32_t r = vazodu_get_crtc_scanoutpos(&ddev, c.pipe, 0, &vpos, &hpos, &t0, &t1, &mode);
            SCOPED_TRACE(testing::Message() << "line " << line << ": vpos " << vpos);
            EXPECT_TRUE(r & DRM_SCANOUTPOS_VALID);
            EXPECT_TRUE(r & DRM_SCANOUTPOS_ACCURATE);
            EXPECT_EQ(t0, t1) << "reading the registers takes no virtual time";
            const bool early = line >= VACTIVE - c.lead_lines && line < VACTIVE;
            const bool vblank = r & DRM_SCANOUTPOS_IN_VBLANK;
            EXPECT_EQ(vblank, model_vblank || early);
            in_vblank_samples += vblank;
            // Active lines count from 0; vblank lines count up to 0 at the
            // first active line of the next frame.
            if (vblank && !early) {
                EXPECT_LT(vpos, 0);
                EXPECT_GE(vpos, -int(VTOTAL - VACTIVE));
            } else if (!vblank) {
                EXPECT_GE(vpos, 0);
                // With a lead of 12 the last line outside vblank is 755, just under the bound of
                // 756.
                EXPECT_LT(vpos, int(VACTIVE - c.lead_lines));
            }
        }
        // A blank of 38 lines lasts about 786 us, less than one step of 937 us, so samples can
        // jump over it. This makes sure the vblank checks above ran at least once.
        EXPECT_GT(in_vblank_samples, 0) << "the samples reached a vblank";
    }
}

// With the distance flag both outputs change meaning: hpos no longer holds a horizontal position
// but the lines to the real vblank start, and vpos the lines to the early one.
TEST_F(ScanoutPosition, DistanceToVblankStartAndStoppedCrtcs)
{
    board("cypress", CHIP_CYPRESS);
    crtcs[0].lb_vblank_lead_lines = 5;
    start_raster(0);
    m->advance(5'000'000);   // ~ line 241
    const int line = static_cast<int>(model_line(0));
    int vpos = 0, hpos = 0;
    vazodu_get_crtc_scanoutpos(&ddev, 0, VAZODU_SCANOUTPOS_DISTANCE_TO_VBLANK_START, &vpos, &hpos, nullptr, nullptr,
                               &mode);
    EXPECT_EQ(hpos, line - int(VACTIVE)) << "to the real vblank start";
    EXPECT_EQ(vpos, line - int(VACTIVE - 5)) << "to the start the interrupt sees";
    vazodu_get_crtc_scanoutpos(&ddev, 0,
                               VAZODU_SCANOUTPOS_DISTANCE_TO_VBLANK_START | VAZODU_SCANOUTPOS_USE_REAL_VBLANK_START,
                               &vpos, &hpos, nullptr, nullptr, &mode);
    // The second flag takes the 5 lead lines out, so vpos now matches the distance that hpos gave
    // before.
    EXPECT_EQ(vpos, line - int(VACTIVE));

    // A CRTC never programmed: no vblank register, so the mode's display end
    // stands in and the answer is not accurate.
    const uint32_t r = vazodu_get_crtc_scanoutpos(&ddev, 1, 0, &vpos, &hpos, nullptr, nullptr, &mode);
    EXPECT_EQ(r, uint32_t(DRM_SCANOUTPOS_VALID));
    EXPECT_EQ(vpos, 0);
    // A pipe the engine does not have.
    EXPECT_EQ(vazodu_get_crtc_scanoutpos(&ddev, 6, 0, &vpos, &hpos, nullptr, nullptr, &mode) & DRM_SCANOUTPOS_VALID,
              0u);
}

// ---- the legacy display (families 0 to 17) ----

// The legacy CRTCs' raster runs in the model from their timing and pixel
// PLL; the query reads the line and the vblank status as a driver would.
TEST_F(CrtcHooks, LegacyScanoutPositionAndPalette)
{
    using namespace legacy_disp;
    // Calls boot() directly, because board() fills records from the avivo and dce4 offset tables,
    // which do not describe this engine.
    boot("r100", CHIP_R100);
    vazodu_crtc c[2]{};
    for (int i = 0; i < 2; ++i) {
        c[i].base.dev = &ddev;
        c[i].base.enabled = true;
        c[i].crtc_id = i;
        rdev->mode_info.crtcs[i] = &c[i];
    }
    drm_display_mode mode{};
    // These two must agree with the 599 and 627 written to the vertical timing register below.
    mode.crtc_vdisplay = 600;
    mode.crtc_vtotal = 628;
    // 1000-pixel lines at 100 MHz (27 MHz x 100 / 27): a line every 10 us.
    constexpr uint64_t LINE_NS = 10'000;
    struct legacy_case {
        int pipe;
        uint32_t line;
        bool in_vblank;
        int vpos;
    };
    const legacy_case cases[] = {
        {0, 100, false, 100},
        {1, 610, true, 610 - 628},
    };
    for (const legacy_case& k : cases) {
        SCOPED_TRACE(testing::Message() << "pipe " << k.pipe << " line " << k.line);
        const uint32_t o = k.pipe ? CRTC2_OFFSET : 0;
        const uint32_t ref = k.pipe ? P2PLL_REF_DIV : PPLL_REF_DIV, fb = k.pipe ? P2PLL_DIV_0 : PPLL_DIV_3;
        // Horizontal values are in units of 8 pixels, less one: 1000 pixels give 124 and 800 give
        // 99.
        wreg(rdev.get(), CRTC_H_TOTAL_DISP.at(o), CRTC_H_TOTAL.make(1000 / 8 - 1) | CRTC_H_DISP.make(800 / 8 - 1));
        wreg(rdev.get(), CRTC_V_TOTAL_DISP.at(o), CRTC_V_TOTAL.make(627) | CRTC_V_DISP.make(599));
        wreg_pll(rdev.get(), fb, PPLL_FB_DIV.make(100));
        wreg_pll(rdev.get(), ref, PPLL_REF_DIV_LOW.make(27) | PPLL_ATOMIC_UPDATE_W);
        wreg_pll(rdev.get(), k.pipe ? PIXCLKS_CNTL : VCLK_ECP_CNTL, VCLK_SRC_PPLL);
        // Enabled after the timing and the PLL. Each pipe's raster starts here, so its lines count
        // from this point and not from boot.
        wreg(rdev.get(), k.pipe ? CRTC2_GEN_CNTL : CRTC_GEN_CNTL, (k.pipe ? CRTC2_EN : CRTC_EN).mask());
        m->advance(k.line * LINE_NS + LINE_NS / 2);
        int vpos = 0, hpos = 0;
        const uint32_t r = vazodu_get_crtc_scanoutpos(&ddev, k.pipe, 0, &vpos, &hpos, nullptr, nullptr, &mode);
        EXPECT_EQ(r & DRM_SCANOUTPOS_VALID, uint32_t(DRM_SCANOUTPOS_VALID));
        EXPECT_EQ(bool(r & DRM_SCANOUTPOS_IN_VBLANK), k.in_vblank);
        EXPECT_EQ(vpos, k.vpos);
    }

    // The palette port is shared: the DAC's select bit names the CRTC.
    ramps in;
    vazodu_crtc_gamma_set(&c[1].base, in.r, in.g, in.b, 0, 256);
    EXPECT_TRUE(rreg(rdev.get(), crtc_hooks::DAC_CNTL2) & crtc_hooks::DAC2_PALETTE_ACCESS_CRTC2);
    // The index is written with a full 32-bit access, so its offset is rounded down to a multiple
    // of 4. The select bit checked above is still set, and the reads that follow therefore come
    // from the second CRTC's palette.
    wreg(rdev.get(), crtc_hooks::PALETTE_INDEX.offset & ~3u, 0);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(rreg(rdev.get(), crtc_hooks::PALETTE_30_DATA), in.word(i)) << "entry " << i;
    vazodu_crtc_gamma_set(&c[0].base, in.r, in.g, in.b, 0, 256);
    // Loading the first CRTC has to clear the bit again, or its colours would land in the other
    // palette.
    EXPECT_FALSE(rreg(rdev.get(), crtc_hooks::DAC_CNTL2) & crtc_hooks::DAC2_PALETTE_ACCESS_CRTC2);
}

}  // namespace
