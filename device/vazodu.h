// The GPU device record: one per driver, allocated zeroed at load and never
// freed. Everything per-GPU lives in it or hangs from it; the records of the
// memory, ring, fence and interrupt code are embedded by value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/asic.h"
#include "device/bo.h"
#include "device/fence.h"
#include "device/gart.h"
#include "device/irq.h"
#include "device/ring.h"
#include "device/rlc.h"
#include "device/sa.h"
#include "device/ttm.h"
#include "device/uvd.h"
#include "device/vazodu_driver_init.h"
#include "device/vce.h"
#include "device/vm.h"
#include "host/workqueue.h"
#include "platform/core.h"

struct drm_crtc;
struct drm_device;
struct drm_file;
struct pci_device;
struct atom_interp_context;
struct atom_card_callbacks;
struct drm_property;
struct vazodu_crtc;
struct vazodu_afmt_block;
struct vazodu_fbdev;
struct vazodu_i2c_channel;
struct firmware_blob;

// Chip families, 0 to 61.
enum vazodu_family : uint32_t {
    CHIP_R100 = 0, CHIP_RV100, CHIP_RS100, CHIP_RV200, CHIP_RS200, CHIP_R200, CHIP_RV250, CHIP_RS300,
    CHIP_RV280, CHIP_R300, CHIP_R350, CHIP_RV350, CHIP_RV380, CHIP_R420, CHIP_R423, CHIP_RV410,
    CHIP_RS400, CHIP_RS480, CHIP_RS600, CHIP_RS690, CHIP_RS740, CHIP_RV515, CHIP_R520, CHIP_RV530,
    CHIP_RV560, CHIP_RV570, CHIP_R580, CHIP_R600, CHIP_RV610, CHIP_RV630, CHIP_RV670, CHIP_RV620,
    CHIP_RV635, CHIP_RS780, CHIP_RS880, CHIP_RV770, CHIP_RV730, CHIP_RV710, CHIP_RV740, CHIP_CEDAR,
    CHIP_REDWOOD, CHIP_JUNIPER, CHIP_CYPRESS, CHIP_HEMLOCK, CHIP_PALM, CHIP_SUMO, CHIP_SUMO2, CHIP_BARTS,
    CHIP_TURKS, CHIP_CAICOS, CHIP_CAYMAN, CHIP_ARUBA, CHIP_TAHITI, CHIP_PITCAIRN, CHIP_VERDE, CHIP_OLAND,
    CHIP_HAINAN, CHIP_BONAIRE, CHIP_KAVERI, CHIP_KABINI, CHIP_HAWAII, CHIP_MULLINS,
    CHIP_LAST,
};
static_assert(CHIP_MULLINS == 61);

// The device flags: the id table's family and bits, then the bus.
enum : uint32_t {
    VAZODU_FAMILY_MASK = 0xFFFF,
    VAZODU_IS_MOBILITY = 0x10000,
    VAZODU_IS_IGP = 0x20000,
    VAZODU_SINGLE_CRTC = 0x40000,
    VAZODU_IS_AGP = 0x80000,
    VAZODU_IS_PCIE = 0x200000,
    VAZODU_NEW_MEMMAP = 0x400000,    // carried from the id table
    VAZODU_IS_PCI = 0x800000,
    VAZODU_IS_IGPGART = 0x1000000,   // carried from the id table
    VAZODU_IS_PX = 0x2000000,
};

// PLL errata bits, set by the family's start-up, honoured by r100_pll_rreg/wreg.
enum : uint32_t {
    CHIP_ERRATA_R300_CG = 0x1,
    CHIP_ERRATA_PLL_DUMMYREADS = 0x2,
    CHIP_ERRATA_PLL_DELAY = 0x4,
};

// Quirk bits of the hybrid-graphics list.
enum : uint32_t {
    VAZODU_PX_QUIRK_DISABLE_PX = 0x1,
    VAZODU_PX_QUIRK_LONG_WAKEUP = 0x2,
};

inline constexpr uint32_t VAZODU_MAX_BIOS_SIZE = 256 * 1024;
inline constexpr uint32_t VAZODU_MAX_DOORBELLS = 1024;
inline constexpr uint32_t VAZODU_MAX_I2C_BUS = 16;
inline constexpr uint32_t VAZODU_NUM_SCRATCH_REGS = 32;
inline constexpr uint32_t VAZODU_USEC_TIMEOUT = 100000;

// One PLL's limits; the reference clock comes first (10 kHz units).
struct vazodu_pll {
    uint32_t reference_freq;
    uint32_t reference_div;
    uint32_t post_div;
    uint32_t pll_in_min;
    uint32_t pll_in_max;
    uint32_t pll_out_min;
    uint32_t pll_out_max;
    uint32_t lcd_pll_out_min;
    uint32_t lcd_pll_out_max;
    uint32_t best_vco;
    uint32_t min_ref_div;
    uint32_t max_ref_div;
    uint32_t min_post_div;
    uint32_t max_post_div;
    uint32_t min_feedback_div;
    uint32_t max_feedback_div;
    uint32_t min_frac_feedback_div;
    uint32_t max_frac_feedback_div;
    uint32_t flags;
    uint32_t id;
};

struct vazodu_clock {
    vazodu_pll p1pll;
    vazodu_pll p2pll;
    vazodu_pll dcpll;
    vazodu_pll spll;
    vazodu_pll mpll;
    uint32_t default_mclk;   // 10 kHz units
    uint32_t default_sclk;
    uint32_t default_dispclk;
    uint32_t current_dispclk;
    uint32_t dp_extclk;
    uint32_t max_pixel_clock;
    uint32_t vco_freq;
};

// Where VRAM and the GTT sit in the GPU's address space.
struct vazodu_mc {
    uint32_t aper_size;          // CPU-visible VRAM aperture (BAR 0)
    uint32_t aper_base;
    uint32_t agp_base;
    uint64_t mc_vram_size;       // VRAM as the memory controller sees it
    uint64_t visible_vram_size;
    uint64_t gtt_size;
    uint64_t gtt_start;
    uint64_t gtt_end;
    uint64_t vram_start;
    uint64_t vram_end;
    uint32_t vram_width;
    uint64_t real_vram_size;     // usable VRAM
    bool vram_is_ddr;
    bool igp_sideport_enabled;
    uint64_t gtt_base_align;     // a mask
    uint64_t mc_mask;            // the highest GPU address
};

struct vazodu_scratch {
    uint32_t num_reg;
    uint32_t reg_base;
    bool free[VAZODU_NUM_SCRATCH_REGS];
    uint32_t reg[VAZODU_NUM_SCRATCH_REGS];
};

struct vazodu_doorbell {
    uint32_t base;               // bus address of the aperture
    uint32_t size;
    void* ptr;                   // mapping of num_doorbells words
    uint32_t num_doorbells;
    uint32_t used[VAZODU_MAX_DOORBELLS / 32];
};

// The 4 KiB page through which the GPU reports ring positions and fences.
struct vazodu_wb {
    vazodu_bo* wb_obj;
    volatile uint32_t* wb;       // CPU view
    uint64_t gpu_addr;
    bool enabled;
    bool use_event;
};

// Byte offsets inside the writeback page.
enum : uint32_t {
    VAZODU_WB_RING_NEXT_RPTR_OFFSET = 256,   // + 4 x ring
    VAZODU_WB_SCRATCH_OFFSET = 0,
};

// The interrupt ring of R600 and later: 16-byte entries the GPU appends and
// the interrupt routine drains.
struct vazodu_ih {
    vazodu_bo* ring_obj;
    volatile uint32_t* ring;     // CPU view
    uint32_t rptr;               // bytes
    uint32_t ring_size;          // bytes
    uint64_t gpu_addr;
    uint32_t ptr_mask;
    volatile uint32_t lock;      // one drainer at a time
    bool enabled;
};

// The page every unbound GART entry points at.
struct vazodu_dummy_page {
    uint32_t page;               // physical address from AllocPage, 0 when none
    uint32_t addr;               // bus address
    uint64_t entry;              // its GART entry value
};

struct vazodu_audio_ops;
struct vazodu_audio_basic_ops;

// One audio endpoint (pin) of the display's audio controller.
struct vazodu_audio_pin {
    int channels;                   // -1: unknown
    int rate;
    int bits_per_sample;
    uint8_t status_bits;
    uint8_t category_code;
    uint32_t offset;                // its registers
    bool connected;
    uint32_t id;
};

inline constexpr uint32_t VAZODU_MAX_AUDIO_PINS = 7;

// The display audio of the device; the tables come from the display
// generation (display/audio.h).
struct vazodu_audio_state {
    bool enabled;
    int num_pins;
    vazodu_audio_pin pin[VAZODU_MAX_AUDIO_PINS];
    const vazodu_audio_ops* hdmi_funcs;
    const vazodu_audio_ops* dp_funcs;
    const vazodu_audio_basic_ops* funcs;
};

// The display side of the device; the display code (display/vazodu_mode.h)
// owns the records these point at.
struct vazodu_display_info {
    atom_interp_context* atom_context;
    atom_card_callbacks* atom_card_info;
    bool mode_config_initialized;   // the CRTCs and outputs exist
    uint16_t firmware_flags;        // the BIOS's capability flags (spread spectrum allowed)
    uint8_t* bios_hardcoded_edid;   // the panel's EDID from the BIOS (kmalloc'd), NULL when none
    uint32_t bios_hardcoded_edid_size;
    int connector_table;            // the legacy BIOS's board layout (0: none)
    vazodu_crtc* crtcs[VAZODU_MAX_CRTCS];
    vazodu_afmt_block* afmt[VAZODU_MAX_AFMT_BLOCKS];
    uint32_t dig_in_use;            // DIG blocks taken by encoders, a bit each
    vazodu_audio_state audio;
    // The driver's connector properties, NULL when their creation failed.
    drm_property* coherent_mode_property;
    drm_property* tmds_pll_property;
    drm_property* load_detect_property;
    drm_property* tv_std_property;
    drm_property* underscan_property;
    drm_property* underscan_hborder_property;
    drm_property* underscan_vborder_property;
    drm_property* audio_property;
    drm_property* dither_property;
    drm_property* output_csc_property;
    vazodu_fbdev* rfbdev;           // the console framebuffer, NULL when there is none
};

// A voltage each clock needs, from the BIOS's power tables (clocks in
// 10 kHz, voltages in mV); an absent table has no entries.
struct vazodu_clock_voltage_dependency_entry {
    uint32_t clk;
    uint16_t v;
};
struct vazodu_clock_voltage_dependency_table {
    uint32_t count;
    vazodu_clock_voltage_dependency_entry* entries;
};

struct vazodu_uvd_clock_voltage_dependency_entry {
    uint32_t vclk;
    uint32_t dclk;
    uint16_t v;
};
struct vazodu_uvd_clock_voltage_dependency_table {
    uint8_t count;
    vazodu_uvd_clock_voltage_dependency_entry* entries;
};
struct vazodu_vce_clock_voltage_dependency_entry {
    uint32_t ecclk;
    uint32_t evclk;
    uint16_t v;
};
struct vazodu_vce_clock_voltage_dependency_table {
    uint8_t count;
    vazodu_vce_clock_voltage_dependency_entry* entries;
};
struct vazodu_clock_and_voltage_limits {
    uint32_t sclk;
    uint32_t mclk;
    uint16_t vddc;
    uint16_t vddci;
};
// A CAC leakage entry: the VDDC and its leakage, or, on boards with EVV
// voltages, three VDDC values.
struct vazodu_cac_leakage_entry {
    union {
        struct {
            uint16_t vddc;
            uint32_t leakage;
        };
        struct {
            uint16_t vddc1;
            uint16_t vddc2;
            uint16_t vddc3;
        };
    };
};
static_assert(sizeof(vazodu_cac_leakage_entry) == 8);
struct vazodu_cac_leakage_table {
    uint32_t count;
    vazodu_cac_leakage_entry* entries;
};
struct vazodu_phase_shedding_limits_entry {
    uint16_t voltage;
    uint32_t sclk;
    uint32_t mclk;
};
struct vazodu_phase_shedding_limits_table {
    uint32_t count;
    vazodu_phase_shedding_limits_entry* entries;
};
struct vazodu_ppm_table {
    uint8_t ppm_design;
    uint16_t cpu_core_number;
    uint32_t platform_tdp;
    uint32_t small_ac_platform_tdp;
    uint32_t platform_tdc;
    uint32_t small_ac_platform_tdc;
    uint32_t apu_tdp;
    uint32_t dgpu_tdp;
    uint32_t dgpu_ulv_power;
    uint32_t tj_max;
};
struct vazodu_cac_tdp_table {
    uint16_t tdp;
    uint16_t configurable_tdp;
    uint16_t tdc;
    uint16_t battery_power_limit;
    uint16_t small_power_limit;
    uint16_t low_cac_leakage;
    uint16_t high_cac_leakage;
    uint16_t maximum_power_delivery_limit;
};

// What dynamic power management reads of the board's power tables.
struct vazodu_dpm_dynamic_state {
    vazodu_clock_voltage_dependency_table vddc_dependency_on_sclk;
    vazodu_clock_and_voltage_limits max_clock_voltage_on_ac;   // filled by the families' own DPM code
    vazodu_clock_voltage_dependency_table vddci_dependency_on_mclk;
    vazodu_clock_voltage_dependency_table vddc_dependency_on_mclk;
    vazodu_clock_voltage_dependency_table mvdd_dependency_on_mclk;
    vazodu_uvd_clock_voltage_dependency_table uvd_clock_voltage_dependency_table;
    vazodu_vce_clock_voltage_dependency_table vce_clock_voltage_dependency_table;
    vazodu_clock_voltage_dependency_table samu_clock_voltage_dependency_table;
    vazodu_clock_voltage_dependency_table acp_clock_voltage_dependency_table;
    vazodu_clock_and_voltage_limits max_clock_voltage_on_dc;
    vazodu_cac_leakage_table cac_leakage_table;
    vazodu_phase_shedding_limits_table phase_shedding_limits_table;
    vazodu_ppm_table* ppm_table;
    vazodu_cac_tdp_table* cac_tdp_table;
    // The clock and voltage rules of the BTC and later families.
    vazodu_clock_voltage_dependency_table vddc_dependency_on_dispclk;
    uint32_t valid_sclk_count;     // ascending, 10 kHz; none: any clock
    const uint32_t* valid_sclk_values;
    uint32_t valid_mclk_count;
    const uint32_t* valid_mclk_values;
    uint32_t mclk_sclk_ratio;      // memory clock / engine clock at most this
    uint32_t sclk_mclk_delta;      // engine − memory clock at most this, 10 kHz
    uint16_t vddc_vddci_delta;     // mV
    uint16_t min_vddc_for_pcie_gen2;
};

struct vazodu_dpm_fan {
    uint16_t t_min;
    uint16_t t_med;
    uint16_t t_high;
    uint16_t pwm_min;
    uint16_t pwm_med;
    uint16_t pwm_high;
    uint8_t t_hyst;
    uint32_t cycle_delay;
    uint16_t t_max;
    uint8_t control_mode;
    uint16_t default_max_fan_pwm;
    uint16_t default_fan_output_sensitivity;
    uint16_t fan_output_sensitivity;
    bool ucode_fan_control;      // the firmware drives the fan
};

struct vazodu_vce_state {
    uint32_t evclk;
    uint32_t ecclk;
    uint32_t sclk;               // filled by the family code
    uint32_t mclk;
    uint8_t clk_idx;
    uint8_t pstate;
};
inline constexpr uint32_t VAZODU_MAX_VCE_LEVELS = 6;

struct vazodu_dpm_thermal {
    bool high_to_low;            // the last thermal interrupt was a fall
    int min_temp;                // millidegrees: below it the thermal state ends
    int max_temp;                // millidegrees: above it the thermal interrupt fires
    work_item work;              // vazodu_dpm_thermal_work, queued by the interrupt handlers
};

// A power state of the dynamic method; the family's DPM code owns what
// ps_priv points at.
struct vazodu_ps {
    uint32_t caps;               // DPM_CAPS_*
    uint32_t class_;             // DPM_CLASSIFICATION_*
    uint32_t class2;
    uint32_t vclk;               // the UVD clocks of the state, 10 kHz
    uint32_t dclk;
    bool vce_active;
    void* ps_priv;
};
enum : uint32_t {
    DPM_CLASSIFICATION_UI_MASK = 0x7,
    DPM_CLASSIFICATION_UI_BATTERY = 1,
    DPM_CLASSIFICATION_UI_BALANCED = 3,
    DPM_CLASSIFICATION_UI_PERFORMANCE = 5,
    DPM_CLASSIFICATION_BOOT = 0x8,
    DPM_CLASSIFICATION_THERMAL = 0x10,
    DPM_CLASSIFICATION_LIMITED_POWER_SOURCE = 0x20,
    DPM_CLASSIFICATION_REST = 0x40,
    DPM_CLASSIFICATION_FORCED = 0x80,
    DPM_CLASSIFICATION_3D_PERFORMANCE = 0x100,
    DPM_CLASSIFICATION_OVERDRIVETEMPLATE = 0x200,
    DPM_CLASSIFICATION_UVDSTATE = 0x400,
    DPM_CLASSIFICATION_3D_LOW = 0x800,
    DPM_CLASSIFICATION_ACPI = 0x1000,
    DPM_CLASSIFICATION_HD2STATE = 0x2000,
    DPM_CLASSIFICATION_HDSTATE = 0x4000,
    DPM_CLASSIFICATION_SDSTATE = 0x8000,
    DPM_CLASSIFICATION2_LIMITEDPOWERSOURCE_2 = 0x1,
    DPM_CLASSIFICATION2_ULV = 0x2,
    DPM_CLASSIFICATION2_MVC = 0x4,
    DPM_CAPS_SINGLE_DISPLAY = 0x1,
    DPM_CAPS_VIDEO = 0x2,
    DPM_CAPS_DISALLOW_ON_DC = 0x4000,
};

struct vazodu_dpm_info {
    void* priv;                  // the family's DPM record
    uint32_t platform_caps;      // the power table's platform capability bits
    uint32_t voltage_response_time;    // us
    uint32_t backbias_response_time;   // us
    vazodu_dpm_dynamic_state dyn_state;
    vazodu_dpm_thermal thermal;
    vazodu_dpm_fan fan;
    vazodu_vce_state vce_states[VAZODU_MAX_VCE_LEVELS];
    uint32_t tdp_limit;
    uint32_t near_tdp_limit;
    uint32_t near_tdp_limit_adjusted;
    uint32_t sq_ramping_threshold;
    uint32_t cac_leakage;
    uint16_t tdp_od_limit;
    uint32_t tdp_adjustment;
    uint16_t load_line_slope;
    bool tdp_od_supported;
    vazodu_ps* ps;
    int num_ps;
    vazodu_ps* current_ps;
    vazodu_ps* requested_ps;
    vazodu_ps* boot_ps;
    vazodu_ps* uvd_ps;           // NULL when the board has no UVD state
    uint32_t state;              // vazodu_pm_state_type: balanced, UVD or thermal
    uint32_t user_state;
    uint32_t new_active_crtcs;
    int new_active_crtc_count;
    uint32_t current_active_crtcs;
    int current_active_crtc_count;
    bool single_display;         // of the state in force
    bool ac_power;
    bool thermal_active;
    bool uvd_active;
    bool vce_active;
    uint32_t vce_level;
    uint32_t forced_level;
    uint32_t sd, hd;             // UVD streams, kept by the UVD core
};

// The power states of the profile and dynamic methods, from the BIOS's power
// tables (clocks in 10 kHz units, voltages in mV).
enum vazodu_pm_state_type : uint32_t {
    POWER_STATE_TYPE_DEFAULT = 0,
    POWER_STATE_TYPE_POWERSAVE = 1,
    POWER_STATE_TYPE_BATTERY = 2,
    POWER_STATE_TYPE_BALANCED = 3,
    POWER_STATE_TYPE_PERFORMANCE = 4,
    POWER_STATE_TYPE_INTERNAL_UVD = 5,
    POWER_STATE_TYPE_INTERNAL_THERMAL = 11,
    POWER_STATE_TYPE_INTERNAL_ACPI = 12,
};
enum : uint32_t {
    VAZODU_PM_STATE_SINGLE_DISPLAY_ONLY = 0x1,   // vazodu_power_state::flags
    VAZODU_PM_MODE_NO_DISPLAY = 0x1,             // vazodu_pm_clock_info::flags
};
// How a clock mode's voltage is set.
enum vazodu_voltage_type : uint32_t {
    VOLTAGE_NONE = 0,
    VOLTAGE_GPIO = 1,
    VOLTAGE_VDDC = 2,            // by index into the VDDC table
    VOLTAGE_SW = 3,              // the VDDC value of the state
};
// The pin of a GPIO-switched voltage.
struct vazodu_voltage_gpio {
    bool valid;
    uint8_t id;
    uint32_t reg;
    uint32_t mask;
    uint32_t shift;
};
struct vazodu_voltage {
    uint32_t type;               // vazodu_voltage_type
    vazodu_voltage_gpio gpio;
    uint32_t delay;              // us between the voltage and the engine clock change
    bool active_high;            // the GPIO lowers the voltage when high
    uint8_t vddc_id;
    uint8_t vddci_id;
    bool vddci_enabled;
    uint16_t voltage;            // mV
    uint16_t vddci;              // mV
};
struct vazodu_pm_clock_info {
    uint32_t mclk;
    uint32_t sclk;
    vazodu_voltage voltage;
    uint32_t flags;
};
struct vazodu_power_state {
    uint32_t type;               // vazodu_pm_state_type
    vazodu_pm_clock_info* clock_info;
    uint32_t num_clock_modes;
    vazodu_pm_clock_info* default_clock_mode;
    uint32_t flags;
    uint32_t misc;               // capabilities (legacy tables: the misc word)
    uint32_t misc2;              // classification (legacy tables: the second misc word)
    uint32_t pcie_lanes;
};

// What the profile method switches to: power state and clock mode with the
// displays off and on.
struct vazodu_pm_profile {
    int dpms_off_ps_idx;
    int dpms_on_ps_idx;
    int dpms_off_cm_idx;
    int dpms_on_cm_idx;
};
enum vazodu_pm_profile_index : uint32_t {
    PM_PROFILE_DEFAULT_IDX = 0,
    PM_PROFILE_LOW_SH_IDX,
    PM_PROFILE_MID_SH_IDX,
    PM_PROFILE_HIGH_SH_IDX,
    PM_PROFILE_LOW_MH_IDX,
    PM_PROFILE_MID_MH_IDX,
    PM_PROFILE_HIGH_MH_IDX,
    PM_PROFILE_MAX,
};

// The dynamic method's planned actions.
enum vazodu_dynpm_action : uint32_t {
    DYNPM_ACTION_NONE = 0,
    DYNPM_ACTION_MINIMUM = 1,
    DYNPM_ACTION_DOWNCLOCK = 2,
    DYNPM_ACTION_UPCLOCK = 3,
    DYNPM_ACTION_DEFAULT = 4,
};

// The display side of the load. The device cannot call upward, so the layer
// that owns the displays installs it before the driver registers; an empty
// slot leaves the device headless. A non-zero result fails the load.
struct vazodu_display_hooks {
    int (*modeset_init)(vazodu_device* rdev);
    // Hands the host's desktop and cursors to the device once it is up; its
    // result is not a failure of the load.
    void (*takeover)(vazodu_device* rdev);
    // The framework's record of a CRTC of mode_info.crtcs (its mode-object
    // id, the mode the hardware runs): the device's vblank hooks and the
    // information request see the CRTCs through it.
    drm_crtc* (*crtc_base)(vazodu_crtc* crtc);
    // Whether the driver switched the CRTC on (its dpms state); the power
    // code counts the lit displays through it.
    bool (*crtc_enabled)(vazodu_crtc* crtc);
    // The BIOS scratch registers into bios_scratch and back: a GPU reset
    // clears them, and the BIOS's view of the outputs must survive it.
    void (*save_bios_scratch)(vazodu_device* rdev);
    void (*restore_bios_scratch)(vazodu_device* rdev);
};
extern vazodu_display_hooks vazodu_display;

// The power-management state of the core (bandwidth figures in 20.12 fixed
// point, MHz).
enum vazodu_pm_method : uint32_t {
    VAZODU_PM_METHOD_PROFILE = 0,
    VAZODU_PM_METHOD_DPM = 2,
};

// Internal thermal sensors the power tables name (0: none, 1: an external
// chip on i2c).
enum vazodu_int_thermal_type : uint32_t {
    THERMAL_TYPE_NONE = 0,
    THERMAL_TYPE_EXTERNAL = 1,
    THERMAL_TYPE_EXTERNAL_GPIO = 2,
    THERMAL_TYPE_RV6XX = 3,
    THERMAL_TYPE_RV770 = 4,
    THERMAL_TYPE_ADT7473_WITH_INTERNAL = 5,
    THERMAL_TYPE_EVERGREEN = 6,
    THERMAL_TYPE_SUMO = 7,
    THERMAL_TYPE_NI = 8,
    THERMAL_TYPE_SI = 9,
    THERMAL_TYPE_EMC2103_WITH_INTERNAL = 10,
    THERMAL_TYPE_CI = 11,
    THERMAL_TYPE_KV = 12,
};

struct i2c_client;

// The power-management state of the core (bandwidth figures in 20.12 fixed
// point, MHz). Lock order: mutex, mclk_lock (write), the ring mutex.
struct vazodu_pm {
    host_mutex mutex;
    host_rwsem mclk_lock;        // buffer creation reads, clock switches write
    uint32_t sclk;
    uint32_t mclk;
    uint32_t core_bandwidth;
    // The integrated chips' memory paths (20.12; clocks in MHz, the link
    // width in bits), from the BIOS's integrated system information.
    uint32_t igp_sideport_mclk;
    uint32_t igp_system_mclk;
    uint32_t igp_ht_link_clk;
    uint32_t igp_ht_link_width;
    uint32_t k8_bandwidth;
    uint32_t ht_bandwidth;
    uint32_t sideport_bandwidth;
    uint32_t max_bandwidth;
    uint32_t pm_method;          // vazodu_pm_method
    uint32_t profile;            // the profile setting: only the default is used
    int profile_index;
    vazodu_dpm_info dpm;
    // The power states and the choices among them.
    vazodu_power_state* power_state;
    int num_power_states;
    int current_power_state_index;
    int current_clock_mode_index;
    int requested_power_state_index;
    int requested_clock_mode_index;
    int default_power_state_index;
    uint32_t active_crtcs;           // a bit per CRTC id
    int active_crtc_count;
    uint32_t req_vblank;             // CRTCs on which a clock switch holds a vblank reference
    uint32_t dynpm_planned_action;   // vazodu_dynpm_action
    bool dynpm_can_upclock;
    bool dynpm_can_downclock;
    volatile bool vblank_sync;       // a vblank came since the flag was cleared
    // Clocks in 10 kHz units, voltages in mV.
    uint32_t current_sclk;
    uint32_t current_mclk;
    uint32_t default_sclk;
    uint32_t default_mclk;
    uint16_t current_vddc;
    uint16_t current_vddci;
    uint16_t default_vddc;
    uint16_t default_vddci;
    // The thermal controller and fan the power tables describe.
    uint32_t int_thermal_type;       // vazodu_int_thermal_type
    vazodu_i2c_channel* i2c_bus;     // of an external thermal chip, NULL when none
    i2c_client* thermal_client;
    bool no_fan;
    uint8_t fan_pulses_per_revolution;
    uint32_t fan_min_rpm;
    uint32_t fan_max_rpm;
    vazodu_pm_profile profiles[PM_PROFILE_MAX];
};

// What a family's start-up finds out about its engines, for the information
// request: pipes, back-ends, shader engines and the tiling set-up.
struct vazodu_family_config {
    uint32_t tile_config;              // the word the tiling id answers
    uint32_t num_tile_pipes;
    uint32_t backend_map;
    uint32_t max_backends;             // families 27-49
    uint32_t max_backends_per_se;      // from family 50
    uint32_t max_shader_engines;
    uint32_t max_sh_per_se;
    uint32_t max_pipes;                // per SIMD on families 50-51
    uint32_t max_cu_per_sh;
    uint32_t active_cus;               // compute units (52 on) or SIMDs (27-51)
    uint32_t backend_enable_mask;
    uint32_t tile_mode_array[32];
    uint32_t macrotile_mode_array[16];
};

// One VRAM page the memory controller's system aperture defaults to (R600
// and later); some families read it back to flush the host data path.
struct vazodu_vram_scratch {
    vazodu_bo* robj;
    volatile uint32_t* ptr;      // CPU view, NULL when not mapped
    uint64_t gpu_addr;
};

// What the start-up of the pre-R600 families (0 to 26) keeps: the host-path
// control value their fences write back, and the command-stream checker's
// safe-register bitmap (one bit per register, a set bit is checked).
struct r100_config {
    uint32_t hdp_cntl;
    uint32_t resync_scratch;     // the scratch register of the CP's resynchronisation (R420 on)
    const uint32_t* reg_safe_bm;
    uint32_t reg_safe_bm_size;   // 32-bit words
};

// The graphics configuration of the R600 group (families 27 to 34), filled
// by the engine set-up; the CP start, the command-stream checker and the
// information request read it.
struct r600_config {
    uint32_t max_pipes;
    uint32_t max_tile_pipes;
    uint32_t max_simds;
    uint32_t max_backends;
    uint32_t max_gprs;
    uint32_t max_threads;
    uint32_t max_stack_entries;
    uint32_t max_hw_contexts;
    uint32_t max_gs_threads;
    uint32_t sx_max_export_size;
    uint32_t sx_max_export_pos_size;
    uint32_t sx_max_export_smx_size;
    uint32_t sq_num_cf_insts;
    uint32_t tiling_nbanks;
    uint32_t tiling_npipes;
    uint32_t tiling_group_size;   // bytes
    uint32_t tile_config;
    uint32_t backend_map;
    uint32_t active_simds;
};

// The graphics configuration of the Evergreen group (families 39 to 49),
// filled by the engine set-up; the CP start, the command-stream checker and
// the information request read it.
struct evergreen_config {
    uint32_t num_ses;
    uint32_t max_pipes;
    uint32_t max_tile_pipes;
    uint32_t max_simds;
    uint32_t max_backends;
    uint32_t max_gprs;
    uint32_t max_threads;
    uint32_t max_stack_entries;
    uint32_t max_hw_contexts;
    uint32_t max_gs_threads;
    uint32_t sx_max_export_size;
    uint32_t sx_max_export_pos_size;
    uint32_t sx_max_export_smx_size;
    uint32_t sq_num_cf_insts;
    uint32_t sx_num_of_sets;
    uint32_t sc_prim_fifo_size;
    uint32_t sc_hiz_tile_fifo_size;
    uint32_t sc_earlyz_tile_fifo_size;
    uint32_t tile_config;
    uint32_t backend_map;
    uint32_t active_simds;
};

// The graphics configuration of the RV7xx chips (families 35 to 38), filled
// by their engine set-up.
struct rv770_config {
    uint32_t max_pipes;
    uint32_t max_tile_pipes;
    uint32_t max_simds;
    uint32_t max_backends;
    uint32_t max_gprs;
    uint32_t max_threads;
    uint32_t max_stack_entries;
    uint32_t max_hw_contexts;
    uint32_t max_gs_threads;
    uint32_t sx_max_export_size;
    uint32_t sx_max_export_pos_size;
    uint32_t sx_max_export_smx_size;
    uint32_t sq_num_cf_insts;
    uint32_t sx_num_of_sets;
    uint32_t sc_prim_fifo_size;
    uint32_t sc_hiz_tile_fifo_size;
    uint32_t sc_earlyz_tile_fifo_size;
    uint32_t tiling_nbanks;
    uint32_t tiling_npipes;
    uint32_t tiling_group_size;   // bytes
    uint32_t tile_config;
    uint32_t backend_map;
    uint32_t active_simds;
};

// The graphics configuration of CAYMAN and ARUBA (families 50 and 51),
// filled by their engine set-up; the CP start and the command-stream checker
// read it.
struct cayman_config {
    uint32_t max_shader_engines;
    uint32_t max_pipes_per_simd;
    uint32_t max_tile_pipes;
    uint32_t max_simds_per_se;
    uint32_t max_backends_per_se;
    uint32_t max_texture_channel_caches;
    uint32_t max_gprs;
    uint32_t max_threads;
    uint32_t max_gs_threads;
    uint32_t max_stack_entries;
    uint32_t sx_num_of_sets;
    uint32_t sx_max_export_size;
    uint32_t sx_max_export_pos_size;
    uint32_t sx_max_export_smx_size;
    uint32_t max_hw_contexts;
    uint32_t sq_num_cf_insts;
    uint32_t sc_prim_fifo_size;
    uint32_t sc_hiz_tile_fifo_size;
    uint32_t sc_earlyz_tile_fifo_size;
    uint32_t gb_addr_config;
    // Derived while configuring.
    uint32_t num_shader_engines;
    uint32_t num_tile_pipes;
    uint32_t mem_row_size_in_kb;
    uint32_t interleave_bytes;
    uint32_t shader_engine_tile_size;
    uint32_t num_gpus;
    uint32_t multi_gpu_tile_size;
    uint32_t tile_config;
    uint32_t active_simds;
    uint32_t backend_map;
};

// The graphics configuration of the Southern Islands chips (families 52 to
// 56): the chip's limits, then what the engine set-up derives from the board;
// the CP start, the RLC's gating and the information request read it.
struct si_config {
    uint32_t max_shader_engines;
    uint32_t max_tile_pipes;
    uint32_t max_cu_per_sh;
    uint32_t max_sh_per_se;
    uint32_t max_backends_per_se;
    uint32_t max_texture_channel_caches;
    uint32_t max_gprs;
    uint32_t max_gs_threads;
    uint32_t max_hw_contexts;
    uint32_t sc_prim_fifo_size_frontend;
    uint32_t sc_prim_fifo_size_backend;
    uint32_t sc_hiz_tile_fifo_size;
    uint32_t sc_earlyz_tile_fifo_size;
    uint32_t gb_addr_config;
    // Derived while configuring.
    uint32_t num_tile_pipes;
    uint32_t mem_row_size_in_kb;
    uint32_t interleave_bytes;
    uint32_t shader_engine_tile_size;
    uint32_t num_gpus;
    uint32_t multi_gpu_tile_size;
    uint32_t tile_config;
    uint32_t tile_mode_array[32];
    uint32_t backend_enable_mask;
    uint32_t active_cus;
};

// The compute micro-engines of the CIK chips and their end-of-pipe buffer
// (num_mec x num_pipe x 4 KiB in GTT, kept across start-ups).
struct cik_mec {
    uint32_t num_mec;
    uint32_t num_pipe;
    uint32_t num_queue;   // per pipe
    vazodu_bo* hpd_eop_obj;
    uint64_t hpd_eop_gpu_addr;
};

struct vazodu_gem {
    host_mutex mutex;
    list_links objects;
    // User mappings whose buffer was closed by another process than the one
    // they map into: their pages stay pinned until that process is back.
    list_links orphaned_maps;
};

struct vazodu_device {
    // ---- identity and bus ----
    drm_device* ddev;
    pci_device* pdev;
    host_rwsem exclusive_lock;   // written only by GPU reset

    // ---- family ----
    uint32_t family;             // vazodu_family
    uint32_t flags;
    uint32_t usec_timeout;       // bound of every register poll
    uint32_t pll_errata;

    // ---- video BIOS ----
    uint8_t* bios;               // driver-owned copy, NULL when none
    uint32_t bios_size;
    bool is_atom_bios;
    uint16_t bios_header_start;
    uint32_t bios_scratch[8];    // the BIOS scratch registers, saved across a reset

    // ---- register aperture and indirect spaces ----
    uint32_t rmmio_base;
    uint32_t rmmio_size;
    void* rmmio;
    uint32_t (*mc_rreg)(vazodu_device* rdev, uint32_t reg);
    void (*mc_wreg)(vazodu_device* rdev, uint32_t reg, uint32_t value);
    uint32_t (*pll_rreg)(vazodu_device* rdev, uint32_t reg);
    void (*pll_wreg)(vazodu_device* rdev, uint32_t reg, uint32_t value);
    uint32_t pcie_reg_mask;
    uint32_t (*pciep_rreg)(vazodu_device* rdev, uint32_t reg);
    void (*pciep_wreg)(vazodu_device* rdev, uint32_t reg, uint32_t value);
    uint32_t rio_mem;            // first port of the I/O BAR (a port cookie), 0 when none
    uint32_t rio_mem_size;

    // ---- clocks, memory controller, GART, display ----
    vazodu_clock clock;
    vazodu_mc mc;
    vazodu_gart gart;
    vazodu_display_info mode_info;

    // ---- scratch registers, doorbells, surfaces, dummy page ----
    vazodu_scratch scratch;
    vazodu_doorbell doorbell;
    vazodu_bo* surface_regs[VAZODU_SURFACE_REGS];
    vazodu_dummy_page dummy_page;

    // ---- buffers, fences, rings, interrupts ----
    vazodu_mman mman;
    vazodu_fence_driver fence_drv[VAZODU_NUM_RINGS];
    list_links fence_queue;      // fence waiters
    uint32_t fence_context;      // first of VAZODU_NUM_RINGS contexts
    vazodu_fence_pool fence_pool;
    host_mutex ring_lock;        // one lock for all rings
    vazodu_ring ring[VAZODU_NUM_RINGS];
    vazodu_irq irq;
    vazodu_ih ih;
    vazodu_gem gem;
    vazodu_sa_manager ring_tmp_bo;   // the IB pool
    bool ib_pool_ready;
    // Storage of the last submission's relocations, kept for the next one
    // (cs.cpp); freed with the IB pool.
    void* cs_scratch;

    // ---- dispatch ----
    // Points at asic_ops, the device's own copy of its group's table: what a
    // board changes in it (no BIOS image, no memory clock on an IGP, the GART
    // an AGP board falls back to) stays with this device, never in the table
    // another device of the group is bound to later.
    vazodu_asic_ops* asic;
    vazodu_asic_ops asic_ops;
    const vazodu_asic_ops* asic_table;   // the group's table the copy was made from

    // ---- power, writeback ----
    vazodu_pm pm;
    vazodu_uvd uvd;
    vazodu_vce vce;
    vazodu_wb wb;

    // ---- state ----
    bool shutdown;
    bool need_dma32;
    bool accel_working;
    // Whether the board has the AGP capability: 0 not yet read, 1 no, 2 yes.
    // Capabilities never change, so command submission reads it once.
    uint8_t agp_capability;
    bool in_reset;
    volatile bool needs_reset;   // set by the fence lockup check
    uint32_t gpu_reset_counter;

    // ---- display ----
    uint32_t num_crtc;
    int disp_priority;           // 0..2, programmed by the families' bandwidth code
    host_mutex dc_hw_i2c_mutex;
    vazodu_i2c_channel* i2c_bus[VAZODU_MAX_I2C_BUS];   // the display's i2c channels, NULL slots empty
    bool has_uvd;

    // ---- virtual memory ----
    vazodu_vm_manager vm_manager;

    // ---- what the information request reports ----
    vazodu_family_config config;
    uint32_t num_gb_pipes;
    uint32_t num_z_pipes;
    bool fastfb_working;
    uint8_t good_cp_firmware;
    drm_file* hyperz_filp;       // under the GEM mutex
    drm_file* cmask_filp;
    bool dpm_enabled;            // the dynamic power-management method is active
    uint32_t dpm_max_sclk_ac;    // 10 kHz units
    uint32_t current_sclk;       // 10 kHz units
    uint32_t current_mclk;
    uint32_t vce_fw_version;
    uint32_t vce_fb_version;

    // ---- clock and power gating, hybrid graphics ----
    host_mutex gpu_clock_mutex;
    host_mutex srbm_mutex;
    host_mutex grbm_idx_mutex;
    uint32_t cg_flags;
    uint32_t pg_flags;
    uint32_t px_quirk_flags;
    host_mutex audio_mutex;

    // ---- engine microcode (R600 and later), from the built-in images ----
    const firmware_blob* me_fw;
    const firmware_blob* pfp_fw;
    const firmware_blob* rlc_fw;
    const firmware_blob* ce_fw;      // the constant engine's (families 52 and later)
    const firmware_blob* sdma_fw;    // both SDMA engines' (families 57 and later)
    bool new_fw;                     // the images carry the common header
    const firmware_blob* smc_fw;
    const firmware_blob* mc_fw;      // the memory controller's sequencer (families 47 and later)
    const firmware_blob* mec_fw;     // the compute micro-engine's (families 57 and later)
    const firmware_blob* mec2_fw;    // KAVERI's second MEC, new-format sets only
    vazodu_vram_scratch vram_scratch;
    r100_config r100;
    r600_config r600;
    evergreen_config evergreen;
    cayman_config cayman;
    si_config si;
    rv770_config rv770;
    vazodu_rlc rlc;
    cik_mec mec;
};

// ---- options of the device (driver-wide, built-in values) ----
extern int vazodu_vram_limit;        // MiB, 0: none
extern int vazodu_gart_size;         // MiB, -1: automatic
extern int vazodu_agp_mode;
extern int vazodu_vm_size;           // GiB
extern int vazodu_vm_block_size;     // -1: automatic
extern int vazodu_test_mode;
extern int vazodu_writeback_off;

// ---- bring-up ----
extern drm_driver vazodu_kms_driver;
int vazodu_driver_load(drm_device* ddev, uint32_t flags);
int vazodu_device_init(vazodu_device* rdev, drm_device* ddev, pci_device* pdev, uint32_t flags);
void vazodu_check_arguments(vazodu_device* rdev);
int vazodu_agp_init(vazodu_device* rdev);
void vazodu_agp_fini(vazodu_device* rdev);
void vazodu_agp_suspend(vazodu_device* rdev);
void vazodu_agp_resume(vazodu_device* rdev);
void vazodu_agp_disable(vazodu_device* rdev);
bool vazodu_device_is_px(drm_device* ddev);
// The device of the DRM device, NULL before the load.
vazodu_device* vazodu_get_device(drm_device* ddev);

inline bool vazodu_is_igp(const vazodu_device* rdev) { return rdev->flags & VAZODU_IS_IGP; }

// ---- video BIOS ----
bool vazodu_get_bios(vazodu_device* rdev);
bool vazodu_read_bios_from_vram(vazodu_device* rdev);
bool vazodu_read_bios_from_rom(vazodu_device* rdev);
// The ROM of a board whose system firmware disabled it, re-enabled for one
// read by the generation's register sequence; the registers are restored.
bool vazodu_read_disabled_bios(vazodu_device* rdev);
// A copy from any source must be a PC option-ROM image whose structures lie
// inside it: false when it is not (the caller frees the copy). Sets the BIOS
// header's offset and whether it is an ATOM BIOS.
bool vazodu_check_bios_image(vazodu_device* rdev);

// ---- BIOS parsers' device set-up ----
int vazodu_combios_init(vazodu_device* rdev);
void vazodu_combios_fini(vazodu_device* rdev);

// ---- scratch registers, writeback, doorbells, surfaces ----
void vazodu_scratch_init(vazodu_device* rdev);
int vazodu_scratch_get(vazodu_device* rdev, uint32_t* reg);
void vazodu_scratch_free(vazodu_device* rdev, uint32_t reg);
int vazodu_wb_init(vazodu_device* rdev);
void vazodu_wb_fini(vazodu_device* rdev);
void vazodu_wb_disable(vazodu_device* rdev);
int vazodu_doorbell_get(vazodu_device* rdev, uint32_t* doorbell);
void vazodu_doorbell_free(vazodu_device* rdev, uint32_t doorbell);
void vazodu_doorbell_get_spare_range(vazodu_device* rdev, uint32_t* aperture_ptr, uint32_t* aperture_size,
                                     uint32_t* start_offset);
int vazodu_surface_init(vazodu_device* rdev);

// ---- memory placement ----
void vazodu_vram_location(vazodu_device* rdev, vazodu_mc* mc, uint64_t base);
void vazodu_gtt_location(vazodu_device* rdev, vazodu_mc* mc);
void vazodu_update_bandwidth_info(vazodu_device* rdev);

// ---- posting, dummy page, register tables, PCI reset ----
bool vazodu_card_posted(vazodu_device* rdev);
int vazodu_dummy_page_init(vazodu_device* rdev);
void vazodu_dummy_page_fini(vazodu_device* rdev);
void vazodu_program_register_sequence(vazodu_device* rdev, const uint32_t* registers, uint32_t array_size);
void vazodu_pci_config_reset(vazodu_device* rdev);
uint32_t drm_device_resource_start(drm_device* ddev, int resource);
uint32_t drm_device_resource_len(drm_device* ddev, int resource);

// ---- power management ----
// The dynamic method: -1 automatic, 0 never, 1 always where the family has it.
extern int vazodu_dpm;
// Chooses the method and builds the power states; 0 or, when the dynamic
// method fails to start, its code.
int vazodu_pm_init(vazodu_device* rdev);
// The late step after the displays exist: the dynamic method's late enable.
int vazodu_pm_late_init(vazodu_device* rdev);
void vazodu_pm_fini(vazodu_device* rdev);
void vazodu_pm_suspend(vazodu_device* rdev);
void vazodu_pm_resume(vazodu_device* rdev);
void vazodu_pm_power_source_changed(vazodu_device* rdev);
// After a display was switched on or off, or an engine's use changed.
void vazodu_pm_compute_clocks(vazodu_device* rdev);
// The UVD and VCE cores report their engine in use or idle: to the DPM
// code when it runs (the power state then picks the engine's clocks), else
// they set the clocks themselves.
inline bool vazodu_dpm_in_use(const vazodu_device* rdev)
{
    return rdev->pm.pm_method == VAZODU_PM_METHOD_DPM && rdev->dpm_enabled;
}
void vazodu_dpm_enable_uvd(vazodu_device* rdev, bool enable);
void vazodu_dpm_enable_vce(vazodu_device* rdev, bool enable);
// Queued on the driver thread by a family's thermal interrupt.
void vazodu_dpm_thermal_work(work_item* work);
// The index of the instance-th state (from 0) of a type, else the default state's.
int vazodu_pm_find_state_index(vazodu_device* rdev, uint32_t ps_type, int instance);
// Frees the power states from the BIOS.
void vazodu_pm_free_power_states(vazodu_device* rdev);
// One display at most, the family's vblank not too short, and below 120 Hz.
bool vazodu_dpm_single_display(vazodu_device* rdev);
// The power states from the BIOS (display/atom/powerplay.cpp): from the
// ATOM power table, else one state of the default clocks.
void vazodu_atom_get_power_modes(vazodu_device* rdev);
// The legacy BIOS's power states (display/combios/power_modes.cpp): the
// default clocks, after a battery state on mobile chips whose BIOS has one.
void vazodu_combios_get_power_modes(vazodu_device* rdev);
// The refresh rate (Hz) of the first CRTC enabled both in the framework and
// in the driver with a running mode; 0 when none.
uint32_t r600_dpm_get_vrefresh(vazodu_device* rdev);

// ---- GPU reset ----
int vazodu_gpu_reset(vazodu_device* rdev);
