// The GPU's PCI Express link as its port registers see it: the partner's
// gen2 offer, the current data rate, and a speed change the driver starts.
#pragma once

namespace sim::gpu {

class device;

// Installs the link on the PCIe port space. From the RV6xx chips to the
// RV7xx ones the change runs only up to the target speed of the GPU's link
// control 2 register (MMIO 0x4088, strapped at gen1 and written only while
// 0x544C enables the configuration mirror); later chips take gen2 from the
// port's own enable.
void install_pcie_link(device& d);

// Knob: whether the link partner offers gen2 (it does at power-on). Takes the
// model's lock.
void set_pcie_partner_gen2(device& d, bool supported);

}  // namespace sim::gpu
