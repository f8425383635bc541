// The BONAIRE SMC from the host: the SRAM window's limits and tail merge,
// the program-counter test of a running SMC, messages to a stopped,
// refusing, silent or stalled SMC, the microcode loader with legacy images
// and new-format headers (kept inside the image and the SRAM), and the
// firmware header, judged by the model's SRAM, program counter and message
// log.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "asic/cik/ci_smc.h"
#include "asic/cik/ci_smc_regs.h"
#include "device/vazodu.h"
#include "host/firmware.h"
#include "host/lib/byte_reader.h"
#include "sim/gpu/cik/ci_smc.h"
#include "tests/asic/cik_fixture.h"

namespace {

using sim::gpu::ci_smc_message;

// One past the last SRAM byte, so the last word sits at 0x3FFFC. The microcode fills 0x20000 up to
// 0x3FDEC (130540 is 0x1FDEC), which leaves 532 bytes at the top that a plain load must not touch.
constexpr uint32_t SRAM_END = 0x40000;
constexpr uint32_t UCODE_START = 0x20000;
constexpr uint32_t UCODE_BYTES = 130540;
constexpr uint8_t FILL = 0xA5;   // SRAM at power-on
constexpr uint32_t FILL_WORD = 0xA5A5A5A5;

// Copies the image, so the result stays valid after the blob is freed or swapped. The pointer must
// not be null.
std::vector<uint8_t> bytes_of(const firmware_blob* fw) { return {fw->data, fw->data + fw->size}; }

// Fixture that puts its own BONAIRE image in rdev->smc_fw and keeps the device's own one aside.
// Tests drive the SMC through the driver's functions and judge the outcome through `smc`, the
// model's side of the same part.
class CiSmc : public cik_test::bonaire {
protected:
    void SetUp() override
    {
        bonaire::SetUp();
        // A fatal assertion inside the base SetUp only returns from that function, so the device
        // is checked again before it is used.
        ASSERT_NE(rdev, nullptr);
        ASSERT_EQ(rdev->family, uint32_t(CHIP_BONAIRE));
        saved_timeout = rdev->usec_timeout;
        saved_smc_fw = rdev->smc_fw;
        // Every poll of a register traps into the model: a shorter time-out
        // keeps the silent cases quick.
        rdev->usec_timeout = 2000;
        // Cleared first, so that a load that fails without setting the field cannot leave the
        // saved image there for TearDown to free and then put back.
        rdev->smc_fw = nullptr;
        ASSERT_EQ(load_firmware(&rdev->smc_fw, "vazodu/BONAIRE_smc.bin", nullptr), 0);
        smc = b.gpu().find_part<sim::gpu::ci_smc>();
        ASSERT_NE(smc, nullptr);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp stopped at a fatal assertion, so the device may be missing
        // here.
        if (rdev) {
            // This frees whatever the field points at. A test that swaps in a blob of its own from
            // the stack must therefore put the loaded image back before it ends.
            free_firmware(rdev->smc_fw);
            rdev->smc_fw = saved_smc_fw;
            rdev->usec_timeout = saved_timeout;
        }
        bonaire::TearDown();
    }
    // Loaded and started as the DPM enable does it.
    void start()
    {
        // Clock and reset come first so that start() also works on an SMC that is already running,
        // as in the tests that call it repeatedly. The microcode and the jump word must both be in
        // SRAM before the last two calls let the SMC go.
        ci_stop_smc_clock(rdev);
        ci_reset_smc(rdev);
        // A failure here leaves only start(). The calling test goes on, with an SMC that was never
        // started.
        ASSERT_EQ(ci_load_smc_ucode(rdev), 0);
        ASSERT_EQ(ci_program_jump_on_start(rdev), 0);
        ci_start_smc_clock(rdev);
        ci_start_smc(rdev);
    }
    // A snapshot of the whole SRAM: comparing one from before a refused load with one from after
    // shows a stray write at any address.
    std::vector<uint8_t> all_sram() const { return smc->sram(0, SRAM_END); }

    // Found in the board's model and not freed by the fixture.
    sim::gpu::ci_smc* smc = nullptr;
    uint32_t saved_timeout = 0;
    const firmware_blob* saved_smc_fw = nullptr;
};

// The SRAM is not refilled between cases, so each works on its own addresses. The two that share
// the last words depend on their order: the refused copy at SRAM_END - 4 expects the fill there,
// which the accepted one at SRAM_END - 8 then overwrites.
TEST_F(CiSmc, CopiesStayInsideTheLimitAndMergeTheirTail)
{
    const uint8_t src[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    struct copy_case {
        const char* what;
        uint32_t start, count, limit;
        int result;
        // The model cuts a read off at the end of SRAM, so the case at SRAM_END - 4 expects 4
        // bytes and the one near 4 GiB expects none.
        std::vector<uint8_t> after;   // SRAM from `start`, 8 bytes
    };
    const std::vector<uint8_t> untouched(8, FILL);
    // In the first case the tail 0x55, 0x66 lands at 0x104 and 0x105, and the merge keeps the fill
    // at 0x106 and 0x107. For the split case, 6 bytes from 0x700 end at 0x706 and pass the overall
    // check, but the tail's word reaches to 0x707 and fails. In the last case 0xFFFFFFFC + 8 wraps
    // to 4 in 32 bits, which a plain sum would accept.
    const copy_case cases[] = {
        {"6 bytes: a word, then a tail in the next word's high half", 0x100, 6, SRAM_END, 0,
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, FILL, FILL}},
        {"a 1-byte tail alone", 0x200, 1, SRAM_END, 0, {0x11, FILL, FILL, FILL, FILL, FILL, FILL, FILL}},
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
        EXPECT_EQ(ci_copy_bytes_to_smc(rdev, c.start, src, c.count, c.limit), c.result) << c.what;
        // Compared after refusals too, because a result of -22 alone does not say whether words
        // were written before the failure.
        EXPECT_EQ(smc->sram(c.start, 8), c.after) << c.what;
    }

    // The jump word: 4 bytes at 0 under the limit 5, the word after it kept.
    EXPECT_EQ(ci_program_jump_on_start(rdev), 0);
    EXPECT_EQ(smc->sram_dword(0), 0xE0008040u);
    EXPECT_EQ(smc->sram_dword(4), FILL_WORD);
    // Asked once after all the cases: a refused address must not have been tried on the model
    // either.
    EXPECT_TRUE(smc->faults().empty());
}

TEST_F(CiSmc, WordAccessesStayInsideTheLimit)
{
    struct word_case {
        uint32_t address, limit;
        int result;
    };
    // For single words the limit is the last byte the word may cover: the word at 0x1000 ends at
    // 0x1003, so limit 0x1003 passes and 0x1002 does not. The byte copy instead compares one past
    // the end, where 8 bytes at 0x600 need the limit 0x608.
    const word_case cases[] = {
        {0x3FFFC, SRAM_END, 0}, {0x3FFFE, SRAM_END, -22}, {SRAM_END, SRAM_END, -22}, {0x1000, 0x1003, 0},
        {0x1000, 0x1002, -22},  {0xFFFFFFFC, SRAM_END, -22},
    };
    for (const word_case& c : cases) {
        // Rounded down to the word that an unaligned address falls in. A snapshot is needed rather
        // than FILL_WORD, since earlier cases have already written some of these words: 0x3FFFE
        // falls in the word at 0x3FFFC that the first case changed.
        const uint32_t before = smc->sram_dword(c.address & ~3u);
        EXPECT_EQ(ci_write_smc_sram_dword(rdev, c.address, 0x12345678, c.limit), c.result) << std::hex << c.address;
        uint32_t v = 0;
        // The read gets the same address and limit as the write, so one expected result covers
        // both directions.
        EXPECT_EQ(ci_read_smc_sram_dword(rdev, c.address, &v, c.limit), c.result) << std::hex << c.address;
        if (c.result == 0) {
            EXPECT_EQ(smc->sram_dword(c.address), 0x12345678u);
            EXPECT_EQ(v, 0x12345678u);
        } else if (c.address < SRAM_END) {
            // Addresses beyond the SRAM have no word to compare, so for them only the result codes
            // count.
            EXPECT_EQ(smc->sram_dword(c.address & ~3u), before) << std::hex << c.address;
        }
    }
    EXPECT_TRUE(smc->faults().empty());
}

// Running means the clock runs and the program counter has left the boot
// code: a firmware stalled at 0x200FF is not running, one at 0x20100 is.
TEST_F(CiSmc, RunningNeedsTheClockAndTheProgramCounterPastTheBootCode)
{
    EXPECT_FALSE(ci_is_smc_running(rdev)) << "held in reset at power-on";
    struct pc_case {
        uint32_t stall;
        bool running;
    };
    // A stall of 0 means no stall, and the counter then reaches RUNNING_PC. That case comes last
    // because the checks after the loop need a freely running SMC.
    for (const pc_case c : {pc_case{0x200FF, false}, pc_case{0x20100, true}, pc_case{0, true}}) {
        // Set before start(), so that the firmware about to run stops at this address.
        smc->stall_at(c.stall);
        start();
        EXPECT_EQ(smc->program_counter(), c.stall ? c.stall : sim::gpu::ci_smc::RUNNING_PC);
        EXPECT_EQ(ci_is_smc_running(rdev), c.running) << std::hex << c.stall;
    }
    EXPECT_TRUE(smc->executing());
    EXPECT_EQ(smc->sram_dword(ci_smc::FIRMWARE_FLAGS) & 1, 1u) << "the firmware raised its flag";

    // A stopped clock holds the counter past the boot code: not running.
    ci_stop_smc_clock(rdev);
    EXPECT_EQ(smc->program_counter(), sim::gpu::ci_smc::RUNNING_PC);
    EXPECT_FALSE(ci_is_smc_running(rdev));
    // No reload or reset is needed: the counter was only held, so giving the clock back is enough
    // to count as running again.
    ci_start_smc_clock(rdev);
    EXPECT_TRUE(ci_is_smc_running(rdev));
    ci_reset_smc(rdev);
    ci_stop_smc_clock(rdev);
    EXPECT_FALSE(ci_is_smc_running(rdev));
    EXPECT_FALSE(smc->executing());
}

// The steps build on each other: the argument register, the message log and the stall address
// carry over from one to the next.
TEST_F(CiSmc, MessagesToAStoppedStalledRefusingOrSilentSmc)
{
    sim::gpu::device& gpu = b.gpu();
    EXPECT_EQ(ci_send_msg_to_smc_with_parameter(rdev, CI_SMC_MSG_SCLK_DPM_SET_ENABLED_MASK, 3),
              CI_SMC_RESULT_NOT_RUNNING);
    EXPECT_EQ(gpu.get(ci_smc::MESSAGE_ARG), 3u) << "the argument is written all the same";
    smc->stall_at(0x200FF);
    start();
    EXPECT_EQ(ci_send_msg_to_smc(rdev, CI_SMC_MSG_ENABLE_CAC), CI_SMC_RESULT_NOT_RUNNING);
    // Covers both sends so far, the one to the SMC in reset and the one to the SMC stalled at
    // 0x200FF.
    EXPECT_TRUE(smc->messages().empty()) << "a stopped SMC's message register is left alone";

    smc->stall_at(0);
    start();
    EXPECT_EQ(ci_send_msg_to_smc_with_parameter(rdev, CI_SMC_MSG_SCLK_DPM_SET_ENABLED_MASK, 2), CI_SMC_RESULT_OK);
    EXPECT_EQ(ci_send_msg_to_smc(rdev, CI_SMC_MSG_ENABLE_CAC), CI_SMC_RESULT_OK);
    // ENABLE_CAC was sent without a parameter but is logged with 2: that send leaves the argument
    // register alone, so it still holds the value from the message before.
    EXPECT_EQ(smc->messages(), (std::vector<ci_smc_message>{{CI_SMC_MSG_SCLK_DPM_SET_ENABLED_MASK, 2},
                                                           {CI_SMC_MSG_ENABLE_CAC, 2}}));
    EXPECT_TRUE(smc->feature(sim::gpu::ci_smc_feature::cac));

    // A query's value is read only after the SMC answered 1.
    gpu.set(ci_smc::MESSAGE_ARG, 0x1234);
    // The argument register holds 0x1234 at this point, so `sclk` staying 0xDEAD proves that a
    // refused query does not copy the register out. The refusal itself comes back to the caller as
    // 0xFF.
    smc->refuse(CI_SMC_MSG_API_GET_SCLK_FREQUENCY);
    uint32_t sclk = 0xDEAD;
    EXPECT_EQ(ci_send_msg_to_smc_return_parameter(rdev, CI_SMC_MSG_API_GET_SCLK_FREQUENCY, &sclk), 0xFF);
    EXPECT_EQ(sclk, 0xDEADu);
    uint32_t mclk = 0xDEAD;
    EXPECT_EQ(ci_send_msg_to_smc_return_parameter(rdev, CI_SMC_MSG_API_GET_MCLK_FREQUENCY, &mclk), CI_SMC_RESULT_OK);
    EXPECT_EQ(mclk, gpu.get(ci_smc::MESSAGE_ARG)) << "the SMC's reply";

    smc->set_silent(true);
    const uint64_t before = gpu.now();
    EXPECT_EQ(ci_send_msg_to_smc(rdev, CI_SMC_MSG_HAS_DISPLAY), CI_SMC_RESULT_NONE);
    // The model's time is in nanoseconds: the fixture's 2000 microseconds become 2,000,000.
    EXPECT_GE(gpu.now() - before, uint64_t(rdev->usec_timeout) * 1000) << "polled for the whole time-out";
    // The message did arrive, so CI_SMC_RESULT_NONE here means that no answer came, unlike
    // NOT_RUNNING, where nothing is posted.
    EXPECT_EQ(smc->messages().back().id, CI_SMC_MSG_HAS_DISPLAY);
    smc->set_silent(false);

    // Stalled past the boot code: the driver posts, nobody answers.
    smc->stall_at(0x20100);
    start();
    // Counted after start(), so the difference measures this one send. At 0x20100 the SMC passes
    // for running, which is why the message is posted at all.
    const size_t posted = smc->messages().size();
    EXPECT_EQ(ci_send_msg_to_smc(rdev, CI_SMC_MSG_ENABLE_ULV), CI_SMC_RESULT_NONE);
    EXPECT_EQ(smc->messages().size(), posted + 1);
}

TEST_F(CiSmc, LegacyImagesLoadTheirMicrocodeAtTheHeader)
{
    // BONAIRE comes last, so that the rest of the test goes on with the fixture's usual chip and
    // image. Both images have the same length and load address.
    for (const char* image : {"vazodu/HAWAII_smc.bin", "vazodu/BONAIRE_smc.bin"}) {
        rdev->family = std::string(image).find("HAWAII") != std::string::npos ? CHIP_HAWAII : CHIP_BONAIRE;
        // The old image goes before the load overwrites the only pointer to it.
        free_firmware(rdev->smc_fw);
        ASSERT_EQ(load_firmware(&rdev->smc_fw, image, nullptr), 0);
        EXPECT_EQ(ci_load_smc_ucode(rdev), 0) << image;
        EXPECT_EQ(smc->sram(UCODE_START, UCODE_BYTES), bytes_of(rdev->smc_fw)) << image;
        // The first word past the microcode, at 0x3FDEC.
        EXPECT_EQ(smc->sram_dword(UCODE_START + UCODE_BYTES), FILL_WORD) << image;
        EXPECT_EQ(b.gpu().get(ci_smc::ACCESS_CNTL), 0u) << "auto-increment off again";
    }
    rdev->family = CHIP_BONAIRE;

    const std::vector<uint8_t> before = all_sram();
    rdev->family = CHIP_KAVERI;
    EXPECT_EQ(ci_load_smc_ucode(rdev), -22);
    EXPECT_NE(log().find("DRM Error unknown asic in smc ucode loader"), std::string::npos);
    rdev->family = CHIP_BONAIRE;

    // An image shorter than the chip's microcode is not read past its end.
    const std::vector<uint8_t> cut(rdev->smc_fw->data, rdev->smc_fw->data + UCODE_BYTES - 4);
    // Keeps the only pointer to the loaded image while the field holds a stack blob and then null.
    // The cut image is one word short, 130536 bytes.
    const firmware_blob* full = rdev->smc_fw;
    const firmware_blob short_blob{uint32_t(cut.size()), cut.data()};
    rdev->smc_fw = &short_blob;
    EXPECT_EQ(ci_load_smc_ucode(rdev), -22);
    rdev->smc_fw = nullptr;
    EXPECT_EQ(ci_load_smc_ucode(rdev), -22) << "no image";
    rdev->smc_fw = full;
    EXPECT_EQ(all_sram(), before) << "nothing written";
}

// The header's size, offset and load address are checked against the image
// and the SRAM end before a word is written.
TEST_F(CiSmc, NewFormatHeaderPlacesTheMicrocodeInsideImageAndSram)
{
    std::ifstream file(VELMOR_BINARY_DIR "/generated/firmware/new/vazodu/bonaire_smc.bin", std::ios::binary);
    const std::vector<uint8_t> generated{std::istreambuf_iterator<char>(file), {}};
    // Also catches a file that could not be opened, which gives an empty vector. A good one has 36
    // header bytes and the microcode, 130576 in all.
    ASSERT_EQ(generated.size(), 36u + UCODE_BYTES);
    rdev->new_fw = true;

    struct header_case {
        const char* what;
        // Words 5, 6 and 8 are the bytes at 20, 24 and 32 that the loop overwrites.
        uint32_t size, offset, start;   // header words 5, 6 and 8
        bool loads;
    };
    constexpr uint32_t OK_SIZE = UCODE_BYTES, OK_OFFSET = 36;
    // Moving the offset to 44 makes the microcode end at 130584, past the image's 130576. The
    // wrapping pair sums to 0x10 in 32 bits, and the load near 4 GiB would end at 0x1EDEC, so both
    // need checks that survive overflow. The generated header stays last because the checks after
    // the loop use what it loaded.
    const header_case cases[] = {
        {"offset past the image", OK_SIZE, OK_OFFSET + 8, UCODE_START, false},
        {"size past the image", OK_SIZE + 4, OK_OFFSET, UCODE_START, false},
        {"offset and size wrapping around", 0x20, 0xFFFFFFF0, UCODE_START, false},
        {"load address and size past the SRAM end", OK_SIZE, OK_OFFSET, SRAM_END - OK_SIZE + 4, false},
        {"load address near 4 GiB", OK_SIZE, OK_OFFSET, 0xFFFFF000, false},
        {"load address not a multiple of 4", OK_SIZE, OK_OFFSET, UCODE_START + 2, false},
        {"size not a multiple of 4", OK_SIZE - 2, OK_OFFSET, UCODE_START, false},
        {"ending exactly at the SRAM end", 0x100, OK_OFFSET, SRAM_END - 0x100, true},
        {"the generated header", OK_SIZE, OK_OFFSET, UCODE_START, true},
    };
    const firmware_blob* legacy = rdev->smc_fw;
    for (const header_case& c : cases) {
        const std::vector<uint8_t> before = all_sram();
        // A fresh copy for each case, so that one case's header values do not leak into the next.
        std::vector<uint8_t> image = generated;
        store_le32(image.data() + 20, c.size);
        store_le32(image.data() + 24, c.offset);
        store_le32(image.data() + 32, c.start);
        const firmware_blob blob{uint32_t(image.size()), image.data()};
        // The blob and its image live for one pass only, so the field must be set again before
        // anything else loads.
        rdev->smc_fw = &blob;
        EXPECT_EQ(ci_load_smc_ucode(rdev), c.loads ? 0 : -22) << c.what;
        if (c.loads) {
            const std::vector<uint8_t> expected(image.begin() + OK_OFFSET, image.begin() + OK_OFFSET + c.size);
            EXPECT_EQ(smc->sram(c.start, c.size), expected) << c.what;
        } else {
            EXPECT_EQ(all_sram(), before) << c.what << ": nothing written";
        }
    }
    EXPECT_EQ(smc->sram(UCODE_START, UCODE_BYTES), bytes_of(legacy)) << "the same bytes as the legacy image";
    // No reset is needed before starting: this test has not started the SMC, which is still held
    // as at power-on.
    ASSERT_EQ(ci_program_jump_on_start(rdev), 0);
    ci_start_smc_clock(rdev);
    ci_start_smc(rdev);
    EXPECT_TRUE(ci_is_smc_running(rdev)) << "the firmware starts over the new-format image";

    // 30 bytes end before header word 8, the load address at bytes 32 to 35.
    const uint8_t tiny[30] = {30};
    const firmware_blob tiny_blob{sizeof tiny, tiny};
    rdev->smc_fw = &tiny_blob;
    EXPECT_EQ(ci_load_smc_ucode(rdev), -22) << "an image too short for its header";
    rdev->smc_fw = legacy;
}

TEST_F(CiSmc, FirmwareHeaderIsReadInOrderUntilAReadFails)
{
    ASSERT_EQ(ci_load_smc_ucode(rdev), 0);
    // Each SRAM read first writes its address to the window's index register, so tracing that
    // register gives the order of the reads. The header is part of the microcode, so it must be
    // loaded, though the SMC need not run.
    si_test::write_trace index(b.gpu(), {ci_smc::WINDOW.index.offset});
    ci_smc_table_locations at{};
    ASSERT_EQ(ci_read_smc_table_locations(rdev, &at, SRAM_END), 0);
    EXPECT_EQ(index.to(ci_smc::WINDOW.index.offset),
              (std::vector<uint32_t>{0x20034, 0x20030, 0x20044, 0x20038, 0x20048}));
    const struct {
        uint32_t header;
        uint32_t ci_smc_table_locations::*field;
    } fields[] = {
        {0x20034, &ci_smc_table_locations::dpm_table},    {0x20030, &ci_smc_table_locations::soft_regs},
        {0x20044, &ci_smc_table_locations::mc_reg_table}, {0x20038, &ci_smc_table_locations::fan_table},
        {0x20048, &ci_smc_table_locations::arb_table},
    };
    for (const auto& f : fields) {
        EXPECT_EQ(at.*f.field, smc->sram_dword(f.header)) << std::hex << f.header;
        // The structure started out zeroed, so a value other than zero shows that the field was
        // really filled.
        EXPECT_NE(at.*f.field, 0u) << std::hex << f.header;
    }

    // A limit that cuts the MC register table's word: the fields from it on
    // keep what they held.
    for (const auto& f : fields)
        at.*f.field = 0xDEAD;
    // The limit is 0x20046, while the word at 0x20044 reaches 0x20047. The two fields before it
    // are read. The fan table's word at 0x20038 would fit, but it comes later in the order and is
    // never reached.
    EXPECT_EQ(ci_read_smc_table_locations(rdev, &at, 0x20044 + 2), -22);
    for (size_t i = 0; i < std::size(fields); ++i) {
        const auto& f = fields[i];
        EXPECT_EQ(at.*f.field, i < 2 ? smc->sram_dword(f.header) : 0xDEADu) << std::hex << f.header;
    }
}

}  // namespace
