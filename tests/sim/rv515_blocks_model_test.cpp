// The display update locks, the scaler's coefficient RAM and the MC of an
// RV515's model, driven through its registers as a driver would.
#include <gtest/gtest.h>

#include "asic/common/rv515_regs.h"
#include "display/crtc_regs.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/gpu/registers.h"
#include "sim/gpu/rv515_blocks.h"
#include "tools/runner/session.h"

namespace {

using namespace rv515;

// A board of the catalogue with an RV515 on it; nothing is loaded.
sim::boards::board rv515_board()
{
    sim::boards::board b = *sim::boards::find_board("r600");
    b.family = 21;
    b.device_id = 0x7146;
    return b;
}

class Rv515Blocks : public ::testing::Test {
protected:
    Rv515Blocks() : board(rv515_board()), s(board) {}
    void write(reg32 r, uint32_t v)
    {
        auto lock = s.gpu().model_lock();
        s.gpu().regs().write(r, v);
    }
    uint32_t read(reg32 r) { return s.gpu().read(r); }
    bool pending(uint32_t o) { return GRPH_SURFACE_UPDATE_PENDING.get(read(GRPH_UPDATE.at(o))); }

    sim::boards::board board;
    runner::session s;
};

// A surface written under either lock waits until both are released; one
// written unlocked is taken at once.
TEST_F(Rv515Blocks, SurfaceUpdateWaitsForTheLocks)
{
    for (uint32_t o : avivo::CRTC_OFFSETS) {
        const reg32 surface = avivo::GRPH_PRIMARY_SURFACE_ADDRESS.at(o);
        write(surface, 0x100000);
        EXPECT_FALSE(pending(o)) << "unlocked: taken at once, CRTC at +0x" << std::hex << o;

        write(GRPH_UPDATE.at(o), GRPH_UPDATE_LOCK.mask());
        EXPECT_FALSE(pending(o)) << "nothing new under the lock yet";
        write(surface, 0x200000);
        EXPECT_TRUE(pending(o));
        write(MASTER_UPDATE_LOCK.at(o), MASTER_UPDATE_LOCK_BIT.mask());
        write(GRPH_UPDATE.at(o), 0);
        EXPECT_TRUE(pending(o)) << "the master lock still holds it";
        write(MASTER_UPDATE_LOCK.at(o), 0);
        EXPECT_FALSE(pending(o)) << "both released: taken";

        write(GRPH_UPDATE.at(o), GRPH_UPDATE_LOCK.mask() | GRPH_SURFACE_UPDATE_PENDING.mask());
        EXPECT_FALSE(pending(o)) << "the pending bit is the hardware's, not the driver's";
        write(GRPH_UPDATE.at(o), 0);
    }
}

// Each CRTC's RAM keeps the words of the indices it has and nothing else.
TEST_F(Rv515Blocks, CoefficientRamKeepsOnlyItsIndices)
{
    struct coef_case {
        uint32_t index;
        bool kept;
    };
    constexpr coef_case cases[] = {
        {0x00000, true},  {0x00802, true},  {0x20803, true},  {0x30801, true},
        {0x00003, false}, {0x30002, false}, {0x00900, false}, {0x40000, false}, {0x1000000, false},
    };
    sim::gpu::rv515_blocks* blocks = sim::gpu::find_rv515_blocks(s.gpu());
    ASSERT_NE(blocks, nullptr);
    for (uint32_t n = 0; n < 2; n++) {
        const uint32_t o = avivo::CRTC_OFFSETS[n];
        for (const coef_case& c : cases) {
            const uint32_t word = 0xC0000000 | c.index | n << 28;
            write(SCL_COEF_RAM_SELECT.at(o), c.index);
            write(SCL_COEF_RAM_DATA.at(o), word);
            EXPECT_EQ(read(SCL_COEF_RAM_DATA.at(o)), c.kept ? word : 0u) << std::hex << c.index << " CRTC " << n;
            EXPECT_EQ(blocks->coefficient(n, c.index), c.kept ? word : 0u) << std::hex << c.index;
        }
        EXPECT_EQ(blocks->coefficient_writes(n), std::size(cases));
    }
    EXPECT_EQ(blocks->coefficient(0, 0x00000), 0xC0000000u) << "CRTC 1's writes stay in its own RAM";
}

// Posted: idle, 128 bits wide, VRAM at 0; a new framebuffer location moves
// VRAM in the GPU's address space.
TEST_F(Rv515Blocks, MemoryControllerMovesVram)
{
    sim::gpu::device& gpu = s.gpu();
    EXPECT_TRUE(RV515_MC.status_idle.get(gpu.get(sim::gpu::space::mc, RV515_MC.status)));
    EXPECT_EQ(RV515_MEM_NUM_CHANNELS.get(gpu.get(sim::gpu::space::mc, RV515_MC_CNTL)), 1u);
    const uint32_t word = 0x5A5AA5A5;
    ASSERT_TRUE(gpu.write_memory(0x1000, &word, sizeof word));
    {
        auto lock = gpu.model_lock();
        const uint32_t top = (0x10000000u + gpu.vram_bytes() - 1) >> 16;
        gpu.regs().write(sim::gpu::space::mc, RV515_MC.fb_location, MC_LOCATION_TOP.make(top) | 0x1000);
    }
    uint32_t back = 0;
    EXPECT_TRUE(gpu.read_memory(0x10001000, &back, sizeof back));
    EXPECT_EQ(back, word);
    gpu.clear_faults();
}

}  // namespace
