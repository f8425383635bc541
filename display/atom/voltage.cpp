/*
 * Answers voltage questions from two kinds of BIOS source: data tables, read in place, and command
 * tables, run on a small parameter block. A rail query fetches the voltage object table, checks
 * its format, lets find_object narrow the view to one object, and then uses ok() to tell a result
 * from a read that ran off the end. A command first has its revision parsed, because the content
 * revision decides how the block is filled, and the answer comes back in that same block.
 * vazodu_atom_get_voltage_table uses both sources for content 2 rails. No state is kept here
 * between calls.
 */
#include "display/atom/voltage.h"

#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/data_table.h"
#include "host/lib/errno.h"
#include "host/log.h"

namespace {

// Boot voltages in the firmware info.
constexpr reg16 FW_BOOT_VDDC{46};
constexpr reg16 FW_BOOT_VDDCI{78};
constexpr reg16 FW_BOOT_MVDD{92};

// Voltage objects start after the table header.
constexpr uint32_t OBJECTS_START = 4;
// Format 1/2 objects.
constexpr reg8 V1_TYPE{0};
constexpr reg8 V1_CONTROL_ID{2};
constexpr uint8_t CONTROL_GPIO = 0x80;
constexpr reg16 V1_BASE{18};        // content 1
constexpr reg16 V1_STEP{20};
constexpr reg8 V1_ENTRIES{22};
constexpr reg8 V1_FLAGS{23};
// A content 1 object with 10 entries is 26 + 10 = 36 bytes long.
constexpr uint32_t V1_SIZE = 26;    // plus one byte per entry
constexpr reg8 V2_ENTRIES{18};      // content 2
// Three levels make an object of 22 + 3 x 4 = 34 bytes; the voltage of level i is at 22 + 4i + 2,
// after its code.
constexpr uint32_t V2_LEVELS = 22;  // {u16 code, u16 voltage} each
constexpr uint32_t V2_LEVEL_SIZE = 4;
// Format 3 objects.
constexpr reg8 V3_TYPE{0};
constexpr reg8 V3_MODE{1};
constexpr reg16 V3_SIZE{2};
constexpr reg8 V3_GPIO_ENTRIES{5};
constexpr reg8 V3_PHASE_DELAY{6};
constexpr reg32 V3_GPIO_MASK{8};
constexpr uint32_t V3_GPIO_LEVELS = 12;   // {u32 pattern, u16 voltage} each
constexpr uint32_t V3_GPIO_LEVEL_SIZE = 6;
// Byte 6 is also V3_PHASE_DELAY. These two ids are read only from an object that was found under
// the SVI2 mode.
constexpr reg8 V3_SVD_GPIO{6};
constexpr reg8 V3_SVC_GPIO{7};
constexpr uint8_t V3_GPIO_LUT = 0;   // the mode of a look-up-table rail (format 1/2: no mode, 0)

// ASIC profiling (format 2 content 1).
constexpr reg8 PROF_BINS{4};
// The *_ARRAY fields hold offsets from the start of the table, not the values themselves;
// profiling_value follows them.
constexpr reg16 PROF_BIN_ARRAY{5};
constexpr reg8 PROF_VDDC_IDS{7};
constexpr reg16 PROF_VDDC_ID_ARRAY{8};
constexpr reg16 PROF_VDDC_LEVEL_ARRAY{10};
constexpr reg8 PROF_VDDCI_IDS{12};
constexpr reg16 PROF_VDDCI_ID_ARRAY{13};
constexpr reg16 PROF_VDDCI_LEVEL_ARRAY{15};
// The last fixed field is the u16 at offset 15, so 17 bytes cover all of the fields above.
constexpr uint32_t PROF_MIN_SIZE = 17;

// The SetVoltage parameter block: type, mode, level (or the answer).
struct set_voltage_block {
    uint8_t type;
    uint8_t mode;
    uint16_t level;
};
// The command table works on the block as raw bytes, so it must have no padding. The GPIO queries
// also read all four bytes back as one u32.
static_assert(sizeof(set_voltage_block) == 4);

void unknown_voltage_table()
{
    print_log("DRM Error unknown voltage object table\n");
}

// The rail object of `type` (and `mode` in format 3) as a view bounded by
// the object's own length. The walk ends at the table's end, at an object
// of length 0 or at one that runs past the table.
bool find_object(const atom_data_view& v, uint8_t type, uint8_t mode, byte_reader* out)
{
    const byte_reader& t = v.table;
    uint64_t at = OBJECTS_START;
    while (at < t.size()) {
        uint64_t length;
        // Callers have already refused formats and contents they don't know, so the last branch
        // stands for content 2 of format 1 or 2.
        if (v.frev == 3)
            length = t.le(V3_SIZE, at);
        else if (v.crev == 1)
            length = V1_SIZE + t.le(V1_ENTRIES, at);
        else
            length = V2_LEVELS + uint64_t(V2_LEVEL_SIZE) * t.le(V2_ENTRIES, at);
        // ok() catches a size or count that itself lies past the end. The zero test matters for
        // format 3, whose length comes straight from the table and could leave the walk standing
        // still; the other two lengths include a fixed part.
        if (!t.ok() || length == 0 || !t.has(at, length))
            return false;
        const byte_reader o = t.sub(at, length);
        // Format 1/2 objects have no mode, so `mode` is ignored for them. The first match in table
        // order wins.
        const bool match = v.frev == 3 ? o.le(V3_TYPE) == type && o.le(V3_MODE) == mode : o.le(V1_TYPE) == type;
        if (match) {
            *out = o;
            return true;
        }
        at += length;
    }
    return false;
}

bool voltage_table(vazodu_device* rdev, atom_data_view* v)
{
    return atom_data_table(atom_context_of(rdev), atom::DATA_VOLTAGE_OBJECT_INFO, v);
}

bool old_format(const atom_data_view& v)
{
    return v.frev == 1 || v.frev == 2;
}

// Runs SetVoltage on the block; -EINVAL when it is absent or fails.
int run_set_voltage(vazodu_device* rdev, set_voltage_block* block)
{
    return atom_execute_table(atom_context_of(rdev), atom::CMD_SET_VOLTAGE, block);
}

// False when there is no ATOM context or the command's header can't be parsed; callers then leave
// before they look at frev or crev.
bool set_voltage_revision(vazodu_device* rdev, uint8_t* frev, uint8_t* crev)
{
    return atom_context_of(rdev) && atom_parse_cmd_header(atom_context_of(rdev), atom::CMD_SET_VOLTAGE, frev, crev);
}

// The level `j x count + i` of a profiling array of u16 values.
uint16_t profiling_value(const byte_reader& t, reg16 array, uint64_t index)
{
    // Two reads: the field gives the array's offset, then the element is fetched. With an offset
    // of 100, index 3 is read at 100 + 2 x 3 = 106.
    return t.le16(t.le(array) + 2 * index);
}

// Finds the slot i of the virtual id, then the first bin j whose limit is at least the chip's
// leakage id. The levels are stored bin by bin, `count` values for each. With 4 ids, slot 1,
// limits 10, 20, 30 and leakage id 15, the bin is 1 and the level's index is 1 x 4 + 1 = 5. The
// result is 0 when the id is not listed or the leakage id is above all limits.
uint16_t leakage_voltage(const byte_reader& t, reg8 id_count, reg16 ids, reg16 levels, uint16_t virtual_id,
                         uint16_t bios_leakage_id)
{
    const uint8_t count = t.le(id_count);
    const uint8_t bins = t.le(PROF_BINS);
    for (uint32_t i = 0; i < count && t.ok(); ++i) {
        if (profiling_value(t, ids, i) != virtual_id)
            continue;
        for (uint32_t j = 0; j < bins && t.ok(); ++j)
            if (profiling_value(t, PROF_BIN_ARRAY, j) >= bios_leakage_id)
                return profiling_value(t, levels, uint64_t(j) * count + i);
        break;
    }
    return 0;
}

}  // namespace

// The outputs are zeroed first, so 0 means the firmware info did not supply that voltage.
void vazodu_atom_get_default_voltages(vazodu_device* rdev, uint16_t* vddc, uint16_t* vddci, uint16_t* mvdd)
{
    *vddc = *vddci = *mvdd = 0;
    atom_data_view fw;
    if (!atom_data_table(atom_context_of(rdev), atom::DATA_FIRMWARE_INFO, &fw))
        return;
    const uint16_t boot_vddc = fw.table.le(FW_BOOT_VDDC);
    if (!fw.table.ok())
        return;
    *vddc = boot_vddc;
    // VDDCI and MVDD are taken together or not at all, and a table too short for them still leaves
    // the VDDC found above in place.
    if (fw.frev == 2 && fw.crev >= 2) {
        const uint16_t boot_vddci = fw.table.le(FW_BOOT_VDDCI), boot_mvdd = fw.table.le(FW_BOOT_MVDD);
        if (fw.table.ok()) {
            *vddci = boot_vddci;
            *mvdd = boot_mvdd;
        }
    }
}

// The caller gets no result, whether or not the command ran. ATOM_VIRTUAL_VOLTAGE_ID0 is an id and
// not a level in mV, so a request that carries it is dropped before a block is built.
void vazodu_atom_set_voltage(vazodu_device* rdev, uint16_t level, uint8_t type)
{
    uint8_t frev, crev;
    if (!set_voltage_revision(rdev, &frev, &crev) || level == ATOM_VIRTUAL_VOLTAGE_ID0)
        return;
    set_voltage_block block{};
    switch (crev) {
    case 1:
        // Here the level is an index of which just the low byte is passed: 0x0123 goes out as
        // 0x23.
        block = {type, ATOM_SET_VOLTAGE_INDEX, static_cast<uint16_t>(level & 0xFF)};
        break;
    case 2:
    case 3:
        block = {type, ATOM_SET_VOLTAGE, level};
        break;
    default:
        atom_unknown_revision(frev, crev);
        return;
    }
    run_set_voltage(rdev, &block);
}

// Content 1 has no query modes and is refused. `*voltage` is written only when the command
// succeeds.
int vazodu_atom_get_max_vddc(vazodu_device* rdev, uint8_t type, uint16_t voltage_id, uint16_t* voltage)
{
    uint8_t frev, crev;
    if (!set_voltage_revision(rdev, &frev, &crev) || crev == 1)
        return -EINVAL;
    set_voltage_block block{};
    switch (crev) {
    case 2:
        // Content 2 takes the query code in the type byte, so neither `type` nor `voltage_id`
        // reaches the BIOS; content 3 takes it in the mode byte and gets both.
        block = {ATOM_GET_MAX_VOLTAGE, 0, 0};
        break;
    case 3:
        block = {type, ATOM_GET_MAX_VOLTAGE, voltage_id};
        break;
    default:
        return atom_unknown_revision(frev, crev);
    }
    if (int r = run_set_voltage(rdev, &block))
        return r;
    *voltage = block.level;
    return 0;
}

int vazodu_atom_get_leakage_vddc_by_id(vazodu_device* rdev, uint16_t* voltage, uint16_t leakage_id)
{
    // The leakage id travels as the voltage id, which is sent under content 3 only.
    return vazodu_atom_get_max_vddc(rdev, ATOM_VOLTAGE_VDDC, leakage_id, voltage);
}

int vazodu_atom_get_leakage_id(vazodu_device* rdev, uint16_t* leakage_id)
{
    uint8_t frev, crev;
    if (!set_voltage_revision(rdev, &frev, &crev))
        return -EINVAL;
    // The accepted contents differ from those of the maximum query, which takes 2 and 3.
    if (crev != 3 && crev != 4)
        return atom_unknown_revision(frev, crev);
    set_voltage_block block{0, ATOM_GET_LEAKAGE_ID, 0};
    if (int r = run_set_voltage(rdev, &block))
        return r;
    *leakage_id = block.level;
    return 0;
}

int vazodu_atom_get_voltage_evv(vazodu_device* rdev, uint16_t virtual_voltage_id, uint16_t* voltage)
{
    // The first entry whose voltage equals the virtual id supplies the engine clock. The lookup
    // therefore needs the ids still in the table: once an entry's `v` has been replaced by a real
    // voltage, its id is no longer found and the call gives -EINVAL.
    const vazodu_clock_voltage_dependency_table& t = rdev->pm.dpm.dyn_state.vddc_dependency_on_sclk;
    const vazodu_clock_voltage_dependency_entry* entry = nullptr;
    for (uint32_t i = 0; i < t.count && t.entries && !entry; ++i)
        if (t.entries[i].v == virtual_voltage_id)
            entry = &t.entries[i];
    if (!entry || !atom_context_of(rdev))
        return -EINVAL;
    // In: voltage type, mode, the id and the engine clock; out: the voltage
    // in the first word.
    struct {
        uint8_t type;
        uint8_t mode;
        uint16_t level;
        uint32_t sclk;
    } block{ATOM_VOLTAGE_VDDC, ATOM_GET_VOLTAGE_EVV_VOLTAGE, virtual_voltage_id, entry->clk};
    // The one-byte fields and the u16 fill four bytes, which puts sclk at offset 4 without
    // padding.
    static_assert(sizeof(block) == 8);
    if (int r = atom_execute_table(atom_context_of(rdev), atom::CMD_GET_VOLTAGE_INFO, &block))
        return r;
    uint16_t out;
    // The answer lands where type and mode went in, not in `level`, so it is copied from the start
    // of the block.
    __builtin_memcpy(&out, &block, sizeof out);
    *voltage = out;
    return 0;
}

// Looks the same virtual id up for VDDC and for VDDCI. A return of 0 with an output of 0 means
// that rail has no level for the id; both outputs stay 0 on failure.
int vazodu_atom_get_leakage_vddc_from_profiling(vazodu_device* rdev, uint16_t* vddc, uint16_t* vddci,
                                                uint16_t virtual_id, uint16_t bios_leakage_id)
{
    *vddc = *vddci = 0;
    atom_data_view p;
    if (!atom_data_table(atom_context_of(rdev), atom::DATA_ASIC_PROFILING_INFO, &p) || p.frev == 1)
        return -EINVAL;
    if (p.frev != 2 || p.crev != 1)
        return atom_unknown_revision(p.frev, p.crev);
    if (p.table.size() < PROF_MIN_SIZE)
        return -EINVAL;
    const uint16_t c = leakage_voltage(p.table, PROF_VDDC_IDS, PROF_VDDC_ID_ARRAY, PROF_VDDC_LEVEL_ARRAY, virtual_id,
                                       bios_leakage_id);
    const uint16_t ci = leakage_voltage(p.table, PROF_VDDCI_IDS, PROF_VDDCI_ID_ARRAY, PROF_VDDCI_LEVEL_ARRAY,
                                        virtual_id, bios_leakage_id);
    // An array that runs past the table is a broken table, not a voltage.
    if (!p.table.ok())
        return -EINVAL;
    *vddc = c;
    *vddci = ci;
    return 0;
}

// Runs SetVoltage twice, for the mask and then for the value. Both outputs are written only after
// the second run succeeds, so a failure leaves them untouched.
int vazodu_atom_get_voltage_gpio_settings(vazodu_device* rdev, uint16_t level, uint8_t type, uint32_t* gpio_value,
                                          uint32_t* gpio_mask)
{
    uint8_t frev, crev;
    if (!set_voltage_revision(rdev, &frev, &crev) || crev == 1)
        return -EINVAL;
    if (crev != 2)
        return atom_unknown_revision(frev, crev);
    set_voltage_block block{type, ATOM_GET_VOLTAGE_GPIO_MASK, level};
    if (int r = run_set_voltage(rdev, &block))
        return r;
    uint32_t mask;
    __builtin_memcpy(&mask, &block, sizeof mask);
    // The first answer overwrote the block, so every field has to be filled again.
    block = {type, ATOM_GET_VOLTAGE_GPIO_VALUE, level};
    if (int r = run_set_voltage(rdev, &block))
        return r;
    __builtin_memcpy(gpio_value, &block, sizeof *gpio_value);
    *gpio_mask = mask;
    return 0;
}

// In format 1/2 the object's control id decides. In format 3 it is enough that an object with this
// type and mode exists, since the mode already says how the rail is controlled.
bool vazodu_atom_is_voltage_gpio(vazodu_device* rdev, uint8_t type, uint8_t mode)
{
    atom_data_view v;
    if (!voltage_table(rdev, &v))
        return false;
    byte_reader o;
    if (old_format(v) && (v.crev == 1 || v.crev == 2))
        return find_object(v, type, mode, &o) && o.le(V1_CONTROL_ID) == CONTROL_GPIO;
    if (v.frev == 3 && v.crev == 1)
        return find_object(v, type, mode, &o);
    unknown_voltage_table();
    return false;
}

int vazodu_atom_get_svi2_info(vazodu_device* rdev, uint8_t type, uint8_t* svd_gpio_id, uint8_t* svc_gpio_id)
{
    atom_data_view v;
    if (!voltage_table(rdev, &v))
        return 0;
    if (v.frev != 3 || v.crev != 1) {
        unknown_voltage_table();
        return -EINVAL;
    }
    byte_reader o;
    if (!find_object(v, type, ATOM_VOLTAGE_MODE_SVI2, &o))
        return -EINVAL;
    // Both ids are read before the check, so the caller gets the pair or neither.
    const uint8_t svd = o.le(V3_SVD_GPIO), svc = o.le(V3_SVC_GPIO);
    if (!o.ok())
        return -EINVAL;
    *svd_gpio_id = svd;
    *svc_gpio_id = svc;
    return 0;
}

namespace {

enum class rail_fact { max, min, step };

// The maximum, minimum or step of a format 1/2 rail.
int rail(vazodu_device* rdev, uint8_t type, rail_fact fact, uint16_t* out)
{
    atom_data_view v;
    if (!voltage_table(rdev, &v))
        return -EINVAL;
    const bool format3 = v.frev == 3 && v.crev == 1;
    if (!format3 && (!old_format(v) || (v.crev != 1 && v.crev != 2))) {
        unknown_voltage_table();
        return -EINVAL;
    }
    byte_reader o;
    // Format 3 is searched for the look-up-table mode; for the older formats the argument has no
    // effect, so one call serves both.
    if (!find_object(v, type, V3_GPIO_LUT, &o))
        return -EINVAL;
    uint32_t value;
    if (format3) {
        // Integrated boards list their rails this way: a rail set through a
        // GPIO look-up table spans its first to its last level and has no
        // fixed step; a rail without one (SVI2 only) has no range here.
        const uint32_t entries = o.le(V3_GPIO_ENTRIES);
        if (fact == rail_fact::step || entries == 0)
            return -EINVAL;
        const uint32_t level = fact == rail_fact::min ? 0 : entries - 1;
        // The + 4 skips the level's pattern. With three entries the maximum is read at 12 + 6 x 2
        // + 4 = 28.
        value = o.le16(V3_GPIO_LEVELS + V3_GPIO_LEVEL_SIZE * level + 4);
    } else if (v.crev == 1) {
        const uint32_t base = o.le(V1_BASE), step = o.le(V1_STEP), entries = o.le(V1_ENTRIES);
        const bool half = o.le(V1_FLAGS) & 1;
        switch (fact) {
        case rail_fact::max:
            // Bit 0 of the flags halves the step. Base 900, step 25 and 9 entries give 900 + 8 x
            // 25 = 1100 without it, and 900 + 4 x 25 = 1000 with it, where the reported step is
            // (25 + 1) / 2 = 13. The test for zero entries keeps the unsigned subtraction from
            // wrapping, and the maximum is then the base.
            value = half ? base + (entries / 2) * step : base + (entries ? entries - 1 : 0) * step;
            break;
        case rail_fact::min:
            value = base;
            break;
        default:
            value = half ? (step + 1) / 2 : step;
            break;
        }
    } else {
        const uint32_t entries = o.le(V2_ENTRIES);
        if (fact == rail_fact::step || entries == 0)
            return -EINVAL;
        const uint32_t level = fact == rail_fact::min ? 0 : entries - 1;
        value = o.le16(V2_LEVELS + V2_LEVEL_SIZE * level + 2);
    }
    if (!o.ok())
        return -EINVAL;
    *out = static_cast<uint16_t>(value);
    return 0;
}

}  // namespace

int vazodu_atom_get_max_voltage(vazodu_device* rdev, uint8_t type, uint16_t* max_voltage)
{
    return rail(rdev, type, rail_fact::max, max_voltage);
}

int vazodu_atom_get_min_voltage(vazodu_device* rdev, uint8_t type, uint16_t* min_voltage)
{
    return rail(rdev, type, rail_fact::min, min_voltage);
}

int vazodu_atom_get_voltage_step(vazodu_device* rdev, uint8_t type, uint16_t* step)
{
    return rail(rdev, type, rail_fact::step, step);
}

// Clamps to the rail's range and otherwise rounds down to a step counted from the minimum: with
// minimum 900 and step 25, a request for 960 gives 900 + 2 x 25 = 950. A rail described by a list
// of levels has no step in rail(), so the call returns -EINVAL for it.
int vazodu_atom_round_to_true_voltage(vazodu_device* rdev, uint8_t type, uint16_t requested, uint16_t* result)
{
    uint16_t max, min, step;
    if (vazodu_atom_get_max_voltage(rdev, type, &max) || vazodu_atom_get_min_voltage(rdev, type, &min) ||
        vazodu_atom_get_voltage_step(rdev, type, &step))
        return -EINVAL;
    if (requested <= min)
        *result = min;
    else if (requested >= max)
        *result = max;
    else if (step == 0)   // a rail without steps takes any level in its range
        *result = requested;
    else
        *result = static_cast<uint16_t>(min + ((requested - min) / step) * step);
    return 0;
}

// Fills the caller's table with the levels of one rail and their GPIO patterns. `count` is written
// after the entries, and an error can leave the table partly filled, so its contents count only
// when 0 is returned.
int vazodu_atom_get_voltage_table(vazodu_device* rdev, uint8_t type, uint8_t mode, atom_voltage_table* table)
{
    atom_data_view v;
    if (!voltage_table(rdev, &v))
        return -EINVAL;
    byte_reader o;
    if (old_format(v) && v.crev == 1) {
        print_log("DRM Error old table version %d, %d\n", v.frev, v.crev);
        return -EINVAL;
    }
    if (old_format(v) && v.crev == 2) {
        if (!find_object(v, type, mode, &o))
            return -EINVAL;
        const uint32_t entries = o.le(V2_ENTRIES);
        // The count is a byte from the BIOS and can reach 255, while the array has room for 32; a
        // longer list is refused, not cut.
        if (entries > ATOM_MAX_VOLTAGE_ENTRIES)
            return -EINVAL;
        for (uint32_t i = 0; i < entries; ++i) {
            const uint16_t mv = o.le16(V2_LEVELS + V2_LEVEL_SIZE * i + 2);
            if (!o.ok())
                return -EINVAL;
            table->entries[i].value = mv;
            // These objects carry no GPIO pattern, so the BIOS is asked for each level, at two
            // command runs apiece. mask_low is rewritten on each pass, and the last level's mask
            // stays.
            if (int r = vazodu_atom_get_voltage_gpio_settings(rdev, mv, type, &table->entries[i].smio_low,
                                                              &table->mask_low))
                return r;
        }
        table->count = entries;
        return 0;
    }
    if (v.frev == 3 && v.crev == 1) {
        if (!find_object(v, type, mode, &o))
            return -EINVAL;
        const uint32_t entries = o.le(V3_GPIO_ENTRIES);
        if (entries > ATOM_MAX_VOLTAGE_ENTRIES)
            return -EINVAL;
        for (uint32_t i = 0; i < entries; ++i) {
            table->entries[i].smio_low = o.le32(V3_GPIO_LEVELS + V3_GPIO_LEVEL_SIZE * i);
            table->entries[i].value = o.le16(V3_GPIO_LEVELS + V3_GPIO_LEVEL_SIZE * i + 4);
        }
        table->mask_low = o.le(V3_GPIO_MASK);
        table->count = entries;
        table->phase_delay = o.le(V3_PHASE_DELAY);
        // One check at the end covers all reads of the loop and of the fields after it.
        return o.ok() ? 0 : -EINVAL;
    }
    unknown_voltage_table();
    return -EINVAL;
}
