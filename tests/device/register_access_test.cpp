// Register access: the direct aperture and its MM_INDEX/MM_DATA slow path, and
// the index/data sequences of the PLL, memory-controller and PCI Express port
// spaces, judged by the accesses the register file saw.
#include <gtest/gtest.h>

#include "device/asic.h"
#include "device/mmio_regs.h"
#include "device/vazodu.h"
#include "register_file_fixture.h"

namespace {

using namespace regfile_test;

// Checks the register accessors by comparing the exact, ordered log of what reached the register
// file, so an extra, missing or swapped access fails even when the value is right. Each access
// test builds a device with make_device, which empties the log, seeds registers through set(),
// which logs nothing, then calls an accessor and compares. Tests that check a second sequence on
// one device call clear_log() in between. The last two tests judge elapsed virtual time and the
// death message instead.
class RegisterAccess : public device_fixture {};

TEST_F(RegisterAccess, SlowPathStartsBeyondTheAperture)
{
    struct boundary_case {
        const char* name;
        uint32_t aperture;
        uint32_t offset;
        bool slow;
    };
    // 64 << 10 is 0x10000, so 0xFFFC is the last word reached directly. Offset 0x10000 is slow
    // there but direct under 128 KiB: the limit follows the device's aperture, not a constant.
    constexpr boundary_case cases[] = {
        {"last word of a 64 KiB aperture", 64 << 10, 0xFFFC, false},
        {"first word past a 64 KiB aperture", 64 << 10, 0x10000, true},
        {"inside a 128 KiB aperture", 128 << 10, 0x10000, false},
        {"past a 128 KiB aperture", 128 << 10, 0x20000, true},
    };
    for (const boundary_case& c : cases) {
        SCOPED_TRACE(c.name);
        make_device(CHIP_R600, 0, 0x9400, c.aperture);
        regs.set(c.offset, 0x12345678);

        EXPECT_EQ(rreg(rdev.get(), c.offset), 0x12345678u);
        wreg(rdev.get(), c.offset, 0xCAFEF00D);
        // The log keeps the offset as accessed, so slow data accesses show 0x4, not the target.
        // The write sets the index again although it already holds the offset.
        const std::vector<reg_access> expected =
            c.slow ? std::vector<reg_access>{wr(0x0, c.offset), rd(0x4, 0x12345678), wr(0x0, c.offset),
                                             wr(0x4, 0xCAFEF00D)}
                   : std::vector<reg_access>{rd(c.offset, 0x12345678), wr(c.offset, 0xCAFEF00D)};
        EXPECT_EQ(regs.log(), expected);
        // Unmaps this row's aperture before make_device replaces the record holding the mapping.
        // The fixture's own later call finds no record and does nothing.
        TearDown();
    }
}

TEST_F(RegisterAccess, PllAccessWritesTheIndexByteAndHonoursTheErrata)
{
    make_device(CHIP_RV380);
    regs.set(0xC, 0xAB);
    rdev->pll_errata = CHIP_ERRATA_PLL_DUMMYREADS;
    EXPECT_EQ(r100_pll_rreg(rdev.get(), 0x4A), 0xABu);
    // Index 0x4A & 0x3F as one byte, the two dummy reads, the data.
    EXPECT_EQ(regs.log(), (std::vector<reg_access>{wr(0x8, 0x0A, 1), rd(0xC, 0xAB), rd(0x50, 0), rd(0xC, 0xAB)}));

    regs.clear_log();
    rdev->pll_errata = CHIP_ERRATA_R300_CG;
    regs.set(0x8, 0);
    // 0x0D with write bit 0x80 gives 0x8D. The register file keeps one data word whatever the
    // index, so the extra data read still returns 0x55.
    r100_pll_wreg(rdev.get(), 0x0D, 0x55);
    // Write-enable bit with the index; afterwards the index is pointed away
    // from the PLL registers for one data read and put back.
    EXPECT_EQ(regs.log(), (std::vector<reg_access>{wr(0x8, 0x8D, 1), wr(0xC, 0x55), rd(0x8, 0x8D), wr(0x8, 0x0),
                                               rd(0xC, 0x55), wr(0x8, 0x8D)}));
}

TEST_F(RegisterAccess, MemoryControllerPairsOfEachFamily)
{
    struct mc_case {
        const char* name;
        uint32_t (*read)(vazodu_device*, uint32_t);
        void (*write)(vazodu_device*, uint32_t, uint32_t);
        std::vector<reg_access> read_seq;    // reading register 0x123 (value 7 in the data register)
        std::vector<reg_access> write_seq;   // writing 0x99 to it
    };
    // Between read and write the index gains a bit: rs690 goes from 0x123 to 0x323 (bit 9), rv515
    // from 0x7F0123 to 0xFF0123 (bit 23). Some rows end with another index write, whose value may
    // differ between read and write.
    const mc_case cases[] = {
        {"r420", r420_mc_rreg, r420_mc_wreg, {wr(0x1F8, 0x23), rd(0x1FC, 7)}, {wr(0x1F8, 0x123), wr(0x1FC, 0x99)}},
        {"rs400", rs400_mc_rreg, rs400_mc_wreg, {wr(0x168, 0x23), rd(0x16C, 7), wr(0x168, 0xFF)},
         {wr(0x168, 0x123), wr(0x16C, 0x99), wr(0x168, 0xFF)}},
        {"rs600", rs600_mc_rreg, rs600_mc_wreg, {wr(0x70, 0x200123), rd(0x74, 7)},
         {wr(0x70, 0xA00123), wr(0x74, 0x99)}},
        {"rs690", rs690_mc_rreg, rs690_mc_wreg, {wr(0x78, 0x123), rd(0x7C, 7), wr(0x78, 0x1FF)},
         {wr(0x78, 0x323), wr(0x7C, 0x99), wr(0x78, 0x7F)}},
        {"rv515", rv515_mc_rreg, rv515_mc_wreg, {wr(0x70, 0x7F0123), rd(0x74, 7), wr(0x70, 0)},
         {wr(0x70, 0xFF0123), wr(0x74, 0x99), wr(0x70, 0)}},
        {"rs780", rs780_mc_rreg, rs780_mc_wreg, {wr(0x28F8, 0x123), rd(0x28FC, 7), wr(0x28F8, 0x1FF)},
         {wr(0x28F8, 0x323), wr(0x28FC, 0x99), wr(0x28F8, 0x7F)}},
    };
    for (const mc_case& c : cases) {
        SCOPED_TRACE(c.name);
        // One family serves every row because the accessors are called through the row's pointers.
        make_device(CHIP_RV515);
        // Entry 1 of read_seq must stay the data read, since its offset picks the register to
        // seed.
        regs.set(c.read_seq[1].offset, 7);
        EXPECT_EQ(c.read(rdev.get(), 0x123), 7u);
        EXPECT_EQ(regs.log(), c.read_seq);
        regs.clear_log();
        c.write(rdev.get(), 0x123, 0x99);
        EXPECT_EQ(regs.log(), c.write_seq);
        TearDown();
    }
}

TEST_F(RegisterAccess, PciePortReadsTheIndexBackBeforeTheData)
{
    make_device(CHIP_R600);
    regs.set(0x3C, 0x42);
    EXPECT_EQ(r600_pciep_rreg(rdev.get(), 0x1A2), 0x42u);
    EXPECT_EQ(regs.log(), (std::vector<reg_access>{wr(0x38, 0xA2), rd(0x38, 0xA2), rd(0x3C, 0x42)}));

    regs.clear_log();
    // Unlike the read above, which cut 0x1A2 to 0xA2, this index goes out whole. The data is also
    // read back after the write.
    cik_pciep_wreg(rdev.get(), 0x10001A2, 5);
    EXPECT_EQ(regs.log(),
              (std::vector<reg_access>{wr(0x38, 0x10001A2), rd(0x38, 0x10001A2), wr(0x3C, 5), rd(0x3C, 5)}));
}

TEST_F(RegisterAccess, BoundedWaitGivesUpAfterTheDeviceTimeout)
{
    make_device(CHIP_RV730);
    const uint64_t start = m->now_ns();
    // Nothing has set 0x60C, so it reads 0 and bit 1 never matches.
    EXPECT_FALSE(vazodu_wait_reg(rdev.get(), reg32{0x60C}, 0x2, 0x2));
    EXPECT_GE(m->now_ns() - start, uint64_t(VAZODU_USEC_TIMEOUT) * 1000) << "virtual time of the whole bound";
    regs.set(0x60C, 0x2);
    EXPECT_TRUE(vazodu_wait_reg(rdev.get(), reg32{0x60C}, 0x2, 0x2));
}

using RegisterAccessDeathTest = RegisterAccess;

TEST_F(RegisterAccessDeathTest, PlaceholderPrintsTheRegisterAndHalts)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    // The machine is built inside the statement, so it exists only in the child process, whose
    // stderr must match the pattern.
    EXPECT_DEATH(
        {
            sim::machine_config config;
            config.echo_board = true;
            sim::machine machine(config);
            vazodu_device dev{};
            vazodu_invalid_reg_write(&dev, 0x1234, 0xBEEF);
        },
        "Invalid callback to write register 0x1234 with 0x0000BEEF");
}

}  // namespace
