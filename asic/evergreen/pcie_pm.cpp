// PCI Express link and power hooks of the Evergreen generation: gen2 link
// speed, ASPM, the read-request repair, the clock-gating and PIF PHY pairs,
// the information whitelist, tiling fields, UVD clocks, temperatures, the
// power profiles and the state-switch hooks.
#include "asic/evergreen/pcie_pm.h"

#include <algorithm>

#include "asic/evergreen/pcie_pm_regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/r600/r600.h"
#include "device/uvd.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atom/voltage.h"
#include "display/crtc_regs.h"
#include "display/vazodu_mode.h"
#include "host/lib/errno.h"
#include "host/pci.h"
#include "host/pci_regs.h"
#include "host/time.h"
#include "platform/cpu.h"

using namespace evergreen_pm;


namespace {

// Sets up the PCI Express link and its PHYs and serves the clock, temperature and power-state
// hooks around them. Registers behind an index/data pair go through pair_read and pair_write,
// which hold an irq_guard from the index write to the data access, as the data register refers to
// whatever index was written last. Link settings are read, changed in one field and written back.
// On a state change, evergreen_pm_prepare stops the displays' memory reads, evergreen_pm_misc sets
// the voltages of the requested state, and evergreen_pm_finish lets the reads resume; the profile
// functions fill the table those states are chosen from.
uint32_t pair_read(vazodu_device* rdev, const indirect_pair& p, uint32_t reg)
{
    irq_guard guard;
    wreg(rdev, p.index, reg & PAIR_INDEX_MASK);
    return rreg(rdev, p.data);
}

// The index and the value must go out as one step: another index write in between would send the
// value to a different register.
void pair_write(vazodu_device* rdev, const indirect_pair& p, uint32_t reg, uint32_t value)
{
    irq_guard guard;
    wreg(rdev, p.index, reg & PAIR_INDEX_MASK);
    wreg(rdev, p.data, value);
}

// Reads the register anew on each call, so several calls in a row build on each other and every
// one reaches the hardware as its own write.
void port_update(vazodu_device* rdev, uint32_t reg, field f, uint32_t value)
{
    wreg_pcie_port(rdev, reg, f.set(rreg_pcie_port(rdev, reg), value));
}

using phy_read = uint32_t (*)(vazodu_device*, uint32_t);
using phy_write = void (*)(vazodu_device*, uint32_t, uint32_t);
struct phy {
    phy_read read;
    phy_write write;
};
// Lets the ASPM steps treat both PHYs alike by looping over their accessors.
constexpr phy PHYS[] = {{evergreen_pif_phy0_rreg, evergreen_pif_phy0_wreg},
                        {evergreen_pif_phy1_rreg, evergreen_pif_phy1_wreg}};

// A PIF PHY register is written only when the value changes.
void phy_update(vazodu_device* rdev, const phy& p, uint32_t reg, uint32_t clear, uint32_t set)
{
    const uint32_t old = p.read(rdev, reg);
    // Bits in `set` win over bits in `clear`. Passing 0 for `clear` only turns bits on, and
    // passing 0 for `set` only turns them off.
    const uint32_t v = (old & ~clear) | set;
    if (v != old)
        p.write(rdev, reg, v);
}

// For the families listed, evergreen_program_aspm writes an L0s inactivity of 0; L1 is set up for
// them all the same.
bool l0s_allowed(const vazodu_device* rdev)
{
    switch (rdev->family) {
    case CHIP_CEDAR:
    case CHIP_REDWOOD:
    case CHIP_JUNIPER:
    case CHIP_CYPRESS:
    case CHIP_HEMLOCK:
    case CHIP_PALM:
    case CHIP_SUMO:
    case CHIP_SUMO2:
    case CHIP_ARUBA: return false;
    default: return true;
    }
}

// The base-2 logarithm of the stored count: 2, 4 and 8 give 1, 2 and 3. A count of 1 gives 0, and
// so does any value not listed.
uint32_t tiling_code(uint32_t stored)
{
    switch (stored) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return 0;
    }
}

void set_profile(vazodu_pm& pm, uint32_t index, int ps, int cm_off, int cm_on)
{
    // The same power state goes into both state slots, so within a profile only the clock mode
    // depends on whether the displays are on.
    pm.profiles[index] = {ps, ps, cm_off, cm_on};
}

// The state the low profiles run: the first battery state of a mobile
// part, else the first performance state.
int low_state_of(vazodu_device* rdev)
{
    const bool mobile = rdev->flags & VAZODU_IS_MOBILITY;
    return vazodu_pm_find_state_index(rdev, mobile ? POWER_STATE_TYPE_BATTERY : POWER_STATE_TYPE_PERFORMANCE, 0);
}

// Turns a missing state or clock mode into null, negative indices included, so callers can pass an
// index that was never found. The pointer refers into the power-state table itself.
const vazodu_voltage* voltage_of(const vazodu_pm& pm, int ps, int cm)
{
    if (ps < 0 || ps >= pm.num_power_states)
        return nullptr;
    const vazodu_power_state& state = pm.power_state[ps];
    if (cm < 0 || cm >= int(state.num_clock_modes))
        return nullptr;
    return &state.clock_info[cm].voltage;
}

// A value with 0xFF in its high byte is a leakage id, not a voltage.
bool is_leakage_id(uint16_t mv) { return (mv & 0xFF00) == 0xFF00; }

void set_read_requests(vazodu_device* rdev, bool disabled)
{
    const uint32_t count = std::min<uint32_t>(rdev->num_crtc, VAZODU_MAX_CRTCS);
    // Only CRTCs that exist and are enabled at the time of the call are touched, and the rest of
    // each control register is kept.
    for (uint32_t i = 0; i < count; i++) {
        vazodu_crtc* crtc = rdev->mode_info.crtcs[i];
        if (!crtc || !crtc->base.enabled)
            continue;
        const reg32 control = dce4::CRTC_CONTROL.at(crtc->crtc_offset);
        wreg(rdev, control, crtc_regs::READ_REQUESTS_DISABLE.set(rreg(rdev, control), disabled));
    }
}

}  // namespace

// ---- PCI Express ----

void evergreen_pcie_gen2_enable(vazodu_device* rdev)
{
    if (!vazodu_pcie_gen2_allowed(rdev))
        return;
    // One reading serves both tests below. A nonzero data rate means that the link has already
    // left its lowest speed, and then nothing is changed.
    const uint32_t speed_cntl = rreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL);
    if (LC_CURRENT_DATA_RATE.get(speed_cntl))
        return;
    if (!LC_OTHER_SIDE_EVER_SENT_GEN2.get(speed_cntl) && !LC_OTHER_SIDE_SUPPORTS_GEN2.get(speed_cntl)) {
        // The partner never offered gen2: keep the link from retraining wider.
        port_update(rdev, PCIE_LC_LINK_WIDTH_CNTL, LC_UPCONFIGURE_DIS, 1);
        return;
    }
    // The order matters from here on: width changes are allowed again and the speed override is
    // dropped before gen2 is enabled.
    port_update(rdev, PCIE_LC_LINK_WIDTH_CNTL, LC_UPCONFIGURE_DIS, 0);
    port_update(rdev, PCIE_LC_SPEED_CNTL, LC_TARGET_LINK_SPEED_OVERRIDE_EN, 0);
    // Set and then cleared as two separate writes, so that the failure count is reset once and
    // counting can go on.
    port_update(rdev, PCIE_LC_SPEED_CNTL, LC_CLR_FAILED_SPD_CHANGE_CNT, 1);
    port_update(rdev, PCIE_LC_SPEED_CNTL, LC_CLR_FAILED_SPD_CHANGE_CNT, 0);
    // Comes last, when the override and the old failure count can no longer hold back the speed
    // change.
    port_update(rdev, PCIE_LC_SPEED_CNTL, LC_GEN2_EN_STRAP, 1);
}

void evergreen_program_aspm(vazodu_device* rdev)
{
    if (!(rdev->flags & VAZODU_IS_PCIE))
        return;
    // Two independent choices: l0s decides whether L0s gets a timer at all, and ni which timer
    // values and extra PHY steps apply.
    const bool l0s = l0s_allowed(rdev);
    const bool ni = rdev->family >= CHIP_BARTS;
    // The pairing bits are cleared on an integrated part and set on a discrete one.
    for (const phy& p : PHYS) {
        if (vazodu_is_igp(rdev))
            phy_update(rdev, p, PB_PIF_PAIRING, MULTI_PIF.mask(), 0);
        else
            phy_update(rdev, p, PB_PIF_PAIRING, 0, MULTI_PIF.mask());
    }

    // The new value is only prepared here. It is written at the very end, so the PHYs and lanes
    // have their power-down settings before the inactivity timers take effect.
    const uint32_t v = rreg_pcie_port(rdev, PCIE_LC_CNTL);
    uint32_t n = v;
    if (ni) {
        // From BARTS on, both timers get 7; older parts get 8 for L1 and 3 for L0s. Where L0s is
        // not allowed, its field is 0 on either side.
        n = LC_L0S_INACTIVITY.set(LC_L1_INACTIVITY.set(n, 7), l0s ? 7 : 0);
    } else {
        n = LC_L0S_INACTIVITY.set(LC_L1_INACTIVITY.set(n, 8), l0s ? 3 : 0);
        n = LC_PMI_TO_L1_DIS.set(n, 1);
    }

    // Turns on all bits of the field in both power-down registers of both PHYs, four registers in
    // total.
    for (const phy& p : PHYS)
        for (uint32_t reg : {PB_PIF_PWRDOWN_0, PB_PIF_PWRDOWN_1})
            phy_update(rdev, p, reg, 0, PLL_POWER_STATE_IN_OFF.mask());
    if (ni)
        for (const phy& p : PHYS)
            for (uint32_t reg : {PB_PIF_PWRDOWN_0, PB_PIF_PWRDOWN_1})
                phy_update(rdev, p, reg, PLL_RAMP_UP_TIME.mask(), PLL_RAMP_UP_TIME.make(4));

    const uint32_t width = rreg_pcie_port(rdev, PCIE_LC_LINK_WIDTH_CNTL);
    // Sets the whole field and, as with the PHY registers, skips the write when nothing changes.
    const uint32_t dyn = width | LC_DYN_LANES_PWR_STATE.mask();
    if (dyn != width)
        wreg_pcie_port(rdev, PCIE_LC_LINK_WIDTH_CNTL, dyn);

    if (ni)
        for (const phy& p : PHYS)
            phy_update(rdev, p, PB_PIF_CNTL, LS2_EXIT_TIME.mask(), LS2_EXIT_TIME.make(1));

    if (n != v)
        wreg_pcie_port(rdev, PCIE_LC_CNTL, n);
}

void evergreen_aspm_if_enabled(vazodu_device* rdev)
{
    // Any value except 0 runs the setup, so 0 is the one way to switch it off.
    if (vazodu_aspm != 0)
        evergreen_program_aspm(rdev);
}

// A device without the PCI Express capability has no request size to repair.
void evergreen_fix_pci_max_read_req_size(vazodu_device* rdev)
{
    pci_device* pdev = rdev->pdev;
    if (!pcie_find_capability(pdev))
        return;
    const int size = pcie_get_max_read_request(pdev);
    // Only these three sizes are replaced. 256, 512, 1024, 2048 and 4096 are left as they were
    // set.
    if (size == 128 || size == 8192 || size == 16384)
        pcie_set_max_read_request(rdev->pdev, 512);
}

// ---- index/data pairs ----

uint32_t evergreen_cg_rreg(vazodu_device* rdev, uint32_t reg) { return pair_read(rdev, CG_PAIR, reg); }
void evergreen_cg_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value) { pair_write(rdev, CG_PAIR, reg, value); }
uint32_t evergreen_pif_phy0_rreg(vazodu_device* rdev, uint32_t reg) { return pair_read(rdev, PIF_PHY0_PAIR, reg); }
void evergreen_pif_phy0_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value)
{
    pair_write(rdev, PIF_PHY0_PAIR, reg, value);
}
uint32_t evergreen_pif_phy1_rreg(vazodu_device* rdev, uint32_t reg) { return pair_read(rdev, PIF_PHY1_PAIR, reg); }
void evergreen_pif_phy1_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value)
{
    pair_write(rdev, PIF_PHY1_PAIR, reg, value);
}

// ---- information request, tiling ----

int evergreen_read_info_register(vazodu_device* rdev, uint32_t reg, uint32_t* val)
{
    // Only an exact match of the offset is read, so a caller cannot reach other registers through
    // this request. On -EINVAL `val` is not written.
    for (reg32 r : INFO_REGISTERS) {
        if (r.offset == reg) {
            *val = rreg(rdev, r);
            return 0;
        }
    }
    return -EINVAL;
}

void evergreen_tiling_fields(uint32_t tiling_flags, uint32_t* bankw, uint32_t* bankh, uint32_t* mtaspect,
                             uint32_t* tile_split)
{
    // The first three fields hold counts and are turned into codes, while the tile split is passed
    // on as stored. Flags of 0x28400 give a bank width code of 2, a bank height code of 3, an
    // aspect code of 1 and a split of 0.
    constexpr field BANK_WIDTH{8, 4}, BANK_HEIGHT{12, 4}, MACRO_TILE_ASPECT{16, 4}, TILE_SPLIT{24, 4};
    *bankw = tiling_code(BANK_WIDTH.get(tiling_flags));
    *bankh = tiling_code(BANK_HEIGHT.get(tiling_flags));
    *mtaspect = tiling_code(MACRO_TILE_ASPECT.get(tiling_flags));
    *tile_split = TILE_SPLIT.get(tiling_flags);
}

// ---- UVD clocks ----

int sumo_set_uvd_clock(vazodu_device* rdev, uint32_t clock, uint32_t cntl_reg, uint32_t status_reg)
{
    atom_clock_dividers dividers{};
    // Without a divider for the clock, the function returns before any register is changed.
    const int r = vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, clock, false, &dividers);
    if (r)
        return r;
    wreg(rdev, cntl_reg, (rreg(rdev, cntl_reg) & ~UVD_DIVIDER_MASK) | (dividers.post_div & UVD_DIVIDER_MASK));
    constexpr int LOCK_POLLS = 100;
    // Polls up to 100 times with 10 ms of sleep between, so a clock that never settles costs about
    // a second or more. The new divider stays in the register after a time-out. The caller must be
    // able to sleep.
    for (int i = 0; i < LOCK_POLLS; i++) {
        if (UVD_CLOCK_STATUS.get(rreg(rdev, status_reg)))
            return 0;
        sleep_ms(10);
    }
    return -ETIMEDOUT;
}

// The scratch register tells the power firmware the clocks now in force,
// also after a failure.
int sumo_set_uvd_clocks(vazodu_device* rdev, uint32_t vclk, uint32_t dclk)
{
    // Starts from the old contents, so a clock that could not be set keeps its earlier entry. If
    // VCLK fails, DCLK is not tried and neither field changes; if only DCLK fails, the new VCLK is
    // still recorded. A clock of 54000 is stored as 540.
    uint32_t scratch = rreg(rdev, CG_SCRATCH1);
    int r = sumo_set_uvd_clock(rdev, vclk, CG_VCLK_CNTL.offset, CG_VCLK_STATUS.offset);
    if (!r) {
        scratch = SCRATCH_VCLK_MHZ.set(scratch, vclk / 100);
        r = sumo_set_uvd_clock(rdev, dclk, CG_DCLK_CNTL.offset, CG_DCLK_STATUS.offset);
        if (!r)
            scratch = SCRATCH_DCLK_MHZ.set(scratch, dclk / 100);
    }
    wreg(rdev, CG_SCRATCH1, scratch);
    return r;
}

// ---- temperatures ----

int evergreen_get_temperature(vazodu_device* rdev)
{
    constexpr int MILLI = 1000;
    // JUNIPER has its own sensor registers: the result is the reading plus a signed offset, where
    // a set sign bit takes off 512. An offset of 508 with the sign set thus counts as -4.
    if (rdev->family == CHIP_JUNIPER) {
        const uint32_t toffset = rreg(rdev, TOFFSET_REG);
        const int offset = int(TOFFSET.get(toffset));
        const int t = int(TS0_ADC_DOUT.get(rreg(rdev, CG_TS0_STATUS)));
        return (TOFFSET_SIGN.get(toffset) ? offset + t - 512 : offset + t) * MILLI;
    }
    // The reading is in half degrees and the result in thousandths. The two top bits mark readings
    // out of range and are tested first, giving the fixed ends -128000 and 127500.
    const uint32_t s = ASIC_T.get(rreg(rdev, CG_MULT_THERMAL_STATUS));
    if (s & 0x400)
        return -128000;
    if (s & 0x200)
        return 127500;
    // Bit 8 is the sign of a nine-bit number: 0x1F6 is 502 - 512 = -10 half degrees, or -5000.
    if (s & 0x100)
        return (int(s & 0x1FF) - 0x200) * 500;
    return int(s & 0xFF) * 500;
}

int sumo_get_temperature(vazodu_device* rdev)
{
    // The sensor counts whole degrees from -49, so a reading of 90 gives 41000.
    return int(SUMO_ASIC_T.get(rreg(rdev, SUMO_CG_THERMAL_STATUS))) * 1000 - 49000;
}

// ---- power profiles and state switches ----

void sumo_pm_init_profile(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    set_profile(pm, PM_PROFILE_DEFAULT_IDX, pm.default_power_state_index, 0, 0);
    const int low = low_state_of(rdev);
    for (uint32_t p : {PM_PROFILE_LOW_SH_IDX, PM_PROFILE_MID_SH_IDX, PM_PROFILE_LOW_MH_IDX, PM_PROFILE_MID_MH_IDX})
        set_profile(pm, p, low, 0, 0);
    const int high = vazodu_pm_find_state_index(rdev, POWER_STATE_TYPE_PERFORMANCE, 0);
    // The high profiles use the state's last clock mode when the displays are on: index 2 of three
    // modes. A state that was not found, or has no modes, leaves 0, and the bounds test keeps
    // power_state from being read with a bad index.
    int last_mode = 0;
    if (high >= 0 && high < pm.num_power_states && pm.power_state[high].num_clock_modes > 0)
        last_mode = int(pm.power_state[high].num_clock_modes) - 1;
    set_profile(pm, PM_PROFILE_HIGH_SH_IDX, high, 0, last_mode);
    set_profile(pm, PM_PROFILE_HIGH_MH_IDX, high, 0, last_mode);
}

void btc_pm_init_profile(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    set_profile(pm, PM_PROFILE_DEFAULT_IDX, pm.default_power_state_index, 0, 2);
    // Low, mid and high all run in this one state and differ only in the clock mode, 0, 1 or 2,
    // used while the displays are on.
    const int state = low_state_of(rdev);
    set_profile(pm, PM_PROFILE_LOW_SH_IDX, state, 0, 0);
    set_profile(pm, PM_PROFILE_MID_SH_IDX, state, 0, 1);
    set_profile(pm, PM_PROFILE_HIGH_SH_IDX, state, 0, 2);
    set_profile(pm, PM_PROFILE_LOW_MH_IDX, state, 0, 0);
    set_profile(pm, PM_PROFILE_MID_MH_IDX, state, 0, 1);
    set_profile(pm, PM_PROFILE_HIGH_MH_IDX, state, 0, 2);
}

void evergreen_pm_misc(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    const int ps = pm.requested_power_state_index;
    const vazodu_voltage* voltage = voltage_of(pm, ps, pm.requested_clock_mode_index);
    // Only voltages set by software are handled; a requested state or mode that does not exist
    // ends here too.
    if (!voltage || voltage->type != VOLTAGE_SW)
        return;
    if (is_leakage_id(voltage->voltage))
        return;
    // A voltage of 0 means none is given. The value last set is remembered, so that asking for the
    // same voltage again costs no BIOS call.
    if (voltage->voltage && voltage->voltage != pm.current_vddc) {
        vazodu_atom_set_voltage(rdev, voltage->voltage, ATOM_VOLTAGE_VDDC);
        pm.current_vddc = voltage->voltage;
    }
    // Several heads on a low or mid profile need the memory voltage of the
    // high multi-head profile.
    if (pm.pm_method == VAZODU_PM_METHOD_PROFILE && rdev->family >= CHIP_BARTS && pm.active_crtc_count > 0
        && (pm.profile_index == PM_PROFILE_LOW_MH_IDX || pm.profile_index == PM_PROFILE_MID_MH_IDX)) {
        // Only the clock mode is replaced; the power state stays the requested one. The core
        // voltage above has been set from the original mode by now, so this affects VDDCI alone.
        voltage = voltage_of(pm, ps, pm.profiles[PM_PROFILE_HIGH_MH_IDX].dpms_on_cm_idx);
        if (!voltage)
            return;
    }
    if (is_leakage_id(voltage->vddci) || !voltage->vddci)
        return;
    if (voltage->vddci != pm.current_vddci) {
        vazodu_atom_set_voltage(rdev, voltage->vddci, ATOM_VOLTAGE_VDDCI);
        pm.current_vddci = voltage->vddci;
    }
}

// Displays stop reading memory while the clocks change.
void evergreen_pm_prepare(vazodu_device* rdev) { set_read_requests(rdev, true); }
// Undoes evergreen_pm_prepare and must follow it once the clocks are set, or the enabled displays
// stay cut off from memory.
void evergreen_pm_finish(vazodu_device* rdev) { set_read_requests(rdev, false); }
