// Request 102 on cypress, sumo, barts, cayman and aruba: a user process's graphics IB is checked by the
// Evergreen checker, relocated and run on the Evergreen CP, whose draw model
// writes each target over the extent its own surface model gives. The GPU's
// writes are guarded to the named buffers and the writeback page, so a draw
// reaching past a target would be a fault. Every refused stream leaves the
// buffers as they were and the model without a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asic/evergreen/cs_regs.h"
#include "asic/evergreen/regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/bo.h"
#include "device/cs.h"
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

using namespace eg_cs;
using namespace r600_stream;
using namespace gfx_submit_test;
using r600::packet3;

using evergreen_draw::colour_target;
using evergreen_draw::ctx;
using evergreen_draw::depth_target;
using evergreen_draw::draw;
using evergreen_draw::no_depth;

class EvergreenSubmit : public gfx_submit_test::gfx_submit, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { start(GetParam()); }
    int submit(const words& ib) { return gfx_submit::submit(ib, {VAZODU_CS_KEEP_TILING_FLAGS, VAZODU_CS_RING_GFX, 0}); }
};

TEST_P(EvergreenSubmit, DrawWritesColourAndDepthTargets)
{
    guard();
    ASSERT_EQ(submit(cat({colour_target(rdev->family), depth_target(), draw()})), 0)
        << session->log_text();
    ASSERT_EQ(wait_idle(handles[COLOUR]), 0);
    bool rest = false;
    EXPECT_EQ(filled(COLOUR, COLOUR_FILL, &rest), TARGET_BYTES / 4);
    EXPECT_EQ(filled(DEPTH, DEPTH_FILL, &rest), TARGET_BYTES / 4);
    EXPECT_EQ(session->gpu().fault_count(), 0u);
}

// A linear-general target a row taller than its buffer is drawn over the
// rows its rewritten slice register gives.
TEST_P(EvergreenSubmit, LinearTargetOneRowTooLargeStaysInItsBuffer)
{
    guard();
    ASSERT_EQ(submit(cat({colour_target(rdev->family, 65, ARRAY_LINEAR_GENERAL), no_depth(), draw()})),
              0)
        << session->log_text();
    ASSERT_EQ(wait_idle(handles[COLOUR]), 0);
    bool rest = false;
    EXPECT_EQ(filled(COLOUR, COLOUR_FILL, &rest), TARGET_BYTES / 4);
    EXPECT_EQ(session->gpu().fault_count(), 0u) << "the draw reached past its target";
}

words clear_state()
{
    return pkt3(evergreen::PACKET3_CLEAR_STATE, {0});
}

struct refused_stream {
    const char* name;
    words ib;
};

TEST_P(EvergreenSubmit, RefusedStreamsRunNothing)
{
    const refused_stream cases[] = {
        {"forbidden register", cat({ctx(0x28918, {0}), draw()})},
        {"colour target too small", cat({colour_target(rdev->family, 128), no_depth(), draw()})},
        {"depth target too small", cat({colour_target(rdev->family), depth_target(128), draw()})},
        {"linear target nine rows too large", cat({colour_target(rdev->family, 73, ARRAY_LINEAR_GENERAL), no_depth(), draw()})},
        {"streamout too small",
         cat({colour_target(rdev->family), no_depth(), ctx(VGT_STRMOUT_CONFIG.offset, {1}), ctx(VGT_STRMOUT_BUFFER_CONFIG.offset, {1}),
              ctx(VGT_STRMOUT_BUFFER_SIZE[0].offset, {TARGET_BYTES / 4 + 1}), ctx(VGT_STRMOUT_BUFFER_BASE[0].offset, {0}),
              reloc(SPARE), draw()})},
        {"streamout size wrapping in 32 bits",
         cat({colour_target(rdev->family), no_depth(), ctx(VGT_STRMOUT_CONFIG.offset, {1}), ctx(VGT_STRMOUT_BUFFER_CONFIG.offset, {1}),
              ctx(VGT_STRMOUT_BUFFER_SIZE[0].offset, {0x40000002}), ctx(VGT_STRMOUT_BUFFER_BASE[0].offset, {0}),
              reloc(SPARE), draw()})},
        {"EOP past the buffer's end",
         cat({colour_target(rdev->family), no_depth(), draw(),
              pkt3(r600::PACKET3_EVENT_WRITE_EOP,
                   {0x514, TARGET_BYTES - 4, r600::EOP_DATA_SEL.make(r600::EOP_DATA_SEL_64), 1, 0}),
              reloc(SPARE)})},
        {"MEM_WRITE past the buffer's end",
         cat({colour_target(rdev->family), no_depth(), draw(), pkt3(r600::PACKET3_MEM_WRITE, {TARGET_BYTES, 0, 1, 2}), reloc(SPARE)})},
        {"CP DMA past the buffer's end",
         cat({colour_target(rdev->family), no_depth(), draw(), pkt3(r600::PACKET3_CP_DMA, {0, 0, 8, 0, TARGET_BYTES}), reloc(DEPTH),
              reloc(SPARE)})},
        {"register operand wrapping in 32 bits",
         cat({colour_target(rdev->family), no_depth(), draw(),
              pkt3(r600::PACKET3_COPY_DW, {0, (1u << 30) | (0x28C78 >> 2), 0, 0x28C78 >> 2, 0})})},
        {"vertex buffer at its buffer's end",
         cat({colour_target(rdev->family), no_depth(), draw(),
              pkt3(r600::PACKET3_SET_RESOURCE,
                   {0, TARGET_BYTES, 16, 0, 0, 0, 0, 0, RESOURCE_KIND.make(RESOURCE_KIND_VERTEX)}),
              reloc(SPARE)})},
        {"packet cut short", cat({colour_target(rdev->family), no_depth(), words{packet3(r600::PACKET3_MEM_WRITE, 4), 0}})},
        // CLEAR_STATE clears every base a stream relocated before it: one
        // that turns its depth test or streamout on again without them draws
        // at the cleared bases.
        {"depth target relocated before CLEAR_STATE",
         cat({colour_target(rdev->family), depth_target(), clear_state(), colour_target(rdev->family),
              ctx(DB_DEPTH_SIZE.offset, {64 / 8 - 1, 64 * 64 / 64 - 1}),
              ctx(DB_Z_INFO.offset, {DB_FORMAT.make(3) | DB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1)}),
              ctx(DB_DEPTH_CONTROL.offset, {DB_Z_ENABLE.mask()}), draw()})},
        {"streamout buffer relocated before CLEAR_STATE",
         cat({ctx(VGT_STRMOUT_BUFFER_BASE[0].offset, {0}), reloc(SPARE), clear_state(), colour_target(rdev->family),
              no_depth(), ctx(VGT_STRMOUT_CONFIG.offset, {1}), ctx(VGT_STRMOUT_BUFFER_CONFIG.offset, {1}),
              ctx(VGT_STRMOUT_BUFFER_SIZE[0].offset, {16}), draw()})},
    };
    guard();
    for (const refused_stream& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(submit(c.ib), -EINVAL);
        EXPECT_TRUE(untouched()) << "a refused stream ran";
        EXPECT_EQ(session->gpu().fault_count(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, EvergreenSubmit, ::testing::Values("cypress", "sumo", "barts", "cayman", "aruba"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
