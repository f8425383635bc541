// One submission as velmor-sim --submit makes it, on a board with the test
// family: what the runner reports of the buffers, of the GPU's accesses
// outside them and of what request 102 can carry; the job file's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "asic/r600/regs.h"
#include "device/cs.h"
#include "host/lib/errno.h"
#include "tests/device/test_family.h"
#include "tools/submit.h"

namespace {

using namespace r600;

constexpr uint32_t BYTES = 8192;

// A copy of the first page of buffer 0 into the second page of buffer 1.
submit::job copy_job()
{
    submit::job j;
    j.buffers = {{BYTES, VAZODU_GEM_DOMAIN_GTT, {1, 2, 3}, 0x11}, {BYTES, VAZODU_GEM_DOMAIN_VRAM, {}, 0xEE}};
    j.ib = {packet3(PACKET3_CP_DMA, 5), 0, CP_DMA_SYNC.make(1), 4096, 0, 4096,
            packet3(PACKET3_NOP, 1), 0, packet3(PACKET3_NOP, 1), 4};
    j.relocs = {{0, VAZODU_GEM_DOMAIN_GTT, 0, 0}, {1, 0, VAZODU_GEM_DOMAIN_VRAM, 0}};
    return j;
}

// The buffers' bytes after the copy, and their checksums by the standard
// polynomial (whose check value pins the runner's function).
void expected_crcs(uint32_t* src, uint32_t* dst)
{
    std::string a(BYTES, '\x11'), b(BYTES, '\xEE');
    a[0] = 1, a[1] = 2, a[2] = 3;
    b.replace(4096, 4096, a, 0, 4096);
    *src = submit::crc32(reinterpret_cast<const uint8_t*>(a.data()), a.size());
    *dst = submit::crc32(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

TEST(SubmitRunner, CopiesBetweenBuffersAndReportsWhatTheyHold)
{
    EXPECT_EQ(submit::crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
    test_family::board b;
    ASSERT_TRUE(b.load());
    const submit::outcome o = submit::run(b.session(), copy_job());
    uint32_t src, dst;
    expected_crcs(&src, &dst);
    EXPECT_EQ(o.result, 0) << o.failed_step;
    EXPECT_TRUE(o.faults.empty());
    ASSERT_EQ(o.buffers.size(), 2u);
    EXPECT_EQ(o.buffers[0].crc32, src);
    EXPECT_EQ(o.buffers[1].crc32, dst);
}

TEST(SubmitRunner, RefusedSubmissionLeavesTheBuffersAlone)
{
    test_family::board b;
    ASSERT_TRUE(b.load());
    submit::job j = copy_job();
    j.ib[9] = 8;   // a relocation past the chunk
    const submit::outcome o = submit::run(b.session(), j);
    EXPECT_EQ(o.result, -22);
    const std::string c(BYTES, '\xEE');
    ASSERT_EQ(o.buffers.size(), 2u);
    EXPECT_EQ(o.buffers[1].crc32, submit::crc32(reinterpret_cast<const uint8_t*>(c.data()), c.size()));
}

TEST(SubmitRunner, MalformedFilesAreNamed)
{
    struct malformed {
        const char* text;
        const char* named;   // what the message names
    };
    const malformed files[] = {
        {"", "parse"},
        {"[]", "no object"},
        {R"({"ib": []})", "buffers"},
        {R"({"buffers": [{"size": -4096}], "ib": []})", "size"},
        {R"({"buffers": [{"size": 4096.5}], "ib": []})", "size"},
        {R"({"buffers": [{"size": 4096, "domain": "disk"}], "ib": []})", "domain"},
        {R"({"buffers": [{"size": 4096, "bytes": [256]}], "ib": []})", "bytes"},
        {R"({"buffers": [{"size": 4096, "va": -1}], "ib": []})", "va"},
        {R"({"buffers": [{"size": 4096}], "ib": [4294967296]})", "ib"},
        {R"({"buffers": [{"size": 4096}], "ib": [], "relocs": [{"buffer": 1}]})", "buffer"},
        {R"({"buffers": [{"size": 4096}], "ib": [], "relocs": [{"buffer": 0, "handle": 3}]})", "handle"},
        {R"({"buffers": [{"size": 4096}], "ib": [], "reloc_tail": [-1]})", "reloc_tail"},
        {R"({"buffers": [], "ib": [], "ring ": 0})", "\"ring \""},
        {R"({"buffers": [{"size": 4096, "sizes": 1}], "ib": []})", "\"sizes\""},
        {R"({"buffers": [], "ib": [], "relocs": [{"buffer": 0, "domain": "vram"}]})", "\"domain\""},
    };
    for (const malformed& f : files) {
        submit::job j;
        std::string error;
        EXPECT_FALSE(submit::parse(f.text, &j, &error)) << f.text;
        EXPECT_NE(error.find(f.named), std::string::npos) << f.text << ": " << error;
    }
}

// A checker that relocates a CP DMA's two addresses and checks no size: one
// that lets a fetch run past its buffer.
int unchecked_copy_parse(vazodu_cs_parser* p)
{
    p->idx = 6;   // the relocation NOPs after the packet
    for (uint32_t lo : {1u, 3u}) {
        vazodu_bo_list_entry* reloc;
        if (int r = vazodu_cs_packet_next_reloc(p, &reloc, false))
            return r;
        p->ib.ptr[lo] += static_cast<uint32_t>(reloc->gpu_offset);
    }
    p->idx = p->ib.length_dw;
    return 0;
}

// The device's graphics ring checker is unchecked_copy_parse while it lives.
struct unchecked_gfx {
    vazodu_device* rdev;
    const vazodu_ring_ops* checked = rdev->asic->ring[VAZODU_RING_GFX];
    vazodu_ring_ops ops = *checked;
    explicit unchecked_gfx(vazodu_device* device) : rdev(device)
    {
        ops.cs_parse = unchecked_copy_parse;
        rdev->asic->ring[VAZODU_RING_GFX] = &ops;
    }
    ~unchecked_gfx() { rdev->asic->ring[VAZODU_RING_GFX] = checked; }
    unchecked_gfx(const unchecked_gfx&) = delete;
    unchecked_gfx& operator=(const unchecked_gfx&) = delete;
};

TEST(SubmitRunner, ReadsOutsideEveryBufferAreFaults)
{
    test_family::board b;
    ASSERT_TRUE(b.load());
    std::optional<unchecked_gfx> unchecked(std::in_place, b.rdev());
    submit::job j = copy_job();
    j.buffers[0].domain = VAZODU_GEM_DOMAIN_VRAM;
    j.relocs = {{1, VAZODU_GEM_DOMAIN_VRAM, 0, 0}, {0, 0, VAZODU_GEM_DOMAIN_VRAM, 0}};
    j.ib[1] = BYTES;   // the page after the source, the last buffer made
    j.ib[3] = 0;
    const submit::outcome o = submit::run(b.session(), j);
    unchecked.reset();
    const std::string report = submit::report(o);
    EXPECT_EQ(o.result, 0) << report;
    EXPECT_TRUE(o.guarded) << report;
    ASSERT_FALSE(o.faults.empty()) << report;
    EXPECT_NE(report.find("fault: gfx read at 0x"), std::string::npos) << report;
    EXPECT_NE(report.find("(outside the buffers)"), std::string::npos) << report;
    EXPECT_EQ(report.find("write at"), std::string::npos) << report;
}

// What request 102 can carry besides a plain job, one session for all.
// A packet the model cannot run is not an access outside any buffer: it has
// a line of its own, and the copy before it is no fault; the job fails.
TEST(SubmitRunner, PacketsTheModelDidNotRunPrintApartFromFaults)
{
    test_family::board b;
    ASSERT_TRUE(b.load());
    std::optional<unchecked_gfx> unchecked(std::in_place, b.rdev());
    constexpr uint32_t UNKNOWN = 0x7E;
    submit::job j = copy_job();
    j.ib.insert(j.ib.end(), {packet3(UNKNOWN, 2), 0, 0});
    const submit::outcome o = submit::run(b.session(), j);
    unchecked.reset();
    const std::string report = submit::report(o);
    EXPECT_EQ(o.result, 0) << report;
    EXPECT_TRUE(o.faults.empty()) << report;
    ASSERT_EQ(o.not_run.size(), 1u) << report;
    EXPECT_NE(report.find("model: packet 0x7E not run at 0x"), std::string::npos) << report;
    EXPECT_EQ(report.find("fault:"), std::string::npos) << report;
    // What ran is not what the stream asked for: the job failed.
    EXPECT_EQ(submit::failure(o), "the job ran with 1 packet the GPU model did not run (model: lines)");
}

TEST(SubmitRunner, CarriesWhatTheRequestCan)
{
    test_family::board b;
    ASSERT_TRUE(b.load());
    uint32_t src, dst;
    expected_crcs(&src, &dst);

    // A relocation asking VRAM for a buffer made in GTT moves it: the
    // driver's own copies then reach memory the job cannot name, so only
    // accesses outside every mapping are faults; the copy is still whole.
    submit::job moved = copy_job();
    moved.relocs[0].read_domains = VAZODU_GEM_DOMAIN_VRAM;
    submit::outcome o = submit::run(b.session(), moved);
    std::string report = submit::report(o);
    EXPECT_EQ(o.result, 0) << report;
    EXPECT_FALSE(o.guarded);
    EXPECT_NE(report.find("faults: only outside every mapping (relocation 0 may move its buffer)"), std::string::npos)
        << report;
    ASSERT_EQ(o.buffers.size(), 2u);
    EXPECT_EQ(o.buffers[1].crc32, dst) << report;

    // A buffer of size 0 is refused by the create request, and the job
    // stops there: nothing submitted, the buffers made before it as filled.
    submit::job empty = copy_job();
    empty.buffers.push_back({0, VAZODU_GEM_DOMAIN_VRAM, {}, {}});
    o = submit::run(b.session(), empty);
    report = submit::report(o);
    EXPECT_EQ(o.result, -1) << report;
    EXPECT_TRUE(submit::failed(o));
    ASSERT_EQ(o.buffers.size(), 3u);
    const std::string filled(BYTES, '\xEE');
    EXPECT_EQ(o.buffers[1].crc32, submit::crc32(reinterpret_cast<const uint8_t*>(filled.data()), BYTES)) << report;
    EXPECT_NE(report.find("submit: nothing submitted: buffer 2: create failed (-22)\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("buffer 2: crc32"), std::string::npos) << report;

    // A raw handle that names no object: the lookup's refusal and its message.
    submit::job raw = copy_job();
    raw.relocs[1].handle = 0x4D;
    o = submit::run(b.session(), raw);
    report = submit::report(o);
    EXPECT_EQ(o.result, -ENOENT) << report;
    EXPECT_NE(report.find("driver: DRM Error gem object lookup failed 0x4d\n"), std::string::npos) << report;
    const std::string untouched(BYTES, '\xEE');
    EXPECT_EQ(o.buffers[1].crc32, submit::crc32(reinterpret_cast<const uint8_t*>(untouched.data()), BYTES));

    // Words after the relocation entries that make no whole entry.
    submit::job tail = copy_job();
    tail.reloc_tail = {7, 7};
    o = submit::run(b.session(), tail);
    report = submit::report(o);
    EXPECT_EQ(o.result, 0) << report;
    EXPECT_EQ(o.buffers[1].crc32, dst) << report;

    // A job with a virtual address on a family without a VM manager.
    submit::job vm = copy_job();
    vm.buffers[0].va = 0x1000000;
    o = submit::run(b.session(), vm);
    EXPECT_EQ(o.result, -1);
    EXPECT_NE(submit::report(o).find("va"), std::string::npos);
}

// On a family with a VM manager each "va" is mapped before the submission,
// which then runs under the VM: the IB writes through that address.
TEST(SubmitRunner, MapsVirtualAddressesForAVmSubmission)
{
    test_family::board b("tahiti");
    ASSERT_TRUE(b.load());
    constexpr uint64_t VA = 0x1000000;
    constexpr uint32_t VALUE = 0xC0FFEE11;
    submit::job j;
    j.buffers = {{BYTES, VAZODU_GEM_DOMAIN_VRAM, {}, 0xEE, VA}};
    j.relocs = {{0, 0, VAZODU_GEM_DOMAIN_VRAM, 0}};
    j.ib = {packet3(PACKET3_MEM_WRITE, 4), static_cast<uint32_t>(VA + 16),
            PACKET_ADDRESS_HI.make(static_cast<uint32_t>(VA >> 32)) | MEM_WRITE_32_BITS.mask(), VALUE, 0};
    const submit::outcome o = submit::run(b.session(), j);
    const std::string report = submit::report(o);
    EXPECT_EQ(o.result, 0) << report;
    EXPECT_TRUE(o.faults.empty()) << report;
    std::string expected(BYTES, '\xEE');
    std::memcpy(&expected[16], &VALUE, 4);
    ASSERT_EQ(o.buffers.size(), 1u);
    EXPECT_EQ(o.buffers[0].crc32, submit::crc32(reinterpret_cast<const uint8_t*>(expected.data()), BYTES)) << report;
}

}  // namespace
