// The R600 graphics checker per IB, on IBs of 1k and 16k dwords made of
// what a driver in user space sends: its render target and depth buffer with
// HTILE once, then for each draw a run of plain context registers, the
// shader programs, a block of ALU constants, a vertex buffer, a texture with
// its mip chain and its sampler, and the draw. Beside it, in the
// same run and on the same thread, a plain read-and-sum of the same IB: each
// case reports as `ratio` its checker time per IB over that sum's (the goal
// is 2.5 or less).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "asic/r600/cs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "bench/checker_ratio.h"
#include "device/bo.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "sim/host/machine.h"
#include "tests/asic/r600_stream.h"

namespace {

using namespace r600;
using words = std::vector<uint32_t>;


void put(words& ib, std::initializer_list<uint32_t> w)
{
    ib.insert(ib.end(), w);
}
void context(words& ib, reg32 reg, std::initializer_list<uint32_t> values)
{
    ib.push_back(packet3(PACKET3_SET_CONTEXT_REG, static_cast<uint32_t>(values.size() + 1)));
    ib.push_back((reg.offset - CONTEXT_REG_FIRST) >> 2);
    ib.insert(ib.end(), values);
}
void reloc(words& ib, uint32_t i)
{
    put(ib, {packet3(PACKET3_NOP, 1), i * VAZODU_CS_RELOC_DW});
}

enum : uint32_t { TARGET, SHADERS, VERTICES, TEXTURE, DEPTH, HTILE, NUM_BOS };

// The render target, set once at the start of the IB (a driver re-emits it
// only when it changes).
void add_target(words& ib)
{
    context(ib, CB_COLOR_BASE[0], {0});
    reloc(ib, TARGET);
    context(ib, CB_COLOR_SIZE[0], {PITCH_TILE_MAX.make(31) | SLICE_TILE_MAX.make(256 * 256 / 64 - 1)});
    context(ib, CB_COLOR_VIEW[0], {0});
    context(ib, CB_COLOR_INFO[0], {CB_FORMAT.make(26) | CB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1)});
    context(ib, CB_TARGET_MASK, {0xF});
    context(ib, PA_SC_AA_CONFIG, {0});
    context(ib, DB_DEPTH_BASE, {0});
    reloc(ib, DEPTH);
    context(ib, DB_DEPTH_SIZE, {PITCH_TILE_MAX.make(31) | SLICE_TILE_MAX.make(256 * 256 / 64 - 1)});
    context(ib, DB_DEPTH_VIEW, {0});
    context(ib, DB_DEPTH_INFO, {DB_FORMAT.make(5) | DB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1) | DB_HTILE_ENABLE.mask()});
    context(ib, DB_HTILE_DATA_BASE, {0});
    reloc(ib, HTILE);
    context(ib, DB_HTILE_SURFACE, {0});
    context(ib, DB_DEPTH_CONTROL, {DB_Z_ENABLE.mask()});
    // What the engine would otherwise keep from an earlier IB.
    context(ib, CB_COLOR_CONTROL, {0});
    context(ib, VGT_STRMOUT_EN, {0});
}

// One draw's worth of state and the draw: pipeline state in plain context
// registers, the shader programs, their constants, a vertex buffer, a
// texture and its sampler.
void add_draw(words& ib, uint32_t n)
{
    ib.push_back(packet3(PACKET3_SET_CONTEXT_REG, 17));
    ib.push_back((0x28380 - CONTEXT_REG_FIRST) >> 2);
    for (uint32_t i = 0; i < 16; ++i)
        ib.push_back(n + i);
    context(ib, SQ_PGM_START_PS, {0});
    reloc(ib, SHADERS);
    context(ib, SQ_PGM_START_VS, {0x10});
    reloc(ib, SHADERS);
    ib.push_back(packet3(PACKET3_SET_ALU_CONST, 65));
    ib.push_back(0);
    for (uint32_t i = 0; i < 64; ++i)
        ib.push_back(0x3F800000 + i);
    put(ib, {packet3(PACKET3_SET_RESOURCE, 8), 0x460, 0, 4095, 16 << 8, 0, 0, 0, RESOURCE_KIND_VERTEX << 30});
    reloc(ib, VERTICES);
    const uint32_t tex0 = 1 | (ARRAY_1D_TILED_THIN1 << 3) | (31u << 8) | (255u << 19);
    put(ib, {packet3(PACKET3_SET_RESOURCE, 8), 0, tex0, 255 | (26u << 26), 0, 0, 0, TEX_LAST_LEVEL.make(4),
             RESOURCE_KIND_TEXTURE << 30});
    reloc(ib, TEXTURE);
    reloc(ib, TEXTURE);
    put(ib, {packet3(PACKET3_SET_SAMPLER, 4), 0, 0, 0, 0});
    put(ib, {packet3(PACKET3_DRAW_INDEX_AUTO, 2), 3, 2});
}

words make_ib(uint32_t dwords)
{
    words ib;
    add_target(ib);
    words one;
    for (uint32_t n = 0;; ++n) {
        one.clear();
        add_draw(one, n);
        if (ib.size() + one.size() > dwords)
            break;
        ib.insert(ib.end(), one.begin(), one.end());
    }
    ib.resize(dwords, PACKET2_FILLER);
    return ib;
}

// The buffers the IB names, at GPU address 0 (VRAM's start), so that every
// patch the checker makes leaves the IB as it was and each round checks the
// same words.
struct buffers {
    std::unique_ptr<vazodu_bo> bo[NUM_BOS];
    vazodu_bo_list_entry relocs[NUM_BOS]{};
    buffers()
    {
        const uint32_t pages[NUM_BOS] = {64, 16, 16, 64, 64, 16};
        for (uint32_t i = 0; i < NUM_BOS; ++i) {
            bo[i] = std::make_unique<vazodu_bo>();
            bo[i]->tbo.num_pages = pages[i];
            relocs[i].robj = bo[i].get();
        }
    }
};


void BM_r600_cs_parse(benchmark::State& st)
{
    sim::machine m;   // the driver's heap and log
    auto rdev = std::make_unique<vazodu_device>();
    rdev->family = CHIP_RV670;
    rdev->r600.tiling_group_size = 256;
    rdev->r600.tiling_nbanks = 4;
    rdev->r600.tiling_npipes = 2;
    buffers b;
    words ib = make_ib(static_cast<uint32_t>(st.range(0)));
    r600_stream::parser ps(rdev.get(), ib, b.relocs, NUM_BOS);
    vazodu_cs_parser* p = ps.p.get();

    bench::checker_ratio(st, ib, [p] {
        p->idx = 0;
        return r600_cs_parse(p);
    });
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(ib.size() * 4));
}
BENCHMARK(BM_r600_cs_parse)->ArgName("dw")->Arg(1024)->Arg(16384)->Unit(benchmark::kMicrosecond);

}  // namespace
