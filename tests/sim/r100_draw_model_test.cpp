// The draw and blit engine of families 0 to 17 behind a graphics CP on the
// r100 board's model, fed what the pre-R600 checkers accepted: the patched
// IB runs with the CP's writes guarded to the buffers the stream named, and
// the test reads what the draws wrote. A stream the checker refuses, run
// anyway, shows the model recording the overrun the checker prevented.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "asic/r100/cs.h"
#include "asic/r100/cs_regs.h"
#include "device/vazodu.h"
#include "sim/boards/board.h"
#include "sim/gpu/command_processor.h"
#include "sim/gpu/device.h"
#include "sim/gpu/r100/draw.h"
#include "sim/host/machine.h"
#include "tests/asic/r100_stream.h"

namespace {

using namespace r100cs;
using namespace r100_stream;
using r600_stream::bo_layout;

// Each case builds packet words, and run() passes them through the family's checker, copies them
// into the ring and moves the write pointer; the test then compares VRAM with these three words
// and reads the device's fault list. VRAM and faults are read as soon as set_wptr returns, so the
// CP must have consumed the ring by then. UNTOUCHED must differ from both fills, or a missing
// write would look like a finished one.
constexpr uint32_t COLOUR_FILL = 0xC0C00000;
constexpr uint32_t DEPTH_FILL = 0xDE000000;
constexpr uint32_t UNTOUCHED = 0xEEEEEEEE;

// Buffers in VRAM, each followed by a guard page no draw may touch.
enum : uint32_t { CB, ZB, VB, SMALL, NUM_BOS };
// Indexed by the enum above, so both must keep the same order. The buffers start 1 MiB apart,
// which leaves room for a guard page after each.
constexpr bo_layout bo_layouts[NUM_BOS] = {
    {64 << 10, 0x100000, 0},
    {64 << 10, 0x200000, 0},
    {4 << 10, 0x300000, 0},
    {4 << 10, 0x400000, 0},
};
// The ring takes 64 KiB, 0x20000 to 0x2FFFF, below the first buffer at 0x100000.
constexpr uint64_t RING = 0x20000;
constexpr uint32_t RING_DWORDS = 16384;

class R100DrawModel : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override
    {
        const sim::boards::board& board = *sim::boards::find_board("r100");
        m = std::make_unique<sim::machine>();
        gpu = &sim::boards::install(*m, board);
        sim::gpu::command_processor::hooks h;
        h.write_register = [this](uint32_t reg, uint32_t value) { registers[reg] = value; };
        // A register not yet written reads as zero, and the count() test keeps a read from adding
        // an entry to the map.
        h.read_register = [this](uint32_t reg) { return registers.count(reg) ? registers[reg] : 0u; };
        h.interrupt = [](sim::gpu::cp_interrupt) {};
        cp = std::make_unique<sim::gpu::command_processor>("gfx", gpu->memory(), h);
        cp->set_pre_r600_type0(true);   // as the chips of these families decode type 0
        // The CP's own NOP (the relocation packets ride on it).
        cp->set_packet(PACKET3_NOP, [](sim::gpu::command_processor&, std::span<const uint32_t>) {});
        sim::gpu::install_r100_draw(*cp, GetParam());
        cp->set_ring(RING, RING_DWORDS * 4);
        cp->set_halted(false);

        rdev = std::make_unique<vazodu_device>();
        rdev->family = static_cast<vazodu_family>(GetParam());
        install_bitmap(rdev.get());
        std::vector<sim::gpu::gpu_range> allowed;
        for (const bo_layout& s : bo_layouts) {
            // The fill covers the guard page too: for SMALL that is (4096 + 4096) / 4 = 2048
            // dwords. The range allowed below stops at s.bytes, so a CP write into the guard page
            // is outside it.
            std::fill_n(at(s.gpu), (s.bytes + 4096) / 4, UNTOUCHED);
            allowed.push_back({s.gpu, s.bytes});
        }
        gpu->guard_writes("gfx", allowed);
        gpu->clear_faults();
    }
    void TearDown() override
    {
        // The CP goes first because it was built on the memory of the device installed on the
        // machine.
        cp.reset();
        m.reset();
    }

    uint32_t* at(uint64_t gpu_address) { return reinterpret_cast<uint32_t*>(gpu->vram() + gpu_address); }
    // Splits the tested families in two: R300 and RV380 use the R300 registers and checker, R100
    // and R200 the older ones.
    bool r300() const { return GetParam() >= CHIP_R300; }

    // Runs `stream` on the CP as the checker left it, or as written when
    // `unchecked`; the checker's result.
    int run(const words& stream, bool unchecked = false)
    {
        m->clear_board();
        words ib;
        const int r = r600_stream::check(r300() ? r300_cs_parse : r100_cs_parse, rdev.get(), stream, ib, b, 0);
        // A refused stream returns before the ring or wptr changes, so the buffers keep their
        // UNTOUCHED words.
        if (r && !unchecked)
            return r;
        // The unchecked run takes the words as the stream wrote them, without what the checker
        // patched into ib.
        const words& words_run = unchecked ? stream : ib;
        for (size_t i = 0; i < words_run.size(); ++i)
            at(RING)[(wptr + i) % RING_DWORDS] = words_run[i];
        // The write pointer counts dwords and moves only after the words are in place; both it and
        // the copy wrap at RING_DWORDS.
        wptr = static_cast<uint32_t>((wptr + words_run.size()) % RING_DWORDS);
        cp->set_wptr(wptr);
        return r;
    }

    void expect_filled(uint32_t bo, uint64_t bytes, uint32_t word)
    {
        const uint32_t* p = at(bo_layouts[bo].gpu);
        EXPECT_EQ(p[0], word);
        EXPECT_EQ(p[bytes / 4 - 1], word);
        // For a 64 by 64 target this is dword 4096, byte 16384, still inside the 64 KiB buffer.
        // The write guard would accept a write there, so only this comparison catches it.
        EXPECT_NE(p[bytes / 4], word) << "one dword past the target";
    }

    // Colour (and depth when `depth`) of `pitch` 4-byte pixels over `lines`,
    // every texture unit off.
    words target(uint32_t cb, uint32_t pitch, uint32_t lines, bool depth = false)
    {
        // The scissor holds the last line, inclusive and biased: 64 lines give R300_SCISSOR_BIAS +
        // 63. Each reloc() must directly follow the register write it belongs to. The depth buffer
        // is set up even without `depth`; only the enable bit changes.
        if (r300())
            return cat({regs(R300_RB3D_CCTL.offset, {0}),
                        regs(R300_SC_SCISSOR1.offset, {R300_SCISSOR_Y.make(lines + R300_SCISSOR_BIAS - 1)}),
                        regs(R300_RB3D_COLOROFFSET[0].offset, {0}), reloc(cb),
                        regs(R300_RB3D_COLORPITCH[0].offset, {pitch | R300_COLORPITCH_FORMAT.make(6)}), reloc(cb),
                        regs(R300_RB3D_COLOR_CHANNEL_MASK.offset, {0xF}),
                        regs(R300_ZB_CNTL.offset, {depth ? R300_ZB_Z_ENABLE.mask() : 0}),
                        regs(R300_ZB_FORMAT.offset, {2}), regs(R300_ZB_DEPTHOFFSET.offset, {0}), reloc(ZB),
                        regs(R300_ZB_DEPTHPITCH.offset, {pitch}), reloc(ZB), regs(R300_TX_ENABLE.offset, {0})});
        return cat({regs(RB3D_CNTL.offset, {RB3D_CNTL_COLOR_FORMAT.make(6) | (depth ? RB3D_CNTL_Z_ENABLE.mask() : 0)}),
                    regs(RE_WIDTH_HEIGHT.offset, {RE_HEIGHT.make(lines)}), regs(RB3D_COLOROFFSET.offset, {0}),
                    reloc(cb), regs(RB3D_COLORPITCH.offset, {pitch}), reloc(cb), regs(RB3D_ZSTENCILCNTL.offset, {2}),
                    regs(RB3D_DEPTHOFFSET.offset, {0}), reloc(ZB), regs(RB3D_DEPTHPITCH.offset, {pitch}),
                    regs(PP_CNTL.offset, {0})});
    }
    words draw(uint32_t n)
    {
        return cat({r300() ? regs(R300_VAP_VTX_SIZE.offset, {4}) : regs(SE_VTX_FMT.offset, {0}), one_array(VB, 4),
                    pkt3(PACKET3_3D_DRAW_VBUF_2, {vf(PRIM_WALK_LIST, n)})});
    }

    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;
    std::unique_ptr<sim::gpu::command_processor> cp;
    // Backs the CP's register hooks, and tests may also store into it directly to set a register
    // without a packet.
    std::map<uint32_t, uint32_t> registers;
    std::unique_ptr<vazodu_device> rdev;
    r600_stream::buffers b{bo_layouts};
    uint32_t wptr = 0;
};

TEST_P(R100DrawModel, AcceptedDrawWritesItsTargetsOnly)
{
    ASSERT_EQ(run(cat({target(CB, 64, 64, true), draw(3)})), 0) << m->board();
    expect_filled(CB, 64 * 64 * 4, COLOUR_FILL);
    expect_filled(ZB, 64 * 64 * 4, DEPTH_FILL);
    EXPECT_TRUE(gpu->faults().empty());
}

TEST_P(R100DrawModel, RefusedColourOverrunIsWhatTheModelWouldFault)
{
    // The target needs 64 * 64 * 4 = 16384 bytes and SMALL has 4096, so only its first 16 lines
    // would fit.
    const words s = cat({target(SMALL, 64, 64), draw(3)});
    EXPECT_EQ(run(s), -EINVAL);
    EXPECT_TRUE(gpu->faults().empty());
    EXPECT_EQ(at(bo_layouts[SMALL].gpu)[0], UNTOUCHED) << "nothing ran";
    run(s, true);
    ASSERT_FALSE(gpu->faults().empty());
    EXPECT_EQ(gpu->faults()[0].reason, sim::gpu::fault_reason::outside_buffers);
}

TEST_P(R100DrawModel, BlitAndGuiDmaCopy)
{
    // Every source dword holds its own index, so a copied value tells where it was read from.
    for (uint32_t i = 0; i < 1024; ++i)
        at(bo_layouts[VB].gpu)[i] = i;
    // One row of 16 pixels from VB's start to SMALL's, 4096-byte pitches
    // (64 units of 64 bytes).
    const uint32_t src = (64u << 22) | (bo_layouts[VB].gpu >> 10);
    const uint32_t dst = (64u << 22) | (bo_layouts[SMALL].gpu >> 10);
    const uint32_t gmc = 6u << 8;   // 4-byte pixels
    const words blit = pkt3(0x9B, {gmc, src, dst, 0x1FFF1FFF, 0, 0x1FFF1FFF, 0, 0, (16u << 16) | 1});
    // The blit is put into the ring directly rather than through run(), so no checker sees it.
    for (size_t i = 0; i < blit.size(); ++i)
        at(RING)[(wptr + i) % RING_DWORDS] = blit[i];
    wptr += static_cast<uint32_t>(blit.size());
    cp->set_wptr(wptr);
    // Sixteen pixels of 4 bytes end at dword 15, and dword 16 shows that the copy stopped there.
    EXPECT_EQ(at(bo_layouts[SMALL].gpu)[15], 15u);
    EXPECT_EQ(at(bo_layouts[SMALL].gpu)[16], UNTOUCHED);
    // Byte 64 of VB is dword 16, so the 8 bytes copied are the values 16 and 17. The destination
    // at byte 2048 is clear of the 64 bytes the blit wrote. Both addresses must be stored before
    // the call, which is passed only the CP and the command word.
    registers[DMA_GUI_SRC_ADDR.offset] = static_cast<uint32_t>(bo_layouts[VB].gpu + 64);
    registers[DMA_GUI_DST_ADDR.offset] = static_cast<uint32_t>(bo_layouts[SMALL].gpu + 2048);
    sim::gpu::r100_gui_dma(*cp, 8 | DMA_GUI_SRC_DST_LINEAR);
    EXPECT_EQ(at(bo_layouts[SMALL].gpu + 2048)[0], 16u);
    EXPECT_EQ(at(bo_layouts[SMALL].gpu + 2048)[1], 17u);
    EXPECT_EQ(at(bo_layouts[SMALL].gpu + 2048)[2], UNTOUCHED);
    EXPECT_TRUE(gpu->faults().empty());
}

// Test names must be unique within the suite. RV380 is the one instantiated family that reaches
// the default, so another family needs its own case here.
std::string family_name(const ::testing::TestParamInfo<uint32_t>& info)
{
    switch (info.param) {
    case CHIP_R100:
        return "r100";
    case CHIP_R200:
        return "r200";
    case CHIP_R300:
        return "r300";
    default:
        return "rv380";
    }
}

INSTANTIATE_TEST_SUITE_P(Families, R100DrawModel, ::testing::Values(CHIP_R100, CHIP_R200, CHIP_R300, CHIP_RV380),
                         family_name);

}  // namespace
