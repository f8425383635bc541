/*
 * Answers questions about pixel formats from constant tables: depth and bits per pixel for RGB,
 * and plane count, bytes per pixel and chroma subsampling for YUV. Each lookup is a linear search
 * on the whole 32-bit code, with a default when nothing matches. The functions keep no state, and
 * a new format has to be added to each table that applies to it.
 */
#include "framework/drm/modeset/drm_fourcc.h"

#include "host/lib/format.h"
#include "host/log.h"

namespace {

struct format_depth {
    uint32_t format;
    uint8_t depth;
    uint8_t bpp;
};

// Depth leaves out padding and, except in the 8888 formats, alpha: XRGB8888 is 24 in 32 bits and
// ARGB8888 is 32, yet ARGB1555 stays 15. YUV formats are left out, so looking them up here gives
// 0.
constexpr format_depth format_depths[] = {
    {DRM_FORMAT_C8, 8, 8},
    {DRM_FORMAT_RGB332, 8, 8},
    {DRM_FORMAT_BGR233, 8, 8},
    {DRM_FORMAT_XRGB1555, 15, 16},
    {DRM_FORMAT_XBGR1555, 15, 16},
    {DRM_FORMAT_RGBX5551, 15, 16},
    {DRM_FORMAT_BGRX5551, 15, 16},
    {DRM_FORMAT_ARGB1555, 15, 16},
    {DRM_FORMAT_ABGR1555, 15, 16},
    {DRM_FORMAT_RGBA5551, 15, 16},
    {DRM_FORMAT_BGRA5551, 15, 16},
    {DRM_FORMAT_RGB565, 16, 16},
    {DRM_FORMAT_BGR565, 16, 16},
    {DRM_FORMAT_RGB888, 24, 24},
    {DRM_FORMAT_BGR888, 24, 24},
    {DRM_FORMAT_XRGB8888, 24, 32},
    {DRM_FORMAT_XBGR8888, 24, 32},
    {DRM_FORMAT_RGBX8888, 24, 32},
    {DRM_FORMAT_BGRX8888, 24, 32},
    {DRM_FORMAT_XRGB2101010, 30, 32},
    {DRM_FORMAT_XBGR2101010, 30, 32},
    {DRM_FORMAT_RGBX1010102, 30, 32},
    {DRM_FORMAT_BGRX1010102, 30, 32},
    {DRM_FORMAT_ARGB2101010, 30, 32},
    {DRM_FORMAT_ABGR2101010, 30, 32},
    {DRM_FORMAT_RGBA1010102, 30, 32},
    {DRM_FORMAT_BGRA1010102, 30, 32},
    {DRM_FORMAT_ARGB8888, 32, 32},
    {DRM_FORMAT_ABGR8888, 32, 32},
    {DRM_FORMAT_RGBA8888, 32, 32},
    {DRM_FORMAT_BGRA8888, 32, 32},
};

// Two pixels share one four-byte group, hence 2 bytes per pixel in a single plane.
constexpr uint32_t packed_yuv[] = {DRM_FORMAT_YUYV, DRM_FORMAT_YVYU, DRM_FORMAT_UYVY, DRM_FORMAT_VYUY};
// One plane of luma, then one plane of interleaved chroma pairs.
constexpr uint32_t two_plane_yuv[] = {DRM_FORMAT_NV12, DRM_FORMAT_NV21, DRM_FORMAT_NV16,
                                      DRM_FORMAT_NV61, DRM_FORMAT_NV24, DRM_FORMAT_NV42};
constexpr uint32_t three_plane_yuv[] = {DRM_FORMAT_YUV410, DRM_FORMAT_YVU410, DRM_FORMAT_YUV411,
                                        DRM_FORMAT_YVU411, DRM_FORMAT_YUV420, DRM_FORMAT_YVU420,
                                        DRM_FORMAT_YUV422, DRM_FORMAT_YVU422, DRM_FORMAT_YUV444,
                                        DRM_FORMAT_YVU444};
// Holds both 4:1:0 and 4:1:1, which differ only vertically; just 4:1:0 is in vert_sub4.
constexpr uint32_t horz_sub4[] = {DRM_FORMAT_YVU410, DRM_FORMAT_YUV410, DRM_FORMAT_YUV411, DRM_FORMAT_YVU411};
constexpr uint32_t horz_sub2[] = {DRM_FORMAT_NV12,   DRM_FORMAT_NV21,   DRM_FORMAT_NV16,   DRM_FORMAT_NV61,
                                  DRM_FORMAT_YUV420, DRM_FORMAT_YVU420, DRM_FORMAT_YUV422, DRM_FORMAT_YVU422,
                                  DRM_FORMAT_YUYV,   DRM_FORMAT_YVYU,   DRM_FORMAT_UYVY,   DRM_FORMAT_VYUY};
constexpr uint32_t vert_sub4[] = {DRM_FORMAT_YVU410, DRM_FORMAT_YUV410};
// The 4:2:2 formats, packed ones included, are absent because they keep full vertical chroma
// resolution.
constexpr uint32_t vert_sub2[] = {DRM_FORMAT_NV12, DRM_FORMAT_NV21, DRM_FORMAT_YUV420, DRM_FORMAT_YVU420};

// The array length is deduced from the argument, so a table can grow without a separate count.
template <size_t N>
bool in(const uint32_t (&set)[N], uint32_t format)
{
    for (uint32_t f : set)
        if (f == format)
            return true;
    return false;
}

char printable(uint32_t c)
{
    return c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
}

}  // namespace

// Both outputs are always written; a format outside the table yields 0 and 0, which callers can
// use as the sign of an unknown or YUV format.
void drm_fb_get_bpp_depth(uint32_t format, uint32_t* depth, int* bpp)
{
    for (const format_depth& fd : format_depths) {
        if (fd.format == format) {
            *depth = fd.depth;
            *bpp = fd.bpp;
            return;
        }
    }
    *depth = 0;
    *bpp = 0;
}

// Picks a format from the older bpp and depth pair. Depth matters only at 16 and 32 bpp: 16 with
// 15 gives XRGB1555, and 16 with any other depth gives RGB565.
uint32_t drm_legacy_fb_format(uint32_t bpp, uint32_t depth)
{
    switch (bpp) {
    case 8:
        return DRM_FORMAT_C8;
    case 16:
        return depth == 15 ? DRM_FORMAT_XRGB1555 : DRM_FORMAT_RGB565;
    case 24:
        return DRM_FORMAT_RGB888;
    case 32:
        if (depth == 24)
            return DRM_FORMAT_XRGB8888;
        if (depth == 30)
            return DRM_FORMAT_XRGB2101010;
        return DRM_FORMAT_ARGB8888;
    default:
        print_log("DRM Error bad bpp, assuming x8r8g8b8 pixel format\n");
        return DRM_FORMAT_XRGB8888;
    }
}

// Unknown codes count as one plane, so a result of 1 does not prove that the format is supported.
int drm_format_num_planes(uint32_t format)
{
    if (in(three_plane_yuv, format))
        return 3;
    if (in(two_plane_yuv, format))
        return 2;
    return 1;
}

// Bytes per pixel in one plane, counted in that plane's own samples: NV12 gives 1 for plane 0, 2
// for plane 1 and 0 for plane 2, which it does not have.
int drm_format_plane_cpp(uint32_t format, int plane)
{
    if (plane < 0 || plane >= drm_format_num_planes(format))
        return 0;
    if (in(three_plane_yuv, format))
        return 1;
    if (in(two_plane_yuv, format))
        return plane ? 2 : 1;
    // Must come before the depth lookup, which has no entry for packed YUV and would give 0.
    if (in(packed_yuv, format))
        return 2;
    uint32_t depth;
    int bpp;
    drm_fb_get_bpp_depth(format, &depth, &bpp);
    return bpp / 8;
}

// The divisor for chroma width: a 1920-pixel NV12 row has 960 chroma pairs. RGB and unknown
// formats give 1.
int drm_format_horz_chroma_subsampling(uint32_t format)
{
    if (in(horz_sub4, format))
        return 4;
    if (in(horz_sub2, format))
        return 2;
    return 1;
}

int drm_format_vert_chroma_subsampling(uint32_t format)
{
    if (in(vert_sub4, format))
        return 4;
    if (in(vert_sub2, format))
        return 2;
    return 1;
}

const char* drm_format_name(uint32_t format, drm_format_name_buf* buf)
{
    // The top character is masked with 0x7f so that the big-endian flag does not spoil it.
    // XRGB8888 prints as "XR24 little-endian (0x34325258)", 31 characters that fill the 32-byte
    // buffer exactly with the terminator.
    ksnprintf(buf->str, sizeof(buf->str), "%c%c%c%c %s-endian (0x%08x)", printable(format & 0xff),
              printable((format >> 8) & 0xff), printable((format >> 16) & 0xff),
              printable((format >> 24) & 0x7f), (format & DRM_FORMAT_BIG_ENDIAN) ? "big" : "little", format);
    return buf->str;
}
