// The surfaces and buffers whose size a stream's registers set, submitted
// through velmor-sim as a user would on boards of the R600, RV770,
// Evergreen and Cayman groups: each shape inside its GTT buffer runs with
// no fault and nothing the model did not run, and each one past its buffer
// by the least step its registers allow is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "asic/evergreen/cs_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/vazodu.h"
#include "tests/asic/r600_stream.h"
#include "tests/run_command.h"

namespace {

using r600_stream::words;

// A job: buffer sizes (each named by the relocation of the same index) and
// the IB.
struct job {
    std::vector<uint32_t> buffers;
    words ib;
};

std::string json(const job& j)
{
    std::string s = "{\"flags\": 1, \"buffers\": [";
    for (size_t i = 0; i < j.buffers.size(); ++i)
        s += (i ? ", " : "") + std::string("{\"size\": ") + std::to_string(j.buffers[i]) + ", \"domain\": \"gtt\"}";
    s += "], \"ib\": [";
    for (size_t i = 0; i < j.ib.size(); ++i)
        s += (i ? ", " : "") + std::to_string(j.ib[i]);
    s += "], \"relocs\": [";
    for (size_t i = 0; i < j.buffers.size(); ++i)
        s += (i ? ", " : "") + std::string("{\"buffer\": ") + std::to_string(i) +
             ", \"read\": \"gtt\", \"write\": \"gtt\"}";
    return s + "]}";
}

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

// velmor-sim's report of the job on the board; empty when it is not built.
std::string submit(const char* board, const job& j, const std::string& name)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        return {};
    const std::string file = testing::TempDir() + "extents-" + board + "-" + name + ".json";
    std::ofstream(file) << json(j);
    int status = -1;
    return run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary + " --board " + board + " --submit " + file + " 2>&1", &status);
}

void expect_runs_and_refuses(const char* board, const std::vector<std::string>& past, job (*build)(const std::string&))
{
    const std::string inside = submit(board, build(""), "inside");
    if (inside.empty())
        GTEST_SKIP() << "velmor-sim is not built";
    EXPECT_TRUE(contains(inside, "submit: result 0\n")) << inside;
    EXPECT_FALSE(contains(inside, "\nfault: ")) << inside;
    EXPECT_FALSE(contains(inside, "\nmodel: ")) << inside;
    for (const std::string& p : past) {
        const std::string out = submit(board, build(p), p);
        EXPECT_TRUE(contains(out, "submit: result -22\n")) << p << "\n" << out;
        EXPECT_FALSE(contains(out, "\nfault: ")) << p << "\n" << out;
    }
}

// ---- the R600 and RV770 groups ----

namespace r6 {

using namespace r600;
using r600_stream::ctx, r600_stream::pkt3, r600_stream::reloc, r600_stream::cat;

enum : uint32_t { DEPTH, HTILE, VOLUME, IMAGE, MIPS, CONSTANTS };

// A texture resource in slot `slot` (r600_stream::texture_words) with its
// base and mip buffers.
words texture(uint32_t slot, words w, uint32_t base_buffer, uint32_t mip_buffer)
{
    w.insert(w.begin(), slot * RESOURCE_DWORDS);
    return cat({pkt3(PACKET3_SET_RESOURCE, w), reloc(base_buffer), reloc(mip_buffer)});
}

// A 16-bit depth surface 128 pixels wide and 16384 rows tall (past the
// 8192 rows a size register's height was once capped at) with linear HTILE
// of 128 KiB, whatever the pipes; a 3D texture of four 64 x 64 slices; a
// 2D one 8 texels wide at a pitch of 64; a 2D one of six further levels
// whose chain ends at its buffer's end; a 4 KiB constant buffer.
job build(const std::string& past)
{
    job j{{4u << 20, past == "htile" ? (128u << 10) - 4096 : 128u << 10, 64u << 10, 16u << 10, 16u << 10, 4u << 10}, {}};
    j.ib = cat({
        ctx(PA_SC_AA_CONFIG, {0}),
        ctx(DB_DEPTH_BASE, {0}), reloc(DEPTH),
        ctx(DB_DEPTH_SIZE, {r600_stream::surface_size(128, 16384)}), ctx(DB_DEPTH_VIEW, {0}),
        ctx(DB_DEPTH_INFO, {DB_FORMAT.make(1) | DB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1) | DB_HTILE_ENABLE.mask()}),
        ctx(DB_HTILE_DATA_BASE, {0}), reloc(HTILE),
        ctx(DB_HTILE_SURFACE, {HTILE_LINEAR.mask()}),
        ctx(DB_DEPTH_CONTROL, {DB_Z_ENABLE.mask()}),
        texture(0, r600_stream::texture_words(TEX_DIM_3D, 64, 64, 64, past == "depth" ? 5 : 4), VOLUME, VOLUME),
        texture(1, r600_stream::texture_words(1, past == "pitch" ? 128 : 64, 8, 64, 1), IMAGE, IMAGE),
        texture(2, r600_stream::texture_words(1, 64, 64, 64, 1, 6, past == "mips" ? 2 : 1), IMAGE, MIPS),
        ctx(SQ_ALU_CONST_CACHE[0], {past == "constants" ? 1u : 0u}), reloc(CONSTANTS),
        ctx(SQ_ALU_CONST_BUFFER_SIZE[0], {ALU_CONST_BUFFER_SIZE.make(16)}),
        r600_stream::draw(),
    });
    return j;
}

}  // namespace r6

class R600Extents : public testing::TestWithParam<const char*> {};

TEST_P(R600Extents, InsideRunsAndOnePastIsRefused)
{
    expect_runs_and_refuses(GetParam(), {"htile", "depth", "pitch", "mips", "constants"}, r6::build);
}

INSTANTIATE_TEST_SUITE_P(Boards, R600Extents, testing::Values("r600", "rv770"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// ---- the Evergreen and Cayman groups ----

namespace eg {

using namespace eg_cs;
using r600_stream::pkt3, r600_stream::reloc, r600_stream::cat;

enum : uint32_t { DEPTH, HTILE, ARGUMENTS, COLOUR, CMASK, FMASK };

words ctx(uint32_t reg, words values)
{
    return r600_stream::set_regs(r600::PACKET3_SET_CONTEXT_REG, CONTEXT_WINDOW.first, reg32{reg}, std::move(values));
}

// The same depth surface with linear HTILE, in a view of two layers (256
// KiB of HTILE); a 64 x 64 colour target that clears fast and compresses,
// with 4 KiB of CMASK (32 blocks) and of FMASK (512 tiles at one sample);
// an indirect dispatch whose three group counts end at its buffer's end.
job build(const std::string& past)
{
    const uint32_t cb = CB_COLOR0_BASE[0].offset;
    job j{{8u << 20, past == "htile" ? (256u << 10) - 4096 : 256u << 10, 4u << 10, 16u << 10, 4u << 10, 4u << 10}, {}};
    j.ib = cat({
        ctx(DB_DEPTH_SIZE.offset, {128 / 8 - 1, 128 * 16384 / 64 - 1}),
        ctx(DB_DEPTH_VIEW.offset, {VIEW_SLICE_MAX.make(1)}),
        ctx(DB_Z_INFO.offset, {DB_FORMAT.make(1) | DB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1) | DB_HTILE_ENABLE.mask()}),
        ctx(DB_STENCIL_INFO.offset, {0}),
        ctx(DB_Z_READ_BASE.offset, {0}), reloc(DEPTH),
        ctx(DB_Z_WRITE_BASE.offset, {0}), reloc(DEPTH),
        ctx(DB_HTILE_DATA_BASE.offset, {0}), reloc(HTILE),
        ctx(DB_HTILE_SURFACE.offset, {HTILE_LINEAR.mask()}),
        ctx(DB_DEPTH_CONTROL.offset, {DB_Z_ENABLE.mask()}),
        ctx(cb, {0}), reloc(COLOUR),
        ctx(cb + CB_PITCH, {64 / 8 - 1, 64 * 64 / 64 - 1, 0}),
        ctx(cb + CB_INFO, {CB_FORMAT.make(26) | CB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1) | CB_FAST_CLEAR.mask() |
                           CB_COMPRESSION.mask()}),
        ctx(cb + CB_ATTRIB, {0}), reloc(COLOUR),
        ctx(cb + CB_CMASK, {0}), reloc(CMASK),
        ctx(cb + CB_CMASK_SLICE, {past == "cmask" ? 32u : 31u}),
        ctx(cb + CB_FMASK, {0}), reloc(FMASK),
        ctx(cb + CB_FMASK_SLICE, {past == "fmask" ? 512u : 511u}),
        ctx(CB_TARGET_MASK.offset, {0xF}),
        r600_stream::draw(),
        pkt3(PACKET3_DISPATCH_INDIRECT, {past == "dispatch" ? 4088u : 4084u, 0}), reloc(ARGUMENTS),
    });
    return j;
}

}  // namespace eg

class EvergreenExtents : public testing::TestWithParam<const char*> {};

TEST_P(EvergreenExtents, InsideRunsAndOnePastIsRefused)
{
    expect_runs_and_refuses(GetParam(), {"htile", "cmask", "fmask", "dispatch"}, eg::build);
}

INSTANTIATE_TEST_SUITE_P(Boards, EvergreenExtents, testing::Values("cypress", "barts", "sumo", "cayman"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
