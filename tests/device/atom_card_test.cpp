// The register callbacks of the AtomBIOS interpreter: registers numbered in
// dwords, the I/O BAR with its index/data pair beyond its size.
#include <gtest/gtest.h>

#include <string>

#include "device/atom_card.h"
#include "device/vazodu.h"
#include "register_file_fixture.h"

namespace {

using namespace regfile_test;

// Calls the AtomBIOS callbacks on a fixture device and compares the exact, ordered log of accesses
// that reach the register aperture or the I/O ports. The callbacks take dword numbers while the
// logs hold byte offsets, so each expected offset is four times the number passed.
class AtomCard : public device_fixture {
protected:
    atom_card_callbacks card() { return atom_card_callbacks{&ddev}; }
};

TEST_F(AtomCard, RegistersAreDwordNumbers)
{
    make_device(CHIP_R600);
    atom_card_callbacks info = card();
    regs.set(0x5428, 77);
    EXPECT_EQ(vazodu_atom_card_reg_read(&info, 0x5428 / 4), 77u);
    vazodu_atom_card_reg_write(&info, 0x10000 / 4, 5);   // beyond the aperture: the slow path
    EXPECT_EQ(regs.log(), (std::vector<reg_access>{rd(0x5428, 77), wr(0x0, 0x10000), wr(0x4, 5)}));
}

TEST_F(AtomCard, IoRegistersBeyondTheBarGoThroughItsFirstPorts)
{
    with_io_bar(256);
    make_device(CHIP_R600);
    atom_card_callbacks info = card();
    ports.set(0x40, 9);
    EXPECT_EQ(vazodu_atom_card_io_read(&info, 0x10), 9u);
    // Dword 0x100 is byte 0x400, past the 256-byte BAR, so the offset goes to port 0 and the value
    // to port 4; dword 0x10 above is byte 0x40 and is read directly.
    vazodu_atom_card_io_write(&info, 0x100, 0xABCD);
    EXPECT_EQ(ports.log(), (std::vector<reg_access>{rd(0x40, 9), wr(0x0, 0x400), wr(0x4, 0xABCD)}));
    EXPECT_TRUE(regs.log().empty()) << "nothing through the register aperture";
}

TEST_F(AtomCard, MemoryControllerAndPllThroughTheDevicesAccessors)
{
    make_device(CHIP_RV515);
    // The callbacks go through the device's accessor pointers, so the test installs the two it
    // exercises.
    rdev->mc_rreg = rv515_mc_rreg;
    rdev->pll_wreg = r100_pll_wreg;
    atom_card_callbacks info = card();
    regs.set(0x74, 3);
    EXPECT_EQ(vazodu_atom_card_mc_read(&info, 0x12), 3u);
    vazodu_atom_card_pll_write(&info, 0x0A, 1);
    EXPECT_EQ(regs.log(), (std::vector<reg_access>{wr(0x70, 0x7F0012), rd(0x74, 3), wr(0x70, 0), wr(0x8, 0x8A, 1),
                                                   wr(0xC, 1)}));
}

}  // namespace
