// The 2D engine of families 0 to 26 on an R100, an R300 and an RV515 board's
// model, driven through its registers: fills, copies and lines judged by the
// bytes the model left in VRAM (every pixel of the destination buffer, and
// the guard page after each buffer), with the CP's writes guarded to the
// buffers so a stray write is a fault. What the model does not run leaves a
// record and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "asic/r100/cs_regs.h"
#include "asic/r100/regs.h"
#include "sim/boards/board.h"
#include "sim/gpu/command_processor.h"
#include "sim/gpu/device.h"
#include "sim/host/machine.h"
#include "tests/asic/r100_stream.h"

namespace r100_2d_model {
namespace {

using namespace r100cs;
using r100_stream::regs;
using r100_stream::words;

// Byte addresses in VRAM. The ring, the indirect buffer, the two big buffers and the small one lie
// far enough apart for a guard page after each buffer, and every surface base is a multiple of 1
// KiB because `pitch_offset` stores it shifted right by 10.
constexpr uint64_t RING = 0x20000;
constexpr uint32_t RING_DWORDS = 1024;
constexpr uint64_t IB = 0x30000;
constexpr uint64_t DST = 0x100000;
constexpr uint64_t SRC = 0x140000;
constexpr uint64_t SMALL = 0x180000;
// At 256 bytes a row the big buffers hold 256 linear rows and the small one 16, which is why a
// fill that starts at row 14 soon runs off the small buffer's end.
constexpr uint64_t BUF_BYTES = 64 << 10;
constexpr uint64_t SMALL_BYTES = 4 << 10;
// This page after each buffer is filled and compared like the buffer, but left out of the write
// guard's ranges, so an overrun shows both as a fault and as a changed byte.
constexpr uint64_t GUARD_BYTES = 4096;
constexpr uint32_t PITCH = 256;   // bytes a row of every surface here

// Both bits set walk columns and rows upward from the start corner. A cleared bit walks that axis
// downward, and the start coordinate then names the far edge: with both clear, start (9, 9) and
// size 3 by 2 cover columns 7 to 9 and rows 8 to 9.
constexpr uint32_t LR_TB = DST_X_LEFT_TO_RIGHT | DST_Y_TOP_TO_BOTTOM;

// The pitch goes in as units of 64 bytes and the base as units of 1 KiB: for DST that is 4 and
// 0x400. Low bits of a base that is not 1 KiB aligned would be lost without notice.
uint32_t pitch_offset(uint64_t base) { return PITCH_OFFSET_PITCH.make(PITCH / 64) | PITCH_OFFSET_OFFSET.make(uint32_t(base >> 10)); }
// Takes x first, though y goes into the high half of the register.
uint32_t yx(uint32_t x, uint32_t y) { return COORD_HI.make(y) | COORD_LO.make(x); }
// For DST_WIDTH_HEIGHT, with the width in the high half. DST_HEIGHT_WIDTH has the halves the other
// way round, so the case that starts through it builds its value by hand.
uint32_t wh(uint32_t w, uint32_t h) { return COORD_HI.make(w) | COORD_LO.make(h); }

// Both surfaces from their registers, a solid brush, colour source from
// memory, no colour compare, no write mask.
uint32_t gmc(uint32_t datatype, uint32_t rop, uint32_t brush = GMC_BRUSH_SOLID_COLOR)
{
    // The two disable bits switch colour compare and write mask off. A case that wants one of them
    // clears its bit with `& ~`, and a case that wants another source kind clears the whole field
    // before it puts in the new value, since OR alone would mix the two.
    return GMC_SRC_PITCH_OFFSET_CNTL | GMC_DST_PITCH_OFFSET_CNTL | GMC_BRUSH_DATATYPE.make(brush) |
           GMC_DST_DATATYPE.make(datatype) | GMC_SRC_DATATYPE.make(GMC_SRC_COLOR) | GMC_ROP3.make(rop) |
           GMC_DP_SRC_SOURCE.make(GMC_DP_SRC_SOURCE_MEMORY) | GMC_CLR_CMP_CNTL_DIS | GMC_WR_MSK_DIS;
}

// A ROP code is a truth table over brush, source and destination, with the brush alone as 0xF0,
// the source as 0xCC and the destination as 0xAA. So 0x55 is NOT 0xAA, 0x66 is 0xCC ^ 0xAA and
// 0x5A is 0xF0 ^ 0xAA.
constexpr uint32_t PATCOPY = 0xF0, SRCCOPY = 0xCC, DSTINVERT = 0x55, SRCINVERT = 0x66, PATINVERT = 0x5A;

using state = std::vector<std::pair<reg32, uint32_t>>;

// Must agree with the family list the suite is instantiated with: any value other than 0 and 9
// gives the RV515 board, and the family check in `SetUp` then fails if that is not the family
// asked for.
const char* board_of(uint32_t family)
{
    // The string serves both to find the board and to name the test instance.
    return family == 0 ? "r100" : family == 9 ? "r300" : "rv515";
}

// Holds one simulated board of the family under test, filled with known bytes, and the checks that
// compare its VRAM with a snapshot. Tests with several cases call `SetUp` again before each one,
// so registers, memory, faults and gap records start afresh and no case leans on what an earlier
// one left.
class R100TwoD : public ::testing::TestWithParam<uint32_t> {
protected:
    // Safe to repeat within a test: it replaces the machine, the fill, the snapshot and the
    // guards. A `gpu` pointer or a fault list's index kept from before the call belongs to the old
    // board.
    void SetUp() override
    {
        // The old machine goes before the new one is built, so two never exist at once; from here
        // until `install` returns, `gpu` must not be used.
        m.reset();
        m = std::make_unique<sim::machine>();
        // The device is reached by a plain pointer, while the machine is what the fixture owns, so
        // `gpu` is good only as long as `m` holds this machine.
        gpu = &sim::boards::install(*m, *sim::boards::find_board(board_of(GetParam())));
        ASSERT_EQ(gpu->family(), GetParam());
        // Each buffer holds bytes of its own, the guard pages after them too.
        for (auto [base, bytes, seed] : {std::tuple{DST, BUF_BYTES, 5u}, std::tuple{SRC, BUF_BYTES, 77u},
                                         std::tuple{SMALL, SMALL_BYTES, 151u}})
            for (uint64_t i = 0; i < bytes + GUARD_BYTES; ++i)
                gpu->vram()[base + i] = uint8_t(i * 13 + seed + (i >> 8));
        // Starts at VRAM address 0, so an offset into `before` is the VRAM address itself. It is
        // taken after the fill and before any operation, and is the reference for each later
        // check. The `i >> 8` in the fill makes rows differ: 256 * 13 is 0 modulo 256, so without
        // it each 256-byte row would repeat and a copy from the wrong row would pass. SRC's rows
        // start with 77, 78, 79 and so on.
        before.assign(gpu->vram(), gpu->vram() + SMALL + SMALL_BYTES + GUARD_BYTES);
        // The ring and the indirect buffer's page are allowed beside the three buffers; the guard
        // pages are not. Reads are left unguarded here, and the test that needs read faults adds
        // its own ranges.
        gpu->guard_writes("gfx", {{DST, BUF_BYTES}, {SRC, BUF_BYTES}, {SMALL, SMALL_BYTES}, {RING, RING_DWORDS * 4},
                                  {IB, 4096}});
        // Counts start at zero from here, so a test may expect exact numbers.
        gpu->clear_faults();
        // The common starting state: DST and SRC as linear surfaces, walked left to right and top
        // to bottom. A case lists only what differs, and since its writes come later they win.
        write({{DST_PITCH_OFFSET, pitch_offset(DST)}, {SRC_PITCH_OFFSET, pitch_offset(SRC)}, {DP_CNTL, LR_TB}});
    }
    // Ends the machine while the fixture's other members still exist; `gpu` dangles afterwards.
    void TearDown() override { m.reset(); }

    // Writes the pairs in the order given, which matters: the engine starts on the write of a size
    // or of a line's end, so the state it uses must come earlier in the list.
    void write(const state& s)
    {
        // Held over the whole batch, so nothing else that takes the model's lock comes between the
        // state and the write that starts the operation.
        auto lock = gpu->model_lock();
        for (auto [r, v] : s)
            gpu->regs().write(r, v);
    }

    // A pixel of a buffer at (x, y), now or before the test.
    static uint32_t pixel(const uint8_t* base, uint32_t x, uint32_t y, uint32_t cpp)
    {
        // Clearing first leaves the upper bytes 0 when fewer than four are copied. Expected values
        // for 8 and 16 bpp must therefore be narrow too: a brush of 0xAAAA5555 at 16 bpp is
        // expected as 0x5555.
        uint32_t v = 0;
        // Linear addressing at the common pitch, with `x` in pixels and `cpp` in bytes. Tiled
        // surfaces cannot be judged through this; their test compares raw bytes.
        std::memcpy(&v, base + uint64_t(y) * PITCH + uint64_t(x) * cpp, cpp);
        return v;
    }
    uint32_t now(uint64_t buffer, uint32_t x, uint32_t y, uint32_t cpp) const
    {
        // Reads live VRAM, so the answer changes as operations run.
        return pixel(gpu->vram() + buffer, x, y, cpp);
    }
    uint32_t old(uint64_t buffer, uint32_t x, uint32_t y, uint32_t cpp) const
    {
        // Reads the snapshot, so the answer stays that of the last `SetUp` whatever has been drawn
        // since.
        return pixel(before.data() + buffer, x, y, cpp);
    }

    // Every pixel of DST is what `expected` says (nothing: as it was), and
    // the other buffers and every guard page are as they were.
    void expect_dst(uint32_t cpp, const std::function<std::optional<uint32_t>(uint32_t x, uint32_t y)>& expected,
                    const std::string& name)
    {
        // Counts each wrong pixel but reports just the first four, so a wholly misplaced operation
        // does not flood the log.
        int wrong = 0;
        for (uint32_t y = 0; y < BUF_BYTES / PITCH; ++y)
            for (uint32_t x = 0; x < PITCH / cpp; ++x) {
                // An empty optional means the pixel must still hold its old value. This is how a
                // stray write inside the buffer, where the write guard allows it, is caught.
                const uint32_t want = expected(x, y).value_or(old(DST, x, y, cpp));
                if (now(DST, x, y, cpp) != want && wrong++ < 4)
                    ADD_FAILURE() << name << ": pixel (" << x << ", " << y << ") holds 0x" << std::hex
                                  << now(DST, x, y, cpp) << ", expected 0x" << want;
            }
        // The scan above ends with the buffer's last row, so the pages and buffers beyond it need
        // comparisons of their own. A case whose surface is meant to be SMALL cannot use this
        // function.
        expect_unchanged(DST + BUF_BYTES, GUARD_BYTES, name + ": the page after the destination");
        expect_unchanged(SRC, BUF_BYTES + GUARD_BYTES, name + ": the source buffer");
        expect_unchanged(SMALL, SMALL_BYTES + GUARD_BYTES, name + ": the small buffer");
    }
    void expect_unchanged(uint64_t at, uint64_t bytes, const std::string& what)
    {
        // One address serves both sides because the snapshot starts at VRAM address 0.
        EXPECT_EQ(std::memcmp(gpu->vram() + at, before.data() + at, bytes), 0) << what;
    }

    // Runs `stream` from the ring of the board's own CP.
    void run_ring(const words& stream)
    {
        // Covers the copy into the ring as well as the pointer updates, so the CP is not seen with
        // half of them done.
        auto lock = gpu->model_lock();
        sim::gpu::command_processor& cp = *gpu->find_engine("gfx");
        // The stream always starts at the ring's first dword and is not wrapped, so it must be
        // shorter than 1024 dwords.
        std::memcpy(gpu->vram() + RING, stream.data(), stream.size() * 4);
        // The size is given in bytes, the write pointer below in dwords.
        cp.set_ring(RING, RING_DWORDS * 4);
        cp.set_rptr(0);
        cp.set_halted(false);
        // Comes last: moving the write pointer past the read pointer is what gives the CP work, so
        // ring, read pointer and halt state must be in place. Callers judge VRAM as soon as this
        // returns, without a wait.
        cp.set_wptr(static_cast<uint32_t>(stream.size()));
    }

    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;
    std::vector<uint8_t> before;
};

// One operation and its outcome, stated apart from each other: `writes` is what the engine gets,
// `expected` a formula for each pixel that does not use the engine's result.
struct rect_case {
    const char* name;
    // Bytes a pixel, used to judge the result; it must match the datatype in `writes`, or the
    // expected values are compared at the wrong width.
    uint32_t cpp;
    state writes;   // the last one starts the operation
    // The new value of DST's pixel (x, y); nothing where it keeps its own.
    std::function<std::optional<uint32_t>(uint32_t x, uint32_t y)> expected;
};

// Half-open on both axes: x0 = 3 with w = 5 covers columns 3 to 7. A zero width or height contains
// nothing.
bool in(uint32_t x, uint32_t y, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h)
{
    return x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
}

// Covers sizes, directions, ROPs, masks, scissors, brushes and mono sources. The overlap cases pin
// down the order of the walk: when the destination is one pixel right of the source and the walk
// goes right, each pixel reads what was just written and the first spreads along the row; walking
// left moves the pixels intact.
TEST_P(R100TwoD, RectanglesWriteWhatTheirStateSays)
{
    using opt = std::optional<uint32_t>;
    // These two read `before` when called, not when the table is built, which matters because
    // `SetUp` refills the snapshot for each case.
    const auto o = [this](uint32_t x, uint32_t y) { return old(DST, x, y, 4); };
    const auto s = [this](uint32_t x, uint32_t y) { return old(SRC, x, y, 4); };
    // With both bits cleared the surfaces come from DEFAULT_PITCH_OFFSET. The case that does so
    // points DST_PITCH_OFFSET at SMALL, so an engine that ignored the bits would draw into the
    // wrong buffer and be caught.
    const uint32_t same = GMC_DST_PITCH_OFFSET_CNTL | GMC_SRC_PITCH_OFFSET_CNTL;
    // The scissors' far corners do not all count alike. The destination scissor's bottom right is
    // outside: (4, 3) to (6, 5) leaves columns 4 and 5, rows 3 and 4. So is the source scissor's:
    // from (10, 20) with corner (12, 21), two columns and one row are copied. The default
    // scissor's corner is inside: (5, 4) on a fill from (2, 2) leaves columns 2 to 5 and rows 2 to
    // 4.
    const rect_case cases[] = {
        {"fill, 32 bpp", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY)}, {DP_BRUSH_FRGD_CLR, 0x11223344}, {DST_Y_X, yx(3, 2)},
          {DST_WIDTH_HEIGHT, wh(5, 4)}},
         [](uint32_t x, uint32_t y) { return in(x, y, 3, 2, 5, 4) ? opt(0x11223344) : opt(); }},
        {"fill, 16 bpp, started by height and width", 2,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_16BPP, PATCOPY)}, {DP_BRUSH_FRGD_CLR, 0xAAAA5555}, {DST_Y_X, yx(1, 1)},
          {DST_HEIGHT_WIDTH, COORD_HI.make(3) | COORD_LO.make(7)}},
         [](uint32_t x, uint32_t y) { return in(x, y, 1, 1, 7, 3) ? opt(0x5555) : opt(); }},
        {"fill, 15 bpp, a whole row of the surface", 2,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_15BPP, PATCOPY)}, {DP_BRUSH_FRGD_CLR, 0x7C1F}, {DST_Y_X, yx(0, 9)},
          {DST_WIDTH_HEIGHT, wh(PITCH / 2, 2)}},
         [](uint32_t, uint32_t y) { return y == 9 || y == 10 ? opt(0x7C1F) : opt(); }},
        {"fill, 8 bpp", 1,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_8BPP_CI8, PATCOPY)}, {DP_BRUSH_FRGD_CLR, 0x7B}, {DST_Y_X, yx(5, 0)},
          {DST_WIDTH_HEIGHT, wh(9, 2)}},
         [](uint32_t x, uint32_t y) { return in(x, y, 5, 0, 9, 2) ? opt(0x7B) : opt(); }},
        {"fill, 8 bpp RGB332, right to left and bottom to top", 1,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_8BPP_RGB332, PATCOPY)}, {DP_BRUSH_FRGD_CLR, 0xE3}, {DP_CNTL, 0},
          {DST_Y_X, yx(9, 9)}, {DST_WIDTH_HEIGHT, wh(3, 2)}},
         [](uint32_t x, uint32_t y) { return in(x, y, 7, 8, 3, 2) ? opt(0xE3) : opt(); }},
        {"fill, directions through XDIR_YDIR_YMAJOR", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY)}, {DP_BRUSH_FRGD_CLR, 0xCAFE}, {DP_CNTL, LR_TB},
          {DP_CNTL_XDIR_YDIR_YMAJOR, XDIR_YDIR_X_LEFT_TO_RIGHT}, {DST_Y_X, yx(9, 9)}, {DST_WIDTH_HEIGHT, wh(3, 2)}},
         [](uint32_t x, uint32_t y) { return in(x, y, 9, 8, 3, 2) ? opt(0xCAFE) : opt(); }},
        {"width 0 draws nothing", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY)}, {DST_Y_X, yx(3, 2)}, {DST_WIDTH_HEIGHT, wh(0, 4)}},
         [](uint32_t, uint32_t) { return opt(); }},
        {"copy", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, SRCCOPY)}, {SRC_Y_X, yx(10, 20)}, {DST_Y_X, yx(1, 2)},
          {DST_WIDTH_HEIGHT, wh(4, 3)}},
         [s](uint32_t x, uint32_t y) { return in(x, y, 1, 2, 4, 3) ? opt(s(x + 9, y + 18)) : opt(); }},
        {"copy, right to left and bottom to top", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, SRCCOPY)}, {DP_CNTL, 0}, {SRC_Y_X, yx(13, 22)},
          {DST_Y_X, yx(4, 4)}, {DST_WIDTH_HEIGHT, wh(4, 3)}},
         [s](uint32_t x, uint32_t y) { return in(x, y, 1, 2, 4, 3) ? opt(s(x + 9, y + 18)) : opt(); }},
        {"overlapping copy walked onto its source, left to right", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, SRCCOPY)}, {SRC_PITCH_OFFSET, pitch_offset(DST)},
          {SRC_Y_X, yx(0, 0)}, {DST_Y_X, yx(1, 0)}, {DST_WIDTH_HEIGHT, wh(6, 1)}},
         [o](uint32_t x, uint32_t y) { return in(x, y, 1, 0, 6, 1) ? opt(o(0, 0)) : opt(); }},
        {"overlapping copy walked away from its source, right to left", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, SRCCOPY)}, {SRC_PITCH_OFFSET, pitch_offset(DST)},
          {DP_CNTL, DST_Y_TOP_TO_BOTTOM}, {SRC_Y_X, yx(5, 0)}, {DST_Y_X, yx(6, 0)}, {DST_WIDTH_HEIGHT, wh(6, 1)}},
         [o](uint32_t x, uint32_t y) { return in(x, y, 1, 0, 6, 1) ? opt(o(x - 1, 0)) : opt(); }},
        {"overlapping copy walked onto its source, top to bottom", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, SRCCOPY)}, {SRC_PITCH_OFFSET, pitch_offset(DST)},
          {SRC_Y_X, yx(0, 0)}, {DST_Y_X, yx(0, 1)}, {DST_WIDTH_HEIGHT, wh(4, 3)}},
         [o](uint32_t x, uint32_t y) { return in(x, y, 0, 1, 4, 3) ? opt(o(x, 0)) : opt(); }},
        {"overlapping copy walked away from its source, bottom to top", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, SRCCOPY)}, {SRC_PITCH_OFFSET, pitch_offset(DST)},
          {DP_CNTL, DST_X_LEFT_TO_RIGHT}, {SRC_Y_X, yx(0, 2)}, {DST_Y_X, yx(0, 3)}, {DST_WIDTH_HEIGHT, wh(4, 3)}},
         [o](uint32_t x, uint32_t y) { return in(x, y, 0, 1, 4, 3) ? opt(o(x, y - 1)) : opt(); }},
        {"overlapping XOR copy walked onto its source reads what it wrote", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, SRCINVERT)}, {SRC_PITCH_OFFSET, pitch_offset(DST)},
          {SRC_Y_X, yx(0, 0)}, {DST_Y_X, yx(1, 0)}, {DST_WIDTH_HEIGHT, wh(3, 1)}},
         [o](uint32_t x, uint32_t y) {
             if (!in(x, y, 1, 0, 3, 1))
                 return opt();
             // Each written pixel is the XOR of its left neighbour, already rewritten, and its own
             // old value, so the old values pile up: pixel 3 ends as o(0) ^ o(1) ^ o(2) ^ o(3). An
             // engine that buffered the source row first would give just o(2) ^ o(3).
             uint32_t v = o(0, 0);
             for (uint32_t i = 1; i <= x; ++i)
                 v ^= o(i, 0);
             return opt(v);
         }},
        {"DSTINVERT reads the destination", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, DSTINVERT)}, {DST_Y_X, yx(2, 2)}, {DST_WIDTH_HEIGHT, wh(2, 2)}},
         [o](uint32_t x, uint32_t y) { return in(x, y, 2, 2, 2, 2) ? opt(~o(x, y)) : opt(); }},
        {"source XOR destination", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, SRCINVERT)}, {SRC_Y_X, yx(7, 7)}, {DST_Y_X, yx(7, 7)},
          {DST_WIDTH_HEIGHT, wh(3, 2)}},
         [o, s](uint32_t x, uint32_t y) { return in(x, y, 7, 7, 3, 2) ? opt(o(x, y) ^ s(x, y)) : opt(); }},
        {"brush XOR destination, 16 bpp", 2,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_16BPP, PATINVERT)}, {DP_BRUSH_FRGD_CLR, 0xFFFF0F0F}, {DST_Y_X, yx(0, 0)},
          {DST_WIDTH_HEIGHT, wh(5, 1)}},
         [this](uint32_t x, uint32_t y) { return in(x, y, 0, 0, 5, 1) ? opt(old(DST, x, y, 2) ^ 0x0F0F) : opt(); }},
        {"write mask", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY) & ~GMC_WR_MSK_DIS}, {DP_WRITE_MASK, 0x00FF00FF},
          {DP_BRUSH_FRGD_CLR, 0xAABBCCDD}, {DST_Y_X, yx(3, 3)}, {DST_WIDTH_HEIGHT, wh(2, 2)}},
         [o](uint32_t x, uint32_t y) {
             // Mask bits that are set take the brush and the others keep the destination:
             // 0xAABBCCDD & 0x00FF00FF is 0x00BB00DD, joined with the old bits under 0xFF00FF00.
             return in(x, y, 3, 3, 2, 2) ? opt((o(x, y) & 0xFF00FF00) | 0x00BB00DD) : opt();
         }},
        {"destination scissor", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY) | GMC_DST_CLIPPING}, {SC_TOP_LEFT, yx(4, 3)},
          {SC_BOTTOM_RIGHT, yx(6, 5)}, {DP_BRUSH_FRGD_CLR, 1}, {DST_Y_X, yx(2, 2)}, {DST_WIDTH_HEIGHT, wh(8, 6)}},
         [](uint32_t x, uint32_t y) { return in(x, y, 4, 3, 2, 2) ? opt(1) : opt(); }},
        {"default scissor", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY)}, {DEFAULT_SC_BOTTOM_RIGHT, yx(5, 4)},
          {DP_BRUSH_FRGD_CLR, 2}, {DST_Y_X, yx(2, 2)}, {DST_WIDTH_HEIGHT, wh(8, 6)}},
         [](uint32_t x, uint32_t y) { return in(x, y, 2, 2, 4, 3) ? opt(2) : opt(); }},
        {"the open default scissor draws column 16383, 8 bpp", 1,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_8BPP_CI8, PATCOPY)}, {DP_BRUSH_FRGD_CLR, 0x3C}, {DST_Y_X, yx(16380, 0)},
          {DST_WIDTH_HEIGHT, wh(8, 1)}},
         // Byte 16380 of the buffer is (252, 63) in rows of 256 bytes.
         [](uint32_t x, uint32_t y) { return y == 63 && x >= 252 ? opt(0x3C) : opt(); }},
        {"the open default scissor draws row 16383", 4,
         // At pitch 0 every row is the first: three rows (16381 to 16383)
         // XOR the brush in three times, four would leave the pixel as it was.
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATINVERT)}, {DST_PITCH_OFFSET, PITCH_OFFSET_OFFSET.make(DST >> 10)},
          {DP_BRUSH_FRGD_CLR, 0x00FF00FF}, {DST_Y_X, yx(0, 16381)}, {DST_WIDTH_HEIGHT, wh(1, 8)}},
         [o](uint32_t x, uint32_t y) { return x == 0 && y == 0 ? opt(o(0, 0) ^ 0x00FF00FF) : opt(); }},
        {"source scissor", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, SRCCOPY) | GMC_SRC_CLIPPING}, {SRC_SC_BOTTOM_RIGHT, yx(12, 21)},
          {SRC_Y_X, yx(10, 20)}, {DST_Y_X, yx(1, 2)}, {DST_WIDTH_HEIGHT, wh(4, 3)}},
         [s](uint32_t x, uint32_t y) { return in(x, y, 1, 2, 2, 1) ? opt(s(x + 9, y + 18)) : opt(); }},
        {"8x8 mono brush, foreground and background", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY, GMC_BRUSH_8X8_MONO_FG_BG)}, {BRUSH_DATA0, 0x0000A5FF},
          {BRUSH_DATA1, 0x81000000}, {DP_BRUSH_FRGD_CLR, 0xF0F0}, {DP_BRUSH_BKGD_CLR, 0xB0B0}, {DST_Y_X, yx(0, 0)},
          {DST_WIDTH_HEIGHT, wh(16, 9)}},
         [](uint32_t x, uint32_t y) {
             // Two pattern widths and one row more than its height, so the repeat is tested on
             // both axes.
             if (!in(x, y, 0, 0, 16, 9))
                 return opt();
             // BRUSH_DATA0 holds pattern rows 0 to 3 and BRUSH_DATA1 rows 4 to 7, one byte a row
             // from the low end: row 0 is 0xFF, row 1 is 0xA5, row 7 is 0x81 and the rest are 0.
             const uint64_t bits = uint64_t(0x81000000) << 32 | 0x0000A5FF;
             // Bit 0 of a row's byte is its leftmost pixel. Pixel (1, 1) takes bit 9, which is 0
             // in 0xA5FF, so it gets the background; row 8 wraps to row 0 and is all foreground.
             return opt(bits >> ((y & 7) * 8 + (x & 7)) & 1 ? 0xF0F0 : 0xB0B0);
         }},
        {"8x8 mono brush from its origin", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY, GMC_BRUSH_8X8_MONO_FG_BG)}, {BRUSH_DATA0, 0x0000A5FF},
          {BRUSH_DATA1, 0x81000000}, {BRUSH_Y_X, yx(3, 6)}, {DP_BRUSH_FRGD_CLR, 0xF0F0}, {DP_BRUSH_BKGD_CLR, 0xB0B0},
          {DST_Y_X, yx(1, 2)}, {DST_WIDTH_HEIGHT, wh(16, 9)}},
         [](uint32_t x, uint32_t y) {
             if (!in(x, y, 1, 2, 16, 9))
                 return opt();
             // The pattern's (0, 0) lies on (3, 6).
             const uint64_t bits = uint64_t(0x81000000) << 32 | 0x0000A5FF;
             // Adding 8 before taking off the origin keeps the difference from going below zero.
             // Pixel (3, 6) gives bit 0, foreground; pixel (1, 2) gives row 4, column 6, so bit
             // 38, which is 0 and yields the background.
             return opt(bits >> (((y + 8 - 6) % 8) * 8 + (x + 8 - 3) % 8) & 1 ? 0xF0F0 : 0xB0B0);
         }},
        {"8x8 mono brush, background left alone", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY, GMC_BRUSH_8X8_MONO_FG_LA)}, {BRUSH_DATA0, 0x000000F0},
          {BRUSH_DATA1, 0}, {DP_BRUSH_FRGD_CLR, 0xF0F0}, {DST_Y_X, yx(2, 0)}, {DST_WIDTH_HEIGHT, wh(8, 2)}},
         [](uint32_t x, uint32_t y) { return in(x, y, 4, 0, 4, 1) ? opt(0xF0F0) : opt(); }},
        {"mono source expanded", 4,
         {{DP_GUI_MASTER_CNTL, (gmc(GMC_DST_32BPP, SRCCOPY) & ~GMC_SRC_DATATYPE.mask()) |
                                   GMC_SRC_DATATYPE.make(GMC_SRC_MONO_FG_BG)},
          {DP_SRC_FRGD_CLR, 0x1111}, {DP_SRC_BKGD_CLR, 0x2222}, {SRC_Y_X, yx(5, 1)}, {DST_Y_X, yx(0, 0)},
          {DST_WIDTH_HEIGHT, wh(12, 2)}},
         [this](uint32_t x, uint32_t y) {
             if (!in(x, y, 0, 0, 12, 2))
                 return opt();
             // The source x counts bits here, not pixels of the destination's size. Starting at
             // bit 5, twelve pixels use bits 5 to 16 and so touch three bytes, which tests a start
             // and an end inside a byte.
             const uint32_t bit = 5 + x;
             // Taken from the snapshot; the source row is one below the destination row because
             // the copy starts at source y 1.
             const uint8_t byte = before[SRC + (y + 1) * PITCH + bit / 8];
             // The lowest bit comes first: x = 0 reads bit 5 of byte 0 and x = 3 reads bit 0 of
             // byte 1.
             return opt(byte >> (bit % 8) & 1 ? 0x1111 : 0x2222);
         }},
        {"the default surface", 4,
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY) & ~same}, {DEFAULT_PITCH_OFFSET, pitch_offset(DST)},
          {DST_PITCH_OFFSET, pitch_offset(SMALL)}, {DP_BRUSH_FRGD_CLR, 3}, {DST_Y_X, yx(1, 1)},
          {DST_WIDTH_HEIGHT, wh(2, 2)}},
         [](uint32_t x, uint32_t y) { return in(x, y, 1, 1, 2, 2) ? opt(3) : opt(); }},
    };
    for (const rect_case& c : cases) {
        // A fresh board for each case, since direction, scissor and surface registers set by one
        // would otherwise still hold in the next.
        SetUp();
        write(c.writes);
        expect_dst(c.cpp, c.expected, c.name);
        // The right pixels are not enough: a write outside the guarded ranges or an operation
        // recorded as not run must fail the case as well.
        EXPECT_EQ(gpu->fault_count(), 0u) << c.name;
        EXPECT_EQ(gpu->model_gap_count(), 0u) << c.name;
    }
}

// Byte `xb` of row `y` of a macro-tiled surface `pitch` bytes wide: tiles
// of 256 bytes by 8 rows (2 KiB) in rows of pitch / 256 tiles.
uint64_t tiled_at(uint64_t pitch, uint64_t xb, uint64_t y)
{
    // Tiles are numbered along a tile row, then downward. With a pitch of 512, byte 300 of row 9
    // is in tile 1 * 2 + 1 = 3. The pitch must be a multiple of 256, or the division drops part of
    // a tile.
    const uint64_t tile = (y / 8) * (pitch / 256) + xb / 256;
    // Inside a tile the rows are 256 bytes apart whatever the pitch. For byte 300 of row 9 that
    // gives 3 * 2048 + 1 * 256 + 44 = 6444.
    return tile * 2048 + (y % 8) * 256 + xb % 256;
}

// Fills, copies and lines on macro-tiled surfaces, each pixel where the
// tile layout puts it: every byte of both big buffers judged against the
// reference, the guard pages unchanged.
TEST_P(R100TwoD, MacroTiledSurfacesByTheirLayout)
{
    // With a single tile in a tile row, a mistake in the step from one tile to its neighbour could
    // not show. At this pitch the 64 KiB buffer holds 128 rows.
    constexpr uint32_t WIDE = 512;   // two tiles a tile row
    const uint32_t tiled_dst = PITCH_OFFSET_PITCH.make(WIDE / 64) | PITCH_OFFSET_OFFSET.make(DST >> 10) | PITCH_OFFSET_MACRO;
    const uint32_t tiled_src = PITCH_OFFSET_PITCH.make(WIDE / 64) | PITCH_OFFSET_OFFSET.make(SRC >> 10) | PITCH_OFFSET_MACRO;
    // Pixel (x, y) of `cpp` bytes of the buffer at `base`, laid out tiled
    // (pitch WIDE) or linear (pitch PITCH): its offset in the buffer.
    const auto tiled = [](uint32_t x, uint32_t y, uint32_t cpp) { return tiled_at(WIDE, uint64_t(x) * cpp, y); };
    // Surfaces that keep the fixture's starting state use this layout, so cases that mix both can
    // name each side's offset.
    const auto linear = [](uint32_t x, uint32_t y, uint32_t cpp) { return uint64_t(y) * PITCH + uint64_t(x) * cpp; };
    // The reference is a function that edits a copy of DST's bytes instead of a rule for each
    // pixel, because a tiled pixel's place is found from its coordinates and not the other way
    // round.
    struct tiled_case {
        const char* name;
        state writes;
        // Sets what the operation writes in `dst` (DST's bytes), from the
        // buffers' bytes before it.
        std::function<void(std::vector<uint8_t>& dst, const uint8_t* old_dst, const uint8_t* old_src)> apply;
    };
    // At 32 bpp the tile border lies between pixels 63 and 64, at 16 bpp between 127 and 128, at 8
    // bpp between 255 and 256; the rectangles and the line are placed to cross it, and most of
    // them cross tile rows too.
    const tiled_case cases[] = {
        {"fill, 32 bpp, across both tiles of a tile row",
         {{DST_PITCH_OFFSET, tiled_dst}, {DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY)},
          {DP_BRUSH_FRGD_CLR, 0x11223344}, {DST_Y_X, yx(3, 5)}, {DST_WIDTH_HEIGHT, wh(120, 40)}},
         [&](std::vector<uint8_t>& d, const uint8_t*, const uint8_t*) {
             // Columns 3 to 122 are bytes 12 to 491, so both tiles of a row are used; rows 5 to 44
             // start and end in the middle of a tile.
             const uint32_t c = 0x11223344;
             for (uint32_t y = 5; y < 45; ++y)
                 for (uint32_t x = 3; x < 123; ++x)
                     std::memcpy(&d[tiled(x, y, 4)], &c, 4);
         }},
        {"fill, 16 bpp, right to left and bottom to top",
         {{DST_PITCH_OFFSET, tiled_dst}, {DP_GUI_MASTER_CNTL, gmc(GMC_DST_16BPP, PATCOPY)}, {DP_CNTL, 0},
          {DP_BRUSH_FRGD_CLR, 0xBEEF}, {DST_Y_X, yx(200, 30)}, {DST_WIDTH_HEIGHT, wh(190, 17)}},
         [&](std::vector<uint8_t>& d, const uint8_t*, const uint8_t*) {
             // The start (200, 30) is the bottom right corner, so 190 by 17 pixels reach back to
             // column 200 - 189 = 11 and row 30 - 16 = 14.
             const uint16_t c = 0xBEEF;
             for (uint32_t y = 14; y <= 30; ++y)
                 for (uint32_t x = 11; x <= 200; ++x)
                     std::memcpy(&d[tiled(x, y, 2)], &c, 2);
         }},
        {"copy from a linear source",
         {{DST_PITCH_OFFSET, tiled_dst}, {DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, SRCCOPY)}, {SRC_Y_X, yx(2, 3)},
          {DST_Y_X, yx(7, 9)}, {DST_WIDTH_HEIGHT, wh(50, 30)}},
         [&](std::vector<uint8_t>& d, const uint8_t*, const uint8_t* src) {
             // Source and destination offsets come from different formulas, so an engine that
             // applied one surface's layout to both would fail.
             for (uint32_t y = 0; y < 30; ++y)
                 for (uint32_t x = 0; x < 50; ++x)
                     std::memcpy(&d[tiled(7 + x, 9 + y, 4)], &src[linear(2 + x, 3 + y, 4)], 4);
         }},
        {"copy from a tiled source, 8 bpp, into a linear destination",
         {{SRC_PITCH_OFFSET, tiled_src}, {DP_GUI_MASTER_CNTL, gmc(GMC_DST_8BPP_CI8, SRCCOPY)}, {SRC_Y_X, yx(250, 6)},
          {DST_Y_X, yx(1, 2)}, {DST_WIDTH_HEIGHT, wh(200, 12)}},
         [&](std::vector<uint8_t>& d, const uint8_t*, const uint8_t* src) {
             // Source columns 250 to 449 cross into the second tile after six bytes, and rows 6 to
             // 17 touch three tile rows, while the destination stays linear.
             for (uint32_t y = 0; y < 12; ++y)
                 for (uint32_t x = 0; x < 200; ++x)
                     d[linear(1 + x, 2 + y, 1)] = src[tiled(250 + x, 6 + y, 1)];
         }},
        {"copy XOR its tiled destination",
         {{DST_PITCH_OFFSET, tiled_dst}, {SRC_PITCH_OFFSET, tiled_src}, {DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, SRCINVERT)},
          {SRC_Y_X, yx(60, 0)}, {DST_Y_X, yx(0, 1)}, {DST_WIDTH_HEIGHT, wh(68, 20)}},
         [&](std::vector<uint8_t>& d, const uint8_t* dst, const uint8_t* src) {
             // The source ends with pixel 127, the last of its 512-byte row, and the destination
             // crosses its own border at another point of the walk than the source does.
             for (uint32_t y = 0; y < 20; ++y)
                 for (uint32_t x = 0; x < 68; ++x)
                     for (uint32_t k = 0; k < 4; ++k) {
                         // XOR carries nothing between bytes, so a pixel may be worked out one
                         // byte at a time. The old destination comes from `dst`, the snapshot, not
                         // from the copy being edited.
                         const uint64_t at = tiled(x, 1 + y, 4) + k;
                         d[at] = dst[at] ^ src[tiled(60 + x, y, 4) + k];
                     }
         }},
        {"copy within one tiled surface, walked onto its source",
         {{DST_PITCH_OFFSET, tiled_dst}, {SRC_PITCH_OFFSET, tiled_dst}, {DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, SRCCOPY)},
          {SRC_Y_X, yx(60, 2)}, {DST_Y_X, yx(61, 2)}, {DST_WIDTH_HEIGHT, wh(8, 3)}},
         [&](std::vector<uint8_t>& d, const uint8_t* dst, const uint8_t*) {
             // Each pixel reads the one written just before it: the row's
             // first source pixel all along.
             for (uint32_t y = 2; y < 5; ++y)
                 for (uint32_t x = 61; x < 69; ++x)
                     std::memcpy(&d[tiled(x, y, 4)], &dst[tiled(60, y, 4)], 4);
         }},
        {"copy within one tiled surface, walked away from its source",
         {{DST_PITCH_OFFSET, tiled_dst}, {SRC_PITCH_OFFSET, tiled_dst}, {DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, SRCCOPY)},
          {DP_CNTL, DST_Y_TOP_TO_BOTTOM}, {SRC_Y_X, yx(67, 2)}, {DST_Y_X, yx(68, 2)}, {DST_WIDTH_HEIGHT, wh(8, 3)}},
         [&](std::vector<uint8_t>& d, const uint8_t* dst, const uint8_t*) {
             // Walking from column 68 down to 61, each pixel reads its left neighbour before that
             // one is overwritten, so the old values move right by one, across the tile border at
             // 64.
             for (uint32_t y = 2; y < 5; ++y)
                 for (uint32_t x = 61; x < 69; ++x)
                     std::memcpy(&d[tiled(x, y, 4)], &dst[tiled(x - 1, y, 4)], 4);
         }},
        {"line",
         {{DST_PITCH_OFFSET, tiled_dst}, {DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY)}, {DP_BRUSH_FRGD_CLR, 0x5A5A},
          {DST_LINE_START, yx(60, 0)}, {DST_LINE_END, yx(80, 20)}},
         [&](std::vector<uint8_t>& d, const uint8_t*, const uint8_t*) {
             // A slope of exactly one leaves no rounding to decide, so all 21 pixels are known in
             // advance.
             const uint32_t c = 0x5A5A;
             for (uint32_t i = 0; i <= 20; ++i)
                 std::memcpy(&d[tiled(60 + i, i, 4)], &c, 4);
         }},
    };
    for (const tiled_case& c : cases) {
        SetUp();
        // Must follow `SetUp`, which refills the snapshot. Starting from the old bytes means
        // whatever `apply` leaves alone is expected unchanged.
        std::vector<uint8_t> want(before.begin() + DST, before.begin() + DST + BUF_BYTES);
        // `apply` edits `want` but reads the snapshot, so its sources are the bytes from before
        // the operation even where the surfaces overlap.
        c.apply(want, before.data() + DST, before.data() + SRC);
        write(c.writes);
        int wrong = 0;
        // Compares the buffer in memory order, since `expect_dst` would read it as linear rows and
        // name misleading coordinates.
        for (uint64_t i = 0; i < BUF_BYTES; ++i)
            if (gpu->vram()[DST + i] != want[i] && wrong++ < 4)
                ADD_FAILURE() << c.name << ": byte " << i << " holds 0x" << std::hex << int(gpu->vram()[DST + i])
                              << ", expected 0x" << int(want[i]);
        expect_unchanged(DST + BUF_BYTES, GUARD_BYTES, std::string(c.name) + ": the page after the destination");
        expect_unchanged(SRC, BUF_BYTES + GUARD_BYTES, std::string(c.name) + ": the source buffer");
        EXPECT_EQ(gpu->fault_count(), 0u) << c.name;
        EXPECT_EQ(gpu->model_gap_count(), 0u) << c.name;
    }
}

// Both ends drawn, one pixel for each step along the longer axis, nothing
// outside the line's box.
TEST_P(R100TwoD, LinesDrawEveryStepBetweenTheirEnds)
{
    // End points in the order they are written; the second line runs up and to the left, so the
    // ends need not be sorted.
    struct line_case {
        uint32_t x0, y0, x1, y1;
    };
    // A shallow line, a steep one drawn backwards and a single point. For the point both spans are
    // 0, so it counts as shallow and has one step.
    for (const line_case c : {line_case{1, 1, 6, 3}, line_case{2, 7, 0, 0}, line_case{4, 4, 4, 4}}) {
        SetUp();
        write({{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY)}, {DP_BRUSH_FRGD_CLR, 0x5A5A}, {DST_Y_X, 0},
               {DST_LINE_START, yx(c.x0, c.y0)}, {DST_LINE_END, yx(c.x1, c.y1)}});
        // Sorted copies for the loops and the box below; the registers got the ends unsorted.
        const uint32_t left = std::min(c.x0, c.x1), right = std::max(c.x0, c.x1);
        const uint32_t top = std::min(c.y0, c.y1), bottom = std::max(c.y0, c.y1);
        // The longer axis gets one pixel a step: spans of 5 and 2 make six columns, spans of 2 and
        // 7 make eight rows.
        const bool shallow = right - left >= bottom - top;
        EXPECT_EQ(now(DST, c.x0, c.y0, 4), 0x5A5Au);
        EXPECT_EQ(now(DST, c.x1, c.y1, 4), 0x5A5Au);
        // Asks for one pixel a step without saying where on the shorter axis, so the engine's
        // rounding stays open. Untouched pixels cannot be miscounted: their bytes climb by 13, so
        // none of them reads as 0x5A5A.
        for (uint32_t major = shallow ? left : top; major <= (shallow ? right : bottom); ++major) {
            int drawn = 0;
            for (uint32_t minor = shallow ? top : left; minor <= (shallow ? bottom : right); ++minor)
                drawn += now(DST, shallow ? major : minor, shallow ? minor : major, 4) == 0x5A5A;
            EXPECT_EQ(drawn, 1) << "line " << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1 << " at " << major;
        }
        // Inside the box the current value is accepted as it is, having been counted above, so
        // this call judges just the pixels outside the box and the other buffers.
        expect_dst(4, [&](uint32_t x, uint32_t y) {
            return x >= left && x <= right && y >= top && y <= bottom ? std::optional(now(DST, x, y, 4))
                                                                       : std::nullopt;
        }, "line");
        EXPECT_EQ(gpu->fault_count() + gpu->model_gap_count(), 0u);
    }
}

// What the model does not run is recorded, with its reason, and moves
// nothing.
TEST_P(R100TwoD, OperationsTheModelDoesNotRunAreRecorded)
{
    // `reason` is a piece of the record's text, which ties each case to its own cause: an
    // operation refused for something else would fail.
    struct gap_case {
        const char* name;
        state writes;
        const char* reason;
    };
    // The walks below zero are a matter of counting. From column 2, four pixels leftward are 2, 1,
    // 0 and -1. In the source case the destination rows 5, 4 and 3 are fine, but the source rows
    // are 1, 0 and -1, so both rectangles have to be checked.
    const gap_case cases[] = {
        {"an unknown destination datatype",
         {{DP_GUI_MASTER_CNTL, gmc(5, PATCOPY)}, {DST_WIDTH_HEIGHT, wh(4, 4)}}, "datatype"},
        {"a micro-tiled destination",
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY)}, {DST_PITCH_OFFSET, pitch_offset(DST) | PITCH_OFFSET_MICRO},
          {DST_WIDTH_HEIGHT, wh(4, 4)}},
         "micro-tiled"},
        {"a copy from a micro-tiled source",
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, SRCCOPY)},
          {SRC_PITCH_OFFSET, pitch_offset(SRC) | PITCH_OFFSET_MACRO | PITCH_OFFSET_MICRO}, {DST_WIDTH_HEIGHT, wh(4, 4)}},
         "micro-tiled"},
        {"a line on a micro-tiled destination",
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY)}, {DST_PITCH_OFFSET, pitch_offset(DST) | PITCH_OFFSET_MICRO},
          {DST_LINE_START, yx(0, 0)}, {DST_LINE_END, yx(3, 3)}},
         "micro-tiled"},
        {"a colour compare",
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY) & ~GMC_CLR_CMP_CNTL_DIS}, {CLR_CMP_CNTL, 0x01000004},
          {DST_WIDTH_HEIGHT, wh(4, 4)}},
         "colour compare"},
        {"a walk left of column 0",
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY)}, {DP_CNTL, DST_Y_TOP_TO_BOTTOM}, {DST_Y_X, yx(2, 0)},
          {DST_WIDTH_HEIGHT, wh(4, 1)}},
         "below"},
        {"a source walk above row 0",
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, SRCCOPY)}, {DP_CNTL, DST_X_LEFT_TO_RIGHT}, {DST_Y_X, yx(0, 5)},
          {SRC_Y_X, yx(0, 1)}, {DST_WIDTH_HEIGHT, wh(2, 3)}},
         "below"},
        {"no brush where the ROP reads one",
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY, GMC_BRUSH_NONE)}, {DST_WIDTH_HEIGHT, wh(4, 4)}}, "brush"},
        {"a host-data source",
         {{DP_GUI_MASTER_CNTL, (gmc(GMC_DST_32BPP, SRCCOPY) & ~GMC_DP_SRC_SOURCE.mask()) |
                                   GMC_DP_SRC_SOURCE.make(GMC_DP_SRC_SOURCE_HOST_DATA)},
          {DST_WIDTH_HEIGHT, wh(4, 4)}},
         "source"},
        {"a line that reads a source",
         {{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, SRCCOPY)}, {DST_LINE_START, yx(0, 0)}, {DST_LINE_END, yx(3, 3)}},
         "source"},
    };
    for (const gap_case& c : cases) {
        SetUp();
        write(c.writes);
        // Reading at 4 bytes a pixel suits every case here, whatever its datatype, because all
        // bytes are expected unchanged.
        expect_dst(4, [](uint32_t, uint32_t) { return std::nullopt; }, c.name);
        EXPECT_EQ(gpu->fault_count(), 0u) << c.name;
        const std::vector<sim::gpu::model_gap> gaps = gpu->model_gaps();
        // One record for an operation, not one for each pixel or row. The assertion stops the test
        // before `gaps[0]` is read from an empty list.
        ASSERT_EQ(gaps.size(), 1u) << c.name;
        EXPECT_STREQ(gaps[0].engine, "gfx");
        // The text may be null in a record, and building a string from null is undefined, so this
        // must come before the search.
        ASSERT_NE(gaps[0].what, nullptr) << c.name;
        EXPECT_NE(std::string(gaps[0].what).find(c.reason), std::string::npos) << c.name << ": " << gaps[0].what;
        EXPECT_EQ(gaps[0].packet, 0u) << c.name << ": a register write through the aperture is no packet";
    }
}

// A fill that runs past its buffer writes the rows inside it; each row past
// the end is a write fault at its own address, and nothing lands there.
TEST_P(R100TwoD, FillPastTheBufferFaultsAtTheAddressesPastIt)
{
    // The small buffer has 16 rows, so the six rows from 14 on are two inside it and four past it.
    // The width of 64 pixels is a whole 256-byte row, which makes the filled bytes one unbroken
    // run.
    write({{DST_PITCH_OFFSET, pitch_offset(SMALL)}, {DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY)},
           {DP_BRUSH_FRGD_CLR, 0x77777777}, {DST_Y_X, yx(0, 14)}, {DST_WIDTH_HEIGHT, wh(PITCH / 4, 6)}});
    for (uint64_t i = 14 * PITCH; i < SMALL_BYTES; ++i)
        ASSERT_EQ(gpu->vram()[SMALL + i], 0x77) << "byte " << i << " inside the buffer";
    expect_unchanged(SMALL, 14 * PITCH, "the rows before the fill");
    expect_unchanged(SMALL + SMALL_BYTES, GUARD_BYTES, "past the buffer");
    const std::vector<sim::gpu::fault> faults = gpu->faults();
    // One fault for each row past the end, not for each of its 64 pixels.
    ASSERT_EQ(faults.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        // Each is the first byte of its row: 0x181000, 0x181100, 0x181200 and 0x181300.
        EXPECT_EQ(faults[i].address, SMALL + SMALL_BYTES + i * PITCH);
        EXPECT_EQ(faults[i].kind, sim::gpu::access::write);
    }

    // A copy reading past its source's end: read faults there, guarded reads
    // counted like the draws'.
    SetUp();
    // Comes after `SetUp`, whose new board has guarded writes only. SRC is listed too, though this
    // copy reads just SMALL.
    gpu->guard_reads("gfx", {{SRC, BUF_BYTES}, {SMALL, SMALL_BYTES}});
    // Source row 15 is the buffer's last and row 16 starts at its end, so one good row is followed
    // by one that faults.
    write({{SRC_PITCH_OFFSET, pitch_offset(SMALL)}, {DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, SRCCOPY)},
           {SRC_Y_X, yx(0, 15)}, {DST_Y_X, yx(0, 0)}, {DST_WIDTH_HEIGHT, wh(PITCH / 4, 2)}});
    ASSERT_EQ(gpu->faults().size(), 1u);
    EXPECT_EQ(gpu->faults()[0].address, SMALL + SMALL_BYTES);
    EXPECT_EQ(gpu->faults()[0].kind, sim::gpu::access::read);
    // The row before the fault was still copied: a bad row does not undo or stop the good one.
    EXPECT_EQ(now(DST, 3, 0, 4), old(SMALL, 3, 15, 4));
}

// The start registers act the same from the ring, from an indirect buffer
// and through the register aperture; what is not run names the packet.
TEST_P(R100TwoD, StartedFromTheRingAnIndirectBufferOrTheAperture)
{
    // Four packets of a header and one value each, eight dwords in all, with the size last because
    // it starts the fill.
    const words fill = r100_stream::cat({regs(DP_GUI_MASTER_CNTL.offset, {gmc(GMC_DST_32BPP, PATCOPY)}),
                                         regs(DP_BRUSH_FRGD_CLR.offset, {0x0BADF00D}), regs(DST_Y_X.offset, {yx(2, 3)}),
                                         regs(DST_WIDTH_HEIGHT.offset, {wh(3, 2)})});
    const auto filled = [](uint32_t x, uint32_t y) {
        return in(x, y, 2, 3, 3, 2) ? std::optional<uint32_t>(0x0BADF00D) : std::nullopt;
    };
    run_ring(fill);
    expect_dst(4, filled, "from the ring");

    // A new board for each way in. On the old one the pixels of the previous fill would satisfy
    // the check even if nothing ran.
    SetUp();
    std::memcpy(gpu->vram() + IB, fill.data(), fill.size() * 4);
    // The ring carries just the buffer's address and its length in dwords, with the length last;
    // the fill itself is read from the indirect buffer.
    run_ring(r100_stream::cat({regs(r100::CP_IB_BASE.offset, {uint32_t(IB)}),
                               regs(r100::CP_IB_BUFSZ.offset, {uint32_t(fill.size())})}));
    expect_dst(4, filled, "from an indirect buffer");

    SetUp();
    write({{DP_GUI_MASTER_CNTL, gmc(GMC_DST_32BPP, PATCOPY)}, {DP_BRUSH_FRGD_CLR, 0x0BADF00D}, {DST_Y_X, yx(2, 3)},
           {DST_WIDTH_HEIGHT, wh(3, 2)}});
    expect_dst(4, filled, "through the aperture");
    // Counts for the aperture's run alone, since `SetUp` built a new board for it.
    EXPECT_EQ(gpu->fault_count() + gpu->model_gap_count(), 0u);

    SetUp();
    const words tiled = r100_stream::cat({regs(DST_PITCH_OFFSET.offset, {pitch_offset(DST) | PITCH_OFFSET_MICRO}),
                                          regs(DP_GUI_MASTER_CNTL.offset, {gmc(GMC_DST_32BPP, PATCOPY)}),
                                          regs(DST_HEIGHT_WIDTH.offset, {wh(3, 2)})});
    std::memcpy(gpu->vram() + IB, tiled.data(), tiled.size() * 4);
    run_ring(r100_stream::cat({regs(r100::CP_IB_BASE.offset, {uint32_t(IB)}),
                               regs(r100::CP_IB_BUFSZ.offset, {uint32_t(tiled.size())})}));
    const std::vector<sim::gpu::model_gap> gaps = gpu->model_gaps();
    ASSERT_EQ(gaps.size(), 1u);
    // Two packets of two dwords come before it, so it starts at dword 4, byte 16 of the buffer:
    // 0x30010. The record names the place in the indirect buffer, not the ring packet that called
    // it.
    EXPECT_EQ(gaps[0].packet, IB + 4 * 4) << "the packet that wrote DST_HEIGHT_WIDTH";
    expect_dst(4, [](uint32_t, uint32_t) { return std::nullopt; }, "tiled, from an indirect buffer");
}

// Runs each test once a family and names the instances after their boards. A family added here
// needs its own answer in `board_of`, as it would otherwise get the RV515 board and that board's
// name again, and names within a suite must be unique.
INSTANTIATE_TEST_SUITE_P(Families, R100TwoD, ::testing::Values(0u, 9u, 21u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) { return std::string(board_of(i.param)); });

}  // namespace
}  // namespace r100_2d_model
