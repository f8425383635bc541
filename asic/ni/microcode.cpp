// The microcode of the chips from BARTS on (BARTS, TURKS, CAICOS, CAYMAN
// and the integrated ARUBA): the one loader of their CP, RLC, memory
// controller and SMC images, and the memory sequencer's program load.
#include "asic/evergreen/evergreen.h"

#include "asic/evergreen/regs.h"
#include "asic/r600/r600.h"
#include "host/firmware.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"
#include "platform/cpu.h"

using namespace evergreen;

namespace {

// Image sizes in bytes; 0 where the chip has no such image.
struct ni_images {
    uint32_t family;
    const char* chip;
    const char* rlc;   // the RLC image's chip name
    uint32_t pfp, me, rlc_bytes, mc, smc;
};

constexpr ni_images NI_IMAGES[] = {
    {CHIP_BARTS, "BARTS", "BTC", 4480, 5504, 3072, 24096, 24840},
    {CHIP_TURKS, "TURKS", "BTC", 4480, 5504, 3072, 24096, 24668},
    {CHIP_CAICOS, "CAICOS", "BTC", 4480, 5504, 3072, 24096, 24512},
    {CHIP_CAYMAN, "CAYMAN", "CAYMAN", 8704, 8704, 4096, 24148, 31212},
    {CHIP_ARUBA, "ARUBA", "ARUBA", 8704, 8704, 6144, 0, 0},
};

const ni_images* images_for(uint32_t family)
{
    for (const ni_images& row : NI_IMAGES) {
        if (row.family == family)
            return &row;
    }
    return nullptr;
}

// The sequencer's I/O set-up written through the debug pair before its
// program; the chips differ only in the last pair's value.
struct io_debug_pair {
    uint32_t index, value;
};

constexpr io_debug_pair MC_IO_DEBUG_COMMON[] = {
    {0x77, 0xff010100}, {0x78, 0x00000000}, {0x79, 0x00001434}, {0x7a, 0xcc08ec08}, {0x7b, 0x00040000},
    {0x7c, 0x000080c0}, {0x7d, 0x09000000}, {0x7e, 0x00210404}, {0x81, 0x08a8e800}, {0x82, 0x00030444},
    {0x83, 0x00000000}, {0x85, 0x00000001}, {0x86, 0x00000002}, {0x87, 0x48490000}, {0x88, 0x20244647},
    {0x89, 0x00000005}, {0x8b, 0x66030000}, {0x8c, 0x00006603}, {0x8d, 0x00000100}, {0x8f, 0x00001c0a},
    {0x90, 0xff000001}, {0x94, 0x00101101}, {0x95, 0x00000fff}, {0x96, 0x00116fff}, {0x97, 0x60010000},
    {0x98, 0x10010000}, {0x99, 0x00006000}, {0x9a, 0x00001000},
};
static_assert(sizeof MC_IO_DEBUG_COMMON / sizeof MC_IO_DEBUG_COMMON[0] == 28);
constexpr uint32_t MC_IO_DEBUG_LAST_INDEX = 0x9f;

struct mc_program {
    uint32_t family;
    uint32_t io_debug_last;
    uint32_t words;
};

constexpr mc_program MC_PROGRAMS[] = {
    {CHIP_BARTS, 0x00946a00, 6024},
    {CHIP_TURKS, 0x00936a00, 6024},
    {CHIP_CAICOS, 0x00916a00, 6024},
    {CHIP_CAYMAN, 0x00976b00, 6037},
};
// Any other chip that reaches the load takes CAICOS's set-up.
constexpr const mc_program& MC_PROGRAM_DEFAULT = MC_PROGRAMS[2];

const mc_program& mc_program_for(uint32_t family)
{
    for (const mc_program& p : MC_PROGRAMS) {
        if (p.family == family)
            return p;
    }
    return MC_PROGRAM_DEFAULT;
}

void write_io_debug(vazodu_device* rdev, uint32_t index, uint32_t value)
{
    irq_guard irqs;
    wreg(rdev, MC_SEQ_IO_DEBUG_INDEX, index);
    wreg(rdev, MC_SEQ_IO_DEBUG_DATA, value);
}

bool wait_trained(vazodu_device* rdev)
{
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (rreg(rdev, MC_SEQ_TRAIN_WAKEUP_CNTL) & MC_SEQ_TRAINED.mask())
            return true;
        delay_us(1);
    }
    return false;
}

}  // namespace

int ni_init_microcode(vazodu_device* rdev)
{
    const ni_images* row = images_for(rdev->family);
    if (!row)
        return -EINVAL;
    constexpr const char* LOADER = "ni_cp";
    int r = r600_load_microcode_image(rdev, &rdev->pfp_fw, row->chip, "pfp", row->pfp, "ni_cp", LOADER);
    if (!r)
        r = r600_load_microcode_image(rdev, &rdev->me_fw, row->chip, "me", row->me, "ni_cp", LOADER);
    if (!r)
        r = r600_load_microcode_image(rdev, &rdev->rlc_fw, row->rlc, "rlc", row->rlc_bytes, "ni_rlc", LOADER);
    if (!r && !vazodu_is_igp(rdev))
        r = r600_load_microcode_image(rdev, &rdev->mc_fw, row->chip, "mc", row->mc, "ni_mc", LOADER);
    if (!r && row->smc)
        r = r600_load_smc_image(rdev, row->chip, row->smc);
    // A refused SMC image goes with the others: nothing would release it
    // after a failed load.
    if (r)
        r600_free_microcode(rdev);
    return r;
}

int ni_startup_mc_microcode(vazodu_device* rdev, int (*load)(vazodu_device* rdev))
{
    // With dynamic power management its set-up loads the program instead.
    if (rdev->dpm_enabled)
        return 0;
    const int r = load(rdev);
    if (r)
        print_log("DRM Error Failed to load MC firmware!\n");
    return r;
}

int ni_mc_load_microcode(vazodu_device* rdev)
{
    if (!rdev->mc_fw)
        return -EINVAL;
    const mc_program& program = mc_program_for(rdev->family);
    if (rdev->mc_fw->size / 4 < program.words)
        return -EINVAL;

    // Only a GDDR5 board's sequencer takes a program, and one that already
    // runs keeps its own.
    const uint32_t memory = MC_SEQ_MEMORY_TYPE.get(rreg(rdev, MC_SEQ_MISC0));
    const bool running = MC_SEQ_RUN.get(rreg(rdev, MC_SEQ_SUP_CNTL));
    if (memory != MC_SEQ_MEMORY_GDDR5 || running)
        return 0;

    wreg(rdev, MC_SEQ_SUP_CNTL, MC_SEQ_RESET);
    wreg(rdev, MC_SEQ_SUP_CNTL, MC_SEQ_LOAD_START);
    for (const io_debug_pair& p : MC_IO_DEBUG_COMMON)
        write_io_debug(rdev, p.index, p.value);
    write_io_debug(rdev, MC_IO_DEBUG_LAST_INDEX, program.io_debug_last);
    for (uint32_t i = 0; i < program.words; i++)
        wreg(rdev, MC_SEQ_SUP_PGM, load_be32(rdev->mc_fw->data + 4 * i));
    wreg(rdev, MC_SEQ_SUP_CNTL, MC_SEQ_RESET);
    wreg(rdev, MC_SEQ_SUP_CNTL, MC_SEQ_LOAD_DONE);
    wreg(rdev, MC_SEQ_SUP_CNTL, MC_SEQ_RUN.mask());

    // Memory the program never trained is not usable: the caller must not
    // start the engines on it. The sequencer is stopped again, so that a
    // later load (the start-up's after the power-management set-up's) tries
    // once more rather than taking the untrained program for a running one.
    if (wait_trained(rdev))
        return 0;
    wreg(rdev, MC_SEQ_SUP_CNTL, MC_SEQ_RESET);
    return -ETIMEDOUT;
}
