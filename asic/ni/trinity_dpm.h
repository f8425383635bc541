// TRINITY's dynamic power management: the engine-clock levels live in the
// SMU's register space as 32-byte records at SMC 0x1f000 + 32 * level,
// written through the SMC pair, and the SMU starts, forces and releases
// them on messages (trinity_smu.h).
#pragma once

#include <cstdint>

#include "asic/evergreen/sumo_dpm.h"
#include "asic/r600/dpm.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"

struct vazodu_device;

namespace trinity_dpm {

inline constexpr uint32_t MAX_LEVELS = 5;        // levels with a record
inline constexpr uint32_t LEVEL_SLOTS = 8;       // levels with an enable byte
inline constexpr uint32_t SMC_LEVEL_RECORDS = 0x1F000;
inline constexpr uint32_t LEVEL_RECORD_BYTES = 32;
inline constexpr uint32_t SMC_SCLK_DPM_INTERVAL = 0x1F464;   // bits 7:0
inline constexpr uint32_t SMC_UVD_DPM_INTERVAL = 0x1F1A4;
inline constexpr uint32_t SMC_SVI_MODE = 0x1F428;
inline constexpr uint32_t SMC_TIMER_PERIOD = 0x1F468;
inline constexpr uint32_t SMC_DISPLAY_CAC = 0x1F908;
inline constexpr uint32_t SMC_CAC_WINDOW = 0x1F920;

}  // namespace trinity_dpm

// One engine-clock level.
struct trinity_pl {
    uint32_t sclk;             // 10 kHz
    uint8_t vddc_index;        // 2-bit voltage index
    uint8_t deep_sleep_divider_id;
    uint8_t sleep_divider_id;
    uint8_t nb_slow_allowed;
    uint8_t force_nb_state;
    uint8_t display_watermark;
    uint8_t vce_watermark;
};

// What a record of the level holds besides the level itself: its 7-bit VID
// and the activity threshold of its index.
struct trinity_level_extra {
    uint8_t vid7;
    uint8_t activity_threshold;
};

// A state's TRINITY part.
struct trinity_ps {
    uint32_t level_count;
    trinity_pl levels[trinity_dpm::MAX_LEVELS];
    uint32_t nb_state_flags;
    uint32_t bapm_state_flags;                 // bit 0: BAPM off for this state
    uint8_t nb_pstate_level0_low, nb_pstate_level0_high, nb_pstate_upper_low, nb_pstate_upper_high;
    uint32_t uvd_vclk_low_did, uvd_vclk_high_did, uvd_dclk_low_did, uvd_dclk_high_did;
};

// An entry of the IGP table's UVD clocks.
struct trinity_uvd_clock_entry {
    uint32_t vclk, dclk;    // 10 kHz
    uint8_t vclk_did, dclk_did;
};
inline constexpr uint32_t TRINITY_UVD_CLOCK_ENTRIES = 4;

// The UVD divider ids of a state running vclk/dclk: the low ones from the
// matching entry (entry 3 when none matches, with an error line), the high
// ones from entry 1 above entry 1, else entry 0.
void trinity_setup_uvd_dividers(const trinity_uvd_clock_entry (&table)[TRINITY_UVD_CLOCK_ENTRIES], uint32_t vclk,
                                uint32_t dclk, trinity_ps* ps);
// Display and VCE watermarks of the state's levels from their clocks.
void trinity_set_watermarks(trinity_ps* ps);
// BAPM off and north-bridge P-state choices of a state of this
// classification; `uma_channels` and `active_displays` pick a forced-high
// north bridge for the battery and video states.
void trinity_adjust_nb_and_bapm(trinity_ps* ps, uint32_t classification, bool nb_dpm_allowed, uint32_t uma_channels,
                                int active_displays);

// What the IGP table (revision 7) gives the power management.
struct trinity_sys_info {
    uint32_t bootup_uma_clk;          // 10 kHz
    uint32_t bootup_sclk;
    uint32_t min_sclk;
    uint32_t dentist_vco_freq;
    bool nb_dpm_enable;
    uint32_t nbp_memory_clock[4];
    uint32_t nbp_n_clock[4];
    uint16_t nbp_voltage_index[4];
    uint16_t bootup_nb_voltage_index;
    uint8_t htc_tmp_lmt, htc_hyst_lmt;
    sumo_sclk_voltage_mapping_table sclk_voltage_mapping_table;
    sumo_vid_mapping_table vid_mapping_table;
    uint32_t uma_channel_number;
    trinity_uvd_clock_entry uvd_clock_table_entries[TRINITY_UVD_CLOCK_ENTRIES];
};

// The family's power information, the device's DPM private record.
struct trinity_power_info {
    uint32_t activity_thresholds[trinity_dpm::MAX_LEVELS];
    uint32_t throttle_temperature;    // degrees C, the HTC limit
    uint8_t htc_hysteresis;           // degrees C
    trinity_pl boot_perf_level;
    uint8_t boot_vid7;                // the boot level's VID, from the IGP table's VID mapping
    bool enable_auto_thermal_throttling;
    trinity_sys_info sys_info;
    uint32_t min_sclk_did;
    bool enable_nbps_policy;
    bool enable_gfx_clock_gating;
    bool enable_gfx_power_gating;
    bool enable_sclk_ds;
    bool enable_bapm;
    bool uvd_dpm;
    bool enable_dpm;
    vazodu_ps current_rps;
    trinity_ps current_ps;
    vazodu_ps requested_rps;
    trinity_ps requested_ps;
};

// The device's DPM private record as TRINITY's (NULL before init).
trinity_power_info* trinity_get_pi(vazodu_device* rdev);
trinity_ps* trinity_get_ps(vazodu_ps* rps);

// The power table's states of TRINITY and the later integrated chips.
// A state's levels: up to five from the clock-info entries its indices
// name (an index outside the array, or an entry too short for a level,
// skips that level), both divider ids 5 with sclk deep sleep; the boot
// state runs `boot` alone. The count of levels (0: none to run).
uint32_t trinity_state_levels(const r600_counted_power_table& t, const byte_reader& clock_indices, uint32_t class_,
                              bool sclk_ds, const trinity_pl& boot,
                              trinity_pl (&levels)[trinity_dpm::MAX_LEVELS]);
// A state's record of the family's type PS (its `levels` and
// `level_count`) from its levels into rps->ps_priv; none for a state
// without levels to run. 0 or -ENOMEM.
template <typename PS>
int trinity_build_state(const r600_counted_power_table& t, const byte_reader& clock_indices, bool sclk_ds,
                        const trinity_pl& boot, vazodu_ps* rps)
{
    trinity_pl levels[trinity_dpm::MAX_LEVELS];
    const uint32_t n = trinity_state_levels(t, clock_indices, rps->class_, sclk_ds, boot, levels);
    if (!n)
        return 0;
    auto* ps = static_cast<PS*>(kzalloc(sizeof(PS)));
    if (!ps)
        return -ENOMEM;
    for (uint32_t i = 0; i < n; i++)
        ps->levels[i] = levels[i];
    ps->level_count = n;
    rps->ps_priv = ps;
    return 0;
}
// The states into the device's list through the family's `build`, then the
// VCE states' engine clocks from their clock-info entries (no memory
// clock). -EINVAL without the table, for a state the core's own reading
// found without clock modes, or as the counted walk refuses.
int trinity_parse_power_states(vazodu_device* rdev, r600_counted_state_builder build);

// The BAPM module option: -1 (default) BAPM only on the boards of one
// subsystem vendor, 0 off, other values on.
extern int vazodu_bapm;

// The dispatch slots of trinity_asic_ops.
int trinity_dpm_init(vazodu_device* rdev);
void trinity_dpm_setup_asic(vazodu_device* rdev);
int trinity_dpm_enable(vazodu_device* rdev);
int trinity_dpm_late_enable(vazodu_device* rdev);
void trinity_dpm_disable(vazodu_device* rdev);
int trinity_dpm_pre_set_power_state(vazodu_device* rdev);
int trinity_dpm_set_power_state(vazodu_device* rdev);
void trinity_dpm_post_set_power_state(vazodu_device* rdev);
void trinity_dpm_display_configuration_changed(vazodu_device* rdev);
void trinity_dpm_fini(vazodu_device* rdev);
uint32_t trinity_dpm_get_sclk(vazodu_device* rdev, bool low);
uint32_t trinity_dpm_get_mclk(vazodu_device* rdev, bool low);
void trinity_dpm_print_power_state(vazodu_device* rdev, vazodu_ps* rps);
void trinity_dpm_print_performance_level(vazodu_device* rdev, void* out);
int trinity_dpm_force_performance_level(vazodu_device* rdev, int level);
void trinity_dpm_enable_bapm(vazodu_device* rdev, bool enable);
uint32_t trinity_dpm_get_current_sclk(vazodu_device* rdev);
uint32_t trinity_dpm_get_current_mclk(vazodu_device* rdev);
// Millivolts of a 2-bit voltage index through the IGP table's VID mapping.
uint32_t trinity_voltage_from_index(vazodu_device* rdev, uint32_t index);

// Starts DPM on the boot level under the SMU lock: -EINVAL when it already
// runs, or the error of the message that starts it.
int trinity_dpm_enable_steps(vazodu_device* rdev, const trinity_power_info& pi);
// Stops DPM under the SMU lock; nothing when it does not run.
void trinity_dpm_disable_steps(vazodu_device* rdev);

// Gfx power gating on (with the fuse allowing it, the SMU's enable too) or
// off (flushed).
void trinity_gfx_power_gating(vazodu_device* rdev, bool on);
// Sets or clears the enable byte of level i (0..7) and nothing else.
void trinity_enable_level(vazodu_device* rdev, uint32_t i, bool enable);
// Writes the record of level i; an index above 4 has no record and writes
// nothing. Without the BIOS's dividers for the sclk both divider fields
// keep what they held.
void trinity_program_level(vazodu_device* rdev, const trinity_pl& level, uint32_t i, trinity_level_extra extra);

// Millivolts of a 7-bit VID in the SVI step the SMU reports (625 or 1250
// microvolts); 0 below the range.
uint32_t trinity_voltage_from_vid7(vazodu_device* rdev, uint32_t vid7);
// The clock of a divider id off the dentist VCO (both 10 kHz); ids with no
// divider give 10000.
uint32_t trinity_did_to_freq(uint32_t vco, uint32_t did);
// The timer periods of `value` microseconds-to-be in SMC timer units; 0
// when the SMU reports no timer period.
uint32_t trinity_program_interval(vazodu_device* rdev, uint32_t value);
// SMC 0x1f908 from the display clock and the active displays.
void trinity_program_display_cac(vazodu_device* rdev);
