// The R600 group's graphics streams as packets, for its checker's property
// and packet walk: three 16 KiB buffers (a colour target, a depth target, a
// spare one), their targets set up as the checker's draw check wants them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "tests/asic/r600_stream.h"
#include "tests/device/stream_mutator.h"

namespace r600_shapes {

using namespace r600;
using namespace stream_mutator;
using r600_stream::surface_size;

inline constexpr uint32_t BYTES = 16 << 10;
enum : uint32_t { COLOUR, DEPTH, SPARE, NUM_BUFFERS };

inline packet pk(uint32_t opcode, words payload, const char* what)
{
    return {r600_stream::pkt3(opcode, std::move(payload)), part::packet, what};
}
inline packet reg(uint32_t opcode, uint32_t base, reg32 r, words values, const char* what)
{
    return {r600_stream::set_regs(opcode, base, r, std::move(values)), part::packet, what};
}
inline packet ctx(reg32 r, words values, const char* what = "context register")
{
    return reg(PACKET3_SET_CONTEXT_REG, CONTEXT_REG_FIRST, r, std::move(values), what);
}
inline packet cfg(reg32 r, words values, const char* what = "config register")
{
    return reg(PACKET3_SET_CONFIG_REG, CONFIG_REG_FIRST, r, std::move(values), what);
}
inline packet reloc(uint32_t i)
{
    return {r600_stream::reloc(i), part::reloc, "relocation"};
}
// Shader ring (or memory-export area) `ring` of `rings` at `base` of buffer
// `buffer`, `size` bytes, both in 256-byte units; no base when `buffer` is
// NUM_BUFFERS.
inline std::vector<packet> ring_at(std::span<const ring_registers> rings, uint32_t ring, uint32_t buffer,
                                   uint32_t base, uint32_t size)
{
    std::vector<packet> out;
    if (buffer != NUM_BUFFERS)
        out = {cfg(rings[ring].base, {base}, "ring base"), reloc(buffer)};
    out.push_back(cfg(rings[ring].size, {size}, "ring size"));
    return out;
}
inline packet draw()
{
    return pk(PACKET3_DRAW_INDEX_AUTO, {3, 2}, "draw");
}

// Colour target 0 at one sample per pixel. The colour control and
// streamout are left as the IB starts them (no resolve, off).
inline std::vector<packet> colour_target(uint32_t mode = ARRAY_1D_TILED_THIN1)
{
    return {ctx(CB_COLOR_BASE[0], {0}),   reloc(COLOUR),
            ctx(CB_COLOR_SIZE[0], {surface_size(64, 64)}), ctx(CB_COLOR_VIEW[0], {0}),
            ctx(CB_COLOR_INFO[0], {CB_FORMAT.make(13) | CB_ARRAY_MODE.make(mode)}),
            ctx(CB_TARGET_MASK, {0xF}), ctx(PA_SC_AA_CONFIG, {0})};
}
// What an IB starts from, written as a client may state it.
inline std::vector<packet> stated_start()
{
    return {ctx(CB_COLOR_CONTROL, {CB_ROP3.make(ROP3_COPY)}), ctx(VGT_STRMOUT_EN, {0}),
            ctx(VGT_STRMOUT_BUFFER_EN, {0}), pk(PACKET3_INDEX_TYPE, {0}, "16-bit indices")};
}
inline std::vector<packet> depth_target()
{
    return {ctx(DB_DEPTH_BASE, {0}), reloc(DEPTH), ctx(DB_DEPTH_SIZE, {surface_size(64, 64)}), ctx(DB_DEPTH_VIEW, {0}),
            ctx(DB_DEPTH_INFO, {DB_FORMAT.make(5) | DB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1)}),
            ctx(DB_DEPTH_CONTROL, {DB_Z_ENABLE.mask()})};
}
inline std::vector<packet> no_depth()
{
    return {ctx(DB_DEPTH_CONTROL, {0})};
}

// An end of pipe writes the GPU clock counter into SPARE when it selects
// it; the selects above it are reserved and refused.
inline void expect_end_of_pipe_selects(checker_property::harness& h, std::vector<uint32_t> relocs,
                                       std::vector<uint32_t> flags)
{
    auto end_of_pipe = [&](uint32_t select) {
        return checker_property::stream{
            "end of pipe, data select " + std::to_string(select),
            flatten({pk(PACKET3_EVENT_WRITE_EOP, {0x514, 0x200, EOP_DATA_SEL.make(select), 3, 4}, ""), reloc(SPARE)}),
            relocs, flags};
    };
    h.expect_clock_end_of_pipe(end_of_pipe(EOP_DATA_SEL_GPU_CLOCK), SPARE, 0x200);
    for (uint32_t reserved = EOP_DATA_SEL_GPU_CLOCK + 1; reserved <= EOP_DATA_SEL.get(EOP_DATA_SEL.mask()); ++reserved) {
        const checker_property::outcome o = h.run(end_of_pipe(reserved));
        EXPECT_TRUE(o.result == -22 && o.holds()) << "data select " << reserved << ": " << o.problems;
    }
}

// Each ring of `rings`, drawn with `target` (relocations `relocs`, flags
// `flags`): from half SPARE to its end it runs, the engine's fill reaching
// the buffer's last dword; one 256-byte unit longer, or with a size and no
// base in the stream (whatever base an earlier stream left), it is refused
// with nothing changed.
inline void expect_rings_bounded(checker_property::harness& h, std::span<const ring_registers> rings,
                                 const std::vector<packet>& target, const std::vector<uint32_t>& relocs,
                                 const std::vector<uint32_t>& flags)
{
    constexpr uint32_t half = BYTES / 2 >> 8;
    for (uint32_t k = 0; k < rings.size(); ++k) {
        auto stream = [&](const std::vector<packet>& ring, bool valid, const char* what) {
            return checker_property::stream{"ring " + std::to_string(k) + ", " + what,
                                            flatten(joined(joined(target, ring), {draw()})), relocs, flags, valid};
        };
        const uint32_t last = BYTES / 4 - 1;
        const uint32_t before = checker_property::harness::FILL + SPARE * 0x10000 + last;
        const checker_property::outcome fits = h.run(stream(ring_at(rings, k, SPARE, half, half), true, "to the end"));
        EXPECT_TRUE(fits.holds() && fits.result == 0) << k << ": " << fits.problems;
        EXPECT_NE(reinterpret_cast<const uint32_t*>(h.contents(SPARE))[last], before) << k << ": not written to the end";
        const checker_property::outcome past =
            h.run(stream(ring_at(rings, k, SPARE, half, half + 1), false, "one unit past"));
        EXPECT_TRUE(past.holds() && past.result == -22) << k << ": " << past.problems;
        const checker_property::outcome alone =
            h.run(stream(ring_at(rings, k, NUM_BUFFERS, 0, 1), false, "a size without its base"));
        EXPECT_TRUE(alone.holds() && alone.result == -22) << k << ": " << alone.problems;
    }
}

inline shape make(std::string name, std::initializer_list<std::vector<packet>> parts, std::vector<uint32_t> relocs)
{
    shape s{std::move(name), {}, std::move(relocs), {}};
    for (const auto& p : parts)
        s.packets.insert(s.packets.end(), p.begin(), p.end());
    return s;
}

}  // namespace r600_shapes
