// The graphics engine configuration of the Sea Islands chips: the chip's
// limits (KAVERI's by its device id), the address configuration in every
// block that decodes tiles, the tile and macro-tile modes by the pipe count,
// the render backends and compute units the fuses leave, the raster word of
// each shader engine and the engine's fixed settings. The backend and raster
// arithmetic is SI's over CIK's select register.
#include "asic/cik/cik.h"

#include <bit>

#include "asic/cik/regs.h"
#include "asic/evergreen/regs.h"
#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "host/log.h"
#include "host/pci.h"
#include "host/mutex.h"
#include "host/time.h"

namespace {

// One shader array per engine and a back-end FIFO of 0x100 on every chip.
constexpr si_config limits(uint32_t ses, uint32_t pipes, uint32_t cus, uint32_t rbs, uint32_t tccs,
                           uint32_t gs_threads, uint32_t addr_config)
{
    return si_chip_limits(ses, pipes, cus, 1, rbs, tccs, gs_threads, 0x100, addr_config);
}

struct chip_limits {
    uint32_t family;
    si_config limits;
};

// KAVERI's compute units and backends are set per device below.
constexpr chip_limits CHIPS[] = {
    {CHIP_BONAIRE, limits(2, 4, 7, 2, 4, 32, 0x02010001)},
    {CHIP_HAWAII, limits(4, 16, 11, 4, 16, 32, 0x02011003)},
    {CHIP_KAVERI, limits(1, 4, 3, 1, 4, 16, 0x02010001)},
    {CHIP_KABINI, limits(1, 2, 2, 1, 2, 16, 0x02010001)},
    {CHIP_MULLINS, limits(1, 2, 2, 1, 2, 16, 0x02010001)},
};

// KAVERI's parts by PCI device id, the lists tried in this order; any other
// id has 3 CUs and 1 backend.
struct kaveri_part {
    uint32_t cus, backends;
    uint16_t ids[7];
};
constexpr kaveri_part KAVERI_PARTS[] = {
    {8, 2, {0x1304, 0x1305, 0x130C, 0x130F, 0x1310, 0x1311, 0x131C}},
    {6, 2, {0x1309, 0x130A, 0x130D, 0x1313, 0x131D}},
    {4, 1, {0x1306, 0x1307, 0x130B, 0x130E, 0x1315, 0x1318, 0x131B}},
};
constexpr kaveri_part KAVERI_OTHER = {3, 1, {}};

const kaveri_part& kaveri_part_of(uint16_t device)
{
    for (const kaveri_part& part : KAVERI_PARTS) {
        for (uint16_t id : part.ids) {
            if (id && id == device)
                return part;
        }
    }
    return KAVERI_OTHER;
}

// Tile modes: S marks the depth modes that take the tile split of the
// memory row size. The four-pipe table of four backends is the chip's own;
// the other pipe counts use its modes with their own pipe configuration
// (bits 6-10) in every one, and share its macro-tile modes.
constexpr uint32_t S = 0x80000000;
constexpr uint32_t PIPE_CONFIG_MASK = 0x1F << 6;
constexpr uint32_t TILE_MODES_P4[32] = {
    0x00800150,     0x00800950, 0x00801150, 0x00801950, 0x00800150 | S, 0x00800148, 0x00801158, 0x00800158 | S,
    0x00000144,     0x00000148, 0x02000150, 0x02000114, 0x02000158,     0x00400148, 0x02400150, 0,
    0x02400114,     0x02400158, 0,          0,          0,              0,          0,          0,
    0,              0,          0,          0x00C00148, 0x02C00158,     0x02C00114, 0x02C00158, 0,
};
constexpr uint32_t MACROTILE_MODES[16] = {
    0xE8, 0xE4, 0xD0, 0xD0, 0xD0, 0x90, 0x40, 0, 0xED, 0xE9, 0xE8, 0xE4, 0xD0, 0x90, 0x40, 0,
};
constexpr uint32_t PIPES_P16 = 0x15 << 6, PIPES_P8 = 0x10 << 6, PIPES_P4 = 0x05 << 6, PIPES_P4_FEW_RB = 0x04 << 6,
                   PIPES_P2 = 0;

// The pipe configuration of the chip's table; false for a pipe count no
// table is made for.
bool pipe_config_of(const si_config& c, uint32_t* pipes)
{
    if (c.num_tile_pipes >= 9)
        *pipes = PIPES_P16;
    else if (c.num_tile_pipes == 8)
        *pipes = PIPES_P8;
    else if (c.num_tile_pipes == 4)
        *pipes = c.max_backends_per_se * c.max_shader_engines == 4 ? PIPES_P4 : PIPES_P4_FEW_RB;
    else if (c.num_tile_pipes == 2)
        *pipes = PIPES_P2;
    else
        return false;
    return true;
}

void write_tile_modes(vazodu_device* rdev, si_config& c, uint32_t macro[16])
{
    uint32_t pipes = 0;
    if (!pipe_config_of(c, &pipes)) {
        print_log("DRM Error unknown num pipe config: 0x%x\n", c.num_tile_pipes);
        return;
    }
    // 1 KiB rows split at 4, 2 KiB at 5, 4 KiB at 6.
    const uint32_t split = (std::bit_width(c.mem_row_size_in_kb) + 3) << 11;
    for (uint32_t i = 0; i < 32; i++) {
        uint32_t m = TILE_MODES_P4[i] & ~S;
        if (m && pipes != PIPES_P4)
            m = (m & ~PIPE_CONFIG_MASK) | pipes;
        if (TILE_MODES_P4[i] & S)
            m |= split;
        c.tile_mode_array[i] = m;
        wreg(rdev, cik::GB_TILE_MODE0.offset + 4 * i, m);
    }
    for (uint32_t i = 0; i < 16; i++) {
        macro[i] = MACROTILE_MODES[i];
        wreg(rdev, cik::GB_MACROTILE_MODE0.offset + 4 * i, macro[i]);
    }
}

void select_se_sh(vazodu_device* rdev, uint32_t se, uint32_t sh) { cik_select_se_sh(rdev, se, sh); }

// Both backends of an array gone: the engine's first array maps to 3, the
// others to 0; one of a pair gives map 0 or 3; both map 2.
uint32_t cik_raster_map(uint32_t pair, uint32_t sh, uint32_t index)
{
    switch (pair) {
    case 0: return sh == 0 ? 0x300 : 0;
    case 1: return 0;
    case 2: return 3u << (2 * index);
    default: return 2u << (2 * index);
    }
}

struct fixed_write {
    uint32_t reg, value;
};

}  // namespace

void cik_gpu_init(vazodu_device* rdev)
{
    si_config& c = rdev->si;
    c = si_config{};
    for (const chip_limits& chip : CHIPS) {
        if (chip.family == rdev->family)
            c = chip.limits;
    }
    if (rdev->family == CHIP_KAVERI) {
        const kaveri_part& part = kaveri_part_of(rdev->pdev->device);
        c.max_cu_per_sh = part.cus;
        c.max_backends_per_se = part.backends;
    }
    (void)rreg(rdev, cik::GB_ADDR_CONFIG);

    for (uint32_t i = 0; i < evergreen::HDP_SURFACE_COUNT; i++) {
        for (uint32_t j = 0; j < evergreen::HDP_SURFACE_REGS; j++)
            wreg(rdev, evergreen::HDP_SURFACE_BASE.offset + evergreen::HDP_SURFACE_STRIDE * i + 4 * j, 0);
    }
    wreg(rdev, si::GRBM_CNTL, si::GRBM_READ_TIMEOUT);
    wreg(rdev, si::SRBM_INT_CNTL, 1);
    wreg(rdev, si::SRBM_INT_ACK, 1);
    wreg(rdev, si::BIF_FB_EN, si::FB_READ_WRITE_EN);

    const uint32_t ramcfg = rreg(rdev, cik::MC_ARB_RAMCFG);
    c.num_tile_pipes = c.max_tile_pipes;
    c.interleave_bytes = 256;
    c.shader_engine_tile_size = 32;
    c.num_gpus = 1;
    c.multi_gpu_tile_size = 64;
    // An 8 KiB row is programmed as 4 KiB: the address configuration has no
    // code for more.
    c.mem_row_size_in_kb = (4u << (8 + cik::RAMCFG_NOOFCOLS.get(ramcfg))) >> 10;
    if (c.mem_row_size_in_kb > 4)
        c.mem_row_size_in_kb = 4;
    if (c.mem_row_size_in_kb == 2)
        c.gb_addr_config |= 0x10000000;
    else if (c.mem_row_size_in_kb == 4)
        c.gb_addr_config |= 0x20000000;
    const uint32_t pipe_code = c.num_tile_pipes == 1 ? 0 : c.num_tile_pipes == 2 ? 1 : c.num_tile_pipes == 4 ? 2 : 3;
    c.tile_config = pipe_code | cik::RAMCFG_NOOFBANK.get(ramcfg) << 4 | (c.gb_addr_config & 0x30000000) >> 16;

    for (uint32_t reg : cik::ADDR_CONFIG_COPIES)
        wreg(rdev, reg, c.gb_addr_config);
    for (uint32_t reg : cik::SDMA_TILING_CONFIGS)
        wreg(rdev, reg, 0);

    write_tile_modes(rdev, c, rdev->config.macrotile_mode_array);

    const si_gfx_banks banks = {select_se_sh, cik::CC_RB_BACKEND_DISABLE, cik::GC_USER_RB_BACKEND_DISABLE,
                                cik::PA_SC_RASTER_CONFIG_SE, rdev->family == CHIP_HAWAII ? 4u : 2u};
    if (c.max_shader_engines) {
        {
            mutex_guard lock(rdev->grbm_idx_mutex);
            c.backend_enable_mask = si_enabled_backends(rdev, c, banks);
        }
        mutex_guard lock(rdev->grbm_idx_mutex);
        si_write_raster_configs(rdev, c, banks, c.backend_enable_mask, cik_raster_map);
    }
    c.active_cus = 0;
    for (uint32_t se = 0; se < c.max_shader_engines; se++) {
        for (uint32_t sh = 0; sh < c.max_sh_per_se; sh++)
            c.active_cus += std::popcount(cik_get_cu_active_bitmap(rdev, se, sh));
    }

    wreg(rdev, 0x8764, 0x6030);   // CP MEQ thresholds
    {
        mutex_guard lock(rdev->grbm_idx_mutex);
        cik_select_se_sh(rdev, CIK_ALL, CIK_ALL);
        wreg(rdev, 0x9060, 0x20);                               // SX debug
        wreg(rdev, 0x9508, 0x10000);                            // TA control
        wreg(rdev, 0x9100, rreg(rdev, 0x9100) | 0x3000000);     // SPI config: VGPR init in every wave
        wreg(rdev, 0x8C00, 1);                                  // SQ config
        wreg(rdev, 0x9830, 0);                                  // DB debug
        wreg(rdev, 0x9834, (rreg(rdev, 0x9834) & 0x0FF00000) | 0x400);
        wreg(rdev, 0x9838, (rreg(rdev, 0x9838) & 0xFFFDFDE3) | 0x20200);
        wreg(rdev, 0x9A10, rreg(rdev, 0x9A10) | 0x18208);       // CB hardware control
        wreg(rdev, 0x913C, 4);                                  // SPI config 1
        wreg(rdev, cik::PA_SC_FIFO_SIZE,
             c.sc_prim_fifo_size_frontend | c.sc_prim_fifo_size_backend << 6 | c.sc_hiz_tile_fifo_size << 15
                 | c.sc_earlyz_tile_fifo_size << 23);
        constexpr fixed_write TAIL[] = {
            {0x30934, 1},          // VGT instances
            {0x36020, 0},          // CP perfmon
            {0x8C00, 0},           // SQ config
            {0x8B24, 0xFF0FFF},    // the scan converter's end-of-vector limits
            {0x88C4, 0xC2},        // VGT cache invalidation
            {0x88D4, 0x10},        // VGT GS vertex reuse
            {0x30A04, 0},          // line stipple state
        };
        for (const fixed_write& w : TAIL)
            wreg(rdev, w.reg, w.value);
        wreg(rdev, 0x2F4C, rreg(rdev, 0x2F4C) | 1);             // HDP: flush and invalidate on a flush
        wreg(rdev, 0x2C00, rreg(rdev, 0x2C00));                  // HDP host path as it is
        wreg(rdev, 0x8A14, 7);                                   // PA_CL_ENHANCE
        wreg(rdev, 0x8BF0, 1);                                   // PA_SC_ENHANCE
    }
    delay_us(50);

    si_publish_config(rdev);
}
