// The rs690 board's memory controller on its own, driven through the
// 0x78/0x7C pair as the driver's accessors drive it (index parked at 0x1FF
// after a read, 0x7F after a write), judged by where the model's VRAM is.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "asic/r100/rs690_regs.h"
#include "device/mmio_regs.h"
#include "host/pci_regs.h"
#include "platform/core.h"
#include "platform/cpu.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/host/machine.h"

namespace {

using namespace vazodu_regs;

constexpr uint32_t POSTED_LOCATION = 0x3BFF3800;   // 64 MiB from 896 MiB

class Rs690Model : public ::testing::Test {
protected:
    void SetUp() override
    {
        const sim::boards::board& b = *sim::boards::find_board("rs690");
        m = std::make_unique<sim::machine>();
        gpu = &sim::boards::install(*m, b);
        fn = m->find_pci(sim::boards::GPU_BUS, sim::boards::GPU_DEVFN);
        const uint32_t phys = fn->get(PCI_BASE_ADDRESS[2].offset, 4) & ~0xFu;
        regs = static_cast<volatile uint8_t*>(MapIoMem(phys, b.register_bytes, 0));
        ASSERT_NE(regs, nullptr);
    }
    void TearDown() override { m.reset(); }

    void wr(reg32 r, uint32_t v) { writel(v, regs + r.offset); }
    uint32_t mc_read(uint32_t reg)
    {
        wr(RS690_MC_INDEX, reg & RS690_MC_ADDR.mask());
        const uint32_t v = readl(regs + RS690_MC_DATA.offset);
        wr(RS690_MC_INDEX, RS690_MC_INDEX_AFTER_READ);
        return v;
    }
    void mc_write(uint32_t reg, uint32_t v)
    {
        wr(RS690_MC_INDEX, (reg & RS690_MC_ADDR.mask()) | RS690_MC_IND_WR_EN);
        wr(RS690_MC_DATA, v);
        wr(RS690_MC_INDEX, RS690_MC_INDEX_AFTER_WRITE);
    }

    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;
    sim::pci_function* fn = nullptr;
    volatile uint8_t* regs = nullptr;
};

TEST_F(Rs690Model, VramFollowsTheFramebufferLocation)
{
    EXPECT_EQ(mc_read(rs690::MC_FB_LOCATION), POSTED_LOCATION) << "the firmware's carve-out";
    EXPECT_TRUE(rs690::MC_STATUS_IDLE.get(mc_read(rs690::MC_STATUS)));
    const uint32_t value = 0xA5A5A5A5;
    ASSERT_TRUE(gpu->write_memory(0x38001000, &value, 4));
    EXPECT_EQ(std::memcmp(gpu->vram() + 0x1000, &value, 4), 0);

    // A data write with the index parked (no write enable) changes nothing.
    wr(RS690_MC_INDEX, rs690::MC_FB_LOCATION);
    wr(RS690_MC_DATA, 0);
    EXPECT_EQ(mc_read(rs690::MC_FB_LOCATION), POSTED_LOCATION);

    mc_write(rs690::MC_FB_LOCATION, 0x43FF4000);
    uint32_t back = 0;
    EXPECT_TRUE(gpu->read_memory(0x40001000, &back, 4));
    EXPECT_EQ(back, value);
    EXPECT_FALSE(gpu->read_memory(0x38001000, &back, 4)) << "the old place is nothing now";
    EXPECT_EQ(gpu->fault_count(), 1u);
}

// The K8 registers say where system memory holds the carve-out: where the
// CPU reaches it, BAR 0. They are the system's to set, not the GPU's.
TEST_F(Rs690Model, TopOfMemoryRegistersReportTheCarveOut)
{
    const uint32_t bar0 = fn->get(PCI_BASE_ADDRESS[0].offset, 4) & ~0xFu;
    ASSERT_NE(bar0, 0u);
    const auto k8 = [this] {
        return uint64_t(rs690::MC_K8_FB_LOCATION_HI.get(mc_read(rs690::MC_MISC_UMA_CNTL))) << 32
               | mc_read(rs690::MC_K8_FB_LOCATION);
    };
    EXPECT_EQ(k8(), bar0);
    mc_write(rs690::MC_K8_FB_LOCATION, 0x1000);
    EXPECT_EQ(k8(), bar0);
}

}  // namespace
