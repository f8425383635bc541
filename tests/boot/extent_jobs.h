// What velmor-sim --submit makes, as a user runs it, of jobs whose engines
// reach the extents of shader rings, memory export, the global data share
// and tiled DMA surfaces, on a board of the R600 to Cayman groups: each
// shape up to its buffer's end runs (status 0, no fault, nothing the model
// left unrun), one step past it is refused with its buffers as they were.
// The buffers are GTT ones, so the tool's guard covers every access.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "device/cs.h"
#include "device/vazodu.h"
#include "tests/device/dma_property.h"
#include "tests/device/evergreen_shapes.h"
#include "tests/device/r600_shapes.h"
#include "tests/run_command.h"

namespace extent_jobs {

using stream_mutator::packet;

enum class group : uint8_t { r600, rv770, evergreen, cayman };

struct job {
    const char* name;
    uint32_t ring;     // the ring type of the flags chunk
    uint32_t flags;
    std::vector<packet> packets;
    std::vector<uint32_t> relocs;   // buffer of each relocation entry, in order
    bool runs;
};

inline std::string text(const job& j)
{
    std::string ib, relocs;
    for (uint32_t w : stream_mutator::flatten(j.packets))
        ib += (ib.empty() ? "" : ", ") + std::to_string(w);
    for (uint32_t b : j.relocs)
        relocs += std::string(relocs.empty() ? "" : ", ") + R"({"buffer": )" + std::to_string(b) +
                  R"(, "read": "gtt", "write": "gtt"})";
    const std::string buffer = R"({"size": 16384, "domain": "gtt", "fill": 0})";
    return R"({"ring": )" + std::to_string(j.ring) + R"(, "flags": )" + std::to_string(j.flags) + R"(, "buffers": [)" +
           buffer + ", " + buffer + ", " + buffer + R"(], "ib": [)" + ib + R"(], "relocs": [)" + relocs + "]}";
}

inline bool has_line(const std::string& out, const char* start)
{
    return out.rfind(start, 0) == 0 || out.find(std::string("\n") + start) != std::string::npos;
}

inline void expect_job(const char* board, const job& j)
{
    // One file per process: the suites that share these jobs run side by side.
    const std::string path = std::string(VELMOR_BINARY_DIR) + "/extent_job_" + std::to_string(getpid()) + ".json";
    std::ofstream(path) << text(j);
    int status = -1;
    const std::string out = run_command(VELMOR_SOURCE_DIR "/cmake/run " VELMOR_BINARY_DIR "/bin/velmor-sim --board " +
                                            std::string(board) + " --submit " + path + " 2>&1",
                                        &status);
    const std::string what = std::string(board) + ": " + j.name + "\n" + out;
    EXPECT_FALSE(has_line(out, "faults: only outside")) << "the guard is off: " << what;
    EXPECT_FALSE(has_line(out, "fault: ")) << what;
    EXPECT_FALSE(has_line(out, "model: ")) << what;
    if (j.runs) {
        EXPECT_EQ(status, 0) << what;
        EXPECT_TRUE(has_line(out, "submit: result 0\n")) << what;
    } else {
        EXPECT_EQ(status, 1) << what;
        EXPECT_TRUE(has_line(out, "submit: result -22\n")) << what;
        for (const char* b : {"0", "1", "2"})   // 16 KiB of zeros each
            EXPECT_TRUE(has_line(out, (std::string("buffer ") + b + ": crc32 ab54d286\n").c_str())) << what;
    }
}

// The graphics jobs: a shader ring to its buffer's end and the memory-export
// area over a whole one (below the Cayman group), then the ring one 256-byte
// unit past, and its size without a base; on the Evergreen groups CP DMA
// into the global data share up to its end and back, then one dword past.
inline std::vector<job> graphics_jobs(group g)
{
    using namespace r600_shapes;
    const bool evergreen = g == group::evergreen || g == group::cayman;
    const uint32_t family = g == group::cayman ? CHIP_CAYMAN : CHIP_CEDAR;
    const std::span<const ring_registers> rings =
        evergreen ? evergreen_shapes::rings_of(family) : std::span<const ring_registers>(SHADER_RINGS);
    const std::vector<packet> target = evergreen ? joined(evergreen_shapes::colour_target(), evergreen_shapes::no_depth())
                                                 : joined(colour_target(), no_depth());
    const uint32_t flags = evergreen ? VAZODU_CS_KEEP_TILING_FLAGS : 0;
    const uint32_t half = BYTES / 2 >> 8;
    std::vector<packet> fits = joined(ring_at(rings, 1, SPARE, half, half), target);
    if (g != group::cayman)
        fits = joined(ring_at(rings, rings.size() - 1, DEPTH, 0, BYTES >> 8), fits);
    std::vector<job> jobs = {
        {"shader ring and memory export to their buffers' ends", 0, flags, joined(fits, {draw()}),
         {COLOUR, DEPTH, SPARE}, true},
        {"shader ring one unit past its buffer", 0, flags,
         joined(joined(ring_at(rings, 1, SPARE, half, half + 1), target), {draw()}), {COLOUR, DEPTH, SPARE}, false},
        {"shader ring size without its base", 0, flags, joined(joined(ring_at(rings, 1, NUM_BUFFERS, 0, 1), target), {draw()}),
         {COLOUR, DEPTH, SPARE}, false},
    };
    if (!evergreen)
        return jobs;
    using namespace eg_cs;
    auto gds = [&](uint32_t at) {
        return std::vector<packet>{
            pk(r600::PACKET3_CP_DMA,
               {0x40, CP_DMA_DST_SEL.make(CP_DMA_SEL_GDS), at, 0, r600::CP_DMA_DST_SPACE.mask() | 0x100}, "to GDS"),
            reloc(DEPTH),
            pk(r600::PACKET3_CP_DMA,
               {at, CP_DMA_SRC_SEL.make(CP_DMA_SEL_GDS), 0x400, 0, r600::CP_DMA_SRC_SPACE.mask() | 0x100}, "from GDS"),
            reloc(SPARE)};
    };
    const uint32_t end = static_cast<uint32_t>(GDS_BYTES);
    jobs.push_back({"CP DMA to the data share's end and back", 0, flags, gds(end - 0x100), {COLOUR, DEPTH, SPARE}, true});
    jobs.push_back({"CP DMA one dword past the data share", 0, flags, gds(end - 0xFC), {COLOUR, DEPTH, SPARE}, false});
    return jobs;
}

// The DMA jobs: a tiled write to the end of slice 1 and a tiled copy whose
// run reaches past the surface's rows (whole tile rows), then each one
// 256-byte step further; on Cayman a partial copy's tiled rectangle in whole
// 8-row tile rows, then one step further.
inline std::vector<job> dma_jobs(group g)
{
    using dma_property::BYTES, dma_property::TILED_SLICE, dma_property::SRC, dma_property::DST;
    const uint32_t two = 2 * TILED_SLICE;
    std::vector<job> jobs;
    if (g == group::rv770) {
        using namespace dma_property::r600_packets;
        jobs = {{"tiled write and copy to their buffers' ends", VAZODU_CS_RING_DMA, 0,
                 {tiled_write(BYTES - two, 1, {1, 2}), tiled_copy(true, BYTES - two, 0, 0, 144)}, {DST, SRC, DST}, true},
                {"tiled write one step past", VAZODU_CS_RING_DMA, 0, {tiled_write(BYTES - two + 0x100, 1, {1, 2})}, {DST},
                 false},
                {"tiled copy one step past", VAZODU_CS_RING_DMA, 0, {tiled_copy(true, BYTES - two + 0x100, 0, 0, 144)},
                 {SRC, DST}, false}};
        return jobs;
    }
    using namespace dma_property::evergreen_packets;
    using evergreen_dma::DMA_COPY_TILED;
    jobs = {{"tiled write and copy to their buffers' ends", VAZODU_CS_RING_DMA, 0,
             {tiled_write(BYTES - two, 1, {1, 2}), tiled_copy(DMA_COPY_TILED, true, BYTES - two, 0, 0, 144)},
             {DST, SRC, DST}, true},
            {"tiled write one step past", VAZODU_CS_RING_DMA, 0, {tiled_write(BYTES - two + 0x100, 1, {1, 2})}, {DST},
             false},
            {"tiled copy one step past", VAZODU_CS_RING_DMA, 0,
             {tiled_copy(DMA_COPY_TILED, true, BYTES - two + 0x100, 0, 0, 144)}, {SRC, DST}, false}};
    if (g == group::cayman) {
        jobs.push_back({"tiled rectangle in whole tile rows to its buffer's end", VAZODU_CS_RING_DMA, 0,
                        {tiled_partial(false, BYTES - 0x800, xy(0, 0), 0, xy(0, 0), 64, xy(16, 3))}, {SRC, DST}, true});
        jobs.push_back({"tiled rectangle one step past", VAZODU_CS_RING_DMA, 0,
                        {tiled_partial(false, BYTES - 0x700, xy(0, 0), 0, xy(0, 0), 64, xy(16, 3))}, {SRC, DST}, false});
    }
    return jobs;
}

inline void expect_extents(const char* board, group g)
{
    if (access(VELMOR_BINARY_DIR "/bin/velmor-sim", X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    for (const job& j : graphics_jobs(g))
        expect_job(board, j);
    // The R600 and RS780 boards take no user stream on their DMA ring.
    if (g != group::r600)
        for (const job& j : dma_jobs(g))
            expect_job(board, j);
}

}  // namespace extent_jobs
