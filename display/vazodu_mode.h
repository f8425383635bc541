// The display records of a device: its CRTCs, encoders, connectors and
// framebuffers, the audio-format blocks, the BIOS's device bits and hot-plug
// pins, and the routines the family, BIOS and encoder code reach them by.
// Each record starts with the framework object it extends, so a framework
// pointer converts to the vazodu record with to_vazodu_*.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/vazodu.h"
#include "display/atom/object_info.h"
#include "display/atom/output_info.h"
#include "display/i2c.h"
#include "framework/drm/dp/drm_dp_mst.h"
#include "framework/drm/edid/drm_edid.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_encoder.h"
#include "framework/drm/modeset/drm_framebuffer.h"

struct drm_gem_object;
struct drm_property;
struct vazodu_audio_ops;
struct vazodu_audio_pin;
struct vazodu_connector;

inline constexpr uint32_t VAZODU_LUT_SIZE = 256;
// The receiver capabilities: the first 15 DPCD bytes.
inline constexpr uint32_t VAZODU_DPCD_CAPS_SIZE = 15;

// ---- the BIOS's display devices ----

// The device bits, pins and object ids are the BIOS's (display/atom/
// object_info.h). 0x40 is DFP6 on the newer tables and the second TV on the
// older ones.
inline constexpr uint32_t ATOM_DEVICE_TV2_SUPPORT = 0x40;

// Encoder ids: the low byte of the BIOS's encoder object id (0x2100 | id).
enum : uint32_t {
    ENCODER_OBJECT_ID_NONE = 0x00,
    ENCODER_OBJECT_ID_INTERNAL_LVDS = 0x01,
    ENCODER_OBJECT_ID_INTERNAL_TMDS1 = 0x02,
    ENCODER_OBJECT_ID_INTERNAL_TMDS2 = 0x03,
    ENCODER_OBJECT_ID_INTERNAL_DAC1 = 0x04,
    ENCODER_OBJECT_ID_INTERNAL_DAC2 = 0x05,
    ENCODER_OBJECT_ID_SI170B = 0x08,
    ENCODER_OBJECT_ID_CH7303 = 0x09,
    ENCODER_OBJECT_ID_INTERNAL_DVO1 = 0x0B,
    ENCODER_OBJECT_ID_EXTERNAL_SDVOA = 0x0C,
    ENCODER_OBJECT_ID_EXTERNAL_SDVOB = 0x0D,
    ENCODER_OBJECT_ID_TITFP513 = 0x0E,
    ENCODER_OBJECT_ID_INTERNAL_LVTM1 = 0x0F,
    ENCODER_OBJECT_ID_VT1623 = 0x10,
    ENCODER_OBJECT_ID_HDMI_SI1930 = 0x11,
    ENCODER_OBJECT_ID_INTERNAL_KLDSCP_TMDS1 = 0x13,
    ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DVO1 = 0x14,
    ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC1 = 0x15,
    ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC2 = 0x16,
    ENCODER_OBJECT_ID_INTERNAL_DDI = 0x19,
    ENCODER_OBJECT_ID_INTERNAL_UNIPHY = 0x1E,
    ENCODER_OBJECT_ID_INTERNAL_KLDSCP_LVTMA = 0x1F,
    ENCODER_OBJECT_ID_INTERNAL_UNIPHY1 = 0x20,
    ENCODER_OBJECT_ID_INTERNAL_UNIPHY2 = 0x21,
    ENCODER_OBJECT_ID_NUTMEG = 0x22,
    ENCODER_OBJECT_ID_TRAVIS = 0x23,
    ENCODER_OBJECT_ID_INTERNAL_UNIPHY3 = 0x25,
};
inline constexpr uint32_t ENCODER_OBJECT_ENUM_BASE = 0x2100;

// Connector object ids the connector code tells apart (dual-link DVI and
// HDMI type B allow the higher clocks).
enum : uint16_t {
    CONNECTOR_OBJECT_ID_NONE = 0x00,
    CONNECTOR_OBJECT_ID_DUAL_LINK_DVI_I = 0x02,
    CONNECTOR_OBJECT_ID_DUAL_LINK_DVI_D = 0x04,
    CONNECTOR_OBJECT_ID_HDMI_TYPE_B = 0x0D,
};

// DP sink types of the BIOS's sink query.
enum : uint8_t {
    CONNECTOR_OBJECT_ID_DISPLAYPORT = 0x13,
    CONNECTOR_OBJECT_ID_eDP = 0x14,
};

// ---- CRTCs ----

enum vazodu_rmx_type : int {
    RMX_OFF = 0,
    RMX_FULL = 1,
    RMX_CENTER = 2,
    RMX_ASPECT = 3,
};

enum vazodu_underscan_type : int {
    UNDERSCAN_OFF = 0,
    UNDERSCAN_ON = 1,
    UNDERSCAN_AUTO = 2,
};

enum vazodu_output_csc : int {
    VAZODU_OUTPUT_CSC_BYPASS = 0,
    VAZODU_OUTPUT_CSC_TVRGB = 1,
    VAZODU_OUTPUT_CSC_YCBCR601 = 2,
    VAZODU_OUTPUT_CSC_YCBCR709 = 3,
};

inline constexpr int ATOM_PPLL_INVALID = 0xFF;
inline constexpr int FLIP_SUBMITTED = 2;

// One display controller. Zero-filled at creation and never freed while the
// driver runs.
struct vazodu_crtc {
    drm_crtc base;
    int crtc_id;                            // 0..5, its slot in mode_info.crtcs
    uint16_t lut_r[VAZODU_LUT_SIZE];        // 10-bit entries
    uint16_t lut_g[VAZODU_LUT_SIZE];
    uint16_t lut_b[VAZODU_LUT_SIZE];
    bool enabled;                           // kept by the generation's dpms
    uint32_t crtc_offset;                   // added to every register of its block
    uint64_t legacy_display_base_addr;      // legacy CRTCs: where the scan-out offsets count from
    // The host cursor code's state.
    drm_gem_object* cursor_bo;
    uint64_t cursor_addr;
    int cursor_x, cursor_y;
    int cursor_width, cursor_height;
    int max_cursor_width, max_cursor_height;
    int rmx_type;                           // vazodu_rmx_type in force
    uint8_t h_border, v_border;             // underscan borders
    uint32_t vsc, hsc;                      // scale factors, 20.12 fixed point
    drm_display_mode native_mode;           // the first encoder's panel mode
    drm_display_mode hw_mode;               // adjusted mode last programmed
    int pll_id;                             // ATOM_PPLL_INVALID: none
    int flip_status;
    // Kept by the ATOM CRTC and PLL code.
    vazodu_ss_info ss;
    bool ss_enabled;
    uint32_t adjusted_clock;                // kHz
    int bpc;
    uint32_t pll_reference_div;
    uint32_t pll_post_div;
    uint32_t pll_flags;
    drm_encoder* encoder;                   // of the current mode set
    drm_connector* connector;
    // Written by the families' bandwidth and line-buffer code.
    uint32_t line_time;
    uint32_t wm_low;
    uint32_t wm_high;
    uint32_t lb_vblank_lead_lines;
    int output_csc;                         // vazodu_output_csc
};

inline vazodu_crtc* to_vazodu_crtc(drm_crtc* crtc)
{
    return reinterpret_cast<vazodu_crtc*>(crtc);
}
static_assert(offsetof(vazodu_crtc, base) == 0);

// ---- audio-format engines ----

struct vazodu_afmt_block {
    bool enabled;
    uint32_t offset;                        // register block
    bool last_buffer_filled_status;
    int id;                                 // its slot in mode_info.afmt
};

// ---- encoders ----

// One output encoder. Created by the BIOS readers (or the legacy and MST
// code); lives for the driver's life.
struct vazodu_encoder {
    drm_encoder base;
    uint32_t encoder_enum;                  // BIOS object id: type, enum id (bits 8-10), id
    uint32_t encoder_id;                    // the object id's low byte
    uint32_t devices;                       // vazodu_device_bits it can drive
    uint32_t active_device;                 // the ones it drives now
    uint32_t flags;
    uint32_t pixel_clock;                   // kHz, of the last mode set
    int rmx_type;                           // vazodu_rmx_type
    int underscan_type;                     // vazodu_underscan_type
    uint32_t underscan_hborder;
    uint32_t underscan_vborder;
    drm_display_mode native_mode;           // the panel's
    bool is_lvds;
    void* enc_priv;                         // vazodu_encoder_dig, _dac or a legacy record
    bool is_ext_encoder;                    // a bridge chip behind an internal encoder
    uint16_t caps;                          // ATOM_ENCODER_CAP_*
    const vazodu_audio_ops* audio;
    int output_csc;                         // vazodu_output_csc
    bool is_mst_encoder;
    int offset;                             // MST stream offset
};

inline vazodu_encoder* to_vazodu_encoder(drm_encoder* encoder)
{
    return reinterpret_cast<vazodu_encoder*>(encoder);
}
static_assert(offsetof(vazodu_encoder, base) == 0);

// Encoder capability bits of the object table.
enum : uint16_t {
    ATOM_ENCODER_CAP_RECORD_HBR2 = 0x01,
    ATOM_ENCODER_CAP_RECORD_HBR2_EN = 0x02,
};

// The private record of the DAC encoders.
struct vazodu_encoder_dac {
    int tv_std;                             // "tv standard" value
};

// The private record of the digital (DIG) encoders; the DIG code fills it.
struct vazodu_encoder_dig {
    bool linkb;
    bool coherent_mode;                     // "coherent" property
    int dig_encoder;                        // DIG block, -1 none
    uint32_t lcd_misc;                      // panel bits from the BIOS
    uint16_t panel_pwr_delay;               // ms
    uint32_t lcd_ss_id;
    int panel_mode;
    vazodu_afmt_block* afmt;
    vazodu_audio_pin* pin;                  // the audio endpoint it feeds, NULL none
    int active_mst_links;
    uint8_t backlight_level;
};

inline constexpr uint32_t ATOM_PANEL_MISC_6BIT_PER_COLOR = 0x10;   // lcd_misc: a 6-bit panel

// The private record of an MST stream's encoder.
struct vazodu_encoder_mst {
    vazodu_connector* connector;            // the physical DP connector of the stream
    vazodu_encoder* primary;                // its DIG encoder
    int fe;                                 // front end, -1 none
    bool fe_from_be;
    bool enc_active;
    drm_mst_port* port;                     // of the stream's connector, recorded at prepare
    int pbn;                                // the stream's bandwidth, from the mode fix-up
};

// ---- connectors ----

// The DP state of digital connectors.
struct vazodu_connector_digital {
    uint32_t igp_lane_info;
    uint8_t dpcd[VAZODU_DPCD_CAPS_SIZE];    // receiver capabilities
    uint8_t dp_sink_type;                   // CONNECTOR_OBJECT_ID_DISPLAYPORT, _eDP or none
    int dp_clock;                           // link rate, kHz
    int dp_lane_count;
    bool edp_on;
    bool is_mst;
};

enum vazodu_connector_audio : int {
    VAZODU_AUDIO_DISABLE = 0,
    VAZODU_AUDIO_ENABLE = 1,
    VAZODU_AUDIO_AUTO = 2,
};

enum vazodu_connector_dither : int {
    VAZODU_FMT_DITHER_DISABLE = 0,
    VAZODU_FMT_DITHER_ENABLE = 1,
};

// One physical output. Zero-filled at creation; one per BIOS connector id.
struct vazodu_connector {
    drm_connector base;
    uint32_t connector_id;                  // the BIOS's
    uint32_t devices;                       // union of vazodu_device_bits over its calls
    vazodu_i2c_channel* ddc_bus;            // NULL: no DDC
    bool shared_ddc;                        // another connector has the same i2c id
    bool use_digital;                       // the sink is digital
    edid_view edid;                         // cached, owned; empty when none
    vazodu_connector_digital* con_priv;     // owned; NULL for analog connectors
    bool dac_load_detect;
    bool detected_by_load;
    uint16_t connector_object_id;
    vazodu_hpd_record hpd;
    vazodu_router_record router;            // the i2c mux in front of it
    vazodu_i2c_channel* router_bus;
    int audio;                              // vazodu_connector_audio
    int dither;                             // vazodu_connector_dither
    int pixelclock_for_modeset;             // kHz, from the CRTC fix-up
    // DisplayPort MST.
    bool is_mst_connector;
    vazodu_connector* mst_port;             // of an MST connector: the physical DP connector
    drm_mst_port* port;
    drm_mst_manager mst_mgr;                // of a physical DP connector
    vazodu_encoder* mst_encoder;
    // Of a physical DP connector: the stream attributes programmed for its
    // MST streams, in stream order.
    struct {
        uint16_t fe;
        uint16_t slots;
    } cur_stream_attribs[VAZODU_MAX_CRTCS];
    int enabled_attribs;
};

inline vazodu_connector* to_vazodu_connector(drm_connector* connector)
{
    return reinterpret_cast<vazodu_connector*>(connector);
}
static_assert(offsetof(vazodu_connector, base) == 0);

// ---- framebuffers ----

struct vazodu_framebuffer {
    drm_framebuffer base;
    drm_gem_object* obj;
};

inline vazodu_framebuffer* to_vazodu_framebuffer(drm_framebuffer* fb)
{
    return reinterpret_cast<vazodu_framebuffer*>(fb);
}
static_assert(offsetof(vazodu_framebuffer, base) == 0);

struct vazodu_bo;
// The buffer behind a framebuffer, NULL when it has none.
vazodu_bo* vazodu_fb_bo(drm_framebuffer* fb);
// Unpins the framebuffer's buffer (NULL or an unreservable buffer: nothing).
void vazodu_fb_unpin(drm_framebuffer* fb);

// ---- option words of the display code (built-in values) ----
extern int vazodu_tv;                // 1
extern int vazodu_audio;             // -1: automatic
extern int vazodu_native_aux;        // -1
extern int vazodu_runtime_pm;        // -1
extern int vazodu_deep_color;        // 0
extern int vazodu_disp_priority;     // 0: by family
extern int vazodu_r4xx_atom;         // 0
extern int vazodu_mst;               // 0
extern int vazodu_backlight;         // 0
extern int vazodu_pflip_irq_mode;    // 2

// ---- mode-setting set-up (the display core) ----
int vazodu_modeset_init(vazodu_device* rdev);
void vazodu_modeset_fini(vazodu_device* rdev);
void vazodu_update_display_priority(vazodu_device* rdev);
// The audio-format blocks of the device's family, in mode_info.afmt.
void vazodu_afmt_init(vazodu_device* rdev);
int vazodu_crtc_set_config(drm_mode_set* set);
void vazodu_crtc_destroy(drm_crtc* crtc);
int vazodu_framebuffer_init(drm_device* dev, vazodu_framebuffer* rfb, const drm_mode_fb_cmd2* mode_cmd,
                            drm_gem_object* obj);

// ---- connectors ----
// The records are copied.
void vazodu_add_atom_connector(drm_device* dev, uint32_t connector_id, uint32_t supported_device,
                               int connector_type, const vazodu_i2c_bus_record* i2c_bus, uint16_t igp_lane_info,
                               uint16_t connector_object_id, const vazodu_hpd_record* hpd,
                               const vazodu_router_record* router);
void vazodu_add_legacy_connector(drm_device* dev, uint32_t connector_id, uint32_t supported_device,
                                 int connector_type, const vazodu_i2c_bus_record* i2c_bus,
                                 uint16_t connector_object_id, const vazodu_hpd_record* hpd);
void vazodu_setup_mst_connectors(drm_device* dev);
drm_encoder* vazodu_connector_find_encoder_by_type(drm_connector* connector, uint32_t encoder_type);
drm_encoder* vazodu_connector_best_single_encoder(drm_connector* connector);
uint16_t vazodu_connector_dp_bridge_id(drm_connector* connector);
bool vazodu_connector_is_dp12_capable(drm_connector* connector);
void vazodu_connector_hotplug(drm_connector* connector);

// ---- detection and modes ----
void vazodu_connector_get_edid(drm_connector* connector);
// The cached EDID, or a copy of the connector's EDID property; empty when none.
edid_view vazodu_connector_edid(drm_connector* connector);
int vazodu_connector_get_monitor_bpc(drm_connector* connector);
void vazodu_connector_update_scratch_regs(drm_connector* connector, drm_connector_status status);

// ---- encoder helpers ----
void vazodu_setup_encoder_clones(drm_device* dev);
uint32_t vazodu_get_encoder_enum(drm_device* dev, uint32_t supported_device, uint8_t dac);
void vazodu_link_encoder_connector(drm_device* dev);
void vazodu_encoder_set_active_device(drm_encoder* encoder);
drm_connector* vazodu_get_connector_for_encoder(drm_encoder* encoder);
drm_connector* vazodu_get_connector_for_encoder_init(drm_encoder* encoder);
drm_encoder* vazodu_get_external_encoder(drm_encoder* encoder);
uint16_t vazodu_encoder_get_dp_bridge_encoder_id(drm_encoder* encoder);
void vazodu_panel_mode_fixup(drm_encoder* encoder, drm_display_mode* adjusted_mode);
bool vazodu_dig_monitor_is_duallink(drm_encoder* encoder, uint32_t pixel_clock);
bool vazodu_encoder_is_digital(drm_encoder* encoder);
void vazodu_encoder_destroy(drm_encoder* encoder);
// A second BIOS object naming an existing encoder only adds devices to it:
// true when the device has an encoder with that object id.
bool vazodu_encoder_add_devices(drm_device* dev, uint32_t encoder_enum, uint32_t devices);
