// The SI SMC's divider, arbiter and MC register tables. The divider table's
// packing, the arbiter-set switch and the MC register table's builder and
// value selection are the Northern Islands ones; what is SI's own is where
// the tables live (SRAM addresses from the firmware header), the arbiter's
// refresh-rate rule and the MC image's four fixed sets.
#include "asic/si/si_mc_tables.h"

#include <cstring>

#include "asic/evergreen/mc_reg_table.h"
#include "asic/ni/ni_dpm.h"
#include "asic/rv770/dpm_regs.h"
#include "asic/si/si_dpm.h"
#include "asic/si/si_smc_table.h"
#include "asic/si/smc.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"

namespace tbl = si_smc_tables;
namespace img = mc_reg_image;

namespace {

using rv770_dpm::MC_ARB_DRAM_TIMING;
using rv770_dpm::MC_ARB_DRAM_TIMING2;
using rv770_dpm::MC_ARB_RAMCFG;
using rv770_dpm::MC_SEQ_MISC0;
using rv770_dpm::MC_SEQ_REFRESH_RATE;
using rv770_dpm::NOOFROWS;
constexpr field ROWS_16K{5, 1};   // any row count from 16384 on counts as 16384
constexpr reg32 MC_ARB_BURST_TIME{0x2808};
constexpr field BURST_TIME_F0{0, 5};

// The table's first byte is the top byte of its first big-endian dword.
constexpr uint32_t ARB_INDEX_SHIFT = 24;
constexpr uint32_t ARB_INDEX_MASK = 0xFFu << ARB_INDEX_SHIFT;

constexpr uint32_t MC_SOFT_REG_TABLE_PRESENT = 0x5C;

// The set offsets come from one header and the image size from another; both must describe the
// same layout.
static_assert(img::SI_BYTES == si_smc_image::MC_REG_TABLE_BYTES);

// Sets follow the register address block at a fixed stride. There is no bound check here: callers
// limit the set number first.
uint32_t set_offset(uint32_t set) { return img::CYPRESS_DATA + set * img::CYPRESS_SET_BYTES; }

// A table address and an offset into the table, refused when the sum passes
// the SRAM (addresses come from the firmware's header).
bool sram_address(const si_power_info* si, uint32_t table, uint32_t offset, uint32_t* at)
{
    // Summed in 64 bits so that a large table address cannot wrap round to a small one that passes
    // the check.
    const uint64_t a = uint64_t(table) + offset;
    if (a > si->smc_sram_limit)
        return false;
    *at = uint32_t(a);
    return true;
}

// The state's levels, or NULL for a state without one.
const ni_ps* levels_of(vazodu_ps* state)
{
    if (!state || !state->ps_priv)
        return nullptr;
    const ni_ps* ps = ni_get_ps(state);
    // A count of 0 or above NI_MAX_LEVELS is treated as no state, so callers may use level 0 and
    // loop to the count without checking the array's bounds again.
    return ps->performance_level_count && ps->performance_level_count <= NI_MAX_LEVELS ? ps : nullptr;
}

// Fetches the whole header dword; callers pick the index out of its top byte.
int read_arb_index(vazodu_device* rdev, uint32_t* word)
{
    const si_power_info* si = si_get_pi(rdev);
    return si_smc_read_sram_dword(rdev, si->smc_arb_table_addr, word, si->smc_sram_limit);
}

}  // namespace

// ---- engine-PLL divider table ----

int si_init_smc_spll_table(vazodu_device* rdev)
{
    si_power_info* si = si_get_pi(rdev);
    // An address of 0 means that no table is known. This return and the failed allocation leave
    // power containment as it was.
    if (!si->smc_spll_table_addr)
        return -EINVAL;
    uint8_t* table = static_cast<uint8_t*>(kzalloc(ni_spll_table::BYTES));
    if (!table)
        return -ENOMEM;
    int r = 0;
    // Stops at the first clock without dividers, leaving r set so that the copy is skipped and a
    // partial table never reaches the SMC.
    for (uint32_t i = 0; i < ni_spll_table::ENTRIES && !r; i++) {
        si_engine_pll words{};
        r = si_engine_pll_words(rdev, ni_spll_table::CLOCK_STEP * i, &words);
        if (!r)
            ni_store_spll_table_entry(table, i, words.cg_spll_func_cntl, words.cg_spll_func_cntl_3,
                                      words.cg_spll_spread_spectrum, words.cg_spll_spread_spectrum_2);
    }
    if (!r)
        r = si_smc_copy_to_sram(rdev, si->smc_spll_table_addr, table, ni_spll_table::BYTES, si->smc_sram_limit);
    // Reached by both a failed entry and a failed copy.
    if (r)
        si->ni.enable_power_containment = false;
    kfree(table);
    return r;
}

// ---- arbiter sets ----

int si_initial_switch_from_arb_f0_to_f1(vazodu_device* rdev)
{
    return ni_copy_and_switch_arb_sets(rdev, NI_ARB_F0, NI_ARB_F1);
}

int si_init_arb_table_index(vazodu_device* rdev)
{
    const si_power_info* si = si_get_pi(rdev);
    uint32_t word = 0;
    if (const int r = read_arb_index(rdev, &word))
        return r;
    // Only the index byte changes: 0x0A123456 becomes 0x0B123456. The other three bytes are
    // written back as read.
    word = (word & ~ARB_INDEX_MASK) | NI_ARB_F1 << ARB_INDEX_SHIFT;
    return si_smc_write_sram_dword(rdev, si->smc_arb_table_addr, word, si->smc_sram_limit);
}

int si_force_arb_f0(vazodu_device* rdev)
{
    uint32_t word = 0;
    if (const int r = read_arb_index(rdev, &word))
        return r;
    // The shift drops the three lower bytes, leaving just the set's number.
    const uint32_t current = word >> ARB_INDEX_SHIFT;
    if (current == NI_ARB_F0)
        return 0;
    // A byte naming no arbiter set is refused there, nothing switched.
    return ni_copy_and_switch_arb_sets(rdev, current, NI_ARB_F0);
}

// Besides filling `set`, this reprograms the live arbiter for the level's clocks, because the
// timings are obtained by reading them back from its registers.
int si_level_arb_timings(vazodu_device* rdev, const rv7xx_pl& level, uint8_t* set)
{
    const uint32_t ramcfg = rreg(rdev, MC_ARB_RAMCFG);
    // The field counts in powers of two from 1024: a value of 2 gives 4096 rows.
    const uint32_t rows = ROWS_16K.get(ramcfg) ? 16384u : 1u << (NOOFROWS.get(ramcfg) + 10);
    // Likewise from 8: a value of 3 gives 64.
    const uint32_t refresh = 1u << (MC_SEQ_REFRESH_RATE.get(rreg(rdev, MC_SEQ_MISC0)) + 3);
    // The product is taken in 64 bits; the rest wraps as the SMC expects
    // (a clock too slow for one refresh per 32 rows gives 0xFF).
    const uint32_t per_rows = uint32_t(uint64_t(level.sclk) * 10 * refresh / rows);
    // Must come before the timing registers are read below, or they would still hold the values
    // for the previous clocks.
    vazodu_atom_set_engine_dram_timings(rdev, level.sclk, level.mclk);
    // Also zeroes the two pad bytes, which nothing below writes.
    memset(set, 0, tbl::ARB_SET_BYTES);
    ni_store_be32(set + tbl::ARB_SET_DRAM_TIMING, rreg(rdev, MC_ARB_DRAM_TIMING));
    ni_store_be32(set + tbl::ARB_SET_DRAM_TIMING_2, rreg(rdev, MC_ARB_DRAM_TIMING2));
    // With sclk 30000, refresh 64 and 4096 rows, per_rows is 4687 and the byte (4687 - 32) / 64 =
    // 72.
    set[tbl::ARB_SET_REFRESH_RATE] = uint8_t((per_rows - 32) / 64);
    set[tbl::ARB_SET_BURST_TIME] = uint8_t(BURST_TIME_F0.get(rreg(rdev, MC_ARB_BURST_TIME)));
    return 0;
}

int si_program_memory_timing_parameters(vazodu_device* rdev, vazodu_ps* state, uint32_t first_set)
{
    const si_power_info* si = si_get_pi(rdev);
    const ni_ps* ps = levels_of(state);
    // first_set is checked before it is subtracted, so the unsigned difference cannot wrap.
    // Starting at set 3, up to 5 levels fit.
    if (!ps || first_set >= tbl::ARB_SETS_USED || ps->performance_level_count > tbl::ARB_SETS_USED - first_set)
        return -EINVAL;
    for (uint32_t i = 0; i < ps->performance_level_count; i++) {
        uint8_t set[tbl::ARB_SET_BYTES];
        if (const int r = si_level_arb_timings(rdev, ps->performance_levels[i], set))
            return r;
        uint32_t at = 0;
        // The second level of a state starting at set 3 lands at 4 + 12 * 4 = 52 bytes into the
        // table.
        if (!sram_address(si, si->smc_arb_table_addr, tbl::ARB_HEADER_BYTES + tbl::ARB_SET_BYTES * (first_set + i), &at))
            return -EINVAL;
        // Each set is copied as soon as it is built, so a failure at a later level leaves the
        // earlier ones already in SRAM.
        if (const int r = si_smc_copy_to_sram(rdev, at, set, tbl::ARB_SET_BYTES, si->smc_sram_limit))
            return r;
    }
    return 0;
}

// ---- MC register table ----

int si_init_mc_timing_table(vazodu_device* rdev)
{
    si_power_info* si = si_get_pi(rdev);
    // Success with the table left unbuilt: without dynamic AC timing it is not needed.
    if (!si->ni.eg.dynamic_ac_timing)
        return 0;
    return si_init_mc_reg_table_from_bios(rdev, &si->mc_timing_table);
}

void si_mc_regs_for_level(vazodu_device* rdev, const rv7xx_pl& level, uint8_t* set)
{
    cypress_select_mc_data(si_get_pi(rdev)->mc_timing_table, level.mclk, set);
}

int si_mc_regs_for_state(vazodu_device* rdev, vazodu_ps* state, uint8_t* image)
{
    const ni_ps* ps = levels_of(state);
    // The fixed sets take the first places, so only what remains after them is open to levels.
    if (!ps || ps->performance_level_count > img::SI_SETS - tbl::MC_SET_DRIVER)
        return -EINVAL;
    // Writes only the levels' own sets; the addresses and the other sets in `image` stay as the
    // caller prepared them.
    for (uint32_t i = 0; i < ps->performance_level_count; i++)
        si_mc_regs_for_level(rdev, ps->performance_levels[i], image + set_offset(tbl::MC_SET_DRIVER + i));
    return 0;
}

int si_populate_mc_reg_table(vazodu_device* rdev, vazodu_ps* boot_state)
{
    si_power_info* si = si_get_pi(rdev);
    uint8_t* image = si->smc_mc_reg_table;
    const ni_ps* boot = levels_of(boot_state);
    // Checked before the image is cleared, so a bad boot state leaves the previous image intact.
    if (!boot)
        return -EINVAL;
    memset(image, 0, img::SI_BYTES);
    (void)si_smc_write_soft_register(rdev, MC_SOFT_REG_TABLE_PRESENT, 1);
    cypress_put_mc_addresses(si->mc_timing_table, image);
    si_mc_regs_for_level(rdev, boot->performance_levels[0], image + set_offset(tbl::MC_SET_INITIAL));
    // ACPI and ULV take the table's first entry directly, with no lookup by memory clock.
    cypress_mc_entry_data(si->mc_timing_table, 0, image + set_offset(tbl::MC_SET_ACPI));
    cypress_mc_entry_data(si->mc_timing_table, 0, image + set_offset(tbl::MC_SET_ULV));
    // The boot levels also fill the driver sets, so the lowest boot level appears both as the
    // initial set and as set 3.
    if (const int r = si_mc_regs_for_state(rdev, boot_state, image))
        return r;
    return si_smc_copy_to_sram(rdev, si->smc_mc_reg_table_addr, image, img::SI_BYTES, si->smc_sram_limit);
}

int si_upload_mc_reg_table(vazodu_device* rdev, vazodu_ps* new_state)
{
    si_power_info* si = si_get_pi(rdev);
    uint8_t* image = si->smc_mc_reg_table;
    const ni_ps* ps = levels_of(new_state);
    if (!ps)
        return -EINVAL;
    // This clears the addresses and fixed sets in the driver's copy too. They are not sent below,
    // so the SMC keeps those si_populate_mc_reg_table uploaded, which must therefore have run
    // first.
    memset(image, 0, img::SI_BYTES);
    if (const int r = si_mc_regs_for_state(rdev, new_state, image))
        return r;
    const uint32_t first = set_offset(tbl::MC_SET_DRIVER);
    uint32_t at = 0;
    if (!sram_address(si, si->smc_mc_reg_table_addr, first, &at))
        return -EINVAL;
    // The same offset applies in the image and in SRAM. Only the new state's levels are sent, so
    // sets beyond its count keep their older contents in SRAM.
    return si_smc_copy_to_sram(rdev, at, image + first,
                               ps->performance_level_count * img::CYPRESS_SET_BYTES, si->smc_sram_limit);
}
