// The SMC of the Southern Islands chips on its own (tahiti, hainan), driven
// through its registers as a small driver would and judged by what it
// holds, answers and reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asic/si/smc_regs.h"
#include "firmware/builtin_firmware.h"
#include "sim/gpu/si/smc.h"
#include "tests/sim/ring_model_fixture.h"
#include "tests/sim/smc_image.h"

namespace {

using test_sim::area;
using test_sim::image_named;
using test_sim::put_be;
using namespace si_smc;
using sim::gpu::si_smc_level;
using sim::gpu::si_smc_message;
using sim::gpu::si_smc_sw_state;

// Exclusive end of the SMC's SRAM, 128 KiB: a table area may end at it, and a window read at this
// address is already outside.
constexpr uint32_t SRAM_END = 0x20000;

// The table areas the firmware's header names (offsets in the image).
constexpr area AREAS[] = {
    {0x0C, 0x124},   // soft registers
    {0x10, 3012},    // state table
    {0x14, 0x40},    // fan
    {0x18, 0xC8},    // CAC
    {0x24, 1348},    // MC registers
    {0x30, 196},     // arbiter timings
    {0x38, 2048},    // SPLL dividers
    {0x40, 0xCC},    // DTE
    {0x48, 4},       // spare
};

// The test parameter: the board to boot and the name of the built-in firmware image that belongs
// to it.
struct chip {
    const char* board;
    const char* image;
};
const chip CHIPS[] = {{"tahiti", "vazodu/TAHITI_smc.bin"}, {"hainan", "vazodu/HAINAN_smc.bin"}};

// Runs each test once per chip on a freshly booted board whose SMC is still held in reset. Tests
// that need it running call start(), and only after that do the header words read through header()
// name table addresses.
class SiSmcModel : public test_sim::ring_model_test, public ::testing::WithParamInterface<chip> {
protected:
    void SetUp() override
    {
        boot(GetParam().board);
        smc = gpu->find_part<sim::gpu::si_smc>();
        ASSERT_NE(smc, nullptr);
        image = image_named(GetParam().image);
        ASSERT_NE(image, nullptr);
    }

    // One index/data pair serves both SRAM and the syscon registers; the address written to the
    // index picks the target, so it has to go first.
    void sram_write(uint32_t address, uint32_t v)
    {
        wr(WINDOW.index, address);
        wr(WINDOW.data, v);
    }
    uint32_t syscon(uint32_t reg)
    {
        wr(WINDOW.index, reg);
        return rd(WINDOW.data);
    }
    void set_syscon(uint32_t reg, uint32_t v)
    {
        wr(WINDOW.index, reg);
        wr(WINDOW.data, v);
    }
    // Bytes through the window with auto-increment, a word at a time.
    void write_bytes(uint32_t address, const std::vector<uint8_t>& bytes)
    {
        // With auto-increment on, the index is written once and each data write moves on to the
        // next word.
        wr(ACCESS_CNTL, AUTO_INCREMENT.mask());
        wr(WINDOW.index, address);
        // The size must be a multiple of four, since each round reads four bytes. The first byte
        // lands in the top bits: 01 03 00 00 is written as 0x01030000.
        for (size_t i = 0; i < bytes.size(); i += 4)
            wr(WINDOW.data, uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 | uint32_t(bytes[i + 2]) << 8 |
                                bytes[i + 3]);
        wr(ACCESS_CNTL, 0);
    }
    void load_image() { write_bytes(UCODE_START, {image->data, image->data + image->size}); }
    // Image and jump word go in while the SMC is still in reset; it executes once reset is
    // released and the clock runs. The ASSERT leaves only this helper, so a calling test would
    // carry on after a failure here.
    void start()
    {
        load_image();
        sram_write(0, JUMP_ON_START);
        set_syscon(SYSCON_RESET_CNTL, 0);
        set_syscon(SYSCON_CLOCK_CNTL_0, 0);
        ASSERT_TRUE(smc->executing());
    }
    // The answer to a message: 0 while none came.
    uint32_t send(uint16_t msg, uint32_t arg = 0)
    {
        // The argument goes first because the write to MESSAGE is what delivers the message; the
        // response can be read straight afterwards.
        wr(MESSAGE_ARG, arg);
        wr(MESSAGE, msg);
        return rd(RESPONSE);
    }
    // Reads the loaded copy in SRAM, not the built-in image, so it needs load_image() first.
    uint32_t header(uint32_t offset) { return smc->sram_dword(UCODE_START + offset); }
    uint32_t level() { return CURRENT_STATE_INDEX.get(rd(TARGET_AND_CURRENT_PROFILE_INDEX)); }

    // A driver state of `levels` levels whose fields tell the levels apart.
    static std::vector<uint8_t> driver_state(uint32_t levels)
    {
        // Always room for 16 levels, 4 + 16 x 148 = 2372 bytes, with unused levels left zero;
        // `levels` must not exceed 16. Placed at offset 640 of the state table it ends at 3012,
        // exactly the size listed in AREAS.
        std::vector<uint8_t> s(4 + 16 * 148);
        s[0] = 0x01;
        s[1] = uint8_t(levels);
        for (uint32_t i = 0; i < levels; ++i) {
            // Four bytes of state header, then 148 bytes per level: level 2 starts at 4 + 2 x 148
            // = 300.
            const uint32_t l = 4 + i * 148;
            s[l + 0] = uint8_t(2 + i);                        // MC set
            s[l + 2] = uint8_t(i);                            // PCIe generation
            put_be(s, l + 16, 0x600000 + i, 4);               // first engine PLL word
            put_be(s, l + 40, 30000 + 10000 * i, 4);          // engine clock
            put_be(s, l + 44 + 8 * 4, 0x2BD00 + i, 4);        // last memory PLL word
            put_be(s, l + 80, 15000 + 5000 * i, 4);           // memory clock
            put_be(s, l + 84, 900 + 50 * i, 2);               // VDDC
            s[l + 86] = uint8_t(i);
            s[l + 87] = uint8_t(3);
            put_be(s, l + 92, 850 + 25 * i, 2);               // VDDCI
            s[l + 102] = i == 0 ? 0x40 : 0;                   // deep sleep
            s[l + 103] = uint8_t(10 + i);                     // arbiter set
            s[l + 112] = uint8_t(8 + i);                      // powered CUs, least significant byte first
            put_be(s, l + 142, 0x1234 + i, 2);
        }
        return s;
    }

    sim::gpu::si_smc* smc = nullptr;
    const builtin_firmware_entry* image = nullptr;
};

TEST_P(SiSmcModel, HeaderNamesDisjointAreasInsideSramBelowTheImage)
{
    // The jump word at address 0 and the image itself count as occupied, so a table area
    // overlapping either fails too.
    std::vector<std::pair<uint32_t, uint32_t>> spans{{0, 4}, {UCODE_START, UCODE_START + image->size}};
    for (const area& a : AREAS) {
        // Nothing is loaded in this test, so the big-endian header word is put together from the
        // built-in image's bytes.
        const uint32_t at = (uint32_t(image->data[a.header]) << 24) | (uint32_t(image->data[a.header + 1]) << 16) |
                            (uint32_t(image->data[a.header + 2]) << 8) | image->data[a.header + 3];
        EXPECT_EQ(at % 4, 0u) << a.header;
        EXPECT_LE(at + a.bytes, SRAM_END) << a.header;
        spans.push_back({at, at + a.bytes});
    }
    // Compares each pair once. The spans are half open, so one area may start where another ends.
    for (size_t i = 0; i < spans.size(); ++i)
        for (size_t j = i + 1; j < spans.size(); ++j)
            EXPECT_TRUE(spans[i].second <= spans[j].first || spans[j].second <= spans[i].first) << i << " " << j;
}

TEST_P(SiSmcModel, RunsOnlyOutOfResetWithItsClockOverTheJumpWordAndImage)
{
    EXPECT_EQ(syscon(SYSCON_RESET_CNTL) & RST_REG.mask(), RST_REG.mask()) << "held in reset at power-on";
    struct run_case {
        const char* what;
        bool jump, image, reset_released, clock_on, runs;
    };
    // Each of the first four cases takes away one condition and keeps the other three, so none of
    // them can be replaced by the rest.
    const run_case cases[] = {
        {"no jump word", false, true, true, true, false},     {"no image", true, false, true, true, false},
        {"held in reset", true, true, false, true, false},    {"clock stopped", true, true, true, false, false},
        {"everything in place", true, true, true, true, true},
    };
    for (const run_case& c : cases) {
        // Back to reset with the clock stopped, so that nothing carries over from the case before.
        set_syscon(SYSCON_RESET_CNTL, RST_REG.mask());
        set_syscon(SYSCON_CLOCK_CNTL_0, CK_DISABLE.mask());
        load_image();
        // Inverting the last word is enough: an image that differs in a single word does not count
        // as loaded.
        if (!c.image)
            sram_write(UCODE_START + image->size - 4, ~smc->sram_dword(UCODE_START + image->size - 4));
        sram_write(0, c.jump ? JUMP_ON_START : 0);
        set_syscon(SYSCON_RESET_CNTL, c.reset_released ? 0 : RST_REG.mask());
        set_syscon(SYSCON_CLOCK_CNTL_0, c.clock_on ? 0 : CK_DISABLE.mask());
        EXPECT_EQ(smc->executing(), c.runs) << c.what;
        EXPECT_EQ(CKEN.get(syscon(SYSCON_CLOCK_CNTL_0)), c.runs ? 1u : 0u) << c.what;
        // Sent after the CKEN check because 16 halts a running SMC, which would clear CKEN.
        EXPECT_EQ(send(16), c.runs ? 1u : 0u) << c.what << ": a stopped SMC never answers";
    }
}

TEST_P(SiSmcModel, HaltsAndResumesWithTheMessagePair)
{
    start();
    // 16 halts the SMC, which still answers messages but shows CKEN as 0.
    EXPECT_EQ(send(16), 1u);
    EXPECT_TRUE(smc->halted());
    EXPECT_EQ(CKEN.get(syscon(SYSCON_CLOCK_CNTL_0)), 0u);
    // 17 is acknowledged even when it resumes nothing, so the answer alone does not prove that the
    // SMC runs again.
    EXPECT_EQ(send(17), 1u);
    EXPECT_TRUE(smc->halted()) << "17 without 128 first";
    EXPECT_EQ(send(32), 0xFFu) << "a halted SMC runs no new state";
    EXPECT_EQ(send(128), 1u);
    EXPECT_EQ(send(17), 1u);
    EXPECT_FALSE(smc->halted());
    EXPECT_EQ(CKEN.get(syscon(SYSCON_CLOCK_CNTL_0)), 1u);

    // With this knob a halt is still acknowledged but CKEN stays 1, which is what a driver waiting
    // for the SMC to go inactive would see.
    smc->set_never_inactive(true);
    EXPECT_EQ(send(16), 1u);
    EXPECT_EQ(CKEN.get(syscon(SYSCON_CLOCK_CNTL_0)), 1u);
}

TEST_P(SiSmcModel, EachMessageClearsTheResponseAndTheRunningSmcAnswers)
{
    // A stale answer put in directly, so that reading 0 afterwards shows the message write cleared
    // it.
    gpu->set(RESPONSE, 0x77);
    wr(MESSAGE, 22);
    EXPECT_EQ(rd(RESPONSE), 0u) << "stopped: cleared, never answered";

    start();
    for (uint16_t msg : {22, 83, 84, 89, 90, 93, 94, 110, 111, 132, 135, 136})
        EXPECT_EQ(send(msg), 1u) << msg;
    EXPECT_EQ(send(200), 0xFFu) << "not a message of the firmware";
    // 83 was answered with 1 in the loop above; only the refusal turns it into 0xFF.
    smc->refuse(83);
    EXPECT_EQ(send(83), 0xFFu);
    // A silent SMC still clears the response and still logs the message, as the last log entry, 94
    // with argument 5, shows.
    smc->set_silent(true);
    gpu->set(RESPONSE, 0x77);
    EXPECT_EQ(send(94, 5), 0u);
    const std::vector<si_smc_message> log = smc->messages();
    ASSERT_GE(log.size(), 2u);
    // The first entry is the 22 sent before start(): messages to a stopped SMC are logged as well.
    EXPECT_EQ(log.front(), (si_smc_message{22, 0}));
    EXPECT_EQ(log.back(), (si_smc_message{94, 5}));

    smc->set_silent(false);
    EXPECT_FALSE(smc->fan_controlled_by_smc());
    // 91 gives the fan to the SMC and 92 takes it back.
    EXPECT_EQ(send(91), 1u);
    EXPECT_TRUE(smc->fan_controlled_by_smc());
    EXPECT_EQ(send(92), 1u);
    EXPECT_FALSE(smc->fan_controlled_by_smc());
}

TEST_P(SiSmcModel, SwitchDecodesTheDriverStateItsHeaderNames)
{
    start();
    const uint32_t table = header(0x10);
    EXPECT_EQ(smc->state_table(), table);
    EXPECT_FALSE(smc->running_state().valid) << "the initial state was never written";

    // The state is written between halt (16) and resume (128, then 17), because a write to this
    // area while the SMC runs is recorded as a fault. 32 then makes the SMC switch to it.
    send(16);
    write_bytes(table + 640, driver_state(3));
    send(128);
    send(17);
    ASSERT_EQ(send(32), 1u);
    const si_smc_sw_state s = smc->running_state();
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.table_offset, 640u);
    EXPECT_EQ(s.flags, 0x01);
    ASSERT_EQ(s.levels.size(), 3u);
    // The expected values repeat the formulas of driver_state(), so a field decoded from the wrong
    // offset or the wrong level shows up as a mismatch.
    for (uint32_t i = 0; i < 3; ++i) {
        const si_smc_level& l = s.levels[i];
        EXPECT_EQ(l.mc_set, 2 + i);
        EXPECT_EQ(l.pcie_gen, i);
        EXPECT_EQ(l.sclk_words[0], 0x600000 + i);
        EXPECT_EQ(l.sclk, 30000 + 10000 * i);
        EXPECT_EQ(l.mclk_words[8], 0x2BD00 + i);
        EXPECT_EQ(l.mclk, 15000 + 5000 * i);
        EXPECT_EQ(l.vddc, 900 + 50 * i);
        EXPECT_EQ(l.vddc_index, i);
        EXPECT_EQ(l.phase_shed_index, 3);
        EXPECT_EQ(l.vddci, 850 + 25 * i);
        EXPECT_EQ(l.state_flags, i == 0 ? 0x40 : 0);
        EXPECT_EQ(l.arb_set, 10 + i);
        EXPECT_EQ(l.max_powered_cu, 8 + i);
        EXPECT_EQ(l.power_efficiency_ratio, 0x1234 + i);
    }

    // Counts just outside 1 to 16. The switch then leaves no valid running state, although a valid
    // one ran before, and the reported level is 0.
    for (uint32_t count : {0u, 17u}) {
        auto bad = driver_state(3);
        bad[1] = uint8_t(count);
        send(16);
        write_bytes(table + 640, bad);
        send(128);
        send(17);
        send(32);
        EXPECT_FALSE(smc->running_state().valid) << count << " levels";
        EXPECT_EQ(level(), 0u);
    }
}

TEST_P(SiSmcModel, ReportsTheLevelTheCountLoadAndForceAllow)
{
    start();
    send(16);
    write_bytes(header(0x10) + 640, driver_state(4));
    send(128);
    send(17);
    send(32);
    // `msg` 0 sends nothing and only changes the load.
    struct level_case {
        const char* what;
        uint16_t msg;
        uint32_t arg;
        uint32_t load;
        uint32_t level;
    };
    // The rows build on each other, as limit and force last until changed. With four levels, load
    // 9 is cut to the top level 3; a limit of 2 levels cuts it to 1. Forcing overrides that limit
    // and gives 3 even when idle; lifting it by 131 with 0, or by 65, brings back 1.
    const level_case cases[] = {
        {"idle", 0, 0, 0, 0},
        {"busy", 0, 0, 9, 3},
        {"busy within 2 levels", 130, 2, 9, 1},
        {"idle within 2 levels", 130, 2, 0, 0},
        {"forced top", 131, 1, 0, 3},
        {"force lifted", 131, 0, 9, 1},
        {"forced again, then no forced level", 131, 1, 9, 3},
        {"no forced level", 65, 0, 9, 1},
        {"within 1 level", 130, 1, 9, 0},
    };
    for (const level_case& c : cases) {
        smc->set_load_level(c.load);
        if (c.msg)
            EXPECT_EQ(send(c.msg, c.arg), 1u) << c.what;
        EXPECT_EQ(level(), c.level) << c.what;
        EXPECT_EQ(smc->current_level(), c.level) << c.what;
    }
}

TEST_P(SiSmcModel, TableWritesWhileRunningUnhaltedAreFaults)
{
    start();
    const uint32_t table = header(0x10), mc = header(0x24), soft = header(0x0C);
    // Soft registers and the voltage part of the state table may be written while the SMC runs;
    // neither write adds a fault.
    sram_write(soft + 0x98, 0xAA);
    sram_write(table + 4, 0);               // the voltage part
    EXPECT_TRUE(smc->faults().empty());
    wr(WINDOW.index, SRAM_END);
    EXPECT_EQ(rd(WINDOW.data), 0u);
    ASSERT_EQ(smc->faults().size(), 1u);
    EXPECT_EQ(smc->faults()[0].what, "outside SRAM");

    struct guarded_case {
        uint32_t address;
        const char* what;
    };
    // The addresses include the last word of two areas: 3008 = 3012 - 4 in the state table and
    // 1344 = 1348 - 4 in the MC register table.
    const guarded_case cases[] = {
        {table + 640, "driver state"},       {table + 3008, "driver state"},   {table + 164, "TDP limits"},
        {table + 172, "TDP limits"},         {mc + 68, "MC register table"},   {mc + 1344, "MC register table"},
    };
    for (const guarded_case& c : cases) {
        // Faults add up over the whole test, starting with the one outside SRAM, so each case
        // compares with the count before it.
        const size_t before = smc->faults().size();
        send(16);
        sram_write(c.address, 1);
        send(128);
        send(17);
        EXPECT_EQ(smc->faults().size(), before) << c.what << ": halted";
        // The same address again, now resumed: exactly one new fault, carrying the address and the
        // area's name.
        sram_write(c.address, 2);
        const auto faults = smc->faults();
        ASSERT_EQ(faults.size(), before + 1) << c.what;
        EXPECT_EQ(faults.back().address, c.address);
        EXPECT_EQ(faults.back().what, c.what);
    }
}

// The board's name becomes the test's suffix, as in
// Chips/SiSmcModel.HaltsAndResumesWithTheMessagePair/tahiti.
INSTANTIATE_TEST_SUITE_P(Chips, SiSmcModel, ::testing::ValuesIn(CHIPS),
                         [](const ::testing::TestParamInfo<chip>& i) { return std::string(i.param.board); });

}  // namespace
