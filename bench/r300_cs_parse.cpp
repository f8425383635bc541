// The R300 checker (r300_cs_parse, an RV380 here) per IB, on IBs of 1k and
// 16k dwords shaped like a 3D client's: two colour buffers and a depth buffer
// once, then per draw a block of plain vertex-processor and fragment-program
// state, a texture (filter, three format words and a relocated offset),
// vertex-buffer pointers of two arrays and the draw. `ratio`: the checker's
// CPU time per IB over a plain read-and-sum of the same words
// (bench/checker_ratio.h); the goal is within 2.5.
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
    {512 << 10, 0, 0}, {256 << 10, 0, 0}, {64 << 10, 0, 0}, {64 << 10, 0, 0}};

words target()
{
    return cat({regs(R300_RB3D_CCTL.offset, {R300_CCTL_NUM_MULTIWRITES.make(1)}),
                regs(R300_SC_SCISSOR1.offset, {R300_SCISSOR_Y.make(R300_SCISSOR_BIAS + 255)}),
                regs(R300_RB3D_COLOROFFSET[0].offset, {0}), reloc(TARGET),
                regs(R300_RB3D_COLOROFFSET[1].offset, {256 << 10}), reloc(TARGET),
                regs(R300_RB3D_COLORPITCH[0].offset, {256 | R300_COLORPITCH_FORMAT.make(6)}), reloc(TARGET),
                regs(R300_RB3D_COLORPITCH[1].offset, {256 | R300_COLORPITCH_FORMAT.make(6)}), reloc(TARGET),
                regs(R300_RB3D_COLOR_CHANNEL_MASK.offset, {0xF}), regs(R300_ZB_CNTL.offset, {R300_ZB_Z_ENABLE.mask()}),
                regs(R300_ZB_FORMAT.offset, {2}), regs(R300_ZB_DEPTHOFFSET.offset, {0}), reloc(DEPTH),
                regs(R300_ZB_DEPTHPITCH.offset, {256}), reloc(DEPTH)});
}

words draw(uint32_t n)
{
    return cat({regs(0x2180, {n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}),   // vertex processor
                regs(0x4C00, {n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),          // fragment constants
                regs(R300_TX_ENABLE.offset, {1}), regs(R300_TX_FILTER0, {0}),
                regs(R300_TX_FORMAT0, {63 | (63u << 11)}), regs(R300_TX_FORMAT1, {0x04}), regs(R300_TX_FORMAT2, {63}),
                regs(R300_TX_OFFSET, {0}), reloc(TEXTURE), regs(R300_VAP_VTX_SIZE.offset, {8}),
                pkt3(PACKET3_3D_LOAD_VBPNTR, {2, vbpntr_pair(4, 4), 0, 1024}), reloc(VERTICES), reloc(VERTICES),
                pkt3(PACKET3_3D_DRAW_VBUF_2, {vf(PRIM_WALK_LIST, 96)})});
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

void BM_r300_cs_parse(benchmark::State& state)
{
    sim::machine m;   // the driver's heap and log
    auto rdev = std::make_unique<vazodu_device>();
    rdev->family = CHIP_RV380;
    install_bitmap(rdev.get());
    r600_stream::buffers b{layouts};
    words ib = make_ib(static_cast<uint32_t>(state.range(0)));
    r600_stream::parser ps(rdev.get(), ib, b.relocs.data(), NUM_BOS);
    vazodu_cs_parser* p = ps.p.get();
    bench::checker_ratio(state, ib, [p] {
        p->idx = 0;
        return r300_cs_parse(p);
    });
}
BENCHMARK(BM_r300_cs_parse)->ArgName("dw")->Arg(1024)->Arg(16384)->Unit(benchmark::kMicrosecond);

}  // namespace
