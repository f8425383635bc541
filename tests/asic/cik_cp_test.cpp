// The CIK command processor's microcode on bonaire's model: the words each
// engine's port takes in both image forms, the images refused before the CP
// is touched, and the jump tables the CP table gathers from them, judged by
// the register writes the model took and the table's memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asic/cik/cik.h"
#include "tests/asic/cik_fixture.h"

namespace {

using cik_test::write_trace;

// Each test points rdev's raw firmware pointers at images it owns, picks a branch through family
// and new_fw, calls one load, resume or gather function and compares the outcome with the image's
// own words. Where registers are judged, a write_trace opened just before the call records the
// listed ones, so every case starts from an empty trace and "one write" or "no writes" can be
// checked exactly. The images must outlive the call that reads them. The CP table test needs no
// trace: it hands the driver ordinary host memory as the table and inspects that.
constexpr uint32_t CP_ME_CNTL = 0x86D8;
constexpr uint32_t PFP_ADDR = 0xC150, PFP_DATA = 0xC154, ME_RADDR = 0xC158, ME_ADDR = 0xC15C, ME_DATA = 0xC160;
constexpr uint32_t CE_ADDR = 0xC168, CE_DATA = 0xC16C;
constexpr uint32_t MEC1_ADDR = 0xC170, MEC1_DATA = 0xC174, MEC2_ADDR = 0xC178, MEC2_DATA = 0xC17C;
constexpr uint32_t MEC_CNTL = 0x8234;
// A legacy image ends with its jump table: 2048 + 96 = 2144 dwords for PFP, CE and ME, 4096 + 96 =
// 4192 for MEC.
constexpr uint32_t CP_DWORDS = 2144, MEC_DWORDS = 4192, JT_DWORDS = 96;
// Nonzero, so that a version written to an address port differs from the 0 that rewinds it and
// from the 0 a legacy load leaves there.
constexpr uint32_t VERSION = 0x1234;

// Patches the version into the image's bytes at offset 16 and hands the same image back, so it can
// wrap a builder call inside an initializer.
std::unique_ptr<cik_test::image> versioned(std::unique_ptr<cik_test::image> im)
{
    std::memcpy(im->bytes.data() + 16, &VERSION, 4);
    return im;
}

using CikCp = cik_test::bonaire;

// Runs the legacy load first and the new format second on the same device, so the second pass also
// shows that nothing of the first form's fixed lengths sticks.
TEST_F(CikCp, MicrocodeReachesEachPortInBothForms)
{
    // One image form with its three engines' images; version is what each address port must hold
    // once the upload is over, 0 for legacy.
    struct form {
        const char* what;
        bool new_fw;
        std::unique_ptr<cik_test::image> pfp, ce, me;
        uint32_t version;
    };
    // The new-format payloads have three different lengths, 300, 200 and 100 dwords, so a load
    // that took its count from a constant or from another engine's image would fail the word
    // comparison.
    form forms[] = {
        {"legacy", false, cik_test::legacy_image(CP_DWORDS, 1), cik_test::legacy_image(CP_DWORDS, 2),
         cik_test::legacy_image(CP_DWORDS, 3), 0},
        {"new format", true, versioned(cik_test::new_format_image(300, 4)), versioned(cik_test::new_format_image(200, 5)),
         versioned(cik_test::new_format_image(100, 6)), VERSION},
    };
    for (form& f : forms) {
        SCOPED_TRACE(f.what);
        write_trace t(b.gpu(), {PFP_ADDR, PFP_DATA, ME_RADDR, ME_ADDR, ME_DATA, CE_ADDR, CE_DATA, CP_ME_CNTL});
        rdev->new_fw = f.new_fw;
        rdev->pfp_fw = f.pfp->get();
        rdev->ce_fw = f.ce->get();
        rdev->me_fw = f.me->get();
        ASSERT_EQ(cik_cp_gfx_load_microcode(rdev), 0);
        EXPECT_EQ(t.to(CP_ME_CNTL), std::vector<uint32_t>{0x15000000}) << "ME, PFP and CE halted first";
        // The vector above proves a single halt write but not its place; this proves that no port
        // was touched while the engines could still run.
        EXPECT_EQ(t.writes.front().first, CP_ME_CNTL);
        // Compares the whole sequence, so a missing, extra, swapped or byte-reversed word fails.
        EXPECT_EQ(t.to(PFP_DATA), f.pfp->words);
        EXPECT_EQ(t.to(CE_DATA), f.ce->words);
        EXPECT_EQ(t.to(ME_DATA), f.me->words);
        // Two writes per address port: 0 to start the upload at the first word, then the version
        // after it.
        for (uint32_t addr : {PFP_ADDR, CE_ADDR, ME_ADDR})
            EXPECT_EQ(t.to(addr), (std::vector<uint32_t>{0, f.version})) << std::hex << addr;
        // ME has a second address register, which takes the version only in the new format; a
        // legacy load must not write it at all.
        EXPECT_EQ(t.to(ME_RADDR), f.new_fw ? std::vector<uint32_t>{VERSION} : std::vector<uint32_t>{});
        // The only CP_ME_CNTL write was the halt, so the engines are still stopped and the gfx
        // ring may not be offered for use yet.
        EXPECT_FALSE(rdev->ring[VAZODU_RING_GFX].ready);
    }
}

// Ring 0 as the CP is given it: base, size and read-pointer writeback, the
// semaphore timers (HAWAII has no incomplete-timer register to clear), and
// the start's 207 dwords within their reservation.
TEST_F(CikCp, ResumeProgramsRingZero)
{
    constexpr uint32_t SEM_WAIT_TIMER = 0x301BC, SEM_INCOMPLETE_TIMER = 0x301C8, RB0_BASE = 0xC100, RB0_CNTL = 0xC104;
    constexpr uint32_t RB0_RPTR_ADDR = 0xC10C, RB0_BASE_HI = 0xC2C4, MAX_CONTEXT = 0xC2B8, SCRATCH_ADDR = 0x30144;
    for (uint32_t family : {CHIP_BONAIRE, CHIP_HAWAII}) {
        SCOPED_TRACE(family);
        rdev->family = family;
        write_trace t(b.gpu(), {SEM_WAIT_TIMER, SEM_INCOMPLETE_TIMER, RB0_BASE, RB0_CNTL, RB0_RPTR_ADDR, RB0_BASE_HI,
                                MAX_CONTEXT, SCRATCH_ADDR, CP_ME_CNTL});
        // The resume's return value is dropped on purpose here: the case is judged by the traced
        // writes and by the log.
        const vazodu_ring& ring = rdev->ring[VAZODU_RING_GFX];
        (void)cik_cp_gfx_resume(rdev);
        EXPECT_EQ(t.to(SEM_WAIT_TIMER), std::vector<uint32_t>{0});
        EXPECT_EQ(t.to(SEM_INCOMPLETE_TIMER).size(), family == CHIP_HAWAII ? 0u : 1u);
        // Smallest power of two covering the ring in 8-byte units: a ring of 4096 bytes gives 512
        // units and log2 9, hence a cntl of 0x909.
        uint32_t log2 = 0;
        while ((1u << log2) < ring.ring_size / 8)
            ++log2;
        const uint32_t cntl = 9u << 8 | log2;
        // The same control word goes out twice, first with bit 31 set and then without it; leaving
        // out the second write would leave that bit on.
        EXPECT_EQ(t.to(RB0_CNTL), (std::vector<uint32_t>{cntl | 0x80000000, cntl}));
        // The base is given in 256-byte units and split over two registers: address bits 8 to 39
        // here, bits 40 and up in RB0_BASE_HI.
        EXPECT_EQ(t.to(RB0_BASE), std::vector<uint32_t>{static_cast<uint32_t>(ring.gpu_addr >> 8)});
        EXPECT_EQ(t.to(RB0_BASE_HI), std::vector<uint32_t>{static_cast<uint32_t>(ring.gpu_addr >> 40)});
        EXPECT_EQ(t.to(RB0_RPTR_ADDR), std::vector<uint32_t>{static_cast<uint32_t>(rdev->wb.gpu_addr + 1024) & ~3u});
        EXPECT_EQ(t.to(SCRATCH_ADDR), std::vector<uint32_t>{static_cast<uint32_t>(rdev->wb.gpu_addr >> 8)});
        EXPECT_EQ(t.to(MAX_CONTEXT), std::vector<uint32_t>{7});
        EXPECT_EQ(t.to(CP_ME_CNTL), std::vector<uint32_t>{0}) << "the CP runs before the start is emitted";
        EXPECT_EQ(b.log().find("writing more dwords"), std::string::npos) << b.log();
        EXPECT_EQ(b.log().find("cp failed to lock ring"), std::string::npos) << b.log();
    }
}

// An image that cannot give every word it uploads, or whose jump table lies
// outside it or outside the CP table, is refused before the CP is halted.
TEST_F(CikCp, RefusesImagesBeforeTouchingTheCp)
{
    // Only ME's image varies; the other two stay valid, so a refusal can come from nothing else.
    struct refusal {
        const char* what;
        bool new_fw;
        std::unique_ptr<cik_test::image> me;
    };
    // The payload is 100 dwords and the table would cover 90 to 100, so its last dword lies one
    // past the end.
    auto jt_past_end = cik_test::new_format_image(100, 7);
    cik_test::set_jump_table(*jt_past_end, cik_test::PAYLOAD_DW + 90, 11);
    // 0xFFFFFFF0 + 16 is 0 in 32 bits, so a bounds check that adds offset and size in that width
    // would let the table through.
    auto jt_offset_huge = cik_test::new_format_image(100, 8);
    cik_test::set_jump_table(*jt_offset_huge, 0xFFFFFFF0, 16);   // wraps in 32 bits
    // With 600 payload dwords the 481-dword table fits the image, which leaves the CP table's size
    // as the sole ground for refusal.
    auto jt_over_table = cik_test::new_format_image(600, 9);
    cik_test::set_jump_table(*jt_over_table, cik_test::PAYLOAD_DW, 481);   // 1,924 bytes
    refusal cases[] = {
        {"no image", false, nullptr},
        {"legacy, a word short", false, cik_test::legacy_image(CP_DWORDS - 1, 10)},
        {"jump table past the end", true, std::move(jt_past_end)},
        {"jump table offset wraps", true, std::move(jt_offset_huge)},
        {"jump table larger than the CP table", true, std::move(jt_over_table)},
    };
    auto pfp = cik_test::legacy_image(CP_DWORDS, 12), ce = cik_test::legacy_image(CP_DWORDS, 13);
    auto pfp_new = cik_test::new_format_image(100, 14), ce_new = cik_test::new_format_image(100, 15);
    for (refusal& c : cases) {
        SCOPED_TRACE(c.what);
        write_trace t(b.gpu(), {PFP_ADDR, PFP_DATA, ME_ADDR, ME_DATA, CE_ADDR, CE_DATA, CP_ME_CNTL});
        rdev->new_fw = c.new_fw;
        rdev->pfp_fw = c.new_fw ? pfp_new->get() : pfp->get();
        rdev->ce_fw = c.new_fw ? ce_new->get() : ce->get();
        rdev->me_fw = c.me ? c.me->get() : nullptr;
        EXPECT_EQ(cik_cp_gfx_load_microcode(rdev), -22);
        // PFP and CE are valid, so a load that checked each image just before uploading it would
        // already have written here; all three must be checked before the halt.
        EXPECT_TRUE(t.writes.empty()) << t.writes.size() << " writes";
    }
}

// Covers the second engine's source: none on BONAIRE, the first engine's image again on KAVERI
// legacy, and a separate mec2 image, then mandatory, on KAVERI new format.
TEST_F(CikCp, MecMicrocodeOnOneAndTwoEngines)
{
    auto mec = cik_test::legacy_image(MEC_DWORDS, 20), short_mec = cik_test::legacy_image(MEC_DWORDS - 1, 21);
    auto mec_new = versioned(cik_test::new_format_image(500, 22));
    auto mec2_new = versioned(cik_test::new_format_image(400, 23));
    // Holds borrowed pointers into the images above, second even into an image's word vector, so
    // those images must stay alive and unchanged while the cases run.
    struct mec_case {
        const char* what;
        uint32_t family;
        bool new_fw;
        cik_test::image* mec;
        cik_test::image* mec2;
        int result;
        const std::vector<uint32_t>* second;   // what the second engine takes, NULL: nothing
    };
    const mec_case cases[] = {
        {"BONAIRE legacy: one engine", CHIP_BONAIRE, false, mec.get(), nullptr, 0, nullptr},
        {"KAVERI legacy: the same image twice", CHIP_KAVERI, false, mec.get(), nullptr, 0, &mec->words},
        {"KAVERI new format: mec2 on the second", CHIP_KAVERI, true, mec_new.get(), mec2_new.get(), 0,
         &mec2_new->words},
        {"KAVERI new format without mec2", CHIP_KAVERI, true, mec_new.get(), nullptr, -22, nullptr},
        {"legacy image a word short", CHIP_BONAIRE, false, short_mec.get(), nullptr, -22, nullptr},
    };
    for (const mec_case& c : cases) {
        SCOPED_TRACE(c.what);
        write_trace t(b.gpu(), {MEC1_ADDR, MEC1_DATA, MEC2_ADDR, MEC2_DATA, MEC_CNTL});
        rdev->family = c.family;
        rdev->new_fw = c.new_fw;
        rdev->mec_fw = c.mec->get();
        rdev->mec2_fw = c.mec2 ? c.mec2->get() : nullptr;
        ASSERT_EQ(cik_cp_compute_load_microcode(rdev), c.result);
        // A refused load must leave even the halt register alone, and the upload checks below do
        // not apply to it.
        if (c.result) {
            EXPECT_TRUE(t.writes.empty());
            continue;
        }
        EXPECT_EQ(t.to(MEC_CNTL), std::vector<uint32_t>{0x50000000}) << "both engines halted first";
        EXPECT_EQ(t.to(MEC1_DATA), c.mec->words);
        EXPECT_EQ(t.to(MEC1_ADDR), (std::vector<uint32_t>{0, c.new_fw ? VERSION : 0}));
        EXPECT_EQ(t.to(MEC2_DATA), c.second ? *c.second : std::vector<uint32_t>{});
    }
}

// The CP table holds the engines' jump tables one after the other: ce, pfp,
// me, mec and on KAVERI a fifth. A table the image cannot give is never read
// (its place stays empty) and nothing is written past the table.
TEST_F(CikCp, CpTableGathersTheJumpTablesInsideItsBounds)
{
    // 1920 bytes are 480 dwords, exactly five legacy tables of 96; the 64 guard dwords behind them
    // catch an overrun.
    constexpr uint32_t TABLE_DW = 1920 / 4, GUARD_DW = 64, GUARD = 0x5A5A5A5A;
    std::vector<uint32_t> table(TABLE_DW + GUARD_DW, GUARD);
    // The driver keeps this raw pointer, so the vector must not be resized from here on; fill()
    // only overwrites its elements.
    rdev->rlc.cp_table_ptr = table.data();
    rdev->rlc.cp_table_size = 1920;
    // Resets table and guard to the pattern before each gather, so a place that was skipped shows
    // GUARD and not the previous scenario's words.
    auto fill = [&] {
        std::fill(table.begin(), table.end(), GUARD);
        cik_init_cp_pg_table(rdev);
    };
    auto slice = [](const std::vector<uint32_t>& words, uint32_t from, uint32_t n) {
        return std::vector<uint32_t>(words.begin() + from, words.begin() + from + n);
    };
    auto at = [&](uint32_t from, uint32_t n) { return slice(table, from, n); };

    auto ce = cik_test::legacy_image(CP_DWORDS, 30), pfp = cik_test::legacy_image(CP_DWORDS, 31);
    auto me = cik_test::legacy_image(CP_DWORDS, 32), mec = cik_test::legacy_image(MEC_DWORDS, 33);
    // Holds just 10 of the 96 jump table dwords that start at 2048.
    auto me_short = cik_test::legacy_image(2048 + 10, 34);
    rdev->new_fw = false;
    rdev->ce_fw = ce->get();
    rdev->pfp_fw = pfp->get();
    rdev->me_fw = me->get();
    rdev->mec_fw = mec->get();

    {
        SCOPED_TRACE("KAVERI legacy: mec's table twice");
        rdev->family = CHIP_KAVERI;
        fill();
        EXPECT_EQ(at(0, JT_DWORDS), slice(ce->words, 2048, JT_DWORDS));
        EXPECT_EQ(at(96, JT_DWORDS), slice(pfp->words, 2048, JT_DWORDS));
        EXPECT_EQ(at(192, JT_DWORDS), slice(me->words, 2048, JT_DWORDS));
        EXPECT_EQ(at(288, JT_DWORDS), slice(mec->words, 4096, JT_DWORDS));
        EXPECT_EQ(at(384, JT_DWORDS), slice(mec->words, 4096, JT_DWORDS));
        EXPECT_EQ(at(TABLE_DW, GUARD_DW), std::vector<uint32_t>(GUARD_DW, GUARD));
    }
    {
        SCOPED_TRACE("BONAIRE: four tables, a cut ME image read nowhere past its end");
        rdev->family = CHIP_BONAIRE;
        rdev->me_fw = me_short->get();
        fill();
        EXPECT_EQ(at(96, JT_DWORDS), slice(pfp->words, 2048, JT_DWORDS));
        EXPECT_EQ(at(192, JT_DWORDS), std::vector<uint32_t>(JT_DWORDS, GUARD)) << "the cut table is not copied";
        // The skipped ME table still takes up its place: mec stays at 288 and does not move down
        // to 192.
        EXPECT_EQ(at(288, JT_DWORDS), slice(mec->words, 4096, JT_DWORDS));
        // Four tables end at 384, so the unused fifth place and the guard, 96 + 64 = 160 dwords,
        // must be untouched.
        EXPECT_EQ(at(384, TABLE_DW - 384 + GUARD_DW), std::vector<uint32_t>(TABLE_DW - 384 + GUARD_DW, GUARD));
        rdev->me_fw = me->get();
    }
    {
        SCOPED_TRACE("new format: sizes from the headers, together bounded by the table");
        rdev->family = CHIP_KAVERI;
        rdev->new_fw = true;
        std::unique_ptr<cik_test::image> images[5];
        const uint32_t sizes[5] = {100, 100, 100, 100, 100};   // 500 dwords: the fifth does not fit
        for (uint32_t k = 0; k < 5; k++) {
            images[k] = cik_test::new_format_image(200, 40 + k);
            // The header's offset counts from the start of the image, while words holds the
            // payload alone, so the same table is found at index 50 below.
            cik_test::set_jump_table(*images[k], cik_test::PAYLOAD_DW + 50, sizes[k]);
        }
        rdev->ce_fw = images[0]->get();
        rdev->pfp_fw = images[1]->get();
        rdev->me_fw = images[2]->get();
        rdev->mec_fw = images[3]->get();
        rdev->mec2_fw = images[4]->get();
        fill();
        for (uint32_t k = 0; k < 4; k++)
            EXPECT_EQ(at(k * 100, 100), slice(images[k]->words, 50, 100)) << k;
        // The fifth table would end at 500, past 480. It is dropped whole: the 80 dwords still
        // free stay empty too, and are not filled with part of it.
        EXPECT_EQ(at(400, TABLE_DW - 400 + GUARD_DW), std::vector<uint32_t>(TABLE_DW - 400 + GUARD_DW, GUARD))
            << "the fifth table would overrun the CP table: not written";
    }
}

}  // namespace
