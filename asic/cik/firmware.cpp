// The microcode of the Sea Islands chips: per kind the new-format image
// (common header, lower-case chip name) or the legacy one (bare big-endian
// words of fixed sizes, upper-case name), and a set that is all of one form.
#include <initializer_list>

#include "asic/cik/cik.h"
#include "asic/r600/r600.h"
#include "device/vazodu_ucode.h"
#include "host/firmware.h"
#include "host/lib/errno.h"
#include "host/lib/format.h"
#include "host/log.h"

namespace {

constexpr uint32_t CP_BYTES = 8576;   // PFP, ME and CE alike
constexpr uint32_t MEC_BYTES = 16768;
constexpr uint32_t SDMA_BYTES = 4200;
constexpr uint32_t SMC_BYTES = 130540;
constexpr uint32_t NAME_BYTES = 30;

// Per chip: both names, the legacy RLC size, the two legacy MC sizes (0: an
// integrated chip, no MC or SMC image) and the new-format images a complete
// new set holds.
struct cik_images {
    uint32_t family;
    const char* upper;
    const char* lower;
    uint32_t rlc, mc2, mc;
    int new_images;
};

constexpr cik_images CIK_IMAGES[] = {
    {CHIP_BONAIRE, "BONAIRE", "bonaire", 8192, 31792, 31464, 8},
    {CHIP_KAVERI, "KAVERI", "kaveri", 10240, 0, 0, 7},
    {CHIP_KABINI, "KABINI", "kabini", 10240, 0, 0, 6},
    {CHIP_HAWAII, "HAWAII", "hawaii", 8192, 32364, 31732, 8},
    {CHIP_MULLINS, "MULLINS", "mullins", 10240, 0, 0, 6},
};

void free_slot(const firmware_blob** slot)
{
    free_firmware(*slot);
    *slot = nullptr;
}

struct loader {
    vazodu_device* rdev;
    const cik_images& chip;
    int new_images = 0;
    bool size_refused = false;   // an SDMA image of the wrong size: the load fails at its end
    char name[NAME_BYTES] = {};  // the last name tried

    int load(const firmware_blob** slot, const char* chip_name, const char* kind)
    {
        ksnprintf(name, sizeof name, "vazodu/%s_%s.bin", chip_name, kind);
        free_slot(slot);
        return load_firmware(slot, name, rdev);
    }

    // The new-format image of the kind: true when one was found (*r then
    // holds its validation), false when there is none.
    bool try_new(const firmware_blob** slot, const char* kind, int* r)
    {
        if (load(slot, chip.lower, kind))
            return false;
        *r = vazodu_ucode_validate(*slot);
        if (*r)
            print_log("<3>cik_fw: validation failed for firmware \"%s\"\n", name);
        else
            ++new_images;
        return true;
    }

    void bogus(const char* engine, uint32_t size) const
    {
        print_log("<3>%s: Bogus length %u in firmware \"%s\"\n", engine, size, name);
    }

    // What a legacy image of the wrong size does besides its report.
    enum class on_size : uint8_t { tolerate, refuse, refuse_at_end };

    // One of PFP, ME, CE, MEC, RLC and SDMA, new form first.
    int image(const firmware_blob** slot, const char* kind, uint32_t bytes, const char* engine,
              on_size wrong = on_size::tolerate)
    {
        int r = 0;
        if (try_new(slot, kind, &r))
            return r;
        r = load(slot, chip.upper, kind);
        if (r)
            return r;
        if ((*slot)->size != bytes) {
            bogus(engine, (*slot)->size);
            if (wrong == on_size::refuse)
                return -EINVAL;
            size_refused = wrong == on_size::refuse_at_end;
        }
        return 0;
    }

    int mc()
    {
        int r = 0;
        if (try_new(&rdev->mc_fw, "mc", &r))
            return r;
        // The second program supersedes the first where a board has both.
        r = load(&rdev->mc_fw, chip.upper, "mc2");
        if (r)
            r = load(&rdev->mc_fw, chip.upper, "mc");
        if (r)
            return r;
        const uint32_t size = rdev->mc_fw->size;
        if (size != chip.mc2 && size != chip.mc)
            bogus("cik_mc", size);
        return 0;
    }

    // Optional: power management runs without it.
    int smc()
    {
        int r = 0;
        if (try_new(&rdev->smc_fw, "smc", &r))
            return r;
        if (load(&rdev->smc_fw, chip.upper, "smc")) {
            print_log("<3>smc: error loading firmware \"%s\"\n", name);
            free_slot(&rdev->smc_fw);
            return 0;
        }
        if (rdev->smc_fw->size != SMC_BYTES) {
            bogus("cik_smc", rdev->smc_fw->size);
            return -EINVAL;
        }
        return 0;
    }

    int run()
    {
        int r = image(&rdev->pfp_fw, "pfp", CP_BYTES, "cik_cp", on_size::refuse);
        if (!r)
            r = image(&rdev->me_fw, "me", CP_BYTES, "cik_cp");
        if (!r)
            r = image(&rdev->ce_fw, "ce", CP_BYTES, "cik_cp");
        if (!r)
            r = image(&rdev->mec_fw, "mec", MEC_BYTES, "cik_cp");
        // A legacy set has no second MEC image: its MEC image serves both.
        if (!r && rdev->family == CHIP_KAVERI && !try_new(&rdev->mec2_fw, "mec2", &r))
            r = 0;
        if (!r)
            r = image(&rdev->rlc_fw, "rlc", chip.rlc, "cik_rlc");
        if (!r)
            r = image(&rdev->sdma_fw, "sdma", SDMA_BYTES, "cik_sdma", on_size::refuse_at_end);
        if (!r && chip.mc)
            r = mc();
        if (!r && chip.mc)
            r = smc();
        if (r)
            return r;
        if (size_refused)
            return -EINVAL;
        if (new_images && new_images < chip.new_images) {
            print_log("<3>ci_fw: mixing new and old firmware!\n");
            return -EINVAL;
        }
        rdev->new_fw = new_images != 0;
        return 0;
    }
};

}  // namespace

int cik_load_firmware(vazodu_device* rdev)
{
    const cik_images* chip = nullptr;
    for (const cik_images& row : CIK_IMAGES) {
        if (row.family == rdev->family)
            chip = &row;
    }
    if (!chip)
        return -EINVAL;
    loader l{rdev, *chip};
    const int r = l.run();
    if (r) {
        if (r != -EINVAL)
            print_log("<3>cik_cp: Failed to load firmware \"%s\"\n", l.name);
        r600_free_microcode(rdev);
    }
    return r;
}
