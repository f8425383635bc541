// The DMA checker on its own: which streams pass, the message a refused one
// gets, and the IB words a passed one runs with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/r600/dma_regs.h"
#include "device/vazodu.h"
#include "sim/host/machine.h"
#include "tests/asic/dma_checker_cases.h"

namespace {

using namespace r600;

// Checker messages print the raw packet type: a refused write appears in the table as "DMA packet
// 2", a refused copy as "DMA packet 3".
constexpr uint32_t W = DMA_PACKET_WRITE;
constexpr uint32_t C = DMA_PACKET_COPY;
// A complete packet of one dword. It takes no relocation, so the "NOPs only" row passes with an
// empty buffer list, and rows put it in front of another packet to move that packet's reported
// position from 0 to 1.
constexpr uint32_t NOP = dma_packet(DMA_PACKET_NOP, false, false, 0);
// Set in dword 2 of a tiled copy to say which side is tiled. The tiled side's address is dword 1
// in units of 256 bytes, the linear side's is dwords 5 and 6. The source takes the first
// relocation either way: with the bit set, dword 1 becomes 0x10 + 0x12345670 = 0x12345680; without
// it, dword 1 belongs to the second buffer and becomes 0x00800010.
constexpr uint32_t TILED_SRC = DMA_COPY_TILED_SOURCE.mask();

// For a write, count is the number of data dwords, so the packet is count + 3 dwords long when
// linear and count + 5 when tiled. For a copy it is the amount copied, and the packet length stays
// fixed.
constexpr uint32_t hdr(uint32_t cmd, uint32_t count, bool tiled = false)
{
    // The tiled flag comes second here but last in hdr, where it defaults to linear; the third
    // argument is false for every packet built this way.
    return dma_packet(cmd, tiled, false, count);
}

// An 8 KiB buffer at 0x12_3456_7000 and a 64 KiB one at 0x8000_0000.
const std::vector<dma_test::buffer> TWO = {{8192, 0x1234567000ull}, {65536, 0x80000000ull}};
// The third buffer serves a write placed straight after a copy, which uses up the first two
// relocations. If the checker stepped over the copy by the wrong length, it would not find that
// write's header. Built from TWO, so it has to stay below it.
const std::vector<dma_test::buffer> THREE = {TWO[0], TWO[1], {4096, 0x40000000ull}};
// A buffer just below a 4 GiB boundary: relocating a low offset carries into bit 32.
const std::vector<dma_test::buffer> CARRY = {{65536, 0x1FFFFF000ull}};

using dma_test::checker_case;


// Each row gives a name, chip family, IB, buffers in relocation order, result, message and
// relocated IB, which is left empty when the stream is refused. Size messages print the end of the
// access and then the buffer size: four dwords at 0x1FF0 end at 8176 + 16 = 8192 and pass, five
// end at 8196 and fail. Relocation adds the base over 40 bits and keeps the rest of the high
// dword: 0x2000 + 0x1FFFFF000 = 0x200001000, so 0xABCDEF00 becomes 0xABCDEF02.
const checker_case CASES[] = {
    {"empty IB", CHIP_R600, {}, TWO, -22, "DRM Error Can not parse packet at 0 after CS end 0 !\n", {}},
    {"NOPs only", CHIP_R600, {NOP, NOP}, {}, 0, "", {NOP, NOP}},
    {"linear write ending at the buffer's end", CHIP_R600, {hdr(W, 4), 0x1FF0, 0, 1, 2, 3, 4}, TWO, 0, "",
     {hdr(W, 4), 0x34568FF0, 0x12, 1, 2, 3, 4}},
    {"linear write one dword past it", CHIP_R600, {hdr(W, 5), 0x1FF0, 0, 1, 2, 3, 4, 5}, TWO, -22,
     "Warning r600_dma_cs_parse DMA write buffer too small (8196 8192)\n", {}},
    {"write offset above 4 GiB checked as 40 bits", CHIP_R600, {hdr(W, 1), 0, 1, 7}, TWO, -22,
     "DMA write buffer too small (4294967300 8192)", {}},
    {"relocation carries into the high byte", CHIP_R600, {hdr(W, 1), 0x2000, 0xABCDEF00, 9}, CARRY, 0, "",
     {hdr(W, 1), 0x00001000, 0xABCDEF02, 9}},
    {"tiled write: base >> 8", CHIP_R600, {hdr(W, 2, true), 0x1F, 0, 0, 0, 5, 6}, TWO, 0, "",
     {hdr(W, 2, true), 0x1F + 0x12345670, 0, 0, 0, 5, 6}},
    // With no geometry a surface of 8 one-byte elements a row: one tile row
    // of 64 bytes.
    {"tiled write past the buffer", CHIP_R600, {hdr(W, 1, true), 0x20, 0, 0, 0, 5}, TWO, -22,
     "DMA write buffer too small (8256 8192)", {}},
    // Slice 1 of a surface of 16 x 8 four-byte elements (512-byte slices) from
    // 7168 ends at the buffer's end; 256 bytes on, past it.
    {"tiled write reaching its geometry's slice", CHIP_R600,
     {hdr(W, 1, true), 0x1C, DMA_TILED_PITCH_TILE_MAX.make(1) | DMA_TILED_HEIGHT.make(7) | DMA_TILED_ELEMENT.make(2),
      DMA_TILED_SLICE_TILE_MAX.make(1) | DMA_TILED_Z.make(1), 0, 5},
     TWO, 0, "",
     {hdr(W, 1, true), 0x1C + 0x12345670, DMA_TILED_PITCH_TILE_MAX.make(1) | DMA_TILED_HEIGHT.make(7) | DMA_TILED_ELEMENT.make(2),
      DMA_TILED_SLICE_TILE_MAX.make(1) | DMA_TILED_Z.make(1), 0, 5}},
    {"tiled write past its geometry's slice", CHIP_R600,
     {hdr(W, 1, true), 0x1D, DMA_TILED_PITCH_TILE_MAX.make(1) | DMA_TILED_HEIGHT.make(7) | DMA_TILED_ELEMENT.make(2),
      DMA_TILED_SLICE_TILE_MAX.make(1) | DMA_TILED_Z.make(1), 0, 5},
     TWO, -22, "DMA write buffer too small (8448 8192)", {}},
    {"linear copy before RV770: 4 dwords, both high bytes in dword 3", CHIP_RS780,
     {hdr(C, 16), 0x100, 0x40, 0, hdr(W, 1), 0, 0, 7}, THREE, 0, "",
     {hdr(C, 16), 0x80000100, 0x34567040, 0x00000012, hdr(W, 1), 0x40000000, 0, 7}},
    {"linear copy on RV770: 5 dwords", CHIP_RV770, {hdr(C, 16), 0x100, 0x40, 0, 0, hdr(W, 1), 0, 0, 7}, THREE, 0,
     "", {hdr(C, 16), 0x80000100, 0x34567040, 0, 0x12, hdr(W, 1), 0x40000000, 0, 7}},
    {"copy source too small", CHIP_R600, {hdr(C, 16), 0, 0x1FC4, 0}, TWO, -22,
     "Warning r600_dma_cs_parse DMA copy src buffer too small (8196 8192)\n", {}},
    {"copy destination too small", CHIP_R600, {hdr(C, 16), 0xFFC4, 0, 0}, TWO, -22,
     "Warning r600_dma_cs_parse DMA write dst buffer too small (65540 65536)\n", {}},
    {"copy destination's high byte read from bits 23-16", CHIP_R600, {hdr(C, 1), 0, 0, 0x10000}, TWO, -22,
     "DMA write dst buffer too small (4294967300 65536)", {}},
    {"tiled copy from a tiled source", CHIP_R600, {hdr(C, 8, true), 0x10, TILED_SRC, 0, 0, 0x20, 0}, TWO, 0, "",
     {hdr(C, 8, true), 0x12345680, TILED_SRC, 0, 0, 0x80000020, 0}},
    {"tiled copy to a tiled destination", CHIP_R600, {hdr(C, 8, true), 0x10, 0, 0, 0, 0x20, 0}, TWO, 0, "",
     {hdr(C, 8, true), 0x00800010, 0, 0, 0, 0x34567020, 0x12}},
    {"tiled copy: the tiled side checked over its whole tile rows", CHIP_R600,
     {hdr(C, 8, true), 0x20, TILED_SRC, 0, 0, 0x20, 0}, TWO, -22, "DMA copy src buffer too small (8256 8192)", {}},
    {"constant fill before RV770", CHIP_RV670, {hdr(DMA_PACKET_CONSTANT_FILL, 4), 0, 0, 0}, TWO, -22,
     "DRM Error Constant Fill is 7xx only !\n", {}},
    {"constant fill on RV770", CHIP_RV770, {hdr(DMA_PACKET_CONSTANT_FILL, 4), 0x10, 0xAA, 0}, TWO, 0, "",
     {hdr(DMA_PACKET_CONSTANT_FILL, 4), 0x34567010, 0xAA, 0x120000}},
    {"relocations taken in order", CHIP_R600, {hdr(W, 1), 0, 0, 1, hdr(W, 1), 0, 0, 2}, TWO, 0, "",
     {hdr(W, 1), 0x34567000, 0x12, 1, hdr(W, 1), 0x80000000, 0, 2}},
    {"more packets than relocations", CHIP_R600, {hdr(W, 1), 0, 0, 1, hdr(W, 1), 0, 0, 2, hdr(W, 1), 0, 0, 3},
     TWO, -22, "DRM Error Relocs at 2 after relocations chunk end 2 !\nDRM Error bad DMA_PACKET_WRITE\n", {}},
    {"copy without its destination", CHIP_R600, {hdr(C, 1), 0, 0, 0}, {{4096, 0}}, -22,
     "DRM Error bad DMA_PACKET_COPY\n", {}},
    {"indirect buffer from a user", CHIP_R600, {NOP, hdr(DMA_PACKET_INDIRECT_BUFFER, 0), 0, 0}, TWO, -22,
     "DRM Error Unknown packet type 4 at 1 !\n", {}},
    {"fence from a user", CHIP_R600, {hdr(DMA_PACKET_FENCE, 0), 0, 0, 0}, TWO, -22,
     "DRM Error Unknown packet type 6 at 0 !\n", {}},
    {"write running past the IB", CHIP_R600, {hdr(W, 8), 0, 0, 1, 2}, TWO, -22,
     "DRM Error DMA packet 2 at 0 ends after CS end 5 !\n", {}},
    {"write header as the last dword", CHIP_R600, {NOP, hdr(W, 0)}, TWO, -22,
     "DRM Error DMA packet 2 at 1 ends after CS end 2 !\n", {}},
    {"copy running past the IB", CHIP_R600, {hdr(C, 1), 0, 0}, TWO, -22,
     "DRM Error DMA packet 3 at 0 ends after CS end 3 !\n", {}},
    {"tiled copy running past the IB", CHIP_R600, {hdr(C, 1, true), 0, 0, 0, 0, 0}, TWO, -22,
     "DRM Error DMA packet 3 at 0 ends after CS end 6 !\n", {}},
};

// GoogleTest builds a new fixture for each test, so messages from the table run cannot reach the
// exact text comparison in the other test.
class R600Dma : public ::testing::Test {
protected:
    // As a fixture member it exists before a test body starts and outlives the streams made there.
    sim::machine m;   // the debug board the messages go to
};

TEST_F(R600Dma, CheckerAcceptsAndRefuses)
{
    // All rows run on the one machine, with the checker passed in as a function.
    dma_test::run_cases(m, CASES, r600_dma_cs_parse, false);
}

TEST_F(R600Dma, CheckerWithoutRelocationChunk)
{
    // The same packet passes as the first one of "relocations taken in order", so the refusal here
    // comes from the absent relocation chunk and not from the write itself.
    dma_test::stream s(CHIP_R600, {hdr(W, 1), 0, 0, 1}, TWO, false);
    EXPECT_EQ(s.parse(), -22);
    // The whole text is compared, so an extra line would fail too. The failed relocation lookup
    // reports first, then the write packet that needed it, the same pairing as in "more packets
    // than relocations".
    EXPECT_EQ(m.board(), "DRM Error No relocation chunk !\nDRM Error bad DMA_PACKET_WRITE\n");
}

}  // namespace
