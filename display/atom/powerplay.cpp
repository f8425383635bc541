// The power states of an ATOM board, from its power table (data table 15):
// the legacy mode list, or the state arrays with their clock and non-clock
// entries. Every read goes through the table's bounded view: a state that
// names an entry outside its array is dropped, arrays outside the table give
// no states, and a board without usable states gets one of its default
// clocks.
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/data_table.h"
#include "display/atom/object_info.h"
#include "display/atom/powerplay_layout.h"
#include "display/atom/thermal_client.h"
#include "display/atom/voltage.h"
#include "host/lib/heap.h"
#include "host/lib/string.h"

namespace {

using namespace powerplay;

// Chip ids used as thresholds: the code below compares rdev->family with < and >=, so these tests
// rely on the chip ids being numbered in order of generation.
constexpr uint32_t FAMILY_EVERGREEN = CHIP_CEDAR;
constexpr uint32_t FAMILY_NI = CHIP_BARTS;
constexpr uint32_t FAMILY_BONAIRE = CHIP_BONAIRE;
constexpr uint32_t DEFAULT_PCIE_LANES = 16;

// State-array thermal controller types and the sensor they name.
struct thermal_kind {
    uint8_t type;
    uint32_t internal;
};
// Searched before EXTERNAL_THERMAL. A type found here only sets pm.int_thermal_type and registers
// no I2C client, including 137 and 141, which would lie far past the end of THERMAL_NAMES.
constexpr thermal_kind INTERNAL_THERMAL[] = {
    {7, THERMAL_TYPE_RV6XX},   {8, THERMAL_TYPE_RV770}, {11, THERMAL_TYPE_EXTERNAL_GPIO},
    {12, THERMAL_TYPE_EVERGREEN}, {14, THERMAL_TYPE_SUMO}, {15, THERMAL_TYPE_NI},
    {16, THERMAL_TYPE_SI},     {18, THERMAL_TYPE_CI},    {19, THERMAL_TYPE_KV},
    {137, THERMAL_TYPE_ADT7473_WITH_INTERNAL}, {141, THERMAL_TYPE_EMC2103_WITH_INTERNAL},
};
// Types that get an I2C client. Each value is also used as an index into THERMAL_NAMES, whose last
// index is 18, so a type added here needs a name at that position.
constexpr uint8_t EXTERNAL_THERMAL[] = {1, 2, 3, 4, 5, 6, 9, 10, 13, 17};
constexpr const char* THERMAL_NAMES[] = {
    "NONE",   "lm63",         "adm1032",  "adm1030", "max6649",           "lm63",             "f75375",
    "RV6xx",  "RV770",        "adt7473",  "NONE",    "External GPIO",     "Evergreen",        "emc2103",
    "Sumo",   "Northern Islands", "Southern Islands", "lm96163", "Sea Islands",
};
// Indexed by type - 1, since legacy type 0 names no controller; LEGACY_THERMAL_LAST must stay
// equal to the number of names.
constexpr const char* LEGACY_THERMAL_NAMES[] = {"lm63", "adm1032", "adm1030", "max6649", "lm63", "f75375", "asc7xxx"};
constexpr uint8_t LEGACY_THERMAL_LAST = 7;

// Joins a little-endian u16 with the byte above it: the bytes 40 0D 03 give 0x0D40 | 0x03 << 16 =
// 0x030D40, or 200000.
uint32_t clock24(const byte_reader& r, uint64_t at)
{
    return r.le16(at) | uint32_t(r.u8(at + 2)) << 16;
}

void add_legacy_thermal_controller(vazodu_device* rdev, const byte_reader& t)
{
    const uint8_t type = t.le(LEGACY_THERMAL_TYPE);
    const uint8_t id = t.le(LEGACY_THERMAL_I2C_ID), addr = t.le(LEGACY_THERMAL_I2C_ADDR);
    // One ok() after the reads covers all three, so a truncated table registers nothing. The range
    // test also keeps type - 1 inside the name list: type 2 picks entry 1, "adm1032".
    if (!t.ok() || type < 1 || type > LEGACY_THERMAL_LAST)
        return;
    vazodu_pm_add_thermal_client(rdev, id, addr, LEGACY_THERMAL_NAMES[type - 1]);
}

// default_clock_mode points into the state's own clock_info, so that array must be allocated
// before this call and must stay in place as long as the state is used.
void make_default(vazodu_power_state& ps, int index, int* default_index)
{
    ps.type = POWER_STATE_TYPE_DEFAULT;
    *default_index = index;
    ps.default_clock_mode = &ps.clock_info[0];
}

// The legacy misc words give the state's type; misc 0x8000 makes it the default.
void vazodu_atom_power_state_from_misc(vazodu_power_state* states, int* default_index, int index, uint32_t misc,
                                       uint32_t misc2)
{
    vazodu_power_state& ps = states[index];
    ps.misc = misc;
    ps.misc2 = misc2;
    // The tests run from weakest to strongest, each overwriting the type set before it: misc
    // 0x8001000 carries both the battery and the performance bit and ends as performance. The
    // default bit, tested last, overrides them all.
    if (misc & MISC_POWER_SAVING)
        ps.type = POWER_STATE_TYPE_POWERSAVE;
    if (misc & (MISC_BATTERY | MISC_BATTERY_LOW))
        ps.type = POWER_STATE_TYPE_BATTERY;
    if (misc & MISC_BALANCED)
        ps.type = POWER_STATE_TYPE_BALANCED;
    if (misc & MISC_PERFORMANCE) {
        ps.type = POWER_STATE_TYPE_PERFORMANCE;
        // Clears a flag that the caller has already set, so parse_legacy must assign ps.flags
        // before it calls this function.
        ps.flags &= ~VAZODU_PM_STATE_SINGLE_DISPLAY_ONLY;
    }
    if (misc2 & MISC2_BALANCED)
        ps.type = POWER_STATE_TYPE_BALANCED;
    if (misc & MISC_DEFAULT)
        make_default(ps, index, default_index);
    else if (index == 0)
        ps.clock_info[0].flags |= VAZODU_PM_MODE_NO_DISPLAY;
}

// Each state owns its clock_info. The array comes zeroed from kcalloc, so slots that were never
// filled hold null, which kfree accepts; count may therefore be the allocated size instead of the
// number of filled states.
void free_states(vazodu_power_state* states, int count)
{
    for (int i = 0; i < count; i++)
        kfree(states[i].clock_info);
    kfree(states);
}

// Returns the number of states and hands the array over through out; on 0, out is untouched and
// nothing stays allocated. Modes without clocks are skipped, so state numbers can differ from the
// table's mode numbers.
int parse_legacy(vazodu_device* rdev, const atom_data_view& v, vazodu_power_state** out, int* default_index)
{
    const byte_reader& t = v.table;
    // Comes before the mode checks, so the sensor is registered even when the table yields no
    // modes and the board falls back to its default clocks.
    add_legacy_thermal_controller(rdev, t);
    uint32_t modes = t.le(LEGACY_NUM_MODES);
    if (!t.ok() || modes == 0)
        return 0;
    if (modes > LEGACY_MAX_MODES)
        modes = LEGACY_MAX_MODES;
    auto* states = static_cast<vazodu_power_state*>(kcalloc(modes, sizeof(vazodu_power_state)));
    if (!states)
        return 0;
    // The stride differs by one byte, the VDDCI index at offset 21 that only revision 3 has. Mode
    // 2 starts at 10 + 2 * 21 = 52 in revisions 1 and 2, but at 10 + 2 * 22 = 54 in revision 3.
    const uint32_t entry_size = v.frev == 3 ? LEGACY_MODE_SIZE_V3 : LEGACY_MODE_SIZE_V1;
    int n = 0;
    for (uint32_t i = 0; i < modes; i++) {
        // An entry cut off by the table's end is no mode.
        const byte_reader e = t.sub(LEGACY_MODES + uint64_t(i) * entry_size, entry_size);
        if (!e.ok())
            break;
        const uint32_t misc = e.le(MODE_MISC);
        // Revision 1 has no second misc word and stores its clocks as u16 at offsets 12 and 14;
        // later revisions use u32 at 8 and 12. Reading with the wrong revision would mix the two
        // clocks.
        const uint32_t misc2 = v.frev == 1 ? 0 : e.le(MODE_MISC2);
        const uint32_t sclk = v.frev == 1 ? e.le(MODE_V1_ENGINE_CLOCK) : e.le(MODE_ENGINE_CLOCK);
        const uint32_t mclk = v.frev == 1 ? e.le(MODE_V1_MEMORY_CLOCK) : e.le(MODE_MEMORY_CLOCK);
        // The slot is taken only after this test, so a skipped mode leaves no gap in states.
        if (!sclk || !mclk)
            continue;
        vazodu_power_state& ps = states[n];
        ps.clock_info = static_cast<vazodu_pm_clock_info*>(kzalloc(sizeof(vazodu_pm_clock_info)));
        // Running out of memory here keeps the states already built; only a failure on the first
        // one ends in n == 0.
        if (!ps.clock_info)
            break;
        ps.num_clock_modes = 1;
        vazodu_pm_clock_info& cm = ps.clock_info[0];
        cm.sclk = sclk;
        cm.mclk = mclk;
        cm.voltage.type = VOLTAGE_NONE;
        ps.pcie_lanes = e.le(MODE_PCIE_LANES);
        // One byte with two meanings, chosen by the misc bits: the id to look up in the GPIO
        // table, or the VDDC id itself. The GPIO bits win when both kinds are set.
        const uint8_t drop = e.le(MODE_VOLTAGE_DROP_INDEX);
        if (misc & (MISC_VOLTAGE_GPIO | MISC_VOLTAGE_GPIO_ACTIVE_HIGH)) {
            cm.voltage.type = VOLTAGE_GPIO;
            const vazodu_gpio_record gpio = vazodu_atom_lookup_gpio(rdev, drop);
            cm.voltage.gpio = {gpio.valid, gpio.id, gpio.reg, gpio.mask, gpio.shift};
            cm.voltage.active_high = misc & MISC_VOLTAGE_GPIO_ACTIVE_HIGH;
        } else if (misc & MISC_VOLTAGE_VDDC_INDEX) {
            cm.voltage.type = VOLTAGE_VDDC;
            cm.voltage.vddc_id = drop;
            if (v.frev == 3 && (misc2 & MISC2_VDDCI_INDEX)) {
                cm.voltage.vddci_enabled = true;
                cm.voltage.vddci_id = e.le(MODE_VDDCI_INDEX);
            }
        }
        ps.flags = VAZODU_PM_STATE_SINGLE_DISPLAY_ONLY;
        vazodu_atom_power_state_from_misc(states, default_index, n, misc, misc2);
        n++;
    }
    // No mode carried the default bit, so the last one kept takes the role. Its misc words and the
    // single-display flag are cleared, as they described the mode's former role.
    if (n > 0 && *default_index < 0) {
        vazodu_power_state& last = states[n - 1];
        make_default(last, n - 1, default_index);
        last.flags &= ~VAZODU_PM_STATE_SINGLE_DISPLAY_ONLY;
        last.misc = 0;
        last.misc2 = 0;
    }
    if (n == 0) {
        free_states(states, static_cast<int>(modes));
        return 0;
    }
    *out = states;
    return n;
}

// ---- state arrays ----

// The arrays of a state-array table as bounded views; entries are found by
// index and checked against their array.
struct state_arrays {
    uint8_t frev;
    byte_reader clocks;        // the clock-info entries
    uint32_t clock_size;
    uint32_t clock_count;      // revision 6; otherwise what fits
    byte_reader non_clocks;
    uint32_t non_clock_size;
    uint32_t non_clock_count;

    // Two checks guard each lookup: the index against the array's count, then the entry's byte
    // range against the view. With 14-byte entries, index 3 covers bytes 42 to 55. The product is
    // formed in 64 bits so that a large index cannot wrap back into the array.
    bool clock(uint32_t j, byte_reader* out) const
    {
        if (j >= clock_count)
            return false;
        *out = clocks.sub(uint64_t(j) * clock_size, clock_size);
        return out->ok();
    }
    bool non_clock(uint32_t n, byte_reader* out) const
    {
        if (n >= non_clock_count)
            return false;
        *out = non_clocks.sub(uint64_t(n) * non_clock_size, non_clock_size);
        return out->ok();
    }
};

// How many entries of `size` bytes a view holds (all of them when the size
// is 0: every index reads the same bytes).
uint32_t entries_in(const byte_reader& r, uint32_t size)
{
    if (size == 0)
        return r.empty() ? 0 : UINT32_MAX;
    return static_cast<uint32_t>(r.size() / size);
}

// Fills slot `mode` and returns false when the entry is cut off or a needed clock is 0. The slot
// has been written by then, so the caller must reset it before reuse.
bool vazodu_atom_parse_powerplay_clock_info(vazodu_device* rdev, vazodu_power_state& ps, int mode,
                                           const byte_reader& ci)
{
    vazodu_pm_clock_info& cm = ps.clock_info[mode];
    cm.sclk = clock24(ci, CI_ENGINE_CLOCK);
    // An IGP entry is judged by its engine clock alone; the memory clock and voltages keep the
    // zeros of the fresh slot.
    if (vazodu_is_igp(rdev))
        return ci.ok() && cm.sclk != 0;
    cm.mclk = clock24(ci, CI_MEMORY_CLOCK);
    if (rdev->family < FAMILY_BONAIRE) {
        cm.voltage.type = VOLTAGE_SW;
        cm.voltage.voltage = ci.le(CI_VDDC);
        if (rdev->family >= FAMILY_EVERGREEN)
            cm.voltage.vddci = ci.le(CI_VDDCI);
        // A leakage id stands for the voltage the BIOS works out for this chip.
        if (cm.voltage.voltage >= ATOM_VIRTUAL_VOLTAGE_ID0 && cm.voltage.voltage <= ATOM_VIRTUAL_VOLTAGE_ID7) {
            uint16_t vddc = 0;
            if (vazodu_atom_get_max_vddc(rdev, ATOM_VOLTAGE_VDDC, cm.voltage.voltage, &vddc) == 0)
                cm.voltage.voltage = vddc;
        }
    }
    return ci.ok() && cm.sclk != 0 && cm.mclk != 0;
}

// Needs the state's modes to be parsed already and `modes` to be at least 1: a boot state points
// at its last mode, and then either reads mode 0 or overwrites the clocks of all modes.
void vazodu_atom_parse_powerplay_state(vazodu_device* rdev, int s, int modes, const byte_reader& nc)
{
    vazodu_pm& pm = rdev->pm;
    vazodu_power_state& ps = pm.power_state[s];
    uint16_t boot_vddc = 0, boot_vddci = 0, boot_mvdd = 0;
    vazodu_atom_get_default_voltages(rdev, &boot_vddc, &boot_vddci, &boot_mvdd);
    const uint32_t caps = nc.le(NC_CAPABILITIES);
    const uint16_t classification = nc.le(NC_CLASSIFICATION);
    ps.misc = caps;
    ps.misc2 = classification;
    // The field is 5 bits wide from bit 3 and holds the lane count less one: caps 0x78 gives 15,
    // so 16 lanes.
    ps.pcie_lanes = CAPS_PCIE_LANES_MINUS_1.get(caps) + 1;
    switch (classification & DPM_CLASSIFICATION_UI_MASK) {
    case DPM_CLASSIFICATION_UI_BATTERY:
        ps.type = POWER_STATE_TYPE_BATTERY;
        break;
    case DPM_CLASSIFICATION_UI_BALANCED:
        ps.type = POWER_STATE_TYPE_BALANCED;
        break;
    case DPM_CLASSIFICATION_UI_PERFORMANCE:
        ps.type = POWER_STATE_TYPE_PERFORMANCE;
        break;
    // Without a UI class, the 3D-performance bit can still make it a performance state; otherwise
    // the type stays as the cleared slot left it.
    case 0:
        if (classification & DPM_CLASSIFICATION_3D_PERFORMANCE)
            ps.type = POWER_STATE_TYPE_PERFORMANCE;
        break;
    default:
        break;
    }
    ps.flags = caps & CAPS_SINGLE_DISPLAY ? uint32_t{VAZODU_PM_STATE_SINGLE_DISPLAY_ONLY} : 0u;
    // Only the boot state goes on. Its type replaces the one chosen above, and if several states
    // carry the bit, the last one parsed becomes the default.
    if (!(classification & DPM_CLASSIFICATION_BOOT))
        return;
    ps.type = POWER_STATE_TYPE_DEFAULT;
    pm.default_power_state_index = s;
    ps.default_clock_mode = &ps.clock_info[modes - 1];
    // On these chips the boot state keeps the table's clocks, and its first mode supplies the
    // device-wide defaults. On the others the flow is reversed: the loop below writes the device's
    // default clocks into each mode.
    if (rdev->family >= FAMILY_NI && !vazodu_is_igp(rdev)) {
        const vazodu_pm_clock_info& m0 = ps.clock_info[0];
        pm.default_sclk = m0.sclk;
        pm.default_mclk = m0.mclk;
        pm.default_vddc = m0.voltage.voltage;
        pm.default_vddci = m0.voltage.vddci;
        return;
    }
    uint16_t max_vddci = 0;
    if (rdev->family >= FAMILY_EVERGREEN)
        (void)vazodu_atom_get_max_voltage(rdev, ATOM_VOLTAGE_VDDCI, &max_vddci);
    for (int j = 0; j < modes; j++) {
        vazodu_pm_clock_info& cm = ps.clock_info[j];
        cm.mclk = rdev->clock.default_mclk;
        cm.sclk = rdev->clock.default_sclk;
        // The voltages start at 0 and 0 means no value was obtained, in which case the table's own
        // voltage is kept.
        if (boot_vddc)
            cm.voltage.voltage = boot_vddc;
        if (max_vddci)
            cm.voltage.vddci = max_vddci;
    }
}

void vazodu_atom_add_thermal_controller(vazodu_device* rdev, const byte_reader& tc)
{
    vazodu_pm& pm = rdev->pm;
    const uint8_t type = tc.le(THERMAL_TYPE);
    const uint8_t fan = tc.le(THERMAL_FAN);
    if (!tc.ok())
        return;
    // The flag is only ever set here, not cleared. The low four bits are the tachometer pulses per
    // revolution, and the RPM limits are read only when they are nonzero: fan byte 0x02 means a
    // fan with 2 pulses.
    if (fan & FAN_NONE)
        pm.no_fan = true;
    pm.fan_pulses_per_revolution = fan & FAN_PULSES_MASK;
    if (pm.fan_pulses_per_revolution) {
        pm.fan_min_rpm = tc.le(THERMAL_MIN_RPM);
        pm.fan_max_rpm = tc.le(THERMAL_MAX_RPM);
    }
    for (const thermal_kind& k : INTERNAL_THERMAL) {
        if (k.type == type) {
            pm.int_thermal_type = k.internal;
            return;
        }
    }
    for (uint8_t external : EXTERNAL_THERMAL) {
        if (external == type) {
            pm.int_thermal_type = THERMAL_TYPE_EXTERNAL;
            vazodu_pm_add_thermal_client(rdev, tc.le(THERMAL_I2C_ID), tc.le(THERMAL_I2C_ADDR), THERMAL_NAMES[type]);
            return;
        }
    }
}

// One state's slot: `count` clock indices read by `index_of`, at least one
// mode. False (the slot left empty) when no mode is valid or an index lies
// outside its array.
template <typename IndexOf>
bool parse_state(vazodu_device* rdev, const state_arrays& a, int slot, uint32_t count, IndexOf index_of,
                 uint32_t non_clock_index)
{
    vazodu_power_state& ps = rdev->pm.power_state[slot];
    byte_reader nc;
    // Looked up before anything is allocated, so a bad non-clock index needs no cleanup.
    if (!a.non_clock(non_clock_index, &nc))
        return false;
    const uint32_t allocated = count ? count : 1;
    // Starts the slot from zero, because a state dropped earlier may have used the same slot.
    ps = {};
    ps.clock_info = static_cast<vazodu_pm_clock_info*>(kcalloc(allocated, sizeof(vazodu_pm_clock_info)));
    if (!ps.clock_info)
        return false;
    int modes = 0;
    // A state that lists no clock entries runs at the device's default clocks, which are taken
    // without a check for zero.
    if (count == 0) {
        ps.clock_info[0].mclk = rdev->clock.default_mclk;
        ps.clock_info[0].sclk = rdev->clock.default_sclk;
        modes = 1;
    }
    for (uint32_t j = 0; j < count; j++) {
        byte_reader ci;
        bool in_array = false;
        const uint32_t index = index_of(j, &in_array);
        // One bad index discards the whole state, even if earlier modes were parsed, whereas an
        // entry with unusable clocks loses only itself.
        if (!in_array || !a.clock(index, &ci)) {
            modes = 0;   // the state names an entry that is not there
            break;
        }
        // A rejected entry does not use up a slot: if the second of three has no engine clock,
        // modes 0 and 1 come from entries 0 and 2.
        if (vazodu_atom_parse_powerplay_clock_info(rdev, ps, modes, ci))
            modes++;
        else
            ps.clock_info[modes] = {};
    }
    if (modes == 0) {
        kfree(ps.clock_info);
        ps = {};
        return false;
    }
    ps.num_clock_modes = static_cast<uint32_t>(modes);
    // Runs only for a state that will be kept, so the default index it may record always names a
    // filled slot.
    vazodu_atom_parse_powerplay_state(rdev, slot, modes, nc);
    return true;
}

int parse_state_array(vazodu_device* rdev, const atom_data_view& v)
{
    vazodu_pm& pm = rdev->pm;
    const byte_reader& t = v.table;
    // Done before the state arrays are checked, so fan and sensor data survive even if no state
    // does.
    if (t.le(THERMAL_TYPE, THERMAL_CONTROLLER))
        vazodu_atom_add_thermal_controller(rdev, t.sub(THERMAL_CONTROLLER, THERMAL_CONTROLLER_SIZE));
    const uint32_t entry_size = t.le(STATE_ENTRY_SIZE);
    const uint16_t states_at = t.le(STATE_ARRAY), clocks_at = t.le(CLOCK_INFO_ARRAY);
    const uint16_t non_clocks_at = t.le(NON_CLOCK_INFO_ARRAY);
    state_arrays a{};
    a.frev = v.frev;
    uint32_t num_states = 0;
    byte_reader states;
    // Revision 6 puts the counts in front of the arrays: the state array starts with one count
    // byte, the other two with a two-byte header that is skipped to reach the entries. Revisions 4
    // and 5 take sizes from the table header, and the clock and non-clock counts follow from the
    // bytes that remain.
    if (v.frev == 6) {
        states = t.from(states_at);
        num_states = states.u8(0);
        const byte_reader clocks = t.from(clocks_at), non_clocks = t.from(non_clocks_at);
        a.clock_count = clocks.u8(0);
        a.clock_size = clocks.u8(1);
        a.clocks = clocks.from(V6_ARRAY_HEADER);
        a.non_clock_count = non_clocks.u8(0);
        a.non_clock_size = V6_NON_CLOCK_SIZE;
        a.non_clocks = non_clocks.from(V6_ARRAY_HEADER);
        if (!states.ok() || !clocks.ok() || !non_clocks.ok() || !a.clocks.ok() || !a.non_clocks.ok())
            return 0;
    } else {
        num_states = t.le(NUM_STATES);
        a.clock_size = t.le(CLOCK_INFO_SIZE);
        a.non_clock_size = t.le(NON_CLOCK_INFO_SIZE);
        states = t.from(states_at);
        a.clocks = t.from(clocks_at);
        a.non_clocks = t.from(non_clocks_at);
        // An entry size of 0 describes no state at all.
        if (!t.ok() || entry_size == 0)
            return 0;
        a.clock_count = entries_in(a.clocks, a.clock_size);
        a.non_clock_count = entries_in(a.non_clocks, a.non_clock_size);
    }
    if (!t.ok() || num_states == 0)
        return 0;
    // Sized for every state the table announces. Slot n never runs ahead of i, so kept states are
    // packed at the front and dropped ones leave unused slots at the end.
    pm.power_state = static_cast<vazodu_power_state*>(kcalloc(num_states, sizeof(vazodu_power_state)));
    if (!pm.power_state)
        return 0;

    int n = 0;
    uint64_t at = 1;   // revision 6: past the count byte
    for (uint32_t i = 0; i < num_states; i++) {
        bool kept = false;
        if (v.frev == 6) {
            // A revision 6 state is a level count, a non-clock index and then one clock index per
            // level, so its length varies. With 2 levels at offset 1, the indices sit at 3 and 4
            // and the next state starts at 5.
            const uint8_t levels = states.u8(at), non_clock = states.u8(at + 1);
            if (!states.ok())
                break;
            const uint64_t indices = at + 2;
            kept = parse_state(rdev, a, n, levels,
                               [&](uint32_t j, bool* ok) {
                                   *ok = states.has(indices + j);
                                   return *ok ? states.u8(indices + j) : 0u;
                               },
                               non_clock);
            // Moves on by the level count even when the state was dropped, since the next state
            // can only be found from this one's length.
            at = indices + levels;
        } else {
            const byte_reader entry = states.sub(uint64_t(i) * entry_size, entry_size);
            if (!entry.ok())
                break;
            // The first byte of a fixed-size entry is the non-clock index and the rest are clock
            // indices, so a size of 4 gives 3 modes. The earlier refusal of size 0 keeps this
            // subtraction from wrapping.
            kept = parse_state(rdev, a, n, entry_size - 1,
                               [&](uint32_t j, bool* ok) {
                                   *ok = true;
                                   return uint32_t(entry.u8(1 + j));
                               },
                               entry.u8(0));
        }
        if (kept)
            n++;
    }
    for (int i = 0; i < n; i++) {
        vazodu_power_state& ps = pm.power_state[i];
        // Only states with more than one mode get the flag, so a single-mode state keeps a mode
        // usable with displays on.
        if (ps.num_clock_modes > 1)
            ps.clock_info[0].flags |= VAZODU_PM_MODE_NO_DISPLAY;
    }
    if (n > 0 && pm.default_power_state_index < 0)
        make_default(pm.power_state[0], 0, &pm.default_power_state_index);
    // Freeing the outer array is enough, because parse_state has already released the clock_info
    // of each state it dropped.
    if (n == 0) {
        kfree(pm.power_state);
        pm.power_state = nullptr;
    }
    return n;
}

// The one state of a board without a usable table: its default clocks.
int default_state(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    pm.power_state = static_cast<vazodu_power_state*>(kzalloc(sizeof(vazodu_power_state)));
    if (!pm.power_state)
        return 0;
    vazodu_power_state& ps = pm.power_state[0];
    ps.clock_info = static_cast<vazodu_pm_clock_info*>(kzalloc(sizeof(vazodu_pm_clock_info)));
    // Releases the outer array too, so that a return of 0 leaves no state without clocks behind.
    if (!ps.clock_info) {
        kfree(pm.power_state);
        pm.power_state = nullptr;
        return 0;
    }
    ps.clock_info[0].mclk = rdev->clock.default_mclk;
    ps.clock_info[0].sclk = rdev->clock.default_sclk;
    ps.num_clock_modes = 1;
    ps.default_clock_mode = &ps.clock_info[0];
    ps.type = POWER_STATE_TYPE_DEFAULT;
    ps.pcie_lanes = DEFAULT_PCIE_LANES;
    pm.default_power_state_index = 0;
    return 1;
}

}  // namespace

// Rebuilds the power-state fields of rdev->pm from scratch. The old power_state pointer is
// overwritten without being freed, so a caller must have released any earlier array. rdev->clock
// must already hold the default clocks, as several paths copy them into states.
void vazodu_atom_get_power_modes(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    // A value of -1 means no default chosen yet; both parsers test for it before picking a state
    // of their own.
    pm.default_power_state_index = -1;
    pm.power_state = nullptr;
    int n = 0;
    atom_data_view v;
    if (atom_data_table(atom_context_of(rdev), atom::DATA_POWERPLAY_INFO, &v)) {
        if (v.frev >= 1 && v.frev <= 3)
            n = parse_legacy(rdev, v, &pm.power_state, &pm.default_power_state_index);
        else if (v.frev >= 4 && v.frev <= 6)
            n = parse_state_array(rdev, v);
    }
    // Reached for a missing table, a revision outside 1 to 6, or a table with no usable state.
    if (n == 0) {
        pm.default_power_state_index = -1;
        n = default_state(rdev);
    }
    pm.num_power_states = n;
    pm.current_power_state_index = pm.default_power_state_index;
    pm.current_clock_mode_index = 0;
    pm.current_vddc = 0;
    // The index is still -1 if even the default state could not be allocated; power_state is null
    // then and must not be read.
    if (pm.default_power_state_index >= 0)
        pm.current_vddc = pm.power_state[pm.default_power_state_index].clock_info[0].voltage.voltage;
}
