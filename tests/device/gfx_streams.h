// The checked draws of each family group as a user program writes them:
// a colour and a depth target of 64 x 64 pixels of 4 bytes in relocation
// entries COLOUR and DEPTH (SPARE for anything else), and a draw of three
// vertices. The models fill what a draw covers with a marker per target.
// Shared by the submission tests of each family and by the runner's.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "asic/evergreen/cs_regs.h"
#include "asic/r100/cs_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/vazodu.h"
#include "tests/asic/r100_stream.h"
#include "tests/asic/r600_stream.h"

namespace gfx_submit_test {

using r600_stream::words;

constexpr uint32_t TARGET_BYTES = 16 << 10;   // a 64 x 64 target of 4-byte pixels
enum : uint32_t { COLOUR, DEPTH, SPARE };      // relocation entries
constexpr uint32_t COLOUR_FILL = 0xC0C00000;   // the model's fill of colour target 0
constexpr uint32_t DEPTH_FILL = 0xDE000000;

// R100 to R500 (families 0-26).
namespace r100_draw {

inline bool r300(uint32_t family) { return family >= CHIP_R300; }

// Registers a stream may leave as the engine holds them from an earlier one.
enum : uint32_t { LEAVE_CHANNEL_MASK = 1, LEAVE_TEXTURE_ENABLES = 2 };

// The state a client emits at the start of a stream: colour and depth
// targets of 64 pixels of 4 bytes a row over `lines`, colour at `offset` of
// its buffer, the R300 group's colour channels enabled and every texture
// unit off, but for what `leave` (LEAVE_*) leaves out.
inline words targets(uint32_t family, uint32_t lines = 64, uint32_t offset = 0, uint32_t leave = 0)
{
    using namespace r100cs;
    using namespace r100_stream;
    const bool enables = !(leave & LEAVE_TEXTURE_ENABLES);
    if (r300(family)) {
        // The scissor's guard band, which the RV515 class no longer has.
        const uint32_t scissor_bias = family < CHIP_RV515 ? R300_SCISSOR_BIAS : 0;
        return cat({regs(R300_RB3D_CCTL.offset, {0}),
                    regs(R300_SC_SCISSOR1.offset, {R300_SCISSOR_Y.make(lines + scissor_bias - 1)}),
                    regs(R300_RB3D_COLOROFFSET[0].offset, {offset}), reloc(COLOUR),
                    regs(R300_RB3D_COLORPITCH[0].offset, {64 | R300_COLORPITCH_FORMAT.make(6)}), reloc(COLOUR),
                    leave & LEAVE_CHANNEL_MASK ? words{} : regs(R300_RB3D_COLOR_CHANNEL_MASK.offset, {0xF}),
                    regs(R300_ZB_CNTL.offset, {R300_ZB_Z_ENABLE.mask()}),
                    regs(R300_ZB_FORMAT.offset, {2}), regs(R300_ZB_DEPTHOFFSET.offset, {0}), reloc(DEPTH),
                    regs(R300_ZB_DEPTHPITCH.offset, {64}), reloc(DEPTH),
                    enables ? regs(R300_TX_ENABLE.offset, {0}) : words{}});
    }
    return cat({regs(RB3D_CNTL.offset, {RB3D_CNTL_COLOR_FORMAT.make(6) | RB3D_CNTL_Z_ENABLE.mask()}),
                regs(RE_WIDTH_HEIGHT.offset, {RE_HEIGHT.make(lines)}), regs(RB3D_COLOROFFSET.offset, {offset}),
                reloc(COLOUR), regs(RB3D_COLORPITCH.offset, {64}), reloc(COLOUR), regs(RB3D_ZSTENCILCNTL.offset, {2}),
                regs(RB3D_DEPTHOFFSET.offset, {0}), reloc(DEPTH), regs(RB3D_DEPTHPITCH.offset, {64}),
                enables ? regs(PP_CNTL.offset, {0}) : words{}});
}
// A list of `n` vertices of 4 dwords from SPARE.
inline words draw(uint32_t family, uint32_t n = 3)
{
    using namespace r100cs;
    using namespace r100_stream;
    return cat({r300(family) ? regs(R300_VAP_VTX_SIZE.offset, {4}) : regs(SE_VTX_FMT.offset, {0}), one_array(SPARE, 4),
                pkt3(PACKET3_3D_DRAW_VBUF_2, {vf(PRIM_WALK_LIST, n)})});
}

}  // namespace r100_draw

// R600 to RV7xx (families 27-38).
namespace r600_draw {

// Colour target 0, with the state every draw relies on: the engine keeps
// what an earlier stream set, so a stream states its colour control (no
// resolve) and streamout (off) itself.
inline words colour_target(uint32_t size = r600_stream::surface_size(64, 64), uint32_t mode = r600::ARRAY_1D_TILED_THIN1)
{
    using namespace r600;
    using namespace r600_stream;
    return cat({ctx(CB_COLOR_BASE[0], {0}), reloc(COLOUR), ctx(CB_COLOR_SIZE[0], {size}), ctx(CB_COLOR_VIEW[0], {0}),
                ctx(CB_COLOR_INFO[0], {CB_FORMAT.make(13) | CB_ARRAY_MODE.make(mode)}), ctx(CB_TARGET_MASK, {0xF}),
                ctx(PA_SC_AA_CONFIG, {0}), ctx(CB_COLOR_CONTROL, {0}), ctx(VGT_STRMOUT_EN, {0})});
}
inline words depth_target(uint32_t size = r600_stream::surface_size(64, 64), uint32_t info_extra = 0)
{
    using namespace r600;
    using namespace r600_stream;
    return cat({ctx(DB_DEPTH_BASE, {0}), reloc(DEPTH), ctx(DB_DEPTH_SIZE, {size}), ctx(DB_DEPTH_VIEW, {0}),
                ctx(DB_DEPTH_INFO, {DB_FORMAT.make(5) | DB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1) | info_extra}),
                ctx(DB_DEPTH_CONTROL, {DB_Z_ENABLE.mask()})});
}

}  // namespace r600_draw

// Evergreen and the Cayman group (families 39-51), run with
// VAZODU_CS_KEEP_TILING_FLAGS.
namespace evergreen_draw {

inline words ctx(uint32_t reg, words values)
{
    return r600_stream::set_regs(r600::PACKET3_SET_CONTEXT_REG, eg_cs::CONTEXT_WINDOW.first, reg32{reg},
                                 std::move(values));
}
inline words draw()
{
    return r600_stream::pkt3(r600::PACKET3_DRAW_INDEX_AUTO, {3, 2});
}
// Colour target 0 of 64 x `rows` pixels in COLOUR, with the state every
// draw relies on: the engine keeps what an earlier stream set, so a stream
// turns off itself the colour targets 8 to 11 (no field in the target mask)
// and streamout, and states its samples per pixel (one, in the register of
// `family`: the Cayman group moved it).
inline words colour_target(uint32_t family, uint32_t rows = 64, uint32_t mode = eg_cs::ARRAY_1D_TILED_THIN1)
{
    using namespace eg_cs;
    using r600_stream::cat;
    using r600_stream::reloc;
    const uint32_t cb = CB_COLOR0_BASE[0].offset;
    words out = cat({ctx(cb, {0}), reloc(COLOUR), ctx(cb + CB_PITCH, {64 / 8 - 1, 64 * rows / 64 - 1, 0}),
                     ctx(cb + CB_INFO, {CB_FORMAT.make(26) | CB_ARRAY_MODE.make(mode)}), reloc(COLOUR),
                     ctx(cb + CB_ATTRIB, {0}), reloc(COLOUR), ctx(CB_TARGET_MASK.offset, {0xF})});
    for (uint32_t i = 0; i < CB_COLOR8_BASE.count; ++i)
        out = cat({out, ctx(CB_COLOR8_BASE[i].offset + CB_INFO, {0}), reloc(COLOUR)});
    const uint32_t aa_config = family >= CHIP_CAYMAN ? CM_PA_SC_AA_CONFIG.offset : PA_SC_AA_CONFIG.offset;
    return cat({out, ctx(VGT_STRMOUT_CONFIG.offset, {0}), ctx(aa_config, {0})});
}
// The depth buffer of 64 x `rows` 4-byte elements in DEPTH, 1D tiled.
inline words depth_target(uint32_t rows = 64)
{
    using namespace eg_cs;
    using r600_stream::cat;
    using r600_stream::reloc;
    return cat({ctx(DB_DEPTH_SIZE.offset, {64 / 8 - 1, 64 * rows / 64 - 1}), ctx(DB_DEPTH_VIEW.offset, {0}),
                ctx(DB_Z_INFO.offset, {DB_FORMAT.make(3) | DB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1)}), reloc(DEPTH),
                ctx(DB_STENCIL_INFO.offset, {0}), ctx(DB_Z_READ_BASE.offset, {0}), reloc(DEPTH),
                ctx(DB_Z_WRITE_BASE.offset, {0}), reloc(DEPTH), ctx(DB_DEPTH_CONTROL.offset, {DB_Z_ENABLE.mask()})});
}
inline words no_depth()
{
    return ctx(eg_cs::DB_DEPTH_CONTROL.offset, {0});
}

}  // namespace evergreen_draw

}  // namespace gfx_submit_test
