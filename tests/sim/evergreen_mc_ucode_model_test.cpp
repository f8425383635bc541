// The memory sequencer's microcode port of BARTS, TURKS, CAICOS and CAYMAN
// as the loader drives it: stop, open the port, the program word by word,
// then stop, finish and run. Only the family's own built-in image, whole and
// alone, trains the memory; every other program leaves the trained bit
// clear, and stopping the sequencer clears it again.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asic/evergreen/regs.h"
#include "firmware/builtin_firmware.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"
#include "sim/host/machine.h"

namespace {

using namespace evergreen;

// The image's words as the loader writes them: big-endian in the table.
std::vector<uint32_t> image(const std::string& chip)
{
    const std::string name = "vazodu/" + chip + "_mc.bin";
    for (const builtin_firmware_entry& e : builtin_firmware_table) {
        if (name != e.name)
            continue;
        std::vector<uint32_t> words(e.size / 4);
        for (size_t i = 0; i < words.size(); ++i) {
            const uint8_t* p = e.data + 4 * i;
            words[i] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        }
        return words;
    }
    return {};
}

class EvergreenMcUcodeModel : public ::testing::Test {
protected:
    void boot(uint32_t family)
    {
        sim::boards::board board = *sim::boards::find_board("cypress");
        board.family = family;
        gpu = nullptr;
        m.reset();
        m = std::make_unique<sim::machine>();
        gpu = &sim::boards::install(*m, board);
    }
    void write(reg32 r, uint32_t v)
    {
        const auto lock = gpu->model_lock();
        gpu->regs().write(r, v);
    }
    // The load sequence over `program`; whether the memory trained.
    bool load(const std::vector<uint32_t>& program)
    {
        write(MC_SEQ_SUP_CNTL, MC_SEQ_RESET);
        write(MC_SEQ_SUP_CNTL, MC_SEQ_LOAD_START);
        for (uint32_t w : program)
            write(MC_SEQ_SUP_PGM, w);
        write(MC_SEQ_SUP_CNTL, MC_SEQ_RESET);
        write(MC_SEQ_SUP_CNTL, MC_SEQ_LOAD_DONE);
        write(MC_SEQ_SUP_CNTL, MC_SEQ_RUN.mask());
        return MC_SEQ_TRAINED.get(gpu->read(MC_SEQ_TRAIN_WAKEUP_CNTL));
    }

    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;
};

TEST_F(EvergreenMcUcodeModel, OnlyTheFamilysImageTrains)
{
    struct family_case {
        uint32_t family;
        const char* chip;
        size_t words;
        const char* other;   // another family's image
    };
    constexpr family_case families[] = {
        {47, "BARTS", 6024, "TURKS"},
        {48, "TURKS", 6024, "CAICOS"},
        {49, "CAICOS", 6024, "BARTS"},
        {50, "CAYMAN", 6037, "BARTS"},
    };
    for (const family_case& f : families) {
        SCOPED_TRACE(f.chip);
        boot(f.family);
        EXPECT_EQ(MC_SEQ_MEMORY_TYPE.get(gpu->read(MC_SEQ_MISC0)), MC_SEQ_MEMORY_GDDR5) << "the loader's condition";
        EXPECT_EQ(MC_SEQ_RUN.get(gpu->read(MC_SEQ_SUP_CNTL)), 0u);
        const std::vector<uint32_t> good = image(f.chip);
        ASSERT_EQ(good.size(), f.words);

        std::vector<uint32_t> flipped = good;
        flipped[good.size() / 2] ^= 1;
        std::vector<uint32_t> longer = good;
        longer.push_back(0);
        const std::vector<uint32_t> shorter(good.begin(), good.end() - 1);
        struct program_case {
            const char* name;
            std::vector<uint32_t> words;
        };
        const program_case refused[] = {
            {"one bit changed", flipped},
            {"one word short", shorter},
            {"one word more", longer},
            {"another family's image", image(f.other)},
            {"nothing", {}},
        };
        for (const program_case& c : refused) {
            SCOPED_TRACE(c.name);
            EXPECT_FALSE(load(c.words));
        }
        EXPECT_TRUE(load(good));
        write(MC_SEQ_SUP_CNTL, MC_SEQ_RESET);
        EXPECT_FALSE(MC_SEQ_TRAINED.get(gpu->read(MC_SEQ_TRAIN_WAKEUP_CNTL))) << "stopping clears it";

        // Words written while the port is closed are no part of the program.
        write(MC_SEQ_SUP_PGM, good[0]);
        write(MC_SEQ_SUP_CNTL, MC_SEQ_LOAD_START);
        for (size_t i = 1; i < good.size(); ++i)
            write(MC_SEQ_SUP_PGM, good[i]);
        write(MC_SEQ_SUP_CNTL, MC_SEQ_RUN.mask());
        EXPECT_FALSE(MC_SEQ_TRAINED.get(gpu->read(MC_SEQ_TRAIN_WAKEUP_CNTL)));
    }
}

// The knobs give the loader's two conditions another answer and can keep
// the family's own image from training; CYPRESS has no sequencer to set.
TEST_F(EvergreenMcUcodeModel, KnobsSetTypeAndRunningStateAndWithholdTraining)
{
    constexpr uint32_t DDR3 = 2;
    for (const auto& [family, chip] : {std::pair{47u, "BARTS"}, std::pair{50u, "CAYMAN"}}) {
        SCOPED_TRACE(chip);
        boot(family);
        sim::gpu::set_mc_memory_type(*gpu, DDR3);
        sim::gpu::set_mc_sequencer_running(*gpu, true);
        EXPECT_EQ(MC_SEQ_MEMORY_TYPE.get(gpu->read(MC_SEQ_MISC0)), DDR3);
        EXPECT_EQ(MC_SEQ_RUN.get(gpu->read(MC_SEQ_SUP_CNTL)), 1u);
        sim::gpu::set_mc_never_trains(*gpu, true);
        EXPECT_FALSE(load(image(chip)));
        sim::gpu::set_mc_never_trains(*gpu, false);
        EXPECT_TRUE(load(image(chip)));
    }
    // CYPRESS has no port: its board's posted type stays, the knobs change nothing.
    boot(42);
    const uint32_t posted = gpu->read(MC_SEQ_MISC0);
    EXPECT_EQ(MC_SEQ_MEMORY_TYPE.get(posted), MC_SEQ_MEMORY_GDDR5);
    sim::gpu::set_mc_memory_type(*gpu, DDR3);
    sim::gpu::set_mc_sequencer_running(*gpu, true);
    EXPECT_EQ(gpu->read(MC_SEQ_MISC0), posted);
    EXPECT_EQ(gpu->read(MC_SEQ_SUP_CNTL), 0u);
}

// The chips without the port (CYPRESS) keep the registers as plain storage.
TEST_F(EvergreenMcUcodeModel, NoPortBeforeBarts)
{
    boot(42);
    EXPECT_FALSE(load(image("BARTS")));
}

}  // namespace
