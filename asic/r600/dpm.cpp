// What the DPM code of every family from RV6xx on shares: the power table's
// header, state arrays and extended sub-tables, read through bounded views
// (an offset, index or count that leads outside the table refuses the part
// that needs it); the state printers; display timing; the controller's
// arithmetic; small predicates, PCIe helpers and the thermal late-enable.
#include "asic/r600/dpm.h"

#include "asic/r600/dpm_regs.h"
#include "device/asic.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/data_table.h"
#include "display/atom/powerplay_layout.h"
#include "display/vazodu_mode.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"

using namespace powerplay;

namespace {

// Turns the board's power table into the records under rdev->pm.dpm, and holds the calculations
// and register helpers that DPM code uses beside it. State parsing opens one of two array layouts,
// allocates dpm.ps, hands each readable state to a builder callback and keeps those that gain
// private data; a parse without a boot state fails. r600_parse_extended_power_table fills
// dyn_state from optional sub-tables and frees its allocations when a later one fails. Platform
// caps must be read before the extended parse, which looks at them for the leakage format, and VCE
// state clocks are resolved after it from the indices it stores.
constexpr uint32_t FAN_T_MAX_DEFAULT = 10900;
constexpr uint32_t FAN_CYCLE_DELAY = 100000;
constexpr uint16_t FAN_OUTPUT_SENSITIVITY_DEFAULT = 4836;
constexpr uint16_t POWERTUNE_DELIVERY_LIMIT_REV0 = 255;
constexpr uint32_t THERMAL_HIGH_DEGREES = 120;
constexpr uint32_t THERMAL_LOW_DEGREES = 90;
constexpr uint32_t MILLIDEGREES = 1000;
constexpr uint32_t UVD_CLASS_MASK = DPM_CLASSIFICATION_UVDSTATE | DPM_CLASSIFICATION_HD2STATE |
                                    DPM_CLASSIFICATION_HDSTATE | DPM_CLASSIFICATION_SDSTATE;
// Bits 3, 4, 6 to 9, 11 and 12 are set. A type added to the enum needs its bit here and, if it
// comes last, a new LAST_THERMAL_TYPE as well.
constexpr uint32_t INTERNAL_THERMAL_TYPES = 0x1BD8;   // a bit per vazodu_int_thermal_type
constexpr uint32_t LAST_THERMAL_TYPE = THERMAL_TYPE_KV;

// False when the device has no ATOM context or the context has no PowerPlay table; callers turn
// both into -EINVAL.
bool power_table(vazodu_device* rdev, atom_data_view* v)
{
    atom_interp_context* ctx = atom_context_of(rdev);
    return ctx && atom_data_table(ctx, atom::DATA_POWERPLAY_INFO, v);
}

// The bytes of a sub-table from its offset to the table's end; an empty,
// failed view when the offset lies outside.
byte_reader sub_table(const byte_reader& t, uint16_t offset)
{
    // This test also keeps the subtraction below from wrapping, since it leaves only offsets
    // smaller than the table's size.
    if (!t.has(offset))
        return t.sub(offset, 1);   // fails: the caller refuses the sub-table
    return t.sub(offset, t.size() - offset);
}

// A counted array of `n` records of `size` bytes at `at`: true when it fits.
bool holds(const byte_reader& r, uint64_t at, uint64_t n, uint64_t size)
{
    // The product is formed in 64 bits, and the callers pass byte-sized counts, so it cannot wrap
    // round to a small length that would fit.
    return r.has(at, n * size);
}

// Returns null both for n == 0 and for a failed allocation, so callers test `n && !e` to tell an
// empty array from -ENOMEM. The memory is zeroed and the caller owns it.
template <typename T>
T* alloc_array(uint32_t n)
{
    return n ? static_cast<T*>(kcalloc(n, sizeof(T))) : nullptr;
}

// Takes the pointer by reference and nulls it, so releasing the same field again does nothing.
template <typename T>
void free_and_clear(T*& p)
{
    kfree(p);
    p = nullptr;
}

void free_dependency(vazodu_clock_voltage_dependency_table& t)
{
    free_and_clear(t.entries);
    t.count = 0;
}

// Works on a copy of the current record and stores it only after the last read has succeeded.
// Fields that the table's revision lacks, such as control_mode below revision 3, keep the value
// they had.
int read_fan(vazodu_device* rdev, const byte_reader& f)
{
    const uint8_t revision = f.le(FAN_REVISION);
    vazodu_dpm_fan fan = rdev->pm.dpm.fan;
    fan.t_hyst = f.le(FAN_T_HYST);
    fan.t_min = f.le(FAN_T_MIN);
    fan.t_med = f.le(FAN_T_MED);
    fan.t_high = f.le(FAN_T_HIGH);
    fan.pwm_min = f.le(FAN_PWM_MIN);
    fan.pwm_med = f.le(FAN_PWM_MED);
    fan.pwm_high = f.le(FAN_PWM_HIGH);
    // Revision 1 has no maximum temperature of its own, so it gets the default; the control fields
    // below need revision 3.
    fan.t_max = revision >= 2 ? f.le(FAN_T_MAX) : FAN_T_MAX_DEFAULT;
    fan.cycle_delay = FAN_CYCLE_DELAY;
    if (revision >= 3) {
        fan.control_mode = f.le(FAN_CONTROL_MODE);
        fan.default_max_fan_pwm = f.le(FAN_PWM_MAX);
        fan.default_fan_output_sensitivity = FAN_OUTPUT_SENSITIVITY_DEFAULT;
        fan.fan_output_sensitivity = f.le(FAN_OUTPUT_SENSITIVITY);
    }
    fan.ucode_fan_control = true;
    // A fan table cut short leaves the record as it was.
    if (!f.ok())
        return -EINVAL;
    rdev->pm.dpm.fan = fan;
    return 0;
}

// Byte 0 is a count and only the first record is used: sclk at 1, mclk at 4, vddc at 7 and vddci
// at 9, 11 bytes in all. A count of zero is valid and leaves the stored limits alone.
int read_dc_limits(vazodu_device* rdev, const byte_reader& l)
{
    if (!l.has(0))
        return -EINVAL;
    if (l.u8(0) == 0)
        return 0;
    vazodu_clock_and_voltage_limits dc{};
    dc.sclk = r600_power_table_clock24(l, 1);
    dc.mclk = r600_power_table_clock24(l, 4);
    dc.vddc = l.le16(7);
    dc.vddci = l.le16(9);
    if (!l.ok())
        return -EINVAL;
    rdev->pm.dpm.dyn_state.max_clock_voltage_on_dc = dc;
    return 0;
}

// One count byte, then records of a 16-bit voltage and two 24-bit clocks. The whole array is
// bounds-checked before the allocation, so the loop needs no failure path that would have to free
// it.
int read_phase_shedding(vazodu_device* rdev, const byte_reader& p)
{
    const uint8_t n = p.u8(0);
    if (!p.ok() || !holds(p, 1, n, PHASE_SHEDDING_RECORD_SIZE))
        return -EINVAL;
    vazodu_phase_shedding_limits_table& t = rdev->pm.dpm.dyn_state.phase_shedding_limits_table;
    auto* e = alloc_array<vazodu_phase_shedding_limits_entry>(n);
    if (n && !e)
        return -ENOMEM;
    for (uint32_t i = 0; i < n; i++) {
        const uint64_t r = 1 + uint64_t(i) * PHASE_SHEDDING_RECORD_SIZE;
        e[i].voltage = p.le16(r);
        e[i].sclk = r600_power_table_clock24(p, r + 2);
        e[i].mclk = r600_power_table_clock24(p, r + 5);
    }
    t.entries = e;
    t.count = n;
    return 0;
}

// The limits lie in the main table itself, so `t` is the whole table here and not a sub-table.
// Only the leakage array sits elsewhere, at an offset from the start of that same table.
int read_tdp(vazodu_device* rdev, const byte_reader& t)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    dpm.tdp_limit = t.le(TDP_LIMIT);
    dpm.near_tdp_limit = t.le(NEAR_TDP_LIMIT);
    dpm.near_tdp_limit_adjusted = dpm.near_tdp_limit;
    dpm.tdp_od_limit = t.le(TDP_OD_LIMIT);
    dpm.tdp_od_supported = dpm.tdp_od_limit != 0;
    dpm.tdp_adjustment = 0;
    dpm.sq_ramping_threshold = t.le(SQ_RAMPING_THRESHOLD);
    dpm.cac_leakage = t.le(CAC_LEAKAGE);
    dpm.load_line_slope = t.le(LOAD_LINE_SLOPE);
    const uint16_t offset = t.le(CAC_LEAKAGE_TABLE);
    if (!t.ok())
        return -EINVAL;
    // Offset zero means that the board has no leakage array; the limits read above still count as
    // success.
    if (!offset)
        return 0;
    const byte_reader l = sub_table(t, offset);
    const uint8_t n = l.u8(0);
    if (!l.ok() || !holds(l, 1, n, CAC_LEAKAGE_RECORD_SIZE))
        return -EINVAL;
    auto* e = alloc_array<vazodu_cac_leakage_entry>(n);
    if (n && !e)
        return -ENOMEM;
    // The same six bytes of a record hold either three 16-bit voltages or a voltage and a 32-bit
    // leakage, and the platform caps decide which. r600_get_platform_caps therefore has to run
    // first.
    const bool evv = dpm.platform_caps & PLATFORM_CAP_EVV;
    for (uint32_t i = 0; i < n; i++) {
        const uint64_t r = 1 + uint64_t(i) * CAC_LEAKAGE_RECORD_SIZE;
        if (evv) {
            e[i].vddc1 = l.le16(r);
            e[i].vddc2 = l.le16(r + 2);
            e[i].vddc3 = l.le16(r + 4);
        } else {
            e[i].vddc = l.le16(r);
            e[i].leakage = l.le32(r + 2);
        }
    }
    dpm.dyn_state.cac_leakage_table = {n, e};
    return 0;
}

// A UVD or VCE sub-table: the clock records, the limits that index them and
// (VCE) the state array after them. `at` moves past what was read.
struct video_arrays {
    uint64_t clocks;      // offset of the clock array's count byte
    uint8_t num_clocks;
    uint64_t limits;
    uint8_t num_limits;
    uint64_t after;       // the byte after the limits
};

// Byte 0 is skipped, byte 1 counts the clock records, and the limits' count byte follows the last
// of them. With 2 clock records that count is at 2 + 2 * VIDEO_CLOCK_RECORD_SIZE, and its records
// start one byte later. `out` is written only when both arrays fit and the indices hold, so
// callers may use video_clock on a limit's index without another check.
bool video_layout(const byte_reader& v, video_arrays* out)
{
    video_arrays a{};
    a.clocks = 1;
    a.num_clocks = v.u8(a.clocks);
    a.limits = a.clocks + 1 + uint64_t(a.num_clocks) * VIDEO_CLOCK_RECORD_SIZE;
    a.num_limits = v.u8(a.limits);
    a.after = a.limits + 1 + uint64_t(a.num_limits) * VIDEO_LIMIT_RECORD_SIZE;
    // A count read out of bounds is caught here through ok(), before the loop below relies on it.
    if (!v.ok() || !holds(v, a.clocks + 1, a.num_clocks, VIDEO_CLOCK_RECORD_SIZE) ||
        !holds(v, a.limits + 1, a.num_limits, VIDEO_LIMIT_RECORD_SIZE))
        return false;
    // Every limit names a clock record that exists.
    for (uint32_t i = 0; i < a.num_limits; i++)
        if (v.u8(a.limits + 1 + uint64_t(i) * VIDEO_LIMIT_RECORD_SIZE + 2) >= a.num_clocks)
            return false;
    *out = a;
    return true;
}

// Offset of a clock record, past the count byte. It does no check: the index must be below
// num_clocks, which video_layout proves for limits and read_vce for states.
uint64_t video_clock(const video_arrays& a, uint8_t index)
{
    return a.clocks + 1 + uint64_t(index) * VIDEO_CLOCK_RECORD_SIZE;
}

// Everything is validated before the allocation, so the -EINVAL returns leave nothing to free. A
// limit record is a 16-bit voltage and a clock index; a clock record is evclk and then ecclk, 24
// bits each.
int read_vce(vazodu_device* rdev, const byte_reader& v)
{
    video_arrays a;
    if (!video_layout(v, &a))
        return -EINVAL;
    const uint8_t num_states = v.u8(a.after);
    if (!v.ok() || !holds(v, a.after + 1, num_states, VCE_STATE_RECORD_SIZE))
        return -EINVAL;
    // Byte 0 of a state names a clock record. States beyond VAZODU_MAX_VCE_LEVELS are checked too,
    // although the copy below drops them.
    for (uint32_t i = 0; i < num_states; i++)
        if (v.u8(a.after + 1 + uint64_t(i) * VCE_STATE_RECORD_SIZE) >= a.num_clocks)
            return -EINVAL;
    auto* e = alloc_array<vazodu_vce_clock_voltage_dependency_entry>(a.num_limits);
    if (a.num_limits && !e)
        return -ENOMEM;
    for (uint32_t i = 0; i < a.num_limits; i++) {
        const uint64_t l = a.limits + 1 + uint64_t(i) * VIDEO_LIMIT_RECORD_SIZE;
        const uint64_t c = video_clock(a, v.u8(l + 2));
        e[i].evclk = r600_power_table_clock24(v, c);
        e[i].ecclk = r600_power_table_clock24(v, c + 3);
        e[i].v = v.le16(l);
    }
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    dpm.dyn_state.vce_clock_voltage_dependency_table = {a.num_limits, e};
    for (uint32_t i = 0; i < num_states && i < VAZODU_MAX_VCE_LEVELS; i++) {
        const uint64_t s = a.after + 1 + uint64_t(i) * VCE_STATE_RECORD_SIZE;
        const uint64_t c = video_clock(a, v.u8(s));
        // Byte 1 packs the engine clock's index and the memory p-state. The index is only stored
        // here; r600_counted_vce_state_clocks later turns it into sclk and mclk.
        const uint8_t engine = v.u8(s + 1);
        vazodu_vce_state& level = dpm.vce_states[i];
        level.evclk = r600_power_table_clock24(v, c);
        level.ecclk = r600_power_table_clock24(v, c + 3);
        level.clk_idx = uint8_t(VCE_STATE_SCLK_INDEX.get(engine));
        level.pstate = uint8_t(VCE_STATE_MCLK_PSTATE.get(engine));
    }
    return 0;
}

// Has the layout of the VCE table without the trailing states: the first clock of a record is
// vclk, and dclk follows 3 bytes later.
int read_uvd(vazodu_device* rdev, const byte_reader& v)
{
    video_arrays a;
    if (!video_layout(v, &a))
        return -EINVAL;
    auto* e = alloc_array<vazodu_uvd_clock_voltage_dependency_entry>(a.num_limits);
    if (a.num_limits && !e)
        return -ENOMEM;
    for (uint32_t i = 0; i < a.num_limits; i++) {
        const uint64_t l = a.limits + 1 + uint64_t(i) * VIDEO_LIMIT_RECORD_SIZE;
        const uint64_t c = video_clock(a, v.u8(l + 2));
        e[i].vclk = r600_power_table_clock24(v, c);
        e[i].dclk = r600_power_table_clock24(v, c + 3);
        e[i].v = v.le16(l);
    }
    rdev->pm.dpm.dyn_state.uvd_clock_voltage_dependency_table = {a.num_limits, e};
    return 0;
}

// SAMU and ACP: a revision byte, then a dependency array of voltage-first
// records.
int read_voltage_clock(vazodu_clock_voltage_dependency_table* t, const byte_reader& v)
{
    // Byte 0 is the revision, so the count is at 1 and the records start at 2. The voltage comes
    // before the clock here, the reverse of r600_parse_dependency_table, so the two loops cannot
    // be shared.
    const uint8_t n = v.u8(1);
    if (!v.ok() || !holds(v, 2, n, VOLTAGE_CLOCK_RECORD_SIZE))
        return -EINVAL;
    auto* e = alloc_array<vazodu_clock_voltage_dependency_entry>(n);
    if (n && !e)
        return -ENOMEM;
    for (uint32_t i = 0; i < n; i++) {
        const uint64_t r = 2 + uint64_t(i) * VOLTAGE_CLOCK_RECORD_SIZE;
        e[i].v = v.le16(r);
        e[i].clk = r600_power_table_clock24(v, r + 2);
    }
    *t = {n, e};
    return 0;
}

int read_ppm(vazodu_device* rdev, const byte_reader& v)
{
    // Covers the eight 32-bit values in one check, so the loop below can read without testing for
    // failure.
    if (!v.has(0, PPM_VALUES + 8 * 4))
        return -EINVAL;
    auto* p = static_cast<vazodu_ppm_table*>(kzalloc(sizeof(vazodu_ppm_table)));
    if (!p)
        return -ENOMEM;
    p->ppm_design = v.le(PPM_DESIGN);
    p->cpu_core_number = v.le(PPM_CPU_CORES);
    // The order of these pointers is the order of the values in the table; moving one assigns the
    // wrong limit without any error.
    uint32_t* values[] = {&p->platform_tdp, &p->small_ac_platform_tdp, &p->platform_tdc, &p->small_ac_platform_tdc,
                          &p->apu_tdp,      &p->dgpu_tdp,              &p->dgpu_ulv_power, &p->tj_max};
    for (uint32_t i = 0; i < 8; i++)
        *values[i] = v.le32(PPM_VALUES + i * 4);
    rdev->pm.dpm.dyn_state.ppm_table = p;
    return 0;
}

int read_powertune(vazodu_device* rdev, const byte_reader& v)
{
    // Revision 0 ends after the seven 16-bit values; later ones must also reach the end of the
    // 16-bit maximum delivery limit. The length is tested before the allocation, so a short table
    // costs no cleanup.
    const uint8_t revision = v.le(POWERTUNE_REVISION);
    const uint64_t need = revision ? POWERTUNE_MAX_DELIVERY.offset + 2u : POWERTUNE_VALUES + 7 * 2;
    if (!v.ok() || !v.has(0, need))
        return -EINVAL;
    auto* p = static_cast<vazodu_cac_tdp_table*>(kzalloc(sizeof(vazodu_cac_tdp_table)));
    if (!p)
        return -ENOMEM;
    // Listed in table order, as the loop below pairs entry i with the 16-bit value at
    // POWERTUNE_VALUES + 2 * i.
    uint16_t* values[] = {&p->tdp, &p->configurable_tdp, &p->tdc, &p->battery_power_limit, &p->small_power_limit,
                          &p->low_cac_leakage, &p->high_cac_leakage};
    for (uint32_t i = 0; i < 7; i++)
        *values[i] = v.le16(POWERTUNE_VALUES + i * 2);
    p->maximum_power_delivery_limit = revision ? v.le(POWERTUNE_MAX_DELIVERY) : POWERTUNE_DELIVERY_LIMIT_REV0;
    rdev->pm.dpm.dyn_state.cac_tdp_table = p;
    return 0;
}

// The extended header holds its own size and a row of offsets. Those offsets count from the start
// of the main table, which is why `t` is passed along with the header's position. An error leaves
// the tables read so far in place for the caller to free.
int read_extended(vazodu_device* rdev, const byte_reader& t, uint16_t offset)
{
    const byte_reader ext = sub_table(t, offset);
    const uint16_t size = ext.le(EXT_SIZE);
    if (!ext.ok())
        return -EINVAL;
    struct slot {
        uint32_t min_size;
        reg16 offset;
        int (*read)(vazodu_device*, const byte_reader&);
    };
    // Keep the slots in rising order of min_size: the loop stops at the first one that the header
    // is too short for and does not look at those behind it.
    const slot slots[] = {
        {EXT_SIZE_VCE, EXT_VCE_TABLE, read_vce},
        {EXT_SIZE_UVD, EXT_UVD_TABLE, read_uvd},
        {EXT_SIZE_SAMU, EXT_SAMU_TABLE,
         [](vazodu_device* r, const byte_reader& v) {
             return read_voltage_clock(&r->pm.dpm.dyn_state.samu_clock_voltage_dependency_table, v);
         }},
        {EXT_SIZE_PPM, EXT_PPM_TABLE, read_ppm},
        {EXT_SIZE_ACP, EXT_ACP_TABLE,
         [](vazodu_device* r, const byte_reader& v) {
             return read_voltage_clock(&r->pm.dpm.dyn_state.acp_clock_voltage_dependency_table, v);
         }},
        {EXT_SIZE_POWERTUNE, EXT_POWERTUNE_TABLE, read_powertune},
    };
    for (const slot& s : slots) {
        if (size < s.min_size)
            break;
        const uint16_t at = ext.le(s.offset);
        if (!ext.ok())
            return -EINVAL;
        // A zero offset marks a sub-table the board does not have, which is no error; the later
        // slots are still read.
        if (!at)
            continue;
        const byte_reader v = sub_table(t, at);
        if (!v.ok())
            return -EINVAL;
        if (int r = s.read(rdev, v))
            return r;
    }
    return 0;
}

}  // namespace

// ---- the state arrays ----

int r600_power_table_open(vazodu_device* rdev, r600_power_table* t)
{
    atom_data_view v;
    if (!power_table(rdev, &v))
        return -EINVAL;
    r600_power_table h{};
    h.table = v.table;
    h.num_states = v.table.le(NUM_STATES);
    h.state_entry_size = v.table.le(STATE_ENTRY_SIZE);
    h.clock_info_size = v.table.le(CLOCK_INFO_SIZE);
    h.non_clock_info_size = v.table.le(NON_CLOCK_INFO_SIZE);
    h.state_array = v.table.le(STATE_ARRAY);
    h.clock_info_array = v.table.le(CLOCK_INFO_ARRAY);
    h.non_clock_info_array = v.table.le(NON_CLOCK_INFO_ARRAY);
    if (!v.table.ok())
        return -EINVAL;
    *t = h;
    return 0;
}

// Byte 0 of a state entry picks its non-clock record, and the bytes after it pick clock records.
// With the state array at 100 and entries of 3 bytes, state 2 starts at 106 and its clock indices
// at 107. `ps` is changed only on success.
int r600_power_table_state(const r600_power_table& t, int i, vazodu_ps* ps)
{
    const uint64_t entry = t.state_array + uint64_t(i) * t.state_entry_size;
    // A negative i makes a huge unsigned `entry` above, which is harmless because i is tested
    // first and the entry is not read until this line has passed.
    if (i < 0 || i >= t.num_states || !t.state_entry_size || !t.table.has(entry, t.state_entry_size))
        return -EINVAL;
    const uint64_t nc = t.non_clock_info_array + uint64_t(t.table.u8(entry)) * t.non_clock_info_size;
    if (!t.table.has(nc, t.non_clock_info_size))
        return -EINVAL;
    // A reader limited to the one record, so a field beyond non_clock_info_size fails instead of
    // returning bytes of the next record.
    const byte_reader n(t.table.ptr(nc, t.non_clock_info_size), t.non_clock_info_size);
    const uint32_t class_ = n.le(NC_CLASSIFICATION), caps = n.le(NC_CAPABILITIES);
    const uint32_t class2 = n.le(NC_CLASSIFICATION2);
    uint32_t vclk = 0, dclk = 0;
    // Shorter records carry no UVD clocks; both are then reported as 0.
    if (t.non_clock_info_size > NC_SIZE_WITH_UVD) {
        vclk = n.le(NC_VCLK);
        dclk = n.le(NC_DCLK);
    }
    if (!n.ok())
        return -EINVAL;
    ps->class_ = class_;
    ps->class2 = class2;
    ps->caps = caps;
    ps->vclk = vclk;
    ps->dclk = dclk;
    return 0;
}

// Level j of state i: the index byte is at entry + 1 + j, past the non-clock index. The reader
// returned covers exactly one clock record and points into the table, with no copy made.
int r600_power_table_clock_info(const r600_power_table& t, int i, int j, byte_reader* out)
{
    const uint64_t entry = t.state_array + uint64_t(i) * t.state_entry_size;
    if (i < 0 || i >= t.num_states || j < 0 || j >= r600_power_table_levels(t) || !t.clock_info_size ||
        !t.table.has(entry, t.state_entry_size))
        return -EINVAL;
    const uint64_t ci = t.clock_info_array + uint64_t(t.table.u8(entry + 1 + j)) * t.clock_info_size;
    if (!t.table.has(ci, t.clock_info_size))
        return -EINVAL;
    *out = byte_reader(t.table.ptr(ci, t.clock_info_size), t.clock_info_size);
    return 0;
}

int r600_parse_power_states(vazodu_device* rdev, r600_state_builder build)
{
    r600_power_table t;
    if (int r = r600_power_table_open(rdev, &t))
        return r;
    return r600_parse_power_states_of(rdev, t, build);
}

// Sizes the array for the largest possible result, one slot per state in the table. It replaces
// dpm.ps without freeing it, so a reload must call r600_free_power_states first.
int r600_begin_power_states(vazodu_device* rdev, uint32_t count)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    // At least one slot is requested, so that a table without states is not mistaken for a failed
    // allocation.
    dpm.ps = static_cast<vazodu_ps*>(kcalloc(count ? count : 1, sizeof(vazodu_ps)));
    if (!dpm.ps)
        return -ENOMEM;
    dpm.num_ps = 0;
    dpm.boot_ps = dpm.uvd_ps = nullptr;
    return 0;
}

// Appends without a capacity check, so call it at most once per state counted in
// r600_begin_power_states. boot_ps and uvd_ps point into dpm.ps, which therefore must not be
// reallocated; if several states carry the same class, the last one wins.
void r600_keep_power_state(vazodu_device* rdev, const vazodu_ps& ps)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    vazodu_ps& slot = dpm.ps[dpm.num_ps++];
    slot = ps;
    if (ps.class_ & DPM_CLASSIFICATION_BOOT)
        dpm.boot_ps = &slot;
    if (ps.class_ & DPM_CLASSIFICATION_UVDSTATE)
        dpm.uvd_ps = &slot;
}

// Unreadable states and those the builder gives no private data are skipped without a gap: 4
// states with one refused give num_ps 3, so an index in dpm.ps need not match the table's. Without
// a boot state the result is -EINVAL, and the states kept stay allocated until
// r600_free_power_states.
int r600_parse_power_states_of(vazodu_device* rdev, const r600_power_table& t, r600_state_builder build)
{
    if (int r = r600_begin_power_states(rdev, t.num_states))
        return r;
    for (int i = 0; i < t.num_states && r600_power_table_levels(t) > 0; i++) {
        // A local that is copied into its slot later, so the builder must not keep the address it
        // is given.
        vazodu_ps ps{};
        if (r600_power_table_state(t, i, &ps))
            continue;
        ps.ps_priv = build(rdev, t, i, &ps);
        if (ps.ps_priv)
            r600_keep_power_state(rdev, ps);
    }
    return rdev->pm.dpm.boot_ps ? 0 : -EINVAL;
}

// Frees the private data before the array that points to it, then clears the state pointers, which
// would otherwise dangle into freed memory. A second call finds no states and does nothing.
void r600_free_power_states(vazodu_device* rdev)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    for (int i = 0; i < dpm.num_ps; i++)
        kfree(dpm.ps[i].ps_priv);
    kfree(dpm.ps);
    dpm.ps = nullptr;
    dpm.num_ps = 0;
    dpm.boot_ps = dpm.uvd_ps = dpm.current_ps = dpm.requested_ps = nullptr;
}

// ---- the counted state arrays ----

bool r600_counted_power_table::clock(uint32_t index, byte_reader* out) const
{
    if (index >= clock_count || clock_size == 0)
        return false;
    *out = clocks.sub(uint64_t(index) * clock_size, clock_size);
    return out->ok();
}

// The stride is the fixed V6_NON_CLOCK_SIZE, not the size given in the array's header; that size
// only tells r600_counted_state_info whether UVD clocks are present.
bool r600_counted_power_table::non_clock(uint32_t index, byte_reader* out) const
{
    if (index >= non_clock_count)
        return false;
    *out = non_clocks.sub(uint64_t(index) * V6_NON_CLOCK_SIZE, V6_NON_CLOCK_SIZE);
    return out->ok();
}

int r600_counted_power_table_open(vazodu_device* rdev, r600_counted_power_table* out)
{
    atom_data_view v;
    if (!power_table(rdev, &v))
        return -EINVAL;
    const byte_reader& t = v.table;
    r600_counted_power_table p{};
    // The state array begins with a count byte alone, because its entries vary in length. The
    // clock and non-clock arrays begin with a count and a record size, and their views start past
    // that header.
    p.states = t.from(t.le(STATE_ARRAY));
    const byte_reader clocks = t.from(t.le(CLOCK_INFO_ARRAY));
    const byte_reader non_clocks = t.from(t.le(NON_CLOCK_INFO_ARRAY));
    p.num_states = p.states.u8(0);
    p.clock_count = clocks.u8(0);
    p.clock_size = clocks.u8(1);
    p.clocks = clocks.from(V6_ARRAY_HEADER);
    p.non_clock_count = non_clocks.u8(0);
    p.non_clock_size = non_clocks.u8(1);
    p.non_clocks = non_clocks.from(V6_ARRAY_HEADER);
    if (!t.ok() || !p.states.ok() || !clocks.ok() || !non_clocks.ok())
        return -EINVAL;
    *out = p;
    return 0;
}

// Fills in the class, caps and UVD clocks on a copy, so the caller's other fields survive and a
// failed read changes nothing.
bool r600_counted_state_info(const r600_counted_power_table& t, uint32_t index, vazodu_ps* ps)
{
    byte_reader nc;
    if (!t.non_clock(index, &nc))
        return false;
    vazodu_ps info = *ps;
    info.class_ = nc.le(NC_CLASSIFICATION);
    info.caps = nc.le(NC_CAPABILITIES);
    info.class2 = nc.le(NC_CLASSIFICATION2);
    const bool uvd = t.non_clock_size > NC_SIZE_WITH_UVD;
    info.vclk = uvd ? nc.le(NC_VCLK) : 0;
    info.dclk = uvd ? nc.le(NC_DCLK) : 0;
    if (!nc.ok())
        return false;
    *ps = info;
    return true;
}

// Each state is a level count, a non-clock index and then one clock index per level, so the states
// can only be found by walking them in order. With `at` = 1 and 2 levels, the indices are at 3 and
// 4 and the next state starts at 5.
int r600_parse_counted_power_states(vazodu_device* rdev, const r600_counted_power_table& t,
                                    r600_counted_state_builder build)
{
    if (int r = r600_begin_power_states(rdev, t.num_states))
        return r;
    uint64_t at = 1;   // past the count byte
    for (uint32_t i = 0; i < t.num_states; i++) {
        const uint8_t count = t.states.u8(at), non_clock = t.states.u8(at + 1);
        const uint64_t indices = at + 2;
        // Moved on before any `continue`, so a skipped state still leads to the one after it.
        at = indices + count;
        // A state entry cut off leaves no way to find the ones after it.
        if (!t.states.ok() || !t.states.has(indices, count))
            return -EINVAL;
        vazodu_ps ps{};
        if (!r600_counted_state_info(t, non_clock, &ps))
            continue;
        // A builder error ends the parse, while success with a null ps_priv merely drops the
        // state. The builder sees only this state's own index bytes.
        if (int r = build(rdev, t, t.states.sub(indices, count), &ps))
            return r;
        if (ps.ps_priv)
            r600_keep_power_state(rdev, ps);
    }
    return rdev->pm.dpm.boot_ps ? 0 : -EINVAL;
}

// Resolves the clk_idx values that read_vce stored, so the extended table must be parsed first.
// Without a table, or with an index outside its clock array, both clocks become 0 rather than
// keeping old values.
void r600_counted_vce_state_clocks(vazodu_device* rdev, const r600_counted_power_table* t)
{
    constexpr uint32_t SCLK = 0, MCLK = 3;
    for (vazodu_vce_state& vs : rdev->pm.dpm.vce_states) {
        byte_reader ci;
        const bool found = t && t->clock(vs.clk_idx, &ci);
        vs.sclk = found ? r600_power_table_clock24(ci, SCLK) : 0;
        vs.mclk = found ? r600_power_table_clock24(ci, MCLK) : 0;
    }
}

// ---- PowerPlay readers ----

int r600_get_platform_caps(vazodu_device* rdev)
{
    atom_data_view v;
    if (!power_table(rdev, &v))
        return -EINVAL;
    const uint32_t caps = v.table.le(PLATFORM_CAPS);
    const uint16_t backbias = v.table.le(BACKBIAS_TIME), voltage = v.table.le(VOLTAGE_TIME);
    if (!v.table.ok())
        return -EINVAL;
    rdev->pm.dpm.platform_caps = caps;
    rdev->pm.dpm.backbias_response_time = backbias;
    rdev->pm.dpm.voltage_response_time = voltage;
    return 0;
}

// Records are a 24-bit clock and then a 16-bit voltage at byte 3. The table is untouched on
// failure; on success it owns the new array, and an earlier one is not freed.
int r600_parse_dependency_table(vazodu_clock_voltage_dependency_table* table, const byte_reader& bytes)
{
    const uint8_t n = bytes.u8(0);
    if (!bytes.ok() || !holds(bytes, 1, n, DEPENDENCY_RECORD_SIZE))
        return -EINVAL;
    auto* e = alloc_array<vazodu_clock_voltage_dependency_entry>(n);
    if (n && !e)
        return -ENOMEM;
    for (uint32_t i = 0; i < n; i++) {
        const uint64_t r = 1 + uint64_t(i) * DEPENDENCY_RECORD_SIZE;
        e[i].clk = r600_power_table_clock24(bytes, r);
        e[i].v = bytes.le16(r + 3);
    }
    table->entries = e;
    table->count = n;
    return 0;
}

// The table's own size tells which header fields exist, so each group of offsets is read only past
// its threshold. Later steps run only while r is 0 and share one cleanup at the end. That cleanup
// releases allocations; plain values such as the fan record and the DC limits stay as stored.
int r600_parse_extended_power_table(vazodu_device* rdev)
{
    atom_data_view v;
    if (!power_table(rdev, &v))
        return -EINVAL;
    const byte_reader& t = v.table;
    const uint16_t size = t.le(TABLE_SIZE);
    if (!t.ok())
        return -EINVAL;
    vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;

    if (size >= TABLE_SIZE_FAN) {
        const uint16_t fan = t.le(FAN_TABLE);
        if (!t.ok())
            return -EINVAL;
        // Returns directly because nothing has been allocated yet at this point.
        if (fan && read_fan(rdev, sub_table(t, fan)))
            return -EINVAL;
    }

    int r = 0;
    if (size >= TABLE_SIZE_DEPENDENCIES) {
        struct dependency {
            reg16 offset;
            vazodu_clock_voltage_dependency_table* table;
        };
        const dependency deps[] = {{VDDC_ON_SCLK_TABLE, &d.vddc_dependency_on_sclk},
                                   {VDDCI_ON_MCLK_TABLE, &d.vddci_dependency_on_mclk},
                                   {VDDC_ON_MCLK_TABLE, &d.vddc_dependency_on_mclk},
                                   {MVDD_ON_MCLK_TABLE, &d.mvdd_dependency_on_mclk}};
        // Counts the tables finished before a failure, absent ones included. If the third is
        // refused, parsed is 2 and only deps[0] and deps[1] are released.
        size_t parsed = 0;
        for (const dependency& dep : deps) {
            const uint16_t at = t.le(dep.offset);
            if (!t.ok()) {
                r = -EINVAL;
            } else if (at) {
                r = r600_parse_dependency_table(dep.table, sub_table(t, at));
            }
            if (r) {
                for (size_t i = 0; i < parsed; i++)
                    free_dependency(*deps[i].table);
                return r;
            }
            ++parsed;
        }
        const uint16_t dc = t.le(DC_LIMITS_TABLE), phase = t.le(PHASE_SHEDDING_TABLE);
        if (!t.ok())
            r = -EINVAL;
        if (!r && dc)
            r = read_dc_limits(rdev, sub_table(t, dc));
        if (!r && phase)
            r = read_phase_shedding(rdev, sub_table(t, phase));
    }
    if (!r && size >= TABLE_SIZE_TDP)
        r = read_tdp(rdev, t);
    if (!r && size >= TABLE_SIZE_FAN) {
        const uint16_t ext = t.le(EXTENDED_HEADER);
        if (!t.ok())
            r = -EINVAL;
        else if (ext)
            r = read_extended(rdev, t, ext);
    }
    // A sub-table that does not fit refuses the rest: nothing half-read stays.
    if (r)
        r600_free_extended_power_table(rdev);
    return r;
}

// Must name each allocation the sub-table readers make: a new one needs its line here, or it leaks
// on both the failure path and teardown. Counts are cleared along with their arrays so that no
// loop walks a null pointer.
void r600_free_extended_power_table(vazodu_device* rdev)
{
    vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
    free_dependency(d.vddc_dependency_on_sclk);
    free_dependency(d.vddci_dependency_on_mclk);
    free_dependency(d.vddc_dependency_on_mclk);
    free_dependency(d.mvdd_dependency_on_mclk);
    free_dependency(d.samu_clock_voltage_dependency_table);
    free_dependency(d.acp_clock_voltage_dependency_table);
    free_and_clear(d.cac_leakage_table.entries);
    d.cac_leakage_table.count = 0;
    free_and_clear(d.phase_shedding_limits_table.entries);
    d.phase_shedding_limits_table.count = 0;
    free_and_clear(d.ppm_table);
    free_and_clear(d.cac_tdp_table);
    free_and_clear(d.vce_clock_voltage_dependency_table.entries);
    d.vce_clock_voltage_dependency_table.count = 0;
    free_and_clear(d.uvd_clock_voltage_dependency_table.entries);
    d.uvd_clock_voltage_dependency_table.count = 0;
}

// ---- printers ----

void r600_dpm_print_class_info(uint32_t class_, uint32_t class2)
{
    // Stays in place for a UI class that none of the cases match.
    const char* ui = "none\n";
    switch (class_ & DPM_CLASSIFICATION_UI_MASK) {
    case DPM_CLASSIFICATION_UI_BATTERY:
        ui = "battery\n";
        break;
    case DPM_CLASSIFICATION_UI_BALANCED:
        ui = "balanced\n";
        break;
    case DPM_CLASSIFICATION_UI_PERFORMANCE:
        ui = "performance\n";
        break;
    }
    print_log("\tui class: ");
    print_log("%s", ui);
    print_log("\tinternal class: ");
    // "none" needs both words empty; a set bit that has no name in the lists below prints nothing
    // at all.
    if ((class_ & ~DPM_CLASSIFICATION_UI_MASK) == 0 && class2 == 0) {
        print_log("none");
    } else {
        struct name {
            uint32_t bit;
            const char* text;
        };
        constexpr name CLASS_NAMES[] = {
            {0x8, "boot "},       {0x10, "thermal "}, {0x20, "limited_pwr "}, {0x40, "rest "},
            {0x80, "forced "},    {0x100, "3d_perf "}, {0x200, "ovrdrv "},    {0x400, "uvd "},
            {0x800, "3d_low "},   {0x1000, "acpi "},  {0x2000, "uvd_hd2 "},   {0x4000, "uvd_hd "},
            {0x8000, "uvd_sd "},
        };
        constexpr name CLASS2_NAMES[] = {{0x1, "limited_pwr2 "}, {0x2, "ulv "}, {0x4, "uvd_mvc "}};
        for (const name& n : CLASS_NAMES)
            if (class_ & n.bit)
                print_log("%s", n.text);
        for (const name& n : CLASS2_NAMES)
            if (class2 & n.bit)
                print_log("%s", n.text);
    }
    print_log("\n");
}

void r600_dpm_print_cap_info(uint32_t caps)
{
    print_log("\tcaps: ");
    if (caps & DPM_CAPS_SINGLE_DISPLAY)
        print_log("single_disp ");
    if (caps & DPM_CAPS_VIDEO)
        print_log("video ");
    if (caps & DPM_CAPS_DISALLOW_ON_DC)
        print_log("no_dc ");
    print_log("\n");
}

// Compares addresses, so `ps` must be the element of dpm.ps itself; a copy of the current state
// would print no mark. One state can carry several marks.
void r600_dpm_print_ps_status(vazodu_device* rdev, vazodu_ps* ps)
{
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    print_log("\tstatus: ");
    if (ps == dpm.current_ps)
        print_log("c ");
    if (ps == dpm.requested_ps)
        print_log("r ");
    if (ps == dpm.boot_ps)
        print_log("b ");
    print_log("\n");
}

// ---- display timing ----

uint32_t r600_dpm_get_vblank_time(vazodu_device* rdev)
{
    if (!rdev->num_crtc || !rdev->mode_info.mode_config_initialized)
        return 0xffffffff;
    for (uint32_t i = 0; i < rdev->num_crtc && i < VAZODU_MAX_CRTCS; i++) {
        vazodu_crtc* c = rdev->mode_info.crtcs[i];
        // The clock test also guards the division below against a mode without a pixel clock.
        if (!c || !c->base.enabled || !c->enabled || !c->base.hwmode.clock)
            continue;
        const drm_display_mode& m = c->base.hwmode;
        // The clock is in kHz, so this gives whole microseconds, rounded down. With 2200 pixels
        // per line at 148500 kHz a line takes 14 us, and 45 blank lines give 630 us, a little
        // under the true time.
        const uint32_t line_time_us = uint32_t(m.crtc_htotal) * 1000 / uint32_t(m.clock);
        const uint32_t vblank_lines = uint32_t(m.crtc_vblank_end - m.crtc_vdisplay + 2 * c->v_border);
        return vblank_lines * line_time_us;
    }
    return 0xffffffff;
}

// ---- arithmetic ----

void r600_calculate_u_and_p(uint32_t i, uint32_t r_c, uint32_t p_b, uint32_t* p, uint32_t* u)
{
    const uint32_t i_c = i * r_c / 100;
    // Shifting a 32-bit value by 32 or more is undefined, hence the guard here and the one on p;
    // __builtin_clz is likewise undefined for 0.
    const uint32_t tmp = p_b < 32 ? i_c >> p_b : 0;
    uint32_t b_c = 0;
    if (tmp)
        b_c = (31 - uint32_t(__builtin_clz(tmp))) / 2 + 1;
    *u = b_c;
    *p = 2 * b_c < 32 ? i_c >> (2 * b_c) : 0;
}

// Spreads a band of width a around t, with tl - th = a. For t = 1000, h = 50, fh = 200 and fl =
// 100: k = 200, t1 = 100000, a = 955 and ah = 96, so th = 904 and tl = 1859.
int r600_calculate_at(uint32_t t, uint32_t h, uint32_t fh, uint32_t fl, uint32_t* tl, uint32_t* th)
{
    // fl must not exceed fh, as k would fall below 100 and k - 100 would wrap; a zero fl would
    // divide by zero. The outputs are not written on this path.
    if (fl == 0 || fh == 0 || fl > fh)
        return -EINVAL;
    const uint32_t k = 100 * fh / fl;
    const uint32_t t1 = t * (k - 100);
    uint32_t a = 1000 * (100 * h + t1) / (10000 + t1 / 100);
    // The quotient above carries one extra decimal digit, which is rounded off here: 9545 becomes
    // 955.
    a = (a + 5) / 10;
    const uint32_t ah = (a * t + 5000) / 10000;
    *th = t - ah;
    *tl = t + a - ah;
    return 0;
}

// ---- predicates and hooks ----

bool r600_is_uvd_state(uint32_t class_, uint32_t class2)
{
    return (class_ & UVD_CLASS_MASK) || (class2 & DPM_CLASSIFICATION2_MVC);
}

bool r600_is_internal_thermal_sensor(uint32_t thermal_type)
{
    // The range test comes first and keeps the shift within the mask's width. Type 3 finds its bit
    // set and is internal, type 5 finds a zero.
    return thermal_type <= LAST_THERMAL_TYPE && (INTERNAL_THERMAL_TYPES >> thermal_type & 1);
}

// Shared by families with nothing to prepare before a state change; 0 lets the change go on.
int r600_dpm_pre_set_power_state(vazodu_device*)
{
    return 0;
}

void r600_dpm_post_set_power_state(vazodu_device*) {}

int r600_dpm_late_enable(vazodu_device* rdev)
{
    // Nothing to arm without an interrupt handler or an internal sensor, and that counts as
    // success.
    if (!rdev->irq.installed || !r600_is_internal_thermal_sensor(rdev->pm.int_thermal_type))
        return 0;
    using namespace r600_dpm;
    wreg_mask(rdev, CG_THERMAL_INT, DIG_THERM_INTH.mask(), DIG_THERM_INTH.make(THERMAL_HIGH_DEGREES));
    wreg_mask(rdev, CG_THERMAL_INT, DIG_THERM_INTL.mask(), DIG_THERM_INTL.make(THERMAL_LOW_DEGREES));
    wreg_mask(rdev, CG_THERMAL_CTRL, DIG_THERM_DPM.mask(), DIG_THERM_DPM.make(THERMAL_HIGH_DEGREES));
    // The registers above take whole degrees while the thermal record is kept in millidegrees, so
    // 90 and 120 are stored as 90000 and 120000.
    rdev->pm.dpm.thermal.min_temp = THERMAL_LOW_DEGREES * MILLIDEGREES;
    rdev->pm.dpm.thermal.max_temp = THERMAL_HIGH_DEGREES * MILLIDEGREES;
    // Set before irq.set runs, so that the interrupt setup can see the request; a family without
    // that hook only records it.
    rdev->irq.dpm_thermal = true;
    if (rdev->asic->irq.set)
        rdev->asic->irq.set(rdev);
    return 0;
}

// ---- PCIe ----

uint32_t r600_get_pcie_gen_support(vazodu_device*, uint32_t sys_mask, uint32_t asic_gen, uint32_t default_gen)
{
    if (asic_gen <= 2)
        return asic_gen;
    if ((sys_mask & VAZODU_PCIE_SPEED_80) && default_gen == 2)
        return 2;
    if ((sys_mask & VAZODU_PCIE_SPEED_50) && default_gen == 1)
        return 1;
    return 0;
}

void r600_pcie_pll_off_in_l1(vazodu_device* rdev)
{
    using namespace r600_dpm;
    // Read, changed and written back so that the register's other bits keep their values.
    uint32_t v = rv370_pcie_rreg(rdev, PCIE_P_CNTL);
    v &= ~(P_PLL_BUF_PDNB.mask() | P_PLL_PDNB.mask());
    v |= P_PLL_PWRDN_IN_L1L23.mask() | P_ALLOW_PRX_FRONTEND_SHUTOFF.mask();
    rv370_pcie_wreg(rdev, PCIE_P_CNTL, v);
}

// A value that is a real link width overrides the default; others, 0 included, select
// default_lanes, which is returned unchecked.
uint16_t r600_get_pcie_lane_support(vazodu_device*, uint16_t asic_lanes, uint16_t default_lanes)
{
    switch (asic_lanes) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 12:
    case 16:
        return asic_lanes;
    default:
        return default_lanes;
    }
}

uint8_t r600_encode_pci_lane_width(uint32_t lanes)
{
    // Indexed by the lane count: 1, 2, 4, 8, 12 and 16 give codes 1 to 6, and the remaining counts
    // give 0. The test below keeps larger counts from reading past the 17 entries.
    constexpr uint8_t CODES[17] = {0, 1, 2, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6};
    return lanes <= 16 ? CODES[lanes] : 0;
}
