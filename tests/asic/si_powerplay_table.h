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

// Little-endian fields into a table that grows to hold them, and the parts
// of a power table every family lays out alike.
struct writer {
    std::vector<uint8_t>& b;

    void u8(size_t at, uint32_t v)
    {
        if (b.size() <= at)
            b.resize(at + 1);
        b[at] = uint8_t(v);
    }
    void le(size_t at, uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            u8(at + i, v >> 8 * i);
    }
    // The counted state array at `at` (a state's non-clock index its own
    // position unless it names one); the byte after it.
    size_t states(size_t at, const std::vector<state>& states)
    {
        u8(at++, uint8_t(states.size()));
        for (size_t i = 0; i < states.size(); ++i) {
            const state& s = states[i];
            u8(at++, uint8_t(s.clock_indices.size()));
            u8(at++, uint8_t(s.non_clock_index < 0 ? i : s.non_clock_index));
            for (uint8_t c : s.clock_indices)
                u8(at++, c);
        }
        return at;
    }
    // A counted array at `at`: its count and the entry size it names, then
    // `items` `stride` bytes apart, each written by `entry` (its offset, the
    // item); the byte after it.
    template <typename T, typename F>
    size_t array(size_t at, const std::vector<T>& items, uint8_t size, size_t stride, F entry)
    {
        u8(at, uint8_t(items.size()));
        u8(at + 1, size);
        for (size_t i = 0; i < items.size(); ++i)
            entry(at + 2 + i * stride, items[i]);
        return at + 2 + items.size() * stride;
    }
    // The non-clock array at `at`, its entries 24 bytes apart whatever size
    // its header names.
    void non_clocks(size_t at, uint8_t size, const std::vector<state>& states)
    {
        array(at, states, size, NON_CLOCK_STRIDE, [&](size_t e, const state& s) {
            le(e, s.class_, 2);
            le(e + 4, s.caps, 4);
            le(e + 9, s.class2, 2);
            le(e + 11, s.vclk, 4);
            le(e + 15, s.dclk, 4);
            u8(e + NON_CLOCK_STRIDE - 1, 0);
        });
    }
    // A clock-voltage dependency table appended, its offset at `offset_at`;
    // none for no entries.
    void dependency_table(uint32_t offset_at, const std::vector<dependency>& entries)
    {
        if (entries.empty())
            return;
        size_t e = b.size();
        le(offset_at, uint32_t(e), 2);
        u8(e++, uint8_t(entries.size()));
        for (const dependency& d : entries) {
            le(e, d.clk, 3);
            le(e + 3, d.v, 2);
            e += 5;
        }
    }
    // The offsets of the three arrays in the header.
    void array_offsets(uint32_t states_at, uint32_t clocks_at, uint32_t non_clocks_at)
    {
        le(9, states_at, 2);
        le(11, clocks_at, 2);
        le(13, non_clocks_at, 2);
    }
};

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
        writer w{b};
        states_at = uint32_t(b.size());
        const size_t at = w.states(states_at, states);
        clocks_at = uint32_t(at);
        non_clocks_at = uint32_t(w.array(at, clocks, clock_size, CLOCK_BYTES, [&](size_t e, const level& l) {
            w.le(e, l.sclk, 3);
            w.le(e + 3, l.mclk, 3);
            w.le(e + 6, l.vddc, 2);
            w.le(e + 8, l.vddci, 2);
            w.u8(e + 10, l.pcie_gen);
            w.le(e + 12, l.flags, 4);
        }));
        w.non_clocks(non_clocks_at, non_clock_size, states);
        if (dependencies) {
            w.le(19, HEADER_WITH_DEPENDENCIES, 2);
            w.dependency_table(VDDC_ON_SCLK_AT, vddc_on_sclk);
            w.dependency_table(VDDCI_ON_MCLK_AT, vddci_on_mclk);
            w.dependency_table(VDDC_ON_MCLK_AT, vddc_on_mclk);
        }
        w.array_offsets(states_at, clocks_at, non_clocks_at);
        return b;
    }
};

// `f` on `runs` copies of `whole`, each with three bytes past the table's
// 4-byte header changed and every eighth also cut short, in an order fixed
// by `seed`; `f` gets the run number and the bytes.
template <typename F>
void for_each_mutation(const std::vector<uint8_t>& whole, uint32_t seed, uint32_t runs, F f)
{
    uint32_t x = seed;
    for (uint32_t n = 0; n < runs; ++n) {
        std::vector<uint8_t> b = whole;
        for (int k = 0; k < 3; ++k) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b[4 + x % (b.size() - 4)] = uint8_t(x >> 24);
        }
        if (n % 8 == 7)
            b.resize(4 + x % (b.size() - 4));
        f(n, b);
    }
}

inline sim::bios::table_bytes as_table(const std::vector<uint8_t>& b)
{
    sim::bios::table_bytes t(6, 1, b.size());
    t.bytes(0, b);
    return t;
}

// A command table that answers a voltage query with the voltage the map
// gives for the id in the block's word at byte 2, `otherwise` for any other:
// the answer goes to the block's word at `answer` (an ATOM alignment).
inline sim::bios::command_table voltage_answers(const std::map<uint16_t, uint16_t>& voltages, uint16_t otherwise,
                                                atom::arg_align answer, sim::bios::command_table shape)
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
    c.move(ps(0, answer), imm(otherwise, atom::ALIGN_WORD0)).jump(atom::OP_JUMP, done);
    for (const auto& [l, v] : answers)
        c.bind(l).move(ps(0, answer), imm(v, atom::ALIGN_WORD0)).jump(atom::OP_JUMP, done);
    c.bind(done).eot();
    shape.code = c.finish();
    return shape;
}

// SetVoltage (content 3) that answers every query with the voltage the map
// gives for the level asked about, `otherwise` for any other level.
inline sim::bios::command_table leakage_answers(const std::map<uint16_t, uint16_t>& voltages, uint16_t otherwise)
{
    return voltage_answers(voltages, otherwise, atom::ALIGN_WORD16, {1, 3, 1, 4, {}});
}

}  // namespace si_powerplay
