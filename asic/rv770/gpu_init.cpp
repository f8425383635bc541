// The RV7xx graphics engine's fixed configuration: the chip's limits, the
// tiling word from the memory controller and the enabled render backends, and
// the defaults of the shader, export and fixed-function blocks.
#include <initializer_list>

#include "asic/r600/r600.h"
#include "asic/rv770/regs.h"
#include "asic/rv770/rv770.h"

using namespace rv770;

namespace {

// Brings the graphics engine to a known state in one pass that ends with every result stored in
// the device. The row for the chip's family is copied into rdev->rv770, and most later values are
// computed from that record, from a few configuration registers and from fixed words. The tiling
// word is built piece by piece first, then sent to the blocks that address tiled memory. The last
// step hands the tiling results and the context limit to the R600 record, so it has to follow all
// the calculations.
struct chip_limits {
    uint32_t max_pipes, max_tile_pipes, max_simds, max_backends, max_gprs, max_threads, max_stack_entries,
        max_hw_contexts, max_gs_threads, sx_max_export_size, sx_max_export_pos_size, sx_max_export_smx_size,
        sq_num_cf_insts, sx_num_of_sets, sc_prim_fifo_size, sc_hiz_tile_fifo_size, sc_earlyz_tile_fifo_size;
};

// Indexed by family minus CHIP_RV770, so the rows must stay in the order of the family numbers,
// which puts RV740 last. Initialisers are positional: a new member in the struct needs a value at
// the same place in each row.
constexpr chip_limits LIMITS[] = {
    {4, 8, 10, 4, 256, 248, 512, 8, 32, 128, 16, 112, 2, 7, 0xF9, 0x30, 0x130},   // RV770
    {2, 4, 8, 2, 128, 248, 256, 8, 32, 256, 16, 240, 2, 7, 0xF9, 0x30, 0x130},    // RV730
    {2, 2, 2, 1, 256, 192, 256, 4, 16, 128, 16, 112, 1, 7, 0x40, 0x30, 0x130},    // RV710
    {4, 4, 8, 4, 256, 248, 512, 8, 32, 256, 16, 240, 2, 7, 0x100, 0x30, 0x130},   // RV740
};

constexpr uint32_t TILING_GROUP_SIZE = 256;
constexpr uint32_t TOTAL_BACKENDS = 8;

constexpr reg32 VGT_OUT_DEALLOC_CNTL{0x28C5C};
constexpr reg32 VGT_VERTEX_REUSE_BLOCK_CNTL{0x28C58};
constexpr reg32 TA_CNTL_AUX{0x9508};
constexpr reg32 SX_DEBUG_1{0x9058};
constexpr reg32 SX_EXPORT_BUFFER_SIZES{0x900C};
constexpr reg32 SMX_DC_CTL0{0xA020};
constexpr field CACHE_DEPTH{1, 9};
constexpr reg32 SMX_SAR_CTL0{0xA008};
constexpr reg32 SMX_EVENT_CTL{0xA02C};
constexpr reg32 DB_DEBUG3{0x98B0};
constexpr field DB_CLK_OFF_DELAY{11, 5};
constexpr reg32 DB_DEBUG4{0x9B8C};
constexpr reg32 PA_SC_FIFO_SIZE{0x8BCC};
constexpr reg32 PA_SC_MULTI_CHIP_CNTL{0x8B20};
constexpr reg32 SQ_MS_FIFO_SIZES{0x8CF0};
constexpr reg32 SQ_CONFIG{0x8C00};
constexpr reg32 SQ_GPR_RESOURCE_MGMT_1{0x8C04};
constexpr reg32 SQ_GPR_RESOURCE_MGMT_2{0x8C08};
constexpr reg32 SQ_THREAD_RESOURCE_MGMT{0x8C0C};
constexpr reg32 SQ_STACK_RESOURCE_MGMT_1{0x8C10};
constexpr reg32 SQ_STACK_RESOURCE_MGMT_2{0x8C14};
// Base of a run with a step of 4, ending at 0x8DCC; a plain number because the loop adds the
// offset itself.
constexpr uint32_t SQ_DYN_GPR_SIZE_SIMD_AB_0 = 0x8DB0;   // eight registers
constexpr reg32 PA_SC_FORCE_EOV_MAX_CNTS{0x8B24};
constexpr reg32 VGT_CACHE_INVALIDATION{0x88C4};
constexpr reg32 VGT_ES_PER_GS{0x88CC};
constexpr reg32 VGT_GS_PER_ES{0x88C8};
constexpr reg32 VGT_GS_PER_VS{0x88E8};
constexpr reg32 VGT_GS_VERTEX_REUSE{0x88D4};
constexpr reg32 PA_SC_LINE_STIPPLE_STATE{0x8B10};
constexpr reg32 CB_CLRCMP_CONTROL_GROUP[] = {{0x28AB0}, {0x28350}, {0x28A4C}};
constexpr reg32 PA_SC_AA_MASK{0x28230};
constexpr reg32 CB_CLRCMP_CNTL{0x28C04};
constexpr reg32 PA_SC_CLIPRECT_RULE{0x2820C};
constexpr reg32 VGT_STRMOUT_EN{0x28A0C};
constexpr reg32 SPI_INPUT_Z{0x286D8};
constexpr reg32 SPI_PS_IN_CONTROL_0{0x286CC};
constexpr reg32 CB_COLOR7_FRAG{0x280FC};
constexpr uint32_t CB_COLOR0_BASE = 0x28040;
constexpr reg32 TCP_CNTL{0x9610};
constexpr reg32 PA_CL_ENHANCE{0x8A14};
constexpr reg32 PA_SC_ENHANCE{0x9714};
// Two pairs from separate address ranges, so they are listed instead of stepped through.
constexpr reg32 TCP_CHAN_STEER_TILING[] = {{0x3F90}, {0x9148}, {0x3F94}, {0x914C}};
constexpr reg32 CP_MEQ_THRESHOLDS{0x8764};
constexpr reg32 VGT_NUM_INSTANCES{0x8974};
constexpr reg32 SPI_FIXED_913C{0x913C};   // takes a fixed default
constexpr reg32 CP_PERFMON_CNTL{0x87FC};

uint32_t count_bits(uint32_t v)
{
    return r600_count_bits(v);
}

// The multiplication copies the low byte into all four bytes, 0x4C becoming 0x4C4C4C4C. The mask
// comes first because higher bits would spill into the neighbouring bytes.
uint32_t byte_in_each(uint32_t b)
{
    return (b & 0xFF) * 0x01010101u;
}

}  // namespace

void rv770_gpu_init(vazodu_device* rdev)
{
    const uint32_t family = rdev->family;
    rv770_config& c = rdev->rv770;
    // Guards the table index. A family outside the range keeps whatever limits the record already
    // holds.
    const bool known = family >= CHIP_RV770 && family <= CHIP_RV740;

    // Clears 32 groups of five registers. Groups are 0x18 apart but only 0x14 long, so the sixth
    // word of each, 0x2C28 in the first, is left alone.
    for (uint32_t i = 0; i < 32; i++)
        for (uint32_t j = 0; j < 5; j++)
            wreg(rdev, 0x2C14 + 0x18 * i + 4 * j, 0);
    c.tiling_group_size = TILING_GROUP_SIZE;
    if (known) {
        const chip_limits& l = LIMITS[family - CHIP_RV770];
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
    }
    wreg(rdev, GRBM_CNTL, 0xFF);

    const uint32_t ramcfg = rreg(rdev, MC_ARB_RAMCFG);
    const uint32_t pipe_config = rreg(rdev, CC_GC_SHADER_PIPE_CONFIG);
    // One bit for each pipe that is switched off; the active ones are found by inverting or by
    // subtracting from 8.
    const uint32_t inactive_qd_pipes = INACTIVE_QD_PIPES.get(pipe_config);
    // The inversion also sets the 24 bits above the field, so the mask has to come before the
    // count. The value is 0x20 only with a single active pipe, as with an inactive mask of 0xFE.
    wreg(rdev, SPI_CONFIG_CNTL_1, count_bits(~inactive_qd_pipes & 0xFF) == 1 ? 0x20 : 0);
    // Each set bit in the upper half is a SIMD switched off: with two bits set, an RV770 has 10 -
    // 2 = 8 active.
    c.active_simds = c.max_simds - count_bits(pipe_config >> 16);

    // Bits 1 to 3 receive the base-2 logarithm of the pipe count: 8 pipes give 3, stored as 6.
    uint32_t tiling = 0;
    switch (c.max_tile_pipes) {
    case 2: tiling = 2; break;
    case 4: tiling = 4; break;
    case 8: tiling = 6; break;
    default: break;
    }
    c.tiling_npipes = c.max_tile_pipes;

    uint32_t disabled_rb = BACKEND_DISABLE.get(rreg(rdev, CC_RB_BACKEND_DISABLE));
    // One bit per backend the family can have: 4 backends give 0xF, 1 gives 0x1.
    const uint32_t family_rbs = (1u << c.max_backends) - 1;
    // A chip reporting every backend off gets them all back for the map.
    if ((disabled_rb & family_rbs) == family_rbs)
        disabled_rb &= ~family_rbs;
    // The shift turns the word back into the logarithm of the pipe count. That works only while
    // the word holds nothing else, so this call must stay ahead of the bank, burst and row bits.
    c.backend_map = r600_remap_render_backend(rdev, tiling >> 1, c.max_backends, TOTAL_BACKENDS, disabled_rb);
    tiling |= c.backend_map << 16;

    if (family == CHIP_RV770 || RAMCFG_NOOFBANK.get(ramcfg))
        tiling |= 0x10;
    // Reads back bits 4 and 5 of the word, so it must follow the line that sets bit 4: 8 banks
    // with that bit, 4 without.
    c.tiling_nbanks = 4u << ((tiling >> 4) & 3);
    tiling |= RAMCFG_BURSTLENGTH.get(ramcfg) << 6;
    const uint32_t rows = RAMCFG_NOOFROWS.get(ramcfg);
    // The row code goes into two fields, at bits 8 and 14, and is capped at 3. Code 2 gives
    // 0x8200; 5 gives 0xC300, the same as 3.
    tiling |= rows > 3 ? 0xC300 : (rows << 8 | rows << 14);
    tiling |= 0x800;
    c.tile_config = tiling;

    // Only this register gets the whole word. The others take the low 16 bits, which leaves out
    // the backend map.
    wreg(rdev, GB_TILING_CONFIG, tiling);
    for (reg32 r : {DCP_TILING_CONFIG, HDP_TILING_CONFIG, DMA_TILING_CONFIG, UVD_TILING_CONFIG})
        wreg(rdev, r, tiling & 0xFFFF);
    if (family == CHIP_RV730)
        for (reg32 r : {UVD_UDEC_DB_TILING_CONFIG, UVD_UDEC_DBW_TILING_CONFIG, UVD_UDEC_TILING_CONFIG})
            wreg(rdev, r, tiling & 0xFFFF);
    for (reg32 r : TCP_CHAN_STEER_TILING)
        wreg(rdev, r, 0);

    // With an inactive mask of 0xF0 four pipes remain, so the two registers below get 16 and 14.
    const uint32_t quad_pipes = 8 - count_bits(inactive_qd_pipes);
    wreg(rdev, VGT_OUT_DEALLOC_CNTL, (quad_pipes * 4) & 0x7C);
    wreg(rdev, VGT_VERTEX_REUSE_BLOCK_CNTL, (quad_pipes * 4 - 2) & 0xFF);

    wreg(rdev, CP_QUEUE_THRESHOLDS, 0x2B16);
    wreg(rdev, CP_MEQ_THRESHOLDS, 0x30);
    wreg_mask(rdev, TA_CNTL_AUX, 0, 2);
    wreg_mask(rdev, SX_DEBUG_1, 0, 0x10000);
    // The depth is written less one: 7 sets of 64 give 447, which fits the nine-bit field.
    wreg_mask(rdev, SMX_DC_CTL0, CACHE_DEPTH.mask(), CACHE_DEPTH.make(c.sx_num_of_sets * 64 - 1));
    if (family != CHIP_RV740)
        wreg(rdev, SMX_EVENT_CTL, 0x1E4);
    if (family != CHIP_RV770)
        wreg(rdev, SMX_SAR_CTL0, 0x3F3F);
    const bool wide_db = family == CHIP_RV770 || family == CHIP_RV740;
    // 0x1F is the largest value the five-bit field can hold.
    wreg_mask(rdev, DB_DEBUG3, DB_CLK_OFF_DELAY.mask(), DB_CLK_OFF_DELAY.make(wide_db ? 0x1F : 2));
    if (family != CHIP_RV770)
        wreg_mask(rdev, DB_DEBUG4, 0, 0x40);

    // Sizes are written in units of four, less one. An RV770 with 128, 16 and 112 gives 31, 3 and
    // 27, or 0x1B031F.
    wreg(rdev, SX_EXPORT_BUFFER_SIZES,
         (c.sx_max_export_size / 4 - 1) | (c.sx_max_export_pos_size / 4 - 1) << 8
             | (c.sx_max_export_smx_size / 4 - 1) << 16);
    // The primitive FIFO size has the 12 bits below the next field, enough for RV740's 0x100. An
    // RV770 gives 0x130300F9.
    wreg(rdev, PA_SC_FIFO_SIZE,
         c.sc_prim_fifo_size | c.sc_hiz_tile_fifo_size << 12 | c.sc_earlyz_tile_fifo_size << 20);
    wreg(rdev, PA_SC_MULTI_CHIP_CNTL, 0);
    wreg(rdev, VGT_NUM_INSTANCES, 1);
    wreg(rdev, SPI_FIXED_913C, 4);
    wreg(rdev, CP_PERFMON_CNTL, 0);

    wreg(rdev, SQ_MS_FIFO_SIZES, c.sq_num_cf_insts << 4 | (family == CHIP_RV740 ? 0x08E00400 : 0x08E00100));
    // Keeps the low 24 bits that the register already had, replaces the top byte with 0xE4 and
    // sets the three lowest bits. RV710 then drops bit 0 again.
    uint32_t sq = (rreg(rdev, SQ_CONFIG) & 0x00FFFFFF) | 0xE4000007;
    if (family == CHIP_RV710)
        sq &= ~1u;
    wreg(rdev, SQ_CONFIG, sq);

    const uint32_t g = c.max_gprs;
    // 24/64 of the registers goes into both halves of the word: 96 each from 256, or 48 each from
    // 128.
    const uint32_t gpr_a = (g * 24 / 64) & 0xFF;
    wreg(rdev, SQ_GPR_RESOURCE_MGMT_1, gpr_a | gpr_a << 16 | ((g * 3 / 16) & 0xF) << 28);
    // 7/64 for each of these two shares: 28 from 256. With the two shares of 96 that makes 248,
    // within the limit.
    const uint32_t gpr_b = (g * 7 / 64) & 0xFF;
    wreg(rdev, SQ_GPR_RESOURCE_MGMT_2, gpr_b | gpr_b << 16);
    const uint32_t m = c.max_threads;
    const uint32_t gs_threads = m / 8 > c.max_gs_threads ? c.max_gs_threads : c.max_gs_threads / 8;
    wreg(rdev, SQ_THREAD_RESOURCE_MGMT,
         ((m / 2) & 0xFF) | ((m / 4) & 0xFF) << 8 | (gs_threads & 0xFF) << 16 | ((m / 8) & 0xFF) << 24);
    // Four equal shares that use up the whole stack: 512 entries give 128 in each half of both
    // registers.
    const uint32_t stack = (c.max_stack_entries / 4) & 0xFFFF;
    wreg(rdev, SQ_STACK_RESOURCE_MGMT_1, stack | stack << 16);
    wreg(rdev, SQ_STACK_RESOURCE_MGMT_2, stack | stack << 16);
    // 38/64 of the registers, repeated in each byte: 256 gives 152, written as 0x98989898.
    for (uint32_t i = 0; i < 8; i++)
        wreg(rdev, SQ_DYN_GPR_SIZE_SIMD_AB_0 + 4 * i, byte_in_each(g * 38 / 64));

    wreg(rdev, PA_SC_FORCE_EOV_MAX_CNTS, 0x00FF0FFF);
    wreg(rdev, VGT_CACHE_INVALIDATION, family == CHIP_RV710 ? 0xC1 : 0xC2);
    wreg(rdev, VGT_ES_PER_GS, 128);
    const uint32_t gs_base = family == CHIP_RV710 ? 128 : known ? 384 : 0;
    // RV710 reaches 128 + 16 * 2 = 160. The other known chips start from 384 and so end at the cap
    // of 256.
    const uint32_t gs_per_es = gs_base + 16 * c.max_pipes;
    wreg(rdev, VGT_GS_PER_ES, gs_per_es > 256 ? 256 : gs_per_es);
    wreg(rdev, VGT_GS_PER_VS, 2);
    wreg(rdev, VGT_GS_VERTEX_REUSE, 16);
    wreg(rdev, PA_SC_LINE_STIPPLE_STATE, 0);

    for (reg32 r : CB_CLRCMP_CONTROL_GROUP)
        wreg(rdev, r, 0);
    wreg(rdev, PA_SC_AA_MASK, 0xAAAAAAAA);
    wreg(rdev, CB_CLRCMP_CNTL, 0);
    wreg(rdev, PA_SC_CLIPRECT_RULE, 0xFFFF);
    wreg(rdev, VGT_STRMOUT_EN, 0);
    wreg(rdev, SPI_INPUT_Z, 0);
    wreg(rdev, SPI_PS_IN_CONTROL_0, 2);
    wreg(rdev, CB_COLOR7_FRAG, 0);
    for (uint32_t i = 0; i < 8; i++)
        wreg(rdev, CB_COLOR0_BASE + 4 * i, 0);

    wreg(rdev, TCP_CNTL, 0);
    // Writes back the value just read, so no bit changes by choice here.
    wreg(rdev, HDP_HOST_PATH_CNTL, rreg(rdev, HDP_HOST_PATH_CNTL));
    wreg(rdev, PA_SC_MULTI_CHIP_CNTL, 0);
    wreg(rdev, PA_CL_ENHANCE, 7);
    wreg(rdev, PA_SC_ENHANCE, 0);

    // The CP start and the command-stream checker of the R600 group read its
    // record: give them this chip's values.
    r600_config& shared = rdev->r600;
    // These are copies, so a later change to rdev->rv770 does not reach the R600 record unless it
    // is made there too.
    shared.max_hw_contexts = c.max_hw_contexts;
    shared.tiling_nbanks = c.tiling_nbanks;
    shared.tiling_npipes = c.tiling_npipes;
    shared.tiling_group_size = c.tiling_group_size;
    shared.tile_config = c.tile_config;
    shared.backend_map = c.backend_map;
}
