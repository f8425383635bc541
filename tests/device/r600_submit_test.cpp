// Request 102 on the R600 boards with their own family: a user process's
// graphics IB that sets a colour and a depth target and draws is checked,
// relocated and run; the model's draw writes both targets and the fence
// signals. The GPU's writes are guarded to the targets and the writeback
// page, so a draw that reached past a target would be a fault. Every refused
// stream leaves the buffers as they were and the model without a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/bo.h"
#include "device/cs.h"
#include "device/irq.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "host/lib/errno.h"
#include "sim/boards/board.h"
#include "tests/asic/r600_stream.h"
#include "tests/device/gfx_submit.h"
#include "tests/device/user_fixture.h"
#include "tools/runner/session.h"

namespace {

using namespace r600;
using namespace r600_stream;
using namespace gfx_submit_test;

using r600_draw::colour_target;
using r600_draw::depth_target;

class R600Submit : public gfx_submit_test::gfx_submit, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { start(GetParam()); }
};

TEST_P(R600Submit, DrawWritesColourAndDepthTargets)
{
    guard();
    ASSERT_EQ(submit(cat({colour_target(), depth_target(), draw()})), 0) << session->log_text();
    ASSERT_EQ(wait_idle(handles[COLOUR]), 0);
    bool rest = false;
    EXPECT_EQ(filled(COLOUR, COLOUR_FILL, &rest), TARGET_BYTES / 4);
    EXPECT_EQ(filled(DEPTH, DEPTH_FILL, &rest), TARGET_BYTES / 4);
    EXPECT_EQ(session->gpu().fault_count(), 0u);
}

// The draw's fence comes back through the interrupt ring: with the engine
// held the submission returns and nothing is written; once the engine runs
// the draw, an end-of-pipe entry (source 181) lands in the interrupt ring,
// the driver drains the ring, and the wait ends with both targets written.
TEST_P(R600Submit, TheDrawsFenceComesBackThroughTheInterruptRing)
{
    guard();
    session->gpu().stall("gfx", true);
    const uint32_t drained_before = rdev->ih.rptr;
    ASSERT_EQ(submit(cat({colour_target(), depth_target(), draw()})), 0) << session->log_text();
    EXPECT_TRUE(untouched()) << "a held engine ran the draw";
    // The fence interrupt on, as a waiter turns it on, before the engine runs.
    vazodu_irq_kms_sw_irq_get(rdev, VAZODU_RING_GFX);
    session->gpu().stall("gfx", false);
    ASSERT_EQ(wait_idle(handles[COLOUR]), 0);
    bool rest = false;
    EXPECT_EQ(filled(COLOUR, COLOUR_FILL, &rest), TARGET_BYTES / 4);
    EXPECT_EQ(filled(DEPTH, DEPTH_FILL, &rest), TARGET_BYTES / 4);

    // The wait also re-reads the fence itself, so it may end before the
    // interrupt handler has drained the ring: give the handler its turn.
    const auto end_of_pipe_drained = [&] {
        for (uint32_t at = drained_before; at != rdev->ih.rptr; at = (at + 16) & rdev->ih.ptr_mask)
            if ((rdev->ih.ring[at / 4] & 0xFF) == 181)
                return true;
        return false;
    };
    EXPECT_TRUE(session->m().wait_for(end_of_pipe_drained, 1'000'000'000ull))
        << "no end-of-pipe entry was drained from the interrupt ring";
    vazodu_irq_kms_sw_irq_put(rdev, VAZODU_RING_GFX);
    EXPECT_EQ(session->gpu().fault_count(), 0u);
}

// A linear-general target larger than its buffer is shrunk to it: the draw
// runs and stays inside.
TEST_P(R600Submit, OversizedLinearTargetStaysInItsBuffer)
{
    guard();
    ASSERT_EQ(submit(cat({colour_target(surface_size(64, 256), ARRAY_LINEAR_GENERAL), ctx(DB_DEPTH_CONTROL, {0}), draw()})),
              0)
        << session->log_text();
    ASSERT_EQ(wait_idle(handles[COLOUR]), 0);
    bool rest = false;
    EXPECT_EQ(filled(COLOUR, COLOUR_FILL, &rest), TARGET_BYTES / 4);
    EXPECT_EQ(session->gpu().fault_count(), 0u) << "the draw reached past its target";
}

// A linear-aligned or tiled colour target over the 1D-tiled depth buffer,
// sampling a 64 x 64 texture of 4-byte texels in SPARE, tiled by
// `texture_mode`, on every chip of the group, the RV7xx chips included,
// whose tiling the checker takes from their own configuration. A 2D-tiled
// surface starts on a whole row of macro tiles (a tile of 8 x 8 pixels in
// each bank of each pipe: 16 KiB of 4-byte pixels with 8 banks and 8 pipes,
// the most any chip of the group has), so for those the buffers are made at
// that alignment through the create request.
TEST_P(R600Submit, AlignedAndTiledSurfacesDraw)
{
    struct tiled_case {
        uint32_t colour_mode;
        uint32_t texture_mode;
        uint64_t alignment;
    };
    constexpr uint64_t MACRO_TILE_ROW = 8 * 8 * 8 * 8 * 4;
    const tiled_case cases[] = {
        {ARRAY_LINEAR_ALIGNED, ARRAY_1D_TILED_THIN1, 0},
        {ARRAY_2D_TILED_THIN1, ARRAY_2D_TILED_THIN1, MACRO_TILE_ROW},
    };
    for (const tiled_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour mode " << c.colour_mode << ", texture mode " << c.texture_mode);
        make_buffers(c.alignment);
        for (uint32_t h : handles)
            ASSERT_EQ(gpu_address(h) % std::max<uint64_t>(c.alignment, 1), 0u) << "the create request's alignment";
        guard();
        const words texture = cat({pkt3(PACKET3_SET_RESOURCE, {0, 1 | (c.texture_mode << 3) | (7u << 8) | (63u << 19),
                                                               63 | (26u << 26), 0, 0, 0, 0, RESOURCE_KIND_TEXTURE << 30}),
                                   reloc(SPARE), reloc(SPARE)});
        ASSERT_EQ(submit(cat({texture, colour_target(surface_size(64, 64), c.colour_mode), depth_target(), draw()})), 0)
            << session->log_text();
        ASSERT_EQ(wait_idle(handles[COLOUR]), 0);
        bool rest = false;
        EXPECT_EQ(filled(COLOUR, COLOUR_FILL, &rest), TARGET_BYTES / 4);
        EXPECT_EQ(filled(DEPTH, DEPTH_FILL, &rest), TARGET_BYTES / 4);
        EXPECT_EQ(filled(SPARE, UNTOUCHED, &rest), TARGET_BYTES / 4) << "the draw wrote its texture";
        EXPECT_EQ(session->gpu().fault_count(), 0u);
    }
}

struct refused_stream {
    const char* name;
    words ib;
};

TEST_P(R600Submit, RefusedStreamsRunNothing)
{
    const uint32_t wrap = 1u << 30;
    const words no_depth = ctx(DB_DEPTH_CONTROL, {0});
    const refused_stream cases[] = {
        {"forbidden register", cat({pkt3(PACKET3_SET_CONFIG_REG, {0, 0}), draw()})},
        {"colour target too small", cat({colour_target(surface_size(64, 128)), no_depth, draw()})},
        {"depth target too small", cat({colour_target(), depth_target(surface_size(64, 128)), draw()})},
        {"htile too small",
         cat({colour_target(), depth_target(surface_size(64, 64), DB_HTILE_ENABLE.mask()),
              ctx(DB_HTILE_DATA_BASE, {0x3C}), reloc(SPARE), draw()})},
        {"streamout too small",
         cat({colour_target(), no_depth, ctx(VGT_STRMOUT_EN, {1}), ctx(VGT_STRMOUT_BUFFER_EN, {1}),
              ctx(VGT_STRMOUT_BUFFER_SIZE[0], {TARGET_BYTES / 4 + 1}), ctx(VGT_STRMOUT_BUFFER_BASE[0], {0}),
              reloc(SPARE), draw()})},
        {"streamout size wrapping in 32 bits",
         cat({colour_target(), no_depth, ctx(VGT_STRMOUT_EN, {1}), ctx(VGT_STRMOUT_BUFFER_EN, {1}),
              ctx(VGT_STRMOUT_BUFFER_SIZE[0], {0x40000002}), ctx(VGT_STRMOUT_BUFFER_BASE[0], {0}), reloc(SPARE),
              draw()})},
        {"colour target without its size in this IB",
         cat({ctx(CB_COLOR_BASE[0], {0}), reloc(COLOUR), ctx(CB_COLOR_VIEW[0], {0}),
              ctx(CB_COLOR_INFO[0], {CB_FORMAT.make(13) | CB_ARRAY_MODE.make(ARRAY_LINEAR_GENERAL)}),
              ctx(CB_TARGET_MASK, {0xF}), no_depth, draw()})},
        {"2D-tiled colour target at a base off its alignment",
         cat({ctx(CB_COLOR_BASE[0], {1}), reloc(COLOUR), ctx(CB_COLOR_SIZE[0], {surface_size(64, 32)}),
              ctx(CB_COLOR_VIEW[0], {0}),
              ctx(CB_COLOR_INFO[0], {CB_FORMAT.make(13) | CB_ARRAY_MODE.make(ARRAY_2D_TILED_THIN1)}),
              ctx(CB_TARGET_MASK, {0xF}), ctx(PA_SC_AA_CONFIG, {0}), no_depth, draw()})},
        {"texture too small",
         cat({pkt3(PACKET3_SET_RESOURCE,
                   {0, 1 | (ARRAY_LINEAR_ALIGNED << 3) | (15u << 8) | (127u << 19), 127 | (26u << 26), 0, 0, 0, 0,
                    RESOURCE_KIND_TEXTURE << 30}),
              reloc(SPARE), reloc(SPARE), colour_target(), no_depth, draw()})},
        {"relocation past the chunk", cat({ctx(CB_COLOR_BASE[0], {0}), reloc(3), draw()})},
        {"EOP past the buffer's end",
         cat({colour_target(), no_depth, draw(),
              pkt3(PACKET3_EVENT_WRITE_EOP, {0x514, TARGET_BYTES - 4, EOP_DATA_SEL.make(EOP_DATA_SEL_64), 1, 0}),
              reloc(SPARE)})},
        {"MEM_WRITE past the buffer's end",
         cat({colour_target(), no_depth, draw(), pkt3(PACKET3_MEM_WRITE, {TARGET_BYTES, 0, 1, 2}), reloc(SPARE)})},
        {"CP DMA past the buffer's end",
         cat({colour_target(), no_depth, draw(), pkt3(PACKET3_CP_DMA, {0, 0, 8, 0, TARGET_BYTES}), reloc(DEPTH),
              reloc(SPARE)})},
        {"pitch above slice", cat({colour_target(PITCH_TILE_MAX.make(8), ARRAY_LINEAR_GENERAL), no_depth, draw()})},
        {"ALU constants out of range",
         cat({colour_target(), no_depth, draw(), pkt3(PACKET3_SET_CONFIG_REG, {(SQ_CONFIG.offset - 0x8000) >> 2, 0}),
              pkt3(PACKET3_SET_ALU_CONST, {0x800, 0})})},
        {"register operand wrapping in 32 bits",
         cat({colour_target(), no_depth, draw(), pkt3(PACKET3_COPY_DW, {0, wrap | (0x8040 >> 2), 0, 0x8040 >> 2, 0})})},
        {"vertex buffer at its buffer's end",
         cat({colour_target(), no_depth, draw(),
              pkt3(PACKET3_SET_RESOURCE, {0, TARGET_BYTES, 15, 0, 0, 0, 0, RESOURCE_KIND_VERTEX << 30}), reloc(SPARE)})},
        {"CMASK without a buffer",
         cat({colour_target(), ctx(CB_COLOR_INFO[0], {CB_FORMAT.make(13) | CB_ARRAY_MODE.make(2) | CB_TILE_MODE.make(1)}),
              no_depth, draw()})},
        {"vline crtc id past the IB end",
         cat({colour_target(), no_depth, draw(), words{packet0(D_MODE_VLINE_START_END[0], 1), 0},
              pkt3(PACKET3_WAIT_REG_MEM, {3, D_MODE_VLINE_STATUS[0].offset >> 2, 0, 0, VLINE_STATUS_MASK, 10}),
              words{PACKET2_FILLER}})},
    };
    guard();
    for (const refused_stream& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(submit(c.ib), -EINVAL);
        EXPECT_TRUE(untouched()) << "a refused stream ran";
        EXPECT_EQ(session->gpu().fault_count(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, R600Submit, ::testing::Values("r600", "rs780", "rv770", "rv730"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
