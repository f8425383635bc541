// The Evergreen DMA checker on its own: which streams pass, the message a
// refused one gets, and the IB words a passed one runs with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/dma_packets.h"
#include "device/vazodu.h"
#include "sim/host/machine.h"
#include "tests/asic/dma_checker_cases.h"

namespace {

using namespace evergreen_dma;

// Header and address arithmetic of the WRITE rows: sub-command 0 takes a byte offset, low word in
// dword 1 and high byte in dword 2; sub-command 8 takes a base in 256-byte units in dword 1. Four
// dwords at 0x1FF0 end at 0x2000, exactly 8192, and pass; a fifth is refused. In the carry row
// 0x1FFFFF000 + 0x2000 = 0x200001000, so dword 1 becomes 0x00001000 and dword 2 gains 2 in its low
// byte, its upper 24 bits (0xABCDEF) kept.
constexpr uint32_t W = DMA_PACKET_WRITE;
// Relocations come source first, but the linear copies 0x00 and 0x40 hold the destination in dword
// 1 and the source in dword 2, with the high bytes in dwords 3 and 4 in the same order. The first
// buffer (0x1234567000) therefore lands in dwords 2 and 4. The partial copy 0x41 has the source
// first in the packet too. In the wrap row 0xFFC00004 + 0xFFFFF * 4 is 0x100000000, which is 0 in
// 32 bits: a sum that narrow would let the copy pass.
constexpr uint32_t C = DMA_PACKET_COPY;
// A fill keeps the high address byte in bits 16 to 23 of dword 3, not in the low bits as a linear
// write does: 0x12 is stored as 0x120000. The other bits of that dword must survive relocation, so
// 0x11000000 becomes 0x11020000 when the carry row adds 2. Dword 2 is the fill value and stays as
// given.
constexpr uint32_t F = DMA_PACKET_CONSTANT_FILL;
// A bare header that takes no relocation, so it passes with no buffers. Put in front of another
// packet it moves that packet to dword 1, which shows that the position in a message is an index
// into the IB.
constexpr uint32_t NOP = dma_packet(DMA_PACKET_NOP, 0, 0);
// The direction bit in dword 2 of the tiled copies. The tiled address stays in dword 1 either way,
// but the bit decides which relocation it gets: set, the tiled side is the source and takes the
// first buffer (0x12345670 + 0x10 = 0x12345680); clear, it is the destination and takes the second
// (0x00800000 + 0x10).
constexpr uint32_t T2L = DMA_COPY_TILED_SOURCE.mask();

// The command sits in the top four bits, the sub-command from bit 20 and the count in the low 20
// bits: hdr(W, 4, 1) is 0x20400001, the value the refusal message prints. The count is in dwords
// except for copy 0x40, where it is in bytes: 13 from 0x1FF4 (8180) ends at 8193.
constexpr uint32_t hdr(uint32_t cmd, uint32_t sub, uint32_t count)
{
    return dma_packet(cmd, sub, count);
}

// Two-field dwords of the partial copies: a position (x, y), a pitch pair (source, destination) or
// a size (width, height). The end follows from the last row touched. Source at 256, pitch 64, size
// 16 x 32, four-byte elements: 256 + (31 * 64 + 16) * 4 = 8256. Destination at (1, 255), pitch
// 256, size 2 x 2: (256 * 256 + 3) * 4 = 262156.
constexpr uint32_t xy(uint32_t low, uint32_t high)
{
    return DMA_PARTIAL_LOW.make(low) | DMA_PARTIAL_HIGH.make(high);
}

// An 8 KiB buffer at 0x12_3456_7000, a 64 KiB one at 0x8000_0000, a 4 KiB one at 0x4000_0000.
const std::vector<dma_test::buffer> TWO = {{8192, 0x1234567000ull}, {65536, 0x80000000ull}};
// Must stay below TWO, whose elements it copies: objects in one file are initialised in the order
// they are defined. The small third buffer serves as the second destination, so 0x10 * 256 + 64 =
// 4160 overruns it while the same offset would fit in the second.
const std::vector<dma_test::buffer> THREE = {TWO[0], TWO[1], {4096, 0x40000000ull}};
// A buffer just below a 4 GiB boundary: relocating a low offset carries into bit 32.
const std::vector<dma_test::buffer> CARRY = {{65536, 0x1FFFFF000ull}};

using dma_test::checker_case;


// A macro because the rows join it to the rest of the message as adjacent string literals, which a
// constant pointer could not do. The first number in the brackets is the start offset for writes
// and fills but the end offset for copies; the second is the buffer's size.
#define TOO_SMALL "Warning evergreen_dma_cs_parse DMA "

// Columns: name, chip family, IB as submitted, buffers in relocation order, expected result, exact
// log text, IB after the checker. Refused rows leave the last column empty. To reach a size check,
// a row must first fit in its IB and have enough relocations, since those failures give messages
// of their own. Tiled rows with all-zero geometry still span one 8 x 8 tile of one-byte elements,
// so a count of 8 at 0x20 * 256 ends at 8256, not 8224.
const checker_case CASES[] = {
    // ---- the walk ----
    {"empty IB", CHIP_CYPRESS, {}, TWO, -22, "DRM Error Can not parse packet at 0 after CS end 0 !\n", {}},
    {"NOPs only", CHIP_CYPRESS, {NOP, NOP}, {}, 0, "", {NOP, NOP}},
    {"the ring's own packets from a user", CHIP_CYPRESS, {NOP, hdr(DMA_PACKET_INDIRECT_BUFFER, 0, 0), 0, 0}, TWO, -22,
     "DRM Error Unknown packet type 4 at 1 !\n", {}},
    {"fence from a user", CHIP_CYPRESS, {hdr(DMA_PACKET_FENCE, 0, 0), 0, 0, 0}, TWO, -22,
     "DRM Error Unknown packet type 6 at 0 !\n", {}},
    {"register write from a user", CHIP_CYPRESS, {hdr(DMA_PACKET_SRBM_WRITE, 0, 0), 0x000f1520, 1}, TWO, -22,
     "DRM Error Unknown packet type 9 at 0 !\n", {}},
    {"relocations taken in order", CHIP_CYPRESS, {hdr(W, 0, 1), 0, 0, 1, hdr(W, 0, 1), 0, 0, 2}, TWO, 0, "",
     {hdr(W, 0, 1), 0x34567000, 0x12, 1, hdr(W, 0, 1), 0x80000000, 0, 2}},
    {"more packets than relocations", CHIP_CYPRESS, {hdr(W, 0, 1), 0, 0, 1, hdr(W, 0, 1), 0, 0, 2, hdr(W, 0, 1), 0, 0, 3},
     TWO, -22, "DRM Error Relocs at 2 after relocations chunk end 2 !\nDRM Error bad DMA_PACKET_WRITE\n", {}},
    {"copy without its destination", CHIP_CYPRESS, {hdr(C, 0, 1), 0, 0, 0, 0}, {{4096, 0}}, -22,
     "DRM Error Relocs at 1 after relocations chunk end 1 !\nDRM Error bad DMA_PACKET_COPY\n", {}},

    // ---- WRITE ----
    {"linear write ending at the buffer's end", CHIP_CYPRESS, {hdr(W, 0, 4), 0x1FF0, 0, 1, 2, 3, 4}, TWO, 0, "",
     {hdr(W, 0, 4), 0x34568FF0, 0x12, 1, 2, 3, 4}},
    {"linear write one dword past it: the start offset shown", CHIP_CYPRESS, {hdr(W, 0, 5), 0x1FF0, 0, 1, 2, 3, 4, 5},
     TWO, -22, TOO_SMALL "write buffer too small (8176 8192)\n", {}},
    {"write offset above 4 GiB checked as 40 bits", CHIP_CYPRESS, {hdr(W, 0, 1), 0, 1, 7}, TWO, -22,
     TOO_SMALL "write buffer too small (4294967296 8192)\n", {}},
    {"relocation carries into the high byte", CHIP_CYPRESS, {hdr(W, 0, 1), 0x2000, 0xABCDEF00, 9}, CARRY, 0, "",
     {hdr(W, 0, 1), 0x00001000, 0xABCDEF02, 9}},
    {"tiled write: base >> 8", CHIP_CYPRESS, {hdr(W, 8, 2), 0x1F, 0, 0, 0, 0, 0, 5, 6}, TWO, 0, "",
     {hdr(W, 8, 2), 0x1F + 0x12345670, 0, 0, 0, 0, 0, 5, 6}},
    {"tiled write past the buffer", CHIP_CYPRESS, {hdr(W, 8, 1), 0x20, 0, 0, 0, 0, 0, 5}, TWO, -22,
     TOO_SMALL "write buffer too small (8192 8192)\n", {}},
    // Slice 1 of a surface of 16 x 8 four-byte elements (512-byte slices) from
    // 7168: it ends at the buffer's end; 256 bytes on, past it.
    {"tiled write reaching its geometry's slice", CHIP_CYPRESS,
     {hdr(W, 8, 1), 0x1C, DMA_TILED_ELEMENT.make(2), DMA_TILED_PITCH_TILE_MAX.make(1) | DMA_TILED_HEIGHT.make(7),
      DMA_TILED_SLICE_TILE_MAX.make(1), DMA_TILED_Z.make(1), 0, 5},
     TWO, 0, "",
     {hdr(W, 8, 1), 0x1C + 0x12345670, DMA_TILED_ELEMENT.make(2), DMA_TILED_PITCH_TILE_MAX.make(1) | DMA_TILED_HEIGHT.make(7),
      DMA_TILED_SLICE_TILE_MAX.make(1), DMA_TILED_Z.make(1), 0, 5}},
    {"tiled write past its geometry's slice", CHIP_CYPRESS,
     {hdr(W, 8, 1), 0x1D, DMA_TILED_ELEMENT.make(2), DMA_TILED_PITCH_TILE_MAX.make(1) | DMA_TILED_HEIGHT.make(7),
      DMA_TILED_SLICE_TILE_MAX.make(1), DMA_TILED_Z.make(1), 0, 5},
     TWO, -22, TOO_SMALL "write buffer too small (7424 8192)\n", {}},
    {"tiled base x 256 taken 40 bits wide", CHIP_CYPRESS, {hdr(W, 8, 1), 0x01000000, 0, 0, 0, 0, 0, 5}, TWO, -22,
     TOO_SMALL "write buffer too small (4294967296 8192)\n", {}},
    {"write sub-command neither 0 nor 8", CHIP_CYPRESS, {hdr(W, 4, 1), 0, 0, 1}, TWO, -22,
     "DRM Error bad DMA_PACKET_WRITE [     0] 0x20400001 sub cmd is not 0 or 8\n", {}},
    {"write running past the IB", CHIP_CYPRESS, {hdr(W, 0, 8), 0, 0, 1, 2}, TWO, -22,
     "DRM Error DMA packet 2 at 0 ends after CS end 5 !\n", {}},
    {"write header as the last dword", CHIP_CYPRESS, {NOP, hdr(W, 0, 0)}, TWO, -22,
     "DRM Error DMA packet 2 at 1 ends after CS end 2 !\n", {}},

    // ---- COPY, by sub-command: source first relocation, destination second ----
    {"L2L dword copy", CHIP_CYPRESS, {hdr(C, 0x00, 16), 0x100, 0x40, 0, 0}, TWO, 0, "",
     {hdr(C, 0x00, 16), 0x80000100, 0x34567040, 0, 0x12}},
    {"L2L dword copy, source too small", CHIP_CYPRESS, {hdr(C, 0x00, 16), 0, 0x1FC4, 0, 0}, TWO, -22,
     TOO_SMALL "L2L, dw src buffer too small (8196 8192)\n", {}},
    {"L2L dword copy, destination too small", CHIP_CYPRESS, {hdr(C, 0x00, 16), 0xFFC4, 0, 0, 0}, TWO, -22,
     TOO_SMALL "L2L, dw dst buffer too small (65540 65536)\n", {}},
    {"L2L dword copy whose end wraps in 32 bits", CHIP_CYPRESS, {hdr(C, 0x00, 0xFFFFF), 0, 0xFFC00004, 0, 0}, TWO, -22,
     TOO_SMALL "L2L, dw src buffer too small (4294967296 8192)\n", {}},
    {"L2L byte copy keeps the low address bits", CHIP_CYPRESS, {hdr(C, 0x40, 13), 0x103, 0x41, 0, 0}, TWO, 0, "",
     {hdr(C, 0x40, 13), 0x80000103, 0x34567041, 0, 0x12}},
    {"L2L byte copy counts bytes", CHIP_CYPRESS, {hdr(C, 0x40, 13), 0, 0x1FF4, 0, 0}, TWO, -22,
     TOO_SMALL "L2L, byte src buffer too small (8193 8192)\n", {}},
    {"L2T: linear source, tiled destination", CHIP_CYPRESS, {hdr(C, 0x08, 8), 0x10, 0, 0, 0, 0, 0, 0x20, 0}, TWO, 0, "",
     {hdr(C, 0x08, 8), 0x00800010, 0, 0, 0, 0, 0, 0x34567020, 0x12}},
    {"T2L: tiled source, linear destination", CHIP_CYPRESS, {hdr(C, 0x08, 8), 0x10, T2L, 0, 0, 0, 0, 0x20, 0}, TWO, 0, "",
     {hdr(C, 0x08, 8), 0x12345680, T2L, 0, 0, 0, 0, 0x80000020, 0}},
    {"L2T, tiled destination too small", CHIP_CYPRESS, {hdr(C, 0x08, 8), 0x100, 0, 0, 0, 0, 0, 0, 0}, TWO, -22,
     TOO_SMALL "L2T, dst buffer too small (65600 65536)\n", {}},
    {"0x4c T2L, tiled source too small", CHIP_CYPRESS, {hdr(C, 0x4C, 8), 0x20, T2L, 0, 0, 0, 0, 0, 0}, TWO, -22,
     TOO_SMALL "L2T, T2L src buffer too small (8256 8192)\n", {}},
    {"L2L broadcast: three relocations", CHIP_CYPRESS, {hdr(C, 0x44, 4), 0x10, 0x20, 0x30, 0, 0, 0}, THREE, 0, "",
     {hdr(C, 0x44, 4), 0x80000010, 0x40000020, 0x34567030, 0, 0, 0x12}},
    {"L2L broadcast without a third relocation", CHIP_CYPRESS, {hdr(C, 0x44, 4), 0, 0, 0, 0, 0, 0}, TWO, -22,
     "DRM Error Relocs at 2 after relocations chunk end 2 !\nDRM Error bad L2L, dw, broadcast DMA_PACKET_COPY\n", {}},
    {"L2L broadcast, second destination too small", CHIP_CYPRESS, {hdr(C, 0x44, 4), 0, 0xFF8, 0, 0, 0, 0}, THREE, -22,
     TOO_SMALL "L2L, dw, broadcast dst2 buffer too small (4104 4096)\n", {}},
    {"frame to fields", CHIP_CYPRESS, {hdr(C, 0x48, 4), 0x10, 0x0F, 0, 0, 0, 0, 0, 0x40, 0}, THREE, 0, "",
     {hdr(C, 0x48, 4), 0x00800010, 0x0040000F, 0, 0, 0, 0, 0, 0x34567040, 0x12}},
    {"frame to fields with bit 31 of dword 2", CHIP_CYPRESS, {hdr(C, 0x48, 4), 0, T2L, 0, 0, 0, 0, 0, 0, 0}, THREE, -22,
     "DRM Error bad L2T, frame to fields DMA_PACKET_COPY\n", {}},
    {"frame to fields, second field too small", CHIP_CYPRESS, {hdr(C, 0x48, 4), 0, 0x10, 0, 0, 0, 0, 0, 0, 0}, THREE, -22,
     TOO_SMALL "L2T, frame to fields buffer too small (4160 4096)\n", {}},
    {"L2T broadcast, second destination too small", CHIP_CYPRESS, {hdr(C, 0x4B, 4), 0, 0x10, 0, 0, 0, 0, 0, 0, 0}, THREE,
     -22, TOO_SMALL "L2T, broadcast dst2 buffer too small (4160 4096)\n", {}},
    {"L2T broadcast 0x4f", CHIP_CYPRESS, {hdr(C, 0x4F, 4), 0x10, 0x0F, 0, 0, 0, 0, 0, 0x40, 0}, THREE, 0, "",
     {hdr(C, 0x4F, 4), 0x00800010, 0x0040000F, 0, 0, 0, 0, 0, 0x34567040, 0x12}},
    {"unknown copy sub-command", CHIP_CYPRESS, {hdr(C, 0x01, 1), 0, 0, 0, 0}, TWO, -22,
     "DRM Error bad DMA_PACKET_COPY [     0] 0x30100001 invalid sub cmd\n", {}},
    {"tiled copy running past the IB", CHIP_CYPRESS, {hdr(C, 0x08, 1), 0, 0, 0, 0, 0}, TWO, -22,
     "DRM Error DMA packet 3 at 0 ends after CS end 6 !\n", {}},

    // ---- the partial copies: family 50 on, their rectangles tested ----
    {"L2L partial before family 50", CHIP_BARTS, {hdr(C, 0x41, 0), 0, 0, 0, 0, 0, 0, 0, 0}, TWO, -22,
     "DRM Error L2L Partial is cayman only !\n", {}},
    {"L2L partial on CAYMAN", CHIP_CAYMAN, {hdr(C, 0x41, 0), 0x100, 0, xy(1, 2), 0x200, 0, xy(0, 0), xy(64, 64), xy(16, 8)},
     TWO, 0, "", {hdr(C, 0x41, 0), 0x34567100, 0x12, xy(1, 2), 0x80000200, 0, xy(0, 0), xy(64, 64), xy(16, 8)}},
    {"L2L partial, source rectangle too tall", CHIP_CAYMAN,
     {hdr(C, 0x41, 0), 0x100, 0, xy(0, 0), 0, 0, 0, xy(64, 64), xy(16, 32)}, TWO, -22,
     TOO_SMALL "L2L, partial src buffer too small (8256 8192)\n", {}},
    {"L2L partial, destination pitch in the high field", CHIP_CAYMAN,
     {hdr(C, 0x41, 0), 0, 0, 0, 0, 0, xy(1, 255), xy(4, 256), xy(2, 2)}, TWO, -22,
     TOO_SMALL "L2L, partial dst buffer too small (262156 65536)\n", {}},
    {"T2L partial on CAYMAN", CHIP_CAYMAN, {hdr(C, 0x49, 0), 0x10, T2L | 64, 0, 0, 0, 0, 0x20, 0, 64, 0, xy(8, 8)}, TWO, 0,
     "", {hdr(C, 0x49, 0), 0x12345680, T2L | 64, 0, 0, 0, 0, 0x80000020, 0, 64, 0, xy(8, 8)}},
    {"L2T partial, tiled destination too small", CHIP_CAYMAN,
     {hdr(C, 0x49, 0), 0xFF, 64, 0, 0, 0, 0, 0, 0, 64, 0, xy(8, 8)}, TWO, -22,
     TOO_SMALL "L2T, T2L, partial dst buffer too small (67328 65536)\n", {}},
    {"T2T partial before family 50", CHIP_CYPRESS, {hdr(C, 0x4D, 0), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, TWO, -22,
     "DRM Error L2T, T2L Partial is cayman only !\n", {}},
    {"T2T partial on ARUBA", CHIP_ARUBA, {hdr(C, 0x4D, 0), 0x10, 8, 0, 0x20, 8, 0, 0, 0, 0, 0, 0, xy(8, 8)}, TWO, 0, "",
     {hdr(C, 0x4D, 0), 0x12345680, 8, 0, 0x00800020, 8, 0, 0, 0, 0, 0, 0, xy(8, 8)}},
    {"T2T partial cut short", CHIP_CAYMAN, {hdr(C, 0x4D, 0), 0, 0, 0, 0}, TWO, -22,
     "DRM Error DMA packet 3 at 0 ends after CS end 5 !\n", {}},

    // ---- CONSTANT_FILL ----
    {"constant fill", CHIP_CYPRESS, {hdr(F, 0, 4), 0x10, 0xAA, 0}, TWO, 0, "", {hdr(F, 0, 4), 0x34567010, 0xAA, 0x120000}},
    {"constant fill past the buffer", CHIP_CYPRESS, {hdr(F, 0, 5), 0x1FF0, 0xAA, 0}, TWO, -22,
     TOO_SMALL "constant fill buffer too small (8176 8192)\n", {}},
    {"constant fill carries into its high byte", CHIP_CYPRESS, {hdr(F, 0, 1), 0x2000, 0, 0x11000000}, CARRY, 0, "",
     {hdr(F, 0, 1), 0x00001000, 0, 0x11020000}},
    {"constant fill without a relocation", CHIP_CYPRESS, {hdr(F, 0, 1), 0, 0, 0}, {}, -22,
     "DRM Error Relocs at 0 after relocations chunk end 0 !\nDRM Error bad DMA_PACKET_CONSTANT_FILL\n", {}},
    {"constant fill cut short", CHIP_CYPRESS, {hdr(F, 0, 1), 0, 0}, TWO, -22,
     "DRM Error DMA packet 13 at 0 ends after CS end 3 !\n", {}},
};

// Each test gets its own fixture object and so its own machine, which keeps one test's messages
// out of the text the other compares.
class EvergreenDmaCs : public ::testing::Test {
protected:
    sim::machine m;   // the debug board the messages go to
};

// The checker goes in as a function, so a new rule needs only a new row in CASES.
TEST_F(EvergreenDmaCs, CheckerAcceptsAndRefuses)
{
    dma_test::run_cases(m, CASES, evergreen_dma_cs_parse, true);
}

// A chunk that is absent differs from one that is empty: the fill row with no buffers is told its
// index is past the end, this stream that there is no chunk. The same write passes as the first
// packet of the "relocations taken in order" row, so only the absent chunk can cause the refusal.
TEST_F(EvergreenDmaCs, CheckerWithoutRelocationChunk)
{
    // The last argument leaves the relocation chunk out although buffers are given.
    dma_test::stream s(CHIP_CYPRESS, {hdr(W, 0, 1), 0, 0, 1}, TWO, false);
    EXPECT_EQ(s.parse(evergreen_dma_cs_parse), -22);
    // Two lines are expected, the cause and then the packet type that needed the relocation.
    // Comparing the whole text also catches extra messages.
    EXPECT_EQ(m.board(), "DRM Error No relocation chunk !\nDRM Error bad DMA_PACKET_WRITE\n");
}

}  // namespace
