// The PCI Express gen2 switch of the RV6xx chips: when both ends of the link
// can run at 5.0 GT/s, the port retrains at the target speed the GPU's link
// control 2 register allows.
#include "asic/r600/r600.h"
#include "device/vazodu.h"
#include "host/pci.h"

// Takes the PCI Express link to gen2 through one sequence of port register writes. It first asks a
// veto function about the global option, the bus and the board, and stops when the link already
// runs at the higher rate. It then settles the link width, checks the partner's gen2 flags, writes
// the target speed and sets the enable bit last. No result is reported: a refusal just ends the
// sequence. Of the option's values only 0 vetoes, so the default of -1 lets the change go ahead.
int vazodu_pcie_gen2 = -1;
int vazodu_aspm = -1;

namespace {

// Port registers and the configuration-space mirror.
constexpr uint32_t PCIE_LC_CNTL2 = 0xA1;
constexpr field LC_HW_VOLTAGE_IF_CONTROL{6, 1};
constexpr uint32_t PCIE_LC_LINK_WIDTH_CNTL = 0xA2;
constexpr field LC_LINK_WIDTH{0, 3};
constexpr field LC_LINK_WIDTH_RD{4, 3};
constexpr field LC_RECONFIG_ARC_MISSING_ESCAPE{7, 1};
constexpr field LC_RECONFIG_NOW{8, 1};
constexpr field LC_RENEGOTIATION_SUPPORT{9, 1};
constexpr field LC_RENEGOTIATE_EN{10, 1};
constexpr field LC_UPCONFIGURE_DIS{13, 1};
constexpr uint32_t PCIE_LC_SPEED_CNTL = 0xA4;
constexpr field LC_GEN2_EN{0, 1};
constexpr field LC_INITIATE_LINK_SPEED_CHANGE{1, 1};
constexpr field LC_SPEED_CHANGE_ATTEMPTS_ALLOWED{3, 3};
constexpr uint32_t LC_SPEED_CNTL_CLEARED = (1u << 6) | (1u << 8) | (1u << 9) | (0xFu << 14);
constexpr field LC_CURRENT_DATA_RATE{11, 1};
constexpr field LC_OTHER_SIDE_EVER_SENT_GEN2{23, 1};
constexpr field LC_OTHER_SIDE_SUPPORTS_GEN2{24, 1};
constexpr reg32 BIF_CNTL{0x541C};
constexpr uint32_t BIF_CFG_WRITES = 8;
constexpr reg32 CFG_MIRROR_CNTL{0x544C};
constexpr uint32_t CFG_MIRROR_WRITABLE = 8;
constexpr uint32_t LINK_CNTL2 = 0x4088;
constexpr field TARGET_LINK_SPEED{0, 4};
constexpr field SELECTABLE_DEEMPHASIS{6, 1};
constexpr uint32_t GEN2 = 2;

// Boards whose link must keep its strapped speed.
constexpr uint16_t FIXED_LINK_DEVICES[] = {0x9441, 0x9443, 0x944B, 0x689C, 0x689D, 0x9506, 0x9509, 0x950F};
constexpr uint8_t PCIE_SPEED_5_0GT = 0x15;
constexpr uint8_t PCIE_SPEED_8_0GT = 0x16;

bool rv670_class(const vazodu_device* rdev)
{
    return rdev->family >= CHIP_RV670 && rdev->family <= CHIP_RV635;
}

// Reads the register afresh on each call, so consecutive updates of one register build on each
// other.
void port_update(vazodu_device* rdev, uint32_t reg, field f, uint32_t value)
{
    wreg_pcie_port(rdev, reg, f.set(rreg_pcie_port(rdev, reg), value));
}

}  // namespace

bool vazodu_pcie_gen2_allowed(vazodu_device* rdev)
{
    if (vazodu_pcie_gen2 == 0 || vazodu_is_igp(rdev) || !(rdev->flags & VAZODU_IS_PCIE))
        return false;
    for (uint16_t id : FIXED_LINK_DEVICES)
        if (rdev->pdev->device == id)
            return false;
    const uint8_t speed = pcie_bus_max_link_speed(rdev->pdev);
    return speed == PCIE_SPEED_5_0GT || speed == PCIE_SPEED_8_0GT;
}

void r600_pcie_gen2_enable(vazodu_device* rdev)
{
    if (rdev->family <= CHIP_R600 || !vazodu_pcie_gen2_allowed(rdev))
        return;
    if (LC_CURRENT_DATA_RATE.get(rreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL)))
        return;
    if (rv670_class(rdev)) {
        // The bit is cleared and the register read back before LC_RENEGOTIATION_SUPPORT is tested,
        // so the decision rests on the state after this write.
        port_update(rdev, PCIE_LC_LINK_WIDTH_CNTL, LC_UPCONFIGURE_DIS, 0);
        uint32_t width = rreg_pcie_port(rdev, PCIE_LC_LINK_WIDTH_CNTL);
        if (LC_RENEGOTIATION_SUPPORT.get(width)) {
            // Asks for the width already in use: a read-back code of 4 goes into LC_LINK_WIDTH as
            // 4, so the reconfiguration keeps the lane count.
            const uint32_t lanes = LC_LINK_WIDTH_RD.get(width);
            width = LC_LINK_WIDTH.set(LC_RECONFIG_ARC_MISSING_ESCAPE.set(width, 0), lanes);
            width = LC_RECONFIG_NOW.set(LC_RENEGOTIATE_EN.set(width, 1), 1);
        } else {
            width = LC_UPCONFIGURE_DIS.set(width, 1);
        }
        wreg_pcie_port(rdev, PCIE_LC_LINK_WIDTH_CNTL, width);
    }
    uint32_t speed = rreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL);
    if (!LC_OTHER_SIDE_EVER_SENT_GEN2.get(speed) || !LC_OTHER_SIDE_SUPPORTS_GEN2.get(speed)) {
        // The partner cannot run gen2: keep the link from retraining wider.
        port_update(rdev, PCIE_LC_LINK_WIDTH_CNTL, LC_UPCONFIGURE_DIS, 1);
        return;
    }
    if (rv670_class(rdev)) {
        wreg(rdev, CFG_MIRROR_CNTL, CFG_MIRROR_WRITABLE);
        const uint16_t link_cntl2 = rreg16(rdev, LINK_CNTL2);
        // The mirror is closed before the test below, so the early return cannot leave it
        // writable.
        wreg(rdev, CFG_MIRROR_CNTL, 0);
        if (SELECTABLE_DEEMPHASIS.get(link_cntl2))
            return;
    }
    speed = (speed & ~LC_SPEED_CNTL_CLEARED) | LC_SPEED_CHANGE_ATTEMPTS_ALLOWED.mask();
    wreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL, speed);
    wreg_mask(rdev, BIF_CNTL, 0, BIF_CFG_WRITES);
    wreg(rdev, CFG_MIRROR_CNTL, CFG_MIRROR_WRITABLE);
    // Replaces the target speed field alone: 0x0001 becomes 0x0002. The write has to fall between
    // opening and closing the mirror.
    wreg16(rdev, LINK_CNTL2, static_cast<uint16_t>(TARGET_LINK_SPEED.set(rreg16(rdev, LINK_CNTL2), GEN2)));
    wreg(rdev, CFG_MIRROR_CNTL, 0);
    if (rv670_class(rdev))
        port_update(rdev, PCIE_LC_CNTL2, LC_HW_VOLTAGE_IF_CONTROL, 0);
    else
        port_update(rdev, PCIE_LC_SPEED_CNTL, LC_INITIATE_LINK_SPEED_CHANGE, 0);
    // Comes last, once the attempts and the target speed are in place; the fresh read in
    // port_update keeps the bits written to this register above.
    port_update(rdev, PCIE_LC_SPEED_CNTL, LC_GEN2_EN, 1);
}
