// The type-0 packet as the CP of families 0 to 17 decodes it, on the model
// of a live board: the first register in bits 0-12, the count in bits
// 16-29, and bit 15 sending every value to that one register. The words go
// on the ring as the driver writes them; the model's registers are judged.
#include <gtest/gtest.h>

#include <algorithm>

#include "asic/r100/cs_regs.h"
#include "asic/r100/ib_start.h"
#include "device/ib.h"
#include "device/ring.h"
#include "tests/asic/r100_session.h"
#include "tests/asic/r100_stream.h"

namespace {

using namespace r100_stream;
using r100_test::booted_board;

using R100CpType0 = booted_board;

// Plain 3D state registers: the model keeps what is written and acts on
// none of it until a draw.
constexpr uint32_t BLOCK = 0x1C14;

TEST_P(R100CpType0, RegisterRunsAndTheOneRegisterBit)
{
    const words stream = cat({
        regs(BLOCK, {0x11, 0x22, 0x33, 0x44}),        // four registers in a row
        one_reg(BLOCK + 4, {0xA1, 0xA2, 0xA3}),       // all three to BLOCK + 4
        regs(BLOCK + 8, {0x55}),                      // decoded right after the last
    });
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, static_cast<uint32_t>(stream.size())), 0);
    for (uint32_t w : stream)
        vazodu_ring_write(ring, w);
    vazodu_ring_unlock_commit(rdev, ring, false);
    ASSERT_TRUE(s->m().wait_for([&] { return gpu().engine("gfx").rptr == gpu().engine("gfx").wptr; },
                                1'000'000'000ull));

    auto at = [&](uint32_t reg) { return gpu().get(reg32{reg}); };
    EXPECT_EQ(at(BLOCK), 0x11u);
    EXPECT_EQ(at(BLOCK + 4), 0xA3u) << "the last of the one-register values";
    EXPECT_EQ(at(BLOCK + 8), 0x55u);
    EXPECT_EQ(at(BLOCK + 12), 0x44u) << "the one-register packet wrote nothing past its register";
    EXPECT_FALSE(gpu().engine("gfx").hung);
    EXPECT_TRUE(gpu().faults().empty());
}

// Every IB starts from the 2D state its checker assumes, whatever an earlier
// stream left: the ring writes the IB-start table ahead of the IB, so what
// the IB itself writes is what it leaves, and no colour compare left behind
// holds back the IB's pixels.
TEST_P(R100CpType0, EachIbStartsFromTheCheckersTwoDState)
{
    using namespace r100cs;
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    const words earlier = cat({regs(DP_CNTL.offset, {0}), regs(SRC_Y_X.offset, {y_x(7, 9), y_x(3, 4)}),
                               regs(DP_GUI_MASTER_CNTL.offset, {gmc(ROP_SRCCOPY)}),
                               regs(CLR_CMP_CNTL.offset, {0x01000004})});
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, static_cast<uint32_t>(earlier.size())), 0);
    for (uint32_t w : earlier)
        vazodu_ring_write(ring, w);
    vazodu_ring_unlock_commit(rdev, ring, false);

    vazodu_ib ib;
    ASSERT_EQ(vazodu_ib_get(rdev, VAZODU_RING_GFX, &ib, nullptr, 256), 0);
    const words own = regs(DST_Y_X.offset, {y_x(5, 6)});
    std::copy(own.begin(), own.end(), ib.ptr);
    ib.length_dw = static_cast<uint32_t>(own.size());
    ASSERT_EQ(vazodu_ib_schedule(rdev, &ib, nullptr, false), 0);
    ASSERT_TRUE(s->m().wait_for([&] { return gpu().engine("gfx").rptr == gpu().engine("gfx").wptr; },
                                1'000'000'000ull));
    vazodu_ib_free(rdev, &ib);

    for (const r100_reg_write& w : r100::IB_START_2D)
        if (w.reg.offset != DST_Y_X.offset)
            EXPECT_EQ(gpu().get(w.reg), w.value) << std::hex << w.reg.offset;
    EXPECT_EQ(gpu().get(DP_CNTL), DST_X_LEFT_TO_RIGHT | DST_Y_TOP_TO_BOTTOM);
    EXPECT_EQ(gpu().get(CLR_CMP_CNTL), 0u);
    EXPECT_EQ(gpu().get(DST_Y_X), y_x(5, 6)) << "the IB's own write comes after the ring's";
    EXPECT_TRUE(gpu().faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Boards, R100CpType0, testing::Values("r100", "r300"));

}  // namespace
