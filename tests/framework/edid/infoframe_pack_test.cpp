// Infoframe packing: byte layouts, checksums, short buffers, and the frames
// derived from modes.
#include <gtest/gtest.h>

#include <vector>

#include "framework/drm/edid/drm_infoframe.h"
#include "framework/edid/edid_test_fixture.h"

namespace {

using namespace edid_test;
using bytes = std::vector<uint8_t>;

// Packs infoframes into byte buffers and compares them with expected layouts, either field by
// field or as whole frames. Frames come from the init functions with fields set by hand, or are
// derived from table modes. A packed frame has a 4-byte header whose last byte is the checksum, so
// payload byte 1 is at index 4 and sum() over the whole frame must wrap to 0. pack() turns a
// refusal into an empty vector, so tests that need the error code call the packer directly.
uint8_t sum(const bytes& b)
{
    uint8_t s = 0;
    for (uint8_t v : b)
        s = uint8_t(s + v);
    return s;
}

template <typename Frame, typename Pack>
bytes pack(const Frame& f, Pack fn, size_t size = 32)
{
    // The buffer is filled with a non-zero pattern, so a byte the packer should clear but leaves
    // alone shows up in the comparison.
    bytes out(size, 0xAA);
    ptrdiff_t n = fn(&f, out.data(), out.size());
    if (n < 0)
        return {};
    out.resize(size_t(n));
    return out;
}

class Infoframe : public drm_fixture {};

TEST_F(Infoframe, AviFromCeaModePacksTheDocumentedBytes)
{
    drm_display_mode* mode = drm_mode_from_timing(dev, edid_cea_modes[16]);
    ASSERT_NE(mode, nullptr);
    mode->picture_aspect_ratio = HDMI_PICTURE_ASPECT_NONE;   // taken from the VIC instead
    hdmi_avi_infoframe frame;
    ASSERT_EQ(drm_hdmi_avi_infoframe_from_mode(&frame, mode), 0);
    EXPECT_EQ(frame.video_code, 16);
    bytes packed = pack(frame, hdmi_avi_infoframe_pack);
    // Before the checksum the bytes add up to 0xDB, so it is 0x100 - 0xDB = 0x25. In 0x28 the
    // upper 2 is the 16:9 aspect, which the mode itself no longer carries.
    EXPECT_EQ(packed, (bytes{0x82, 0x02, 0x0D, 0x25, 0x12, 0x28, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sum(packed), 0);

    // A double-clocked mode repeats each pixel once; a mode of no VIC has code 0.
    mode->flags |= DRM_MODE_FLAG_DBLCLK;
    ASSERT_EQ(drm_hdmi_avi_infoframe_from_mode(&frame, mode), 0);
    EXPECT_EQ(frame.pixel_repeat, 1);
    // The added flag makes the mode differ from the table entry, so the VIC lookup finds nothing.
    EXPECT_EQ(frame.video_code, 0);
    drm_mode_destroy(dev, mode);
    EXPECT_EQ(drm_hdmi_avi_infoframe_from_mode(&frame, nullptr), -EINVAL);
}

TEST_F(Infoframe, AviFieldsAndBars)
{
    hdmi_avi_infoframe f;
    hdmi_avi_infoframe_init(&f);
    f.colorspace = HDMI_COLORSPACE_YUV444;
    f.scan_mode = HDMI_SCAN_MODE_OVERSCAN;
    f.colorimetry = HDMI_COLORIMETRY_ITU_709;
    f.picture_aspect = HDMI_PICTURE_ASPECT_4_3;
    f.itc = true;
    f.extended_colorimetry = HDMI_EXTENDED_COLORIMETRY_ADOBE_RGB;
    f.quantization_range = HDMI_QUANTIZATION_RANGE_FULL;
    f.nups = HDMI_NUPS_BOTH;
    f.ycc_quantization_range = HDMI_YCC_QUANTIZATION_RANGE_FULL;
    f.content_type = HDMI_CONTENT_TYPE_GAME;
    f.top_bar = 0x0102;
    f.right_bar = 0x0304;
    bytes p = pack(f, hdmi_avi_infoframe_pack);
    ASSERT_EQ(p.size(), 17u);
    // YUV444 gives 0x40 and overscan 0x01. The bits 0x08 and 0x04 are not set by the test: they
    // follow from a non-zero top bar and right bar.
    EXPECT_EQ(p[4], 0x40 | 0x08 | 0x04 | 0x01);
    EXPECT_EQ(p[5], 0x80 | 0x10);
    // From the top: IT content, Adobe RGB, full range, and 3 for scaling in both directions.
    EXPECT_EQ(p[6], 0x80 | 0x40 | 0x08 | 0x03);
    EXPECT_EQ(p[8], 0x40 | 0x30);
    // Bars are stored low byte first, so 0x0102 becomes 02 01. The bottom and left bars lie
    // between the two checked here.
    EXPECT_EQ(p[9], 0x02);
    EXPECT_EQ(p[10], 0x01);
    EXPECT_EQ(p[15], 0x04);
    EXPECT_EQ(p[16], 0x03);
    EXPECT_EQ(sum(p), 0);
}

TEST_F(Infoframe, ShortBufferIsRefusedUntouched)
{
    hdmi_avi_infoframe f;
    hdmi_avi_infoframe_init(&f);
    // One byte less than the 17 an AVI frame needs.
    bytes out(16, 0xAA);
    EXPECT_EQ(hdmi_avi_infoframe_pack(&f, out.data(), out.size()), -ENOSPC);
    EXPECT_EQ(out, bytes(16, 0xAA));
    hdmi_vendor_infoframe v;
    hdmi_vendor_infoframe_init(&v);
    v.vic = 1;
    // A vendor frame with a VIC takes 9 bytes, so 8 is again one short.
    EXPECT_EQ(hdmi_vendor_infoframe_pack(&v, out.data(), 8), -ENOSPC);
}

TEST_F(Infoframe, VendorFrames)
{
    hdmi_vendor_infoframe v;
    hdmi_vendor_infoframe_init(&v);
    // A null buffer of size 0 works here because the contents are judged before the size;
    // otherwise the result would be -ENOSPC.
    EXPECT_EQ(hdmi_vendor_infoframe_pack(&v, nullptr, 0), -EINVAL);   // neither VIC nor 3D
    v.vic = 1;
    EXPECT_EQ(pack(v, hdmi_vendor_infoframe_pack), (bytes{0x81, 0x01, 0x05, 0x49, 0x03, 0x0C, 0x00, 0x20, 0x01}));
    v.s3d_struct = HDMI_3D_STRUCTURE_TOP_AND_BOTTOM;
    EXPECT_EQ(hdmi_vendor_infoframe_pack(&v, nullptr, 0), -EINVAL);   // both
    v.vic = 0;
    v.s3d_struct = HDMI_3D_STRUCTURE_SIDE_BY_SIDE_HALF;
    v.s3d_ext_data = 1;
    bytes p = pack(v, hdmi_vendor_infoframe_pack);
    ASSERT_EQ(p.size(), 10u);
    // Side-by-side (half) carries an extra data byte, so the payload grows from 5 to 6 and the
    // frame from 9 to 10.
    EXPECT_EQ(p[2], 6);
    EXPECT_EQ((bytes{p[7], p[8], p[9]}), (bytes{0x40, 0x80, 0x10}));
    EXPECT_EQ(sum(p), 0);

    hdmi_infoframe any;
    any.vendor = v;
    any.vendor.oui = 0x123456;
    bytes out(32);
    // The generic entry point also checks the OUI before it hands a vendor frame on.
    EXPECT_EQ(hdmi_infoframe_pack(&any, out.data(), out.size()), -EINVAL);
    any.vendor.oui = HDMI_IEEE_OUI;
    EXPECT_EQ(hdmi_infoframe_pack(&any, out.data(), out.size()), 10);
    any.any.type = hdmi_infoframe_type(0x85);
    // The frame is otherwise the one just packed, so the refusal comes from the type alone.
    EXPECT_EQ(hdmi_infoframe_pack(&any, out.data(), out.size()), -EINVAL);
}

TEST_F(Infoframe, VendorFromMode)
{
    hdmi_vendor_infoframe v;
    drm_display_mode* uhd = drm_mode_from_timing(dev, edid_4k_modes[1]);
    drm_display_mode* fhd = drm_mode_from_timing(dev, edid_cea_modes[16]);
    ASSERT_TRUE(uhd && fhd);
    ASSERT_EQ(drm_hdmi_vendor_infoframe_from_mode(&v, uhd), 0);
    EXPECT_EQ(v.vic, 1);
    EXPECT_EQ(v.s3d_struct, HDMI_3D_STRUCTURE_INVALID);
    // A plain CEA mode needs no vendor frame, so callers must expect this error for ordinary
    // modes.
    EXPECT_EQ(drm_hdmi_vendor_infoframe_from_mode(&v, fhd), -EINVAL);   // no HDMI VIC, no stereo
    fhd->flags |= DRM_MODE_FLAG_3D_TOP_AND_BOTTOM;
    ASSERT_EQ(drm_hdmi_vendor_infoframe_from_mode(&v, fhd), 0);
    EXPECT_EQ(v.s3d_struct, HDMI_3D_STRUCTURE_TOP_AND_BOTTOM);
    uhd->flags |= DRM_MODE_FLAG_3D_FRAME_PACKING;
    // The frame has room for either a VIC or a 3D structure, so a 4K mode with a stereo flag
    // cannot be described.
    EXPECT_EQ(drm_hdmi_vendor_infoframe_from_mode(&v, uhd), -EINVAL);   // both
    drm_mode_destroy(dev, uhd);
    drm_mode_destroy(dev, fhd);
}

TEST_F(Infoframe, SpdAndAudio)
{
    hdmi_spd_infoframe s;
    hdmi_spd_infoframe_init(&s, "VendorNameIsLong", "Product");
    s.sdi = HDMI_SPD_SDI_PC;
    bytes p = pack(s, hdmi_spd_infoframe_pack);
    ASSERT_EQ(p.size(), 29u);
    // The vendor field is 8 bytes wide and a longer name is cut without a terminator; the product
    // follows at once.
    EXPECT_EQ(std::string(p.begin() + 4, p.begin() + 12), "VendorNa");
    EXPECT_EQ(std::string(p.begin() + 12, p.begin() + 19), "Product");
    EXPECT_EQ(p[19], 0);
    EXPECT_EQ(p[28], HDMI_SPD_SDI_PC);
    EXPECT_EQ(sum(p), 0);

    hdmi_audio_infoframe a;
    hdmi_audio_infoframe_init(&a);
    a.coding_type = HDMI_AUDIO_CODING_TYPE_PCM;
    a.sample_frequency = HDMI_AUDIO_SAMPLE_FREQUENCY_48000;
    a.sample_size = HDMI_AUDIO_SAMPLE_SIZE_16;
    a.channel_allocation = 0x13;
    a.level_shift_value = 5;
    a.downmix_inhibit = true;
    // Channels are coded as count minus one, so 8 gives 0x17 together with the PCM bits. Both 0
    // and 1 leave the field at 0, and 0 must not wrap round.
    for (uint8_t channels : {0, 1, 2, 8}) {
        a.channels = channels;
        p = pack(a, hdmi_audio_infoframe_pack);
        ASSERT_EQ(p.size(), 14u);
        EXPECT_EQ(p[4], 0x10 | (channels >= 2 ? channels - 1 : 0)) << int(channels);
        EXPECT_EQ(sum(p), 0);
    }
    // 48 kHz is 3 << 2 and 16 bits is 1. The last frame of the loop serves here, as only the
    // channel count changed between them.
    EXPECT_EQ(p[5], 0x0c | 0x01);
    EXPECT_EQ(p[7], 0x13);
    // The level shift sits above three unused bits, so 5 becomes 0x28, and downmix inhibit is the
    // top bit.
    EXPECT_EQ(p[8], 0x80 | 0x28);
}

}  // namespace
