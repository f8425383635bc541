// The clear-state buffer of the integrated Evergreen chips' RLC, as the CP's
// CLEAR_STATE takes it: the high address of the data, a triple per register
// run (low address of its values, first register's byte offset, 0x08000000
// with the run's byte count) and the end marker 1.
#include <vector>

#include "asic/evergreen/rlc_regs.h"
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

struct run {
    uint64_t values;
    uint32_t first_reg;
    uint32_t count;
};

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
    for (size_t k = 0; k < runs.size(); ++k)
        for (uint32_t i = 0; i < runs[k].count; ++i)
            cp.write_register(runs[k].first_reg + 4 * i, values[k][i]);
}

void evergreen_clear_state(command_processor& cp, std::span<const uint32_t> payload)
{
    if (payload.empty())
        return cp.bad_packet();
    if ((cp.read_register(r600::RLC_CNTL.offset) & RLC_CNTL_IGP) == RLC_CNTL_IGP)
        rlc_clear_state(cp);
}

}  // namespace sim::gpu
