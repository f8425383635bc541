// Modes from EDID blocks built in code: standard, detailed, CVT-code and CEA
// timings, HDMI 3D, quirks, display information and the fallback list.
#include <gtest/gtest.h>

#include "framework/drm/modeset/drm_cvt.h"
#include "framework/edid/edid_test_fixture.h"

namespace {

using namespace edid_test;
using bytes = std::vector<uint8_t>;

const dtd dtd_1080p{148500, 1920, 280, 88, 44, 1080, 45, 4, 5};

class EdidModes : public drm_fixture {
protected:
    drm_display_mode* find(int w, int h, int clock = 0, uint32_t stereo = 0)
    {
        for (drm_display_mode* m : probed())
            if (m->hdisplay == w && m->vdisplay == h && (!clock || m->clock == clock) &&
                (m->flags & DRM_MODE_FLAG_3D_MASK) == stereo)
                return m;
        return nullptr;
    }
    int count(int w, int h)
    {
        int n = 0;
        for (drm_display_mode* m : probed())
            n += m->hdisplay == w && m->vdisplay == h;
        return n;
    }
};

TEST_F(EdidModes, StandardTimings)
{
    bytes b = base_block();
    b[35] = b[36] = b[37] = 0;
    const uint8_t std_codes[] = {0x81, 0xC0, 0xD1, 0xC0, 0x01, 0x01, 0x20, 0x20, 0x8b, 0xcf};
    std::copy(std::begin(std_codes), std::end(std_codes), b.begin() + 38);
    fix_checksum(b.data());
    add_modes(b);
    drm_display_mode* m720 = find(1280, 720);
    ASSERT_NE(m720, nullptr);
    EXPECT_EQ(m720->clock, 74250);   // the DMT mode
    drm_display_mode* m1080 = find(1920, 1080);
    ASSERT_NE(m1080, nullptr);
    EXPECT_EQ(m1080->clock, 148500);
    drm_display_mode* m1366 = find(1366, 768);   // 0x8b 0xcf: 1360x765 at 75 Hz is not the 1366 case
    EXPECT_EQ(m1366, nullptr);
    EXPECT_EQ(probed().size(), 3u) << "0x01 0x01 and 0x20 0x20 are unused slots";
}

// A standard timing that is not a DMT mode on a monitor with a secondary GTF
// curve: a large M and K leave the formula no blanking at that line rate, so
// there is no mode (the gradient term used to wrap in 32 bits and list one).
TEST_F(EdidModes, SecondaryGtfWithLargeGradientListsNoMode)
{
    struct gtf2_case {
        uint16_t m;
        uint8_t k;
        bool listed;
    };
    for (const gtf2_case c : {gtf2_case{65535, 255, false}, gtf2_case{600, 128, true}}) {
        clear_modes();
        bytes b = base_block();
        b[35] = b[36] = b[37] = 0;
        for (int i = 38; i < 54; i++)
            b[i] = 0x01;
        b[38] = 0xD1;   // 1920 wide, 16:9, 61 Hz
        b[39] = 0xC1;
        uint8_t* range = &b[72];
        const uint8_t descriptor[18] = {0, 0, 0, 0xFD, 0, 50, 76, 30, 82, 17, 0x02, 0, 1, 80,
                                        uint8_t(c.m), uint8_t(c.m >> 8), c.k, 40};
        std::copy(std::begin(descriptor), std::end(descriptor), range);
        fix_checksum(b.data());
        add_modes(b);
        EXPECT_EQ(find(1920, 1080) != nullptr, c.listed) << "M " << c.m << " K " << int(c.k);
    }
}

TEST_F(EdidModes, DetailedInterlacedAndCeaClockFixups)
{
    bytes b = base_block();
    put_dtd(&b[54], {74250, 1920, 280, 88, 44, 540, 22, 2, 5, 0x9e});   // 1920x540 interlaced
    put_dtd(&b[72], {74180, 1280, 370, 110, 40, 720, 30, 5, 5});       // VIC 4, 4 kHz off
    put_dtd(&b[90], {148350, 1920, 280, 88, 44, 1080, 45, 4, 5});     // VIC 16
    put_dtd(&b[108], {148490, 1920, 280, 88, 44, 1080, 45, 4, 5});    // 10 kHz off: kept
    b[35] = b[36] = b[37] = 0;
    fix_checksum(b.data());
    add_modes(b);
    drm_display_mode* i = find(1920, 1080, 74250);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->vtotal, 1125);
    EXPECT_EQ(i->vsync_start, 1084);
    EXPECT_TRUE(i->flags & DRM_MODE_FLAG_INTERLACE);
    EXPECT_TRUE(i->type & DRM_MODE_TYPE_PREFERRED);
    EXPECT_NE(find(1280, 720, 74176), nullptr);
    EXPECT_NE(find(1920, 1080, 148352), nullptr);
    EXPECT_NE(find(1920, 1080, 148490), nullptr);
}

TEST_F(EdidModes, CvtCodes)
{
    bytes b = base_block();
    uint8_t* d = &b[54 + 18];
    memset(d, 0, 18);
    d[3] = 0xf8;
    d[5] = 1;
    d[6] = 0x1B, d[7] = 0x24, d[8] = 0x08;   // 1080 lines, 16:9, 60 Hz
    d[9] = 0x1B, d[10] = 0x24, d[11] = 0x01;  // 60 Hz reduced blanking only: nothing
    fix_checksum(b.data());
    add_modes(b);
    drm_display_mode* m = find(1920, 1080);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->clock, 173000);
    EXPECT_EQ(count(1920, 1080), 1);
}

bytes hdmi_3d_vsdb(std::vector<uint8_t> tail)
{
    // HDMI OUI, address, no deep colour, no TMDS limit, byte 8 bit 5: video present.
    bytes b{0, 0x03, 0x0c, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20};
    b.insert(b.end(), tail.begin(), tail.end());
    b[0] = uint8_t(3 << 5 | (b.size() - 1));
    return b;
}

TEST_F(EdidModes, CeaVideoAlternateClocksAndHdmi3d)
{
    // Video block VIC 16 and VIC 4; HDMI: 3D present, 1 HDMI VIC (1), 3D
    // structures for index 1 (top-and-bottom) and index 9 (out of range).
    bytes video{2 << 5 | 2, 16, 4};
    bytes vsdb = hdmi_3d_vsdb({0x80, 0x1 << 5 | 2, 0x01, 0x16, 0x96});
    bytes image = join(base_block(1), cea_block(join(video, vsdb)));
    add_modes(image);
    EXPECT_NE(find(1920, 1080, 148500), nullptr);
    EXPECT_NE(find(1920, 1080, 148352), nullptr) << "alternate clock";
    EXPECT_NE(find(3840, 2160, 297000), nullptr) << "HDMI VIC 1";
    EXPECT_NE(find(3840, 2160, 296703), nullptr) << "its 29.97 Hz variant";
    EXPECT_NE(find(1280, 720, 74250, DRM_MODE_FLAG_3D_TOP_AND_BOTTOM), nullptr);
    EXPECT_NE(find(1280, 720, 74250, DRM_MODE_FLAG_3D_FRAME_PACKING), nullptr) << "mandatory stereo";
    // Only one top-and-bottom 1280x720 per clock: index 9 names no descriptor.
    int tb = 0;
    for (drm_display_mode* m : probed())
        tb += (m->flags & DRM_MODE_FLAG_3D_MASK) == DRM_MODE_FLAG_3D_TOP_AND_BOTTOM && m->clock == 74250;
    EXPECT_EQ(tb, 2) << "the indexed one and the mandatory one";
}

TEST_F(EdidModes, Hdmi3dMultiIndexesStayInsideTheVideoBlock)
{
    // 3D_Multi_present 1 (all VICs, structure word: frame packing) with a video
    // block of 2 descriptors: the 14 other indexes name nothing.
    bytes video{2 << 5 | 2, 16, 4};
    bytes vsdb = hdmi_3d_vsdb({0x20, 0x02, 0x00, 0x01});
    bytes image = join(base_block(1), cea_block(join(video, vsdb)));
    add_modes(image);
    int fp = 0;
    for (drm_display_mode* m : probed())
        fp += (m->flags & DRM_MODE_FLAG_3D_MASK) == DRM_MODE_FLAG_3D_FRAME_PACKING;
    EXPECT_EQ(fp, 4) << "VIC 16 and VIC 4, each with its alternate clock";
}

TEST_F(EdidModes, CeaDtdOffsetInsideTheHeaderGivesNoTimings)
{
    // A timing at offset 18 is the second descriptor when they are (wrongly)
    // read from offset 0, and the first when byte 2 says 18.
    bytes cea = cea_block({});
    put_dtd(&cea[18], {50000, 1000, 200, 40, 80, 700, 30, 3, 6});
    for (uint8_t offset : {0, 1, 3}) {
        cea[2] = offset;
        fix_checksum(cea.data());
        bytes image = join(base_block(1), cea);
        add_modes(image);
        EXPECT_EQ(find(1000, 700), nullptr) << "offset " << int(offset);
        clear_modes();
    }
    cea[2] = 18;
    fix_checksum(cea.data());
    bytes image = join(base_block(1), cea);
    add_modes(image);
    EXPECT_NE(find(1000, 700, 50000), nullptr);
}

TEST_F(EdidModes, QuirksChangeModesNotTheEdid)
{
    bytes b = base_block();
    b[8] = 0x4c, b[9] = 0x2d;   // "SAM"
    b[10] = 0x1d, b[11] = 0x02;  // 0x021D: detailed timings use positive syncs
    dtd neg = dtd_1080p;
    neg.misc = 0x18;             // separate sync, both negative
    put_dtd(&b[54], neg);
    fix_checksum(b.data());
    const bytes before = b;
    add_modes(b);
    drm_display_mode* m = find(1920, 1080, 148500);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->flags & 0xf, DRM_MODE_FLAG_PHSYNC | DRM_MODE_FLAG_PVSYNC);
    EXPECT_EQ(b, before) << "the cached EDID keeps its bytes and checksum";
    EXPECT_TRUE(drm_edid_is_valid(edid_view(b.data(), b.size())));

    // 0x2: the clock field reads 135 MHz where 108.8 MHz is meant.
    clear_modes();
    b[8] = 0x16, b[9] = 0x09;    // "EPI"
    b[10] = 0x80, b[11] = 0xe7;  // 0xE780
    put_dtd(&b[54], {135000, 1280, 408, 48, 112, 1024, 42, 1, 3});
    fix_checksum(b.data());
    const bytes before2 = b;
    add_modes(b);
    EXPECT_NE(find(1280, 1024, 10880), nullptr);
    EXPECT_EQ(b, before2);
}

TEST_F(EdidModes, PreferLargeQuirkAndDisplayInfo)
{
    bytes b = base_block();
    b[8] = 0x04, b[9] = 0x72;    // "ACR"
    b[10] = 0x46, b[11] = 0xad;  // 0xAD46: the largest mode near 60 Hz is preferred
    put_dtd(&b[54], {65000, 1024, 320, 24, 136, 768, 38, 3, 6});
    b[35] = 0x01;                // 800x600@60
    b[37] = 0;
    const uint8_t std_codes[] = {0xa9, 0x40, 0xa9, 0x4f};   // 1600x1200 at 60 and 75
    std::copy(std::begin(std_codes), std::end(std_codes), b.begin() + 38);
    fix_checksum(b.data());
    add_modes(b);
    for (drm_display_mode* m : probed()) {
        bool should = m->hdisplay == 1600 && drm_mode_vrefresh(m) == 60;
        EXPECT_EQ((m->type & DRM_MODE_TYPE_PREFERRED) != 0, should) << m->name << "@" << drm_mode_vrefresh(m);
    }
    // EDID 1.3, digital, no CEA block: nothing stated.
    EXPECT_EQ(connector.display_info.bpc, 0u);
    EXPECT_EQ(connector.display_info.color_formats, 0u);
    EXPECT_EQ(connector.display_info.width_mm, 520u);

    // The same panel as "SNY" 0x2541 is forced to 12 bits per colour.
    clear_modes();
    b[8] = 0x4d, b[9] = 0xd9;
    b[10] = 0x41, b[11] = 0x25;
    fix_checksum(b.data());
    add_modes(b);
    EXPECT_EQ(connector.display_info.bpc, 12u);
}

TEST_F(EdidModes, DisplayInfoFromCeaAndRevision4)
{
    bytes hdmi_dc{3 << 5 | 6, 0x03, 0x0c, 0x00, 0x10, 0x00, 0x38};   // 30- and 36-bit, YCbCr 4:4:4 deep colour
    bytes image = join(base_block(1), cea_block(hdmi_dc, 0x30));
    add_modes(image);
    const drm_display_info& info = connector.display_info;
    EXPECT_EQ(info.cea_rev, 3);
    EXPECT_EQ(info.bpc, 12u);
    EXPECT_EQ(info.edid_hdmi_dc_modes, 0x30);
    EXPECT_EQ(info.color_formats, DRM_COLOR_FORMAT_RGB444 | DRM_COLOR_FORMAT_YCRCB444 | DRM_COLOR_FORMAT_YCRCB422);

    clear_modes();
    bytes v14 = base_block();
    v14[19] = 4;
    v14[20] = 0x80 | 3 << 4;   // 10 bits per colour
    v14[24] = 0x08;            // YCbCr 4:4:4
    fix_checksum(v14.data());
    add_modes(v14);
    EXPECT_EQ(info.bpc, 10u);
    EXPECT_EQ(info.color_formats, DRM_COLOR_FORMAT_RGB444 | DRM_COLOR_FORMAT_YCRCB444);
}

TEST_F(EdidModes, FallbackModesAndRangeInference)
{
    EXPECT_EQ(drm_add_modes_noedid(&connector, 1024, 768), 5);
    EXPECT_NE(find(640, 480, 25175), nullptr);
    EXPECT_NE(find(800, 600, 36000), nullptr);
    EXPECT_NE(find(800, 600, 40000), nullptr);
    EXPECT_NE(find(848, 480), nullptr);
    EXPECT_NE(find(1024, 768, 65000), nullptr);
    drm_set_preferred_mode(&connector, 800, 600);
    EXPECT_TRUE(find(800, 600, 36000)->type & DRM_MODE_TYPE_PREFERRED);

    // A GTF sink with a range descriptor of 50-75 Hz, 30-80 kHz, 140 MHz and a
    // 1280x1024 detailed timing: DMT modes in range and not larger are inferred.
    clear_modes();
    bytes b = base_block();
    b[24] |= 0x01;
    put_dtd(&b[54], {108000, 1280, 408, 48, 112, 1024, 42, 1, 3});
    uint8_t* r = &b[72];
    memset(r, 0, 18);
    r[3] = 0xfd;
    r[5] = 50, r[6] = 75, r[7] = 30, r[8] = 80, r[9] = 14, r[10] = 0;
    fix_checksum(b.data());
    add_modes(b);
    EXPECT_NE(find(1280, 960, 108000), nullptr);
    EXPECT_EQ(find(1600, 1200), nullptr) << "larger than every probed mode";
    for (drm_display_mode* m : probed()) {
        EXPECT_LE(drm_mode_vrefresh(m), 75) << m->name;
        EXPECT_LE(m->clock, 145001) << m->name;
    }
}

}  // namespace
