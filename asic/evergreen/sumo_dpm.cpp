// The engine-clock power management of PALM, SUMO and SUMO2: the record, the
// sleep-divider rules and the BIOS mapping tables, which TRINITY and the
// later integrated chips share.
#include "asic/evergreen/sumo_dpm.h"

#include <algorithm>

#include "asic/r600/dpm.h"
#include "asic/r600/r600.h"
#include "device/asic.h"
#include "display/atom/clock_control.h"
#include "host/lib/errno.h"
#include "host/lib/reg.h"
#include "host/time.h"

// Runs the engine clock on a small set of hardware levels, with the wanted and current states kept
// in one sumo_power_info record that hangs on the device. A change takes three calls in order: the
// pre-set call copies the wanted state into the record and patches it, the set call programs the
// levels from that copy while the clock is forced to level 0, and the post-set call makes the copy
// current. The next change is compared with that current copy. Enabling and disabling both put the
// boot level there, and gating and the thermal interrupt are added by a separate late step.
sumo_power_info* sumo_get_pi(vazodu_device* rdev)
{
    return static_cast<sumo_power_info*>(rdev->pm.dpm.priv);
}

uint32_t sumo_get_sleep_divider_from_id(uint32_t id)
{
    return 1u << id;
}

// Id 0 means a divider of 1, so with enable_sclk_ds off any clock ends up undivided.
uint32_t sumo_sleep_divider_id_for_clock(vazodu_device* rdev, uint32_t sclk, uint32_t min_sclk_in_sr)
{
    return sumo_get_pi(rdev)->enable_sclk_ds ? sumo_sleep_divider_id(sclk, min_sclk_in_sr) : 0;
}

// Finds the largest id, from 5 down, whose divided clock still reaches the floor, which is the
// larger of the argument and SUMO_MINIMUM_ENGINE_CLOCK. With a floor of 800 and a clock of 8000,
// ids 5 and 4 give 250 and 500, too low, and id 3 gives 1000, so the result is 3.
uint32_t sumo_sleep_divider_id(uint32_t sclk, uint32_t min_sclk_in_sr)
{
    constexpr uint32_t MAX_ID = 5;
    const uint32_t min = std::max(min_sclk_in_sr, SUMO_MINIMUM_ENGINE_CLOCK);
    if (sclk < min)
        return 0;
    uint32_t id = MAX_ID;
    while (id > 0 && (sclk >> id) < min)
        --id;
    return id;
}

// Leaves the two indexes either both zero or both nonzero, the condition that sumo_program_level
// tests before it programs sleep. The floor used for ss is at least the one used for ds, so ss
// starts out no larger than ds.
void sumo_apply_sleep_dividers(vazodu_device* rdev, sumo_pl* pl, uint32_t min_sclk_in_sr)
{
    uint32_t ss = sumo_sleep_divider_id_for_clock(rdev, pl->sclk, min_sclk_in_sr);
    uint32_t ds = sumo_sleep_divider_id_for_clock(rdev, pl->sclk, SUMO_MINIMUM_ENGINE_CLOCK);
    // Keeps ds at most one step beyond ss: ss 2 and ds 5 become 2 and 3.
    ds = std::min(ds, ss + 1);
    // Equal indexes are parted by lowering ss, so 3 and 3 become 2 and 3. A pair of 1 and 1 stays,
    // since lowering ss to 0 would switch sleep off altogether.
    if (ss == ds && ss > 1)
        ss--;
    if (ss == 0)
        ds = 0;
    if (ds == 0)
        ss = 0;
    pl->ss_divider_index = ss;
    pl->ds_divider_index = ds;
}

void sumo_take_smu_control(vazodu_device* /*rdev*/, bool /*enable*/) {}

// Keeps an entry when its clock is above the last one kept, so the table is strictly ascending,
// and zero clocks and repeats drop out: 200, 400, 400, 600 gives three entries. The clock search
// in sumo_dpm_pre_set_power_state relies on this order. Positions past the count are not cleared.
void sumo_construct_sclk_voltage_mapping_table(vazodu_device* /*rdev*/, sumo_sclk_voltage_mapping_table* table,
                                               std::span<const sumo_bios_sclk_entry> entries)
{
    uint32_t n = 0;
    uint32_t prev_sclk = 0;
    // first() must not be asked for more than the span holds, hence the bound by its size.
    for (const sumo_bios_sclk_entry& e : entries.first(std::min<size_t>(entries.size(), SUMO_MAX_HARDWARE_POWERLEVELS))) {
        if (e.sclk > prev_sclk) {
            table->entries[n].sclk_frequency = e.sclk;
            table->entries[n].vid_2bit = e.voltage_index;
            prev_sclk = e.sclk;
            n++;
        }
    }
    table->num_max_dpm_entries = n;
}

// Puts each voltage at the position of its 2-bit index, then closes the gaps. When two entries
// share an index, the later one wins.
void sumo_construct_vid_mapping_table(vazodu_device* /*rdev*/, sumo_vid_mapping_table* table,
                                      std::span<const sumo_bios_sclk_entry> entries)
{
    *table = {};
    for (const sumo_bios_sclk_entry& e : entries.first(std::min<size_t>(entries.size(), SUMO_MAX_HARDWARE_POWERLEVELS))) {
        // Entries with a zero clock are passed over, and the index test keeps the write inside the
        // table.
        if (e.sclk && e.voltage_index < SUMO_MAX_NUMBER_VOLTAGES)
            table->entries[e.voltage_index] = {e.voltage_index, e.vid};
    }
    // Close the gaps: an empty position takes the next filled one after it.
    table->num_entries = SUMO_MAX_NUMBER_VOLTAGES;
    // A vid_7bit of 0 counts as empty. With positions 0 and 2 alone filled, position 1 takes the
    // entry from 2, position 2 then finds nothing after it, and the count becomes 2.
    for (uint32_t i = 0; i < SUMO_MAX_NUMBER_VOLTAGES; i++) {
        if (table->entries[i].vid_7bit)
            continue;
        uint32_t j = i + 1;
        while (j < SUMO_MAX_NUMBER_VOLTAGES && !table->entries[j].vid_7bit)
            j++;
        if (j == SUMO_MAX_NUMBER_VOLTAGES) {
            table->num_entries = i;
            break;
        }
        // The entry keeps its own vid_2bit when it moves, so position and index may differ
        // afterwards and a lookup has to compare vid_2bit. Clearing the source keeps the entry
        // from being counted twice.
        table->entries[i] = table->entries[j];
        table->entries[j].vid_7bit = 0;
    }
}

// Searches by vid_2bit rather than by position. An index that is not in the table gets the last
// entry's voltage, and an empty table gives 0: with indexes 0 and 2 present, a request for 3
// returns the voltage of 2.
uint32_t sumo_vid2_to_vid7(vazodu_device* /*rdev*/, const sumo_vid_mapping_table* table, uint32_t vid_2bit)
{
    const uint32_t n = std::min(table->num_entries, SUMO_MAX_NUMBER_VOLTAGES);
    if (n == 0)
        return 0;
    for (uint32_t i = 0; i < n; i++) {
        if (table->entries[i].vid_2bit == vid_2bit)
            return table->entries[i].vid_7bit;
    }
    return table->entries[n - 1].vid_7bit;
}

// ---- the engine-clock DPM hardware ----

namespace {

constexpr reg32 GENERAL_PWRMGT_STATUS{0x604};
constexpr field FORCE_CHANGE_DONE{2, 1};
constexpr reg32 SCLK_PWRMGT_CNTL{0x644};
constexpr field SCLK_TREND_PROGRAMMING{4, 1};
constexpr field SCLK_TREND_RESET{5, 1};
constexpr reg32 TARGET_AND_CURRENT_PROFILE_INDEX{0x66C};
constexpr field CURRENT_STATE_INDEX{9, 3};
constexpr field CURR_SCLK_INDEX{15, 3};
constexpr reg32 CG_SCLK_DPM_CTRL{0x684};
constexpr field LEVEL_POST_DIVIDER{0, 7};
constexpr field LEVEL_ENABLE{7, 1};
constexpr reg32 CG_FTV{0x690};
constexpr uint32_t VOLTAGE_CHANGE_RUNNING = 0x00030033;
constexpr reg32 CG_SCLK_DPM_TREND{0x694};
constexpr uint32_t TREND_REGISTERS = 15;
constexpr field TREND_UP{0, 10};
constexpr field TREND_DOWN{10, 10};
constexpr uint32_t FIRST_TREND = 72, OTHER_TRENDS = 68;
constexpr reg32 CG_SCLK_DPM_CTRL_3{0x6E0};
constexpr field FORCE_SCLK_STATE{0, 3};
constexpr field FORCE_SCLK_STATE_EN{3, 1};
constexpr field GNB_TT{8, 9};
constexpr field GNB_THERMTHRO_MASK{17, 1};
constexpr field DPM_SCLK_ENABLE{18, 1};
// One bit per level from here up. Eight levels fill bits 23 to 30 and end just below FORCE_NB_PS1
// at bit 31.
constexpr uint32_t GNB_SLOW_FIRST_BIT = 23;
constexpr field FORCE_NB_PS1{31, 1};
constexpr reg32 CG_SSTP{0x6E8};
constexpr reg32 CG_SCLK_DPM_CTRL_4{0x71C};
constexpr field DPM_LEVEL_MASK{0, 8};
constexpr field TRANSITION_TIMER{14, 18};   // p in bits 27:14, u in 31:28
constexpr reg32 CG_SCLK_DPM_CTRL_5{0x720};
constexpr field TT_CLEARED{0, 3};
constexpr field TT_TIMER{3, 24};            // p << 3 | u << 19
constexpr reg32 CG_SCLK_DPM_CTRL_6{0x724};
constexpr reg32 CG_AT_0{0x728};
constexpr reg32 CG_AT_BOOST{0x748};
constexpr reg32 CG_BSP_0{0x750};
constexpr reg32 CG_BSP_BOOST{0x76C};
constexpr reg32 CG_CG_VOLTAGE_CNTL{0x770};
constexpr field VOLTAGE_SCALING_OFF{3, 1};
constexpr reg32 CG_ACPI_CNTL{0x70C};
constexpr reg32 CG_ACPI_VOLTAGE_CNTL{0x780};
constexpr field ACPI_VOLTAGE_EN{8, 1};
constexpr reg32 CG_DPM_VOLTAGE_CNTL{0x788};
constexpr field DPM_VOLTAGE_SCALING{16, 1};
constexpr reg32 CG_SCLK_DPM_CTRL_11{0x830};
constexpr reg32 DEEP_SLEEP_CNTL{0x818};
constexpr field ENABLE_SCLK_DS{31, 1};
constexpr reg32 DEEP_SLEEP_CNTL2{0x81C};
constexpr reg32 GENERAL_PWRMGT{0x63C};
constexpr field STATIC_PM_EN{1, 1};

// The activity-threshold register of each level.
constexpr reg32 ACTIVITY_THRESHOLD[SUMO_MAX_HARDWARE_POWERLEVELS] = {{0x728}, {0x72C}, {0x730}, {0x738}, {0x73C}};
// Percentages of a level's interval and clock product that form the upper and lower halves of its
// threshold register. The last column also serves the boost level.
constexpr uint32_t RISE_PERCENT[SUMO_MAX_HARDWARE_POWERLEVELS] = {0, 20, 20, 20, 20};
constexpr uint32_t LOWER_PERCENT[SUMO_MAX_HARDWARE_POWERLEVELS] = {70, 70, 70, 70, 100};

// The bit counts given to r600_calculate_u_and_p match the distance at which u is packed above p:
// u goes 16 bits above p with the first and 14 bits above it with the second. Changing one without
// the other would make the two parts overlap or leave a gap.
constexpr uint32_t SAMPLE_PRESCALE_BITS = 16;
constexpr uint32_t TRANSITION_PRESCALE_BITS = 14;
constexpr uint32_t THERMAL_TIMER_PERIOD = 1000, TRANSITION_PERIOD = 100000, SLEEP_PERIOD = 8;
// Added to a temperature in degrees before it goes into a register: 120 is written as 169 and 90
// as 139.
constexpr uint32_t TEMPERATURE_OFFSET = 49;
// Divided by the top clock to give the sampling interval. An interval times a clock no higher than
// the top is then at most 6553500, and a hundredth of that, 65535, just fits the 16-bit halves of
// a threshold register.
constexpr uint32_t SAMPLE_INTERVAL_SCALE = 6553500;

// The current state becomes the boot state: its one level the boot level.
void current_becomes_boot(vazodu_device* rdev, sumo_power_info* pi)
{
    pi->current_ps = {};
    pi->current_ps.levels[0] = pi->boot_pl;
    pi->current_ps.num_levels = 1;
    // Without a boot state the other fields of current_rps stay as they were.
    if (rdev->pm.dpm.boot_ps)
        pi->current_rps = *rdev->pm.dpm.boot_ps;
    // The copy above brought the boot state's own ps_priv with it, so the pointer is turned to the
    // level copy in the record.
    pi->current_rps.ps_priv = &pi->current_ps;
}

// Reads the register, replaces one field and writes the rest back as read. Calls on the same
// register must therefore not overlap, or one change would be lost.
void set_field(vazodu_device* rdev, reg32 r, field f, uint32_t value)
{
    wreg(rdev, r, f.set(rreg(rdev, r), value));
}

// Four levels share a register, one byte each. Level 5 is in the second register, at 0x688, with a
// shift of 8.
reg32 level_control(uint32_t index)
{
    return reg32{CG_SCLK_DPM_CTRL.offset + (index / 4) * 4};
}

uint32_t level_shift(uint32_t index)
{
    return (index % 4) * 8;
}

// Waits for the state index and then the clock index, since the two are separate fields and either
// may still show an old level.
void wait_for_level_0(vazodu_device* rdev)
{
    sumo_poll(rdev, [rdev] { return CURRENT_STATE_INDEX.get(rreg(rdev, TARGET_AND_CURRENT_PROFILE_INDEX)) == 0; });
    sumo_poll(rdev, [rdev] { return CURR_SCLK_INDEX.get(rreg(rdev, TARGET_AND_CURRENT_PROFILE_INDEX)) == 0; });
}

// Set the forced-mode bit and wait for the change to be taken.
void force_mode_change(vazodu_device* rdev)
{
    set_field(rdev, CG_SCLK_DPM_CTRL_3, FORCE_SCLK_STATE_EN, 1);
    sumo_poll(rdev, [rdev] { return FORCE_CHANGE_DONE.get(rreg(rdev, GENERAL_PWRMGT_STATUS)) != 0; });
}

}  // namespace

// Changes the enable bit in the level's byte and leaves the divider beside it alone, so a level
// can be switched off and on again without being programmed anew. For level 2 this is bit 23.
void sumo_enable_level(vazodu_device* rdev, uint32_t index, bool enable)
{
    const reg32 r = level_control(index);
    const uint32_t bit = LEVEL_ENABLE.mask() << level_shift(index);
    wreg(rdev, r, enable ? rreg(rdev, r) | bit : rreg(rdev, r) & ~bit);
}

// Writes one level's settings into its slice of several shared registers, keeping the other
// levels' slices. It does not set the level's enable bit, which is left to sumo_enable_level. If
// no dividers are found for the clock, it returns before the first write and the level keeps its
// old settings.
void sumo_program_level(vazodu_device* rdev, const sumo_pl* pl, uint32_t index)
{
    const sumo_power_info* pi = sumo_get_pi(rdev);
    const bool deep_sleep_was_on = ENABLE_SCLK_DS.get(rreg(rdev, DEEP_SLEEP_CNTL)) != 0;
    atom_clock_dividers dividers{};
    if (vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, pl->sclk, false, &dividers))
        return;

    const reg32 control = level_control(index);
    const uint32_t post_mask = LEVEL_POST_DIVIDER.mask() << level_shift(index);
    wreg(rdev, control,
         (rreg(rdev, control) & ~post_mask) | (LEVEL_POST_DIVIDER.make(dividers.post_div) << level_shift(index)));

    // Two bits per level: level 3 uses bits 7:6, and eight levels end at bit 15, just below
    // DPM_VOLTAGE_SCALING.
    const uint32_t vid_shift = 2 * index;
    wreg(rdev, CG_DPM_VOLTAGE_CNTL,
         (rreg(rdev, CG_DPM_VOLTAGE_CNTL) & ~(3u << vid_shift)) | ((pl->vddc_index & 3) << vid_shift));

    if (pl->ss_divider_index && pl->ds_divider_index) {
        if (pi->enable_sclk_ds) {
            const uint32_t shift = 3 * index;
            wreg(rdev, CG_SCLK_DPM_CTRL_11,
                 (rreg(rdev, CG_SCLK_DPM_CTRL_11) & ~(7u << shift)) | ((pl->ss_divider_index & 7) << shift));
            wreg(rdev, CG_SCLK_DPM_CTRL_6,
                 (rreg(rdev, CG_SCLK_DPM_CTRL_6) & ~(7u << shift)) | ((pl->ds_divider_index & 7) << shift));
            // Switched on after the level's two indexes are written, so that sleep does not start
            // with the previous ones.
            if (!deep_sleep_was_on)
                set_field(rdev, DEEP_SLEEP_CNTL, ENABLE_SCLK_DS, 1);
        }
    } else if (deep_sleep_was_on) {
        // This bit is shared by all levels, so a level without sleep dividers turns sleep off for
        // the others too, until a later call with dividers turns it on again.
        set_field(rdev, DEEP_SLEEP_CNTL, ENABLE_SCLK_DS, 0);
    }

    // With the driver's policy disabled the bit is set for each level, whatever the level itself
    // asks for.
    const uint32_t slow = pi->driver_nbps_policy_disable ? 1 : (pl->allow_gnb_slow & 1);
    const uint32_t slow_bit = 1u << (GNB_SLOW_FIRST_BIT + index);
    wreg(rdev, CG_SCLK_DPM_CTRL_3, (rreg(rdev, CG_SCLK_DPM_CTRL_3) & ~slow_bit) | (slow ? slow_bit : 0));

    if (pi->enable_boost)
        sumo_smu_set_level_tdp_limit(rdev, index, pl->sclk_dpm_tdp_limit);
}

// Asks the hardware bit rather than a flag in the record. Enabling refuses when it is set, and
// disabling does nothing when it is clear.
bool sumo_dpm_enabled(vazodu_device* rdev)
{
    return DPM_SCLK_ENABLE.get(rreg(rdev, CG_SCLK_DPM_CTRL_3)) != 0;
}

void sumo_dpm_setup_asic(vazodu_device* rdev)
{
    sumo_power_info* pi = sumo_get_pi(rdev);
    if (!pi)
        return;
    pi->fw_version = sumo_smu_read_fw_version(rdev);
    atom_clock_dividers dividers{};
    // A failed divider lookup leaves both ACPI registers as they were, but static power management
    // is still switched on below.
    if (!vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, pi->acpi_pl.sclk, false, &dividers)) {
        set_field(rdev, CG_ACPI_CNTL, LEVEL_POST_DIVIDER, dividers.post_div);
        set_field(rdev, CG_ACPI_VOLTAGE_CNTL, ACPI_VOLTAGE_EN, 0);
    }
    set_field(rdev, GENERAL_PWRMGT, STATIC_PM_EN, 1);
}

// Starts DPM on the boot level alone and returns -EINVAL if there is no record or DPM already
// runs. Levels, trends, timers and voltage scaling are set up before the enable bit, because from
// then on the hardware acts on them.
int sumo_dpm_enable(vazodu_device* rdev)
{
    sumo_power_info* pi = sumo_get_pi(rdev);
    if (!pi || sumo_dpm_enabled(rdev))
        return -EINVAL;
    const uint32_t xclk = rdev->asic->get_ref_clock(rdev);

    // The boot level as level 0, alone.
    const uint32_t kept = DPM_LEVEL_MASK.set(rreg(rdev, CG_SCLK_DPM_CTRL_4), 0);
    sumo_program_level(rdev, &pi->boot_pl, 0);
    wreg(rdev, CG_SCLK_DPM_CTRL_4, kept);
    // Covers the slots above the five regular levels too, so a boost level left enabled is also
    // switched off.
    for (uint32_t i = 1; i < 8; i++)
        sumo_enable_level(rdev, i, false);

    wreg(rdev, CG_BSP_0, pi->psp);

    // The programming bit is held for as long as the trend registers are written, and released
    // after the reset bit is cleared.
    set_field(rdev, SCLK_PWRMGT_CNTL, SCLK_TREND_PROGRAMMING, 1);
    for (uint32_t i = 0; i < TREND_REGISTERS; i++) {
        const reg32 r{CG_SCLK_DPM_TREND.offset + 4 * i};
        const uint32_t trend = i == 0 ? FIRST_TREND : OTHER_TRENDS;
        wreg(rdev, r, TREND_UP.set(rreg(rdev, r), trend));
        wreg(rdev, r, TREND_DOWN.set(rreg(rdev, r), trend));
    }
    set_field(rdev, SCLK_PWRMGT_CNTL, SCLK_TREND_RESET, 0);
    // Comes to 0x0000FFFF whatever was read. In the layout used for the level thresholds, that is
    // an upper half of 0 and the largest lower half.
    wreg(rdev, CG_AT_0, (rreg(rdev, CG_AT_0) | 0xFFFF) & 0xFFFF);
    set_field(rdev, SCLK_PWRMGT_CNTL, SCLK_TREND_PROGRAMMING, 0);

    uint32_t p = 0, u = 0;
    if (pi->enable_auto_thermal_throttling) {
        r600_calculate_u_and_p(THERMAL_TIMER_PERIOD, xclk, SAMPLE_PRESCALE_BITS, &p, &u);
        // The field starts at bit 3, so u, shifted by 16 here, lands at bit 19 of the register.
        wreg(rdev, CG_SCLK_DPM_CTRL_5, TT_TIMER.set(rreg(rdev, CG_SCLK_DPM_CTRL_5), p | u << 16));
        set_field(rdev, CG_SCLK_DPM_CTRL_3, GNB_TT, pi->thermal_auto_throttling + TEMPERATURE_OFFSET);
    }
    r600_calculate_u_and_p(TRANSITION_PERIOD, xclk, TRANSITION_PRESCALE_BITS, &p, &u);
    wreg(rdev, CG_SCLK_DPM_CTRL_4, TRANSITION_TIMER.set(rreg(rdev, CG_SCLK_DPM_CTRL_4), p | u << 14));
    set_field(rdev, CG_SCLK_DPM_CTRL_5, TT_CLEARED, 0);

    // These two bits have opposite senses: scaling is on when the first is set and the second
    // clear. sumo_dpm_disable reverts them in the reverse order.
    set_field(rdev, CG_DPM_VOLTAGE_CNTL, DPM_VOLTAGE_SCALING, 1);
    set_field(rdev, CG_CG_VOLTAGE_CNTL, VOLTAGE_SCALING_OFF, 0);

    r600_calculate_u_and_p(SLEEP_PERIOD, xclk, SAMPLE_PRESCALE_BITS, &p, &u);
    wreg(rdev, CG_SSTP, p | u << 16);
    wreg(rdev, CG_FTV, VOLTAGE_CHANGE_RUNNING);

    set_field(rdev, CG_SCLK_DPM_CTRL_3, GNB_THERMTHRO_MASK, 1);
    set_field(rdev, CG_SCLK_DPM_CTRL_3, DPM_SCLK_ENABLE, 1);
    wait_for_level_0(rdev);

    if (pi->enable_sclk_ds) {
        // Keeps bits 11:8, sets 7:4 and clears the rest. The next write keeps bits 31:16 and 2:0
        // and sets bit 4, so ENABLE_SCLK_DS is not changed here but in sumo_program_level.
        wreg(rdev, DEEP_SLEEP_CNTL2, (rreg(rdev, DEEP_SLEEP_CNTL2) & 0xFF0) | 0xF0);
        wreg(rdev, DEEP_SLEEP_CNTL, (rreg(rdev, DEEP_SLEEP_CNTL) & 0xFFFF0007) | 0x10);
    }
    if (pi->enable_boost)
        sumo_smu_program_boost_timer(rdev);

    // The record must match the hardware, as the next state change compares its levels and clocks
    // with it.
    current_becomes_boot(rdev, pi);
    return 0;
}

// Undoes the late gating first, then DPM itself, and does nothing if DPM is already off. The clock
// has to be back on level 0 before the enable bit is cleared, and voltage scaling is dropped after
// that.
void sumo_dpm_disable(vazodu_device* rdev)
{
    sumo_power_info* pi = sumo_get_pi(rdev);
    if (!pi || !sumo_dpm_enabled(rdev))
        return;
    sumo_gating_off(rdev);
    if (pi->enable_sclk_ds)
        set_field(rdev, DEEP_SLEEP_CNTL, ENABLE_SCLK_DS, 0);
    wreg(rdev, CG_FTV, 0);
    wait_for_level_0(rdev);
    set_field(rdev, CG_SCLK_DPM_CTRL_3, DPM_SCLK_ENABLE, 0);
    set_field(rdev, CG_CG_VOLTAGE_CNTL, VOLTAGE_SCALING_OFF, 1);
    set_field(rdev, CG_DPM_VOLTAGE_CNTL, DPM_VOLTAGE_SCALING, 0);
    sumo_release_thermal_interrupt(rdev);
    current_becomes_boot(rdev, pi);
}

// The state's level count, bounded by the hardware's five; a state without
// levels has none to use.
uint32_t sumo_level_count(const sumo_ps* ps)
{
    return ps ? std::min(ps->num_levels, SUMO_MAX_HARDWARE_POWERLEVELS) : 0;
}

namespace {

// Needs a state with at least one level, as it reads levels[n - 1]; sumo_dpm_set_power_state turns
// away an empty one first. The top level uses the psp and pasi values, the levels below it dsp and
// asi.
void program_sample_intervals_and_thresholds(vazodu_device* rdev, const sumo_ps* ps, bool boost)
{
    sumo_power_info* pi = sumo_get_pi(rdev);
    const uint32_t n = sumo_level_count(ps);
    const uint32_t top = boost ? pi->sys_info.boost_sclk : ps->levels[n - 1].sclk;
    // A top clock of 0 keeps the intervals already in force.
    if (top) {
        // A top clock of 50000 gives an interval of 131.
        pi->asi = pi->pasi = SAMPLE_INTERVAL_SCALE / top;
        const uint32_t xclk = rdev->asic->get_ref_clock(rdev);
        r600_calculate_u_and_p(pi->asi, xclk, SAMPLE_PRESCALE_BITS, &pi->bsp, &pi->bsu);
        r600_calculate_u_and_p(pi->pasi, xclk, SAMPLE_PRESCALE_BITS, &pi->pbsp, &pi->pbsu);
        pi->dsp = pi->bsp | pi->bsu << 16;
        pi->psp = pi->pbsp | pi->pbsu << 16;
    }
    for (uint32_t i = 0; i < n; i++)
        wreg(rdev, reg32{CG_BSP_0.offset + 4 * i}, i == n - 1 ? pi->psp : pi->dsp);
    if (boost)
        wreg(rdev, CG_BSP_BOOST, pi->psp);

    auto threshold = [](uint32_t interval, uint32_t sclk, uint32_t i) {
        // With interval 131 and clock 50000, m is 65500. For level 2 the upper half becomes 20
        // percent, 13100, and the lower half 70 percent, 45850. The product is taken in 64 bits so
        // that it cannot wrap before the division.
        const uint64_t m = uint64_t(interval) * sclk / 100;
        return uint32_t(m * RISE_PERCENT[i] / 100) << 16 | uint32_t(m * LOWER_PERCENT[i] / 100);
    };
    // The addresses come from a table because the registers are not one run: 0x734, between levels
    // 2 and 3, is CG_THERMAL_INT.
    for (uint32_t i = 0; i < n; i++)
        wreg(rdev, ACTIVITY_THRESHOLD[i], threshold(i == n - 1 ? pi->pasi : pi->asi, ps->levels[i].sclk, i));
    if (boost)
        wreg(rdev, CG_AT_BOOST, threshold(pi->pasi, pi->sys_info.boost_sclk, SUMO_MAX_HARDWARE_POWERLEVELS - 1));
}

}  // namespace

// Takes the hardware from current_ps to requested_ps, so the record must exist and the pre-set
// call must have filled the request. An empty request is refused before a register is touched. The
// current copy is not updated here, which is left to sumo_dpm_post_set_power_state.
int sumo_dpm_set_power_state(vazodu_device* rdev)
{
    sumo_power_info* pi = sumo_get_pi(rdev);
    const sumo_ps* new_ps = &pi->requested_ps;
    const sumo_ps* old_ps = &pi->current_ps;
    const uint32_t n = sumo_level_count(new_ps);
    if (n == 0)
        return -EINVAL;
    // An empty old state counts as one level, so that the index old_n - 1 below stays in range.
    const uint32_t old_n = std::max(sumo_level_count(old_ps), 1u);
    const bool boost = pi->enable_boost && (new_ps->flags & SUMO_POWERSTATE_FLAGS_BOOST_STATE);
    const bool uvd_change =
        pi->requested_rps.vclk != pi->current_rps.vclk || pi->requested_rps.dclk != pi->current_rps.dclk;
    const uint32_t new_top = new_ps->levels[n - 1].sclk, old_top = old_ps->levels[old_n - 1].sclk;

    // When the top engine clock falls, the video clocks change before it; when it rises or stays
    // equal, they change at the end. The two conditions exclude each other, so the hook runs at
    // most once.
    if (pi->enable_dpm && uvd_change && new_top < old_top && rdev->asic->pm.set_uvd_clocks)
        rdev->asic->pm.set_uvd_clocks(rdev, pi->requested_rps.vclk, pi->requested_rps.dclk);
    if (pi->enable_boost) {
        // Boost stays off while the levels are rewritten and comes back as one of the last steps,
        // if the new state wants it.
        sumo_smu_set_boost(rdev, false);
        if (boost) {
            // Starts as a copy of the top level, so the boost level inherits its sleep dividers
            // and slow setting; clock, voltage index and limit are then replaced.
            pi->boost_pl = new_ps->levels[n - 1];
            pi->boost_pl.sclk = pi->sys_info.boost_sclk;
            pi->boost_pl.vddc_index = pi->sys_info.boost_vid_2bit;
            pi->boost_pl.sclk_dpm_tdp_limit = pi->sys_info.sclk_dpm_tdp_limit_boost;
        }
    }
    if (pi->enable_dpm) {
        const bool old_nbps1 = old_ps->flags & SUMO_POWERSTATE_FLAGS_FORCE_NB_PS1;
        const bool new_nbps1 = new_ps->flags & SUMO_POWERSTATE_FLAGS_FORCE_NB_PS1;
        // Leaving the forced NB state is announced before the levels change, and entering it after
        // they have changed.
        if (old_nbps1 && !new_nbps1)
            sumo_smu_notify_nb_voltage(rdev, false, false);

        // Level 0 is enabled before it is forced, as it may have been switched off by a forced
        // high level. With the clock held there, the levels above can be rewritten while they are
        // not in use.
        sumo_enable_level(rdev, 0, true);
        set_field(rdev, CG_SCLK_DPM_CTRL_3, FORCE_SCLK_STATE, 0);
        force_mode_change(rdev);
        wait_for_level_0(rdev);

        for (uint32_t i = 0; i < n; i++) {
            sumo_program_level(rdev, &new_ps->levels[i], i);
            sumo_enable_level(rdev, i, true);
        }
        // Going from four levels to two switches off levels 2 and 3.
        for (uint32_t i = n; i < old_n; i++)
            sumo_enable_level(rdev, i, false);
        if (boost)
            sumo_program_level(rdev, &pi->boost_pl, SUMO_BOOST_LEVEL);

        // Holds the top level's bit, not one bit per level: three levels give 0x04, or 0x84 with
        // boost.
        set_field(rdev, CG_SCLK_DPM_CTRL_4, DPM_LEVEL_MASK, (1u << (n - 1)) | (boost ? 0x80u : 0u));
        program_sample_intervals_and_thresholds(rdev, new_ps, boost);
        if (!pi->driver_nbps_policy_disable)
            set_field(rdev, CG_SCLK_DPM_CTRL_3, FORCE_NB_PS1, new_nbps1);

        // Clearing the bit first makes the set inside force_mode_change a real change rather than
        // a second write of 1. The last clear leaves the clock unforced.
        set_field(rdev, CG_SCLK_DPM_CTRL_3, FORCE_SCLK_STATE_EN, 0);
        force_mode_change(rdev);
        set_field(rdev, CG_SCLK_DPM_CTRL_3, FORCE_SCLK_STATE_EN, 0);

        if (new_nbps1 && !old_nbps1)
            sumo_smu_notify_nb_voltage(rdev, true, true);
    }
    if (boost)
        sumo_smu_set_boost(rdev, true);
    if (pi->enable_dpm && uvd_change && new_top >= old_top && rdev->asic->pm.set_uvd_clocks)
        rdev->asic->pm.set_uvd_clocks(rdev, pi->requested_rps.vclk, pi->requested_rps.dclk);
    return 0;
}

void sumo_dpm_post_set_power_state(vazodu_device* rdev)
{
    sumo_power_info* pi = sumo_get_pi(rdev);
    pi->current_rps = pi->requested_rps;
    pi->current_ps = pi->requested_ps;
    // The copied pointer still leads to requested_ps. Left so, the next pre-set call would alter
    // the levels of the state that counts as current.
    pi->current_rps.ps_priv = &pi->current_ps;
}

// Low and high leave a single level enabled, auto enables them all again. With one level or none
// there is nothing to choose, so it returns 0 without recording the forced level.
int sumo_dpm_force_performance_level(vazodu_device* rdev, int level)
{
    constexpr int AUTO = 0, LOW = 1, HIGH = 2;
    sumo_power_info* pi = sumo_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    const sumo_ps* ps = &pi->current_ps;
    const uint32_t n = sumo_level_count(ps);
    if (n <= 1)
        return 0;
    if (level == HIGH || level == LOW) {
        if (pi->enable_boost)
            sumo_smu_set_boost(rdev, false);
        const uint32_t keep = level == HIGH ? n - 1 : 0;
        // The level to keep is enabled and taken by the clock before the others go off, so the
        // clock does not stand on a level being disabled. With four levels, high keeps 3 and
        // disables 0 to 2.
        sumo_enable_level(rdev, keep, true);
        set_field(rdev, CG_SCLK_DPM_CTRL_3, FORCE_SCLK_STATE, keep);
        force_mode_change(rdev);
        for (uint32_t i = 0; i < n; i++) {
            if (i != keep)
                sumo_enable_level(rdev, i, false);
        }
        set_field(rdev, CG_SCLK_DPM_CTRL_3, FORCE_SCLK_STATE_EN, 0);
        force_mode_change(rdev);
        set_field(rdev, CG_SCLK_DPM_CTRL_3, FORCE_SCLK_STATE_EN, 0);
    } else if (level == AUTO) {
        // The forced path already ended with the force bit clear, so enabling the levels is enough
        // to let the hardware choose again.
        for (uint32_t i = 0; i < n; i++)
            sumo_enable_level(rdev, i, true);
        if (pi->enable_boost && (ps->flags & SUMO_POWERSTATE_FLAGS_BOOST_STATE))
            sumo_smu_set_boost(rdev, true);
    } else {
        return -EINVAL;
    }
    rdev->pm.dpm.forced_level = level;
    return 0;
}

uint32_t sumo_current_level_index(vazodu_device* rdev)
{
    return CURR_SCLK_INDEX.get(rreg(rdev, TARGET_AND_CURRENT_PROFILE_INDEX));
}

uint32_t sumo_dpm_get_current_sclk(vazodu_device* rdev)
{
    sumo_power_info* pi = sumo_get_pi(rdev);
    if (!pi)
        return 0;
    const uint32_t index = sumo_current_level_index(rdev);
    // The boost level lies outside the state's array and is kept in boost_pl. Any other index past
    // the state's levels gives 0.
    if (index == SUMO_BOOST_LEVEL)
        return pi->boost_pl.sclk;
    return index < sumo_level_count(&pi->current_ps) ? pi->current_ps.levels[index].sclk : 0;
}

// ---- clock and power gating ----

namespace {

constexpr reg32 CG_CGTT_LOCAL_0{0x7D0}, CG_CGTT_LOCAL_1{0x7D4};
// The keep masks are the exact complements of the off masks below: gating is turned on by clearing
// the bits that turning it off sets, and the remaining bits are preserved both ways.
constexpr uint32_t MG_LOCAL_0_ON_KEEP = 0x1A400000, MG_LOCAL_1_ON_KEEP = 0x1000F800;
constexpr uint32_t MG_LOCAL_0_OFF = 0xE5BFFFFF, MG_LOCAL_1_OFF = 0xEFFF07FF;
constexpr field GFX_CLK_GATING_EN{7, 1};
constexpr field GFX_CLK_FORCE_ON{8, 1};
constexpr reg32 CG_GIT{0x6D8};
constexpr field CG_GICST{0, 16};
constexpr reg32 CG_GCOOR{0x68C};
constexpr reg32 CG_PWR_GATING_CNTL{0x7AC};
constexpr field DYN_PWR_DOWN_EN{0, 1};
constexpr field PG_TIMER{8, 20};             // p << 8 | u << 24
constexpr reg32 GB_ADDR_CONFIG{0x98F8};
constexpr reg32 CG_SCRATCH1{0x824};
constexpr reg32 CG_THERMAL_INT{0x734};
constexpr field DIG_THERM_INTH{8, 8};
constexpr field DIG_THERM_INTL{16, 8};
constexpr int THERMAL_HIGH_C = 120, THERMAL_LOW_C = 90;
constexpr uint32_t RCU_PWR_GATING_SEQ0 = 0x408, RCU_PWR_GATING_SEQ1 = 0x40C, RCU_PWR_GATING_CNTL = 0x410;
constexpr uint32_t RCU_PWR_GATING_CNTL_2 = 0x4A0, RCU_PWR_GATING_CNTL_3 = 0x4A4, RCU_PWR_GATING_CNTL_4 = 0x4A8;
constexpr uint32_t RCU_PWR_GATING_CNTL_5 = 0x504;

// Stops gating and then pulses the force-on bit. The register read at the end is made for its
// effect, pushing the writes out to the chip, and its value is dropped.
void gfx_clock_gating_off(vazodu_device* rdev)
{
    set_field(rdev, SCLK_PWRMGT_CNTL, GFX_CLK_GATING_EN, 0);
    set_field(rdev, SCLK_PWRMGT_CNTL, GFX_CLK_FORCE_ON, 1);
    set_field(rdev, SCLK_PWRMGT_CNTL, GFX_CLK_FORCE_ON, 0);
    (void)rreg(rdev, GB_ADDR_CONFIG);
}

void gfx_power_gating_off(vazodu_device* rdev)
{
    set_field(rdev, CG_PWR_GATING_CNTL, DYN_PWR_DOWN_EN, 0);
    (void)rreg(rdev, GB_ADDR_CONFIG);
}

void mg_clock_gating_off(vazodu_device* rdev)
{
    wreg(rdev, CG_CGTT_LOCAL_0, rreg(rdev, CG_CGTT_LOCAL_0) | MG_LOCAL_0_OFF);
    wreg(rdev, CG_CGTT_LOCAL_1, rreg(rdev, CG_CGTT_LOCAL_1) | MG_LOCAL_1_OFF);
}

// Needs both an installed interrupt handler and an internal sensor; taking and releasing the
// interrupt depend on the same test.
bool thermal_interrupt_in_use(vazodu_device* rdev)
{
    return rdev->irq.installed && r600_is_internal_thermal_sensor(rdev->pm.int_thermal_type);
}

// One step of the power-gating sequencer's control: bits 27:8 and 0 kept.
void power_gating_step(vazodu_device* rdev, bool palm, uint32_t palm_value, uint32_t other_value)
{
    const uint32_t v = r600_rcu_rreg(rdev, RCU_PWR_GATING_CNTL);
    const uint32_t base = (v & 0x0FFFFF01u) | (palm ? 0x20u : 0x80u);
    // On PALM bits 11:8 are cleared as well, so the 7 there in palm_value replaces the old bits
    // instead of mixing with them.
    r600_rcu_wreg(rdev, RCU_PWR_GATING_CNTL, palm ? ((base & ~0xF00u) | palm_value) : (base | other_value));
}

// Runs the sequencer in three passes. Each pass loads the control registers and then calls
// sumo_smu_start_power_gating, so the values must be in place before the call. The top four bits
// of the control register are 1, 4 and 5 in turn.
void power_gating_init(vazodu_device* rdev)
{
    const bool palm = rdev->family == CHIP_PALM;
    const uint32_t xclk = rdev->asic->get_ref_clock(rdev);
    uint32_t p = 0, u = 0;
    wreg(rdev, CG_SCRATCH1, 0x01B60A17);
    r600_calculate_u_and_p(100, xclk, SAMPLE_PRESCALE_BITS, &p, &u);
    wreg(rdev, CG_PWR_GATING_CNTL, PG_TIMER.set(rreg(rdev, CG_PWR_GATING_CNTL), p | u << 16));
    r600_calculate_u_and_p(1, xclk, SAMPLE_PRESCALE_BITS, &p, &u);
    // The timer has the same place in this register. It starts at bit 8, so VOLTAGE_SCALING_OFF at
    // bit 3 is kept.
    wreg(rdev, CG_CG_VOLTAGE_CNTL, PG_TIMER.set(rreg(rdev, CG_CG_VOLTAGE_CNTL), p | u << 16));

    r600_rcu_wreg(rdev, RCU_PWR_GATING_SEQ0, palm ? 0x10103210 : 0x76543210);
    r600_rcu_wreg(rdev, RCU_PWR_GATING_SEQ1, palm ? 0x10101010 : 0xFEDCBA98);
    power_gating_step(rdev, palm, 0x10007701, 0x10000001);
    r600_rcu_wreg(rdev, RCU_PWR_GATING_CNTL_2, palm ? 0x003200F7 : 0x00320071);
    r600_rcu_wreg(rdev, RCU_PWR_GATING_CNTL_3, palm ? 0x0032000A : 0x00320032);
    r600_rcu_wreg(rdev, RCU_PWR_GATING_CNTL_4, palm ? 0x0004000A : 0x00320032);
    if (palm)
        r600_rcu_wreg(rdev, RCU_PWR_GATING_CNTL_5, 0xA02);
    sumo_smu_start_power_gating(rdev);

    power_gating_step(rdev, palm, 0x40007701, 0x40000001);
    if (palm) {
        r600_rcu_wreg(rdev, RCU_PWR_GATING_CNTL_2, 0x00320071);
        r600_rcu_wreg(rdev, RCU_PWR_GATING_CNTL_3, 0x00320010);
    }
    sumo_smu_start_power_gating(rdev);

    const uint32_t v = r600_rcu_rreg(rdev, RCU_PWR_GATING_CNTL);
    // For PALM this equals power_gating_step with 0x50007701. The other chips need 0x59 in the low
    // byte, which the step, with its fixed 0x80, cannot give.
    r600_rcu_wreg(rdev, RCU_PWR_GATING_CNTL, palm ? (v & 0x0FFFF001u) | 0x50007721u : (v & 0x0FFFFF01u) | 0x50000059u);
    if (palm) {
        r600_rcu_wreg(rdev, RCU_PWR_GATING_CNTL_2, 0x00320071);
        r600_rcu_wreg(rdev, RCU_PWR_GATING_CNTL_3, 0x00320016);
    }
    sumo_smu_start_power_gating(rdev);
}

}  // namespace

int sumo_dpm_late_enable(vazodu_device* rdev)
{
    sumo_power_info* pi = sumo_get_pi(rdev);
    // An init that failed left nothing to gate.
    if (!pi)
        return 0;
    const uint32_t xclk = rdev->asic->get_ref_clock(rdev);
    if (pi->enable_gfx_clock_gating) {
        uint32_t p = 0, u = 0;
        r600_calculate_u_and_p(19, xclk, SAMPLE_PRESCALE_BITS, &p, &u);
        // Just p goes into the register; the u of this calculation is not used.
        set_field(rdev, CG_GIT, CG_GICST, p);
        r600_calculate_u_and_p(1, xclk, TRANSITION_PRESCALE_BITS, &p, &u);
        // p starts at bit 9 and u at bit 23, 14 bits higher, to match TRANSITION_PRESCALE_BITS.
        wreg(rdev, CG_GCOOR, p << 9 | u << 23 | 0x40);
    }
    if (pi->enable_gfx_power_gating)
        power_gating_init(rdev);
    if (pi->enable_mg_clock_gating) {
        wreg(rdev, CG_CGTT_LOCAL_0, rreg(rdev, CG_CGTT_LOCAL_0) & MG_LOCAL_0_ON_KEEP);
        wreg(rdev, CG_CGTT_LOCAL_1, rreg(rdev, CG_CGTT_LOCAL_1) & MG_LOCAL_1_ON_KEEP);
    }
    // The enable bits are set last, when the timers and the power-gating sequence they depend on
    // are in place.
    if (pi->enable_gfx_clock_gating)
        set_field(rdev, SCLK_PWRMGT_CNTL, GFX_CLK_GATING_EN, 1);
    if (pi->enable_gfx_power_gating)
        set_field(rdev, CG_PWR_GATING_CNTL, DYN_PWR_DOWN_EN, 1);
    if (thermal_interrupt_in_use(rdev)) {
        // The limits are written before the interrupt is asked for, so it does not start with old
        // ones.
        wreg(rdev, CG_THERMAL_INT,
             DIG_THERM_INTL.set(DIG_THERM_INTH.set(rreg(rdev, CG_THERMAL_INT), THERMAL_HIGH_C + TEMPERATURE_OFFSET),
                                THERMAL_LOW_C + TEMPERATURE_OFFSET));
        sumo_take_thermal_interrupt(rdev);
    }
    return 0;
}

void sumo_gating_off(vazodu_device* rdev)
{
    const sumo_power_info* pi = sumo_get_pi(rdev);
    if (pi->enable_gfx_clock_gating)
        gfx_clock_gating_off(rdev);
    // On PALM the power-down bit stays as sumo_dpm_late_enable left it.
    if (pi->enable_gfx_power_gating && rdev->family != CHIP_PALM)
        gfx_power_gating_off(rdev);
    if (pi->enable_mg_clock_gating)
        mg_clock_gating_off(rdev);
}

bool sumo_thermal_interrupt_in_use(vazodu_device* rdev)
{
    return thermal_interrupt_in_use(rdev);
}

// The limits are stored in thousandths of a degree, 90000 and 120000. The flag is set before the
// hook is called, so the hook finds the new value, and a failure of the hook is not reported.
void sumo_take_thermal_interrupt(vazodu_device* rdev)
{
    rdev->pm.dpm.thermal.min_temp = THERMAL_LOW_C * 1000;
    rdev->pm.dpm.thermal.max_temp = THERMAL_HIGH_C * 1000;
    rdev->irq.dpm_thermal = true;
    if (rdev->asic->irq.set)
        (void)rdev->asic->irq.set(rdev);
}

void sumo_release_thermal_interrupt(vazodu_device* rdev)
{
    if (thermal_interrupt_in_use(rdev)) {
        rdev->irq.dpm_thermal = false;
        if (rdev->asic->irq.set)
            (void)rdev->asic->irq.set(rdev);
    }
}

// ---- state patching ----

int sumo_dpm_pre_set_power_state(vazodu_device* rdev)
{
    sumo_power_info* pi = sumo_get_pi(rdev);
    const vazodu_ps* requested = rdev->pm.dpm.requested_ps;
    if (!pi || !requested || !requested->ps_priv)
        return -EINVAL;
    // Patching works on copies in the record, so the device's own state keeps its original levels
    // and flags and can be requested again.
    pi->requested_rps = *requested;
    pi->requested_ps = *static_cast<const sumo_ps*>(requested->ps_priv);
    // The count is bounded once here, so the loops and the n - 1 indexes that use this copy stay
    // within the level array.
    pi->requested_ps.num_levels = sumo_level_count(&pi->requested_ps);
    pi->requested_rps.ps_priv = &pi->requested_ps;
    if (!pi->enable_dynamic_patch_ps)
        return 0;

    sumo_ps* ps = &pi->requested_ps;
    const uint32_t n = ps->num_levels;
    if (n == 0)
        return 0;
    const uint32_t min_sclk = pi->sys_info.min_sclk;
    const uint32_t class_ = pi->requested_rps.class_;
    if (class_ & DPM_CLASSIFICATION_THERMAL) {
        // A thermal state takes the voltage index of the current lowest level and no faster clock:
        // a request of 30000 over a current 20000 becomes 20000. Without current levels the boot
        // level stands in. It returns before the flags below are added.
        const sumo_pl& current = sumo_level_count(&pi->current_ps) ? pi->current_ps.levels[0] : pi->boot_pl;
        ps->levels[0].vddc_index = current.vddc_index;
        ps->levels[0].sclk = std::min(ps->levels[0].sclk, current.sclk);
        sumo_apply_sleep_dividers(rdev, &ps->levels[0], std::max(min_sclk, SUMO_MINIMUM_ENGINE_CLOCK));
        return 0;
    }
    if (pi->enable_boost && (class_ & (DPM_CLASSIFICATION_UI_BATTERY | 0x4)))
        ps->flags |= SUMO_POWERSTATE_FLAGS_BOOST_STATE;
    if (class_ & (DPM_CLASSIFICATION_UI_BATTERY | DPM_CLASSIFICATION_HDSTATE | DPM_CLASSIFICATION_SDSTATE))
        ps->flags |= SUMO_POWERSTATE_FLAGS_FORCE_NB_PS1;
    const sumo_sclk_voltage_mapping_table& map = pi->sys_info.sclk_voltage_mapping_table;
    const uint32_t map_n = std::min(map.num_max_dpm_entries, SUMO_MAX_HARDWARE_POWERLEVELS);
    for (uint32_t i = 0; i < n; i++) {
        sumo_pl& pl = ps->levels[i];
        // An empty mapping table has nothing to raise the clock to.
        if (pl.sclk < min_sclk && map_n) {
            // The highest entry is the fallback when none reaches the minimum. Since the table
            // ascends, the first match is the lowest sufficient clock: from 20000, 30000 and
            // 50000, a minimum of 25000 picks 30000 and one of 60000 picks 50000.
            pl.sclk = map.entries[map_n - 1].sclk_frequency;
            for (uint32_t j = 0; j < map_n; j++) {
                if (map.entries[j].sclk_frequency >= min_sclk) {
                    pl.sclk = map.entries[j].sclk_frequency;
                    break;
                }
            }
        }
        // Comes after the clock is raised, because the dividers are derived from the final clock.
        sumo_apply_sleep_dividers(rdev, &pl, min_sclk);
        // The forced NB state allows slowing on all levels and takes precedence over video states,
        // which allow it on none. Otherwise the top level alone is excluded: three levels get 1, 1
        // and 0.
        if (ps->flags & SUMO_POWERSTATE_FLAGS_FORCE_NB_PS1)
            pl.allow_gnb_slow = 1;
        else if ((class_ & DPM_CLASSIFICATION_UVDSTATE) || (pi->requested_rps.class2 & DPM_CLASSIFICATION2_MVC))
            pl.allow_gnb_slow = 0;
        else
            pl.allow_gnb_slow = i == n - 1 ? 0 : 1;
    }
    return 0;
}
