// The SMC and the memory sequencer of the discrete Evergreen, BTC and
// CAYMAN chips on their own (cypress, barts, cayman), driven through their
// registers as a small driver would and judged by what the model holds and
// reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asic/rv770/smc_regs.h"
#include "firmware/builtin_firmware.h"
#include "sim/gpu/evergreen/mc_sequencer.h"
#include "sim/gpu/rv770/smc.h"
#include "tests/sim/ring_model_fixture.h"
#include "tests/sim/smc_image.h"

namespace {

using test_sim::area;
using test_sim::image_named;
using test_sim::put_be;
using namespace rv770_smc;

constexpr reg32 PROFILE_INDEX{0x66C};
// An argument goes here before the message is written to SMC_MSG; send() keeps that order.
constexpr reg32 MSG_ARG{0x81C};
constexpr reg32 RESET_STATUS{0x6B28};

// Where the firmware's header words sit.
constexpr uint32_t HDR_SOFT_REGS = 0x108, HDR_STATE_TABLE = 0x10C, HDR_RESERVED = 0x110, HDR_CAC = 0x114,
                   HDR_MC = 0x120, HDR_ARB = 0x12C, HDR_SPLL = 0x130;

// One row is one test parameter. `bytes` is the image length, which the header test uses as the
// floor for the table areas, and `sram_end` is an exclusive end.
struct chip {
    const char* board;
    const char* image;
    uint32_t bytes;
    const vector_words* vectors;
    uint32_t sram_end;
    bool cayman;
    uint32_t channels;
};
const chip CHIPS[] = {
    {"cypress", "vazodu/CYPRESS_smc.bin", 25079, &CYPRESS_VECTORS, 0x8000, false, 4},
    {"barts", "vazodu/BARTS_smc.bin", 24839, &BARTS_VECTORS, 0x8000, false, 2},
    {"cayman", "vazodu/CAYMAN_smc.bin", 31212, &CAYMAN_VECTORS, 0xC000, true, 2},
};

// The table areas the firmware's header names.
const area RV770_TYPE_AREAS[] = {{HDR_SOFT_REGS, 0xA4}, {HDR_STATE_TABLE, 1304}, {HDR_MC, 388}};
// The state table's 3028 bytes are exactly the driver state's end: offset 656 plus 4 + 16 * 148 =
// 2372 bytes. A change to driver_state()'s layout has to be matched here.
const area CAYMAN_AREAS[] = {{HDR_SOFT_REGS, 0xA0},  {HDR_STATE_TABLE, 3028}, {HDR_MC, 2692}, {HDR_RESERVED, 4},
                             {HDR_ARB, 4 + 12 * 19}, {HDR_CAC, 1152},         {HDR_SPLL, 2048}};

class EvergreenSmcModel : public test_sim::ring_model_test, public ::testing::WithParamInterface<chip> {
protected:
    void SetUp() override
    {
        boot(GetParam().board);
        smc = gpu->find_part<sim::gpu::rv770_smc>();
        seq = gpu->find_part<sim::gpu::mc_sequencer>();
        // A fatal failure in SetUp keeps the test body from running, so the tests use both
        // pointers unchecked.
        ASSERT_NE(smc, nullptr);
        ASSERT_NE(seq, nullptr);
    }

    // SRAM is reached through an index and data pair: the index write selects the word and has to
    // come first, with the enable bit set.
    void sram_write(uint32_t address, uint32_t v)
    {
        wr(SRAM.index, address | SRAM_ADDR_ENABLE);
        wr(SRAM.data, v);
    }
    uint32_t sram_read(uint32_t address)
    {
        wr(SRAM.index, address | SRAM_ADDR_ENABLE);
        return rd(SRAM.data);
    }
    // Packs bytes into big-endian words. A length that is no multiple of four is padded with
    // zeros, so up to three bytes after the data are overwritten: 25079 bytes become 6270 words,
    // the last one holding three bytes and a zero.
    void write_bytes(uint32_t address, const std::vector<uint8_t>& b)
    {
        for (uint32_t i = 0; i < b.size(); i += 4) {
            uint32_t w = 0;
            for (uint32_t k = 0; k < 4; ++k)
                w = w << 8 | (i + k < b.size() ? b[i + k] : 0);
            sram_write(address + i, w);
        }
    }
    // The family's image at 0x100 and its vectors, then run and clock on.
    void load_and_start(uint32_t image_bytes = 0)
    {
        const builtin_firmware_entry* e = image_named(GetParam().image);
        // ASSERT here returns from this helper only; the calling test goes on, which is why some
        // tests check executing() themselves.
        ASSERT_NE(e, nullptr);
        // 0 stands for the whole image. Another length must not exceed e->size, as the range is
        // copied without a check.
        const uint32_t n = image_bytes ? image_bytes : e->size;
        write_bytes(UCODE_START, std::vector<uint8_t>(e->data, e->data + n));
        for (uint32_t i = 0; i < SMC_ISR.count; ++i)
            wr(SMC_ISR[i], GetParam().vectors->isr(i));
        // Comes last, so that the image and the vectors are in place when the SMC leaves reset.
        wr(SMC_IO, SMC_RST_N.mask() | SMC_CLK_EN.mask());
    }
    // Returns the response field straight after the write, without polling: the model has to
    // answer within the register write itself. The argument register is written each time, so a
    // message without one carries 0 and not the previous value.
    uint8_t send(uint8_t msg, uint32_t argument = 0)
    {
        wr(MSG_ARG, argument);
        wr(SMC_MSG, msg);
        return uint8_t(HOST_SMC_RESP.get(rd(SMC_MSG)));
    }
    uint32_t level() { return (rd(PROFILE_INDEX) >> 4) & 0xF; }

    // A driver state of `n` levels: level i runs 10000 * (i + 1) engine clock,
    // 5000 * (i + 1) memory clock, 900 + 25 i mV.
    std::vector<uint8_t> driver_state(uint32_t n)
    {
        const bool cayman = GetParam().cayman;
        const uint32_t level_bytes = cayman ? 148 : 92;
        // Sized for the full set of levels, not for `n`: 2372 bytes on cayman, 280 on the others.
        // `n` may be at most 16 or 3, or the writes below leave the vector.
        std::vector<uint8_t> s(4 + (cayman ? 16 : 3) * level_bytes, 0);
        s[0] = 1;
        // Only the cayman layout carries a level count; the others are expected to report three
        // levels, so callers pass 3 there.
        if (cayman)
            s[1] = uint8_t(n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t l = 4 + i * level_bytes;
            // Each field has its own base value, so a field read from the wrong offset shows up.
            // Level 1, for example, has 12 and 3 in its first two bytes, clocks 20000 and 10000,
            // and voltages 925 and 1001.
            s[l] = uint8_t(11 + i);
            s[l + 1] = uint8_t(2 + i);
            put_be(s, l + (cayman ? 40 : 36), 10000 * (i + 1), 4);
            put_be(s, l + (cayman ? 88 : 72), 5000 * (i + 1), 4);
            put_be(s, l + (cayman ? 92 : 76), 900 + 25 * i, 2);
            s[l + (cayman ? 94 : 78)] = uint8_t(i);
            put_be(s, l + (cayman ? 100 : 84), 1000 + i, 2);
            if (cayman)
                s[l + 115] = uint8_t(i + 3);
        }
        return s;
    }
    // Counted from the state table's start, not from the start of SRAM. On the RV770-type chips
    // the state ends at 744 + 280 = 1024, inside the 1304 bytes of the table.
    uint32_t driver_offset() const { return GetParam().cayman ? 656 : 744; }

    sim::gpu::rv770_smc* smc = nullptr;
    sim::gpu::mc_sequencer* seq = nullptr;
};

TEST_P(EvergreenSmcModel, HeaderNamesAreasPastTheImageInsideTheSramEnd)
{
    load_and_start();
    const chip& c = GetParam();
    std::vector<std::pair<uint32_t, uint32_t>> taken;
    const std::span<const area> areas =
        c.cayman ? std::span<const area>(CAYMAN_AREAS) : std::span<const area>(RV770_TYPE_AREAS);
    for (const area& a : areas) {
        const uint32_t at = sram_read(a.header);
        SCOPED_TRACE(a.header);
        EXPECT_EQ(at % 4, 0u);
        // For cypress the image ends at 256 + 25079 = 25335, so the first aligned address that
        // passes is 25336.
        EXPECT_GE(at, UCODE_START + c.bytes);
        // Widened to 64 bits so that a garbage header word near 4 GiB cannot wrap round and pass.
        EXPECT_LE(uint64_t(at) + a.bytes, c.sram_end);
        // Areas are half-open ranges: two may touch but not overlap.
        for (const auto& [from, to] : taken)
            EXPECT_TRUE(at + a.bytes <= from || at >= to);
        taken.push_back({at, at + a.bytes});
    }
    EXPECT_TRUE(smc->executing());
}

TEST_P(EvergreenSmcModel, RunsOnlyOverItsImageAndVectors)
{
    // One byte of the image wrong: it never runs and answers nothing.
    const builtin_firmware_entry* e = image_named(GetParam().image);
    load_and_start();
    ASSERT_TRUE(smc->executing());
    // Stops the SMC while its SRAM is changed; setting the bits again below makes it judge the
    // image afresh.
    wr(SMC_IO, 0);
    uint32_t word = 0;
    for (uint32_t k = 0; k < 4; ++k)
        word = word << 8 | e->data[0x40 + k];
    // The complement differs from the image's word in every bit, so the mismatch does not depend
    // on what the image holds there.
    sram_write(UCODE_START + 0x40, ~word);
    wr(SMC_IO, SMC_RST_N.mask() | SMC_CLK_EN.mask());
    EXPECT_FALSE(smc->executing());
    EXPECT_EQ(send(94), SMC_RESULT_NONE);
}

TEST_P(EvergreenSmcModel, AnswersItsMessagesAndRefusesOthers)
{
    load_and_start();
    for (uint8_t msg : {0x10, 0x11, 0x13, 0x15, 0x16, 0x20, 0x41, 0x42, 83, 84, 89, 90, 93, 94, 98, 99, 110, 111,
                        122, 130, 131})
        EXPECT_EQ(send(msg), SMC_RESULT_OK) << int(msg);
    EXPECT_EQ(send(200), SMC_RESULT_FAILED);
    smc->refuse(94);
    // The loop above sent 93 before 94 and so left the display feature on. This 93 clears it,
    // without which the last check could not tell that the refused 94 did nothing.
    EXPECT_EQ(send(93), SMC_RESULT_OK);
    EXPECT_EQ(send(94), SMC_RESULT_FAILED);
    EXPECT_FALSE(smc->features().display);   // a refused message changes nothing
}

TEST_P(EvergreenSmcModel, FeatureMessagesAreKept)
{
    load_and_start();
    send(94);
    send(83);
    send(89);
    send(110);
    send(98);
    sim::gpu::smc_features f = smc->features();
    EXPECT_TRUE(f.display && f.cac && f.power_containment && f.long_term_average && f.ulv);
    send(93);
    send(84);
    send(90);
    send(111);
    send(99);
    // `f` is a copy, so it has to be fetched again after the second group of messages.
    f = smc->features();
    EXPECT_FALSE(f.display || f.cac || f.power_containment || f.long_term_average || f.ulv);
}

TEST_P(EvergreenSmcModel, SwitchRunsTheDriverStateAtTheHeadersTable)
{
    load_and_start();
    const uint32_t n = GetParam().cayman ? 5 : 3;
    const uint32_t table = sram_read(HDR_STATE_TABLE);
    // The state has to be in SRAM before message 0x20, which makes the SMC take it up.
    write_bytes(table + driver_offset(), driver_state(n));
    ASSERT_EQ(send(0x20), SMC_RESULT_OK);
    const sim::gpu::smc_state s = smc->running_state();
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.table_offset, driver_offset());
    ASSERT_EQ(s.level_count, n);
    EXPECT_EQ(s.flags, 1);
    for (uint32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.levels[i].sclk, 10000 * (i + 1));
        EXPECT_EQ(s.levels[i].mclk, 5000 * (i + 1));
        EXPECT_EQ(s.levels[i].vddc, 900 + 25 * i);
        EXPECT_EQ(s.levels[i].vddc_index, i);
        EXPECT_EQ(s.levels[i].vddci, 1000 + i);
        EXPECT_EQ(s.levels[i].mc_reg_set, 2 + i);
        EXPECT_EQ(s.levels[i].arb_refresh_state, 11 + i);
        if (GetParam().cayman)
            EXPECT_EQ(s.levels[i].arb_set, i + 3);
    }
}

TEST_P(EvergreenSmcModel, RunningLevelFollowsRestrictionsForcesAndLoad)
{
    load_and_start();
    const uint32_t n = GetParam().cayman ? 5 : 3;
    write_bytes(sram_read(HDR_STATE_TABLE) + driver_offset(), driver_state(n));
    send(0x20);
    smc->set_load_level(n - 1);
    EXPECT_EQ(level(), n - 1);
    send(0x15);    // lowest only
    EXPECT_EQ(level(), 0u);
    send(0x13);
    EXPECT_EQ(level(), n - 1);
    // The argument is a count of levels, not an index: 2 allows levels 0 and 1, so a load asking
    // for the top gets 1.
    send(130, 2);  // the lowest two
    EXPECT_EQ(level(), 1u);
    send(131, 1);  // the top, whatever the limit
    EXPECT_EQ(level(), n - 1);
    // The forced level holds even when the load drops to 0; only after the force is lifted does
    // the level follow the load.
    smc->set_load_level(0);
    EXPECT_EQ(level(), n - 1);
    send(131, 0);
    EXPECT_EQ(level(), 0u);
    send(130, 0);
    smc->set_load_level(1);
    EXPECT_EQ(level(), 1u);
    EXPECT_EQ(smc->arguments().back(), 0u);
}

TEST_P(EvergreenSmcModel, ResetStatusSettlesAfterMessage132UnlessStuck)
{
    load_and_start();
    EXPECT_EQ(rd(RESET_STATUS) & 3, 1u);
    send(132);
    EXPECT_EQ(rd(RESET_STATUS) & 3, 0u);
    EXPECT_TRUE(smc->features().reset_to_boot);

    // Same start and same message as above, but with the knob set the low two bits stay at 1.
    smc->set_reset_stuck(true);
    wr(SMC_IO, 0);
    load_and_start();
    send(132);
    EXPECT_EQ(rd(RESET_STATUS) & 3, 1u);
}

// ---- the memory sequencer ----

constexpr reg32 SEQ_CG{0x2A68};
constexpr reg32 SEQ_STATUS{0x29F4};
constexpr uint32_t S0_IN_USE = 1u << 16;

TEST_P(EvergreenSmcModel, SequencerEchoesRequestsPerChannelAndSwitchesSetsWhileSuspended)
{
    const chip& c = GetParam();
    const bool cypress_class = std::string(c.board) == "cypress";
    // Channel 3 is written as 0x300 to cypress's register and as 0x30 to the other chips' one.
    auto select = [&](uint32_t channel) {
        if (cypress_class)
            wr(reg32{0x20A0}, channel << 8);
        else
            wr(reg32{0x2000}, channel << 4);
    };
    auto response = [&] { return (rd(SEQ_CG) >> 8) & 0xFF; };

    EXPECT_TRUE(rd(SEQ_STATUS) & S0_IN_USE);
    // Not suspended: the switch is answered but does not happen.
    wr(SEQ_CG, 5);
    EXPECT_TRUE(rd(SEQ_STATUS) & S0_IN_USE);
    wr(SEQ_CG, 4);
    // Tries four channels on every board: on a chip with two, channels 2 and 3 must read 0. The
    // loop leaves channel 3 selected, hence the select() before the next response is read.
    for (uint32_t ch = 0; ch < 4; ++ch) {
        select(ch);
        EXPECT_EQ(response(), ch < c.channels ? 4u : 0u) << ch;
    }
    // Request 5 again, now after request 4 and with 0x30 in the top byte, which the model records
    // as the strobe. This time set S0 is left.
    wr(SEQ_CG, 0x30000005);
    EXPECT_FALSE(rd(SEQ_STATUS) & S0_IN_USE);
    EXPECT_FALSE(seq->using_s0());
    wr(SEQ_CG, 10);
    select(c.channels - 1);
    EXPECT_EQ(response(), 10u);
    EXPECT_FALSE(seq->memory_clock_suspended());
    // The four are 5, 4, 0x30000005 and 10, so index 2 is the one with the strobe.
    ASSERT_EQ(seq->requests().size(), 4u);
    EXPECT_EQ(seq->requests()[2].strobe, 0x30);

    seq->set_silent(true);
    wr(SEQ_CG, 4);
    EXPECT_EQ(response(), 0u);
    wr(SEQ_CG, 6);
    EXPECT_FALSE(rd(SEQ_STATUS) & S0_IN_USE);
}

TEST_P(EvergreenSmcModel, ArbiterSwitchesSetsOnlyWhenEnabled)
{
    constexpr reg32 ARB_CG{0x27E8}, CG_CONFIG{0x25BC};
    EXPECT_EQ(seq->arbiter_set(), 10u);
    EXPECT_NE(rd(reg32{0x2774}), 0u);   // the boot timings are in F0
    wr(CG_CONFIG, 0);
    wr(ARB_CG, 11);
    EXPECT_EQ(seq->arbiter_set(), 10u);
    wr(CG_CONFIG, 0xF);
    // The same request that was ignored while CG_CONFIG was 0, written again once it is enabled.
    wr(ARB_CG, 11);
    EXPECT_EQ(seq->arbiter_set(), 11u);
    // Even when enabled, 14 selects nothing and the arbiter stays on 11.
    wr(ARB_CG, 14);
    EXPECT_EQ(seq->arbiter_set(), 11u);
    wr(ARB_CG, 10);
    EXPECT_EQ(seq->arbiter_set(), 10u);
}

// The board name becomes the test's suffix, so it must be unique in CHIPS and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Chips, EvergreenSmcModel, ::testing::ValuesIn(CHIPS),
                         [](const auto& info) { return std::string(info.param.board); });

}  // namespace
