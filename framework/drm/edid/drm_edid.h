// EDID: the block layout, reading over DDC with retries, validation with
// header repair, DisplayID tiles, and the modes and sink information an EDID
// yields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/drm/edid/drm_edid_tables.h"
#include "host/lib/byte_reader.h"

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

// An EDID with its bound. The bytes come from a DDC read, a property blob or
// a fixture, each with a length of its own; the view holds the blocks that
// lie inside that length and that the base block announces (byte 126), and
// never reaches past either. It reads like a pointer to the base block
// (empty: false, `->` NULL) and is passed by value.
class edid_view {
public:
    constexpr edid_view() = default;
    edid_view(const void* bytes, size_t length)
    {
        const byte_reader all(bytes, length);
        if (!all.has(0, EDID_LENGTH))
            return;
        announced_ = 1u + all.u8(offsetof(edid, extensions));
        const size_t held = length / EDID_LENGTH;
        blocks_ = held < announced_ ? static_cast<uint32_t>(held) : announced_;
        bytes_ = static_cast<const uint8_t*>(bytes);
    }

    explicit operator bool() const { return blocks_ != 0; }
    const edid* base() const { return reinterpret_cast<const edid*>(bytes_); }
    const edid* operator->() const { return base(); }
    const uint8_t* data() const { return bytes_; }
    // Blocks inside the bound: the base block and the extensions that follow.
    uint32_t blocks() const { return blocks_; }
    size_t size() const { return size_t(blocks_) * EDID_LENGTH; }
    // Whether every block the base block announces lies inside the bound.
    bool complete() const { return blocks_ != 0 && blocks_ == announced_; }
    // The 128 bytes of block `index`, NULL past the bound.
    const uint8_t* block(uint32_t index) const { return index < blocks_ ? bytes_ + size_t(index) * EDID_LENGTH : nullptr; }
    byte_reader bytes() const { return byte_reader(bytes_, size()); }

private:
    const uint8_t* bytes_ = nullptr;
    uint32_t blocks_ = 0;
    uint32_t announced_ = 0;
};

// ---- reading and validation ----
int drm_edid_header_score(const uint8_t* block);
bool drm_edid_block_valid(uint8_t* block, int index, bool print, bool* corrupt);
// Every block valid (a damaged base header within edid_fixup counts as
// repaired; the bytes themselves are left as they are), and every announced
// block present.
bool drm_edid_is_valid(edid_view e);
// 0, -EIO when every attempt failed, or -EINVAL for more than 64 KiB.
int drm_do_probe_ddc_edid(void* adapter, uint8_t* buffer, unsigned int block, size_t length);
bool drm_probe_ddc(i2c_adapter* adapter);
using drm_edid_block_reader = int (*)(void* context, uint8_t* buffer, unsigned int block, size_t length);
// The readers return a view of a fresh allocation (empty on failure) that the
// caller releases with drm_edid_free.
edid_view drm_do_get_edid(drm_connector* connector, drm_edid_block_reader read_block, void* context);
edid_view drm_get_edid(drm_connector* connector, i2c_adapter* adapter);
edid_view drm_get_edid_wrapper(drm_connector* connector, i2c_adapter* adapter);
edid_view drm_edid_duplicate(edid_view e);
void drm_edid_free(edid_view e);
// Takes the tile layout of the first DisplayID extension into the connector.
void drm_get_displayid(drm_connector* connector, edid_view e);
// Replaces the connector's "EDID" property with the view's bytes (an empty
// view clears it); an override EDID stays.
int drm_connector_update_edid_property(drm_connector* connector, edid_view e);

// ---- CEA-861 extension walk (shared by the mode and audio code) ----
// The first extension block with the tag, or NULL.
const uint8_t* drm_find_edid_extension(edid_view e, uint8_t tag);
inline const uint8_t* drm_find_cea_extension(edid_view e) { return drm_find_edid_extension(e, CEA_EXT); }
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
void drm_for_each_detailed_block(edid_view e, detailed_cb cb, void* closure);
// The same walk with a callable taking the 18 bytes.
template <typename F>
void for_each_edid_descriptor(edid_view e, F fn)
{
    drm_for_each_detailed_block(
        e, [](const detailed_timing* t, void* c) { (*static_cast<F*>(c))(reinterpret_cast<const uint8_t*>(t)); },
        &fn);
}
// A display descriptor (pixel clock 0) with the tag.
inline bool edid_is_descriptor(const uint8_t* d, uint8_t tag) { return d[0] == 0 && d[1] == 0 && d[3] == tag; }

int drm_add_edid_modes(drm_connector* connector, edid_view e);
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
uint32_t edid_get_quirks(edid_view e);
// The three-letter manufacturer id, terminated.
void edid_vendor_name(edid_view e, char out[4]);
