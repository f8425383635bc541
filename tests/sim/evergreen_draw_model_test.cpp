// The Evergreen generation's draw engine behind a graphics CP on the cypress
// board's model, fed what the command-stream checker accepted: the patched
// IB runs on the CP with its writes guarded to the buffers the stream named,
// and the test reads what the draws wrote. A stream the checker refuses,
// run anyway, shows the model recording the overrun the checker prevented.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "asic/evergreen/cs.h"
#include "asic/evergreen/cs_regs.h"
#include "asic/evergreen/regs.h"
#include "asic/r600/extents.h"
#include "asic/r600/regs.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "sim/boards/board.h"
#include "sim/gpu/command_processor.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"
#include "sim/host/machine.h"
#include "tests/asic/r600_stream.h"

namespace {

using namespace eg_cs;
using namespace r600_stream;
using sim::gpu::access;
using sim::gpu::fault_reason;
using sim::gpu::gpu_range;

// The model's fills of each kind of target.
constexpr uint32_t COLOUR_FILL = 0xC0C00000;
constexpr uint32_t DEPTH_FILL = 0xDE000000;
constexpr uint32_t STENCIL_FILL = 0x5E000000;
constexpr uint32_t HTILE_FILL = 0x4E000000;
constexpr uint32_t STREAMOUT_FILL = 0x50000000;
constexpr uint32_t UNTOUCHED = 0xEEEEEEEE;

// Buffers in VRAM (GPU address 0 is VRAM's start on the posted chip), each
// followed by a guard page no draw may touch.
enum : uint32_t { CB, DB, SMALL, HTILE, VTX, TEX, MIP, NUM_BOS };
constexpr bo_layout bo_layouts[NUM_BOS] = {
    {64 << 10, 0x100000, 0},
    {64 << 10, 0x200000, VAZODU_TILING_MICRO},
    {4 << 10, 0x300000, 0},
    {64 << 10, 0x400000, 0},
    {4 << 10, 0x500000, 0},
    {64 << 10, 0x600000, 0},
    {16 << 10, 0x700000, 0},
};
// A hand-built indirect buffer's place, outside every buffer.
constexpr uint64_t IB = 0x800000;
constexpr uint64_t RING = 0x20000;
constexpr uint32_t RING_DWORDS = 16384;

words ctx(uint32_t reg, words values)
{
    return set_regs(r600::PACKET3_SET_CONTEXT_REG, CONTEXT_WINDOW.first, reg32{reg}, std::move(values));
}
words draw()
{
    return pkt3(r600::PACKET3_DRAW_INDEX_AUTO, {3, 2});
}
words colour(uint32_t i, uint32_t bo, uint32_t nbx, uint32_t nby, uint32_t mode)
{
    const uint32_t r = i < 8 ? CB_COLOR0_BASE[i].offset : CB_COLOR8_BASE[i - 8].offset;
    return cat({ctx(r, {0}), reloc(bo), ctx(r + CB_PITCH, {nbx / 8 - 1}), ctx(r + CB_SLICE, {nbx * nby / 64 - 1}),
                ctx(r + CB_VIEW, {0}), ctx(r + CB_INFO, {CB_FORMAT.make(26) | CB_ARRAY_MODE.make(mode)}), reloc(bo),
                ctx(r + CB_ATTRIB, {0}), reloc(bo)});
}
// What a client states before its own: the engine keeps what an earlier
// stream set, so it turns off colour targets 8 to 11 (no field in the target
// mask) and streamout, and draws at one sample per pixel (cypress).
words client_state()
{
    words out;
    for (uint32_t i = 0; i < CB_COLOR8_BASE.count; ++i)
        out = cat({out, ctx(CB_COLOR8_BASE[i].offset + CB_INFO, {0}), reloc(CB)});
    return cat({out, ctx(VGT_STRMOUT_CONFIG.offset, {0}), ctx(PA_SC_AA_CONFIG.offset, {0})});
}
words quiet()
{
    return cat({ctx(CB_TARGET_MASK.offset, {0}), ctx(DB_DEPTH_CONTROL.offset, {0})});
}

class EvergreenDrawModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        board = *sim::boards::find_board("cypress");
        m = std::make_unique<sim::machine>();
        gpu = &sim::boards::install(*m, board);
        sim::gpu::command_processor::hooks h;
        h.write_register = [this](uint32_t reg, uint32_t value) { regs[reg] = value; };
        h.read_register = [this](uint32_t reg) { return regs.count(reg) ? regs[reg] : 0u; };
        h.interrupt = [](sim::gpu::cp_interrupt) {};
        cp = std::make_unique<sim::gpu::command_processor>("gfx", gpu->memory(), h);
        sim::gpu::add_common_packets(*cp);
        sim::gpu::add_r600_packets(*cp);
        sim::gpu::install_evergreen_draw(*cp, board.family);
        cp->set_ring(RING, RING_DWORDS * 4);
        cp->set_halted(false);

        rdev = std::make_unique<vazodu_device>();
        rdev->family = board.family;
        rdev->evergreen.tile_config = 0x12;   // four pipes, eight banks, 256-byte groups
        std::vector<sim::gpu::gpu_range> allowed;
        for (const bo_layout& s : bo_layouts) {
            std::fill_n(at(s.gpu), (s.bytes + 4096) / 4, UNTOUCHED);
            allowed.push_back({s.gpu, s.bytes});
        }
        gpu->guard_writes("gfx", allowed);
        gpu->clear_faults();
    }
    void TearDown() override
    {
        cp.reset();
        m.reset();
    }

    uint32_t* at(uint64_t gpu_address) { return reinterpret_cast<uint32_t*>(gpu->vram() + gpu_address); }

    // Runs `stream` unchecked from an indirect buffer, as a driver without
    // the checker would; the GPU address of the IB's packet at `word`.
    uint64_t run_ib(const words& stream, size_t word)
    {
        std::copy(stream.begin(), stream.end(), at(IB));
        const words ring = pkt3(r600::PACKET3_INDIRECT_BUFFER,
                                {static_cast<uint32_t>(IB), 0, r600::IB_SIZE.make(static_cast<uint32_t>(stream.size()))});
        for (size_t i = 0; i < ring.size(); ++i)
            at(RING)[(wptr + i) % RING_DWORDS] = ring[i];
        wptr = static_cast<uint32_t>((wptr + ring.size()) % RING_DWORDS);
        cp->set_wptr(wptr);
        return IB + 4 * word;
    }

    // Runs `stream`, after client_state(), on the CP as the checker left
    // it, or as written when `unchecked`; the checker's result.
    int run(const words& stream, bool unchecked = false)
    {
        m->clear_board();
        const words full = cat({client_state(), stream});
        words ib;
        const int r = check(evergreen_cs_parse, rdev.get(), full, ib, b, 0);
        if (r && !unchecked)
            return r;
        const words& words_run = unchecked ? full : ib;
        for (size_t i = 0; i < words_run.size(); ++i)
            at(RING)[(wptr + i) % RING_DWORDS] = words_run[i];
        wptr = static_cast<uint32_t>((wptr + words_run.size()) % RING_DWORDS);
        cp->set_wptr(wptr);
        return r;
    }

    // [offset, offset + bytes) of the buffer holds `word`, and the dword
    // after it does not.
    void expect_filled(uint32_t bo, uint64_t offset, uint64_t bytes, uint32_t word)
    {
        const uint32_t* p = at(bo_layouts[bo].gpu + offset);
        EXPECT_EQ(p[0], word);
        EXPECT_EQ(p[bytes / 4 - 1], word);
        EXPECT_NE(p[bytes / 4], word) << "one dword past the target";
    }

    sim::boards::board board;
    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;
    std::unique_ptr<sim::gpu::command_processor> cp;
    std::map<uint32_t, uint32_t> regs;
    std::unique_ptr<vazodu_device> rdev;
    buffers b{bo_layouts};
    uint32_t wptr = 0;
};

TEST_F(EvergreenDrawModel, AcceptedDrawsStayInsideTheirBuffers)
{
    ASSERT_EQ(run(cat({colour(0, CB, 64, 64, ARRAY_1D_TILED_THIN1), ctx(CB_TARGET_MASK.offset, {0xF}),
                       ctx(DB_DEPTH_CONTROL.offset, {0}), draw()})),
              0)
        << m->board();
    expect_filled(CB, 0, 64 * 64 * 4, COLOUR_FILL);

    // Colour target 9 has no mask field: its format enables it.
    ASSERT_EQ(run(cat({quiet(), colour(9, HTILE, 64, 64, ARRAY_LINEAR_ALIGNED), draw()})), 0) << m->board();
    expect_filled(HTILE, 0, 64 * 64 * 4, COLOUR_FILL | 9);

    ASSERT_EQ(run(cat({quiet(), ctx(VGT_STRMOUT_CONFIG.offset, {1}), ctx(VGT_STRMOUT_BUFFER_CONFIG.offset, {1}),
                       ctx(VGT_STRMOUT_BUFFER_SIZE[0].offset, {1024}), ctx(VGT_STRMOUT_BUFFER_BASE[0].offset, {0}),
                       reloc(SMALL), draw()})),
              0)
        << m->board();
    EXPECT_EQ(at(bo_layouts[SMALL].gpu)[1023], STREAMOUT_FILL);
    EXPECT_TRUE(gpu->faults().empty());
}

// A linear-general target a row taller than its buffer is drawn over the
// rows the rewritten slice register gives: exactly the buffer.
TEST_F(EvergreenDrawModel, LinearGeneralWithinItsRewrittenSlice)
{
    ASSERT_EQ(run(cat({colour(0, SMALL, 64, 17, ARRAY_LINEAR_GENERAL), ctx(CB_TARGET_MASK.offset, {0xF}),
                       ctx(DB_DEPTH_CONTROL.offset, {0}), draw()})),
              0)
        << m->board();
    expect_filled(SMALL, 0, 4096, COLOUR_FILL);
    EXPECT_TRUE(gpu->faults().empty());
}

TEST_F(EvergreenDrawModel, DepthStencilAndHtile)
{
    const uint32_t s_base = 0x8000 >> 8;
    const words depth = cat({ctx(CB_TARGET_MASK.offset, {0}), ctx(DB_DEPTH_SIZE.offset, {64 / 8 - 1, 64 * 64 / 64 - 1}),
                             ctx(DB_DEPTH_VIEW.offset, {0}), ctx(DB_Z_INFO.offset, {DB_FORMAT.make(3) | DB_HTILE_ENABLE.mask()}),
                             reloc(DB), ctx(DB_STENCIL_INFO.offset, {1}), ctx(DB_Z_READ_BASE.offset, {0}), reloc(DB),
                             ctx(DB_Z_WRITE_BASE.offset, {0}), reloc(DB), ctx(DB_STENCIL_READ_BASE.offset, {s_base}),
                             reloc(DB), ctx(DB_STENCIL_WRITE_BASE.offset, {s_base}), reloc(DB),
                             ctx(DB_HTILE_DATA_BASE.offset, {0}), reloc(HTILE), ctx(DB_HTILE_SURFACE.offset, {0}),
                             ctx(DB_DEPTH_CONTROL.offset, {DB_Z_ENABLE.mask() | DB_STENCIL_ENABLE.mask()}), draw()});
    ASSERT_EQ(run(depth), 0) << m->board();
    expect_filled(DB, 0, 64 * 64 * 4, DEPTH_FILL);
    expect_filled(DB, 0x8000, 64 * 64, STENCIL_FILL);
    // Whole HTILE blocks of the chip's pipes, per-pipe blocks of 2 KiB.
    const uint32_t npipes = 1u << evergreen::ADDR_NUM_PIPES.get(gpu->get(evergreen::GB_ADDR_CONFIG));
    expect_filled(HTILE, 0, r600_extents::htile_bytes(64, 64 * 64 / 64, 1, npipes, false), HTILE_FILL);
    EXPECT_TRUE(gpu->faults().empty());
}

TEST_F(EvergreenDrawModel, MemoryPacketsWriteWhereRelocated)
{
    ASSERT_EQ(run(cat({pkt3(r600::PACKET3_MEM_WRITE, {0x10, 0, 0x11111111, 0x22222222}), reloc(SMALL),
                       pkt3(PACKET3_EVENT_WRITE_EOS, {0x15, 0x20, 0, 0x33333333}), reloc(SMALL)})),
              0)
        << m->board();
    const uint32_t* small = at(bo_layouts[SMALL].gpu);
    EXPECT_EQ(small[4], 0x11111111u);
    EXPECT_EQ(small[5], 0x22222222u);
    EXPECT_EQ(small[8], 0x33333333u);
    EXPECT_TRUE(gpu->faults().empty());
}

// What the checker refuses would reach past the buffer: the model writes
// nothing there and records the fault.
TEST_F(EvergreenDrawModel, RefusedTargetOverrunsWhenRunAnyway)
{
    const words too_large = cat({colour(0, SMALL, 64, 64, ARRAY_1D_TILED_THIN1), ctx(CB_TARGET_MASK.offset, {0xF}),
                                 ctx(DB_DEPTH_CONTROL.offset, {0}), draw()});
    EXPECT_EQ(run(too_large), -EINVAL);
    EXPECT_TRUE(gpu->faults().empty()) << "nothing of a refused stream ran";
    EXPECT_EQ(at(bo_layouts[SMALL].gpu)[0], UNTOUCHED);

    // The same stream with its base patched by hand to SMALL, as a driver
    // without the checker would send it.
    words forced = too_large;
    forced[2] = static_cast<uint32_t>(bo_layouts[SMALL].gpu >> 8);
    run(forced, true);
    ASSERT_FALSE(gpu->faults().empty());
    EXPECT_EQ(gpu->faults()[0].reason, fault_reason::outside_buffers);
    EXPECT_EQ(at(bo_layouts[SMALL].gpu + 4096)[0], UNTOUCHED) << "the guard page";
}

}  // namespace

namespace fetch {

// A 64x64 linear-aligned texture of 32-bit texels with two further levels
// (32x32 and 16x16, each row padded to 64 texels), at the start of TEX and MIP.
constexpr uint64_t TEXTURE_BYTES = 64 * 64 * 4;
constexpr uint64_t MIP_BYTES = 64 * 32 * 4 + 64 * 16 * 4;
words texture(uint32_t slot)
{
    const uint32_t w0 = TEX_DIM.make(1) | TEX_PITCH.make(64 / 8 - 1) | TEX_WIDTH.make(64 - 1);
    const uint32_t w1 = TEX_HEIGHT.make(64 - 1) | TEX_ARRAY_MODE.make(ARRAY_LINEAR_ALIGNED);
    const uint32_t w7 = TEX_FORMAT.make(26) | RESOURCE_KIND.make(RESOURCE_KIND_TEXTURE);
    return cat({pkt3(r600::PACKET3_SET_RESOURCE, {slot * RESOURCE_DWORDS, w0, w1, 0, 0, 0, TEX_LAST_LEVEL.make(2), 0, w7}),
                reloc(TEX), reloc(MIP)});
}
// 0x200 bytes of vertices at 0x100 into VTX.
constexpr uint64_t VERTEX_OFFSET = 0x100, VERTEX_BYTES = 0x200;
words vertices(uint32_t slot, uint32_t base = 0)
{
    return cat({pkt3(r600::PACKET3_SET_RESOURCE,
                     {slot * RESOURCE_DWORDS, base + static_cast<uint32_t>(VERTEX_OFFSET),
                      static_cast<uint32_t>(VERTEX_BYTES), 0, 0, 0, 0, 0, RESOURCE_KIND.make(RESOURCE_KIND_VERTEX)}),
                reloc(VTX)});
}
// Ten 32-bit indices at 0x40 into SMALL.
constexpr uint64_t INDEX_OFFSET = 0x40, INDEX_BYTES = 10 * 4;
words indexed_draw(uint32_t base = 0, uint32_t count = 10)
{
    return cat({pkt3(r600::PACKET3_INDEX_TYPE, {1}),
                pkt3(r600::PACKET3_DRAW_INDEX, {base + static_cast<uint32_t>(INDEX_OFFSET), 0, count, 0}), reloc(SMALL)});
}
constexpr size_t DRAW_WORDS = 5 + 2;   // the draw and its relocation, last in the stream

}  // namespace fetch

// A checked draw reads its indices, its vertex buffer and its texture with
// every mip level, and nothing else: with reads guarded to exactly those
// ranges it runs without a fault, and each range one dword shorter makes
// that read the draw's recorded fault.
TEST_F(EvergreenDrawModel, AcceptedDrawReadsExactlyItsRanges)
{
    using namespace fetch;
    const words stream = cat({quiet(), texture(0), vertices(5), indexed_draw()});
    const std::vector<gpu_range> exact = {
        {bo_layouts[SMALL].gpu + INDEX_OFFSET, INDEX_BYTES},
        {bo_layouts[VTX].gpu + VERTEX_OFFSET, VERTEX_BYTES},
        {bo_layouts[TEX].gpu, TEXTURE_BYTES},
        {bo_layouts[MIP].gpu, MIP_BYTES},
    };
    const char* names[] = {"indices", "vertices", "texture", "mip levels"};

    gpu->guard_reads("gfx", exact);
    ASSERT_EQ(run(stream), 0) << m->board();
    EXPECT_EQ(gpu->fault_count(), 0u);

    for (size_t i = 0; i < exact.size(); ++i) {
        SCOPED_TRACE(names[i]);
        std::vector<gpu_range> short_by_one = exact;
        short_by_one[i].bytes -= 4;
        gpu->guard_reads("gfx", short_by_one);
        gpu->clear_faults();
        const uint32_t at_start = wptr;
        ASSERT_EQ(run(stream), 0) << m->board();
        ASSERT_EQ(gpu->fault_count(), 1u);
        const sim::gpu::fault f = gpu->faults()[0];
        EXPECT_EQ(f.reason, fault_reason::outside_buffers);
        EXPECT_EQ(f.kind, access::read);
        EXPECT_EQ(std::string(f.engine), "gfx");
        EXPECT_GE(f.address, exact[i].start);
        EXPECT_LT(f.address, exact[i].start + exact[i].bytes);
        EXPECT_EQ(f.packet, RING + 4 * ((at_start + client_state().size() + stream.size() - DRAW_WORDS) % RING_DWORDS));
    }
    gpu->guard_reads("", {});
}

// What the checker would refuse, run unchecked from an indirect buffer:
// each read past its buffer, and each register a user stream may not set,
// is the draw's or the packet's recorded fault; a forbidden register keeps
// its value.
TEST_F(EvergreenDrawModel, UncheckedIndirectBufferFaultsAreRecorded)
{
    const auto gpu_of = [](uint32_t bo) { return static_cast<uint32_t>(bo_layouts[bo].gpu); };
    struct unchecked_case {
        const char* name;
        words stream;
        size_t packet;           // the faulting packet's first word in the stream
        uint64_t address;        // the first address outside (a register for a forbidden write)
        fault_reason reason;
    };
    const words forbidden_ctx = ctx(0x28918, {0x1234});
    const unchecked_case cases[] = {
        {"indices past their buffer",
         cat({quiet(), pkt3(r600::PACKET3_INDEX_TYPE, {1}),
              pkt3(r600::PACKET3_DRAW_INDEX, {gpu_of(SMALL) + 4096 - 8, 0, 4, 0})}),
         quiet().size() + 2, bo_layouts[SMALL].gpu + 4096, fault_reason::outside_buffers},
        {"vertex buffer past its buffer",
         cat({quiet(), pkt3(r600::PACKET3_SET_RESOURCE, {0, gpu_of(VTX) + 4000, 0x200, 0, 0, 0, 0, 0,
                                                        RESOURCE_KIND.make(RESOURCE_KIND_VERTEX)}),
              pkt3(r600::PACKET3_DRAW_INDEX_AUTO, {3, 2})}),
         quiet().size() + 10, bo_layouts[VTX].gpu + 4096, fault_reason::outside_buffers},
        {"context register no stream may set", cat({quiet(), forbidden_ctx}), quiet().size(), 0x28918,
         fault_reason::forbidden_register},
        {"type 0 write outside the vline registers", words{r600::packet0(reg32{0x6B0C}, 1), 7}, 0, 0x6B0C,
         fault_reason::forbidden_register},
        {"COPY_DW into a kernel register", pkt3(r600::PACKET3_COPY_DW, {0, 0x28C78 >> 2, 0, 0x8500 >> 2, 0}), 0, 0x8500,
         fault_reason::forbidden_register},
    };
    gpu->guard_reads("gfx", {{bo_layouts[SMALL].gpu, 4096}, {bo_layouts[VTX].gpu, 4096}});
    cp->guard_ib_registers(true);
    for (const unchecked_case& c : cases) {
        SCOPED_TRACE(c.name);
        regs.clear();
        gpu->clear_faults();
        const uint64_t packet = run_ib(c.stream, c.packet);
        ASSERT_EQ(gpu->fault_count(), 1u);
        const sim::gpu::fault f = gpu->faults()[0];
        EXPECT_EQ(f.reason, c.reason);
        EXPECT_EQ(f.address, c.address);
        EXPECT_EQ(f.packet, packet);
        if (c.reason == fault_reason::forbidden_register)
            EXPECT_EQ(regs.count(static_cast<uint32_t>(c.address)), 0u) << "the write moved nothing";
    }

    // What a stream may set, it sets; and the kernel's ring sets anything.
    regs.clear();
    gpu->clear_faults();
    run_ib(cat({ctx(0x28C78, {5}), words{r600::packet0(reg32{0x6B08}, 1), 9}}), 0);
    run(forbidden_ctx, true);
    EXPECT_EQ(gpu->fault_count(), 0u);
    EXPECT_EQ(regs[0x28C78], 5u);
    EXPECT_EQ(regs[0x6B08], 9u);
    EXPECT_EQ(regs[0x28918], 0x1234u);
    gpu->guard_reads("", {});
}

// The model's own table of what user streams may set agrees with the
// checker register by register, in the config and context windows, on
// both sets of families.
TEST_F(EvergreenDrawModel, UserRegistersAreWhatTheCheckerAccepts)
{
    for (uint32_t family : {42u, 50u}) {
        rdev->family = static_cast<vazodu_family>(family);
        for (const reg_window w : {CONFIG_WINDOW, CONTEXT_WINDOW}) {
            const uint32_t opcode = w.first == CONFIG_WINDOW.first ? r600::PACKET3_SET_CONFIG_REG
                                                                    : r600::PACKET3_SET_CONTEXT_REG;
            for (uint32_t reg = w.first; reg < w.last; reg += 4) {
                words ib;
                const bool accepted =
                    check(evergreen_cs_parse, rdev.get(), cat({set_regs(opcode, w.first, reg32{reg}, {0}), reloc(CB)}),
                          ib, b, 0) == 0;
                EXPECT_EQ(sim::gpu::evergreen_user_register(family, reg), accepted)
                    << "family " << family << " register 0x" << std::hex << reg;
            }
            m->clear_board();
        }
    }
}
