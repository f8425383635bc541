// The microcode of the Southern Islands chips: finding the six images in one
// format (new, with the common header, or legacy, bare big-endian words of
// fixed sizes), and loading the memory sequencer's program.
#include "asic/si/si.h"

#include <initializer_list>

#include "asic/si/regs.h"
#include "device/vazodu_ucode.h"
#include "host/firmware.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/lib/format.h"
#include "host/log.h"
#include "host/time.h"
#include "platform/cpu.h"

namespace {

constexpr uint32_t CP_BYTES = 8576;    // PFP, ME and CE alike
constexpr uint32_t RLC_BYTES = 8192;
constexpr uint32_t NAME_BYTES = 30;

// Per chip: both names, the two MC image sizes, the SMC size, and the value
// of the last I/O-debug pair.
struct si_images {
    uint32_t family;
    const char* lower;
    const char* upper;
    uint32_t mc, mc2, smc;
    uint32_t io_debug_last;
};

constexpr si_images SI_IMAGES[] = {
    {CHIP_TAHITI, "tahiti", "TAHITI", 31076, 31232, 62552, 0x00a77400},
    {CHIP_PITCAIRN, "pitcairn", "PITCAIRN", 31076, 31100, 59892, 0x00a47400},
    {CHIP_VERDE, "verde", "VERDE", 31076, 31500, 60388, 0x00a37400},
    {CHIP_OLAND, "oland", "OLAND", 31452, 31452, 59316, 0x00a17730},
    {CHIP_HAINAN, "hainan", "HAINAN", 31452, 31452, 59004, 0x00a07730},
};

const si_images* images_for(uint32_t family)
{
    for (const si_images& row : SI_IMAGES) {
        if (row.family == family)
            return &row;
    }
    return nullptr;
}

// The sequencer's I/O set-up before a legacy program; the last pair's value
// is the chip's.
using io_debug_pair = mc_io_debug_pair;

constexpr io_debug_pair MC_IO_DEBUG_COMMON[] = {
    {0x6f, 0x03044000}, {0x70, 0x0480c018}, {0x71, 0x00000040}, {0x72, 0x01000000}, {0x74, 0x000000ff},
    {0x75, 0x00143400}, {0x76, 0x08ec0800}, {0x77, 0x040000cc}, {0x79, 0x00000000}, {0x7a, 0x21000409},
    {0x7c, 0x00000000}, {0x7d, 0xe8000000}, {0x7e, 0x044408a8}, {0x7f, 0x00000003}, {0x80, 0x00000000},
    {0x81, 0x01000000}, {0x82, 0x02000000}, {0x83, 0x00000000}, {0x84, 0xe3f3e4f4}, {0x85, 0x00052024},
    {0x87, 0x00000000}, {0x88, 0x66036603}, {0x89, 0x01000000}, {0x8b, 0x1c0a0000}, {0x8c, 0xff010000},
    {0x8e, 0xffffefff}, {0x8f, 0xfff3efff}, {0x90, 0xfff3efbf}, {0x94, 0x00101101}, {0x95, 0x00000fff},
    {0x96, 0x00116fff}, {0x97, 0x60010000}, {0x98, 0x10010000}, {0x99, 0x00006000}, {0x9a, 0x00001000},
};
static_assert(sizeof MC_IO_DEBUG_COMMON / sizeof MC_IO_DEBUG_COMMON[0] == 35);
constexpr uint32_t MC_IO_DEBUG_LAST_INDEX = 0x9f;

// Offsets of the MC header's I/O-debug table beside the common header.
constexpr uint32_t MC_IO_DEBUG_SIZE_OFFSET = 32;
constexpr uint32_t MC_IO_DEBUG_ARRAY_OFFSET = 36;
constexpr uint32_t MC_HEADER_BYTES = 40;

void free_slot(const firmware_blob** slot)
{
    free_firmware(*slot);
    *slot = nullptr;
}

void release_all(vazodu_device* rdev)
{
    for (const firmware_blob** slot : {&rdev->pfp_fw, &rdev->me_fw, &rdev->ce_fw, &rdev->rlc_fw, &rdev->mc_fw,
                                       &rdev->smc_fw})
        free_slot(slot);
}

// What one image's search found.
enum class found { none, new_format, legacy };

struct loader {
    vazodu_device* rdev;
    const si_images& chip;
    int new_images = 0;           // images accepted in the new format
    char name[NAME_BYTES] = {};   // the last name tried

    int load(const firmware_blob** slot, const char* chip_name, const char* kind)
    {
        ksnprintf(name, sizeof name, "vazodu/%s_%s.bin", chip_name, kind);
        free_slot(slot);
        return load_firmware(slot, name, rdev);
    }

    // The new-format image of that kind, validated: found::new_format, or
    // none when there is no such image; -22-style codes are returned in *r.
    found try_new(const firmware_blob** slot, const char* kind, int* r)
    {
        if (load(slot, chip.lower, kind))
            return found::none;
        *r = vazodu_ucode_validate(*slot);
        if (*r) {
            print_log("<3>si_cp: validation failed for firmware \"%s\"\n", name);
            return found::new_format;
        }
        ++new_images;
        return found::new_format;
    }

    // One of PFP, ME, CE or RLC: the new form first, then the legacy one,
    // whose wrong size is fatal only where `strict`.
    int image(const firmware_blob** slot, const char* kind, uint32_t bytes, const char* engine, bool strict)
    {
        int r = 0;
        if (try_new(slot, kind, &r) == found::new_format)
            return r;
        r = load(slot, chip.upper, kind);
        if (r)
            return r;
        if ((*slot)->size != bytes) {
            print_log("<3>%s: Bogus length %u in firmware \"%s\"\n", engine, (*slot)->size, name);
            if (strict)
                return -EINVAL;
        }
        return 0;
    }

    int mc()
    {
        int r = 0;
        if (try_new(&rdev->mc_fw, "mc", &r) == found::new_format)
            return r;
        // The second program supersedes the first where a board has both.
        r = load(&rdev->mc_fw, chip.upper, "mc2");
        if (r)
            r = load(&rdev->mc_fw, chip.upper, "mc");
        if (r)
            return r;
        const uint32_t size = rdev->mc_fw->size;
        if (size != chip.mc && size != chip.mc2)
            print_log("<3>si_mc: Bogus length %u in firmware \"%s\"\n", size, name);
        return 0;
    }

    int mixing()
    {
        print_log("<3>si_fw: mixing new and old firmware!\n");
        return -EINVAL;
    }

    // The SMC image, and whether every image is of one format.
    int smc()
    {
        int r = 0;
        if (try_new(&rdev->smc_fw, "smc", &r) == found::new_format) {
            if (r)
                return r;
            if (new_images != 6)
                return mixing();
            rdev->new_fw = true;
            return 0;
        }
        if (load(&rdev->smc_fw, chip.upper, "smc")) {
            // Optional for legacy images only: the mixing test decides.
            print_log("<3>smc: error loading firmware \"%s\"\n", name);
            free_slot(&rdev->smc_fw);
        } else if (rdev->smc_fw->size != chip.smc) {
            print_log("<3>si_smc: Bogus length %u in firmware \"%s\"\n", rdev->smc_fw->size, name);
            if (new_images)
                print_log("<3>si_fw: mixing new and old firmware!\n");
            return -EINVAL;
        }
        if (new_images)
            return mixing();
        rdev->new_fw = false;
        return 0;
    }
};

void write_io_debug(vazodu_device* rdev, uint32_t index, uint32_t value)
{
    irq_guard irqs;
    wreg(rdev, si::MC_SEQ_IO_DEBUG_INDEX, index);
    wreg(rdev, si::MC_SEQ_IO_DEBUG_DATA, value);
}

bool wait_bit(vazodu_device* rdev, field bit)
{
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (bit.get(rreg(rdev, si::MC_SEQ_TRAIN_WAKEUP_CNTL)))
            return true;
        delay_us(1);
    }
    return false;
}

// The words of an MC image: where the I/O pairs and the program lie, and
// whether the program is big-endian (legacy).
struct mc_source {
    const uint8_t* pairs;   // NULL: the legacy table
    uint32_t pair_count;
    const uint8_t* words;
    uint32_t word_count;
    bool big_endian;
};

// A table of `size` bytes at `offset` lies inside the image: 64-bit sums, so
// a header cannot name a range that wraps back into it.
bool inside(const firmware_blob* fw, uint32_t offset, uint32_t size)
{
    return uint64_t(offset) + size <= fw->size;
}

int mc_source_of(const vazodu_device* rdev, mc_source* src)
{
    const firmware_blob* fw = rdev->mc_fw;
    if (!rdev->new_fw) {
        *src = {nullptr, 0, fw->data, fw->size / 4, true};
        return 0;
    }
    const byte_reader image(fw->data, fw->size);
    const uint32_t payload_size = image.le32(offsetof(common_firmware_header, ucode_size_bytes));
    const uint32_t payload_offset = image.le32(offsetof(common_firmware_header, ucode_array_offset_bytes));
    const uint32_t io_size = image.le32(MC_IO_DEBUG_SIZE_OFFSET);
    const uint32_t io_offset = image.le32(MC_IO_DEBUG_ARRAY_OFFSET);
    if (!image.ok() || fw->size < MC_HEADER_BYTES || !inside(fw, payload_offset, payload_size)
        || !inside(fw, io_offset, io_size))
        return -EINVAL;
    *src = {fw->data + io_offset, io_size / 8, fw->data + payload_offset, payload_size / 4, false};
    return 0;
}

}  // namespace

int si_init_microcode(vazodu_device* rdev)
{
    const si_images* chip = images_for(rdev->family);
    if (!chip)
        return -EINVAL;
    loader l{rdev, *chip};
    int r = l.image(&rdev->pfp_fw, "pfp", CP_BYTES, "si_cp", true);
    if (!r)
        r = l.image(&rdev->me_fw, "me", CP_BYTES, "si_cp", false);
    if (!r)
        r = l.image(&rdev->ce_fw, "ce", CP_BYTES, "si_cp", false);
    if (!r)
        r = l.image(&rdev->rlc_fw, "rlc", RLC_BYTES, "si_rlc", false);
    if (!r)
        r = l.mc();
    if (!r)
        r = l.smc();
    if (r) {
        if (r != -EINVAL)
            print_log("<3>si_cp: Failed to load firmware \"%s\"\n", l.name);
        release_all(rdev);
        print_log("DRM Error Failed to load firmware!\n");
    }
    return r;
}

int si_mc_load_microcode(vazodu_device* rdev)
{
    const si_images* chip = images_for(rdev->family);
    if (!rdev->mc_fw || !chip)
        return -EINVAL;
    const io_debug_pair last{MC_IO_DEBUG_LAST_INDEX, chip->io_debug_last};
    return si_mc_load_sequencer(rdev, {{MC_IO_DEBUG_COMMON, sizeof MC_IO_DEBUG_COMMON / sizeof MC_IO_DEBUG_COMMON[0]},
                                       {&last, 1}},
                                {});
}

int si_mc_load_sequencer(vazodu_device* rdev, std::initializer_list<mc_io_debug_list> legacy, mc_io_debug_list extra)
{
    mc_source src;
    if (!rdev->mc_fw || mc_source_of(rdev, &src))
        return -EINVAL;
    // A sequencer that already runs keeps its program.
    if (si::MC_SEQ_RUN.get(rreg(rdev, si::MC_SEQ_SUP_CNTL)))
        return 0;

    wreg(rdev, si::MC_SEQ_SUP_CNTL, si::MC_SEQ_RESET);
    wreg(rdev, si::MC_SEQ_SUP_CNTL, si::MC_SEQ_LOAD_START);
    if (src.pairs) {
        for (uint32_t i = 0; i < src.pair_count; i++)
            write_io_debug(rdev, load_le32(src.pairs + 8 * i), load_le32(src.pairs + 8 * i + 4));
    } else {
        for (const mc_io_debug_list& list : legacy)
            for (uint32_t i = 0; i < list.count; i++)
                write_io_debug(rdev, list.pairs[i].index, list.pairs[i].value);
    }
    for (uint32_t i = 0; i < extra.count; i++)
        write_io_debug(rdev, extra.pairs[i].index, extra.pairs[i].value);
    for (uint32_t i = 0; i < src.word_count; i++) {
        const uint8_t* w = src.words + 4 * i;
        wreg(rdev, si::MC_SEQ_SUP_PGM, src.big_endian ? load_be32(w) : load_le32(w));
    }
    wreg(rdev, si::MC_SEQ_SUP_CNTL, si::MC_SEQ_RESET);
    wreg(rdev, si::MC_SEQ_SUP_CNTL, si::MC_SEQ_LOAD_DONE);
    wreg(rdev, si::MC_SEQ_SUP_CNTL, si::MC_SEQ_RUN_BIT);

    // Memory the program never trained is not usable: the caller must not
    // start the engines on it. The sequencer is stopped again, so that a
    // later load (the start-up's after the power-management set-up's) tries
    // once more rather than taking the untrained program for a running one.
    if (wait_bit(rdev, si::MC_SEQ_TRAIN_DONE_D0) && wait_bit(rdev, si::MC_SEQ_TRAIN_DONE_D1))
        return 0;
    wreg(rdev, si::MC_SEQ_SUP_CNTL, si::MC_SEQ_RESET);
    return -ETIMEDOUT;
}
