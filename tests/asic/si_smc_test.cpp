// The Southern Islands SMC from the host on tahiti: the SRAM window's limits
// and tail merge, messages to a stopped, refusing or silent SMC, halt and
// resume, the microcode loader with legacy images and new-format headers,
// and the firmware header, judged by the model's SRAM and message log.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "asic/si/si_dpm.h"
#include "asic/si/smc.h"
#include "asic/si/smc_regs.h"
#include "device/vazodu.h"
#include "host/firmware.h"
#include "host/lib/byte_reader.h"
#include "sim/gpu/si/smc.h"
#include "tests/asic/firmware_patch.h"
#include "tests/asic/si_fixture.h"
#include "tests/device/test_family.h"

namespace {

using sim::gpu::si_smc_message;

// The first address past the SMC's SRAM of 128 KiB; the last whole word starts at SRAM_END - 4.
constexpr uint32_t SRAM_END = 0x20000;
// The load address for every legacy image here, and the one the generated new-format header gives
// too.
constexpr uint32_t UCODE_START = 0x10000;
constexpr uint8_t FILL = 0xA5;   // SRAM at power-on
constexpr uint32_t FILL_WORD = 0xA5A5A5A5;

// A copy of the blob's bytes, so that it compares directly with what the model's sram() returns;
// the blob must not be null.
std::vector<uint8_t> bytes_of(const firmware_blob* fw) { return {fw->data, fw->data + fw->size}; }

// Loads the driver on a tahiti board and gives it what the SMC code needs: the microcode image and
// a power info with the SRAM limit. Tests call the driver's functions and judge them by the model
// part behind `smc`. What they change in the device is put back by TearDown.
class SiSmc : public ::testing::Test {
protected:
    void SetUp() override
    {
        rdev = b.load();
        ASSERT_NE(rdev, nullptr) << b.log();
        saved_family = rdev->family;
        saved_new_fw = rdev->new_fw;
        saved_timeout = rdev->usec_timeout;
        // Every poll of a register traps into the model: a shorter time-out
        // keeps the silent and never-inactive cases quick.
        rdev->usec_timeout = 2000;
        ASSERT_EQ(load_firmware(&rdev->smc_fw, "vazodu/TAHITI_smc.bin", nullptr), 0);
        pi = std::make_unique<si_power_info>();
        pi->smc_sram_limit = SRAM_END;
        // The device only borrows this pointer. Members are destroyed in reverse order, so `pi` is
        // gone before the board `b`, which is why TearDown clears it.
        rdev->pm.dpm.priv = pi.get();
        // The model's own view of the SMC, read without going through the driver's SRAM window.
        smc = b.gpu().find_part<sim::gpu::si_smc>();
        ASSERT_NE(smc, nullptr);
    }
    void TearDown() override
    {
        // gtest runs TearDown even when SetUp failed on an assertion, so a load that gave no
        // device ends up here.
        if (!rdev)
            return;
        rdev->family = saved_family;
        rdev->new_fw = saved_new_fw;
        rdev->usec_timeout = saved_timeout;
        rdev->pm.dpm.priv = nullptr;
        // Frees whatever the device points at, so a test that puts in a blob from its own stack
        // must restore the allocated one before it ends.
        free_firmware(rdev->smc_fw);
        rdev->smc_fw = nullptr;
    }
    // Loaded and started as the DPM enable leaves it.
    void start()
    {
        // The order matters: microcode and the word at address 0 have to be in SRAM before reset
        // is released and the clock runs, because the SMC executes from then on. A failed ASSERT
        // leaves only this helper, not the test that called it.
        ASSERT_EQ(si_upload_firmware(rdev), 0);
        ASSERT_EQ(si_smc_set_jump_on_start(rdev), 0);
        si_smc_release_reset(rdev);
        si_smc_start_clock(rdev);
        ASSERT_TRUE(smc->executing());
    }
    // The ids of all messages the model logged, oldest first, without their arguments.
    std::vector<uint16_t> message_ids() const
    {
        std::vector<uint16_t> ids;
        for (const si_smc_message& m : smc->messages())
            ids.push_back(m.id);
        return ids;
    }

    // Declared first, so it is destroyed last, after everything that points into it.
    test_family::board b{"tahiti"};
    vazodu_device* rdev = nullptr;
    uint32_t saved_family = 0;
    bool saved_new_fw = false;
    uint32_t saved_timeout = 0;
    std::unique_ptr<si_power_info> pi;
    sim::gpu::si_smc* smc = nullptr;
};

TEST_F(SiSmc, CopiesStayInsideTheLimitAndMergeTheirTail)
{
    // Eight different bytes, so that a swapped or shifted byte shows in the SRAM dump.
    const uint8_t src[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    struct copy_case {
        const char* what;
        uint32_t start, count, limit;
        int result;
        std::vector<uint8_t> after;   // SRAM from `start`, 8 bytes
    };
    const std::vector<uint8_t> untouched(8, FILL);
    // The cases use separate addresses, except at the end of SRAM: "last words of SRAM" overwrites
    // the word that "past the end of SRAM" expects untouched, so it must come after it. For the
    // tail case, 0x700 + 6 = 0x706 meets the limit, but the tail's word covers 0x704 to 0x707.
    // Near 4 GiB, 0xFFFFFFFC + 8 wraps to 4 in 32 bits, which would pass a check made on the
    // wrapped sum.
    const copy_case cases[] = {
        {"6 bytes: a word, then a tail in the next word's high half", 0x100, 6, SRAM_END, 0,
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, FILL, FILL}},
        {"a 3-byte tail alone", 0x200, 3, SRAM_END, 0, {0x11, 0x22, 0x33, FILL, FILL, FILL, FILL, FILL}},
        {"0 bytes", 0x300, 0, SRAM_END, 0, untouched},
        {"start not a multiple of 4", 0x402, 4, SRAM_END, -22, untouched},
        {"end past the limit", 0x500, 8, 0x507, -22, untouched},
        {"end exactly at the limit", 0x600, 8, 0x608, 0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        // The whole copy fits the limit, but the tail's word does not: the
        // words before it stay written.
        {"tail word past the limit", 0x700, 6, 0x706, -22, {0x11, 0x22, 0x33, 0x44, FILL, FILL, FILL, FILL}},
        {"past the end of SRAM", SRAM_END - 4, 8, SRAM_END, -22, {FILL, FILL, FILL, FILL}},
        {"last words of SRAM", SRAM_END - 8, 8, SRAM_END, 0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {"start near 4 GiB", 0xFFFFFFFC, 8, SRAM_END, -22, {}},
    };
    for (const copy_case& c : cases) {
        EXPECT_EQ(si_smc_copy_to_sram(rdev, c.start, src, c.count, c.limit), c.result) << c.what;
        // The model returns only the bytes that exist: four from SRAM_END - 4 and none from
        // 0xFFFFFFFC, hence the shorter expectations.
        EXPECT_EQ(smc->sram(c.start, 8), c.after) << c.what;
    }
    // A refused copy must be stopped by the driver itself, before the model sees an access outside
    // its SRAM.
    EXPECT_TRUE(smc->faults().empty());
}

TEST_F(SiSmc, WordAccessesStayInsideTheLimit)
{
    struct word_case {
        uint32_t address, limit;
        int result;
    };
    // The word's last byte may lie on the limit but not beyond it: 0x1000 + 3 = 0x1003 passes with
    // limit 0x1003 and fails with 0x1002. Reads and writes must give the same result for each
    // case.
    const word_case cases[] = {
        {0x1000, 0x1003, 0}, {0x1000, 0x1002, -22}, {0x1002, SRAM_END, -22}, {SRAM_END - 4, SRAM_END, 0},
        {SRAM_END, SRAM_END, -22}, {0xFFFFFFFC, SRAM_END, -22},
    };
    for (const word_case& c : cases) {
        const uint32_t before = smc->sram_dword(c.address & ~3u);
        EXPECT_EQ(si_smc_write_sram_dword(rdev, c.address, 0x12345678, c.limit), c.result) << std::hex << c.address;
        uint32_t v = 0;
        EXPECT_EQ(si_smc_read_sram_dword(rdev, c.address, &v, c.limit), c.result) << std::hex << c.address;
        if (c.result == 0) {
            EXPECT_EQ(smc->sram_dword(c.address), 0x12345678u);
            EXPECT_EQ(v, 0x12345678u);
        } else if (c.address < SRAM_END) {
            // Only addresses inside SRAM have a word to compare; 0x1002 is checked through 0x1000,
            // the word it falls in.
            EXPECT_EQ(smc->sram_dword(c.address & ~3u), before) << std::hex << c.address;
        }
    }
    EXPECT_TRUE(smc->faults().empty());
}

TEST_F(SiSmc, JumpOnStartWritesTheWordAtZeroOnly)
{
    EXPECT_EQ(si_smc_set_jump_on_start(rdev), 0);
    EXPECT_EQ(smc->sram_dword(0), 0x0E004040u);
    // No microcode was loaded in this test, so the neighbouring word still has its power-on fill
    // and a longer write would show.
    EXPECT_EQ(smc->sram_dword(4), FILL_WORD);
}

TEST_F(SiSmc, RunsOnlyOutOfResetWithItsClock)
{
    ASSERT_EQ(si_upload_firmware(rdev), 0);
    ASSERT_EQ(si_smc_set_jump_on_start(rdev), 0);
    EXPECT_FALSE(si_smc_is_running(rdev));
    si_smc_release_reset(rdev);
    EXPECT_FALSE(si_smc_is_running(rdev)) << "the clock is still stopped";
    EXPECT_FALSE(smc->executing());
    si_smc_start_clock(rdev);
    EXPECT_TRUE(si_smc_is_running(rdev));
    EXPECT_TRUE(smc->executing());
    si_smc_stop_clock(rdev);
    EXPECT_FALSE(smc->executing());
    // The clock goes on again so that the reset below hits an executing SMC; with a stopped one,
    // the samples taken at each read would be false whatever the order.
    si_smc_start_clock(rdev);

    // The colour blocks' clock-gating register is read four times before
    // the reset bit goes up.
    sim::gpu::register_file& regs = b.gpu().regs();
    // The model may have its own handler on this register; it is kept so that the probe can pass
    // reads on to it and it can be put back.
    const sim::gpu::register_file::read_fn before = regs.read_handler(si_smc::RESET_SETTLE);
    std::vector<bool> running_at_read;
    regs.on_read(si_smc::RESET_SETTLE, [&] {
        // Sampling the state at each read proves count and order together: four entries, all true,
        // mean four reads before the SMC stopped.
        running_at_read.push_back(smc->executing());
        return before ? before() : regs.get(si_smc::RESET_SETTLE);
    });
    si_smc_reset(rdev);
    // The probe captures locals by reference, so it must not outlive this test's body.
    regs.on_read(si_smc::RESET_SETTLE, before);
    EXPECT_EQ(running_at_read, std::vector<bool>(4, true));
    EXPECT_FALSE(si_smc_is_running(rdev));
    EXPECT_FALSE(smc->executing());
}

TEST_F(SiSmc, MessagesToAStoppedRefusingOrSilentSmc)
{
    ASSERT_EQ(si_upload_firmware(rdev), 0);
    EXPECT_EQ(si_smc_send_message_with_arg(rdev, SI_SMC_MSG_SET_ENABLED_LEVELS, 3), SI_SMC_RESULT_NOT_RUNNING);
    EXPECT_EQ(si_halt_smc(rdev), -22);
    EXPECT_TRUE(smc->messages().empty()) << "a stopped SMC's message register is left alone";
    EXPECT_EQ(b.gpu().get(si_smc::MESSAGE_ARG), 3u) << "the argument is written all the same";

    start();
    EXPECT_EQ(si_smc_send_message_with_arg(rdev, SI_SMC_MSG_SET_ENABLED_LEVELS, 2), SI_SMC_RESULT_OK);
    // A single entry: neither the message nor the halt tried on the stopped SMC reached the log.
    EXPECT_EQ(smc->messages(), (std::vector<si_smc_message>{{SI_SMC_MSG_SET_ENABLED_LEVELS, 2}}));

    // A refused message is answered with 0xFF, which differs from both no answer and not running.
    smc->refuse(SI_SMC_MSG_ENABLE_CAC);
    EXPECT_EQ(si_smc_send_message(rdev, SI_SMC_MSG_ENABLE_CAC), 0xFF);

    smc->set_silent(true);
    const uint64_t before = b.gpu().now();
    EXPECT_EQ(si_smc_send_message(rdev, SI_SMC_MSG_HAS_DISPLAY), SI_SMC_RESULT_NONE);
    // The model's clock counts nanoseconds and the time-out is in microseconds: 2000 becomes
    // 2,000,000.
    EXPECT_GE(b.gpu().now() - before, uint64_t(rdev->usec_timeout) * 1000) << "polled for the whole time-out";
    EXPECT_EQ(si_resume_smc(rdev), -22);
    EXPECT_EQ(message_ids().back(), SI_SMC_MSG_RESUME_FROM_MINIMUM) << "no 17 after a failed 128";
}

TEST_F(SiSmc, HaltWaitsUntilTheSmcIsInactive)
{
    start();
    EXPECT_EQ(si_halt_smc(rdev), 0);
    EXPECT_TRUE(smc->halted());
    EXPECT_EQ(si_resume_smc(rdev), 0);
    EXPECT_FALSE(smc->halted());
    // Halt sends 16; resume sends 128 and then 17, the second only once the first was accepted.
    EXPECT_EQ(message_ids(), (std::vector<uint16_t>{16, 128, 17}));

    // An SMC that never goes inactive may still be reading the tables the
    // switch is about to replace.
    smc->set_never_inactive(true);
    EXPECT_EQ(si_smc_wait_inactive(rdev), SI_SMC_RESULT_NONE);
    EXPECT_EQ(si_halt_smc(rdev), -22);
    smc->set_never_inactive(false);
    // Brings the SMC back from the failed halt, so that the check for not halted after the refusal
    // below means something.
    EXPECT_EQ(si_resume_smc(rdev), 0);

    smc->refuse(SI_SMC_MSG_HALT);
    EXPECT_EQ(si_halt_smc(rdev), -22);
    EXPECT_FALSE(smc->halted());

    smc->refuse(SI_SMC_MSG_RESUME_FROM_MINIMUM);
    EXPECT_EQ(si_resume_smc(rdev), -22);
    EXPECT_EQ(message_ids().back(), SI_SMC_MSG_RESUME_FROM_MINIMUM);
}

TEST_F(SiSmc, LegacyImagesLoadTheChipsSizeAtTheHeader)
{
    struct chip {
        uint32_t family;
        const char* image;
        uint32_t bytes;
    };
    // Smallest first, so that the word past each image is still untouched.
    const chip chips[] = {
        {CHIP_HAINAN, "vazodu/HAINAN_smc.bin", 59004},     {CHIP_OLAND, "vazodu/OLAND_smc.bin", 59316},
        {CHIP_PITCAIRN, "vazodu/PITCAIRN_smc.bin", 59892}, {CHIP_VERDE, "vazodu/VERDE_smc.bin", 60388},
        {CHIP_TAHITI, "vazodu/TAHITI_smc.bin", 62552},
    };
    for (const chip& c : chips) {
        rdev->family = c.family;
        free_firmware(rdev->smc_fw);
        ASSERT_EQ(load_firmware(&rdev->smc_fw, c.image, nullptr), 0);
        EXPECT_EQ(si_upload_firmware(rdev), 0) << c.image;
        EXPECT_EQ(smc->sram(UCODE_START, c.bytes), bytes_of(rdev->smc_fw)) << c.image;
        // HAINAN's 59004 bytes end at 0x1E67C, which OLAND's larger image then covers; in any
        // other order this word would hold an earlier image's code.
        EXPECT_EQ(smc->sram_dword(UCODE_START + c.bytes), FILL_WORD) << c.image;
        EXPECT_EQ(b.gpu().get(si_smc::ACCESS_CNTL), 0u) << "auto-increment off again";
    }
    rdev->family = CHIP_TAHITI;
    free_firmware(rdev->smc_fw);
    ASSERT_EQ(load_firmware(&rdev->smc_fw, "vazodu/TAHITI_smc.bin", nullptr), 0);

    std::vector<uint8_t> before = smc->sram(0, SRAM_END);
    // A family the loader has no microcode size for.
    rdev->family = CHIP_ARUBA;
    EXPECT_EQ(si_upload_firmware(rdev), -22);
    EXPECT_NE(b.log().find("DRM Error unknown asic in smc ucode loader"), std::string::npos);
    rdev->family = CHIP_TAHITI;

    // An image shorter than the chip's microcode is not read past its end.
    const std::vector<uint8_t> cut(rdev->smc_fw->data, rdev->smc_fw->data + 62552 - 4);
    // Kept because the fixture frees it; short_blob lives on the stack and must never reach
    // free_firmware.
    const firmware_blob* full = rdev->smc_fw;
    const firmware_blob short_blob{uint32_t(cut.size()), cut.data()};
    rdev->smc_fw = &short_blob;
    EXPECT_EQ(si_smc_load_microcode(rdev), -22);
    rdev->smc_fw = nullptr;
    EXPECT_EQ(si_smc_load_microcode(rdev), -22) << "no image";
    rdev->smc_fw = full;
    EXPECT_EQ(smc->sram(0, SRAM_END), before) << "nothing written";
}

TEST_F(SiSmc, NewFormatHeaderPlacesTheMicrocodeInsideImageAndSram)
{
    std::ifstream file(VELMOR_BINARY_DIR "/generated/firmware/new/vazodu/tahiti_smc.bin", std::ios::binary);
    const std::vector<uint8_t> generated{std::istreambuf_iterator<char>(file), {}};
    // Nine header words of 4 bytes, then the same microcode size as the legacy image.
    ASSERT_EQ(generated.size(), 36u + 62552u);
    rdev->new_fw = true;

    struct header_case {
        const char* what;
        uint32_t size, offset, start;   // header words 5, 6 and 8
        bool loads;
    };
    constexpr uint32_t OK_SIZE = 62552, OK_OFFSET = 36;
    // The image has 62588 bytes: offset 44 + 62552 = 62596 overruns it, and 0xFFFFFFF0 + 0x20
    // wraps to 0x10. The load address SRAM_END - OK_SIZE + 4 ends one word past SRAM, while
    // 0xFFFFF000 + 62552 wraps to 0xE458, which looks inside. The loading case is last, so the
    // refused ones run over power-on fill, where written microcode would show.
    const header_case cases[] = {
        {"offset past the image", OK_SIZE, OK_OFFSET + 8, UCODE_START, false},
        {"size past the image", OK_SIZE + 4, OK_OFFSET, UCODE_START, false},
        {"offset and size wrapping around", 0x20, 0xFFFFFFF0, UCODE_START, false},
        {"load address and size past the SRAM", OK_SIZE, OK_OFFSET, SRAM_END - OK_SIZE + 4, false},
        {"load address near 4 GiB", OK_SIZE, OK_OFFSET, 0xFFFFF000, false},
        {"load address not a multiple of 4", OK_SIZE, OK_OFFSET, UCODE_START + 2, false},
        {"size not a multiple of 4", OK_SIZE - 2, OK_OFFSET, UCODE_START, false},
        {"the generated header", OK_SIZE, OK_OFFSET, UCODE_START, true},
    };
    // Serves twice: as the reference for the loaded bytes, and as the allocated blob to restore
    // for TearDown.
    const firmware_blob* legacy = rdev->smc_fw;
    for (const header_case& c : cases) {
        const std::vector<uint8_t> before = smc->sram(0, SRAM_END);
        std::vector<uint8_t> image = generated;
        // Header word n lies at byte 4n, so words 5, 6 and 8 are at 20, 24 and 32.
        store_le32(image.data() + 20, c.size);
        store_le32(image.data() + 24, c.offset);
        store_le32(image.data() + 32, c.start);
        const firmware_blob blob{uint32_t(image.size()), image.data()};
        rdev->smc_fw = &blob;
        EXPECT_EQ(si_upload_firmware(rdev), c.loads ? 0 : -22) << c.what;
        if (c.loads) {
            EXPECT_EQ(smc->sram(UCODE_START, OK_SIZE), bytes_of(legacy)) << c.what;
            EXPECT_EQ(si_smc_set_jump_on_start(rdev), 0);
            si_smc_release_reset(rdev);
            si_smc_start_clock(rdev);
            EXPECT_TRUE(smc->executing()) << c.what;
        } else {
            EXPECT_EQ(smc->sram(0, SRAM_END), before) << c.what << ": nothing written";
        }
    }
    // Word 8 of the header takes bytes 32 to 35, beyond this array's 30.
    const uint8_t tiny[30] = {30};
    const firmware_blob tiny_blob{sizeof tiny, tiny};
    rdev->smc_fw = &tiny_blob;
    EXPECT_EQ(si_smc_load_microcode(rdev), -22) << "an image too short for its header";
    rdev->smc_fw = legacy;
}

TEST_F(SiSmc, FirmwareHeaderIsReadInOrderUntilAReadFails)
{
    // The header is part of the microcode, so it can be read from SRAM only after an upload.
    ASSERT_EQ(si_upload_firmware(rdev), 0);
    si_test::write_trace index(b.gpu(), {si_smc::WINDOW.index.offset});
    ASSERT_EQ(si_process_firmware_header(rdev), 0);
    // Each read through the window writes its address to the index register first, so the trace
    // gives the order of the reads.
    EXPECT_EQ(index.to(si_smc::WINDOW.index.offset),
              (std::vector<uint32_t>{0x10010, 0x1000C, 0x10024, 0x10014, 0x10030, 0x10018, 0x10040, 0x10038, 0x10048}));
    // Listed in the order the driver reads them; the loop over the cut-off case at the end relies
    // on that.
    const struct {
        uint32_t header;
        uint32_t si_power_info::*field;
    } fields[] = {
        {0x10010, &si_power_info::smc_state_table_addr},  {0x1000C, &si_power_info::smc_soft_regs_addr},
        {0x10024, &si_power_info::smc_mc_reg_table_addr}, {0x10014, &si_power_info::smc_fan_table_addr},
        {0x10030, &si_power_info::smc_arb_table_addr},    {0x10018, &si_power_info::smc_cac_table_addr},
        {0x10040, &si_power_info::smc_dte_table_addr},    {0x10038, &si_power_info::smc_spll_table_addr},
        {0x10048, &si_power_info::smc_spare_table_addr},
    };
    for (const auto& f : fields) {
        EXPECT_EQ(pi.get()->*f.field, smc->sram_dword(f.header)) << std::hex << f.header;
        EXPECT_NE(pi.get()->*f.field, 0u) << std::hex << f.header;
    }

    // The soft registers are where the header says.
    EXPECT_EQ(si_smc_write_soft_register(rdev, 0x98, 0xAA), 0);
    // The offset counts from the address just read from the header, so soft registers can be
    // written only after the header was processed.
    EXPECT_EQ(smc->sram_dword(pi->smc_soft_regs_addr + 0x98), 0xAAu);

    // A limit that cuts the arbiter table's word: the three fields after it
    // keep what they held.
    for (const auto& f : fields)
        pi.get()->*f.field = 0xDEAD;
    // The word at 0x10030 reaches to 0x10033, past the limit 0x10032. The next one, at 0x10018,
    // would fit, but it is not read because processing stops at the first failure.
    pi->smc_sram_limit = 0x10030 + 2;
    EXPECT_EQ(si_process_firmware_header(rdev), -22);
    for (size_t i = 0; i < std::size(fields); ++i) {
        const auto& f = fields[i];
        // The arbiter table is entry 4; its own field keeps 0xDEAD as well, since a failed read
        // stores nothing there.
        const bool read = i < 4;   // up to the arbiter table's word
        EXPECT_EQ(pi.get()->*f.field, read ? smc->sram_dword(f.header) : 0xDEADu) << std::hex << f.header;
    }
}

}  // namespace
