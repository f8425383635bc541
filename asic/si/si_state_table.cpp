// The two operations that fill the SI SMC's state table: the whole table
// once at enable (voltage part, flags, the one-level initial, ACPI and ULV
// states and a first driver state, all from the boot state and the saved
// clock registers), and the driver state at every switch, with the fields
// that depend on the whole state: arbiter and MC register sets, display
// watermarks, deep sleep, sample periods and activity thresholds.
#include <cstring>

#include "asic/ni/ni_dpm.h"
#include "asic/r600/dpm.h"
#include "asic/rv770/dpm.h"
#include "asic/si/si_dpm.h"
#include "asic/si/si_smc_table.h"
#include "asic/si/smc.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"

namespace {

namespace img = si_smc_image;

constexpr uint32_t PLATFORM_CAP_VRHOT_GPIO_CONFIGURABLE = 0x200000;
constexpr uint16_t SOFT_REG_BACKBIAS_RESPONSE_TIME = 0x100;
constexpr uint16_t SOFT_REG_WATERMARK_THRESHOLD = 0x78;

constexpr uint8_t SWSTATE_FLAG_DC = 0x01;
constexpr uint8_t STATE_FLAG_DEEPSLEEP = 0x40;
constexpr uint8_t MC_FLAG_EDC_READ_WRITE = 0x03;
// Raise threshold 0xFFFF in the low half and lower threshold 0 in the high half: the word for a
// state whose single level has no neighbour to move to.
constexpr uint32_t THRESHOLDS_NONE = 0x0000FFFF;
constexpr uint32_t SQ_THROTTLE_OFF = 0x3FFF3FFF, SQ_THROTTLE_2_OFF = 0x7BFF3FFF;

// Arbiter and MC register sets: 0 the initial state's, the driver state's
// levels from 3 on.
constexpr uint8_t SET_INITIAL = 0;
constexpr uint8_t SET_DRIVER_FIRST = 3;

constexpr field SCLK_MUX_SEL{0, 9};
constexpr uint32_t SCLK_MUX_ACPI = 4;
constexpr uint32_t MRDCK_RESET = 0x00030000;         // 0x2ba0 bits 17:16
constexpr uint32_t MRDCK_PDNB = 0x00000300;          // 0x2ba0 bits 9:8
constexpr uint32_t MRDCK_BYPASS = 0x03000000;        // 0x2ba4 bits 25:24

constexpr uint32_t ACTIVITY_HYSTERESIS = 500;
constexpr uint32_t ACTIVITY_STEP = 1000;
constexpr uint32_t ACTIVITY_FALLBACK_DELTA = 250;
constexpr uint32_t ACTIVITY_SCALE = 20000;

// Levels lie back to back behind the state's header. The index is not checked here, so callers
// keep it inside the buffer: 0 for the one-level states, below SI_MAX_LEVELS for the driver state.
uint8_t* level_of(uint8_t* state, uint32_t i)
{
    return state + img::SWSTATE_LEVELS + img::LEVEL_BYTES * i;
}

// Assembles the word byte by byte, so host byte order and alignment do not matter.
// activity_thresholds needs it to read back a word it stored big-endian and change one half.
uint32_t load_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The sum is 64 bits wide so that a carry out of 32 bits stays visible; si_upload_sw_state refuses
// such an address instead of copying to a wrapped one.
uint64_t sram_address(uint32_t base, uint32_t offset)
{
    return uint64_t(base) + offset;
}

// The VDDC step of a voltage with its standard VDDC, into a level; nothing
// changes when the table has no step for it.
int vddc_of(vazodu_device* rdev, uint16_t voltage, uint8_t* level)
{
    const evergreen_power_info& eg = si_get_pi(rdev)->ni.eg;
    si_smc_voltage_value vddc{};
    // A failed lookup counts as success and leaves the level's bytes alone. In the ACPI state that
    // means the voltage copied from the initial state stays in force.
    if (si_voltage_lookup(eg.vddc_voltage_table, voltage, &vddc))
        return 0;
    // The standard VDDC entry shares the step index of the plain one; the lookup below fills in
    // its value alone.
    si_smc_voltage_value std_vddc{0, vddc.index, 0};
    if (const int r = si_std_vddc_lookup(rdev, vddc, &std_vddc.value))
        return r;
    // vddc came out of the lookup without the level's phase setting, which sits in byte 3 of the
    // VDDC entry. Taking that byte over before the store keeps what the caller put there.
    vddc.phase_settings = level[img::LEVEL_VDDC + 3];
    si_store_voltage(level + img::LEVEL_VDDC, vddc);
    si_store_voltage(level + img::LEVEL_STD_VDDC, std_vddc);
    return 0;
}

// Unlike vddc_of this reports nothing: a voltage without a step in the table leaves the VDDCI
// entry as it was.
void vddci_of(const atom_voltage_table& table, uint16_t voltage, uint8_t* level)
{
    si_smc_voltage_value vddci{};
    if (!si_voltage_lookup(table, voltage, &vddci))
        si_store_voltage(level + img::LEVEL_VDDCI, vddci);
}

// Turns the boot level into a one-level state. si_init_smc_table later copies the result as the
// base of the ACPI, driver and ULV states, so a change here reaches all of them.
int build_initial_state(vazodu_device* rdev, const rv7xx_pl& pl, uint8_t* state)
{
    si_power_info* si = si_get_pi(rdev);
    const evergreen_power_info& eg = si->ni.eg;
    const rv7xx_power_info& pi = eg.rv7xx;
    const si_clock_registers& c = si->clock_registers;
    // Cleared first because several fields below are conditional: without VDDCI or MVDD control,
    // or without GDDR5, their bytes must read 0 and not hold leftovers of an earlier enable.
    memset(state, 0, img::ONE_LEVEL_STATE_BYTES);
    uint8_t* l = level_of(state, 0);
    // The PLL words are the saved register values unchanged, paired with the boot level's clock,
    // so no dividers are worked out for this state. The memory PLL below is treated the same way.
    si_store_engine_pll(l, {c.cg_spll_func_cntl, c.cg_spll_func_cntl_2, c.cg_spll_func_cntl_3, c.cg_spll_func_cntl_4,
                            c.cg_spll_spread_spectrum, c.cg_spll_spread_spectrum_2, pl.sclk});
    si_store_memory_pll(l, {c.mpll_func_cntl, c.mpll_func_cntl_1, c.mpll_func_cntl_2, c.mpll_ad_func_cntl,
                            c.mpll_dq_func_cntl, c.mclk_pwrmgt_cntl, c.dll_cntl, c.mpll_ss1, c.mpll_ss2, pl.mclk});
    l[img::LEVEL_MC_SET] = SET_INITIAL;
    l[img::LEVEL_ARB_SET] = SET_INITIAL;
    // The phase byte has to be in place before vddc_of runs, since that function reads it back out
    // of the level and stores it with the voltage.
    if (si->vddc_phase_shed_control)
        l[img::LEVEL_VDDC + 3] = si_phase_shed_index(rdev, pl.vddc, pl.sclk, pl.mclk);
    if (const int r = vddc_of(rdev, pl.vddc, l))
        return r;
    if (eg.vddci_control)
        vddci_of(eg.vddci_voltage_table, pl.vddci, l);
    if (pi.mvdd_control) {
        si_smc_voltage_value mvdd{};
        if (!si_voltage_lookup(si->mvdd_table, si->mvdd_bootup_value, &mvdd))
            si_store_voltage(l + img::LEVEL_MVDD, mvdd);
    }
    ni_store_be32(l + img::LEVEL_A_T, THRESHOLDS_NONE);
    ni_store_be32(l + img::LEVEL_B_SP, pi.dsp);
    l[img::LEVEL_PCIE_GEN] = uint8_t(si->boot_pcie_gen);
    if (pi.mem_gddr5) {
        l[img::LEVEL_STROBE] = si_mclk_strobe_setting(rdev, pl.mclk);
        // The comparison is strict: a memory clock equal to the threshold leaves both EDC bits
        // clear.
        l[img::LEVEL_MC_FLAGS] = pl.mclk > pi.mclk_edc_enable_threshold ? MC_FLAG_EDC_READ_WRITE : 0;
    }
    state[img::SWSTATE_FLAGS] |= SWSTATE_FLAG_DC;
    state[img::SWSTATE_LEVEL_COUNT] = 1;
    ni_store_be32(l + img::LEVEL_SQ_THROTTLE, SQ_THROTTLE_OFF);
    ni_store_be32(l + img::LEVEL_SQ_THROTTLE_2, SQ_THROTTLE_2_OFF);
    return 0;
}

// Starts from a copy of the finished initial state and overrides voltages, PCIe generation, PLL
// words and throttling. Whatever is not rewritten here keeps the initial state's value, so
// build_initial_state must have succeeded first.
int build_acpi_state(vazodu_device* rdev, const uint8_t* initial, uint8_t* state)
{
    si_power_info* si = si_get_pi(rdev);
    const evergreen_power_info& eg = si->ni.eg;
    const rv7xx_power_info& pi = eg.rv7xx;
    const si_clock_registers& c = si->clock_registers;
    memcpy(state, initial, img::ONE_LEVEL_STATE_BYTES);
    // The copy brought the DC flag along from the initial state; the ACPI state does not carry it.
    state[img::SWSTATE_FLAGS] &= uint8_t(~SWSTATE_FLAG_DC);
    uint8_t* l = level_of(state, 0);
    const vazodu_phase_shedding_limits_table& limits = rdev->pm.dpm.dyn_state.phase_shedding_limits_table;
    if (pi.acpi_vddc) {
        if (const int r = vddc_of(rdev, pi.acpi_vddc, l))
            return r;
        l[img::LEVEL_PCIE_GEN] = uint8_t(si->acpi_pcie_gen);
        if (si->vddc_phase_shed_control) {
            const uint32_t n = limits.entries ? limits.count : 0;
            uint32_t i = 0;
            // Finds the first limit whose voltage is at least the ACPI voltage. With limits 900,
            // 1000 and 1100, a voltage of 950 gives index 1 and 1200 gives 3, the entry count.
            // Without a table the index is 0.
            while (i < n && limits.entries[i].voltage < pi.acpi_vddc)
                i++;
            l[img::LEVEL_VDDC + 3] = uint8_t(i);
        }
        if (eg.acpi_vddci && eg.vddci_voltage_table.count)
            vddci_of(eg.vddci_voltage_table, eg.acpi_vddci, l);
    } else {
        if (const int r = vddc_of(rdev, 0, l))
            return r;
        l[img::LEVEL_PCIE_GEN] = uint8_t(r600_get_pcie_gen_support(rdev, si->sys_pcie_mask, si->boot_pcie_gen, 0));
        if (si->vddc_phase_shed_control)
            l[img::LEVEL_VDDC + 3] = 0;
    }
    // The engine PLL words are the saved ones except for the low nine bits of the second, where
    // the mux selection is replaced. The clock is recorded as 0.
    si_store_engine_pll(l, {c.cg_spll_func_cntl, SCLK_MUX_SEL.set(c.cg_spll_func_cntl_2, SCLK_MUX_ACPI),
                            c.cg_spll_func_cntl_3, c.cg_spll_func_cntl_4, c.cg_spll_spread_spectrum,
                            c.cg_spll_spread_spectrum_2, 0});
    // Reset bits are set and the PDNB and bypass bits cleared in the values handed over, not in
    // clock_registers, so the saved words remain usable for other states.
    si_store_memory_pll(l, {c.mpll_func_cntl, c.mpll_func_cntl_1, c.mpll_func_cntl_2, c.mpll_ad_func_cntl,
                            c.mpll_dq_func_cntl, (c.mclk_pwrmgt_cntl | MRDCK_RESET) & ~MRDCK_PDNB,
                            c.dll_cntl & ~MRDCK_BYPASS, c.mpll_ss1, c.mpll_ss2, 0});
    // Zeroed beforehand because the call's result is ignored: if no value is filled in, a zero
    // entry replaces the MVDD copied from the initial state.
    si_smc_voltage_value mvdd{};
    (void)si_mvdd_value(rdev, 0, &mvdd);
    si_store_voltage(l + img::LEVEL_MVDD, mvdd);
    if (eg.dynamic_ac_timing)
        l[img::LEVEL_MC_SET] = SET_INITIAL;
    ni_store_be32(l + img::LEVEL_SQ_THROTTLE, SQ_THROTTLE_OFF);
    ni_store_be32(l + img::LEVEL_SQ_THROTTLE_2, SQ_THROTTLE_2_OFF);
    // Clears the tail of the level, from LEVEL_PC to its end, so none of the bytes copied from the
    // initial state survive there.
    memset(l + img::LEVEL_PC, 0, img::LEVEL_BYTES - img::LEVEL_PC);
    return 0;
}

// The raise threshold (bits 15:0) of each level but the top and the lower
// threshold (bits 31:16) of each level but the bottom, from the activity
// targets between neighbouring engine clocks.
void activity_thresholds(vazodu_device* rdev, const ni_ps& ps, uint8_t* state)
{
    const rv7xx_power_info& pi = si_get_pi(rdev)->ni.eg.rv7xx;
    const uint32_t n = ps.performance_level_count;
    if (n == 1) {
        ni_store_be32(level_of(state, 0) + img::LEVEL_A_T, THRESHOLDS_NONE);
        return;
    }
    // The loop's first pass reads this word back and keeps its high half, so the bottom level's
    // lower threshold stays at the 0 written here.
    ni_store_be32(level_of(state, 0) + img::LEVEL_A_T, 0);
    for (uint32_t i = 0; i + 1 < n; i++) {
        // The target grows by 1000 per step: with three levels it is 1000 between levels 0 and 1,
        // and 2000 between levels 1 and 2.
        const uint32_t t = ACTIVITY_STEP * (i + 1);
        uint32_t t_l = 0, t_h = 0;
        if (r600_calculate_at(t, ACTIVITY_HYSTERESIS, ps.performance_levels[i + 1].sclk, ps.performance_levels[i].sclk,
                              &t_l, &t_h)) {
            // When no thresholds can be computed, they are set 250 either side of the target: 1000
            // gives t_l 1250 and t_h 750. The larger value drives the raise and the smaller the
            // lowering, which keeps a gap between the two.
            t_l = t + ACTIVITY_FALLBACK_DELTA;
            t_h = t - ACTIVITY_FALLBACK_DELTA;
        }
        uint8_t* below = level_of(state, i) + img::LEVEL_A_T;
        // The product is taken in 64 bits before the division, then cut to the 16 bits the field
        // has. For example, t_l 1250 with a bsp of 1600 gives 100.
        const uint32_t raise = uint32_t(uint64_t(t_l) * pi.bsp / ACTIVITY_SCALE) & 0xFFFF;
        ni_store_be32(below, (load_be32(below) & 0xFFFF0000) | raise);
        // The upper level of the pair is the top one when i + 2 equals n, and its threshold is
        // then scaled by pbsp. With three levels, level 1 uses bsp and level 2 uses pbsp.
        const uint32_t period = i + 2 == n ? pi.pbsp : pi.bsp;
        const uint32_t lower = uint32_t(uint64_t(t_h) * period / ACTIVITY_SCALE) & 0xFFFF;
        // Writes the whole word of the upper level with a raise threshold of 0xFFFF. The next pass
        // replaces that half; the top level has no next pass and keeps it.
        ni_store_be32(level_of(state, i + 1) + img::LEVEL_A_T, lower << 16 | 0xFFFF);
    }
}

}  // namespace

// Builds the whole table in smc_statetable and sends it in one copy at the end. An error on the
// way leaves the SMC's table as it was, though the soft register or arbiter set 0 may already be
// written. The SRAM addresses must have been read by si_process_firmware_header before.
int si_init_smc_table(vazodu_device* rdev)
{
    si_power_info* si = si_get_pi(rdev);
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    vazodu_ps* boot = dpm.boot_ps;
    if (!boot || !boot->ps_priv || !ni_get_ps(boot)->performance_level_count)
        return -EINVAL;
    uint8_t* table = si->smc_statetable;
    if (const int r = si_populate_smc_voltage_tables(rdev, table))
        return r;
    si_populate_smc_table_flags(rdev, table);
    if (dpm.platform_caps & PLATFORM_CAP_VRHOT_GPIO_CONFIGURABLE) {
        if (const int r = si_smc_write_soft_register(rdev, SOFT_REG_BACKBIAS_RESPONSE_TIME, dpm.backbias_response_time))
            return r;
    }
    const rv7xx_pl& pl = ni_get_ps(boot)->performance_levels[0];
    if (const int r = build_initial_state(rdev, pl, table + img::INITIAL_STATE))
        return r;
    if (const int r = build_acpi_state(rdev, table + img::INITIAL_STATE, table + img::ACPI_STATE))
        return r;
    memcpy(table + img::DRIVER_STATE, table + img::INITIAL_STATE, img::ONE_LEVEL_STATE_BYTES);
    // Fills arbiter set 0 from the boot state, the set that the levels built above refer to.
    if (const int r = si_program_memory_timing_parameters(rdev, boot, SET_INITIAL))
        return r;
    memcpy(table + img::ULV_STATE, table + img::INITIAL_STATE, img::ONE_LEVEL_STATE_BYTES);
    return si_smc_copy_to_sram(rdev, si->smc_state_table_addr, table, img::TABLE_BYTES, si->smc_sram_limit);
}

// Rebuilds the driver state in the host's table and copies just that part to SRAM. The helpers
// after the level loop add to the same buffer, so they all have to finish before the copy; an
// error among them returns with SRAM's driver state unchanged.
int si_upload_sw_state(vazodu_device* rdev, vazodu_ps* new_ps)
{
    si_power_info* si = si_get_pi(rdev);
    evergreen_power_info& eg = si->ni.eg;
    const rv7xx_power_info& pi = eg.rv7xx;
    // The table holds at most SI_MAX_LEVELS levels of a state, and a state
    // without levels is never run: nothing is touched for either.
    if (!new_ps || !new_ps->ps_priv)
        return -EINVAL;
    const ni_ps& ps = *ni_get_ps(new_ps);
    const uint32_t n = ps.performance_level_count;
    if (n == 0 || n > SI_MAX_LEVELS)
        return -EINVAL;
    uint8_t* state = si->smc_statetable + img::DRIVER_STATE;
    // Header plus the n levels in use. Bytes of higher levels from an earlier, longer state are
    // neither cleared nor uploaded.
    const uint32_t bytes = img::SWSTATE_LEVELS + n * img::LEVEL_BYTES;
    memset(state, 0, bytes);

    eg.uvd_enabled = new_ps->vclk && new_ps->dclk;
    if (ps.dc_compatible)
        state[img::SWSTATE_FLAGS] |= SWSTATE_FLAG_DC;
    // The last level's engine clock stands for the state's highest; the watermarks and the
    // watermark threshold are both measured against it.
    const uint32_t top = ps.performance_levels[n - 1].sclk;
    for (uint32_t i = 0; i < n; i++) {
        const rv7xx_pl& pl = ps.performance_levels[i];
        uint8_t* l = level_of(state, i);
        // Deep sleep is always on, and allowed on the lowest level only.
        if (i == 0)
            l[img::LEVEL_STATE_FLAGS] |= STATE_FLAG_DEEPSLEEP;
        const int r = si_level_to_smc(rdev, pl, l);
        l[img::LEVEL_ARB_SET] = uint8_t(SET_DRIVER_FIRST + i);
        if (r)
            return r;
        // With power containment, the levels that reach the last level's clock get watermark 1:
        // clocks 300, 600, 600 give 0, 1, 1. Otherwise the index decides, and four levels give 0,
        // 0, 1, 1.
        if (si->ni.enable_power_containment)
            l[img::LEVEL_DISPLAY_WM] = uint64_t(pl.sclk) * 100 >= uint64_t(top) * 100 ? 1 : 0;
        else
            l[img::LEVEL_DISPLAY_WM] = i >= 2 ? 1 : 0;
        l[img::LEVEL_MC_SET] = eg.dynamic_ac_timing ? uint8_t(SET_DRIVER_FIRST + i) : 0;
        state[img::SWSTATE_LEVEL_COUNT]++;
    }
    // Scaled in 64 bits and rounded down: a top clock of 100000 gives 195.
    if (const int r = si_smc_write_soft_register(rdev, SOFT_REG_WATERMARK_THRESHOLD,
                                                 uint32_t(uint64_t(top) * 100 / 51200)))
        return r;
    // The last level gets psp and those below it dsp; a state with a single level therefore uses
    // psp.
    for (uint32_t i = 0; i < n; i++)
        ni_store_be32(level_of(state, i) + img::LEVEL_B_SP, i + 1 < n ? pi.dsp : pi.psp);
    if (const int r = si_power_containment_values(rdev, new_ps, state))
        return r;
    if (const int r = si_sq_ramping_values(rdev, new_ps, state))
        return r;
    activity_thresholds(rdev, ps, state);
    const uint64_t at = sram_address(si->smc_state_table_addr, img::DRIVER_STATE);
    if (at > 0xFFFFFFFF)
        return -EINVAL;
    return si_smc_copy_to_sram(rdev, uint32_t(at), state, bytes, si->smc_sram_limit);
}
