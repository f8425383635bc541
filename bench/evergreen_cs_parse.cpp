// The Evergreen graphics checker per IB, on IBs of 1k and 16k dwords made of
// what a driver in user space sends: its colour and depth targets once, then
// for each draw a run of plain context registers, the shader programs and a
// constant buffer, a vertex buffer, a texture and its sampler, and the draw.
// Beside it, in the same run and on the same thread, a plain read-and-sum of
// the same IB: each case reports as `ratio` its checker time per IB over
// that sum's (the goal is 2.5 or less).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "asic/evergreen/cs.h"
#include "asic/evergreen/cs_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "bench/checker_ratio.h"
#include "device/bo.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "sim/host/machine.h"
#include "tests/asic/r600_stream.h"

namespace {

using namespace eg_cs;
using r600::packet3;
using words = std::vector<uint32_t>;

void put(words& ib, std::initializer_list<uint32_t> w)
{
    ib.insert(ib.end(), w);
}
void context(words& ib, uint32_t reg, std::initializer_list<uint32_t> values)
{
    ib.push_back(packet3(r600::PACKET3_SET_CONTEXT_REG, static_cast<uint32_t>(values.size() + 1)));
    ib.push_back((reg - CONTEXT_WINDOW.first) >> 2);
    ib.insert(ib.end(), values);
}
void reloc(words& ib, uint32_t i)
{
    put(ib, {packet3(r600::PACKET3_NOP, 1), i * VAZODU_CS_RELOC_DW});
}

enum : uint32_t { TARGET, DEPTH, SHADERS, VERTICES, TEXTURE, NUM_BOS };

// The render targets, set once at the start of the IB (a driver re-emits
// them only when they change): a 256x256 1D-tiled colour target and a
// depth buffer with z on.
void add_targets(words& ib)
{
    const uint32_t cb = CB_COLOR0_BASE[0].offset;
    context(ib, cb, {0});
    reloc(ib, TARGET);
    context(ib, cb + CB_PITCH, {256 / 8 - 1, 256 * 256 / 64 - 1, 0});
    context(ib, cb + CB_INFO, {CB_FORMAT.make(26) | CB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1)});
    reloc(ib, TARGET);
    context(ib, cb + CB_ATTRIB, {0});
    reloc(ib, TARGET);
    context(ib, CB_TARGET_MASK.offset, {0xF});
    context(ib, DB_DEPTH_SIZE.offset, {256 / 8 - 1, 256 * 256 / 64 - 1});
    context(ib, DB_DEPTH_VIEW.offset, {0});
    context(ib, DB_Z_INFO.offset, {DB_FORMAT.make(3)});
    reloc(ib, DEPTH);
    context(ib, DB_STENCIL_INFO.offset, {0});
    context(ib, DB_Z_READ_BASE.offset, {0});
    reloc(ib, DEPTH);
    context(ib, DB_Z_WRITE_BASE.offset, {0});
    reloc(ib, DEPTH);
    context(ib, DB_DEPTH_CONTROL.offset, {DB_Z_ENABLE.mask()});
    // What the engine would otherwise keep from an earlier IB.
    for (uint32_t i = 0; i < CB_COLOR8_BASE.count; ++i) {
        context(ib, CB_COLOR8_BASE[i].offset + CB_INFO, {0});
        reloc(ib, TARGET);
    }
    context(ib, VGT_STRMOUT_CONFIG.offset, {0});
    context(ib, PA_SC_AA_CONFIG.offset, {0});
}

// One draw's worth of state and the draw.
void add_draw(words& ib, uint32_t n)
{
    ib.push_back(packet3(r600::PACKET3_SET_CONTEXT_REG, 17));
    ib.push_back((0x28380 - CONTEXT_WINDOW.first) >> 2);
    for (uint32_t i = 0; i < 16; ++i)
        ib.push_back(n + i);
    context(ib, 0x28840, {0});          // pixel shader start
    reloc(ib, SHADERS);
    context(ib, 0x2885C, {0x10});       // vertex shader start
    reloc(ib, SHADERS);
    context(ib, 0x28940, {0x20});       // pixel shader constants
    reloc(ib, SHADERS);
    ib.push_back(packet3(r600::PACKET3_SET_CTL_CONST, 33));
    ib.push_back(0);
    for (uint32_t i = 0; i < 32; ++i)
        ib.push_back(0x3F800000 + i);
    put(ib, {packet3(r600::PACKET3_SET_RESOURCE, 9), 0x1000, 0, 4096, 16 << 8, 0, 0, 0, 0,
             RESOURCE_KIND.make(RESOURCE_KIND_VERTEX)});
    reloc(ib, VERTICES);
    const uint32_t w0 = TEX_DIM.make(1) | TEX_PITCH.make(256 / 8 - 1) | TEX_WIDTH.make(255);
    const uint32_t w1 = TEX_HEIGHT.make(255) | TEX_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1);
    put(ib, {packet3(r600::PACKET3_SET_RESOURCE, 9), 0, w0, w1, 0, 0, 0, 0, 0,
             TEX_FORMAT.make(26) | RESOURCE_KIND.make(RESOURCE_KIND_TEXTURE)});
    reloc(ib, TEXTURE);
    reloc(ib, TEXTURE);
    put(ib, {packet3(r600::PACKET3_SET_SAMPLER, 4), 0, 0, 0, 0});
    put(ib, {packet3(r600::PACKET3_DRAW_INDEX_AUTO, 2), 3, 2});
}

words make_ib(uint32_t dwords)
{
    words ib;
    add_targets(ib);
    words one;
    for (uint32_t n = 0;; ++n) {
        one.clear();
        add_draw(one, n);
        if (ib.size() + one.size() > dwords)
            break;
        ib.insert(ib.end(), one.begin(), one.end());
    }
    ib.resize(dwords, r600::PACKET2_FILLER);
    return ib;
}

// The buffers the IB names, at GPU address 0 (VRAM's start), so that every
// patch the checker makes leaves the IB as it was after the first round and
// each round checks the same words. Targets and texture are 1D tiled.
constexpr uint32_t TILED = VAZODU_TILING_MICRO;
constexpr r600_stream::bo_layout bo_layouts[NUM_BOS] = {
    {256 << 10, 0, TILED}, {256 << 10, 0, TILED}, {64 << 10, 0, 0}, {64 << 10, 0, 0}, {256 << 10, 0, TILED},
};


void BM_evergreen_cs_parse(benchmark::State& st)
{
    sim::machine m;   // the driver's log and heap
    auto rdev = std::make_unique<vazodu_device>();
    rdev->family = CHIP_CYPRESS;
    rdev->evergreen.tile_config = 0x12;   // four pipes, eight banks, 256-byte groups
    r600_stream::buffers b{bo_layouts};
    words ib = make_ib(static_cast<uint32_t>(st.range(0)));
    r600_stream::parser ps(rdev.get(), ib, b.relocs.data(), NUM_BOS);
    vazodu_cs_parser* p = ps.p.get();

    bench::checker_ratio(st, ib, [p] {
        p->idx = 0;
        return evergreen_cs_parse(p);
    });
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(ib.size() * 4));
}
BENCHMARK(BM_evergreen_cs_parse)->ArgName("dw")->Arg(1024)->Arg(16384)->Unit(benchmark::kMicrosecond);

}  // namespace
