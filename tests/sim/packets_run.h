// Whether the GPU model ran every packet it met, and the walk over a
// checker's accepted opcodes: each opcode a checker lets through must
// appear in some stream of a test's table, so an opcode newly accepted
// without a model handler (and a test case) fails the walk.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "asic/r600/regs.h"
#include "sim/gpu/device.h"

namespace test_sim {

// The packets the model could not run (an opcode without a handler,
// operands it cannot decode), one line each with its engine and GPU
// address; empty when it ran them all. Memory faults are not counted here.
inline std::string packets_not_run(const sim::gpu::device& gpu)
{
    std::ostringstream out;
    for (const sim::gpu::model_gap& g : gpu.model_gaps())
        out << g.engine << ": " << (g.what ? g.what : "packet") << " 0x" << std::hex << g.opcode << " not run at 0x"
            << g.packet << std::dec
            << " (VM " << g.vmid << ")\n";
    return out.str();
}

using pm4_words = std::vector<uint32_t>;

// A type-3 packet: its header, then the payload.
inline pm4_words pm4(uint32_t opcode, pm4_words payload)
{
    payload.insert(payload.begin(), r600::packet3(opcode, static_cast<uint32_t>(payload.size())));
    return payload;
}

inline pm4_words cat(std::initializer_list<pm4_words> parts)
{
    pm4_words out;
    for (const pm4_words& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The type-3 opcodes of a stream, walked header by header.
inline std::set<uint32_t> pm4_opcodes(const pm4_words& ib)
{
    std::set<uint32_t> ops;
    for (size_t i = 0; i < ib.size();) {
        const uint32_t type = r600::PACKET_TYPE.get(ib[i]);
        if (type == r600::PACKET_TYPE3)
            ops.insert(r600::PACKET3_OPCODE.get(ib[i]));
        i += type == r600::PACKET_TYPE2 ? 1 : r600::PACKET_COUNT.get(ib[i]) + 2;
    }
    return ops;
}

// The opcodes `accepted` names that no stream of `streams` carries, as text.
inline std::string accepted_without_stream(const std::function<bool(uint32_t)>& accepted,
                                           const std::vector<pm4_words>& streams)
{
    std::set<uint32_t> carried;
    for (const pm4_words& s : streams)
        carried.merge(pm4_opcodes(s));
    std::ostringstream out;
    for (uint32_t op = 0; op < 256; ++op)
        if (accepted(op) && !carried.count(op))
            out << " 0x" << std::hex << op;
    return out.str();
}

}  // namespace test_sim
