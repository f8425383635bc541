// The Evergreen group's graphics streams as packets, for its checker's
// property and packet walk: three 16 KiB buffers (a colour target, a depth
// target, a spare one), their targets set up as the checker's draw check
// wants them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "asic/evergreen/cs_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "tests/asic/r600_stream.h"
#include "tests/device/r600_shapes.h"
#include "tests/device/stream_mutator.h"

namespace evergreen_shapes {

using namespace eg_cs;
using namespace stream_mutator;

using r600_shapes::BYTES, r600_shapes::COLOUR, r600_shapes::DEPTH, r600_shapes::SPARE;
using r600_shapes::draw, r600_shapes::pk, r600_shapes::reloc;
using r600_shapes::cfg, r600_shapes::expect_rings_bounded, r600_shapes::NUM_BUFFERS, r600_shapes::ring_at;

// The rings a family has: the memory export only below the Cayman group.
inline std::span<const r600::ring_registers> rings_of(uint32_t family)
{
    return std::span(SHADER_RINGS).first(family >= CHIP_CAYMAN ? CAYMAN_RING_COUNT : RING_COUNT);
}

inline packet ctx(uint32_t reg, words values, const char* what = "context register")
{
    return {r600_stream::set_regs(r600::PACKET3_SET_CONTEXT_REG, CONTEXT_WINDOW.first, reg32{reg}, std::move(values)),
            part::packet, what};
}

// The anti-aliasing configuration of `family` (its register moved on the
// Cayman group), of one sample per pixel unless told.
inline packet aa_config(uint32_t family, uint32_t value = 0)
{
    return ctx(family >= CHIP_CAYMAN ? CM_PA_SC_AA_CONFIG.offset : PA_SC_AA_CONFIG.offset, {value},
               "anti-aliasing configuration");
}

// What an IB starts from, written as a client may state it: colour targets
// 8 to 11 (which have no field in the target mask) without a format,
// streamout off, one sample per pixel, 16-bit indices and an index buffer of
// no index.
inline std::vector<packet> stated_start(uint32_t family)
{
    std::vector<packet> out;
    for (uint32_t i = 0; i < CB_COLOR8_BASE.count; ++i)
        out.insert(out.end(), {ctx(CB_COLOR8_BASE[i].offset + CB_INFO, {0}), reloc(COLOUR)});
    out.push_back(ctx(VGT_STRMOUT_CONFIG.offset, {0, 0}));
    out.push_back(aa_config(family));
    out.push_back({r600_stream::pkt3(r600::PACKET3_INDEX_TYPE, {0}), part::packet, "16-bit indices"});
    out.push_back({r600_stream::pkt3(PACKET3_INDEX_BUFFER_SIZE, {0}), part::packet, "index buffer size"});
    return out;
}

// Colour target 0. The rest of the state a draw reaches is left as the IB
// starts it (stated_start).
inline std::vector<packet> colour_target(uint32_t mode = ARRAY_1D_TILED_THIN1)
{
    const uint32_t cb = CB_COLOR0_BASE[0].offset;
    return {ctx(cb, {0}),
            reloc(COLOUR),
            ctx(cb + CB_PITCH, {64 / 8 - 1, 64 * 64 / 64 - 1, 0}),
            ctx(cb + CB_INFO, {CB_FORMAT.make(26) | CB_ARRAY_MODE.make(mode)}),
            reloc(COLOUR),
            ctx(cb + CB_ATTRIB, {0}),
            reloc(COLOUR),
            ctx(CB_TARGET_MASK.offset, {0xF})};
}
inline std::vector<packet> depth_target()
{
    return {ctx(DB_DEPTH_SIZE.offset, {64 / 8 - 1, 64 * 64 / 64 - 1}),
            ctx(DB_DEPTH_VIEW.offset, {0}),
            ctx(DB_Z_INFO.offset, {DB_FORMAT.make(3) | DB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1)}),
            reloc(DEPTH),
            ctx(DB_STENCIL_INFO.offset, {0}),
            ctx(DB_Z_READ_BASE.offset, {0}),
            reloc(DEPTH),
            ctx(DB_Z_WRITE_BASE.offset, {0}),
            reloc(DEPTH),
            ctx(DB_DEPTH_CONTROL.offset, {DB_Z_ENABLE.mask()})};
}
inline std::vector<packet> no_depth()
{
    return {ctx(DB_DEPTH_CONTROL.offset, {0})};
}

inline shape make(std::string name, std::initializer_list<std::vector<packet>> parts)
{
    shape s{std::move(name), {}, {COLOUR, DEPTH, SPARE}, {VAZODU_CS_KEEP_TILING_FLAGS, VAZODU_CS_RING_GFX, 0}};
    for (const auto& p : parts)
        s.packets.insert(s.packets.end(), p.begin(), p.end());
    return s;
}

}  // namespace evergreen_shapes
