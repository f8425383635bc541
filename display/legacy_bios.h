// What the legacy BIOS (families 0 to 17) gives the display and power code
// besides the encoders' records (display/legacy_encoders.h): its tables and
// posting, the i2c records of the legacy DDC lines, the connector check of
// DVI links, the power states and the BIOS scratch set-up. The readers live
// in display/combios/.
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
// The multimedia i2c engine's own bus (the thermal chip and the external
// TMDS transmitter may sit on it).
vazodu_i2c_bus_record vazodu_combios_mm_i2c_record();
// The MONID pad bits from the i2c table; invalid without an entry.
vazodu_i2c_bus_record vazodu_combios_monid_i2c_record(vazodu_device* rdev);

// The chip has a sideport memory (integrated chips).
bool vazodu_combios_sideport_present(vazodu_device* rdev);

// ---- BIOS scratch ----
void vazodu_combios_init_bios_scratch(drm_device* dev);
// What the legacy encoders call (declared with their records in
// display/legacy_encoders.h too).
void vazodu_combios_output_lock(drm_encoder* encoder, bool lock);
void vazodu_combios_update_encoder_crtc_scratch(drm_encoder* encoder, int crtc_id);
void vazodu_combios_update_encoder_dpms_scratch(vazodu_encoder* encoder, bool on);
