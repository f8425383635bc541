// EDID: the block layout, reading over DDC with retries, validation with
// header repair, DisplayID tiles, and the modes and sink information an EDID
// yields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/drm/edid/drm_edid_tables.h"

struct drm_device;
struct drm_connector;
struct drm_display_mode;
struct i2c_adapter;

inline constexpr size_t EDID_LENGTH = 128;
inline constexpr uint8_t CEA_EXT = 0x02;
inline constexpr uint8_t VTB_EXT = 0x10;
inline constexpr uint8_t DISPLAYID_EXT = 0x70;
inline constexpr uint8_t DDC_SEGMENT_ADDR = 0x30;
inline constexpr uint8_t DDC_ADDR = 0x50;

// Descriptor tags of 18-byte blocks whose pixel clock is 0.
enum : uint8_t {
    EDID_DETAIL_EST_TIMINGS = 0xf7,
    EDID_DETAIL_CVT_3BYTE = 0xf8,
    EDID_DETAIL_STD_MODES = 0xfa,
    EDID_DETAIL_MONITOR_RANGE = 0xfd,
    EDID_DETAIL_MONITOR_NAME = 0xfc,
};

// Feature bits (byte 24) and input bits (byte 20).
enum : uint8_t {
    DRM_EDID_FEATURE_DEFAULT_GTF = 1 << 0,
    DRM_EDID_FEATURE_PREFERRED_TIMING = 1 << 1,
    DRM_EDID_FEATURE_RGB_YCRCB444 = 1 << 3,
    DRM_EDID_FEATURE_RGB_YCRCB422 = 1 << 4,
    DRM_EDID_INPUT_DIGITAL = 1 << 7,
    DRM_EDID_DIGITAL_DEPTH_MASK = 7 << 4,
};

struct detailed_timing {
    uint8_t pixel_clock[2];   // 10 kHz units, little-endian; 0 marks a descriptor
    uint8_t hactive_lo;
    uint8_t hblank_lo;
    uint8_t hactive_hblank_hi;
    uint8_t vactive_lo;
    uint8_t vblank_lo;
    uint8_t vactive_vblank_hi;
    uint8_t hsync_offset_lo;
    uint8_t hsync_pulse_width_lo;
    uint8_t vsync_offset_pulse_width_lo;
    uint8_t hsync_vsync_offset_pulse_width_hi;
    uint8_t width_mm_lo;
    uint8_t height_mm_lo;
    uint8_t width_height_mm_hi;
    uint8_t hborder;
    uint8_t vborder;
    uint8_t misc;
};
static_assert(sizeof(detailed_timing) == 18);

// Flags of detailed_timing::misc.
enum : uint8_t {
    DRM_EDID_PT_HSYNC_POSITIVE = 1 << 1,
    DRM_EDID_PT_VSYNC_POSITIVE = 1 << 2,
    DRM_EDID_PT_SEPARATE_SYNC = 3 << 3,
    DRM_EDID_PT_STEREO = 1 << 5,
    DRM_EDID_PT_INTERLACED = 1 << 7,
};

// The base block as read.
struct edid {
    uint8_t header[8];
    uint8_t mfg_id[2];
    uint8_t prod_code[2];
    uint8_t serial[4];
    uint8_t mfg_week;
    uint8_t mfg_year;
    uint8_t version;
    uint8_t revision;
    uint8_t input;
    uint8_t width_cm;
    uint8_t height_cm;
    uint8_t gamma;
    uint8_t features;
    uint8_t color[10];
    uint8_t established_timings[3];
    uint8_t standard_timings[16];
    detailed_timing detailed_timings[4];
    uint8_t extensions;
    uint8_t checksum;
};
static_assert(sizeof(edid) == EDID_LENGTH);
static_assert(offsetof(edid, version) == 18);
static_assert(offsetof(edid, established_timings) == 35);
static_assert(offsetof(edid, detailed_timings) == 54);
static_assert(offsetof(edid, extensions) == 126);

extern const uint8_t edid_header[8];
// Header score from which a damaged base-block header is repaired (0..8).
extern int32_t edid_fixup;

// Bytes of an EDID: the base block and its extension blocks.
inline const uint8_t* edid_bytes(const edid* e) { return reinterpret_cast<const uint8_t*>(e); }
inline size_t edid_size(const edid* e) { return (size_t(e->extensions) + 1) * EDID_LENGTH; }

// ---- reading and validation ----
int drm_edid_header_score(const uint8_t* block);
bool drm_edid_block_valid(uint8_t* block, int index, bool print, bool* corrupt);
bool drm_edid_is_valid(edid* e);
int drm_do_probe_ddc_edid(void* adapter, uint8_t* buffer, unsigned int block, size_t length);
bool drm_probe_ddc(i2c_adapter* adapter);
using drm_edid_block_reader = int (*)(void* context, uint8_t* buffer, unsigned int block, size_t length);
edid* drm_do_get_edid(drm_connector* connector, drm_edid_block_reader read_block, void* context);
edid* drm_get_edid(drm_connector* connector, i2c_adapter* adapter);
edid* drm_get_edid_wrapper(drm_connector* connector, i2c_adapter* adapter);
edid* drm_edid_duplicate(const edid* e);
// Takes the tile layout of the first DisplayID extension into the connector.
void drm_get_displayid(drm_connector* connector, const edid* e);

// ---- CEA-861 extension walk (shared by the mode and audio code) ----
// The first extension block with the tag, or NULL.
const uint8_t* drm_find_edid_extension(const edid* e, uint8_t tag);
inline const uint8_t* drm_find_cea_extension(const edid* e) { return drm_find_edid_extension(e, CEA_EXT); }
// Data blocks of a CEA extension run from *start to *end; -ERANGE when byte 2
// is malformed.
int cea_db_offsets(const uint8_t* cea, int* start, int* end);
inline int cea_db_tag(const uint8_t* db) { return db[0] >> 5; }
inline int cea_db_payload_len(const uint8_t* db) { return db[0] & 0x1f; }
inline int cea_revision(const uint8_t* cea) { return cea[1]; }
bool cea_db_is_hdmi_vsdb(const uint8_t* db);
// Calls fn(db, closure) for every data block that ends before the end offset.
template <typename F>
void for_each_cea_db(const uint8_t* cea, int start, int end, F fn)
{
    for (int i = start; i < end && i + cea_db_payload_len(&cea[i]) < end; i += cea_db_payload_len(&cea[i]) + 1)
        fn(&cea[i]);
}

enum : int { AUDIO_BLOCK = 1, VIDEO_BLOCK = 2, VENDOR_BLOCK = 3, SPEAKER_BLOCK = 4, EXT_VIDEO_DATA_BLOCK = 7 };
inline constexpr uint8_t EDID_CEA_YCRCB444 = 1 << 5;
inline constexpr uint8_t EDID_CEA_YCRCB422 = 1 << 4;
inline constexpr uint8_t EDID_BASIC_AUDIO = 1 << 6;

// ---- modes ----
using detailed_cb = void (*)(const detailed_timing* timing, void* closure);
void drm_for_each_detailed_block(const edid* e, detailed_cb cb, void* closure);
// The same walk with a callable taking the 18 bytes.
template <typename F>
void for_each_edid_descriptor(const edid* e, F fn)
{
    drm_for_each_detailed_block(
        e, [](const detailed_timing* t, void* c) { (*static_cast<F*>(c))(reinterpret_cast<const uint8_t*>(t)); },
        &fn);
}
// A display descriptor (pixel clock 0) with the tag.
inline bool edid_is_descriptor(const uint8_t* d, uint8_t tag) { return d[0] == 0 && d[1] == 0 && d[3] == tag; }

int drm_add_edid_modes(drm_connector* connector, edid* e);
int drm_add_modes_noedid(drm_connector* connector, int hdisplay, int vdisplay);
void drm_set_preferred_mode(drm_connector* connector, int hpref, int vpref);
drm_display_mode* drm_mode_find_dmt(drm_device* dev, int hsize, int vsize, int fresh, bool rb);
uint8_t drm_match_cea_mode(const drm_display_mode* mode);
uint8_t drm_match_hdmi_mode(const drm_display_mode* mode);
drm_picture_aspect_ratio drm_get_cea_aspect_ratio(uint8_t video_code);

// Quirk bits.
enum : uint32_t {
    EDID_QUIRK_PREFER_LARGE_60 = 1 << 0,
    EDID_QUIRK_135_CLOCK_TOO_HIGH = 1 << 1,
    EDID_QUIRK_PREFER_LARGE_75 = 1 << 2,
    EDID_QUIRK_DETAILED_IN_CM = 1 << 3,
    EDID_QUIRK_DETAILED_USE_MAXIMUM_SIZE = 1 << 4,
    EDID_QUIRK_DETAILED_SYNC_PP = 1 << 6,
    EDID_QUIRK_FORCE_REDUCED_BLANKING = 1 << 7,
    EDID_QUIRK_FORCE_8BPC = 1 << 8,
    EDID_QUIRK_FORCE_12BPC = 1 << 9,
};
// The quirks of the monitor (0 when it is not listed).
uint32_t edid_get_quirks(const edid* e);
// The three-letter manufacturer id, terminated.
void edid_vendor_name(const edid* e, char out[4]);
