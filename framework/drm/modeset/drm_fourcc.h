// Pixel formats: four characters packed little-endian, bit 31 marking a
// big-endian variant; their depths, plane counts and subsampling.
#pragma once

#include <cstdint>

// Builds 32-bit pixel format codes at compile time and declares the queries that interpret them.
// The first character lands in the lowest byte, so the codes can be compared as plain integers and
// used in constant tables. The queries take such a code and return defaults for ones they do not
// know, while drm_format_name turns a code back into text for messages.
constexpr uint32_t fourcc_code(char a, char b, char c, char d)
{
    // Going through uint8_t first keeps a negative char from sign-extending over the other bytes.
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// ASCII characters leave this bit clear, so it can be combined with any code below. The lookup
// tables compare the whole value, so a code with this flag matches none of their entries.
inline constexpr uint32_t DRM_FORMAT_BIG_ENDIAN = 1u << 31;

// Short names are padded with spaces, which are part of the value: this is 0x20203843.
inline constexpr uint32_t DRM_FORMAT_C8 = fourcc_code('C', '8', ' ', ' ');
inline constexpr uint32_t DRM_FORMAT_RGB332 = fourcc_code('R', 'G', 'B', '8');
inline constexpr uint32_t DRM_FORMAT_BGR233 = fourcc_code('B', 'G', 'R', '8');
// In the 1555 codes the digits give the colour depth, 15, not the 16 bits stored per pixel.
inline constexpr uint32_t DRM_FORMAT_XRGB1555 = fourcc_code('X', 'R', '1', '5');
inline constexpr uint32_t DRM_FORMAT_XBGR1555 = fourcc_code('X', 'B', '1', '5');
inline constexpr uint32_t DRM_FORMAT_RGBX5551 = fourcc_code('R', 'X', '1', '5');
inline constexpr uint32_t DRM_FORMAT_BGRX5551 = fourcc_code('B', 'X', '1', '5');
inline constexpr uint32_t DRM_FORMAT_ARGB1555 = fourcc_code('A', 'R', '1', '5');
inline constexpr uint32_t DRM_FORMAT_ABGR1555 = fourcc_code('A', 'B', '1', '5');
inline constexpr uint32_t DRM_FORMAT_RGBA5551 = fourcc_code('R', 'A', '1', '5');
inline constexpr uint32_t DRM_FORMAT_BGRA5551 = fourcc_code('B', 'A', '1', '5');
inline constexpr uint32_t DRM_FORMAT_RGB565 = fourcc_code('R', 'G', '1', '6');
inline constexpr uint32_t DRM_FORMAT_BGR565 = fourcc_code('B', 'G', '1', '6');
// RG24 takes 3 bytes per pixel while XR24 takes 4; only the letters tell them apart, as both end
// in 24.
inline constexpr uint32_t DRM_FORMAT_RGB888 = fourcc_code('R', 'G', '2', '4');
inline constexpr uint32_t DRM_FORMAT_BGR888 = fourcc_code('B', 'G', '2', '4');
inline constexpr uint32_t DRM_FORMAT_XRGB8888 = fourcc_code('X', 'R', '2', '4');
inline constexpr uint32_t DRM_FORMAT_XBGR8888 = fourcc_code('X', 'B', '2', '4');
inline constexpr uint32_t DRM_FORMAT_RGBX8888 = fourcc_code('R', 'X', '2', '4');
inline constexpr uint32_t DRM_FORMAT_BGRX8888 = fourcc_code('B', 'X', '2', '4');
inline constexpr uint32_t DRM_FORMAT_XRGB2101010 = fourcc_code('X', 'R', '3', '0');
inline constexpr uint32_t DRM_FORMAT_XBGR2101010 = fourcc_code('X', 'B', '3', '0');
inline constexpr uint32_t DRM_FORMAT_RGBX1010102 = fourcc_code('R', 'X', '3', '0');
inline constexpr uint32_t DRM_FORMAT_BGRX1010102 = fourcc_code('B', 'X', '3', '0');
inline constexpr uint32_t DRM_FORMAT_ARGB2101010 = fourcc_code('A', 'R', '3', '0');
inline constexpr uint32_t DRM_FORMAT_ABGR2101010 = fourcc_code('A', 'B', '3', '0');
inline constexpr uint32_t DRM_FORMAT_RGBA1010102 = fourcc_code('R', 'A', '3', '0');
inline constexpr uint32_t DRM_FORMAT_BGRA1010102 = fourcc_code('B', 'A', '3', '0');
// The code ends in 24 although drm_fb_get_bpp_depth reports depth 32, because alpha is counted
// there.
inline constexpr uint32_t DRM_FORMAT_ARGB8888 = fourcc_code('A', 'R', '2', '4');
inline constexpr uint32_t DRM_FORMAT_ABGR8888 = fourcc_code('A', 'B', '2', '4');
inline constexpr uint32_t DRM_FORMAT_RGBA8888 = fourcc_code('R', 'A', '2', '4');
inline constexpr uint32_t DRM_FORMAT_BGRA8888 = fourcc_code('B', 'A', '2', '4');
// Packed YUV names give the byte order in memory: YUYV holds Y, U, Y, V for two neighbouring
// pixels.
inline constexpr uint32_t DRM_FORMAT_YUYV = fourcc_code('Y', 'U', 'Y', 'V');
inline constexpr uint32_t DRM_FORMAT_YVYU = fourcc_code('Y', 'V', 'Y', 'U');
inline constexpr uint32_t DRM_FORMAT_UYVY = fourcc_code('U', 'Y', 'V', 'Y');
inline constexpr uint32_t DRM_FORMAT_VYUY = fourcc_code('V', 'Y', 'U', 'Y');
// The digits are average bits per pixel: 8 of luma plus 16 of chroma shared by 4 pixels makes 12.
// NV21, with the digits swapped, has the two chroma bytes in the other order.
inline constexpr uint32_t DRM_FORMAT_NV12 = fourcc_code('N', 'V', '1', '2');
inline constexpr uint32_t DRM_FORMAT_NV21 = fourcc_code('N', 'V', '2', '1');
inline constexpr uint32_t DRM_FORMAT_NV16 = fourcc_code('N', 'V', '1', '6');
inline constexpr uint32_t DRM_FORMAT_NV61 = fourcc_code('N', 'V', '6', '1');
inline constexpr uint32_t DRM_FORMAT_NV24 = fourcc_code('N', 'V', '2', '4');
inline constexpr uint32_t DRM_FORMAT_NV42 = fourcc_code('N', 'V', '4', '2');
// Chroma is shared by 4x4 pixels, so the average is 8 + 16/16 = 9 bits, the 9 in the code.
inline constexpr uint32_t DRM_FORMAT_YUV410 = fourcc_code('Y', 'U', 'V', '9');
inline constexpr uint32_t DRM_FORMAT_YVU410 = fourcc_code('Y', 'V', 'U', '9');
// Not a bit count: chroma shared by 4x1 pixels averages 12 bits, the same as YU12.
inline constexpr uint32_t DRM_FORMAT_YUV411 = fourcc_code('Y', 'U', '1', '1');
inline constexpr uint32_t DRM_FORMAT_YVU411 = fourcc_code('Y', 'V', '1', '1');
inline constexpr uint32_t DRM_FORMAT_YUV420 = fourcc_code('Y', 'U', '1', '2');
inline constexpr uint32_t DRM_FORMAT_YVU420 = fourcc_code('Y', 'V', '1', '2');
// Chroma shared by 2x1 pixels gives 8 + 16/2 = 16 bits.
inline constexpr uint32_t DRM_FORMAT_YUV422 = fourcc_code('Y', 'U', '1', '6');
inline constexpr uint32_t DRM_FORMAT_YVU422 = fourcc_code('Y', 'V', '1', '6');
inline constexpr uint32_t DRM_FORMAT_YUV444 = fourcc_code('Y', 'U', '2', '4');
inline constexpr uint32_t DRM_FORMAT_YVU444 = fourcc_code('Y', 'V', '2', '4');

void drm_fb_get_bpp_depth(uint32_t format, uint32_t* depth, int* bpp);
// Has no error result: an unsupported bpp is logged and treated as XRGB8888.
uint32_t drm_legacy_fb_format(uint32_t bpp, uint32_t depth);
int drm_format_num_planes(uint32_t format);
// Returns 0 for a plane the format does not have and for an unknown format, so check before
// dividing by it.
int drm_format_plane_cpp(uint32_t format, int plane);
int drm_format_horz_chroma_subsampling(uint32_t format);
int drm_format_vert_chroma_subsampling(uint32_t format);

// The printable name of a code, in a buffer the caller owns, so two names
// can be printed in one message.
inline constexpr uint32_t DRM_FORMAT_NAME_LEN = 32;
// The length just fits the longest text drm_format_name produces, so a longer message format needs
// a larger buffer.
struct drm_format_name_buf {
    char str[DRM_FORMAT_NAME_LEN];
};
// Returns buf->str, which is valid only as long as buf is.
const char* drm_format_name(uint32_t format, drm_format_name_buf* buf);
