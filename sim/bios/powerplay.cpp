/*
 * Turns a description of a board's power states into the bytes of its power table, and can spoil
 * one chosen thing in them. The state-level faults are first applied to a copy; revisions up to 3
 * then become a flat list of modes, later ones a header, its sub-tables and three arrays for
 * states, clocks and non-clock data. The writers share one growing buffer whose current end
 * decides where the next part starts, so their order fixes the offsets stored in the header.
 * Faults that overstate a count or cut the length are applied over finished bytes.
 */
#include "sim/bios/powerplay.h"

#include <algorithm>

#include "display/atom/powerplay_layout.h"

namespace sim::bios {

namespace {

using namespace powerplay;

constexpr uint32_t CLOCK_ENTRY_SIZE = 12;
// The si clock entry past the voltages, and what a short one keeps.
constexpr uint32_t SI_CI_PCIE_GEN = 10;
constexpr uint32_t SI_CLOCK_ENTRY_SIZE = 16;
// Shorter than the smallest full entry, the 9-byte ci one, so copying this many bytes out of a
// full entry stays within it whatever the layout.
constexpr uint32_t SHORT_CLOCK_ENTRY_SIZE = 8;
// The ci clock entry: no voltages, the level's PCIe link after the clocks.
constexpr uint32_t CI_LAYOUT_PCIE_GEN = 6, CI_LAYOUT_PCIE_LANES = 7;
// Two 3-byte clocks, a generation byte at 6 and a 16-bit lane count at 7 make 9 bytes.
constexpr uint32_t CI_CLOCK_ENTRY_SIZE = 9;
// The integrated chips' clock entries past the engine clock.
constexpr uint32_t CI_IGP_VOLTAGE_INDEX = 3, CI_IGP_TDP_LIMIT = 4;
// Families are compared by number: from 39 on an entry may carry a VDDCI, and from 57 on a generic
// discrete entry stops after its two clocks.
constexpr uint32_t FIRST_DCE4_FAMILY = 39;
constexpr uint32_t FIRST_CIK_FAMILY = 57;

// Bytes grown on demand, written at their layout offsets.
struct bytes_out {
    // The size is both the current end, where append places the next sub-table, and in the end the
    // length of the table.
    std::vector<uint8_t> b;
    // Grows to at least n bytes and never shrinks, so fields can be written in any order. New
    // bytes are zero, which is what skipped fields and padding read as.
    void at(size_t n)
    {
        if (b.size() < n)
            b.resize(n);
    }
    void u8(size_t off, uint8_t v)
    {
        at(off + 1);
        b[off] = v;
    }
    // Low byte first: 0x1234 at offset 10 puts 0x34 at 10 and 0x12 at 11.
    void u16(size_t off, uint16_t v)
    {
        u8(off, uint8_t(v));
        u8(off + 1, uint8_t(v >> 8));
    }
    void u32(size_t off, uint32_t v)
    {
        u16(off, uint16_t(v));
        u16(off + 2, uint16_t(v >> 16));
    }
    // Stores the low 24 bits and drops the rest, so a clock must stay below 16777216. 100000
    // (0x0186A0) becomes A0 86 01, and the byte after the field is left alone.
    void clock24(size_t off, uint32_t v)
    {
        u16(off, uint16_t(v));
        u8(off + 2, uint8_t(v >> 16));
    }
};

void legacy(const powerplay& p, bytes_out& o)
{
    o.u8(LEGACY_THERMAL_TYPE.offset, p.thermal_type);
    o.u8(LEGACY_THERMAL_I2C_ID.offset, p.thermal_i2c_id);
    o.u8(LEGACY_THERMAL_I2C_ADDR.offset, p.thermal_i2c_addr);
    o.u8(LEGACY_NUM_MODES.offset, uint8_t(p.modes.size()));
    const uint32_t size = p.frev == 3 ? LEGACY_MODE_SIZE_V3 : LEGACY_MODE_SIZE_V1;
    for (size_t i = 0; i < p.modes.size(); ++i) {
        const powerplay_mode& m = p.modes[i];
        const size_t e = LEGACY_MODES + i * size;
        // Reserves the whole entry, so the last mode has its full length even where its final
        // bytes are not written.
        o.at(e + size);
        o.u32(e + MODE_MISC.offset, m.misc);
        // Revision 1 has 16-bit clocks and no misc2; a clock above 65535 would lose its high bits
        // here.
        if (p.frev == 1) {
            o.u16(e + MODE_V1_ENGINE_CLOCK.offset, uint16_t(m.sclk));
            o.u16(e + MODE_V1_MEMORY_CLOCK.offset, uint16_t(m.mclk));
        } else {
            o.u32(e + MODE_MISC2.offset, m.misc2);
            o.u32(e + MODE_ENGINE_CLOCK.offset, m.sclk);
            o.u32(e + MODE_MEMORY_CLOCK.offset, m.mclk);
        }
        o.u8(e + MODE_VOLTAGE_DROP_INDEX.offset, m.voltage_drop_index);
        o.u8(e + MODE_PCIE_LANES.offset, m.pcie_lanes);
        if (p.frev == 3)
            o.u8(e + MODE_VDDCI_INDEX.offset, m.vddci_index);
    }
    if (p.fault == powerplay_fault::state_count_overstated)
        o.u8(LEGACY_NUM_MODES.offset, uint8_t(p.modes.size() + 2));
    // Cuts the last mode in half while the count still includes it: of three modes, two whole ones
    // and size / 2 bytes of the third remain.
    if (p.fault == powerplay_fault::truncated && !p.modes.empty())
        o.b.resize(LEGACY_MODES + (p.modes.size() - 1) * size + size / 2);
}

// Writes one level at offset at. The layout picks the form first; within the generic layout the
// integrated flag and then the family decide. The engine clock is common to all forms.
void clock_entry(const powerplay& p, bytes_out& o, size_t at, const powerplay_clock& c)
{
    // Claims the full stride, so that bytes the chosen branch does not write exist as zeros and
    // the last entry is not cut short.
    o.at(at + powerplay_clock_entry_size(p));
    o.clock24(at + CI_ENGINE_CLOCK, c.sclk);
    if (p.layout == powerplay_layout::rs780) {
        o.clock24(at + CI_ENGINE_CLOCK_HIGH, c.sclk_high);
        o.u16(at + CI_VOLTAGE_SELECTOR.offset, c.voltage_selector);
        o.u32(at + CI_IGP_FLAGS.offset, c.flags);
        return;
    }
    if (p.layout == powerplay_layout::ci) {
        o.clock24(at + CI_MEMORY_CLOCK, c.mclk);
        o.u8(at + CI_LAYOUT_PCIE_GEN, c.pcie_gen);
        o.u16(at + CI_LAYOUT_PCIE_LANES, c.pcie_lanes);
        return;
    }
    // The rv6xx, rv7xx and si entries are left here: they share memory clock, VDDC and flags, and
    // differ in VDDCI and the PCIe generation.
    if (p.layout != powerplay_layout::generic) {
        o.clock24(at + CI_MEMORY_CLOCK, c.mclk);
        o.u16(at + CI_VDDC.offset, c.vddc);
        // The discrete Evergreen and NI chips' SMC levels carry a VDDCI.
        if ((p.layout == powerplay_layout::rv7xx && p.family >= FIRST_DCE4_FAMILY) || p.layout == powerplay_layout::si)
            o.u16(at + CI_VDDCI.offset, c.vddci);
        if (p.layout == powerplay_layout::si)
            o.u8(at + SI_CI_PCIE_GEN, c.pcie_gen);
        o.u32(at + CI_FLAGS.offset, c.flags);
        return;
    }
    // An integrated chip's level names a voltage index instead of a voltage, and its memory clock
    // is not written.
    if (p.igp) {
        o.u8(at + CI_IGP_VOLTAGE_INDEX, c.voltage_index);
        o.u16(at + CI_IGP_TDP_LIMIT, c.tdp_limit);
        return;
    }
    o.clock24(at + CI_MEMORY_CLOCK, c.mclk);
    if (p.family >= FIRST_CIK_FAMILY)
        return;
    o.u16(at + CI_VDDC.offset, c.vddc);
    if (p.family >= FIRST_DCE4_FAMILY)
        o.u16(at + CI_VDDCI.offset, c.vddci);
}

// The full entry is reserved whatever size the array claims, so a short claimed size in
// counted_states changes the claim and not the data.
void non_clock_entry(bytes_out& o, size_t at, const powerplay_state& s)
{
    o.at(at + V6_NON_CLOCK_SIZE);
    o.u16(at + NC_CLASSIFICATION.offset, s.classification);
    o.u32(at + NC_CAPABILITIES.offset, s.caps);
    o.u16(at + NC_CLASSIFICATION2.offset, s.classification2);
    o.u32(at + NC_VCLK.offset, s.vclk);
    o.u32(at + NC_DCLK.offset, s.dclk);
}

// ---- the sub-tables of the larger headers ----

// Appends a sub-table at the end of the bytes written so far and returns its
// offset.
template <typename Write>
uint16_t append(bytes_out& o, Write write)
{
    // Taken before write runs, since write moves the end. The offset counts from the start of the
    // table and is stored in 16 bits, so a sub-table must start below 65536.
    const size_t at = o.b.size();
    write(at);
    return uint16_t(at);
}

// A count byte, then for each record a 24-bit clock and a 16-bit voltage: clock 20000 with voltage
// 104 is 20 4E 00 68 00. The count is one byte, so it can announce at most 255 records.
uint16_t dependency_table(bytes_out& o, const std::vector<powerplay_dependency>& d)
{
    return append(o, [&](size_t at) {
        o.u8(at, uint8_t(d.size()));
        for (size_t i = 0; i < d.size(); ++i) {
            o.clock24(at + 1 + i * DEPENDENCY_RECORD_SIZE, d[i].clk);
            o.u16(at + 1 + i * DEPENDENCY_RECORD_SIZE + 3, d[i].v);
        }
    });
}

// SAMU and ACP: a revision byte, then voltage-first records.
uint16_t voltage_clock_table(bytes_out& o, const std::vector<powerplay_dependency>& d)
{
    return append(o, [&](size_t at) {
        o.u8(at, 0);
        o.u8(at + 1, uint8_t(d.size()));
        for (size_t i = 0; i < d.size(); ++i) {
            o.u16(at + 2 + i * VOLTAGE_CLOCK_RECORD_SIZE, d[i].v);
            o.clock24(at + 2 + i * VOLTAGE_CLOCK_RECORD_SIZE + 2, d[i].clk);
        }
    });
}

uint16_t fan_table(bytes_out& o, const powerplay_fan& f)
{
    return append(o, [&](size_t at) {
        o.u8(at + FAN_REVISION.offset, f.revision);
        o.u8(at + FAN_T_HYST.offset, f.hysteresis);
        o.u16(at + FAN_T_MIN.offset, f.t_min);
        o.u16(at + FAN_T_MED.offset, f.t_med);
        o.u16(at + FAN_T_HIGH.offset, f.t_high);
        o.u16(at + FAN_PWM_MIN.offset, f.pwm_min);
        o.u16(at + FAN_PWM_MED.offset, f.pwm_med);
        o.u16(at + FAN_PWM_HIGH.offset, f.pwm_high);
        // Fields that a revision lacks are not written, whatever the description holds for them.
        if (f.revision >= 2)
            o.u16(at + FAN_T_MAX.offset, f.t_max);
        if (f.revision >= 3) {
            o.u8(at + FAN_CONTROL_MODE.offset, f.control_mode);
            o.u16(at + FAN_PWM_MAX.offset, f.pwm_max);
            o.u16(at + FAN_OUTPUT_SENSITIVITY.offset, f.sensitivity);
        }
    });
}

// UVD and VCE: clock records, then limits that index them (and, for VCE,
// the states). Returns the offset of the sub-table.
uint16_t video_table(bytes_out& o, const std::vector<powerplay_video_clock>& clocks,
                     const std::vector<powerplay_video_limit>& limits, const std::vector<powerplay_vce_state>* states)
{
    return append(o, [&](size_t at) {
        o.u8(at, 0);
        // p walks over the lists, since each starts where the one before it ends. An empty list
        // still writes its count byte: an empty UVD table is three zero bytes, an empty VCE table
        // four.
        size_t p = at + 1;
        o.u8(p, uint8_t(clocks.size()));
        for (size_t i = 0; i < clocks.size(); ++i) {
            o.clock24(p + 1 + i * VIDEO_CLOCK_RECORD_SIZE, clocks[i].a);
            o.clock24(p + 1 + i * VIDEO_CLOCK_RECORD_SIZE + 3, clocks[i].b);
        }
        p += 1 + clocks.size() * VIDEO_CLOCK_RECORD_SIZE;
        o.u8(p, uint8_t(limits.size()));
        for (size_t i = 0; i < limits.size(); ++i) {
            o.u16(p + 1 + i * VIDEO_LIMIT_RECORD_SIZE, limits[i].voltage);
            o.u8(p + 1 + i * VIDEO_LIMIT_RECORD_SIZE + 2, limits[i].clock_index);
        }
        p += 1 + limits.size() * VIDEO_LIMIT_RECORD_SIZE;
        // A null pointer leaves out the third list together with its count byte, unlike an empty
        // vector, which writes a count of 0.
        if (!states)
            return;
        o.u8(p, uint8_t(states->size()));
        for (size_t i = 0; i < states->size(); ++i) {
            const powerplay_vce_state& s = (*states)[i];
            // The engine-clock index packed into the second byte names an entry of the whole clock
            // array, not a level within a state: after two battery levels and one boot level, the
            // performance state's lowest level is entry 3.
            o.u8(p + 1 + i * VCE_STATE_RECORD_SIZE, s.clock_index);
            o.u8(p + 2 + i * VCE_STATE_RECORD_SIZE,
                 uint8_t(VCE_STATE_SCLK_INDEX.make(s.sclk_index) | VCE_STATE_MCLK_PSTATE.make(s.mclk_pstate)));
        }
    });
}

// Writes the tables it points at before the header itself, so that their offsets are known, and
// returns the header's own offset. A slot value of 0 means no such table; the flags vce, uvd,
// samu_table and acp_table force one even without records.
uint16_t extended_header(bytes_out& o, const powerplay_extended& e)
{
    uint16_t vce = 0, uvd = 0, samu = 0, ppm = 0, acp = 0, powertune = 0;
    if (e.vce || !e.vce_clocks.empty())
        vce = video_table(o, e.vce_clocks, e.vce_limits, &e.vce_states);
    if (e.uvd || !e.uvd_clocks.empty())
        uvd = video_table(o, e.uvd_clocks, e.uvd_limits, nullptr);
    if (e.samu_table || !e.samu.empty())
        samu = voltage_clock_table(o, e.samu);
    if (e.acp_table || !e.acp.empty())
        acp = voltage_clock_table(o, e.acp);
    if (!e.ppm.empty()) {
        ppm = append(o, [&](size_t at) {
            o.u8(at + PPM_DESIGN.offset, e.ppm[0].design);
            o.u16(at + PPM_CPU_CORES.offset, e.ppm[0].cpu_cores);
            for (size_t i = 0; i < 8; ++i)
                o.u32(at + PPM_VALUES + i * 4, e.ppm[0].values[i]);
        });
    }
    if (!e.powertune.empty()) {
        powertune = append(o, [&](size_t at) {
            const powerplay_powertune& t = e.powertune[0];
            o.u8(at + POWERTUNE_REVISION.offset, t.revision);
            for (size_t i = 0; i < 7; ++i)
                o.u16(at + POWERTUNE_VALUES + i * 2, t.values[i]);
            if (t.revision >= 1)
                o.u16(at + POWERTUNE_MAX_DELIVERY.offset, t.values[7]);
        });
    }
    return append(o, [&](size_t at) {
        o.u16(at + EXT_SIZE.offset, e.size);
        o.at(at + std::max<size_t>(e.size, 2));
        const std::pair<reg16, uint16_t> slots[] = {{EXT_VCE_TABLE, vce}, {EXT_UVD_TABLE, uvd},
                                                   {EXT_SAMU_TABLE, samu}, {EXT_PPM_TABLE, ppm},
                                                   {EXT_ACP_TABLE, acp}, {EXT_POWERTUNE_TABLE, powertune}};
        // A slot is filled when both its bytes fit in the claimed size: at size 22 the last slot
        // offset that fits is 20. A table whose slot does not fit stays in the bytes with its
        // offset unrecorded.
        for (const auto& [slot, offset] : slots)
            if (slot.offset + 2u <= e.size)
                o.u16(at + slot.offset, offset);
    });
}

// The header fields and sub-tables the table size brings in; the sub-tables
// lie between the header and the state arrays. Returns where the arrays
// start.
size_t header_and_sub_tables(const powerplay& p, bytes_out& o)
{
    // The sub-tables have to start past both the fixed header and the claimed size, or they would
    // overlap the slots that point to them.
    const size_t header = std::max<size_t>(HEADER_SIZE, p.table_size);
    o.at(header);
    o.u16(BACKBIAS_TIME.offset, p.backbias_time);
    o.u16(VOLTAGE_TIME.offset, p.voltage_time);
    o.u16(TABLE_SIZE.offset, p.table_size ? p.table_size : uint16_t(HEADER_SIZE));
    o.u32(PLATFORM_CAPS.offset, p.platform_caps);
    uint16_t first = 0;   // the first sub-table written, for the faults
    // Passes an offset through and keeps the earliest. 0 can stand for none because the sub-tables
    // start past the header.
    auto note = [&first](uint16_t at) {
        if (!first)
            first = at;
        return at;
    };
    if (p.table_size >= TABLE_SIZE_FAN) {
        if (!p.fan_table.empty())
            o.u16(FAN_TABLE.offset, note(fan_table(o, p.fan_table[0])));
    }
    if (p.table_size >= TABLE_SIZE_DEPENDENCIES) {
        const std::pair<reg16, const std::vector<powerplay_dependency>*> deps[] = {
            {VDDC_ON_SCLK_TABLE, &p.vddc_on_sclk}, {VDDCI_ON_MCLK_TABLE, &p.vddci_on_mclk},
            {VDDC_ON_MCLK_TABLE, &p.vddc_on_mclk}, {MVDD_ON_MCLK_TABLE, &p.mvdd_on_mclk}};
        // An empty list writes no sub-table and leaves its slot at 0.
        for (const auto& [slot, d] : deps)
            if (!d->empty())
                o.u16(slot.offset, note(dependency_table(o, *d)));
        if (!p.dc_limits.empty()) {
            // A single record: the count 1, clocks at 1 and 4, voltages at 7 and 9, so 11 bytes in
            // all.
            o.u16(DC_LIMITS_TABLE.offset, note(append(o, [&](size_t at) {
                      const powerplay_dc_limits& l = p.dc_limits[0];
                      o.u8(at, 1);
                      o.clock24(at + 1, l.sclk);
                      o.clock24(at + 4, l.mclk);
                      o.u16(at + 7, l.vddc);
                      o.u16(at + 9, l.vddci);
                  })));
        }
        if (!p.phase_shedding.empty()) {
            o.u16(PHASE_SHEDDING_TABLE.offset, note(append(o, [&](size_t at) {
                      o.u8(at, uint8_t(p.phase_shedding.size()));
                      for (size_t i = 0; i < p.phase_shedding.size(); ++i) {
                          const size_t r = at + 1 + i * PHASE_SHEDDING_RECORD_SIZE;
                          o.u16(r, p.phase_shedding[i].voltage);
                          o.clock24(r + 2, p.phase_shedding[i].sclk);
                          o.clock24(r + 5, p.phase_shedding[i].mclk);
                      }
                  })));
        }
    }
    if (p.table_size >= TABLE_SIZE_TDP) {
        o.u32(TDP_LIMIT.offset, p.tdp_limit);
        o.u32(NEAR_TDP_LIMIT.offset, p.near_tdp_limit);
        o.u32(SQ_RAMPING_THRESHOLD.offset, p.sq_ramping_threshold);
        o.u32(CAC_LEAKAGE.offset, p.cac_leakage);
        o.u16(TDP_OD_LIMIT.offset, p.tdp_od_limit);
        o.u16(LOAD_LINE_SLOPE.offset, p.load_line_slope);
        if (!p.leakage.empty()) {
            // The platform flag changes what a record means, not its length: three 16-bit
            // voltages, or one voltage and a 32-bit leakage, are six bytes either way.
            const bool evv = p.platform_caps & PLATFORM_CAP_EVV;
            o.u16(CAC_LEAKAGE_TABLE.offset, note(append(o, [&](size_t at) {
                      o.u8(at, uint8_t(p.leakage.size()));
                      for (size_t i = 0; i < p.leakage.size(); ++i) {
                          const size_t r = at + 1 + i * CAC_LEAKAGE_RECORD_SIZE;
                          const powerplay_leakage& l = p.leakage[i];
                          o.u16(r, l.vddc);
                          if (evv) {
                              o.u16(r + 2, l.vddc2);
                              o.u16(r + 4, l.vddc3);
                          } else {
                              o.u32(r + 2, l.leakage);
                          }
                      }
                  })));
        }
    }
    // Written after the other sub-tables, so it counts as the first one just when none of them was
    // written. The tables it points at are not passed to note.
    if (p.table_size >= TABLE_SIZE_FAN && !p.extended.empty())
        o.u16(EXTENDED_HEADER.offset, note(extended_header(o, p.extended[0])));
    // 0xFF lands on the sub-table's first byte. In a dependency table that is the count, which
    // then announces 255 records.
    if (first && p.fault == powerplay_fault::sub_table_count_overstated)
        o.u8(first, 0xFF);
    if (first && p.fault == powerplay_fault::sub_table_outside) {
        // Every slot that named the first sub-table now names bytes past the end.
        for (reg16 slot : {FAN_TABLE, VDDC_ON_SCLK_TABLE, VDDCI_ON_MCLK_TABLE, VDDC_ON_MCLK_TABLE, DC_LIMITS_TABLE,
                           PHASE_SHEDDING_TABLE, MVDD_ON_MCLK_TABLE, CAC_LEAKAGE_TABLE, EXTENDED_HEADER})
            if (slot.offset + 2u <= o.b.size() && (o.b[slot.offset] | o.b[slot.offset + 1] << 8) == first)
                o.u16(slot.offset, 0xFFF0);
    }
    return o.b.size();
}

// The later revisions' counterpart of the thermal fields in legacy, with the fan byte and its
// speed range added.
void thermal(const powerplay& p, bytes_out& o)
{
    const size_t tc = THERMAL_CONTROLLER;
    o.at(HEADER_SIZE);
    o.u8(tc + THERMAL_TYPE.offset, p.thermal_type);
    o.u8(tc + THERMAL_I2C_ID.offset, p.thermal_i2c_id);
    o.u8(tc + THERMAL_I2C_ADDR.offset, p.thermal_i2c_addr);
    o.u8(tc + THERMAL_FAN.offset, p.fan);
    o.u8(tc + THERMAL_MIN_RPM.offset, p.fan_min_rpm);
    o.u8(tc + THERMAL_MAX_RPM.offset, p.fan_max_rpm);
}

// Revisions 4 and 5: every state entry has room for the most levels; a
// state with fewer points its spare slots at an empty clock entry, which
// the reader passes over. The clock array comes last, so that an index past
// it lies past the table.
void fixed_states(const powerplay& p, bytes_out& o, size_t states_at)
{
    // A first pass settles the sizes, because the header needs the offsets of all three arrays and
    // these depend on the largest level count.
    size_t levels = 0, clocks = 0;
    for (const powerplay_state& s : p.states) {
        levels = std::max(levels, s.clocks.size());
        clocks += s.clocks.size();
    }
    // States of one and three levels give levels 3 and clocks 4: their entries read 0, 0, 4, 4 and
    // 1, 1, 2, 3, where index 4 is the spare entry. States of equal length need no spare.
    const bool padded = std::any_of(p.states.begin(), p.states.end(),
                                    [&](const powerplay_state& s) { return s.clocks.size() < levels; });
    const uint8_t entry_size = uint8_t(1 + levels);
    const uint32_t clock_size = powerplay_clock_entry_size(p);
    const size_t non_clocks_at = states_at + p.states.size() * entry_size;
    const size_t clocks_at = non_clocks_at + p.states.size() * V6_NON_CLOCK_SIZE;
    o.u8(NUM_STATES.offset, uint8_t(p.states.size()));
    // The fault spoils the claimed size alone; the entries still lie at their real stride.
    o.u8(STATE_ENTRY_SIZE.offset, p.fault == powerplay_fault::zero_entry_size ? 0 : entry_size);
    o.u8(CLOCK_INFO_SIZE.offset, uint8_t(clock_size));
    o.u8(NON_CLOCK_INFO_SIZE.offset, V6_NON_CLOCK_SIZE);
    o.u16(STATE_ARRAY.offset, uint16_t(states_at));
    o.u16(CLOCK_INFO_ARRAY.offset, uint16_t(clocks_at));
    o.u16(NON_CLOCK_INFO_ARRAY.offset, uint16_t(non_clocks_at));
    const uint8_t spare = uint8_t(clocks);
    size_t next_clock = 0;
    for (size_t i = 0; i < p.states.size(); ++i) {
        const powerplay_state& s = p.states[i];
        const size_t e = states_at + i * entry_size;
        o.u8(e, uint8_t(i));
        non_clock_entry(o, non_clocks_at + i * V6_NON_CLOCK_SIZE, s);
        for (size_t j = 0; j < levels; ++j) {
            if (j < s.clocks.size()) {
                o.u8(e + 1 + j, uint8_t(next_clock));
                clock_entry(p, o, clocks_at + next_clock * clock_size, s.clocks[j]);
                ++next_clock;
            } else {
                o.u8(e + 1 + j, spare);
            }
        }
    }
    // No state writes the spare entry, so it is reserved here as zeros behind the real ones.
    // Without it the spare index would point past the table.
    if (padded)
        o.at(clocks_at + (clocks + 1) * clock_size);
    // The clock array follows this one, so an index just past the count would still read table
    // bytes. The 40 extra entries of 24 bytes move it 960 bytes beyond the array's end.
    if (p.fault == powerplay_fault::non_clock_index_past_array && !p.states.empty())
        o.u8(states_at + (p.states.size() - 1) * entry_size, uint8_t(p.states.size() + 40));
    // The spare entry belongs to the array: with four clocks and a spare, the first index outside
    // is 5.
    if (p.fault == powerplay_fault::clock_index_past_array && !p.states.empty() && levels)
        o.u8(states_at + (p.states.size() - 1) * entry_size + 1, uint8_t(clocks + (padded ? 1 : 0)));
    if (p.fault == powerplay_fault::state_count_overstated)
        o.u8(NUM_STATES.offset, uint8_t(p.states.size() + 2));
    // Leaves half of the first non-clock entry, which also drops the whole clock array behind it.
    if (p.fault == powerplay_fault::truncated)
        o.b.resize(non_clocks_at + V6_NON_CLOCK_SIZE / 2);
}

// Revision 6: states of their own length, arrays with counts. Clock entries
// lie at the stride their size byte gives; a short one keeps only its first
// bytes. Non-clock entries always lie 24 bytes apart, whatever size they claim.
void counted_states(const powerplay& p, bytes_out& o, size_t states_at)
{
    // One count byte, then two bytes and the level indices for each state. States of 2, 1, 3, 2, 1
    // and 1 levels take 1 + 12 + 10 = 23 bytes, so the clock array starts 23 bytes after
    // states_at.
    size_t clocks = 0, state_bytes = 1;
    for (const powerplay_state& s : p.states) {
        clocks += s.clocks.size();
        state_bytes += 2 + s.clocks.size();
    }
    const bool short_clocks = p.fault == powerplay_fault::clock_entry_short;
    const uint32_t clock_size = short_clocks ? SHORT_CLOCK_ENTRY_SIZE : powerplay_clock_entry_size(p);
    const size_t clocks_at = states_at + state_bytes;
    const size_t non_clocks_at = clocks_at + V6_ARRAY_HEADER + clocks * clock_size;
    o.u16(STATE_ARRAY.offset, uint16_t(states_at));
    o.u16(CLOCK_INFO_ARRAY.offset, uint16_t(clocks_at));
    o.u16(NON_CLOCK_INFO_ARRAY.offset, uint16_t(non_clocks_at));
    o.u8(states_at, uint8_t(p.states.size()));
    o.u8(clocks_at, uint8_t(clocks));
    o.u8(clocks_at + 1, p.fault == powerplay_fault::zero_entry_size ? 0 : uint8_t(clock_size));
    o.u8(non_clocks_at, uint8_t(p.states.size()));
    o.u8(non_clocks_at + 1,
         p.fault == powerplay_fault::non_clock_entry_short ? uint8_t(NC_SIZE_WITH_UVD) : uint8_t(V6_NON_CLOCK_SIZE));
    auto write_clock = [&](size_t at, const powerplay_clock& c) {
        if (!short_clocks) {
            clock_entry(p, o, at, c);
            return;
        }
        // clock_entry writes a whole entry, which at a stride of 8 would run into the next one
        // and, after the last, into the non-clock array's header, already written above. So the
        // entry goes to a scratch buffer and its first 8 bytes are copied.
        bytes_out whole;
        clock_entry(p, whole, 0, c);
        for (uint32_t k = 0; k < clock_size; ++k)
            o.u8(at + k, whole.b[k]);
    };
    size_t at = states_at + 1, next_clock = 0;
    for (size_t i = 0; i < p.states.size(); ++i) {
        const powerplay_state& s = p.states[i];
        const bool last = i + 1 == p.states.size();
        o.u8(at, uint8_t(s.clocks.size()));
        o.u8(at + 1, uint8_t(last && p.fault == powerplay_fault::non_clock_index_past_array ? p.states.size() + 40 : i));
        for (size_t j = 0; j < s.clocks.size(); ++j) {
            // Clock entries are numbered in state order across all states, so reordering states or
            // levels shifts the entries that the VCE states refer to.
            o.u8(at + 2 + j, uint8_t(next_clock));
            write_clock(clocks_at + V6_ARRAY_HEADER + next_clock * clock_size, s.clocks[j]);
            ++next_clock;
        }
        // The index equals the count in the array's header and is the first one outside. The bytes
        // there belong to the non-clock array, so the count shows the error, not the end of the
        // table.
        if (p.fault == powerplay_fault::clock_index_past_array && last && !s.clocks.empty())
            o.u8(at + 2 + s.clocks.size() - 1, uint8_t(clocks));
        non_clock_entry(o, non_clocks_at + V6_ARRAY_HEADER + i * V6_NON_CLOCK_SIZE, s);
        at += 2 + s.clocks.size();
    }
    // The non-clock array keeps its true count, so the two counts then differ by 2.
    if (p.fault == powerplay_fault::state_count_overstated)
        o.u8(states_at, uint8_t(p.states.size() + 2));
    // Keeps half of the first clock entry; the other clocks and the whole non-clock array go.
    if (p.fault == powerplay_fault::truncated)
        o.b.resize(clocks_at + V6_ARRAY_HEADER + clock_size / 2);
}

}  // namespace

// The stride for which the state writers lay out the clock array and which clock_entry reserves. A
// field added to an entry must fit within it, or it would overlap the next entry.
uint8_t powerplay_clock_entry_size(const powerplay& p)
{
    switch (p.layout) {
    case powerplay_layout::rs780:
        return 20;
    case powerplay_layout::rv6xx:
    case powerplay_layout::rv7xx:
        return 16;
    case powerplay_layout::si:
        return SI_CLOCK_ENTRY_SIZE;
    case powerplay_layout::ci:
        return CI_CLOCK_ENTRY_SIZE;
    case powerplay_layout::generic:
        break;
    }
    return CLOCK_ENTRY_SIZE;
}

namespace {

// The state-level faults, written into the description itself.
constexpr uint16_t DPM_CLASSIFICATION_BOOT_BIT = 0x8;
// The UI class is a 3-bit number, not a set of flags, so the masked value is compared whole:
// testing a single bit of 5 would also match 1 or 4.
constexpr uint16_t UI_CLASS_MASK = 0x7, UI_CLASS_PERFORMANCE = 5;

// Works on a copy before anything is laid out, so counts, offsets and indices agree with the
// altered states. Faults not listed here pass through for the writers to apply.
powerplay with_state_fault(const powerplay& in)
{
    powerplay p = in;
    switch (p.fault) {
    case powerplay_fault::no_boot_state:
        // The states keep their places and levels and lose just the boot mark, so no index moves.
        for (powerplay_state& s : p.states)
            s.classification &= uint16_t(~DPM_CLASSIFICATION_BOOT_BIT);
        break;
    case powerplay_fault::zero_clocks:
        if (!p.states.empty())
            for (powerplay_clock& c : p.states.front().clocks)
                c.sclk = c.mclk = 0;
        break;
    case powerplay_fault::levels_over_16:
        // Repeats the last level until there are 17, one over the limit the fault names. A state
        // without levels is skipped because back() needs an element.
        for (powerplay_state& s : p.states)
            if ((s.classification & UI_CLASS_MASK) == UI_CLASS_PERFORMANCE && !s.clocks.empty())
                s.clocks.resize(17, s.clocks.back());
        break;
    case powerplay_fault::state_without_levels:
        // In counted_states such a state gets a level count of 0; in fixed_states its slots all
        // point at the spare entry, provided another state has levels.
        for (powerplay_state& s : p.states)
            if ((s.classification & UI_CLASS_MASK) == UI_CLASS_PERFORMANCE)
                s.clocks.clear();
        break;
    default:
        break;
    }
    return p;
}

}  // namespace

table_bytes powerplay_table(const powerplay& in)
{
    const powerplay p = with_state_fault(in);
    bytes_out o;
    o.at(4);
    if (p.frev <= 3) {
        legacy(p, o);
    } else {
        thermal(p, o);
        // The sub-tables have to be complete before the arrays are placed, since the arrays start
        // at the end reached here.
        const size_t states_at = header_and_sub_tables(p, o);
        if (p.frev == 6)
            counted_states(p, o, states_at);
        else
            fixed_states(p, o, states_at);
        // Runs after the layout because it needs the final size: a 500-byte table gets 516 in all
        // three slots. The arrays themselves stay in the bytes.
        if (p.fault == powerplay_fault::arrays_outside_table) {
            const uint16_t past = uint16_t(o.b.size() + 16);
            o.u16(STATE_ARRAY.offset, past);
            o.u16(CLOCK_INFO_ARRAY.offset, past);
            o.u16(NON_CLOCK_INFO_ARRAY.offset, past);
        }
    }
    // Sized from the buffer after the faults, so a truncated table is really that short and not
    // padded back to its full length.
    table_bytes t(p.frev, 1, o.b.size());
    t.bytes(0, o.b);
    return t;
}

}  // namespace sim::bios
