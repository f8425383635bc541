// The graphics engine configuration of CAYMAN and ARUBA: the chip's limits,
// the render backends and SIMDs fused off, the address configuration in every
// block that reads it, and the engine's fixed settings.
#include <initializer_list>

#include "asic/ni/regs.h"
#include "asic/ni/ni.h"
#include "asic/evergreen/regs.h"
#include "asic/r600/r600.h"
#include "host/pci.h"
#include "host/time.h"
#include "platform/cpu.h"

namespace {

// The limits that differ between ARUBA parts, by PCI device id.
struct aruba_part {
    // The three export sizes are later encoded as size / 4 - 1, so each must be a nonzero multiple
    // of 4.
    uint32_t simds_per_se, backends_per_se, hw_contexts, export_size, export_pos_size, export_smx_size;
};

constexpr aruba_part ARUBA_LARGE = {6, 2, 8, 256, 64, 192};
constexpr aruba_part ARUBA_MEDIUM = {4, 2, 8, 256, 64, 192};
constexpr aruba_part ARUBA_SMALL = {3, 1, 4, 128, 32, 96};
constexpr aruba_part ARUBA_SMALLEST = {2, 1, 4, 128, 32, 96};

// Both ends are inclusive; a single id is written as a range with equal ends.
struct id_range {
    uint16_t first, last;
};

// The three tables share no id, so the order in which they are searched does not matter. An id
// added to two of them would take the larger part's limits.
constexpr id_range ARUBA_LARGE_IDS[] = {{0x9900, 0x9901}, {0x9905, 0x9909}, {0x990B, 0x990C}, {0x990F, 0x9910},
                                        {0x9917, 0x9917}, {0x9999, 0x9999}, {0x999C, 0x999C}};
constexpr id_range ARUBA_MEDIUM_IDS[] = {{0x9903, 0x9904}, {0x990A, 0x990A}, {0x990D, 0x990E},
                                         {0x9913, 0x9913}, {0x9918, 0x9918}, {0x999D, 0x999D}};
constexpr id_range ARUBA_SMALL_IDS[] = {{0x9919, 0x9919}, {0x9990, 0x9991}, {0x9994, 0x9996},
                                        {0x999A, 0x999A}, {0x99A0, 0x99A0}};

template <size_t N>
bool in(const id_range (&ranges)[N], uint16_t id)
{
    for (const id_range& r : ranges) {
        if (id >= r.first && id <= r.last)
            return true;
    }
    return false;
}

// An id in none of the tables gets the smallest limits, so an unknown part is never given more
// SIMDs or backends than a listed one.
aruba_part aruba_part_of(uint16_t id)
{
    if (in(ARUBA_LARGE_IDS, id))
        return ARUBA_LARGE;
    if (in(ARUBA_MEDIUM_IDS, id))
        return ARUBA_MEDIUM;
    if (in(ARUBA_SMALL_IDS, id))
        return ARUBA_SMALL;
    return ARUBA_SMALLEST;
}

// Sets the limits common to both chips first, then those of the family. Every family other than
// CAYMAN takes the ARUBA branch.
cayman_config limits_of(const vazodu_device* rdev)
{
    cayman_config c{};
    c.max_pipes_per_simd = 4;
    c.max_gprs = 256;
    c.max_threads = 256;
    c.max_gs_threads = 32;
    c.max_stack_entries = 512;
    c.sx_num_of_sets = 8;
    c.sq_num_cf_insts = 2;
    c.sc_hiz_tile_fifo_size = 0x30;
    c.sc_earlyz_tile_fifo_size = 0x130;
    if (rdev->family == CHIP_CAYMAN) {
        c.max_shader_engines = 2;
        c.max_tile_pipes = 8;
        c.max_simds_per_se = 12;
        c.max_backends_per_se = 4;
        c.max_texture_channel_caches = 8;
        c.sx_max_export_size = 256;
        c.sx_max_export_pos_size = 64;
        c.sx_max_export_smx_size = 192;
        c.max_hw_contexts = 8;
        c.sc_prim_fifo_size = 0x100;
        c.gb_addr_config = 0x02011003;
    } else {
        // Without a PCI device the lookup uses id 0, which no table holds, and so ends at
        // ARUBA_SMALLEST.
        const aruba_part part = aruba_part_of(rdev->pdev ? rdev->pdev->device : 0);
        c.max_shader_engines = 1;
        c.max_tile_pipes = 2;
        c.max_simds_per_se = part.simds_per_se;
        c.max_backends_per_se = part.backends_per_se;
        c.max_texture_channel_caches = 2;
        c.sx_max_export_size = part.export_size;
        c.sx_max_export_pos_size = part.export_pos_size;
        c.sx_max_export_smx_size = part.export_smx_size;
        c.max_hw_contexts = part.hw_contexts;
        c.sc_prim_fifo_size = 0x40;
        c.gb_addr_config = 0x12010001;
    }
    return c;
}

// Both index registers get the same selection, so that GRBM and RLC accesses address the same
// shader engine.
void select_se(vazodu_device* rdev, uint32_t value)
{
    wreg(rdev, evergreen::GRBM_GFX_INDEX, value);
    wreg(rdev, evergreen::RLC_GFX_INDEX, value);
}

// Packs log2 of the pipe count in the low bits, the bank code from bit 4 and the row size code
// from bit 12. An integrated part with 2 pipes gets 1 | 1 << 4 = 0x11 in the low byte.
uint32_t tiling_config(vazodu_device* rdev, const cayman_config& c)
{
    uint32_t pipes = 0;
    switch (c.max_tile_pipes) {
    case 2: pipes = 1; break;
    case 4: pipes = 2; break;
    case 8: pipes = 3; break;
    default: pipes = 0; break;
    }
    uint32_t banks = 1;
    // Integrated parts keep bank code 1 without reading the memory controller. On the others,
    // codes above 1 are all reported as 2.
    if (!vazodu_is_igp(rdev)) {
        const uint32_t nbanks = cayman::NOOFBANK.get(rreg(rdev, cayman::MC_ARB_RAMCFG));
        banks = nbanks == 0 ? 0 : nbanks == 1 ? 1 : 2;
    }
    // Bits 11:8 stay 0: 256-byte pipe interleave.
    return pipes | banks << 4 | cayman::ROW_SIZE.get(c.gb_addr_config) << 12;
}

// Collects four disable bits per shader engine. Counting down leaves engine 0 in bits 3:0: if
// engine 1 reads 2 and engine 0 reads 1, the mask is 0x21. It needs num_shader_engines set
// beforehand and returns with engine 0 still selected, so the caller must go back to broadcast.
uint32_t disabled_backends(vazodu_device* rdev, const cayman_config& c)
{
    uint32_t mask = 0;
    for (uint32_t i = c.max_shader_engines; i-- > 0;) {
        select_se(rdev, evergreen::INSTANCE_SE.make(i) | evergreen::SE_SELECT_ONE);
        mask = mask << 4 | evergreen::BACKEND_DISABLE.get(rreg(rdev, evergreen::CC_RB_BACKEND_DISABLE));
    }
    // A chip that reports every backend off reports nonsense: use them all.
    const uint32_t n = c.num_shader_engines * c.max_backends_per_se;
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. Eight backends give
    // 0xFF.
    const uint32_t all = n >= 32 ? 0xFFFFFFFF : (1u << n) - 1;
    if ((mask & all) == all)
        mask &= ~all;
    return mask;
}

uint32_t active_simds(vazodu_device* rdev, const cayman_config& c)
{
    return evergreen_active_simds(rdev, c.max_shader_engines, c.max_simds_per_se);
}

// The fixed engine settings: {register, value}.
struct fixed_write {
    uint32_t reg, value;
};

constexpr fixed_write FIXED_HEAD[] = {
    {0x8974, 1},           // VGT_NUM_INSTANCES
    {0x87FC, 0},           // CP_PERFMON_CNTL
};
// After the shader sequencer's FIFO sizes.
constexpr fixed_write FIXED_TAIL[] = {
    {0x8C04, 0x40000000},  // SQ_GPR_RESOURCE_MGMT_1
    {0x8C00, 0x43},        // SQ_CONFIG
    {0x8D8C, 0x100},       // SQ_DYN_GPR_CNTL_PS_FLUSH_REQ
    {0x8B24, 0x00FF0FFF},  // SQ_EXPORT_CLAMP
    {0x88C4, 0xC2},        // VGT_CACHE_INVALIDATION
    {0x88D4, 0x10},        // VGT_GS_VERTEX_REUSE
    {0x8B10, 0},           // VGT_STRMOUT_BUFFER_CONFIG
};
constexpr uint32_t ZEROED[] = {0x89B4, 0x8E10, 0x8E18, 0x8C50, 0x8C58, 0x8C60, 0x8C68};

// Address and data registers form a pair, so the guard is held from selecting the index to writing
// the data; another user moving the index in between would redirect the write. Bits that are 0 in
// keep are cleared, the rest stay as read.
void aruba_cg_clear(vazodu_device* rdev, uint32_t index, uint32_t keep)
{
    irq_guard irqs;
    wreg(rdev, cayman::TN_CG_IND_ADDR, index);
    wreg(rdev, cayman::TN_CG_IND_DATA, rreg(rdev, cayman::TN_CG_IND_DATA) & keep);
}

}  // namespace

// Works in a fixed order: limits, values decoded from the address configuration, fused-off units,
// then the register writes that depend on them, and last the copy for other readers.
void cayman_gpu_init(vazodu_device* rdev)
{
    cayman_config& c = rdev->cayman;
    c = limits_of(rdev);

    for (uint32_t i = 0; i < evergreen::HDP_SURFACE_COUNT; i++) {
        for (uint32_t j = 0; j < evergreen::HDP_SURFACE_REGS; j++)
            wreg(rdev, evergreen::HDP_SURFACE_BASE.offset + evergreen::HDP_SURFACE_STRIDE * i + 4 * j, 0);
    }
    wreg(rdev, evergreen::GRBM_CNTL, evergreen::GRBM_READ_TIMEOUT_MAX);
    wreg(rdev, evergreen::SRBM_INT_CNTL, 1);
    wreg(rdev, evergreen::SRBM_INT_ACK, 1);
    evergreen_fix_pci_max_read_req_size(rdev);

    // The shader engine field holds the count less one, while the pipe and row size fields hold
    // powers of two. This must come before disabled_backends, which reads num_shader_engines.
    c.num_shader_engines = cayman::NUM_SHADER_ENGINES.get(c.gb_addr_config) + 1;
    c.num_tile_pipes = 1u << cayman::NUM_PIPES.get(c.gb_addr_config);
    c.mem_row_size_in_kb = 1u << cayman::ROW_SIZE.get(c.gb_addr_config);
    c.interleave_bytes = 256;
    c.num_gpus = 1;
    c.shader_engine_tile_size = 32;
    c.multi_gpu_tile_size = 4;
    c.tile_config = tiling_config(rdev, c);

    const uint32_t disabled_rb = disabled_backends(rdev, c);
    c.active_simds = active_simds(rdev, c);
    // The backend scan leaves a single engine selected. Without this return to broadcast, the
    // per-engine registers written below would reach that engine alone.
    select_se(rdev, evergreen::SE_BROADCAST);

    // Each block translates tiled addresses by itself, so all copies must hold the same value or
    // the blocks would disagree on where a pixel lies.
    wreg(rdev, cayman::GB_ADDR_CONFIG, c.gb_addr_config);
    wreg(rdev, evergreen::DMIF_ADDR_CONFIG, c.gb_addr_config);
    if (rdev->family == CHIP_ARUBA)
        wreg(rdev, 0xC00, c.gb_addr_config);   // the integrated display's copy
    for (reg32 r : {evergreen::HDP_ADDR_CONFIG, evergreen::DMA_TILING_CONFIG, reg32{0xD8B8},
                    evergreen::UVD_UDEC_ADDR_CONFIG, evergreen::UVD_UDEC_DB_ADDR_CONFIG,
                    evergreen::UVD_UDEC_DBW_ADDR_CONFIG})
        wreg(rdev, r, c.gb_addr_config);

    const uint32_t backends = c.num_shader_engines * c.max_backends_per_se;
    // Every nibble of the map names the same backend. A fused-off backend 0 reads as 1, which
    // disabled_backends clears to 0 when that one bit is its whole set; testing for 2 alone still
    // picks backend 1 then.
    if (vazodu_is_igp(rdev) && c.max_backends_per_se == 1)
        c.backend_map = (disabled_rb & 3) == 2 ? 0 : 0x11111111;   // the one backend left on
    else
        c.backend_map = r600_remap_render_backend(rdev, cayman::NUM_PIPES.get(c.gb_addr_config), backends, 8,
                                                  disabled_rb);
    wreg(rdev, evergreen::GB_BACKEND_MAP, c.backend_map);

    // Texture channel caches beyond the chip's count are off.
    const uint32_t tcc = 0xFFFF0000u & ~(((1u << c.max_texture_channel_caches) - 1) << 16);
    // A set bit from 16 up turns a cache off: 8 caches give 0xFF000000, 2 caches give 0xFFFC0000.
    for (reg32 r : {cayman::CGTS_TCC_DISABLE, cayman::CGTS_SYS_TCC_DISABLE, cayman::CGTS_USER_SYS_TCC_DISABLE,
                    cayman::CGTS_USER_TCC_DISABLE})
        wreg(rdev, r, tcc);

    // The register's value is saved here and put back after the sixteen writes, so the steering
    // itself ends unchanged.
    const uint32_t steer = rreg(rdev, cayman::TCP_CHAN_STEER_LO);
    for (int i = 0; i < 16; i++)
        wreg(rdev, cayman::TCP_CHAN_STEER_LO, 0x200000);
    wreg(rdev, cayman::TCP_CHAN_STEER_LO, steer);

    wreg(rdev, evergreen::CP_MEQ_THRESHOLDS, 0x6030);
    wreg_mask(rdev, evergreen::SX_DEBUG_1, 0, evergreen::ENABLE_NEW_SMX_ADDRESS.mask());
    // The mask clears bits 9:1 for the set count and keeps the rest; 8 sets become 0x10.
    wreg(rdev, evergreen::SMX_DC_CTL0, (rreg(rdev, evergreen::SMX_DC_CTL0) & 0xFFFFFC01) | c.sx_num_of_sets << 1);
    wreg(rdev, evergreen::SPI_CONFIG_CNTL_1, 0x104);
    for (uint32_t reg : ZEROED)
        wreg(rdev, reg, 0);
    wreg(rdev, evergreen::TA_CNTL_AUX, 2);
    // Sizes are stored in units of 4, less one: 256, 64 and 192 become 0x3F, 0x0F and 0x2F,
    // together 0x2F0F3F.
    wreg(rdev, evergreen::SX_EXPORT_BUFFER_SIZES,
         (c.sx_max_export_size / 4 - 1) | (c.sx_max_export_pos_size / 4 - 1) << 8
             | (c.sx_max_export_smx_size / 4 - 1) << 16);
    // CAYMAN's sizes 0x100, 0x30 and 0x130 pack to 0x13030100.
    wreg(rdev, evergreen::PA_SC_FIFO_SIZE,
         c.sc_prim_fifo_size | c.sc_hiz_tile_fifo_size << 12 | c.sc_earlyz_tile_fifo_size << 20);
    for (const fixed_write& w : FIXED_HEAD)
        wreg(rdev, w.reg, w.value);
    wreg(rdev, evergreen::SQ_MS_FIFO_SIZES, c.sq_num_cf_insts << 4 | evergreen::SQ_MS_FIFO_SIZES_DEFAULT);
    for (const fixed_write& w : FIXED_TAIL)
        wreg(rdev, w.reg, w.value);
    for (uint32_t i = 0; i < evergreen::PA_SC_LINE_STIPPLE_REGS; i++)
        wreg(rdev, evergreen::PA_SC_LINE_STIPPLE_STATE.offset + 4 * i, 0);

    wreg_mask(rdev, evergreen::HDP_MISC_CNTL, 0, evergreen::HDP_FLUSH_INVALIDATE_CACHE.mask());
    // Writes back the value just read, so no setting changes here.
    wreg(rdev, evergreen::HDP_HOST_PATH_CNTL, rreg(rdev, evergreen::HDP_HOST_PATH_CNTL));
    wreg(rdev, evergreen::PA_CL_ENHANCE, evergreen::PA_CL_ENHANCE_DEFAULT);
    delay_us(50);

    // ARUBA: the clock-gating overrides of the texture and shader blocks off.
    if (rdev->family == CHIP_ARUBA) {
        // These masks clear bits 21:19 at index 0 and bits 27:25 at index 1.
        aruba_cg_clear(rdev, 0, 0xFFC7FFFF);
        aruba_cg_clear(rdev, 1, 0xF1FFFFFF);
    }

    // What the information request and the RLC read.
    vazodu_family_config& info = rdev->config;
    // These are copies, so a later change to rdev->cayman does not show here. Note that max_pipes
    // takes the pipes per SIMD, while the memory pipes go to num_tile_pipes.
    info.tile_config = c.tile_config;
    info.num_tile_pipes = c.num_tile_pipes;
    info.backend_map = c.backend_map;
    info.max_backends_per_se = c.max_backends_per_se;
    info.max_shader_engines = c.max_shader_engines;
    info.max_pipes = c.max_pipes_per_simd;
    info.max_cu_per_sh = c.max_simds_per_se;
    info.active_cus = c.active_simds;
}
