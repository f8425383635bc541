// Mutating valid command streams for the checker property: a valid stream
// is kept as its packets, and each mutant changes one thing in one packet:
// a payload word set to a value at an edge (of the buffers' sizes, of 32
// bits), a header's count, a relocation moved or sent past the list, a
// register offset outside the safe set or a command the checker must not
// pass, or the stream cut short. A fixed seed gives the same streams on
// every run.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "asic/r600/regs.h"
#include "host/lib/reg.h"
#include "tests/device/checker_property.h"
#include "tests/device/property_seed.h"

namespace stream_mutator {

using words = std::vector<uint32_t>;

enum class part : uint8_t {
    packet,     // a packet with a header word first
    reloc,      // a relocation marker packet: its last word names the entry
};

struct packet {
    words w;
    part kind = part::packet;
    const char* what = "";
};

// A valid stream as packets, with its relocation list and flags.
struct shape {
    std::string name;
    std::vector<packet> packets;
    std::vector<uint32_t> relocs;
    std::vector<uint32_t> flags;
};

// What differs per family: how a header's count is changed, and the values
// at the edges of this board's buffers.
struct family_rules {
    // The header with another count (the rng picks which).
    std::function<uint32_t(uint32_t header, std::mt19937& rng)> recount;
    // Payload values at edges worth trying (sizes, offsets, 32-bit wraps).
    std::vector<uint32_t> edges;
    // A register offset the checker must refuse, for register packets.
    std::function<uint32_t(std::mt19937& rng)> bad_register;
    // True for a packet whose second word is a register offset.
    std::function<bool(uint32_t header)> sets_registers;
    // The header with another command or sub-command (one the ring keeps for
    // itself, one nobody knows, or another form of the same packet), for
    // streams without register packets.
    std::function<uint32_t(uint32_t header, std::mt19937& rng)> retype;
    uint32_t relocation_stride = 4;   // words per relocation entry in a marker
};

// Values at the edges of 16 KiB buffers in bytes, dwords and 256-byte units
// and at the 32-bit wraps (a dword count that wraps when made bytes, an
// offset one step short of 2^32).
inline std::vector<uint32_t> buffer_edges()
{
    return {0,          1,          2,          3,          4,          0x3F,       0x40,       0x41,
            0xFF,       0x100,      0xFFF,      0x1000,     0x1001,     0x3FFC,     0x4000,     0x4004,
            0x3FFFFFFF, 0x40000000, 0x40000001, 0x40000002, 0x40000400, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
            0xFFFFFFFC, 0xFFFFFF00, 0x00FFFFFF, 0x01000000};
}

// The rules of the type 3 packet streams of the R600 group and later: counts
// at zero, one either side and the field's largest; values at the buffers'
// edges; register offsets inside, at the end of and past a register window.
inline family_rules pm4_rules()
{
    using r600::PACKET3_OPCODE, r600::PACKET3_SET_CONFIG_REG, r600::PACKET3_SET_CONTEXT_REG, r600::PACKET_COUNT;
    family_rules r;
    r.recount = [](uint32_t header, std::mt19937& rng) {
        const uint32_t count = PACKET_COUNT.get(header);
        const uint32_t choices[] = {0, count + 1, count ? count - 1 : 1, 0x3FFF};
        return (header & ~PACKET_COUNT.mask()) | PACKET_COUNT.make(choices[rng() % 4]);
    };
    r.edges = buffer_edges();
    r.sets_registers = [](uint32_t header) {
        const uint32_t op = PACKET3_OPCODE.get(header);
        return op == PACKET3_SET_CONTEXT_REG || op == PACKET3_SET_CONFIG_REG;
    };
    r.bad_register = [](std::mt19937& rng) {
        const uint32_t choices[] = {uint32_t(rng() % 0x400), 0x3FF, 0x400, uint32_t(0x40000000 | (rng() % 0x400)),
                                   0xFFFFFFFF};
        return choices[rng() % 5];
    };
    return r;
}

// One field of a header and the values to try in it.
struct header_values {
    field f;
    std::vector<uint32_t> values;
};

// The rules of DMA packet streams, which have no register packets and take
// their relocations from the list in order (moving one is a change to the
// list): a header's count at zero, one either side, the field's largest and
// the buffers' sizes in dwords and bytes; one of the header's fields set to
// one of its values (`retypes`: commands, sub-commands, the tiled bit).
inline family_rules dma_rules(field count, std::vector<header_values> retypes)
{
    family_rules r;
    r.recount = [count](uint32_t header, std::mt19937& rng) {
        const uint32_t c = count.get(header);
        const uint32_t choices[] = {0, c + 1, c ? c - 1 : 1, count.mask() >> count.shift, 0x1000, 0x1001, 0x4000, 0x4001};
        return count.set(header, choices[rng() % std::size(choices)]);
    };
    r.edges = buffer_edges();
    r.retype = [retypes = std::move(retypes)](uint32_t header, std::mt19937& rng) {
        const header_values& h = retypes[rng() % retypes.size()];
        return h.f.set(header, h.values[rng() % h.values.size()]);
    };
    return r;
}

inline words flatten(const std::vector<packet>& packets)
{
    words out;
    for (const packet& p : packets)
        out.insert(out.end(), p.w.begin(), p.w.end());
    return out;
}

inline checker_property::stream valid(const shape& s)
{
    return {s.name, flatten(s.packets), s.relocs, s.flags, true};
}

// One mutant of `s`.
inline checker_property::stream mutate(const shape& s, const family_rules& rules, std::mt19937& rng)
{
    std::vector<packet> packets = s.packets;
    std::vector<uint32_t> relocs = s.relocs;
    auto pick = [&rng](size_t n) { return static_cast<size_t>(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
    const size_t at = pick(packets.size());
    packet& p = packets[at];
    std::string how;
    switch (pick(8)) {
    case 0:
    case 1:
    case 2: {   // a payload word at an edge
        if (p.w.size() < 2)
            break;
        const size_t word = 1 + pick(p.w.size() - 1);
        uint32_t v = rules.edges[pick(rules.edges.size())];
        if (pick(4) == 0)
            v += p.w[word];
        p.w[word] = v;
        how = "word " + std::to_string(word) + " = " + std::to_string(v);
        break;
    }
    case 3: {   // the header's count
        p.w[0] = rules.recount(p.w[0], rng);
        how = "count";
        break;
    }
    case 4: {   // a relocation moved, past the list, or to another entry
        if (p.kind == part::reloc) {
            const uint32_t stride = rules.relocation_stride;
            const uint32_t choices[] = {p.w.back() + stride, uint32_t(relocs.size()) * stride,
                                        p.w.back() ? p.w.back() - stride : stride, 0xFFFFFFFFu, p.w.back() + 1};
            p.w.back() = choices[pick(std::size(choices))];
            how = "relocation " + std::to_string(p.w.back());
        } else if (!relocs.empty()) {
            const size_t r = pick(relocs.size());
            if (pick(2))
                relocs.erase(relocs.begin() + static_cast<ptrdiff_t>(r));
            else
                relocs[r] = relocs[pick(relocs.size())];
            how = "relocation list";
        }
        break;
    }
    case 5: {   // a register outside the safe set
        if (p.w.size() >= 2 && rules.sets_registers && rules.sets_registers(p.w[0])) {
            p.w[1] = rules.bad_register(rng);
            how = "register " + std::to_string(p.w[1]);
        } else if (rules.retype) {
            p.w[0] = rules.retype(p.w[0], rng);
            how = "header " + std::to_string(p.w[0]);
        } else {
            p.w[pick(p.w.size())] ^= 1u << pick(32);
            how = "bit flip";
        }
        break;
    }
    case 6: {   // cut short
        const words all = flatten(packets);
        checker_property::stream st{s.name + " cut short", words(all.begin(), all.end() - 1 - pick(std::min<size_t>(3, all.size() - 1))), relocs, s.flags, false};
        return st;
    }
    default: {   // any bit of any word
        const size_t word = pick(p.w.size());
        p.w[word] ^= 1u << pick(32);
        how = "bit flip in word " + std::to_string(word);
        break;
    }
    }
    return {s.name + ", packet " + std::to_string(at) + " (" + p.what + "): " + how, flatten(packets), relocs, s.flags,
            false};
}

inline std::vector<packet> joined(std::vector<packet> a, const std::vector<packet>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The context registers outlive the IB that set them, whoever sent it and
// whether a draw of it was checked; the ring puts what the checker takes for
// state an IB does not write back before each IB. A row: what a first stream
// leaves (with no draw after it; accepted), a second one that draws relying
// on the state without describing it (accepted and inside its buffers, as
// the engine holds what the checker took; or, where no state of the engine
// can stand for what the checker takes, `relying_result`, nothing touched),
// and what the second one adds to describe it (accepted, inside its
// buffers). `draw` ends the second stream.
struct left_state {
    const char* name;
    std::vector<packet> left, relying, describing;
    int relying_result = 0;
};

inline void expect_left_state_reset(checker_property::harness& h, const std::vector<left_state>& rows,
                                    const packet& draw, const std::vector<uint32_t>& relocs,
                                    const std::vector<uint32_t>& flags)
{
    for (const left_state& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = row.name;
        const checker_property::outcome left = h.run({name + ", left", flatten(row.left), relocs, flags, true});
        const checker_property::outcome relying = h.run(
            {name + ", relied on", flatten(joined(row.relying, {draw})), relocs, flags, row.relying_result == 0});
        const checker_property::outcome described =
            h.run({name + ", described", flatten(joined(joined(row.relying, row.describing), {draw})), relocs, flags,
                   true});
        EXPECT_TRUE(left.holds() && left.result == 0) << left.problems;
        EXPECT_TRUE(relying.holds()) << relying.problems;
        EXPECT_EQ(relying.result, row.relying_result);
        EXPECT_TRUE(described.holds() && described.result == 0) << described.problems;
    }
}

// Every valid stream, then `per_shape` mutants of each, from `seed` (moved
// by VELMOR_PROPERTY_SEED when it is set: property_seed.h).
inline std::vector<checker_property::stream> generate(const std::vector<shape>& shapes, const family_rules& rules,
                                                      uint32_t per_shape, uint32_t seed)
{
    std::mt19937 rng(static_cast<uint32_t>(property_seed(seed)));
    std::vector<checker_property::stream> out;
    for (const shape& s : shapes)
        out.push_back(valid(s));
    for (uint32_t i = 0; i < per_shape; ++i)
        for (const shape& s : shapes)
            out.push_back(mutate(s, rules, rng));
    return out;
}

}  // namespace stream_mutator
