// The register-driven display outputs of families 0 to 17: the private
// records of their encoders (filled by the legacy BIOS readers), the CRTC and
// encoder helper steps, TV out and the DACs' load detection, and what those
// steps ask of the legacy BIOS code.
#pragma once

#include <cstdint>

#include "display/atom/output_info.h"
#include "display/i2c.h"
#include "display/vazodu_mode.h"
#include "framework/drm/modeset/drm_connector.h"

struct drm_crtc;
struct drm_device;
struct drm_encoder;
struct drm_framebuffer;
struct vazodu_crtc;
struct vazodu_device;

// ---- private records ----

// An LVDS panel of a legacy BIOS.
struct vazodu_encoder_lvds {
    uint16_t panel_vcc_delay;        // ms
    uint8_t panel_pwr_delay;         // ms
    uint8_t panel_digon_delay;
    uint8_t panel_blon_delay;
    uint16_t panel_ref_divider;
    uint8_t panel_post_divider;
    uint16_t panel_fb_divider;
    bool use_bios_dividers;
    uint32_t lvds_gen_cntl;
    drm_display_mode native_mode;
    void* bl_dev;                    // never registered here
    int dpms_mode;
    uint8_t backlight_level;
};

// The TV encoder's register state, computed by the TV mode set.
inline constexpr uint32_t VAZODU_TV_CODE_WORDS = 32;
struct vazodu_tv_regs {
    uint32_t tv_uv_adr;
    uint32_t timing_cntl;
    uint32_t hrestart;
    uint32_t vrestart;
    uint32_t frestart;
    uint16_t h_code_timing[VAZODU_TV_CODE_WORDS];
    uint16_t v_code_timing[VAZODU_TV_CODE_WORDS];
};

// The TV DAC's record extends the ATOM one (adjustments and standard) with
// the legacy TV encoder's settings and state.
struct vazodu_encoder_tv_dac_legacy {
    vazodu_encoder_tv_dac dac;       // first: the connector code reads tv_std through it
    int h_pos;
    int v_pos;
    int h_size;
    int supported_tv_stds;
    bool tv_on;
    vazodu_tv_regs tv;
};
static_assert(offsetof(vazodu_encoder_tv_dac_legacy, dac) == 0);

// An external TMDS transmitter on the DVO port.
struct vazodu_encoder_tmds_ext {
    vazodu_i2c_channel* i2c_bus;
    uint8_t slave_addr;
    int dvo_chip;
};

// ---- what the legacy BIOS code provides (display/combios) ----
bool vazodu_combios_get_lvds_info(vazodu_encoder* encoder, vazodu_encoder_lvds* lvds);
bool vazodu_combios_get_primary_dac_info(vazodu_encoder* encoder, vazodu_encoder_primary_dac* dac);
bool vazodu_combios_get_tv_dac_info(vazodu_encoder* encoder, vazodu_encoder_tv_dac_legacy* dac);
bool vazodu_combios_get_ext_tmds_info(vazodu_encoder* encoder, vazodu_encoder_tmds_ext* tmds);
bool vazodu_combios_default_ext_tmds_info(vazodu_encoder* encoder, vazodu_encoder_tmds_ext* tmds);
bool vazodu_combios_run_ext_tmds_init(vazodu_encoder* encoder);
void vazodu_combios_output_lock(drm_encoder* encoder, bool lock);
void vazodu_combios_update_encoder_dpms_scratch(vazodu_encoder* encoder, bool on);
void vazodu_combios_update_encoder_crtc_scratch(drm_encoder* encoder, int crtc);
// Programs the external transmitter over its i2c bus when the BIOS has no
// script for it.
void vazodu_ext_tmds_setup(drm_encoder* encoder);

// ---- CRTC ----
int vazodu_legacy_crtc_do_set_base(drm_crtc* crtc, drm_framebuffer* fb, int x, int y, int atomic);

// ---- encoders ----
void vazodu_legacy_encoder_disable(drm_encoder* encoder);
uint8_t vazodu_legacy_get_backlight_level(vazodu_encoder* encoder);
void vazodu_legacy_set_backlight_level(vazodu_encoder* encoder, uint8_t level);
void vazodu_legacy_backlight_init(vazodu_encoder* encoder, drm_connector* connector);

// ---- TV out ----
struct vazodu_tv_mode_constants {
    uint16_t hor_resolution;
    uint16_t ver_resolution;
    uint32_t standard;
    uint16_t hor_total;
    uint16_t ver_total;
    uint16_t hor_start;
    uint16_t hor_sync_start;
    uint16_t ver_sync_start;
    uint32_t def_restart;
    uint16_t crtc_pll_n;
    uint8_t crtc_pll_m;
    uint8_t crtc_pll_post_div;
    uint32_t pix_to_tv;
};
// NULL for a standard without a row.
const vazodu_tv_mode_constants* vazodu_legacy_tv_get_std_mode(vazodu_encoder* encoder, uint16_t* pll_ref_freq);
void vazodu_legacy_tv_adjust_crtc_reg(drm_encoder* encoder, uint32_t* h_total_disp, uint32_t* h_sync_strt_wid,
                                      uint32_t* v_total_disp, uint32_t* v_sync_strt_wid);
void vazodu_legacy_tv_adjust_pll1(drm_encoder* encoder, uint32_t* htotal_cntl, uint32_t* ppll_ref_div,
                                  uint32_t* ppll_div_3, uint32_t* pixclks_cntl);
void vazodu_legacy_tv_adjust_pll2(drm_encoder* encoder, uint32_t* htotal2_cntl, uint32_t* p2pll_ref_div,
                                  uint32_t* p2pll_div_0, uint32_t* pixclks_cntl);
void vazodu_legacy_tv_mode_set(drm_encoder* encoder, drm_display_mode* mode, drm_display_mode* adjusted_mode);
// The TV register state the mode set programs, computed alone.
void vazodu_legacy_tv_compute(vazodu_encoder* encoder, const vazodu_tv_mode_constants& row, uint16_t ref_freq);

// ---- DAC load detection ----
int vazodu_legacy_primary_dac_detect(drm_encoder* encoder, drm_connector* connector);
int vazodu_legacy_tv_dac_detect(drm_encoder* encoder, drm_connector* connector);
