// The microcode of BARTS to ARUBA: the loader's images and sizes per
// family, what it releases when an image is missing, refused or cannot be
// loaded, the optional SMC image; and the memory sequencer's program load on
// a BARTS board, judged by what the model's sequencer did.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/regs.h"
#include "asic/r600/r600.h"
#include "firmware/builtin_firmware.h"
#include "host/firmware.h"
#include "host/lib/heap.h"
#include "host/lib/errno.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "tests/asic/evergreen_session.h"
#include "tests/asic/firmware_patch.h"

namespace {

using evergreen_test::contains;
using evergreen_test::entry;
using evergreen_test::table_patch;

// BARTS: cypress's board (its BIOS goes by the name) with BARTS's id, family
// and memory-sequencer port.
const sim::boards::board& barts_board()
{
    static const sim::boards::board b = [] {
        sim::boards::board copy = *sim::boards::find_board("cypress");
        copy.device_id = 0x6738;
        copy.family = CHIP_BARTS;
        return copy;
    }();
    return b;
}

class NiFirmware : public evergreen_test::booted_evergreen {
protected:
    // A bare device record for the loader, the machine only for the log.
    vazodu_device bare(uint32_t family, bool igp)
    {
        vazodu_device d{};
        d.family = family;
        d.flags = igp ? VAZODU_IS_IGP : 0;
        return d;
    }
    static bool all_released(const vazodu_device& d)
    {
        return !d.pfp_fw && !d.me_fw && !d.rlc_fw && !d.mc_fw && !d.smc_fw;
    }
    uint32_t reg(reg32 r) { return gpu().read(r); }
    void set(reg32 r, uint32_t v)
    {
        const auto lock = gpu().model_lock();
        gpu().regs().set(r, v);
    }
    // The sequencer stopped with its training lost, as before a load.
    void stop_sequencer()
    {
        const auto lock = gpu().model_lock();
        gpu().regs().write(evergreen::MC_SEQ_SUP_CNTL, evergreen::MC_SEQ_RESET);
        gpu().regs().set(evergreen::MC_SEQ_SUP_CNTL, 0);
    }
    // The heap's blocks of a firmware record's class all taken but `n`,
    // and the host out of memory: the loader's `n + 1`th record fails.
    void leave_records(uint32_t n)
    {
        s->m().fail_allocations(1, 1000000);
        while (void* p = kmalloc(sizeof(firmware_blob)))
            taken_.push_back(p);
        for (uint32_t i = 0; i < n && !taken_.empty(); ++i) {
            kfree(taken_.back());
            taken_.pop_back();
        }
    }
    void give_back_records()
    {
        s->m().fail_allocations(0, 0);
        for (void* p : taken_)
            kfree(p);
        taken_.clear();
    }
    std::vector<void*> taken_;

    bool trained() { return evergreen::MC_SEQ_TRAINED.get(reg(evergreen::MC_SEQ_TRAIN_WAKEUP_CNTL)); }
};

// Each family's names and sizes, taken straight from the built-in table;
// ARUBA, integrated, has neither MC nor SMC image; the families around
// them are refused with nothing loaded.
TEST_F(NiFirmware, ImagesOfEachFamily)
{
    ASSERT_NO_FATAL_FAILURE(boot("cypress"));
    struct family_case {
        uint32_t family;
        bool igp;
        const char *pfp, *me, *rlc, *mc, *smc;
        uint32_t pfp_bytes, me_bytes, rlc_bytes, mc_bytes, smc_bytes;
    };
    const family_case cases[] = {
        {CHIP_BARTS, false, "BARTS_pfp", "BARTS_me", "BTC_rlc", "BARTS_mc", "BARTS_smc", 4480, 5504, 3072, 24096,
         24840},
        {CHIP_TURKS, false, "TURKS_pfp", "TURKS_me", "BTC_rlc", "TURKS_mc", "TURKS_smc", 4480, 5504, 3072, 24096,
         24668},
        {CHIP_CAICOS, false, "CAICOS_pfp", "CAICOS_me", "BTC_rlc", "CAICOS_mc", "CAICOS_smc", 4480, 5504, 3072, 24096,
         24512},
        {CHIP_CAYMAN, false, "CAYMAN_pfp", "CAYMAN_me", "CAYMAN_rlc", "CAYMAN_mc", "CAYMAN_smc", 8704, 8704, 4096,
         24148, 31212},
        {CHIP_ARUBA, true, "ARUBA_pfp", "ARUBA_me", "ARUBA_rlc", nullptr, nullptr, 8704, 8704, 6144, 0, 0},
    };
    for (const family_case& c : cases) {
        SCOPED_TRACE(c.pfp);
        vazodu_device d = bare(c.family, c.igp);
        ASSERT_EQ(ni_init_microcode(&d), 0) << log();
        const struct {
            const firmware_blob* blob;
            const char* name;
            uint32_t bytes;
        } slots[] = {{d.pfp_fw, c.pfp, c.pfp_bytes},
                     {d.me_fw, c.me, c.me_bytes},
                     {d.rlc_fw, c.rlc, c.rlc_bytes},
                     {d.mc_fw, c.mc, c.mc_bytes},
                     {d.smc_fw, c.smc, c.smc_bytes}};
        for (const auto& s : slots) {
            if (!s.name) {
                EXPECT_EQ(s.blob, nullptr);
                continue;
            }
            SCOPED_TRACE(s.name);
            const builtin_firmware_entry* e = entry(std::string("vazodu/") + s.name + ".bin");
            ASSERT_NE(s.blob, nullptr);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(s.blob->data, e->data);
            EXPECT_EQ(s.blob->size, s.bytes);
        }
        r600_free_microcode(&d);
        EXPECT_TRUE(all_released(d));
    }
    for (const uint32_t family : {uint32_t(CHIP_SUMO2), uint32_t(CHIP_TAHITI)}) {
        vazodu_device d = bare(family, false);
        EXPECT_EQ(ni_init_microcode(&d), -EINVAL) << family;
        EXPECT_TRUE(all_released(d)) << family;
    }
}

// An image of the wrong size is refused with -22 and its engine's message;
// whatever was loaded before goes, the refused SMC image with the rest. A
// missing image is -22 without a message; a record that cannot be had is
// the loader's code with the loader's message. Nothing stays loaded.
TEST_F(NiFirmware, RefusedOrMissingImagesReleaseEverything)
{
    ASSERT_NO_FATAL_FAILURE(boot("cypress"));
    enum class change : uint8_t { size, hide, no_memory };
    struct refusal_case {
        uint32_t family;
        const char* image;
        change how;
        int result;
        const char* message;   // NULL: none with the image's name
    };
    const refusal_case cases[] = {
        {CHIP_BARTS, "vazodu/BARTS_pfp.bin", change::size, -EINVAL,
         "<3>ni_cp: Bogus length 4476 in firmware \"vazodu/BARTS_pfp.bin\""},
        {CHIP_CAYMAN, "vazodu/CAYMAN_me.bin", change::size, -EINVAL,
         "<3>ni_cp: Bogus length 8700 in firmware \"vazodu/CAYMAN_me.bin\""},
        {CHIP_TURKS, "vazodu/BTC_rlc.bin", change::size, -EINVAL,
         "<3>ni_rlc: Bogus length 3068 in firmware \"vazodu/BTC_rlc.bin\""},
        {CHIP_ARUBA, "vazodu/ARUBA_rlc.bin", change::size, -EINVAL,
         "<3>ni_rlc: Bogus length 6140 in firmware \"vazodu/ARUBA_rlc.bin\""},
        {CHIP_CAICOS, "vazodu/CAICOS_mc.bin", change::size, -EINVAL,
         "<3>ni_mc: Bogus length 24092 in firmware \"vazodu/CAICOS_mc.bin\""},
        {CHIP_BARTS, "vazodu/BARTS_smc.bin", change::size, -EINVAL,
         "<3>smc: Bogus length 24836 in firmware \"vazodu/BARTS_smc.bin\""},
        {CHIP_CAYMAN, "vazodu/CAYMAN_mc.bin", change::hide, -EINVAL, nullptr},
        {CHIP_BARTS, "vazodu/BARTS_mc.bin", change::no_memory, -ENOMEM,
         "<3>ni_cp: Failed to load firmware \"vazodu/BARTS_mc.bin\""},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.image);
        const size_t from = log().size();
        vazodu_device d = bare(c.family, c.family == CHIP_ARUBA);
        int r;
        {
            table_patch patch(c.image);
            if (c.how == change::size)
                patch.size(entry(c.image)->size - 4);
            if (c.how == change::hide)
                patch.hide();
            if (c.how == change::no_memory)
                leave_records(3);   // PFP, ME and RLC; none for the MC image
            r = ni_init_microcode(&d);
            give_back_records();
        }
        const std::string printed = log().substr(from);
        EXPECT_EQ(r, c.result) << printed;
        EXPECT_TRUE(all_released(d));
        if (c.message)
            EXPECT_TRUE(contains(printed, c.message)) << printed;
        EXPECT_EQ(contains(printed, "Failed to load firmware"), c.result != -EINVAL) << printed;
    }
}

// The SMC image is optional: without it BARTS loads the rest and says so.
TEST_F(NiFirmware, MissingSmcImageIsNoFailure)
{
    ASSERT_NO_FATAL_FAILURE(boot("cypress"));
    vazodu_device d = bare(CHIP_BARTS, false);
    {
        table_patch patch("vazodu/BARTS_smc.bin");
        patch.hide();
        ASSERT_EQ(ni_init_microcode(&d), 0);
    }
    EXPECT_EQ(d.smc_fw, nullptr);
    EXPECT_TRUE(d.pfp_fw && d.me_fw && d.rlc_fw && d.mc_fw);
    EXPECT_TRUE(contains(log(), "<3>smc: error loading firmware \"vazodu/BARTS_smc.bin\"")) << log();
    r600_free_microcode(&d);
}

// BARTS comes up through the loader: its images in, the sequencer trained
// by BARTS's program after the I/O set-up, and acceleration on.
TEST_F(NiFirmware, BartsStartsWithItsMemoryProgram)
{
    ASSERT_NO_FATAL_FAILURE(boot(barts_board()));
    for (const char* name : {"BARTS_pfp", "BARTS_me", "BTC_rlc", "BARTS_mc", "BARTS_smc"})
        EXPECT_TRUE(contains(log(), std::string("using built-in firmware vazodu/") + name + ".bin")) << name;
    EXPECT_FALSE(contains(log(), "Failed to load")) << log();
    EXPECT_FALSE(contains(log(), "disabling GPU acceleration")) << log();
    EXPECT_TRUE(rdev->accel_working);
    EXPECT_TRUE(trained());
    EXPECT_TRUE(evergreen::MC_SEQ_RUN.get(reg(evergreen::MC_SEQ_SUP_CNTL)));
    // The last pair of the I/O set-up is BARTS's own.
    EXPECT_EQ(reg(evergreen::MC_SEQ_IO_DEBUG_INDEX), 0x9fu);
    EXPECT_EQ(reg(evergreen::MC_SEQ_IO_DEBUG_DATA), 0x946a00u);
}

// The TURKS and CAICOS classes come up through the same loader with their
// own images, their own program training the memory.
TEST_F(NiFirmware, TurksAndCaicosClassesStartWithTheirImages)
{
    struct chip_case {
        uint16_t device_id;
        uint32_t family;
        const char* chip;
    };
    const chip_case cases[] = {{0x6746, CHIP_TURKS, "TURKS"}, {0x6762, CHIP_CAICOS, "CAICOS"}};
    // The session keeps the board it runs: each lives as long as the test.
    sim::boards::board boards[2] = {*sim::boards::find_board("barts"), *sim::boards::find_board("barts")};
    for (size_t i = 0; i < 2; ++i) {
        const chip_case& c = cases[i];
        SCOPED_TRACE(c.chip);
        boards[i].device_id = c.device_id;
        boards[i].family = c.family;
        ASSERT_NO_FATAL_FAILURE(boot(boards[i]));
        for (const char* kind : {"_pfp", "_me", "_mc", "_smc"})
            EXPECT_TRUE(contains(log(), std::string("using built-in firmware vazodu/") + c.chip + kind + ".bin"))
                << kind;
        EXPECT_TRUE(contains(log(), "using built-in firmware vazodu/BTC_rlc.bin"));
        EXPECT_FALSE(contains(log(), "Failed to load")) << log();
        EXPECT_TRUE(rdev->accel_working);
        EXPECT_TRUE(trained());
        EXPECT_TRUE(evergreen::MC_SEQ_RUN.get(reg(evergreen::MC_SEQ_SUP_CNTL)));
    }
}

// A program that never trains the memory is a failed load (-110), also
// for the start-up, which then runs without acceleration; the device
// still loads.
TEST_F(NiFirmware, UntrainedMemoryFailsTheLoad)
{
    // TURKS's program under BARTS's name: the model's sequencer runs it
    // but never reports training.
    table_patch patch("vazodu/BARTS_mc.bin");
    ASSERT_NO_FATAL_FAILURE(boot(barts_board(), [&](sim::gpu::device&) { patch.data_of("vazodu/TURKS_mc.bin"); }));
    EXPECT_FALSE(trained());
    EXPECT_TRUE(contains(log(), "DRM Error Failed to load MC firmware!")) << log();
    EXPECT_TRUE(contains(log(), "disabling GPU acceleration")) << log();
    EXPECT_FALSE(rdev->accel_working);

    stop_sequencer();
    EXPECT_EQ(ni_mc_load_microcode(rdev), -ETIMEDOUT);
    EXPECT_FALSE(trained());
}

// The load is due only for a stopped GDDR5 sequencer; otherwise it returns
// 0 and writes nothing. Without a fitting image it is -22 before any write.
TEST_F(NiFirmware, McLoadOnlyWhenDue)
{
    ASSERT_NO_FATAL_FAILURE(boot(barts_board()));
    const firmware_blob* image = rdev->mc_fw;
    const firmware_blob short_image{image->size - 4, image->data};
    struct due_case {
        const char* name;
        uint32_t memory_type;
        bool running;
        const firmware_blob* image;
        int result;
        bool loads;
    };
    const due_case cases[] = {
        {"stopped GDDR5", evergreen::MC_SEQ_MEMORY_GDDR5, false, image, 0, true},
        {"GDDR3", 3, false, image, 0, false},
        {"already running", evergreen::MC_SEQ_MEMORY_GDDR5, true, image, 0, false},
        {"no image", evergreen::MC_SEQ_MEMORY_GDDR5, false, nullptr, -EINVAL, false},
        {"one word short", evergreen::MC_SEQ_MEMORY_GDDR5, false, &short_image, -EINVAL, false},
    };
    for (const due_case& c : cases) {
        SCOPED_TRACE(c.name);
        stop_sequencer();
        set(evergreen::MC_SEQ_IO_DEBUG_INDEX, 0);
        set(evergreen::MC_SEQ_MISC0, evergreen::MC_SEQ_MEMORY_TYPE.make(c.memory_type));
        if (c.running)
            set(evergreen::MC_SEQ_SUP_CNTL, evergreen::MC_SEQ_RUN.mask());
        rdev->mc_fw = c.image;
        EXPECT_EQ(ni_mc_load_microcode(rdev), c.result);
        EXPECT_EQ(trained(), c.loads);
        EXPECT_EQ(reg(evergreen::MC_SEQ_IO_DEBUG_INDEX), c.loads ? 0x9fu : 0u);
    }
    rdev->mc_fw = image;
}

}  // namespace
