// A bare GPU model with its display buses on a machine of its own, for the
// tests of the buses (the model's own and the driver's): no board, no BIOS,
// the registers at BAR2.
#pragma once

#include <cstdint>
#include <memory>

#include "host/pci_regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/display_buses.h"
#include "sim/host/machine.h"

namespace sim_test {

inline constexpr uint32_t BUS_GPU_APERTURE = 64 << 10;

struct bus_gpu {
    sim::gpu::device* gpu = nullptr;
    sim::gpu::display_buses* buses = nullptr;
    uint32_t registers = 0;   // the physical address of the register BAR
};

// Installs the model of `family` on `m` (slot 1:0, line 11).
inline bus_gpu install_bus_gpu(sim::machine& m, uint32_t family, uint16_t device_id = 0x9400)
{
    sim::gpu::config c;
    c.family = family;
    c.device_id = device_id;
    c.vram_bytes = 16 << 20;
    c.register_bytes = BUS_GPU_APERTURE;
    c.bars = {0, true, 2, false, -1, 0, -1, 256};
    bus_gpu g;
    g.gpu = &m.install(std::make_unique<sim::gpu::device>(c), {1, 0, 11});
    g.buses = &sim::gpu::install_display_buses(*g.gpu);
    g.registers = m.find_pci(1, 0)->get(PCI_BASE_ADDRESS[2].offset, 4) & ~0xFu;
    return g;
}

}  // namespace sim_test
