// The Evergreen and Northern Islands command-stream checker on hand-built
// IBs: the two safe-register bitmaps, what the walk accepts and refuses and
// with which message, the dwords it relocates and the kernel tiling it puts
// in, the draw-time checks of colour, depth, stencil, HTILE, streamout and
// ring buffers, and the surface and texture rules. Buffers are relocation
// entries with a size, a GPU offset and tiling flags; nothing runs here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asic/evergreen/cs.h"
#include "asic/evergreen/cs_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/bo.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "framework/drm/modeset/drm_mode_object.h"
#include "host/lib/errno.h"
#include "sim/host/machine.h"
#include "tests/asic/r600_stream.h"

namespace {

using namespace eg_cs;
using namespace r600_stream;
using r600::packet3;
using r600::PACKET2_FILLER;

// The buffers of every case, by relocation index.
enum : uint32_t { CB, DB, SMALL, MICRO, MACRO, BIG, NUM_BOS };
// MACRO's flags: bank width 2, bank height 4, aspect 2, tile split code 2.
constexpr uint32_t MACRO_FLAGS = VAZODU_TILING_MACRO | (2u << 8) | (4u << 12) | (2u << 16) | (2u << 24);
// Indexed by the enum above, so the rows must stay in its order; each gives size in bytes, GPU
// address and tiling flags. The cases lean on the exact sizes: SMALL ends at 4096, and DB, CB and
// MICRO hold 64 KiB, which is four 64 x 64 surfaces of 4-byte pixels.
constexpr bo_layout bo_layouts[NUM_BOS] = {
    {64 << 10, 0x100000000ull, 0},   // above 4 GiB: patches carry bits 39-32
    {64 << 10, 0x200000, 0},
    {4 << 10, 0x300000, 0},
    {64 << 10, 0x400000, VAZODU_TILING_MICRO},
    {256 << 10, 0x800000, MACRO_FLAGS},
    {1 << 20, 0x1000000, 0},
};

// At 4 bytes a 64 x 64 surface takes 16 KiB, the figure behind most of the size limits tried
// below.
constexpr uint32_t FORMAT_32 = 26;   // 4 bytes per pixel
// Four pipes, eight banks, 256-byte groups.
constexpr uint32_t TILE_CONFIG = 0x12;

// `reg` is a byte offset inside the context window. With one value the packet is three dwords
// (header, register index, value), so a stream that opens with ctx() has its first value at ib[2];
// the fixed ib indices in the tests depend on that.
words ctx(uint32_t reg, words values)
{
    return set_regs(r600::PACKET3_SET_CONTEXT_REG, CONTEXT_WINDOW.first, reg32{reg}, std::move(values));
}
// The same packet shape for the config window. A config register must go through here and a
// context register through ctx(), since the index is taken from the start of the window named.
words cfg(uint32_t reg, words values)
{
    return set_regs(r600::PACKET3_SET_CONFIG_REG, CONFIG_WINDOW.first, reg32{reg}, std::move(values));
}
// Colour targets 8 to 11 (no field in the target mask) without a format,
// streamout off and one sample per pixel (the tests run on cypress), as the
// IB starts them, written by the stream.
words left_off()
{
    words out;
    // Outside VAZODU_CS_KEEP_TILING_FLAGS the info register takes a relocation. Index 0 is CB,
    // whose tiling flags are 0, so no tiling is merged into the cleared word.
    for (uint32_t i = 0; i < CB_COLOR8_BASE.count; ++i)
        out = cat({out, ctx(CB_COLOR8_BASE[i].offset + CB_INFO, {0}), reloc(0)});
    return cat({out, ctx(VGT_STRMOUT_CONFIG.offset, {0}), ctx(PA_SC_AA_CONFIG.offset, {0})});
}
// Nothing enabled: no colour target, no depth or stencil test.
words quiet()
{
    // Put in front of a draw whose verdict should come from the one thing under test: with colour
    // and depth off, no missing target can cause the refusal. State set after it in the same
    // stream overrides it.
    return cat({ctx(CB_TARGET_MASK.offset, {0}), ctx(DB_DEPTH_CONTROL.offset, {0}), left_off()});
}
words draw()
{
    // Three vertices without an index buffer, hence no relocation. The packet is three dwords
    // long, which the Htile test counts on when it looks for the word just before the draw.
    return pkt3(r600::PACKET3_DRAW_INDEX_AUTO, {3, 2});
}

uint32_t cb_reg(uint32_t i, uint32_t field)
{
    // Targets 0 to 7 and 8 to 11 lie in two separate register arrays, so target 9 is entry 1 of
    // the second. `field` is a byte offset within one target's block; 0 is its base address
    // register.
    return (i < 8 ? CB_COLOR0_BASE[i].offset : CB_COLOR8_BASE[i - 8].offset) + field;
}
// The defaults describe a target that passes: 64 x 64 pixels of 4 bytes, 1D tiled, 16 KiB at the
// start of the 64 KiB buffer CB. Cases override single members by designated initialisers, which
// must follow the declaration order.
struct colour_target {
    uint32_t bo = CB;
    // In pixels. The pitch register holds nbx / 8 - 1, so a width that is no multiple of 8 would
    // be rounded down.
    uint32_t nbx = 64;
    uint32_t nby = 64;
    uint32_t mode = ARRAY_1D_TILED_THIN1;
    uint32_t attrib = 0;
    uint32_t layers = 1;
    uint32_t base = 0;   // 256-byte units
};
// Colour target i as a client sets it up: each register that takes the
// buffer's tiling or address followed by its relocation.
words colour(uint32_t i, const colour_target& t)
{
    // Sizes are stored less one: 64 x 64 gives pitch 7 (tiles of 8 pixels) and slice 63 (units of
    // 64 pixels). Base, info and attributes each need a relocation right behind them, while pitch,
    // slice and view take none. LinearGeneralShrinks finds the slice value by its position, so
    // reordering these packets breaks its index.
    return cat({ctx(cb_reg(i, 0), {t.base}), reloc(t.bo), ctx(cb_reg(i, CB_PITCH), {t.nbx / 8 - 1}),
                ctx(cb_reg(i, CB_SLICE), {t.nbx * t.nby / 64 - 1}),
                ctx(cb_reg(i, CB_VIEW), {VIEW_SLICE_MAX.make(t.layers - 1)}),
                ctx(cb_reg(i, CB_INFO), {CB_FORMAT.make(FORMAT_32) | CB_ARRAY_MODE.make(t.mode)}), reloc(t.bo),
                ctx(cb_reg(i, CB_ATTRIB), {t.attrib}), reloc(t.bo)});
}
words colour0(const colour_target& t)
{
    // Each target has four bits in the mask, so 0xF enables target 0 alone. Depth is off, which
    // leaves the colour checks to decide the draw.
    return cat({colour(0, t), ctx(CB_TARGET_MASK.offset, {0xF}), ctx(DB_DEPTH_CONTROL.offset, {0}), left_off()});
}

// A depth (and stencil) surface of nbx x nby in `bo`, its tiling from the
// buffer.
words depth_surface(uint32_t bo, uint32_t nbx, uint32_t nby, uint32_t z_format, uint32_t s_format, uint32_t control,
                    uint32_t z_extra = 0)
{
    // Pitch and slice are encoded as for colour targets: 16 x 256 gives pitch 1 and slice 63. The
    // Z info word takes a relocation because the buffer's tiling is merged into it; the stencil
    // info word takes none. All four read and write bases are offset 0 of the same buffer, so a
    // case's size is measured from the start of `bo`.
    return cat({ctx(CB_TARGET_MASK.offset, {0}), ctx(DB_DEPTH_SIZE.offset, {DEPTH_PITCH_TILE_MAX.make(nbx / 8 - 1)}),
                ctx(DB_DEPTH_SLICE.offset, {nbx * nby / 64 - 1}), ctx(DB_DEPTH_VIEW.offset, {0}),
                ctx(DB_Z_INFO.offset, {DB_FORMAT.make(z_format) | z_extra}), reloc(bo),
                ctx(DB_STENCIL_INFO.offset, {STENCIL_FORMAT.make(s_format)}),
                ctx(DB_Z_READ_BASE.offset, {0}), reloc(bo), ctx(DB_Z_WRITE_BASE.offset, {0}), reloc(bo),
                ctx(DB_STENCIL_READ_BASE.offset, {0}), reloc(bo), ctx(DB_STENCIL_WRITE_BASE.offset, {0}), reloc(bo),
                ctx(DB_DEPTH_CONTROL.offset, {control}), left_off()});
}

words streamout(uint32_t dwords, uint32_t base, uint32_t config = 1)
{
    // quiet() has to come first, because its left_off() writes 0 to VGT_STRMOUT_CONFIG and would
    // undo `config` if it followed. The size is in dwords, and SMALL holds 1024 of them.
    return cat({quiet(), ctx(VGT_STRMOUT_CONFIG.offset, {config}), ctx(VGT_STRMOUT_BUFFER_CONFIG.offset, {1}),
                ctx(VGT_STRMOUT_BUFFER_SIZE[0].offset, {dwords}), ctx(VGT_STRMOUT_BUFFER_BASE[0].offset, {base}),
                reloc(SMALL)});
}

// A 2D texture of width x height 4-byte texels in `bo`, linear aligned
// unless told, with `levels` - 1 mip levels in `mip_bo`.
words texture(uint32_t bo, uint32_t width, uint32_t height, uint32_t mip_bo, uint32_t levels = 1,
              uint32_t dim = 1, uint32_t mode = ARRAY_LINEAR_ALIGNED, uint32_t base = 0, uint32_t mip = 0)
{
    // Pitch counts 8 texels and every size is stored less one: a width of 64 gives pitch 7 and
    // width 63.
    const uint32_t w0 = TEX_DIM.make(dim) | TEX_PITCH.make(width / 8 - 1) | TEX_WIDTH.make(width - 1);
    const uint32_t w1 = TEX_HEIGHT.make(height - 1) | TEX_ARRAY_MODE.make(mode);
    // The leading 0 is the resource slot, so resource word n lands at ib[n + 2]: the base address
    // at ib[4], the mip address at ib[5], and the tiling fields of words 6 and 7 at ib[8] and
    // ib[9].
    words out = pkt3(r600::PACKET3_SET_RESOURCE, {0, w0, w1, base, mip, 0, TEX_LAST_LEVEL.make(levels - 1), 0,
                                                  TEX_FORMAT.make(FORMAT_32) | RESOURCE_KIND.make(RESOURCE_KIND_TEXTURE)});
    // The relocations are matched by order: the first belongs to the base level, the second to the
    // mip levels.
    out = cat({out, reloc(bo)});
    // NUM_BOS is no valid buffer index and stands for leaving the second relocation out, which a
    // multisampled texture may do and a plain one may not.
    if (mip_bo != NUM_BOS)
        out = cat({out, reloc(mip_bo)});
    return out;
}
words vertex_buffer(uint32_t bo, uint32_t offset, uint32_t bytes)
{
    // Offset and size are resource words 0 and 1, found at ib[2] and ib[3] after the check. The
    // low byte of ib[4] receives address bits 39-32.
    return cat({pkt3(r600::PACKET3_SET_RESOURCE,
                     {0, offset, bytes, 0, 0, 0, 0, 0, RESOURCE_KIND.make(RESOURCE_KIND_VERTEX)}),
                reloc(bo)});
}

// Each test gets a new device and buffer set, builds a stream with the helpers above and hands it
// to parse(), then looks at the result, `ib` and `log`. The members are public because
// expect_refused() is a free function that uses them.
class EvergreenCs : public ::testing::Test {
public:
    void SetUp() override
    {
        // Only the fields set here are given a value by the fixture. The family decides which
        // registers and packets are allowed, and a test may change it before it calls parse().
        rdev = std::make_unique<vazodu_device>();
        rdev->family = CHIP_CYPRESS;
        rdev->ddev = &ddev;
        // Both families' copies are filled so that a test which switches the family to cayman
        // still finds a valid tiling configuration.
        rdev->evergreen.tile_config = TILE_CONFIG;
        rdev->cayman.tile_config = TILE_CONFIG;
    }

    // Checks `stream`; the patched IB is left in `ib` and what was printed in `log`.
    int parse(const words& stream, uint32_t flags = 0)
    {
        // Cleared before the check so that `log` holds the messages of this stream alone;
        // otherwise a case in a loop could match a message left by the one before it.
        m.clear_board();
        const int r = check(evergreen_cs_parse, rdev.get(), stream, ib, b, flags);
        log = m.board();
        return r;
    }

    uint64_t gpu(uint32_t bo) const { return bo_layouts[bo].gpu; }
    uint32_t bytes(uint32_t bo) const { return bo_layouts[bo].bytes; }

    // Declared first, so it is built before the device and the buffers and destroyed after them.
    sim::machine m;
    drm_device ddev{};
    std::unique_ptr<vazodu_device> rdev;
    // A relocation index in a stream selects a buffer from this set, in the order of bo_layouts.
    buffers b{bo_layouts};
    words ib;
    std::string log;
};

using EvergreenCsTrack = EvergreenCs;

// One stream that must be turned down. `message` is a fragment of what the checker prints, so that
// a case refused for some other reason does not pass unnoticed.
struct refusal {
    const char* name;
    words ib;
    const char* message;
    // Applies when a case names no other error.
    int result = -EINVAL;
};

void expect_refused(EvergreenCs& t, const refusal& c, uint32_t flags = 0)
{
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.parse(c.ib, flags), c.result);
    // Matched as a substring, so prefixes and trailing values around the fragment may change. The
    // whole log is shown when it is not found.
    EXPECT_NE(t.log.find(c.message), std::string::npos) << t.log;
}

// ---- the safe-register bitmaps ----

// Registers just inside and just outside the ranges each family lets
// through, and where the two families differ.
TEST(EvergreenCsBitmaps, MatchTheRanges)
{
    // `reg` is a byte offset, not the dword index a packet carries.
    struct bit_case {
        uint32_t reg;
        bool evergreen_safe;
        bool cayman_safe;
    };
    // Many rows come in neighbours, to catch a range that is off by one register: 0x802C is safe
    // while 0x8028 and 0x8030 are not, and 0x3FF08 is safe while 0x3FF0C is not. A clear bit does
    // not by itself mean refusal: 0x28BE0 is clear for both families, yet a cayman stream may
    // write it (see DeallocStateOnCaymanOnly), because the walk then judges the register by its
    // own rule.
    constexpr bit_case cases[] = {
        {0x8028, false, false},  {0x802C, true, true},    {0x8030, false, false},  {0x8044, true, false},
        {0x804C, true, false},   {0x8050, false, false},  {0x89A8, false, true},   {0x89B0, false, true},
        {0x8C08, true, false},   {0x8C14, true, true},    {0x8C28, true, false},   {0x8C2C, false, false},
        {0x8D90, true, false},   {0x8D94, true, true},    {0x8E2C, true, false},   {0x9014, false, false},
        {0x9010, false, false},  {0x9700, true, false},   {0x28000, true, true},   {0x28008, false, false},
        {0x28234, true, true},   {0x28238, false, false}, {0x2835C, false, true},  {0x286F4, true, true},
        {0x286F8, false, true},  {0x28708, false, true},  {0x28728, true, false},  {0x28838, true, false},
        {0x28A70, false, true},  {0x28AA8, false, true},  {0x28B5C, true, false},  {0x28B6C, true, true},
        {0x28BD8, false, true},  {0x28BE0, false, false}, {0x28C04, false, true},  {0x28C78, true, true},
        {0x28918, false, false}, {0x28FFC, true, true},   {0x3CFF4, true, true},   {0x3FF08, true, true},
        {0x3FF0C, false, false}, {0x3FF80, false, false}, {0x40000, false, false},
    };
    for (const bit_case& c : cases) {
        // The same lookup serves both families; just the bitmap passed in differs.
        EXPECT_EQ(evergreen_reg_is_safe(evergreen_reg_safe_bm.data(), c.reg), c.evergreen_safe) << std::hex << c.reg;
        EXPECT_EQ(evergreen_reg_is_safe(cayman_reg_safe_bm.data(), c.reg), c.cayman_safe) << std::hex << c.reg;
    }
}

// ---- the walk and the packet rules ----

TEST_F(EvergreenCs, RefusesWithItsMessage)
{
    // 4096, the first offset outside SMALL. Accesses that start here, or whose last byte reaches
    // it, must be refused.
    const uint32_t small_end = bytes(SMALL);
    // A type 0 packet writing two consecutive registers from the vline one. Writing that register
    // alone is allowed as part of a vline wait, as PatchedForItsController shows.
    words two_regs{r600::packet0(reg32{VLINE_START_END[0]}, 2), 0, 0};
    words cut_short = pkt3(r600::PACKET3_MEM_WRITE, {0, 0, 0, 0});
    // The header still announces four payload dwords, but only two remain behind it, so the packet
    // runs past the end of the IB.
    cut_short.resize(3);
    // The end-of-buffer cases miss by little: a 64-bit EOP value at 4092 ends at 4100, three
    // 2-byte indices from 4091 end at 4097, a 16-byte indirect draw from 4081 ends at 4097, and a
    // COPY_DW at 4094 ends at 4098. The wrap cases use dword index 0x40000000, which times 4 is
    // 2^32: computed in 32 bits it would become 0 and pass as a register inside the window, so the
    // address must be formed in 64 bits.
    const refusal cases[] = {
        {"empty IB", {}, ""},
        {"packet past the IB end", cut_short, ""},
        {"type 0 outside the vline wait", {r600::packet0(reg32{0x8000}, 1), 0}, "Forbidden register 0x8000"},
        {"vline of two registers", two_regs, "Forbidden register 0x6B0C"},
        {"context window overrun", pkt3(r600::PACKET3_SET_CONTEXT_REG, {0x3FF, 0, 0}), "bad PACKET3_SET_CONTEXT_REG"},
        {"config start wrapping 32 bits", pkt3(r600::PACKET3_SET_CONFIG_REG, {0x40000000, 0}),
         "bad PACKET3_SET_CONFIG_REG"},
        {"sampler of four words", pkt3(r600::PACKET3_SET_SAMPLER, {0, 0, 0, 0, 0}), "bad SET_SAMPLER"},
        {"loop constant past its window", pkt3(r600::PACKET3_SET_LOOP_CONST, {0xC0, 0}), "bad SET_LOOP_CONST"},
        {"forbidden context register", ctx(0x28918, {0}), "forbidden register 0x00028918"},
        {"cayman sample count on cypress", ctx(CM_PA_SC_AA_CONFIG.offset, {0}), "bad SET_CONTEXT_REG 0x28BE0"},
        {"dealloc state below cayman", pkt3(PACKET3_DEALLOC_STATE, {0}), "bad PACKET3_DEALLOC_STATE"},
        {"unknown opcode", pkt3(0x50, {0}), "opcode 50 not supported"},
        {"coherence base without its relocation", cfg(CP_COHER_BASE.offset, {0}), "missing reloc for CP_COHER_BASE"},
        {"program start past its buffer", cat({ctx(0x28840, {small_end >> 8}), reloc(SMALL)}), "past its bo"},
        {"memory export past its buffer", cat({cfg(SX_MEMORY_EXPORT_BASE.offset, {small_end >> 8}), reloc(SMALL)}),
         "past its bo"},
        {"MEM_WRITE unaligned", cat({pkt3(r600::PACKET3_MEM_WRITE, {4, 0, 0, 0}), reloc(SMALL)}),
         "not qwords aligned"},
        {"MEM_WRITE at the end", cat({pkt3(r600::PACKET3_MEM_WRITE, {small_end, 0, 0, 0}), reloc(SMALL)}),
         "MEM_WRITE bo too small"},
        {"MEM_WRITE above 4 GiB", cat({pkt3(r600::PACKET3_MEM_WRITE, {0, 1, 0, 0}), reloc(SMALL)}),
         "MEM_WRITE bo too small"},
        {"EVENT_WRITE's counter past the end",
         cat({pkt3(r600::PACKET3_EVENT_WRITE, {0, small_end, 0}), reloc(SMALL)}), "EVENT_WRITE bo too small"},
        {"EOP's 64-bit value past the end",
         cat({pkt3(r600::PACKET3_EVENT_WRITE_EOP,
                   {0, small_end - 4, r600::EOP_DATA_SEL.make(r600::EOP_DATA_SEL_64), 1, 0}),
              reloc(SMALL)}),
         "EVENT_WRITE_EOP bo too small"},
        {"EOS past the end", cat({pkt3(PACKET3_EVENT_WRITE_EOS, {0, small_end, 0, 0}), reloc(SMALL)}),
         "EVENT_WRITE_EOS bo too small"},
        {"WAIT_REG_MEM polling past the end",
         cat({pkt3(r600::PACKET3_WAIT_REG_MEM, {r600::WAIT_MEM_SPACE.mask() | 3, small_end, 0, 0, 0, 0}),
              reloc(SMALL)}),
         "WAIT_REG_MEM bo too small"},
        {"WAIT_REG_MEM on a register through the PFP",
         pkt3(r600::PACKET3_WAIT_REG_MEM, {r600::WAIT_ENGINE_PFP.mask(), 0, 0, 0, 0, 0}), "cannot use PFP"},
        {"WAIT_REG_MEM on a register a stream may not read",
         pkt3(r600::PACKET3_WAIT_REG_MEM, {3, 0x8010 >> 2, 0, 0, 0, 0}), "bad WAIT_REG_MEM register"},
        {"WAIT_REG_MEM with the reserved compare",
         pkt3(r600::PACKET3_WAIT_REG_MEM, {7, 0x9100 >> 2, 0, 0, 0, 0}), "compare function 7"},
        {"predication past the end",
         cat({pkt3(r600::PACKET3_SET_PREDICATION, {small_end, r600::PREDICATION_OP.make(1)}), reloc(SMALL)}),
         "SET PREDICATION bo too small"},
        {"predication operation 3", pkt3(r600::PACKET3_SET_PREDICATION, {0, r600::PREDICATION_OP.make(3)}),
         "bad SET PREDICATION operation 3"},
        {"index buffer starting at its end",
         cat({quiet(), pkt3(r600::PACKET3_DRAW_INDEX, {small_end, 0, 0, 0}), reloc(SMALL)}), "index buffer too small"},
        {"three indices of the size the IB starts with, one byte past the end",
         cat({quiet(), pkt3(r600::PACKET3_DRAW_INDEX, {small_end - 5, 0, 3, 0}), reloc(SMALL)}),
         "index buffer too small"},
        {"indices from an index base an earlier IB set",
         cat({quiet(), pkt3(PACKET3_INDEX_BUFFER_SIZE, {3}), pkt3(PACKET3_DRAW_INDEX_OFFSET, {0, 3, 0})}),
         "indexed draw with no INDEX_BASE"},
        {"indirect dispatch past its buffer",
         cat({quiet(), pkt3(PACKET3_DISPATCH_INDIRECT, {small_end, 0}), reloc(SMALL)}), "past its bo"},
        {"indirect draw without a base", cat({quiet(), pkt3(PACKET3_DRAW_INDIRECT, {0, 0})}),
         "DRAW_INDIRECT buffer too small"},
        {"indirect draw one byte past its base",
         cat({quiet(), pkt3(PACKET3_SET_BASE, {SET_BASE_DRAW_INDIRECT, 0, 0}), reloc(SMALL),
              pkt3(PACKET3_DRAW_INDIRECT, {small_end - 15, 0})}),
         "DRAW_INDIRECT buffer too small"},
        {"SET_BASE of another base", cat({pkt3(PACKET3_SET_BASE, {2, 0, 0}), reloc(SMALL)}), "bad SET_BASE"},
        {"COPY_DW from a checked register",
         pkt3(r600::PACKET3_COPY_DW, {0, CP_COHER_BASE.offset >> 2, 0, 0x28C78 >> 2, 0}), "forbidden register"},
        {"COPY_DW register operand wrapping 32 bits",
         pkt3(r600::PACKET3_COPY_DW, {0, 0x40000000 | (0x28C78 >> 2), 0, 0x28C78 >> 2, 0}),
         "forbidden register 0x100028c78"},
        {"COPY_DW destination past the end",
         cat({pkt3(r600::PACKET3_COPY_DW, {2, 0x28C78 >> 2, 0, small_end - 2, 0}), reloc(SMALL)}),
         "COPY_DW dst bo too small"},
        {"CP DMA count not in dwords",
         pkt3(r600::PACKET3_CP_DMA, {0, CP_DMA_SRC_SEL.make(CP_DMA_SEL_DATA), 0, 0, 6}), "dw count alignment"},
        {"CP DMA source past the end",
         cat({pkt3(r600::PACKET3_CP_DMA, {0, 0, 0, 0, small_end + 4}), reloc(SMALL), reloc(BIG)}),
         "CP DMA src buffer too small"},
        {"CP DMA to a register", cat({pkt3(r600::PACKET3_CP_DMA, {0, CP_DMA_DST_SEL.make(2), 0, 0, 4}), reloc(SMALL)}),
         "bad CP DMA DST_SEL"},
        {"streamout filled size past the end",
         cat({pkt3(r600::PACKET3_STRMOUT_BUFFER_UPDATE, {1, small_end - 2, 0, 0, 0}), reloc(SMALL)}),
         "STRMOUT_BUFFER_UPDATE dst bo too small"},
        {"vertex buffer starting at its end", vertex_buffer(SMALL, small_end, 16), "past its bo"},
        {"resource of kind 0", pkt3(r600::PACKET3_SET_RESOURCE, {0, 0, 0, 0, 0, 0, 0, 0, 0}), "bad SET_RESOURCE"},
        {"texture without its mip-map buffer", texture(SMALL, 16, 16, NUM_BOS), "bad SET_RESOURCE (tex)"},
    };
    for (const refusal& c : cases)
        expect_refused(*this, c);
}

TEST_F(EvergreenCs, AcceptsEdgesOfTheRules)
{
    const uint32_t small_end = bytes(SMALL);
    // Mostly the nearest accepted neighbours of the refusals above: MEM_WRITE at 4088 plus 8
    // bytes, the indirect draw at 4080 plus 16, and three 2-byte indices from 4090 plus 6 all end
    // exactly at 4096. A CP DMA of 6 bytes passes between two buffers although the same count is
    // refused when the source is immediate data. A register packet with a start and no values is
    // allowed too.
    const words cases[] = {
        {PACKET2_FILLER, PACKET2_FILLER},
        ctx(CONTEXT_WINDOW.last - 3, {0}),
        pkt3(r600::PACKET3_SET_CONFIG_REG, {0}),
        pkt3(r600::PACKET3_SET_SAMPLER, {0, 0, 0, 0}),
        ctx(0x28C78, {0}),
        cat({pkt3(r600::PACKET3_MEM_WRITE, {small_end - 8, 0, 0, 0}), reloc(SMALL)}),
        cat({quiet(), pkt3(PACKET3_SET_BASE, {SET_BASE_DRAW_INDIRECT, 0, 0}), reloc(SMALL),
             pkt3(PACKET3_DRAW_INDIRECT, {small_end - 16, 0})}),
        cat({pkt3(r600::PACKET3_CP_DMA, {0, 0, 0, 0, 6}), reloc(SMALL), reloc(SMALL)}),
        cat({cfg(CP_COHER_BASE.offset, {0}), reloc(SMALL)}),
        cat({quiet(), pkt3(r600::PACKET3_DRAW_INDEX, {small_end - 6, 0, 3, 0}), reloc(SMALL)}),
        cat({quiet(), pkt3(r600::PACKET3_INDEX_TYPE, {0}), pkt3(r600::PACKET3_DRAW_INDEX, {small_end - 6, 0, 3, 0}),
             reloc(SMALL)}),
        // No index fetched: from a first index at the buffer's size, none, or
        // from the index buffer the IB starts with (of no index).
        cat({quiet(), pkt3(PACKET3_INDEX_BUFFER_SIZE, {3}), pkt3(PACKET3_DRAW_INDEX_OFFSET, {3, 100, 0})}),
        cat({quiet(), pkt3(PACKET3_DRAW_INDEX_OFFSET_2, {100, 0, 0, 0})}),
        cat({quiet(), pkt3(PACKET3_DRAW_INDEX_OFFSET, {0, 100, 0})}),
    };
    for (const words& c : cases)
        EXPECT_EQ(parse(c), 0) << log;
}

TEST_F(EvergreenCs, DeallocStateOnCaymanOnly)
{
    // Set after SetUp(), so it holds for this test alone. The packet accepted next is the one
    // RefusesWithItsMessage sees refused on cypress.
    rdev->family = CHIP_CAYMAN;
    EXPECT_EQ(parse(pkt3(PACKET3_DEALLOC_STATE, {0})), 0) << log;
    // A cayman stream may write the sample count through either register; on cypress the second
    // one is refused.
    EXPECT_EQ(parse(ctx(PA_SC_AA_CONFIG.offset, {2})), 0) << log;
    EXPECT_EQ(parse(ctx(CM_PA_SC_AA_CONFIG.offset, {2})), 0) << log;
    // The offset is 0 and the relocation is present, so it is the family, not the buffer's size,
    // that gets this register refused.
    EXPECT_EQ(parse(cat({cfg(SX_MEMORY_EXPORT_BASE.offset, {0}), reloc(SMALL)})), -EINVAL);
}

// The 40-bit patches: the buffer at 4 GiB puts 1 in bits 39-32.
TEST_F(EvergreenCs, RelocatesAddresses)
{
    // Offset 0x18 in a buffer at 0x100000000 gives 0x100000018: the low dword stays 0x18 and the
    // high one becomes 1.
    ASSERT_EQ(parse(cat({pkt3(r600::PACKET3_MEM_WRITE, {0x18, 0, 5, 6}), reloc(CB)})), 0) << log;
    EXPECT_EQ(ib[1], 0x18u);
    EXPECT_EQ(ib[2], 1u);

    // Here the upper address bits share a dword with the data select, so the patch must merge them
    // into it and not overwrite the word.
    ASSERT_EQ(parse(cat({pkt3(r600::PACKET3_EVENT_WRITE_EOP, {0x514, 0x20, 0x43000000, 1, 0}), reloc(CB)})), 0) << log;
    EXPECT_EQ(ib[2], 0x20u);
    EXPECT_EQ(ib[3], 0x43000001u) << "bits 39-32 merged, the data select kept";

    // The client's words 0x1234 and 0x77 are replaced, not added to: the base becomes the start of
    // the buffer. A later indirect draw is therefore measured from the buffer's first byte.
    ASSERT_EQ(parse(cat({pkt3(PACKET3_SET_BASE, {SET_BASE_DRAW_INDIRECT, 0x1234, 0x77}), reloc(CB)})), 0) << log;
    EXPECT_EQ(ib[2], 0u);
    EXPECT_EQ(ib[3], 1u);

    // The first relocation is the source's, the second the destination's. The source at 4 GiB gets
    // a high part of 1; the destination becomes 0x200000 + 0x20 with a high part of 0.
    ASSERT_EQ(parse(cat({pkt3(r600::PACKET3_CP_DMA, {0x10, 0, 0x20, 0, 8}), reloc(CB), reloc(DB)})), 0) << log;
    EXPECT_EQ(ib[1], 0x10u);
    EXPECT_EQ(ib[2], 1u);
    EXPECT_EQ(ib[3], 0x200020u);
    EXPECT_EQ(ib[4], 0u);

    // The range 0x40 to 0x140 lies inside the 64 KiB buffer, so the size word comes through
    // unchanged.
    ASSERT_EQ(parse(vertex_buffer(CB, 0x40, 0x100)), 0) << log;
    EXPECT_EQ(ib[2], 0x40u);
    EXPECT_EQ(ib[3], 0x100u);
    // Only the low eight bits of this word are address bits, so the rest is masked out of the
    // comparison.
    EXPECT_EQ(ib[4] & 0xFF, 1u);

    // Colour bases count 256-byte units, so the address is shifted before it is added: 0x10 +
    // 0x2000 = 0x2010.
    ASSERT_EQ(parse(cat({ctx(cb_reg(0, 0), {0x10}), reloc(DB)})), 0) << log;
    EXPECT_EQ(ib[2], 0x10u + (0x200000 >> 8));

    // Two different buffers show that each address uses its own relocation: base 1 + 0x2000 from
    // DB, mip 2 + 0x10000 from BIG.
    ASSERT_EQ(parse(texture(DB, 64, 16, BIG, 1, 1, ARRAY_LINEAR_ALIGNED, 1, 2)), 0) << log;
    EXPECT_EQ(ib[4], 1u + (0x200000 >> 8));
    EXPECT_EQ(ib[5], 2u + (0x1000000 >> 8));
}

TEST_F(EvergreenCs, VertexBufferOverrunIsClamped)
{
    // A buffer that starts inside but runs too far is accepted and cut, unlike one that starts at
    // the end. From 0x100, only 0xF00 of the 0x2000 bytes asked for are left in the 4 KiB.
    ASSERT_EQ(parse(vertex_buffer(SMALL, 0x100, 0x2000)), 0) << log;
    EXPECT_EQ(ib[3], bytes(SMALL) - 0x100u);
    EXPECT_NE(log.find("vbo resource seems too big"), std::string::npos);
}

// The kernel's tiling of each buffer goes into the words that describe it.
TEST_F(EvergreenCs, KernelTilingIntoTheWords)
{
    // Bank width 2 -> 1, height 4 -> 2, aspect 2 -> 1, split 2; eight banks -> 2.
    ASSERT_EQ(parse(cat({ctx(cb_reg(0, CB_INFO), {CB_FORMAT.make(FORMAT_32)}), reloc(MACRO),
                         ctx(cb_reg(0, CB_ATTRIB), {0}), reloc(MACRO)})),
              0)
        << log;
    // The info value is at index 2. Its relocation takes two dwords and the next packet starts at
    // 5, which puts the attribute value at index 7.
    EXPECT_EQ(ib[2], CB_FORMAT.make(FORMAT_32) | CB_INFO_2D_TILED);
    // Widths, heights and aspects go in as powers of two, while the tile split is passed on as the
    // code it already is; 2u << 5 is that code in its place in the attribute word.
    EXPECT_EQ(ib[7], CB_NUM_BANKS.make(2) | (2u << 5) | CB_BANK_WIDTH.make(1) | CB_BANK_HEIGHT.make(2) |
                         CB_MACRO_ASPECT.make(1));

    // The client's array mode of 0xF must be cleared before the kernel's mode is put in. If the
    // two were merely ORed, the stale bits would survive and the comparison below would fail.
    ASSERT_EQ(parse(cat({ctx(DB_Z_INFO.offset, {DB_ARRAY_MODE.make(0xF) | DB_FORMAT.make(1)}), reloc(MACRO)})), 0)
        << log;
    EXPECT_EQ(ib[2], DB_FORMAT.make(1) | DB_Z_2D_TILED | DB_NUM_BANKS.make(2) | DB_TILE_SPLIT.make(2) |
                         DB_BANK_WIDTH.make(1) | DB_BANK_HEIGHT.make(2) | DB_MACRO_ASPECT.make(1));

    // Micro tiling sets the array mode alone; no bank, split or aspect field is touched.
    ASSERT_EQ(parse(cat({ctx(DB_Z_INFO.offset, {DB_FORMAT.make(1)}), reloc(MICRO)})), 0) << log;
    EXPECT_EQ(ib[2], DB_FORMAT.make(1) | DB_Z_1D_TILED);

    // A client keeping its own tiling: the info takes no relocation, the
    // attributes still do.
    ASSERT_EQ(parse(cat({ctx(cb_reg(0, CB_INFO), {7}), ctx(cb_reg(0, CB_ATTRIB), {9}), reloc(MACRO)}),
                    VAZODU_CS_KEEP_TILING_FLAGS),
              0)
        << log;
    // Without a relocation behind the info packet, the attribute value moves up to index 5. Both
    // words stay as the client wrote them although the buffer is macro tiled.
    EXPECT_EQ(ib[2], 7u);
    EXPECT_EQ(ib[5], 9u);
    // The flag lifts the tiling patch from the attributes, not the need for their relocation.
    EXPECT_EQ(parse(ctx(cb_reg(0, CB_ATTRIB), {9}), VAZODU_CS_KEEP_TILING_FLAGS), -EINVAL);
}

// ---- the draw-time checks ----

TEST_F(EvergreenCsTrack, ColourTargets)
{
    struct target_case {
        const char* name;
        colour_target t;
        bool accepted;
    };
    // The code 2 stands for eight banks. A 2D case that leaves this field 0 describes two banks,
    // as the tile height case below does on purpose.
    const uint32_t bank_8 = CB_NUM_BANKS.make(2);
    // A 64 x 64 target takes 16 KiB, so at 48 KiB it ends exactly at CB's 64 KiB and one 256-byte
    // unit further it does not fit. Four layers fill the buffer and a fifth would need 80 KiB. A
    // height of 60 is no multiple of the 8 rows of a tile.
    const target_case cases[] = {
        {"1D 64x64 in 64 KiB", {.bo = CB}, true},
        {"1D 64x64 at the last 16 KiB", {.bo = CB, .base = (48 << 10) >> 8}, true},
        {"1D 64x64 past the end", {.bo = CB, .base = ((48 << 10) >> 8) + 1}, false},
        {"1D four layers in 64 KiB", {.bo = CB, .layers = 4}, true},
        {"1D five layers in 64 KiB", {.bo = CB, .layers = 5}, false},
        {"1D height off its tile", {.bo = CB, .nby = 60}, false},
        {"linear aligned pitch off 64", {.bo = CB, .nbx = 32, .mode = ARRAY_LINEAR_ALIGNED}, false},
        {"2D 64x64", {.bo = CB, .mode = ARRAY_2D_TILED_THIN1, .attrib = bank_8}, true},
        {"2D too large is not shrunk", {.bo = SMALL, .mode = ARRAY_2D_TILED_THIN1, .attrib = bank_8}, false},
        {"2D tile split 7", {.bo = CB, .mode = ARRAY_2D_TILED_THIN1, .attrib = bank_8 | CB_TILE_SPLIT.make(7)}, false},
        // Bank height 1, two banks, aspect 8: a macro tile two rows high.
        {"2D height alignment below a tile",
         {.bo = CB, .nbx = 256, .mode = ARRAY_2D_TILED_THIN1, .attrib = CB_MACRO_ASPECT.make(3)}, false},
        {"array mode 3", {.bo = CB, .mode = 3}, false},
    };
    for (const target_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(cat({colour0(c.t), draw()})), c.accepted ? 0 : -EINVAL) << log;
    }
}

// A linear-general target a row taller than its buffer is drawn with the
// rows that fit: its slice register is rewritten.
TEST_F(EvergreenCsTrack, LinearGeneralShrinks)
{
    // 64 x 17 pixels of 4 bytes: 16 rows fill the 4 KiB buffer.
    const words one_row = cat({colour0({.bo = SMALL, .nbx = 64, .nby = 17, .mode = ARRAY_LINEAR_GENERAL}), draw()});
    ASSERT_EQ(parse(one_row), 0) << log;
    const uint32_t slice_idx = 10;   // the slice value: after base (3), its reloc (2) and pitch (3) words
    // Proves that slice_idx points at the slice value (16 for 17 rows) before the patched word is
    // compared; if colour() changes its packet order, this fails first.
    ASSERT_EQ(one_row[slice_idx], 64u * 17 / 64 - 1);
    // A row is 64 x 4 = 256 bytes, so 4 KiB holds 16 rows and the value drops from 16 to 15. The
    // words in `one_row` are the client's and stay untouched.
    EXPECT_EQ(ib[slice_idx], 64u * 16 / 64 - 1);

    // Shrinking has a limit: one row too many is cut off, nine are refused.
    EXPECT_EQ(parse(cat({colour0({.bo = SMALL, .nbx = 64, .nby = 25, .mode = ARRAY_LINEAR_GENERAL}), draw()})),
              -EINVAL)
        << "nine rows too large";
    // Two layers of 8 x 8 at 3840: four rows fit, fewer pixels than a slice
    // value can say.
    EXPECT_EQ(parse(cat({colour0({.bo = SMALL, .nbx = 8, .nby = 8, .mode = ARRAY_LINEAR_GENERAL, .layers = 2,
                                  .base = 3840 >> 8}),
                         draw()})),
              -EINVAL);
    // Each layer is left 128 bytes, four rows of 8 pixels. That is 32 pixels, while the slice
    // register counts units of 64 less one, so the value would have to go below 0; the target must
    // be refused instead of patched.
    EXPECT_NE(log.find("bo too small"), std::string::npos) << log;
}

TEST_F(EvergreenCsTrack, WhichTargetsAreValidated)
{
    // A format but no buffer: refused when its mask field is set ...
    const words no_bo = cat({ctx(cb_reg(1, CB_INFO), {CB_FORMAT.make(FORMAT_32)}), reloc(SMALL),
                             ctx(DB_DEPTH_CONTROL.offset, {0}), left_off()});
    // 0xF0 is the mask field of target 1, the one given a format. Its info relocation supplies
    // tiling only, so without a base register written there is still no buffer.
    EXPECT_EQ(parse(cat({no_bo, ctx(CB_TARGET_MASK.offset, {0xF0}), draw()})), -EINVAL);
    EXPECT_NE(log.find("no cb for 1"), std::string::npos) << log;
    // ... and skipped when it is clear, or when every primitive is killed.
    EXPECT_EQ(parse(cat({no_bo, ctx(CB_TARGET_MASK.offset, {0}), draw()})), 0) << log;
    // A target this IB never described has no format (the ring clears it
    // before the IB): enabled, nothing is drawn into it.
    EXPECT_EQ(parse(cat({no_bo, ctx(CB_TARGET_MASK.offset, {0x0F}), draw()})), 0) << log;
    EXPECT_EQ(parse(cat({no_bo, ctx(CB_TARGET_MASK.offset, {0xF0}), ctx(SQ_PGM_EXPORTS_MISC.offset, {1}), draw()})),
              0)
        << log;
    // Targets 8 to 11 have no mask field: their format enables them, and
    // the IB starts them with none.
    EXPECT_EQ(parse(cat({ctx(CB_TARGET_MASK.offset, {0}), ctx(DB_DEPTH_CONTROL.offset, {0}), draw()})), 0) << log;
    // quiet() has just cleared target 8's info; the later write wins and enables the target
    // although the mask is 0.
    EXPECT_EQ(parse(cat({quiet(), ctx(cb_reg(8, CB_INFO), {CB_FORMAT.make(FORMAT_32)}), reloc(SMALL), draw()})),
              -EINVAL);
    EXPECT_NE(log.find("no cb for 8"), std::string::npos) << log;
    // The default 16 KiB target does not fit in SMALL's 4 KiB. The same setup in CB passes below,
    // so size alone makes the difference.
    EXPECT_EQ(parse(cat({quiet(), colour(9, {.bo = SMALL}), draw()})), -EINVAL);
    EXPECT_NE(log.find("cb[9] bo too small"), std::string::npos) << log;
    EXPECT_EQ(parse(cat({quiet(), colour(9, {.bo = CB}), draw()})), 0) << log;
}

TEST_F(EvergreenCsTrack, TargetSizesWrapNothing)
{
    // A pitch of 0x1fffffff tiles is 2^32 pixels: refused, not a zero width.
    const words huge_pitch = cat({colour0({.bo = CB}), ctx(cb_reg(0, CB_PITCH), {0x1FFFFFFF}), draw()});
    // The pitch overrides the one colour0() wrote, since the draw is judged by the last value of
    // each register. (0x1FFFFFFF + 1) x 8 needs 33 bits; cut to 32 it would give a width of 0 and
    // a surface of no size that fits anywhere.
    EXPECT_EQ(parse(huge_pitch), -EINVAL);
    // A slice giving less than a row: nothing to draw into is refused.
    const words no_rows = cat({colour0({.bo = CB}), ctx(cb_reg(0, CB_PITCH), {63}), ctx(cb_reg(0, CB_SLICE), {0}),
                               draw()});
    // Pitch 63 is 512 pixels and slice 0 is 64 pixels, so the division gives 0 rows. A height of 0
    // must not pass as a surface that fits.
    EXPECT_EQ(parse(no_rows), -EINVAL);
}

TEST_F(EvergreenCsTrack, DepthAndStencil)
{
    const uint32_t stencil_on = DB_STENCIL_ENABLE.mask(), z_on = DB_Z_ENABLE.mask();
    struct depth_case {
        const char* name;
        words ib;
        bool accepted;
    };
    // MICRO holds 64 KiB: 128 x 128 at 4 bytes fills it exactly and 128 x 256 needs 128 KiB, while
    // 16-bit depth halves the need. For the stencil retry, 16 x 2048 would take 32 KiB at one byte
    // per pixel but takes 128 KiB in the 32-bit layout, so the refusal shows that the size is
    // checked again after the layout changes.
    const depth_case cases[] = {
        {"1D depth 64x64 of 4 bytes", depth_surface(MICRO, 64, 64, 3, 0, z_on), true},
        {"1D depth 64x128 of 4 bytes", depth_surface(MICRO, 64, 128, 3, 0, z_on), true},
        {"1D depth 128x128 of 4 bytes", depth_surface(MICRO, 128, 128, 3, 0, z_on), true},
        {"1D depth 128x256 of 4 bytes", depth_surface(MICRO, 128, 256, 3, 0, z_on), false},
        {"1D 16-bit depth 128x128", depth_surface(MICRO, 128, 128, DEPTH_FORMAT_16, 0, z_on), true},
        {"2D depth in the macro-tiled buffer", depth_surface(MACRO, 128, 128, 3, 0, z_on), true},
        {"stencil 64x64", depth_surface(MICRO, 64, 64, 0, 1, stencil_on), true},
        // A 16-wide stencil is off the 8-bit pitch alignment and passes only
        // with the 32-bit layout, which must then fit its buffers too.
        {"stencil on the 32-bit retry, fitting", depth_surface(MICRO, 16, 256, 0, 1, stencil_on), true},
        {"stencil on the 32-bit retry, too large", depth_surface(MICRO, 16, 2048, 0, 1, stencil_on), false},
        {"depth with no surface set", cat({ctx(CB_TARGET_MASK.offset, {0}), ctx(DB_DEPTH_CONTROL.offset, {z_on})}),
         false},
    };
    for (const depth_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(cat({c.ib, draw()})), c.accepted ? 0 : -EINVAL) << log;
    }
}

TEST_F(EvergreenCsTrack, Htile)
{
    const uint32_t z_on = DB_Z_ENABLE.mask();
    // HTILE is switched on by a bit in the Z info word, and its base needs a relocation. The HTILE
    // surface word is written last so that it sits directly in front of the draw.
    auto with_htile = [&](uint32_t bo, uint32_t offset) {
        return cat({depth_surface(MICRO, 64, 64, 3, 0, z_on, DB_HTILE_ENABLE.mask()),
                    ctx(DB_HTILE_DATA_BASE.offset, {offset}), reloc(bo), ctx(DB_HTILE_SURFACE.offset, {0}), draw()});
    };
    // Four pipes: 512 x 256 pixels of 8x8 tiles at 4 bytes, 8 KiB.
    EXPECT_EQ(parse(with_htile(SMALL, 0)), -EINVAL) << "4 KiB holds no 8 KiB of HTILE";
    EXPECT_EQ(parse(with_htile(DB, 0)), 0) << log;
    // The draw takes the last three dwords, so the surface value is the fourth from the end. The
    // stream wrote 0 there; the forced bits come from the checker.
    EXPECT_EQ(ib[ib.size() - 2 - 2], HTILE_SURFACE_FORCED) << "the surface word gets bits 1:0";
    // The offset register counts 256-byte units.
    EXPECT_EQ(parse(with_htile(DB, (56 << 10) >> 8)), 0) << log;
    // 56 KiB plus 8 KiB ends exactly at DB's 64 KiB, and one 256-byte unit more runs over.
    EXPECT_EQ(parse(with_htile(DB, ((56 << 10) >> 8) + 1)), -EINVAL);
    EXPECT_NE(log.find("htile surface too small"), std::string::npos) << log;
    // HTILE enabled without a buffer for it is an error, not a reason to go without.
    EXPECT_EQ(parse(cat({depth_surface(MICRO, 64, 64, 3, 0, z_on, DB_HTILE_ENABLE.mask()), draw()})), -EINVAL);

    // Takes effect on the next parse() because the configuration is read from the device again for
    // each stream.
    rdev->evergreen.tile_config = 0x11;   // two pipes
    EXPECT_EQ(parse(with_htile(DB, 0)), 0) << log;

    // No configuration gives three pipes; the rule still stands.
    evergreen_cs_track track;
    // The check is called directly from here on, past the tiling configuration. Only the pipe
    // count is made invalid; the buffer and offset are ones that passed above, so they cannot
    // cause the refusal.
    evergreen_cs_track_init(&track);
    track.npipes = 3;
    // A borrowed pointer: `b` keeps ownership and outlives the local track.
    track.htile_bo = b.bos[DB].get();
    track.htile_offset = 0;
    vazodu_cs_parser parser{};
    parser.track = &track;
    EXPECT_EQ(evergreen_cs_track_validate_htile(&parser), -EINVAL);
    // Read from the machine directly, since `log` is filled by parse() and that was not used for
    // this call.
    EXPECT_NE(m.board().find("invalid num pipes 3"), std::string::npos);
}

TEST_F(EvergreenCsTrack, StreamoutAndRings)
{
    // 1024 dwords are 4096 bytes, all of SMALL; 1025 need four bytes more.
    EXPECT_EQ(parse(cat({streamout(1024, 0), draw()})), 0) << log;
    EXPECT_EQ(parse(cat({streamout(1025, 0), draw()})), -EINVAL);
    EXPECT_NE(log.find("streamout 0 bo too small"), std::string::npos) << log;
    // The same oversized buffer as the line before. With the stream disabled its size is not
    // looked at.
    EXPECT_EQ(parse(cat({streamout(1025, 0, 0), draw()})), 0) << "no stream enabled";
    // The IB starts with every streamout size 0 (the ring writes it).
    EXPECT_EQ(parse(cat({quiet(), ctx(VGT_STRMOUT_CONFIG.offset, {1}), ctx(VGT_STRMOUT_BUFFER_CONFIG.offset, {1}),
                         ctx(VGT_STRMOUT_BUFFER_BASE[0].offset, {0}), reloc(SMALL), draw()})),
              0)
        << log;

    // Base and size both count 256-byte units: 0x8 + 0x8 is 0x1000 bytes, the end of SMALL, and a
    // size of 0x9 passes it.
    const words ring = cat({cfg(SQ_RING_BASE[2].offset, {0x8}), reloc(SMALL)});
    EXPECT_EQ(parse(cat({quiet(), ring, cfg(SQ_RING_SIZE[2].offset, {0x8}), draw()})), 0) << log;
    EXPECT_EQ(parse(cat({quiet(), ring, cfg(SQ_RING_SIZE[2].offset, {0x9}), draw()})), -EINVAL);
    // The base alone is not enough; the draw is refused until the ring's size is known as well.
    EXPECT_EQ(parse(cat({quiet(), ring, draw()})), -EINVAL) << "a ring without its size";
}

// ---- the surface rules and textures ----

TEST_F(EvergreenCs, SurfaceAlignments)
{
    // `in` holds register codes, the other members what the check must work out: pitch and height
    // alignment in pixels, then base alignment and the size of one layer in bytes.
    struct surface_case {
        const char* name;
        evergreen_surface in;
        uint32_t palign, halign;
        uint64_t base_align, layer_size;
    };
    // 4 pipes, 256-byte groups (the fixture's tiling); codes before conversion.
    const surface_case cases[] = {
        {"linear general", {.nbx = 10, .nby = 3, .format = FORMAT_32, .mode = 0, .nsamples = 1}, 1, 1, 4, 120},
        {"linear aligned", {.nbx = 64, .nby = 3, .format = FORMAT_32, .mode = 1, .nsamples = 1}, 64, 1, 256, 768},
        {"1D, 1 byte", {.nbx = 32, .nby = 8, .format = 1, .mode = 2, .nsamples = 1}, 32, 8, 256, 256},
        {"1D, 4 samples", {.nbx = 8, .nby = 8, .format = FORMAT_32, .mode = 2, .nsamples = 4}, 8, 8, 256, 1024},
        {"2D, 8 banks",
         {.nbx = 64, .nby = 64, .format = FORMAT_32, .mode = 4, .nbanks = 2, .tsplit = 2, .nsamples = 1},
         32, 64, 8192, 16384},
        {"2D, split below the tile",
         {.nbx = 32, .nby = 64, .format = 29, .mode = 4, .nbanks = 2, .tsplit = 2, .nsamples = 1},
         32, 64, 8192, 16384},
    };
    auto track = std::make_unique<evergreen_cs_track>();
    evergreen_cs_track_init(track.get());
    // Set by hand because no stream is parsed here and so no device configuration reaches the
    // track.
    track->npipes = 4;
    track->group_size = 256;
    vazodu_cs_parser parser{};
    parser.track = track.get();
    for (const surface_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, since the conversion and the check both write into the surface while the table
        // stays const.
        evergreen_surface s = c.in;
        // Must run before the check, which works on real values and not on codes; for example it
        // turns bank code 2 into eight banks.
        ASSERT_EQ(evergreen_surface_value_conv_check(&parser, &s, "t"), 0);
        ASSERT_EQ(evergreen_surface_check(&parser, &s, "t"), 0) << m.board();
        // Worked through for "2D, 8 banks": four pipes of 8-pixel tiles give a pitch alignment of
        // 32, eight banks a height alignment of 64. Such a macro tile has 4 x 8 tiles of 256
        // bytes, hence 8192, and the layer is 64 x 64 x 4 = 16384 bytes. For 1D with one byte per
        // pixel, a 256-byte group over 8 rows gives a pitch alignment of 32.
        EXPECT_EQ(s.palign, c.palign);
        EXPECT_EQ(s.halign, c.halign);
        EXPECT_EQ(s.base_align, c.base_align);
        EXPECT_EQ(s.layer_size, c.layer_size);
    }
    // Fails already in the conversion, so the surface check is not run on it.
    evergreen_surface bad_split{.mode = 4, .tsplit = 7};
    EXPECT_EQ(evergreen_surface_value_conv_check(&parser, &bad_split, "cb"), -EINVAL);
    EXPECT_NE(m.board().find("invalid tile split 7"), std::string::npos);
}

TEST_F(EvergreenCs, Textures)
{
    struct texture_case {
        const char* name;
        words ib;
        bool accepted;
    };
    // Levels 32 down to 1 have 63 rows in total. Padded to 64 texels of 4 bytes they take 63 x 256
    // = 16128 bytes, too much for SMALL and well within CB. In the multisample cases `levels` less
    // one is the power of two of the sample count: 3 gives 4 samples and 5 gives 16.
    const texture_case cases[] = {
        {"64x64 in 64 KiB", texture(CB, 64, 64, CB), true},
        {"64x64 at 48 KiB", texture(CB, 64, 64, CB, 1, 1, ARRAY_LINEAR_ALIGNED, (48 << 10) >> 8), true},
        {"64x64 past the end", texture(CB, 64, 64, CB, 1, 1, ARRAY_LINEAR_ALIGNED, ((48 << 10) >> 8) + 1), false},
        // Levels 32x32 ... 1x1 of a 64x64 linear-aligned texture, each
        // padded to 64 texels across.
        {"mip chain in 64 KiB", texture(CB, 64, 64, CB, 7), true},
        {"mip chain in 4 KiB", texture(CB, 64, 64, SMALL, 7), false},
        // Multisample: the level field counts samples, no mip-map buffer.
        {"4 samples without a mip-map buffer", texture(CB, 64, 64, NUM_BOS, 3, TEX_DIM_MSAA), true},
        {"16 samples too large", texture(SMALL, 64, 64, NUM_BOS, 5, TEX_DIM_MSAA), false},
    };
    for (const texture_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.ib), c.accepted ? 0 : -EINVAL) << log;
    }
    // A texture that passed earlier in the IB passes again only as it was:
    // other words or other buffers are proven afresh.
    const words fits = texture(CB, 64, 64, CB, 7);
    // The first texture of each pair passes on its own, so a refusal is due to the second. Each
    // pair changes one thing a remembered verdict has to cover: the size, the base buffer, the
    // mip-map buffer or the offset.
    const texture_case again[] = {
        {"the same texture twice", cat({fits, fits}), true},
        {"then a taller one", cat({fits, texture(CB, 64, 512, CB)}), false},
        {"then on a smaller buffer", cat({fits, texture(SMALL, 64, 64, CB, 7)}), false},
        {"then with a smaller mip-map buffer", cat({fits, texture(CB, 64, 64, SMALL, 7)}), false},
        {"then further in", cat({fits, texture(CB, 64, 64, CB, 1, 1, ARRAY_LINEAR_ALIGNED, ((48 << 10) >> 8) + 1)}),
         false},
    };
    for (const texture_case& c : again) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.ib), c.accepted ? 0 : -EINVAL) << log;
    }
    // A macro-tiled buffer's fields go into words 1, 6 and 7.
    ASSERT_EQ(parse(texture(MACRO, 64, 64, MACRO, 1, 1, ARRAY_LINEAR_ALIGNED)), -EINVAL)
        << "linear aligned | 2D tiled is no array mode";
    // The words are patched before the surface is judged, so the tiling can be read from `ib`
    // although the stream was refused. Index 3 is resource word 1.
    EXPECT_EQ(ib[3] & TEX_WORD1_2D_TILED, TEX_WORD1_2D_TILED);
    EXPECT_EQ(ib[9], TEX_BANK_WIDTH.make(1) | TEX_BANK_HEIGHT.make(2) | TEX_MACRO_ASPECT.make(1) |
                         TEX_NUM_BANKS.make(2) | TEX_FORMAT.make(FORMAT_32) |
                         RESOURCE_KIND.make(RESOURCE_KIND_TEXTURE));
    // Resource word 6 gets the tile split code 2 in its top three bits.
    EXPECT_EQ(ib[8], 2u << 29);
}

// The vertical-line wait on one of six controllers.
class EvergreenCsVline : public EvergreenCs {
protected:
    void SetUp() override
    {
        // Runs first because it sets up the device and its link to `ddev`, which parse() needs.
        EvergreenCs::SetUp();
        // The mode configuration holds the table of object ids, so it must exist before any
        // controller is added.
        drm_mode_config_init(&ddev);
        for (int i = 0; i < 6; ++i) {
            // crtc_id is the hardware controller and selects the registers; the object id given
            // out below is a separate number, and the one a stream uses.
            crtcs[i].crtc_id = i;
            crtcs[i].base.dev = &ddev;
            crtcs[i].base.enabled = true;
            // Fills in base.base.id, which vline() reads, so streams can be built only after this
            // has run.
            ASSERT_EQ(drm_mode_object_add(&ddev, &crtcs[i].base.base, DRM_MODE_OBJECT_CRTC, true), 0);
        }
    }
    words vline(uint32_t crtc) const
    {
        // The stream names the registers of controller 0 whichever controller is meant, and the
        // object id in the closing NOP tells the checker which one to patch in. The type 0 packet
        // takes ib[0] and ib[1]; the wait starts at ib[2] and has its register, as a dword index,
        // at ib[4].
        return cat({words{r600::packet0(reg32{VLINE_START_END[0]}, 1), 0x00100200},
                    pkt3(r600::PACKET3_WAIT_REG_MEM, {3, VLINE_STATUS[0] >> 2, 0, 0, r600::VLINE_STATUS_MASK, 10}),
                    pkt3(r600::PACKET3_NOP, {crtcs[crtc].base.base.id})});
    }
    vazodu_crtc crtcs[6]{};
};

TEST_F(EvergreenCsVline, PatchedForItsController)
{
    // The first controller, whose registers are already in the stream, one from the middle and the
    // last.
    for (uint32_t c : {0u, 3u, 5u}) {
        ASSERT_EQ(parse(vline(c)), 0) << log;
        // The header carries the register number, so retargeting the write means rebuilding the
        // header; the wait's register must move along with it, or the stream would program one
        // controller and wait on another.
        EXPECT_EQ(ib[0], r600::packet0(reg32{VLINE_START_END[c]}, 1)) << c;
        EXPECT_EQ(ib[4], VLINE_STATUS[c] >> 2) << c;
    }
}

}  // namespace
