// The Evergreen generation's draw engine behind a graphics CP on the cypress
// board's model, fed what the command-stream checker accepted: the patched
// IB runs on the CP with its writes guarded to the buffers the stream named,
// and the test reads what the draws wrote. A stream the checker refuses,
// run anyway, shows the model recording the overrun the checker prevented.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "asic/evergreen/cs.h"
#include "asic/evergreen/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "sim/boards/board.h"
#include "sim/gpu/command_processor.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"
#include "sim/host/machine.h"
#include "tests/asic/r600_stream.h"

namespace {

using namespace eg_cs;
using namespace r600_stream;
using sim::gpu::fault_reason;

// The model's fills of each kind of target.
constexpr uint32_t COLOUR_FILL = 0xC0C00000;
constexpr uint32_t DEPTH_FILL = 0xDE000000;
constexpr uint32_t STENCIL_FILL = 0x5E000000;
constexpr uint32_t HTILE_FILL = 0x4E000000;
constexpr uint32_t STREAMOUT_FILL = 0x50000000;
constexpr uint32_t UNTOUCHED = 0xEEEEEEEE;

// Buffers in VRAM (GPU address 0 is VRAM's start on the posted chip), each
// followed by a guard page no draw may touch.
enum : uint32_t { CB, DB, SMALL, HTILE, NUM_BOS };
constexpr bo_layout bo_layouts[NUM_BOS] = {
    {64 << 10, 0x100000, 0},
    {64 << 10, 0x200000, VAZODU_TILING_MICRO},
    {4 << 10, 0x300000, 0},
    {64 << 10, 0x400000, 0},
};
constexpr uint64_t RING = 0x20000;
constexpr uint32_t RING_DWORDS = 16384;

words ctx(uint32_t reg, words values)
{
    return set_regs(r600::PACKET3_SET_CONTEXT_REG, CONTEXT_WINDOW.first, reg32{reg}, std::move(values));
}
words draw()
{
    return pkt3(r600::PACKET3_DRAW_INDEX_AUTO, {3, 2});
}
words colour(uint32_t i, uint32_t bo, uint32_t nbx, uint32_t nby, uint32_t mode)
{
    const uint32_t r = i < 8 ? CB_COLOR0_BASE[i].offset : CB_COLOR8_BASE[i - 8].offset;
    return cat({ctx(r, {0}), reloc(bo), ctx(r + CB_PITCH, {nbx / 8 - 1}), ctx(r + CB_SLICE, {nbx * nby / 64 - 1}),
                ctx(r + CB_VIEW, {0}), ctx(r + CB_INFO, {CB_FORMAT.make(26) | CB_ARRAY_MODE.make(mode)}), reloc(bo),
                ctx(r + CB_ATTRIB, {0}), reloc(bo)});
}
words quiet()
{
    return cat({ctx(CB_TARGET_MASK.offset, {0}), ctx(DB_DEPTH_CONTROL.offset, {0})});
}

class EvergreenDrawModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        board = *sim::boards::find_board("cypress");
        m = std::make_unique<sim::machine>();
        gpu = &sim::boards::install(*m, board);
        sim::gpu::command_processor::hooks h;
        h.write_register = [this](uint32_t reg, uint32_t value) { regs[reg] = value; };
        h.read_register = [this](uint32_t reg) { return regs.count(reg) ? regs[reg] : 0u; };
        h.interrupt = [](sim::gpu::cp_interrupt) {};
        cp = std::make_unique<sim::gpu::command_processor>("gfx", gpu->memory(), h);
        sim::gpu::add_common_packets(*cp);
        sim::gpu::add_r600_packets(*cp);
        sim::gpu::install_evergreen_draw(*cp, board.family);
        cp->set_ring(RING, RING_DWORDS * 4);
        cp->set_halted(false);

        rdev = std::make_unique<vazodu_device>();
        rdev->family = board.family;
        rdev->evergreen.tile_config = 0x12;   // four pipes, eight banks, 256-byte groups
        std::vector<sim::gpu::gpu_range> allowed;
        for (const bo_layout& s : bo_layouts) {
            std::fill_n(at(s.gpu), (s.bytes + 4096) / 4, UNTOUCHED);
            allowed.push_back({s.gpu, s.bytes});
        }
        gpu->guard_writes("gfx", allowed);
        gpu->clear_faults();
    }
    void TearDown() override
    {
        cp.reset();
        m.reset();
    }

    uint32_t* at(uint64_t gpu_address) { return reinterpret_cast<uint32_t*>(gpu->vram() + gpu_address); }

    // Runs `stream` on the CP as the checker left it, or as written when
    // `unchecked`; the checker's result.
    int run(const words& stream, bool unchecked = false)
    {
        m->clear_board();
        words ib;
        const int r = check(evergreen_cs_parse, rdev.get(), stream, ib, b, 0);
        if (r && !unchecked)
            return r;
        const words& words_run = unchecked ? stream : ib;
        for (size_t i = 0; i < words_run.size(); ++i)
            at(RING)[(wptr + i) % RING_DWORDS] = words_run[i];
        wptr = static_cast<uint32_t>((wptr + words_run.size()) % RING_DWORDS);
        cp->set_wptr(wptr);
        return r;
    }

    // [offset, offset + bytes) of the buffer holds `word`, and the dword
    // after it does not.
    void expect_filled(uint32_t bo, uint64_t offset, uint64_t bytes, uint32_t word)
    {
        const uint32_t* p = at(bo_layouts[bo].gpu + offset);
        EXPECT_EQ(p[0], word);
        EXPECT_EQ(p[bytes / 4 - 1], word);
        EXPECT_NE(p[bytes / 4], word) << "one dword past the target";
    }

    sim::boards::board board;
    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;
    std::unique_ptr<sim::gpu::command_processor> cp;
    std::map<uint32_t, uint32_t> regs;
    std::unique_ptr<vazodu_device> rdev;
    buffers b{bo_layouts};
    uint32_t wptr = 0;
};

TEST_F(EvergreenDrawModel, AcceptedDrawsStayInsideTheirBuffers)
{
    ASSERT_EQ(run(cat({colour(0, CB, 64, 64, ARRAY_1D_TILED_THIN1), ctx(CB_TARGET_MASK.offset, {0xF}),
                       ctx(DB_DEPTH_CONTROL.offset, {0}), draw()})),
              0)
        << m->board();
    expect_filled(CB, 0, 64 * 64 * 4, COLOUR_FILL);

    // Colour target 9 has no mask field: its format enables it.
    ASSERT_EQ(run(cat({quiet(), colour(9, HTILE, 64, 64, ARRAY_LINEAR_ALIGNED), draw()})), 0) << m->board();
    expect_filled(HTILE, 0, 64 * 64 * 4, COLOUR_FILL | 9);

    ASSERT_EQ(run(cat({quiet(), ctx(VGT_STRMOUT_CONFIG.offset, {1}), ctx(VGT_STRMOUT_BUFFER_CONFIG.offset, {1}),
                       ctx(VGT_STRMOUT_BUFFER_SIZE[0].offset, {1024}), ctx(VGT_STRMOUT_BUFFER_BASE[0].offset, {0}),
                       reloc(SMALL), draw()})),
              0)
        << m->board();
    EXPECT_EQ(at(bo_layouts[SMALL].gpu)[1023], STREAMOUT_FILL);
    EXPECT_TRUE(gpu->faults().empty());
}

// A linear-general target a row taller than its buffer is drawn over the
// rows the rewritten slice register gives: exactly the buffer.
TEST_F(EvergreenDrawModel, LinearGeneralWithinItsRewrittenSlice)
{
    ASSERT_EQ(run(cat({colour(0, SMALL, 64, 17, ARRAY_LINEAR_GENERAL), ctx(CB_TARGET_MASK.offset, {0xF}),
                       ctx(DB_DEPTH_CONTROL.offset, {0}), draw()})),
              0)
        << m->board();
    expect_filled(SMALL, 0, 4096, COLOUR_FILL);
    EXPECT_TRUE(gpu->faults().empty());
}

TEST_F(EvergreenDrawModel, DepthStencilAndHtile)
{
    const uint32_t s_base = 0x8000 >> 8;
    const words depth = cat({ctx(CB_TARGET_MASK.offset, {0}), ctx(DB_DEPTH_SIZE.offset, {64 / 8 - 1, 64 * 64 / 64 - 1}),
                             ctx(DB_DEPTH_VIEW.offset, {0}), ctx(DB_Z_INFO.offset, {DB_FORMAT.make(3) | DB_HTILE_ENABLE.mask()}),
                             reloc(DB), ctx(DB_STENCIL_INFO.offset, {1}), ctx(DB_Z_READ_BASE.offset, {0}), reloc(DB),
                             ctx(DB_Z_WRITE_BASE.offset, {0}), reloc(DB), ctx(DB_STENCIL_READ_BASE.offset, {s_base}),
                             reloc(DB), ctx(DB_STENCIL_WRITE_BASE.offset, {s_base}), reloc(DB),
                             ctx(DB_HTILE_DATA_BASE.offset, {0}), reloc(HTILE), ctx(DB_HTILE_SURFACE.offset, {0}),
                             ctx(DB_DEPTH_CONTROL.offset, {DB_Z_ENABLE.mask() | DB_STENCIL_ENABLE.mask()}), draw()});
    ASSERT_EQ(run(depth), 0) << m->board();
    expect_filled(DB, 0, 64 * 64 * 4, DEPTH_FILL);
    expect_filled(DB, 0x8000, 64 * 64, STENCIL_FILL);
    expect_filled(HTILE, 0, 64 * 64 / 64 * 4, HTILE_FILL);
    EXPECT_TRUE(gpu->faults().empty());
}

TEST_F(EvergreenDrawModel, MemoryPacketsWriteWhereRelocated)
{
    ASSERT_EQ(run(cat({pkt3(r600::PACKET3_MEM_WRITE, {0x10, 0, 0x11111111, 0x22222222}), reloc(SMALL),
                       pkt3(PACKET3_EVENT_WRITE_EOS, {0x15, 0x20, 0, 0x33333333}), reloc(SMALL)})),
              0)
        << m->board();
    const uint32_t* small = at(bo_layouts[SMALL].gpu);
    EXPECT_EQ(small[4], 0x11111111u);
    EXPECT_EQ(small[5], 0x22222222u);
    EXPECT_EQ(small[8], 0x33333333u);
    EXPECT_TRUE(gpu->faults().empty());
}

// What the checker refuses would reach past the buffer: the model writes
// nothing there and records the fault.
TEST_F(EvergreenDrawModel, RefusedTargetOverrunsWhenRunAnyway)
{
    const words too_large = cat({colour(0, SMALL, 64, 64, ARRAY_1D_TILED_THIN1), ctx(CB_TARGET_MASK.offset, {0xF}),
                                 ctx(DB_DEPTH_CONTROL.offset, {0}), draw()});
    EXPECT_EQ(run(too_large), -EINVAL);
    EXPECT_TRUE(gpu->faults().empty()) << "nothing of a refused stream ran";
    EXPECT_EQ(at(bo_layouts[SMALL].gpu)[0], UNTOUCHED);

    // The same stream with its base patched by hand to SMALL, as a driver
    // without the checker would send it.
    words forced = too_large;
    forced[2] = static_cast<uint32_t>(bo_layouts[SMALL].gpu >> 8);
    run(forced, true);
    ASSERT_FALSE(gpu->faults().empty());
    EXPECT_EQ(gpu->faults()[0].reason, fault_reason::outside_buffers);
    EXPECT_EQ(at(bo_layouts[SMALL].gpu + 4096)[0], UNTOUCHED) << "the guard page";
}

}  // namespace
