// The power management of the integrated Sea Islands chips KAVERI, KABINI
// and MULLINS (KV): the family record the device's DPM private pointer
// holds, the per-state levels, the host copies of the SMC DPM table's level
// records, the BIOS readers that fill them, the voltage conversions and
// the queries that only read the record.
//
// The firmware runs DPM from a table in its SRAM whose multi-byte fields
// are big-endian; the host copies below keep those bytes as the firmware
// reads them, so a copy reaches SRAM byte for byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "asic/cik/smc_regs.h"
#include "asic/evergreen/sumo_dpm.h"
#include "asic/ni/trinity_dpm.h"
#include "device/vazodu.h"

namespace kv_dpm {

inline constexpr uint32_t MAX_STATE_LEVELS = 5;   // levels of one power state
inline constexpr uint32_t MAX_LEVELS = 8;         // levels of each SMC DPM table part
inline constexpr uint32_t NB_PSTATES = 4;
inline constexpr uint32_t SRAM_LIMIT = cik_smc::SRAM_END;
inline constexpr uint32_t DEFAULT_ACTIVITY_THRESHOLD = 30;

// An 8-bit voltage index v stands for 6200 - 25 v (in the firmware's
// quarter-millivolt steps); an index past the scale gives 0.
inline constexpr uint32_t VOLTAGE_BASE = 6200;
inline constexpr uint32_t VOLTAGE_STEP = 25;
inline constexpr uint16_t voltage_of_index(uint32_t v)
{
    return v <= VOLTAGE_BASE / VOLTAGE_STEP ? uint16_t(VOLTAGE_BASE - v * VOLTAGE_STEP) : 0;
}

}  // namespace kv_dpm

// A multi-byte field of an SMC table in the firmware's (big-endian) byte
// order, as the host copy of the table holds it.
template <typename T>
class kv_smc_be {
public:
    T get() const
    {
        T v = 0;
        for (uint8_t b : bytes_)
            v = T(v << 8 | b);
        return v;
    }
    void set(T v)
    {
        for (size_t i = sizeof(T); i-- > 0; v = T(v >> 8))
            bytes_[i] = uint8_t(v);
    }

private:
    uint8_t bytes_[sizeof(T)]{};
};

// One engine-clock level of the SMC DPM table.
struct kv_smc_graphics_level {
    kv_smc_be<uint32_t> min_vddnb;          // voltage from its 8-bit index
    kv_smc_be<uint32_t> sclk;               // 10 kHz
    uint8_t reserved8[2];
    kv_smc_be<uint16_t> activity_level;
    uint8_t reserved12;
    uint8_t gnb_slow;                       // the north bridge may slow down
    uint8_t force_nbp_state;                // force north-bridge state 1
    uint8_t sclk_did;                       // post divider
    uint8_t display_watermark;
    uint8_t enabled_for_activity;
    uint8_t enabled_for_throttle;
    uint8_t up_hyst;
    uint8_t reserved20;
    uint8_t down_hyst;
    uint8_t deep_sleep_div_id;
    uint8_t clk_bypass_cntl;
    uint8_t reserved24[4];
};
static_assert(sizeof(kv_smc_graphics_level) == 28);
static_assert(offsetof(kv_smc_graphics_level, activity_level) == 10);
static_assert(offsetof(kv_smc_graphics_level, gnb_slow) == 13);
static_assert(offsetof(kv_smc_graphics_level, sclk_did) == 15);
static_assert(offsetof(kv_smc_graphics_level, down_hyst) == 21);
static_assert(offsetof(kv_smc_graphics_level, clk_bypass_cntl) == 23);

// One UVD level.
struct kv_smc_uvd_level {
    kv_smc_be<uint32_t> vclk;
    kv_smc_be<uint32_t> dclk;
    kv_smc_be<uint16_t> min_voltage;
    uint8_t vclk_divider;
    uint8_t dclk_divider;
    uint8_t vclk_bypass_cntl;
    uint8_t dclk_bypass_cntl;
    uint8_t reserved14[2];
};
static_assert(sizeof(kv_smc_uvd_level) == 16);
static_assert(offsetof(kv_smc_uvd_level, min_voltage) == 8);
static_assert(offsetof(kv_smc_uvd_level, dclk_bypass_cntl) == 13);

// One level of the VCE, SAMU or ACP clock.
struct kv_smc_ext_level {
    kv_smc_be<uint32_t> frequency;
    kv_smc_be<uint16_t> min_voltage;
    uint8_t divider;
    uint8_t clk_bypass_cntl;
    uint8_t reserved8[4];
};
static_assert(sizeof(kv_smc_ext_level) == 12);
static_assert(offsetof(kv_smc_ext_level, clk_bypass_cntl) == 7);

// A level of a KV power state: TRINITY's level (sclk, 8-bit voltage index,
// deep-sleep and sleep divider ids, north-bridge and watermark bytes).
using kv_pl = trinity_pl;

// The family part of a vazodu_ps.
struct kv_ps {
    kv_pl levels[kv_dpm::MAX_STATE_LEVELS];
    uint32_t level_count;
    bool dfs_bypass_needed;
    uint8_t nb_pstate_level0_low, nb_pstate_level0_high;
    uint8_t nb_pstate_upper_low, nb_pstate_upper_high;
};

// What the IGP table (revision 8) gives the power management.
struct kv_igp_info {
    uint32_t bootup_uma_clk;        // 10 kHz
    uint32_t bootup_sclk;
    uint32_t dentist_vco_freq;      // not in this revision's reading
    bool nb_dpm_allowed;
    uint32_t nbp_memory_clock[kv_dpm::NB_PSTATES];
    uint32_t nbp_n_clock[kv_dpm::NB_PSTATES];
    uint16_t bootup_nb_voltage_index;
    uint8_t htc_limit;              // degrees C
    uint8_t htc_hysteresis;
    sumo_sclk_voltage_mapping_table sclk_voltage_mapping_table;
    sumo_vid_mapping_table vid_mapping_table;
    uint32_t uma_channels;
};

struct kv_power_info {
    uint32_t activity_thresholds[kv_dpm::MAX_STATE_LEVELS];
    uint32_t voltage_down_hysteresis;
    kv_igp_info igp_info;
    kv_pl boot_perf_level;
    uint8_t nb_pstate_policy;
    bool disable_nb_pstate3_on_battery;
    bool video_active;              // a video block runs
    bool on_battery;
    // The graphics level range of the requested state.
    uint32_t lowest_valid_level;
    uint32_t highest_valid_level;
    uint16_t voltage_ceiling;       // nothing sets one
    bool smc_cac_on;
    bool bapm_switch;
    // The SMC's SRAM: its end and where the firmware keeps its tables.
    uint32_t sram_limit;
    uint32_t dpm_table_address;
    uint32_t soft_regs_address;
    // The host copy of the SMC DPM table's parts.
    uint8_t graphics_level_count;
    uint8_t uvd_level_count;
    uint8_t vce_level_count;
    uint8_t acp_level_count;
    uint8_t samu_level_count;
    uint16_t fps_high_threshold;
    kv_smc_graphics_level graphics_levels[kv_dpm::MAX_LEVELS];
    kv_smc_graphics_level acpi_level;
    kv_smc_uvd_level uvd_levels[kv_dpm::MAX_LEVELS];
    kv_smc_ext_level vce_levels[kv_dpm::MAX_LEVELS];
    kv_smc_ext_level acp_levels[kv_dpm::MAX_LEVELS];
    kv_smc_ext_level samu_levels[kv_dpm::MAX_LEVELS];
    uint8_t uvd_boot_level;
    uint8_t vce_boot_level;
    uint8_t acp_boot_level;
    uint8_t samu_boot_level;
    uint8_t uvd_interval;
    uint8_t vce_interval;
    uint8_t acp_interval;
    uint8_t samu_interval;
    uint8_t graphics_boot_level;
    uint8_t graphics_interval;
    uint8_t thermal_throttle_enable;
    uint8_t voltage_change_enable;
    uint8_t clock_slow_enable;
    uint8_t clock_slow_divider;
    uint16_t fps_low_threshold;
    uint32_t low_sclk_threshold;
    bool uvd_power_gated;
    bool vce_power_gated;
    bool acp_power_gated;
    bool samu_power_gated;
    bool nb_dpm_running;
    // The switches init sets.
    bool enable_didt;
    bool enable_dpm;
    bool enable_auto_thermal_throttling;
    bool enable_nb_dpm;
    bool enable_cac;
    bool enable_power_containment;
    bool enable_sq_ramping;
    bool enable_db_ramping;
    bool enable_td_ramping;
    bool enable_tcp_ramping;
    bool enable_sclk_throttle_low_notification;
    bool enable_fps;
    bool enable_uvd_dpm;
    bool enable_uvd_power_gating;
    bool enable_vce_power_gating;
    bool enable_samu_power_gating;
    bool enable_acp_power_gating;
    bool enable_stable_pstate;
    bool enable_dfs_bypass;
    bool enable_sclk_deep_sleep;
    vazodu_ps current_state_copy;
    kv_ps current_private_copy;
    vazodu_ps requested_state_copy;
    kv_ps requested_private_copy;
};

// The device's DPM private record as KV's (NULL before init and after a
// failed one).
kv_power_info* kv_get_pi(vazodu_device* rdev);
kv_ps* kv_get_ps(vazodu_ps* rps);

// ---- voltages ----

// The 7-bit VID of a 2-bit voltage index: with the engine-clock dependency
// table, the voltage of its entry at the index (the last entry's past the
// end); else the IGP table's VID mapping.
uint32_t kv_vid2_to_vid7(vazodu_device* rdev, uint32_t vid_2bit);
// The 2-bit index of a 7-bit VID: the first dependency entry with that
// voltage (the last when none), else the first VID-mapping entry with it
// (the last entry's index when none; 0 for an empty mapping).
uint32_t kv_vid7_to_vid2(vazodu_device* rdev, uint32_t vid_7bit);

// ---- the clock steps the firmware's level tables are built from ----

// The graphics levels' engine clocks: one per engine-clock dependency
// entry when that table has any, else one per IGP mapping-table entry; at
// most eight.
uint32_t kv_sclk_step_count(vazodu_device* rdev);
uint32_t kv_sclk_step(vazodu_device* rdev, uint32_t i);
// Levels of a video or audio clock table of `entries` entries.
inline uint32_t kv_level_count(uint32_t entries)
{
    return std::min(entries, kv_dpm::MAX_LEVELS);
}
// The DFS bypass code of a clock (10 kHz): 0 without the DFS bypass switch.
uint8_t kv_graphics_bypass_code(vazodu_device* rdev, uint32_t sclk);
uint8_t kv_video_bypass_code(vazodu_device* rdev, uint32_t clock);

// ---- dispatch slots that only read or print the record ----

// Reads the IGP table (revision 8) and the power table into a new record.
// A failed init frees what it took and leaves no record, so that enable
// refuses.
int kv_dpm_init(vazodu_device* rdev);
void kv_dpm_fini(vazodu_device* rdev);
void kv_dpm_setup_asic(vazodu_device* rdev);
void kv_dpm_display_configuration_changed(vazodu_device* rdev);
void kv_dpm_print_power_state(vazodu_device* rdev, vazodu_ps* rps);
void kv_dpm_print_performance_level(vazodu_device* rdev, void* out);
uint32_t kv_dpm_get_sclk(vazodu_device* rdev, bool low);
uint32_t kv_dpm_get_mclk(vazodu_device* rdev, bool low);
uint32_t kv_dpm_get_current_sclk(vazodu_device* rdev);
uint32_t kv_dpm_get_current_mclk(vazodu_device* rdev);

// ---- enable, disable, tables and block gating (kv_dpm_enable.cpp) ----

// The firmware header, the graphics, UVD, VCE, SAMU and ACP level tables
// copied into the SMC, DPM, ULV and CAC on: 0, or the first failing step's
// error with its line (nothing undone); -22 without a record.
int kv_dpm_enable(vazodu_device* rdev);
// The thermal comparator armed, then ACP, SAMU, VCE and UVD gated.
int kv_dpm_late_enable(vazodu_device* rdev);
// BAPM off, the blocks ungated, CAC, ULV and DPM off; errors ignored.
void kv_dpm_disable(vazodu_device* rdev);
// The eight graphics levels of the host copy to the DPM table and their
// count: 0 or the copy's error.
int kv_upload_dpm_settings(vazodu_device* rdev);
// Each block keeps a gated flag and does nothing when asked for the state
// it already has.
void kv_dpm_powergate_uvd(vazodu_device* rdev, bool gate);
void kv_gate_vce(vazodu_device* rdev, bool gate);
void kv_gate_samu(vazodu_device* rdev, bool gate);
void kv_gate_acp(vazodu_device* rdev, bool gate);
void kv_dpm_enable_bapm(vazodu_device* rdev, bool enable);

// ---- switching (kv_dpm_switch.cpp) ----

// A copy of `rps` whose private part points at `ps_copy` (a state without
// one gets an empty part).
void kv_copy_state(vazodu_ps* rps_copy, kv_ps* ps_copy, const vazodu_ps* rps);
int kv_dpm_pre_set_power_state(vazodu_device* rdev);
int kv_dpm_set_power_state(vazodu_device* rdev);
void kv_dpm_post_set_power_state(vazodu_device* rdev);
// 0 auto, 1 low, 2 high: 0 with the level recorded, or the mask query's or
// message's error (the level kept).
int kv_dpm_force_performance_level(vazodu_device* rdev, int level);
// North-bridge DPM on or off (message 320/321) with the north-bridge DPM
// switch, when it is not so already: 0, or the message's error (the
// running flag kept).
int kv_switch_nb_dpm(vazodu_device* rdev, bool enable);
