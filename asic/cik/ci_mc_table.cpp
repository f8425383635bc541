// The CI MC register table. The builder, the value selection and the
// address packing are the Evergreen-to-SI ones (asic/evergreen/mc_reg_table);
// what is CI's own is the HAWAII fix, the image of six value sets, one per
// memory level, and where the record keeps it.
#include "asic/cik/ci_mc_table.h"

#include <cstring>

#include "asic/cik/ci_dpm.h"
#include "asic/cik/ci_smc.h"
#include "asic/evergreen/mc_reg_table.h"
#include "asic/rv770/dpm_regs.h"
#include "asic/si/regs.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/pci.h"

namespace img = mc_reg_image;

namespace {

static_assert(img::CI_BYTES == CI_SMC_MC_REG_TABLE_BYTES);
static_assert(img::CI_SETS == CI_MAX_MCLK_LEVELS);

// Memory-type field of the sequencer's MISC0 word the HAWAII fix applies to.
constexpr field MISC0_TYPE_REVISION{8, 4};
constexpr uint32_t PATCHED_TYPE_REVISION = 3;
constexpr uint32_t PATCHED_CLOCK_LOW = 125000, PATCHED_CLOCK_HIGH = 137500;
constexpr uint32_t IO_DEBUG_PATCHED_WORD = 3;
constexpr field IO_DEBUG_PATCHED_FIELD{16, 3};

bool hawaii_fix_applies(vazodu_device* rdev)
{
    const uint16_t device = rdev->pdev ? rdev->pdev->device : 0;
    return (device == 0x67B0 || device == 0x67B1) &&
           MISC0_TYPE_REVISION.get(rreg(rdev, rv770_dpm::MC_SEQ_MISC0)) == PATCHED_TYPE_REVISION;
}

// The fixed timings of the affected HAWAII boards at their two memory
// clocks, and the I/O-debug word that goes with them.
bool patch_hawaii(vazodu_device* rdev, cypress_mc_reg_table* t)
{
    if (!hawaii_fix_applies(rdev))
        return true;
    if (t->last > CYPRESS_MC_REGISTER_COUNT - 1)
        return false;
    for (uint32_t i = 0; i < t->last; i++) {
        const uint32_t offset = uint32_t(t->mc_reg_address[i].s1) * 4;
        for (uint32_t k = 0; k < t->num_entries; k++) {
            const uint32_t clock = t->mc_reg_table_entry[k].mclk_max;
            if (clock != PATCHED_CLOCK_LOW && clock != PATCHED_CLOCK_HIGH)
                continue;
            const bool low = clock == PATCHED_CLOCK_LOW;
            uint32_t& v = t->mc_reg_table_entry[k].mc_data[i];
            switch (offset) {
            case 0x2A04:
                v |= 7;
                break;
            case 0x28BC:
            case 0x28C0:
                v = (v & 0xFFFF0F00) | 0xD0DD;
                break;
            case 0x2B54:
                v = 0;
                break;
            case 0x28A4:
                v = (v & 0xFFE0FE0F) | (low ? 0xC0140 : 0xC0150);
                break;
            case 0x28A8:
                v = (v & 0xFFFFFFC0) | (low ? 0x30 : 0x35);
                break;
            default:
                break;
            }
        }
    }
    wreg(rdev, si::MC_SEQ_IO_DEBUG_INDEX, IO_DEBUG_PATCHED_WORD);
    const uint32_t word = rreg(rdev, si::MC_SEQ_IO_DEBUG_DATA);
    wreg(rdev, si::MC_SEQ_IO_DEBUG_INDEX, IO_DEBUG_PATCHED_WORD);
    wreg(rdev, si::MC_SEQ_IO_DEBUG_DATA,
         (word & ~IO_DEBUG_PATCHED_FIELD.mask()) | IO_DEBUG_PATCHED_FIELD.make(1));
    return true;
}

uint8_t* value_set(uint8_t* image, uint32_t set) { return image + img::CYPRESS_DATA + set * img::CYPRESS_SET_BYTES; }

// The image with a value set for each memory level, then all of it, or
// the levels' sets alone, to the SMC. -22 for more levels than the image
// has sets, or a table (its address comes from the firmware's header) that
// does not lie inside the SRAM.
int upload(vazodu_device* rdev, bool with_addresses)
{
    ci_power_info* pi = ci_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    const ci_dpm_single_table& mclk = pi->dpm_table.mclk_table;
    if (mclk.count > img::CI_SETS || uint64_t(pi->mc_reg_table_start) + img::CI_BYTES > pi->sram_end)
        return -EINVAL;
    uint8_t* image = pi->smc_mc_reg_table;
    memset(image, 0, img::CI_BYTES);
    for (uint32_t j = 0; j < mclk.count; j++)
        ci_convert_mc_reg_table_entry_to_smc(rdev, mclk.dpm_levels[j].value, value_set(image, j));
    if (!with_addresses)
        return ci_copy_bytes_to_smc(rdev, pi->mc_reg_table_start + img::CYPRESS_DATA, value_set(image, 0),
                                    mclk.count * img::CYPRESS_SET_BYTES, pi->sram_end);
    cypress_put_mc_addresses(pi->mc_reg_table, image);
    return ci_copy_bytes_to_smc(rdev, pi->mc_reg_table_start, image, img::CI_BYTES, pi->sram_end);
}

}  // namespace

int ci_initialize_mc_reg_table(vazodu_device* rdev)
{
    ci_power_info* pi = ci_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    const int r = ci_init_mc_reg_table_from_bios(rdev, pi->mem_gddr5, &pi->mc_reg_table, patch_hawaii);
    if (r)
        pi->caps_dynamic_ac_timing = false;
    return r;
}

void ci_convert_mc_reg_table_entry_to_smc(vazodu_device* rdev, uint32_t mclk, uint8_t* set)
{
    cypress_select_mc_data(ci_get_pi(rdev)->mc_reg_table, mclk, set);
}

int ci_populate_initial_mc_reg_table(vazodu_device* rdev) { return upload(rdev, true); }

int ci_update_and_upload_mc_reg_table(vazodu_device* rdev) { return upload(rdev, false); }
