// The DMT, CEA and HDMI mode tables against edid-decode's lists: order, size,
// interlace, pixel clock, line rate (so the horizontal total), refresh (so the
// vertical total) and, for CEA, the picture aspect.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "framework/edid/edid_test_fixture.h"

namespace {

using namespace edid_test;

// Runs edid-decode, turns its printed mode lists into records and compares each record with a
// table entry through expect_same(). The pairing is by position, so both tests check the list's
// length before they index it. The DMT table is matched from slot 0, while the CEA and HDMI tables
// are matched from slot 1, because there the index is the VIC.
struct listed_mode {
    std::string label;
    int w = 0, h = 0;
    bool interlaced = false;
    double hz = 0, khz = 0, mhz = 0;
    std::string aspect;
};

// "DMT 0x0f:  1024x768i   86.957532 Hz   4:3     35.522 kHz     44.900000 MHz"
std::vector<listed_mode> list(const char* option)
{
    std::vector<listed_mode> out;
    std::istringstream in(run_command(std::string("edid-decode ") + option).out);
    for (std::string line; std::getline(in, line);) {
        size_t colon = line.find(": ");
        // Output without any mode line gives an empty list, which the size checks in the tests
        // then refuse.
        if (colon == std::string::npos || line.find(" MHz") == std::string::npos)
            continue;
        listed_mode m;
        m.label = line.substr(0, colon);
        std::istringstream rest(line.substr(colon + 1));
        std::string size, hz_unit, khz_unit;
        rest >> size >> m.hz >> hz_unit >> m.aspect >> m.khz >> khz_unit >> m.mhz;
        m.interlaced = size.back() == 'i';
        // The second %d stops at a trailing i, so 1024x768i still gives 1024 and 768.
        sscanf(size.c_str(), "%dx%d", &m.w, &m.h);
        out.push_back(m);
    }
    return out;
}

void expect_same(const drm_mode_timing& t, const listed_mode& m)
{
    SCOPED_TRACE(m.label);
    EXPECT_EQ(t.hdisplay, m.w);
    EXPECT_EQ(t.vdisplay, m.h);
    EXPECT_EQ((t.flags & DRM_MODE_FLAG_INTERLACE) != 0, m.interlaced);
    EXPECT_EQ(t.clock, std::lround(m.mhz * 1000));
    double line_khz = double(t.clock) / t.htotal;
    // The list prints three decimals, so rounding alone can cost 0.0005. A clock of 44900 over
    // 1264 pixels gives 35.522, while 1265 would give 35.494 and fail.
    EXPECT_NEAR(line_khz, m.khz, 0.0006);
    // Interlaced entries hold whole frames; edid-decode gives the field rate.
    double hz = t.clock * 1000.0 / (double(t.htotal) * t.vtotal) * (m.interlaced ? 2 : 1);
    // The tolerance is relative: one line too many in 817 shifts the rate by 0.12 %, six times
    // what is allowed.
    EXPECT_NEAR(hz, m.hz, m.hz * 2e-4);
}

TEST(EdidTables, DmtMatchesEdidDecode)
{
    if (!have_program("edid-decode"))
        GTEST_SKIP() << "edid-decode not installed";
    auto listed = list("--list-dmts");
    ASSERT_EQ(listed.size(), DRM_DMT_MODE_COUNT);
    for (size_t i = 0; i < DRM_DMT_MODE_COUNT; i++) {
        expect_same(drm_dmt_modes[i], listed[i]);
        EXPECT_EQ(drm_dmt_modes[i].vrefresh, 0) << listed[i].label;
    }
}

TEST(EdidTables, CeaAndHdmiVicsMatchEdidDecode)
{
    if (!have_program("edid-decode"))
        GTEST_SKIP() << "edid-decode not installed";
    auto vics = list("--list-vics");
    // The list may run on past the end of the table, but must not be shorter.
    ASSERT_GE(vics.size(), DRM_CEA_MODE_COUNT - 1);
    for (size_t vic = 1; vic < DRM_CEA_MODE_COUNT; vic++) {
        const drm_mode_timing& t = edid_cea_modes[vic];
        const listed_mode& m = vics[vic - 1];
        // A gap in the printed numbers would pair every later entry with the wrong mode, so the
        // test stops here.
        ASSERT_EQ(std::stoi(m.label.substr(4)), int(vic));
        expect_same(t, m);
        drm_picture_aspect_ratio aspect = m.aspect == "4:3"    ? HDMI_PICTURE_ASPECT_4_3
                                          : m.aspect == "16:9" ? HDMI_PICTURE_ASPECT_16_9
                                                               : HDMI_PICTURE_ASPECT_NONE;
        EXPECT_EQ(t.picture_aspect_ratio, aspect) << m.label;
        // The table stores whole hertz, so a listed 59.94 is expected as 60.
        EXPECT_EQ(t.vrefresh, std::lround(m.hz)) << m.label;
    }
    auto hdmi = list("--list-hdmi-vics");
    ASSERT_EQ(hdmi.size(), DRM_HDMI_MODE_COUNT - 1);
    for (size_t vic = 1; vic < DRM_HDMI_MODE_COUNT; vic++)
        expect_same(edid_4k_modes[vic], hdmi[vic - 1]);
}

}  // namespace
