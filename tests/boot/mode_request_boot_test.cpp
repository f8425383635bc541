// The host's mode requests on every display generation with an ATOM BIOS,
// judged by what the monitor receives: the refresh the model's raster runs at
// for the mode asked for, and the modes the list offers.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "driver/entry.h"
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
    {"r420", "vga", {}},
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

}  // namespace
