// The graphics engine configuration of the Southern Islands chips: the
// chip's limits, the address configuration in every block that decodes
// tiles, the 32 tile modes, the render backends and compute units the fuses
// and the user disable, the raster configuration of each shader engine, and
// the engine's fixed settings.
#include "asic/si/si.h"

#include <bit>

#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/regs.h"
#include "asic/si/regs.h"
#include "host/log.h"
#include "host/time.h"

namespace {

// Brings the engine up from one entry point, si_gpu_init, which refills rdev->si from a per-family
// table, adds what the memory controller and fuses report, writes the registers and finally copies
// the results to rdev->config. The per-array steps share one piece of hardware state, the engine
// and array selection in GRBM_GFX_INDEX, and must put it back to broadcast when done. The backend
// and raster routines take their registers and selector through si_gfx_banks, so they hold no
// register names of their own.
struct chip_limits {
    uint32_t family;
    si_config limits;
};

constexpr chip_limits CHIPS[] = {
    {CHIP_TAHITI, si_chip_limits(2, 12, 8, 2, 4, 12, 32, 0x100, 0x02011003)},
    {CHIP_PITCAIRN, si_chip_limits(2, 8, 5, 2, 4, 8, 32, 0x100, 0x02011003)},
    {CHIP_VERDE, si_chip_limits(1, 4, 5, 2, 4, 4, 32, 0x40, 0x02010002)},
    {CHIP_OLAND, si_chip_limits(1, 4, 6, 1, 2, 4, 16, 0x40, 0x02010002)},
    {CHIP_HAINAN, si_chip_limits(1, 4, 5, 1, 1, 2, 16, 0x40, 0x02010001)},
};

// Tile modes: the two chip groups' words; S marks the entries that take the
// tile split of the memory row size.
constexpr uint32_t S = 0x80000000;
// Strips the S marker, which is a flag for write_tile_modes and must not reach the register.
constexpr uint32_t SPLIT_MASK = 0x7FFFFFFF;

// The position is the hardware index: entry i goes to GB_TILE_MODE[i], so entries cannot be
// reordered. The marked entries leave bits 11 to 13 clear because the split is ORed in there.
constexpr uint32_t TILE_MODES_2SE[32] = {
    0x00360292,     0x00360a92,     0x00361292,     0x00360a92,     0x0035028a,     0x00350292 | S,
    0x00300292 | S, 0x00360292 | S, 0x00350284,     0x00350288,     0x00361290,     0x00351290,
    0x00301a90,     0x00350289,     0x00321291,     0x00311291,     0x00301a91,     0x00300291 | S,
    0,              0,              0,              0x00365291,     0x003a1291,     0x00351291,
    0x00341a91,     0x00202291,     0,              0,              0,              0,
    0,              0,
};
constexpr uint32_t TILE_MODES_1SE[32] = {
    0x003a0112,     0x003a0912,     0x003a1112,     0x003a0912,     0x0035010a,     0x00350112 | S,
    0x00340112 | S, 0x003a0112 | S, 0x00350104,     0x00350108,     0x003a1110,     0x00351110,
    0x00341910,     0x00350109,     0x00361111,     0x00351111,     0x00341911,     0x00340111 | S,
    0,              0,              0,              0x00365291,     0x003a1291,     0x00351291,
    0x00341a91,     0x00202291,     0,              0,              0,              0,
    0,              0,
};

// Null for a family outside both groups, which write_tile_modes turns into an error message and 32
// zero modes.
const uint32_t* tile_modes_of(uint32_t family)
{
    switch (family) {
    case CHIP_TAHITI:
    case CHIP_PITCAIRN:
        return TILE_MODES_2SE;
    case CHIP_VERDE:
    case CHIP_OLAND:
    case CHIP_HAINAN:
        return TILE_MODES_1SE;
    default:
        return nullptr;
    }
}

// A 32-bit shift by 32 is undefined in C++, hence the separate case. low_bits(4) is 0xF and
// low_bits(0) is 0.
uint32_t low_bits(uint32_t n) { return n >= 32 ? 0xFFFFFFFF : (1u << n) - 1; }

// A fused-off mask from a CC_ register (its upper half only when the fuses
// are valid) and the user's disable beside it.
uint32_t disabled_of(vazodu_device* rdev, reg32 fused, reg32 user, uint32_t width)
{
    uint32_t data = rreg(rdev, fused);
    // Only the upper half of either register holds disable bits. With valid fuses, upper halves of
    // 0x0002 (fused) and 0x0004 (user) and a width of 4 give 0x6. The registers are banked, so the
    // caller must have selected the engine and array first.
    data = si::FUSE_VALID.get(data) ? data & 0xFFFF0000 : 0;
    data |= rreg(rdev, user);
    return (data >> 16) & low_bits(width);
}

// The base-2 logarithm for 1, 2 and 4 pipes. Any other count, 8 included, gives 3.
uint32_t pipe_code(uint32_t pipes)
{
    switch (pipes) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    default: return 3;
    }
}

void write_tile_modes(vazodu_device* rdev, si_config& c)
{
    const uint32_t* modes = tile_modes_of(rdev->family);
    if (!modes) {
        print_log("DRM Error unknown asic: 0x%x\n", rdev->family);
        for (uint32_t& m : c.tile_mode_array)
            m = 0;
    } else {
        // 1 KiB rows split at 4, 2 KiB at 5, 4 KiB at 6.
        const uint32_t split = (std::bit_width(c.mem_row_size_in_kb) + 3) << 11;
        // With 2 KiB rows the split is 5 << 11, or 0x2800, so the marked word 0x00350292 is
        // written as 0x00352a92. Unmarked words go out as they are.
        for (uint32_t i = 0; i < 32; i++)
            c.tile_mode_array[i] = (modes[i] & S) ? (modes[i] & SPLIT_MASK) | split : modes[i];
    }
    for (uint32_t i = 0; i < 32; i++)
        wreg(rdev, si::GB_TILE_MODE[i], c.tile_mode_array[i]);
}

// The closing 2 is the number of mask bits each array takes. It has to match the two bits per
// array that si_write_raster_configs consumes.
constexpr si_gfx_banks SI_BANKS = {si_select_se_sh, si::CC_RB_BACKEND_DISABLE, si::GC_USER_RB_BACKEND_DISABLE,
                                   si::PA_SC_RASTER_CONFIG_SE, 2};

// One backend of a pair gives map 0, the other map 3, both or none map 2.
uint32_t si_raster_map(uint32_t pair, uint32_t, uint32_t index)
{
    // Bit 0 of the pair is the lower backend. The shift uses the array's index across the whole
    // chip, not within its engine: pair 2 at index 1 gives 3 << 2, or 0xC.
    const uint32_t map = pair == 1 ? 0 : pair == 2 ? 3 : 2;
    return map << (2 * index);
}

// The static thread management keeps the lowest enabled compute unit of
// each array out of the fixed-function waves.
void setup_spi(vazodu_device* rdev, const si_config& c)
{
    for (uint32_t se = 0; se < c.max_shader_engines; se++) {
        for (uint32_t sh = 0; sh < c.max_sh_per_se; sh++) {
            si_select_se_sh(rdev, se, sh);
            const uint32_t active = ~disabled_of(rdev, si::CC_GC_SHADER_ARRAY_CONFIG,
                                                 si::GC_USER_SHADER_ARRAY_CONFIG, c.max_cu_per_sh)
                                    & low_bits(c.max_cu_per_sh);
            // An array with no enabled unit has nothing to reserve, and its register is left
            // alone.
            if (!active)
                continue;
            // Adding 1 to the complement negates the value, so the AND keeps just the lowest set
            // bit: 0b1100 gives 0b0100.
            const uint32_t lowest = active & (~active + 1);
            wreg(rdev, si::SPI_STATIC_THREAD_MGMT_CU, rreg(rdev, si::SPI_STATIC_THREAD_MGMT_CU) & ~lowest);
        }
    }
    // Without this, later banked writes would reach only the last array visited.
    si_select_se_sh(rdev, SI_ALL, SI_ALL);
}

struct fixed_write {
    uint32_t reg, value;
};

constexpr fixed_write FIXED_HEAD[] = {
    {0x8760, 0x2b16},   // CP queue thresholds
    {0x8764, 0x6030},   // CP MEQ thresholds
};
// Kept apart from FIXED_HEAD because si_gpu_init writes the FIFO sizes, which depend on the chip,
// between the two lists.
constexpr fixed_write FIXED_TAIL[] = {
    {0x8974, 1},            // VGT_NUM_INSTANCES
    {0x87fc, 0},            // CP_PERFMON_CNTL
    {0x8c00, 0},            // SQ_CONFIG
    {0x8b24, 0x00ff0fff},   // the scan converter's end-of-vector limits
    {0x88c4, 0xc2},         // VGT_CACHE_INVALIDATION
    {0x88d4, 16},           // VGT_GS_VERTEX_REUSE
    {0x8b10, 0},            // line stipple state
};
constexpr uint32_t CB_PERFCOUNTERS = 0x9a20, CB_PERFCOUNTER_REGS = 8;

}  // namespace

// SI_ALL sets the broadcast bit for that level instead of an index, so engine 1 with SI_ALL arrays
// addresses every array of engine 1. Instances are broadcast in all cases.
uint32_t si_gfx_index(uint32_t se, uint32_t sh)
{
    uint32_t v = si::GFX_INDEX_INSTANCE_BROADCAST;
    v |= se == SI_ALL ? si::GFX_INDEX_SE_BROADCAST : si::GFX_INDEX_SE.make(se);
    v |= sh == SI_ALL ? si::GFX_INDEX_SH_BROADCAST : si::GFX_INDEX_SH.make(sh);
    return v;
}

void si_select_se_sh(vazodu_device* rdev, uint32_t se, uint32_t sh)
{
    wreg(rdev, si::GRBM_GFX_INDEX, si_gfx_index(se, sh));
}

// Returns a mask with a set bit for each usable backend, packed by engine and then array. With two
// engines of two arrays, two backends per array and rb_width 2, a disabled lower backend in engine
// 1, array 0 lands at bit 4, and the result is 0xEF. max_sh_per_se must not be zero, since it
// divides.
uint32_t si_enabled_backends(vazodu_device* rdev, const si_config& c, const si_gfx_banks& banks)
{
    const uint32_t per_sh = c.max_backends_per_se / c.max_sh_per_se;
    uint32_t disabled = 0;
    for (uint32_t se = 0; se < c.max_shader_engines; se++) {
        for (uint32_t sh = 0; sh < c.max_sh_per_se; sh++) {
            banks.select(rdev, se, sh);
            const uint32_t d = disabled_of(rdev, banks.rb_fused, banks.rb_user, per_sh);
            disabled |= d << (banks.rb_width * (se * c.max_sh_per_se + sh));
        }
    }
    banks.select(rdev, SI_ALL, SI_ALL);
    return ~disabled & low_bits(c.max_backends_per_se * c.max_shader_engines);
}

// Takes the mask two bits at a time in the order si_enabled_backends packed it, so both loops must
// keep the same nesting. For 0xEF on two engines of two arrays, si_raster_map gives engine 0 the
// word 0xA. Engine 1 sees pairs 2 and 3 at indices 2 and 3, giving 0x30 | 0x80, or 0xB0.
void si_write_raster_configs(vazodu_device* rdev, const si_config& c, const si_gfx_banks& banks, uint32_t enabled,
                             uint32_t (*map)(uint32_t pair, uint32_t sh, uint32_t index))
{
    for (uint32_t se = 0; se < c.max_shader_engines; se++) {
        banks.select(rdev, se, SI_ALL);
        uint32_t word = 0;
        for (uint32_t sh = 0; sh < c.max_sh_per_se; sh++) {
            word |= map(enabled & 3, sh, se * c.max_sh_per_se + sh);
            enabled >>= 2;
        }
        wreg(rdev, banks.raster, word);
    }
    banks.select(rdev, SI_ALL, SI_ALL);
}

// This is a one-time copy, so it has to run after the tile modes, backend mask and unit count are
// final. A later change to rdev->si does not show in rdev->config until it is called again.
void si_publish_config(vazodu_device* rdev)
{
    const si_config& c = rdev->si;
    vazodu_family_config& info = rdev->config;
    info.tile_config = c.tile_config;
    info.num_tile_pipes = c.num_tile_pipes;
    info.backend_enable_mask = c.backend_enable_mask;
    info.max_backends_per_se = c.max_backends_per_se;
    info.max_shader_engines = c.max_shader_engines;
    info.max_sh_per_se = c.max_sh_per_se;
    info.max_cu_per_sh = c.max_cu_per_sh;
    info.active_cus = c.active_cus;
    for (uint32_t i = 0; i < 32; i++)
        info.tile_mode_array[i] = c.tile_mode_array[i];
}

// A set bit is a usable compute unit. Combined disable bits of 0x0003 in the upper half with eight
// units give 0xFC. It leaves the selection at broadcast, so a caller cannot rely on an earlier
// choice of engine and array.
uint32_t si_get_cu_active_bitmap(vazodu_device* rdev, uint32_t se, uint32_t sh)
{
    si_select_se_sh(rdev, se, sh);
    const uint32_t fused = rreg(rdev, si::CC_GC_SHADER_ARRAY_CONFIG);
    const uint32_t user = rreg(rdev, si::GC_USER_SHADER_ARRAY_CONFIG);
    si_select_se_sh(rdev, SI_ALL, SI_ALL);
    return ~((fused | user) >> 16) & low_bits(rdev->si.max_cu_per_sh);
}

void si_gpu_init(vazodu_device* rdev)
{
    si_config& c = rdev->si;
    // Starts from zero so that nothing from an earlier run survives. A family missing from CHIPS
    // keeps zero limits, and the engine loops below then do nothing.
    c = si_config{};
    for (const chip_limits& chip : CHIPS) {
        if (chip.family == rdev->family)
            c = chip.limits;
    }

    for (uint32_t i = 0; i < evergreen::HDP_SURFACE_COUNT; i++) {
        for (uint32_t j = 0; j < evergreen::HDP_SURFACE_REGS; j++)
            wreg(rdev, evergreen::HDP_SURFACE_BASE.offset + evergreen::HDP_SURFACE_STRIDE * i + 4 * j, 0);
    }
    wreg(rdev, si::GRBM_CNTL, si::GRBM_READ_TIMEOUT);
    wreg(rdev, si::SRBM_INT_CNTL, 1);
    wreg(rdev, si::SRBM_INT_ACK, 1);
    evergreen_fix_pci_max_read_req_size(rdev);
    wreg(rdev, si::BIF_FB_EN, si::FB_READ_WRITE_EN);

    (void)rreg(rdev, si::MC_SHARED_CHMAP);
    const uint32_t ramcfg = rreg(rdev, si::MC_ARB_RAMCFG);
    c.num_tile_pipes = c.max_tile_pipes;
    c.interleave_bytes = 256;
    c.shader_engine_tile_size = 32;
    c.num_gpus = 1;
    c.multi_gpu_tile_size = 64;
    // An 8 KiB row is programmed as 4 KiB: the address configuration has no
    // code for more.
    c.mem_row_size_in_kb = 1u << si::RAMCFG_NOOFCOLS.get(ramcfg);
    // Column codes 0, 1 and 2 give 1, 2 and 4 KiB, and code 3 would give 8. The cap also holds
    // row_code at 2 and the tile split at 6.
    if (c.mem_row_size_in_kb > 4)
        c.mem_row_size_in_kb = 4;
    const uint32_t row_code = std::bit_width(c.mem_row_size_in_kb) - 1;
    // The row size must be in the word before tile_config is built and the copies are written, as
    // both read it.
    c.gb_addr_config = si::ADDR_ROW_SIZE.set(c.gb_addr_config, row_code);

    const uint32_t banks = si::RAMCFG_NOOFBANK.get(ramcfg);
    // Packs pipes from bit 0, banks from bit 4, interleave from bit 8 and row size from bit 12.
    // Eight pipes, bank code 2, interleave code 0 and 2 KiB rows give 0x1023.
    c.tile_config = pipe_code(c.num_tile_pipes) | (banks > 2 ? 2 : banks) << 4
                    | si::ADDR_PIPE_INTERLEAVE.get(c.gb_addr_config) << 8 | row_code << 12;

    // Each copy must carry the same word, or blocks would disagree about where a tile lies in
    // memory.
    for (uint32_t reg : si::ADDR_CONFIG_COPIES)
        wreg(rdev, reg, c.gb_addr_config);
    if (rdev->has_uvd) {
        for (uint32_t reg : si::ADDR_CONFIG_UVD_COPIES)
            wreg(rdev, reg, c.gb_addr_config);
    }

    // Needs the capped row size from above to work out the split.
    write_tile_modes(rdev, c);
    // Also keeps an unknown family, whose limits are all zero, from dividing by zero in
    // si_enabled_backends.
    if (c.max_shader_engines) {
        c.backend_enable_mask = si_enabled_backends(rdev, c, SI_BANKS);
        si_write_raster_configs(rdev, c, SI_BANKS, c.backend_enable_mask, si_raster_map);
        setup_spi(rdev, c);
    }
    c.active_cus = 0;
    for (uint32_t se = 0; se < c.max_shader_engines; se++) {
        for (uint32_t sh = 0; sh < c.max_sh_per_se; sh++)
            c.active_cus += std::popcount(si_get_cu_active_bitmap(rdev, se, sh));
    }

    for (const fixed_write& w : FIXED_HEAD)
        wreg(rdev, w.reg, w.value);
    wreg(rdev, 0x9060, rreg(rdev, 0x9060));   // SX debug, as it is
    wreg(rdev, 0x913c, 4);                     // SPI_CONFIG_CNTL_1
    // The sizes are ORed in unmasked, so they must fit the gaps between shifts: below 64 for the
    // frontend, 512 for the backend and 256 for the hierarchical Z tiles. A larger one would spill
    // into its neighbour.
    wreg(rdev, si::PA_SC_FIFO_SIZE,
         c.sc_prim_fifo_size_frontend | c.sc_prim_fifo_size_backend << 6 | c.sc_hiz_tile_fifo_size << 15
             | c.sc_earlyz_tile_fifo_size << 23);
    for (const fixed_write& w : FIXED_TAIL)
        wreg(rdev, w.reg, w.value);
    // Clears eight consecutive dwords, 0x9a20 to 0x9a3c.
    for (uint32_t i = 0; i < CB_PERFCOUNTER_REGS; i++)
        wreg(rdev, CB_PERFCOUNTERS + 4 * i, 0);
    wreg_mask(rdev, si::HDP_MISC_CNTL, 0, 1);   // flush and invalidate the HDP cache on a flush
    wreg(rdev, si::HDP_HOST_PATH_CNTL, rreg(rdev, si::HDP_HOST_PATH_CNTL));
    wreg(rdev, 0x8a14, 7);                     // PA_CL_ENHANCE
    delay_us(50);

    // What the information request and the RLC read.
    si_publish_config(rdev);
}
