// The R600 command-stream checker on hand-built IBs: what it accepts, what it
// refuses and with which message, the dwords it relocates, and the size
// registers the draw-time track check rewrites. Buffers are relocation
// entries with a size and a GPU offset; nothing runs on a GPU here.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "asic/r600/cs.h"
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
#include "host/lib/heap.h"
#include "sim/host/machine.h"
#include "tests/asic/r600_stream.h"

namespace {

using namespace r600;
using namespace r600_stream;


// The buffers of every case, by relocation index.
enum : uint32_t { CB, DB, SMALL, MICRO, BIG, NUM_BOS };
constexpr bo_layout bo_layouts[NUM_BOS] = {
    {16 << 10, 0x100000000ull, 0},   // above 4 GiB: patches carry bits 39-32
    {32 << 10, 0x200000, 0},
    {4 << 10, 0x300000, 0},
    {16 << 10, 0x400000, VAZODU_TILING_MICRO},
    {1 << 20, 0x800000, 0},
};

constexpr uint32_t COLOUR_FORMAT = 13;   // 4 bytes per pixel
constexpr uint32_t DEPTH_FORMAT = 5;     // 4 bytes per element

// The colour control (no resolve) and streamout (off) as the IB starts
// them, written by the stream.
words left_off()
{
    return cat({ctx(CB_COLOR_CONTROL, {0}), ctx(VGT_STRMOUT_EN, {0})});
}
// Colour target 0: 1D tiled unless told, in `bo` at `base` (>> 8).
words colour(uint32_t bo, uint32_t size, uint32_t mode = ARRAY_1D_TILED_THIN1, uint32_t base = 0, uint32_t view = 0)
{
    return cat({ctx(CB_COLOR_BASE[0], {base}), reloc(bo), ctx(CB_COLOR_SIZE[0], {size}),
                ctx(CB_COLOR_VIEW[0], {view}),
                ctx(CB_COLOR_INFO[0], {CB_FORMAT.make(COLOUR_FORMAT) | CB_ARRAY_MODE.make(mode)}),
                ctx(CB_TARGET_MASK, {0xF}), ctx(PA_SC_AA_CONFIG, {0}), ctx(DB_DEPTH_CONTROL, {0}), left_off()});
}
words colour64(uint32_t bo = CB)
{
    return colour(bo, surface_size(64, 64));
}
// The depth buffer, 1D tiled, with z on.
words depth(uint32_t size, uint32_t info_extra = 0, uint32_t base = 0)
{
    return cat({ctx(CB_TARGET_MASK, {0}), ctx(PA_SC_AA_CONFIG, {0}), ctx(DB_DEPTH_BASE, {base}), reloc(DB),
                ctx(DB_DEPTH_SIZE, {size}), ctx(DB_DEPTH_VIEW, {0}),
                ctx(DB_DEPTH_INFO, {DB_FORMAT.make(DEPTH_FORMAT) | DB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1) | info_extra}),
                ctx(DB_DEPTH_CONTROL, {DB_Z_ENABLE.mask()}), left_off()});
}
words streamout(uint32_t dwords, uint32_t base)
{
    return cat({ctx(CB_TARGET_MASK, {0}), ctx(DB_DEPTH_CONTROL, {0}), ctx(CB_COLOR_CONTROL, {0}),
                ctx(VGT_STRMOUT_EN, {1}),
                ctx(VGT_STRMOUT_BUFFER_EN, {1}), ctx(VGT_STRMOUT_BUFFER_SIZE[0], {dwords}),
                ctx(VGT_STRMOUT_BUFFER_BASE[0], {base}), reloc(SMALL)});
}
// A texture resource of `width` x `height` 4-byte texels, linear aligned,
// its base and mipmap in `bo` (words 4 and 5 hold the base and last level).
words texture(uint32_t bo, uint32_t width, uint32_t height, uint32_t base = 0, uint32_t word4 = 0, uint32_t word5 = 0,
              uint32_t mip_bo = NUM_BOS, uint32_t mip = 0)
{
    if (mip_bo == NUM_BOS)
        mip_bo = bo;
    const uint32_t word0 = 1 | ((width / 8 - 1) << 8) | ((width - 1) << 19) | (ARRAY_LINEAR_ALIGNED << 3);
    const uint32_t word1 = (height - 1) | (26u << 26);   // format 26: 4 bytes
    return cat({pkt3(PACKET3_SET_RESOURCE, {0, word0, word1, base, mip, word4, word5, RESOURCE_KIND_TEXTURE << 30}),
                reloc(bo), reloc(mip_bo)});
}
words vertex_buffer(uint32_t bo, uint32_t offset, uint32_t bytes)
{
    return cat({pkt3(PACKET3_SET_RESOURCE, {0, offset, bytes - 1, 0, 0, 0, 0, RESOURCE_KIND_VERTEX << 30}), reloc(bo)});
}
// DRAW_INDEX of `count` indices at `offset` of SMALL, of `bits` set by
// INDEX_TYPE (0: none set).
words indexed(uint32_t bits, uint32_t offset, uint32_t count)
{
    const words draw_index = cat({pkt3(PACKET3_DRAW_INDEX, {offset, 0, count, 0}), reloc(SMALL)});
    if (!bits)
        return draw_index;
    return cat({pkt3(PACKET3_INDEX_TYPE, {INDEX_TYPE_32.make(bits == 32)}), draw_index});
}
// EVENT_WRITE_EOP of a 32- or 64-bit value at `offset` of SMALL.
words eop(uint32_t offset, uint32_t data_sel)
{
    return cat({pkt3(PACKET3_EVENT_WRITE_EOP, {0x514, offset, EOP_DATA_SEL.make(data_sel), 1, 0}), reloc(SMALL)});
}

class R600Checker : public ::testing::Test {
protected:
    void SetUp() override
    {
        rdev = std::make_unique<vazodu_device>();
        rdev->family = CHIP_RV670;
        rdev->ddev = &ddev;
        rdev->r600.tiling_group_size = 256;
        rdev->r600.tiling_nbanks = 4;
        rdev->r600.tiling_npipes = 2;
    }

    // Checks `stream`; the patched IB is left in `ib` and what was printed in `log`.
    int parse(const words& stream, uint32_t flags = 0)
    {
        m.clear_board();
        const int r = check(r600_cs_parse, rdev.get(), stream, ib, b, flags);
        log = m.board();
        return r;
    }

    uint64_t gpu(uint32_t bo) const { return bo_layouts[bo].gpu; }

    sim::machine m;
    drm_device ddev{};
    std::unique_ptr<vazodu_device> rdev;
    buffers b{bo_layouts};
    words ib;
    std::string log;
};

struct refusal {
    const char* name;
    words ib;
    const char* message;
    int result = -EINVAL;
};

// Every refusal prints one message naming what was wrong.
TEST_F(R600Checker, RefusesWithItsMessage)
{
    const uint32_t wrap = 1u << 30;   // an index whose byte offset passes 32 bits
    const refusal cases[] = {
        {"forbidden config register", cfg(reg32{0x8000}, {0}), "forbidden register 0x00008000"},
        {"register past the checked range", pkt3(PACKET3_SET_CTL_CONST, {0x1000, 0}), "bad SET_CTL_CONST"},
        {"context window overrun", pkt3(PACKET3_SET_CONTEXT_REG, {0x3FF, 0, 0}), "bad PACKET3_SET_CONTEXT_REG"},
        {"context start wrapping in 32 bits", pkt3(PACKET3_SET_CONTEXT_REG, {wrap | 0x10, 0}),
         "bad PACKET3_SET_CONTEXT_REG"},
        {"ALU constants out of range with DX9 layout off",
         cat({cfg(SQ_CONFIG, {0}), pkt3(PACKET3_SET_ALU_CONST, {0x800, 0})}), "bad SET_ALU_CONST"},
        {"COPY_DW register operand wrapping onto a safe one",
         pkt3(PACKET3_COPY_DW, {0, wrap | (0x8040 >> 2), 0, 0x8040 >> 2, 0}), "forbidden register 0x100008040"},
        {"relocation index past the chunk", cat({ctx(CB_COLOR_BASE[0], {0}), reloc(NUM_BOS)}),
         "after relocations chunk end"},
        {"relocation missing", cat({ctx(DB_DEPTH_BASE, {0}), draw()}), "bad SET_CONTEXT_REG 0x2800C"},
        {"MEM_WRITE past the end",
         cat({pkt3(PACKET3_MEM_WRITE, {4096 - 8 + 8, 0, 1, 2}), reloc(SMALL)}), "bad MEM_WRITE bo too small"},
        {"MEM_WRITE unaligned", cat({pkt3(PACKET3_MEM_WRITE, {4, 0, 1, 2}), reloc(SMALL)}), "not qwords aligned"},
        {"EOP 64-bit value over the end", eop(4096 - 4, EOP_DATA_SEL_64), "bad EVENT_WRITE_EOP bo too small"},
        {"EVENT_WRITE over the end", cat({pkt3(PACKET3_EVENT_WRITE, {0x15, 4096, 0}), reloc(SMALL)}),
         "bad EVENT_WRITE bo too small"},
        {"memory WAIT_REG_MEM past the end",
         cat({pkt3(PACKET3_WAIT_REG_MEM, {WAIT_MEM_SPACE.mask() | 3, 4096, 0, 0, 1, 0}), reloc(SMALL)}),
         "bad WAIT_REG_MEM bo too small"},
        {"predication pair over the end",
         cat({pkt3(PACKET3_SET_PREDICATION, {4096, 1u << 16}), reloc(SMALL)}), "bad SET PREDICATION bo too small"},
        {"CP DMA past the destination's end",
         cat({pkt3(PACKET3_CP_DMA, {0, 0, 8, 0, 4096}), reloc(BIG), reloc(SMALL)}), "CP DMA dst buffer too small"},
        {"PFP register wait", pkt3(PACKET3_WAIT_REG_MEM, {WAIT_ENGINE_PFP.mask() | 3, 0, 0, 0, 0, 0}),
         "cannot use PFP on REG wait"},
        {"wait on a register a stream may not read", pkt3(PACKET3_WAIT_REG_MEM, {3, 0x8010 >> 2, 0, 0, 0, 0}),
         "bad WAIT_REG_MEM register"},
        {"wait with the reserved compare", pkt3(PACKET3_WAIT_REG_MEM, {7, 0x8040 >> 2, 0, 0, 0, 0}),
         "bad WAIT_REG_MEM compare function 7"},
        {"shader program past its buffer", cat({ctx(SQ_PGM_START_PS, {16}), reloc(SMALL)}), "base 0x1000 past its bo"},
        {"shader ring without its size",
         cat({cfg(SQ_RING_BASE[0], {0}), reloc(SMALL), ctx(CB_TARGET_MASK, {0}), ctx(DB_DEPTH_CONTROL, {0}), left_off(),
              draw()}),
         "ring 0 base without its size"},
        {"shader ring past its buffer",
         cat({cfg(SQ_RING_BASE[2], {8}), reloc(SMALL), cfg(SQ_RING_SIZE[2], {9}), ctx(CB_TARGET_MASK, {0}),
              ctx(DB_DEPTH_CONTROL, {0}), left_off(), draw()}),
         "ring 2 bo too small: 0x1100, 0x1000"},
        {"memory export past its buffer",
         cat({cfg(SX_MEMORY_EXPORT_BASE, {0}), reloc(SMALL), cfg(SX_MEMORY_EXPORT_SIZE, {17}),
              ctx(CB_TARGET_MASK, {0}), ctx(DB_DEPTH_CONTROL, {0}), left_off(), draw()}),
         "ring 6 bo too small"},
        {"vertex buffer at its buffer's end", vertex_buffer(SMALL, 4096, 16), "vertex buffer at 0x1000 past its bo"},
        {"DRAW_INDEX at its buffer's end", indexed(16, 4096, 1), "index buffer at 0x1000 past its bo"},
        {"DRAW_INDEX of 16-bit indices past its buffer", indexed(16, 4096 - 6, 4),
         "DRAW_INDEX index buffer too small: 0x1002, 0x1000"},
        // The IB starts with 16-bit indices.
        {"DRAW_INDEX of an index size this IB did not set", indexed(0, 4096 - 6, 4),
         "DRAW_INDEX index buffer too small: 0x1002, 0x1000"},
        {"colour buffer too small", cat({colour(CB, surface_size(64, 128)), draw()}), "too big"},
        {"colour pitch above its slice", cat({colour(BIG, PITCH_TILE_MAX.make(8), ARRAY_LINEAR_GENERAL), draw()}),
         "cb pitch 72 above slice 64"},
        {"1D-tiled colour of height 5", cat({colour(CB, PITCH_TILE_MAX.make(7) | SLICE_TILE_MAX.make(4)), draw()}),
         "cb height (5, 0x8, 2) invalid"},
        {"colour target without a buffer",
         cat({ctx(CB_COLOR_INFO[1], {CB_FORMAT.make(COLOUR_FORMAT)}), ctx(CB_TARGET_MASK, {0xF0}), left_off(), draw()}),
         "no cb for 1"},
        {"CMASK asked for with no CMASK buffer",
         cat({colour(CB, surface_size(64, 64), ARRAY_1D_TILED_THIN1),
              ctx(CB_COLOR_INFO[0], {CB_FORMAT.make(COLOUR_FORMAT) | CB_ARRAY_MODE.make(2) | CB_TILE_MODE.make(1)}),
              draw()}),
         "CMASK without a buffer"},
        {"CMASK base before any colour base", ctx(CB_COLOR_CMASK[0], {0}), "Broken old userspace"},
        {"depth buffer too small", cat({depth(surface_size(64, 256)), draw()}), "z/stencil buffer (2) too small"},
        {"depth with no buffer", cat({ctx(CB_TARGET_MASK, {0}), left_off(), draw()}), "z/stencil with no depth buffer"},
        // Streamout turned on and a resolve asked for by this IB.
        {"streamout on with no buffer", cat({ctx(CB_TARGET_MASK, {0}), ctx(DB_DEPTH_CONTROL, {0}),
                                             ctx(VGT_STRMOUT_EN, {1}), ctx(VGT_STRMOUT_BUFFER_EN, {1}), draw()}),
         "No buffer for streamout 0"},
        {"resolve into a target with no buffer",
         cat({ctx(CB_TARGET_MASK, {0}), ctx(DB_DEPTH_CONTROL, {0}),
              ctx(CB_COLOR_INFO[1], {CB_FORMAT.make(COLOUR_FORMAT)}),
              ctx(CB_COLOR_CONTROL, {CB_SPECIAL_OP.make(CB_SPECIAL_OP_RESOLVE)}), draw()}),
         "no cb for 1"},
        {"htile too small",
         cat({depth(surface_size(64, 64), DB_HTILE_ENABLE.mask()), ctx(DB_HTILE_DATA_BASE, {1}), reloc(SMALL), draw()}),
         "htile surface too small 4096 for 4352"},
        {"streamout too small", cat({streamout(1024, 1), draw()}), "streamout 0 bo too small: 0x1100, 0x1000"},
        {"texture too small", texture(SMALL, 64, 64), "texture bo too small"},
        {"texture base level above its last", texture(BIG, 64, 8, 0, 3u << 28, 2), "texture bo too small"},
        {"texture mipmap past its buffer",
         texture(BIG, 64, 8, 0, 0, 0, SMALL, 16),
         "mipmap offset 0x1000 past its bo"},
        {"type 0 register", words{packet0(reg32{0x28000}, 1), 0}, "Forbidden register 0x28000"},
        {"unknown opcode", pkt3(0x99, {0}), "Packet3 opcode 99 not supported"},
        {"packet past the IB end", words{packet3(PACKET3_NOP, 4), 0}, "end after CS buffer"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.ib), c.result);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

struct family_case {
    const char* name;
    words ib;
    uint32_t family;
    bool accepted;
};

TEST_F(R600Checker, PacketsOfSomeFamiliesOnly)
{
    const words strmout_base = cat({streamout(16, 0), pkt3(PACKET3_STRMOUT_BASE_UPDATE, {0, 0}), reloc(SMALL)});
    const family_case cases[] = {
        {"START_3D before RV770", pkt3(PACKET3_START_3D_CMDBUF, {0}), CHIP_RS880, true},
        {"START_3D on RV770", pkt3(PACKET3_START_3D_CMDBUF, {0}), CHIP_RV770, false},
        {"SURFACE_BASE_UPDATE on R600", pkt3(PACKET3_SURFACE_BASE_UPDATE, {0}), CHIP_R600, false},
        {"SURFACE_BASE_UPDATE on RV610", pkt3(PACKET3_SURFACE_BASE_UPDATE, {0}), CHIP_RV610, true},
        {"STRMOUT_BASE_UPDATE on RV635", strmout_base, CHIP_RV635, false},
        {"STRMOUT_BASE_UPDATE on RS780", strmout_base, CHIP_RS780, true},
    };
    for (const family_case& c : cases) {
        SCOPED_TRACE(c.name);
        rdev->family = c.family;
        EXPECT_EQ(parse(c.ib), c.accepted ? 0 : -EINVAL) << log;
    }
}

// Addresses are rewritten from the relocation: register values by GPU >> 8,
// packet addresses as 40 bits with the high byte replaced or merged.
TEST_F(R600Checker, RelocatesAddresses)
{
    const words stream = cat({
        colour64(),                                                              // 0..
        pkt3(PACKET3_MEM_WRITE, {0x10, 0xAB00, 1, 2}), reloc(CB),                // high byte replaced
        eop(8, EOP_DATA_SEL_32),                                                 // high byte merged
        pkt3(PACKET3_WAIT_REG_MEM, {WAIT_MEM_SPACE.mask() | 3, 0x13, 0, 0, 1, 0}), reloc(BIG),
        vertex_buffer(BIG, 0x100, 64),
        ctx(DB_HTILE_SURFACE, {0x10}),
        draw(),
    });
    ASSERT_EQ(parse(stream), 0) << log;
    const uint32_t base = 2;   // colour base value: after its header and register index
    EXPECT_EQ(ib[base], 0x1000000u);
    size_t at = colour64().size();
    EXPECT_EQ(ib[at + 1], 0x10u);
    EXPECT_EQ(ib[at + 2], 0x01u) << "bits 39-32 replace the high dword";
    at += 5 + 2;
    EXPECT_EQ(ib[at + 2], 0x300008u);
    EXPECT_EQ(ib[at + 3], EOP_DATA_SEL.make(EOP_DATA_SEL_32)) << "the selects stay beside bits 39-32";
    at += 6 + 2;
    EXPECT_EQ(ib[at + 2], 0x800013u) << "low two bits kept, address 16-byte aligned";
    at += 7 + 2;
    EXPECT_EQ(ib[at + 2], 0x800100u);
    const size_t htile = stream.size() - draw().size() - 1;
    EXPECT_EQ(ib[htile], 0x13u) << "the htile surface gets its forced bits";
}

// Relocated registers of one packet take their NOPs in register order, and
// each resource of a SET_RESOURCE its own.
TEST_F(R600Checker, RelocationsInOrder)
{
    const words stream = cat({pkt3(PACKET3_SET_CONTEXT_REG, {(CB_COLOR_BASE[0].offset - CONTEXT_REG_FIRST) >> 2, 1, 2, 3}),
                              reloc(DB), reloc(SMALL), reloc(BIG),
                              pkt3(PACKET3_SET_RESOURCE, {0, 0x10, 15, 0, 0, 0, 0, RESOURCE_KIND_VERTEX << 30, 0x20, 15,
                                                          0, 0, 0, 0, RESOURCE_KIND_VERTEX << 30}),
                              reloc(SMALL), reloc(BIG)});
    ASSERT_EQ(parse(stream), 0) << log;
    EXPECT_EQ(ib[2], (gpu(DB) >> 8) + 1);
    EXPECT_EQ(ib[3], (gpu(SMALL) >> 8) + 2);
    EXPECT_EQ(ib[4], (gpu(BIG) >> 8) + 3);
    const uint32_t res = 5 + 3 * 2 + 2;   // the first resource's word 0
    EXPECT_EQ(ib[res], gpu(SMALL) + 0x10);
    EXPECT_EQ(ib[res + 7], gpu(BIG) + 0x20);
}

// The kernel's tiling of a buffer goes into colour and depth info values
// unless the client keeps its own.
TEST_F(R600Checker, KernelTilingIntoInfo)
{
    const words stream = cat({ctx(CB_COLOR_INFO[0], {CB_FORMAT.make(COLOUR_FORMAT)}), reloc(MICRO),
                              ctx(DB_DEPTH_INFO, {DB_FORMAT.make(DEPTH_FORMAT) | DB_ARRAY_MODE.make(4)}), reloc(MICRO)});
    ASSERT_EQ(parse(stream), 0) << log;
    EXPECT_EQ(ib[2], CB_FORMAT.make(COLOUR_FORMAT) | CB_INFO_1D_TILED);
    EXPECT_EQ(ib[7], DB_FORMAT.make(DEPTH_FORMAT) | DB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1));
    // Keeping the client's bits: no relocation is taken, so the NOP that
    // follows is a packet of its own.
    ASSERT_EQ(parse(stream, VAZODU_CS_KEEP_TILING_FLAGS), 0) << log;
    EXPECT_EQ(ib[2], CB_FORMAT.make(COLOUR_FORMAT));
}

struct rewrite_case {
    const char* name;
    words ib;
    uint32_t index;      // of the size dword
    uint32_t expected;
};

// The size registers are rewritten to what was proven to fit.
TEST_F(R600Checker, RewritesSizes)
{
    // The size values: after the base's packet and relocation (and, for
    // depth, the two registers before them).
    const uint32_t size_at = 3 + reloc(0).size() + 2;
    const uint32_t depth_size_at = 3 * 3 + reloc(0).size() + 2;
    const rewrite_case cases[] = {
        {"1D tiled of height 13 is checked as 8", cat({colour(CB, PITCH_TILE_MAX.make(7) | SLICE_TILE_MAX.make(12)), draw()}),
         size_at, PITCH_TILE_MAX.make(7) | SLICE_TILE_MAX.make(7)},
        {"fitting linear general keeps its size", cat({colour(CB, surface_size(64, 64), ARRAY_LINEAR_GENERAL), draw()}),
         size_at, surface_size(64, 64)},
        // 16 KiB hold 64 tiles of 64 4-byte pixels; the view's slack is not in them.
        {"oversized linear general shrunk to its buffer",
         cat({colour(CB, surface_size(64, 512), ARRAY_LINEAR_GENERAL, 0, 0x40), draw()}), size_at,
         PITCH_TILE_MAX.make(7) | SLICE_TILE_MAX.make(62)},
        {"depth without a usable size takes the buffer's", cat({depth(0xFFFFFC00 | 7), draw()}), depth_size_at,
         PITCH_TILE_MAX.make(7) | SLICE_TILE_MAX.make((32 << 10) / 4 / 64 - 1)},
        {"... shared by every slice of its view",
         cat({depth(0xFFFFFC00 | 7), ctx(DB_DEPTH_VIEW, {VIEW_SLICE_MAX.make(3)}), draw()}), depth_size_at,
         PITCH_TILE_MAX.make(7) | SLICE_TILE_MAX.make((32 << 10) / 4 / 4 / 64 - 1)},
    };
    for (const rewrite_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(parse(c.ib), 0) << log;
        EXPECT_EQ(ib[c.index], c.expected);
    }
}

TEST_F(R600Checker, AcceptsWhatFits)
{
    const words cases[] = {
        cat({colour64(), draw()}),
        // Indices that end at their buffer's end.
        cat({colour64(), indexed(16, 4096 - 6, 3)}),
        cat({colour64(), indexed(32, 4096 - 8, 2)}),
        cat({colour64(), indexed(0, 4096 - 6, 3)}),
        cat({depth(surface_size(64, 64), DB_HTILE_ENABLE.mask()), ctx(DB_HTILE_DATA_BASE, {0}), reloc(SMALL), draw()}),
        cat({streamout(1024, 0), draw()}),
        cat({cfg(SQ_RING_BASE[0], {8}), reloc(SMALL), cfg(SQ_RING_SIZE[0], {8}), ctx(CB_TARGET_MASK, {0}),
             ctx(DB_DEPTH_CONTROL, {0}), left_off(), draw()}),
        eop(4096 - 4, EOP_DATA_SEL_32),
        texture(BIG, 64, 64),
        pkt3(PACKET3_SET_ALU_CONST, {0x7FF, 0}),
        // Nothing is rendered: neither colour nor depth is looked at.
        cat({ctx(SQ_PGM_EXPORTS_MISC, {1}), left_off(), draw()}),
        // The streamout, the colour control and the colour targets as the
        // IB starts them (the ring writes them before it): off, no resolve,
        // none with a format.
        cat({ctx(CB_TARGET_MASK, {0}), ctx(DB_DEPTH_CONTROL, {0}), draw()}),
        cat({ctx(CB_TARGET_MASK, {0xFFFFFFFF}), ctx(DB_DEPTH_CONTROL, {0}), ctx(VGT_STRMOUT_EN, {1}), draw()}),
        // A SURFACE_SYNC of everything needs no relocation.
        pkt3(PACKET3_SURFACE_SYNC, {0, 0xFFFFFFFF, 0, 10}),
        // A count-0 register write checks no register.
        pkt3(PACKET3_SET_CONTEXT_REG, {0}),
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(parse(cases[i]), 0) << "case " << i << "\n" << log;
}

TEST_F(R600Checker, VertexBufferOverrunIsClamped)
{
    ASSERT_EQ(parse(vertex_buffer(SMALL, 4000, 200)), 0) << log;
    EXPECT_EQ(ib[2], gpu(SMALL) + 4000);
    EXPECT_EQ(ib[3], 4096u - 4000 - 1) << "the last byte of the buffer, not one past it";
    EXPECT_NE(log.find("vbo resource seems too big"), std::string::npos);
}

// The vertical-line wait: the only type 0 write, patched for the CRTC the
// NOP names, or turned into fillers when that CRTC is off.
class R600CheckerVline : public R600Checker {
protected:
    void SetUp() override
    {
        R600Checker::SetUp();
        drm_mode_config_init(&ddev);
        for (int i = 0; i < 2; ++i) {
            crtcs[i].crtc_id = i;
            crtcs[i].base.dev = &ddev;
            ASSERT_EQ(drm_mode_object_add(&ddev, &crtcs[i].base.base, DRM_MODE_OBJECT_CRTC, true), 0);
        }
    }
    words vline(uint32_t crtc) const
    {
        return cat({words{packet0(D_MODE_VLINE_START_END[0], 1), 0x00100200},
                    pkt3(PACKET3_WAIT_REG_MEM, {3, D_MODE_VLINE_STATUS[0].offset >> 2, 0, 0, VLINE_STATUS_MASK, 10}),
                    pkt3(PACKET3_NOP, {crtcs[crtc].base.base.id})});
    }
    vazodu_crtc crtcs[2]{};
};

TEST_F(R600CheckerVline, PatchedForItsCrtc)
{
    crtcs[1].base.enabled = true;
    ASSERT_EQ(parse(vline(1)), 0) << log;
    EXPECT_EQ(ib[0], packet0(D_MODE_VLINE_START_END[1], 1));
    EXPECT_EQ(ib[4], D_MODE_VLINE_STATUS[1].offset >> 2);

    ASSERT_EQ(parse(vline(0)), 0) << log;
    for (uint32_t i = 2; i <= 8; ++i)
        EXPECT_EQ(ib[i], PACKET2_FILLER) << i;
}

TEST_F(R600CheckerVline, Refusals)
{
    crtcs[0].base.enabled = true;
    words past_end = vline(0);
    past_end.resize(past_end.size() - 2);
    past_end.push_back(PACKET2_FILLER);   // no NOP payload: the CRTC id would be past the IB
    words two_regs = vline(0);
    two_regs[0] = packet0(D_MODE_VLINE_START_END[0], 2);
    two_regs.insert(two_regs.begin() + 2, 0);
    words bad_mask = vline(0);
    bad_mask[7] = 0x2000;
    words no_crtc = vline(0);
    no_crtc.back() = 999;
    const refusal cases[] = {
        {"crtc id past the IB end", past_end, "missing its crtc id"},
        {"two registers", two_regs, "Forbidden register 0x653C"},
        {"bad bit mask", bad_mask, "vline WAIT_REG_MEM bad bit mask"},
        {"unknown crtc", no_crtc, "cannot find crtc 999", -ENOENT},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.ib), c.result);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

// ---- the format table and tiling rules ----

TEST(R600Formats, ValidityAndBlocks)
{
    EXPECT_FALSE(r600_fmt_is_valid_texture(54, CHIP_RV770));
    EXPECT_TRUE(r600_fmt_is_valid_texture(54, CHIP_CEDAR));
    EXPECT_TRUE(r600_fmt_is_valid_texture(39, CHIP_R600));
    EXPECT_FALSE(r600_fmt_is_valid_color(39));
    EXPECT_FALSE(r600_fmt_is_valid_color(57));
    EXPECT_EQ(r600_fmt_get_blocksize(57), 0u);
    EXPECT_EQ(r600_fmt_get_nblocksx(49, 9), 3u);
    EXPECT_EQ(r600_fmt_get_nblocksy(0, 9), 0u);
    const uint32_t minify[][3] = {{5, 1, 2}, {5, 0, 5}, {1, 3, 1}, {12, 2, 4}, {100, 1, 64}};
    for (const auto& c : minify)
        EXPECT_EQ(r600_mip_minify(c[0], c[1]), c[2]) << c[0] << " at level " << c[1];
}

TEST(R600Formats, ArrayModeAlignments)
{
    struct align_case {
        r600_array_mode_params params;
        uint32_t pitch, height;
        uint64_t base;
    };
    const align_case cases[] = {
        {{ARRAY_2D_TILED_THIN1, 256, 4, 2, 1, 4}, 32, 16, 2048},
        {{ARRAY_1D_TILED_THIN1, 256, 4, 2, 1, 4}, 8, 8, 256},
        {{ARRAY_LINEAR_ALIGNED, 256, 4, 2, 1, 1}, 256, 1, 256},
        {{ARRAY_LINEAR_GENERAL, 256, 4, 2, 1, 4}, 1, 1, 1},
    };
    for (const align_case& c : cases) {
        uint32_t pitch = 0, height = 0, depth = 0;
        uint64_t base = 0;
        ASSERT_EQ(r600_array_mode_align(&c.params, &pitch, &height, &depth, &base), 0);
        EXPECT_EQ(pitch, c.pitch) << "mode " << c.params.array_mode;
        EXPECT_EQ(height, c.height) << "mode " << c.params.array_mode;
        EXPECT_EQ(base, c.base) << "mode " << c.params.array_mode;
    }
    const r600_array_mode_params mode3{3, 256, 4, 2, 1, 4};
    uint32_t a, b, d;
    uint64_t e;
    EXPECT_EQ(r600_array_mode_align(&mode3, &a, &b, &d, &e), -EINVAL);
}

TEST(R600Formats, SafeRegisterBitmap)
{
    auto safe = [](uint32_t reg) { return !(r600_reg_safe_bm[reg >> 7] >> ((reg >> 2) & 31) & 1); };
    for (uint32_t reg : {0x8040u, 0x85F4u, 0x28380u, 0x285B8u, 0x28E7Cu, 0x3CFF4u})
        EXPECT_TRUE(safe(reg)) << std::hex << reg;
    for (uint32_t reg : {0x8000u, 0x8C40u, 0x9010u, 0x9014u, 0x28040u, 0x285BCu, 0x3CFF8u})
        EXPECT_FALSE(safe(reg)) << std::hex << reg;
}

}  // namespace
