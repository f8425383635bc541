// HDMI infoframes: the AVI, source product description, audio and HDMI vendor
// records, their packing into the byte form the encoders' packet registers
// take, and the AVI and vendor frames derived from a display mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/drm/modeset/drm_modes.h"

// Declares the HDMI infoframe records, the coded values their fields take and the functions that
// fill and pack them. A caller initialises a record or derives it from a display mode, adjusts
// fields, then packs it through its own pack function or through hdmi_infoframe_pack with the
// union. The enumerators are the numbers sent to the sink, apart from the -1 that marks a missing
// 3D structure, so changing one changes the transmitted bytes. Packing masks most fields to their
// width in the frame, so a value that is too large is cut without an error.
enum hdmi_infoframe_type : uint32_t {
    HDMI_INFOFRAME_TYPE_VENDOR = 0x81,
    HDMI_INFOFRAME_TYPE_AVI = 0x82,
    HDMI_INFOFRAME_TYPE_SPD = 0x83,
    HDMI_INFOFRAME_TYPE_AUDIO = 0x84,
};

inline constexpr uint32_t HDMI_IEEE_OUI = 0x000C03;
// Type, version, length and checksum. The payload sizes below don't include these four bytes.
inline constexpr size_t HDMI_INFOFRAME_HEADER_SIZE = 4;
// Five bytes of packed fields plus four 16-bit bar values.
inline constexpr uint8_t HDMI_AVI_INFOFRAME_SIZE = 13;
// 8 bytes of vendor, 16 of product and 1 for the device type.
inline constexpr uint8_t HDMI_SPD_INFOFRAME_SIZE = 25;
// The packer fills the first five bytes; the other five stay zero.
inline constexpr uint8_t HDMI_AUDIO_INFOFRAME_SIZE = 10;

enum hdmi_colorspace : uint32_t { HDMI_COLORSPACE_RGB, HDMI_COLORSPACE_YUV422, HDMI_COLORSPACE_YUV444 };
enum hdmi_scan_mode : uint32_t { HDMI_SCAN_MODE_NONE, HDMI_SCAN_MODE_OVERSCAN, HDMI_SCAN_MODE_UNDERSCAN };
// HDMI_COLORIMETRY_EXTENDED tells the sink to look at extended_colorimetry; with the other values
// that field has no meaning.
enum hdmi_colorimetry : uint32_t {
    HDMI_COLORIMETRY_NONE, HDMI_COLORIMETRY_ITU_601, HDMI_COLORIMETRY_ITU_709, HDMI_COLORIMETRY_EXTENDED
};
// The mode's aspect enumeration carries the CEA values.
using hdmi_picture_aspect = drm_picture_aspect_ratio;
// A zero in this field, which has no enumerator, makes the packer leave the active aspect bit
// clear.
enum hdmi_active_aspect : uint32_t {
    HDMI_ACTIVE_ASPECT_16_9_TOP = 2,
    HDMI_ACTIVE_ASPECT_14_9_TOP = 3,
    HDMI_ACTIVE_ASPECT_16_9_CENTER = 4,
    HDMI_ACTIVE_ASPECT_PICTURE = 8,
    HDMI_ACTIVE_ASPECT_4_3 = 9,
    HDMI_ACTIVE_ASPECT_16_9 = 10,
    HDMI_ACTIVE_ASPECT_14_9 = 11,
    HDMI_ACTIVE_ASPECT_4_3_SP_14_9 = 13,
    HDMI_ACTIVE_ASPECT_16_9_SP_14_9 = 14,
    HDMI_ACTIVE_ASPECT_16_9_SP_4_3 = 15,
};
enum hdmi_extended_colorimetry : uint32_t {
    HDMI_EXTENDED_COLORIMETRY_XV_YCC_601, HDMI_EXTENDED_COLORIMETRY_XV_YCC_709,
    HDMI_EXTENDED_COLORIMETRY_S_YCC_601, HDMI_EXTENDED_COLORIMETRY_ADOBE_YCC_601,
    HDMI_EXTENDED_COLORIMETRY_ADOBE_RGB,
};
enum hdmi_quantization_range : uint32_t {
    HDMI_QUANTIZATION_RANGE_DEFAULT, HDMI_QUANTIZATION_RANGE_LIMITED, HDMI_QUANTIZATION_RANGE_FULL
};
enum hdmi_nups : uint32_t { HDMI_NUPS_UNKNOWN, HDMI_NUPS_HORIZONTAL, HDMI_NUPS_VERTICAL, HDMI_NUPS_BOTH };
enum hdmi_ycc_quantization_range : uint32_t { HDMI_YCC_QUANTIZATION_RANGE_LIMITED, HDMI_YCC_QUANTIZATION_RANGE_FULL };
enum hdmi_content_type : uint32_t {
    HDMI_CONTENT_TYPE_GRAPHICS, HDMI_CONTENT_TYPE_PHOTO, HDMI_CONTENT_TYPE_CINEMA, HDMI_CONTENT_TYPE_GAME
};
enum hdmi_spd_sdi : uint32_t {
    HDMI_SPD_SDI_UNKNOWN, HDMI_SPD_SDI_DSTB, HDMI_SPD_SDI_DVDP, HDMI_SPD_SDI_DVHS, HDMI_SPD_SDI_HDDVR,
    HDMI_SPD_SDI_DVC, HDMI_SPD_SDI_DSC, HDMI_SPD_SDI_VCD, HDMI_SPD_SDI_GAME, HDMI_SPD_SDI_PC,
    HDMI_SPD_SDI_BD, HDMI_SPD_SDI_SACD, HDMI_SPD_SDI_HDDVD, HDMI_SPD_SDI_PMP,
};
// Sent in four bits. STREAM, like the zero values of sample size and frequency, refers the sink to
// the audio stream's own header.
enum hdmi_audio_coding_type : uint32_t {
    HDMI_AUDIO_CODING_TYPE_STREAM, HDMI_AUDIO_CODING_TYPE_PCM, HDMI_AUDIO_CODING_TYPE_AC3,
    HDMI_AUDIO_CODING_TYPE_MPEG1, HDMI_AUDIO_CODING_TYPE_MP3, HDMI_AUDIO_CODING_TYPE_MPEG2,
    HDMI_AUDIO_CODING_TYPE_AAC_LC, HDMI_AUDIO_CODING_TYPE_DTS, HDMI_AUDIO_CODING_TYPE_ATRAC,
    HDMI_AUDIO_CODING_TYPE_DSD, HDMI_AUDIO_CODING_TYPE_EAC3, HDMI_AUDIO_CODING_TYPE_DTS_HD,
    HDMI_AUDIO_CODING_TYPE_MLP, HDMI_AUDIO_CODING_TYPE_DST, HDMI_AUDIO_CODING_TYPE_WMA_PRO,
};
enum hdmi_audio_sample_size : uint32_t {
    HDMI_AUDIO_SAMPLE_SIZE_STREAM, HDMI_AUDIO_SAMPLE_SIZE_16, HDMI_AUDIO_SAMPLE_SIZE_20, HDMI_AUDIO_SAMPLE_SIZE_24
};
enum hdmi_audio_sample_frequency : uint32_t {
    HDMI_AUDIO_SAMPLE_FREQUENCY_STREAM, HDMI_AUDIO_SAMPLE_FREQUENCY_32000, HDMI_AUDIO_SAMPLE_FREQUENCY_44100,
    HDMI_AUDIO_SAMPLE_FREQUENCY_48000, HDMI_AUDIO_SAMPLE_FREQUENCY_88200, HDMI_AUDIO_SAMPLE_FREQUENCY_96000,
    HDMI_AUDIO_SAMPLE_FREQUENCY_176400, HDMI_AUDIO_SAMPLE_FREQUENCY_192000,
};
enum hdmi_audio_coding_type_ext : uint32_t { HDMI_AUDIO_CODING_TYPE_EXT_STREAM };

// 3D structures of the vendor frame (-1: none).
enum hdmi_3d_structure : int32_t {
    // Distinct from 0 because 0 is frame packing; a record that is merely zeroed would claim a 3D
    // structure.
    HDMI_3D_STRUCTURE_INVALID = -1,
    HDMI_3D_STRUCTURE_FRAME_PACKING = 0,
    HDMI_3D_STRUCTURE_FIELD_ALTERNATIVE = 1,
    HDMI_3D_STRUCTURE_LINE_ALTERNATIVE = 2,
    HDMI_3D_STRUCTURE_SIDE_BY_SIDE_FULL = 3,
    HDMI_3D_STRUCTURE_L_DEPTH = 4,
    HDMI_3D_STRUCTURE_L_DEPTH_GFX_GFX_DEPTH = 5,
    HDMI_3D_STRUCTURE_TOP_AND_BOTTOM = 6,
    // The packer compares against this value: structures from here up get the extra data byte, so
    // a new one below 8 would be sent without it.
    HDMI_3D_STRUCTURE_SIDE_BY_SIDE_HALF = 8,
};

// The shared start of the records. The other structs must keep these three fields first and in
// this order, or hdmi_infoframe_pack would read a wrong type.
struct hdmi_any_infoframe {
    hdmi_infoframe_type type;
    uint8_t version;
    uint8_t length;
};

struct hdmi_avi_infoframe {
    hdmi_infoframe_type type;
    uint8_t version;
    // Payload length without the header. The init function sets 13, and packing refuses less.
    uint8_t length;
    hdmi_colorspace colorspace;
    hdmi_scan_mode scan_mode;
    hdmi_colorimetry colorimetry;
    hdmi_picture_aspect picture_aspect;
    hdmi_active_aspect active_aspect;
    bool itc;
    hdmi_extended_colorimetry extended_colorimetry;
    hdmi_quantization_range quantization_range;
    hdmi_nups nups;
    // CEA video code, 0 if the mode has none; packed in seven bits.
    uint8_t video_code;
    hdmi_ycc_quantization_range ycc_quantization_range;
    hdmi_content_type content_type;
    // Repeats beyond the first sending of a pixel, so 0 means no repetition.
    uint8_t pixel_repeat;
    // A pair, top and bottom or left and right, is flagged as present if either value is nonzero.
    uint16_t top_bar;
    uint16_t bottom_bar;
    uint16_t left_bar;
    uint16_t right_bar;
};

struct hdmi_spd_infoframe {
    hdmi_infoframe_type type;
    uint8_t version;
    uint8_t length;
    // Zero-padded but not terminated when full, so don't treat vendor or product as a C string.
    char vendor[8];
    char product[16];
    hdmi_spd_sdi sdi;
};

struct hdmi_audio_infoframe {
    hdmi_infoframe_type type;
    uint8_t version;
    uint8_t length;
    // The real number of channels, unlike cea_sad, which stores one less; the packer does the
    // subtraction.
    uint8_t channels;
    hdmi_audio_coding_type coding_type;
    hdmi_audio_sample_size sample_size;
    hdmi_audio_sample_frequency sample_frequency;
    hdmi_audio_coding_type_ext coding_type_ext;
    uint8_t channel_allocation;
    // Only the low four bits are sent, so the range is 0 to 15.
    uint8_t level_shift_value;
    bool downmix_inhibit;
};

struct hdmi_vendor_infoframe {
    hdmi_infoframe_type type;
    uint8_t version;
    uint8_t length;
    uint32_t oui;
    // HDMI video code, 0 for none. Exactly one of vic and s3d_struct may be set when the record is
    // packed.
    uint8_t vic;
    hdmi_3d_structure s3d_struct;
    // Its low four bits are sent, and only for structures from side-by-side half up.
    uint32_t s3d_ext_data;
};

union hdmi_infoframe {
    hdmi_any_infoframe any;
    hdmi_avi_infoframe avi;
    hdmi_spd_infoframe spd;
    hdmi_audio_infoframe audio;
    hdmi_vendor_infoframe vendor;
};

// Sets byte 3 so that the size bytes sum to 0 modulo 256.
void hdmi_infoframe_checksum(uint8_t* buffer, size_t size);

int hdmi_avi_infoframe_init(hdmi_avi_infoframe* frame);
// Either name may be null. The strings are copied, so they needn't outlive the call.
int hdmi_spd_infoframe_init(hdmi_spd_infoframe* frame, const char* vendor, const char* product);
int hdmi_audio_infoframe_init(hdmi_audio_infoframe* frame);
// Sets the HDMI identifier and no 3D structure; the caller then chooses a video code or a
// structure.
int hdmi_vendor_infoframe_init(hdmi_vendor_infoframe* frame);

// Packed size, -ENOSPC when the buffer is smaller (it is then left untouched),
// -EINVAL for a vendor frame with both or neither of vic and s3d_struct.
ptrdiff_t hdmi_avi_infoframe_pack(const hdmi_avi_infoframe* frame, void* buffer, size_t size);
// Besides -ENOSPC, this and the AVI and audio packers return -EINVAL if the record's length is
// below the size constant of its type.
ptrdiff_t hdmi_spd_infoframe_pack(const hdmi_spd_infoframe* frame, void* buffer, size_t size);
ptrdiff_t hdmi_audio_infoframe_pack(const hdmi_audio_infoframe* frame, void* buffer, size_t size);
ptrdiff_t hdmi_vendor_infoframe_pack(const hdmi_vendor_infoframe* frame, void* buffer, size_t size);
// Also returns -EINVAL for an unknown type or a vendor record whose oui isn't HDMI_IEEE_OUI.
ptrdiff_t hdmi_infoframe_pack(const hdmi_infoframe* frame, void* buffer, size_t size);

// Returns 0, or -EINVAL if either pointer is null. A mode without a CEA code still succeeds, with
// video_code 0.
int drm_hdmi_avi_infoframe_from_mode(hdmi_avi_infoframe* frame, const drm_display_mode* mode);
// Succeeds only for a mode with either an HDMI video code or a stereo layout, not both.
int drm_hdmi_vendor_infoframe_from_mode(hdmi_vendor_infoframe* frame, const drm_display_mode* mode);
