// The integrated system information by content revision: the IGP memory
// clocks and the bandwidths worked out by hand in 20.12 (x 4096), the
// fall-backs for clocks the table leaves 0, and the safe defaults with their
// message for a missing, unknown or truncated table.
#include <gtest/gtest.h>

#include <string>

#include "asic/common/igp_info.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "tests/display/atom_reader_fixture.h"

namespace {

using sim::bios::table_bytes;

struct expected {
    uint32_t sideport, system, link, width;   // 20.12
    uint32_t k8, ht, sideport_bw;
};

class Rs690IgpInfo : public atom_test::atom_reader_fixture {
protected:
    void check(const expected& e)
    {
        const vazodu_pm& pm = rdev->pm;
        EXPECT_EQ(pm.igp_sideport_mclk, e.sideport);
        EXPECT_EQ(pm.igp_system_mclk, e.system);
        EXPECT_EQ(pm.igp_ht_link_clk, e.link);
        EXPECT_EQ(pm.igp_ht_link_width, e.width);
        EXPECT_EQ(pm.k8_bandwidth, e.k8);
        EXPECT_EQ(pm.ht_bandwidth, e.ht);
        EXPECT_EQ(pm.sideport_bandwidth, e.sideport_bw);
    }
    bool complained() { return m->board().find(SAFE_DEFAULT) != std::string::npos; }
    static constexpr const char* SAFE_DEFAULT = "DRM Error No integrated system info for your GPU, using safe default\n";
};

TEST_F(Rs690IgpInfo, ContentRevisions)
{
    // Revision 1: 400 MHz sideport (40000 x 10 kHz), 1000 MHz 16-bit link, K8 memory at 333 MHz.
    use(atom::DATA_INTEGRATED_SYSTEM_INFO,
        table_bytes(1, 1, 60).u32(8, 40000).u16(36, 1000).u16(42, 333).u8(53, 16), CHIP_RS690, VAZODU_IS_IGP);
    rs690_get_integrated_system_info(rdev.get());
    // ht = 1000 x 16 / 5 = 3200; sideport bandwidth = 400 x 14 / 10 = 560;
    // k8 = 333 x 4 = 1332.
    check({400 << 12, 333 << 12, 1000 << 12, 16 << 12, 1332 << 12, 3200 << 12, 560 << 12});
    EXPECT_FALSE(complained());

    // Revision 2: UMA 800.00 MHz, sideport 533.33 MHz, link 2000 MHz, 8 bits.
    use(atom::DATA_INTEGRATED_SYSTEM_INFO,
        table_bytes(1, 2, 100).u32(16, 80000).u32(20, 53333).u32(92, 200000).u16(96, 8), CHIP_RS780, VAZODU_IS_IGP);
    rs690_get_integrated_system_info(rdev.get());
    // 533.33 x 4096 = 2184519.68, rounded 2184520; x 14 / 10 = 3058328.
    check({2184520, 800 << 12, 2000 << 12, 8 << 12, 3200 << 12, 3200 << 12, 3058328});
    EXPECT_FALSE(complained());
}

TEST_F(Rs690IgpInfo, ZeroClocksFallBack)
{
    // Revision 1 without the K8 clock: the clock information's default
    // memory clock, else 400 MHz.
    use(atom::DATA_INTEGRATED_SYSTEM_INFO, table_bytes(1, 1, 60).u16(36, 1000).u8(53, 16), CHIP_RS690, VAZODU_IS_IGP);
    rdev->clock.default_mclk = 50000;
    rs690_get_integrated_system_info(rdev.get());
    EXPECT_EQ(rdev->pm.igp_system_mclk, 500u << 12);
    rdev->clock.default_mclk = 0;
    rs690_get_integrated_system_info(rdev.get());
    EXPECT_EQ(rdev->pm.igp_system_mclk, 400u << 12);
    EXPECT_EQ(rdev->pm.igp_sideport_mclk, 0u);
    EXPECT_EQ(rdev->pm.sideport_bandwidth, 0u);

    // Revision 2 without the UMA clock: the default memory clock, else 667 MHz.
    use(atom::DATA_INTEGRATED_SYSTEM_INFO, table_bytes(1, 2, 100).u32(92, 200000).u16(96, 8), CHIP_RS780,
        VAZODU_IS_IGP);
    rs690_get_integrated_system_info(rdev.get());
    EXPECT_EQ(rdev->pm.igp_system_mclk, 667u << 12);
    EXPECT_FALSE(complained());
}

TEST_F(Rs690IgpInfo, NoUsableTableGivesTheSafeDefaults)
{
    constexpr expected SAFE{200 << 12, 200 << 12, 1000 << 12, 8 << 12, 800 << 12, 1600 << 12, 280 << 12};
    struct bad_case {
        const char* name;
        table_bytes table;
    };
    const bad_case cases[] = {
        {"unknown revision", table_bytes(1, 3, 100).u32(16, 80000)},
        // The last field of each revision lies past the table's end.
        {"revision 1 cut short", table_bytes(1, 1, 53).u32(8, 40000)},
        {"revision 2 cut short", table_bytes(1, 2, 96).u32(16, 80000)},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        use(atom::DATA_INTEGRATED_SYSTEM_INFO, c.table, CHIP_RS780, VAZODU_IS_IGP);
        m->clear_board();
        rs690_get_integrated_system_info(rdev.get());
        check(SAFE);
        EXPECT_TRUE(complained());
    }
    use(sim::bios::atom_rom(), CHIP_RS780, VAZODU_IS_IGP);
    m->clear_board();
    rs690_get_integrated_system_info(rdev.get());
    check(SAFE);
    EXPECT_TRUE(complained()) << "no table";
}

}  // namespace
