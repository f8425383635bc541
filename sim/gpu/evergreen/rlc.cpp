// The CP's CLEAR_STATE of the Evergreen generation (families 39 to 51): the
// context registers go to the clear state the CP holds, every one it does
// not hold to its reset value (0). A discrete chip's CP holds what the ring
// wrote between the clear-state preamble markers (the CP start's default
// state); the integrated chips' RLC hands it the registers of its
// clear-state buffer instead: the high address of the data, a triple per
// register run (low address of its values, first register's byte offset,
// 0x08000000 with the run's byte count) and the end marker 1.
#include <array>
#include <memory>
#include <vector>

#include "asic/evergreen/regs.h"
#include "asic/evergreen/rlc_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "sim/gpu/command_processor.h"
#include "sim/gpu/evergreen/knobs.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

using namespace eg_rlc;

// More runs or registers than any clear-state table has: a header that
// claims more was never written by a driver.
constexpr uint32_t MAX_RUNS = 256;
constexpr uint32_t MAX_RUN_REGISTERS = 0x4000;
constexpr uint32_t COUNT_FLAG_MASK = 0xFF000000;

constexpr uint32_t CONTEXT_FIRST = r600::CONTEXT_REG_FIRST;
constexpr uint32_t CONTEXT_REGISTERS = (r600::CONTEXT_REG_LAST + 1 - CONTEXT_FIRST) / 4;

struct run {
    uint64_t values;
    uint32_t first_reg;
    uint32_t count;
};

// The clear state a discrete chip's CP holds: each context register's
// value, taken from the SET_CONTEXT_REG packets of the ring's clear-state
// preamble (a register the preamble leaves out keeps its reset value). One
// for the chip, whichever of its rings runs the packet.
struct clear_state_values {
    bool recording = false;
    std::array<uint32_t, CONTEXT_REGISTERS> values{};
};
struct cp_clear_state {
    std::shared_ptr<clear_state_values> held = std::make_shared<clear_state_values>();
};

clear_state_values& clear_state_of(command_processor& cp)
{
    if (!cp.context<cp_clear_state>())
        cp.set_context(std::make_shared<cp_clear_state>());
    return *cp.context<cp_clear_state>()->held;
}

void reset_context(command_processor& cp)
{
    for (uint32_t i = 0; i < CONTEXT_REGISTERS; ++i)
        cp.write_register(CONTEXT_FIRST + 4 * i, 0);
}

void preamble_cntl(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.empty())
        return cp.bad_packet();
    clear_state_values& s = clear_state_of(cp);
    if (p[0] == evergreen::PREAMBLE_BEGIN_CLEAR_STATE) {
        s.values.fill(0);
        s.recording = true;
    } else if (p[0] == evergreen::PREAMBLE_END_CLEAR_STATE) {
        s.recording = false;
    }
}

void set_context_reg(command_processor& cp, std::span<const uint32_t> p)
{
    set_register_run(cp, r600::SET_CONTEXT_REG_BASE, p);
    clear_state_values& s = clear_state_of(cp);
    if (!s.recording || p.empty())
        return;
    for (size_t i = 1; i < p.size(); ++i) {
        const uint64_t index = uint64_t(p[0]) + (i - 1);
        if (index < CONTEXT_REGISTERS)
            s.values[index] = p[i];
    }
}

}  // namespace

// The RLC fetches its clear-state buffer in the kernel's address space,
// also for a CLEAR_STATE of an IB that runs in a client's VM.
void rlc_clear_state(command_processor& cp)
{
    if (!r600::RLC_ENABLE.get(cp.read_register(r600::RLC_CNTL.offset)))
        return cp.bad_packet();
    const uint64_t base = uint64_t(cp.read_register(RLC_CLEAR_STATE_RESTORE_BASE.offset)) << RLC_BASE_SHIFT;
    uint32_t high = 0;
    if (!cp.read_kernel(base, &high, 4))
        return cp.bad_packet();

    // The whole header first: nothing is set from a buffer that turns out bad.
    std::vector<run> runs;
    for (uint64_t at = base + 4;; at += 12) {
        uint32_t word[3];
        if (!cp.read_kernel(at, word, 4))
            return cp.bad_packet();
        if (word[0] == CS_HEADER_END)
            break;
        if (runs.size() == MAX_RUNS || !cp.read_kernel(at, word, sizeof word))
            return cp.bad_packet();
        const uint32_t bytes = word[2] & ~COUNT_FLAG_MASK;
        if ((word[2] & COUNT_FLAG_MASK) != CS_EXTENT_COUNT_FLAG || !bytes || bytes % 4 || bytes / 4 > MAX_RUN_REGISTERS
            || word[0] % 4 || word[1] % 4)
            return cp.bad_packet();
        runs.push_back({uint64_t(high) << 32 | word[0], word[1], bytes / 4});
    }
    std::vector<std::vector<uint32_t>> values(runs.size());
    for (size_t k = 0; k < runs.size(); ++k) {
        values[k].resize(runs[k].count);
        if (!cp.read_kernel(runs[k].values, values[k].data(), values[k].size() * 4))
            return cp.bad_packet();
    }
    reset_context(cp);
    for (size_t k = 0; k < runs.size(); ++k)
        for (uint32_t i = 0; i < runs[k].count; ++i)
            cp.write_register(runs[k].first_reg + 4 * i, values[k][i]);
}

namespace {

void clear_state(command_processor& cp, std::span<const uint32_t> payload)
{
    if (payload.empty())
        return cp.bad_packet();
    if ((cp.read_register(r600::RLC_CNTL.offset) & RLC_CNTL_IGP) == RLC_CNTL_IGP)
        return rlc_clear_state(cp);
    const clear_state_values& s = clear_state_of(cp);
    for (uint32_t i = 0; i < CONTEXT_REGISTERS; ++i)
        cp.write_register(CONTEXT_FIRST + 4 * i, s.values[i]);
}

}  // namespace

void add_evergreen_clear_state(command_processor& cp)
{
    cp.set_packet(evergreen::PACKET3_PREAMBLE_CNTL, preamble_cntl);
    cp.set_packet(r600::PACKET3_SET_CONTEXT_REG, set_context_reg);
    cp.set_packet(evergreen::PACKET3_CLEAR_STATE, clear_state);
}

void share_evergreen_clear_state(command_processor& ring0, command_processor& ring)
{
    clear_state_of(ring0);
    clear_state_of(ring);
    ring.context<cp_clear_state>()->held = ring0.context<cp_clear_state>()->held;
}

}  // namespace sim::gpu
