// The mode-setting path end to end, judged by what the monitors show: each
// board boots with the host's desktop mode, and the model works out from the
// path the driver programmed (PLL, CRTC, DIG front end or DAC, transmitter,
// DisplayPort link) what picture reaches each socket.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/bios_scratch_regs.h"
#include "display/dig_regs.h"
#include "display/hpd_regs.h"
#include "display/vazodu_mode.h"
#include "display/fbdev.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/dp/drm_dp_regs.h"
#include "framework/drm/helpers/drm_crtc_helper.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_modes.h"
#include "framework/drm/modeset/drm_modeset_lock_all.h"
#include "framework/drm/modeset/drm_plane.h"
#include "host/lib/list.h"
#include "host/mutex.h"
#include "platform/core.h"
#include "sim/bios/atom_builder.h"
#include "sim/bios/board_bios.h"
#include "sim/bios/display_tables.h"
#include "sim/boards/board.h"
#include "sim/gpu/display.h"
#include "sim/gpu/output_blocks.h"
#include "sim/monitor/dp_sink.h"
#include "sim/monitor/edid_eeprom.h"
#include "tests/boot/display_board.h"

namespace {

using connector_list = list_range<drm_connector, &drm_connector::head>;
using crtc_list = list_range<drm_crtc, &drm_crtc::head>;
using mode_list = list_range<drm_display_mode, &drm_display_mode::head>;

constexpr const char* BOOT = "-l /boot.log -m 1024x768";

struct socket {
    const char* output;      // the board's socket
    const char* connector;   // the driver's name for it
    const char* kind;        // what its monitor reports receiving
};

struct path_case {
    const char* board;
    socket first;    // the first connected output: the boot lights it
    socket second;   // the next one, lit when the first is detached
};

void PrintTo(const path_case& c, std::ostream* os) { *os << c.board; }

const path_case path_boards[] = {
    {"cypress", {"hdmi", "HDMI-A-1", "hdmi"}, {"dp", "DP-1", "dp"}},
    {"tahiti", {"dp", "DP-1", "dp"}, {"hdmi", "HDMI-A-1", "hdmi"}},
    {"bonaire", {"edp", "eDP-1", "dp"}, {"hdmi", "HDMI-A-1", "hdmi"}},
    {"r600", {"dvi", "DVI-I-1", "dvi"}, {"vga", "VGA-1", "vga"}},
    {"rs780", {"vga", "VGA-1", "vga"}, {"hdmi", "HDMI-A-1", "hdmi"}},
    // The displays before R600: TMDSA and DAC A behind their own blocks.
    {"rs600", {"dvi", "DVI-I-1", "dvi"}, {"vga", "VGA-1", "vga"}},
    {"rs690", {"dvi", "DVI-I-1", "dvi"}, {"vga", "VGA-1", "vga"}},
    {"rv515", {"dvi", "DVI-I-1", "dvi"}, {"vga", "VGA-1", "vga"}},
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string picture(uint32_t width, uint32_t height, const char* kind, int crtc)
{
    char text[64];
    std::snprintf(text, sizeof text, "%ux%u@60 %s crtc %d", width, height, kind, crtc);
    return text;
}

int host_crtc(display_board& b)
{
    auto* crtc = static_cast<drm_crtc*>(b.m().display().crtc);
    return crtc ? to_vazodu_crtc(crtc)->crtc_id : -1;
}

// Unplugs the monitors of the named sockets before the driver loads.
std::function<void(runner::session&)> unplugged(std::vector<const char*> outputs)
{
    return [outputs](runner::session& s) {
        for (const char* o : outputs)
            ASSERT_TRUE(s.gpu().unplug_monitor(o)) << o;
    };
}

sim::dp_sink* sink_of(display_board& b, const char* output)
{
    auto lock = b.gpu().model_lock();
    for (const auto& o : b.gpu().outputs())
        if (o->config().name == output)
            return o->sink();
    return nullptr;
}

uint32_t desktop_rgb(uint32_t x, uint32_t y)
{
    const sim::desktop_pixel c = sim::desktop_picture(x, y);
    return uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
}

// The scan-out is the host's desktop, pixel for pixel, but for the boot
// cursor's square, which the test moves out of the way first.
void expect_desktop_scanned_out(display_board& b, uint32_t width, uint32_t height)
{
    host_display& d = b.m().display();
    d.hooks.cursor_move(d.current_cursor, int(width) / 2, int(height) / 2);
    const std::optional<sim::gpu::scanout_image> image = b.gpu().capture();
    ASSERT_TRUE(image.has_value()) << "nothing is scanned out";
    EXPECT_EQ(int(image->crtc), host_crtc(b));
    ASSERT_EQ(image->width, width);
    ASSERT_EQ(image->height, height);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            if (x + 1 >= width / 2 && x <= width / 2 + 10 && y + 1 >= height / 2 && y <= height / 2 + 10)
                continue;
            const uint8_t* p = &image->rgb[(size_t(y) * width + x) * 3];
            const uint32_t rgb = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            if (rgb != desktop_rgb(x, y) && wrong++ < 5)
                ADD_FAILURE() << x << "," << y << ": 0x" << std::hex << rgb;
        }
    EXPECT_EQ(wrong, 0u);
}

// The board's image with the supported-devices table beside its object
// table, as BIOSes carried both for older software.
std::function<void(runner::session&)> both_output_tables(const char* board)
{
    return [board](runner::session& s) {
        const sim::boards::board& b = *sim::boards::find_board(board);
        const std::vector<uint8_t> image =
            sim::bios::board_atom_rom(b).data_table(atom::DATA_SUPPORTED_DEVICES, sim::bios::board_supported_devices(b))
                .build();
        s.gpu().set_rom(image);
        if (b.vga_shadow)
            std::copy(image.begin(), image.end(), s.m().ram() + sim::boards::VGA_SHADOW);
    };
}

struct tables_case {
    const char* board;
    std::vector<std::string> connectors;
    const char* output;   // the first monitor's socket
    const char* kind;
};

void PrintTo(const tables_case& c, std::ostream* os) { *os << c.board; }

const tables_case tables_boards[] = {
    {"cypress", {"HDMI-A-1", "DP-1", "DVI-I-1"}, "hdmi", "hdmi"},
    {"rs690", {"DVI-I-1", "VGA-1"}, "dvi", "dvi"},
};

class OutputTablesBoot : public testing::TestWithParam<tables_case> {};

// The object table names the outputs when the image has both: the
// connectors and their hot-plug pins are its, and the first monitor shows
// the desktop through the path it describes.
TEST_P(OutputTablesBoot, TheObjectTableBeforeTheSupportedDevices)
{
    const tables_case& c = GetParam();
    display_board b(c.board, BOOT, {}, both_output_tables(c.board));
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    std::vector<std::string> names;
    std::vector<int> pins;
    {
        mutex_guard lock(b.rdev()->ddev->mode_config.mutex);
        for (drm_connector* connector : connector_list(&b.rdev()->ddev->mode_config.connector_list)) {
            names.push_back(connector->name);
            pins.push_back(to_vazodu_connector(connector)->hpd.hpd);
        }
    }
    ASSERT_EQ(names, c.connectors);
    for (size_t i = 0; i < pins.size(); ++i)
        if (c.connectors[i].rfind("VGA", 0) != 0)
            EXPECT_NE(pins[i], VAZODU_HPD_NONE) << c.connectors[i] << " has its hot-plug pin";
    EXPECT_EQ(b.gpu().monitor_signal(c.output), picture(1024, 768, c.kind, host_crtc(b))) << b.log();
}

INSTANTIATE_TEST_SUITE_P(Boards, OutputTablesBoot, testing::ValuesIn(tables_boards),
                         [](const testing::TestParamInfo<tables_case>& info) { return std::string(info.param.board); });

class DisplayPathBoot : public testing::TestWithParam<path_case> {};

TEST_P(DisplayPathBoot, TheFirstMonitorShowsTheDesktop)
{
    const path_case& c = GetParam();
    display_board b(c.board, BOOT);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const std::string log = b.log();
    EXPECT_TRUE(contains(log, "vazodudrmfb frame buffer device")) << log;
    EXPECT_TRUE(contains(log, "DISPLAY service installed")) << log;
    EXPECT_TRUE(b.session().display_registered());

    auto* connector = static_cast<drm_connector*>(b.m().display().connector);
    ASSERT_NE(connector, nullptr);
    EXPECT_STREQ(connector->name, c.first.connector);
    EXPECT_EQ(b.gpu().monitor_signal(c.first.output), picture(1024, 768, c.first.kind, host_crtc(b))) << log;
    EXPECT_EQ(b.gpu().monitor_signal(c.second.output), "no signal");
    expect_desktop_scanned_out(b, 1024, 768);
}

TEST_P(DisplayPathBoot, WithTheFirstDetachedTheSecondShowsIt)
{
    const path_case& c = GetParam();
    display_board b(c.board, BOOT, {}, unplugged({c.first.output}));
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const std::string log = b.log();
    EXPECT_EQ(b.gpu().monitor_signal(c.first.output), "none");
    EXPECT_EQ(b.gpu().monitor_signal(c.second.output), picture(1024, 768, c.second.kind, host_crtc(b))) << log;
    for (const char* bad : {"clock recovery failed", "channel equalization failed", "no usable mode"})
        EXPECT_FALSE(contains(log, bad)) << bad << "\n" << log;
    expect_desktop_scanned_out(b, 1024, 768);
}

// A second mode set puts the console's framebuffer on another CRTC for the
// second monitor; the first keeps its picture.
TEST_P(DisplayPathBoot, BothMonitorsLitThroughASecondSetConfig)
{
    const path_case& c = GetParam();
    display_board b(c.board, BOOT);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    drm_device* dev = b.rdev()->ddev;
    auto* first_crtc = static_cast<drm_crtc*>(b.m().display().crtc);

    drm_connector* second = nullptr;
    drm_display_mode* mode = nullptr;
    {
        mutex_guard lock(dev->mode_config.mutex);
        for (drm_connector* con : connector_list(&dev->mode_config.connector_list))
            if (std::string(con->name) == c.second.connector)
                second = con;
        ASSERT_NE(second, nullptr);
        second->funcs->fill_modes(second, 8192, 8192);
        for (drm_display_mode* m : mode_list(&second->modes))
            if (m->hdisplay == 1024 && m->vdisplay == 768 && drm_mode_vrefresh(m) == 60)
                mode = m;
    }
    ASSERT_NE(mode, nullptr);
    drm_encoder* encoder = second->helper_private->best_encoder(second);
    ASSERT_NE(encoder, nullptr);
    drm_crtc* crtc = nullptr;
    for (drm_crtc* candidate : crtc_list(&dev->mode_config.crtc_list))
        if (!crtc && candidate != first_crtc && (encoder->possible_crtcs & (1u << drm_crtc_index(candidate))))
            crtc = candidate;
    ASSERT_NE(crtc, nullptr);

    drm_modeset_lock_all(dev);
    drm_connector* connectors[] = {second};
    drm_mode_set set{main_framebuffer, crtc, mode, 0, 0, connectors, 1};
    const int r = drm_crtc_set_config(&set);
    drm_modeset_unlock_all(dev);
    ASSERT_EQ(r, 0) << b.log();

    EXPECT_EQ(b.gpu().monitor_signal(c.first.output), picture(1024, 768, c.first.kind, host_crtc(b))) << b.log();
    EXPECT_EQ(b.gpu().monitor_signal(c.second.output),
              picture(1024, 768, c.second.kind, to_vazodu_crtc(crtc)->crtc_id))
        << b.log();
}

// A second mode set that fails (a mode no link carries to the DisplayPort
// monitor) on a CRTC that showed nothing leaves it showing nothing, and the
// first monitor keeps its picture.
TEST(DisplayPathBootFailedSet, TheOtherOutputsStayAsTheyWere)
{
    display_board b("bonaire", BOOT);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    drm_device* dev = b.rdev()->ddev;
    auto* first_crtc = static_cast<drm_crtc*>(b.m().display().crtc);
    const std::string lit = picture(1024, 768, "dp", host_crtc(b));
    ASSERT_EQ(b.gpu().monitor_signal("edp"), lit) << b.log();

    drm_connector* dp = nullptr;
    drm_display_mode* mode = nullptr;
    {
        mutex_guard lock(dev->mode_config.mutex);
        for (drm_connector* con : connector_list(&dev->mode_config.connector_list))
            if (std::string(con->name) == "DP-1")
                dp = con;
        ASSERT_NE(dp, nullptr);
        dp->funcs->fill_modes(dp, 8192, 8192);
        for (drm_display_mode* m : mode_list(&dp->modes))
            if (m->hdisplay == 1024 && m->vdisplay == 768)
                mode = drm_mode_duplicate(dev, m);
    }
    ASSERT_NE(mode, nullptr);
    mode->clock = 2000000;   // beyond every link
    drm_crtc* crtc = nullptr;
    for (drm_crtc* candidate : crtc_list(&dev->mode_config.crtc_list))
        if (!crtc && candidate != first_crtc)
            crtc = candidate;
    ASSERT_NE(crtc, nullptr);
    // Routed as the take-over routes an output before its first mode set.
    drm_encoder* encoder = dp->helper_private->best_encoder(dp);
    ASSERT_NE(encoder, nullptr);
    encoder->crtc = crtc;
    dp->encoder = encoder;

    drm_modeset_lock_all(dev);
    drm_connector* connectors[] = {dp};
    drm_mode_set set{main_framebuffer, crtc, mode, 0, 0, connectors, 1};
    const int r = drm_crtc_set_config(&set);
    drm_modeset_unlock_all(dev);
    drm_mode_destroy(dev, mode);
    EXPECT_NE(r, 0);
    const std::string log = b.log();
    EXPECT_EQ(log.find("failed to restore config"), std::string::npos) << log;
    EXPECT_EQ(b.gpu().monitor_signal("edp"), lit);
    EXPECT_EQ(b.gpu().monitor_signal("dp"), "no signal");
    EXPECT_FALSE(crtc->enabled);
}

INSTANTIATE_TEST_SUITE_P(Boards, DisplayPathBoot, testing::ValuesIn(path_boards),
                         [](const testing::TestParamInfo<path_case>& info) { return std::string(info.param.board); });

// The AVIVO CRTCs' YUV switch (for a TV encoder), which every encoder mode
// set turns off: an RGB monitor on a CRTC sending YUV gets nothing it can
// show, and its picture comes back with RGB.
TEST(DisplayPathBootAvivo, YuvOutputDarkensAnRgbMonitor)
{
    display_board b("r600", BOOT);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const int crtc = host_crtc(b);
    ASSERT_EQ(crtc, 0);
    const std::string lit = picture(1024, 768, "dvi", crtc);
    ASSERT_EQ(b.gpu().monitor_signal("dvi"), lit) << b.log();
    struct case_ {
        uint8_t enable, crtc;
        uint32_t bits;
        std::string dvi;
    };
    const case_ cases[] = {
        {1, 1, 0x2, lit},
        {1, 0, 0x3, "no signal"},
        {0, 1, 0x1, "no signal"},
        {0, 0, 0x0, lit},
    };
    for (const case_& k : cases) {
        uint8_t block[4] = {k.enable, k.crtc, 0, 0};
        ASSERT_EQ(atom_execute_table(b.rdev()->mode_info.atom_context, atom::CMD_ENABLE_YUV, block, sizeof block), 0);
        EXPECT_EQ(b.gpu().get(dig::CRTC_YUV_OUTPUT), k.bits) << int(k.enable) << " " << int(k.crtc);
        EXPECT_EQ(b.gpu().monitor_signal("dvi"), k.dvi) << int(k.enable) << " " << int(k.crtc);
    }
}

// Before R600 the encoder's prepare step sets the TMDS block's bit-depth
// reduction for the monitor's 8 bits a colour: truncated, or dithered once
// the connector asks for it and the mode is set again.
TEST(DisplayPathBootAvivo, TheDviOutputIsReducedToTheMonitorsDepth)
{
    display_board b("rs600", BOOT);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    auto route = [&b]() -> std::optional<sim::gpu::output_route> {
        auto lock = b.gpu().model_lock();
        for (const auto& o : b.gpu().outputs())
            if (o->config().name == "dvi")
                return sim::gpu::route_of(b.gpu(), *o);
        return std::nullopt;
    };
    std::optional<sim::gpu::output_route> r = route();
    ASSERT_TRUE(r.has_value()) << b.log();
    EXPECT_EQ(r->bpc, 8u);
    EXPECT_FALSE(r->dithered);

    auto* crtc = static_cast<drm_crtc*>(b.m().display().crtc);
    auto* connector = static_cast<drm_connector*>(b.m().display().connector);
    ASSERT_NE(crtc, nullptr);
    ASSERT_NE(connector, nullptr);
    to_vazodu_connector(connector)->dither = VAZODU_FMT_DITHER_ENABLE;
    drm_modeset_lock_all(b.rdev()->ddev);
    const bool set = drm_crtc_helper_set_mode(crtc, &crtc->mode, crtc->x, crtc->y, crtc->primary->fb);
    drm_modeset_unlock_all(b.rdev()->ddev);
    ASSERT_TRUE(set) << b.log();
    r = route();
    ASSERT_TRUE(r.has_value()) << b.log();
    EXPECT_EQ(r->bpc, 8u);
    EXPECT_TRUE(r->dithered);
    EXPECT_EQ(b.gpu().monitor_signal("dvi"), picture(1024, 768, "dvi", host_crtc(b)));
}

// Before R600 the BIOS's load detection switches DAC A's comparators on and
// reads its colour lines: the VGA monitor's load sets the CRT1 bit of
// scratch 0, and with the monitor gone the bit is cleared.
TEST(DisplayPathBootAvivo, DacLoadDetectionSeesTheVgaMonitor)
{
    display_board b("rs600", BOOT);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const reg32 scratch0 = bios_scratch_regs::BIOS_SCRATCH_LEGACY[0];
    for (const bool plugged : {true, false}) {
        if (!plugged)
            ASSERT_TRUE(b.gpu().unplug_monitor("vga"));
        b.gpu().set(scratch0, plugged ? 0 : 0x3);
        uint8_t block[4] = {0x01, 0x00, 0, 0};   // CRT1 on DAC A
        ASSERT_EQ(atom_execute_table(b.rdev()->mode_info.atom_context, atom::CMD_DAC_LOAD_DETECTION, block,
                                     sizeof block),
                  0);
        EXPECT_EQ(b.gpu().get(scratch0) & 0x3, plugged ? 0x1u : 0x0u) << plugged;
    }
}

// cypress's DVI-I socket carries DAC A's analog pins beside UNIPHY1's link
// A. The monitor's EDID says which input it has, and that side drives it:
// the boot's mode at the refresh asked for, the other side dark. DAC A's
// comparators sense the socket's load only with an analog monitor on it.
struct dvi_i_case {
    const char* edid;     // a real monitor on the socket, the board's others unplugged
    const char* kind;     // what the monitor reports receiving
    uint32_t refresh;     // the boot's refresh, one the monitor lists
};

void PrintTo(const dvi_i_case& c, std::ostream* os) { *os << c.edid; }

const dvi_i_case dvi_i_cases[] = {
    {"analog-00248ba730d3.bin", "vga", 75},
    {"digital-0b93deaaf8d2.bin", "dvi", 75},
    {"digital-0293e1f79446.bin", "hdmi", 60},   // its CEA extension declares HDMI
};

class DviIBoot : public testing::TestWithParam<dvi_i_case> {};

TEST_P(DviIBoot, TheMonitorsInputPicksTheSide)
{
    const dvi_i_case& c = GetParam();
    const bool analog = std::string(c.kind) == "vga";
    char cmdline[64];
    std::snprintf(cmdline, sizeof cmdline, "-l /boot.log -m 1024x768x%u", c.refresh);
    display_board b("cypress", cmdline, {}, [&c](runner::session& s) {
        unplugged({"hdmi", "dp"})(s);
        const std::vector<uint8_t> edid = real_monitor_edid(c.edid);
        ASSERT_FALSE(edid.empty()) << c.edid;
        ASSERT_TRUE(s.gpu().plug_monitor("dvi", edid));
    });
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const int crtc = host_crtc(b);
    ASSERT_GE(crtc, 0) << b.log();

    char lit[64];
    std::snprintf(lit, sizeof lit, "1024x768@%u %s crtc %d", c.refresh, c.kind, crtc);
    EXPECT_EQ(b.gpu().monitor_signal("dvi"), lit) << b.log();
    const uint32_t dac = b.gpu().get(dig::dac_reg(dig::DAC_ENABLE, 0));
    EXPECT_EQ(dig::DAC_ON.get(dac) && dig::DAC_OUTPUT.get(dac), analog);
    if (analog)
        EXPECT_EQ(b.gpu().get(dig::dac_reg(dig::DAC_SOURCE_SELECT, 0)), uint32_t(crtc));
    constexpr uint32_t UNIPHY1_LINK_A = 2;
    EXPECT_EQ(dig::TX_OUTPUT.get(b.gpu().get(dig::tx_reg(dig::TX_CONTROL, UNIPHY1_LINK_A))) != 0, !analog);
    expect_desktop_scanned_out(b, 1024, 768);

    const reg32 scratch0 = bios_scratch_regs::BIOS_SCRATCH_R600[0];
    b.gpu().set(scratch0, analog ? 0 : 0x3);
    uint8_t block[4] = {0x01, 0x00, 0, 0};   // CRT1 on DAC A
    ASSERT_EQ(atom_execute_table(b.rdev()->mode_info.atom_context, atom::CMD_DAC_LOAD_DETECTION, block, sizeof block),
              0);
    EXPECT_EQ(b.gpu().get(scratch0) & 0x3, analog ? 0x1u : 0x0u);
}

INSTANTIATE_TEST_SUITE_P(Monitors, DviIBoot, testing::ValuesIn(dvi_i_cases),
                         [](const testing::TestParamInfo<dvi_i_case>& info) {
                             return std::string(info.param.kind);
                         });

// A CRT on a DVI-I socket gets the socket's DAC on every display generation
// with one: the analog pins carry the picture, the TMDS pins stay dark.
struct analog_dvi_case {
    const char* board;
    std::vector<const char*> others;   // the board's other sockets, unplugged
};

void PrintTo(const analog_dvi_case& c, std::ostream* os) { *os << c.board; }

const analog_dvi_case analog_dvi_boards[] = {
    {"rv515", {"vga"}},           // the AVIVO blocks, DAC B
    {"rs690", {"vga"}},
    {"r600", {"vga"}},            // R600, DAC B
    {"cypress", {"hdmi", "dp"}},  // DCE4, DAC A
    {"barts", {"hdmi", "dp"}},    // DCE5
    {"cayman", {"hdmi", "dp"}},
    {"tahiti", {"dp", "hdmi"}},   // DCE6
};

class AnalogMonitorOnDviI : public testing::TestWithParam<analog_dvi_case> {};

TEST_P(AnalogMonitorOnDviI, TheSocketsDacDrivesIt)
{
    const analog_dvi_case& c = GetParam();
    display_board b(c.board, BOOT, {}, [&c](runner::session& s) {
        unplugged(c.others)(s);
        ASSERT_TRUE(s.gpu().plug_monitor(
            "dvi", sim::boards::monitor_edid({sim::boards::monitor_kind::ddc, sim::boards::edid_kind::analog,
                                              "VELMOR CRT"})));
    });
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    EXPECT_EQ(b.gpu().monitor_signal("dvi"), picture(1024, 768, "vga", host_crtc(b))) << b.log();
    expect_desktop_scanned_out(b, 1024, 768);
}

INSTANTIATE_TEST_SUITE_P(Boards, AnalogMonitorOnDviI, testing::ValuesIn(analog_dvi_boards),
                         [](const testing::TestParamInfo<analog_dvi_case>& info) {
                             return std::string(info.param.board);
                         });

// A monitor whose input is not the one its socket carries sits behind an
// adapter that takes the socket's signal: an analog monitor on HDMI, DVI-D
// or DisplayPort, a digital one on VGA. Only a DVI-I socket offers both, and
// there the monitor's input picks the side (above).
struct adapted_case {
    const char* board;
    const char* output;
    sim::boards::edid_kind input;
    const char* kind;                  // what the socket's signal is
    std::vector<const char*> others;   // the board's sockets ahead of it, unplugged
};

void PrintTo(const adapted_case& c, std::ostream* os) { *os << c.board << "_" << c.output; }

const adapted_case adapted_monitors[] = {
    {"cypress", "hdmi", sim::boards::edid_kind::analog, "dvi", {}},
    {"barts", "hdmi", sim::boards::edid_kind::analog, "dvi", {}},
    {"bonaire", "hdmi", sim::boards::edid_kind::analog, "dvi", {"edp"}},   // its panel off
    {"tahiti", "dp", sim::boards::edid_kind::analog, "dp", {}},
    {"r423", "dvi", sim::boards::edid_kind::analog, "dvi", {"vga"}},       // DVI-D
    {"r600", "vga", sim::boards::edid_kind::digital, "vga", {"dvi"}},
};

class AdaptedMonitor : public testing::TestWithParam<adapted_case> {};

TEST_P(AdaptedMonitor, TheAdapterTakesTheSocketsSignal)
{
    const adapted_case& c = GetParam();
    display_board b(c.board, BOOT, {}, [&c](runner::session& s) {
        unplugged(c.others)(s);
        ASSERT_TRUE(s.gpu().plug_monitor(
            c.output, sim::boards::monitor_edid({sim::boards::monitor_kind::ddc, c.input, "VELMOR ADAPTED"})));
    });
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    EXPECT_EQ(b.gpu().monitor_signal(c.output), picture(1024, 768, c.kind, host_crtc(b))) << b.log();
    expect_desktop_scanned_out(b, 1024, 768);
}

INSTANTIATE_TEST_SUITE_P(Boards, AdaptedMonitor, testing::ValuesIn(adapted_monitors),
                         [](const testing::TestParamInfo<adapted_case>& info) {
                             return std::string(info.param.board) + "_" + info.param.output;
                         });

// ---- bit-depth reduction ----

std::optional<sim::gpu::output_route> route_to(display_board& b, const char* output)
{
    auto lock = b.gpu().model_lock();
    for (const auto& o : b.gpu().outputs())
        if (o->config().name == output)
            return sim::gpu::route_of(b.gpu(), *o);
    return std::nullopt;
}

// An HDMI monitor whose EDID gives its depth per colour.
std::vector<uint8_t> hdmi_edid_of_depth(uint32_t bpc)
{
    std::vector<uint8_t> edid = sim::boards::monitor_edid({sim::boards::monitor_kind::ddc,
                                                           sim::boards::edid_kind::hdmi, "VELMOR DEPTH"});
    constexpr size_t INPUT = 20;
    edid[INPUT] = uint8_t(0x80 | ((bpc - 4) / 2) << 4);   // digital, 6 bits: 1, 8 bits: 2
    sim::fix_edid_checksums(edid);
    return edid;
}

struct depth_case {
    const char* board;
    const char* output;
    std::vector<const char*> ahead;   // sockets unplugged so that the monitor's is the first connected
};

void PrintTo(const depth_case& c, std::ostream* os) { *os << c.board; }

const depth_case depth_boards[] = {
    {"rv515", "dvi", {}},          // the AVIVO blocks' own reduction
    {"rs780", "hdmi", {"vga"}},    // DCE3
    {"rv770", "hdmi", {}},         // DCE3.2
    {"cypress", "hdmi", {}},       // DCE4
    {"barts", "hdmi", {}},         // DCE5
    {"tahiti", "hdmi", {"dp"}},    // DCE6
    {"bonaire", "hdmi", {"edp"}},  // DCE8
};

class BitDepthBoot : public testing::TestWithParam<depth_case> {};

// The picture reaches a 6-bit and an 8-bit monitor truncated to its depth.
TEST_P(BitDepthBoot, TheMonitorGetsItsOwnDepth)
{
    const depth_case& c = GetParam();
    for (const uint32_t bpc : {6u, 8u}) {
        display_board b(c.board, BOOT, {}, [&c, bpc](runner::session& s) {
            unplugged(c.ahead)(s);
            ASSERT_TRUE(s.gpu().plug_monitor(c.output, hdmi_edid_of_depth(bpc)));
        });
        ASSERT_NE(b.rdev(), nullptr) << b.log();
        const std::optional<sim::gpu::output_route> r = route_to(b, c.output);
        ASSERT_TRUE(r.has_value()) << bpc << " bpc\n" << b.log();
        EXPECT_EQ(r->bpc, bpc);
        EXPECT_FALSE(r->dithered) << bpc << " bpc";
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, BitDepthBoot, testing::ValuesIn(depth_boards),
                         [](const testing::TestParamInfo<depth_case>& info) {
                             return std::string(info.param.board);
                         });

// The panel's power and backlight come on with its picture (through the
// transmitter that drives it, UNIPHY link A) and go off with the output.
TEST(DisplayPathBootPanel, PanelPowerAndBacklightFollowThePicture)
{
    display_board b("bonaire", BOOT);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    ASSERT_EQ(b.gpu().monitor_signal("edp"), picture(1024, 768, "dp", host_crtc(b))) << b.log();
    const reg32 control = dig::tx_reg(dig::TX_CONTROL, 0);
    uint32_t tx = b.gpu().get(control);
    EXPECT_EQ(dig::TX_PANEL_POWER.get(tx), 1u);
    EXPECT_EQ(dig::TX_BACKLIGHT.get(tx), 1u);

    auto* connector = static_cast<drm_connector*>(b.m().display().connector);
    ASSERT_NE(connector, nullptr);
    {
        mutex_guard lock(b.rdev()->ddev->mode_config.mutex);
        drm_helper_connector_dpms(connector, DRM_MODE_DPMS_OFF);
    }
    tx = b.gpu().get(control);
    EXPECT_EQ(dig::TX_OUTPUT.get(tx), 0u);
    EXPECT_EQ(dig::TX_PANEL_POWER.get(tx), 0u);
    EXPECT_EQ(dig::TX_BACKLIGHT.get(tx), 0u);
    EXPECT_EQ(b.gpu().monitor_signal("edp"), "no signal");
}

// ---- DisplayPort sinks that train badly or carry less ----

struct dp_case {
    const char* board;
    const char* output;                  // the DisplayPort socket
    std::vector<const char*> ahead;      // sockets before it, detached so the boot lights it
};

void PrintTo(const dp_case& c, std::ostream* os) { *os << c.board; }

const dp_case dp_boards[] = {
    {"cypress", "dp", {"hdmi"}},
    {"tahiti", "dp", {}},
    {"bonaire", "dp", {"edp", "hdmi"}},
};

class DisplayPortBoot : public testing::TestWithParam<dp_case> {};

// 1024x768 at 60 Hz is 65 MHz of 24-bit pixels, 1.56 Gb/s: more than one
// lane at 1.62 Gb/s carries (1.296 after coding), so the least link that
// carries it is two lanes at 1.62, though the sink offers four at 2.7.
TEST_P(DisplayPortBoot, TrainedOnTheLeastLinkThatCarriesTheMode)
{
    const dp_case& c = GetParam();
    display_board b(c.board, BOOT, {}, unplugged(c.ahead));
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    EXPECT_EQ(b.gpu().monitor_signal(c.output), picture(1024, 768, "dp", host_crtc(b))) << b.log();
    sim::dp_sink* sink = sink_of(b, c.output);
    ASSERT_NE(sink, nullptr);
    EXPECT_TRUE(sink->link_up());
    EXPECT_EQ(sink->link_lanes(), 2u);
    EXPECT_EQ(sink->link_rate_khz(), 162000u);
    for (const char* bad : {"clock recovery failed", "channel equalization failed"})
        EXPECT_FALSE(contains(b.log(), bad)) << bad;
}

TEST_P(DisplayPortBoot, ASinkFailingClockRecoveryShowsNothing)
{
    const dp_case& c = GetParam();
    std::vector<const char*> ahead = c.ahead;
    const char* output = c.output;
    display_board b(c.board, BOOT, {}, [ahead, output](runner::session& s) {
        unplugged(ahead)(s);
        for (const auto& o : s.gpu().outputs())
            if (o->config().name == output)
                o->sink()->set_training_fault(sim::training_fault::cr_never_locks);
    });
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const std::string log = b.log();
    EXPECT_TRUE(contains(log, "DRM Error clock recovery failed\n")) << log;
    EXPECT_TRUE(b.session().display_registered());
    EXPECT_EQ(b.gpu().monitor_signal(c.output), "no signal");
}

// A sink that loses its link clears its status and pulses the hot-plug line:
// the pin interrupts (as enabled for a disconnect while connected), the
// monitor goes dark, and the hot-plug handling of the connector finds the
// link untrained and trains it again.
TEST_P(DisplayPortBoot, ALostLinkPulsesTheHotPlugPinAndIsTrainedAgain)
{
    const dp_case& c = GetParam();
    display_board b(c.board, BOOT, {}, unplugged(c.ahead));
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const std::string lit = picture(1024, 768, "dp", host_crtc(b));
    ASSERT_EQ(b.gpu().monitor_signal(c.output), lit) << b.log();
    auto* connector = static_cast<drm_connector*>(b.m().display().connector);
    ASSERT_NE(connector, nullptr);
    const int pin = to_vazodu_connector(connector)->hpd.hpd;
    ASSERT_GE(pin, 0);
    const hpd::pin_regs& regs = hpd::DCE4_PINS[pin];
    wreg(b.rdev(), regs.int_control, hpd::INT_EN.mask());   // polarity clear: a disconnect interrupts
    ASSERT_EQ(rreg(b.rdev(), regs.status) & hpd::INT_STATUS.mask(), 0u);

    sim::dp_sink* sink = sink_of(b, c.output);
    ASSERT_NE(sink, nullptr);
    const uint32_t trained = sink->level_writes();
    sink->lose_link();
    EXPECT_NE(rreg(b.rdev(), regs.status) & hpd::INT_STATUS.mask(), 0u) << "the pulse's low edge";
    EXPECT_NE(rreg(b.rdev(), regs.status) & hpd::SENSE.mask(), 0u) << "the line is high again";
    EXPECT_FALSE(sink->link_up());
    EXPECT_EQ(b.gpu().monitor_signal(c.output), "no signal");

    {
        mutex_guard lock(b.rdev()->ddev->mode_config.mutex);
        vazodu_connector_hotplug(connector);
    }
    EXPECT_GT(sink->level_writes(), trained) << "trained again";
    EXPECT_TRUE(sink->link_up());
    EXPECT_EQ(b.gpu().monitor_signal(c.output), lit) << b.log();
}

// A 1920x1080 monitor behind a 2-lane 1.62 Gb/s sink: the link carries at
// most 108 MHz of 24-bit pixels, so 1080p (148.5 MHz) is pruned.
std::vector<uint8_t> full_hd_edid()
{
    std::vector<uint8_t> edid = sim::boards::monitor_edid({sim::boards::monitor_kind::dp,
                                                           sim::boards::edid_kind::digital, "VELMOR FHD"});
    // 148.5 MHz, 2200x1125 total, sync 88/44 and 4/5 lines, 527x296 mm.
    constexpr uint8_t DTD_1080P[18] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                                       0x2C, 0x45, 0x00, 0x0F, 0x28, 0x21, 0x00, 0x00, 0x1E};
    std::copy(std::begin(DTD_1080P), std::end(DTD_1080P), edid.begin() + 54);
    edid[72 + 9] = 16;   // range limits: 160 MHz
    sim::fix_edid_checksums(edid);
    return edid;
}

std::function<void(runner::session&)> slow_full_hd_sink(const dp_case& c)
{
    std::vector<const char*> ahead = c.ahead;
    const char* output = c.output;
    return [ahead, output](runner::session& s) {
        unplugged(ahead)(s);
        ASSERT_TRUE(s.gpu().plug_monitor(output, full_hd_edid()));
        for (const auto& o : s.gpu().outputs())
            if (o->config().name == output) {
                o->sink()->set_dpcd_byte(DP_MAX_LANE_COUNT, uint8_t(2 | DP_ENHANCED_FRAME_CAP.mask()));
                o->sink()->set_dpcd_byte(DP_MAX_LINK_RATE, DP_LINK_BW_1_62);
            }
    };
}

sim::machine_config full_hd_desktop()
{
    sim::machine_config desktop;
    desktop.display_width = 1920;
    desktop.display_height = 1080;
    return desktop;
}

// Under a 1920x1080 desktop the boot sets the first mode that fits.
TEST_P(DisplayPortBoot, ASlowLinkPrunesTheModesItCannotCarry)
{
    const dp_case& c = GetParam();
    display_board b(c.board, "-l /boot.log", full_hd_desktop(), slow_full_hd_sink(c));
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    auto* connector = static_cast<drm_connector*>(b.m().display().connector);
    ASSERT_NE(connector, nullptr);
    std::vector<std::string> modes;
    {
        mutex_guard lock(b.rdev()->ddev->mode_config.mutex);
        for (drm_display_mode* m : mode_list(&connector->modes))
            modes.push_back(m->name);
    }
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.front(), "1024x768");
    for (const std::string& m : modes)
        EXPECT_NE(m, "1920x1080") << "1080p is pruned";
    EXPECT_EQ(b.gpu().monitor_signal(c.output), picture(1024, 768, "dp", host_crtc(b))) << b.log();
    sim::dp_sink* sink = sink_of(b, c.output);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->link_lanes(), 2u);
    EXPECT_EQ(sink->link_rate_khz(), 162000u);
}

// The refused mode is logged with the link that refused it, and the boot
// falls back to the first mode the link carries rather than leave the
// desktop dark: information, as the boot handled it, not an error.
TEST_P(DisplayPortBoot, ASlowLinkRefusesTheModeAskedFor)
{
    const dp_case& c = GetParam();
    display_board b(c.board, "-l /boot.log -m 1920x1080", full_hd_desktop(), slow_full_hd_sink(c));
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const std::string log = b.log();
    EXPECT_FALSE(contains(log, "DRM Error set_mode")) << log;
    EXPECT_TRUE(contains(log, "Info set_mode: asked 1920x1080@60, lit 1024x768@60: ")) << log;
    EXPECT_TRUE(contains(log, "offers no 1920x1080 mode: 1920x1080@60 needs a 148.5 MHz pixel clock, past the 108 "
                              "MHz of a 2-lane DisplayPort link at 1.62 Gb/s\n"))
        << log;
    EXPECT_TRUE(b.session().display_registered());
    EXPECT_EQ(b.m().screen().calls, 1u);
    EXPECT_EQ(b.gpu().monitor_signal(c.output), picture(1024, 768, "dp", host_crtc(b))) << log;
}

INSTANTIATE_TEST_SUITE_P(Boards, DisplayPortBoot, testing::ValuesIn(dp_boards),
                         [](const testing::TestParamInfo<dp_case>& info) { return std::string(info.param.board); });

}  // namespace
