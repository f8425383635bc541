// A walk over every packet a checker accepts, on a board of the family: each
// step is a stream the checker accepts holding one kind of packet, which
// must then run whole on the model (no packet left unrun, no fault, guards
// kept) and leave its state or effect in the model. Every opcode no step of
// the family walks is then sent alone and must be refused, and one no step
// names at all refused as unknown: an opcode the checker starts to accept
// fails here until a step walks it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/device/checker_property.h"

namespace packet_walk {

template <class State>
struct step {
    uint32_t opcode;   // the type 3 opcode, or the DMA command
    const char* name;
    checker_property::stream stream;
    // True when the model shows what the packet does (`before`: the state
    // before the stream).
    std::function<bool(checker_property::harness& h, const State& before)> seen;
    uint32_t first_family = 0, last_family = ~0u;
};

struct probe {
    uint32_t opcodes;                                  // how many there are
    std::function<std::vector<uint32_t>(uint32_t)> ib;   // a stream of one packet of the opcode
    std::vector<uint32_t> relocs;                      // the buffers its relocation list names
    // What the checker logs for an opcode it does not know.
    std::function<std::string(uint32_t)> unknown;
};

// Dword `dword` of buffer `buffer` as the stream left it, as the harness
// filled it, and a register of the model.
inline uint32_t word(checker_property::harness& h, uint32_t buffer, uint32_t dword)
{
    return reinterpret_cast<const uint32_t*>(h.contents(buffer))[dword];
}

inline uint32_t filled(uint32_t buffer, uint32_t dword)
{
    return checker_property::harness::FILL + buffer * 0x10000 + dword;
}

inline uint32_t value_of(checker_property::harness& h, uint32_t offset)
{
    return h.gpu().get(reg32{offset});
}

// A packet with nothing the model keeps to show (a NOP, a wait that
// passes, a flush of caches the model does not have): that it ran whole is
// all there is.
template <class State>
bool runs(checker_property::harness&, const State&)
{
    return true;
}

// The checker's line for an unknown opcode, from a format of one number.
inline std::function<std::string(uint32_t)> unknown_line(const char* format)
{
    return [format](uint32_t opcode) {
        char line[128];
        std::snprintf(line, sizeof line, format, opcode);
        return std::string(line);
    };
}

template <class State>
void walk(checker_property::harness& h, uint32_t family, const std::vector<step<State>>& steps,
          State (*snapshot)(checker_property::harness&), const probe& p)
{
    std::set<uint32_t> named, walked;
    for (const step<State>& s : steps) {
        named.insert(s.opcode);
        if (family < s.first_family || family > s.last_family)
            continue;
        walked.insert(s.opcode);
        const State before = snapshot(h);
        checker_property::stream st = s.stream;
        st.valid = true;
        st.name = s.name;
        const checker_property::outcome o = h.run(st);
        EXPECT_EQ(o.result, 0) << s.name;
        EXPECT_TRUE(o.holds()) << s.name << ": " << o.problems;
        if (o.result == 0)
            EXPECT_TRUE(s.seen(h, before)) << s.name << ": its effect is not in the model";
    }
    for (uint32_t op = 0; op < p.opcodes; ++op) {
        if (walked.count(op))
            continue;
        const size_t log_from = h.log().size();
        const checker_property::outcome o = h.run({"opcode " + std::to_string(op), p.ib(op), p.relocs, {}, false});
        EXPECT_LT(o.result, 0) << "opcode 0x" << std::hex << op << " is accepted but walked by no step";
        EXPECT_TRUE(o.holds()) << o.problems;
        if (!named.count(op))
            EXPECT_NE(h.log().find(p.unknown(op), log_from), std::string::npos)
                << "opcode 0x" << std::hex << op << " is known to the checker but walked by no step";
    }
}

}  // namespace packet_walk
