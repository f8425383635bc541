// The graphics engine configuration of the Evergreen group: the family's
// limits, the units fused off, the address and backend set-up, the shader
// sequencer's resource split and the start values of the context registers.
#include <initializer_list>

#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/regs.h"
#include "asic/r600/r600.h"
#include "host/pci.h"
#include "host/time.h"

using namespace evergreen;

namespace {

// Rows fill this struct by position, so a number gets its meaning from its place alone. A field
// added or moved here must be added or moved in SMALL and in each row of FAMILIES too, or the
// later values slide into the wrong fields without a compile error.
struct family_limits {
    uint32_t num_ses, max_pipes, max_tile_pipes, max_simds, max_backends, max_gprs, max_threads, max_gs_threads,
        max_stack_entries, max_hw_contexts, sx_num_of_sets, sx_max_export_size, sx_max_export_pos_size,
        sx_max_export_smx_size, sq_num_cf_insts, sc_prim_fifo_size, sc_hiz_tile_fifo_size,
        sc_earlyz_tile_fifo_size, addr_config;
};

// Both ends are inclusive and are compared as numbers, so a range such as CYPRESS to HEMLOCK
// relies on the order of the CHIP_ constants.
struct family_row {
    uint32_t first, last;
    family_limits limits;
};

constexpr family_limits SMALL = {1, 2, 2, 2, 1, 256, 192, 16, 256, 4, 4, 128, 32, 96, 1, 0x40, 0x30, 0x130,
                                 0x02010001};
constexpr family_row FAMILIES[] = {
    {CHIP_REDWOOD, CHIP_REDWOOD,
     {1, 4, 4, 5, 2, 256, 248, 32, 256, 8, 4, 256, 64, 192, 2, 0x100, 0x30, 0x130, 0x02010002}},
    {CHIP_JUNIPER, CHIP_JUNIPER,
     {1, 4, 4, 10, 4, 256, 248, 32, 512, 8, 4, 256, 64, 192, 2, 0x100, 0x30, 0x130, 0x02010002}},
    {CHIP_CYPRESS, CHIP_HEMLOCK,
     {2, 4, 8, 10, 8, 256, 248, 32, 512, 8, 4, 256, 64, 192, 2, 0x100, 0x30, 0x130, 0x02011003}},
    {CHIP_SUMO, CHIP_SUMO, {1, 4, 4, 5, 2, 256, 248, 32, 256, 8, 4, 256, 64, 192, 2, 0x40, 0x30, 0x130, 0x02010002}},
    {CHIP_SUMO2, CHIP_SUMO2,
     {1, 4, 4, 2, 1, 256, 248, 32, 512, 4, 4, 256, 64, 192, 2, 0x40, 0x30, 0x130, 0x02010002}},
    {CHIP_BARTS, CHIP_BARTS,
     {2, 4, 8, 7, 8, 256, 248, 32, 512, 8, 4, 256, 64, 192, 2, 0x100, 0x30, 0x130, 0x02011003}},
    {CHIP_TURKS, CHIP_TURKS,
     {1, 4, 4, 6, 2, 256, 248, 32, 256, 8, 4, 256, 64, 192, 2, 0x100, 0x30, 0x130, 0x02010002}},
};

// CEDAR, PALM and CAICOS, and any chip without a row, take the smallest set.
family_limits limits_of(const vazodu_device* rdev)
{
    family_limits l = SMALL;
    // The search does not stop at a match. If two rows overlapped, the later one would win, so
    // keep the ranges apart.
    for (const family_row& row : FAMILIES) {
        if (rdev->family >= row.first && rdev->family <= row.last)
            l = row.limits;
    }
    // Fewer SIMDs on some SUMO parts.
    if (rdev->family == CHIP_SUMO && rdev->pdev) {
        // The SUMO row gives 5 SIMDs, and these device ids lower it to 3 or 4. This has to happen
        // before the limits are used, because max_simds sets which bits evergreen_active_simds
        // counts.
        const uint16_t id = rdev->pdev->device;
        if (id == 0x9648)
            l.max_simds = 3;
        else if (id == 0x9647 || id == 0x964A)
            l.max_simds = 4;
    }
    return l;
}

bool small_sq(const vazodu_device* rdev)
{
    const uint32_t f = rdev->family;
    return f == CHIP_CEDAR || f == CHIP_PALM || f == CHIP_SUMO || f == CHIP_SUMO2 || f == CHIP_CAICOS;
}

// The selection stays in force until the next call. Code that picks one engine must go back to
// SE_BROADCAST before it writes settings meant for the whole chip. Both index registers get the
// same value so that they point at the same engine.
void select_se(vazodu_device* rdev, uint32_t value)
{
    wreg(rdev, GRBM_GFX_INDEX, value);
    wreg(rdev, RLC_GFX_INDEX, value);
}

// Returns one bit per backend, set when that backend is off. From the families after HEMLOCK on,
// the loop leaves a single engine selected, and the caller has to restore broadcast.
uint32_t disabled_backends(vazodu_device* rdev, const family_limits& l)
{
    uint32_t mask = 0;
    if (rdev->family <= CHIP_HEMLOCK) {
        const uint32_t hi = r600_rcu_rreg(rdev, RCU_EFUSE_RB_DISABLE_HI);
        const uint32_t lo = r600_rcu_rreg(rdev, RCU_EFUSE_RB_DISABLE_LO);
        // The eight bits are spread over two fuse words: the low nibble of hi becomes bits 4 to 7
        // and the top nibble of lo becomes bits 0 to 3. With hi = 0x3 and lo = 0x10000000 the mask
        // is 0x31.
        mask = ((hi << 4) & 0xFF) | (lo >> 28);
    } else {
        // Counting down puts engine 0 in the lowest nibble. If engine 1 reports 0x8 and engine 0
        // reports 0x1, the mask ends as 0x81.
        for (uint32_t i = l.num_ses; i-- > 0;) {
            select_se(rdev, INSTANCE_SE.make(i) | SE_SELECT_ONE);
            mask = mask << 4 | BACKEND_DISABLE.get(rreg(rdev, CC_RB_BACKEND_DISABLE));
        }
    }
    // A chip that reports every backend off reports nonsense: use them all.
    const uint32_t all = (1u << l.max_backends) - 1;
    if ((mask & all) == all)
        mask &= ~all;
    return mask;
}

uint32_t active_simds(vazodu_device* rdev, const family_limits& l)
{
    return evergreen_active_simds(rdev, l.num_ses, l.max_simds);
}

// Packs the log2 of the tile pipes into the low nibble and a bank code above it. Eight pipes with
// bank field 2 give 3 | 2 << 4 = 0x23. The result is stored in tile_config and is separate from
// addr_config, which goes to the hardware.
uint32_t tiling_config(vazodu_device* rdev, const family_limits& l)
{
    uint32_t pipes = 0;
    switch (l.max_tile_pipes) {
    case 1: pipes = 0; break;
    case 2: pipes = 1; break;
    case 4: pipes = 2; break;
    default: pipes = 3; break;
    }
    // Integrated chips keep bank code 1 without a register read. On the others the field is passed
    // on as 0 or 1, and anything larger becomes 2.
    uint32_t banks = 1;
    if (!vazodu_is_igp(rdev)) {
        const reg32 ramcfg = rdev->family >= CHIP_PALM && rdev->family <= CHIP_SUMO2 ? FUS_MC_ARB_RAMCFG : MC_ARB_RAMCFG;
        const uint32_t nbanks = RAMCFG_NOOFBANK.get(rreg(rdev, ramcfg));
        banks = nbanks == 0 ? 0 : nbanks == 1 ? 1 : 2;
    }
    return pipes | banks << 4;
}

// Divides the general registers, threads and stack entries between the shader stages, all from the
// family limits. The divisions round down, so the shares add up to no more than the limit and a
// few entries stay unassigned.
void sq_setup(vazodu_device* rdev, const family_limits& l)
{
    uint32_t sq_config = rreg(rdev, SQ_CONFIG);
    // VC enable, exports prioritised; the small chips have no vertex cache.
    sq_config = small_sq(rdev) ? (sq_config & 0x00FFFFFE) | 0xE4000002 : (sq_config & 0x00FFFFFF) | 0xE4000003;
    // The LDS split is kept as found: this value is written back unchanged after the other
    // resource registers.
    const uint32_t lds = rreg(rdev, SQ_LDS_RESOURCE_MGMT);

    const uint32_t g = l.max_gprs;
    // The shares are 32nds of max_gprs less 8: 12 and 6 here, then 4 twice and 3 twice below,
    // which makes 32. With 256 registers that is 93, 46, 31, 31, 23 and 23, or 247 in total. A
    // max_gprs below 8 would wrap around.
    const uint32_t gpr1 = ((12 * g - 96) >> 5) | ((6 * g - 48) >> 5) << 16 | 0x40000000;
    const uint32_t vs = (4 * g - 32) >> 5;
    const uint32_t es = (3 * g - 24) >> 5;
    const uint32_t ps_threads = small_sq(rdev) && rdev->family != CHIP_CAICOS ? 96 : 128;
    // A sixth of the threads left after the pixel share, counted in units of 8. The shifts by 11,
    // 19, 27 and 3 put 8 * v into byte-wide fields. With 248 threads and a pixel share of 128, v
    // is 2, so the five other fields get 16 each and 208 threads are handed out. On SUMO the pixel
    // share is 96 and v is 3.
    const uint32_t v = (l.max_threads - ps_threads) / 48;
    // Six equal parts, two in each of the three stack registers: 512 entries give 85 each, 510 in
    // all.
    const uint32_t s = l.max_stack_entries / 6;

    wreg(rdev, SQ_CONFIG, sq_config);
    wreg(rdev, SQ_GPR_RESOURCE_MGMT_1, gpr1);
    wreg(rdev, SQ_GPR_RESOURCE_MGMT_2, vs | vs << 16);
    wreg(rdev, SQ_GPR_RESOURCE_MGMT_3, es | es << 16);
    wreg(rdev, SQ_THREAD_RESOURCE_MGMT, ps_threads | v << 11 | v << 19 | v << 27);
    wreg(rdev, SQ_THREAD_RESOURCE_MGMT_2, v << 3 | v << 11);
    wreg(rdev, SQ_STACK_RESOURCE_MGMT_1, s | s << 16);
    wreg(rdev, SQ_STACK_RESOURCE_MGMT_2, s | s << 16);
    wreg(rdev, SQ_STACK_RESOURCE_MGMT_3, s | s << 16);
    wreg(rdev, SQ_DYN_GPR_CNTL_PS_FLUSH_REQ, 0);
    wreg(rdev, SQ_LDS_RESOURCE_MGMT, lds);
    wreg(rdev, SQ_EXPORT_CLAMP_OR_SHADER_PIPE, SQ_EXPORT_DEFAULT);
}

// Puts the context registers into a known start state. The two non-zero defaults go first, so a
// range in CONTEXT_ZERO_RANGES must not cover them or they would be cleared again.
void clear_context_registers(vazodu_device* rdev)
{
    wreg(rdev, VGT_VERTEX_REUSE_BLOCK_CNTL.offset, VERTEX_REUSE_DEPTH_DEFAULT);
    wreg(rdev, VGT_OUT_DEALLOC_CNTL_CTX.offset, DEALLOC_DIST_DEFAULT);
    for (uint32_t i = 0; i < PA_SC_LINE_STIPPLE_REGS; i++)
        wreg(rdev, PA_SC_LINE_STIPPLE_STATE.offset + 4 * i, 0);
    for (uint32_t reg : CB_COLOR_ATTRIB_REGS)
        wreg(rdev, reg, 0);
    // Each pair is a first and a last register, both included, in steps of 4 bytes. A pair with
    // equal ends clears one register.
    for (const auto& range : CONTEXT_ZERO_RANGES) {
        for (uint32_t reg = range[0]; reg <= range[1]; reg += 4)
            wreg(rdev, reg, 0);
    }
}

}  // namespace

// Adds up the working SIMDs of all engines. With max_simds 10 the valid bits are 0x3FF, so an
// engine reporting 0x201 as fused off counts 8, and two such engines give 16. The test for 32
// avoids a shift by the full word width, which C++ leaves undefined. On return the last engine is
// still selected, so callers must set SE_BROADCAST before writing further engine registers.
uint32_t evergreen_active_simds(vazodu_device* rdev, uint32_t num_ses, uint32_t max_simds)
{
    // Each engine reports its fused-off SIMDs in the low bits of its shader
    // pipe configuration; bits past the engine's SIMDs mean nothing.
    const uint32_t present = max_simds >= 32 ? ~0u : (1u << max_simds) - 1;
    uint32_t active = 0;
    for (uint32_t i = 0; i < num_ses; i++) {
        select_se(rdev, INSTANCE_SE.make(i) | SE_SELECT_ONE);
        const uint32_t fused = INACTIVE_SIMDS.get(rreg(rdev, CC_GC_SHADER_PIPE_CONFIG));
        active += r600_count_bits(present & ~fused);
    }
    return active;
}

// Settles the limits first, then probes the fuses engine by engine, and after that programs the
// engine with broadcast writes. The results stay in rdev->evergreen.
void evergreen_gpu_init(vazodu_device* rdev)
{
    const family_limits l = limits_of(rdev);
    evergreen_config& c = rdev->evergreen;
    c.num_ses = l.num_ses;
    c.max_pipes = l.max_pipes;
    c.max_tile_pipes = l.max_tile_pipes;
    c.max_simds = l.max_simds;
    c.max_backends = l.max_backends;
    c.max_gprs = l.max_gprs;
    c.max_threads = l.max_threads;
    c.max_stack_entries = l.max_stack_entries;
    c.max_hw_contexts = l.max_hw_contexts;
    c.max_gs_threads = l.max_gs_threads;
    c.sx_max_export_size = l.sx_max_export_size;
    c.sx_max_export_pos_size = l.sx_max_export_pos_size;
    c.sx_max_export_smx_size = l.sx_max_export_smx_size;
    c.sq_num_cf_insts = l.sq_num_cf_insts;
    c.sx_num_of_sets = l.sx_num_of_sets;
    c.sc_prim_fifo_size = l.sc_prim_fifo_size;
    c.sc_hiz_tile_fifo_size = l.sc_hiz_tile_fifo_size;
    c.sc_earlyz_tile_fifo_size = l.sc_earlyz_tile_fifo_size;

    for (uint32_t i = 0; i < HDP_SURFACE_COUNT; i++) {
        for (uint32_t j = 0; j < HDP_SURFACE_REGS; j++)
            wreg(rdev, HDP_SURFACE_BASE.offset + HDP_SURFACE_STRIDE * i + 4 * j, 0);
    }
    wreg(rdev, GRBM_CNTL, GRBM_READ_TIMEOUT_MAX);
    wreg(rdev, SRBM_INT_CNTL, 1);
    wreg(rdev, SRBM_INT_ACK, 1);
    evergreen_fix_pci_max_read_req_size(rdev);

    c.tile_config = tiling_config(rdev, l);
    const uint32_t disabled_rb = disabled_backends(rdev, l);
    c.active_simds = active_simds(rdev, l);
    // The probes above leave one engine selected. Without this line the settings below would be
    // directed at that engine and the other would miss them.
    select_se(rdev, SE_BROADCAST);

    // These blocks all address the same tiled memory, so they have to be given one layout value;
    // changing it for a single block would make it disagree with the rest about where a tile lies.
    for (reg32 r : {GB_ADDR_CONFIG, DMIF_ADDR_CONFIG, HDP_ADDR_CONFIG, DMA_TILING_CONFIG, UVD_UDEC_ADDR_CONFIG,
                    UVD_UDEC_DB_ADDR_CONFIG, UVD_UDEC_DBW_ADDR_CONFIG})
        wreg(rdev, r, l.addr_config);

    uint32_t backend_map;
    if (l.max_backends == 1 && vazodu_is_igp(rdev))
        backend_map = (disabled_rb & 3) == 1 ? 0x11111111 : 0;   // the second backend when the first is off
    else
        backend_map = r600_remap_render_backend(rdev, ADDR_NUM_PIPES.get(l.addr_config), l.max_backends, 8,
                                                disabled_rb);
    c.backend_map = backend_map;
    wreg(rdev, GB_BACKEND_MAP, backend_map);

    for (reg32 r : {CGTS_SYS_TCC_DISABLE, CGTS_TCC_DISABLE, CGTS_USER_SYS_TCC_DISABLE, CGTS_USER_TCC_DISABLE})
        wreg(rdev, r, 0);
    wreg(rdev, CP_QUEUE_THRESHOLDS, CP_QUEUE_THRESHOLDS_DEFAULT);
    wreg(rdev, CP_MEQ_THRESHOLDS, CP_MEQ_THRESHOLDS_DEFAULT);
    wreg(rdev, TA_CNTL_AUX, TA_CNTL_AUX_DEFAULT);
    wreg_mask(rdev, SX_DEBUG_1, 0, ENABLE_NEW_SMX_ADDRESS.mask());
    wreg(rdev, SMX_DC_CTL0, NUMBER_OF_SETS.set(rreg(rdev, SMX_DC_CTL0), l.sx_num_of_sets));
    if (rdev->family <= CHIP_SUMO2)
        wreg(rdev, SMX_EVENT_CTL, SMX_EVENT_CTL_DEFAULT);

    // Sizes are written in units of 4, less one. For 256, 64 and 192 the fields are 63, 15 and 47,
    // which gives 0x2F0F3F. A limit below 4 would wrap and spill over the neighbouring fields.
    wreg(rdev, SX_EXPORT_BUFFER_SIZES,
         (l.sx_max_export_size / 4 - 1) | (l.sx_max_export_pos_size / 4 - 1) << 8
             | (l.sx_max_export_smx_size / 4 - 1) << 16);
    // With FIFO sizes 0x100, 0x30 and 0x130 the register value is 0x13030100.
    wreg(rdev, PA_SC_FIFO_SIZE,
         l.sc_prim_fifo_size | l.sc_hiz_tile_fifo_size << 12 | l.sc_earlyz_tile_fifo_size << 20);
    wreg(rdev, VGT_NUM_INSTANCES, 1);
    wreg(rdev, SPI_CONFIG_CNTL, 0);
    wreg(rdev, SPI_CONFIG_CNTL_1, 4);
    wreg(rdev, CP_PERFMON_CNTL, 0);
    wreg(rdev, SQ_MS_FIFO_SIZES, l.sq_num_cf_insts << 4 | SQ_MS_FIFO_SIZES_DEFAULT);

    sq_setup(rdev, l);

    // Uses the same small_sq test as the vertex cache enable in sq_setup, so a chip moved in or
    // out of that list changes in both places.
    wreg(rdev, VGT_CACHE_INVALIDATION, small_sq(rdev) ? 0xC1 : 0xC2);
    wreg(rdev, VGT_GS_VERTEX_REUSE, 16);
    wreg(rdev, VGT_OUT_DEALLOC_CNTL, 0);
    wreg(rdev, VGT_STRMOUT_BUFFER_CONFIG, 0);

    clear_context_registers(rdev);

    wreg_mask(rdev, HDP_MISC_CNTL, 0, HDP_FLUSH_INVALIDATE_CACHE.mask());
    wreg(rdev, HDP_HOST_PATH_CNTL, rreg(rdev, HDP_HOST_PATH_CNTL));
    wreg(rdev, PA_CL_ENHANCE, PA_CL_ENHANCE_DEFAULT);
    delay_us(50);
}
