// The memory-controller register tables of Cypress, BTC and CAYMAN DPM. One
// piece of code serves both table sizes: Cypress and BTC keep 16 registers
// in a 388-byte SMC image, CAYMAN 32 in 2,692 bytes.
#include "asic/evergreen/mc_reg_table.h"

#include "asic/evergreen/cypress_dpm.h"
#include "asic/rv770/smc.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atom/vram_info.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/time.h"

namespace img = mc_reg_image;

namespace {

// Builds a table of memory timing registers by memory-clock band and sends the SMC the registers
// that vary. On Cypress the values are measured: the sequencer moves to S1, each band's timing is
// programmed and read back, and the sequencer returns to S0. The other families pass through
// init_from_bios and build_from_bios, which take the BIOS's table and derive further registers
// from it. set_valid_flag then marks the varying columns, and put_addresses and entry_values skip
// the same unmarked ones, so addresses and values line up. Populating sends a whole image; an
// upload replaces only driver-level sets and relies on the rest being there already.
constexpr reg32 MC_SEQ_CNTL_3{0x2A68};
constexpr field SEQ_RESPONSE{8, 8};
constexpr field SEQ_STROBE{24, 8};
constexpr reg32 MC_SEQ_STATUS_M{0x29F4};
constexpr field SEQ_USES_S0{16, 1};
// Channel selects: two registers each, CYPRESS class and the others.
constexpr reg32 MC_CONFIG{0x2000}, MC_CONFIG_2{0x25BC};
constexpr field MC_CHANNEL{4, 2};
constexpr reg32 MC_CONFIG_MCD{0x20A0}, MC_CONFIG_MCD_2{0x20A4};
constexpr field MCD_CHANNEL{8, 3};
// Written whole to both select registers. The value fills bits 0-3, below the channel fields at
// bits 4-5 and 8-10, so a later masked change of a channel field leaves it standing.
constexpr uint32_t ALL_CHANNELS = 0xF;

constexpr reg32 MC_SEQ_WR_CTL_D0{0x2A0C}, MC_SEQ_WR_CTL_D1{0x2AAC}, MC_SEQ_PMG_TIMING{0x2B44};
constexpr reg32 MC_SEQ_MISC_DDR3{0x28D0};
// Dword indices, because the table's s0 and s1 hold byte offsets divided by four: 0x2A04 becomes
// 0xA81.
constexpr uint16_t MISC1 = 0x2A04 / 4, MISC3 = 0x2A08 / 4;

bool cypress_class(const vazodu_device* rdev)
{
    return rdev->family == CHIP_CYPRESS || rdev->family == CHIP_HEMLOCK;
}

// Where each timing register's value is kept for the SMC (its first
// address), byte offsets; the copy lists double as the map, and any register
// they do not name is its own first address.
struct address_pair {
    uint16_t first, second;
};

// Cypress's own list: the eleven mapped registers and three that are their
// own first address.
constexpr address_pair CYPRESS_PAIRS[] = {
    {0x2A6C, 0x28A0}, {0x2A70, 0x28A4}, {0x2A74, 0x28A8}, {0x2A78, 0x28AC}, {0x2B1C, 0x28B4},
    {0x2B20, 0x28B8}, {0x2A7C, 0x28BC}, {0x2A80, 0x28C0}, {0x2A84, 0x2A0C}, {0x2A88, 0x2AAC},
    {0x2B48, 0x2B44}, {0x2A04, 0x2A04}, {0x2A08, 0x2A08}, {0x2A2C, 0x2A2C},
};
// cypress_init_mc_reg_table takes its register count from this list, so the list has to stay
// within the table's 16 registers.
static_assert(sizeof(CYPRESS_PAIRS) / sizeof(CYPRESS_PAIRS[0]) == 14);

// The order in which BTC, CAYMAN and SI copy the timing registers into
// their first addresses before the table is read.
constexpr address_pair BTC_COPY[] = {
    {0x2A6C, 0x28A0}, {0x2A70, 0x28A4}, {0x2A74, 0x28A8}, {0x2A78, 0x28AC}, {0x2B1C, 0x28B4}, {0x2B20, 0x28B8},
    {0x2A7C, 0x28BC}, {0x2A80, 0x28C0}, {0x2A84, 0x2A0C}, {0x2A88, 0x2AAC}, {0x2B48, 0x2B44},
};
constexpr address_pair SI_COPY[] = {
    {0x2A6C, 0x28A0}, {0x2A70, 0x28A4}, {0x2A74, 0x28A8}, {0x2A78, 0x28AC}, {0x2A84, 0x2A0C},
    {0x2A88, 0x2AAC}, {0x2B48, 0x2B44}, {0x2A7C, 0x28BC}, {0x2A80, 0x28C0}, {0x2B1C, 0x28B4},
    {0x2B20, 0x28B8}, {0x2B4C, 0x28B0}, {0x2B60, 0x2B5C}, {0x2B58, 0x2B54},
};
// CAYMAN's list is SI's without its last pair.
constexpr uint32_t NI_COPIES = sizeof(SI_COPY) / sizeof(SI_COPY[0]) - 1;
// BONAIRE and HAWAII add the sequencer's second channel set (0x36xx).
constexpr address_pair CI_COPY[] = {
    {0x2A6C, 0x28A0}, {0x2A70, 0x28A4}, {0x363C, 0x3638}, {0x3610, 0x360C}, {0x3618, 0x3614},
    {0x3608, 0x3604}, {0x3634, 0x3630}, {0x362C, 0x3628}, {0x2A74, 0x28A8}, {0x2A78, 0x28AC},
    {0x2A84, 0x2A0C}, {0x2A88, 0x2AAC}, {0x2B48, 0x2B44}, {0x2A7C, 0x28BC}, {0x2A80, 0x28C0},
    {0x2B1C, 0x28B4}, {0x2B20, 0x28B8}, {0x2B4C, 0x28B0}, {0x2B60, 0x2B5C}, {0x2B58, 0x2B54},
};

// What tells the families' tables apart.
struct table_rules {
    // Used twice: init_from_bios walks it in order to copy the hardware registers, and
    // first_address_of searches it by `second`.
    const address_pair* copy;
    uint32_t copies;
    uint32_t limit;          // the most registers the table may end with
    bool refuse_full;        // a BIOS table that already fills every register is refused
    bool ddr3_misc1_copy;    // without GDDR5, MISC1's high half also goes to 0x28D0
};
// BTC's count must stay below 16; CAYMAN may fill all 32; SI stays below 16
// and keeps no room-less BIOS table at all.
constexpr table_rules BTC_RULES{BTC_COPY, sizeof(BTC_COPY) / sizeof(BTC_COPY[0]), CYPRESS_MC_REGISTER_COUNT - 1,
                                false, false};
constexpr table_rules NI_RULES{SI_COPY, NI_COPIES, NI_MC_REGISTER_COUNT, false, false};
constexpr table_rules SI_RULES{SI_COPY, sizeof(SI_COPY) / sizeof(SI_COPY[0]), CYPRESS_MC_REGISTER_COUNT - 1, true,
                               true};
// CI may fill all 16, the derived registers included.
constexpr table_rules CI_RULES{CI_COPY, sizeof(CI_COPY) / sizeof(CI_COPY[0]), CYPRESS_MC_REGISTER_COUNT, false, true};

// Places the bytes by shifting, so the image is big-endian whatever the host's order: 0x12345678
// is stored as 12 34 56 78.
void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Clamped to the array size, so that loops bounded by it stay inside mc_reg_address and mc_data.
template <uint32_t N>
uint32_t registers_in_use(const evergreen_mc_reg_table<N>& t)
{
    return t.last < N ? t.last : N;
}

template <uint32_t N>
uint32_t entries_in_use(const evergreen_mc_reg_table<N>& t)
{
    return t.num_entries < CYPRESS_MC_ENTRY_COUNT ? t.num_entries : CYPRESS_MC_ENTRY_COUNT;
}

// Only the first 16 registers have a valid bit.
template <uint32_t N>
bool is_valid(const evergreen_mc_reg_table<N>& t, uint32_t j)
{
    // The test of j comes first because a CAYMAN table has up to 32 registers while the flag word
    // is 16 bits wide. Registers from 16 on therefore count as not valid and stay out of the
    // image.
    return j < 16 && (t.valid_flag & (1u << j));
}

// A register is valid when its value differs between at least two neighbouring entries; one that
// is the same in every band need not be reprogrammed on a clock change. If register 3 holds 5, 5,
// 7 over three entries, bit 3 (0x0008) is set. A table with no entry or a single one ends with no
// valid register at all, and its image then has a count of 0.
template <uint32_t N>
void set_valid_flag(evergreen_mc_reg_table<N>* t)
{
    t->valid_flag = 0;
    const uint32_t entries = entries_in_use(*t);
    for (uint32_t j = 0; j < registers_in_use(*t) && j < 16; j++) {
        for (uint32_t k = 1; k < entries; k++) {
            if (t->mc_reg_table_entry[k].mc_data[j] != t->mc_reg_table_entry[k - 1].mc_data[j]) {
                t->valid_flag |= uint16_t(1u << j);
                break;
            }
        }
    }
}

// Finds the first entry whose mclk_max reaches the clock, which relies on the entries rising in
// mclk_max. With limits 40000, 80000 and 120000, a clock of 60000 gives entry 1, and 150000, above
// them all, gives the last entry, 2. An empty table gives 0, which is still a legal array index.
template <uint32_t N>
uint32_t entry_for(const evergreen_mc_reg_table<N>& t, uint32_t mclk)
{
    const uint32_t entries = entries_in_use(t);
    if (entries == 0 || mclk <= t.mc_reg_table_entry[0].mclk_max)
        return 0;
    for (uint32_t i = 0; i < entries; i++)
        if (t.mc_reg_table_entry[i].mclk_max >= mclk)
            return i;
    return entries - 1;
}

// Packs the valid registers without gaps, so the n-th dword written belongs to the n-th pair from
// put_addresses. `dest` needs four bytes per valid register, 64 at most. `index` is not checked
// here; callers pass 0, a result of entry_for or an index they have tested.
template <uint32_t N>
void entry_values(const evergreen_mc_reg_table<N>& t, uint32_t index, uint8_t* dest)
{
    uint32_t out = 0;
    for (uint32_t j = 0; j < registers_in_use(t); j++)
        if (is_valid(t, j))
            put32(dest + 4 * out++, t.mc_reg_table_entry[index].mc_data[j]);
}

template <uint32_t N>
void select_mc_data(const evergreen_mc_reg_table<N>& t, uint32_t mclk, uint8_t* dest)
{
    entry_values(t, entry_for(t, mclk), dest);
}

// The count and the valid registers' pairs at the image's start.
template <uint32_t N>
void put_addresses(const evergreen_mc_reg_table<N>& t, uint8_t* image)
{
    // `out` counts only the registers written, while j walks them all. With registers 0, 2 and 5
    // valid, their pairs land at bytes 4, 8 and 12 and the count is 3.
    uint32_t out = 0;
    for (uint32_t j = 0; j < registers_in_use(t); j++) {
        if (!is_valid(t, j))
            continue;
        put16(image + img::ADDRESSES + 4 * out, t.mc_reg_address[j].s0);
        put16(image + img::ADDRESSES + 4 * out + 2, t.mc_reg_address[j].s1);
        out++;
    }
    image[img::COUNT] = uint8_t(out);
}

// Both sides are dword indices. With the BTC list, 0xA28 (byte 0x28A0) gives 0xA9B (byte 0x2A6C);
// a register not in the list comes back unchanged.
uint16_t first_address_of(uint16_t second, const table_rules& rules)
{
    for (uint32_t i = 0; i < rules.copies; i++)
        if (rules.copy[i].second / 4 == second)
            return uint16_t(rules.copy[i].first / 4);
    return second;
}

// (Named through a member so that only the table decides N.)
template <uint32_t N>
struct patch_of {
    using type = bool (*)(vazodu_device*, evergreen_mc_reg_table<N>*);
};
template <uint32_t N>
using table_patch = typename patch_of<N>::type;

// The table from the BIOS's register table with the registers the SMC needs
// derived from MISC1 and MISC3; `patch`, when given, changes the BIOS's
// columns before anything is derived from them (false refuses the table).
template <uint32_t N>
bool build_from_bios(vazodu_device* rdev, evergreen_mc_reg_table<N>* t, const atom_mc_reg_table& bios,
                     const table_rules& rules, bool gddr5, table_patch<N> patch = nullptr)
{
    // Checked before the table is cleared, so a refusal here leaves the old contents of `t` alone.
    // Later refusals leave a partly filled table whose valid flag was cleared and not yet
    // computed.
    if (bios.last > N || bios.num_entries > CYPRESS_MC_ENTRY_COUNT || (rules.refuse_full && bios.last == N))
        return false;
    *t = {};
    t->last = bios.last;
    t->num_entries = bios.num_entries;
    for (uint32_t j = 0; j < bios.last; j++) {
        t->mc_reg_address[j].s1 = bios.mc_reg_address[j].s1;
        t->mc_reg_address[j].s0 = first_address_of(bios.mc_reg_address[j].s1, rules);
    }
    for (uint32_t k = 0; k < bios.num_entries; k++) {
        t->mc_reg_table_entry[k].mclk_max = bios.mc_reg_table_entry[k].mclk_max;
        for (uint32_t j = 0; j < bios.last; j++)
            t->mc_reg_table_entry[k].mc_data[j] = bios.mc_reg_table_entry[k].mc_data[j];
    }
    // The patch has to run while t->last still counts the BIOS's registers only: the derived
    // columns below are computed from whatever it leaves in MISC1 and MISC3.
    if (patch && !patch(rdev, t))
        return false;
    // New registers go in behind the BIOS's. j moves on with each append, while t->last stays put
    // until the loop is over.
    uint32_t j = t->last;
    auto append = [&](reg32 first, reg32 second, auto value_of) {
        // Tested before anything is written. With a limit of 15, the register at index 14 is still
        // accepted and the one at index 15 refused, which fails the whole build.
        if (j + 1 > rules.limit)
            return false;
        t->mc_reg_address[j] = {uint16_t(first.offset / 4), uint16_t(second.offset / 4)};
        // value_of is called once per entry, so a derived register gets its own value for each
        // clock band. It reads a BIOS column, i < t->last, and the result goes to column j at or
        // past t->last, so no source column is overwritten.
        for (uint32_t k = 0; k < t->num_entries; k++)
            t->mc_reg_table_entry[k].mc_data[j] = value_of(t->mc_reg_table_entry[k]);
        j++;
        return true;
    };
    // Bounded by the BIOS's count, so the registers appended on the way are not scanned for MISC1
    // or MISC3 themselves.
    for (uint32_t i = 0; i < t->last; i++) {
        const uint16_t second = t->mc_reg_address[i].s1;
        if (second == MISC1) {
            // The high halves come from the hardware as it stands now and are the same in all
            // entries; only the low halves come from the BIOS's columns.
            const uint32_t d0 = rreg(rdev, MC_SEQ_WR_CTL_D0) & 0xFFFF0000;
            const uint32_t d1 = rreg(rdev, MC_SEQ_WR_CTL_D1) & 0xFFFF0000;
            using entry = typename evergreen_mc_reg_table<N>::entry;
            // The shift binds tighter than the OR, so MISC1's high half becomes the low half of
            // the result: 0x12340000 in d0 and 0xABCD5678 in MISC1 give 0x1234ABCD.
            if (!append(reg32{0x2A84}, MC_SEQ_WR_CTL_D0, [&](const entry& e) { return d0 | e.mc_data[i] >> 16; }))
                return false;
            // This register takes MISC1's low half, with bit 8 forced on without GDDR5: 0x5678
            // becomes 0x5778.
            if (!append(reg32{0x2A88}, MC_SEQ_WR_CTL_D1, [&](const entry& e) {
                    return (d1 | (e.mc_data[i] & 0xFFFF)) | (gddr5 ? 0 : 0x100);
                }))
                return false;
            if (rules.ddr3_misc1_copy && !gddr5 &&
                !append(MC_SEQ_MISC_DDR3, MC_SEQ_MISC_DDR3, [&](const entry& e) { return e.mc_data[i] >> 16; }))
                return false;
        } else if (second == MISC3) {
            const uint32_t pmg = rreg(rdev, MC_SEQ_PMG_TIMING) & 0xFFFF0000;
            using entry = typename evergreen_mc_reg_table<N>::entry;
            if (!append(reg32{0x2B48}, MC_SEQ_PMG_TIMING,
                        [&](const entry& e) { return pmg | (e.mc_data[i] & 0xFFFF); }))
                return false;
        }
    }
    // Set before set_valid_flag, which looks only at registers below t->last and would otherwise
    // pass over the derived ones.
    t->last = uint8_t(j);
    set_valid_flag(t);
    return true;
}

// The timing registers into their first addresses, then the table from the
// BIOS's: 0, -12, -22 or the BIOS read's error.
template <uint32_t N>
int init_from_bios(vazodu_device* rdev, evergreen_mc_reg_table<N>* t, const table_rules& rules, bool gddr5,
                   table_patch<N> patch = nullptr)
{
    // Gives each first address the value its register has now, so the second set starts out with
    // working timing. These writes happen even if the BIOS table is refused later.
    for (uint32_t i = 0; i < rules.copies; i++)
        wreg(rdev, rules.copy[i].first, rreg(rdev, rules.copy[i].second));
    atom_mc_reg_table* bios = static_cast<atom_mc_reg_table*>(kzalloc(sizeof(atom_mc_reg_table)));
    int r = bios ? 0 : -ENOMEM;
    // Each step runs only if the one before it succeeded, and all paths meet at the kfree; the
    // BIOS table is needed only until build_from_bios has copied it into `t`.
    if (!r)
        r = vazodu_atom_init_mc_reg_table(rdev, uint8_t(rv770_get_memory_module_index(rdev)), bios);
    if (!r && !build_from_bios(rdev, t, *bios, rules, gddr5, patch))
        r = -EINVAL;
    kfree(bios);
    return r;
}

// The Evergreen to SI builders: dynamic AC timing turned off on failure.
template <uint32_t N>
int evergreen_init_from_bios(vazodu_device* rdev, evergreen_mc_reg_table<N>* t, const table_rules& rules)
{
    // Clearing the flag is the only report of a failure that the BTC and CAYMAN builders give,
    // since they drop the result.
    const int r = init_from_bios(rdev, t, rules, rv770_get_pi(rdev)->mem_gddr5);
    if (r)
        evergreen_get_pi(rdev)->dynamic_ac_timing = false;
    return r;
}

// Picks the channel whose answer the next status read returns. Only the channel field is changed,
// in both registers of the pair.
void select_channel(vazodu_device* rdev, uint32_t channel)
{
    if (cypress_class(rdev)) {
        wreg_mask(rdev, MC_CONFIG_MCD, MCD_CHANNEL.mask(), MCD_CHANNEL.make(channel));
        wreg_mask(rdev, MC_CONFIG_MCD_2, MCD_CHANNEL.mask(), MCD_CHANNEL.make(channel));
    } else {
        wreg_mask(rdev, MC_CONFIG, MC_CHANNEL.mask(), MC_CHANNEL.make(channel));
        wreg_mask(rdev, MC_CONFIG_2, MC_CHANNEL.mask(), MC_CHANNEL.make(channel));
    }
}

// Bounds the channel numbers passed to select_channel: 0-3 on the CYPRESS class, only 0 on CEDAR,
// 0-1 elsewhere.
uint32_t channel_count(const vazodu_device* rdev)
{
    if (cypress_class(rdev))
        return 4;
    return rdev->family == CHIP_CEDAR ? 1 : 2;
}

uint32_t boot_low_mclk(vazodu_ps* boot_ps)
{
    return rv770_get_ps(boot_ps)->low.mclk;
}

// Suspend the memory clock, move the sequencer to the other register set,
// resume. The caller has the values the new set needs in place.
void switch_sequencer(vazodu_device* rdev, vazodu_ps* boot_ps, bool to_s0)
{
    // Both this hook and the vblank one below may be absent. A time-out of the idle wait does not
    // stop the switch.
    if (rdev->asic->wait_mc_idle)
        (void)rdev->asic->wait_mc_idle(rdev);
    // The requests further down are written once and not per channel, so all channels have to be
    // selected first.
    if (cypress_class(rdev)) {
        wreg(rdev, MC_CONFIG_MCD, ALL_CHANNELS);
        wreg(rdev, MC_CONFIG_MCD_2, ALL_CHANNELS);
    } else {
        wreg(rdev, MC_CONFIG, ALL_CHANNELS);
        wreg(rdev, MC_CONFIG_2, ALL_CHANNELS);
    }
    if (rdev->asic->display.wait_for_vblank)
        for (uint32_t crtc = 0; crtc < rdev->num_crtc; crtc++)
            rdev->asic->display.wait_for_vblank(rdev, int(crtc));
    // The switch is requested only after the wait for the suspend answer, and the resume only
    // after the wait for the status bit. A time-out in any of these waits is ignored, so the
    // resume request goes out in every case.
    wreg(rdev, MC_SEQ_CNTL_3, MC_SEQ_SUSPEND);
    (void)cypress_wait_mc_sequencer_response(rdev, MC_SEQ_SUSPEND);
    // The strobe code for the boot state's low memory clock sits in the top byte and goes into
    // both the switch and the resume request, because each write replaces the whole register.
    const uint32_t strobe = SEQ_STROBE.make(cypress_strobe_mode_code(rdev, boot_low_mclk(boot_ps)));
    wreg(rdev, MC_SEQ_CNTL_3, strobe | (to_s0 ? MC_SEQ_SWITCH_TO_S0 : MC_SEQ_SWITCH_TO_S1));
    (void)vazodu_wait_reg(rdev, MC_SEQ_STATUS_M, SEQ_USES_S0.mask(), to_s0 ? SEQ_USES_S0.mask() : 0);
    wreg(rdev, MC_SEQ_CNTL_3, strobe | MC_SEQ_RESUME);
    (void)cypress_wait_mc_sequencer_response(rdev, MC_SEQ_RESUME);
}

}  // namespace

bool cypress_wait_mc_sequencer_response(vazodu_device* rdev, uint32_t code)
{
    bool all = true;
    for (uint32_t n = 0; n < channel_count(rdev); n++) {
        select_channel(rdev, n);
        // The wait stands to the left of && so that it runs for each channel; the other way round,
        // one time-out would skip the channels after it.
        all = vazodu_wait_reg(rdev, MC_SEQ_CNTL_3, SEQ_RESPONSE.mask(), SEQ_RESPONSE.make(code)) && all;
    }
    return all;
}

void cypress_switch_mc_to_s0(vazodu_device* rdev, vazodu_ps* boot_ps)
{
    // Does nothing when S0 is in use already, so it can be called without knowing the current set.
    if (rreg(rdev, MC_SEQ_STATUS_M) & SEQ_USES_S0.mask())
        return;
    // S0 must hold timing that fits the boot state's low clock before the sequencer runs from it.
    // During table building the registers were last programmed for the highest range measured.
    vazodu_atom_set_ac_timing(rdev, boot_low_mclk(boot_ps));
    switch_sequencer(rdev, boot_ps, true);
}

void cypress_init_mc_reg_table(vazodu_device* rdev)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    cypress_mc_reg_table& t = eg->mc_reg_table;
    vazodu_ps* boot_ps = rdev->pm.dpm.boot_ps;
    // Clears old entries and the valid flag, so a failed range read below leaves a table with
    // addresses but nothing valid to send.
    t = {};
    const uint32_t pairs = sizeof(CYPRESS_PAIRS) / sizeof(CYPRESS_PAIRS[0]);
    for (uint32_t j = 0; j < pairs; j++)
        t.mc_reg_address[j] = {uint16_t(CYPRESS_PAIRS[j].first / 4), uint16_t(CYPRESS_PAIRS[j].second / 4)};
    t.last = uint8_t(pairs);
    // Fills the S1 addresses before the switch, because the sequencer runs from them while the S0
    // registers are rewritten for each band.
    for (uint32_t j = 0; j < pairs; j++)
        wreg(rdev, CYPRESS_PAIRS[j].first, rreg(rdev, CYPRESS_PAIRS[j].second));
    switch_sequencer(rdev, boot_ps, false);
    atom_memory_clock_range_table ranges{};
    if (vazodu_atom_get_mclk_range_table(rdev, eg->rv7xx.mem_gddr5, uint8_t(rv770_get_memory_module_index(rdev)),
                                         &ranges)) {
        eg->dynamic_ac_timing = false;
    } else {
        const uint32_t n = ranges.num_entries < CYPRESS_MC_ENTRY_COUNT ? ranges.num_entries : CYPRESS_MC_ENTRY_COUNT;
        // Each pass has the BIOS program its timing for one clock range, then reads the registers
        // back as that entry's column values. This is why the sequencer must not be using them at
        // the time.
        for (uint32_t k = 0; k < n; k++) {
            t.mc_reg_table_entry[k].mclk_max = ranges.mclk[k];
            vazodu_atom_set_ac_timing(rdev, ranges.mclk[k]);
            for (uint32_t j = 0; j < pairs; j++)
                t.mc_reg_table_entry[k].mc_data[j] = rreg(rdev, CYPRESS_PAIRS[j].second);
        }
        t.num_entries = uint8_t(n);
        set_valid_flag(&t);
    }
    // Reached after a failed range read too, so the sequencer does not stay on S1.
    cypress_switch_mc_to_s0(rdev, boot_ps);
}

void btc_init_mc_reg_table(vazodu_device* rdev)
{
    (void)evergreen_init_from_bios(rdev, &evergreen_get_pi(rdev)->mc_reg_table, BTC_RULES);
}

void ni_init_mc_reg_table(vazodu_device* rdev, ni_mc_reg_table* table)
{
    (void)evergreen_init_from_bios(rdev, table, NI_RULES);
}

int si_init_mc_reg_table_from_bios(vazodu_device* rdev, cypress_mc_reg_table* table)
{
    // Unlike the BTC and CAYMAN builders, this one hands the error on as well as clearing the
    // flag.
    return evergreen_init_from_bios(rdev, table, SI_RULES);
}

int ci_init_mc_reg_table_from_bios(vazodu_device* rdev, bool gddr5, cypress_mc_reg_table* table,
                                   bool (*patch)(vazodu_device*, cypress_mc_reg_table*))
{
    return init_from_bios(rdev, table, CI_RULES, gddr5, patch);
}

bool btc_mc_reg_table_from_bios(vazodu_device* rdev, const atom_mc_reg_table& bios, cypress_mc_reg_table* table)
{
    // Works on a BIOS table already read: no timing register is copied and dynamic_ac_timing is
    // left alone, but the write-control and PMG registers are still read from the device.
    return build_from_bios(rdev, table, bios, BTC_RULES, rv770_get_pi(rdev)->mem_gddr5);
}

bool ni_mc_reg_table_from_bios(vazodu_device* rdev, const atom_mc_reg_table& bios, ni_mc_reg_table* table)
{
    return build_from_bios(rdev, table, bios, NI_RULES, rv770_get_pi(rdev)->mem_gddr5);
}

void cypress_select_mc_data(const cypress_mc_reg_table& table, uint32_t mclk, uint8_t* dest)
{
    select_mc_data(table, mclk, dest);
}

void ni_select_mc_data(const ni_mc_reg_table& table, uint32_t mclk, uint8_t* dest)
{
    select_mc_data(table, mclk, dest);
}

void cypress_mc_entry_data(const cypress_mc_reg_table& table, uint32_t entry, uint8_t* dest)
{
    // entry_values does not check its index, so the test has to be here; `dest` stays untouched
    // for a missing entry.
    if (entry < entries_in_use(table))
        entry_values(table, entry, dest);
}

void cypress_put_mc_addresses(const cypress_mc_reg_table& table, uint8_t* image)
{
    put_addresses(table, image);
}

int cypress_populate_mc_reg_table(vazodu_device* rdev, vazodu_ps* boot_ps)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    const cypress_mc_reg_table& t = eg->mc_reg_table;
    const rv7xx_ps* ps = rv770_get_ps(boot_ps);
    (void)rv770_write_smc_soft_register(rdev, cypress_smc::SOFT_REG_MC_REG_TABLE_PRESENT, 1);
    // Zeroed so that the unused pairs, and the unused tail of each 64-byte set, reach the SMC as
    // zeros.
    uint8_t image[img::CYPRESS_BYTES] = {};
    put_addresses(t, image);
    auto set = [&](uint32_t n) { return image + img::CYPRESS_DATA + n * img::CYPRESS_SET_BYTES; };
    select_mc_data(t, ps->low.mclk, set(img::SET_INITIAL));
    // The ACPI set takes entry 0, the lowest clock band, whatever the boot state's clocks are.
    entry_values(t, 0, set(img::SET_ACPI));
    // The boot state's three levels also fill the driver sets, at bytes 196, 260 and 324, so these
    // hold usable values before the first upload.
    select_mc_data(t, ps->low.mclk, set(img::SET_DRIVER));
    select_mc_data(t, ps->medium.mclk, set(img::SET_DRIVER + 1));
    select_mc_data(t, ps->high.mclk, set(img::SET_DRIVER + 2));
    return rv770_copy_bytes_to_smc(rdev, uint16_t(eg->mc_reg_table_start), image, img::CYPRESS_BYTES,
                                   eg->rv7xx.sram_end);
}

int cypress_upload_mc_reg_table(vazodu_device* rdev, vazodu_ps* new_ps)
{
    evergreen_power_info* eg = evergreen_get_pi(rdev);
    const cypress_mc_reg_table& t = eg->mc_reg_table;
    const rv7xx_ps* ps = rv770_get_ps(new_ps);
    uint8_t sets[3 * img::CYPRESS_SET_BYTES] = {};
    select_mc_data(t, ps->low.mclk, sets);
    select_mc_data(t, ps->medium.mclk, sets + img::CYPRESS_SET_BYTES);
    select_mc_data(t, ps->high.mclk, sets + 2 * img::CYPRESS_SET_BYTES);
    // Skips the count, the pairs and the initial and ACPI sets: 68 + 2 * 64 = 196. The 192 bytes
    // sent run exactly to the image's end at 388.
    const uint32_t offset = img::CYPRESS_DATA + img::SET_DRIVER * img::CYPRESS_SET_BYTES;
    return rv770_copy_bytes_to_smc(rdev, uint16_t(eg->mc_reg_table_start + offset), sets, sizeof(sets),
                                   eg->rv7xx.sram_end);
}

int ni_populate_mc_reg_table(vazodu_device* rdev, const ni_mc_reg_table& t, const uint32_t* boot_mclks,
                             uint32_t levels, uint8_t* image)
{
    const evergreen_power_info* eg = evergreen_get_pi(rdev);
    // Checked first, since boot_mclks[0] is read below and at most 18 driver sets fit behind the
    // two fixed ones.
    if (levels == 0 || levels > img::NI_DRIVER_LEVELS)
        return -EINVAL;
    (void)rv770_write_smc_soft_register(rdev, cypress_smc::SOFT_REG_MC_REG_TABLE_PRESENT, 1);
    for (uint32_t i = 0; i < img::NI_BYTES; i++)
        image[i] = 0;
    put_addresses(t, image);
    auto set = [&](uint32_t n) { return image + img::NI_DATA + n * img::NI_SET_BYTES; };
    select_mc_data(t, boot_mclks[0], set(img::SET_INITIAL));
    entry_values(t, 0, set(img::SET_ACPI));
    // Driver sets past `levels` stay zero in the image and are sent that way, as the whole image
    // is copied.
    for (uint32_t k = 0; k < levels; k++)
        select_mc_data(t, boot_mclks[k], set(img::SET_DRIVER + k));
    return rv770_copy_bytes_to_smc(rdev, uint16_t(eg->mc_reg_table_start), image, img::NI_BYTES,
                                   eg->rv7xx.sram_end);
}

int ni_upload_mc_reg_table(vazodu_device* rdev, const ni_mc_reg_table& t, const uint32_t* mclks, uint32_t levels,
                           uint8_t* image)
{
    const evergreen_power_info* eg = evergreen_get_pi(rdev);
    if (levels == 0 || levels > img::NI_DRIVER_LEVELS)
        return -EINVAL;
    // Clears the caller's whole image, the pairs included, though only the driver sets are filled
    // and sent. Afterwards the buffer no longer mirrors what the SMC holds.
    for (uint32_t i = 0; i < img::NI_BYTES; i++)
        image[i] = 0;
    const uint32_t first = img::NI_DATA + img::SET_DRIVER * img::NI_SET_BYTES;
    for (uint32_t k = 0; k < levels; k++)
        select_mc_data(t, mclks[k], image + first + k * img::NI_SET_BYTES);
    // Sends just the levels in use, from byte 388 on: three levels make 384 bytes. Sets of higher
    // levels keep their earlier contents in the SMC.
    return rv770_copy_bytes_to_smc(rdev, uint16_t(eg->mc_reg_table_start + first), image + first,
                                   uint16_t(levels * img::NI_SET_BYTES), eg->rv7xx.sram_end);
}
