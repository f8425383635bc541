/*
 * Runs the driver's command-line parser over a table of option strings and checks the display
 * mode, log path, mode-setting flag and benchmark flag it leaves. The first three come back
 * through pointers given to parse_cmdline; the benchmark flag is read from a global, so the driver
 * state is reset before each row. Two further tests check where parse_mode_option stops reading,
 * and how a log path around the buffer size is cut and reported.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/cmdline.h"
#include "host/lib/errno.h"
#include "sim/host/driver_state.h"

namespace {

struct cmdline_case {
    const char* text;
    // An empty {} expects the zeroed mode to stay untouched. Once -m has text after it, bpp
    // becomes 32, and refresh becomes 60 if missing or 0.
    video_mode mode;
    const char* log;
    uint32_t modeset;
    uint32_t bench;
};

// Preset before parsing, so a row that expects it shows the flag was left alone; -n stores 0.
constexpr uint32_t ON = 0xFFFFFFFFu;

constexpr cmdline_case cases[] = {
    {"", {}, "", ON, 0},
    {"-l /log.txt -m 1024x768", {1024, 768, 32, 60}, "/log.txt", ON, 0},
    {"-m 1280x1024x75", {1280, 1024, 32, 75}, "", ON, 0},
    {"-m 800", {800, 0, 32, 60}, "", ON, 0},
    {"-m 1024x768x0", {1024, 768, 32, 60}, "", ON, 0},
    {"-mx", {0, 0, 32, 60}, "", ON, 0},
    {"-m", {}, "", ON, 0},                              // nothing after: mode unchanged
    {"-m   ", {}, "", ON, 0},
    {"-m 640x480 -m", {640, 480, 32, 60}, "", ON, 0},   // an empty -m changes nothing
    {"-m 640x480 -m 800x600", {800, 600, 32, 60}, "", ON, 0},
    {"-n", {}, "", 0, 0},
    {"a-b", {}, "", ON, 1},                             // a '-' inside a word still counts
    {"-B -N -L x", {}, "", ON, 0},                      // letters are case-sensitive
    {"-", {}, "", ON, 0},
    {"-z-n", {}, "", 0, 0},
    {"--b", {}, "", ON, 1},
    {"-l   /a/b.txt   -n", {}, "/a/b.txt", 0, 0},
    {"-l /first -l /second", {}, "/second", ON, 0},
    {"-l", {}, "", ON, 0},
    {"-l/tight-n", {}, "/tight-n", ON, 0},              // the path runs to the next blank
    {"-b -n -l /x -m 1x2x3", {1, 2, 32, 3}, "/x", 0, 1},
    {"-m 4294967297x1", {1, 1, 32, 60}, "", ON, 0},     // digits wrap in 32 bits
};

TEST(Cmdline, Table)
{
    for (const cmdline_case& c : cases) {
        sim::driver_state_reset();
        video_mode mode{};
        char log[LOG_PATH_SIZE] = {};
        uint32_t modeset = ON;
        EXPECT_EQ(parse_cmdline(c.text, &mode, log, &modeset), 0) << c.text;
        EXPECT_EQ(mode.width, c.mode.width) << c.text;
        EXPECT_EQ(mode.height, c.mode.height) << c.text;
        EXPECT_EQ(mode.bpp, c.mode.bpp) << c.text;
        EXPECT_EQ(mode.refresh, c.mode.refresh) << c.text;
        EXPECT_STREQ(log, c.log) << c.text;
        EXPECT_EQ(modeset, c.modeset) << c.text;
        EXPECT_EQ(benchmark_requested, c.bench) << c.text;
    }
}

TEST(Cmdline, ModeOptionReturnsWhereItStopped)
{
    video_mode mode{};
    const char* text = " 1024x768x75 -n";
    EXPECT_STREQ(parse_mode_option(text, &mode), " -n");
    // mode still holds 1024x768 from the first call, so the height of 0 below shows that a missing
    // part is overwritten, not kept.
    const char* tail = "800y600";
    EXPECT_STREQ(parse_mode_option(tail, &mode), "y600");
    EXPECT_EQ(mode.width, 800u);
    EXPECT_EQ(mode.height, 0u);
}

// A log path longer than the buffer never overflows it and is reported, so
// the start-up refuses it; a later "-l" that fits wins as usual.
TEST(Cmdline, LogPathLongerThanTheBuffer)
{
    for (size_t len : {size_t(LOG_PATH_SIZE) - 1, size_t(LOG_PATH_SIZE), size_t(LOG_PATH_SIZE) * 4}) {
        const std::string path(len, 'p');
        struct {
            char log[LOG_PATH_SIZE];
            // Sits right behind log, so a write past the path buffer would change its 0x5A fill.
            char guard[16];
        } buf;
        std::memset(&buf, 0x5A, sizeof buf);
        video_mode mode{};
        uint32_t modeset = ON;
        // The slash replaces one p, so the path stays exactly len characters long.
        const std::string text = "-l /" + path.substr(1) + " -n";
        // The terminator needs a byte too: LOG_PATH_SIZE - 1 characters fit, LOG_PATH_SIZE do not.
        const int fits = len < LOG_PATH_SIZE ? 0 : -E2BIG;
        EXPECT_EQ(parse_cmdline(text.c_str(), &mode, buf.log, &modeset), fits) << len;
        EXPECT_EQ(strnlen(buf.log, LOG_PATH_SIZE), std::min(len, size_t(LOG_PATH_SIZE) - 1)) << len;
        for (char g : buf.guard)
            EXPECT_EQ(g, 0x5A) << len;
        EXPECT_EQ(modeset, 0u) << "scanning goes on after the path";

        const std::string later = text + " -l /short";
        EXPECT_EQ(parse_cmdline(later.c_str(), &mode, buf.log, &modeset), 0);
        EXPECT_STREQ(buf.log, "/short");
    }
}

}  // namespace
