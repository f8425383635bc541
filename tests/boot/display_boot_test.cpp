// The display outputs of the ATOM boards whose families have not landed:
// each boots with the device tests' family, given its display generation's
// hot-plug sense, frame counter and bandwidth slots and the clock read of a
// family's start-up, and is judged by what a
// user of the connectors sees: the connectors the board lists, which of them
// have a monitor, the monitor's modes, and a change of monitor at the next
// detect.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "device/vazodu.h"
#include "display/clocks.h"
#include "display/crtc_regs.h"
#include "display/hpd_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_connector.h"
#include "host/lib/list.h"
#include "host/mutex.h"
#include "sim/boards/board.h"
#include "tests/device/test_family.h"

namespace {

using connector_list = list_range<drm_connector, &drm_connector::head>;
using mode_list = list_range<drm_display_mode, &drm_display_mode::head>;

// ---- the DCE4-and-later slots (families 39 on) ----

bool dce4_hpd_sense(vazodu_device* rdev, int hpd)
{
    if (hpd < 0 || hpd >= static_cast<int>(std::size(hpd::DCE4_PINS)))
        return false;
    return rreg(rdev, hpd::DCE4_PINS[hpd].status) & hpd::SENSE.mask();
}

uint32_t dce4_get_vblank_counter(vazodu_device* rdev, int crtc)
{
    if (crtc < 0 || static_cast<uint32_t>(crtc) >= rdev->num_crtc)
        return 0;
    return rreg(rdev, dce4::CRTC_FRAME_COUNT.at(dce4::CRTC_OFFSETS[crtc]));
}

// A family's start-up reads the board's clocks (the pixel-clock limit among
// them) before the displays come up.
int dce4_init(vazodu_device* rdev)
{
    const int r = test_family::ops_for(rdev->family).init(rdev);
    if (r == 0)
        vazodu_get_clock_info(rdev);
    return r;
}

void dce4_bandwidth_update(vazodu_device* rdev)
{
    vazodu_update_display_priority(rdev);
}

vazodu_asic_ops dce4_ops;

struct probed {
    std::string name;
    drm_connector_status status;
    std::set<std::string> modes;
};

class display_board {
public:
    explicit display_board(const char* name) : board_(name)
    {
        const uint32_t family = board_.session().installed().family;
        dce4_ops = test_family::ops_for(family);
        dce4_ops.init = dce4_init;
        dce4_ops.hpd.sense = dce4_hpd_sense;
        dce4_ops.display.get_vblank_counter = dce4_get_vblank_counter;
        dce4_ops.display.bandwidth_update = dce4_bandwidth_update;
        vazodu_asic_tables[static_cast<size_t>(vazodu_asic_table_for(family, VAZODU_IS_PCIE))] = &dce4_ops;
        rdev_ = board_.load();
    }

    vazodu_device* rdev() const { return rdev_; }
    std::string log() const { return board_.log(); }
    sim::gpu::device& gpu() { return board_.gpu(); }

    // What a user's probe of every connector finds, in the device's order.
    std::vector<probed> probe()
    {
        drm_device* dev = rdev_->ddev;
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

private:
    test_family::board board_;
    vazodu_device* rdev_;
};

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

    const std::vector<probed> all = b.probe();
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
        const std::vector<probed> unplugged = b.probe();
        const probed* gone = find(unplugged, s.connector);
        ASSERT_NE(gone, nullptr);
        EXPECT_EQ(gone->status, connector_status_disconnected) << s.output;
        EXPECT_TRUE(gone->modes.empty()) << s.output;

        const sim::boards::board_output* out = sim::boards::find_output(board, s.output);
        ASSERT_NE(out, nullptr);
        ASSERT_TRUE(b.gpu().plug_monitor(s.output, sim::boards::monitor_edid(out->monitor)));
        const std::vector<probed> again = b.probe();
        const probed* back = find(again, s.connector);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->status, connector_status_connected) << s.output;
        EXPECT_TRUE(offers_monitor_modes(*back)) << s.output << ": " << mode_names(*back);
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, DisplayBoot, testing::ValuesIn(boards),
                         [](const testing::TestParamInfo<board_case>& info) { return std::string(info.param.board); });

}  // namespace
