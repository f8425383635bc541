// What velmor-sim --submit makes of a job on a board of each family group,
// through the board's own family: a checked draw (a DMA write on rv770)
// accepted and run, its buffers holding what the model's engine should have
// written, nothing reached outside them; and a stream the checker refuses,
// its reason among the driver's messages and every buffer as it was. On the
// families with a VM manager, jobs whose buffers carry addresses run under
// the client's VM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "asic/r600/dma_regs.h"
#include "asic/ni/vm_regs.h"
#include "asic/cik/regs.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "device/asic.h"
#include "device/cs.h"
#include "device/fence.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "sim/boards/board.h"
#include "tests/device/gfx_streams.h"
#include "tests/run_command.h"
#include "tools/runner/session.h"
#include "tools/submit.h"

namespace {

using namespace gfx_submit_test;

constexpr uint8_t UNTOUCHED = 0xEE;
constexpr uint32_t DMA_AT = 0x100;
constexpr uint32_t DMA_WORDS[] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};

using bytes = std::vector<uint8_t>;

uint32_t crc_of(const bytes& b)
{
    return submit::crc32(b.data(), b.size());
}
bytes untouched()
{
    return bytes(TARGET_BYTES, UNTOUCHED);
}
bytes filled_with(uint32_t word)
{
    bytes b(TARGET_BYTES);
    for (uint32_t at = 0; at < TARGET_BYTES; at += 4)
        std::memcpy(&b[at], &word, 4);
    return b;
}

enum class kind { r100_draw, r600_draw, rv770_dma, evergreen_draw };

// The three targets of a draw in VRAM, named in relocation order.
submit::job draw_job(uint32_t cs_flags)
{
    submit::job j;
    j.ring = VAZODU_CS_RING_GFX;
    j.cs_flags = cs_flags;
    for (int i = 0; i < 3; ++i) {
        j.buffers.push_back({TARGET_BYTES, VAZODU_GEM_DOMAIN_VRAM, {}, UNTOUCHED});
        j.relocs.push_back({uint32_t(i), 0, VAZODU_GEM_DOMAIN_VRAM, 0});
    }
    return j;
}

// An accepted or a refused job of the board's group.
submit::job job_for(kind k, uint32_t family, bool accepted)
{
    if (k == kind::rv770_dma) {
        using namespace r600;
        submit::job j;
        j.ring = VAZODU_CS_RING_DMA;
        j.buffers = {{TARGET_BYTES, VAZODU_GEM_DOMAIN_VRAM, {}, UNTOUCHED}};
        j.relocs = {{0, 0, VAZODU_GEM_DOMAIN_VRAM, 0}};
        if (accepted)
            j.ib = {dma_packet(DMA_PACKET_WRITE, false, false, 4), DMA_AT, 0, DMA_WORDS[0], DMA_WORDS[1], DMA_WORDS[2],
                    DMA_WORDS[3]};
        else   // one dword past the buffer's end
            j.ib = {dma_packet(DMA_PACKET_WRITE, false, false, 2), TARGET_BYTES - 4, 0, 1, 2};
        return j;
    }
    const uint32_t rows = accepted ? 64 : 128;   // a target twice its buffer
    if (k == kind::r100_draw) {
        submit::job j = draw_job(0);
        j.ib = r600_stream::cat({r100_draw::targets(family, rows), r100_draw::draw(family)});
        return j;
    }
    if (k == kind::r600_draw) {
        submit::job j = draw_job(0);
        j.ib = r600_stream::cat({r600_draw::colour_target(r600_stream::surface_size(64, rows)),
                                 accepted ? r600_draw::depth_target()
                                          : r600_stream::ctx(r600::DB_DEPTH_CONTROL, {0}),
                                 r600_stream::draw()});
        return j;
    }
    submit::job j = draw_job(VAZODU_CS_KEEP_TILING_FLAGS);
    j.ib = r600_stream::cat({evergreen_draw::colour_target(family, rows),
                             accepted ? evergreen_draw::depth_target() : evergreen_draw::no_depth(),
                             evergreen_draw::draw()});
    return j;
}

// What each buffer holds after the accepted job, as the model should have
// written it.
std::vector<uint32_t> expected_crcs(kind k)
{
    if (k == kind::rv770_dma) {
        bytes b = untouched();
        std::memcpy(&b[DMA_AT], DMA_WORDS, sizeof DMA_WORDS);
        return {crc_of(b)};
    }
    return {crc_of(filled_with(COLOUR_FILL)), crc_of(filled_with(DEPTH_FILL)), crc_of(untouched())};
}

struct board_case {
    const char* board;
    kind k;
    const char* reason;   // what the checker says of the refused job
};

void PrintTo(const board_case& c, std::ostream* os)
{
    *os << c.board;
}

class SubmitOnEachFamily : public ::testing::TestWithParam<board_case> {};

TEST_P(SubmitOnEachFamily, CheckedJobRunsAndRefusedJobTouchesNothing)
{
    const board_case& c = GetParam();
    const sim::boards::board& b = *sim::boards::find_board(c.board);
    runner::session s(b);
    ASSERT_TRUE(s.load("-l /boot.log")) << s.log_text();

    const submit::outcome done = submit::run(s, job_for(c.k, b.family, true));
    const std::string report = submit::report(done);
    EXPECT_EQ(done.result, 0) << report;
    EXPECT_TRUE(done.guarded) << report;
    EXPECT_TRUE(done.faults.empty()) << report;
    const std::vector<uint32_t> crcs = expected_crcs(c.k);
    ASSERT_EQ(done.buffers.size(), crcs.size()) << report;
    for (size_t i = 0; i < crcs.size(); ++i) {
        EXPECT_TRUE(done.buffers[i].failed_step.empty()) << report;
        EXPECT_EQ(done.buffers[i].crc32, crcs[i]) << "buffer " << i << "\n" << report;
    }

    const submit::outcome refused = submit::run(s, job_for(c.k, b.family, false));
    const std::string refused_report = submit::report(refused);
    EXPECT_EQ(refused.result, -EINVAL) << refused_report;
    EXPECT_TRUE(refused.faults.empty()) << refused_report;
    ASSERT_EQ(refused.buffers.size(), crcs.size()) << refused_report;
    for (const submit::buffer_outcome& o : refused.buffers)
        EXPECT_EQ(o.crc32, crc_of(untouched())) << refused_report;
    EXPECT_NE(refused_report.find(std::string("driver: ") + c.reason), std::string::npos) << refused_report;
}

constexpr const char* R100_REASON = "DRM Error [drm] Buffer too small for color buffer 0 (need 32768 have 16384)";
constexpr const char* R600_REASON = "Warning r600_cs_track_validate_cb";
constexpr const char* EVERGREEN_REASON = "Warning evergreen_cs_track_validate_cb";

INSTANTIATE_TEST_SUITE_P(
    Boards, SubmitOnEachFamily,
    ::testing::Values(board_case{"r100", kind::r100_draw, R100_REASON}, board_case{"r300", kind::r100_draw, R100_REASON},
                      board_case{"rv380", kind::r100_draw, R100_REASON}, board_case{"r423", kind::r100_draw, R100_REASON},
                      board_case{"rs600", kind::r100_draw, R100_REASON}, board_case{"rs690", kind::r100_draw, R100_REASON},
                      board_case{"rv515", kind::r100_draw, R100_REASON}, board_case{"r600", kind::r600_draw, R600_REASON},
                      board_case{"rs780", kind::r600_draw, R600_REASON},
                      board_case{"rv770", kind::rv770_dma, "Warning r600_dma_cs_parse DMA write buffer too small"},
                      board_case{"cypress", kind::evergreen_draw, EVERGREEN_REASON},
                      board_case{"sumo", kind::evergreen_draw, EVERGREEN_REASON},
                      board_case{"cayman", kind::evergreen_draw, EVERGREEN_REASON},
                      board_case{"aruba", kind::evergreen_draw, EVERGREEN_REASON}),
    [](const ::testing::TestParamInfo<board_case>& info) { return std::string(info.param.board); });

// ---- GTT buffers under the guard ----

// The board's graphics checker with a hole in it while it lives: the IB runs
// with one word set after the checker accepted the stream as it was sent.
class holed_gfx {
public:
    holed_gfx(vazodu_device* rdev, uint32_t at, uint32_t value) : rdev_(rdev), original_(rdev->asic), asic_(*rdev->asic)
    {
        checked_ = original_->ring[VAZODU_RING_GFX];
        at_ = at;
        value_ = value;
        ops_ = *checked_;
        ops_.cs_parse = parse;
        asic_.ring[VAZODU_RING_GFX] = &ops_;
        rdev_->asic = &asic_;
    }
    ~holed_gfx() { rdev_->asic = original_; }
    holed_gfx(const holed_gfx&) = delete;
    holed_gfx& operator=(const holed_gfx&) = delete;

private:
    static int parse(vazodu_cs_parser* p)
    {
        const int r = checked_->cs_parse(p);
        if (r == 0)
            p->ib.ptr[at_] = value_;
        return r;
    }
    static inline const vazodu_ring_ops* checked_;
    static inline uint32_t at_, value_;
    vazodu_device* rdev_;
    vazodu_asic_ops* original_;
    vazodu_asic_ops asic_;
    vazodu_ring_ops ops_{};
};

// The job run with the board's checker holed at the first word where
// `taller` differs from `plain` (the word that sets a target's height), that
// word set as in `taller` after the check.
submit::outcome run_taller(runner::session& s, const submit::job& j, const words& plain, const words& taller)
{
    const size_t at = size_t(std::mismatch(plain.begin(), plain.end(), taller.begin()).first - plain.begin());
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    EXPECT_LT(at, plain.size());
    EXPECT_TRUE(rdev);
    if (!rdev || at == plain.size())
        return {};
    holed_gfx hole(rdev, uint32_t(at), taller[at]);
    return submit::run(s, j);
}

// The job was accepted and ran, under the guard, into a write outside the
// buffers: a fault, and a failed job.
void expect_guard_fault(const submit::outcome& o)
{
    const std::string report = submit::report(o);
    EXPECT_EQ(o.result, 0) << report;
    EXPECT_TRUE(o.guarded) << report;
    EXPECT_NE(report.find("fault: gfx write at 0x"), std::string::npos) << report;
    EXPECT_NE(report.find("(outside the buffers)"), std::string::npos) << report;
    EXPECT_NE(submit::failure(o).find("GPU fault"), std::string::npos) << report;
}

// On the boards without PCI Express (plain PCI here, no AGP) the driver
// leaves a GTT buffer that a relocation asks in GTT where it is, so the
// guard holds for a job of GTT buffers: a checked draw runs clean, and the
// same draw with its target twice its buffer, let through by a hole in the
// checker, writes past the buffer and shows as a fault, and the job fails.
TEST(SubmitGttGuard, WritesPastAGttBufferAreFaults)
{
    for (const char* name : {"r100", "rs690"}) {
        SCOPED_TRACE(name);
        const sim::boards::board& b = *sim::boards::find_board(name);
        ASSERT_NE(b.bus, sim::boards::board_bus::pcie);
        runner::session s(b);
        ASSERT_TRUE(s.load("-l /boot.log")) << s.log_text();
        submit::job j = job_for(kind::r100_draw, b.family, true);
        for (submit::buffer_desc& d : j.buffers)
            d.domain = VAZODU_GEM_DOMAIN_GTT;
        for (submit::reloc_desc& r : j.relocs)
            r.write_domain = VAZODU_GEM_DOMAIN_GTT;
        // The colour target made last, so that past it lies no buffer of the job.
        j.relocs[COLOUR].buffer = 2;
        j.relocs[SPARE].buffer = 0;

        const submit::outcome clean = submit::run(s, j);
        const std::string report = submit::report(clean);
        EXPECT_EQ(clean.result, 0) << report;
        EXPECT_TRUE(clean.guarded) << report;
        EXPECT_FALSE(submit::failed(clean)) << report;
        const std::vector<uint32_t> crcs = expected_crcs(kind::r100_draw);
        ASSERT_EQ(clean.buffers.size(), 3u) << report;
        EXPECT_EQ(clean.buffers[2].crc32, crcs[0]) << report;
        EXPECT_EQ(clean.buffers[1].crc32, crcs[1]) << report;

        expect_guard_fault(run_taller(s, j, r100_draw::targets(b.family, 64), r100_draw::targets(b.family, 128)));
    }
}

// Only the buffers a job's relocations name are the stream's: a buffer the
// job made and names in none is as foreign to it as any other. A draw whose
// colour target, let through twice its buffer by a hole in the checker,
// runs on into the job's next buffer, which no relocation names, is a
// fault, and that buffer keeps what it held.
TEST(SubmitGuard, AnUnrelocatedBufferOfTheJobIsNotTheStreams)
{
    const sim::boards::board& b = *sim::boards::find_board("cypress");
    runner::session s(b);
    ASSERT_TRUE(s.load("-l /boot.log")) << s.log_text();
    submit::job j = job_for(kind::evergreen_draw, b.family, true);
    // Buffer 1, made right after the colour target, named by no relocation.
    j.relocs[DEPTH].buffer = 2;

    const submit::outcome clean = submit::run(s, j);
    const std::string report = submit::report(clean);
    EXPECT_EQ(clean.result, 0) << report;
    EXPECT_TRUE(clean.guarded) << report;
    EXPECT_FALSE(submit::failed(clean)) << report;

    const submit::outcome stray =
        run_taller(s, j, evergreen_draw::colour_target(b.family, 64), evergreen_draw::colour_target(b.family, 128));
    expect_guard_fault(stray);
    ASSERT_EQ(stray.buffers.size(), 3u) << submit::report(stray);
    EXPECT_EQ(stray.buffers[1].crc32, crc_of(untouched())) << submit::report(stray);
}

// A job whose "va" is refused stops there: the model ran nothing of it (the
// graphics ring's fence did not move, buffer 0, made before, holds its
// fill, no access recorded).
TEST(SubmitStops, AtAFailedVaNothingRuns)
{
    for (const char* name : {"pitcairn", "hawaii", "cayman"}) {
        SCOPED_TRACE(name);
        runner::session s(*sim::boards::find_board(name));
        ASSERT_TRUE(s.load("-l /boot.log")) << s.log_text();
        vazodu_device* rdev = vazodu_get_device(display_drm_device);
        ASSERT_TRUE(rdev);
        submit::job j;
        j.buffers = {{4096, VAZODU_GEM_DOMAIN_GTT, {}, UNTOUCHED, 0x1100000}, {4096, VAZODU_GEM_DOMAIN_VRAM, {}, {}, 0x1000010}};
        j.ib = {r600::packet3(r600::PACKET3_EVENT_WRITE_EOP, 5), 0x514, 0x1100200,
                r600::EOP_DATA_SEL.make(r600::EOP_DATA_SEL_32), 0x22222222, 0};
        // The ring the job would run on (the driver clears new buffers on
        // its copy ring).
        const vazodu_fence_driver& gfx = rdev->fence_drv[VAZODU_RING_GFX];
        ASSERT_TRUE(gfx.cpu_addr);
        const auto fence = [&gfx] { return *gfx.cpu_addr; };
        const uint32_t before = fence();
        const submit::outcome o = submit::run(s, j);
        const std::string report = submit::report(o);
        EXPECT_EQ(o.result, -1) << report;
        EXPECT_EQ(o.failed_step, "nothing submitted: buffer 1: va failed (-22)") << report;
        EXPECT_EQ(fence(), before) << report;
        EXPECT_TRUE(o.faults.empty() && o.not_run.empty()) << report;
        ASSERT_EQ(o.buffers.size(), 2u) << report;
        EXPECT_EQ(o.buffers[0].crc32, crc_of(bytes(4096, UNTOUCHED))) << report;
    }
}

// ---- the command line ----

std::string words_text(const std::vector<uint32_t>& words)
{
    std::string text;
    for (uint32_t w : words)
        text += (text.empty() ? "" : ", ") + std::to_string(w);
    return text;
}
// A draw job (three VRAM targets filled with UNTOUCHED) as its file says it.
std::string draw_job_text(const submit::job& j)
{
    std::string relocs;
    for (size_t i = 0; i < j.relocs.size(); ++i)
        relocs += std::string(i ? ", " : "") + R"({"buffer": )" + std::to_string(j.relocs[i].buffer) + R"(, "write": "vram"})";
    const std::string buffer = R"({"size": 16384, "domain": "vram", "fill": 238})";
    return R"({"ring": 0, "flags": )" + std::to_string(j.cs_flags) + R"(, "buffers": [)" + buffer + ", " + buffer + ", " +
           buffer + R"(], "ib": [)" + words_text(j.ib) + R"(], "relocs": [)" + relocs + "]}";
}

std::string write_file(const char* name, const std::string& text)
{
    const std::string path = std::string(VELMOR_BINARY_DIR) + "/" + name;
    std::ofstream(path) << text;
    return path;
}

class VelmorSimSubmit : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(binary.c_str(), X_OK) != 0)
            GTEST_SKIP() << "velmor-sim is not built";
    }
    std::string run(const std::string& args, int* status)
    {
        return run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary + " " + args + " 2>&1", status);
    }
    // Standard output alone, standard error in *err.
    std::string run(const std::string& args, int* status, std::string* err)
    {
        return run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary + " " + args, status, err);
    }
    // A VM job of a VRAM and a GTT buffer (vm_job_text) and what velmor-sim
    // prints of it: the buffers' CRCs, and the lines of its faults (none
    // listed when empty).
    struct vm_case {
        const char* name;
        uint32_t ring;
        std::vector<uint32_t> ib;
        uint32_t crc[2];
        std::vector<std::string> fault_lines;
    };
    // Each job on each board: accepted (status 0), the buffers as the model
    // left them, the faults listed or none.
    void expect_vm_jobs(std::initializer_list<const char*> boards, const std::vector<vm_case>& cases);
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
};

// Jobs that are not valid: status 2 and the
// key named, before any boot.
TEST_F(VelmorSimSubmit, JobsThatCannotRunAreRefusedNamingWhy)
{
    struct refused {
        const char* board;
        const char* job;
        const char* named;
    };
    const refused cases[] = {
        {"cypress", R"({"buffers": [{"size": -1}], "ib": []})", "size"},
        {"cypress", R"({"buffers": [{"size": 1.5}], "ib": []})", "size"},
        {"cypress", R"({"buffers": [{"size": 4096, "domain": "disk"}], "ib": []})", "domain"},
        {"cypress", R"({"buffers": [], "ib": [], "relocs": [{"buffer": 0}]})", "buffer"},
        {"cypress", R"({"buffers": [], "ib": [], "relocs": [{"buffer": 0, "colour": 1}]})", "\"colour\""},
        {"cypress", R"({"buffers": [{"size": 4096, "va": 16777216}], "ib": []})", "\"va\""},
        {"cypress", R"({"buffers": [{"size": 4096, "alignment": -4096}], "ib": []})", "alignment"},
        // The DMA ring of these families takes no user stream.
        {"r600", R"({"ring": 2, "buffers": [], "ib": [0]})", "\"ring\": 2: board r600: "},
        {"rs780", R"({"ring": 2, "buffers": [], "ib": [0]})", "takes no user stream on a DMA ring"},
        {"cypress", R"({"ring": 9, "buffers": [], "ib": [0]})", "\"ring\": 9: not a ring type (0 to 4)"},
        // An engine the family lacks, and the VM where it is required.
        {"r600", R"({"ring": 3, "buffers": [], "ib": [0]})", "\"ring\": 3: board r600: its chip family (r600) has no UVD engine"},
        {"cypress", R"({"ring": 4, "buffers": [], "ib": [0]})", "has no VCE engine"},
        {"tahiti", R"({"buffers": [], "ib": [0]})", "runs a job on ring 0 only in the client's VM: give the buffers a \"va\""},
        {"bonaire", R"({"ring": 2, "buffers": [], "ib": [0]})", "runs a job on ring 4 only in the client's VM"},
    };
    for (const refused& c : cases) {
        int status = -1;
        const std::string out =
            run("--board " + std::string(c.board) + " --submit " + write_file("submit_refused.json", c.job), &status);
        EXPECT_EQ(status, 2) << c.job << "\n" << out;
        EXPECT_NE(out.find(c.named), std::string::npos) << c.job << "\n" << out;
        EXPECT_EQ(out.find("board: "), std::string::npos) << "booted for a job it cannot run\n" << out;
    }
    // hainan's family has a UVD ring, the board no UVD block: known only
    // once the driver has come up without it.
    int status = -1;
    const std::string out =
        run("--board hainan --submit " + write_file("submit_refused.json", R"({"ring": 3, "buffers": [], "ib": [0]})"),
            &status);
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("velmor-sim: --submit: \"ring\": 3: board hainan has no UVD engine running"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("submit: result"), std::string::npos) << out;
}

// On the default board (cypress): a checked draw runs (status 0) with the
// buffers the model wrote; a refused stream is status 1, with the checker's
// reason among the driver's lines and the buffers as they were.
TEST_F(VelmorSimSubmit, RunsOnTheBoardsOwnFamily)
{
    const uint32_t family = sim::boards::default_board().family;
    ASSERT_GE(family, uint32_t(CHIP_CEDAR));
    int status = -1;
    std::string out = run("--submit " + write_file("submit_draw.json",
                                                 draw_job_text(job_for(kind::evergreen_draw, family, true))),
                          &status);
    EXPECT_EQ(status, 0) << out;
    const std::vector<uint32_t> crcs = expected_crcs(kind::evergreen_draw);
    char lines[160];
    std::snprintf(lines, sizeof lines, "submit: result 0\nbuffer 0: crc32 %08x\nbuffer 1: crc32 %08x\nbuffer 2: crc32 %08x\n",
                  crcs[0], crcs[1], crcs[2]);
    EXPECT_NE(out.find(lines), std::string::npos) << out;

    out = run("--submit " + write_file("submit_refused_draw.json",
                                       draw_job_text(job_for(kind::evergreen_draw, family, false))),
              &status);
    EXPECT_EQ(status, 1) << out;
    const uint32_t before = crc_of(untouched());
    std::snprintf(lines, sizeof lines, "submit: result -22\nbuffer 0: crc32 %08x\nbuffer 1: crc32 %08x\nbuffer 2: crc32 %08x\n",
                  before, before, before);
    EXPECT_NE(out.find(lines), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("driver: ") + EVERGREEN_REASON), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("velmor-sim: --submit: the submission was refused (result -22): ") + EVERGREEN_REASON),
              std::string::npos)
        << out;
}

// A 2D-tiled colour target on rv770 must start at a multiple of its tile
// layout, which a job gets with "alignment": however large the buffer made
// before it, the draw is accepted and fills the target.
TEST_F(VelmorSimSubmit, AlignmentPlacesATiledTarget)
{
    const std::string ib =
        words_text(r600_stream::cat({r600_draw::colour_target(r600_stream::surface_size(64, 64), r600::ARRAY_2D_TILED_THIN1),
                                     r600_draw::depth_target(), r600_stream::draw()}));
    const std::string target = R"({"size": 16384, "domain": "vram", "fill": 238)";
    char line[64];
    std::snprintf(line, sizeof line, "buffer 1: crc32 %08x\n", crc_of(filled_with(COLOUR_FILL)));
    for (uint32_t before : {4096u, 8192u, 12288u}) {
        SCOPED_TRACE(before);
        // The buffer made first, then the colour target, the depth target
        // and a spare one.
        const std::string job = R"({"ring": 0, "flags": 1, "buffers": [{"size": )" + std::to_string(before) +
                                R"(, "domain": "vram"}, )" + target + R"(, "alignment": 16384}, )" + target + "}, " +
                                target + R"(}], "ib": [)" + ib +
                                R"(], "relocs": [{"buffer": 1, "write": "vram"}, {"buffer": 2, "write": "vram"}, )"
                                R"({"buffer": 3, "write": "vram"}]})";
        int status = -1;
        const std::string out = run("--board rv770 --submit " + write_file("submit_aligned.json", job), &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("submit: result 0\n"), std::string::npos) << out;
        EXPECT_NE(out.find(line), std::string::npos) << out;
    }
}

}  // namespace

namespace {

// A VM job's two buffers, a VRAM and a GTT one, at these addresses of the
// client's VM; nothing is mapped at VA_UNMAPPED.
constexpr uint64_t VA_VRAM = 0x1000000;
constexpr uint64_t VA_GTT = 0x1100000;
constexpr uint64_t VA_UNMAPPED = 0x1200000;
constexpr uint32_t VM_BYTES = 4096;
constexpr uint32_t AT_VRAM = 0x100;
constexpr uint32_t AT_GTT = 0x200;

std::string vm_job_text(uint32_t ring, const std::vector<uint32_t>& ib)
{
    return R"({"ring": )" + std::to_string(ring) + R"(, "buffers": [{"size": 4096, "domain": "vram", "fill": 238, "va": )" +
           std::to_string(VA_VRAM) + R"(}, {"size": 4096, "domain": "gtt", "fill": 238, "va": )" +
           std::to_string(VA_GTT) + R"(}], "ib": [)" + words_text(ib) + "]}";
}

// The graphics CP writes one dword at `va` when its event passes.
std::vector<uint32_t> eop_write(uint64_t va, uint32_t value)
{
    return {r600::packet3(r600::PACKET3_EVENT_WRITE_EOP, 5), 0x514, uint32_t(va),
            uint32_t(va >> 32) | r600::EOP_DATA_SEL.make(r600::EOP_DATA_SEL_32), value, 0};
}

uint32_t crc_with(const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& words)
{
    bytes b(VM_BYTES, UNTOUCHED);
    for (const auto& [at, w] : words)
        std::memcpy(&b[at], w.data(), w.size() * 4);
    return crc_of(b);
}

// On the families with a VM manager a job whose buffers carry addresses runs
// under the client's VM: the graphics CP and the DMA engine write and copy
// through the mappings into VRAM and GTT, and a write where nothing is
// mapped is the model's recorded fault, decoded by the driver, with every
// buffer as it was and the submission itself accepted.
TEST_F(VelmorSimSubmit, VmJobsRunThroughTheClientsMappings)
{
    const std::vector<uint32_t> four(DMA_WORDS, DMA_WORDS + 4);
    const std::vector<uint32_t> dma_ib = {si::dma_packet(si::DMA_PACKET_WRITE, 0, 4), uint32_t(VA_VRAM + AT_VRAM),
                                          uint32_t(VA_VRAM >> 32), DMA_WORDS[0], DMA_WORDS[1], DMA_WORDS[2],
                                          DMA_WORDS[3],
                                          si::dma_packet(si::DMA_PACKET_COPY, 0, 4), uint32_t(VA_GTT + AT_GTT),
                                          uint32_t(VA_VRAM + AT_VRAM), uint32_t(VA_GTT >> 32), uint32_t(VA_VRAM >> 32)};
    const std::string decoded = "at page " + std::to_string(VA_UNMAPPED / 4096) + ", write from CP (112)";
    expect_vm_jobs({"cayman", "aruba", "tahiti", "hainan"},
                   {{"gfx",
                     VAZODU_CS_RING_GFX,
                     r600_stream::cat({eop_write(VA_VRAM + AT_VRAM, 0x11111111), eop_write(VA_GTT + AT_GTT, 0x22222222)}),
                     {crc_with({{AT_VRAM, {0x11111111}}}), crc_with({{AT_GTT, {0x22222222}}})},
                     {}},
                    {"dma", VAZODU_CS_RING_DMA, dma_ib, {crc_with({{AT_VRAM, four}}), crc_with({{AT_GTT, four}})}, {}},
                    {"unmapped",
                     VAZODU_CS_RING_GFX,
                     eop_write(VA_UNMAPPED + 8, 0x33333333),
                     {crc_with({}), crc_with({})},
                     {"fault: ", decoded, "vmid "}}});
}

// CIK checks no stream: its VM jobs run through the CIK family with the chip
// as the guard. The graphics CP and SDMA write and copy through the client's
// mappings; a write where nothing is mapped is the model's fault, decoded by
// the driver; a register write outside the user windows is dropped by the
// chip, its fault listed and the driver's report among its lines.
TEST_F(VelmorSimSubmit, CikVmJobsRunUnderTheChipsGuard)
{
    const auto sdma = [](uint32_t op, std::vector<uint32_t> payload) {
        payload.insert(payload.begin(), cik::sdma_packet(op, 0, 0));
        return payload;
    };
    const std::vector<uint32_t> four(DMA_WORDS, DMA_WORDS + 4);
    std::vector<uint32_t> sdma_ib = sdma(cik::SDMA_OPCODE_WRITE, {uint32_t(VA_VRAM + AT_VRAM), 0, 4});
    sdma_ib.insert(sdma_ib.end(), four.begin(), four.end());
    const std::vector<uint32_t> copy = sdma(cik::SDMA_OPCODE_COPY, {16, 0, uint32_t(VA_VRAM + AT_VRAM), 0,
                                                                    uint32_t(VA_GTT + AT_GTT), 0});
    sdma_ib.insert(sdma_ib.end(), copy.begin(), copy.end());
    const std::vector<uint32_t> invalidate = {r600::packet3(si::PACKET3_WRITE_DATA, 4),
                                              si::WRITE_DATA_DST_SEL.make(si::WRITE_DATA_DST_REGISTER),
                                              si::VM_INVALIDATE_REQUEST.offset / 4, 0, 0xFFFE};
    expect_vm_jobs({"bonaire", "kaveri"},
                   {{"gfx",
                     VAZODU_CS_RING_GFX,
                     r600_stream::cat({eop_write(VA_VRAM + AT_VRAM, 0x11111111), eop_write(VA_GTT + AT_GTT, 0x22222222)}),
                     {crc_with({{AT_VRAM, {0x11111111}}}), crc_with({{AT_GTT, {0x22222222}}})},
                     {}},
                    {"sdma", VAZODU_CS_RING_DMA, sdma_ib, {crc_with({{AT_VRAM, four}}), crc_with({{AT_GTT, four}})}, {}},
                    {"unmapped",
                     VAZODU_CS_RING_GFX,
                     eop_write(VA_UNMAPPED + 8, 0x33333333),
                     {crc_with({}), crc_with({})},
                     {"fault: gfx write at 0x1200008 ", "at page " + std::to_string(VA_UNMAPPED / 4096) + ", write from 'CPG '"}},
                    {"forbidden register",
                     VAZODU_CS_RING_GFX,
                     r600_stream::cat({invalidate, eop_write(VA_VRAM + AT_VRAM, 0x44444444)}),
                     {crc_with({{AT_VRAM, {0x44444444}}}), crc_with({})},
                     {"register: gfx write to 0x1478 dropped",
                      "driver: DRM Error Illegal register access in command stream"}}});
}

// On bonaire, what CIK adds to a user's stream: DMA_DATA by its selects
// (the packet's data into memory; into the kernel's soft reset the chip
// drops it, as it drops a write of the scratch write-back address), the
// surface sync and the end-of-pipe writes with the GPU clock counter, all
// run with no model line.
TEST_F(VelmorSimSubmit, CikPacketsAndTheKernelsUserConfigRegisters)
{
    const auto dma_data = [](uint32_t src_sel, uint32_t dst_sel, uint32_t src, uint32_t dst, uint32_t command) {
        return std::vector<uint32_t>{r600::packet3(cik::PACKET3_DMA_DATA, 6),
                                     cik::DMA_DATA_SRC_SEL.make(src_sel) | cik::DMA_DATA_DST_SEL.make(dst_sel),
                                     src, 0, dst, 0, command};
    };
    const uint32_t to_one_register = cik::DMA_DATA_DST_REGISTER.mask() | cik::DMA_DATA_DST_NO_INCREMENT.mask();
    const std::vector<uint32_t> scratch_address = {r600::packet3(cik::PACKET3_SET_UCONFIG_REG, 2),
                                                   (cik::SCRATCH_ADDR.offset - cik::UCONFIG_REG_BASE) / 4, 0x1000};
    const std::vector<uint32_t> acquire = {r600::packet3(cik::PACKET3_ACQUIRE_MEM, 6), 0, VM_BYTES >> 8, 0,
                                           uint32_t(VA_VRAM >> 8), 0, 10};
    const auto release = [](uint32_t data_sel, uint64_t va, uint32_t value) {
        return std::vector<uint32_t>{r600::packet3(cik::PACKET3_RELEASE_MEM, 6), cik::EOP_EVENT, cik::EOP_DATA_SEL.make(data_sel),
                                     uint32_t(va), uint32_t(va >> 32), value, 0};
    };
    expect_vm_jobs({"bonaire"},
                   {{"DMA_DATA, the packet's data into memory",
                     VAZODU_CS_RING_GFX,
                     dma_data(cik::DMA_DATA_SEL_DATA, cik::DMA_DATA_SEL_L2, 0x50505050, uint32_t(VA_VRAM + AT_VRAM), 8),
                     {crc_with({{AT_VRAM, {0x50505050, 0x50505050}}}), crc_with({})},
                     {}},
                    {"DMA_DATA into the soft reset",
                     VAZODU_CS_RING_GFX,
                     r600_stream::cat({dma_data(cik::DMA_DATA_SEL_DATA, cik::DMA_DATA_SEL_SPACE, 0xDEADBEEF,
                                                r600::SRBM_SOFT_RESET.offset, to_one_register | 4),
                                       eop_write(VA_GTT + AT_GTT, 0x51515151)}),
                     {crc_with({}), crc_with({{AT_GTT, {0x51515151}}})},
                     {"register: gfx write to 0xe60 dropped", "driver: DRM Error Illegal register access in command stream"}},
                    {"the scratch write-back address",
                     VAZODU_CS_RING_GFX,
                     scratch_address,
                     {crc_with({}), crc_with({})},
                     {"register: gfx write to 0x30144 dropped"}},
                    {"ACQUIRE_MEM and RELEASE_MEM",
                     VAZODU_CS_RING_GFX,
                     r600_stream::cat({acquire, release(1, VA_VRAM + AT_VRAM, 0x52525252)}),
                     {crc_with({{AT_VRAM, {0x52525252}}}), crc_with({})},
                     {}}});

    // The clock's count is not known beforehand: it lands, and nothing else
    // is written or reported.
    int status = -1;
    const std::string out =
        run("--board bonaire --submit " +
                write_file("submit_clock.json",
                           vm_job_text(VAZODU_CS_RING_GFX, r600_stream::cat({acquire, release(cik::EOP_DATA_SEL_GPU_CLOCK,
                                                                                        VA_GTT + AT_GTT, 0)}))),
            &status);
    EXPECT_EQ(status, 0) << out;
    char vram[40], gtt[40];
    std::snprintf(vram, sizeof vram, "buffer 0: crc32 %08x\n", crc_with({}));
    std::snprintf(gtt, sizeof gtt, "buffer 1: crc32 %08x\n", crc_with({}));
    EXPECT_NE(out.find(vram), std::string::npos) << out;
    EXPECT_EQ(out.find(gtt), std::string::npos) << "the clock was written\n" << out;
    for (const char* line : {"model: ", "fault: ", "register: "})
        EXPECT_EQ(out.find(line), std::string::npos) << line << "\n" << out;
}

// A job stops at its first failed step (create, map, "va"): nothing is
// submitted, status 1, the submit line naming the buffer and the step, the
// same on stderr with the driver's reason (in bytes and addresses). The
// stream would write buffer 0, made before the step that failed: it holds
// its fill, and no access is recorded.
TEST_F(VelmorSimSubmit, AJobStopsAtItsFirstFailedStep)
{
    const std::string write_gtt = words_text(eop_write(VA_GTT + AT_GTT, 0x22222222));
    const std::string first = R"({"size": 4096, "domain": "gtt", "fill": 238, "va": )" + std::to_string(VA_GTT) + "}";
    struct step_case {
        const char* name;
        std::string second;   // buffer 1
        const char* step;
        const char* reason;
    };
    const step_case cases[] = {
        {"an address inside a page", R"({"size": 4096, "domain": "vram", "va": )" + std::to_string(VA_VRAM + 16) + "}",
         "va failed (-22)", "Error vazodu_gem_va_ioctl offset 0x1000010 is not a multiple of the GPU page 0x1000"},
        {"an address in the reserved first pages", R"({"size": 4096, "domain": "vram", "va": 4096})", "va failed (-22)",
         "Error vazodu_gem_va_ioctl offset 0x1000 is in reserved area 0x800000"},
        {"a buffer larger than any memory", R"({"size": 1099511627776})", "create failed (-12)",
         "DRM Error Failed to allocate GEM object (1099511627776, 2, 4096, -12)"},
        {"an address where buffer 0 is", R"({"size": 4096, "va": )" + std::to_string(VA_GTT) + "}", "va failed (-22)",
         "overlap the mapping of bytes 0x1100000 to 0x1100fff"},
        {"an address past the VM", R"({"size": 8192, "va": 8589930496})", "va failed (-22)",
         "va above limit (0x00200000 >= 0x00200000): bytes 0x1fffff000 to 0x200000fff, past the VM's 0x200000000"},
    };
    char untouched_line[64];
    std::snprintf(untouched_line, sizeof untouched_line, "buffer 0: crc32 %08x\n", crc_with({}));
    for (const char* board : {"pitcairn", "hawaii", "cayman"}) {
        for (const step_case& c : cases) {
            SCOPED_TRACE(std::string(board) + ": " + c.name);
            const std::string job = R"({"buffers": [)" + first + ", " + c.second + R"(], "ib": [)" + write_gtt + "]}";
            int status = -1;
            std::string err;
            const std::string out =
                run("--board " + std::string(board) + " --submit " + write_file("submit_step.json", job), &status, &err);
            EXPECT_EQ(status, 1) << out << err;
            const std::string line = std::string("nothing submitted: buffer 1: ") + c.step;
            EXPECT_NE(out.find("\nsubmit: " + line + "\n"), std::string::npos) << out;
            EXPECT_NE(err.find("velmor-sim: --submit: " + line + ": "), std::string::npos) << err;
            EXPECT_NE(err.find(c.reason), std::string::npos) << err;
            EXPECT_EQ(out.find("submit: result"), std::string::npos) << out;
            EXPECT_NE(out.find(untouched_line), std::string::npos) << out;
            EXPECT_EQ(out.find("\nbuffer 1: "), std::string::npos) << out;
            EXPECT_EQ(out.find("fault: "), std::string::npos) << out;
        }
    }
}

// On hawaii an opcode the chip does not know is refused in a user IB: the
// chip reports an illegal instruction and steps over it, the model lists the
// packet it did not run, and the job fails (status 1) as a GPU fault would,
// saying so on stderr. The write after it still runs.
TEST_F(VelmorSimSubmit, AnIllegalPacketFailsTheJob)
{
    constexpr uint32_t UNKNOWN = 0x7E;
    expect_vm_jobs({"hawaii"}, {{"illegal packet",
                                 VAZODU_CS_RING_GFX,
                                 r600_stream::cat({r600_stream::pkt3(UNKNOWN, {0, 0}), eop_write(VA_GTT + AT_GTT, 0x22222222)}),
                                 {crc_with({}), crc_with({{AT_GTT, {0x22222222}}})},
                                 {"model: packet 0x7E not run at ", "driver: DRM Error Illegal instruction in command stream",
                                  "velmor-sim: --submit: the job ran with 1 packet the GPU model did not run"}}});
}

// What a conditional or predicated execution passes over must end where the
// checker's walk looks. A count of 1 lands on the payload of the NOP after
// it, which the CP would run as packets nobody checked: a type-0 write to a
// kernel register, or an IB of the client's own. Both are refused on both
// VM-mode checkers, graphics and compute rings, one line naming the packet
// and every buffer as it was. A skip over whole packets is accepted and run:
// the write it passes over is not made. On bonaire, which checks no stream,
// the uncovered register write meets the chip's guard.
TEST_F(VelmorSimSubmit, SkipsEndOnPacketBoundaries)
{
    using r600_stream::pkt3;
    using namespace evergreen_vm;
    constexpr uint32_t KERNEL_REG = 0x8500;
    const uint32_t type0 = r600::packet0(reg32{KERNEL_REG}, 1);
    const std::vector<uint32_t> ib_packet = {r600::packet3(r600::PACKET3_INDIRECT_BUFFER, 3), uint32_t(VA_GTT), 0, 4};
    // PRED_EXEC selecting no device skips; COND_EXEC skips at a zero dword,
    // which the write before it makes.
    const uint32_t none = PRED_DEVICE_SELECT.make(0);
    const std::vector<uint32_t> zero = eop_write(VA_VRAM + AT_VRAM, 0);
    const auto cond = [](uint32_t count) {
        return pkt3(PACKET3_COND_EXEC, {uint32_t(VA_VRAM + AT_VRAM), 0, count});
    };
    struct refused {
        const char* name;
        std::vector<uint32_t> ib;
        const char* packet;
    };
    const refused hidden[] = {
        {"type 0 under PRED_EXEC", r600_stream::cat({pkt3(PACKET3_PRED_EXEC, {none | 1}), pkt3(r600::PACKET3_NOP, {type0, 0xdead})}),
         "PRED_EXEC at 0 skips to dword 3, inside a packet"},
        {"IB under PRED_EXEC", r600_stream::cat({pkt3(PACKET3_PRED_EXEC, {none | 1}), pkt3(r600::PACKET3_NOP, ib_packet)}),
         "PRED_EXEC at 0 skips to dword 3, inside a packet"},
        {"type 0 under COND_EXEC", r600_stream::cat({zero, cond(1), pkt3(r600::PACKET3_NOP, {type0, 0xdead})}),
         "COND_EXEC at 6 skips to dword 11, inside a packet"},
        {"IB under COND_EXEC", r600_stream::cat({zero, cond(1), pkt3(r600::PACKET3_NOP, ib_packet)}),
         "COND_EXEC at 6 skips to dword 11, inside a packet"},
        {"past the IB", r600_stream::cat({pkt3(PACKET3_PRED_EXEC, {none | 3})}), "PRED_EXEC at 0 skips past the IB's end"},
    };
    for (const char* board : {"cayman", "tahiti"}) {
        for (uint32_t ring : {uint32_t(VAZODU_CS_RING_GFX), uint32_t(VAZODU_CS_RING_COMPUTE)}) {
            for (const refused& c : hidden) {
                SCOPED_TRACE(std::string(board) + " ring " + std::to_string(ring) + ": " + c.name);
                int status = -1;
                const std::string out =
                    run("--board " + std::string(board) + " --submit " + write_file("submit_skip.json", vm_job_text(ring, c.ib)),
                        &status);
                EXPECT_EQ(status, 1) << out;
                char lines[160];
                std::snprintf(lines, sizeof lines, "buffer 0: crc32 %08x\nbuffer 1: crc32 %08x\n", crc_with({}), crc_with({}));
                EXPECT_NE(out.find("submit: result -22\n"), std::string::npos) << out;
                EXPECT_NE(out.find(lines), std::string::npos) << out;
                EXPECT_NE(out.find(std::string("driver: DRM Error ") + (board == std::string("cayman") ? "evergreen" : "si") +
                                   "_ib_parse " + c.packet),
                          std::string::npos)
                    << out;
                EXPECT_EQ(out.find("fault: "), std::string::npos) << out;
            }
        }
        // Whole packets skipped: the write under PRED_EXEC is not made, the
        // one after it is; COND_EXEC at the zero it wrote skips the next.
        for (uint32_t ring : {uint32_t(VAZODU_CS_RING_GFX), uint32_t(VAZODU_CS_RING_COMPUTE)}) {
            expect_vm_jobs({board}, {{"PRED_EXEC over a write",
                                      ring,
                                      r600_stream::cat({pkt3(PACKET3_PRED_EXEC, {none | 6}), eop_write(VA_VRAM + AT_VRAM, 0x11111111),
                                                        eop_write(VA_GTT + AT_GTT, 0x22222222)}),
                                      {crc_with({}), crc_with({{AT_GTT, {0x22222222}}})},
                                      {}},
                                     {"COND_EXEC over a write",
                                      ring,
                                      r600_stream::cat({zero, cond(6), eop_write(VA_GTT + AT_GTT, 0x33333333)}),
                                      {crc_with({{AT_VRAM, {0}}}), crc_with({})},
                                      {}}});
        }
    }
    expect_vm_jobs({"bonaire"},
                   {{"type 0 under PRED_EXEC",
                     VAZODU_CS_RING_GFX,
                     r600_stream::cat({pkt3(PACKET3_PRED_EXEC, {none | 1}), pkt3(r600::PACKET3_NOP, {type0, 0xdead}),
                                       eop_write(VA_GTT + AT_GTT, 0x22222222)}),
                     {crc_with({}), crc_with({{AT_GTT, {0x22222222}}})},
                     {"register: gfx write to 0x8500 dropped"}}});
}

// Register operands, reserved values and short forms, as a user sends them to
// the VM-mode checkers: a register load past its direct form's window, a poll
// of no register the CP can address or with the reserved compare, a copy to
// memory cut short of its address's high dword and (SI) a write to memory
// without its address's high dword. Each is refused with one line naming
// it, nothing run, every buffer as it was.
TEST_F(VelmorSimSubmit, OperandsAndShortFormsTheCpWouldMisreadAreRefused)
{
    using r600_stream::pkt3;
    const uint32_t va = uint32_t(VA_GTT + AT_GTT), va_hi = uint32_t((VA_GTT + AT_GTT) >> 32);
    struct refused {
        const char* name;
        std::vector<uint32_t> ib;
        const char* line;   // in the driver's refusal
        bool si_only;
    };
    const refused cases[] = {
        {"context registers from memory past the window", pkt3(0x73, {0x3ff, va, va_hi, 2}), "SET_CONTEXT_REG_INDIRECT", false},
        {"a poll of register 0x3FFFFFFF", pkt3(r600::PACKET3_WAIT_REG_MEM, {3, 0x3FFFFFFF, 0, 1, 1, 4}), "0x", false},
        {"a poll with the reserved compare", pkt3(r600::PACKET3_WAIT_REG_MEM, {0x17, va, va_hi, 1, 1, 4}), "function 7",
         false},
        {"COPY_DW to memory in four dwords", pkt3(r600::PACKET3_COPY_DW, {2, 0, va, va_hi}), "0x3b", false},
        {"WRITE_DATA to memory in two dwords", pkt3(0x37, {0x500, va}), "0x37", true},
    };
    for (const char* board : {"cayman", "tahiti"}) {
        for (const refused& c : cases) {
            if (c.si_only && board == std::string("cayman"))
                continue;
            SCOPED_TRACE(std::string(board) + ": " + c.name);
            int status = -1;
            const std::string out = run("--board " + std::string(board) + " --submit " +
                                            write_file("submit_operand.json", vm_job_text(VAZODU_CS_RING_GFX, c.ib)),
                                        &status);
            EXPECT_EQ(status, 1) << out;
            EXPECT_NE(out.find("submit: result -22\n"), std::string::npos) << out;
            char lines[160];
            std::snprintf(lines, sizeof lines, "buffer 0: crc32 %08x\nbuffer 1: crc32 %08x\n", crc_with({}), crc_with({}));
            EXPECT_NE(out.find(lines), std::string::npos) << out;
            const size_t at = out.find("driver: DRM Error ");
            ASSERT_NE(at, std::string::npos) << out;
            EXPECT_NE(out.substr(at, out.find('\n', at) - at).find(c.line), std::string::npos) << out;
            EXPECT_EQ(out.find("fault: "), std::string::npos) << out;
        }
    }
}

// Each example --help gives runs as it is on the board it names: accepted,
// its buffer holding what the job wrote (a DMA write on rv770, a 2D fill
// on r100, an end-of-pipe write on r600).
TEST_F(VelmorSimSubmit, TheHelpsExamplesRun)
{
    int status = -1;
    const std::string help = run("--help", &status);
    struct example_case {
        const char* board;
        const char* starts;   // the example's first line
        bytes expected;
    };
    bytes dma(16384, 0), fill(65536, 0), eop(4096, 0);
    const uint32_t four[] = {1, 2, 3, 4}, colour = 0x11223344, written = 305419896;
    std::memcpy(&dma[256], four, sizeof four);
    for (uint32_t y = 2; y < 2 + 8; ++y)
        for (uint32_t x = 4; x < 4 + 16; ++x)
            std::memcpy(&fill[y * 256 + x * 4], &colour, 4);
    std::memcpy(&eop[256], &written, 4);
    const example_case cases[] = {
        {"rv770", "  {\"ring\": 2,", dma},
        {"r100", "  {\"buffers\": [{\"size\": 65536,", fill},
        {"r600", "  {\"buffers\": [{\"size\": 4096,", eop},
    };
    for (const example_case& c : cases) {
        SCOPED_TRACE(c.board);
        const size_t from = help.find(c.starts);
        const size_t to = help.find("}]}\n", from);
        ASSERT_NE(from, std::string::npos) << help;
        ASSERT_NE(to, std::string::npos) << help;
        const std::string example = help.substr(from, to + 3 - from);
        const std::string out =
            run("--board " + std::string(c.board) + " --submit " + write_file("submit_example.json", example), &status);
        EXPECT_EQ(status, 0) << example << "\n" << out;
        char line[64];
        std::snprintf(line, sizeof line, "submit: result 0\nbuffer 0: crc32 %08x\n", crc_of(c.expected));
        EXPECT_NE(out.find(line), std::string::npos) << example << "\n" << out;
    }
}

// A VM job with a packet the checker does not know is refused with one line
// naming the packet, on stderr too.
TEST_F(VelmorSimSubmit, AnUnknownPacketInAVmJobIsNamed)
{
    for (const char* board : {"cayman", "aruba", "tahiti"}) {
        SCOPED_TRACE(board);
        int status = -1;
        std::string err;
        const std::string out =
            run("--board " + std::string(board) + " --submit " +
                    write_file("submit_unknown.json", vm_job_text(VAZODU_CS_RING_GFX, r600_stream::pkt3(0xFF, {0}))),
                &status, &err);
        EXPECT_EQ(status, 1) << out << err;
        EXPECT_NE(out.find("submit: result -22\n"), std::string::npos) << out;
        EXPECT_NE(err.find("velmor-sim: --submit: the submission was refused (result -22): DRM Error Invalid GFX "
                           "packet3: 0xff\n"),
                  std::string::npos)
            << err;
    }
}

// A WAIT_REG_MEM that compares a buffer's first dword (0) with 1 never
// holds: the ring stalls on it. velmor-sim waits for the job's fences (a VM
// job's too, which names no buffer to wait on) within the lockup timeout on
// the virtual clock: the driver's lockup check finds the ring stalled
// through the chip's busy bits, on the graphics ring and on a compute ring,
// and the job fails naming the ring. The same job comparing with 0 runs.
TEST_F(VelmorSimSubmit, AWaitThatNeverHoldsIsALockup)
{
    const auto wait = [](uint64_t address, uint32_t reference) {
        return std::vector<uint32_t>{r600::packet3(r600::PACKET3_WAIT_REG_MEM, 6),
                                     si::WAIT_REG_MEM_FUNCTION.make(3) | si::WAIT_REG_MEM_MEMORY.make(1),
                                     uint32_t(address), uint32_t(address >> 32), reference, 0xFFFFFFFF, 10};
    };
    const auto relocated = [&](uint32_t ring, uint32_t reference) {
        return R"({"ring": )" + std::to_string(ring) + R"(, "buffers": [{"size": 4096, "domain": "gtt", "fill": 0}], "ib": [)" +
               words_text(r600_stream::cat({wait(0, reference), r600_stream::pkt3(r600::PACKET3_NOP, {0})})) +
               R"(], "relocs": [{"buffer": 0, "read": "gtt"}]})";
    };
    const auto vm = [&](uint32_t ring, uint32_t reference) {
        return R"({"ring": )" + std::to_string(ring) + R"(, "buffers": [{"size": 4096, "domain": "gtt", "fill": 0, "va": )" +
               std::to_string(VA_GTT) + R"(}], "ib": [)" + words_text(wait(VA_GTT, reference)) + "]}";
    };
    struct lockup_case {
        const char* board;
        uint32_t ring;
        bool vm;
        const char* ring_named;
    };
    const lockup_case cases[] = {
        {"cypress", VAZODU_CS_RING_GFX, false, "ring 0 (gfx)"},
        {"r600", VAZODU_CS_RING_GFX, false, "ring 0 (gfx)"},
        {"tahiti", VAZODU_CS_RING_GFX, true, "ring 0 (gfx)"},
        {"tahiti", VAZODU_CS_RING_COMPUTE, true, "ring 2 (compute 2)"},
    };
    for (const lockup_case& c : cases) {
        SCOPED_TRACE(std::string(c.board) + " " + c.ring_named);
        int status = -1;
        std::string err;
        std::string out = run("--board " + std::string(c.board) + " --option vazodu_lockup_timeout=2000 --submit " +
                                  write_file("submit_wait_never.json", c.vm ? vm(c.ring, 1) : relocated(c.ring, 1)),
                              &status, &err);
        EXPECT_EQ(status, 1) << out << err;
        const std::string line = std::string("GPU lockup: ") + c.ring_named +
                                 " did not finish the job within the lockup timeout (2000 ms)\n";
        EXPECT_NE(out.find("\nsubmit: result 0\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\nsubmit: " + line), std::string::npos) << out;
        EXPECT_NE(err.find("velmor-sim: --submit: " + line), std::string::npos) << err;
        EXPECT_NE(out.find("driver: Warning vazodu_fence_check_lockup GPU lockup"), std::string::npos) << out;

        out = run("--board " + std::string(c.board) + " --option vazodu_lockup_timeout=2000 --submit " +
                      write_file("submit_wait_holds.json", c.vm ? vm(c.ring, 0) : relocated(c.ring, 0)),
                  &status, &err);
        EXPECT_EQ(status, 0) << out << err;
        EXPECT_EQ(out.find("lockup"), std::string::npos) << out;
    }
}

// The pre-R600 2D engine through velmor-sim on a board of each checker
// group: the 1 MiB fill of a 64 KiB buffer is refused with nothing written,
// and a fill and a copy inside their buffers run, each writing what it must
// and nothing else. So do the shapes of a client that keeps its own tiling
// bits: a fill and a copy on a macro-tiled surface (tiles of 256 bytes by 8
// rows), a colour compare the control turns off, a fill to column 16383
// under the open default scissor, an 8x8 mono brush from its origin; and
// each of them past its buffer, or in a form the checker cannot prove, is
// refused with nothing written.
TEST_F(VelmorSimSubmit, TwoDOperationsOfThePreR600Families)
{
    using namespace r100cs;
    using namespace r100_stream;
    constexpr uint32_t TARGET = 64 << 10, SOURCE = 4 << 10;
    constexpr uint32_t PITCH = 256, SRC_PITCH = 64, COLOUR = 0x11223344;
    constexpr uint32_t FILL_X = 4, FILL_Y = 2, FILL_W = 16, FILL_H = 8;
    constexpr uint32_t COPY_Y = 20, COPY_W = 16, COPY_H = 10;
    const auto job_text = [&](const words& ib, uint32_t flags = 0) {
        std::string source;
        for (uint32_t i = 0; i < SOURCE; ++i)
            source += (i ? ", " : "") + std::to_string((i * 7 + 3) & 0xFF);
        return R"({"ring": 0, "flags": )" + std::to_string(flags) + R"(, "buffers": [{"size": )" + std::to_string(TARGET) +
               R"(, "domain": "vram", "fill": 238}, {"size": )" + std::to_string(SOURCE) +
               R"(, "domain": "vram", "bytes": [)" + source + R"(]}], "ib": [)" + words_text(ib) +
               R"(], "relocs": [{"buffer": 0, "write": "vram"}, {"buffer": 1, "read": "vram"}]})";
    };
    const words fill = cat({pitch_offset(DST_PITCH_OFFSET.offset, 0, PITCH), regs(DP_BRUSH_FRGD_CLR.offset, {COLOUR}),
                            regs(DP_GUI_MASTER_CNTL.offset, {gmc(ROP_PATCOPY, GMC_DST_32BPP, GMC_DST_PITCH_OFFSET_CNTL)})});
    const words both = cat({fill, rect_at(FILL_X, FILL_Y, FILL_W, FILL_H), pitch_offset(SRC_PITCH_OFFSET.offset, 1, SRC_PITCH),
                            regs(DP_GUI_MASTER_CNTL.offset, {gmc(ROP_SRCCOPY)}), regs(SRC_Y_X.offset, {0}),
                            rect_at(0, COPY_Y, COPY_W, COPY_H)});
    // The issue's fill: 256 pixels of 4 bytes by 1024 rows.
    const words mib = cat({pitch_offset(DST_PITCH_OFFSET.offset, 0, 1024), regs(DP_BRUSH_FRGD_CLR.offset, {COLOUR}),
                           regs(DP_GUI_MASTER_CNTL.offset, {gmc(ROP_PATCOPY, GMC_DST_32BPP, GMC_DST_PITCH_OFFSET_CNTL)}),
                           regs(DP_WRITE_MASK.offset, {0xFFFFFFFF}),
                           regs(DP_CNTL.offset, {DST_X_LEFT_TO_RIGHT | DST_Y_TOP_TO_BOTTOM}), regs(DST_Y_X.offset, {0}),
                           regs(DST_WIDTH_HEIGHT.offset, {(256u << 16) | 1024})});

    bytes source(SOURCE), target(TARGET, 238);
    for (uint32_t i = 0; i < SOURCE; ++i)
        source[i] = uint8_t((i * 7 + 3) & 0xFF);
    for (uint32_t y = 0; y < FILL_H; ++y)
        for (uint32_t x = 0; x < FILL_W; ++x)
            std::memcpy(&target[(FILL_Y + y) * PITCH + (FILL_X + x) * 4], &COLOUR, 4);
    for (uint32_t y = 0; y < COPY_H; ++y)
        std::memcpy(&target[(COPY_Y + y) * PITCH], &source[y * SRC_PITCH], COPY_W * 4);

    // The client's own tiling bits: a macro-tiled target of 512-byte rows
    // (two tiles a tile row) over the first 32 KiB, a linear one of
    // 256-byte rows from 32 KiB.
    constexpr uint32_t TILED_PITCH = 512, LINEAR_AT = 32 << 10, BRUSH_LO = 0x0000A5FF, BRUSH_HI = 0x81000000;
    const auto tiled_at = [](uint32_t xb, uint32_t y) {
        return ((y / 8) * (TILED_PITCH / 256) + xb / 256) * 2048 + (y % 8) * 256 + xb % 256;
    };
    // A pitch/offset register's words with tiling bits of the client's.
    const auto tiling = [](words w, uint32_t bits) {
        w[1] |= bits;
        return w;
    };
    const auto macro = [&](words w) { return tiling(w, PITCH_OFFSET_MACRO); };
    const words tiled_target = macro(pitch_offset(DST_PITCH_OFFSET.offset, 0, TILED_PITCH));
    const words tiled_fill = cat({tiled_target, regs(DP_BRUSH_FRGD_CLR.offset, {COLOUR}),
                                  regs(CLR_CMP_CNTL.offset, {0x01000004}),
                                  regs(DP_GUI_MASTER_CNTL.offset, {gmc(ROP_PATCOPY, GMC_DST_32BPP, GMC_DST_PITCH_OFFSET_CNTL)})});
    const uint32_t mono_brush = (gmc(ROP_PATCOPY, GMC_DST_32BPP, GMC_DST_PITCH_OFFSET_CNTL) & ~GMC_BRUSH_DATATYPE.mask()) |
                                GMC_BRUSH_DATATYPE.make(GMC_BRUSH_8X8_MONO_FG_BG);
    const words shapes = cat({
        tiled_fill, rect_at(3, 5, 100, 20),
        pitch_offset(SRC_PITCH_OFFSET.offset, 1, SRC_PITCH), regs(DP_GUI_MASTER_CNTL.offset, {gmc(ROP_SRCCOPY)}),
        regs(SRC_Y_X.offset, {0}), rect_at(110, 1, 16, 10),
        pitch_offset(DST_PITCH_OFFSET.offset, 0, 256, LINEAR_AT),
        regs(DP_GUI_MASTER_CNTL.offset, {gmc(ROP_PATCOPY, GMC_DST_8BPP_CI8, GMC_DST_PITCH_OFFSET_CNTL)}),
        rect_at(16380, 0, 8, 1),
        regs(DP_GUI_MASTER_CNTL.offset, {mono_brush}), regs(BRUSH_DATA0.offset, {BRUSH_LO, BRUSH_HI}),
        regs(DP_BRUSH_BKGD_CLR.offset, {~COLOUR}), regs(BRUSH_Y_X.offset, {y_x(3, 5)}), rect_at(0, 100, 16, 9),
    });
    bytes shaped(TARGET, 238);
    for (uint32_t y = 5; y < 25; ++y)
        for (uint32_t x = 3; x < 103; ++x)
            std::memcpy(&shaped[tiled_at(x * 4, y)], &COLOUR, 4);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            std::memcpy(&shaped[tiled_at((110 + x) * 4, 1 + y)], &source[y * SRC_PITCH + x * 4], 4);
    // The open default scissor's last column is 16383.
    for (uint32_t x = 16380; x < 16384; ++x)
        shaped[LINEAR_AT + x] = uint8_t(COLOUR);
    // The pattern's (0, 0) lies on the origin (3, 5).
    const uint64_t pattern = uint64_t(BRUSH_HI) << 32 | BRUSH_LO;
    for (uint32_t y = 100; y < 109; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const uint32_t c = pattern >> (((y - 5) % 8) * 8 + (x + 8 - 3) % 8) & 1 ? COLOUR : ~COLOUR;
            std::memcpy(&shaped[LINEAR_AT + y * 256 + x * 4], &c, 4);
        }
    struct refused_shape {
        const char* name;
        words ib;
        const char* line;
    };
    const refused_shape refused_shapes[] = {
        {"a tiled fill's tile row past the buffer",
         cat({macro(pitch_offset(DST_PITCH_OFFSET.offset, 0, TILED_PITCH, 63 << 10)),
              regs(DP_GUI_MASTER_CNTL.offset, {gmc(ROP_PATCOPY, GMC_DST_32BPP, GMC_DST_PITCH_OFFSET_CNTL)}),
              rect_at(0, 0, 1, 1)}),
         "driver: DRM Error 2D destination past its buffer (need 68608 have 65536)"},
        {"a tiled fill past its pitch", cat({tiled_fill, rect_at(100, 0, 29, 1)}),
         "driver: DRM Error 2D destination with rows past its macro-tiled pitch"},
        {"a copy from a tiled source past its pitch",
         cat({pitch_offset(DST_PITCH_OFFSET.offset, 0, 256), macro(pitch_offset(SRC_PITCH_OFFSET.offset, 1, 256)),
              regs(DP_GUI_MASTER_CNTL.offset, {gmc(ROP_SRCCOPY)}), regs(SRC_Y_X.offset, {y_x(1, 0)}),
              rect_at(0, 0, 64, 1)}),
         "driver: DRM Error 2D source with rows past its macro-tiled pitch"},
        {"a micro-tiled fill",
         cat({tiling(pitch_offset(DST_PITCH_OFFSET.offset, 0, 256), PITCH_OFFSET_MICRO),
              regs(DP_GUI_MASTER_CNTL.offset, {gmc(ROP_PATCOPY)}), rect_at(0, 0, 1, 1)}),
         "driver: DRM Error 2D destination on a micro-tiled surface"},
        {"a colour compare",
         cat({tiled_fill, regs(DP_GUI_MASTER_CNTL.offset, {gmc(ROP_PATCOPY) & ~GMC_CLR_CMP_CNTL_DIS}), rect_at(0, 0, 1, 1)}),
         "driver: DRM Error 2D colour compare CLR_CMP_CNTL 0x01000004"},
        {"DST_Y_X with bits outside its fields", cat({fill, regs(DST_Y_X.offset, {0xC000C000, (1u << 16) | 1})}),
         "driver: DRM Error 2D DST_Y_X 0xc000c000 has bits outside its fields"},
        {"DST_HEIGHT_WIDTH with bits outside its fields", cat({fill, regs(DST_Y_X.offset, {0, 0xC001C001})}),
         "driver: DRM Error 2D DST_HEIGHT_WIDTH 0xc001c001 has bits outside its fields"},
    };

    char ran[96], refused[96], shaped_ran[96];
    std::snprintf(ran, sizeof ran, "submit: result 0\nbuffer 0: crc32 %08x\nbuffer 1: crc32 %08x\n", crc_of(target),
                  crc_of(source));
    std::snprintf(shaped_ran, sizeof shaped_ran, "submit: result 0\nbuffer 0: crc32 %08x\nbuffer 1: crc32 %08x\n",
                  crc_of(shaped), crc_of(source));
    std::snprintf(refused, sizeof refused, "submit: result -22\nbuffer 0: crc32 %08x\nbuffer 1: crc32 %08x\n",
                  crc_of(bytes(TARGET, 238)), crc_of(source));

    for (const char* board : {"r100", "r200", "r300", "r420", "rv515", "rs690"}) {
        SCOPED_TRACE(board);
        int status = -1;
        std::string out = run("--board " + std::string(board) + " --submit " + write_file("submit_2d.json", job_text(both)),
                              &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find(ran), std::string::npos) << out;
        EXPECT_EQ(out.find("fault: "), std::string::npos) << out;
        EXPECT_EQ(out.find("model: "), std::string::npos) << out;

        out = run("--board " + std::string(board) + " --submit " + write_file("submit_2d_mib.json", job_text(mib)),
                  &status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(refused), std::string::npos) << out;
        EXPECT_NE(out.find("driver: DRM Error 2D destination past its buffer (need 1048576 have 65536)"),
                  std::string::npos)
            << out;

        out = run("--board " + std::string(board) + " --submit " +
                      write_file("submit_2d_shapes.json", job_text(shapes, VAZODU_CS_KEEP_TILING_FLAGS)),
                  &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find(shaped_ran), std::string::npos) << out;
        EXPECT_EQ(out.find("fault: "), std::string::npos) << out;
        EXPECT_EQ(out.find("model: "), std::string::npos) << out;

        for (const refused_shape& r : refused_shapes) {
            out = run("--board " + std::string(board) + " --submit " +
                          write_file("submit_2d_refused.json", job_text(r.ib, VAZODU_CS_KEEP_TILING_FLAGS)),
                      &status);
            EXPECT_EQ(status, 1) << r.name << "\n" << out;
            EXPECT_NE(out.find(refused), std::string::npos) << r.name << "\n" << out;
            EXPECT_NE(out.find(r.line), std::string::npos) << r.name << "\n" << out;
        }
    }
}

void VelmorSimSubmit::expect_vm_jobs(std::initializer_list<const char*> boards, const std::vector<vm_case>& cases)
{
    for (const char* board : boards) {
        for (const vm_case& c : cases) {
            SCOPED_TRACE(std::string(board) + " " + c.name);
            int status = -1;
            const std::string out =
                run("--board " + std::string(board) + " --submit " + write_file("submit_vm.json", vm_job_text(c.ring, c.ib)),
                    &status);
            EXPECT_EQ(status, c.fault_lines.empty() ? 0 : 1) << "a GPU fault or a dropped register write is a failure\n"
                                                                << out;
            char lines[160];
            std::snprintf(lines, sizeof lines, "buffer 0: crc32 %08x\nbuffer 1: crc32 %08x\n", c.crc[0], c.crc[1]);
            EXPECT_NE(out.find("submit: result 0\n"), std::string::npos) << out;
            EXPECT_NE(out.find(lines), std::string::npos) << out;
            const bool memory_fault = std::any_of(c.fault_lines.begin(), c.fault_lines.end(),
                                                  [](const std::string& l) { return l.starts_with("fault: "); });
            EXPECT_EQ(out.find("fault: ") != std::string::npos, memory_fault) << out;
            for (const std::string& line : c.fault_lines)
                EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
        }
    }
}

}  // namespace
