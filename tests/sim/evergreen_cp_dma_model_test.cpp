// CP DMA of the Evergreen generation's graphics CP, on a command processor
// over the cypress model's memory and registers: register operands decoded
// 64 bits wide, and one past the register space a fault, never an alias.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>

#include "asic/r600/cs_regs.h"
#include "asic/r600/dma_regs.h"
#include "asic/r600/regs.h"
#include "sim/boards/board.h"
#include "sim/gpu/command_processor.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"
#include "sim/host/machine.h"

namespace {

using sim::gpu::fault_reason;

// The tests use these addresses both as GPU addresses and as plain offsets into vram(), so they
// hold only while the model places VRAM at GPU address 0.
constexpr uint64_t RING = 0x10000;
constexpr uint64_t BUF = 0x20000;
// Two plain registers side by side.
constexpr uint32_t REG_A = r600::DMA_SEM_INCOMPLETE_TIMER_CNTL.offset;
// The first test needs this register to be the dword right after REG_A: a two-dword read from
// REG_A must pick up its value, and a destination that wrongly advanced would overwrite it.
constexpr uint32_t REG_B = r600::DMA_SEM_WAIT_FAIL_TIMER_CNTL.offset;
constexpr uint32_t SAS = r600::CP_DMA_SRC_SPACE.mask();
constexpr uint32_t DAS = r600::CP_DMA_DST_SPACE.mask();
constexpr uint32_t DAIC = r600::CP_DMA_DST_NO_INCREMENT.mask();

// Drives a command processor built by the fixture itself, which reaches the cypress device's
// memory directly and its registers through hooks. Tests queue packets with cp_dma() and then look
// at VRAM, registers and the fault record.
class EvergreenCpDmaModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = std::make_unique<sim::machine>();
        gpu = &sim::boards::install(*m, *sim::boards::find_board("cypress"));
        // Held to the end of SetUp, so the hooks, the packet handler and the ring are all in place
        // before the model lock is released.
        auto lock = gpu->model_lock();
        sim::gpu::register_file& r = gpu->regs();
        sim::gpu::command_processor::hooks h;
        // The hooks keep a reference to the device's register file, so the command processor must
        // not outlive the machine that owns the device.
        h.write_register = [&r](uint32_t reg, uint32_t v) { r.write(sim::gpu::space::mmio, reg, v); };
        h.read_register = [&r](uint32_t reg) { return r.read(sim::gpu::space::mmio, reg); };
        // Interrupts are dropped, as these tests judge only memory, registers and recorded faults.
        h.interrupt = [](sim::gpu::cp_interrupt) {};
        cp = std::make_unique<sim::gpu::command_processor>("gfx", gpu->memory(), std::move(h));
        sim::gpu::add_evergreen_cp_dma(*gpu, *cp);
        cp->set_ring(RING, 4096);
        // Leaving the halt comes last, once the CP DMA handler and the ring are set.
        cp->set_halted(false);
    }
    void TearDown() override
    {
        // The command processor goes first because its hooks and memory refer to the device inside
        // the machine.
        cp.reset();
        m.reset();
    }

    // Queues one packet of six dwords: the header, then source, destination and command, with the
    // dword after each address left 0. An operand can therefore pass 4 GiB only by being a dword
    // index that is scaled by 4.
    void cp_dma(uint32_t src, uint32_t dst, uint32_t command)
    {
        auto lock = gpu->model_lock();
        const uint32_t words[] = {r600::packet3(r600::PACKET3_CP_DMA, 5), src, 0, dst, 0, command};
        for (uint32_t w : words) {
            // wptr counts dwords, hence the factor of 4 for the byte offset.
            std::memcpy(gpu->vram() + RING + 4 * wptr, &w, 4);
            ++wptr;
        }
        // The pointer moves only after the whole packet is in the ring. Callers check results
        // straight after this returns.
        cp->set_wptr(wptr);
    }
    uint32_t mem(uint64_t at)
    {
        uint32_t v;
        std::memcpy(&v, gpu->vram() + at, 4);
        return v;
    }

    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;
    std::unique_ptr<sim::gpu::command_processor> cp;
    // Next free dword in the ring. It is never wrapped, which suffices for the few six-dword
    // packets a test sends.
    uint32_t wptr = 0;
};

TEST_F(EvergreenCpDmaModel, RegisterOperandsAsTheCheckerReadsThem)
{
    gpu->set(reg32{REG_A}, 0x11111111);
    gpu->set(reg32{REG_B}, 0x22222222);

    // From registers: the source is a dword index.
    cp_dma(REG_A / 4, static_cast<uint32_t>(BUF), SAS | 8);
    // The count of 8 is in bytes, so exactly two dwords arrive and the third stays as it was.
    EXPECT_EQ(mem(BUF), 0x11111111u);
    EXPECT_EQ(mem(BUF + 4), 0x22222222u);
    EXPECT_EQ(mem(BUF + 8), 0u) << "whole dwords of the count";

    // To one register, given as a byte offset: it keeps the last dword.
    const uint32_t values[] = {0xA, 0xB, 0xC};
    std::memcpy(gpu->vram() + BUF + 0x100, values, sizeof values);
    // Twelve bytes are three dwords, all landing on REG_A because the destination does not
    // increment. Without DAIC, 0xB would go to REG_B.
    cp_dma(static_cast<uint32_t>(BUF + 0x100), REG_A, DAS | DAIC | 12);
    EXPECT_EQ(gpu->get(reg32{REG_A}), 0xCu);
    EXPECT_EQ(gpu->get(reg32{REG_B}), 0x22222222u);
    EXPECT_TRUE(gpu->faults().empty());
}

TEST_F(EvergreenCpDmaModel, RegisterPastTheRegisterSpaceIsAFaultNotAnAlias)
{
    // A nonzero value, so that a source wrongly wrapped onto REG_A would show up in BUF.
    gpu->set(reg32{REG_A}, 0x11111111);
    struct {
        const char* name;
        uint32_t src, dst, command;
    } const cases[] = {
        // 0x4000_0000 + REG_A / 4 dwords is REG_A in 32 bits.
        {"source beyond 4 GiB", 0x40000000 + REG_A / 4, static_cast<uint32_t>(BUF), SAS | 4},
        {"source at the space's end", gpu->register_bytes() / 4, static_cast<uint32_t>(BUF), SAS | 4},
        {"destination at the space's end", static_cast<uint32_t>(BUF + 0x200), gpu->register_bytes(), DAS | 4},
    };
    std::memset(gpu->vram() + BUF, 0, 0x300);
    std::memcpy(gpu->vram() + BUF + 0x200, "\x33\x33\x33\x33", 4);
    for (const auto& c : cases) {
        gpu->clear_faults();
        cp_dma(c.src, c.dst, c.command);
        // A refused operand is counted as a model gap and adds nothing to the fault list.
        // Expecting exactly 1 each time relies on clear_faults() also resetting that count.
        EXPECT_TRUE(gpu->faults().empty()) << c.name;
        EXPECT_EQ(gpu->model_gap_count(), 1u) << c.name;
        EXPECT_EQ(mem(BUF), 0u) << c.name << ": nothing moved";
    }
    EXPECT_EQ(gpu->get(reg32{REG_A}), 0x11111111u);
}

}  // namespace
