// A power table (data table 15, counted arrays) in the SI chips' layout,
// laid out by the test so that each field, count, size and offset can be
// spoiled on its own; and a SetVoltage command table that answers the
// leakage ids with voltages the test chooses.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "display/atom/atom_bytecode.h"
#include "display/atom/voltage.h"
#include "sim/bios/atom_builder.h"

namespace si_powerplay {

struct level {
    uint32_t sclk = 0, mclk = 0;
    uint16_t vddc = 0, vddci = 0;
    uint8_t pcie_gen = 0;
    uint32_t flags = 0;
};
struct state {
    uint16_t class_ = 0, class2 = 0;
    uint32_t caps = 0;
    uint32_t vclk = 0, dclk = 0;
    std::vector<uint8_t> clock_indices;
    int non_clock_index = -1;   // -1: the state's own entry
};

constexpr uint32_t HEADER_BYTES = 33;
// The header size at which the clock-voltage dependency tables exist, and
// where their offsets lie.
constexpr uint16_t HEADER_WITH_DEPENDENCIES = 66;
constexpr uint32_t VDDC_ON_SCLK_AT = 54, VDDCI_ON_MCLK_AT = 56, VDDC_ON_MCLK_AT = 58;

struct dependency {
    uint32_t clk;
    uint16_t v;
};
constexpr uint32_t CLOCK_BYTES = 16;
constexpr uint32_t NON_CLOCK_STRIDE = 24;

// Little-endian writers that grow the bytes as they go.
inline void put8(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    if (b.size() <= at)
        b.resize(at + 1);
    b[at] = uint8_t(v);
}
inline void put_le(std::vector<uint8_t>& b, size_t at, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        put8(b, at + i, v >> 8 * i);
}

// Where the counted arrays landed.
struct array_offsets {
    uint32_t states = 0, clocks = 0, non_clocks = 0;
};

// The counted state, clock-info and non-clock arrays appended to `b`, their
// offsets written into the header; `put_clock(at, i)` writes clock entry i
// at `at`, the entries `clock_stride` bytes apart whatever size the array
// names.
template <typename PutClock>
array_offsets put_state_arrays(std::vector<uint8_t>& b, const std::vector<state>& states, size_t clock_count,
                               uint8_t clock_size, size_t clock_stride, uint8_t non_clock_size, PutClock put_clock)
{
    array_offsets o;
    o.states = uint32_t(b.size());
    size_t at = o.states;
    put8(b, at++, uint8_t(states.size()));
    for (size_t i = 0; i < states.size(); ++i) {
        const state& s = states[i];
        put8(b, at++, uint8_t(s.clock_indices.size()));
        put8(b, at++, uint8_t(s.non_clock_index < 0 ? i : s.non_clock_index));
        for (uint8_t c : s.clock_indices)
            put8(b, at++, c);
    }
    o.clocks = uint32_t(at);
    put8(b, at, uint8_t(clock_count));
    put8(b, at + 1, clock_size);
    for (size_t i = 0; i < clock_count; ++i)
        put_clock(at + 2 + i * clock_stride, i);
    at += 2 + clock_count * clock_stride;
    o.non_clocks = uint32_t(at);
    put8(b, at, uint8_t(states.size()));
    put8(b, at + 1, non_clock_size);
    for (size_t i = 0; i < states.size(); ++i) {
        const size_t e = at + 2 + i * NON_CLOCK_STRIDE;
        const state& s = states[i];
        put_le(b, e, s.class_, 2);
        put_le(b, e + 4, s.caps, 4);
        put_le(b, e + 9, s.class2, 2);
        put_le(b, e + 11, s.vclk, 4);
        put_le(b, e + 15, s.dclk, 4);
        put8(b, e + NON_CLOCK_STRIDE - 1, 0);
    }
    put_le(b, 9, o.states, 2);
    put_le(b, 11, o.clocks, 2);
    put_le(b, 13, o.non_clocks, 2);
    return o;
}

// A dependency table (a count, then clock and voltage) appended to `b`, its
// offset written at `offset_at` of the header.
inline void put_dependency(std::vector<uint8_t>& b, uint32_t offset_at, const std::vector<dependency>& entries)
{
    size_t e = b.size();
    put_le(b, offset_at, uint32_t(e), 2);
    put8(b, e++, uint8_t(entries.size()));
    for (const dependency& d : entries) {
        put_le(b, e, d.clk, 3);
        put_le(b, e + 3, d.v, 2);
        e += 5;
    }
}

struct table {
    std::vector<state> states;
    std::vector<level> clocks;
    uint8_t clock_size = CLOCK_BYTES;
    uint8_t non_clock_size = NON_CLOCK_STRIDE;
    // Written with the longer header when any is given.
    std::vector<dependency> vddc_on_sclk, vddci_on_mclk, vddc_on_mclk;

    // Where the arrays landed, after bytes().
    mutable uint32_t states_at = 0, clocks_at = 0, non_clocks_at = 0;

    std::vector<uint8_t> bytes() const
    {
        const bool dependencies = !vddc_on_sclk.empty() || !vddci_on_mclk.empty() || !vddc_on_mclk.empty();
        std::vector<uint8_t> b(dependencies ? HEADER_WITH_DEPENDENCIES : HEADER_BYTES, 0);
        const array_offsets o =
            put_state_arrays(b, states, clocks.size(), clock_size, CLOCK_BYTES, non_clock_size, [&](size_t e, size_t i) {
                const level& l = clocks[i];
                put_le(b, e, l.sclk & 0xFFFF, 2);
                put8(b, e + 2, l.sclk >> 16);
                put_le(b, e + 3, l.mclk & 0xFFFF, 2);
                put8(b, e + 5, l.mclk >> 16);
                put_le(b, e + 6, l.vddc, 2);
                put_le(b, e + 8, l.vddci, 2);
                put8(b, e + 10, l.pcie_gen);
                put_le(b, e + 12, l.flags, 4);
            });
        states_at = o.states;
        clocks_at = o.clocks;
        non_clocks_at = o.non_clocks;
        if (dependencies) {
            put_le(b, 19, HEADER_WITH_DEPENDENCIES, 2);
            const std::pair<uint32_t, const std::vector<dependency>*> tables[] = {
                {VDDC_ON_SCLK_AT, &vddc_on_sclk}, {VDDCI_ON_MCLK_AT, &vddci_on_mclk}, {VDDC_ON_MCLK_AT, &vddc_on_mclk}};
            for (const auto& [offset_at, entries] : tables)
                if (!entries->empty())
                    put_dependency(b, offset_at, *entries);
        }
        return b;
    }
};

inline sim::bios::table_bytes as_table(const std::vector<uint8_t>& b)
{
    sim::bios::table_bytes t(6, 1, b.size());
    t.bytes(0, b);
    return t;
}

// SetVoltage (content 3) that answers every query with the voltage the map
// gives for the level asked about, `otherwise` for any other level.
inline sim::bios::command_table leakage_answers(const std::map<uint16_t, uint16_t>& voltages, uint16_t otherwise)
{
    using namespace sim::bios;
    atom_code c;
    const auto done = c.new_label();
    std::vector<atom_code::case_entry> cases;
    std::vector<std::pair<atom_code::label, uint16_t>> answers;
    for (const auto& [id, v] : voltages) {
        const auto l = c.new_label();
        cases.push_back({id, l});
        answers.emplace_back(l, v);
    }
    c.switch_(ps(0, atom::ALIGN_WORD16), cases);
    c.move(ps(0, atom::ALIGN_WORD16), imm(otherwise, atom::ALIGN_WORD0)).jump(atom::OP_JUMP, done);
    for (const auto& [l, v] : answers)
        c.bind(l).move(ps(0, atom::ALIGN_WORD16), imm(v, atom::ALIGN_WORD0)).jump(atom::OP_JUMP, done);
    c.bind(done).eot();
    command_table t{1, 3, 1, 4, c.finish()};
    return t;
}

}  // namespace si_powerplay
