// The R100 checker (r100_cs_parse, an RV200 here) per IB, on IBs of 1k and 16k
// dwords shaped like a 3D client's: its render target and depth buffer once,
// then per draw a run of plain raster and blend state, a texture (filter,
// format, size, pitch and relocated offset), vertex-buffer pointers of two
// arrays and the draw. `ratio`: the checker's CPU time per IB over a plain
// read-and-sum of the same words (bench/checker_ratio.h); the goal is within 2.5.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "asic/r100/cs.h"
#include "asic/r100/cs_regs.h"
#include "bench/checker_ratio.h"
#include "device/vazodu.h"
#include "sim/host/machine.h"
#include "tests/asic/r100_stream.h"

namespace {

using namespace r100cs;
using namespace r100_stream;

enum : uint32_t { TARGET, DEPTH, VERTICES, TEXTURE, NUM_BOS };
// At GPU address 0, so that every patch leaves the IB as it was and each
// round checks the same words.
constexpr r600_stream::bo_layout layouts[NUM_BOS] = {
    {256 << 10, 0, 0}, {256 << 10, 0, 0}, {64 << 10, 0, 0}, {64 << 10, 0, 0}};

words target()
{
    return cat({regs(RB3D_CNTL.offset, {RB3D_CNTL_COLOR_FORMAT.make(6) | RB3D_CNTL_Z_ENABLE.mask()}),
                regs(RE_WIDTH_HEIGHT.offset, {RE_HEIGHT.make(256) | 256}), regs(RB3D_COLOROFFSET.offset, {0}),
                reloc(TARGET), regs(RB3D_COLORPITCH.offset, {256}), reloc(TARGET),
                regs(RB3D_DEPTHOFFSET.offset, {0}), reloc(DEPTH), regs(RB3D_DEPTHPITCH.offset, {256}),
                regs(RB3D_ZSTENCILCNTL.offset, {2})});
}

words draw(uint32_t n)
{
    return cat({regs(0x1C14, {n, n + 1, n + 2, n + 3}),   // raster and blend state
                regs(0x2200, {n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),   // transform state
                regs(PP_CNTL.offset, {1u << 4}), regs(PP_TXFILTER[0].offset, {0}),
                regs(PP_TXFORMAT[0].offset, {6 | TXFORMAT_WIDTH_LOG2.make(6) | TXFORMAT_HEIGHT_LOG2.make(6)}),
                regs(PP_TXOFFSET[0].offset, {0}), reloc(TEXTURE), regs(SE_VTX_FMT.offset, {0}),
                pkt3(PACKET3_3D_LOAD_VBPNTR, {2, vbpntr_pair(4, 4), 0, 1024}), reloc(VERTICES), reloc(VERTICES),
                pkt3(PACKET3_3D_DRAW_VBUF, {0, vf(PRIM_WALK_LIST, 96)})});
}

words make_ib(uint32_t dwords)
{
    words ib = target();
    for (uint32_t n = 0;; ++n) {
        const words one = draw(n);
        if (ib.size() + one.size() > dwords)
            break;
        ib.insert(ib.end(), one.begin(), one.end());
    }
    ib.resize(dwords, PACKET2_FILLER);
    return ib;
}

void BM_r100_cs_parse(benchmark::State& state)
{
    sim::machine m;   // the driver's heap and log
    auto rdev = std::make_unique<vazodu_device>();
    rdev->family = CHIP_RV200;
    install_bitmap(rdev.get());
    r600_stream::buffers b{layouts};
    words ib = make_ib(static_cast<uint32_t>(state.range(0)));
    r600_stream::parser ps(rdev.get(), ib, b.relocs.data(), NUM_BOS);
    vazodu_cs_parser* p = ps.p.get();
    bench::checker_ratio(state, ib, [p] {
        p->idx = 0;
        return r100_cs_parse(p);
    });
}
BENCHMARK(BM_r100_cs_parse)->ArgName("dw")->Arg(1024)->Arg(16384)->Unit(benchmark::kMicrosecond);

}  // namespace
