// The GPU's PCI Express link as its port registers see it: the partner's
// gen2 offer, the current data rate, and a speed change the driver starts;
// and the PHY's power controls in the PCIE register space.
#pragma once

namespace sim::gpu {

class device;

// Installs the link on the PCIe port space and the PHY controls on the PCIE
// space. From the RV6xx chips to the RV7xx ones the change runs only up to
// the target speed of the GPU's link control 2 register (MMIO 0x4088,
// strapped at gen1 and written only while 0x544C enables the configuration
// mirror); later chips take gen2 from the port's own enable.
void install_pcie_link(device& d);

// What the link does in L1 by the PHY controls of the PCIE register space
// (register 0x40): whether its PLL (with the PLL's buffer) powers down, and
// whether the receiver's front end shuts off. Takes the model's lock.
struct pcie_l1_power {
    bool pll_off;
    bool rx_frontend_off;
};
pcie_l1_power pcie_l1_power_state(device& d);

// Knob: whether the link partner offers gen2 (it does at power-on). Takes the
// model's lock.
void set_pcie_partner_gen2(device& d, bool supported);

}  // namespace sim::gpu
