// The ATOM CRTC and pixel-clock code on the ATOM boards' own BIOS images:
// each board loads headless with the device tests' family, the test adds the
// outputs it needs and drives the CRTC helper steps, and the GPU model is the
// judge: the raster the BIOS's tables programmed, the PLL dividers and the
// clock they make, the scan-out surface registers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "device/bo.h"
#include "device/gem.h"
#include "display/atombios_crtc.h"
#include "display/clocks.h"
#include "display/atom/atom.h"
#include "display/crtc_regs.h"
#include "display/dig_regs.h"
#include "display/dp_mst_regs.h"
#include "display/outputs.h"
#include "display/pll.h"
#include "display/pll_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_fourcc.h"
#include "framework/drm/modeset/drm_modes.h"
#include "host/lib/heap.h"
#include "host/mutex.h"
#include "sim/gpu/device.h"
#include "tests/device/test_family.h"

namespace {

const drm_encoder_ops test_encoder_ops = {nullptr, vazodu_encoder_destroy};

constexpr uint64_t NS_PER_S = 1'000'000'000ull;

// 1024x768 at 60 Hz: 65 MHz, 1344 x 806.
drm_display_mode xga()
{
    drm_display_mode m{};
    m.clock = 65000;
    m.hdisplay = 1024, m.hsync_start = 1048, m.hsync_end = 1184, m.htotal = 1344;
    m.vdisplay = 768, m.vsync_start = 771, m.vsync_end = 777, m.vtotal = 806;
    m.flags = DRM_MODE_FLAG_NHSYNC | DRM_MODE_FLAG_NVSYNC;
    drm_mode_set_crtcinfo(&m, 0);
    return m;
}

drm_display_mode with_clock(drm_display_mode m, int clock)
{
    m.clock = clock;
    drm_mode_set_crtcinfo(&m, 0);
    return m;
}

class AtomCrtc : public testing::Test {
protected:
    // The board loaded headless; the display set up as a device of `family`
    // (the board's when 0) with only the outputs the test adds.
    void load(const char* name, uint32_t family = 0)
    {
        rdev = nullptr;
        loaded.clear();
        board.reset();
        board = std::make_unique<test_family::board>(name);
        rdev = board->load("-l /boot.log -n");
        ASSERT_NE(rdev, nullptr) << board->log();
        dev = rdev->ddev;
        vazodu_get_clock_info(rdev);
        if (family) {
            rdev->family = family;
            rdev->flags = (rdev->flags & ~VAZODU_FAMILY_MASK) | family;
        }
        uint8_t* bios = rdev->bios;
        rdev->bios = nullptr;
        ASSERT_EQ(vazodu_modeset_init(rdev), 0) << board->log();
        rdev->bios = bios;
        log_start = board->log().size();
    }

    // What the hardware answers (through its read handlers).
    uint32_t reg(reg32 r) { return rreg(rdev, r); }
    // Loads the board unless it is the one loaded already (each machine is
    // large: a table of cases shares one where the cases allow).
    void use(const char* name, uint32_t family = 0)
    {
        if (!rdev || loaded != name || loaded_family != family) {
            load(name, family);
            loaded = name;
            loaded_family = family;
        }
        log_start = board->log().size();
    }
    std::string new_log() { return board->log().substr(log_start); }
    vazodu_crtc* crtc(int n) { return rdev->mode_info.crtcs[n]; }
    bool is_dce4() const { return rdev->family >= CHIP_CEDAR; }

    // A digital output: its encoder (driving `device`) and connector.
    vazodu_encoder* add_output(uint32_t id, uint32_t encoder_id, uint32_t device, int connector_type)
    {
        auto* e = kzalloc_record<vazodu_encoder>();
        drm_encoder_init(dev, &e->base, &test_encoder_ops, DRM_MODE_ENCODER_TMDS, nullptr);
        e->encoder_id = encoder_id;
        e->encoder_enum = ENCODER_OBJECT_ENUM_BASE | encoder_id;
        e->devices = e->active_device = device;
        e->enc_priv = vazodu_encoder_dig_alloc(e->encoder_enum);
        vazodu_hpd_record hpd{};
        hpd.hpd = VAZODU_HPD_NONE;
        const vazodu_i2c_bus_record bus{};
        const vazodu_router_record router{};
        vazodu_add_atom_connector(dev, id, device, connector_type, &bus, 0, 0, &hpd, &router);
        vazodu_link_encoder_connector(dev);
        return e;
    }
    vazodu_encoder* dvi(uint32_t id, uint32_t device)
    {
        return add_output(id, ENCODER_OBJECT_ID_INTERNAL_UNIPHY, device, DRM_MODE_CONNECTOR_DVID);
    }
    vazodu_encoder* dp(uint32_t id, uint32_t device)
    {
        vazodu_encoder* e = add_output(id, ENCODER_OBJECT_ID_INTERNAL_UNIPHY1, device, DRM_MODE_CONNECTOR_DisplayPort);
        vazodu_connector* c = to_vazodu_connector(vazodu_get_connector_for_encoder(&e->base));
        c->con_priv->dp_sink_type = CONNECTOR_OBJECT_ID_DISPLAYPORT;
        c->con_priv->dp_clock = 270000;
        c->con_priv->dp_lane_count = 4;
        return e;
    }

    // The helper's fix-up of CRTC n for the encoder, as a mode set starts it.
    bool fixup(int n, vazodu_encoder* e, const drm_display_mode& mode)
    {
        drm_crtc* c = &crtc(n)->base;
        e->base.crtc = c;
        c->mode = mode;
        adjusted[n] = mode;
        return atombios_crtc_mode_fixup(c, &mode, &adjusted[n]);
    }
    // The whole mode set of CRTC n (no framebuffer): fix-up, prepare,
    // mode_set, commit.
    bool set(int n, vazodu_encoder* e, const drm_display_mode& mode)
    {
        if (!fixup(n, e, mode))
            return false;
        drm_crtc* c = &crtc(n)->base;
        mutex_guard lock(dev->mode_config.mutex);
        atombios_crtc_prepare(c);
        drm_display_mode m = mode;
        if (atombios_crtc_mode_set(c, &m, &adjusted[n], 0, 0, nullptr))
            return false;
        atombios_crtc_commit(c);
        return true;
    }

    const pll_regs::ppll_block& ppll(int id) const
    {
        if (!is_dce4())
            return id == ATOM_PPLL1 ? pll_regs::avivo::PPLL1 : pll_regs::avivo::PPLL2;
        return id == ATOM_PPLL1   ? pll_regs::dce4::PPLL1
               : id == ATOM_PPLL2 ? pll_regs::dce4::PPLL2
                                  : pll_regs::dce4::PPLL0;
    }
    uint32_t pll_clock(int id) { return reg(ppll(id).freq_counter); }
    reg32 crtc_reg(reg32 dce4_reg, reg32 avivo_reg, int n)
    {
        return (is_dce4() ? dce4_reg : avivo_reg).at(crtc(n)->crtc_offset);
    }
    uint32_t pixel_clock(int n) { return reg(crtc_reg(dce4::CRTC_PIXEL_CLOCK, avivo::CRTC_PIXEL_CLOCK, n)); }
    uint32_t frames(int n) { return reg(crtc_reg(dce4::CRTC_FRAME_COUNT, avivo::CRTC_FRAME_COUNT, n)); }

    std::unique_ptr<test_family::board> board;
    vazodu_device* rdev = nullptr;
    drm_device* dev = nullptr;
    size_t log_start = 0;
    std::string loaded;
    uint32_t loaded_family = 0;
    drm_display_mode adjusted[6]{};
};

// ---- a mode set through the BIOS's tables ----

// On each generation's board the BIOS's tables program what the model then
// runs: the raster of the mode, at the clock the PLL's dividers make.
TEST_F(AtomCrtc, ModeSetRunsTheRasterAtThePllClock)
{
    for (const char* name : {"r600", "cypress", "tahiti", "bonaire"}) {
        SCOPED_TRACE(name);
        load(name);
        vazodu_encoder* e = dvi(1, ATOM_DEVICE_DFP1_SUPPORT);
        ASSERT_TRUE(set(0, e, xga())) << new_log();
        const int pll = crtc(0)->pll_id;
        EXPECT_EQ(pll, is_dce4() ? (rdev->family >= CHIP_BONAIRE ? ATOM_PPLL2 : ATOM_PPLL1) : 0);
        EXPECT_NEAR(double(pll_clock(pll)), 6500.0, 6500.0 * 0.005) << "the dividers make 65 MHz";
        EXPECT_EQ(pixel_clock(0), pll_clock(pll)) << "the CRTC runs at what its PLL makes";
        EXPECT_EQ(reg(crtc_reg(dce4::CRTC_H_TOTAL, avivo::CRTC_H_TOTAL, 0)), 1343u);
        EXPECT_EQ(reg(crtc_reg(dce4::CRTC_V_TOTAL, avivo::CRTC_V_TOTAL, 0)), 805u);
        EXPECT_EQ(reg(crtc_reg(dce4::CRTC_V_BLANK_START_END, avivo::CRTC_V_BLANK_START_END, 0)), 768u);
        EXPECT_FALSE(reg(crtc_reg(dce4::CRTC_UPDATE_LOCK, avivo::CRTC_UPDATE_LOCK, 0)) & 1) << "unlocked at commit";
        EXPECT_FALSE(reg(crtc_reg(dce4::CRTC_BLANK_CONTROL, avivo::CRTC_BLANK_CONTROL, 0)) &
                     crtc_regs::BLANK_DATA_EN.mask());
        EXPECT_TRUE(crtc(0)->enabled);

        const uint32_t before = frames(0);
        board->m().advance(NS_PER_S);
        EXPECT_NEAR(double(frames(0) - before), 60.0, 1.0) << "60 frames a second";
        EXPECT_EQ(new_log(), "");

        atombios_crtc_disable(&crtc(0)->base);
        EXPECT_EQ(pll_clock(pll), 0u) << "its PLL switched off";
        const bool dce3_to_dce5 = rdev->family >= CHIP_RV620 && rdev->family <= CHIP_CAYMAN;
        EXPECT_EQ(bool(reg(crtc_reg(dce4::CRTC_CONTROL, avivo::CRTC_CONTROL, 0)) &
                       crtc_regs::READ_REQUESTS_DISABLE.mask()),
                  dce3_to_dce5)
            << "memory requests stopped where the generation has the table run";
        EXPECT_FALSE(reg(crtc_reg(dce4::CRTC_CONTROL, avivo::CRTC_CONTROL, 0)) & crtc_regs::MASTER_EN.mask());
        EXPECT_EQ(crtc(0)->pll_id, ATOM_PPLL_INVALID);
    }
}

struct scaling_case {
    int rmx;
    int hdisplay, vdisplay;     // the mode inside the 1024x768 adjusted mode
    uint32_t left_right, top_bottom, scaler;
};

// The scaling type picks the borders of the overscan table and the scaler
// mode.
TEST_F(AtomCrtc, ScalingReachesTheOverscanAndScaler)
{
    using namespace crtc_regs;
    const scaling_case cases[] = {
        {RMX_CENTER, 800, 600, OVERSCAN_FIRST.make(112) | OVERSCAN_SECOND.make(112),
         OVERSCAN_FIRST.make(84) | OVERSCAN_SECOND.make(84), ATOM_SCALER_CENTER},
        {RMX_ASPECT, 800, 500, 0, OVERSCAN_FIRST.make(64) | OVERSCAN_SECOND.make(64), ATOM_SCALER_EXPANSION},
        {RMX_ASPECT, 1024, 768, 0, 0, ATOM_SCALER_EXPANSION},
        {RMX_OFF, 1024, 768, 0, 0, ATOM_SCALER_DISABLE},
    };
    load("cypress");
    vazodu_encoder* e = dvi(1, ATOM_DEVICE_DFP1_SUPPORT);
    for (const scaling_case& k : cases) {
        SCOPED_TRACE(std::to_string(k.rmx) + " " + std::to_string(k.hdisplay) + "x" + std::to_string(k.vdisplay));
        ASSERT_TRUE(fixup(0, e, xga()));
        drm_display_mode mode = xga();
        mode.hdisplay = k.hdisplay;
        mode.vdisplay = k.vdisplay;
        drm_mode_set_crtcinfo(&mode, 0);
        crtc(0)->rmx_type = k.rmx;
        ASSERT_EQ(atombios_crtc_mode_set(&crtc(0)->base, &mode, &adjusted[0], 0, 0, nullptr), 0);
        const uint32_t o = crtc(0)->crtc_offset;
        EXPECT_EQ(reg(dce4::CRTC_OVERSCAN_LEFT_RIGHT.at(o)), k.left_right);
        EXPECT_EQ(reg(dce4::CRTC_OVERSCAN_TOP_BOTTOM.at(o)), k.top_bottom);
        EXPECT_EQ(SCL_SCALER_MODE.get(reg(dce4::SCL_MODE.at(o))), k.scaler);
    }
}

// ---- PLL choice and sharing ----

TEST_F(AtomCrtc, DigitalOutputsShareAPllAtTheSameClockAndRunOutOfThem)
{
    load("cypress");
    vazodu_encoder* a = dvi(1, ATOM_DEVICE_DFP1_SUPPORT);
    vazodu_encoder* b = dvi(2, ATOM_DEVICE_DFP2_SUPPORT);
    vazodu_encoder* c = dvi(3, ATOM_DEVICE_DFP3_SUPPORT);
    ASSERT_TRUE(set(0, a, xga()));
    ASSERT_TRUE(set(1, b, xga()));
    EXPECT_EQ(crtc(0)->pll_id, ATOM_PPLL1);
    EXPECT_EQ(crtc(1)->pll_id, ATOM_PPLL1) << "same clock and spread: shared";

    // Disabling one of the two leaves the PLL running for the other.
    atombios_crtc_disable(&crtc(1)->base);
    EXPECT_NEAR(double(pll_clock(ATOM_PPLL1)), 6500.0, 33.0);
    EXPECT_EQ(pixel_clock(0), pll_clock(ATOM_PPLL1));

    ASSERT_TRUE(set(1, b, with_clock(xga(), 75000)));
    EXPECT_EQ(crtc(1)->pll_id, ATOM_PPLL2) << "another clock: the next PLL";
    EXPECT_NEAR(double(pixel_clock(1)), 7500.0, 38.0);
    EXPECT_NEAR(double(pixel_clock(0)), 6500.0, 33.0) << "the first CRTC's clock is untouched";

    EXPECT_FALSE(fixup(2, c, with_clock(xga(), 80000))) << "a third clock finds no PLL";
    EXPECT_EQ(crtc(2)->pll_id, ATOM_PPLL_INVALID);
    EXPECT_EQ(new_log(), "DRM Error unable to allocate a PPLL\n");
}

struct dp_pll_case {
    const char* board;
    uint32_t family;
    uint32_t dp_extclk;
    int pll;
};

// DisplayPort outputs: from DCE5 on the display PLL (PPLL0 on DCE6) serves
// every DP output without asking the other CRTCs; an external DP clock
// takes no PLL at all.
TEST_F(AtomCrtc, DisplayPortPlls)
{
    const dp_pll_case cases[] = {
        {"cypress", CHIP_BARTS, 0, ATOM_DCPLL},
        {"cypress", CHIP_BARTS, 54000, ATOM_PPLL_INVALID},
        {"tahiti", 0, 0, ATOM_PPLL0},
        {"cypress", 0, 0, ATOM_PPLL1},
    };
    for (const dp_pll_case& k : cases) {
        SCOPED_TRACE(std::string(k.board) + " family " + std::to_string(k.family) + " ext " +
                     std::to_string(k.dp_extclk));
        load(k.board, k.family);
        rdev->clock.dp_extclk = k.dp_extclk;
        vazodu_encoder* first = dp(1, ATOM_DEVICE_DFP1_SUPPORT);
        vazodu_encoder* second = dp(2, ATOM_DEVICE_DFP2_SUPPORT);
        EXPECT_TRUE(fixup(0, first, xga()));
        EXPECT_EQ(crtc(0)->pll_id, k.pll);
        EXPECT_TRUE(fixup(1, second, with_clock(xga(), 75000)));
        EXPECT_EQ(crtc(1)->pll_id, k.pll) << "a second DP output takes the same";
        EXPECT_EQ(new_log(), "");
    }
}

// On VERDE a CRTC's PPLL0 stays on when the CRTC goes; BONAIRE switches it off.
TEST_F(AtomCrtc, DisableSwitchesPpll0OffOnlyWhereItMay)
{
    const struct {
        const char* board;
        uint32_t family;
        bool off;
    } cases[] = {{"tahiti", CHIP_VERDE, false}, {"bonaire", 0, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.board);
        load(k.board, k.family);
        vazodu_encoder* e = dvi(1, ATOM_DEVICE_DFP1_SUPPORT);
        ASSERT_TRUE(set(0, e, xga()));
        // Move the CRTC onto PPLL0 and program it there.
        crtc(0)->pll_id = ATOM_PPLL0;
        atombios_crtc_set_pll(&crtc(0)->base, &adjusted[0]);
        ASSERT_NE(pll_clock(ATOM_PPLL0), 0u);
        atombios_crtc_disable(&crtc(0)->base);
        EXPECT_EQ(pll_clock(ATOM_PPLL0) == 0, k.off);
    }
}

// ---- the pixel-clock table by revision ----

struct pixel_case {
    const char* board;   // r600: revision 3, cypress 5, tahiti 6
    int bpc;
    uint32_t encoder_mode;
    uint32_t deep_field;   // the PLL's deep-colour ratio the table set
};

// The deep-colour bits of the misc byte pair the other way round on
// revision 5 than on 6: the PLL runs at the TMDS clock and the CRTC at the
// pixel clock only when the bits mean what the BIOS reads them as.
TEST_F(AtomCrtc, PixelClockBlocksAndDeepColourByRevision)
{
    const pixel_case cases[] = {
        {"r600", 8, 3, 0},    {"cypress", 8, 3, 0},  {"cypress", 10, 3, 1}, {"cypress", 12, 3, 2},
        {"cypress", 12, 2, 0}, {"tahiti", 10, 3, 1}, {"tahiti", 12, 3, 2},  {"tahiti", 16, 3, 3},
    };
    for (const pixel_case& k : cases) {
        SCOPED_TRACE(std::string(k.board) + " bpc " + std::to_string(k.bpc) + " mode " +
                     std::to_string(k.encoder_mode));
        use(k.board);
        // 74.25 MHz pixels; the PLL makes the TMDS clock of the depth.
        const uint32_t ratio8[] = {8, 10, 12, 16};
        const uint32_t tmds = 74250 * ratio8[k.deep_field] / 8;
        vazodu_pll pll = rdev->clock.p1pll;
        pll.flags = VAZODU_PLL_USE_FRAC_FB_DIV;
        uint32_t dot, fb, frac, ref, post;
        vazodu_compute_pll_fractional(&pll, tmds, &dot, &fb, &frac, &ref, &post);
        const int crtc_id = 1;
        // CRTC 0 keeps whatever it scans (the firmware's boot screen on DCE4).
        const uint32_t crtc0_clock = pixel_clock(0);
        atombios_crtc_program_pll(&crtc(crtc_id)->base, crtc_id, ATOM_PPLL2, k.encoder_mode,
                                  ENCODER_OBJECT_ID_INTERNAL_UNIPHY, tmds, ref, fb, frac, post, k.bpc, false,
                                  nullptr);
        const pll_regs::ppll_block& p = ppll(ATOM_PPLL2);
        EXPECT_EQ(reg(p.ref_div), ref);
        EXPECT_EQ(pll_regs::FB_DIV.get(reg(p.fb_div)), fb);
        EXPECT_EQ(reg(p.fb_frac), frac * 100000);
        EXPECT_EQ(reg(p.post_div), post);
        EXPECT_EQ(pll_regs::PLL_DEEP_COLOR.get(reg(p.control)), k.deep_field);
        EXPECT_NEAR(double(pll_clock(ATOM_PPLL2)), tmds / 10.0, tmds / 10.0 * 0.005);
        EXPECT_NEAR(double(pixel_clock(crtc_id)), 7425.0, 7425.0 * 0.005) << "the CRTC runs at the pixel clock";
        const reg32 source = is_dce4() ? pll_regs::dce4::CRTC_PIXCLK_SOURCE[crtc_id]
                                    : pll_regs::avivo::CRTC_PIXCLK_SOURCE[crtc_id];
        EXPECT_EQ(reg(source), uint32_t(ATOM_PPLL2)) << "CRTC 1 takes its clock from PPLL2";
        EXPECT_EQ(pixel_clock(0), crtc0_clock) << "CRTC 0 untouched";

        // A zero clock switches the PLL off.
        atombios_crtc_program_pll(&crtc(crtc_id)->base, crtc_id, ATOM_PPLL2, k.encoder_mode, 0, 0, 0, 0, 0, 0,
                                  8, false, nullptr);
        EXPECT_EQ(pll_clock(ATOM_PPLL2), 0u);
        EXPECT_EQ(new_log(), "");
    }
}

// One board per test: a process holds few of the large simulated machines.
class AtomCrtcPerBoard : public AtomCrtc, public testing::WithParamInterface<const char*> {};

TEST_P(AtomCrtcPerBoard, DisplayEngineClockAtStartUp)
{
    load(GetParam());
    atombios_display_engine_clock_init(rdev);
    EXPECT_EQ(reg(pll_regs::dce4::DISPLAY_ENGINE_CLOCK), rdev->clock.default_dispclk);
    EXPECT_NE(rdev->clock.default_dispclk, 0u);
    EXPECT_EQ(pll_clock(ATOM_PPLL1), 0u) << "no pixel PLL touched";
}
INSTANTIATE_TEST_SUITE_P(Boards, AtomCrtcPerBoard, testing::Values("cypress", "tahiti"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// ---- spread spectrum ----

struct ss_case {
    uint16_t percentage, divider;
    uint8_t type;
    uint16_t rate;
    uint32_t fb, frac, ref, reference_freq;
    bool ok;
    uint32_t amount, step;
};

// Amount and step in 64 bits; a BIOS divider or reference of 0 leaves the
// spread off rather than dividing by it.
TEST(AtomSpreadSpectrum, AmountAndStep)
{
    const ss_case cases[] = {
        // a = (96 * 10 + 5) * 50 / (100 * 100) = 4: 0 in the low byte, 4 << 8.
        {50, 100, 0, 32, 96, 5, 2, 2700, true, 0x400, 4 * (2 << 12) * 32 * 100 / (2700 * 3125)},
        {50, 100, 1, 32, 96, 5, 2, 2700, true, 0x400, 4 * (2 << 13) * 32 * 100 / (2700 * 3125)},
        // a = 1005 * 250 / 1000 = 251: 25 in the low byte, (251 - 25) << 8 masked.
        {250, 10, 0, 32, 100, 5, 1, 2700, true, 25 | ((226 << 8) & 0xF00), 251ull * (1 << 12) * 32 * 100 / (2700 * 3125)},
        // Products far past 32 bits.
        {65535, 1, 1, 65535, 4000, 9, 255, 1, true, 0, 0},
        {50, 0, 0, 32, 96, 5, 2, 2700, false, 0, 0},
        {50, 100, 0, 32, 96, 5, 2, 0, false, 0, 0},
    };
    for (const ss_case& k : cases) {
        SCOPED_TRACE(std::to_string(k.percentage) + "/" + std::to_string(k.divider) + " ref " +
                     std::to_string(k.reference_freq));
        vazodu_ss_info ss{};
        ss.percentage = k.percentage;
        ss.percentage_divider = k.divider;
        ss.type = k.type;
        ss.rate = k.rate;
        uint32_t amount = 0xDEAD, step = 0xBEEF;
        EXPECT_EQ(atombios_ss_amount_step(&ss, k.fb, k.frac, k.ref, k.reference_freq, &amount, &step), k.ok);
        if (!k.ok) {
            EXPECT_EQ(amount, 0xDEADu);
            continue;
        }
        const uint64_t a = (uint64_t(k.fb) * 10 + k.frac) * k.percentage / (uint64_t(k.divider) * 100);
        EXPECT_EQ(amount, uint32_t((a / 10) & 0xFF) | uint32_t(((a - a / 10) << 8) & 0xF00));
        const uint64_t expected_step =
            a * (uint64_t(k.ref) << ((k.type & 1) ? 13 : 12)) * k.rate / (uint64_t(k.reference_freq) * 3125 / 100);
        EXPECT_EQ(step, uint32_t(expected_step));
        if (k.amount || k.step) {
            EXPECT_EQ(amount, k.amount);
        }
    }
}

// In a mode set the BIOS's spread reaches the PLL; one with a zero divider
// leaves the PLL steady.
TEST_F(AtomCrtc, SpreadSpectrumReachesThePllOnlyWhenItCanBeComputed)
{
    for (uint16_t divider : {100, 0}) {
        SCOPED_TRACE(divider);
        load("cypress");
        vazodu_encoder* e = dvi(1, ATOM_DEVICE_DFP1_SUPPORT);
        ASSERT_TRUE(fixup(0, e, xga()));
        vazodu_crtc* c = crtc(0);
        c->ss_enabled = true;
        c->ss = {};
        c->ss.percentage = 50;
        c->ss.percentage_divider = divider;
        c->ss.rate = 32;
        atombios_crtc_set_pll(&c->base, &adjusted[0]);
        const pll_regs::ppll_block& p = ppll(ATOM_PPLL1);
        EXPECT_EQ(pll_regs::DCE4_SS_EN.get(reg(p.ss_control)), divider ? 1u : 0u);
        EXPECT_EQ(c->ss_enabled, divider != 0);
        if (divider) {
            EXPECT_EQ(reg(p.ss_amount), c->ss.amount);
            EXPECT_EQ(reg(p.ss_step), c->ss.step);
            EXPECT_NE(c->ss.step, 0u);
        }
        EXPECT_NEAR(double(pll_clock(ATOM_PPLL1)), 6500.0, 33.0);
    }
}

// The source table routes a DIG front end (DCE4 on) or a DAC to a CRTC.
TEST_F(AtomCrtc, CrtcSourceTableRoutesFrontEndsAndDacs)
{
    struct route {
        const char* board;
        uint8_t crtc, code;
        reg32 reg;
    };
    const route routes[] = {
        {"cypress", 2, 9, dp_mst::DIG_FE_CNTL.at(dp_mst::DIG_FE_OFFSETS[1])},
        {"cypress", 1, 3, dp_mst::DIG_FE_CNTL.at(dp_mst::DIG_FE_OFFSETS[0])},
        {"cypress", 1, 4, dig::dac_reg(dig::DAC_SOURCE_SELECT, 1)},
        {"r600", 1, 0, dig::dac_reg(dig::DAC_SOURCE_SELECT, 0)},
        {"r600", 1, 3, dig::TMDSA_SOURCE_SELECT},
    };
    for (const route& k : routes) {
        SCOPED_TRACE(std::string(k.board) + " code " + std::to_string(k.code));
        load(k.board);
        uint8_t args[4] = {k.crtc, k.code, 0, 0};
        ASSERT_EQ(atom_execute_table(rdev->mode_info.atom_context, 42, args, sizeof args), 0);
        EXPECT_EQ(dig::FE_SOURCE_SELECT.get(reg(k.reg)), k.crtc);
    }
}

// ---- blanking, lock and power gating ----

// The DCE8 BIOS blanks only with the CRTC's VGA bit up: the driver raises it
// around the table and puts the old value back.
TEST_F(AtomCrtc, Dce8BlankRaisesTheVgaBitAroundTheTable)
{
    load("bonaire");
    drm_crtc* c = &crtc(2)->base;
    const reg32 blank = dce4::CRTC_BLANK_CONTROL.at(crtc(2)->crtc_offset);
    EXPECT_EQ(atombios_crtc_blank(c, 1), 0);
    EXPECT_TRUE(reg(blank) & crtc_regs::BLANK_DATA_EN.mask());
    EXPECT_EQ(reg(dce4::VGA_CONTROL[2]), 0u) << "restored";
    EXPECT_EQ(atombios_crtc_blank(c, 0), 0);
    EXPECT_FALSE(reg(blank) & crtc_regs::BLANK_DATA_EN.mask());

    atombios_crtc_prepare(c);
    EXPECT_TRUE(reg(dce4::CRTC_UPDATE_LOCK.at(crtc(2)->crtc_offset)) & 1);
    EXPECT_FALSE(reg(dce4::CRTC_POWER_GATE.at(crtc(2)->crtc_offset)) & 1) << "ungated for the mode set";
    atombios_crtc_disable(c);
    EXPECT_TRUE(reg(dce4::CRTC_POWER_GATE.at(crtc(2)->crtc_offset)) & 1) << "gated when off";
}

// ---- the scan-out surface ----

class AtomSurface : public AtomCrtc {
protected:
    // A framebuffer of the format on a VRAM buffer with these tiling flags,
    // taken as pinned (the atomic form).
    int set_base(int n, uint32_t format, int bpp, uint32_t tiling, int x = 0, int y = 0)
    {
        drm_gem_object* obj = nullptr;
        if (vazodu_gem_object_create(rdev, 1024 * 768 * 4, 4096, VAZODU_GEM_DOMAIN_VRAM, 0, true, &obj))
            return -ENOMEM;
        vazodu_bo* bo = vazodu_bo_from_gem(obj);
        bo->tiling_flags = tiling;
        fb = {};
        fb.base.pixel_format = format;
        fb.base.bits_per_pixel = bpp;
        fb.base.width = 1024;
        fb.base.height = 768;
        fb.base.pitches[0] = 1024 * uint32_t(bpp) / 8;
        fb.obj = obj;
        return atombios_crtc_set_base_atomic(&crtc(n)->base, &fb.base, x, y, 1);
    }
    uint32_t control(int n) { return reg(crtc_reg(dce4::GRPH_CONTROL, avivo::GRPH_CONTROL, n)); }

    vazodu_framebuffer fb{};
};

struct format_case {
    const char* board;
    uint32_t format;
    int bpp;
    int result;
    uint32_t control;
    bool bypass;
};

TEST_F(AtomSurface, FormatsByGeneration)
{
    const format_case cases[] = {
        {"cypress", DRM_FORMAT_XRGB8888, 32, 0, 0x002, false},
        {"cypress", DRM_FORMAT_ARGB1555, 16, 0, 0x001, false},
        {"cypress", DRM_FORMAT_BGRA5551, 16, 0, 0x501, false},
        {"cypress", DRM_FORMAT_XRGB2101010, 32, 0, 0x102, true},
        {"cypress", DRM_FORMAT_BGRX1010102, 32, 0, 0x402, true},
        {"cypress", DRM_FORMAT_NV12, 8, -EINVAL, 0, false},
        {"r600", DRM_FORMAT_RGB565, 16, 0, 0x101, false},
        {"r600", DRM_FORMAT_C8, 8, 0, 0x000, false},
        {"r600", DRM_FORMAT_ARGB1555, 16, -EINVAL, 0, false},
        {"r600", DRM_FORMAT_BGRX1010102, 32, -EINVAL, 0, false},
    };
    for (const format_case& k : cases) {
        drm_format_name_buf name;
        SCOPED_TRACE(std::string(k.board) + " " + drm_format_name(k.format, &name));
        use(k.board);
        const uint32_t before = control(0);
        wreg(rdev, crtc_reg(dce4::GRPH_ENABLE, avivo::GRPH_ENABLE, 0), 0);
        EXPECT_EQ(set_base(0, k.format, k.bpp, 0), k.result);
        const reg32 enable = crtc_reg(dce4::GRPH_ENABLE, avivo::GRPH_ENABLE, 0);
        if (k.result) {
            EXPECT_EQ(new_log(), std::string("DRM Error Unsupported screen format ") + name.str + "\n");
            EXPECT_EQ(reg(enable), 0u) << "nothing written";
            EXPECT_EQ(control(0), before);
            continue;
        }
        EXPECT_EQ(control(0), k.control);
        EXPECT_EQ(bool(reg(crtc_reg(dce4::GRPH_LUT_SEL, avivo::GRPH_LUT_SEL, 0)) & 0x100), k.bypass);
        EXPECT_EQ(reg(enable), 1u);
        EXPECT_EQ(reg(crtc_reg(dce4::GRPH_PITCH, avivo::GRPH_PITCH, 0)), 1024u);
        EXPECT_EQ(new_log(), "");
    }
}

struct tiling_case {
    const char* board;
    uint32_t family;
    uint32_t tiling;
    int bpp;
    uint32_t control;   // without the format bits
};

class AtomSurfacePerBoard : public AtomSurface, public testing::WithParamInterface<const char*> {};

TEST_P(AtomSurfacePerBoard, TilingWords)
{
    // Macro tiling with bank width 2, bank height 4, aspect 2, tile split 3.
    constexpr uint32_t MACRO = VAZODU_TILING_MACRO | 2 << 8 | 4 << 12 | 2 << 16 | 3 << 24;
    constexpr uint32_t MACRO_FIELDS = 1 << 6 | 2 << 11 | 0x400000 | 1 << 18 | ((3 << 13) & 0xFFFF);
    const tiling_case cases[] = {
        // Evergreen: 8 banks from the tile configuration word (field 2).
        {"cypress", 0, MACRO, 32, MACRO_FIELDS | 2 << 2},
        {"cypress", 0, VAZODU_TILING_MICRO, 32, 0x200000},
        {"tahiti", 0, VAZODU_TILING_MICRO, 32, 0x200000 | 0x0A000000},
        {"tahiti", CHIP_VERDE, 0, 32, 0x04000000},
        {"r600", 0, VAZODU_TILING_MACRO | VAZODU_TILING_MICRO, 32, 0x400000},
        {"r600", CHIP_R580, VAZODU_TILING_MACRO | VAZODU_TILING_MICRO, 32, 0x300000},
    };
    for (const tiling_case& k : cases) {
        if (std::string_view(k.board) != GetParam())
            continue;
        SCOPED_TRACE(std::string(k.board) + " family " + std::to_string(k.family) + " tiling " +
                     std::to_string(k.tiling));
        use(k.board, k.family);
        rdev->config.tile_config = 0x30;   // 8 banks
        ASSERT_EQ(set_base(0, DRM_FORMAT_XRGB8888, k.bpp, k.tiling), 0) << new_log();
        EXPECT_EQ(control(0) & ~0x002u, k.control);
    }
}

// DCE8 takes the bank count from the macro-tile mode the tile split and the
// pixel size pick: min(64 << split, 8 x bpp) halved down to 64.
TEST_F(AtomSurface, Dce8BanksFromTheMacroTileMode)
{
    load("bonaire");
    rdev->config.macrotile_mode_array[2] = 2u << 6;
    rdev->config.macrotile_mode_array[3] = 1u << 6;
    // 32 bpp: min(512, 256) = 256, two halvings.
    ASSERT_EQ(set_base(0, DRM_FORMAT_XRGB8888, 32, VAZODU_TILING_MACRO | 3 << 24), 0);
    EXPECT_EQ((control(0) >> 2) & 3, 2u);
    // 64 bpp: min(512, 512) = 512, three halvings.
    ASSERT_EQ(set_base(0, DRM_FORMAT_XRGB8888, 64, VAZODU_TILING_MACRO | 3 << 24), 0);
    EXPECT_EQ((control(0) >> 2) & 3, 1u);
    EXPECT_EQ(new_log(), "");
}

struct viewport_case {
    const char* board;
    int x, y;
    int vdisplay;
    bool interlace;
    uint32_t start, size;
};

// x rounds down to a multiple of 4, y to even, the height up to even; DCE8
// doubles an interlaced mode's height.
TEST_P(AtomSurfacePerBoard, ViewportRounding)
{
    const viewport_case cases[] = {
        {"cypress", 7, 3, 767, false, 4u << 16 | 2, 1024u << 16 | 768},
        {"r600", 9, 5, 600, false, 8u << 16 | 4, 1024u << 16 | 600},
        {"cypress", 0, 0, 539, true, 0, 1024u << 16 | 540},
        {"bonaire", 0, 0, 539, true, 0, 1024u << 16 | 1080},
    };
    for (const viewport_case& k : cases) {
        if (std::string_view(k.board) != GetParam())
            continue;
        SCOPED_TRACE(std::string(k.board) + " " + std::to_string(k.vdisplay));
        use(k.board);
        drm_display_mode m = xga();
        m.vdisplay = k.vdisplay;
        if (k.interlace)
            m.flags |= DRM_MODE_FLAG_INTERLACE;
        crtc(0)->base.mode = m;
        ASSERT_EQ(set_base(0, DRM_FORMAT_XRGB8888, 32, 0, k.x, k.y), 0);
        EXPECT_EQ(reg(crtc_reg(dce4::VIEWPORT_START, avivo::VIEWPORT_START, 0)), k.start);
        EXPECT_EQ(reg(crtc_reg(dce4::VIEWPORT_SIZE, avivo::VIEWPORT_SIZE, 0)), k.size);
    }
}
INSTANTIATE_TEST_SUITE_P(Boards, AtomSurfacePerBoard, testing::Values("r600", "cypress", "tahiti", "bonaire"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
