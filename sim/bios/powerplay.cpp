#include "sim/bios/powerplay.h"

#include <algorithm>

#include "display/atom/powerplay_layout.h"

namespace sim::bios {

namespace {

using namespace powerplay;

constexpr uint32_t CLOCK_ENTRY_SIZE = 12;
constexpr uint32_t FIRST_DCE4_FAMILY = 39;
constexpr uint32_t FIRST_CIK_FAMILY = 57;

// Bytes grown on demand, written at their layout offsets.
struct bytes_out {
    std::vector<uint8_t> b;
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
        o.at(e + size);
        o.u32(e + MODE_MISC.offset, m.misc);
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
    if (p.fault == powerplay_fault::truncated && !p.modes.empty())
        o.b.resize(LEGACY_MODES + (p.modes.size() - 1) * size + size / 2);
}

void clock_entry(const powerplay& p, bytes_out& o, size_t at, const powerplay_clock& c)
{
    o.at(at + CLOCK_ENTRY_SIZE);
    o.clock24(at + CI_ENGINE_CLOCK, c.sclk);
    if (p.igp)
        return;
    o.clock24(at + CI_MEMORY_CLOCK, c.mclk);
    if (p.family >= FIRST_CIK_FAMILY)
        return;
    o.u16(at + CI_VDDC.offset, c.vddc);
    if (p.family >= FIRST_DCE4_FAMILY)
        o.u16(at + CI_VDDCI.offset, c.vddci);
}

void non_clock_entry(bytes_out& o, size_t at, const powerplay_state& s)
{
    o.at(at + V6_NON_CLOCK_SIZE);
    o.u16(at + NC_CLASSIFICATION.offset, s.classification);
    o.u32(at + NC_CAPABILITIES.offset, s.caps);
}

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
void fixed_states(const powerplay& p, bytes_out& o)
{
    size_t levels = 0, clocks = 0;
    for (const powerplay_state& s : p.states) {
        levels = std::max(levels, s.clocks.size());
        clocks += s.clocks.size();
    }
    const bool padded = std::any_of(p.states.begin(), p.states.end(),
                                    [&](const powerplay_state& s) { return s.clocks.size() < levels; });
    const uint8_t entry_size = uint8_t(1 + levels);
    const size_t states_at = HEADER_SIZE;
    const size_t non_clocks_at = states_at + p.states.size() * entry_size;
    const size_t clocks_at = non_clocks_at + p.states.size() * V6_NON_CLOCK_SIZE;
    o.u8(NUM_STATES.offset, uint8_t(p.states.size()));
    o.u8(STATE_ENTRY_SIZE.offset, p.fault == powerplay_fault::zero_entry_size ? 0 : entry_size);
    o.u8(CLOCK_INFO_SIZE.offset, CLOCK_ENTRY_SIZE);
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
                clock_entry(p, o, clocks_at + next_clock * CLOCK_ENTRY_SIZE, s.clocks[j]);
                ++next_clock;
            } else {
                o.u8(e + 1 + j, spare);
            }
        }
    }
    if (padded)
        o.at(clocks_at + (clocks + 1) * CLOCK_ENTRY_SIZE);
    if (p.fault == powerplay_fault::clock_index_past_array && !p.states.empty() && levels)
        o.u8(states_at + (p.states.size() - 1) * entry_size + 1, uint8_t(clocks + (padded ? 1 : 0)));
    if (p.fault == powerplay_fault::state_count_overstated)
        o.u8(NUM_STATES.offset, uint8_t(p.states.size() + 2));
    if (p.fault == powerplay_fault::truncated)
        o.b.resize(non_clocks_at + V6_NON_CLOCK_SIZE / 2);
}

// Revision 6: states of their own length, arrays with counts.
void counted_states(const powerplay& p, bytes_out& o)
{
    size_t clocks = 0, state_bytes = 1;
    for (const powerplay_state& s : p.states) {
        clocks += s.clocks.size();
        state_bytes += 2 + s.clocks.size();
    }
    const size_t states_at = HEADER_SIZE;
    const size_t clocks_at = states_at + state_bytes;
    const size_t non_clocks_at = clocks_at + V6_ARRAY_HEADER + clocks * CLOCK_ENTRY_SIZE;
    o.u16(STATE_ARRAY.offset, uint16_t(states_at));
    o.u16(CLOCK_INFO_ARRAY.offset, uint16_t(clocks_at));
    o.u16(NON_CLOCK_INFO_ARRAY.offset, uint16_t(non_clocks_at));
    o.u8(states_at, uint8_t(p.states.size()));
    o.u8(clocks_at, uint8_t(clocks));
    o.u8(clocks_at + 1, p.fault == powerplay_fault::zero_entry_size ? 0 : CLOCK_ENTRY_SIZE);
    o.u8(non_clocks_at, uint8_t(p.states.size()));
    o.u8(non_clocks_at + 1, V6_NON_CLOCK_SIZE);
    size_t at = states_at + 1, next_clock = 0;
    for (size_t i = 0; i < p.states.size(); ++i) {
        const powerplay_state& s = p.states[i];
        o.u8(at, uint8_t(s.clocks.size()));
        o.u8(at + 1, uint8_t(i));
        for (size_t j = 0; j < s.clocks.size(); ++j) {
            o.u8(at + 2 + j, uint8_t(next_clock));
            clock_entry(p, o, clocks_at + V6_ARRAY_HEADER + next_clock * CLOCK_ENTRY_SIZE, s.clocks[j]);
            ++next_clock;
        }
        if (p.fault == powerplay_fault::clock_index_past_array && i + 1 == p.states.size() && !s.clocks.empty())
            o.u8(at + 2 + s.clocks.size() - 1, uint8_t(clocks));
        non_clock_entry(o, non_clocks_at + V6_ARRAY_HEADER + i * V6_NON_CLOCK_SIZE, s);
        at += 2 + s.clocks.size();
    }
    if (p.fault == powerplay_fault::state_count_overstated)
        o.u8(states_at, uint8_t(p.states.size() + 2));
    if (p.fault == powerplay_fault::truncated)
        o.b.resize(clocks_at + V6_ARRAY_HEADER + CLOCK_ENTRY_SIZE / 2);
}

}  // namespace

table_bytes powerplay_table(const powerplay& p)
{
    bytes_out o;
    o.at(4);
    if (p.frev <= 3) {
        legacy(p, o);
    } else {
        thermal(p, o);
        if (p.frev == 6)
            counted_states(p, o);
        else
            fixed_states(p, o);
        if (p.fault == powerplay_fault::arrays_outside_table) {
            const uint16_t past = uint16_t(o.b.size() + 16);
            o.u16(STATE_ARRAY.offset, past);
            o.u16(CLOCK_INFO_ARRAY.offset, past);
            o.u16(NON_CLOCK_INFO_ARRAY.offset, past);
        }
    }
    table_bytes t(p.frev, 1, o.b.size());
    t.bytes(0, o.b);
    return t;
}

}  // namespace sim::bios
