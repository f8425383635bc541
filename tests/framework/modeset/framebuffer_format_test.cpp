// Framebuffers (counting, lookups, removal) and the pixel-format tables.
#include "framework/modeset/modeset_test_driver.h"

#include "host/lib/errno.h"

namespace modeset_test {
namespace {

class Framebuffers : public fixture {};

TEST_F(Framebuffers, DepthAndBitsPerPixel)
{
    // cpp0 and cpp1 are the bytes per pixel in the first and second plane, with 0 for a plane the
    // format lacks.
    struct format_case {
        uint32_t format;
        uint32_t depth;
        int bpp;
        int planes;
        int cpp0, cpp1;
    };
    // The YUV formats report 0 for depth and bits per pixel, so callers must use the bytes per
    // plane instead. NV12 has 1 byte per luma sample and 2 per interleaved chroma pair.
    const format_case cases[] = {
        {DRM_FORMAT_XRGB8888, 24, 32, 1, 4, 0},
        {DRM_FORMAT_ARGB8888, 32, 32, 1, 4, 0},
        {DRM_FORMAT_RGB565, 16, 16, 1, 2, 0},
        {DRM_FORMAT_XRGB1555, 15, 16, 1, 2, 0},
        {DRM_FORMAT_ABGR2101010, 30, 32, 1, 4, 0},
        {DRM_FORMAT_C8, 8, 8, 1, 1, 0},
        {DRM_FORMAT_NV12, 0, 0, 2, 1, 2},
        {DRM_FORMAT_YUV420, 0, 0, 3, 1, 1},
        {DRM_FORMAT_YUYV, 0, 0, 1, 2, 0},
    };
    for (const format_case& c : cases) {
        uint32_t depth;
        int bpp;
        drm_fb_get_bpp_depth(c.format, &depth, &bpp);
        EXPECT_EQ(depth, c.depth) << std::hex << c.format;
        EXPECT_EQ(bpp, c.bpp) << std::hex << c.format;
        EXPECT_EQ(drm_format_num_planes(c.format), c.planes) << std::hex << c.format;
        EXPECT_EQ(drm_format_plane_cpp(c.format, 0), c.cpp0) << std::hex << c.format;
        EXPECT_EQ(drm_format_plane_cpp(c.format, 1), c.cpp1) << std::hex << c.format;
    }
    // A plane index at or past the plane count gives 0: NV12 has planes 0 and 1 only.
    EXPECT_EQ(drm_format_plane_cpp(DRM_FORMAT_NV12, 2), 0);
    EXPECT_EQ(drm_format_horz_chroma_subsampling(DRM_FORMAT_YUV410), 4);
    // NV16 halves chroma only horizontally, so its vertical factor is 1, while NV12 halves it in
    // both directions.
    EXPECT_EQ(drm_format_vert_chroma_subsampling(DRM_FORMAT_NV16), 1);
    EXPECT_EQ(drm_format_vert_chroma_subsampling(DRM_FORMAT_NV12), 2);
}

TEST_F(Framebuffers, LegacyFormats)
{
    // The arguments are bits per pixel and then depth; depth decides between formats of equal
    // size.
    EXPECT_EQ(drm_legacy_fb_format(32, 30), DRM_FORMAT_XRGB2101010);
    EXPECT_EQ(drm_legacy_fb_format(32, 32), DRM_FORMAT_ARGB8888);
    EXPECT_EQ(drm_legacy_fb_format(16, 15), DRM_FORMAT_XRGB1555);
    // A pair that matches no known format falls back to XRGB8888.
    EXPECT_EQ(drm_legacy_fb_format(12, 12), DRM_FORMAT_XRGB8888);
}

TEST_F(Framebuffers, FormatNamesHaveTheirOwnBuffers)
{
    drm_format_name_buf a, b;
    const char* xr = drm_format_name(DRM_FORMAT_XRGB8888, &a);
    // The big-endian flag is the top bit. It is left out of the four letters but kept in the
    // number: 0x36314752 becomes 0xb6314752.
    const char* big = drm_format_name(DRM_FORMAT_RGB565 | DRM_FORMAT_BIG_ENDIAN, &b);
    // Both names stay valid side by side.
    EXPECT_STREQ(xr, "XR24 little-endian (0x34325258)");
    // Four letters, "little-endian", the bracketed number and two blanks make 31 characters, so
    // with the terminator a buffer needs 32 bytes.
    EXPECT_EQ(std::strlen(xr), 31u);
    EXPECT_STREQ(big, "RG16 big-endian (0xb6314752)");
    drm_format_name_buf c;
    // The code's bytes are 03, 02, 01 and 0a from the lowest up; none is printable, so each shows
    // as '?'.
    EXPECT_STREQ(drm_format_name(0x0a010203, &c), "???? little-endian (0x0a010203)");
}

TEST_F(Framebuffers, CountingAndLookups)
{
    drm_framebuffer* fb = make_fb();
    EXPECT_EQ(dev->mode_config.num_fb, 1);
    uint32_t id = fb->base.id;
    drm_framebuffer* found = drm_framebuffer_lookup(dev, id);
    EXPECT_EQ(found, fb);
    // A successful lookup takes a reference of its own, which the caller has to drop.
    EXPECT_EQ(fb->refcount, 2);
    // The id exists but belongs to a crtc, and a lookup for framebuffers must not return another
    // kind of object.
    EXPECT_EQ(drm_framebuffer_lookup(dev, crtc[0]->base.id), nullptr);
    drm_framebuffer_unreference(found);
    // The first call gives back the lookup's reference, this one the reference from creation, and
    // only then is the framebuffer destroyed.
    drm_framebuffer_unreference(fb);
    EXPECT_EQ(fbs_destroyed, 1);
    EXPECT_EQ(drm_framebuffer_lookup(dev, id), nullptr);
    EXPECT_EQ(dev->mode_config.num_fb, 0);
}

TEST_F(Framebuffers, UnregisteredFramebufferCannotBeFound)
{
    drm_framebuffer* fb = make_fb();
    uint32_t id = fb->base.id;
    drm_framebuffer_unregister_private(fb);
    // The object is still alive after unregistering; it has merely lost its id, so the old one no
    // longer finds it.
    EXPECT_EQ(fb->base.id, 0u);
    EXPECT_EQ(drm_framebuffer_lookup(dev, id), nullptr);
}

TEST_F(Framebuffers, RemoveOfAnUnsharedFramebufferTouchesNoCrtc)
{
    drm_framebuffer* fb = make_fb();
    // With no crtc showing it, removal only drops the last reference: the framebuffer is destroyed
    // and no driver callback is logged.
    drm_framebuffer_remove(fb);
    EXPECT_EQ(calls, std::vector<std::string>{});
    EXPECT_EQ(fbs_destroyed, 1);
}

}  // namespace
}  // namespace modeset_test
