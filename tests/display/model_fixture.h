// A board's GPU model on a machine, and a device record that reaches its
// registers (and, on the legacy families, its PLL space) the way the driver
// does, with no family start-up run: enough for display code that only
// programs registers and reads them back from the model.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "host/memory.h"
#include "host/pci.h"
#include "host/pci_regs.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/host/machine.h"

namespace model_test {

class model_fixture : public ::testing::Test {
protected:
    // The device reports `family` and `flags` whatever the board's family.
    void boot(const char* board_name, uint32_t family, uint32_t flags = 0)
    {
        boot(*sim::boards::find_board(board_name), family, flags);
    }
    void boot(const sim::boards::board& b, uint32_t family, uint32_t flags = 0)
    {
        TearDown();
        m = std::make_unique<sim::machine>();
        gpu = &sim::boards::install(*m, b);
        sim::pci_function& fn = *m->find_pci(sim::boards::GPU_BUS, sim::boards::GPU_DEVFN);
        const int bar = b.bars == sim::boards::bar_layout::sea_islands ? 5 : 2;
        const uint32_t phys = fn.get(PCI_BASE_ADDRESS[bar].offset, 4) & ~0xFu;

        rdev = std::make_unique<vazodu_device>();
        ddev.dev_private = rdev.get();
        rdev->ddev = &ddev;
        rdev->pdev = &pdev;
        rdev->family = family;
        rdev->flags = family | flags;
        rdev->usec_timeout = VAZODU_USEC_TIMEOUT;
        rdev->rmmio_base = phys;
        rdev->rmmio_size = b.register_bytes;
        rdev->rmmio = map_io_uncached(phys, b.register_bytes);
        ASSERT_NE(rdev->rmmio, nullptr);
        rdev->pll_rreg = r100_pll_rreg;
        rdev->pll_wreg = r100_pll_wreg;
    }

    void TearDown() override
    {
        if (rdev && rdev->rmmio)
            unmap_io(rdev->rmmio);
        rdev.reset();
        m.reset();
        gpu = nullptr;
    }

    uint32_t pll(uint32_t reg) const { return gpu->get(sim::gpu::space::pll, reg); }
    void set_pll(uint32_t reg, uint32_t value) { gpu->regs().set(sim::gpu::space::pll, reg, value); }

    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;   // the machine owns it
    std::unique_ptr<vazodu_device> rdev;
    drm_device ddev{};
    pci_device pdev{};
};

}  // namespace model_test
