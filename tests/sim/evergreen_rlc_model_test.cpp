// The clear-state buffer as the Evergreen model's RLC hands it to the CP's
// CLEAR_STATE: a well-formed buffer sets its registers; a stopped RLC or a
// header the RLC cannot walk is the engine's recorded fault and sets nothing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "asic/evergreen/rlc_regs.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"
#include "sim/host/machine.h"

namespace {

using namespace eg_rlc;

constexpr uint64_t BUFFER = 0x200000;   // in cypress's VRAM
constexpr uint32_t REG_A = 0x28000, REG_B = 0x28400;

class EvergreenRlcModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = std::make_unique<sim::machine>();
        gpu = &sim::boards::install(*m, *sim::boards::find_board("cypress"));
    }

    // Header: the data's high address, a triple per run, the end marker;
    // the values follow.
    std::vector<uint32_t> well_formed() const
    {
        const uint64_t data = BUFFER + 8 * 4;
        return {static_cast<uint32_t>(data >> 32),
                static_cast<uint32_t>(data), REG_A, CS_EXTENT_COUNT_FLAG | 2 * 4,
                static_cast<uint32_t>(data + 8), REG_B, CS_EXTENT_COUNT_FLAG | 1 * 4,
                CS_HEADER_END,
                0x11, 0x22, 0x33};
    }

    // Runs CLEAR_STATE over `buffer` with the RLC on or off; the faults it left.
    uint64_t clear_state(const std::vector<uint32_t>& buffer, bool rlc_on = true)
    {
        const auto lock = gpu->model_lock();
        sim::gpu::register_file& r = gpu->regs();
        for (uint32_t reg : {REG_A, REG_A + 4, REG_B})
            r.set(sim::gpu::space::mmio, reg, 0);
        r.set(RLC_CNTL, rlc_on ? RLC_CNTL_IGP : 0);
        r.set(RLC_CLEAR_STATE_RESTORE_BASE, static_cast<uint32_t>(BUFFER >> RLC_BASE_SHIFT));
        EXPECT_TRUE(gpu->write_memory(BUFFER, buffer.data(), buffer.size() * 4));
        gpu->clear_faults();
        sim::gpu::command_processor::hooks h;
        h.write_register = [&r](uint32_t reg, uint32_t v) { r.write(sim::gpu::space::mmio, reg, v); };
        h.read_register = [&r](uint32_t reg) { return r.read(sim::gpu::space::mmio, reg); };
        h.interrupt = [](sim::gpu::cp_interrupt) {};
        sim::gpu::command_processor cp("gfx", gpu->memory(), h);
        sim::gpu::rlc_clear_state(cp);
        return gpu->fault_count();
    }
    uint32_t reg(uint32_t offset) { return gpu->get(reg32{offset}); }

    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;
};

TEST_F(EvergreenRlcModel, ClearStateSetsTheBuffersRegisters)
{
    EXPECT_EQ(clear_state(well_formed()), 0u);
    EXPECT_EQ(reg(REG_A), 0x11u);
    EXPECT_EQ(reg(REG_A + 4), 0x22u);
    EXPECT_EQ(reg(REG_B), 0x33u);
}

TEST_F(EvergreenRlcModel, AnUnusableBufferIsAFaultAndSetsNothing)
{
    struct bad_case {
        const char* what;
        size_t word;         // the header word changed
        uint32_t value;
        bool rlc_on;
    };
    const bad_case cases[] = {
        {"the RLC stopped", 0, 0, false},
        {"a run without the count flag", 6, 1 * 4, true},
        {"a run of no registers", 6, CS_EXTENT_COUNT_FLAG, true},
        {"a misaligned register", 5, REG_B + 2, true},
        {"values outside memory", 4, 0xFFFFF000, true},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> buffer = well_formed();
        if (c.rlc_on)
            buffer[c.word] = c.value;
        EXPECT_GT(clear_state(buffer, c.rlc_on), 0u);
        EXPECT_EQ(reg(REG_A), 0u) << "the first run was not applied either";
        EXPECT_EQ(reg(REG_B), 0u);
    }

    // No end marker: the runs go on past any table.
    std::vector<uint32_t> endless = {0};
    for (int i = 0; i < 300; ++i)
        endless.insert(endless.end(), {static_cast<uint32_t>(BUFFER), REG_A, CS_EXTENT_COUNT_FLAG | 4});
    EXPECT_GT(clear_state(endless), 0u);
    EXPECT_EQ(reg(REG_A), 0u);
}

}  // namespace
