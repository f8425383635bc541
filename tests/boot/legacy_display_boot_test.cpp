// The host take-over on the legacy boards, booted with their own families:
// what differs from the ATOM boards is judged here through the model — the
// register-programmed CRTCs and their PLLs, the legacy cursor (its origin
// clipping at the edges), the flat-panel scaler of a notebook's panel, and the
// second CRTC driving a VGA monitor or a TV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/boot/error_lines.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "display/ddc_regs.h"
#include "display/fbdev.h"
#include "display/legacy_cursor_regs.h"
#include "display/legacy_display_regs.h"
#include "display/vazodu_mode.h"
#include "driver/cursor.h"
#include "driver/entry.h"
#include "driver/takeover.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_fourcc.h"
#include "framework/drm/modeset/drm_modes.h"
#include "framework/drm/modeset/drm_modeset_lock_all.h"
#include "host/lib/list.h"
#include "host/mutex.h"
#include "platform/core.h"
#include "sim/boards/board.h"
#include "sim/gpu/display_buses.h"
#include "sim/gpu/dvo_transmitter.h"
#include "tests/boot/display_board.h"

namespace {

using connector_list = list_range<drm_connector, &drm_connector::head>;
using crtc_list = list_range<drm_crtc, &drm_crtc::head>;
using mode_list = list_range<drm_display_mode, &drm_display_mode::head>;

struct legacy_board {
    const char* board;
    const char* output;      // the first output with a monitor: the one taken over
    const char* connector;   // its connector
};

const legacy_board boards[] = {
    {"r100", "vga", "VGA-1"},
    {"rv350m", "vga", "VGA-1"},
    // an integrated chip whose VGA socket is on the TV DAC, its pixel PLL's
    // reference divider in the upper field as on R300
    {"rs300", "vga", "VGA-1"},
    {"rs400", "vga", "VGA-1"},   // the TV DAC on the VGA socket
};

void PrintTo(const legacy_board& c, std::ostream* os)
{
    *os << c.board;
}

class LegacyDisplayBoot : public testing::TestWithParam<legacy_board> {};

// The legacy cursor of a CRTC as the model holds it.
struct legacy_cursor_state {
    uint32_t offset, position, origin;
    bool shown;
};

legacy_cursor_state cursor_of(display_board& b, uint32_t crtc)
{
    using namespace legacy_cursor;
    const uint32_t block = crtc ? legacy_disp::CRTC2_OFFSET : 0;
    const uint32_t gen = b.gpu().get(crtc ? CRTC2_GEN_CNTL : CRTC_GEN_CNTL);
    return {b.gpu().get(CUR_OFFSET.at(block)), b.gpu().get(CUR_HORZ_VERT_POSN.at(block)),
            b.gpu().get(CUR_HORZ_VERT_OFF.at(block)),
            CRTC_CUR_EN.get(gen) && CRTC_CUR_MODE.get(gen) == CRTC_CUR_MODE_ARGB};
}

// The boot cursor's image as the legacy cursor takes it: from the start of VRAM.
uint32_t image_offset(display_board& b)
{
    return uint32_t(cursor_address(boot_cursor(b.m())) - b.rdev()->mc.vram_start);
}

void expect_desktop(const sim::gpu::scanout_image& image, std::initializer_list<std::pair<uint32_t, uint32_t>> points)
{
    for (const auto [x, y] : points)
        EXPECT_EQ(capture_pixel(image, x, y), rgb888(x, y)) << x << "," << y;
}

TEST_P(LegacyDisplayBoot, TakeOverLightsTheFirstMonitor)
{
    const legacy_board& c = GetParam();
    display_board b(c.board, "-l /boot.log", {}, install_host_hooks);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    EXPECT_EQ(error_lines(b.log()), "");

    ASSERT_EQ(host_xy_calls.size(), 1u) << "the host's own xy hook, once";
    EXPECT_EQ(host_xy_calls[0].x, 0);
    EXPECT_EQ(host_xy_calls[0].y, 0);
    host_display& d = b.m().display();
    auto* connector = static_cast<drm_connector*>(d.connector);
    ASSERT_NE(connector, nullptr);
    EXPECT_EQ(connector->name, std::string(c.connector));
    ASSERT_NE(d.crtc, nullptr);
    EXPECT_EQ(to_vazodu_crtc(static_cast<drm_crtc*>(d.crtc))->crtc_id, 0);
    EXPECT_EQ(d.hooks.cursor_setup, upload_cursor_image);
    EXPECT_EQ(d.hooks.cursor_select, select_crtc_cursor);
    EXPECT_EQ(d.hooks.cursor_spare, nullptr);
    EXPECT_EQ(d.hooks.cursor_move, move_crtc_cursor);
    EXPECT_EQ(d.hooks.cursor_xy, noop_xy_hook);
    EXPECT_EQ(d.hooks.cursor_noarg, noop_hook);

    // The desktop's 1024x768 at 60 Hz reaches the monitor from CRTC 0: the
    // model's raster runs at the rate the PLL and timings give.
    EXPECT_EQ(b.m().screen().calls, 1u);
    EXPECT_EQ(b.gpu().monitor_signal(c.output), std::string("1024x768@60 vga crtc 0"));
    EXPECT_EQ(main_framebuffer->pixel_format, DRM_FORMAT_XRGB8888);

    // The cursor shows the boot cursor's image, addressed from the start of VRAM.
    const legacy_cursor_state cur = cursor_of(b, 0);
    EXPECT_TRUE(cur.shown);
    ASSERT_NE(cursor_address(boot_cursor(b.m())), 0u);
    EXPECT_EQ(cur.offset, image_offset(b));

    // What the monitor shows: the host's desktop with the white square where
    // the pointer was moved (hot spot (1, 1)).
    d.hooks.cursor_move(d.current_cursor, 200, 150);
    const std::optional<sim::gpu::scanout_image> image = b.gpu().capture();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->crtc, 0u);
    ASSERT_EQ(image->width, 1024u);
    ASSERT_EQ(image->height, 768u);
    for (uint32_t y = 140; y < 170; ++y)
        for (uint32_t x = 190; x < 220; ++x) {
            const bool square = x >= 199 && x <= 210 && y >= 149 && y <= 160;
            ASSERT_EQ(capture_pixel(*image, x, y), square ? 0xFFFFFFu : rgb888(x, y)) << x << "," << y;
        }
    expect_desktop(*image, {{0, 0}, {1023, 767}, {511, 300}});
}

// Moves across the edges: the position never goes below 0, a cursor past the
// left or top edge starts further into its image, the registers take the
// change once unlocked, and the scan-out shows what is left of the square.
TEST_P(LegacyDisplayBoot, CursorMovesOverTheEdge)
{
    display_board b(GetParam().board);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    host_display& d = b.m().display();
    const uint32_t image = image_offset(b);
    constexpr uint32_t LATCH = 0x80000000u;
    struct move_case {
        int x, y;
        uint32_t position, origin, offset;
    };
    for (const move_case m : {move_case{1023, 767, 1022u << 16 | 766, 0, 0},
                              {1030, 800, 1029u << 16 | 799, 0, 0},
                              {0, 0, 0, 2u << 16 | 2, 2 * 256},
                              {-6, 5, 4, 8u << 16, 0},
                              {7, -2, 6u << 16, 4, 4 * 256}}) {
        d.hooks.cursor_move(d.current_cursor, m.x, m.y);
        const legacy_cursor_state cur = cursor_of(b, 0);
        EXPECT_EQ(cur.position, LATCH | m.position) << m.x << "," << m.y;
        EXPECT_EQ(cur.origin, LATCH | m.origin) << m.x << "," << m.y;
        EXPECT_EQ(cur.offset, image + m.offset) << m.x << "," << m.y << ": unlocked, the image skips clipped rows";
    }

    // In the bottom-right corner only the square's top-left pixels show.
    d.hooks.cursor_move(d.current_cursor, 1023, 767);
    const std::optional<sim::gpu::scanout_image> shot = b.gpu().capture();
    ASSERT_TRUE(shot);
    for (const auto [x, y] : {std::pair{1022u, 766u}, {1023u, 767u}, {1022u, 767u}})
        EXPECT_EQ(capture_pixel(*shot, x, y), 0xFFFFFFu) << x << "," << y;
    expect_desktop(*shot, {{1021, 766}, {1022, 765}});
}

// Request 1's counts and request 2's refusals, as on the ATOM boards.
TEST_P(LegacyDisplayBoot, ModeRequests)
{
    display_board b(GetParam().board);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    expect_mode_list_request(b);
    expect_mode_set_refusals(b);
    EXPECT_EQ(b.gpu().monitor_signal(GetParam().output), std::string("1024x768@60 vga crtc 0")) << "still the boot mode";
}

// The mode list is the monitor's: its EDID, read over the VGA line's GPIO
// register, offers exactly 1024x768, 800x600 and 640x480 at 60 Hz.
std::vector<std::string> listed_modes(display_board& b)
{
    std::vector<video_mode> modes(16);
    const int n = list_modes(b, uint32_t(modes.size()), &modes);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.push_back(std::to_string(modes[i].width) + "x" + std::to_string(modes[i].height) + "@" +
                        std::to_string(modes[i].refresh));
    return names;
}

const std::vector<std::string> MONITOR_MODES = {"1024x768@60", "800x600@60", "640x480@60"};

// A strict refresh: a rate the monitor does not offer is refused, the one it
// offers reaches it through the legacy CRTC's timings and P1PLL.
TEST_P(LegacyDisplayBoot, ModeSetAtTheRefreshAskedFor)
{
    const legacy_board& c = GetParam();
    display_board b(c.board);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    EXPECT_EQ(listed_modes(b), MONITOR_MODES);
    for (const uint32_t refresh : {56u, 62u})
        EXPECT_EQ(set_mode_request(b, {800, 600, 32, refresh}), -1) << "no 800x600 at " << refresh << " Hz";
    EXPECT_EQ(b.gpu().monitor_signal(c.output), std::string("1024x768@60 vga crtc 0"));

    ASSERT_EQ(set_mode_request(b, {800, 600, 32, 60}), 0) << b.log();
    EXPECT_EQ(b.gpu().monitor_signal(c.output), std::string("800x600@60 vga crtc 0"));
    EXPECT_EQ(b.m().screen().width, 799u);
    const std::optional<sim::gpu::scanout_image> image = b.gpu().capture();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 800u);
    ASSERT_EQ(image->height, 600u);
    expect_desktop(*image, {{40, 0}, {799, 599}, {400, 333}});
}

// A 16-bit desktop ("RG16", as on the ATOM boards): the legacy CRTC scans
// the 5-6-5 framebuffer out as the host painted it.
TEST_P(LegacyDisplayBoot, SixteenBitDesktopScansOut)
{
    sim::machine_config config;
    config.display_bpp = 16;
    display_board b(GetParam().board, "-l /boot.log", config);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    ASSERT_EQ(main_framebuffer->pixel_format, fourcc_code('R', 'G', '1', '6'));
    const std::optional<sim::gpu::scanout_image> image = b.gpu().capture();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 1024u);
    for (const auto [x, y] : {std::pair{40u, 0u}, {33u, 70u}, {1023u, 767u}, {640u, 500u}})
        EXPECT_EQ(capture_pixel(*image, x, y), widen565(rgb565(x, y))) << x << "," << y;
}

// "-n": cursor hooks on CRTC 0, programmed directly, and no mode requests.
TEST_P(LegacyDisplayBoot, NoModesetHooks)
{
    display_board b(GetParam().board, "-l /boot.log -n", {}, install_host_hooks);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    ASSERT_EQ(host_xy_calls.size(), 1u);
    EXPECT_EQ(host_xy_calls[0].x, 0);
    EXPECT_EQ(host_xy_calls[0].y, 0);
    host_display& d = b.m().display();
    EXPECT_EQ(d.hooks.cursor_select, select_cursor_crtc0);
    EXPECT_EQ(d.hooks.cursor_move, move_cursor_crtc0);
    EXPECT_EQ(d.hooks.cursor_xy, noop_xy_hook);
    EXPECT_EQ(b.m().screen().calls, 0u);

    d.hooks.cursor_move(d.current_cursor, 40, 30);
    const legacy_cursor_state cur = cursor_of(b, 0);
    EXPECT_TRUE(cur.shown);
    EXPECT_EQ(cur.offset, image_offset(b));
    EXPECT_EQ(cur.position, 0x80000000u | 39u << 16 | 29);
    EXPECT_EQ(list_modes(b, 0, nullptr), -1);
    EXPECT_EQ(set_mode_request(b, {800, 600, 32, 60}), -1);
}

INSTANTIATE_TEST_SUITE_P(Boards, LegacyDisplayBoot, testing::ValuesIn(boards),
                         [](const testing::TestParamInfo<legacy_board>& info) { return std::string(info.param.board); });

// ---- a panel's EDID on the LCD pads ----

// A notebook whose panel carries an EDID on the pad set at 0x198 (its BIOS's
// LCD DDC table names the pads and their bits): the driver bit-bangs it off
// the pads, the panel's modes are the EDID's, and the pins go back.
TEST(LegacyPadBoot, PanelEdidFromTheLcdPads)
{
    namespace boards = sim::boards;
    const boards::board& rv350m = *boards::find_board("rv350m");
    std::vector<boards::board_output> outputs(rv350m.outputs.begin(), rv350m.outputs.end());
    ASSERT_EQ(outputs[0].connector_type, uint32_t(DRM_MODE_CONNECTOR_LVDS));
    outputs[0].ddc_line = int8_t(sim::gpu::LEGACY_LCD_PAD_LINE);
    boards::board board = rv350m;
    board.outputs = outputs;
    display_board b(board, "-l /boot.log", {}, [](runner::session& s) { ASSERT_TRUE(s.gpu().unplug_monitor("vga")); });
    ASSERT_NE(b.rdev(), nullptr) << b.log();

    auto* connector = static_cast<drm_connector*>(b.m().display().connector);
    ASSERT_NE(connector, nullptr);
    ASSERT_EQ(connector->name, std::string("LVDS-1"));
    EXPECT_EQ(b.gpu().monitor_signal("lvds"), std::string("1024x768@60 lvds crtc 0"));
    const edid_view edid = to_vazodu_connector(connector)->edid;
    ASSERT_TRUE(edid) << "the panel's EDID was read";
    const std::vector<uint8_t> expected = boards::monitor_edid(outputs[0].monitor);
    EXPECT_EQ(std::vector<uint8_t>(edid.data(), edid.data() + 128), expected);
    const std::vector<std::string> modes = listed_modes(b);
    for (const std::string& m : MONITOR_MODES)
        EXPECT_NE(std::find(modes.begin(), modes.end(), m), modes.end()) << m;
    EXPECT_EQ(b.gpu().get(ddc::LEGACY_LCD_PADS.mask) & (ddc::LEGACY_PAD_CLK.mask() | ddc::LEGACY_PAD_DATA.mask()), 0u)
        << "the pins handed back";
}

// ---- the notebook: its panel and the second CRTC ----

drm_connector* connector_named(drm_device* dev, const char* name)
{
    for (drm_connector* c : connector_list(&dev->mode_config.connector_list))
        if (c->name == std::string(name))
            return c;
    return nullptr;
}

drm_crtc* crtc_at(drm_device* dev, uint32_t index)
{
    for (drm_crtc* crtc : crtc_list(&dev->mode_config.crtc_list))
        if (drm_crtc_index(crtc) == index)
            return crtc;
    return nullptr;
}

// Sets a mode of the connector's list on a CRTC with the console framebuffer,
// as a mode set of the host's screen does: 0 or the mode set's error.
int light(display_board& b, uint32_t crtc_index, const char* name, int width, int height)
{
    drm_device* dev = b.rdev()->ddev;
    drm_connector* connector = connector_named(dev, name);
    drm_crtc* crtc = crtc_at(dev, crtc_index);
    if (!connector || !crtc)
        return -1;
    {
        mutex_guard lock(dev->mode_config.mutex);
        connector->funcs->fill_modes(connector, 8192, 8192);
    }
    drm_display_mode* mode = nullptr;
    for (drm_display_mode* m : mode_list(&connector->modes))
        if (m->hdisplay == width && m->vdisplay == height && !mode)
            mode = m;
    if (!mode)
        return -2;
    drm_modeset_lock_all(dev);
    drm_connector* connectors[] = {connector};
    drm_mode_set set{main_framebuffer, crtc, mode, 0, 0, connectors, 1};
    const int r = drm_crtc_set_config(&set);
    drm_modeset_unlock_all(dev);
    return r;
}

// With the VGA monitor away at boot the panel is the first connected output:
// it is taken over at the desktop's size, its native one, and a smaller mode
// reaches it through the scaler at the panel's size.
TEST(LegacyNotebookBoot, PanelTakesSmallerModesThroughTheScaler)
{
    display_board b("rv350m", "-l /boot.log", {}, [](runner::session& s) { ASSERT_TRUE(s.gpu().unplug_monitor("vga")); });
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    host_display& d = b.m().display();
    ASSERT_NE(d.connector, nullptr);
    EXPECT_EQ(static_cast<drm_connector*>(d.connector)->name, std::string("LVDS-1"));
    EXPECT_EQ(b.gpu().monitor_signal("lvds"), std::string("1024x768@60 lvds crtc 0"));

    // The panel keeps its native timing: the CRTC runs the smaller picture
    // inside the panel's own totals and clock, and the scaler stretches it
    // to the panel's size.
    for (const video_mode m : {video_mode{800, 600, 32, 60}, {640, 480, 32, 59}}) {
        ASSERT_EQ(set_mode_request(b, m), 0) << m.width << "\n" << b.log();
        EXPECT_EQ(b.gpu().monitor_signal("lvds"), std::string("1024x768@60 lvds crtc 0")) << m.width;
        const std::optional<sim::gpu::scanout_image> image = b.gpu().capture();
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, m.width);
        ASSERT_EQ(image->height, m.height);
        expect_desktop(*image, {{40, 0}, {m.width - 1, m.height - 1}, {123, 456}});
    }
}

struct second_crtc_case {
    const char* board;
    const char* connector;
    const char* output;
    int width, height;
    const char* signal;
};

const second_crtc_case second_crtc_cases[] = {
    {"rv350m", "VGA-1", "vga", 800, 600, "800x600@60 vga crtc 1"},
    {"rv350m", "SVIDEO-1", "tv", 800, 600, "800x600@60 tv crtc 1"},
    {"rs480", "VGA-1", "vga", 800, 600, "800x600@60 vga crtc 1"},   // the TV DAC on the VGA socket
};

void PrintTo(const second_crtc_case& c, std::ostream* os)
{
    *os << c.board << " " << c.connector;
}

class LegacyNotebookSecondCrtc : public testing::TestWithParam<second_crtc_case> {};

// The panel stays on CRTC 0 while CRTC 1 drives the VGA monitor or the TV.
TEST_P(LegacyNotebookSecondCrtc, DrivesItsOutputBesideThePanel)
{
    const second_crtc_case& c = GetParam();
    display_board b(c.board);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    ASSERT_EQ(light(b, 0, "LVDS-1", 1024, 768), 0) << b.log();
    ASSERT_EQ(light(b, 1, c.connector, c.width, c.height), 0) << b.log();
    EXPECT_EQ(b.gpu().monitor_signal(c.output), std::string(c.signal)) << b.log();
    EXPECT_EQ(b.gpu().monitor_signal("lvds"), std::string("1024x768@60 lvds crtc 0"));
}

INSTANTIATE_TEST_SUITE_P(Outputs, LegacyNotebookSecondCrtc, testing::ValuesIn(second_crtc_cases),
                         [](const testing::TestParamInfo<second_crtc_case>& info) {
                             return std::string(info.param.board) + "_" + info.param.output;
                         });

// The integrated RS400's DVI socket hangs on the DVO port through an external
// transmitter on the monitor-id pads: a digital monitor there, with the VGA
// socket empty, takes the desktop from CRTC 0 once the driver has powered the
// transmitter up over i2c.
TEST(LegacyIgpBoot, DviThroughTheDvoPort)
{
    display_board b("rs400", "-l /boot.log", {}, [](runner::session& s) {
        ASSERT_TRUE(s.gpu().unplug_monitor("vga"));
        ASSERT_TRUE(s.gpu().plug_monitor("dvi", sim::boards::monitor_edid(
                                                    {sim::boards::monitor_kind::ddc, sim::boards::edid_kind::digital,
                                                     "VELMOR DVI"})));
    });
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    EXPECT_EQ(error_lines(b.log()), "");
    auto* connector = static_cast<drm_connector*>(b.m().display().connector);
    ASSERT_NE(connector, nullptr);
    EXPECT_EQ(connector->name, std::string("DVI-D-1"));
    EXPECT_EQ(b.gpu().monitor_signal("dvi"), std::string("1024x768@60 dvi crtc 0"));
    EXPECT_EQ(b.gpu().monitor_signal("vga"), std::string("none"));
    sim::gpu::dvo_transmitter* transmitter = b.gpu().find_part<sim::gpu::dvo_transmitter>();
    ASSERT_NE(transmitter, nullptr);
    EXPECT_TRUE(transmitter->powered());
    // Powered down, it passes nothing on.
    {
        auto lock = b.gpu().model_lock();
        ASSERT_TRUE(transmitter->start(sim::gpu::dvo_transmitter::ADDRESS, false));
        transmitter->write_byte(sim::gpu::dvo_transmitter::CONTROL);
        transmitter->write_byte(transmitter->reg(sim::gpu::dvo_transmitter::CONTROL) & ~1u);
        transmitter->stop();
    }
    EXPECT_EQ(b.gpu().monitor_signal("dvi"), std::string("no signal"));
}

}  // namespace
