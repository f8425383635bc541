// The graphics engine set-up of R600, the RV6xx chips and the RS780 class:
// the family configuration, tiling and render-backend map, and the engine's
// defaults.
#include "asic/r600/r600.h"

#include "asic/r600/regs.h"
#include "host/log.h"

using namespace r600;

namespace {

struct family_values {
    uint32_t max_pipes, max_tile_pipes, max_simds, max_backends, max_gprs, max_threads, max_stack_entries,
        max_hw_contexts, max_gs_threads, sq_num_cf_insts;
    // Raw words for the five SQ_RESOURCE_MGMT registers, written in this order by r600_gpu_init;
    // the members above are limits, most of them copied into r600_config.
    uint32_t gpr_1, gpr_2, thread, stack_1, stack_2;
};

// The initialisers are positional, so a member added to or moved within family_values shifts every
// table. Here: 4 pipes, 8 tile pipes, 4 SIMDs, 4 backends, 256 GPRs, and so on.
constexpr family_values R600_VALUES{4, 8, 4, 4, 256, 192, 256, 8, 16, 2,
                                    0x407C007C, 0, 0x04043088, 0x00800080, 0};
constexpr family_values RV630_VALUES{2, 2, 3, 1, 128, 192, 128, 8, 4, 2,
                                     0x202C002C, 0x00120012, 0x1F044E4F, 0x00280028, 0x00100020};
constexpr family_values RV670_VALUES{4, 4, 4, 4, 192, 192, 256, 8, 16, 2,
                                     0x202C002C, 0x00110011, 0x1F044E4F, 0x00400040, 0x00400040};
constexpr family_values RV610_VALUES{1, 1, 2, 1, 128, 192, 128, 4, 4, 1,
                                     0x202C002C, 0x00110011, 0x1F044E4F, 0x00280028, 0x00100020};

// The engine's registers, named by what the set-up does with them.
constexpr reg32 GRBM_CNTL{0x8000};                    // read timeout
constexpr reg32 GB_TILING_CONFIG{0x98F0};
constexpr reg32 DCP_TILING_CONFIG{0x6CA0};            // the display's, HDP's and DMA's copies
constexpr reg32 HDP_TILING_CONFIG{0x2F3C};
constexpr reg32 DMA_TILING_CONFIG{0x3EC4};
constexpr reg32 VGT_OUT_DEALLOC_CNTL{0x28C5C};
constexpr reg32 VGT_VERTEX_REUSE_BLOCK_CNTL{0x28C58};
constexpr reg32 TA_CNTL_AUX{0x8760};
constexpr reg32 TD_FILTER{0x8764};
constexpr reg32 SPI_CONFIG{0x9508};
constexpr reg32 ARB_GDEC_RD_CNTL{0x246C};             // RV670 only
constexpr reg32 SX_DEBUG_1{0x9054};
constexpr reg32 DB_DEBUG{0x9830};
constexpr reg32 DB_WATERMARKS{0x9838};
constexpr reg32 SQ_MS_FIFO_SIZES{0x8CF0};
constexpr reg32 SQ_CONFIG{0x8C00};
constexpr reg32 SQ_RESOURCE_MGMT[] = {{0x8C04}, {0x8C08}, {0x8C0C}, {0x8C10}, {0x8C14}};
constexpr reg32 VGT_CACHE_INVALIDATION{0x88C4};
constexpr reg32 SAMPLE_LOCATIONS[] = {{0x8B40}, {0x8B44}, {0x8B48}, {0x8B4C}};
// Paired by index with SAMPLE_LOCATIONS; both arrays must keep the four entries the write loop
// expects.
constexpr uint32_t SAMPLE_LOCATION_VALUES[] = {0xC44C, 0xA66A22EE, 0xEA61C4BE, 0x874B0016};
constexpr reg32 VGT_STRMOUT_EN{0x28AB0};
constexpr reg32 VGT_ES_PER_GS{0x88CC};
constexpr reg32 VGT_GS_PER_ES{0x88C8};
constexpr reg32 VGT_GS_PER_VS{0x88E8};
constexpr reg32 VGT_GS_VERTEX_REUSE{0x88D4};
constexpr reg32 CB_COLOR0_BASE{0x28040};              // eight render-target bases
constexpr reg32 CB_COLOR7_FRAG{0x280FC};
constexpr reg32 SPI_PS_IN_CONTROL_1{0x286CC};
constexpr reg32 TC_CNTL{0x9608};                      // texture cache size
constexpr reg32 HDP_HOST_PATH_CNTL{0x2C00};
constexpr reg32 ARB_POP{0x2418};
constexpr uint32_t ARB_POP_ENABLE_TC128 = 0x40000000;
// Written 0 before the sequencer's set-up, and with the context defaults.
constexpr reg32 CLEARED_EARLY[] = {{0x8B20}, {0x8974}, {0x9100}, {0x913C}};
// 0x28AB0 is also VGT_STRMOUT_EN, so that register gets its 0 twice during the set-up.
constexpr reg32 CLEARED_CONTEXT[] = {{0x8B10}, {0x28AB0}, {0x28350}, {0x28A4C}, {0x28C04}, {0x28A0C}, {0x286D8}};
// The last defaults: multi-chip control, clipper and scan-converter
// enhancements, vertex cache.
constexpr reg32 PA_SC_MULTI_CHIP_CNTL{0x8B20};
constexpr reg32 PA_CL_ENHANCE{0x8A14};
constexpr reg32 PA_SC_ENHANCE{0x8BF0};
constexpr reg32 VC_ENHANCE{0x9714};

constexpr uint32_t SX_MAX_EXPORT_SIZE = 128;
constexpr uint32_t SX_MAX_EXPORT_POS_SIZE = 16;
constexpr uint32_t SX_MAX_EXPORT_SMX_SIZE = 128;
constexpr uint32_t TILING_GROUP_SIZE = 256;
// The width of the backend disable mask, not what a chip has: r600_remap_render_backend marks the
// backends beyond the family's own as disabled before counting.
constexpr uint32_t TOTAL_BACKENDS = 8;

// The small chips: one pipe, a cut-down sequencer.
bool is_small(uint32_t family)
{
    return family == CHIP_RV610 || family == CHIP_RV620 || family == CHIP_RS780 || family == CHIP_RS880;
}

const family_values& values_for(uint32_t family)
{
    switch (family) {
    case CHIP_R600: return R600_VALUES;
    case CHIP_RV630:
    case CHIP_RV635: return RV630_VALUES;
    case CHIP_RV670: return RV670_VALUES;
    // The small chips land here, and so does any family without a case of its own.
    default: return RV610_VALUES;
    }
}

uint32_t count_bits(uint32_t v)
{
    return static_cast<uint32_t>(__builtin_popcount(v));
}

}  // namespace

uint32_t r600_count_bits(uint32_t value)
{
    return count_bits(value);
}

// Builds the map that assigns a backend to each tile pipe, given log2 of the pipe count. Each
// enabled backend gets pipes / backends entries, and the highest-numbered ones take one more while
// a remainder lasts. With 8 pipes, 4 backends and none disabled, the entries are 3 3 2 2 1 1 0 0,
// or 0xFA50 at two bits each. With backend 3 disabled they are 2 2 2 1 1 1 0 0, or 0xA950.
uint32_t r600_remap_render_backend(vazodu_device* rdev, uint32_t tiling_pipe_num, uint32_t max_rb_num,
                                   uint32_t total_max_rb_num, uint32_t disabled_rb_mask)
{
    // Backends the family does not have count as disabled: for max_rb_num 4 this adds 0xF0, so
    // that 8 minus the set bits leaves the usable ones.
    uint32_t disabled = disabled_rb_mask | ((0xFFu << max_rb_num) & 0xFF);
    if ((disabled & 0xFF) == 0xFF)
        disabled = disabled_rb_mask;
    const uint32_t pipes = 1u << tiling_pipe_num;
    const uint32_t required = total_max_rb_num - count_bits(disabled & 0xFF);
    // Also guards the arithmetic below: zero backends would divide by zero, and more backends than
    // pipes would give a ratio of 0.
    if (!required || pipes < required) {
        // The callers keep 1 <= backends <= pipes; anything else is a bug.
        print_log("DRM Error vazodu: %u render backends for %u pipes\n", required, pipes);
        return 0;
    }
    const uint32_t ratio = pipes / required;
    uint32_t remainder = pipes - ratio * required;
    // Bits per map entry. At two bits, 8 pipes fill exactly the 16 bits that r600_gpu_init has for
    // the map in the tiling word.
    const uint32_t width = rdev->family <= CHIP_RV740 ? 2 : 4;
    uint32_t map = 0;
    for (uint32_t i = 0; i < max_rb_num; i++) {
        // Runs from the highest backend down; as each entry shifts the earlier ones up, the lowest
        // enabled backend ends in the low bits.
        const uint32_t b = max_rb_num - 1 - i;
        if (!(disabled & (1u << b))) {
            for (uint32_t j = 0; j < ratio; j++)
                map = (map << width) | b;
            if (remainder) {
                map = (map << width) | b;
                remainder--;
            }
        }
    }
    return map;
}

// Fills rdev->r600 from the family table, then derives the tiling word from the memory
// configuration and the fused-off units, and last writes the engine defaults. The tiling word is
// built up step by step: the pipe bits must be in before the backend map is computed from them,
// and the map before the word is stored and written.
void r600_gpu_init(vazodu_device* rdev)
{
    const uint32_t family = rdev->family;
    const family_values& v = values_for(family);
    r600_config& c = rdev->r600;
    c.tiling_group_size = TILING_GROUP_SIZE;
    c.max_pipes = v.max_pipes;
    c.max_tile_pipes = v.max_tile_pipes;
    c.max_simds = v.max_simds;
    c.max_backends = v.max_backends;
    c.max_gprs = v.max_gprs;
    c.max_threads = v.max_threads;
    c.max_stack_entries = v.max_stack_entries;
    c.max_hw_contexts = v.max_hw_contexts;
    c.max_gs_threads = v.max_gs_threads;
    c.sx_max_export_size = SX_MAX_EXPORT_SIZE;
    c.sx_max_export_pos_size = SX_MAX_EXPORT_POS_SIZE;
    c.sx_max_export_smx_size = SX_MAX_EXPORT_SMX_SIZE;
    c.sq_num_cf_insts = v.sq_num_cf_insts;

    for (uint32_t i = 0; i < HDP_SURFACE_COUNT; i++) {
        for (uint32_t j = 0; j < 5; j++)
            wreg(rdev, HDP_SURFACE_BASE + HDP_SURFACE_STRIDE * i + 4 * j, 0);
    }
    wreg(rdev, GRBM_CNTL, 0xFF);

    const uint32_t ramcfg = rreg(rdev, RAMCFG);
    uint32_t tiling = 0;
    // Bits 1 to 3 take log2 of the pipe count: 8 pipes give 3 << 1 = 6, and a single pipe leaves
    // 0.
    switch (c.max_tile_pipes) {
    case 2: tiling |= 2; break;
    case 4: tiling |= 4; break;
    case 8: tiling |= 6; break;
    default: break;
    }
    c.tiling_npipes = c.max_tile_pipes;
    // Bit 0 of RAMCFG selects 4 or 8 banks; the same bit goes into the tiling word at bit 4.
    c.tiling_nbanks = 4u << (ramcfg & 1);
    tiling |= (ramcfg & 1) << 4;
    tiling |= ((ramcfg >> 8) & 1) << 6;
    const uint32_t rows = (ramcfg >> 2) & 7;
    // The row value goes in twice, at bits 14 and 8, and is capped at 3: 2 gives 0x8200, 3 and
    // above give 0xC300. Without the cap, 4 << 14 would reach bit 16, where the backend map
    // starts.
    tiling |= rows > 3 ? 0xC300 : (rows << 14) | (rows << 8);
    tiling |= 0x800;

    c.active_simds = c.max_simds - count_bits((rreg(rdev, CC_GC_SHADER_PIPE_CONFIG) >> 16) & 0xFF);
    uint32_t disabled_rb = (rreg(rdev, CC_RB_BACKEND_DISABLE) >> 16) & 0xFF;
    const uint32_t family_rbs = (1u << c.max_backends) - 1;
    // If the register reports all of the family's backends as disabled, they are taken as all
    // enabled, since the remap cannot work with none. With 4 backends, 0xFF becomes 0xF0.
    if ((disabled_rb & family_rbs) == family_rbs)
        disabled_rb &= ~family_rbs;
    const uint32_t map =
        r600_remap_render_backend(rdev, (tiling >> 1) & 7, c.max_backends, TOTAL_BACKENDS, disabled_rb);
    tiling |= map << 16;
    c.tile_config = tiling;
    c.backend_map = map;
    wreg(rdev, GB_TILING_CONFIG, tiling);
    // These copies get the low 16 bits alone, without the backend map.
    wreg(rdev, DCP_TILING_CONFIG, tiling & 0xFFFF);
    wreg(rdev, HDP_TILING_CONFIG, tiling & 0xFFFF);
    wreg(rdev, DMA_TILING_CONFIG, tiling & 0xFFFF);

    // Bits 8 to 15 mark disabled quad pipes. With four of them set, 4 pipes remain, giving a
    // dealloc count of 16 and a vertex reuse of 14.
    const uint32_t quad_pipes = 8 - count_bits((rreg(rdev, CC_GC_SHADER_PIPE_CONFIG) >> 8) & 0xFF);
    wreg(rdev, VGT_OUT_DEALLOC_CNTL, (quad_pipes * 4) & 0x7C);
    wreg(rdev, VGT_VERTEX_REUSE_BLOCK_CNTL, (quad_pipes * 4 - 2) & 0xFF);

    wreg(rdev, TA_CNTL_AUX, 0x2B16);
    wreg(rdev, TD_FILTER, 0x40400000);
    wreg(rdev, SPI_CONFIG, 0x07000002);
    if (family == CHIP_RV670)
        wreg(rdev, ARB_GDEC_RD_CNTL, 0x21);
    wreg_mask(rdev, SX_DEBUG_1, 0, family == CHIP_R600 ? 0x1 : 0x10001);
    const bool db_debug_on = family != CHIP_RV670 && family != CHIP_RV635;
    wreg(rdev, DB_DEBUG, db_debug_on ? 0x80000000 : 0);
    wreg(rdev, DB_WATERMARKS, 0x01020204);
    for (reg32 r : CLEARED_EARLY)
        wreg(rdev, r, 0);

    // The small chips get a fixed value and R600 and RV630 a 4 in bits 16 to 23; RV635 and RV670
    // get back what was read.
    uint32_t fifo = rreg(rdev, SQ_MS_FIFO_SIZES);
    if (is_small(family))
        fifo = 0x08E00A0A;
    else if (family == CHIP_R600 || family == CHIP_RV630)
        fifo = (fifo & ~0x00FF0000u) | (4u << 16);
    wreg(rdev, SQ_MS_FIFO_SIZES, fifo);

    // Keeps the low 24 bits as read, sets bits 0 and 2 and replaces the top byte. The small chips
    // then lose bit 0 again.
    uint32_t sq = (rreg(rdev, SQ_CONFIG) & 0x00FFFFFF) | 0x5 | (0xE4u << 24);
    if (is_small(family))
        sq &= ~1u;
    wreg(rdev, SQ_CONFIG, sq);
    const uint32_t resources[] = {v.gpr_1, v.gpr_2, v.thread, v.stack_1, v.stack_2};
    for (uint32_t i = 0; i < 5; i++)
        wreg(rdev, SQ_RESOURCE_MGMT[i], resources[i]);

    wreg(rdev, VGT_CACHE_INVALIDATION, is_small(family) ? 1 : 2);
    for (uint32_t i = 0; i < 4; i++)
        wreg(rdev, SAMPLE_LOCATIONS[i], SAMPLE_LOCATION_VALUES[i]);
    wreg(rdev, VGT_STRMOUT_EN, 0);

    // By family this comes to 64 on R600, 32 on RV630 and RV635, 64 + 128 = 192 on RV670 and 16 +
    // 32 = 48 on the small chips, so the cap of 256 matters only if the tables grow.
    uint32_t gs = c.max_pipes * 16;
    if (is_small(family))
        gs += 32;
    else if (family == CHIP_RV670)
        gs += 128;
    if (gs > 256)
        gs = 256;
    wreg(rdev, VGT_ES_PER_GS, 128);
    wreg(rdev, VGT_GS_PER_ES, gs);
    wreg(rdev, VGT_GS_PER_VS, 2);
    wreg(rdev, VGT_GS_VERTEX_REUSE, 16);

    for (reg32 r : CLEARED_CONTEXT)
        wreg(rdev, r, 0);
    wreg(rdev, SPI_PS_IN_CONTROL_1, 2);
    wreg(rdev, CB_COLOR7_FRAG, 0);
    // The eight bases are consecutive words, 0x28040 to 0x2805C.
    for (uint32_t i = 0; i < 8; i++)
        wreg(rdev, CB_COLOR0_BASE.offset + 4 * i, 0);
    wreg(rdev, CB_COLOR7_FRAG, 0);

    uint32_t tc = 0;
    switch (family) {
    case CHIP_R600: tc = 0x200; break;
    case CHIP_RV630:
    case CHIP_RV635: tc = 0x80; break;
    case CHIP_RV670: tc = 0; break;
    default: tc = 0x100; break;
    }
    wreg(rdev, TC_CNTL, tc);
    wreg(rdev, HDP_HOST_PATH_CNTL, rreg(rdev, HDP_HOST_PATH_CNTL));
    wreg_mask(rdev, ARB_POP, 0, ARB_POP_ENABLE_TC128);
    wreg(rdev, PA_SC_MULTI_CHIP_CNTL, 0);
    wreg(rdev, PA_CL_ENHANCE, 7);
    wreg(rdev, PA_SC_ENHANCE, 0xFFF);
    wreg(rdev, VC_ENHANCE, 0);
}
