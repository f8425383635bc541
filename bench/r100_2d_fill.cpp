// The GPU model's 2D engine (an R100 board's model, nothing loaded) on 1 MiB
// rectangles, 512 x 512 pixels of 4 bytes: a plain fill and a plain copy,
// which move whole rows, and a fill through a ROP that reads the destination,
// which walks its pixels. Property tests of the pre-R600 checkers run many
// such operations; the plain ones should cost little more than the bytes.
#include <benchmark/benchmark.h>

#include <memory>

#include "asic/r100/cs_regs.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/host/machine.h"

namespace {

using namespace r100cs;

constexpr uint64_t DST = 0x100000;
constexpr uint64_t SRC = 0x200000;
constexpr uint32_t PITCH = 2048;
constexpr uint32_t SIDE = 512;

uint32_t pitch_offset(uint64_t base) { return PITCH_OFFSET_PITCH.make(PITCH / 64) | PITCH_OFFSET_OFFSET.make(uint32_t(base >> 10)); }

void rectangles(benchmark::State& state, uint32_t rop)
{
    sim::machine m;
    sim::gpu::device& gpu = sim::boards::install(m, *sim::boards::find_board("r100"));
    auto lock = gpu.model_lock();
    sim::gpu::register_file& r = gpu.regs();
    r.write(DST_PITCH_OFFSET, pitch_offset(DST));
    r.write(SRC_PITCH_OFFSET, pitch_offset(SRC));
    r.write(DP_CNTL, DST_X_LEFT_TO_RIGHT | DST_Y_TOP_TO_BOTTOM);
    r.write(DP_GUI_MASTER_CNTL, GMC_SRC_PITCH_OFFSET_CNTL | GMC_DST_PITCH_OFFSET_CNTL |
                                    GMC_BRUSH_DATATYPE.make(GMC_BRUSH_SOLID_COLOR) |
                                    GMC_DST_DATATYPE.make(GMC_DST_32BPP) | GMC_SRC_DATATYPE.make(GMC_SRC_COLOR) |
                                    GMC_ROP3.make(rop) | GMC_DP_SRC_SOURCE.make(GMC_DP_SRC_SOURCE_MEMORY) |
                                    GMC_CLR_CMP_CNTL_DIS | GMC_WR_MSK_DIS);
    r.write(DP_BRUSH_FRGD_CLR, 0x12345678);
    for (auto _ : state)
        r.write(DST_WIDTH_HEIGHT, COORD_HI.make(SIDE) | COORD_LO.make(SIDE));
    state.SetBytesProcessed(int64_t(state.iterations()) * SIDE * SIDE * 4);
}

void plain_fill(benchmark::State& state) { rectangles(state, 0xF0); }
void plain_copy(benchmark::State& state) { rectangles(state, 0xCC); }
void fill_reading_destination(benchmark::State& state) { rectangles(state, 0x5A); }

BENCHMARK(plain_fill)->Unit(benchmark::kMicrosecond);
BENCHMARK(plain_copy)->Unit(benchmark::kMicrosecond);
BENCHMARK(fill_reading_destination)->Unit(benchmark::kMicrosecond);

}  // namespace
