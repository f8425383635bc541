// The SI CP's own ring packets on tahiti's model: the start that sets the
// default context state within its reservation, and fences and IBs through
// the graphics ring's slots, judged by the registers and memory the model
// wrote.
#include <gtest/gtest.h>

#include <string>

#include "asic/si/si.h"
#include "device/fence.h"
#include "device/ib.h"
#include "device/ring.h"
#include "host/lib/reg.h"
#include "tests/device/test_family.h"

namespace {

class SiCp : public ::testing::Test {
protected:
    void SetUp() override
    {
        rdev = b.load();
        ASSERT_NE(rdev, nullptr) << b.log();
        ASSERT_TRUE(rdev->ring[VAZODU_RING_GFX].ready) << b.log();
        // The graphics ring's fence and IB slots are SI's own.
        ring_ops = *rdev->asic->ring[VAZODU_RING_GFX];
        ring_ops.emit_fence = si_fence_emit;
        ring_ops.ib_execute = si_ib_execute;
        asic = *rdev->asic;
        asic.ring[VAZODU_RING_GFX] = &ring_ops;
        rdev->asic = &asic;
    }
    void TearDown() override
    {
        if (rdev)
            rdev->asic = saved();
    }
    std::string faults()
    {
        std::string s;
        for (const auto& f : b.gpu().faults())
            s += std::string(f.engine) + " " + std::to_string(f.address) + " r" + std::to_string(int(f.reason)) + "\n";
        return s;
    }
    vazodu_asic_ops* saved() { return &test_family::ops_for(rdev->family); }

    vazodu_ring_ops ring_ops{};
    vazodu_asic_ops asic{};
    test_family::board b{"tahiti"};
    vazodu_device* rdev = nullptr;
};

TEST_F(SiCp, StartSetsTheDefaultStateWithinItsReservation)
{
    ASSERT_EQ(si_cp_start(rdev, 8), 0);
    // The ring runs it all before the IB test's fence signals.
    ASSERT_EQ(vazodu_ib_ring_tests(rdev), 0) << b.log();
    struct reg_value {
        uint32_t reg, value;
    };
    const reg_value expected[] = {
        {0x28000, 0x60},       {0x2800c, 0x2a},       {0x2820c, 0xffff},     {0x28214, 0x20002000},
        {0x28230, 0xaaaaaaaa}, {0x28250, 0x80000000}, {0x282d4, 0x3f800000}, {0x28400, 0xffffffff},
        {0x28808, 0xcc0010},   {0x28b70, 0xaa00},     {0x28bd4, 0x76543210}, {0x28bd8, 0xfedcba98},
        {0x28c58, 0xe},        {0x28c5c, 0x10},
    };
    for (const reg_value& e : expected)
        EXPECT_EQ(b.gpu().get(reg32{e.reg}), e.value) << std::hex << e.reg;
    EXPECT_EQ(b.log().find("writing more dwords"), std::string::npos) << b.log();
    EXPECT_EQ(b.gpu().fault_count(), 0u) << faults();
}

// The IB test runs an IB through si_ib_execute and waits for si_fence_emit's
// end-of-pipe write: the sequence number lands in the fence location.
TEST_F(SiCp, IbAndFenceRunOnTheChip)
{
    ASSERT_EQ(vazodu_ib_ring_tests(rdev), 0) << b.log();
    const uint64_t seq = rdev->fence_drv[VAZODU_RING_GFX].sync_seq[VAZODU_RING_GFX];
    EXPECT_EQ(*rdev->fence_drv[VAZODU_RING_GFX].cpu_addr, static_cast<uint32_t>(seq));
    EXPECT_EQ(b.log().find("writing more dwords"), std::string::npos) << b.log();
    EXPECT_EQ(b.gpu().fault_count(), 0u) << faults();
}

}  // namespace
