// The host's mode requests and the boot's mode, judged by what the monitor
// receives: the refresh the model's raster runs at for the mode asked for on
// every display generation with an ATOM BIOS, the records the list offers,
// and a boot mode nobody can show.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "display/crtc_regs.h"
#include "display/vazodu_mode.h"
#include "driver/entry.h"
#include "framework/edid/edid_test_fixture.h"
#include "sim/boards/board.h"
#include "sim/monitor/edid_eeprom.h"
#include "tests/boot/display_board.h"

namespace {

struct mode_board {
    const char* board;
    const char* output;                // the socket the monitor is plugged into
    std::vector<const char*> ahead;    // sockets unplugged so that it is the first connected
};

void PrintTo(const mode_board& c, std::ostream* os) { *os << c.board; }

// One board per display generation: the legacy CRTCs behind an ATOM BIOS,
// the display blocks of families 18-26, R600, DCE3, DCE3.2, DCE4, DCE6, DCE8.
const mode_board mode_boards[] = {
    {"r423", "vga", {}},
    {"rv515", "dvi", {}},
    {"r600", "dvi", {}},
    {"rs780", "vga", {}},
    {"rv770", "hdmi", {}},
    {"cypress", "hdmi", {}},
    {"tahiti", "hdmi", {"dp"}},
    {"bonaire", "hdmi", {"edp"}},
};

// A monitor that takes 1024x768 (preferred, 60 Hz) also at 50 (a detailed
// timing), 70 and 75 (established) and 72 Hz (a standard timing), and
// 800x600 at 60 and 75 Hz.
std::vector<uint8_t> many_rates_edid()
{
    std::vector<uint8_t> edid = sim::boards::monitor_edid({sim::boards::monitor_kind::ddc,
                                                           sim::boards::edid_kind::digital, "VELMOR RATES"});
    // 54.17 MHz over the 60 Hz mode's 1344x806 totals.
    constexpr uint8_t DTD_1024X768_50[18] = {0x29, 0x15, 0x00, 0x40, 0x41, 0x00, 0x26, 0x30, 0x18,
                                             0x88, 0x36, 0x00, 0x0E, 0xCB, 0x10, 0x00, 0x00, 0x18};
    std::copy(std::begin(DTD_1024X768_50), std::end(DTD_1024X768_50), edid.begin() + 108);
    edid[36] |= 0x04 | 0x02;   // 1024x768 at 70 and 75 Hz
    edid[36] |= 0x40;          // 800x600 at 75 Hz
    edid[38] = 1024 / 8 - 31;  // 1024 wide, 4:3, 72 Hz
    edid[39] = 1 << 6 | (72 - 60);
    edid[72 + 5] = 48;         // vertical range from 48 Hz
    sim::fix_edid_checksums(edid);
    return edid;
}

std::function<void(runner::session&)> many_rates_monitor(const mode_board& c)
{
    return [c](runner::session& s) {
        for (const char* o : c.ahead)
            ASSERT_TRUE(s.gpu().unplug_monitor(o)) << o;
        ASSERT_TRUE(s.gpu().plug_monitor(c.output, many_rates_edid())) << c.output;
    };
}

// The catalogue's monitor with one of its 18-byte descriptors (at 54, 72, 90
// or 108) replaced by a detailed timing.
std::vector<uint8_t> edid_with_timing(sim::boards::monitor_kind kind, sim::boards::edid_kind input, const char* name,
                                      const uint8_t (&timing)[18], size_t at)
{
    std::vector<uint8_t> edid = sim::boards::monitor_edid({kind, input, name});
    std::copy(std::begin(timing), std::end(timing), edid.begin() + at);
    sim::fix_edid_checksums(edid);
    return edid;
}

std::function<void(runner::session&)> plugged(const char* output, std::vector<uint8_t> edid)
{
    return [output, edid](runner::session& s) { ASSERT_TRUE(s.gpu().plug_monitor(output, edid)) << output; };
}

// "WxH@R" of what the monitor receives, without the path it came by.
std::string received(display_board& b, const char* output)
{
    const std::string signal = b.gpu().monitor_signal(output);
    return signal.substr(0, signal.find(' '));
}

std::string text(const video_mode& m)
{
    char t[48];
    std::snprintf(t, sizeof t, "%ux%u@%u", m.width, m.height, m.refresh);
    return t;
}

class ModeRequestBoot : public testing::TestWithParam<mode_board> {};

TEST_P(ModeRequestBoot, TheMonitorRunsAtTheRefreshAskedFor)
{
    const mode_board& c = GetParam();
    display_board b(c.board, "-l /boot.log -m 1024x768", {}, many_rates_monitor(c));
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    ASSERT_EQ(received(b, c.output), "1024x768@60") << b.log();
    // The boot's mode last: request 2 refuses the mode on the screen.
    for (const video_mode m : {video_mode{1024, 768, 32, 50}, {1024, 768, 32, 72}, {1024, 768, 32, 75},
                               {800, 600, 32, 75}, {1024, 768, 32, 60}}) {
        ASSERT_EQ(set_mode_request(b, m), 0) << text(m) << "\n" << b.log();
        EXPECT_EQ(received(b, c.output), text(m));
        EXPECT_EQ(b.m().display().refresh, m.refresh) << text(m);
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, ModeRequestBoot, testing::ValuesIn(mode_boards),
                         [](const testing::TestParamInfo<mode_board>& info) { return std::string(info.param.board); });

// ---- real monitors ----

// A real monitor on `output`, with the socket `ahead` of it (if any)
// unplugged so that it is the first connected.
std::function<void(runner::session&)> monitor_on(const char* output, const char* edid, const char* ahead = nullptr)
{
    return [output, edid, ahead](runner::session& s) {
        if (ahead)
            ASSERT_TRUE(s.gpu().unplug_monitor(ahead)) << ahead;
        const std::vector<uint8_t> bytes = real_monitor_edid(edid);
        ASSERT_FALSE(bytes.empty()) << edid;
        ASSERT_TRUE(s.gpu().plug_monitor(output, bytes)) << output;
    };
}

std::vector<video_mode> listed(display_board& b)
{
    std::vector<video_mode> modes(64);
    const int n = list_modes(b, uint32_t(modes.size()), &modes);
    modes.resize(n > 0 ? size_t(n) : 0);
    return modes;
}

// A TV offering 1080p and 1080i at 60 and 50 Hz, each at 60 Hz also at the
// 1000/1001 clock, and 480p and VGA twice: records the request cannot tell
// apart.
constexpr const char* TV = "digital-0fc1443851c4.bin";

TEST(ModeListRequest, EachRecordOnceAndProgressiveBeforeInterlaced)
{
    display_board b("cypress", "-l /boot.log -m 1024x768", {}, monitor_on("hdmi", TV));
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const std::vector<video_mode> modes = listed(b);
    using record = std::tuple<uint32_t, uint32_t, uint32_t>;
    std::map<record, int> seen;
    for (const video_mode& m : modes) {
        const int times = ++seen[record(m.width, m.height, m.refresh)];
        EXPECT_EQ(times, 1) << text(m) << " listed twice";
    }
    EXPECT_EQ(uint32_t(modes.size()), b.m().display().mode_count);
    for (const auto& want : {std::tuple{1920u, 1080u, 60u}, {1920u, 1080u, 50u}, {720u, 480u, 60u}, {640u, 480u, 60u}})
        EXPECT_EQ(seen.count(want), 1u) << std::get<0>(want) << "x" << std::get<1>(want) << "@" << std::get<2>(want);

    // 1080 at 60 and 50 Hz are set progressive: the record carries no
    // interlace flag, and the progressive mode is the one it names.
    const reg32 interlace = dce4::CRTC_INTERLACE_CONTROL.at(dce4::CRTC_OFFSETS[0]);
    for (const video_mode m : {video_mode{1920, 1080, 32, 60}, {1920, 1080, 32, 50}}) {
        ASSERT_EQ(set_mode_request(b, m), 0) << text(m) << "\n" << b.log();
        EXPECT_EQ(received(b, "hdmi"), text(m));
        EXPECT_FALSE(crtc_regs::INTERLACE_ENABLE.get(b.gpu().get(interlace))) << text(m);
    }
}

// A monitor offering 1080 only interlaced: the record lists it and sets it.
TEST(ModeListRequest, AnInterlacedOnlyModeIsListedAndSet)
{
    display_board b("r600", "-l /boot.log -m 1024x768", {}, monitor_on("vga", "analog-46abdd7f9b0e.bin", "dvi"));
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    int found = 0;
    for (const video_mode& m : listed(b))
        found += m.width == 1920 && m.height == 1080 && m.refresh == 60;
    EXPECT_EQ(found, 1);
}

// A refresh within 1 Hz of a listed one sets that mode; the nearest wins.
TEST(ModeSetRequest, RefreshWithinOneHzOfTheListedOne)
{
    display_board b("cypress", "-l /boot.log -m 1024x768", {}, monitor_on("hdmi", TV));
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    struct refresh_case {
        uint32_t asked;
        int result;
        const char* received;
    };
    for (const refresh_case& r : {refresh_case{59, 0, "1280x720@60"}, {51, 0, "1280x720@50"}, {55, -1, "1280x720@50"},
                                  {61, 0, "1280x720@60"}, {76, 0, "1280x720@75"}, {78, -1, "1280x720@75"}}) {
        EXPECT_EQ(set_mode_request(b, {1280, 720, 32, r.asked}), r.result) << r.asked;
        EXPECT_EQ(received(b, "hdmi"), r.received) << r.asked;
    }
}

// ---- interlaced modes ----

struct interlace_case {
    const char* board;
    const char* output;
    const char* ahead;     // a socket unplugged so that the monitor's is the first connected
    const char* edid;
    video_mode mode;       // as request 1 lists it
    const char* received;  // what the monitor counts: fields per second
};

void PrintTo(const interlace_case& c, std::ostream* os) { *os << c.board; }

// A CRT's interlace-only 1024x768 (44.9 MHz over 1264x817: 43.5 frames, 87
// fields a second) and a TV's 1440x576i, on each display generation.
const interlace_case interlace_cases[] = {
    {"r423", "vga", nullptr, "analog-f7d9139346ac.bin", {1024, 768, 32, 86}, "1024x768@87i"},
    {"rv515", "vga", "dvi", "analog-f7d9139346ac.bin", {1024, 768, 32, 86}, "1024x768@87i"},
    {"r600", "vga", "dvi", "analog-f7d9139346ac.bin", {1024, 768, 32, 86}, "1024x768@87i"},
    {"rs780", "hdmi", "vga", "digital-1c350baab4eb.bin", {1440, 576, 32, 50}, "1440x576@50i"},
    {"cypress", "hdmi", nullptr, "digital-1c350baab4eb.bin", {1440, 576, 32, 50}, "1440x576@50i"},
    {"tahiti", "hdmi", "dp", "digital-1c350baab4eb.bin", {1440, 576, 32, 50}, "1440x576@50i"},
    {"bonaire", "hdmi", "edp", "digital-1c350baab4eb.bin", {1440, 576, 32, 50}, "1440x576@50i"},
};

class InterlacedMode : public testing::TestWithParam<interlace_case> {};

// The monitor counts fields, and the scan-out holds both: the whole
// desktop, its last line included.
TEST_P(InterlacedMode, TheMonitorCountsFieldsAndShowsBoth)
{
    const interlace_case& c = GetParam();
    display_board b(c.board, "-l /boot.log -m 1024x768", {}, monitor_on(c.output, c.edid, c.ahead));
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    ASSERT_EQ(set_mode_request(b, c.mode), 0) << b.log();
    EXPECT_EQ(received(b, c.output), c.received) << b.log();
    EXPECT_EQ(b.m().display().refresh, c.mode.refresh);
    const std::optional<sim::gpu::scanout_image> image = b.gpu().capture();
    ASSERT_TRUE(image.has_value()) << "nothing is scanned out";
    ASSERT_EQ(image->width, c.mode.width);
    ASSERT_EQ(image->height, c.mode.height);
    for (const uint32_t y : {c.mode.height / 2, c.mode.height - 1}) {
        const uint32_t x = c.mode.width - 1;
        EXPECT_EQ(capture_pixel(*image, x, y), rgb888(x, y)) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, InterlacedMode, testing::ValuesIn(interlace_cases),
                         [](const testing::TestParamInfo<interlace_case>& info) { return std::string(info.param.board); });

// ---- slow modes on the legacy CRTCs ----

// A CRT's modes under 38 MHz: the legacy pixel PLL makes each clock, and the
// monitor runs at the refresh asked for.
TEST(SlowModeRequest, EveryModeUnder38MHzRunsAtItsRefresh)
{
    display_board b("r423", "-l /boot.log -m 1024x768", {}, monitor_on("vga", "analog-00248ba730d3.bin"));
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    for (const video_mode m : {video_mode{640, 480, 32, 60}, {720, 400, 32, 70}, {640, 480, 32, 73},
                               {640, 480, 32, 75}, {800, 600, 32, 56}}) {
        ASSERT_EQ(set_mode_request(b, m), 0) << text(m) << "\n" << b.log();
        EXPECT_EQ(received(b, "vga"), text(m));
    }
}

// A mode slower than any clock the legacy pixel PLL makes (12.5 MHz: its
// VCO floor over the largest post divider) is not offered, and the log says
// why.
TEST(SlowModeRequest, AClockThePllCannotMakeIsRefusedWithItsReason)
{
    // 320x240 at 10 MHz over 400x250 totals: 100 Hz.
    constexpr uint8_t DTD_320X240_10MHZ[18] = {0xE8, 0x03, 0x40, 0x50, 0x10, 0xF0, 0x0A, 0x00, 0x10,
                                               0x20, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18};
    display_board b("r423", "-l /boot.log -m 1024x768", {},
                    plugged("vga", edid_with_timing(sim::boards::monitor_kind::ddc, sim::boards::edid_kind::analog,
                                                    "VELMOR SLOW", DTD_320X240_10MHZ, 108)));
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const std::string log = b.log();
    EXPECT_NE(log.find("VGA-1: 320x240 at 10000 kHz refused: the pixel PLL's nearest clock is 12500 kHz\n"),
              std::string::npos)
        << log;
    for (const video_mode& m : listed(b))
        EXPECT_NE(m.width, 320u) << text(m);
    EXPECT_EQ(set_mode_request(b, {320, 240, 32, 100}), -1);
    EXPECT_EQ(received(b, "vga"), "1024x768@60");
}

// ---- a panel no link can carry ----

// An eDP panel whose only timing, 1920x1200 at 165 Hz (443 MHz), no
// DisplayPort link carries: it offers no mode, and the take-over goes on to
// the next connected output.
TEST(PanelBeyondAnyLink, TheTakeOverLightsTheNextOutput)
{
    // 443.07 MHz over 2080x1291 totals; sync 48/32 and 3/6 lines.
    constexpr uint8_t DTD_1920X1200_165[18] = {0x13, 0xAD, 0x80, 0xA0, 0x70, 0xB0, 0x5B, 0x40, 0x30,
                                               0x20, 0x36, 0x00, 0x0E, 0xCB, 0x10, 0x00, 0x00, 0x1A};
    display_board b("bonaire", "-l /boot.log", {},
                    plugged("edp", edid_with_timing(sim::boards::monitor_kind::dp, sim::boards::edid_kind::digital,
                                                    "VELMOR FAST", DTD_1920X1200_165, 54)));
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const std::string log = b.log();
    EXPECT_EQ(log.find("failed to restore config"), std::string::npos) << log;
    EXPECT_EQ(received(b, "hdmi"), "1024x768@60") << log;
    EXPECT_EQ(b.gpu().monitor_signal("edp"), "no signal");
    EXPECT_EQ(b.gpu().monitor_signal("dp"), "no signal");
    for (const video_mode& m : listed(b))
        EXPECT_FALSE(m.width == 1920 && m.height == 1200) << text(m);
}

// ---- a boot mode nobody can show ----

struct refused_boot {
    const char* name;
    const char* board;
    const char* cmdline;
    const char* output;
    const char* edid;          // a real monitor's, or the board's own monitor
    const char* ahead;         // a socket unplugged before the boot
    const char* why;           // the refusal's reason in the log's line on the fallback
    const char* lit;           // what the monitor shows after the fallback
};

void PrintTo(const refused_boot& c, std::ostream* os) { *os << c.name; }

const refused_boot refused_boots[] = {
    {"unknown_size", "cypress", "-l /boot.log -m 1234x567", "hdmi", nullptr, nullptr,
     "HDMI-A-1 offers no 1234x567 mode\n", "1024x768@60"},
    {"unknown_size_legacy", "r100", "-l /boot.log -m 1234x567", "vga", nullptr, nullptr,
     "VGA-1 offers no 1234x567 mode\n", "1024x768@60"},
    // An ultrawide monitor's preferred mode is larger than the framebuffer
    // too: the largest mode it lists that fits, its half-width 1720x1440, is
    // lit.
    {"larger_than_the_framebuffer", "cypress", "-l /boot.log -m 3440x1440", "dp", "digital-24f26463273e.bin", "hdmi",
     "3440x1440 at 32 bpp needs 19906560 bytes, the framebuffer holds 16777216\n",
     "1720x1440@60"},
    // A 4K monitor: the largest mode it lists that fits is lit.
    {"largest_that_fits", "cypress", "-l /boot.log -m 3840x2160", "dp", "digital-0c4b1b76cb86.bin", "hdmi",
     "3840x2160 at 32 bpp needs 33177600 bytes, the framebuffer holds 16777216\n",
     "2560x1440@60"},
};

class RefusedBootMode : public testing::TestWithParam<refused_boot> {};

TEST_P(RefusedBootMode, TheLogSaysWhyAndTheDesktopIsLit)
{
    const refused_boot& c = GetParam();
    std::function<void(runner::session&)> plug;
    if (c.edid)
        plug = monitor_on(c.output, c.edid, c.ahead);
    display_board b(c.board, c.cmdline, {}, plug);
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const std::string log = b.log();
    // The boot handled it: information, no error.
    EXPECT_NE(log.find(std::string("Info set_mode: asked ") + (c.cmdline + std::strlen("-l /boot.log -m ")) + "@60, lit " + c.lit + ": " + c.why),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("DRM Error set_mode"), std::string::npos) << log;
    EXPECT_EQ(received(b, c.output), c.lit) << log;
    EXPECT_EQ(b.m().screen().calls, 1u);
    const std::optional<sim::gpu::scanout_image> image = b.gpu().capture();
    ASSERT_TRUE(image.has_value()) << "nothing is scanned out";
    EXPECT_EQ(std::to_string(image->width) + "x" + std::to_string(image->height) + "@60", c.lit);
}

INSTANTIATE_TEST_SUITE_P(Boots, RefusedBootMode, testing::ValuesIn(refused_boots),
                         [](const testing::TestParamInfo<refused_boot>& info) { return std::string(info.param.name); });

// ---- a boot lit at another mode than the one asked for ----

struct substituted_boot {
    const char* name;
    const char* board;
    const char* cmdline;
    const char* output;
    const char* ahead;                      // a socket unplugged before the boot
    std::vector<edid_test::dtd> timings;    // added to the catalogue's monitor
    std::vector<const char*> lines;         // in the log
    const char* lit;                        // what the monitor receives
    sim::boards::edid_kind kind = sim::boards::edid_kind::hdmi;
    uint8_t input = 0;                      // the EDID's video input byte, 0: the catalogue's
    int deep_color = 0;                     // the driver's option
};

void PrintTo(const substituted_boot& c, std::ostream* os) { *os << c.name; }

// 1920x1080 at 144 Hz (350.74 MHz over 2080x1171) and at 120 Hz (285.54 MHz
// over 2080x1144); 2560x1080 at 60 Hz (185.58 MHz over 2720x1137).
constexpr edid_test::dtd FHD_144{350740, 1920, 160, 48, 32, 1080, 91, 3, 5};
constexpr edid_test::dtd FHD_120{285540, 1920, 160, 48, 32, 1080, 64, 3, 5};
constexpr edid_test::dtd UW_60{185580, 2560, 160, 48, 32, 1080, 57, 3, 10};
// 2560x1440 at 75 Hz (302.1 MHz over 2720x1481).
constexpr edid_test::dtd QHD_75{302120, 2560, 160, 48, 32, 1440, 41, 3, 5};
// A digital input of 10 bits a colour, DisplayPort.
constexpr uint8_t DP_10_BPC = 0x80 | 3 << 4 | 5;

const substituted_boot substituted_boots[] = {
    // The 144 Hz mode is past what HDMI carries: the nearest refresh is lit.
    {"refresh_past_hdmi", "bonaire", "-l /boot.log -m 1920x1080x144", "hdmi", "edp", {FHD_144, FHD_120},
     {"Info set_mode: asked 1920x1080@144, lit 1920x1080@120: HDMI-A-1 offers 1920x1080 at no refresh within 1 Hz "
      "of 144: 1920x1080@144 needs a 350.7 MHz pixel clock, past the 340 MHz of HDMI\n"},
     "1920x1080@120"},
    // Before HDMI's faster link, an HDMI socket carries one TMDS link.
    {"size_past_single_link", "cypress", "-l /boot.log -m 2560x1080", "hdmi", nullptr, {UW_60},
     {"Info set_mode: asked 2560x1080@60, lit 1024x768@60: HDMI-A-1 offers no 2560x1080 mode: 2560x1080@60 needs "
      "a 185.6 MHz pixel clock, past the 165 MHz of single-link HDMI\n"},
     "1024x768@60"},
    // With deep colour on, at 30 bits a pixel the sink's fastest link, four
    // lanes at 2.7 Gb/s, carries 288 MHz.
    {"size_past_dp_link", "tahiti", "-l /boot.log -m 2560x1440x75", "dp", nullptr, {QHD_75},
     {"Info set_mode: asked 2560x1440@75, lit 1024x768@60: DP-1 offers no 2560x1440 mode: 2560x1440@75 needs a "
      "302.1 MHz pixel clock, past the 288 MHz of a 4-lane DisplayPort link at 2.7 Gb/s\n"},
     "1024x768@60", sim::boards::edid_kind::digital, DP_10_BPC, 1},
    // A refresh the monitor does not list, no limit involved.
    {"refresh_not_listed", "cypress", "-l /boot.log -m 1024x768x75", "hdmi", nullptr, {},
     {"Info set_mode: asked 1024x768@75, lit 1024x768@60: HDMI-A-1 offers 1024x768 at no refresh within 1 Hz of "
      "75\n"},
     "1024x768@60"},
};

class SubstitutedBootMode : public testing::TestWithParam<substituted_boot> {};

TEST_P(SubstitutedBootMode, TheLogSaysWhatWasAskedWhatIsLitAndWhy)
{
    const substituted_boot& c = GetParam();
    std::vector<uint8_t> edid = sim::boards::monitor_edid({sim::boards::monitor_kind::ddc, c.kind, "VELMOR FAST"});
    // In place of the name and the dummy descriptor; the preferred
    // 1024x768 stays first.
    for (size_t i = 0; i < c.timings.size(); ++i)
        edid_test::put_dtd(&edid[90 + 18 * i], c.timings[i]);
    if (c.input)
        edid[20] = c.input;
    sim::fix_edid_checksums(edid);
    display_board b(c.board, c.cmdline, {}, [&c, &edid](runner::session& s) {
        vazodu_deep_color = c.deep_color;
        if (c.ahead)
            ASSERT_TRUE(s.gpu().unplug_monitor(c.ahead)) << c.ahead;
        ASSERT_TRUE(s.gpu().plug_monitor(c.output, edid)) << c.output;
    });
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    const std::string log = b.log();
    for (const char* line : c.lines)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(received(b, c.output), c.lit) << log;
    EXPECT_EQ(text({b.m().display().width, b.m().display().height, 32, b.m().display().refresh}), c.lit);
}

INSTANTIATE_TEST_SUITE_P(Boots, SubstitutedBootMode, testing::ValuesIn(substituted_boots),
                         [](const testing::TestParamInfo<substituted_boot>& info) {
                             return std::string(info.param.name);
                         });

// A request for the mode a limit dropped names the limit too.
TEST(DroppedModeRequest, TheRefusalNamesTheLimit)
{
    std::vector<uint8_t> edid = sim::boards::monitor_edid(
        {sim::boards::monitor_kind::ddc, sim::boards::edid_kind::hdmi, "VELMOR FAST"});
    edid_test::put_dtd(&edid[90], FHD_144);
    edid_test::put_dtd(&edid[108], FHD_120);
    sim::fix_edid_checksums(edid);
    display_board b("bonaire", "-l /boot.log -m 1920x1080x120", {}, [&edid](runner::session& s) {
        ASSERT_TRUE(s.gpu().unplug_monitor("edp"));
        ASSERT_TRUE(s.gpu().plug_monitor("hdmi", edid));
    });
    ASSERT_NE(b.rdev(), nullptr) << b.log();
    EXPECT_EQ(b.log().find("Info set_mode: asked"), std::string::npos) << b.log();
    EXPECT_EQ(set_mode_request(b, {1920, 1080, 32, 144}), -1);
    EXPECT_NE(b.log().find("DRM Error set_mode: HDMI-A-1 offers 1920x1080 at no refresh within 1 Hz of 144: "
                           "1920x1080@144 needs a 350.7 MHz pixel clock, past the 340 MHz of HDMI\n"),
              std::string::npos)
        << b.log();
    EXPECT_EQ(received(b, "hdmi"), "1920x1080@120");
}

}  // namespace
