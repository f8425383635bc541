// The BTC clock and voltage rules and the requested state's adjustment.
#include "asic/ni/btc_dpm.h"

#include <algorithm>
#include <iterator>

#include "asic/evergreen/cypress_dpm.h"
#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/mc_reg_table.h"
#include "asic/r600/dpm.h"
#include "asic/rv770/dpm_regs.h"
#include "asic/rv770/smc.h"
#include "device/asic.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/pci.h"
#include "host/time.h"

namespace {

// Clocks here are in units of 10 kHz, and a pair matches only when both values are exactly equal.
struct blacklist_entry {
    uint32_t sclk;
    uint32_t mclk;
};
// Engine and memory clock pairs the chips cannot run; the engine clock is
// raised off them.
constexpr blacklist_entry CLOCK_BLACKLIST[] = {
    {10000, 30000}, {15000, 30000}, {20000, 30000}, {25000, 30000}};

constexpr uint32_t VBLANK_LIMIT_GDDR5_US = 450, VBLANK_LIMIT_US = 100;

// The sum is formed in 64 bits so that a large n cannot wrap. 30000 over 7000 gives 5; d must not
// be 0.
uint32_t div_round_up(uint32_t n, uint32_t d) { return uint32_t((uint64_t(n) + d - 1) / d); }

// The first entry at or above `voltage`, the last when none is; `fallback`
// without entries (the rule then leaves the voltage alone).
uint16_t step_at_or_above(const voltage_step_table& table, uint32_t voltage, uint16_t fallback)
{
    // The count is clamped to the array's size. The search takes the first match, so the entries
    // must ascend: with 900, 1000 and 1100, a voltage of 950 gives 1000 and 1200 gives 1100.
    const uint32_t n = std::min<uint32_t>(table.count, EVERGREEN_MAX_VOLTAGE_ENTRIES);
    if (n == 0)
        return fallback;
    for (uint32_t i = 0; i < n; i++)
        if (table.entries[i].value >= voltage)
            return table.entries[i].value;
    return table.entries[n - 1].value;
}

// Each value is capped on its own, so the result may pair clocks and voltages that stood in no
// level before.
void cap_level(rv7xx_pl* pl, const vazodu_clock_and_voltage_limits& max)
{
    pl->sclk = std::min(pl->sclk, max.sclk);
    pl->mclk = std::min(pl->mclk, max.mclk);
    pl->vddc = std::min(pl->vddc, max.vddc);
    pl->vddci = std::min(pl->vddci, max.vddci);
}

// The struct copy alone would leave ps_priv pointing at the source's levels, so it is redirected
// to the private copy. A source without levels yields zeroed ones and a ps_priv that is no longer
// null; callers that care must test the source first.
void copy_ps(vazodu_ps* rps_copy, rv7xx_ps* ps_copy, const vazodu_ps* rps)
{
    *rps_copy = *rps;
    if (rps->ps_priv)
        *ps_copy = *static_cast<const rv7xx_ps*>(rps->ps_priv);
    else
        *ps_copy = rv7xx_ps{};
    rps_copy->ps_priv = ps_copy;
}

}  // namespace

// An absent or empty table gives 0, and the entries may stand in any order.
void btc_get_max_clock_from_voltage_dependency_table(const vazodu_clock_voltage_dependency_table* table,
                                                     uint32_t* max_clock)
{
    uint32_t clock = 0;
    if (table && table->entries)
        for (uint32_t i = 0; i < table->count; i++)
            clock = std::max(clock, table->entries[i].clk);
    *max_clock = clock;
}

// The first entry whose clock reaches the request decides, so the table must ascend. It raises the
// voltage to its own value, limited to max_voltage, and leaves one that already suffices. A clock
// past the last entry asks for at least max_voltage; an empty table changes nothing.
void btc_apply_voltage_dependency_rules(const vazodu_clock_voltage_dependency_table* table, uint32_t clock,
                                        uint16_t max_voltage, uint16_t* voltage)
{
    if (!table || !table->entries || table->count == 0)
        return;
    for (uint32_t i = 0; i < table->count; i++) {
        if (clock <= table->entries[i].clk) {
            if (*voltage < table->entries[i].v)
                *voltage = std::min(table->entries[i].v, max_voltage);
            return;
        }
    }
    *voltage = std::max(*voltage, max_voltage);
}

// Rounds up to the next listed clock, or to the last one when the request is beyond the list, then
// caps it. On VALID_SCLKS a request of 12000 gives 15000, or 14000 if that is the maximum: the cap
// may yield a value not in the list.
uint32_t btc_get_valid_clock(const uint32_t* values, uint32_t count, uint32_t max_clock, uint32_t request)
{
    if (!values || count == 0)
        return std::min(request, max_clock);
    for (uint32_t i = 0; i < count; i++)
        if (values[i] >= request)
            return std::min(values[i], max_clock);
    return std::min(values[count - 1], max_clock);
}

void btc_skip_blacklist_clocks(vazodu_device* rdev, uint32_t max_sclk, uint32_t max_mclk, uint32_t* sclk,
                               uint32_t* mclk)
{
    (void)max_mclk;  // the only action raises the engine clock
    if (!sclk || !mclk)
        return;
    const vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
    for (;;) {
        bool listed = false;
        // With VALID_SCLKS, 10000 against a memory clock of 30000 climbs through 15000, 20000 and
        // 25000, each listed, and settles at 30000. Asking for the current clock plus one is what
        // makes the lookup move on.
        for (const blacklist_entry& e : CLOCK_BLACKLIST)
            listed |= e.sclk == *sclk && e.mclk == *mclk;
        if (!listed)
            return;
        // A raise that ends at the maximum (or cannot move) stops here: the
        // list can then hold nothing higher.
        const uint32_t before = *sclk;
        *sclk = btc_get_valid_clock(dyn.valid_sclk_values, dyn.valid_sclk_count, max_sclk, *sclk + 1);
        if (*sclk >= max_sclk || *sclk == before)
            return;
    }
}

void btc_adjust_clock_combinations(vazodu_device* rdev, const vazodu_clock_and_voltage_limits* max_limits,
                                   rv7xx_pl* pl)
{
    const vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
    // A zero clock marks nothing to combine and would also be a zero divisor below; equal clocks
    // satisfy both rules.
    if (pl->mclk == 0 || pl->sclk == 0 || pl->mclk == pl->sclk)
        return;
    if (pl->sclk < pl->mclk) {
        // Raises the engine clock when memory runs too many times faster. With a ratio of 4, 90000
        // over 20000 rounds up to 5, so the engine is asked for 90000 / 4 = 22500 and VALID_SCLKS
        // gives 25000.
        if (dyn.mclk_sclk_ratio && div_round_up(pl->mclk, pl->sclk) > dyn.mclk_sclk_ratio)
            pl->sclk = btc_get_valid_clock(dyn.valid_sclk_values, dyn.valid_sclk_count, max_limits->sclk,
                                           div_round_up(pl->mclk, dyn.mclk_sclk_ratio));
        return;
    }
    // The opposite case raises the memory clock. With a delta of 10000, an engine clock of 80000
    // pulls a memory clock of 60000 up to 70000, within the maximum.
    if (pl->sclk - pl->mclk > dyn.sclk_mclk_delta)
        pl->mclk = btc_get_valid_clock(dyn.valid_mclk_values, dyn.valid_mclk_count, max_limits->mclk,
                                       pl->sclk - dyn.sclk_mclk_delta);
}

// The rules for vddc run one after another on the same value, so it ends up serving the engine,
// memory and display clocks together, within max.vddc. vddci follows the memory clock alone. The
// level's clocks must be final by now.
void btc_apply_level_dependency_rules(vazodu_device* rdev, const vazodu_clock_and_voltage_limits& max, rv7xx_pl* pl)
{
    const vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
    btc_apply_voltage_dependency_rules(&dyn.vddc_dependency_on_sclk, pl->sclk, max.vddc, &pl->vddc);
    btc_apply_voltage_dependency_rules(&dyn.vddci_dependency_on_mclk, pl->mclk, max.vddci, &pl->vddci);
    btc_apply_voltage_dependency_rules(&dyn.vddc_dependency_on_mclk, pl->mclk, max.vddc, &pl->vddc);
    btc_apply_voltage_dependency_rules(&dyn.vddc_dependency_on_dispclk, rdev->clock.current_dispclk, max.vddc,
                                       &pl->vddc);
}

void btc_apply_voltage_delta_rules(vazodu_device* rdev, uint16_t max_vddc, uint16_t max_vddci, uint16_t* vddc,
                                   uint16_t* vddci)
{
    const evergreen_power_info* eg = evergreen_get_pi(rdev);
    const uint16_t delta = rdev->pm.dpm.dyn_state.vddc_vddci_delta;
    // A zero voltage means the level does not specify one, so there is no gap to close.
    if (*vddc == 0 || *vddci == 0)
        return;
    if (*vddci < *vddc) {
        if (*vddc - *vddci > delta) {
            // The lower voltage is raised rather than the higher one cut. With a delta of 200,
            // vddc 1100 and vddci 850 are 250 apart, so vddci moves to the first table step at or
            // above 900, capped at its maximum.
            const uint16_t target = step_at_or_above(eg->vddci_voltage_table, *vddc - delta, *vddci);
            *vddci = std::min(target, max_vddci);
        }
        return;
    }
    // The mirror case, in which vddc is the lower one and takes its step from its own table.
    if (*vddci - *vddc > delta) {
        const uint16_t target = step_at_or_above(eg->vddc_voltage_table, *vddci - delta, *vddc);
        *vddc = std::min(target, max_vddc);
    }
}

void btc_apply_register_sequence(vazodu_device* rdev, const btc_reg_write* seq, uint32_t count)
{
    if (!seq)
        return;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t r = seq[i].reg;
        // Only bits under the mask change, and value bits outside it are dropped. Each entry reads
        // the register afresh, so later entries for the same register build on earlier ones.
        wreg(rdev, r, (rreg(rdev, r) & ~seq[i].mask) | (seq[i].value & seq[i].mask));
    }
}

// The current state is what current_level reports from and what the next switch takes as its old
// state.
void btc_update_current_ps(vazodu_device* rdev, const vazodu_ps* rps)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    copy_ps(&eg->current_rps, &eg->current_ps, rps);
}

void btc_update_requested_ps(vazodu_device* rdev, const vazodu_ps* rps)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    copy_ps(&eg->requested_rps, &eg->requested_ps, rps);
}

// GDDR5 memory needs the longer blanking interval. Without power info the shorter limit applies.
bool btc_dpm_vblank_too_short(vazodu_device* rdev)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    const uint32_t limit = pi && pi->mem_gddr5 ? VBLANK_LIMIT_GDDR5_US : VBLANK_LIMIT_US;
    return r600_dpm_get_vblank_time(rdev) < limit;
}

// Turns the requested state into one the chip can run, working from clocks to voltages. It touches
// no clock registers itself: btc_dpm_set_power_state later switches to the adjusted copy.
int btc_dpm_pre_set_power_state(vazodu_device* rdev)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    const vazodu_ps* request = rdev->pm.dpm.requested_ps;
    // A state without levels is never switched to.
    if (!eg || !request || !request->ps_priv)
        return -EINVAL;
    // Everything below edits this private copy, so the parsed state keeps its board values and can
    // be requested again under other conditions.
    btc_update_requested_ps(rdev, request);
    rv7xx_ps* ps = &eg->requested_ps;
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    const vazodu_dpm_dynamic_state& dyn = dpm.dyn_state;
    rv7xx_pl* levels[] = {&ps->low, &ps->medium, &ps->high};

    // With several active CRTCs, or a blanking interval too short for it, the memory clock may not
    // change between levels, and all three then share one.
    const bool disable_mclk_switching = dpm.new_active_crtc_count > 1 || btc_dpm_vblank_too_short(rdev);
    // The limits follow the power source, but only on battery are the levels capped up front; on
    // AC the maximum bounds just the raises made by the later rules.
    const vazodu_clock_and_voltage_limits& max = dpm.ac_power ? dyn.max_clock_voltage_on_ac : dyn.max_clock_voltage_on_dc;
    if (!dpm.ac_power)
        for (rv7xx_pl* pl : levels)
            cap_level(pl, dyn.max_clock_voltage_on_dc);

    // The low level takes its final memory clock before the blacklist test, which looks at the
    // pair of clocks it will run with.
    if (disable_mclk_switching) {
        ps->low.mclk = ps->high.mclk;
        ps->low.vddci = ps->high.vddci;
    }
    btc_skip_blacklist_clocks(rdev, max.sclk, max.mclk, &ps->low.sclk, &ps->low.mclk);

    // Levels must not fall from low to high. Low was adjusted first so that a raise carries
    // upward: low at 30000 lifts a medium of 25000 to 30000, and high follows from medium.
    ps->medium.sclk = std::max(ps->medium.sclk, ps->low.sclk);
    ps->medium.vddc = std::max(ps->medium.vddc, ps->low.vddc);
    ps->high.sclk = std::max(ps->high.sclk, ps->medium.sclk);
    ps->high.vddc = std::max(ps->high.vddc, ps->medium.vddc);

    if (disable_mclk_switching) {
        // The highest memory clock serves all levels, so none runs below what it asked for. The
        // low level's vddci was taken from the high level above.
        const uint32_t mclk = std::max({ps->low.mclk, ps->medium.mclk, ps->high.mclk});
        const uint16_t vddci = ps->low.vddci;
        for (rv7xx_pl* pl : levels) {
            pl->mclk = mclk;
            pl->vddci = vddci;
        }
    } else {
        ps->medium.mclk = std::max(ps->medium.mclk, ps->low.mclk);
        ps->medium.vddci = std::max(ps->medium.vddci, ps->low.vddci);
        ps->high.mclk = std::max(ps->high.mclk, ps->medium.mclk);
        ps->high.vddci = std::max(ps->high.vddci, ps->medium.vddci);
    }

    // Medium and high wait until here because the test needs their final memory clocks, which the
    // steps above may have raised.
    btc_skip_blacklist_clocks(rdev, max.sclk, max.mclk, &ps->medium.sclk, &ps->medium.mclk);
    btc_skip_blacklist_clocks(rdev, max.sclk, max.mclk, &ps->high.sclk, &ps->high.mclk);
    for (rv7xx_pl* pl : levels)
        btc_adjust_clock_combinations(rdev, &max, pl);

    // Voltages come after the last clock change, since each rule looks its voltage up by clock.
    // The gap rule needs a further pass of its own because it compares the two voltages these
    // rules leave.
    for (rv7xx_pl* pl : levels)
        btc_apply_level_dependency_rules(rdev, max, pl);
    for (rv7xx_pl* pl : levels)
        btc_apply_voltage_delta_rules(rdev, max.vddc, max.vddci, &pl->vddc, &pl->vddci);

    // One level above the battery limit is enough to make the whole state unfit for DC, while the
    // PCIe gen 2 flag is cleared level by level, below 900 with the value set in btc_dpm_init.
    ps->dc_compatible = true;
    for (rv7xx_pl* pl : levels) {
        if (pl->vddc > dyn.max_clock_voltage_on_dc.vddc)
            ps->dc_compatible = false;
        if (pl->vddc < dyn.min_vddc_for_pcie_gen2)
            pl->flags &= ~ATOM_PPLIB_R600_FLAGS_PCIEGEN2;
    }
    return 0;
}

// Belongs after the switch: until then the current state must still describe what the chip is
// leaving. It copies the adjusted state, not the one the board listed.
void btc_dpm_post_set_power_state(vazodu_device* rdev)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    if (eg)
        btc_update_current_ps(rdev, &eg->requested_rps);
}

// Answers from the adjusted requested state, so from pre-set onward it already gives the clocks
// being switched to. The power info must exist, as it is not tested here.
uint32_t btc_dpm_get_sclk(vazodu_device* rdev, bool low)
{
    const evergreen_power_info* eg = evergreen_get_pi(rdev);
    return low ? eg->requested_ps.low.sclk : eg->requested_ps.high.sclk;
}

uint32_t btc_dpm_get_mclk(vazodu_device* rdev, bool low)
{
    const evergreen_power_info* eg = evergreen_get_pi(rdev);
    return low ? eg->requested_ps.low.mclk : eg->requested_ps.high.mclk;
}

// ---- entry points ----

namespace {

using namespace rv770_dpm;

// Ascending from 50 MHz to 2 GHz in steps of 50 MHz; btc_get_valid_clock depends on that order.
constexpr uint32_t VALID_SCLKS[] = {
    5000,   10000,  15000,  20000,  25000,  30000,  35000,  40000,  45000,  50000,  55000,  60000,  65000,  70000,
    75000,  80000,  85000,  90000,  95000,  100000, 105000, 110000, 115000, 120000, 125000, 130000, 135000, 140000,
    145000, 150000, 155000, 160000, 165000, 170000, 175000, 180000, 185000, 190000, 195000, 200000};
// The zero entry keeps a stopped display clock from asking for any voltage. Clocks up to 72000 ask
// for 800, and a higher one runs off the table and asks for the maximum.
constexpr vazodu_clock_voltage_dependency_entry DISPCLK_VDDC[] = {{0, 0}, {36000, 800}, {54000, 800}, {72000, 800}};
// The order in the target arrays is rlp, rmp, lhp, lmp, and set_activity_targets reads them by
// these positions.
constexpr uint32_t TARGETS_ORDINARY[4] = {10, 25, 25, 10};
constexpr uint32_t TARGETS_UVD[4] = {20, 50, 50, 20};
constexpr uint32_t TARGETS_UVD_NO_HANDSHAKE[4] = {10, 100, 100, 10};
constexpr uint16_t STUTTER_DEVICES[] = {0x6840, 0x6841, 0x6842, 0x6843, 0x6849, 0x6850, 0x6858, 0x6859};
constexpr uint32_t STUTTER_THRESHOLD = 30000;
constexpr uint16_t VDDC_VDDCI_DELTA = 200, MIN_VDDC_FOR_GEN2 = 900;
constexpr uint32_t MCLK_SCLK_RATIO = 4, SCLK_MCLK_DELTA_TURKS = 15000, SCLK_MCLK_DELTA = 10000;

constexpr rv770_smc::smc_message MSG_ULV_ENABLE = rv770_smc::smc_message(98);
constexpr rv770_smc::smc_message MSG_ULV_DISABLE = rv770_smc::smc_message(99);
constexpr rv770_smc::smc_message MSG_RESET_TO_DEFAULTS = rv770_smc::smc_message(132);
constexpr uint16_t SOFT_REG_UVD_STATE = 0x9C;

constexpr reg32 MC_ARB_BURST_TIME{0x2808};
constexpr field POWERMODE0{0, 8}, STATE0_BURST{0, 5};
constexpr reg32 MC_SEQ_STUTTER{0x28D4};
// STUTTER_SET lies within the cleared bits and includes STUTTER_ENABLED, so once written the
// enable path finds the bit and leaves the register alone.
constexpr uint32_t STUTTER_ENABLED = 1u << 9, STUTTER_CLEAR = 0x3F4, STUTTER_SET = 0x204;
constexpr reg32 SMC_RESET_STATUS{0x6B28};
constexpr field SMC_RESET_BUSY{0, 2};
constexpr reg32 ULV_CONFIG{0x8C8}, ULV_TIMING{0x8CC};
constexpr uint32_t ULV_CONFIG_VALUE = 0x1450, ULV_TIMING_VALUE = 0x40035;
constexpr reg32 BIF_CLIENT_REQ_CNTL{0x7F4};
constexpr uint8_t BIF_GEN2_REQUEST = 0x0D;
constexpr uint32_t GEN2_PARTNER_EITHER = (1u << 23) | (1u << 24);
constexpr uint32_t GEN2_OFF_CLEAR = (1u << 0) | (1u << 12) | (1u << 13);
constexpr field ENABLE_GEN2{4, 1};
constexpr uint8_t ARB_ULV = cypress_smc::ARB_INITIAL, MC_SET_ULV = cypress_smc::MC_SET_ACPI;

// Hands the result back unchanged, so a call can be logged and tested in one expression; zero is
// success.
int step(int r, const char* name)
{
    if (r)
        print_log("DRM Error %s failed\n", name);
    return r;
}

bool has_levels(const vazodu_ps* ps) { return ps && ps->ps_priv; }

// The highest clocks and voltages of the parsed states' levels.
vazodu_clock_and_voltage_limits highest_levels(const vazodu_dpm_info& dpm)
{
    // Each maximum is taken separately and may come from a different state. With no usable states
    // everything stays 0.
    vazodu_clock_and_voltage_limits top{};
    for (int i = 0; dpm.ps && i < dpm.num_ps; i++) {
        if (!has_levels(&dpm.ps[i]))
            continue;
        const rv7xx_ps* ps = static_cast<const rv7xx_ps*>(dpm.ps[i].ps_priv);
        for (const rv7xx_pl* pl : {&ps->low, &ps->medium, &ps->high}) {
            top.sclk = std::max(top.sclk, pl->sclk);
            top.mclk = std::max(top.mclk, pl->mclk);
            top.vddc = std::max(top.vddc, pl->vddc);
            top.vddci = std::max(top.vddci, pl->vddci);
        }
    }
    return top;
}

// A nonzero video clock counts even when the board did not classify the state as UVD.
bool is_uvd_state(const vazodu_ps* ps)
{
    return (ps->class_ & DPM_CLASSIFICATION_UVDSTATE) || ps->vclk || ps->dclk;
}

// The ULV level: the low level of the first state the board marks ULV.
rv7xx_pl* find_ulv_level(vazodu_device* rdev)
{
    // The pointer returned leads into the parsed state table, not to a copy, so eg->ulv_pl is good
    // only as long as those states exist.
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    for (int i = 0; dpm.ps && i < dpm.num_ps; i++)
        if ((dpm.ps[i].class2 & DPM_CLASSIFICATION2_ULV) && dpm.ps[i].ps_priv)
            return &static_cast<rv7xx_ps*>(dpm.ps[i].ps_priv)->low;
    return nullptr;
}

// The ACPI levels keep the boot register set; the ULV state, when the board
// has a usable one, runs its level at all three places.
void extend_state_table(vazodu_device* rdev, rv770_smc_statetable* table)
{
    // Passed to cypress_start_smc_dpm as a hook to complete the state table. Where the ULV level
    // cannot be used, ulv_supported is cleared, and btc_dpm_set_power_state then neither sends ULV
    // messages nor restores the arbiter.
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    for (rv770_smc_hw_performance_level& l : table->acpi_state.levels)
        l.seq_value = 0;
    if (!eg->ulv_supported)
        return;
    if (!eg->ulv_pl || eg->ulv_pl->vddc == 0) {
        eg->ulv_supported = false;
        return;
    }
    rv770_smc_swstate& ulv = table->ulv_state;
    if (cypress_build_smc_level(rdev, eg->ulv_pl, &ulv.levels[0], 0)) {
        eg->ulv_supported = false;
        return;
    }
    // The arbiter and memory register sets must be chosen before level 0 is copied into the other
    // two places.
    ulv.levels[0].arb_refresh_state = ARB_ULV;
    ulv.levels[0].seq_value = MC_SET_ULV;
    ulv.levels[1] = ulv.levels[0];
    ulv.levels[2] = ulv.levels[0];
    ulv.flags |= PPSMC_SWSTATE_FLAG_DC;
    wreg(rdev, ULV_CONFIG, ULV_CONFIG_VALUE);
    wreg(rdev, ULV_TIMING, ULV_TIMING_VALUE);
}

void program_ulv_arbiter(vazodu_device* rdev, const rv7xx_pl& ulv)
{
    vazodu_atom_set_engine_dram_timings(rdev, ulv.sclk, ulv.mclk);
    // Only the first power mode's refresh field and, below, the first state's burst field are
    // replaced; the other modes sharing these registers keep their values.
    wreg_mask(rdev, MC_ARB_RFSH_RATE, POWERMODE0.mask(),
              POWERMODE0.set(0, rv770_calculate_memory_refresh_rate(rdev, ulv.sclk)));
    wreg_mask(rdev, MC_ARB_BURST_TIME, STATE0_BURST.mask(),
              STATE0_BURST.set(0, cypress_burst_time(rdev, ulv.sclk, ulv.mclk)));
}

// With the SMC halted: the activity targets of the new state's kind and,
// with the UVD handshake, whether it is a UVD state.
void set_activity_targets(vazodu_device* rdev, vazodu_ps* new_ps)
{
    // Handed to cypress_switch_state as a hook. With the handshake on, a UVD state gets 20, 50,
    // 50, 20 and the firmware is told through a soft register; without it the fixed
    // TARGETS_UVD_NO_HANDSHAKE apply and the register is not written.
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    rv7xx_power_info* pi = &eg->rv7xx;
    const bool uvd = is_uvd_state(new_ps);
    const uint32_t* targets = !uvd                        ? eg->activity_targets[0]
                              : eg->uvd_enabled_handshake ? eg->activity_targets[1]
                                                          : TARGETS_UVD_NO_HANDSHAKE;
    pi->rlp = targets[0];
    pi->rmp = targets[1];
    pi->lhp = targets[2];
    pi->lmp = targets[3];
    if (eg->uvd_enabled_handshake) {
        (void)rv770_write_smc_soft_register(rdev, SOFT_REG_UVD_STATE, uvd ? 1 : 0);
        eg->uvd_enabled = uvd;
    }
}

const rv7xx_pl* current_level(vazodu_device* rdev)
{
    const evergreen_power_info* eg = evergreen_get_pi(rdev);
    if (!eg)
        return nullptr;
    // The hardware gives only an index; the clocks come from the saved current state, which must
    // therefore be updated after each switch. An index above 2 has no level and gives null.
    const uint32_t index = CURRENT_PROFILE_INDEX.get(rreg(rdev, TARGET_AND_CURRENT_PROFILE_INDEX));
    const rv7xx_ps& ps = eg->current_ps;
    return index == 0 ? &ps.low : index == 1 ? &ps.medium : index == 2 ? &ps.high : nullptr;
}

}  // namespace

void btc_dynamic_pcie_gen2(vazodu_device* rdev, bool enable)
{
    if (enable) {
        cypress_dynamic_pcie_gen2(rdev, true);
        return;
    }
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    uint32_t v = rreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL);
    // The link bits change only if one of the partner bits is set and the board did not boot in
    // gen 2. The general enable bit is cleared in either case.
    if ((v & GEN2_PARTNER_EITHER) && !pi->boot_in_gen2) {
        wreg_mask(rdev, BIF_CLIENT_REQ_CNTL, 0xFF, BIF_GEN2_REQUEST);
        v &= ~GEN2_OFF_CLEAR;
    }
    wreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL, v);
    wreg_mask(rdev, GENERAL_PWRMGT, ENABLE_GEN2.mask(), 0);
}

// The Cypress init comes first because it sets up the power info everything after it fills in.
// Later failures undo it through btc_dpm_fini.
int btc_dpm_init(vazodu_device* rdev)
{
    if (const int r = cypress_dpm_init(rdev))
        return r;
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    rv7xx_power_info* pi = &eg->rv7xx;
    vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
    // The power-management core goes on to enable whatever the init
    // returned: a failure here leaves no states, so the enable refuses.
    if (const int r = r600_parse_extended_power_table(rdev)) {
        btc_dpm_fini(rdev);
        return r;
    }
    // Copied to the heap because btc_dpm_fini frees the entries; the constant array itself must
    // not be handed over.
    auto* dispclk = static_cast<vazodu_clock_voltage_dependency_entry*>(kzalloc(sizeof DISPCLK_VDDC));
    if (!dispclk) {
        btc_dpm_fini(rdev);
        return -ENOMEM;
    }
    std::copy(std::begin(DISPCLK_VDDC), std::end(DISPCLK_VDDC), dispclk);
    dyn.vddc_dependency_on_dispclk = {uint32_t(std::size(DISPCLK_VDDC)), dispclk};

    // The level is only found here. Whether it is usable is settled by extend_state_table, when
    // the firmware's table is built.
    eg->ulv_pl = find_ulv_level(rdev);
    eg->ulv_supported = eg->ulv_pl != nullptr;
    pi->rlp = TARGETS_ORDINARY[0];
    pi->rmp = TARGETS_ORDINARY[1];
    pi->lhp = TARGETS_ORDINARY[2];
    pi->lmp = TARGETS_ORDINARY[3];
    std::copy(std::begin(TARGETS_ORDINARY), std::end(TARGETS_ORDINARY), eg->activity_targets[0]);
    std::copy(std::begin(TARGETS_UVD), std::end(TARGETS_UVD), eg->activity_targets[1]);
    // Makes UVD states use the second row of activity_targets and report themselves to the
    // firmware.
    eg->uvd_enabled_handshake = true;
    pi->gfx_clock_gating = true;
    // Without register sequences both kinds of gating are turned off, so that enable and disable
    // skip them alike.
    if (!btc_clock_gating_known(rdev->family)) {
        pi->gfx_clock_gating = false;
        pi->mg_clock_gating = false;
        print_log("Info %s clock gating left off: no register sequences for this chip\n", "btc_dpm_init");
    }
    eg->dll_default_on = rdev->family == CHIP_BARTS;
    // A device without PCI data gets id 0, which is not listed, and keeps a threshold of 0;
    // btc_dpm_enable then leaves stutter mode alone.
    const uint16_t id = rdev->pdev ? rdev->pdev->device : 0;
    pi->mclk_stutter_mode_threshold = 0;
    for (uint16_t d : STUTTER_DEVICES)
        if (id == d)
            pi->mclk_stutter_mode_threshold = STUTTER_THRESHOLD;

    dyn.vddc_vddci_delta = VDDC_VDDCI_DELTA;
    dyn.min_vddc_for_pcie_gen2 = MIN_VDDC_FOR_GEN2;
    dyn.valid_sclk_values = VALID_SCLKS;
    dyn.valid_sclk_count = uint32_t(std::size(VALID_SCLKS));
    // With no list of memory clocks, btc_get_valid_clock returns the request itself, capped at the
    // maximum.
    dyn.valid_mclk_values = nullptr;
    dyn.valid_mclk_count = 0;
    dyn.mclk_sclk_ratio = MCLK_SCLK_RATIO;
    dyn.sclk_mclk_delta = rdev->family == CHIP_TURKS ? SCLK_MCLK_DELTA_TURKS : SCLK_MCLK_DELTA;
    // The AC limits are the performance state's top level; a table without
    // one would cap every level at 0: its states' own highest values stand in.
    if (dyn.max_clock_voltage_on_ac.sclk == 0 || dyn.max_clock_voltage_on_ac.mclk == 0)
        dyn.max_clock_voltage_on_ac = highest_levels(rdev->pm.dpm);
    // Must follow the AC fallback, since missing DC limits copy whatever the AC limits have
    // become.
    if (dyn.max_clock_voltage_on_dc.sclk == 0 || dyn.max_clock_voltage_on_dc.mclk == 0)
        dyn.max_clock_voltage_on_dc = dyn.max_clock_voltage_on_ac;
    return 0;
}

void btc_dpm_setup_asic(vazodu_device* rdev)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    if (!eg)
        return;
    // The failure is kept rather than returned; btc_dpm_enable reads it and refuses to start.
    eg->mc_load_failed = ni_mc_load_microcode(rdev) != 0;
    if (eg->mc_load_failed)
        print_log("DRM Error Failed to load MC firmware!\n");
    (void)rv770_get_memory_type(rdev);
    rv740_read_clock_registers(rdev);
    // Taken before DPM changes the arbiter. btc_dpm_set_power_state writes these back to undo the
    // ULV timings ahead of a switch.
    eg->mc_arb_saved[0] = rreg(rdev, MC_ARB_DRAM_TIMING);
    eg->mc_arb_saved[1] = rreg(rdev, MC_ARB_DRAM_TIMING2);
    eg->mc_arb_saved[2] = rreg(rdev, MC_ARB_RFSH_RATE);
    eg->mc_arb_saved[3] = rreg(rdev, MC_ARB_BURST_TIME);
    rv770_read_voltage_smio_registers(rdev);
    rv770_get_pcie_gen2_status(rdev);
    wreg_mask(rdev, GENERAL_PWRMGT, 0, STATIC_PM_EN.mask());
}

// Clock gating defaults and voltage tables are prepared before the firmware starts, gating itself
// is switched on after. The early returns do not unwind the steps already taken.
int btc_dpm_enable(vazodu_device* rdev)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    vazodu_ps* boot_ps = rdev->pm.dpm.boot_ps;
    // Untrained memory runs no DPM: the start-up then loads the program
    // itself (it leaves that to DPM only while DPM runs) and, failing too,
    // starts no engine on it.
    if (!eg || !has_levels(boot_ps) || eg->mc_load_failed)
        return -EINVAL;
    rv7xx_power_info* pi = &eg->rv7xx;
    if (pi->gfx_clock_gating)
        btc_apply_clock_gating_sequence(rdev, btc_cg_sequence::cg_defaults);
    // A running SMC means DPM is already active, and it is not set up a second time.
    if (rv770_is_smc_running(rdev))
        return -EINVAL;
    if (pi->mg_clock_gating)
        btc_apply_clock_gating_sequence(rdev, btc_cg_sequence::mgcg_defaults);
    int r;
    if (pi->voltage_control) {
        rv770_enable_voltage_control(rdev, true);
        if ((r = step(cypress_construct_voltage_tables(rdev), "cypress_construct_voltage_tables")))
            return r;
    }
    if (pi->mvdd_control)
        (void)cypress_get_mvdd_configuration(rdev);
    if (eg->dynamic_ac_timing)
        btc_init_mc_reg_table(rdev);
    cypress_program_power_management(rdev);
    if (pi->dynamic_pcie_gen2)
        btc_dynamic_pcie_gen2(rdev, true);
    // The boot state is the firmware's starting point, and extend_state_table adds the ACPI and
    // ULV details to its table.
    if ((r = cypress_start_smc_dpm(rdev, boot_ps, extend_state_table)))
        return r;
    if (pi->gfx_clock_gating)
        btc_apply_clock_gating_sequence(rdev, btc_cg_sequence::cg_on);
    if (pi->mg_clock_gating)
        btc_apply_clock_gating_sequence(rdev, btc_cg_sequence::mgcg_on);
    rv770_enable_auto_throttle_source(rdev, RV770_AUTO_THROTTLE_SOURCE_THERMAL, true);
    if (pi->mclk_stutter_mode_threshold && pi->mem_gddr5) {
        const uint32_t v = rreg(rdev, MC_SEQ_STUTTER);
        // An already enabled stutter mode keeps its register untouched; otherwise the masked bits
        // are replaced and the others kept.
        if (!(v & STUTTER_ENABLED))
            wreg(rdev, MC_SEQ_STUTTER, (v & ~STUTTER_CLEAR) | STUTTER_SET);
    }
    // Gives the first switch a valid old state; without it btc_dpm_set_power_state would find no
    // current levels and return -EINVAL.
    btc_update_current_ps(rdev, boot_ps);
    return 0;
}

void btc_dpm_disable(vazodu_device* rdev)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    // If the SMC is not running there is nothing to stop, so a call after a refused enable does no
    // work.
    if (!eg || !rv770_is_smc_running(rdev))
        return;
    rv7xx_power_info* pi = &eg->rv7xx;
    rv770_clear_vc(rdev);
    if (pi->thermal_protection)
        rv770_enable_thermal_protection(rdev, false);
    btc_dynamic_pcie_gen2(rdev, false);
    rv770_disable_thermal_interrupt(rdev);
    if (pi->gfx_clock_gating)
        btc_apply_clock_gating_sequence(rdev, btc_cg_sequence::cg_off);
    if (pi->mg_clock_gating)
        btc_apply_clock_gating_sequence(rdev, btc_cg_sequence::mgcg_off);
    // DPM stops before the firmware is told to return to defaults, and the firmware gets time to
    // finish before its clock is cut.
    rv770_stop_dpm(rdev);
    (void)rv770_send_msg_to_smc(rdev, MSG_RESET_TO_DEFAULTS);
    // Leaves as soon as the field is no longer 1, or after usec_timeout polls; either way the
    // reset goes ahead after a further 100 microseconds.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (SMC_RESET_BUSY.get(rreg(rdev, SMC_RESET_STATUS)) != 1)
            break;
        delay_us(1);
    }
    delay_us(100);
    rv770_reset_smc_and_stop_clock(rdev);
    cypress_spread_spectrum(rdev, false);
    // From here the recorded current state is the boot state again, matching what the next enable
    // starts from.
    if (has_levels(rdev->pm.dpm.boot_ps))
        btc_update_current_ps(rdev, rdev->pm.dpm.boot_ps);
}

int btc_dpm_set_power_state(vazodu_device* rdev)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    // Both pointers stay null until their states are first copied, so this demands an earlier
    // btc_dpm_enable and btc_dpm_pre_set_power_state.
    if (!eg || !eg->requested_rps.ps_priv || !eg->current_rps.ps_priv)
        return -EINVAL;
    vazodu_ps* new_ps = &eg->requested_rps;
    vazodu_ps* old_ps = &eg->current_rps;
    // ULV is left before the switch, and the boot arbiter timings return because
    // program_ulv_arbiter overwrote them for the ULV clocks.
    if (eg->ulv_supported) {
        (void)rv770_send_msg_to_smc(rdev, MSG_ULV_DISABLE);
        wreg(rdev, MC_ARB_DRAM_TIMING, eg->mc_arb_saved[0]);
        wreg(rdev, MC_ARB_DRAM_TIMING2, eg->mc_arb_saved[1]);
        // The extracted field can serve directly as the value because it starts at bit 0; a field
        // placed higher would have to be shifted back.
        wreg_mask(rdev, MC_ARB_RFSH_RATE, POWERMODE0.mask(), POWERMODE0.get(eg->mc_arb_saved[2]));
        wreg_mask(rdev, MC_ARB_BURST_TIME, STATE0_BURST.mask(), STATE0_BURST.get(eg->mc_arb_saved[3]));
    }
    if (const int r = cypress_switch_state(rdev, new_ps, old_ps, set_activity_targets))
        return r;
    if (eg->ulv_supported && eg->ulv_pl) {
        const rv7xx_pl& low = eg->requested_ps.low;
        // ULV is allowed only where the new low level already has its memory clock and vddci, so
        // that entering it changes neither.
        if (low.mclk == eg->ulv_pl->mclk && low.vddci == eg->ulv_pl->vddci) {
            program_ulv_arbiter(rdev, *eg->ulv_pl);
            // The arbiter is programmed before the message that lets the firmware enter ULV. An
            // error here comes after the state switch itself has succeeded.
            if (rv770_send_msg_to_smc(rdev, MSG_ULV_ENABLE) != rv770_smc::SMC_RESULT_OK)
                return step(-EINVAL, "btc_set_power_state_conditionally_enable_ulv");
        }
    }
    return 0;
}

// Gives 0 when there is no power info or the hardware reports an index outside the three levels.
uint32_t btc_dpm_get_current_sclk(vazodu_device* rdev)
{
    const rv7xx_pl* pl = current_level(rdev);
    return pl ? pl->sclk : 0;
}

uint32_t btc_dpm_get_current_mclk(vazodu_device* rdev)
{
    const rv7xx_pl* pl = current_level(rdev);
    return pl ? pl->mclk : 0;
}

void btc_dpm_print_performance_level(vazodu_device* rdev, void* out)
{
    btc_print_running_level(rdev, current_level(rdev), out);
}

// The caller supplies the level, while the index is read again just for the printout. The video
// clocks come from the core's current_ps rather than from the adjusted copy.
void btc_print_running_level(vazodu_device* rdev, const rv7xx_pl* pl, void* out)
{
    const uint32_t index = CURRENT_PROFILE_INDEX.get(rreg(rdev, TARGET_AND_CURRENT_PROFILE_INDEX));
    const vazodu_ps* rps = rdev->pm.dpm.current_ps;
    if (!pl || !rps) {
        print_to_debug_file(out, "invalid dpm profile %u\n", index);
        return;
    }
    print_to_debug_file(out, "uvd    vclk: %d dclk: %d\n", rps->vclk, rps->dclk);
    print_to_debug_file(out, "power level %u    sclk: %u mclk: %u vddc: %u vddci: %u\n", index, pl->sclk, pl->mclk,
                        pl->vddc, pl->vddci);
}

void btc_dpm_fini(vazodu_device* rdev)
{
    vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
    // Frees the display clock table allocated in btc_dpm_init and clears it, so no stale pointer
    // remains. The engine clock list is static and is merely dropped.
    kfree(dyn.vddc_dependency_on_dispclk.entries);
    dyn.vddc_dependency_on_dispclk = {};
    dyn.valid_sclk_values = nullptr;
    dyn.valid_sclk_count = 0;
    r600_free_extended_power_table(rdev);
    cypress_dpm_fini(rdev);
}

// The list is static storage: the caller must not free it, and the pointer remains good after
// btc_dpm_fini.
const uint32_t* btc_valid_sclks(uint32_t* count)
{
    *count = uint32_t(std::size(VALID_SCLKS));
    return VALID_SCLKS;
}
