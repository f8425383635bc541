// KV power management started and stopped: the firmware header, the level
// tables the firmware runs DPM from (graphics, UVD, VCE, SAMU and ACP)
// built from the BIOS and copied into its SRAM, the DPM, ULV and CAC
// switches; late enable's thermal comparator and block gating; disable;
// the gating of the UVD, VCE, SAMU and ACP blocks and the BAPM slot.
#include <algorithm>

#include "asic/cik/cik.h"
#include "asic/cik/kv_dpm.h"
#include "asic/cik/kv_smc.h"
#include "asic/cik/smc_regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/r600/dpm.h"
#include "asic/si/si_dpm_control.h"
#include "device/uvd.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "host/lib/errno.h"
#include "host/lib/reg.h"
#include "host/log.h"

using namespace kv_dpm;

namespace {

// The SMC DPM table: where each part lies from the table's start.
namespace table {
// The offsets follow from the record sizes in kv_dpm.h and must change with them: eight 16-byte
// UVD levels from 328 end at 456, where VCE starts, and eight 12-byte levels each take VCE to 552,
// ACP to 648 and SAMU to 744, the UVD boot level.
constexpr uint32_t GRAPHICS_LEVEL_COUNT = 76;
constexpr uint32_t UVD_LEVEL_COUNT = 78;
constexpr uint32_t VCE_LEVEL_COUNT = 79;
constexpr uint32_t ACP_LEVEL_COUNT = 80;
constexpr uint32_t SAMU_LEVEL_COUNT = 81;
constexpr uint32_t GRAPHICS_LEVELS = 84;
constexpr uint32_t UVD_LEVELS = 328;
constexpr uint32_t VCE_LEVELS = 456;
constexpr uint32_t ACP_LEVELS = 552;
constexpr uint32_t SAMU_LEVELS = 648;
constexpr uint32_t UVD_BOOT_LEVEL = 744;
constexpr uint32_t ACP_BOOT_LEVEL = 746;
constexpr uint32_t SAMU_BOOT_LEVEL = 747;
constexpr uint32_t UVD_INTERVAL = 748;
constexpr uint32_t VCE_INTERVAL = 749;
constexpr uint32_t ACP_INTERVAL = 750;
constexpr uint32_t SAMU_INTERVAL = 751;
constexpr uint32_t GRAPHICS_BOOT_LEVEL = 752;
constexpr uint32_t GRAPHICS_INTERVAL = 753;
constexpr uint32_t THERMAL_THROTTLE_ENABLE = 754;
constexpr uint32_t VOLTAGE_CHANGE_ENABLE = 755;
}  // namespace table

// SMC registers, behind the window.
constexpr uint32_t GENERAL_PWRMGT = 0xC0200000;
// A field is given as its lowest bit and its width, so {21, 1} further down is bit 21 alone and
// {8, 8} is bits 15:8.
constexpr field GLOBAL_PWRMGT_EN{0, 1};
constexpr uint32_t SCLK_PWRMGT_CNTL = 0xC0200008;
constexpr uint32_t RESET_COUNTERS = 0x30;          // bits 5:4: the busy and sclk counters held in reset
constexpr field DYNAMIC_PM_EN{21, 1};
constexpr uint32_t FREQ_TRAN_VOTING = 0xC02001A8;
constexpr uint32_t FREQ_TRAN_VOTES = 0x3FFFC100;   // the clients whose votes move the clocks
constexpr uint32_t THERMAL_INT_CTRL = 0xC2100028;
constexpr field THERM_HIGH{0, 8};                  // degrees + 49
constexpr field THERM_LOW{8, 8};
constexpr field THERM_INT_EN{24, 2};               // rise and fall
// Added to a temperature before it goes into THERM_HIGH or THERM_LOW; the sum must fit the field's
// 8 bits.
constexpr int THERMAL_BIAS_C = 49;
constexpr int THERMAL_HIGH_C = 120, THERMAL_LOW_C = 90;

constexpr uint8_t INTERVAL = 1;
// Lies outside the level indices 0 to 7, so it cannot be mistaken for a real level.
constexpr uint8_t NO_LEVEL = 0xFF;
// One bit per level, here levels 0 to 4.
constexpr uint32_t UVD_DPM_MASK = 0x1F;

// The array reference fixes the length at eight. Zeroing every record matters because the whole
// array goes to SRAM: without it, levels from an earlier enable would stay behind the ones in use.
template <typename Level>
void clear(Level (&levels)[MAX_LEVELS])
{
    for (Level& l : levels)
        l = {};
}

// Copies `n` bytes to the DPM table at `offset`; -22 when the firmware's
// table does not hold them inside SRAM.
int copy_to_table(vazodu_device* rdev, const kv_power_info* pi, uint32_t offset, const void* bytes, uint32_t n)
{
    // The sum is taken in 64 bits so that it cannot wrap past the check: a table address of
    // 0xFFFFFFF0 plus 84 would be 0x44 in 32 bits and look valid.
    const uint64_t at = uint64_t(pi->dpm_table_address) + offset;
    // Bytes that end exactly at the limit are still accepted.
    if (at + n > pi->sram_limit)
        return -EINVAL;
    // No byte swapping happens here; multi-byte fields are already big-endian in the kv_smc_be
    // members of the host copy.
    return kv_smc_copy_to_sram(rdev, uint32_t(at), static_cast<const uint8_t*>(bytes), n, pi->sram_limit);
}

// Suits the table's one-byte fields, which have no byte order to care for.
int copy_byte(vazodu_device* rdev, const kv_power_info* pi, uint32_t offset, uint8_t value)
{
    return copy_to_table(rdev, pi, offset, &value, 1);
}

// The post divider the BIOS gives for a clock (10 kHz): 0 or its error.
int post_divider(vazodu_device* rdev, uint32_t clock, uint8_t* divider)
{
    // On an error *divider is left untouched, so callers pass in a byte that is already 0.
    atom_clock_dividers d{};
    const int r = vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, clock, false, &d);
    if (!r)
        *divider = uint8_t(d.post_div);
    return r;
}

int read_firmware_header(vazodu_device* rdev, kv_power_info* pi)
{
    // Both addresses are read into locals first, so the record changes only when both reads
    // succeed.
    uint32_t dpm_table = 0, soft_regs = 0;
    // Without the table's address every copy would land at its offset from
    // SRAM 0.
    int r = kv_smc_read_sram_dword(rdev, cik_smc::HEADER_DPM_TABLE, &dpm_table, pi->sram_limit);
    if (!r)
        r = kv_smc_read_sram_dword(rdev, cik_smc::HEADER_SOFT_REGISTERS, &soft_regs, pi->sram_limit);
    if (r)
        return r;
    pi->dpm_table_address = dpm_table;
    pi->soft_regs_address = soft_regs;
    return 0;
}

// ---- graphics levels ----

// The voltage (0.25 mV) of engine-clock step i, by its 2-bit index.
uint32_t step_voltage(vazodu_device* rdev, const kv_power_info* pi, uint32_t i)
{
    // A dependency table takes precedence over the IGP mapping, the same choice kv_sclk_step_count
    // makes, so i indexes the table the step came from. Both ways end in a 7-bit VID, which gives
    // the voltage: VID 40 is 6200 - 40 * 25 = 5200 quarter millivolts, or 1300 mV.
    const vazodu_clock_voltage_dependency_table& t = rdev->pm.dpm.dyn_state.vddc_dependency_on_sclk;
    const uint32_t vid_2bit = t.count && t.entries ? kv_vid7_to_vid2(rdev, t.entries[i].v)
                                                   : pi->igp_info.sclk_voltage_mapping_table.entries[i].vid_2bit;
    return voltage_of_index(kv_vid2_to_vid7(rdev, vid_2bit));
}

// Fills only the host copy. program_bootup_state and program_bypass complete it, and
// kv_upload_dpm_settings then sends it.
void populate_graphics_levels(vazodu_device* rdev, kv_power_info* pi)
{
    // At most eight, so i stays inside graphics_levels and the count fits its byte.
    const uint32_t n = kv_sclk_step_count(rdev);
    // Fields not set below, such as the bypass code and the deep-sleep divider, start from 0 on
    // every enable.
    clear(pi->graphics_levels);
    for (uint32_t i = 0; i < n; i++) {
        kv_smc_graphics_level& l = pi->graphics_levels[i];
        const uint32_t sclk = kv_sclk_step(rdev, i);
        uint8_t divider = 0;
        // A clock the BIOS has no dividers for stays 0.
        if (!post_divider(rdev, sclk, &divider)) {
            // Clock and divider are stored together or not at all. A level without them still gets
            // its voltage and still counts, so level i keeps matching clock step i.
            l.sclk.set(sclk);
            l.sclk_did = divider;
        }
        l.min_vddnb.set(step_voltage(rdev, pi, i));
        l.down_hyst = uint8_t(pi->voltage_down_hysteresis);
        l.activity_level.set(uint16_t(DEFAULT_ACTIVITY_THRESHOLD));
        l.enabled_for_throttle = 1;
    }
    pi->graphics_level_count = uint8_t(n);
    // No level is open to activity yet; program_bootup_state enables the boot level alone.
    for (kv_smc_graphics_level& l : pi->graphics_levels)
        l.enabled_for_activity = 0;
}

// The highest level above 0 that runs the boot clock, else 0.
int program_bootup_state(vazodu_device* rdev, kv_power_info* pi)
{
    const uint32_t n = kv_sclk_step_count(rdev);
    // Besides refusing an empty table, this keeps n - 1 below from wrapping round to a huge index.
    if (!n)
        return -EINVAL;
    uint32_t boot = 0;
    // Runs from the top so that the highest of several equal clocks wins: with steps 20000, 30000,
    // 30000, 50000 and a boot clock of 30000, level 2 is chosen. Level 0 is not compared, being
    // the fallback anyway; with a single step the loop does not run.
    for (uint32_t i = n - 1; i > 0; i--) {
        if (kv_sclk_step(rdev, i) == pi->boot_perf_level.sclk) {
            boot = i;
            break;
        }
    }
    pi->graphics_boot_level = uint8_t(boot);
    // Must come after populate_graphics_levels, which clears this flag on all eight levels, and
    // before the upload.
    pi->graphics_levels[boot].enabled_for_activity = 1;
    return 0;
}

// Relies on the level count set by populate_graphics_levels. The code comes from the step's clock,
// not from the level's sclk field, which is 0 when the BIOS gave no dividers.
void program_bypass(vazodu_device* rdev, kv_power_info* pi)
{
    for (uint32_t i = 0; i < pi->graphics_level_count; i++)
        pi->graphics_levels[i].clk_bypass_cntl = kv_graphics_bypass_code(rdev, kv_sclk_step(rdev, i));
}

// ---- the video and audio blocks' levels ----

// Where a block's level count, interval and eight levels lie in the table.
struct block_place {
    // All three are plain offsets of one type, so the compiler will not notice a swap; the
    // initialisers below must keep this order.
    uint32_t count_at, interval_at, levels_at;
};
constexpr block_place UVD{table::UVD_LEVEL_COUNT, table::UVD_INTERVAL, table::UVD_LEVELS};
constexpr block_place VCE{table::VCE_LEVEL_COUNT, table::VCE_INTERVAL, table::VCE_LEVELS};
constexpr block_place SAMU{table::SAMU_LEVEL_COUNT, table::SAMU_INTERVAL, table::SAMU_LEVELS};
constexpr block_place ACP{table::ACP_LEVEL_COUNT, table::ACP_INTERVAL, table::ACP_LEVELS};

// One level per dependency entry (at most eight), filled by `fill`, then
// the count, the interval and the eight levels into the table; nothing
// for an empty dependency table.
template <typename Table, typename Level, typename Fill>
int populate_block(vazodu_device* rdev, kv_power_info* pi, const Table& t, const block_place& where,
                   Level (&levels)[MAX_LEVELS], uint8_t* count, uint8_t* interval, Fill fill)
{
    // A board without such a table is no error: enable goes on, and neither the host copy nor SRAM
    // is touched.
    if (!t.count || !t.entries)
        return 0;
    // Entries past the eighth are dropped: a table of ten gives levels 0 to 7.
    const uint32_t n = kv_level_count(t.count);
    clear(levels);
    // An error from fill returns before anything is sent and before the count is updated, though
    // the host levels are already cleared and partly filled.
    for (uint32_t i = 0; i < n; i++)
        if (int r = fill(t.entries[i], &levels[i]))
            return r;
    *count = uint8_t(n);
    *interval = INTERVAL;
    // The first failing copy stops the rest, so the count may be in SRAM without its levels. The
    // error ends kv_dpm_enable before it switches DPM on.
    int r = copy_byte(rdev, pi, where.count_at, *count);
    if (!r)
        r = copy_byte(rdev, pi, where.interval_at, *interval);
    // levels is a reference to an array, so sizeof covers all eight records, 128 bytes for UVD and
    // 96 for the others, whatever n is.
    if (!r)
        r = copy_to_table(rdev, pi, where.levels_at, levels, sizeof(levels));
    return r;
}

int populate_uvd_table(vazodu_device* rdev, kv_power_info* pi)
{
    // A UVD level carries two clocks, each with its own bypass code and post divider.
    const auto fill = [rdev](const vazodu_uvd_clock_voltage_dependency_entry& e, kv_smc_uvd_level* l) {
        l->vclk.set(e.vclk);
        l->dclk.set(e.dclk);
        l->min_voltage.set(e.v);
        l->vclk_bypass_cntl = kv_video_bypass_code(rdev, e.vclk);
        l->dclk_bypass_cntl = kv_video_bypass_code(rdev, e.dclk);
        // A missing divider fails the whole block here, and with it the enable, unlike the
        // graphics levels, which tolerate one.
        const int r = post_divider(rdev, e.vclk, &l->vclk_divider);
        return r ? r : post_divider(rdev, e.dclk, &l->dclk_divider);
    };
    return populate_block(rdev, pi, rdev->pm.dpm.dyn_state.uvd_clock_voltage_dependency_table, UVD, pi->uvd_levels,
                          &pi->uvd_level_count, &pi->uvd_interval, fill);
}

// One level of VCE, SAMU or ACP.
int fill_ext_level(vazodu_device* rdev, kv_smc_ext_level* l, uint32_t clock, uint16_t voltage, bool bypass)
{
    // populate_block has cleared the level, so without bypass the code stays 0.
    l->frequency.set(clock);
    l->min_voltage.set(voltage);
    if (bypass)
        l->clk_bypass_cntl = kv_video_bypass_code(rdev, clock);
    return post_divider(rdev, clock, &l->divider);
}

// VCE levels run the entry's evclk.
int populate_vce_table(vazodu_device* rdev, kv_power_info* pi)
{
    const auto fill = [rdev](const vazodu_vce_clock_voltage_dependency_entry& e, kv_smc_ext_level* l) {
        return fill_ext_level(rdev, l, e.evclk, e.v, true);
    };
    return populate_block(rdev, pi, rdev->pm.dpm.dyn_state.vce_clock_voltage_dependency_table, VCE, pi->vce_levels,
                          &pi->vce_level_count, &pi->vce_interval, fill);
}

int populate_samu_table(vazodu_device* rdev, kv_power_info* pi)
{
    const auto fill = [rdev](const vazodu_clock_voltage_dependency_entry& e, kv_smc_ext_level* l) {
        return fill_ext_level(rdev, l, e.clk, e.v, true);
    };
    return populate_block(rdev, pi, rdev->pm.dpm.dyn_state.samu_clock_voltage_dependency_table, SAMU,
                          pi->samu_levels, &pi->samu_level_count, &pi->samu_interval, fill);
}

// ACP's levels take no bypass code.
int populate_acp_table(vazodu_device* rdev, kv_power_info* pi)
{
    const auto fill = [rdev](const vazodu_clock_voltage_dependency_entry& e, kv_smc_ext_level* l) {
        return fill_ext_level(rdev, l, e.clk, e.v, false);
    };
    return populate_block(rdev, pi, rdev->pm.dpm.dyn_state.acp_clock_voltage_dependency_table, ACP, pi->acp_levels,
                          &pi->acp_level_count, &pi->acp_interval, fill);
}

// The same test by which populate_block skips an empty table, so kv_gate_acp picks level 0 only
// when there are entries to fill levels from.
bool has_acp_levels(vazodu_device* rdev)
{
    const vazodu_clock_voltage_dependency_table& t = rdev->pm.dpm.dyn_state.acp_clock_voltage_dependency_table;
    return t.count && t.entries;
}

// ---- switches ----

int set_table_byte(vazodu_device* rdev, kv_power_info* pi, uint8_t* field, uint32_t offset, uint8_t value)
{
    *field = value;
    // The host field has changed by now, so after an error it holds the new value even if the
    // table does not.
    return copy_byte(rdev, pi, offset, value);
}

int enable_smc_cac(vazodu_device* rdev, kv_power_info* pi)
{
    if (!pi->enable_cac)
        return 0;
    const int r = kv_smc_send_message(rdev, KV_SMC_MSG_ENABLE_CAC);
    // Records whether the SMC accepted the message; disable_smc_cac sends its own only if it did.
    pi->smc_cac_on = r == 0;
    return r;
}

void disable_smc_cac(vazodu_device* rdev, kv_power_info* pi)
{
    if (pi->enable_cac && pi->smc_cac_on) {
        (void)kv_smc_send_message(rdev, KV_SMC_MSG_DISABLE_CAC);
        // Cleared whatever the message returned, so a second disable sends nothing.
        pi->smc_cac_on = false;
    }
}

void current_becomes_boot(vazodu_device* rdev, kv_power_info* pi)
{
    const vazodu_ps* boot = rdev->pm.dpm.boot_ps;
    if (!boot)
        return;
    // The state and its private part are copied as a pair: the copy points at current_private_copy
    // inside this same record.
    kv_copy_state(&pi->current_state_copy, &pi->current_private_copy, boot);
}

void enable_thermal_interrupt(vazodu_device* rdev, bool enable)
{
    // Read, change, write: the same register holds the two temperature limits, which must survive.
    // The value 3 enables both the rising and the falling interrupt.
    const uint32_t v = trinity_smc_rreg(rdev, THERMAL_INT_CTRL);
    trinity_smc_wreg(rdev, THERMAL_INT_CTRL, THERM_INT_EN.set(v, enable ? 3 : 0));
}

bool is_kaveri(vazodu_device* rdev)
{
    return rdev->family == CHIP_KAVERI;
}

}  // namespace

// Sends the host copy as it stands, so the levels must be filled and the table address read from
// the firmware header beforehand.
int kv_upload_dpm_settings(vazodu_device* rdev)
{
    const kv_power_info* pi = kv_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    // 8 * 28 = 224 bytes, from offset 84 up to 308. The count follows only if the levels arrived.
    const int r = copy_to_table(rdev, pi, table::GRAPHICS_LEVELS, pi->graphics_levels, sizeof(pi->graphics_levels));
    return r ? r : copy_byte(rdev, pi, table::GRAPHICS_LEVEL_COUNT, pi->graphics_level_count);
}

// The order matters: table address, host levels, upload, the blocks' tables, the switches in the
// table, and DPM itself last, so that the firmware finds a complete table when it starts.
int kv_dpm_enable(vazodu_device* rdev)
{
    kv_power_info* pi = kv_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    int r;
    if ((r = si_dpm_step(read_firmware_header(rdev, pi), "kv_process_firmware_header")))
        return r;
    populate_graphics_levels(rdev, pi);
    // Needs the filled levels and fails when there is no clock step at all.
    if ((r = si_dpm_step(program_bootup_state(rdev, pi), "kv_program_bootup_state")))
        return r;
    program_bypass(rdev, pi);
    // The || chain stops at the first nonzero result, which r then holds; later steps do not run.
    if ((r = si_dpm_step(kv_upload_dpm_settings(rdev), "kv_upload_dpm_settings")) ||
        (r = si_dpm_step(populate_uvd_table(rdev, pi), "kv_populate_uvd_table")) ||
        (r = si_dpm_step(populate_vce_table(rdev, pi), "kv_populate_vce_table")) ||
        (r = si_dpm_step(populate_samu_table(rdev, pi), "kv_populate_samu_table")) ||
        (r = si_dpm_step(populate_acp_table(rdev, pi), "kv_populate_acp_table")))
        return r;
    trinity_smc_wreg(rdev, FREQ_TRAN_VOTING, FREQ_TRAN_VOTES);
    const uint32_t pm = trinity_smc_rreg(rdev, SCLK_PWRMGT_CNTL);
    // One write releases the counters from reset and turns on dynamic power management: a value of
    // 0x30 becomes 0x200000.
    trinity_smc_wreg(rdev, SCLK_PWRMGT_CNTL, DYNAMIC_PM_EN.set(pm & ~RESET_COUNTERS, 1));
    // These bytes go to the table before DPM is switched on below. The boot level is the one
    // program_bootup_state chose.
    if ((r = si_dpm_step(set_table_byte(rdev, pi, &pi->thermal_throttle_enable, table::THERMAL_THROTTLE_ENABLE, 1),
                         "kv_enable_auto_thermal_throttling")) ||
        (r = si_dpm_step(set_table_byte(rdev, pi, &pi->voltage_change_enable, table::VOLTAGE_CHANGE_ENABLE, 1),
                         "kv_enable_dpm_voltage_scaling")) ||
        (r = si_dpm_step(set_table_byte(rdev, pi, &pi->graphics_interval, table::GRAPHICS_INTERVAL, INTERVAL),
                         "kv_set_dpm_interval")) ||
        (r = si_dpm_step(copy_byte(rdev, pi, table::GRAPHICS_BOOT_LEVEL, pi->graphics_boot_level),
                         "kv_set_dpm_boot_state")) ||
        (r = si_dpm_step(kv_smc_send_message(rdev, KV_SMC_MSG_ENABLE_ULV), "kv_enable_ulv")))
        return r;
    // Only bit 0 changes; the register's other bits are written back as read.
    trinity_smc_wreg(rdev, GENERAL_PWRMGT, GLOBAL_PWRMGT_EN.set(trinity_smc_rreg(rdev, GENERAL_PWRMGT), 1));
    (void)kv_smc_set_dpm(rdev, true);
    // No DiDT: none of its ramping switches is on.
    if ((r = si_dpm_step(enable_smc_cac(rdev, pi), "kv_enable_smc_cac")))
        return r;
    // The first switch then always sends the ACP mask.
    pi->acp_boot_level = NO_LEVEL;
    if ((r = si_dpm_step(kv_smc_bapm_enable(rdev, false), "kv_smc_bapm_enable")))
        return r;
    // Reached only when no checked step failed, so a failed enable leaves the recorded current
    // state alone.
    current_becomes_boot(rdev, pi);
    return 0;
}

int kv_dpm_late_enable(vazodu_device* rdev)
{
    if (!kv_get_pi(rdev))
        return -EINVAL;
    // Without installed interrupts or an internal sensor the limits are left alone, but the blocks
    // below are gated all the same.
    if (rdev->irq.installed && r600_is_internal_thermal_sensor(rdev->pm.int_thermal_type)) {
        uint32_t v = trinity_smc_rreg(rdev, THERMAL_INT_CTRL);
        // 120 + 49 = 169 (0xA9) goes into bits 7:0 and 90 + 49 = 139 (0x8B) into bits 15:8, so the
        // low half reads 0x8BA9.
        v = THERM_LOW.set(THERM_HIGH.set(v, THERMAL_HIGH_C + THERMAL_BIAS_C), THERMAL_LOW_C + THERMAL_BIAS_C);
        trinity_smc_wreg(rdev, THERMAL_INT_CTRL, v);
        // The common thermal record is kept in thousandths of a degree: 90000 and 120000.
        rdev->pm.dpm.thermal.min_temp = THERMAL_LOW_C * 1000;
        rdev->pm.dpm.thermal.max_temp = THERMAL_HIGH_C * 1000;
        // Comes after the limits are written, so the interrupt is not enabled against old ones.
        enable_thermal_interrupt(rdev, true);
    }
    kv_gate_acp(rdev, true);
    kv_gate_samu(rdev, true);
    kv_gate_vce(rdev, true);
    kv_dpm_powergate_uvd(rdev, true);
    return 0;
}

void kv_dpm_disable(vazodu_device* rdev)
{
    kv_power_info* pi = kv_get_pi(rdev);
    if (!pi)
        return;
    (void)kv_smc_bapm_enable(rdev, false);
    if (rdev->family == CHIP_MULLINS)
        (void)kv_switch_nb_dpm(rdev, false);
    // The blocks are ungated while DPM still runs, since ungating sends messages that enable their
    // own DPM. A block that is already ungated is skipped, except that VCE just stores its flag
    // again.
    kv_gate_acp(rdev, false);
    kv_gate_samu(rdev, false);
    kv_gate_vce(rdev, false);
    kv_dpm_powergate_uvd(rdev, false);
    disable_smc_cac(rdev, pi);
    // Takes back the votes that enable wrote.
    trinity_smc_wreg(rdev, FREQ_TRAN_VOTING, 0);
    (void)kv_smc_set_dpm(rdev, false);
    (void)kv_smc_send_message(rdev, KV_SMC_MSG_DISABLE_ULV);
    // Puts the counters back into reset, the opposite of enable's write; the other bits stay as
    // they are.
    trinity_smc_wreg(rdev, SCLK_PWRMGT_CNTL, trinity_smc_rreg(rdev, SCLK_PWRMGT_CNTL) | RESET_COUNTERS);
    enable_thermal_interrupt(rdev, false);
    current_becomes_boot(rdev, pi);
}

// ---- block gating ----

void kv_dpm_powergate_uvd(vazodu_device* rdev, bool gate)
{
    kv_power_info* pi = kv_get_pi(rdev);
    // The flag follows the request and not the SMC's answer, as the messages' results are ignored;
    // a failed one is not sent again by repeating the call.
    if (!pi || pi->uvd_power_gated == gate)
        return;
    pi->uvd_power_gated = gate;
    if (gate) {
        // The block is stopped while it still has power; the power-off message comes last, after
        // its DPM is disabled.
        if (pi->enable_uvd_power_gating) {
            uvd_hw_stop(rdev);
            cik_update_cg(rdev, CIK_CG_BLOCK_UVD, false);
        }
        (void)kv_smc_send_message(rdev, KV_SMC_MSG_DISABLE_UVD_DPM);
        if (pi->enable_uvd_power_gating)
            (void)kv_smc_send_message(rdev, KV_SMC_MSG_UVD_POWER_OFF);
        return;
    }
    // The reverse of gating: power first, then the hardware, then clock gating, and DPM at the
    // end.
    if (pi->enable_uvd_power_gating) {
        (void)kv_smc_send_message(rdev, KV_SMC_MSG_UVD_POWER_ON);
        // A board whose UVD never came up has nothing to start.
        if (!cik_uvd_resume(rdev))
            (void)uvd_hw_start(rdev);
        cik_update_cg(rdev, CIK_CG_BLOCK_UVD, true);
    }
    const auto& uvd = rdev->pm.dpm.dyn_state.uvd_clock_voltage_dependency_table;
    // The top level the table holds.
    pi->uvd_boot_level = uvd.count && uvd.entries ? uint8_t(kv_level_count(uvd.count) - 1) : 0;
    (void)copy_byte(rdev, pi, table::UVD_BOOT_LEVEL, pi->uvd_boot_level);
    // With UVD DPM on and no stable state wanted, the mask opens levels 0 to 4. Otherwise it holds
    // the boot level alone, which pins UVD to the top level: with five entries that is level 4,
    // mask 0x10.
    const uint32_t mask = pi->enable_uvd_dpm && !pi->enable_stable_pstate ? UVD_DPM_MASK : 1u << pi->uvd_boot_level;
    (void)kv_smc_send_message_arg(rdev, KV_SMC_MSG_UVD_DPM_SET_ENABLED_MASK, mask);
    (void)kv_smc_send_message(rdev, KV_SMC_MSG_ENABLE_UVD_DPM);
}

void kv_gate_vce(vazodu_device* rdev, bool gate)
{
    // VCE power gating is off: only the flag follows.
    if (kv_power_info* pi = kv_get_pi(rdev))
        pi->vce_power_gated = gate;
}

void kv_gate_samu(vazodu_device* rdev, bool gate)
{
    kv_power_info* pi = kv_get_pi(rdev);
    if (!pi || pi->samu_power_gated == gate)
        return;
    // Set before the messages, whose results are dropped, so it records what was asked for.
    pi->samu_power_gated = gate;
    if (gate) {
        (void)kv_smc_send_message(rdev, KV_SMC_MSG_DISABLE_SAMU_DPM);
        return;
    }
    // Written to the table before the enable message, so the firmware finds the boot level in
    // place.
    pi->samu_boot_level = 0;
    (void)copy_byte(rdev, pi, table::SAMU_BOOT_LEVEL, pi->samu_boot_level);
    (void)kv_smc_send_message(rdev, KV_SMC_MSG_ENABLE_SAMU_DPM);
}

void kv_gate_acp(vazodu_device* rdev, bool gate)
{
    kv_power_info* pi = kv_get_pi(rdev);
    // On the other families this returns before the flag is touched, so callers need not check the
    // chip.
    if (!pi || pi->acp_power_gated == gate || !is_kaveri(rdev))
        return;
    pi->acp_power_gated = gate;
    if (gate) {
        (void)kv_smc_send_message(rdev, KV_SMC_MSG_DISABLE_ACP_DPM);
        return;
    }
    // With no ACP levels there is no valid index to start from, so the table gets 0xFF.
    pi->acp_boot_level = has_acp_levels(rdev) ? 0 : NO_LEVEL;
    (void)copy_byte(rdev, pi, table::ACP_BOOT_LEVEL, pi->acp_boot_level);
    (void)kv_smc_send_message(rdev, KV_SMC_MSG_ENABLE_ACP_DPM);
}

void kv_dpm_enable_bapm(vazodu_device* rdev, bool enable)
{
    const kv_power_info* pi = kv_get_pi(rdev);
    // The message goes out only when the record exists and bapm_switch is set. The function
    // returns nothing, so a failure is just logged.
    if (pi && pi->bapm_switch && kv_smc_bapm_enable(rdev, enable))
        print_log("DRM Error kv_smc_bapm_enable failed\n");
}
