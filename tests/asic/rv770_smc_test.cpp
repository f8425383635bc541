// The RV7xx SMC from the host on a family-35 chip: the SRAM window's limits
// and partial-dword merge, the loader's result in SMC memory, and the
// mailbox with a stopped, a refusing and a never-inactive SMC.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asic/rv770/dpm.h"
#include "asic/rv770/smc.h"
#include "device/vazodu.h"
#include "host/firmware.h"
#include "platform/cpu.h"
#include "sim/gpu/rv770/smc.h"
#include "tests/device/test_family.h"

namespace {

using namespace rv770_smc;

// Exercises the host's access to the SMC in layers: byte and dword copies into SRAM, the microcode
// upload, and the messages that halt and resume a running SMC. The fixture fills in a small power
// info record by hand instead of running the DPM init, so these calls are tested without a power
// table. Results are checked in the simulated SMC's memory and message log as well as through the
// driver's return codes. Messages get an answer only after the upload and then the start, which
// start() does in that order.
constexpr uint32_t REFERENCE_CLOCK = 2700;
// Not a multiple of four: 4163 whole dwords and one byte, so the upload also has to handle a
// partial last dword.
constexpr uint32_t RV770_UCODE_BYTES = 16653;
// Nonzero on purpose, so memory that was never written can be told from memory the loader cleared.
constexpr uint8_t POWER_ON_FILL = 0xA5;

uint32_t test_ref_clock(vazodu_device*) { return REFERENCE_CLOCK; }

class Rv770Smc : public ::testing::Test {
protected:
    void SetUp() override
    {
        board_ = *sim::boards::find_board("r600");
        board_.family = CHIP_RV770;
        board_.device_id = 0x9440;
        b = std::make_unique<test_family::board>(board_);
        rdev = b->load();
        ASSERT_NE(rdev, nullptr);
        ASSERT_EQ(load_firmware(&rdev->smc_fw, "vazodu/RV770_smc.bin", nullptr), 0);
        pi_ = std::make_unique<rv7xx_power_info>();
        // These three addresses are all the tests set in the record; everything else stays at its
        // initial value.
        pi_->sram_end = SRAM_END;
        pi_->soft_regs_start = SOFT_REGS_START;
        pi_->state_table_start = STATE_TABLE_START;
        rdev->pm.dpm.priv = pi_.get();
        smc = b->gpu().find_part<sim::gpu::rv770_smc>();
        ASSERT_NE(smc, nullptr);
    }
    void TearDown() override
    {
        if (!rdev)
            return;
        // The record belongs to pi_, which is destroyed before the board because it is declared
        // after it. The device must not keep the pointer.
        rdev->pm.dpm.priv = nullptr;
        free_firmware(rdev->smc_fw);
        rdev->smc_fw = nullptr;
    }
    std::vector<uint8_t> sram(uint32_t at, uint32_t n) const { return smc->sram(at, n); }
    // Loaded and started, as the DPM enable leaves it.
    void start()
    {
        ASSERT_EQ(rv770_upload_firmware(rdev), 0);
        rv770_start_smc_and_clock(rdev);
        ASSERT_TRUE(smc->executing());
    }

    sim::boards::board board_;
    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    std::unique_ptr<rv7xx_power_info> pi_;
    sim::gpu::rv770_smc* smc = nullptr;
};

TEST_F(Rv770Smc, CopiesAreCheckedBeforeAnythingIsWritten)
{
    const uint8_t bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    struct copy_case {
        const char* what;
        uint16_t start, count, limit;
        int result;
        std::vector<uint8_t> after;   // SRAM from `start`, count rounded up to a dword
    };
    // A copy may end exactly at the limit (0xBFFC + 4) but not beyond it: 0xBFF8 + 12 is refused
    // whole, although its first eight bytes would fit. That row must stay before "last dword",
    // which writes to 0xBFFC and would spoil its check for untouched bytes.
    const copy_case cases[] = {
        {"6 bytes merge two into the next dword", 0xB000, 6, SRAM_END, 0,
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, POWER_ON_FILL, POWER_ON_FILL}},
        {"nothing", 0xB010, 0, SRAM_END, 0, {POWER_ON_FILL, POWER_ON_FILL, POWER_ON_FILL, POWER_ON_FILL}},
        {"misaligned start", 0xB022, 4, SRAM_END, -22, {POWER_ON_FILL, POWER_ON_FILL, POWER_ON_FILL, POWER_ON_FILL}},
        {"past the limit", 0xBFF8, 12, SRAM_END, -22, std::vector<uint8_t>(12, POWER_ON_FILL)},
        {"last dword", 0xBFFC, 4, SRAM_END, 0, {0x11, 0x22, 0x33, 0x44}},
        {"three bytes at the limit", 0xB100, 3, 0xB103, 0, {0x11, 0x22, 0x33, POWER_ON_FILL}},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rv770_copy_bytes_to_smc(rdev, c.start, bytes, c.count, c.limit), c.result);
        EXPECT_EQ(sram(c.start, uint32_t(c.after.size())), c.after);
    }
}

TEST_F(Rv770Smc, DwordAccessStaysBelowTheLimit)
{
    uint32_t v = 0;
    EXPECT_EQ(rv770_write_smc_sram_dword(rdev, 0xBFFC, 0x01020304, SRAM_END), 0);
    EXPECT_EQ(rv770_read_smc_sram_dword(rdev, 0xBFFC, &v, SRAM_END), 0);
    EXPECT_EQ(v, 0x01020304u);
    // The bytes are compared as well because a read back through the driver would hide a swapped
    // byte order: the highest byte belongs at the lowest address.
    EXPECT_EQ(sram(0xBFFC, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(rv770_write_smc_sram_dword(rdev, 0xC000, 0x05060708, SRAM_END), -22);
    EXPECT_EQ(rv770_read_smc_sram_dword(rdev, 0xC000, &v, SRAM_END), -22);
    EXPECT_EQ(rv770_write_smc_sram_dword(rdev, 0xB001, 0, SRAM_END), -22);
    // Reads the model directly, past the limit the driver enforces, to show that the refused write
    // changed nothing.
    EXPECT_EQ(sram(0xC000, 4), std::vector<uint8_t>(4, POWER_ON_FILL));
}

TEST_F(Rv770Smc, UploadLeavesTheMicrocodeInClearedMemory)
{
    ASSERT_EQ(rv770_upload_firmware(rdev), 0);
    EXPECT_FALSE(rv770_is_smc_running(rdev));
    // The upload leaves the SMC in reset with its clock off; starting it is a separate step, done
    // at the end of this test.
    EXPECT_EQ(b->gpu().read(SMC_IO) & (SMC_RST_N.mask() | SMC_CLK_EN.mask()), 0u);
    const std::vector<uint8_t> memory = sram(0, SRAM_END);
    const std::vector<uint8_t> image(rdev->smc_fw->data, rdev->smc_fw->data + RV770_UCODE_BYTES);
    EXPECT_EQ(std::vector<uint8_t>(memory.begin() + UCODE_START, memory.begin() + UCODE_START + RV770_UCODE_BYTES),
              image);
    size_t nonzero_outside = 0;
    // Everything in SRAM outside the microcode must be zero, including the three bytes that pad
    // its last dword. The check after it shows that the clearing stops at SRAM_END.
    for (size_t i = 0; i < memory.size(); ++i)
        if (memory[i] && (i < UCODE_START || i >= UCODE_START + RV770_UCODE_BYTES))
            ++nonzero_outside;
    EXPECT_EQ(nonzero_outside, 0u);
    EXPECT_EQ(sram(SRAM_END, 4), std::vector<uint8_t>(4, POWER_ON_FILL));
    EXPECT_EQ(b->gpu().read(SMC_ISR[0]), 0x08100810u);
    EXPECT_EQ(b->gpu().read(SMC_ISR[9]), 0x03510351u);
    rv770_start_smc_and_clock(rdev);
    EXPECT_TRUE(smc->executing());
}

TEST_F(Rv770Smc, LoaderRefusesWhatItCannotLoad)
{
    const firmware_blob* image = rdev->smc_fw;
    rdev->smc_fw = nullptr;
    EXPECT_EQ(rv770_upload_firmware(rdev), -22);
    // An image shorter than the family's microcode is never read past its end.
    firmware_blob short_image{RV770_UCODE_BYTES - 1, image->data};
    // The data is complete and only the stated size is one byte short, so the refusal has to come
    // from the size check.
    rdev->smc_fw = &short_image;
    EXPECT_EQ(rv770_upload_firmware(rdev), -22);
    // The real image goes back first, so that the family is the only thing wrong in the next call.
    // TearDown also releases whatever this pointer holds, which must not be the local short_image.
    rdev->smc_fw = image;
    rdev->family = CHIP_PALM;
    EXPECT_EQ(rv770_upload_firmware(rdev), -22);
    rdev->family = CHIP_RV770;
    EXPECT_NE(b->log().find("unknown asic in smc ucode loader"), std::string::npos);
}

TEST_F(Rv770Smc, MessagesToAStoppedSmcLeaveTheMailboxAlone)
{
    ASSERT_EQ(rv770_upload_firmware(rdev), 0);
    // Taken after the upload, so the comparison covers only the two sends to the SMC that was
    // never started.
    const uint32_t mailbox = b->gpu().read(SMC_MSG);
    EXPECT_EQ(rv770_send_msg_to_smc(rdev, SMC_MSG_HALT), SMC_RESULT_FAILED);
    EXPECT_EQ(rv770_halt_smc(rdev), -22);
    EXPECT_EQ(b->gpu().read(SMC_MSG), mailbox);
    EXPECT_TRUE(smc->messages().empty());
}

TEST_F(Rv770Smc, AnSmcOverForeignMicrocodeAnswersNothing)
{
    ASSERT_EQ(rv770_upload_firmware(rdev), 0);
    // Overwrites the first four bytes of the microcode after a good upload. The SMC then counts as
    // running but never answers, which gives SMC_RESULT_NONE, not the SMC_RESULT_FAILED of a
    // stopped or refusing one.
    ASSERT_EQ(rv770_write_smc_sram_dword(rdev, UCODE_START, 0, SRAM_END), 0);
    rv770_start_smc_and_clock(rdev);
    EXPECT_TRUE(rv770_is_smc_running(rdev));
    EXPECT_EQ(rv770_send_msg_to_smc(rdev, SMC_MSG_RESUME), SMC_RESULT_NONE);
    EXPECT_EQ(rv770_resume_smc(rdev), -22);
}

TEST_F(Rv770Smc, HaltNeedsTheAcknowledgeAndTheInactiveBit)
{
    start();
    EXPECT_EQ(rv770_halt_smc(rdev), 0);
    EXPECT_TRUE(smc->halted());
    EXPECT_EQ(rv770_resume_smc(rdev), 0);
    EXPECT_FALSE(smc->halted());

    smc->set_never_inactive(true);
    EXPECT_EQ(rv770_wait_for_smc_inactive(rdev), SMC_RESULT_NONE);
    EXPECT_EQ(rv770_halt_smc(rdev), -22);
    // Resume still works after the failed halt, so the mailbox is usable again, and the refusal
    // below starts from a running SMC.
    EXPECT_EQ(rv770_resume_smc(rdev), 0);
    smc->set_never_inactive(false);

    smc->refuse(SMC_MSG_HALT);
    EXPECT_EQ(rv770_send_msg_to_smc(rdev, SMC_MSG_HALT), SMC_RESULT_FAILED);
    EXPECT_EQ(rv770_halt_smc(rdev), -22);
    EXPECT_FALSE(smc->halted());
    // Only HALT is refused; another message right after it must still get through.
    EXPECT_EQ(rv770_set_sw_state(rdev), 0);
}

TEST_F(Rv770Smc, ResponseTimesGoToTheSoftRegisters)
{
    // Must come before the response times are programmed, because the upload clears the SRAM that
    // holds the soft registers.
    start();
    vazodu_asic_ops saved = *rdev->asic;
    rdev->asic->get_ref_clock = test_ref_clock;
    rdev->pm.dpm.voltage_response_time = 0;      // stands for 1000 us
    rdev->pm.dpm.backbias_response_time = 160;
    rv770_program_response_times(rdev);
    *rdev->asic = saved;
    auto soft = [&](uint32_t offset) {
        uint32_t v = 0;
        EXPECT_EQ(rv770_read_smc_sram_dword(rdev, uint16_t(SOFT_REGS_START + offset), &v, SRAM_END), 0);
        return v;
    };
    // Integer division drops the fraction: 1000 * 2700 / 1600 is 1687, not 1687.5. The 160 us of
    // the next check give exactly 270.
    EXPECT_EQ(soft(SOFT_REG_DELAY_VREG), 1000u * REFERENCE_CLOCK / 1600);
    EXPECT_EQ(soft(SOFT_REG_DELAY_BBIAS), 160u * REFERENCE_CLOCK / 1600);
    EXPECT_EQ(soft(SOFT_REG_DELAY_ACPI), 15000u * REFERENCE_CLOCK / 1600);
    EXPECT_EQ(soft(SOFT_REG_REFRESH_PERIOD), 100000u * REFERENCE_CLOCK / 1600);
}

}  // namespace
