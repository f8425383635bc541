// The SMC of BONAIRE on its own, driven through its registers as a small
// driver would and judged by what it holds, answers and reports; and the
// built-in images of BONAIRE and HAWAII it runs over.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "asic/cik/smc_regs.h"
#include "host/pci_regs.h"
#include "platform/core.h"
#include "platform/cpu.h"
#include "sim/boards/board.h"
#include "sim/gpu/cik/ci_smc.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/mc_sequencer.h"
#include "sim/host/machine.h"
#include "tests/sim/smc_image.h"

namespace {

using test_sim::area;
using test_sim::image_named;
using namespace cik_smc;
using sim::gpu::ci_smc_feature;
using sim::gpu::ci_smc_message;

constexpr uint32_t SRAM_END = 0x40000;
// Doubles as the write boundary while the SMC runs: the fault test expects a write at 0x3E000 to
// be accepted and one at 0x3DFFC, the dword just below, to be recorded as a write to firmware
// code.
constexpr uint32_t DATA_START = 0x3E000;   // the images' data part

// The table areas the firmware's header names (offsets in the image).
constexpr area AREAS[] = {
    {0x30, 0x100},   // soft registers
    {0x34, 2024},    // DPM table
    {0x38, 36},      // fan
    {0x44, 452},     // MC registers
    {0x48, 576},     // arbiter timings
    {0x4C, 76},      // power-management fuses
};

// Image words are stored most significant byte first, so the bytes 00 03 F0 00 give 0x3F000. The
// casts keep the shift by 24 in unsigned arithmetic; a plain promoted int could overflow into its
// sign bit.
uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

TEST(CiSmcImages, HeaderNamesDisjointAreasInTheDataPart)
{
    for (const char* name : {"vazodu/BONAIRE_smc.bin", "vazodu/HAWAII_smc.bin"}) {
        const builtin_firmware_entry* image = image_named(name);
        ASSERT_NE(image, nullptr) << name;
        // The fixed offsets read below rely on this size. A failed ASSERT leaves the whole test,
        // so the second image is then not looked at either.
        ASSERT_EQ(image->size, UCODE_BYTES) << name;
        // FIRMWARE_FLAGS is an SRAM address while image->data begins at UCODE_START, hence the
        // subtraction. The header offsets in AREAS already count from the start of the image and
        // need none.
        EXPECT_EQ(be32(image->data + FIRMWARE_FLAGS - UCODE_START), 0u) << name << ": the flag is the firmware's";
        // Spans are half-open, address to address plus size. The flag word goes in first so that a
        // table lying over it fails the overlap check like two tables would.
        std::vector<std::pair<uint32_t, uint32_t>> spans{{FIRMWARE_FLAGS, FIRMWARE_FLAGS + 4}};
        for (const area& a : AREAS) {
            const uint32_t at = be32(image->data + a.header);
            EXPECT_EQ(at % 4, 0u) << name << " " << a.header;
            EXPECT_GE(at, DATA_START) << name << " " << a.header;
            EXPECT_LE(at + a.bytes, SRAM_END) << name << " " << a.header;
            spans.push_back({at, at + a.bytes});
        }
        // Each pair is compared once. Areas may touch: a table of 2024 bytes at 0x3F000 ends at
        // 0x3F7E8, and another may start exactly there.
        for (size_t i = 0; i < spans.size(); ++i)
            for (size_t j = i + 1; j < spans.size(); ++j)
                EXPECT_TRUE(spans[i].second <= spans[j].first || spans[j].second <= spans[i].first)
                    << name << " " << i << " " << j;
        // The boot levels the driver writes at 0x3F768 are the DPM table's.
        EXPECT_EQ(be32(image->data + 0x34), 0x3F000u) << name;
    }
    // The loop above has asserted that both images exist, so the pointers can be followed here.
    // Differing offsets mean that code must take the address from the loaded image's header and
    // not share one constant between the chips.
    EXPECT_NE(be32(image_named("vazodu/BONAIRE_smc.bin")->data + 0x30),
              be32(image_named("vazodu/HAWAII_smc.bin")->data + 0x30))
        << "the chips keep their soft registers apart";
}

// Each test gets its own machine with a BONAIRE board and reaches the SMC as a driver does,
// through the index and data registers of one window. The SMC is still in reset after SetUp; a
// test that needs it running calls start() first.
class CiSmcModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = std::make_unique<sim::machine>();
        board = *sim::boards::find_board("bonaire");
        gpu = &sim::boards::install(*m, board);
        sim::pci_function* fn = m->find_pci(sim::boards::GPU_BUS, sim::boards::GPU_DEVFN);
        fn->set(PCI_COMMAND.offset, 0x6, 2);   // memory and bus master
        // The low four bits of a memory BAR are type flags and not address bits, so they are
        // masked off before mapping.
        regs = static_cast<volatile uint8_t*>(
            MapIoMem(fn->get(PCI_BASE_ADDRESS[5].offset, 4) & ~0xFu, board.register_bytes, 0));
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use regs, smc
        // and image without checking them again.
        ASSERT_NE(regs, nullptr);
        smc = gpu->find_part<sim::gpu::ci_smc>();
        ASSERT_NE(smc, nullptr);
        image = image_named("vazodu/BONAIRE_smc.bin");
        ASSERT_NE(image, nullptr);
    }
    // Drops the machine while board still exists. Left to the destructor, board would go first,
    // since members are destroyed in reverse order of declaration.
    void TearDown() override { m.reset(); }

    uint32_t rd(reg32 r) { return readl(regs + r.offset); }
    void wr(reg32 r, uint32_t v) { writel(v, regs + r.offset); }
    // The index must be written before the data, as it chooses the dword that the data register
    // reaches. The same window serves SRAM and the SMC's registers, so every helper here moves the
    // index and none may count on an earlier one.
    void sram_write(uint32_t address, uint32_t v)
    {
        wr(WINDOW.index, address);
        wr(WINDOW.data, v);
    }
    uint32_t smc_reg(uint32_t reg)
    {
        wr(WINDOW.index, reg);
        return rd(WINDOW.data);
    }
    void set_smc_reg(uint32_t reg, uint32_t v)
    {
        wr(WINDOW.index, reg);
        wr(WINDOW.data, v);
    }
    // Streams the image through the window with the index set only once. Call it with the SMC
    // stopped: on a running one the writes to the code part are recorded as faults.
    void load_image()
    {
        // With this bit set each data write moves the index on to the next dword; without it the
        // whole image would land on UCODE_START.
        wr(ACCESS_CNTL, AUTO_INCREMENT.mask());
        wr(WINDOW.index, UCODE_START);
        for (uint32_t i = 0; i < image->size; i += 4)
            wr(WINDOW.data, be32(image->data + i));
        // Back to a fixed index, which the fault test needs when it reads and then writes SRAM_END
        // after setting the index once.
        wr(ACCESS_CNTL, 0);
    }
    // Image and jump word go in while the SMC is held in reset, then the clock is enabled, and
    // releasing reset comes last. The ASSERT returns only from this helper, so a caller carries on
    // after a failure here.
    void start()
    {
        load_image();
        sram_write(0, JUMP_ON_START);
        set_smc_reg(CLOCK_CNTL_0, 0);
        set_smc_reg(RESET_CNTL, 0);
        ASSERT_TRUE(smc->executing());
    }
    // The answer to a message: 0 while none came.
    uint32_t send(uint16_t msg, uint32_t arg = 0)
    {
        // The argument goes first because writing MESSAGE is what sets the SMC off. The model has
        // answered by the time that write returns, so one read of RESPONSE is enough and no
        // polling loop is needed.
        wr(MESSAGE_ARG, arg);
        wr(MESSAGE, msg);
        return rd(RESPONSE);
    }

    // The machine holds the simulated hardware; gpu, regs and smc are plain pointers into it and
    // must not be used after TearDown resets it.
    std::unique_ptr<sim::machine> m;
    sim::boards::board board;
    sim::gpu::device* gpu = nullptr;
    volatile uint8_t* regs = nullptr;
    sim::gpu::ci_smc* smc = nullptr;
    const builtin_firmware_entry* image = nullptr;
};

TEST_F(CiSmcModel, StartsOnlyOutOfResetWithItsClockOverTheJumpWordAndCode)
{
    EXPECT_EQ(smc_reg(RESET_CNTL) & RST_REG.mask(), RST_REG.mask()) << "held in reset at power-on";
    EXPECT_EQ(smc_reg(CLOCK_CNTL_0) & CK_DISABLE.mask(), CK_DISABLE.mask());
    EXPECT_EQ(BOOT_SEQ_DONE.get(smc_reg(BOOT_STATUS)), 1u) << "the boot ROM is done from power-on";
    struct run_case {
        const char* what;
        bool jump, code, reset_released, clock_on, runs;
        uint32_t changed_word;   // a word of the image changed after the load (0: none)
    };
    // The failing rows each take away a single condition from the row where everything is in
    // place. The last row shows that the check covers the code but not the data part, which a
    // driver is expected to fill.
    const run_case cases[] = {
        {"no jump word", false, true, true, true, false, 0},
        {"a code word changed", true, false, true, true, false, UCODE_START + 0x1000},
        {"held in reset", true, true, false, true, false, 0},
        {"clock stopped", true, true, true, false, false, 0},
        {"everything in place", true, true, true, true, true, 0},
        {"a data word changed: the driver's tables", true, true, true, true, true, DATA_START + 0x100},
    };
    // Every case begins by stopping the SMC, since the previous one may have left it running and
    // loading over it would record faults, which the check after the loop forbids.
    for (const run_case& c : cases) {
        set_smc_reg(RESET_CNTL, RST_REG.mask());
        set_smc_reg(CLOCK_CNTL_0, CK_DISABLE.mask());
        EXPECT_EQ(smc_reg(PROGRAM_COUNTER), 0u) << c.what << ": reset sends the counter back";
        load_image();
        // Inverting the word guarantees that it differs from the image whatever it held.
        if (c.changed_word)
            sram_write(c.changed_word, ~smc->sram_dword(c.changed_word));
        // Written in both cases, so a row without the jump word doesn't depend on what an earlier
        // row left at address 0.
        sram_write(0, c.jump ? JUMP_ON_START : 0);
        set_smc_reg(CLOCK_CNTL_0, c.clock_on ? 0 : CK_DISABLE.mask());
        set_smc_reg(RESET_CNTL, c.reset_released ? 0 : RST_REG.mask());
        EXPECT_EQ(smc->executing(), c.runs) << c.what;
        // A stopped SMC shows 0 here and one stalled in the boot code shows 0x200FF itself, so
        // only a counter beyond that counts as running.
        EXPECT_EQ(smc_reg(PROGRAM_COUNTER) > 0x200FF, c.runs) << c.what;
        // The image carries a zero in this word, so the reload wipes the flag of an earlier run
        // and a 1 must come from this start.
        EXPECT_EQ(INTERRUPTS_ENABLED.get(smc_reg(FIRMWARE_FLAGS)), c.runs ? 1u : 0u) << c.what;
        EXPECT_EQ(send(83), c.runs ? 1u : 0u) << c.what << ": a stopped SMC never answers";
    }
    EXPECT_TRUE(smc->faults().empty());

    // Stalled in the boot code: no flag, no answer.
    set_smc_reg(RESET_CNTL, RST_REG.mask());
    // The jump word and the enabled clock remain from the last case, so only reset has to be
    // released. The reload also returns the flag word, set by that case's run, to zero.
    smc->stall_at(0x200FF);
    load_image();
    set_smc_reg(RESET_CNTL, 0);
    EXPECT_EQ(smc_reg(PROGRAM_COUNTER), 0x200FFu);
    EXPECT_EQ(INTERRUPTS_ENABLED.get(smc_reg(FIRMWARE_FLAGS)), 0u);
    EXPECT_EQ(send(83), 0u);
}

TEST_F(CiSmcModel, EachMessageClearsTheResponseAndTheRunningSmcAnswers)
{
    // Plants a stale value directly in the register, so that the zero read afterwards proves the
    // message cleared it.
    gpu->set(RESPONSE, 0x77);
    wr(MESSAGE, 83);
    EXPECT_EQ(rd(RESPONSE), 0u) << "stopped: cleared, never answered";

    start();
    const uint16_t known[] = {83,  84,  91,  92,  93,  94,  98,  99,  132, 135, 136, 265, 266, 301, 302, 307, 309,
                              310, 317, 325, 326, 327, 328, 330, 334, 335, 336, 337, 340, 341, 346, 347, 351, 361,
                              362, 389, 390, 391, 392, 393, 394, 395, 396, 399, 400, 410, 412, 413, 512, 513};
    for (uint16_t msg : known) {
        // With 0x77 in place beforehand, a 1 can't be the previous message's answer left standing.
        gpu->set(RESPONSE, 0x77);
        EXPECT_EQ(send(msg, msg + 1000), 1u) << msg;
    }
    EXPECT_EQ(send(16), 0xFFu) << "not a message of this firmware";
    smc->refuse(83);
    EXPECT_EQ(send(83), 0xFFu);
    // The list above sent 84 after 83, so this feature was off before the refusal and would show
    // if the refused message had taken effect.
    EXPECT_FALSE(smc->feature(ci_smc_feature::cac)) << "a refused message changes nothing";
    smc->set_silent(true);
    gpu->set(RESPONSE, 0x77);
    EXPECT_EQ(send(94, 5), 0u);
    const std::vector<ci_smc_message> log = smc->messages();
    // One message to the stopped SMC, the known ones, then the unknown 16, the refused 83 and the
    // unanswered 94: 1 + 50 + 3 = 54. Messages are logged whether or not they are answered.
    ASSERT_EQ(log.size(), 1 + std::size(known) + 3);
    EXPECT_EQ(log.front(), (ci_smc_message{83, 0}));
    EXPECT_EQ(log[1], (ci_smc_message{83, 1083}));
    EXPECT_EQ(log.back(), (ci_smc_message{94, 5}));
}

TEST_F(CiSmcModel, KeepsWhatTheMessagesSwitchOnAndOff)
{
    start();
    struct toggle_case {
        uint16_t on, off;
        ci_smc_feature feature;
    };
    const toggle_case cases[] = {
        {83, 84, ci_smc_feature::cac},
        {91, 92, ci_smc_feature::fan_control},
        {94, 93, ci_smc_feature::one_display},
        {98, 99, ci_smc_feature::ulv},
        {135, 136, ci_smc_feature::bapm},
        {265, 309, ci_smc_feature::voltage_control},
        {266, 307, ci_smc_feature::thermal_control},
        {310, 317, ci_smc_feature::pcie_dpm},
        {334, 335, ci_smc_feature::sclk_dpm},
        {336, 337, ci_smc_feature::mclk_dpm},
        {340, 341, ci_smc_feature::uvd_dpm},
        {346, 347, ci_smc_feature::vce_dpm},
        {361, 362, ci_smc_feature::tdc_limit},
        {389, 390, ci_smc_feature::package_power_limit},
        {393, 394, ci_smc_feature::sclk_frozen},
        {395, 396, ci_smc_feature::mclk_frozen},
        {399, 400, ci_smc_feature::deep_sleep},
        {412, 413, ci_smc_feature::thermal_sclk_dpm},
    };
    // The final send leaves each feature on, so that message 132 below has something to switch
    // off.
    for (const toggle_case& c : cases) {
        EXPECT_FALSE(smc->feature(c.feature)) << c.on;
        EXPECT_EQ(send(c.on), 1u);
        EXPECT_TRUE(smc->feature(c.feature)) << c.on;
        EXPECT_EQ(send(c.off), 1u);
        EXPECT_FALSE(smc->feature(c.feature)) << c.off;
        EXPECT_EQ(send(c.on), 1u);
    }
    EXPECT_EQ(send(330), 1u);
    EXPECT_TRUE(smc->feature(ci_smc_feature::regulator_hot_interrupt));

    // The firmware's defaults, and a stop, switch everything off.
    EXPECT_EQ(send(132), 1u);
    for (const toggle_case& c : cases)
        EXPECT_FALSE(smc->feature(c.feature)) << c.on << " after 132";
    EXPECT_FALSE(smc->feature(ci_smc_feature::regulator_hot_interrupt));
    EXPECT_EQ(send(83), 1u);
    set_smc_reg(RESET_CNTL, RST_REG.mask());
    EXPECT_FALSE(smc->feature(ci_smc_feature::cac)) << "after a reset";
}

TEST_F(CiSmcModel, CodeWritesWhileRunningAndAccessesPastSramAreFaults)
{
    start();
    sram_write(DATA_START, 1);          // the driver's tables
    sram_write(0x100, 1);               // below the image
    EXPECT_TRUE(smc->faults().empty());

    sram_write(UCODE_START + 0x40, 2);
    sram_write(DATA_START - 4, 2);
    // The index stays at SRAM_END for both accesses, so the read and the write each record a
    // fault; together with the two code writes that makes four.
    wr(WINDOW.index, SRAM_END);
    EXPECT_EQ(rd(WINDOW.data), 0u);
    wr(WINDOW.data, 3);
    const auto faults = smc->faults();
    ASSERT_EQ(faults.size(), 4u);
    EXPECT_EQ(faults[0].address, UCODE_START + 0x40);
    EXPECT_EQ(faults[0].what, "firmware code");
    EXPECT_EQ(faults[1].address, DATA_START - 4);
    EXPECT_EQ(faults[2].what, "outside SRAM");
    EXPECT_EQ(faults[3].address, SRAM_END);

    // Loading over a stopped SMC is no fault.
    set_smc_reg(RESET_CNTL, RST_REG.mask());
    load_image();
    // The count stays at four: the reload adds nothing, and a reset doesn't empty the record.
    EXPECT_EQ(smc->faults().size(), 4u);
}

// The running levels: the boot levels while a DPM is off; with it on, the
// lowest level the mask enables among the table's count (the highest under
// load, a one-bit mask forcing its level), held while frozen; the PCIe level
// forced and released. 512 and 513 answer the running levels' clocks from
// the table the header names; a stopped SMC leaves the fields alone.
TEST_F(CiSmcModel, RunsTheLevelsItsMasksChooseFromItsTable)
{
    start();
    // The header's offset 0x34 is read from SRAM, where the image starts at UCODE_START. The table
    // lies in the data part, so filling it while the SMC runs is no fault.
    const uint32_t table = smc_reg(UCODE_START + 0x34);
    std::vector<uint8_t> t(2024, 0);
    auto put32 = [&t](uint32_t at, uint32_t v) {
        for (uint32_t i = 0; i < 4; ++i)
            t[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    t[268] = 3;      // graphics levels
    t[269] = 2;      // memory levels
    t[270] = 2;      // link levels
    // Boot level 1 differs from the lowest level, 0, and for graphics also from the highest, 2, so
    // the checks can tell which rule chose the level.
    t[1904] = 1;     // graphics boot level
    t[1914] = 1;     // memory boot level
    t[1924] = 1;     // PCIe boot level
    // All eight entries get a clock, beyond the count of 3, so a level picked past the count would
    // show as a wrong number. Level 1 is at 296 + 56 + 12 = 364 and holds 40000.
    for (uint32_t i = 0; i < 8; ++i)
        put32(296 + 56 * i + 12, 30000 + 10000 * i);
    for (uint32_t i = 0; i < 6; ++i)
        put32(816 + 72 * i + 16, 15000 + 5000 * i);
    for (uint32_t at = 0; at < t.size(); at += 4)
        sram_write(table + at, be32(&t[at]));
    // Shifts bind tighter than the mask, so a first word of 0x00010100 gives graphics level 1 and
    // memory level 1; the link level comes from bits 27:24 of the second.
    auto levels = [&] {
        const uint32_t v = smc_reg(0xC0200014);
        return std::tuple{v >> 16 & 0x1F, v >> 8 & 0xF, smc_reg(0xC02000F0) >> 24 & 0xF};
    };
    // The clock comes back in the argument register, over the 0 that send() wrote there, so it
    // must be read after the answer and before another message.
    auto clock = [&](uint16_t msg) {
        EXPECT_EQ(send(msg), 1u);
        return rd(MESSAGE_ARG);
    };

    EXPECT_EQ(levels(), (std::tuple{1u, 1u, 1u})) << "DPM off: the boot levels";
    EXPECT_EQ(clock(512), 40000u);
    EXPECT_EQ(clock(513), 20000u);
    for (uint16_t on : {334, 336, 310})
        ASSERT_EQ(send(on), 1u);
    EXPECT_EQ(levels(), (std::tuple{0u, 0u, 0u})) << "the lowest";
    smc->set_high_load(true);
    EXPECT_EQ(levels(), (std::tuple{2u, 1u, 1u})) << "the highest within the counts";
    EXPECT_EQ(clock(512), 50000u);
    ASSERT_EQ(send(325, 0x2), 1u);
    ASSERT_EQ(send(326, 0x1), 1u);
    EXPECT_EQ(levels(), (std::tuple{1u, 0u, 1u})) << "one bit forces its level";
    // The mask 0x4 sent while frozen is accepted but takes effect only after 394: the level stays
    // at 1, then moves to 2.
    ASSERT_EQ(send(393), 1u);
    ASSERT_EQ(send(325, 0x4), 1u);
    EXPECT_EQ(std::get<0>(levels()), 1u) << "frozen";
    ASSERT_EQ(send(394), 1u);
    EXPECT_EQ(std::get<0>(levels()), 2u);
    // 0xF8 enables levels 3 to 7, but the table counts only levels 0 to 2, so nothing is left to
    // choose from.
    ASSERT_EQ(send(325, 0xF8), 1u);
    EXPECT_EQ(std::get<0>(levels()), 1u) << "no level of the table enabled: the boot level";
    // The argument is a level number and not a mask: 0 forces level 0 even under high load, and
    // 328 lets the load choose 1 again.
    ASSERT_EQ(send(327, 0), 1u);
    EXPECT_EQ(std::get<2>(levels()), 0u) << "PCIe forced";
    ASSERT_EQ(send(328), 1u);
    EXPECT_EQ(std::get<2>(levels()), 1u);

    set_smc_reg(RESET_CNTL, RST_REG.mask());
    set_smc_reg(0xC0200014, 0x00AB0000);
    EXPECT_EQ(smc_reg(0xC0200014), 0x00AB0000u) << "stopped: as written";
}

// The memory arbiter's sets: each keeps its own timings, a switch (only
// with 0x25BC enabling it, only to F0-F3) changes the timings in force,
// and the running firmware shows the set in force in bits 15:8 of
// 0x80000424; stopped, it leaves the word as it last wrote it.
TEST_F(CiSmcModel, ArbiterSetsKeepTheirTimingsAndTheScratchWordFollowsTheSetInForce)
{
    using timings = sim::gpu::mc_sequencer::timings;
    constexpr reg32 ARB_CG{0x27E8}, CG_CONFIG{0x25BC}, BURST{0x2808};
    constexpr reg32 F0_TIMING{0x2774}, F0_TIMING2{0x2778}, F1_TIMING{0x27F0}, F1_TIMING2{0x27FC};
    constexpr reg32 F3_TIMING{0x27F8}, F3_TIMING2{0x2804};
    sim::gpu::mc_sequencer* seq = gpu->find_part<sim::gpu::mc_sequencer>();
    ASSERT_NE(seq, nullptr) << "BONAIRE has the arbiter";
    auto shown = [&] { return smc_reg(0x80000424) >> 8 & 0xFF; };

    // Taken before anything is written, as the reference for F0. The check that it isn't zero
    // keeps the later comparisons from passing on empty registers.
    const timings boot{rd(F0_TIMING), rd(F0_TIMING2), rd(BURST) & 0x1F};
    EXPECT_NE(boot.dram_timing, 0u) << "the boot timings are in F0";
    EXPECT_EQ(seq->in_force(), boot);
    EXPECT_EQ(shown(), 0u) << "no firmware has written the word yet";
    start();
    EXPECT_EQ(shown(), 10u);

    wr(F1_TIMING, 0x01234567);
    wr(F1_TIMING2, 0x089ABCDE);
    wr(F3_TIMING, 0x33333333);
    wr(F3_TIMING2, 0x44444444);
    // Each set has a five-bit field here: F0 in bits 4:0, F1 in 9:5, F3 in 19:15. Keeping the low
    // five bits preserves F0's boot value, which the first row below still expects.
    wr(BURST, (rd(BURST) & 0x1F) | 9u << 5 | 3u << 15);
    struct switch_case {
        const char* what;
        uint32_t enable, set, expected;
        timings in_force;
    };
    const timings f1{0x01234567, 0x089ABCDE, 9}, f3{0x33333333, 0x44444444, 3};
    // The rows build on each other: a refused switch must leave the set chosen by the row before,
    // so 14 still shows 11. Reordering them changes the expected values.
    const switch_case cases[] = {
        {"switching not enabled", 0, 11, 10, boot},
        {"to F1", 0xF, 11, 11, f1},
        {"no such set", 0xF, 14, 11, f1},
        {"to F3", 0xF, 13, 13, f3},
        {"back to F1", 0xF, 11, 11, f1},
    };
    for (const switch_case& c : cases) {
        // The enable is written before the request, because the switch is judged at the write to
        // ARB_CG.
        wr(CG_CONFIG, c.enable);
        wr(ARB_CG, c.set);
        EXPECT_EQ(seq->arbiter_set(), c.expected) << c.what;
        EXPECT_EQ(seq->in_force(), c.in_force) << c.what;
        EXPECT_EQ(shown(), c.expected) << c.what;
    }
    // The BIOS's timing program rewrites F0 while F1 is in force: the memory
    // keeps F1's timings.
    wr(F0_TIMING, 0x55555555);
    EXPECT_EQ(seq->in_force(), f1);

    // Stopped, the word keeps the set in force when the firmware stopped
    // (whether read or not while it ran); running again, it follows the set.
    wr(ARB_CG, 13);
    set_smc_reg(RESET_CNTL, RST_REG.mask());
    set_smc_reg(CLOCK_CNTL_0, CK_DISABLE.mask());
    // The arbiter switches without the SMC's help, so the set in force becomes 10 while the
    // scratch word stays at 13.
    wr(ARB_CG, 10);
    EXPECT_EQ(seq->arbiter_set(), 10u);
    EXPECT_EQ(shown(), 13u);
    // No reload is needed: the image and the jump word are still in SRAM after the reset.
    set_smc_reg(CLOCK_CNTL_0, 0);
    set_smc_reg(RESET_CNTL, 0);
    ASSERT_TRUE(smc->executing());
    EXPECT_EQ(shown(), 10u);
}

}  // namespace
