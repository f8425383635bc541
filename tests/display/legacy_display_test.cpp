// The register-driven display of families 0 to 17 against the GPU model's
// legacy display block: a board of the family loads headless with the
// device tests' family, the test adds the outputs it needs and runs the
// framework's mode set, and the model judges: the raster and clock the
// registers make, what each monitor shows, the comparators' answers.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "device/asic.h"
#include "device/bo.h"
#include "device/gem.h"
#include "device/mmio_regs.h"
#include "display/legacy_bios.h"
#include "display/legacy_display_regs.h"
#include "display/legacy_encoders.h"
#include "display/clocks.h"
#include "display/outputs.h"
#include "display/pll.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/helpers/drm_crtc_helper.h"
#include "framework/drm/modeset/drm_fourcc.h"
#include "framework/drm/modeset/drm_modes.h"
#include "framework/drm/modeset/drm_plane.h"
#include "host/lib/heap.h"
#include "host/mutex.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/gpu/legacy_display.h"
#include "tests/device/test_family.h"

namespace {

using namespace legacy_disp;
namespace boards = sim::boards;

drm_display_mode make_mode(int h, int hss, int hse, int ht, int v, int vss, int vse, int vt, int clock, uint32_t flags)
{
    drm_display_mode m{};
    m.clock = clock;
    m.hdisplay = h, m.hsync_start = hss, m.hsync_end = hse, m.htotal = ht;
    m.vdisplay = v, m.vsync_start = vss, m.vsync_end = vse, m.vtotal = vt;
    m.flags = flags;
    drm_mode_set_crtcinfo(&m, 0);
    return m;
}
drm_display_mode xga() { return make_mode(1024, 1048, 1184, 1344, 768, 771, 777, 806, 65000, DRM_MODE_FLAG_NHSYNC | DRM_MODE_FLAG_NVSYNC); }
drm_display_mode vga_mode() { return make_mode(640, 656, 752, 800, 480, 490, 492, 525, 25175, DRM_MODE_FLAG_NHSYNC | DRM_MODE_FLAG_NVSYNC); }

constexpr boards::monitor_desc VGA_MONITOR{boards::monitor_kind::ddc, boards::edid_kind::analog, "VELMOR VGA"};
constexpr boards::monitor_desc DVI_MONITOR{boards::monitor_kind::ddc, boards::edid_kind::digital, "VELMOR DVI"};
constexpr boards::monitor_desc TV_SET{boards::monitor_kind::tv};
constexpr boards::monitor_desc LVDS_PANEL{boards::monitor_kind::panel};

// Every block of the legacy display with something on it; the encoder
// object ids are what the model routes by.
constexpr boards::board_output OUTPUTS[] = {
    {"vga", DRM_MODE_CONNECTOR_VGA, boards::connector_object(boards::CONNECTOR_VGA),
     boards::encoder_object(boards::ENCODER_DAC1), boards::DEVICE_CRT1, 0, boards::NONE, boards::NONE, VGA_MONITOR},
    {"dvi", DRM_MODE_CONNECTOR_DVID, boards::connector_object(3), boards::encoder_object(boards::ENCODER_TMDS1),
     boards::DEVICE_DFP1, 1, 0, boards::NONE, DVI_MONITOR},
    {"tv", DRM_MODE_CONNECTOR_SVIDEO, boards::connector_object(0x0A), boards::encoder_object(boards::ENCODER_DAC2),
     0x0004, boards::NONE, boards::NONE, boards::NONE, TV_SET},
    {"lvds", DRM_MODE_CONNECTOR_LVDS, boards::connector_object(0x0E), boards::encoder_object(boards::ENCODER_LVDS),
     boards::DEVICE_LCD1, boards::NONE, boards::NONE, boards::NONE, LVDS_PANEL},
};

// Chips by PCI id: the driver takes the family and flags from the id, the
// model its family from the board.
struct chip {
    uint16_t id;
    uint32_t family;
};
constexpr chip R100{0x5144, CHIP_R100};            // single CRTC
constexpr chip RV100{0x5159, CHIP_RV100};
constexpr chip RV100_MOBILITY{0x4C59, CHIP_RV100};
constexpr chip RV100_WIRED{0x5969, CHIP_RV100};    // single CRTC, a load always wired to the DAC
constexpr chip R200{0x514C, CHIP_R200};           // the second DAC is external
constexpr chip RV350{0x4150, CHIP_RV350};
constexpr chip R420{0x4A48, CHIP_R420};

struct output {
    vazodu_encoder* encoder;
    drm_connector* connector;
};

class LegacyDisplay : public testing::Test {
protected:
    // A legacy board of the chip with the outputs above,
    // loaded headless; the display set up with no outputs yet.
    void load(chip c)
    {
        rdev = nullptr;
        board.reset();
        desc = *boards::find_board("r100");
        desc.family = c.family;
        desc.device_id = c.id;
        desc.outputs = OUTPUTS;
        board = std::make_unique<test_family::board>(desc);
        // The stand-in family sizes VRAM where the R600 chips report it.
        board->gpu().set(vazodu_regs::R600_CONFIG_MEMSIZE, desc.vram_bytes);
        rdev = board->load("-l /boot.log -n");
        ASSERT_NE(rdev, nullptr) << board->log();
        dev = rdev->ddev;
        vazodu_get_clock_info(rdev);
        uint8_t* bios = rdev->bios;
        rdev->bios = nullptr;
        ASSERT_EQ(vazodu_modeset_init(rdev), 0) << board->log();
        rdev->bios = bios;
        log_start = board->log().size();
    }

    sim::gpu::device& gpu() { return board->gpu(); }
    uint32_t reg(reg32 r) { return rreg(rdev, r); }
    uint32_t pll(uint32_t r) { return rreg_pll(rdev, r); }
    std::string new_log() { return board->log().substr(log_start); }
    vazodu_crtc* crtc(int n) { return rdev->mode_info.crtcs[n]; }
    std::string shows(const char* socket) { return gpu().monitor_signal(socket); }

    output add(uint32_t encoder_id, uint32_t devices, int connector_type, uint32_t connector_id)
    {
        vazodu_add_legacy_encoder(dev, ENCODER_OBJECT_ENUM_BASE | encoder_id, devices);
        const vazodu_i2c_bus_record bus{};
        vazodu_hpd_record hpd{};
        hpd.hpd = VAZODU_HPD_NONE;
        vazodu_add_legacy_connector(dev, connector_id, devices, connector_type, &bus, 0, &hpd);
        vazodu_link_encoder_connector(dev);
        output o{};
        for (drm_encoder* e : list_range<drm_encoder, &drm_encoder::head>(&dev->mode_config.encoder_list))
            if (to_vazodu_encoder(e)->encoder_id == encoder_id)
                o.encoder = to_vazodu_encoder(e);
        for (drm_connector* c : list_range<drm_connector, &drm_connector::head>(&dev->mode_config.connector_list))
            if (to_vazodu_connector(c)->connector_id == connector_id)
                o.connector = c;
        return o;
    }
    output vga() { return add(ENCODER_OBJECT_ID_INTERNAL_DAC1, ATOM_DEVICE_CRT1_SUPPORT, DRM_MODE_CONNECTOR_VGA, 1); }
    output dvi() { return add(ENCODER_OBJECT_ID_INTERNAL_TMDS1, ATOM_DEVICE_DFP1_SUPPORT, DRM_MODE_CONNECTOR_DVID, 2); }
    output tv() { return add(ENCODER_OBJECT_ID_INTERNAL_DAC2, ATOM_DEVICE_TV1_SUPPORT, DRM_MODE_CONNECTOR_SVIDEO, 3); }
    output lvds() { return add(ENCODER_OBJECT_ID_INTERNAL_LVDS, ATOM_DEVICE_LCD1_SUPPORT, DRM_MODE_CONNECTOR_LVDS, 4); }

    // A console-sized framebuffer of `bpp` on a VRAM buffer.
    drm_framebuffer* framebuffer(int bpp, uint32_t width = 1024, uint32_t pitch = 0)
    {
        drm_gem_object* obj = nullptr;
        if (vazodu_gem_object_create(rdev, 1024 * 768 * 4, 4096, VAZODU_GEM_DOMAIN_VRAM, 0, false, &obj))
            return nullptr;
        auto& fb = fbs.emplace_back(std::make_unique<vazodu_framebuffer>());
        fb->base.bits_per_pixel = bpp;
        fb->base.depth = bpp == 32 ? 24 : bpp;
        fb->base.pixel_format = bpp == 16 ? DRM_FORMAT_RGB565 : DRM_FORMAT_XRGB8888;
        fb->base.width = width;
        fb->base.height = 768;
        fb->base.pitches[0] = pitch ? pitch : width * uint32_t(bpp) / 8;
        fb->obj = obj;
        return &fb->base;
    }

    // The framework's mode set of CRTC n driving the output.
    bool set(int n, const output& o, drm_display_mode mode, int bpp = 32)
    {
        drm_crtc* c = &crtc(n)->base;
        drm_framebuffer* fb = framebuffer(bpp);
        if (!fb)
            return false;
        c->primary->fb = fb;
        o.encoder->base.crtc = c;
        o.connector->encoder = &o.encoder->base;
        mutex_guard lock(dev->mode_config.mutex);
        return drm_crtc_helper_set_mode(c, &mode, 0, 0, nullptr);
    }

    boards::board desc{};
    std::unique_ptr<test_family::board> board;
    std::vector<std::unique_ptr<vazodu_framebuffer>> fbs;
    vazodu_device* rdev = nullptr;
    drm_device* dev = nullptr;
    size_t log_start = 0;
};

// ---- CRTC ----

// A 16-bpp console on 1024x768: the CRTC's registers as the model took them,
// the raster running at the pixel PLL's clock, the monitor lit.
TEST_F(LegacyDisplay, ModeSetProgramsTimingPitchAndPll)
{
    load(RV350);
    const output o = vga();
    ASSERT_TRUE(set(0, o, xga(), 16)) << new_log();
    EXPECT_EQ(reg(CRTC_PITCH), 0x00800080u) << "128 units of 8 pixels, twice";
    EXPECT_EQ(reg(CRTC_H_TOTAL_DISP), (1344u / 8 - 1) | (1024u / 8 - 1) << 16);
    EXPECT_EQ(reg(CRTC_V_TOTAL_DISP), 805u | 767u << 16);
    EXPECT_EQ(reg(CRTC_H_SYNC_STRT_WID), (1048u - 8) | 17u << 16 | CRTC_H_SYNC_POL);
    EXPECT_EQ(reg(CRTC_V_SYNC_STRT_WID), 770u | 6u << 16 | CRTC_V_SYNC_POL);
    EXPECT_EQ(CRTC_PIX_WIDTH.get(reg(CRTC_GEN_CNTL)), PIX_16BPP);
    EXPECT_EQ(rdev->clock.p1pll.flags & (VAZODU_PLL_LEGACY | VAZODU_PLL_PREFER_LOW_REF_DIV | VAZODU_PLL_PREFER_HIGH_FB_DIV),
              0x18u);
    EXPECT_FALSE(pll(PPLL_REF_DIV) & PPLL_ATOMIC_UPDATE_W) << "the update finished";
    EXPECT_EQ(shows("vga"), "1024x768@60 vga crtc 0");
    // The frame counter runs with the virtual clock.
    const uint32_t before = reg(CRTC_CRNT_FRAME);
    board->m().advance(100'000'000);
    const uint32_t frames = reg(CRTC_CRNT_FRAME) - before;
    EXPECT_GE(frames, 5u);
    EXPECT_LE(frames, 7u);
    EXPECT_EQ(new_log(), "");
}

TEST_F(LegacyDisplay, HighClockPrefersAHighFeedbackDivider)
{
    load(RV350);
    const output o = vga();
    ASSERT_TRUE(set(0, o, make_mode(1600, 1664, 1856, 2160, 1200, 1201, 1204, 1250, 200001, 0)));
    EXPECT_EQ(rdev->clock.p1pll.flags & (VAZODU_PLL_LEGACY | VAZODU_PLL_PREFER_LOW_REF_DIV | VAZODU_PLL_PREFER_HIGH_FB_DIV),
              0x88u);
}

// A PLL whose update bit never reads clear (as if a previous update were
// still pending) cannot hold the mode set: both waits end.
TEST_F(LegacyDisplay, PllUpdateThatNeverFinishesIsBounded)
{
    load(RV350);
    const output o = vga();
    {
        auto lock = gpu().model_lock();
        gpu().regs().stick(sim::gpu::space::pll, PPLL_REF_DIV, PPLL_ATOMIC_UPDATE_W, PPLL_ATOMIC_UPDATE_W);
    }
    const uint64_t start = board->m().now_ns();
    EXPECT_TRUE(set(0, o, xga()));
    EXPECT_LT(board->m().now_ns() - start, 1'000'000'000ull);
}

// A notebook whose PLL already holds the dividers keeps it running: only
// the divider select moves.
TEST_F(LegacyDisplay, MobilityKeepsAPllThatAlreadyHoldsTheDividers)
{
    for (const bool mobility : {false, true}) {
        SCOPED_TRACE(mobility ? "mobility" : "desktop");
        load(mobility ? RV100_MOBILITY : RV100);
        const output o = vga();
        ASSERT_TRUE(set(0, o, xga()));
        wreg_pll(rdev, HTOTAL_CNTL, 0x5A5);
        ASSERT_TRUE(set(0, o, xga()));
        EXPECT_EQ(pll(HTOTAL_CNTL) == 0x5A5, mobility);
        EXPECT_EQ(PPLL_DIV_SEL.get(reg(CLOCK_CNTL_INDEX)), 3u);
        EXPECT_EQ(shows("vga"), "1024x768@60 vga crtc 0");
    }
}

struct scaler_case {
    int rmx;
    uint32_t horz, vert, more, active;
    const char* panel;   // the picture's size at the panel
};

// A 640x480 mode on a 1024x768 panel through the first CRTC's scaler: full
// scaling stretches it to the panel, centring and none leave its size.
TEST_F(LegacyDisplay, PanelScalerByRmxType)
{
    const scaler_case cases[] = {
        {RMX_FULL, (640u * 4096 / 1024 + 1) | FP_HORZ_STRETCH_ENABLE | FP_HORZ_AUTO_STRETCH | 127u << 16,
         (480u * 4096 / 768 + 1) | FP_VERT_STRETCH_ENABLE | FP_VERT_AUTO_STRETCH | 767u << 12, 0, 0, "1024x768"},
        {RMX_CENTER, 79u << 16, 479u << 12, CRTC_AUTO_HORZ_CENTER_EN | CRTC_AUTO_VERT_CENTER_EN, 768u | 128u << 16,
         "640x480"},
        {RMX_OFF, 79u << 16, 479u << 12, 0, 0, "640x480"},
    };
    load(RV350);
    const output o = lvds();
    for (const scaler_case& k : cases) {
        SCOPED_TRACE(k.rmx);
        o.encoder->rmx_type = k.rmx;
        o.encoder->native_mode = xga();
        ASSERT_TRUE(set(0, o, vga_mode()));
        EXPECT_EQ(crtc(0)->rmx_type, k.rmx);
        EXPECT_EQ(reg(FP_HORZ_STRETCH) & 0x0FFFFFFF, k.horz);
        EXPECT_EQ(reg(FP_VERT_STRETCH) & 0x0EFFFFFF, k.vert);
        EXPECT_EQ(reg(CRTC_MORE_CNTL), k.more);
        EXPECT_EQ(reg(FP_H_VERT_ACTIVE), k.active);
        // The CRTC keeps the mode's size with the panel's blanking and clock.
        const std::string lit = shows("lvds");
        EXPECT_EQ(lit.substr(0, lit.find('@')), k.panel) << lit;
        EXPECT_EQ(lit.substr(lit.find(' ')), " lvds crtc 0") << lit;
    }
}

TEST_F(LegacyDisplay, SecondCrtcCannotScale)
{
    load(RV350);
    const output o = vga();
    o.encoder->rmx_type = RMX_FULL;
    o.encoder->native_mode = xga();
    ASSERT_TRUE(set(1, o, vga_mode()));
    EXPECT_EQ(new_log(), "DRM Error Mode need scaling but only first crtc can do that.\n");
    EXPECT_EQ(reg(CRTC_H_TOTAL_DISP.at(CRTC2_OFFSET)), (800u / 8 - 1) | (640u / 8 - 1) << 16) << "timing still set";
    EXPECT_EQ(shows("vga"), "640x480@60 vga crtc 1");
}

// ---- encoders ----

struct dpms_case {
    chip c;
    const char* socket;
    const char* lit;
};

// Each block lights its monitor on dpms on and darkens it on every other
// state; the model reads the path from the blocks' registers.
TEST_F(LegacyDisplay, EncoderDpmsLightsAndDarkensTheMonitor)
{
    const dpms_case cases[] = {
        {RV350, "vga", "1024x768@60 vga crtc 0"},
        {RV350, "dvi", "1024x768@60 dvi crtc 0"},
        {R100, "vga", "1024x768@60 vga crtc 0"},
        {R100, "dvi", "1024x768@60 dvi crtc 0"},
    };
    for (const dpms_case& k : cases) {
        SCOPED_TRACE(std::string(k.socket) + " family " + std::to_string(k.c.family));
        load(k.c);
        const output o = std::string(k.socket) == "vga" ? vga() : dvi();
        ASSERT_TRUE(set(0, o, xga()));
        EXPECT_EQ(shows(k.socket), k.lit);
        const auto* helpers = static_cast<const drm_encoder_helper_ops*>(o.encoder->base.helper_private);
        for (int mode : {DRM_MODE_DPMS_STANDBY, DRM_MODE_DPMS_SUSPEND, DRM_MODE_DPMS_OFF}) {
            helpers->dpms(&o.encoder->base, mode);
            EXPECT_EQ(shows(k.socket), "no signal") << "dpms " << mode;
            helpers->dpms(&o.encoder->base, DRM_MODE_DPMS_ON);
            EXPECT_EQ(shows(k.socket), k.lit);
        }
    }
}

// The internal TMDS PLL setting: the first pair whose frequency exceeds the
// clock / 10 (10 kHz units); none: the register's own low 20 bits.
TEST_F(LegacyDisplay, TmdsPllSettingFromTheTable)
{
    load(RV350);
    const output o = dvi();
    auto* tmds = static_cast<vazodu_encoder_tmds_int*>(o.encoder->enc_priv);
    ASSERT_NE(tmds, nullptr);
    wreg(rdev, TMDS_PLL_CNTL, 0xABC12345);
    *tmds = {};
    tmds->tmds_pll[0] = {15000, 0x11111};
    drm_display_mode mode = make_mode(1920, 1968, 2000, 2080, 1080, 1083, 1088, 1111, 150000, 0);
    ASSERT_TRUE(set(0, o, mode));
    EXPECT_EQ(reg(TMDS_PLL_CNTL), 0xABC12345u) << "15000 does not exceed 150000 / 10";
    tmds->tmds_pll[0] = {15001, 0x22222};
    ASSERT_TRUE(set(0, o, mode));
    EXPECT_EQ(reg(TMDS_PLL_CNTL), 0xABC22222u);
}

TEST_F(LegacyDisplay, TvDacPowerBitsByFamily)
{
    for (const chip c : {RV350, R420}) {
        SCOPED_TRACE(c.family);
        load(c);
        const uint32_t family = c.family;
        const output o = add(ENCODER_OBJECT_ID_INTERNAL_DAC2, ATOM_DEVICE_CRT2_SUPPORT, DRM_MODE_CONNECTOR_VGA, 5);
        const auto* helpers = static_cast<const drm_encoder_helper_ops*>(o.encoder->base.helper_private);
        const uint32_t pdwn = family == CHIP_R420 ? TV_DAC_PDWN_R420 : TV_DAC_PDWN;
        helpers->dpms(&o.encoder->base, DRM_MODE_DPMS_OFF);
        EXPECT_EQ(reg(TV_DAC_CNTL) & (TV_DAC_PDWN | TV_DAC_PDWN_R420 | TV_DAC_BGSLEEP), pdwn | TV_DAC_BGSLEEP);
        helpers->dpms(&o.encoder->base, DRM_MODE_DPMS_ON);
        EXPECT_EQ(reg(TV_DAC_CNTL) & (TV_DAC_PDWN | TV_DAC_PDWN_R420 | TV_DAC_BGSLEEP), 0u);
    }
}

TEST_F(LegacyDisplay, LvdsWithoutRecordWaitsTheDefaultDelay)
{
    load(RV350);
    const output o = lvds();
    // The BIOS gives every panel a record; one without stands for a record
    // that could not be made.
    void* const record = o.encoder->enc_priv;
    o.encoder->enc_priv = nullptr;
    const auto* helpers = static_cast<const drm_encoder_helper_ops*>(o.encoder->base.helper_private);
    const uint64_t start = board->m().now_ns();
    helpers->dpms(&o.encoder->base, DRM_MODE_DPMS_ON);
    EXPECT_GE(board->m().now_ns() - start, 2'000'000'000ull);
    EXPECT_EQ(reg(LVDS_GEN_CNTL) & (LVDS_ON | LVDS_EN | LVDS_DIGON | LVDS_BLON), LVDS_ON | LVDS_EN | LVDS_DIGON | LVDS_BLON);
    o.encoder->enc_priv = record;
}

TEST_F(LegacyDisplay, SecondEncoderObjectOnlyAddsDevices)
{
    load(RV350);
    vga();
    auto dac1_encoders = [this] {
        std::vector<vazodu_encoder*> found;
        for (drm_encoder* e : list_range<drm_encoder, &drm_encoder::head>(&dev->mode_config.encoder_list))
            if (to_vazodu_encoder(e)->encoder_id == ENCODER_OBJECT_ID_INTERNAL_DAC1)
                found.push_back(to_vazodu_encoder(e));
        return found;
    };
    ASSERT_EQ(dac1_encoders().size(), 1u);
    const uint32_t devices = dac1_encoders()[0]->devices;
    vazodu_add_legacy_encoder(dev, ENCODER_OBJECT_ENUM_BASE | ENCODER_OBJECT_ID_INTERNAL_DAC1, ATOM_DEVICE_CRT2_SUPPORT);
    ASSERT_EQ(dac1_encoders().size(), 1u) << "the second object adds no encoder";
    EXPECT_EQ(dac1_encoders()[0]->devices, devices | ATOM_DEVICE_CRT2_SUPPORT);
}

// ---- TV out ----

struct tv_case {
    int standard;
    uint32_t timing_cntl;
    uint16_t entry6, entry8;
    uint32_t hrestart, vrestart, frestart;
};

TEST_F(LegacyDisplay, TvTimingAndRestarts)
{
    const tv_case cases[] = {
        {TV_STD_NTSC, 0x5B0B0000 | 1593, 0x123B, 0x1AC1, 953, 631, 0},
        {TV_STD_PAL, 0x710B0000 | 1301, 0x124F, 0x1B22, 4, 609, 0},
    };
    load(RV350);
    const output o = tv();
    auto* dac = static_cast<vazodu_encoder_tv_dac_legacy*>(kzalloc(sizeof(vazodu_encoder_tv_dac_legacy)));
    o.encoder->enc_priv = dac;
    rdev->clock.p1pll.reference_freq = 2700;
    for (const tv_case& k : cases) {
        SCOPED_TRACE(k.standard);
        dac->dac.tv_std = k.standard;
        uint16_t ref = 0;
        const vazodu_tv_mode_constants* row = vazodu_legacy_tv_get_std_mode(o.encoder, &ref);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(ref, 2700);
        vazodu_legacy_tv_compute(o.encoder, *row, ref);
        EXPECT_EQ(dac->tv.timing_cntl, k.timing_cntl);
        EXPECT_EQ(dac->tv.h_code_timing[6], k.entry6);
        EXPECT_EQ(dac->tv.h_code_timing[8], k.entry8);
        EXPECT_EQ(dac->tv.hrestart, k.hrestart);
        EXPECT_EQ(dac->tv.vrestart, k.vrestart);
        EXPECT_EQ(dac->tv.frestart, k.frestart);
    }
    // Another reference clock takes the other rows.
    rdev->clock.p1pll.reference_freq = 1432;
    dac->dac.tv_std = TV_STD_PAL_60;
    const vazodu_tv_mode_constants* row = vazodu_legacy_tv_get_std_mode(o.encoder, nullptr);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->hor_total, 1131) << "the PAL row for another clock";
}

// The whole TV mode set: the code tables reach the encoder's memory through
// the FIFO, and the TV shows the 800x600 picture of CRTC 0.
TEST_F(LegacyDisplay, TvModeSetFillsTheCodeTablesAndLightsTheTv)
{
    load(RV350);
    const output o = tv();
    auto* dac = static_cast<vazodu_encoder_tv_dac_legacy*>(kzalloc(sizeof(vazodu_encoder_tv_dac_legacy)));
    dac->dac.tv_std = TV_STD_NTSC;
    o.encoder->enc_priv = dac;
    ASSERT_TRUE(set(0, o, xga())) << new_log();
    // Horizontal pairs fall from 511, vertical ones rise from 401.
    EXPECT_EQ(sim::gpu::legacy_tv_code_word(gpu(), 511), 0x0007u << 14 | 0x003F);
    EXPECT_EQ(sim::gpu::legacy_tv_code_word(gpu(), 508), uint32_t(0x123B) << 14 | 0x1BFE);
    EXPECT_EQ(sim::gpu::legacy_tv_code_word(gpu(), 401), 0x2001u | 0x200Du << 14);
    EXPECT_EQ(sim::gpu::legacy_tv_code_word(gpu(), 407), 0x0002u);
    EXPECT_EQ(reg(CRTC_H_TOTAL_DISP), (990u / 8 - 1) | (800u / 8 - 1) << 16) << "the TV's timing";
    EXPECT_EQ(shows("tv"), "800x600@60 tv crtc 0");
}

// ---- load detection ----

// The saved registers of the probes, compared before and after.
std::vector<uint32_t> snapshot(vazodu_device* rdev)
{
    std::vector<uint32_t> v;
    for (reg32 r : {CRTC_EXT_CNTL, DAC_EXT_CNTL, DAC_MACRO_CNTL, DAC_CNTL2, TV_DAC_CNTL, CRTC2_GEN_CNTL,
                    DISP_OUTPUT_CNTL, TV_MASTER_CNTL, TV_PRE_DAC_MUX_CNTL, DISP_HW_DEBUG, GPIO_MONID, FP2_GEN_CNTL})
        v.push_back(rreg(rdev, r) & ~(DAC2_CMP_OUT.mask() | DAC2_CMP_OUT_R300.mask() | TV_DAC_GDACDET.mask() |
                                      TV_DAC_BDACDET.mask()));
    v.push_back(rreg(rdev, DAC_CNTL) & ~DAC_CMP_OUTPUT.mask());
    v.push_back(rreg_pll(rdev, VCLK_ECP_CNTL));
    v.push_back(rreg_pll(rdev, PIXCLKS_CNTL));
    return v;
}

struct detect_case {
    chip c;
    const char* socket;
    bool plugged;
};

class LegacyLoadDetection : public LegacyDisplay {
protected:
    void check(std::span<const detect_case> cases)
    {
        for (const detect_case& k : cases) {
            const std::string socket = k.socket;
            SCOPED_TRACE(socket + " family " + std::to_string(k.c.family) + (k.plugged ? " plugged" : " empty"));
            load(k.c);
            output o;
            if (socket == "vga")
                o = vga();
            else if (socket == "tv")
                o = tv();
            else   // a VGA monitor on the TV DAC: the model's "tv" socket holds a load either way
                o = add(ENCODER_OBJECT_ID_INTERNAL_DAC2, ATOM_DEVICE_CRT2_SUPPORT, DRM_MODE_CONNECTOR_VGA, 5);
            if (socket != "vga")
                o.encoder->enc_priv = kzalloc(sizeof(vazodu_encoder_tv_dac_legacy));
            if (!k.plugged)
                gpu().unplug_monitor(socket == "vga" ? "vga" : "tv");
            const auto* helpers = static_cast<const drm_encoder_helper_ops*>(o.encoder->base.helper_private);
            wreg(rdev, DAC_CNTL, 0x12345600 | DAC_PDWN);
            const std::vector<uint32_t> before = snapshot(rdev);
            const int status = helpers->detect(&o.encoder->base, o.connector);
            EXPECT_EQ(status, k.plugged ? connector_status_connected : connector_status_disconnected);
            EXPECT_EQ(snapshot(rdev), before) << "every register restored";
        }
    }
};

TEST_F(LegacyLoadDetection, FollowsTheLoadAndRestoresRegisters)
{
    const detect_case cases[] = {
        {RV350, "vga", true}, {RV350, "vga", false}, {R100, "vga", true},
        {RV350, "tv", true},  {RV350, "tv", false},  {RV100, "tv", true},
        {RV100, "tv2", true}, {RV350, "tv2", true},  {RV350, "tv2", false},
    };
    check(cases);
}

// Family 5's second DAC is external: CRTC 2 drives it and the monitor-id
// line's data pin reports the load.
TEST_F(LegacyLoadDetection, ExternalDacOnTheMonitorIdLine)
{
    const detect_case cases[] = {{R200, "tv2", true}, {R200, "tv2", false}};
    check(cases);
}

TEST_F(LegacyDisplay, LoadDetectionRefusals)
{
    load(RV350);
    const output t = tv();
    t.encoder->enc_priv = kzalloc(sizeof(vazodu_encoder_tv_dac_legacy));
    const auto* helpers = static_cast<const drm_encoder_helper_ops*>(t.encoder->base.helper_private);

    // CRTC 2 drives another output: no probe at all.
    crtc(1)->enabled = true;
    wreg(rdev, TV_DAC_CNTL, 0x1A5A0000);
    EXPECT_EQ(helpers->detect(&t.encoder->base, t.connector), connector_status_disconnected);
    EXPECT_EQ(reg(TV_DAC_CNTL), 0x1A5A0000u) << "not touched";
    crtc(1)->enabled = false;

    // A TV connector whose encoder drives a CRT now.
    t.encoder->active_device = ATOM_DEVICE_CRT2_SUPPORT;
    EXPECT_EQ(helpers->detect(&t.encoder->base, t.connector), connector_status_disconnected);
    t.encoder->active_device = 0;

    // A TV without the encoder's record is not reported.
    kfree(t.encoder->enc_priv);
    t.encoder->enc_priv = nullptr;
    EXPECT_EQ(helpers->detect(&t.encoder->base, t.connector), connector_status_disconnected);
}

TEST_F(LegacyDisplay, PrimaryDacWiredLoadIsNotProbed)
{
    load(RV100_WIRED);
    const output o = vga();
    gpu().unplug_monitor("vga");
    const auto* helpers = static_cast<const drm_encoder_helper_ops*>(o.encoder->base.helper_private);
    EXPECT_EQ(helpers->detect(&o.encoder->base, o.connector), connector_status_connected);
}

}  // namespace
