// velmor-sim's display options: the outputs --list-boards shows, --monitor
// unplugging or replacing a board's monitor (and refusing an output the
// board lacks), EDID files as raw bytes or hex text, --screenshot with the
// per-output monitor lines, and the mode and cursor commands in their order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "sim/boards/board.h"
#include "sim/gpu/display.h"
#include "sim/gpu/png.h"
#include "sim/host/machine.h"
#include "sim/monitor/edid_eeprom.h"
#include "tests/run_command.h"

namespace {

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

class VelmorSimDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
        if (access(binary.c_str(), X_OK) != 0)
            GTEST_SKIP() << "velmor-sim is not built";
        sim_ = VELMOR_SOURCE_DIR "/cmake/run " + binary;
    }
    std::string run(const std::string& args, int* status)
    {
        const std::string out = run_command(sim_ + " " + args + " 2>&1", status);
        EXPECT_FALSE(contains(out, "Sanitizer") || contains(out, "runtime error")) << out;
        return out;
    }
    std::string sim_;
};

TEST_F(VelmorSimDisplay, ListBoardsShowsEachOutput)
{
    int status = 0;
    const std::string out = run("--list-boards", &status);
    EXPECT_EQ(status, 0);
    for (const char* line : {"r600       R600 (family 27), SMBIOS 2.4 tables\n  output dvi: DVI-I, monitor\n"
                             "  output vga: VGA, monitor\n",
                             "(default)\n  output hdmi: HDMI-A, monitor\n  output dp: DP, monitor\n"
                             "  output dvi: DVI-I, empty\n",
                             "tables\n  output dp: DP, monitor\n  output hdmi: HDMI-A, monitor\n"
                             "  output dvi: DVI-I, empty\n",
                             "  output edp: eDP, monitor\n  output hdmi: HDMI-A, monitor\n  output dp: DP, monitor\n"})
        EXPECT_TRUE(contains(out, line)) << line << "\n" << out;
}

TEST_F(VelmorSimDisplay, MonitorArgumentsAreChecked)
{
    struct argument_case {
        const char* args;
        const char* says;
    };
    const argument_case cases[] = {
        {"--monitor nosuch=off", "board cypress has no output nosuch"},
        {"--board r600 --monitor hdmi=off", "board r600 has no output hdmi"},
        {"--monitor hdmi", "--monitor needs OUTPUT=off or OUTPUT=FILE"},
        {"--monitor =off", "--monitor needs OUTPUT=off or OUTPUT=FILE"},
        {"--monitor", "--monitor needs OUTPUT=off or OUTPUT=FILE"},
        {"--monitor hdmi=/no/such/edid", "cannot read /no/such/edid"},
        {"--screenshot", "--screenshot needs a file"},
    };
    for (const argument_case& c : cases) {
        int status = 0;
        const std::string out = run(c.args, &status);
        EXPECT_EQ(status, 2) << c.args << "\n" << out;
        EXPECT_TRUE(contains(out, c.says)) << c.args << "\n" << out;
    }
}

// An unplugged monitor shows as none, a plugged one as without signal until
// an encoder drives it (the console lights the first connected output); the
// screenshot line comes first.
TEST_F(VelmorSimDisplay, MonitorsAndScreenshot)
{
    const std::string edid = ::testing::TempDir() + "velmor-sim-monitor.edid";
    const std::vector<uint8_t> bytes = sim::boards::monitor_edid({sim::boards::monitor_kind::ddc,
                                                                  sim::boards::edid_kind::digital, "PLUGGED"});
    std::ofstream(edid, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string shot = ::testing::TempDir() + "velmor-sim-shot.png";

    int status = 0;
    const std::string out = run("--monitor hdmi=off --monitor dvi=" + edid + " --screenshot " + shot, &status);
    EXPECT_NE(status, 2) << out;
    const std::regex screenshot("\nscreenshot: (crtc [0-5] [0-9]+x[0-9]+ " + shot + "|nothing is scanned out)\n"
                                "monitor hdmi: none\nmonitor dp: 1024x768@60 dp crtc [0-5]\nmonitor dvi: no signal\n");
    EXPECT_TRUE(std::regex_search(out, screenshot)) << out;
}

// Mode requests and cursor moves run in the order given, before the
// screenshot; malformed ones are usage errors.
TEST_F(VelmorSimDisplay, ModeAndCursorCommands)
{
    struct argument_case {
        const char* args;
        const char* says;
    };
    const argument_case cases[] = {
        {"--mode 800", "--mode needs WxH or WxH@R"},     {"--mode 800x", "--mode needs WxH or WxH@R"},
        {"--mode 800x600@", "--mode needs WxH or WxH@R"}, {"--mode x600", "--mode needs WxH or WxH@R"},
        {"--cursor 5", "--cursor needs X,Y"},             {"--cursor a,b", "--cursor needs X,Y"},
    };
    for (const argument_case& c : cases) {
        int status = 0;
        const std::string out = run(c.args, &status);
        EXPECT_EQ(status, 2) << c.args << "\n" << out;
        EXPECT_TRUE(contains(out, c.says)) << c.args << "\n" << out;
    }

    int status = 0;
    const std::string shot = ::testing::TempDir() + "velmor-sim-order.png";
    const std::string out = run("--cursor 200,150 --request 1 --mode 640x480@60 --screenshot " + shot, &status);
    const std::regex order("\n(cursor 200,150|velmor-sim: cursor: the host's cursor has no move hook)\n"
                           "request 1: [^\n]*\n(mode [^\n]*\n)*request 2: [^\n]*\n(screen [^\n]*\n)?screenshot: ");
    EXPECT_TRUE(std::regex_search(out, order)) << out;
}

// The legacy board as a user drives it: the monitor's modes, a mode set, a
// cursor move, and the PNG of the desktop with the white square where the
// pointer (hot spot (1, 1)) was moved.
TEST_F(VelmorSimDisplay, LegacyBoardModeCursorAndScreenshot)
{
    int status = 0;
    const std::string shot = ::testing::TempDir() + "velmor-sim-r100.png";
    std::remove(shot.c_str());
    const std::string out = run("--board r100 --cmdline \"-m 800x600\" --request 1 --mode 640x480@60 "
                                "--cursor 200,150 --screenshot " + shot, &status);
    ASSERT_EQ(status, 0) << out;
    const std::string expected = "request 1: result 0, 3 modes\n"
                                 "mode 1024x768 32 bpp 60 Hz\n"
                                 "mode 800x600 32 bpp 60 Hz\n"
                                 "mode 640x480 32 bpp 60 Hz\n"
                                 "request 2: result 0\n"
                                 "screen 640x480 pitch 2560\n"
                                 "cursor 200,150\n"
                                 "screenshot: crtc 0 640x480 " + shot + "\n";
    EXPECT_TRUE(contains(out, expected)) << out;

    sim::gpu::scanout_image image;
    ASSERT_TRUE(sim::gpu::read_png(shot, &image)) << shot;
    ASSERT_EQ(image.width, 640u);
    ASSERT_EQ(image.height, 480u);
    auto pixel = [&image](uint32_t x, uint32_t y) {
        const uint8_t* p = &image.rgb[(size_t(y) * image.width + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    for (uint32_t y = 140; y < 170; ++y)
        for (uint32_t x = 190; x < 220; ++x) {
            const bool square = x >= 199 && x <= 210 && y >= 149 && y <= 160;
            const sim::desktop_pixel d = sim::desktop_picture(x, y);
            const uint32_t desktop = uint32_t(d.red) << 16 | uint32_t(d.green) << 8 | d.blue;
            ASSERT_EQ(pixel(x, y), square ? 0xFFFFFFu : desktop) << x << "," << y;
        }
    for (const auto [x, y] : {std::pair{0u, 0u}, {639u, 479u}, {300u, 400u}}) {
        const sim::desktop_pixel d = sim::desktop_picture(x, y);
        EXPECT_EQ(pixel(x, y), uint32_t(d.red) << 16 | uint32_t(d.green) << 8 | d.blue) << x << "," << y;
    }
    std::remove(shot.c_str());
}

}  // namespace

namespace {

std::string write_text(const std::string& name, const std::string& text)
{
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The EDID's bytes as hex, `per_line` to a line, each byte written by `byte`.
std::string hex_lines(const std::vector<uint8_t>& edid, size_t per_line, const char* byte, const char* between)
{
    std::string text;
    char buf[8];
    for (size_t i = 0; i < edid.size(); ++i) {
        std::snprintf(buf, sizeof buf, byte, edid[i]);
        text += buf;
        text += (i + 1) % per_line == 0 ? "\n" : between;
    }
    return text;
}

}  // namespace

// An EDID as public collections ship it, hex text in any of its usual
// layouts, reads as the same bytes as the raw file; text that is not hex is
// malformed input.
TEST_F(VelmorSimDisplay, EdidAsHexText)
{
    const std::string raw = VELMOR_SOURCE_DIR "/tests/data/edid/digital-0293e1f79446.bin";
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> edid{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(edid.size(), 256u);
    int status = -1;
    const std::string expected = run("--parse-edid " + raw, &status);
    ASSERT_EQ(status, 0) << expected;

    struct text_case {
        const char* name;
        std::string text;
    };
    const text_case cases[] = {
        {"edid-decode's dump, its decoding after it",
         "edid-decode (hex):\n\n" + hex_lines(edid, 16, "%02x", " ") +
             "\n----------------\n\nBlock 0, Base EDID:\n  EDID Structure Version & Revision: 1.3\n"},
        {"one run of digits per line, upper case", hex_lines(edid, 32, "%02X", "")},
        {"0x before each byte, commas", hex_lines(edid, 12, "0x%02x", ", ")},
        {"offsets before the lines", [&] {
             std::string t, line = hex_lines(edid, 16, "%02x", " ");
             for (size_t at = 0, n = 0; at < line.size(); n += 16) {
                 const size_t end = line.find('\n', at);
                 char offset[16];
                 std::snprintf(offset, sizeof offset, "%08zx: ", n);
                 t += offset + line.substr(at, end - at) + "\r\n";
                 at = end + 1;
             }
             return t;
         }()},
    };
    for (const text_case& c : cases) {
        const std::string out = run("--parse-edid " + write_text("velmor-sim-edid.txt", c.text), &status);
        EXPECT_EQ(status, 0) << c.name << "\n" << out;
        EXPECT_EQ(out, expected) << c.name;
    }

    struct bad_case {
        const char* text;
        const char* says;
    };
    const bad_case bad[] = {
        {"00 ff ff ff ff ff ff 0g\n", "line 1: \"0g\" is not a hex byte"},
        {"0x100 0x00\n", "\"0x100\" is not a hex byte"},
        {"00 f\n", "\"f\" is not a hex byte"},
        {"EDID:\n\n", "no hex bytes in the text"},
    };
    for (const bad_case& c : bad) {
        const std::string file = write_text("velmor-sim-bad-edid.txt", c.text);
        for (const std::string& args : {"--parse-edid " + file, "--monitor dvi=" + file}) {
            const std::string out = run(args, &status);
            EXPECT_EQ(status, 2) << args << " with " << c.text << out;
            EXPECT_TRUE(contains(out, c.says)) << args << " with " << c.text << out;
        }
    }

    // A monitor plugged from hex text: the driver reads its EDID over DDC,
    // lists its 1080p mode and drives the output as the HDMI sink it says it
    // is.
    const std::string text = write_text("velmor-sim-monitor.txt", hex_lines(edid, 16, "%02x", " "));
    const std::string out =
        run("--monitor hdmi=off --monitor dp=off --monitor dvi=" + text + " --request 1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(contains(out, "\nmode 1920x1080 32 bpp 60 Hz\n")) << out;
    EXPECT_TRUE(contains(out, "\nmonitor dvi: 1024x768@60 hdmi crtc ")) << out;
}

namespace {

// A digital monitor whose one mode is its preferred detailed timing of
// `width` x `height` pixels at `clock_10khz`, with these blanking periods;
// no established or standard timings.
std::vector<uint8_t> only_mode_edid(uint32_t clock_10khz, uint32_t width, uint32_t hblank, uint32_t height,
                                    uint32_t vblank)
{
    std::vector<uint8_t> e =
        sim::boards::monitor_edid({sim::boards::monitor_kind::ddc, sim::boards::edid_kind::digital, "ONE MODE"});
    e[35] = e[36] = e[37] = 0;
    uint8_t* d = e.data() + 54;
    d[0] = uint8_t(clock_10khz);
    d[1] = uint8_t(clock_10khz >> 8);
    d[2] = uint8_t(width);
    d[3] = uint8_t(hblank);
    d[4] = uint8_t((width >> 8) << 4 | hblank >> 8);
    d[5] = uint8_t(height);
    d[6] = uint8_t(vblank);
    d[7] = uint8_t((height >> 8) << 4 | vblank >> 8);
    d[8] = 176;   // front porch
    d[9] = 88;    // sync
    d[10] = 8 << 4 | 10;
    d[11] = 0;
    // No range limits: the mode is dropped by the output alone.
    std::fill(e.begin() + 72, e.begin() + 90, 0);
    e[72 + 3] = 0x10;
    sim::fix_edid_checksums(e);
    return e;
}

}  // namespace

// A monitor none of whose modes its output can carry lights nothing, and
// the log names, for each mode, the limit that dropped it (never a mode of
// 0x0@0): a monitor of 3840x2160 at 60 Hz only on cypress's DisplayPort
// output, the same as redwood's eDP panel (whose smaller modes, scaled onto
// its own timing, go with it). A 4K panel at 30 Hz, whose own mode the link
// carries but the framebuffer cannot hold, shows a smaller mode through its
// scaler.
TEST_F(VelmorSimDisplay, AMonitorLeftDarkSaysWhy)
{
    struct dark_case {
        const char* args;
        std::vector<uint8_t> edid;
        std::vector<const char*> says;
        const char* shows;
    };
    const dark_case cases[] = {
        {"--monitor hdmi=off --monitor dp=",
         only_mode_edid(59400, 3840, 560, 2160, 90),
         {"DRM Error set_mode: DP-1 shows no mode: 3840x2160@60 needs a 594 MHz pixel clock, past the 340 MHz of "
          "DisplayPort on an encoder without 5.4 Gb/s links\n"},
         "monitor dp: no signal\n"},
        {"--board redwood --monitor hdmi=off --monitor edp=",
         only_mode_edid(59400, 3840, 560, 2160, 90),
         {"DRM Error set_mode: eDP-1 shows no mode: 3840x2160@60 needs a 594 MHz pixel clock, past the ",
          "DRM Error set_mode: eDP-1 shows no mode: its 17 smaller modes are scaled onto the panel's own timing, "
          "refused with it\n"},
         "monitor edp: no signal\n"},
        {"--board redwood --monitor hdmi=off --monitor edp=",
         only_mode_edid(29700, 3840, 560, 2160, 90),
         {},
         "monitor edp: 1024x768@30 dp crtc 0\n"},
    };
    for (const dark_case& c : cases) {
        const std::string edid = ::testing::TempDir() + "velmor-sim-dark.edid";
        std::ofstream(edid, std::ios::binary).write(reinterpret_cast<const char*>(c.edid.data()), c.edid.size());
        int status = -1;
        const std::string out = run(std::string(c.args) + edid, &status);
        EXPECT_EQ(status, 0) << c.args << "\n" << out;
        for (const char* line : c.says)
            EXPECT_TRUE(contains(out, line)) << c.args << "\n" << line << "\n" << out;
        EXPECT_FALSE(contains(out, "0x0@0")) << c.args << "\n" << out;
        EXPECT_TRUE(contains(out, c.shows)) << c.args << "\n" << out;
    }
}
