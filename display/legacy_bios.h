// What the legacy BIOS (families 0 to 17) gives the legacy display code and
// the power code: the private records of the legacy encoders, filled from the
// BIOS's tables or the family's built-in values, the external TMDS chip's
// set-up, the BIOS scratch words, the i2c records of the legacy DDC lines and
// the connector check of DVI links. The readers live in display/combios/.
#pragma once

#include <cstdint>

#include "display/atom/output_info.h"
#include "display/i2c.h"
#include "framework/drm/modeset/drm_modes.h"

struct drm_connector;
struct drm_device;
struct drm_encoder;
struct vazodu_device;
struct vazodu_encoder;

// The LVDS encoder's record.
struct vazodu_encoder_lvds {
    uint16_t panel_vcc_delay;    // ms, at most 2000
    uint8_t panel_pwr_delay;
    uint8_t panel_digon_delay;   // 4 bits
    uint8_t panel_blon_delay;    // 4 bits
    uint16_t panel_ref_divider;
    uint8_t panel_post_divider;
    uint16_t panel_fb_divider;
    bool use_bios_dividers;
    uint32_t lvds_gen_cntl;
    drm_display_mode native_mode;
    int backlight_level;
};

// The external TMDS transmitter's record.
struct vazodu_encoder_ext_tmds {
    vazodu_i2c_channel* i2c_bus;
    uint8_t slave_addr;          // 7-bit
    int dvo_chip;                // 0: the only chip that gets a set-up
};

// ---- tables and posting ----
// The table's offset in the image, 0 when absent (ids 0..44).
uint16_t vazodu_combios_get_table_offset(vazodu_device* rdev, uint8_t id);
// Runs a register table or a PLL table at `offset` of the image.
void vazodu_combios_run_mmio_table(vazodu_device* rdev, uint16_t offset);
void vazodu_combios_run_pll_table(vazodu_device* rdev, uint16_t offset);
// The connector object id of a DVI socket: dual link with an external TMDS
// table that says so.
uint16_t vazodu_combios_check_dvi_link(vazodu_device* rdev, bool is_dvi_d);

// ---- i2c records ----
// The record of a legacy DDC line (combios::ddc_kind); masks of 0 take the
// line's own.
vazodu_i2c_bus_record vazodu_combios_i2c_record_for_ddc(uint32_t family, uint8_t ddc, uint32_t clk_mask,
                                                        uint32_t data_mask);
// The MONID pad bits from the i2c table; invalid without an entry.
vazodu_i2c_bus_record vazodu_combios_monid_i2c_record(vazodu_device* rdev);

// ---- output data (NULL only when out of memory) ----
bool vazodu_combios_sideport_present(vazodu_device* rdev);
vazodu_encoder_primary_dac* vazodu_combios_get_primary_dac_info(vazodu_encoder* encoder);
vazodu_encoder_tv_dac* vazodu_combios_get_tv_dac_info(vazodu_encoder* encoder);
// Also copies the panel's native mode into the encoder.
vazodu_encoder_lvds* vazodu_combios_get_lvds_info(vazodu_encoder* encoder);
bool vazodu_combios_get_ext_tmds_info(vazodu_encoder* encoder, vazodu_encoder_ext_tmds* tmds);
bool vazodu_combios_default_ext_tmds_info(vazodu_encoder* encoder, vazodu_encoder_ext_tmds* tmds);
// True when one of the BIOS's TMDS init tables ran.
bool vazodu_combios_run_ext_tmds_init(vazodu_encoder* encoder);
// The built-in set-up of the external TMDS chip.
void vazodu_ext_tmds_setup(vazodu_encoder* encoder);

// ---- power ----
// The legacy power states into rdev->pm (the default state, after a battery
// state on mobile chips whose BIOS has one), with the thermal chip.
void vazodu_combios_get_power_modes(vazodu_device* rdev);

// ---- BIOS scratch ----
void vazodu_combios_init_bios_scratch(drm_device* dev);
void vazodu_combios_output_lock(drm_encoder* encoder, bool lock);
void vazodu_combios_update_encoder_crtc_scratch(drm_encoder* encoder, int crtc_id);
void vazodu_combios_update_encoder_dpms_scratch(drm_encoder* encoder, bool on);
