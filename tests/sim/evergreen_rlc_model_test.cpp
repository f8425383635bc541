// The Evergreen model's RLC and thermal sources: the clear-state buffer as
// the RLC hands it to the CP's CLEAR_STATE (a well-formed buffer sets its
// registers; a stopped RLC or a header the RLC cannot walk is the engine's
// recorded fault and sets nothing), and each chip's sensor with the
// threshold crossings it reports through the interrupt ring.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "asic/evergreen/irq_regs.h"
#include "asic/evergreen/rlc_regs.h"
#include "asic/r600/regs.h"
#include "host/pci_regs.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"
#include "sim/host/machine.h"
#include "tests/sim/r600_rlc.h"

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

    // Runs CLEAR_STATE over `buffer` with the RLC on or off; what the model
    // recorded of it.
    uint64_t clear_state(const std::vector<uint32_t>& buffer, bool rlc_on = true)
    {
        const auto lock = gpu->model_lock();
        sim::gpu::register_file& r = gpu->regs();
        for (uint32_t reg : {REG_A, REG_A + 4, REG_B})
            r.set(sim::gpu::space::mmio, reg, 0);
        r.set(r600::RLC_CNTL, rlc_on ? RLC_CNTL_IGP : 0);
        r.set(RLC_CLEAR_STATE_RESTORE_BASE, static_cast<uint32_t>(BUFFER >> RLC_BASE_SHIFT));
        EXPECT_TRUE(gpu->write_memory(BUFFER, buffer.data(), buffer.size() * 4));
        gpu->clear_faults();
        sim::gpu::command_processor::hooks h;
        h.write_register = [&r](uint32_t reg, uint32_t v) { r.write(sim::gpu::space::mmio, reg, v); };
        h.read_register = [&r](uint32_t reg) { return r.read(sim::gpu::space::mmio, reg); };
        h.interrupt = [](sim::gpu::cp_interrupt) {};
        sim::gpu::command_processor cp("gfx", gpu->memory(), h);
        sim::gpu::rlc_clear_state(cp);
        // A buffer the engine cannot use leaves the packet unrun; values
        // outside memory are a fault as well.
        return gpu->fault_count() + gpu->model_gap_count();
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

TEST_F(EvergreenRlcModel, AnUnusableBufferIsRecordedAndSetsNothing)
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

// The sensor each chip has, as the driver decodes it, and the sources of
// the two crossings while their masks are set; none while they are clear.
TEST(EvergreenThermalModel, SensorsAndCrossings)
{
    struct sensor_case {
        const char* what;
        uint32_t family;
        const char* rlc;
        reg32 sensor;
        field bits;
        uint32_t at_95;          // the sensor's field at 95 degrees
        uint32_t bias;           // the interrupt thresholds' offset from degrees
    };
    const sensor_case cases[] = {
        {"CYPRESS, half degrees", 42, "vazodu/CYPRESS_rlc.bin", {0x740}, {16, 11}, 190, 0},
        {"JUNIPER, its own sensor", 41, "vazodu/JUNIPER_rlc.bin", {0x760}, {1, 9}, 95, 0},
        {"SUMO, biased by 49", 45, "vazodu/SUMO_rlc.bin", {0x678}, {0, 8}, 95 + 49, 49},
    };
    for (const sensor_case& c : cases) {
        SCOPED_TRACE(c.what);
        // 1 MiB into VRAM, which the integrated chips find at 896 MiB.
        const uint64_t IH = (c.family == 45 ? 896ull << 20 : 0) + 0x100000;
        sim::machine m;
        sim::boards::board board = *sim::boards::find_board("cypress");
        board.family = c.family;
        sim::gpu::device& gpu = sim::boards::install(m, board);
        sim::pci_function* fn = m.find_pci(sim::boards::GPU_BUS, sim::boards::GPU_DEVFN);
        fn->set(PCI_COMMAND.offset, 0x6, 2);
        auto wr = [&](reg32 r, uint32_t v) {
            const auto lock = gpu.model_lock();
            gpu.regs().write(r, v);
        };
        test_sim::start_r600_rlc(wr, c.rlc);
        wr(r600::IH_RB_BASE, static_cast<uint32_t>(IH >> 8));
        wr(r600::IH_RB_CNTL, r600::IH_IB_SIZE.make(10) | r600::IH_RB_ENABLE.mask());
        const uint32_t thresholds = r600::DIG_THERM_INTH.make(90 + c.bias) | r600::DIG_THERM_INTL.make(20 + c.bias);
        wr(eg_ih::CG_THERMAL_INT, thresholds);

        sim::gpu::set_evergreen_temperature(gpu, 95);
        EXPECT_EQ(c.bits.get(gpu.get(c.sensor)), c.at_95);
        EXPECT_EQ(gpu.interrupts_written(), 0u) << "masked";
        sim::gpu::set_evergreen_temperature(gpu, 40);

        wr(eg_ih::CG_THERMAL_INT, thresholds | r600::THERM_INT_MASK_HIGH.mask() | r600::THERM_INT_MASK_LOW.mask());
        sim::gpu::set_evergreen_temperature(gpu, 95);
        sim::gpu::set_evergreen_temperature(gpu, 96);   // no new crossing
        sim::gpu::set_evergreen_temperature(gpu, 10);
        ASSERT_EQ(gpu.interrupts_written(), 2u);
        uint32_t entries[8] = {};
        ASSERT_TRUE(gpu.read_memory(IH, entries, sizeof entries));
        EXPECT_EQ(r600::IH_ENTRY_SOURCE_ID.get(entries[0]), r600::IH_SRC_THERMAL_LOW_TO_HIGH);
        EXPECT_EQ(r600::IH_ENTRY_SOURCE_ID.get(entries[4]), r600::IH_SRC_THERMAL_HIGH_TO_LOW);
    }
}

}  // namespace
