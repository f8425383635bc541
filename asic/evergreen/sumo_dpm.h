// The power management of the integrated chips PALM, SUMO and SUMO2: their
// per-state engine-clock levels, the family record the device's DPM private
// pointer holds, the SMU services it calls, and the routines TRINITY and
// the later integrated chips share (sleep dividers, the BIOS's mapping
// tables, the VID conversion).
#pragma once

#include <cstdint>
#include <span>

#include "device/vazodu.h"
#include "host/lib/byte_reader.h"
#include "host/time.h"

inline constexpr uint32_t SUMO_MAX_HARDWARE_POWERLEVELS = 5;
inline constexpr uint32_t SUMO_MAX_NUMBER_VOLTAGES = 4;
inline constexpr uint32_t SUMO_MAX_DISPLAY_CLOCKS = 4;
inline constexpr uint32_t SUMO_M3ARB_PARAMS = 10;
inline constexpr uint32_t SUMO_BOOST_LEVEL = 7;
// The smallest engine clock (10 kHz) the sleep dividers may bring a level to.
inline constexpr uint32_t SUMO_MINIMUM_ENGINE_CLOCK = 800;

// One engine-clock performance level.
struct sumo_pl {
    uint32_t sclk;                  // 10 kHz
    uint32_t vddc_index;            // 2-bit voltage index
    uint32_t ds_divider_index;      // deep sleep
    uint32_t ss_divider_index;      // sleep
    uint32_t allow_gnb_slow;        // the north bridge may slow down (0 or 1)
    uint32_t sclk_dpm_tdp_limit;
};

enum : uint32_t {
    SUMO_POWERSTATE_FLAGS_FORCE_NB_PS1 = 1u << 0,
    SUMO_POWERSTATE_FLAGS_BOOST_STATE = 1u << 1,
};

// The family part of a vazodu_ps.
struct sumo_ps {
    sumo_pl levels[SUMO_MAX_HARDWARE_POWERLEVELS];
    uint32_t num_levels;
    uint32_t flags;
};

// The BIOS's engine-clock steps and the voltage index each needs.
struct sumo_sclk_voltage_mapping_table {
    uint32_t num_max_dpm_entries;
    struct entry {
        uint32_t sclk_frequency;
        uint16_t vid_2bit;
    } entries[SUMO_MAX_HARDWARE_POWERLEVELS];
};

// The 2-bit voltage indices the driver uses and the 7-bit VIDs behind them.
struct sumo_vid_mapping_table {
    uint32_t num_entries;
    struct entry {
        uint16_t vid_2bit;
        uint16_t vid_7bit;
    } entries[SUMO_MAX_NUMBER_VOLTAGES];
};

// One available-engine-clock entry of the BIOS's integrated system table.
struct sumo_bios_sclk_entry {
    uint32_t sclk;
    uint16_t voltage_index;   // 2-bit
    uint16_t vid;             // 7-bit
};

struct sumo_sys_info {
    uint32_t bootup_sclk;
    uint32_t min_sclk;
    uint32_t bootup_uma_clk;
    uint16_t bootup_nb_voltage_index;
    uint8_t htc_tmp_lmt;
    uint8_t htc_hyst_lmt;
    sumo_sclk_voltage_mapping_table sclk_voltage_mapping_table;
    uint32_t num_display_clocks;
    uint32_t display_clocks[SUMO_MAX_DISPLAY_CLOCKS];
    sumo_vid_mapping_table vid_mapping_table;
    uint32_t csr_m3_arb_cntl_default[SUMO_M3ARB_PARAMS];
    uint32_t csr_m3_arb_cntl_uvd[SUMO_M3ARB_PARAMS];
    uint32_t csr_m3_arb_cntl_fs3d[SUMO_M3ARB_PARAMS];
    uint32_t sclk_dpm_boost_margin;
    uint32_t sclk_dpm_throttle_margin;
    uint32_t sclk_dpm_tdp_limit_pg;
    uint32_t gnb_tdp_limit;
    uint32_t sclk_dpm_tdp_limit_boost;
    uint32_t boost_sclk;
    uint32_t boost_vid_2bit;
    bool enable_boost;
};

struct sumo_power_info {
    uint32_t asi;                   // sample interval of the lower levels
    uint32_t pasi;                  // and of the top level
    uint32_t bsp, bsu, pbsp, pbsu;
    uint32_t dsp, psp;              // bsp | bsu << 16, pbsp | pbsu << 16
    uint32_t thermal_auto_throttling;
    uint32_t fw_version;
    sumo_sys_info sys_info;
    sumo_pl acpi_pl;
    sumo_pl boot_pl;
    sumo_pl boost_pl;
    bool disable_gfx_power_gating_in_uvd;
    bool driver_nbps_policy_disable;
    bool enable_alt_vddnb;
    bool enable_dynamic_m3_arbiter;
    bool enable_gfx_clock_gating;
    bool enable_gfx_power_gating;
    bool enable_mg_clock_gating;
    bool enable_sclk_ds;
    bool enable_auto_thermal_throttling;
    bool enable_dynamic_patch_ps;
    bool enable_dpm;
    bool enable_boost;
    vazodu_ps current_rps;
    sumo_ps current_ps;
    vazodu_ps requested_rps;
    sumo_ps requested_ps;
};

// The device's DPM private record as SUMO's.
sumo_power_info* sumo_get_pi(vazodu_device* rdev);

// Polls once a microsecond until the condition holds or the device's
// time-out runs out; these chips' polls fall through on a time-out.
template <typename Condition>
void sumo_poll(vazodu_device* rdev, Condition holds)
{
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (holds())
            return;
        delay_us(1);
    }
}

// Shared with TRINITY and the later integrated chips.
uint32_t sumo_get_sleep_divider_from_id(uint32_t id);
uint32_t sumo_sleep_divider_id_for_clock(vazodu_device* rdev, uint32_t sclk, uint32_t min_sclk_in_sr);
// The divider rule itself, with sclk deep sleep on: the largest id (up to
// 5) that keeps sclk >> id at or above the larger of the minimum and 800.
uint32_t sumo_sleep_divider_id(uint32_t sclk, uint32_t min_sclk_in_sr);
void sumo_take_smu_control(vazodu_device* rdev, bool enable);
void sumo_construct_sclk_voltage_mapping_table(vazodu_device* rdev, sumo_sclk_voltage_mapping_table* table,
                                               std::span<const sumo_bios_sclk_entry> entries);
void sumo_construct_vid_mapping_table(vazodu_device* rdev, sumo_vid_mapping_table* table,
                                      std::span<const sumo_bios_sclk_entry> entries);
uint32_t sumo_vid2_to_vid7(vazodu_device* rdev, const sumo_vid_mapping_table* table, uint32_t vid_2bit);
// The IGP tables from TRINITY on: the five available-engine-clock entries
// at `at` (8 bytes each) into both mapping tables; the HTC temperature
// limit and hysteresis bytes at `at` and `at` + 1 (0 gives 203 and 5), a
// hysteresis not below the limit reported with its line.
void sumo_read_igp_sclk_entries(const byte_reader& t, uint64_t at, sumo_sclk_voltage_mapping_table* sclks,
                                sumo_vid_mapping_table* vids);
void sumo_read_htc_limits(const byte_reader& t, uint64_t at, uint8_t* limit, uint8_t* hysteresis);
// A level's sleep and deep-sleep divider ids by the divider rule.
void sumo_apply_sleep_dividers(vazodu_device* rdev, sumo_pl* pl, uint32_t min_sclk_in_sr);

// The SMU: its mailbox and the services the power management calls.
enum : uint32_t {
    SUMO_SMU_START_POWER_GATING = 1,
    SUMO_SMU_PROGRAM_BOOST_TIMER = 20,
    SUMO_SMU_NB_VOLTAGE_NOTICE = 27,
};
inline constexpr uint32_t SUMO_ALT_NB_VOLTAGE_FIRST_FIRMWARE = 0x00010C00;
void sumo_smu_send_message(vazodu_device* rdev, uint32_t id);
void sumo_smu_start_power_gating(vazodu_device* rdev);
void sumo_smu_notify_nb_voltage(vazodu_device* rdev, bool power_saving, bool force_nb_ps1);
void sumo_smu_program_boost_timer(vazodu_device* rdev);
void sumo_smu_set_level_tdp_limit(vazodu_device* rdev, uint32_t index, uint32_t limit);
void sumo_smu_set_boost(vazodu_device* rdev, bool enable);
uint32_t sumo_smu_read_fw_version(vazodu_device* rdev);

// The engine-clock DPM hardware.
void sumo_enable_level(vazodu_device* rdev, uint32_t index, bool enable);
void sumo_program_level(vazodu_device* rdev, const sumo_pl* pl, uint32_t index);
uint32_t sumo_level_count(const sumo_ps* ps);
bool sumo_dpm_enabled(vazodu_device* rdev);
void sumo_dpm_setup_asic(vazodu_device* rdev);
int sumo_dpm_enable(vazodu_device* rdev);
void sumo_dpm_disable(vazodu_device* rdev);
int sumo_dpm_set_power_state(vazodu_device* rdev);
void sumo_dpm_post_set_power_state(vazodu_device* rdev);
int sumo_dpm_force_performance_level(vazodu_device* rdev, int level);
uint32_t sumo_dpm_get_current_sclk(vazodu_device* rdev);
int sumo_dpm_late_enable(vazodu_device* rdev);
// Clock and power gating off (PALM keeps its power gating), as disable does
// first; then the thermal interrupt the late enable took.
void sumo_gating_off(vazodu_device* rdev);
void sumo_release_thermal_interrupt(vazodu_device* rdev);
// Whether the late enable takes the thermal interrupt: installed, with an
// internal sensor. Taking it, once the family's comparator holds 120 and 90
// degrees: the device's thermal range and the interrupt on.
bool sumo_thermal_interrupt_in_use(vazodu_device* rdev);
void sumo_take_thermal_interrupt(vazodu_device* rdev);
int sumo_dpm_pre_set_power_state(vazodu_device* rdev);
// The index of the running level (SUMO_BOOST_LEVEL for the boost level).
uint32_t sumo_current_level_index(vazodu_device* rdev);

// The records from the BIOS (integrated system information at revision 6,
// the power table's states) and the slots that only read or print them.
// A failed init leaves no record: setup does nothing and enable refuses.
int sumo_dpm_init(vazodu_device* rdev);
void sumo_dpm_fini(vazodu_device* rdev);
void sumo_dpm_display_configuration_changed(vazodu_device* rdev);
uint32_t sumo_dpm_get_sclk(vazodu_device* rdev, bool low);
uint32_t sumo_dpm_get_mclk(vazodu_device* rdev, bool low);
uint32_t sumo_dpm_get_current_mclk(vazodu_device* rdev);
void sumo_dpm_print_power_state(vazodu_device* rdev, vazodu_ps* rps);
void sumo_dpm_print_performance_level(vazodu_device* rdev, void* out);
