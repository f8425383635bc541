// Request 102 on the r100, r300, rv515 and rs690 boards from a simulated user process: a
// checked draw runs on the model (its colour and depth targets written, its
// fence signalled), and every stream a pre-R600 checker refuses runs
// nothing: the buffers stay as they were and the model records no fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/r100/cs_regs.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "tests/asic/r100_stream.h"
#include "tests/device/gfx_submit.h"

namespace {

using namespace r100cs;
using namespace r100_stream;
using namespace gfx_submit_test;

class R100Submit : public gfx_submit, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { start(GetParam()); }
    bool r300() const { return rdev->family >= CHIP_R300; }
    words targets(uint32_t lines = 64, uint32_t offset = 0, uint32_t leave = 0)
    {
        return r100_draw::targets(rdev->family, lines, offset, leave);
    }
    words draw(uint32_t n = 3) { return r100_draw::draw(rdev->family, n); }
    // Texture unit 0 of 128 x 128 4-byte texels in SPARE.
    words texture()
    {
        if (r300())
            return cat({regs(R300_TX_ENABLE.offset, {1}), regs(R300_TX_FORMAT0, {127 | (127u << 11)}),
                        regs(R300_TX_FORMAT1, {0x04}), regs(R300_TX_FORMAT2, {127}), regs(R300_TX_OFFSET, {0}),
                        reloc(SPARE)});
        return cat({regs(PP_CNTL.offset, {1u << 4}), regs(PP_TXFILTER[0].offset, {0}),
                    regs(PP_TXFORMAT[0].offset, {6 | TXFORMAT_WIDTH_LOG2.make(7) | TXFORMAT_HEIGHT_LOG2.make(7)}),
                    regs(PP_TXOFFSET[0].offset, {0}), reloc(SPARE)});
    }
};

TEST_P(R100Submit, CheckedDrawWritesItsTargets)
{
    guard();
    ASSERT_EQ(submit(cat({targets(), draw()})), 0) << session->log_text();
    ASSERT_EQ(wait_idle(handles[COLOUR]), 0);
    bool rest = false;
    EXPECT_EQ(filled(COLOUR, COLOUR_FILL, &rest), TARGET_BYTES / 4);
    EXPECT_EQ(filled(DEPTH, DEPTH_FILL, &rest), TARGET_BYTES / 4);
    EXPECT_EQ(session->gpu().fault_count(), 0u);
}

// The engine keeps its registers from one stream to the next: a stream that
// leaves out the colour channel mask still writes the channels an earlier
// stream enabled, so its colour buffer is checked as written.
TEST_P(R100Submit, StateAnEarlierStreamLeftIsNotTrusted)
{
    guard();
    ASSERT_EQ(submit(cat({targets(), draw()})), 0) << session->log_text();
    ASSERT_EQ(wait_idle(handles[COLOUR]), 0);
    EXPECT_EQ(submit(cat({targets(64, 3 * TARGET_BYTES, r100_draw::LEAVE_CHANNEL_MASK), draw()})), -EINVAL) << session->log_text();
    ASSERT_EQ(wait_idle(handles[COLOUR]), 0);
    EXPECT_EQ(session->gpu().fault_count(), 0u) << "a colour write past its buffer";
}

// The same holds for the texture enables: a stream without a draw may
// enable units it never gave a buffer. A draw before its stream sets the
// enables samples every unit the engine holds enabled, so it is refused
// while a unit has no texture; once the stream sets them, they hold.
TEST_P(R100Submit, TextureEnablesAnEarlierStreamLeftAreNotTrusted)
{
    guard();
    const words enable_unit_1 = r300() ? regs(R300_TX_ENABLE.offset, {2}) : regs(PP_CNTL.offset, {2u << 4});
    ASSERT_EQ(submit(enable_unit_1), 0) << session->log_text();
    ASSERT_EQ(wait_idle(handles[COLOUR]), 0);
    EXPECT_EQ(submit(cat({targets(64, 0, r100_draw::LEAVE_TEXTURE_ENABLES), draw()})), -EINVAL)
        << session->log_text();
    EXPECT_NE(session->log_text().find("No texture bound to unit"), std::string::npos) << session->log_text();
    ASSERT_EQ(wait_idle(handles[COLOUR]), 0);
    EXPECT_TRUE(untouched()) << "a refused stream ran";
    // Enables set after the draw do not reach back to it.
    EXPECT_EQ(submit(cat({targets(64, 0, r100_draw::LEAVE_TEXTURE_ENABLES), draw(),
                          r300() ? regs(R300_TX_ENABLE.offset, {0}) : regs(PP_CNTL.offset, {0})})),
              -EINVAL);
    EXPECT_TRUE(untouched()) << "a refused stream ran";

    ASSERT_EQ(submit(cat({targets(), draw()})), 0) << session->log_text();
    ASSERT_EQ(wait_idle(handles[COLOUR]), 0);
    bool rest = false;
    EXPECT_EQ(filled(COLOUR, COLOUR_FILL, &rest), TARGET_BYTES / 4);
    EXPECT_EQ(session->gpu().fault_count(), 0u) << "a texture read outside the buffers";
}

struct refused_stream {
    const char* name;
    words ib;
};

TEST_P(R100Submit, RefusedStreamsRunNothing)
{
    // The bitmap's last register: 0x32FC on R100, 0x4F7C on R300, 0x6D7C on RS690.
    const uint32_t last_reg = rdev->r100.reg_safe_bm_size * 128 - 4;
    std::vector<refused_stream> cases = {
        {"flagged register no check handles", cat({targets(), regs(0x1C00, {0}), draw()})},
        {"packet past the bitmap", cat({targets(), regs(last_reg, {0, 0}), draw()})},
        {"colour buffer too small", cat({targets(128), draw()})},
        {"sizes wrapping in 32 bits", cat({targets(64, 0u - TARGET_BYTES), draw()})},
        {"vertex array too small", cat({targets(), draw(TARGET_BYTES / 16 + 1)})},
        {"index buffer too small",
         cat({targets(), pkt3(PACKET3_INDX_BUFFER, {INDX_BUFFER_TO_INDEX_PORT, 0, TARGET_BYTES / 4 + 1}), reloc(SPARE), draw()})},
        {"texture too small", cat({targets(), texture(), draw()})},
        {"relocation past the chunk", cat({regs(r300() ? R300_ZB_ZPASS_ADDR.offset : RB3D_ZPASS_ADDR.offset, {0}),
                                           reloc(3), targets(), draw()})},
        {"relocation missing", cat({targets(), regs(r300() ? R300_ZB_ZPASS_ADDR.offset : RB3D_ZPASS_ADDR.offset, {0}),
                                    draw()})},
        {"type-3 packet cut short at the IB end", cat({targets(), words{r100::packet3(PACKET3_3D_DRAW_VBUF_2, 5), 0}})},
        {"index buffer packet too short to carry its size",
         cat({targets(), pkt3(PACKET3_INDX_BUFFER, {INDX_BUFFER_TO_INDEX_PORT, 0}), reloc(SPARE)})},
        {"hyper-Z clear without owning it", cat({targets(), draw(), pkt3(PACKET3_3D_CLEAR_ZMASK, {0})})},
    };
    // The engine keeps the alternate vertex count an earlier stream set.
    if (rdev->family >= CHIP_RV515)
        cases.push_back({"alternate vertex count the stream did not give",
                         cat({targets(), regs(R300_VAP_VTX_SIZE.offset, {4}), one_array(SPARE, 4),
                              pkt3(PACKET3_3D_DRAW_VBUF_2, {vf(PRIM_WALK_LIST, 0) | VF_ALT_NUM_VERTICES.mask()})})});
    guard();
    for (const refused_stream& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(submit(c.ib), -EINVAL) << session->log_text();
        EXPECT_TRUE(untouched()) << "a refused stream ran";
        EXPECT_EQ(session->gpu().fault_count(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, R100Submit, ::testing::Values("r100", "r300", "rv515", "rs690"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
