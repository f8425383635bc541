// The display outputs of the ATOM boards whose families have not landed:
// each boots with the device tests' family, given its display generation's
// hot-plug sense, frame counter and bandwidth slots and the clock read of a
// family's start-up, and is judged by what a
// user of the connectors sees: the connectors the board lists, which of them
// have a monitor, the monitor's modes, and a change of monitor at the next
// detect; then by what the host sees of the take-over of its display: the
// record and hooks, the mode on its screen and the desktop in the
// framebuffer, the mode requests, and the cursor's image and registers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <tuple>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "device/bo.h"
#include "device/vazodu.h"
#include "display/clocks.h"
#include "display/crtc_regs.h"
#include "display/fbdev.h"
#include "display/hpd_regs.h"
#include "display/vazodu_mode.h"
#include "driver/cursor.h"
#include "driver/dispatch.h"
#include "driver/entry.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_fourcc.h"
#include "host/lib/list.h"
#include "host/mutex.h"
#include "platform/core.h"
#include "sim/boards/board.h"
#include "tests/boot/display_board.h"

namespace {

using connector_list = list_range<drm_connector, &drm_connector::head>;
using mode_list = list_range<drm_display_mode, &drm_display_mode::head>;

struct probed {
    std::string name;
    drm_connector_status status;
    std::set<std::string> modes;
};

// What a user's probe of every connector finds, in the device's order.
std::vector<probed> probe(display_board& b)
{
    drm_device* dev = b.rdev()->ddev;
    std::vector<probed> out;
    mutex_guard lock(dev->mode_config.mutex);
    for (drm_connector* c : connector_list(&dev->mode_config.connector_list)) {
        c->funcs->fill_modes(c, 8192, 8192);
        probed p{c->name, c->status, {}};
        for (drm_display_mode* m : mode_list(&c->modes))
            p.modes.insert(m->name);
        out.push_back(p);
    }
    return out;
}

// The monitors offer these three; an EDID's range may add the standard modes
// between them, never one larger than its preferred 1024x768.
const std::set<std::string> monitor_modes = {"1024x768", "800x600", "640x480"};

std::string mode_names(const probed& p)
{
    std::string out;
    for (const std::string& m : p.modes)
        out += m + " ";
    return out;
}

bool offers_monitor_modes(const probed& p)
{
    for (const std::string& m : monitor_modes)
        if (!p.modes.count(m))
            return false;
    for (const std::string& m : p.modes) {
        int w = 0, h = 0;
        if (std::sscanf(m.c_str(), "%dx%d", &w, &h) != 2 || w > 1024 || h > 768)
            return false;
    }
    return true;
}

struct board_case {
    const char* board;
    std::vector<std::string> connectors;   // as the board lists its outputs
    const char* hdmi;
    const char* dp;
    const char* dvi;
};

const board_case boards[] = {
    {"cypress", {"HDMI-A-1", "DP-1", "DVI-I-1"}, "HDMI-A-1", "DP-1", "DVI-I-1"},
    {"tahiti", {"DP-1", "HDMI-A-1", "DVI-I-1"}, "HDMI-A-1", "DP-1", "DVI-I-1"},
};

// Only a probe kept in a variable: the result points into it.
const probed* find(std::vector<probed>&& all, const std::string& name) = delete;
const probed* find(const std::vector<probed>& all, const std::string& name)
{
    for (const probed& p : all)
        if (p.name == name)
            return &p;
    return nullptr;
}

void PrintTo(const board_case& c, std::ostream* os)
{
    *os << c.board;
}

class DisplayBoot : public testing::TestWithParam<board_case> {};

TEST_P(DisplayBoot, ConnectorsMonitorsAndModes)
{
    const board_case& c = GetParam();
    display_board b(c.board);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const std::string log = b.log();
    const size_t enter = log.find("enter vazodu_modeset_init\n");
    const size_t leave = log.find("leave vazodu_modeset_init\n");
    EXPECT_NE(enter, std::string::npos) << log;
    EXPECT_NE(leave, std::string::npos) << log;
    EXPECT_LT(enter, leave) << log;

    const std::vector<probed> all = probe(b);
    std::vector<std::string> names;
    for (const probed& p : all)
        names.push_back(p.name);
    EXPECT_EQ(names, c.connectors);

    for (const char* name : {c.hdmi, c.dp}) {
        const probed* p = find(all, name);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(p->status, connector_status_connected) << name << "\n" << b.log();
        EXPECT_TRUE(offers_monitor_modes(*p)) << name << ": " << mode_names(*p);
    }
    const probed* dvi = find(all, c.dvi);
    ASSERT_NE(dvi, nullptr);
    EXPECT_EQ(dvi->status, connector_status_disconnected);
    EXPECT_TRUE(dvi->modes.empty());
}

TEST_P(DisplayBoot, UnplugAndReplugSeenByTheNextDetect)
{
    const board_case& c = GetParam();
    display_board b(c.board);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const sim::boards::board& board = *sim::boards::find_board(c.board);

    struct socket {
        const char* output;
        const char* connector;
    };
    for (const socket s : {socket{"hdmi", c.hdmi}, socket{"dp", c.dp}}) {
        ASSERT_TRUE(b.gpu().unplug_monitor(s.output));
        const std::vector<probed> unplugged = probe(b);
        const probed* gone = find(unplugged, s.connector);
        ASSERT_NE(gone, nullptr);
        EXPECT_EQ(gone->status, connector_status_disconnected) << s.output;
        EXPECT_TRUE(gone->modes.empty()) << s.output;

        const sim::boards::board_output* out = sim::boards::find_output(board, s.output);
        ASSERT_NE(out, nullptr);
        ASSERT_TRUE(b.gpu().plug_monitor(s.output, sim::boards::monitor_edid(out->monitor)));
        const std::vector<probed> again = probe(b);
        const probed* back = find(again, s.connector);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->status, connector_status_connected) << s.output;
        EXPECT_TRUE(offers_monitor_modes(*back)) << s.output << ": " << mode_names(*back);
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, DisplayBoot, testing::ValuesIn(boards),
                         [](const testing::TestParamInfo<board_case>& info) { return std::string(info.param.board); });


// ---- the host display take-over ----

using cursor_list = list_range<host_cursor, &host_cursor::list>;

// The cursor registers of a CRTC, read back from the model.
struct cursor_regs {
    uint32_t control, address, position, hot_spot, update;
};
cursor_regs read_cursor(vazodu_device* rdev, uint32_t offset)
{
    using namespace dce4;
    return {rreg(rdev, CUR_CONTROL.at(offset)), rreg(rdev, CUR_SURFACE_ADDRESS.at(offset)),
            rreg(rdev, CUR_POSITION.at(offset)), rreg(rdev, CUR_HOT_SPOT.at(offset)), rreg(rdev, CUR_UPDATE.at(offset))};
}

constexpr uint32_t CURSOR_SHOWN = 0x201;

TEST_P(DisplayBoot, TakeOverSetsTheBootModeAndTheCursor)
{
    const board_case& c = GetParam();
    display_board b(c.board, "-l /boot.log", {}, install_host_hooks);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const std::string log = b.log();
    EXPECT_NE(log.find("vazodudrmfb frame buffer device"), std::string::npos) << log;

    // The host's own xy hook ran once, at the corner, before the driver's hooks went in.
    ASSERT_EQ(host_xy_calls.size(), 1u);
    EXPECT_EQ(host_xy_calls[0].x, 0);
    EXPECT_EQ(host_xy_calls[0].y, 0);

    host_display& d = b.m().display();
    EXPECT_EQ(host_display_record, &d);
    EXPECT_EQ(d.drm_device, b.rdev()->ddev);
    auto* connector = static_cast<drm_connector*>(d.connector);
    ASSERT_NE(connector, nullptr);
    EXPECT_EQ(connector->name, c.connectors[0]) << "the first connected output";
    ASSERT_NE(d.crtc, nullptr);
    EXPECT_EQ(connector->encoder->crtc, d.crtc);
    // A monitor, not a panel: it takes each mode at the mode's own timing,
    // with its encoder's scaler left off.
    const vazodu_encoder* encoder = to_vazodu_encoder(connector->encoder);
    EXPECT_EQ(encoder->native_mode.hdisplay, 1024);
    EXPECT_EQ(encoder->native_mode.vdisplay, 768);
    EXPECT_EQ(encoder->rmx_type, RMX_OFF);
    EXPECT_GE(d.mode_count, 3u);
    EXPECT_EQ(d.hooks.cursor_setup, upload_cursor_image);
    EXPECT_EQ(d.hooks.cursor_select, select_crtc_cursor);
    EXPECT_EQ(d.hooks.cursor_spare, nullptr);
    EXPECT_EQ(d.hooks.cursor_move, move_crtc_cursor);
    EXPECT_EQ(d.hooks.cursor_xy, noop_xy_hook);
    EXPECT_EQ(d.hooks.cursor_noarg, noop_hook);

    // The desktop's mode (1024x768 at 60 Hz, which the monitor offers) is set:
    // the host got the new screen and repainted it into the framebuffer
    // object at the start of VRAM.
    const sim::screen_record screen = b.m().screen();
    EXPECT_EQ(screen.calls, 1u);
    EXPECT_EQ(screen.width, 1023u);
    EXPECT_EQ(screen.height, 767u);
    EXPECT_EQ(screen.pitch, 4096u);
    EXPECT_EQ(d.refresh, 60u);
    ASSERT_NE(main_framebuffer, nullptr);
    EXPECT_EQ(main_framebuffer->width, 1024u);
    EXPECT_EQ(main_framebuffer->pitches[0], 4096u);
    EXPECT_EQ(main_framebuffer->pixel_format, DRM_FORMAT_XRGB8888);
    const uint64_t fb = b.rdev()->mc.vram_start;
    EXPECT_EQ(vazodu_bo_gpu_offset(vazodu_bo_from_gem(main_framebuffer_object)), fb);
    for (const auto [x, y] : {std::pair{0u, 0u}, {5u, 3u}, {300u, 200u}, {1023u, 767u}})
        EXPECT_EQ(vram_word(b, fb + y * 4096 + x * 4) & 0xFFFFFF, rgb888(x, y)) << x << "," << y;

    const fb_info* console = b.rdev()->mode_info.rfbdev->helper.fbdev;
    ASSERT_NE(console, nullptr);
    EXPECT_STREQ(console->fix.id, "vazodudrmfb");

    // The boot cursor's image is in VRAM, 64 pixels a row, and the CRTC's
    // cursor points at it, shown.
    host_cursor* cursor = boot_cursor(b.m());
    EXPECT_EQ(d.current_cursor, cursor);
    const uint64_t image = cursor_address(cursor);
    ASSERT_NE(image, 0u);
    EXPECT_EQ(image % 4096, 0u);
    for (const auto [x, y, v] : {std::tuple{0u, 0u, 0xFFFFFFFFu}, {11u, 11u, 0xFFFFFFFFu}, {12u, 0u, 0u}, {0u, 12u, 0u},
                                 {40u, 3u, 0u}, {3u, 40u, 0u}})
        EXPECT_EQ(vram_word(b, image + y * 256 + x * 4), v) << x << "," << y;
    const cursor_regs regs = read_cursor(b.rdev(), to_vazodu_crtc(static_cast<drm_crtc*>(d.crtc))->crtc_offset);
    EXPECT_EQ(regs.control, CURSOR_SHOWN);
    EXPECT_EQ(regs.address, uint32_t(image));
}

// What the monitor's CRTC scans out: the host's desktop, with the boot
// cursor's white square where the pointer was moved (its hot spot at (1, 1)).
TEST_P(DisplayBoot, CaptureShowsTheDesktopAndTheCursor)
{
    display_board b(GetParam().board);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    host_display& d = b.m().display();
    d.hooks.cursor_move(d.current_cursor, 200, 150);
    const std::optional<sim::gpu::scanout_image> image = b.gpu().capture();
    if (!image)
        GTEST_SKIP() << "nothing is scanned out: the CRTCs' mode set is not in this build";
    ASSERT_EQ(image->width, 1024u);
    ASSERT_EQ(image->height, 768u);
    auto pixel = [&](uint32_t x, uint32_t y) { return capture_pixel(*image, x, y); };
    for (uint32_t y = 140; y < 170; ++y)
        for (uint32_t x = 190; x < 220; ++x) {
            const bool square = x >= 199 && x <= 210 && y >= 149 && y <= 160;
            ASSERT_EQ(pixel(x, y), square ? 0xFFFFFFu : rgb888(x, y)) << x << "," << y;
        }
    for (const auto [x, y] : {std::pair{0u, 0u}, {1023u, 767u}, {511u, 300u}})
        EXPECT_EQ(pixel(x, y), rgb888(x, y)) << x << "," << y;
}

// Moves to the corners and past them: the position follows the pointer
// (never wrapping below 0), the hot spot is the cursor's, and the cursor's
// registers are unlocked again after each move.
TEST_P(DisplayBoot, CursorMovesOverTheEdge)
{
    display_board b(GetParam().board);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    host_display& d = b.m().display();
    const uint32_t offset = to_vazodu_crtc(static_cast<drm_crtc*>(d.crtc))->crtc_offset;
    struct move_case {
        int x, y;
        uint32_t position;
    };
    for (const move_case m : {move_case{1023, 767, 1023u << 16 | 767}, {1030, 800, 1030u << 16 | 800},
                              {0, 0, 0}, {-6, 5, 5}, {7, -2, 7u << 16}}) {
        d.hooks.cursor_move(d.current_cursor, m.x, m.y);
        const cursor_regs regs = read_cursor(b.rdev(), offset);
        EXPECT_EQ(regs.position, m.position) << m.x << "," << m.y;
        EXPECT_EQ(regs.hot_spot, 1u << 16 | 1);
        EXPECT_EQ(regs.update & crtc_regs::CUR_UPDATE_LOCK.mask(), 0u);
    }
}

TEST_P(DisplayBoot, ModeListRequest)
{
    display_board b(GetParam().board);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    expect_mode_list_request(b);
}

TEST_P(DisplayBoot, ModeSetRequest)
{
    display_board b(GetParam().board);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    expect_mode_set_refusals(b);

    ASSERT_EQ(set_mode_request(b, {800, 600, 32, 60}), 0) << b.log();
    const sim::screen_record screen = b.m().screen();
    EXPECT_EQ(screen.width, 799u);
    EXPECT_EQ(screen.height, 599u);
    EXPECT_EQ(screen.pitch, 832u * 4) << "800 pixels aligned to 64";
    EXPECT_EQ(b.m().display().width, 800u);
    EXPECT_EQ(main_framebuffer->width, 800u);
    EXPECT_EQ(main_framebuffer->pitches[0], 832u * 4);
    const uint64_t fb = b.rdev()->mc.vram_start;
    EXPECT_EQ(vram_word(b, fb + 599 * 3328 + 799 * 4) & 0xFFFFFF, rgb888(799, 599));
}

// A mode set the CRTC refuses leaves the framebuffer as it was scanned out,
// and the host's screen too.
TEST_P(DisplayBoot, FailedModeSetKeepsTheFramebuffer)
{
    display_board b(GetParam().board);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    auto* crtc = static_cast<drm_crtc*>(b.m().display().crtc);
    const drm_crtc_helper_ops* own = crtc->helper_private;
    static drm_crtc_helper_ops refusing;
    refusing = *own;
    refusing.mode_fixup = [](drm_crtc*, const drm_display_mode*, drm_display_mode*) { return false; };
    crtc->helper_private = &refusing;
    const uint32_t calls = b.m().screen().calls;
    EXPECT_LT(set_mode_request(b, {800, 600, 32, 60}), 0);
    crtc->helper_private = own;
    EXPECT_NE(b.log().find("DRM Error failed to set mode 800_600 on crtc"), std::string::npos) << b.log();
    EXPECT_EQ(main_framebuffer->width, 1024u);
    EXPECT_EQ(main_framebuffer->height, 768u);
    EXPECT_EQ(main_framebuffer->pitches[0], 4096u);
    EXPECT_EQ(b.m().display().width, 1024u);
    EXPECT_EQ(b.m().screen().calls, calls);
}

TEST_P(DisplayBoot, SixteenBitDesktop)
{
    sim::machine_config config;
    config.display_bpp = 16;
    display_board b(GetParam().board, "-l /boot.log", config);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    EXPECT_EQ(main_framebuffer->pixel_format, fourcc_code('R', 'G', '1', '6'));
    EXPECT_EQ(main_framebuffer->bits_per_pixel, 16);
    EXPECT_EQ(main_framebuffer->depth, 16);
    EXPECT_EQ(main_framebuffer->pitches[0], 2048u);
    EXPECT_EQ(b.m().screen().pitch, 2048u);
    const uint64_t fb = b.rdev()->mc.vram_start;
    for (const auto [x, y] : {std::pair{0u, 0u}, {33u, 70u}, {1023u, 767u}})
        EXPECT_EQ(vram_half(b, fb + y * 2048 + x * 2), rgb565(x, y)) << x << "," << y;
    std::vector<video_mode> modes(1);
    ASSERT_EQ(list_modes(b, 1, &modes), 1);
    EXPECT_EQ(modes[0].bpp, 16u);
}

// The console's depth follows the VRAM the memory controller reports; the
// desktop's mode set then gives the framebuffer the desktop's depth.
TEST_P(DisplayBoot, ConsoleDepthAndPitch)
{
    struct depth_case {
        uint64_t vram;
        uint32_t bpp;
    };
    for (const depth_case dc : {depth_case{32u << 20, 8}, {64u << 20, 32}}) {
        reported_vram = dc.vram;
        display_board b(GetParam().board);
        reported_vram = 0;
        ASSERT_NE(b.rdev(), nullptr) << b.log();
        const fb_info* console = b.rdev()->mode_info.rfbdev->helper.fbdev;
        ASSERT_NE(console, nullptr);
        EXPECT_EQ(console->var.bits_per_pixel, dc.bpp) << dc.vram;
        const uint32_t width = console->var.xres_virtual;
        EXPECT_EQ(console->fix.line_length, vazodu_align_pitch(b.rdev(), width, dc.bpp, false) * dc.bpp / 8);
        EXPECT_EQ(main_framebuffer->bits_per_pixel, 32);
    }
}

// Without a connected output nothing is taken over: the host keeps its own
// hooks and screen, and the mode requests are refused.
TEST_P(DisplayBoot, NothingConnectedNothingTakenOver)
{
    display_board b(GetParam().board, "-l /boot.log", {}, [](runner::session& tb) {
        install_host_hooks(tb);
        for (const char* output : {"hdmi", "dp"})
            ASSERT_TRUE(tb.gpu().unplug_monitor(output));
    });
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    EXPECT_TRUE(b.session().display_registered());
    host_display& d = b.m().display();
    EXPECT_EQ(d.hooks.cursor_xy, host_xy_hook);
    EXPECT_TRUE(host_xy_calls.empty());
    EXPECT_EQ(d.hooks.cursor_move, nullptr);
    EXPECT_EQ(d.crtc, nullptr);
    EXPECT_EQ(b.m().screen().calls, 0u);
    EXPECT_EQ(list_modes(b, 0, nullptr), -1);
    EXPECT_EQ(set_mode_request(b, {800, 600, 32, 60}), -1);
}

// Mode setting off: only the cursor hooks, on CRTC 0, and no mode requests.
TEST_P(DisplayBoot, NoModesetHooks)
{
    display_board b(GetParam().board, "-l /boot.log -n", {}, install_host_hooks);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const std::string log = b.log();
    EXPECT_NE(log.find("enter init_display\nleave init_display\n"), std::string::npos) << log;
    ASSERT_EQ(host_xy_calls.size(), 1u);
    EXPECT_EQ(host_xy_calls[0].x, 0);
    host_display& d = b.m().display();
    EXPECT_EQ(d.hooks.cursor_select, select_cursor_crtc0);
    EXPECT_EQ(d.hooks.cursor_move, move_cursor_crtc0);
    EXPECT_EQ(d.hooks.cursor_xy, noop_xy_hook);
    EXPECT_EQ(d.crtc, nullptr);
    EXPECT_EQ(b.m().screen().calls, 0u);

    const uint64_t image = cursor_address(boot_cursor(b.m()));
    ASSERT_NE(image, 0u);
    d.hooks.cursor_move(d.current_cursor, 40, 30);
    const cursor_regs regs = read_cursor(b.rdev(), 0);
    EXPECT_EQ(regs.control, CURSOR_SHOWN);
    EXPECT_EQ(regs.address, uint32_t(image));
    EXPECT_EQ(regs.position, 40u << 16 | 30);
    EXPECT_EQ(regs.hot_spot, 1u << 16 | 1);

    EXPECT_EQ(list_modes(b, 0, nullptr), -1);
    EXPECT_EQ(set_mode_request(b, {800, 600, 32, 60}), -1);
}

// A new cursor of the host gets its image through the setup hook; destroying
// it gives the VRAM back and the object to the host.
TEST_P(DisplayBoot, CursorUploadAndDestroy)
{
    display_board b(GetParam().board);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const uint64_t vram = b.rdev()->mman.vram_usage;
    host_cursor* c = b.m().create_cursor(4, 4);
    c->image[0] = 0x80FF0000u;
    host_display& d = b.m().display();
    ASSERT_EQ(d.hooks.cursor_setup(c), 0);
    ASSERT_NE(c->driver_bo, nullptr);
    EXPECT_EQ(vram_word(b, cursor_address(c)), 0x80FF0000u);
    EXPECT_GT(b.rdev()->mman.vram_usage, vram);

    EXPECT_EQ(d.hooks.cursor_select(c), boot_cursor(b.m()));
    EXPECT_EQ(read_cursor(b.rdev(), to_vazodu_crtc(static_cast<drm_crtc*>(d.crtc))->crtc_offset).address,
              uint32_t(cursor_address(c)));
    d.hooks.cursor_select(boot_cursor(b.m()));

    const uint32_t destroyed = b.m().destroyed_objects();
    destroy_cursor(c);
    EXPECT_EQ(b.m().destroyed_objects(), destroyed + 1);
    EXPECT_EQ(b.rdev()->mman.vram_usage, vram);
    for (host_cursor* left : cursor_list(&d.cursors))
        EXPECT_NE(left, c);
}

}  // namespace
