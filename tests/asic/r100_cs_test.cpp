// The pre-R600 checkers on hand-built IBs: what the R100/R200 and R300
// checkers accept and patch, and what they refuse with which message.
// Buffers are relocation entries with a size and a GPU offset; nothing runs
// on a GPU here.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "asic/r100/cs.h"
#include "asic/r100/cs_regs.h"
#include "device/bo.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "framework/drm/modeset/drm_mode_object.h"
#include "host/lib/errno.h"
#include "sim/host/machine.h"
#include "tests/asic/r100_stream.h"

namespace {

using namespace r100cs;
using namespace r100_stream;
using r600_stream::bo_layout;
using r600_stream::buffers;

// Each name is both an index into bo_layouts and the relocation index that reloc() puts in a
// stream, so the two lists have to stay in the same order. NUM_BOS is also the number of
// relocations parse() hands over, which makes reloc(NUM_BOS) the first index past the chunk.
enum : uint32_t { CB, ZB, VB, IDX, TEX, TILED, SMALL, NUM_BOS };
// The fields are size in bytes, GPU offset and tiling flags. The offsets lie at least 1 MiB apart,
// more than any size here, so a patched address shows which buffer it was relocated to: 0x300008
// can only be VB plus 8. The 4 KiB buffers hold 1024 dwords, the limit behind the vertex numbers
// below. SMALL is micro-tiled as well as small, so a test that picks it for its size also gets its
// tiling.
constexpr bo_layout bo_layouts[NUM_BOS] = {
    {64 << 10, 0x100000, 0},
    {64 << 10, 0x200000, 0},
    {4 << 10, 0x300000, 0},
    {4 << 10, 0x400000, 0},
    {64 << 10, 0x500000, 0},
    {64 << 10, 0x600000, VAZODU_TILING_MACRO | TILING_MICRO_SQUARE},
    {4 << 10, 0x700000, VAZODU_TILING_MICRO},
};

// Holds one device with two enabled CRTCs and the fixed set of buffers. A test picks the chip with
// use(), sends a stream through parse(), then reads the patched words in ib and the printed
// messages in log. Both hold the last parse only, so they have to be read before the next one.
class PreR600Checker : public ::testing::Test {
protected:
    // The mode config is initialised before the CRTCs are added to it, and the device exists
    // before use() writes its family. A test that wants another chip than R100 calls use() again.
    void SetUp() override
    {
        rdev = std::make_unique<vazodu_device>();
        rdev->ddev = &ddev;
        drm_mode_config_init(&ddev);
        // Registering a CRTC gives it the object id that a vline wait names in its stream. The id
        // is a different number from crtc_id, which is 0 or 1 here, so the tests read it from
        // base.base.id. Both CRTCs start enabled, since a wait on one that is off gets replaced by
        // fillers.
        for (int i = 0; i < 2; ++i) {
            crtcs[i].crtc_id = i;
            crtcs[i].base.dev = &ddev;
            crtcs[i].base.enabled = true;
            drm_mode_object_add(&ddev, &crtcs[i].base.base, DRM_MODE_OBJECT_CRTC, true);
        }
        use(CHIP_R100);
    }

    // May be called any number of times in a test, and the case tables do so for each entry.
    // Nothing but the family and its register bitmap is set here: an owner put in hyperz_filp or a
    // disabled CRTC stays as it was.
    void use(uint32_t family)
    {
        rdev->family = static_cast<vazodu_family>(family);
        // install_bitmap is given the device alone, so the family has to be stored first for the
        // bitmap to match it.
        install_bitmap(rdev.get());
    }

    // Runs one stream through the checker of the current family and returns that checker's result.
    // The stream is copied into ib and patched there, so the caller's words stay as they were and
    // the same stream can be parsed twice, as the vline test does with a CRTC on and then off.
    int parse(const words& stream, uint32_t flags = 0)
    {
        // Without this, messages of an earlier parse would stay in the log, and a search for a
        // refusal's message could match text from the case before.
        m.clear_board();
        // The choice rests on the order of the family enum: CHIP_RV280 is the last family that
        // goes to the R100/R200 checker, and any later one goes to the R300 checker.
        const auto checker = rdev->family <= CHIP_RV280 ? r100_cs_parse : r300_cs_parse;
        ib = stream;
        r600_stream::parser ps(rdev.get(), ib, b.relocs.data(), NUM_BOS, flags);
        // The client is taken from the fixture at each parse. It is null unless a test sets it,
        // and the hyper-Z and CMASK refusals below rely on such a client not counting as the
        // owner.
        ps.p->filp = filp;
        const int r = checker(ps.p.get());
        // Taken right after the checker returns, so that failure messages and searches in the
        // tests see this parse's output.
        log = m.board();
        // The track is the state the checker keeps while it walks one IB. It has to be gone on the
        // refusing paths as well as the accepting one, and since this check sits in parse(), every
        // case in the tables tests that too.
        EXPECT_EQ(ps.p->track, nullptr) << "the track outlives the checker";
        return r;
    }

    // Members are destroyed in reverse order of declaration. The machine comes first so that it
    // outlives the rest, and ddev and the CRTCs come before rdev, which holds a pointer to ddev.
    sim::machine m;
    drm_device ddev{};
    vazodu_crtc crtcs[2]{};
    std::unique_ptr<vazodu_device> rdev;
    buffers b{bo_layouts};
    drm_file* filp = nullptr;
    words ib;
    std::string log;
};

// ---- R100 / R200 ----

// Colour buffer 0 of R100/R200: `pitch` pixels of 4 bytes over `lines`.
words r100_target(uint32_t bo = CB, uint32_t pitch = 64, uint32_t lines = 64, uint32_t offset = 0)
{
    // The result is 12 dwords: a register write takes a header and a value, and a relocation takes
    // two dwords as well. The colour offset is therefore at index 5 and its relocation at 6 and 7.
    // The defaults need 64 * 4 * 64 = 16384 bytes, which fits CB but not the 4096 bytes of SMALL.
    // Offset and pitch each take a relocation of their own.
    return cat({regs(RB3D_CNTL.offset, {RB3D_CNTL_COLOR_FORMAT.make(6)}),
                regs(RE_WIDTH_HEIGHT.offset, {RE_HEIGHT.make(lines)}), regs(RB3D_COLOROFFSET.offset, {offset}),
                reloc(bo), regs(RB3D_COLORPITCH.offset, {pitch}), reloc(bo)});
}
// The same with every texture unit off, as a stream's state starts.
words r100_colour(uint32_t bo = CB, uint32_t pitch = 64, uint32_t lines = 64, uint32_t offset = 0)
{
    // Two more dwords, so a draw that follows starts at index 14. Turning the units off matters:
    // without this write every unit counts as enabled, and a draw would be refused for want of a
    // texture.
    return cat({r100_target(bo, pitch, lines, offset), regs(PP_CNTL.offset, {0})});
}
// A list of `n` vertices of 4 dwords from VB.
words r100_draw(uint32_t n = 3, uint32_t bo = VB)
{
    // A draw needs n * 4 dwords from its array. VB holds 1024, so 256 vertices just fit and 300
    // need 1200. The first dword of the draw packet is the vertex format and the second carries
    // the walk and the vertex count.
    return cat({one_array(bo, 4), pkt3(PACKET3_3D_DRAW_VBUF, {0, vf(PRIM_WALK_LIST, n)})});
}

TEST_F(PreR600Checker, R100DrawIsRelocatedAndAccepted)
{
    // ASSERT rather than EXPECT, because the words read below are only meaningful once the whole
    // stream has been accepted and patched.
    ASSERT_EQ(parse(cat({r100_colour(CB, 64, 64, 0x100), r100_draw()})), 0) << log;
    EXPECT_EQ(ib[5], 0x100u + 0x100000) << "colour offset relocated";
    // From index 14 on come the packet header, the array count, the dword with size and stride,
    // and then the address, so it is at 17. A word added to r100_target or r100_colour shifts this
    // index.
    const uint32_t array_address = 14 + 3;   // after the colour words, the VBPNTR's address dword
    EXPECT_EQ(ib[array_address], 0x300000u);
}

// One row of a case table: the chip to use, the stream, a piece of the message expected in the
// log, and the checker's result. The message is matched as a substring, so it may stop before
// details that don't matter to the case. The result defaults to -EINVAL; a row that expects
// acceptance gives 0, and the cube size refusals give -1.
struct refusal {
    const char* name;
    uint32_t family;
    words ib;
    const char* message;
    int result = -EINVAL;
};

// Every refusal prints what was wrong; a wrapped size never passes.
TEST_F(PreR600Checker, R100AndR200Refusals)
{
    // Vertex array needs are counted in dwords, the other sizes in bytes. Two vertices at offset
    // 4080 need 1020 + 2 * 4 = 1028 of 1024 dwords. An index buffer at offset 16 with 1021 dwords
    // needs 16 + 4084 = 4100 of 4096 bytes. A 256 x 256 texture of 4 bytes needs 262144. The cube
    // face at 0xFFFFF000 with 64 x 64 texels ends at 4294963200 + 16384 = 4294979584; kept in 32
    // bits that would be 12288 and would seem to fit. The blit offset field counts KiB, so 4 means
    // 0x1000, the end of VB.
    const refusal cases[] = {
        {"forbidden register", CHIP_R100, regs(0x1C00, {0}), "Forbidden register 0x1C00"},
        {"packet ending in the word past the bitmap", CHIP_R100, regs(0x32FC, {0, 0}), ""},
        {"colour buffer too small", CHIP_R100, cat({r100_colour(SMALL), r100_draw()}),
         "Buffer too small for color buffer 0"},
        {"colour without a buffer", CHIP_RV200, r100_draw(), "No buffer for color buffer 0"},
        {"colour size wrapping in 32 bits", CHIP_R200,
         cat({r100_colour(CB, 0x1FF8, 2047, 0xFC000000), r100_draw()}), "Buffer too small for color buffer 0"},
        {"z buffer too small", CHIP_R100,
         cat({r100_colour(), regs(RB3D_CNTL.offset, {RB3D_CNTL_COLOR_FORMAT.make(6) | RB3D_CNTL_Z_ENABLE.mask()}),
              regs(RB3D_DEPTHOFFSET.offset, {0}), reloc(SMALL), regs(RB3D_DEPTHPITCH.offset, {64}), r100_draw()}),
         "Buffer too small for z buffer"},
        {"vertex list past its array", CHIP_R100, cat({r100_colour(), r100_draw(300)}), "Vertex array 0 need 1200"},
        {"vertex array offset past its buffer", CHIP_R100,
         cat({r100_colour(), one_array(VB, 4, 4096 - 16),
              pkt3(PACKET3_3D_DRAW_VBUF, {0, vf(PRIM_WALK_LIST, 2)})}),
         "Vertex array 0 need 1028"},
        {"index buffer too small", CHIP_R100, cat({pkt3(PACKET3_INDX_BUFFER, {INDX_BUFFER_TO_INDEX_PORT, 16, 1021}), reloc(IDX)}),
         "Buffer too small for PACKET3 INDX_BUFFER (need 4100"},
        {"relocation missing", CHIP_R100, cat({regs(RB3D_COLOROFFSET.offset, {0}), r100_draw()}),
         "No reloc for ib[1]=0x1C40"},
        {"relocation past the chunk", CHIP_R100, cat({regs(RB3D_COLOROFFSET.offset, {0}), reloc(NUM_BOS)}),
         "after relocations chunk end"},
        {"packet running past the IB", CHIP_R100, {r100::packet3(PACKET3_3D_DRAW_VBUF, 6), 0, vf(2, 3)},
         "end after CS buffer"},
        {"render-indexed cut short before its control word", CHIP_R100,
         cat({pkt3(PACKET3_3D_RNDR_GEN_INDX_PRIM, {0, 3}), reloc(VB)}), "cut short"},
        {"index buffer cut short", CHIP_R200, cat({pkt3(PACKET3_INDX_BUFFER, {INDX_BUFFER_TO_INDEX_PORT, 0}), reloc(IDX)}), "cut short"},
        {"vertex-buffer pointers cut short", CHIP_R100, cat({pkt3(PACKET3_3D_LOAD_VBPNTR, {3, 0, 0}), reloc(VB)}),
         "3D_LOAD_VBPNTR of 3 arrays in 3 dwords"},
        {"seventeen vertex arrays", CHIP_R100, pkt3(PACKET3_3D_LOAD_VBPNTR, {17}), "Only 16 vertex buffers"},
        {"vertex arrays at the IB's end without their second relocation", CHIP_R100,
         cat({pkt3(PACKET3_3D_LOAD_VBPNTR, {2, vbpntr_pair(4, 4), 0, 0}), reloc(VB)}), "No reloc for packet3 47"},
        {"vertex arrays with a filler for their second relocation", CHIP_R100,
         cat({pkt3(PACKET3_3D_LOAD_VBPNTR, {2, vbpntr_pair(4, 4), 0, 0}), reloc(VB),
              words{PACKET2_FILLER, PACKET2_FILLER}}),
         "No reloc for packet3 47"},
        {"vertex array relocation past the chunk", CHIP_R100,
         cat({pkt3(PACKET3_3D_LOAD_VBPNTR, {3, vbpntr_pair(4, 4), 0, 0, vbpntr_pair(4), 0}), reloc(VB), reloc(VB),
              reloc(NUM_BOS)}),
         "after relocations chunk end"},
        {"immediate draw with a list walk", CHIP_R100, pkt3(PACKET3_3D_DRAW_IMMD, {0, vf(PRIM_WALK_LIST, 1)}),
         "PRIM_WALK must be 3"},
        {"hyper-Z clear without owning it", CHIP_R200, pkt3(PACKET3_3D_CLEAR_ZMASK, {0}), ""},
        {"unknown type-3 packet", CHIP_R100, pkt3(0x3C, {0}), "Packet3 opcode 3c not supported"},
        {"colour format 16", CHIP_R100, regs(RB3D_CNTL.offset, {RB3D_CNTL_COLOR_FORMAT.make(16)}),
         "Invalid color buffer format (16)"},
        {"R100 depth xy offset", CHIP_RV200,
         regs(RB3D_CNTL.offset, {RB3D_CNTL_COLOR_FORMAT.make(6) | RB3D_CNTL_DEPTHXY_OFFSET.mask()}),
         "No support for depth xy offset in kms (RB3D_CNTL 0x00001a00)"},
        {"R200 depth xy offset", CHIP_R200,
         regs(RB3D_CNTL.offset, {RB3D_CNTL_COLOR_FORMAT.make(6) | RB3D_CNTL_DEPTHXY_OFFSET.mask()}),
         "No support for depth xy offset"},
        {"R200 bad format before depth xy offset", CHIP_R200,
         regs(RB3D_CNTL.offset, {RB3D_CNTL_COLOR_FORMAT.make(1) | RB3D_CNTL_DEPTHXY_OFFSET.mask()}),
         "Invalid color buffer format (1)"},
        {"texture too small", CHIP_R100,
         cat({r100_colour(), regs(PP_CNTL.offset, {1u << 4}), regs(PP_TXFILTER[0].offset, {0}),
              regs(PP_TXFORMAT[0].offset, {6 | TXFORMAT_WIDTH_LOG2.make(8) | TXFORMAT_HEIGHT_LOG2.make(8)}),
              regs(PP_TXOFFSET[0].offset, {0}), reloc(SMALL), r100_draw()}),
         "Texture of unit 0 needs 262144 bytes"},
        {"texture pitch above 2^31 rounded up", CHIP_RV200,
         cat({r100_colour(), regs(PP_CNTL.offset, {1u << 4}), regs(PP_TXFILTER[0].offset, {0}),
              regs(PP_TXFORMAT[0].offset, {TXFORMAT_NON_POWER2.mask()}), regs(PP_TEX_SIZE[0].offset, {0}),
              regs(PP_TEX_PITCH[0].offset, {0x80000000}), regs(PP_TXOFFSET[0].offset, {0}), reloc(TEX),
              r100_draw()}),
         "Texture of unit 0 needs 4294967296 bytes"},
        {"cube face too small", CHIP_R100,
         cat({r100_colour(), regs(PP_CNTL.offset, {1u << 4}), regs(PP_TXFILTER[0].offset, {0}),
              regs(PP_TXFORMAT[0].offset, {6 | TXFORMAT_CUBIC_R100.mask()}), regs(PP_TXOFFSET[0].offset, {0}),
              reloc(TEX), regs(PP_CUBIC_FACES[0].offset, {0x88}),
              regs(PP_CUBIC_OFFSET_T0, {0, 0, 0, 0, 0}), reloc(TEX), reloc(TEX), reloc(TEX), reloc(TEX),
              reloc(SMALL), r100_draw()}),
         "Cube texture offset greater than object size 262144 ", -1},
        {"cube face past 4 GiB", CHIP_R100,
         cat({r100_colour(), regs(PP_CNTL.offset, {1u << 4}), regs(PP_TXFILTER[0].offset, {0}),
              regs(PP_TXFORMAT[0].offset, {6 | TXFORMAT_CUBIC_R100.mask()}), regs(PP_TXOFFSET[0].offset, {0}),
              reloc(TEX), regs(PP_CUBIC_FACES[0].offset, {0x66}),
              regs(PP_CUBIC_OFFSET_T0, {0xFFFFF000, 0, 0, 0, 0}), reloc(TEX), reloc(TEX), reloc(TEX), reloc(TEX),
              reloc(TEX), r100_draw()}),
         "Cube texture offset greater than object size 4294979584 65536", -1},
        {"vline as part of a longer write", CHIP_R100,
         cat({regs(CRTC_GUI_TRIG_VLINE.offset, {0, 0}), regs(WAIT_UNTIL.offset, {WAIT_CRTC_VLINE}),
              pkt3(PACKET3_NOP, {0})}),
         "illegal vline segment"},
        {"vline without its CRTC id", CHIP_R100,
         cat({regs(CRTC_GUI_TRIG_VLINE.offset, {0}), regs(WAIT_UNTIL.offset, {WAIT_CRTC_VLINE}),
              words{PACKET2_FILLER}}),
         "missing its crtc id"},
        {"source blit from a micro-tiled buffer", CHIP_R100, cat({regs(SRC_PITCH_OFFSET.offset, {0}), reloc(SMALL)}),
         "Cannot src blit from microtiled surface"},
        {"blit offset past its buffer", CHIP_R100, cat({regs(DST_PITCH_OFFSET.offset, {4}), reloc(VB)}),
         "pitch offset 0x1000 past its buffer"},
    };
    // Every case starts from a new parser and track, so the order of the rows doesn't matter, and
    // a row can be added anywhere. The case's name and the log go into the failure text, because
    // the line number is the same for all rows.
    for (const refusal& c : cases) {
        use(c.family);
        EXPECT_EQ(parse(c.ib), c.result) << c.name << "\n" << log;
        // The result alone doesn't prove that the intended check refused the stream, as another
        // check may return the same code. The message tells them apart.
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
    }
}

// The bitmap decides whether a register write is looked at by the checker. A register marked safe
// passes with any value, while a marked one goes to the code that knows it, or is refused if there
// is none.
TEST_F(PreR600Checker, SafeRegistersPassUncheckedByBitmap)
{
    // A one-register write to a safe register: every dword, none checked.
    EXPECT_EQ(parse(one_reg(WAIT_UNTIL.offset, {1, 2, 3, 4})), 0) << log;
    // To a checked register every dword is checked: two relocations.
    EXPECT_EQ(parse(cat({one_reg(RB3D_ZPASS_ADDR.offset, {0, 8}), reloc(SMALL), reloc(VB)})), 0) << log;
    // Both dwords went to the same register, and each took the next relocation in turn: 0 +
    // SMALL's offset, then 8 + VB's.
    EXPECT_EQ(ib[1], 0x700000u);
    EXPECT_EQ(ib[2], 8u + 0x300000);
    // The chips of the quirk list check every 3D register.
    EXPECT_EQ(parse(regs(0x1C14, {0})), 0) << log;
    // Swapped in directly, without use(), so it stays in force for the rest of this test. The same
    // write of 0x1C14 that just passed is now refused, while a register the checker handles, such
    // as the colour offset, still passes with its relocation.
    rdev->r100.reg_safe_bm = r100_quirk_reg_safe_bm.data();
    EXPECT_EQ(parse(regs(0x1C14, {0})), -EINVAL);
    EXPECT_EQ(parse(cat({regs(RB3D_COLOROFFSET.offset, {0}), reloc(CB)})), 0) << log;
}

// Arrays come in pairs: one dword with the sizes and strides of two arrays, then their two
// addresses. An odd last array has a dword of its own and one address. Relocations follow the
// packet in the order of the arrays.
TEST_F(PreR600Checker, VertexArraysTakeOneRelocationEach)
{
    // Three arrays: one pair, then a single.
    const words s = cat({pkt3(PACKET3_3D_LOAD_VBPNTR, {3, vbpntr_pair(4, 8), 0, 16, vbpntr_pair(2), 32}), reloc(VB),
                         reloc(CB), reloc(IDX)});
    // Index 0 is the header, 1 the count, 2 the first pair, 3 and 4 its addresses, 5 the single
    // array's dword and 6 its address. Three different buffers are used so that a relocation given
    // to the wrong array would show.
    ASSERT_EQ(parse(s), 0) << log;
    EXPECT_EQ(ib[3], 0x300000u);
    EXPECT_EQ(ib[4], 16u + 0x100000);
    EXPECT_EQ(ib[6], 32u + 0x400000);
}

TEST_F(PreR600Checker, FillerRunsPassBetweenPackets)
{
    // Every word with type 2 in its top bits is a filler, whatever the rest;
    // what follows a run is checked as ever, and a run may end the IB.
    const words s = cat({words{PACKET2_FILLER, 0x80001234, PACKET2_FILLER}, regs(RB3D_COLOROFFSET.offset, {16}),
                         reloc(VB), words{0xBFFFFFFF}, pkt3(PACKET3_3D_LOAD_VBPNTR, {1, vbpntr_pair(4), 32}), reloc(CB),
                         words{PACKET2_FILLER, PACKET2_FILLER}});
    // The three fillers put the colour offset at index 4. Its relocation takes 5 and 6, the lone
    // filler 7, and the vertex packet starts at 8, which puts the array address at 11. Both being
    // patched shows that a run of fillers shifts neither the register writes nor the relocations
    // that follow.
    ASSERT_EQ(parse(s), 0) << log;
    EXPECT_EQ(ib[4], 16u + 0x300000);
    EXPECT_EQ(ib[11], 32u + 0x100000);
    // Skipping a run must not also skip the packet behind it, so a forbidden register after two
    // fillers is refused just as it is at the start of an IB.
    EXPECT_EQ(parse(cat({words{PACKET2_FILLER, PACKET2_FILLER}, regs(0x1C00, {0})})), -EINVAL);
    EXPECT_NE(log.find("Forbidden register 0x1C00"), std::string::npos) << log;
}

// A vline wait is three packets in a fixed order: the trigger line, the WAIT_UNTIL and a NOP with
// the CRTC's object id. The stream names CRTC 0's register whichever CRTC is meant, and the
// checker rewrites it by looking up the id.
TEST_F(PreR600Checker, VlineWaitFollowsItsCrtc)
{
    // The words are the trigger header and value at 0 and 1, the WAIT_UNTIL header and value at 2
    // and 3, and the NOP with its id at 4 and 5.
    const words s = cat({regs(CRTC_GUI_TRIG_VLINE.offset, {0x100}), regs(WAIT_UNTIL.offset, {WAIT_CRTC_VLINE}),
                         pkt3(PACKET3_NOP, {crtcs[1].base.base.id})});
    ASSERT_EQ(parse(s), 0) << log;
    EXPECT_EQ(ib[0], r100::packet0(CRTC2_GUI_TRIG_VLINE)) << "CRTC 1 waits on its own register";
    // The wait has to be changed together with the trigger register: bit 31 is added to the
    // client's value for CRTC 1.
    EXPECT_EQ(ib[3], WAIT_CRTC_VLINE | (1u << 31));
    // The stream is unchanged and still accepted, but both words of the WAIT_UNTIL packet become
    // fillers. That keeps the IB's length, so what follows need not move.
    crtcs[1].base.enabled = false;
    ASSERT_EQ(parse(s), 0) << log;
    EXPECT_EQ(ib[2], PACKET2_FILLER) << "a CRTC that is off is not waited for";
    EXPECT_EQ(ib[3], PACKET2_FILLER);
    // An id that belongs to no object gives -ENOENT rather than -EINVAL. Adding 100 to the higher
    // of the two registered ids keeps it clear of both.
    EXPECT_EQ(parse(cat({regs(CRTC_GUI_TRIG_VLINE.offset, {0}), regs(WAIT_UNTIL.offset, {WAIT_CRTC_VLINE}),
                         pkt3(PACKET3_NOP, {crtcs[1].base.base.id + 100})})),
              -ENOENT);
}

TEST_F(PreR600Checker, TextureFormatsByFamily)
{
    // Format 13 keeps what the unit had: a 64x64 texture of 4 bytes fits TEX,
    // of the default 64 bytes it does not.
    const auto tex = [](uint32_t format) {
        // The format register is written twice. The first write, with format 6, gives the unit 4
        // bytes a texel, so 64 * 64 * 4 = 16384 bytes are needed. If format 13 put the unit back
        // to 64 bytes, the need would be 262144, more than TEX holds.
        return cat({r100_colour(), regs(PP_CNTL.offset, {1u << 4}), regs(PP_TXFILTER[0].offset, {0}),
                    regs(PP_TXFORMAT[0].offset, {6 | TXFORMAT_WIDTH_LOG2.make(6) | TXFORMAT_HEIGHT_LOG2.make(6)}),
                    regs(PP_TXFORMAT[0].offset, {format | TXFORMAT_WIDTH_LOG2.make(6) | TXFORMAT_HEIGHT_LOG2.make(6)}),
                    regs(PP_TXOFFSET[0].offset, {0}), reloc(TEX), r100_draw()});
    };
    EXPECT_EQ(parse(tex(13)), 0) << log;
    EXPECT_EQ(parse(tex(5)), 0) << log;   // 2 bytes
    // The offset of the texture counts: 16 KiB at 48 KiB of 64 KiB fits, at
    // 60 KiB it does not.
    const auto at = [](uint32_t offset) {
        return cat({r100_colour(), regs(PP_CNTL.offset, {1u << 4}), regs(PP_TXFILTER[0].offset, {0}),
                    regs(PP_TXFORMAT[0].offset, {6 | TXFORMAT_WIDTH_LOG2.make(6) | TXFORMAT_HEIGHT_LOG2.make(6)}),
                    regs(PP_TXOFFSET[0].offset, {offset}), reloc(TEX), r100_draw()});
    };
    // The sum is 49152 + 16384 = 65536, exactly the buffer's size, so the limit itself is
    // accepted. At 60 KiB the sum is 77824.
    EXPECT_EQ(parse(at(48 << 10)), 0) << log;
    EXPECT_EQ(parse(at(60 << 10)), -EINVAL);
}

TEST_F(PreR600Checker, R200VertexFormatAndTiling)
{
    use(CHIP_R200);
    // FMT_1 adds to what FMT_0 set; a later FMT_0 starts over. Immediate
    // draws prove the size: 3 vertices of 3 dwords.
    const words immd = pkt3(PACKET3_3D_DRAW_IMMD_2, {vf(PRIM_WALK_RING, 3), 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The FMT_0 write comes last and leaves 3 dwords a vertex, so 3 * 3 = 9 dwords match the
    // packet.
    EXPECT_EQ(parse(cat({r100_colour(), regs(R200_SE_VTX_FMT_1.offset, {2}), regs(R200_SE_VTX_FMT_0.offset, {1}),
                         immd})),
              0)
        << log;
    // The same two writes the other way round. FMT_1 now adds to the 3 dwords of FMT_0, so three
    // vertices need more than the nine dwords in the packet.
    EXPECT_EQ(parse(cat({r100_colour(), regs(R200_SE_VTX_FMT_0.offset, {1}), regs(R200_SE_VTX_FMT_1.offset, {2}),
                         immd})),
              -EINVAL);
    // Texture offsets get the buffer's tiling bits unless the client keeps its own.
    ASSERT_EQ(parse(cat({regs(R200_PP_TXOFFSET_0.offset, {0x40 | 0xC}), reloc(SMALL)})), 0) << log;
    // The client's 0xC in the low bits is replaced by the micro-tiling bit that SMALL's flags ask
    // for, while 0x40, a part of the address, is kept.
    EXPECT_EQ(ib[1], 0x700000u + (0x40 | TXOFFSET_MICRO));
    ASSERT_EQ(parse(cat({regs(R200_PP_TXOFFSET_0.offset, {0x40 | 0xC}), reloc(SMALL)}), VAZODU_CS_KEEP_TILING_FLAGS),
              0);
    // With the keep flag the whole value 0x4C stays and just the GPU offset is added.
    EXPECT_EQ(ib[1], 0x700000u + 0x4C);
}

// ---- R300 to R520 ----

// Colour buffer 0 of R300 to R520: 64 pixels of format `format` over
// `lines` (the scissor's edge), every channel written, no depth.
words r300_target(uint32_t bo = CB, uint32_t lines = 64, uint32_t format = 6)
{
    // The scissor field holds the last line drawn, so `lines` is stored less one. Chips before
    // R500 have a guard band of 1440 lines in it, and callers add R300_SCISSOR_BIAS there when
    // they want real lines. With the plain default of 64 such a chip has no lines to draw, and the
    // colour buffer's size then limits nothing. Depth is off so that a test on colours or textures
    // needs no z buffer.
    return cat({regs(R300_RB3D_CCTL.offset, {0}), regs(R300_SC_SCISSOR1.offset, {R300_SCISSOR_Y.make(lines - 1)}),
                regs(R300_RB3D_COLOROFFSET[0].offset, {0}), reloc(bo),
                regs(R300_RB3D_COLORPITCH[0].offset, {64 | R300_COLORPITCH_FORMAT.make(format)}), reloc(bo),
                regs(R300_RB3D_COLOR_CHANNEL_MASK.offset, {0xF}), regs(R300_ZB_CNTL.offset, {0})});
}
// The same with every texture unit off, as a stream's state starts.
words r300_colour(uint32_t bo = CB, uint32_t lines = 64, uint32_t format = 6)
{
    // Needed for the same reason as in r100_colour: until TX_ENABLE is written, a draw needs a
    // texture in all sixteen units.
    return cat({r300_target(bo, lines, format), regs(R300_TX_ENABLE.offset, {0})});
}
words r300_draw(uint32_t n = 3, uint32_t bo = VB)
{
    // Here the vertex size comes from a register of its own, not from a format dword in the draw
    // packet, so this packet has only the control dword. The need is again n * 4 dwords.
    return cat({regs(R300_VAP_VTX_SIZE.offset, {4}), one_array(bo, 4),
                pkt3(PACKET3_3D_DRAW_VBUF_2, {vf(PRIM_WALK_LIST, n)})});
}

TEST_F(PreR600Checker, R300DrawIsAccepted)
{
    use(CHIP_R300);
    // The 1440-line guard band lies above the scissor's bottom edge.
    EXPECT_EQ(parse(cat({r300_colour(CB, 64 + R300_SCISSOR_BIAS), r300_draw()})), 0) << log;
    EXPECT_EQ(parse(cat({r300_colour(SMALL, 64 + R300_SCISSOR_BIAS), r300_draw()})), -EINVAL);
    // An edge inside the guard band leaves nothing to draw; it never wraps
    // into a height of four billion lines.
    EXPECT_EQ(parse(cat({r300_colour(SMALL, 100), r300_draw()})), 0) << log;
    // R500 has no guard band in the scissor, so 64 is passed as it is.
    use(CHIP_RV515);
    EXPECT_EQ(parse(cat({r300_colour(CB, 64), r300_draw()})), 0) << log;
}

TEST_F(PreR600Checker, R300Refusals)
{
    // An indexed draw is sized by the maximum index register, not by its count of 3: index 256
    // means 257 vertices of 4 dwords, or 1028 of 1024. Texture sides are stored less one, so 63 |
    // (63 << 11) is 64 x 64, and at 16 bytes a texel that needs 65536 bytes. The index buffer at
    // offset 4096 has no room for even one dword: 4096 + 4 = 4100. Several rows pair with
    // R300FamilyRules, which shows the same write accepted on a neighbouring family.
    const refusal cases[] = {
        {"colour buffer too small", CHIP_RV515, cat({r300_colour(SMALL), r300_draw()}),
         "Buffer too small for color buffer 0"},
        {"colour format 5 before R500", CHIP_RS740, cat({regs(R300_RB3D_COLORPITCH[0].offset, {5u << 21}), reloc(CB)}),
         "Invalid color buffer format (5)!"},
        {"z too small", CHIP_RV515,
         cat({r300_colour(), regs(R300_ZB_CNTL.offset, {R300_ZB_Z_ENABLE.mask()}), regs(R300_ZB_FORMAT.offset, {2}),
              regs(R300_ZB_DEPTHOFFSET.offset, {0}), reloc(SMALL), regs(R300_ZB_DEPTHPITCH.offset, {64}),
              reloc(SMALL), r300_draw()}),
         "Buffer too small for z buffer"},
        {"indexed draw past its array", CHIP_R300,
         cat({r300_colour(CB, 64 + R300_SCISSOR_BIAS), regs(R300_VAP_VF_MAX_VTX_INDX.offset, {256}), one_array(VB, 4),
              pkt3(PACKET3_3D_DRAW_INDX_2, {vf(PRIM_WALK_IND, 3)})}),
         "Vertex array 0 need 1028"},
        {"texture too small", CHIP_RV515,
         cat({r300_colour(), regs(R300_TX_ENABLE.offset, {1}), regs(R300_TX_FORMAT0, {63 | (63u << 11)}),
              regs(R300_TX_FORMAT1, {0x1D}), regs(R300_TX_FORMAT2, {63}), regs(R300_TX_OFFSET, {0}), reloc(SMALL),
              r300_draw()}),
         "Texture of unit 0 needs 65536"},
        {"texture format 0x1F on RV380", CHIP_RV380, regs(R300_TX_FORMAT1, {0x1F}), "Invalid texture format 31"},
        {"TXFORMAT_MSB before R500", CHIP_R420, regs(R300_TX_FORMAT2, {R500_TX_FORMAT_MSB.mask()}),
         "Forbidden bit TXFORMAT_MSB"},
        {"Z cache register on R350", CHIP_R350, regs(R300_ZB_ZCACHE_CTLSTAT_GB.offset, {0}), "Forbidden register 0x4028"},
        {"hyper-Z register without owning it", CHIP_R300, regs(R300_ZB_HIZ_OFFSET.offset, {4}),
         "Forbidden register 0x4F30"},
        {"CMASK without owning it", CHIP_R420, regs(R300_RB3D_CCTL.offset, {R300_CCTL_CMASK_ENABLE.mask()}),
         "Cannot enable CMASK"},
        {"CMASK clear without owning it", CHIP_R420, pkt3(PACKET3_3D_CLEAR_CMASK, {0}), ""},
        {"alternate vertex count before R500", CHIP_RS690, regs(R500_VAP_INDEX_OFFSET_ALT.offset, {0}),
         "Forbidden register 0x2088"},
        {"unified shader data off RV530", CHIP_RV515, regs(R500_GA_US_VECTOR_DATA_EX.offset, {0}),
         "Forbidden register 0x4BE8"},
        {"render-indexed is R100's", CHIP_R300, pkt3(PACKET3_3D_RNDR_GEN_INDX_PRIM, {0, 0, 0, 0}),
         "Packet3 opcode 23 not supported"},
        {"register past the R300 bitmap", CHIP_R300, regs(0x4F7C, {0, 0}), ""},
        {"index buffer too small", CHIP_RV530, cat({pkt3(PACKET3_INDX_BUFFER, {INDX_BUFFER_TO_INDEX_PORT, 4096, 1}), reloc(IDX)}),
         "INDX_BUFFER (need 4100"},
    };
    // use() has to come before parse(), because it chooses the checker's family rules as well as
    // the bitmap. The same stream can be right on one family and refused on the next.
    for (const refusal& c : cases) {
        use(c.family);
        EXPECT_EQ(parse(c.ib), c.result) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
    }
}

// The accepting side of the family rows above: colour format 5 from R500 on, the Z cache register
// on RV350, texture format 0x1F on R420 and the unified shader data on RV530. A change to a family
// limit should show in one of the two tests.
TEST_F(PreR600Checker, R300FamilyRules)
{
    use(CHIP_RV515);
    EXPECT_EQ(parse(cat({regs(R300_RB3D_COLORPITCH[0].offset, {5u << 21}), reloc(CB)})), 0) << log;
    use(CHIP_RV350);
    EXPECT_EQ(parse(regs(R300_ZB_ZCACHE_CTLSTAT_GB.offset, {0})), 0) << log;
    use(CHIP_R420);
    EXPECT_EQ(parse(regs(R300_TX_FORMAT1, {0x1F})), 0) << log;
    use(CHIP_RV530);
    EXPECT_EQ(parse(regs(R500_GA_US_VECTOR_DATA_EX.offset, {0})), 0) << log;
    // Hyper-Z enable from a client that does not own it is quietly dropped.
    ASSERT_EQ(parse(regs(R300_SC_HYPERZ.offset, {3})), 0) << log;
    // The write is accepted, but bit 0 is cleared and the other bit stays, so 3 becomes 2. The
    // client gets no error and has to be told apart by the patched word.
    EXPECT_EQ(ib[1], 2u);
    drm_file owner{};
    // Ownership is a comparison of two pointers: the client of this parse and the device's hyper-Z
    // owner. Both have to be set to the same file. From here on the enable bit is kept, and the
    // clear packet, refused without ownership, passes.
    filp = &owner;
    rdev->hyperz_filp = &owner;
    ASSERT_EQ(parse(regs(R300_SC_HYPERZ.offset, {3})), 0) << log;
    EXPECT_EQ(ib[1], 3u);
    EXPECT_EQ(parse(pkt3(PACKET3_3D_CLEAR_HIZ, {0})), 0) << log;
    // Macro and square micro tiling: 0x14 on the texture offset.
    ASSERT_EQ(parse(cat({regs(R300_TX_OFFSET, {0x100}), reloc(TILED)})), 0) << log;
    // The tiling bits are set in the low part of the relocated address, which the aligned offsets
    // leave free.
    EXPECT_EQ(ib[1], (0x100u + 0x600000) | 0x14);
}

// ---- both checkers ----

// A draw's buffers are proven once and not again until their inputs change:
// each stream's first draw passes, and its second, after one input changed,
// is refused.
TEST_F(PreR600Checker, LaterDrawsAreProvenAgainAfterTheirInputsChange)
{
    // A texture of 64 x 64 texels of 4 bytes, 16384 bytes, without its offset. Each case adds the
    // offset and relocation itself, so that it can move the texture between its two draws.
    const words texture = cat({regs(PP_CNTL.offset, {1u << 4}), regs(PP_TXFILTER[0].offset, {0}),
                               regs(PP_TXFORMAT[0].offset, {6 | TXFORMAT_WIDTH_LOG2.make(6) |
                                                                TXFORMAT_HEIGHT_LOG2.make(6)})});
    // The same 200 vertices as the first draw, 800 dwords, but without loading the array again.
    // What changes between the draws is then just the array's own state.
    const words vbuf_200 = pkt3(PACKET3_3D_DRAW_VBUF, {0, vf(PRIM_WALK_LIST, 200)});
    // The second draw's needs, in dwords: 2496 / 4 + 800 = 1424 for the later offset, 200 * 8 =
    // 1600 for the wider stride, and 4088 / 4 + 3 * 4 = 1034 for the second array. The
    // render-indexed packet brings its own buffer and a maximum index of 1000; format 0 is 2
    // dwords a vertex, so it needs 1001 * 2 = 2002. For R300, index 100 needs 404 and index 256
    // needs 1028. The message with these numbers proves that the second draw was the one refused.
    const refusal cases[] = {
        {"more vertices from the same array", CHIP_R100,
         cat({r100_colour(), r100_draw(200), pkt3(PACKET3_3D_DRAW_VBUF, {0, vf(PRIM_WALK_LIST, 300)})}),
         "Vertex array 0 need 1200"},
        {"the same buffer from a later offset", CHIP_R100,
         cat({r100_colour(), r100_draw(200), one_array(VB, 4, 4096 - 1600), vbuf_200}), "Vertex array 0 need 1424"},
        {"a smaller buffer", CHIP_RV200, cat({r100_colour(), r100_draw(1000, CB), r100_draw(1000, VB)}),
         "Vertex array 0 need 4000"},
        {"a wider stride", CHIP_R100, cat({r100_colour(), r100_draw(200), one_array(VB, 8), vbuf_200}),
         "Vertex array 0 need 1600"},
        {"a second array", CHIP_R100,
         cat({r100_colour(), r100_draw(3), pkt3(PACKET3_3D_LOAD_VBPNTR, {2, vbpntr_pair(4, 4), 0, 4096 - 8}),
              reloc(VB), reloc(VB), pkt3(PACKET3_3D_DRAW_VBUF, {0, vf(PRIM_WALK_LIST, 3)})}),
         "Vertex array 1 need 1034"},
        {"render-indexed from another buffer", CHIP_R100,
         cat({r100_colour(), r100_draw(3), pkt3(PACKET3_3D_RNDR_GEN_INDX_PRIM, {0, 1000, 0, vf(PRIM_WALK_IND, 3)}),
              reloc(SMALL)}),
         "Vertex array 0 need 2002"},
        {"a higher maximum index", CHIP_R300,
         cat({r300_colour(CB, 64 + R300_SCISSOR_BIAS), regs(R300_VAP_VF_MAX_VTX_INDX.offset, {100}),
              one_array(VB, 4), pkt3(PACKET3_3D_DRAW_INDX_2, {vf(PRIM_WALK_IND, 3)}),
              regs(R300_VAP_VF_MAX_VTX_INDX.offset, {256}), pkt3(PACKET3_3D_DRAW_INDX_2, {vf(PRIM_WALK_IND, 3)})}),
         "Vertex array 0 need 1028"},
        {"a texture moved to a smaller buffer", CHIP_R100,
         cat({r100_colour(), texture, regs(PP_TXOFFSET[0].offset, {0}), reloc(TEX), r100_draw(),
              regs(PP_TXOFFSET[0].offset, {0}), reloc(SMALL), r100_draw()}),
         "Texture of unit 0 needs 16384 bytes but is 4096"},
        {"a texture grown", CHIP_R100,
         cat({r100_colour(), texture, regs(PP_TXOFFSET[0].offset, {0}), reloc(TEX), r100_draw(),
              regs(PP_TXFORMAT[0].offset, {6 | TXFORMAT_WIDTH_LOG2.make(8) | TXFORMAT_HEIGHT_LOG2.make(8)}),
              r100_draw()}),
         "Texture of unit 0 needs 262144 bytes but is 65536"},
    };
    for (const refusal& c : cases) {
        use(c.family);
        EXPECT_EQ(parse(c.ib), c.result) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
    }
    // Fewer vertices from arrays proven for more pass, in either order.
    use(CHIP_R100);
    // The other direction: 100 vertices are covered by the proof for 200, and 256 ask for a new
    // one that just fits, 256 * 4 = 1024 dwords. A checker that refused whenever the count changed
    // would fail here.
    EXPECT_EQ(parse(cat({r100_colour(), r100_draw(200), r100_draw(100), r100_draw(256)})), 0) << log;
}

// The engine keeps the texture enables an earlier stream set: until a
// stream sets them, every unit counts as enabled, so a draw needs a texture
// in each; once set, their value holds.
TEST_F(PreR600Checker, TextureEnablesCountAsSetUntilTheStreamSetsThem)
{
    // Units 0 to n - 1 of 64 x 64 texels of 4 bytes in TEX.
    const auto r100_units = [](uint32_t n) {
        words out;
        for (uint32_t u = 0; u < n; ++u)
            out = cat({out, regs(PP_TXFILTER[u].offset, {0}),
                       regs(PP_TXFORMAT[u].offset, {6 | TXFORMAT_WIDTH_LOG2.make(6) | TXFORMAT_HEIGHT_LOG2.make(6)}),
                       regs(PP_TXOFFSET[u].offset, {0}), reloc(TEX)});
        return out;
    };
    const auto r300_units = [](uint32_t n) {
        // One register write covers n consecutive registers, one for each unit, with the same
        // value in each. The offset write then needs n relocations, which the loop appends in unit
        // order.
        words out = cat({regs(R300_TX_FORMAT0, words(n, 63 | (63u << 11))), regs(R300_TX_FORMAT1, words(n, 0x04)),
                         regs(R300_TX_FORMAT2, words(n, 63)), regs(R300_TX_OFFSET, words(n, 0))});
        for (uint32_t u = 0; u < n; ++u)
            out = cat({out, reloc(TEX)});
        return out;
    };
    // Gives chips before R500 64 real lines below the guard band, so their colour buffer is
    // checked as well. The RV515 case takes the default of 64 instead.
    const uint32_t r300_lines = 64 + R300_SCISSOR_BIAS;
    // Enables written after the draw come too late, as the draw is checked when the checker
    // reaches it. Bits 4 and 5 of PP_CNTL enable units 0 and 1, so 3 << 4 leaves unit 2 off. For
    // R300 the mask 0x7FFF enables units 0 to 14 and leaves unit 15 off, which is why fifteen
    // textures are enough there.
    const refusal cases[] = {
        {"R100 without enables, every unit textured", CHIP_R100, cat({r100_target(), r100_units(3), r100_draw()}), "",
         0},
        {"R100 without enables, unit 2 untextured", CHIP_RV200, cat({r100_target(), r100_units(2), r100_draw()}),
         "No texture bound to unit 2"},
        {"R200 without enables", CHIP_R200, cat({r100_target(), r100_draw()}), "No texture bound to unit 0"},
        {"R100 enables set after the draw", CHIP_R100, cat({r100_target(), r100_draw(), regs(PP_CNTL.offset, {0})}),
         "No texture bound to unit 0"},
        {"R100 enables set, a unit off", CHIP_R100,
         cat({r100_target(), regs(PP_CNTL.offset, {3u << 4}), r100_units(2), r100_draw()}), "", 0},
        {"R300 without enables, every unit textured", CHIP_RV380,
         cat({r300_target(CB, r300_lines), r300_units(16), r300_draw()}), "", 0},
        {"R300 without enables, unit 15 untextured", CHIP_R300,
         cat({r300_target(CB, r300_lines), r300_units(15), r300_draw()}), "No texture bound to unit 15"},
        {"R500 enables set after the draw", CHIP_RV515,
         cat({r300_target(), r300_draw(), regs(R300_TX_ENABLE.offset, {0})}), "No texture bound to unit 0"},
        {"R300 enables set, a unit off", CHIP_RV380,
         cat({r300_target(CB, r300_lines), regs(R300_TX_ENABLE.offset, {0x7FFF}), r300_units(15), r300_draw()}), "",
         0},
    };
    for (const refusal& c : cases) {
        use(c.family);
        EXPECT_EQ(parse(c.ib), c.result) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
    }
}

// Texture registers given again before each draw: the values a unit holds
// keep its proof, and any change, to a value a register held before too, has
// the next draw prove the unit again. Each case's last draw is refused (or
// passes where its result says so).
TEST_F(PreR600Checker, TexturesGivenAgainAreProvenByWhatTheUnitHolds)
{
    // The argument is the base-2 logarithm of both sides: pot(6) is 64 x 64 and 16384 bytes,
    // pot(7) is 128 x 128 and 65536 bytes, which just fills TEX, and pot(8) needs 262144 and never
    // fits.
    const auto pot = [](uint32_t log2) {
        return 6 | TXFORMAT_WIDTH_LOG2.make(log2) | TXFORMAT_HEIGHT_LOG2.make(log2);   // 4-byte texels
    };
    // Writes the whole group for unit 0, enable and relocation included, as a client does that
    // repeats its state before each draw.
    const auto r100_texture = [](uint32_t format, uint32_t filter = 0) {
        return cat({regs(PP_CNTL.offset, {1u << 4}), regs(PP_TXFILTER[0].offset, {filter}),
                    regs(PP_TXFORMAT[0].offset, {format}), regs(PP_TXOFFSET[0].offset, {0}), reloc(TEX)});
    };
    // The R200 registers of a unit are addressed as this base plus an offset for each register.
    // The texture offset register lies elsewhere and has its own name.
    const uint32_t r200_unit0 = R200_PP_TXFILTER_0.offset;
    const words r200_texture =
        cat({regs(PP_CNTL.offset, {1u << 4}), regs(r200_unit0 + R200_TXFILTER, {0}),
             regs(r200_unit0 + R200_TXFORMAT, {6 | TXFORMAT_WIDTH_LOG2.make(6) | TXFORMAT_HEIGHT_LOG2.make(6)}),
             regs(r200_unit0 + R200_TXFORMAT_X, {0}), regs(R200_PP_TXOFFSET_0.offset, {0}), reloc(TEX)});
    // A texture whose sides need not be powers of two: the size register holds both sides less
    // one, and the pitch register holds the bytes of a row less 32. This one is 64 lines of 256
    // bytes, or 16384 in all.
    const words r100_pitched = cat({r100_texture(6 | TXFORMAT_NON_POWER2.mask()),
                                    regs(PP_TEX_SIZE[0].offset, {63 | (63u << 16)}),
                                    regs(PP_TEX_PITCH[0].offset, {256 - 32})});
    // R300 group: 128 x 256 texels of 4 bytes (131072 bytes), or 65536 in
    // 8-byte blocks when FORMAT2's top format bit makes it compressed.
    const uint32_t size_64 = 63 | (63u << 11), size_128x256 = 127 | (255u << 11);
    const auto r300_texture = [](uint32_t format0, uint32_t format2) {
        return cat({regs(R300_TX_ENABLE.offset, {1}), regs(R300_TX_FILTER0, {0}), regs(R300_TX_FORMAT0, {format0}),
                    regs(R300_TX_FORMAT1, {0x04}), regs(R300_TX_FORMAT2, {format2}), regs(R300_TX_OFFSET, {0}),
                    reloc(TEX)});
    };
    const uint32_t msb = R500_TX_FORMAT_MSB.mask();
    // The mip chain of a 128 x 128 texture is 65536 + 16384 + 4096 + 1024 + 256 + 64 + 16 + 4 =
    // 87380 bytes. A pitched texture of 301 lines is rounded up to 512, so 512 * 256 = 131072, and
    // 64 lines of 2048 bytes give the same. The earlier draws in each case fit and have to pass,
    // since a refusal there would print another size. On chips before R500, the 64-line colour
    // target lies inside the guard band, so the texture alone decides.
    const refusal cases[] = {
        {"a format given back after another", CHIP_R100,
         cat({r100_colour(), r100_texture(pot(6)), r100_draw(), regs(PP_TXFORMAT[0].offset, {pot(8)}),
              regs(PP_TXFORMAT[0].offset, {pot(6)}), r100_draw(), r100_texture(pot(6)), r100_draw(),
              regs(PP_TXFORMAT[0].offset, {pot(8)}), r100_draw()}),
         "Texture of unit 0 needs 262144 bytes"},
        {"mip levels from the filter", CHIP_RV200,
         cat({r100_colour(), r100_texture(pot(7)), r100_draw(), r100_texture(pot(7), TXFILTER_MIP_LEVELS.make(7)),
              r100_draw()}),
         "Texture of unit 0 needs 87380 bytes"},
        {"a second unit enabled", CHIP_R100,
         cat({r100_colour(), r100_texture(pot(6)), r100_draw(), regs(PP_CNTL.offset, {3u << 4}), r100_draw()}),
         "No texture bound to unit 1"},
        {"a pitched texture grown taller", CHIP_R100,
         cat({r100_colour(), r100_pitched, r100_draw(), r100_pitched, r100_draw(),
              regs(PP_TEX_SIZE[0].offset, {63 | (300u << 16)}), r100_draw()}),
         "Texture of unit 0 needs 131072 bytes"},
        {"a pitched texture's wider pitch", CHIP_R100,
         cat({r100_colour(), r100_pitched, r100_draw(), regs(PP_TEX_PITCH[0].offset, {2048 - 32}), r100_draw()}),
         "Texture of unit 0 needs 131072 bytes"},
        {"an R200 texture turned into a cube", CHIP_R200,
         cat({r100_colour(), r200_texture, r100_draw(), r200_texture, r100_draw(),
              regs(r200_unit0 + R200_TXFORMAT_X, {R200_TXFORMAT_X_TYPE.make(1)}), r100_draw()}),
         "No buffer for cube face 1 of unit 0"},
        {"an R300 size given back after another", CHIP_R300,
         cat({r300_colour(), r300_texture(size_64, 0), r300_draw(), regs(R300_TX_FORMAT0, {size_128x256}),
              regs(R300_TX_FORMAT0, {size_64}), r300_draw(), r300_texture(size_64, 0), r300_draw(),
              regs(R300_TX_FORMAT0, {size_128x256}), r300_draw()}),
         "Texture of unit 0 needs 131072 bytes"},
        {"an R300 texture moved to a smaller buffer", CHIP_R420,
         cat({r300_colour(), r300_texture(size_64, 0), r300_draw(), regs(R300_TX_OFFSET, {0}), reloc(SMALL),
              r300_draw()}),
         "Texture of unit 0 needs 16384 bytes but is 4096"},
        {"an R300 second unit enabled", CHIP_R300,
         cat({r300_colour(), r300_texture(size_64, 0), r300_draw(), regs(R300_TX_ENABLE.offset, {3}), r300_draw()}),
         "No texture bound to unit 1"},
        // FORMAT1 and FORMAT2 both set the compression: the later one holds.
        {"R500 compression undone by FORMAT1 given again", CHIP_RV515,
         cat({r300_colour(), r300_texture(size_128x256, msb), r300_draw(), regs(R300_TX_FORMAT1, {0x04}),
              r300_draw()}),
         "Texture of unit 0 needs 131072 bytes"},
        {"R500 compression set again by FORMAT2", CHIP_RV530,
         cat({r300_colour(), r300_texture(size_128x256, msb), r300_draw(), regs(R300_TX_FORMAT1, {0x04}),
              regs(R300_TX_FORMAT2, {msb}), r300_draw(), r300_texture(size_128x256, msb), r300_draw()}),
         "", 0},
    };
    for (const refusal& c : cases) {
        use(c.family);
        // Accepting rows matter here as much as refusing ones: the last row fails if the
        // compression set by FORMAT2 isn't taken up again, since the texture would then need
        // 131072 bytes.
        EXPECT_EQ(parse(c.ib), c.result) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
    }
}

// A 2D texture's bytes on R300 and R500: rounded sides, the pitch in place
// of the width, R500's eleventh size bits. 64 KiB buffer, 16-byte texels.
TEST_F(PreR600Checker, R300TextureShapes)
{
    // The colour target and vertex draw are the same in all cases and fit, so just the three
    // values passed in decide the result. Format 0x1D gives the 16 bytes a texel.
    const auto textured = [](uint32_t filter, uint32_t format0, uint32_t format2) {
        return cat({r300_colour(), regs(R300_TX_ENABLE.offset, {1}), regs(R300_TX_FILTER0, {filter}),
                    regs(R300_TX_FORMAT0, {format0}), regs(R300_TX_FORMAT1, {0x1D}), regs(R300_TX_FORMAT2, {format2}),
                    regs(R300_TX_OFFSET, {0}), reloc(TEX), r300_draw()});
    };
    const uint32_t size_64x64 = 63 | (63u << 11);
    const uint32_t size_65x64 = 64 | (63u << 11);
    // A clamp mode in the filter's field for the horizontal direction. With it the width is used
    // as given and not rounded up to a power of two.
    const uint32_t clamp_s = 2;
    // The sizes are 64 * 64 * 16 = 65536, which fills TEX exactly; 128 * 64 * 16 = 131072 once 65
    // is rounded up; and 65 * 64 * 16 = 66560 when it isn't. The pitch is stored less one, so 127
    // means 128. An eleventh size bit adds 2048 to the side: 64 + 2048 = 2112 rounds up to 4096,
    // and 4096 * 64 * 16 = 4194304.
    const refusal cases[] = {
        {"64 x 64 filling its buffer", CHIP_RV515, textured(0, size_64x64, 0), "", 0},
        {"65 wide rounded to 128", CHIP_R300, textured(0, size_65x64, 0), "needs 131072 bytes"},
        {"65 wide clamped, not rounded", CHIP_R300, textured(clamp_s, size_65x64, 0), "needs 66560 bytes"},
        {"a pitch of 128 in place of the width", CHIP_R420, textured(0, size_64x64 | R300_TX_USE_PITCH.mask(), 127),
         "needs 131072 bytes"},
        {"R500 width bit 11", CHIP_RV515, textured(0, size_64x64, R500_TX_WIDTH_11.mask()), "needs 4194304 bytes"},
        {"R500 height bit 11", CHIP_RV530, textured(0, size_64x64, R500_TX_HEIGHT_11.mask()), "needs 4194304 bytes"},
    };
    for (const refusal& c : cases) {
        use(c.family);
        EXPECT_EQ(parse(c.ib), c.result) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
    }
}

// The dwords of a vertex format: two for the position and each component's
// own (bits 15 to 17 count extra dwords).
TEST_F(PreR600Checker, VertexFormatDwords)
{
    // The function depends on nothing but its argument, so it is called directly, with no stream
    // or device. The last two rows guard the bits between: 0x07F80000 must add nothing, and all
    // bits together must add 39 to the base of 2.
    const struct {
        uint32_t fmt;
        uint32_t dwords;
    } cases[] = {
        {0, 2},
        {1u << 0, 3},                         // a one-dword component
        {1u << 1, 5},                         // a three-dword component
        {1u << 7, 4},                         // a two-dword component
        {7u << 15, 9},                        // seven extra dwords
        {(1u << 18) | (1u << 27) | (1u << 31), 8},
        {0x07F80000, 2},                      // bits without dwords
        {0xFFFFFFFF, 41},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r100_get_vtx_size(c.fmt), c.dwords) << std::hex << c.fmt;
}

// ---- the 2D engine ----

// A 64 x 256 destination of 4-byte pixels fills CB exactly: rows of 256
// bytes.
words dst(uint32_t bo = CB, uint32_t pitch = 256, uint32_t offset = 0)
{
    // Pitch and offset are both in bytes here; pitch_offset packs them into the register's fields
    // and appends the relocation. With the defaults, 256 rows of 256 bytes are 65536, so one more
    // row or pixel in a test goes past the end.
    return pitch_offset(DST_PITCH_OFFSET.offset, bo, pitch, offset);
}
words src(uint32_t bo = TEX, uint32_t pitch = 256, uint32_t offset = 0)
{
    // The same shape as dst() but on TEX, so that source and destination are separate buffers and
    // an error message tells which side overran.
    return pitch_offset(SRC_PITCH_OFFSET.offset, bo, pitch, offset);
}
words master(uint32_t v)
{
    return regs(DP_GUI_MASTER_CNTL.offset, {v});
}
words directions(uint32_t dp_cntl)
{
    return regs(DP_CNTL.offset, {dp_cntl});
}
words fill_of(const words& target, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
              uint32_t datatype = GMC_DST_32BPP)
{
    // The pattern copy reads no source, so only the destination's pitch/offset is selected and
    // relocated. rect_at comes last because its size write starts the operation, which is checked
    // against the state written up to then.
    return cat({target, master(gmc(ROP_PATCOPY, datatype, GMC_DST_PITCH_OFFSET_CNTL)), rect_at(x, y, w, h)});
}
words fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    return fill_of(dst(), x, y, w, h);
}
words copy_from(uint32_t sx, uint32_t sy, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // The source position is set apart from the destination's, while width and height serve for
    // both. A case can therefore keep the destination inside its buffer and move only the source
    // past its own.
    return cat({dst(), src(), master(gmc(ROP_SRCCOPY)), regs(SRC_Y_X.offset, {y_x(sx, sy)}), rect_at(x, y, w, h)});
}

// The 2D engine's operations on every pre-R600 checker: accepted while every
// byte they write or read lies inside the buffer their pitch/offset register
// was relocated to, refused with what is wrong otherwise. Each IB starts
// from the state the ring writes ahead of it: left to right, top to bottom,
// coordinates 0, neither pitch/offset selected.
TEST_F(PreR600Checker, TwoDOperationsStayInsideTheirBuffers)
{
    // Each direction has one bit for the forward walk, and a cleared bit reverses it. Keeping only
    // the vertical bit thus gives right to left, and keeping only the horizontal one gives bottom
    // to top.
    constexpr uint32_t RTL = DST_Y_TOP_TO_BOTTOM, BTT = DST_X_LEFT_TO_RIGHT;
    // An untiled operation needs offset + (last row) * pitch + (last column + 1) * pixel bytes. A
    // fill at x = 1 of 64 x 256 needs 255 * 256 + 65 * 4 = 65540; one row of 4 bytes after five
    // rows of 16320 needs 81604. Reversed walks count down from the start, so x = 62 with 64
    // pixels reaches -1. Macro-tiled surfaces count in tile rows of 8 lines: at 63 KiB, one pixel
    // needs 64512 + 8 * 256 = 66560. A mono source takes 512 / 8 = 64 bytes a row. The family
    // field is 0 and unused here.
    const refusal cases[] = {
        {"fill of the whole buffer", 0, fill(0, 0, 64, 256), "", 0},
        {"fill reading its destination", 0,
         cat({dst(), master(gmc(ROP_PATINVERT, GMC_DST_32BPP, GMC_DST_PITCH_OFFSET_CNTL)), rect_at(0, 0, 64, 256)}),
         "", 0},
        {"1 MiB fill into 64 KiB", 0,
         cat({dst(CB, 1024), master(gmc(ROP_PATCOPY, GMC_DST_32BPP, GMC_DST_PITCH_OFFSET_CNTL)),
              regs(DST_Y_X.offset, {0}), regs(DST_WIDTH_HEIGHT.offset, {(256u << 16) | 1024})}),
         "DRM Error 2D destination past its buffer (need 1048576 have 65536)"},
        {"a row past", 0, fill(0, 0, 64, 257), "destination past its buffer (need 65792 have 65536)"},
        {"a pixel past", 0, fill(1, 0, 64, 256), "destination past its buffer (need 65540 have 65536)"},
        {"16-bit pixels", 0, fill_of(dst(), 0, 0, 128, 256, GMC_DST_16BPP), "", 0},
        {"16-bit pixels, one past", 0, fill_of(dst(), 0, 0, 129, 256, GMC_DST_16BPP), "(need 65538 have 65536)"},
        {"8-bit pixels", 0, fill_of(dst(), 0, 0, 256, 256, GMC_DST_8BPP_RGB332), "", 0},
        {"a datatype of no known pixel size", 0, fill_of(dst(), 0, 0, 1, 1, 5),
         "DRM Error 2D destination datatype unknown"},
        {"a source of host data", 0,
         cat({dst(), src(), master(gmc(ROP_SRCCOPY) & ~GMC_DP_SRC_SOURCE.mask() |
                                  GMC_DP_SRC_SOURCE.make(GMC_DP_SRC_SOURCE_HOST_DATA)),
              rect_at(0, 0, 1, 1)}),
         "DRM Error 2D source other than memory"},
        {"a brush the IB cannot set", 0,
         cat({dst(), master(gmc(ROP_PATCOPY) & ~GMC_BRUSH_DATATYPE.mask() | GMC_BRUSH_DATATYPE.make(2)),
              rect_at(0, 0, 1, 1)}),
         "DRM Error 2D brush the IB cannot set"},
        {"a line reading a source", 0,
         cat({dst(), src(), master(gmc(ROP_SRCCOPY)), regs(DST_LINE_START.offset, {0, y_x(1, 1)})}),
         "DRM Error 2D line reading a source"},
        {"pitch wider than the buffer", 0, fill_of(dst(CB, 16320), 0, 0, 1, 5), "", 0},
        {"pitch wider than the buffer, a row more", 0, fill_of(dst(CB, 16320), 0, 0, 1, 6), "(need 81604 have 65536)"},
        {"at an offset", 0, fill_of(dst(CB, 256, 60 << 10), 0, 0, 64, 16), "", 0},
        {"at an offset, a row past", 0, fill_of(dst(CB, 256, 60 << 10), 0, 0, 64, 17), "(need 65792 have 65536)"},
        {"right to left", 0, cat({directions(RTL), fill(63, 0, 64, 256)}), "", 0},
        {"right to left below 0", 0, cat({directions(RTL), fill(62, 0, 64, 256)}),
         "DRM Error 2D destination walks below 0 (x -1 y 0)"},
        {"bottom to top", 0, cat({directions(BTT), fill(0, 255, 64, 256)}), "", 0},
        {"bottom to top below 0", 0, cat({directions(BTT), fill(0, 254, 64, 256)}), "walks below 0 (x 0 y -1)"},
        {"both reversed by the direction register", 0,
         cat({regs(DP_CNTL_XDIR_YDIR_YMAJOR.offset, {XDIR_YDIR_Y_MAJOR}), fill(63, 255, 64, 256)}), "", 0},
        {"both forward by the direction register", 0,
         cat({regs(DP_CNTL_XDIR_YDIR_YMAJOR.offset, {XDIR_YDIR_X_LEFT_TO_RIGHT | XDIR_YDIR_Y_TOP_TO_BOTTOM}),
              fill(63, 255, 64, 256)}),
         "destination past its buffer"},
        {"copy of a whole buffer", 0, copy_from(0, 0, 0, 0, 64, 256), "", 0},
        {"copy from a row down", 0, copy_from(0, 1, 0, 0, 64, 255), "", 0},
        {"copy reading past its source", 0, copy_from(1, 0, 0, 0, 64, 256),
         "DRM Error 2D source past its buffer (need 65540 have 65536)"},
        {"copy XOR its destination", 0,
         cat({dst(), src(), master(gmc(ROP_SRCINVERT)), rect_at(0, 0, 64, 256)}), "", 0},
        {"copy within one buffer, both reversed", 0,
         cat({dst(), src(CB), master(gmc(ROP_SRCCOPY)), directions(0), regs(SRC_Y_X.offset, {y_x(63, 254)}),
              rect_at(63, 255, 64, 255)}),
         "", 0},
        {"copy reversed, its source below 0", 0,
         cat({dst(), src(), master(gmc(ROP_SRCCOPY)), directions(0), regs(SRC_Y_X.offset, {y_x(62, 255)}),
              rect_at(63, 255, 64, 256)}),
         "DRM Error 2D source walks below 0"},
        {"copy from a mono source, a bit a pixel", 0,
         cat({dst(CB, 512), src(TEX, 64, 56 << 10),
              master(gmc(ROP_SRCCOPY, GMC_DST_8BPP_CI8, GMC_SRC_PITCH_OFFSET_CNTL | GMC_DST_PITCH_OFFSET_CNTL,
                         GMC_SRC_MONO_FG_BG)),
              rect_at(0, 0, 512, 128)}),
         "", 0},
        {"fill on the default surface", 0, cat({dst(), master(gmc(ROP_PATCOPY, GMC_DST_32BPP, 0)), rect_at(0, 0, 1, 1)}),
         "DRM Error 2D destination on the default surface"},
        {"copy from the default surface", 0,
         cat({dst(), src(), master(gmc(ROP_SRCCOPY, GMC_DST_32BPP, GMC_DST_PITCH_OFFSET_CNTL)), rect_at(0, 0, 1, 1)}),
         "DRM Error 2D source on the default surface"},
        {"the state the IB starts from", 0, rect_at(0, 0, 1, 1), "destination on the default surface"},
        {"fill without its pitch/offset", 0, cat({master(gmc(ROP_PATCOPY)), rect_at(0, 0, 1, 1)}),
         "DRM Error 2D destination without DST_PITCH_OFFSET relocated in this IB"},
        {"copy without its source's pitch/offset", 0, cat({dst(), master(gmc(ROP_SRCCOPY)), rect_at(0, 0, 1, 1)}),
         "DRM Error 2D source without SRC_PITCH_OFFSET relocated in this IB"},
        {"nothing drawn, nothing checked", 0, rect_at(5000, 5000, 0, 16), "", 0},
        {"tiled: whole tile rows", 0, fill_of(dst(TILED, 256, 48 << 10), 0, 0, 1, 1), "", 0},
        {"tiled: the tile row of 8 rows past the buffer", 0, fill_of(dst(TILED, 256, 63 << 10), 0, 0, 1, 1),
         "(need 66560 have 65536)"},
        {"untiled at the same place", 0, fill_of(dst(CB, 256, 63 << 10), 0, 0, 1, 1), "", 0},
        {"tiled: the last tile row filling the buffer", 0, fill_of(dst(TILED, 512), 0, 120, 128, 8), "", 0},
        {"tiled: a row as wide as the pitch", 0, fill_of(dst(TILED, 256), 0, 0, 64, 1), "", 0},
        {"tiled: a row past the pitch", 0, fill_of(dst(TILED, 256), 1, 0, 64, 1),
         "DRM Error 2D destination with rows past its macro-tiled pitch (DST_PITCH_OFFSET 0x41"},
        {"tiled: the issue's 4000 x 48 fill at pitch 64", 0, fill_of(dst(TILED, 64), 0, 0, 4000, 48),
         "DRM Error 2D destination with a macro-tiled pitch of no whole tiles (DST_PITCH_OFFSET 0x40"},
        {"tiled: a pitch of no whole tiles", 0, fill_of(dst(TILED, 320), 0, 0, 1, 1),
         "with a macro-tiled pitch of no whole tiles"},
        {"tiled: a copy from a tiled source past its pitch", 0,
         cat({dst(), src(TILED, 256), master(gmc(ROP_SRCCOPY)), regs(SRC_Y_X.offset, {y_x(1, 0)}), rect_at(0, 0, 64, 1)}),
         "DRM Error 2D source with rows past its macro-tiled pitch"},
        {"micro-tiled: no layout known", 0, fill_of(dst(SMALL, 64), 0, 0, 1, 1),
         "DRM Error 2D destination on a micro-tiled surface (DST_PITCH_OFFSET 0x8"},
        {"colour compare off by the control", 0,
         cat({dst(), regs(CLR_CMP_CNTL.offset, {0x01000004}), master(gmc(ROP_PATCOPY)), rect_at(0, 0, 1, 1)}), "", 0},
        {"colour compare at its default", 0,
         cat({dst(), regs(CLR_CMP_CNTL.offset, {0}), master(gmc(ROP_PATCOPY) & ~GMC_CLR_CMP_CNTL_DIS),
              rect_at(0, 0, 1, 1)}),
         "", 0},
        {"colour compare off at IB start", 0,
         cat({dst(), master(gmc(ROP_PATCOPY) & ~GMC_CLR_CMP_CNTL_DIS), rect_at(0, 0, 1, 1)}), "", 0},
        {"colour compare", 0,
         cat({dst(), regs(CLR_CMP_CNTL.offset, {0x01000004}), master(gmc(ROP_PATCOPY) & ~GMC_CLR_CMP_CNTL_DIS),
              rect_at(0, 0, 1, 1)}),
         "DRM Error 2D colour compare CLR_CMP_CNTL 0x01000004 with DP_GUI_MASTER_CNTL"},
        {"colour compare on a line", 0,
         cat({dst(), regs(CLR_CMP_CNTL.offset, {4}), master(gmc(ROP_PATCOPY) & ~GMC_CLR_CMP_CNTL_DIS),
              regs(DST_LINE_START.offset, {0, y_x(1, 1)})}),
         "DRM Error 2D colour compare CLR_CMP_CNTL 0x00000004"},
        {"DST_Y_X with bits outside its fields", 0, cat({dst(), master(gmc(ROP_PATCOPY)), regs(DST_Y_X.offset, {0xC000C000})}),
         "DRM Error 2D DST_Y_X 0xc000c000 has bits outside its fields"},
        {"DST_HEIGHT_WIDTH with bits outside its fields", 0,
         cat({dst(), master(gmc(ROP_PATCOPY)), regs(DST_HEIGHT_WIDTH.offset, {0xC001C001})}),
         "DRM Error 2D DST_HEIGHT_WIDTH 0xc001c001 has bits outside its fields"},
        {"DST_WIDTH_HEIGHT with bits outside its fields", 0, regs(DST_WIDTH_HEIGHT.offset, {0x00014000}),
         "DRM Error 2D DST_WIDTH_HEIGHT 0x00014000 has bits outside its fields"},
        {"SRC_Y_X with bits outside its fields", 0, regs(SRC_Y_X.offset, {0x80000000}),
         "DRM Error 2D SRC_Y_X 0x80000000"},
        {"DST_LINE_START with bits outside its fields", 0, regs(DST_LINE_START.offset, {0x00008000}),
         "DRM Error 2D DST_LINE_START 0x00008000"},
        {"DST_LINE_END with bits outside its fields", 0, regs(DST_LINE_START.offset, {0, 0x40000000}),
         "DRM Error 2D DST_LINE_END 0x40000000"},
        {"BRUSH_Y_X with bits outside its fields", 0, regs(BRUSH_Y_X.offset, {0x00004000}),
         "DRM Error 2D BRUSH_Y_X 0x00004000"},
        {"a scissor with a sign bit", 0, regs(SC_TOP_LEFT.offset, {0x80008000}), "DRM Error 2D SC_TOP_LEFT 0x80008000"},
        {"the scissors inside their fields", 0,
         regs(DEFAULT_SC_BOTTOM_RIGHT.offset, {0x3FFF3FFF, 0x3FFF3FFF, 0x3FFF3FFF, 0x3FFF3FFF}), "", 0},
        {"the brush origin inside its fields", 0, regs(BRUSH_Y_X.offset, {0x3FFF3FFF}), "", 0},
        {"the second of two operations in one-register writes", 0,
         cat({dst(), master(gmc(ROP_PATCOPY)), regs(DST_Y_X.offset, {0}),
              one_reg(DST_HEIGHT_WIDTH.offset, {(256u << 16) | 64, (257u << 16) | 64})}),
         "(need 65792 have 65536)"},
        {"an operation inside a longer write", 0,
         cat({dst(), regs(DP_GUI_MASTER_CNTL.offset, {gmc(ROP_PATCOPY)}),
              regs(SRC_Y_X.offset, {0, y_x(0, 1), (256u << 16) | 64})}),
         "(need 65792 have 65536)"},
        {"line corner to corner", 0,
         cat({dst(), master(gmc(ROP_PATCOPY)), regs(DST_LINE_START.offset, {y_x(63, 0), y_x(0, 255)})}), "", 0},
        {"line a pixel past", 0,
         cat({dst(), master(gmc(ROP_PATCOPY)), regs(DST_LINE_START.offset, {y_x(0, 255), y_x(64, 255)})}),
         "DRM Error 2D line past its buffer (need 65540 have 65536)"},
        {"line without its start", 0, cat({dst(), master(gmc(ROP_PATCOPY)), regs(DST_LINE_END.offset, {0})}),
         "DRM Error 2D line without DST_LINE_START written in this IB"},
    };
    // The 2D rules don't differ by family, so the whole table runs on chips from both checkers,
    // and on early and late ones of each. The family number is printed with a failure because the
    // case's name alone no longer identifies it.
    for (const uint32_t family : {CHIP_R100, CHIP_RV280, CHIP_R300, CHIP_R420, CHIP_RS690, CHIP_RV515}) {
        use(family);
        for (const refusal& c : cases) {
            EXPECT_EQ(parse(c.ib), c.result) << family << ": " << c.name << "\n" << log;
            // For an accepted case there is no message to look for. The log is searched for any
            // error line instead, so a check that prints a refusal but still returns 0 is caught
            // too.
            if (c.result)
                EXPECT_NE(log.find(c.message), std::string::npos) << family << ": " << c.name << "\n" << log;
            else
                EXPECT_EQ(log.find("DRM Error"), std::string::npos) << family << ": " << c.name << "\n" << log;
        }
    }
}

// The state an operation reads may be written in any order before it, and
// only this IB's writes count: the next IB starts again from the ring's.
TEST_F(PreR600Checker, TwoDStateInAnyOrderOfThisIb)
{
    // The source starts at row 1, so 255 rows end with the last row of TEX, and 256 rows go one
    // past. The destination holds 256 rows, so the refusal can come only from the source, and only
    // if SRC_Y_X was taken into account.
    std::vector<words> state = {dst(), src(), master(gmc(ROP_SRCCOPY)), regs(SRC_Y_X.offset, {y_x(0, 1)}),
                                directions(DST_X_LEFT_TO_RIGHT | DST_Y_TOP_TO_BOTTOM)};
    // Must start sorted: next_permutation walks on from the order it is given and returns false
    // after the last one, which gives all 120 orders here. It leaves the indices sorted again, so
    // the second family starts from the first order too.
    std::vector<size_t> order = {0, 1, 2, 3, 4};
    for (const uint32_t family : {CHIP_R100, CHIP_R300}) {
        use(family);
        do {
            // This local hides the fixture's ib inside the loop. parse() still works on its own
            // copy, so the state words built here stay unpatched and serve for both calls.
            words ib;
            for (size_t i : order)
                ib = cat({ib, state[i]});
            // The operation comes after the state in each order, since it is the size write in
            // rect_at that has the state checked.
            ASSERT_EQ(parse(cat({ib, rect_at(0, 0, 64, 255)})), 0) << log;
            EXPECT_EQ(parse(cat({ib, rect_at(0, 0, 64, 256)})), -EINVAL);
        } while (std::next_permutation(order.begin(), order.end()));
        // Relocates both pitch/offset registers and passes, to leave state behind if any could be
        // left. The next stream selects them without writing them and has to be refused, as the
        // engine's registers may hold another client's surface by then.
        ASSERT_EQ(parse(cat({dst(), src(), master(gmc(ROP_SRCCOPY)), rect_at(0, 0, 1, 1)})), 0) << log;
        EXPECT_EQ(parse(cat({master(gmc(ROP_SRCCOPY)), rect_at(0, 0, 1, 1)})), -EINVAL);
        EXPECT_NE(log.find("without DST_PITCH_OFFSET relocated in this IB"), std::string::npos) << log;
    }
}

}  // namespace
