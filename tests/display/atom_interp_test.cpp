// The ATOM interpreter on small tables: the opcode and operand matrix, the
// work-space specials, the scratch buffer, SWITCH, CALL_TABLE, the indirect
// I/O programs, the loop detector on the machine's clock, posting, and
// tables that reach outside the image.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "device/vazodu.h"
#include "tests/display/atom_fixture.h"

namespace {

using namespace atom;
using namespace atom_test;

// Assembles small bytecode tables by hand, runs them, and checks the parameter block, the log of
// register accesses, the board and the result. The helpers build single instructions as byte
// strings that are joined with +, and a table hands values back to the test by moving them into
// the parameter block. Jump and case targets count from the start of the table, whose header takes
// 6 bytes, so the first instruction sits at 6 and a change in the length of one instruction moves
// the targets behind it. The AtomLoop tests run on a machine with a costlier busy-wait step, so
// that five virtual seconds pass in few steps.
constexpr uint8_t MOVE_REG = group_op(OP_MOVE, ARG_REG);
constexpr uint8_t MOVE_PS = group_op(OP_MOVE, ARG_PS);
constexpr uint8_t MOVE_WS = group_op(OP_MOVE, ARG_WS);
constexpr uint8_t MOVE_FB = group_op(OP_MOVE, ARG_FB);
// A full dword immediate, so four source bytes follow the destination index. The narrower
// immediates used below take one or two bytes, which matters when counting jump targets.
constexpr uint8_t IMM32 = attr(ARG_IMM, ALIGN_DWORD);

// dst = imm32 for the PS/WS/FB destinations (index byte) and REG (u16).
bytes set_ps(uint8_t i, uint32_t v) { return bytes{MOVE_PS, IMM32, i} + u32(v); }
bytes set_ws(uint8_t i, uint32_t v) { return bytes{MOVE_WS, IMM32, i} + u32(v); }
// The caller can't see the work space, so a table copies an entry into the parameter block for the
// test to check. The destination index comes before the source index.
bytes ps_from_ws(uint8_t p, uint8_t w) { return bytes{MOVE_PS, attr(ARG_WS, ALIGN_DWORD), p, w}; }
// Takes 3 bytes, where set_ps and set_ws take 7 and ps_from_ws takes 4. These lengths are what the
// literal targets in the tables are added up from.
bytes jump(uint8_t op, uint16_t target) { return bytes{op} + u16(target); }
const bytes EOT{OP_EOT};

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

class AtomInterp : public atom_fixture {};

// One table with its input and expected outcome. The code runs as table 0 of a fresh image, so no
// case depends on the tables of another.
struct op_case {
    const char* name;
    bytes code;
    std::vector<uint32_t> params;
    // Compared as a whole, so it needs as many entries as params, including those that the table
    // must leave alone.
    std::vector<uint32_t> expect;              // the block after the run
    // Replaces the whole register space; a register not listed reads as 0.
    std::map<uint32_t, uint32_t> regs;         // register file before
    // Holds PLL and MC accesses too. An empty list means the log is not compared, not that no
    // access is expected.
    std::vector<std::string> log;              // every register access, in order
    // Matched as a part of the board's text; null skips the check.
    const char* message = nullptr;             // on the board
    int result = 0;
};

// Each case gets its own image and context, and the recorded accesses and the board are cleared
// after parsing, so that the banner and earlier cases don't show up in the checks.
TEST_F(AtomInterp, OpcodeAndOperandMatrix)
{
    // The shift cases on 0x12345678 show the difference between the opcodes. SHIFT_LEFT by 4 on
    // byte 1 shifts 0x56 alone to 0x60, giving 0x12346078, while SHL shifts the whole to
    // 0x23456780 and takes byte 1 from that, 0x67, giving 0x12346778. In the SWITCH cases the case
    // list ends at 19, the fall-through code fills 19 to 26, and the two case bodies start at 27
    // and 35. With FB base 20476, index 0 is the last dword of the scratch buffer and index 1
    // lands on 20480, just outside.
    const op_case cases[] = {
        {"MOVE of a whole register writes without reading the destination",
         bytes{MOVE_REG, attr(ARG_REG, ALIGN_DWORD)} + u16(0x20) + u16(0x30) + EOT, {}, {}, {{0x30, 0x11}},
         {"R 0030=11", "W 0020=11"}},
        {"MOVE of a low word merges into the destination", bytes{MOVE_REG, 0x0D} + u16(0x20) + u16(0xBEEF) + EOT, {},
         {}, {{0x20, 0x12345678}}, {"R 0020=12345678", "W 0020=1234BEEF"}},
        {"a 16-bit source with selector 3 fills the whole dword",
         bytes{MOVE_REG, 0xCD} + u16(0x20) + u16(0xBEEF) + EOT, {}, {}, {{0x20, 0x12345678}},
         {"R 0020=12345678", "W 0020=BEEF"}},
        {"register 0 takes a byte address", bytes{MOVE_REG, IMM32} + u16(0) + u32(0x10) + EOT, {}, {}, {},
         {"W 0000=40"}},
        {"work space arithmetic", bytes{} + set_ws(0, 5)
                                      + bytes{group_op(OP_ADD, ARG_WS), attr(ARG_PS, ALIGN_DWORD), 0, 0}
                                      + bytes{group_op(OP_SUB, ARG_WS), attr(ARG_IMM, ALIGN_BYTE0), 0, 1}
                                      + bytes{group_op(OP_XOR, ARG_WS), attr(ARG_IMM, ALIGN_BYTE0), 0, 0x30}
                                      + ps_from_ws(1, 0) + EOT,
         {7, 0}, {7, 0x3B}},
        {"ADD into entry 0x42 sets the data block to the low 16 bits",
         set_ws(WS_DATAPTR, 0x10000) + bytes{group_op(OP_ADD, ARG_WS), IMM32, WS_DATAPTR} + u32(0x1234)
             + ps_from_ws(0, WS_DATAPTR) + EOT,
         {0}, {0x1234}},
        {"entries 0x44 and 0x45 follow the shift and ignore writes",
         set_ws(WS_SHIFT, 3) + set_ws(WS_OR_MASK, 0) + set_ws(WS_AND_MASK, 0) + ps_from_ws(0, WS_OR_MASK)
             + ps_from_ws(1, WS_AND_MASK) + EOT,
         {0, 0}, {8, ~8u}},
        {"DIV by 0 leaves 0 in quotient and remainder and the dividend alone",
         set_ws(WS_REMAINDER, 5) + bytes{group_op(OP_DIV, ARG_PS), attr(ARG_PS, ALIGN_DWORD), 0, 1}
             + ps_from_ws(1, WS_QUOTIENT) + ps_from_ws(2, WS_REMAINDER) + EOT,
         {7, 0, 0xAA}, {7, 0, 0}},
        {"DIV gives quotient and remainder",
         bytes{group_op(OP_DIV, ARG_PS), attr(ARG_PS, ALIGN_DWORD), 0, 1} + ps_from_ws(2, WS_QUOTIENT)
             + ps_from_ws(3, WS_REMAINDER) + EOT,
         {47, 5, 0, 0}, {47, 5, 9, 2}},
        {"MUL leaves the remainder", set_ws(WS_REMAINDER, 9) + bytes{group_op(OP_MUL, ARG_PS), IMM32, 0} + u32(6)
                                         + ps_from_ws(1, WS_QUOTIENT) + ps_from_ws(2, WS_REMAINDER) + EOT,
         {7, 0, 0}, {7, 42, 9}},
        {"SHIFT_LEFT shifts the field only",
         bytes{group_op(OP_SHIFT_LEFT, ARG_PS), attr(ARG_IMM, ALIGN_BYTE8), 0, 4} + EOT, {0x12345678},
         {0x12346078}},
        {"SHIFT_RIGHT keeps its own alignment",
         bytes{group_op(OP_SHIFT_RIGHT, ARG_PS), attr(ARG_IMM, ALIGN_WORD16), 0, 4} + EOT, {0x12345678},
         {0x01235678}},
        {"SHL takes the field from the shifted whole",
         bytes{group_op(OP_SHL, ARG_PS), attr(ARG_IMM, ALIGN_BYTE8, 1), 0, 4} + EOT, {0x12345678}, {0x12346778}},
        {"MASK keeps the masked bits and ors in the source",
         bytes{group_op(OP_MASK, ARG_PS), IMM32, 0} + u32(0xFFFF0000) + u32(0xAB) + EOT, {0x12345678},
         {0x123400AB}},
        {"CLEAR zeroes one byte", bytes{group_op(OP_CLEAR, ARG_PS), attr(ARG_PS, ALIGN_BYTE16), 0} + EOT,
         {0xFFFFFFFF}, {0xFF00FFFF}},
        {"AND and OR", bytes{group_op(OP_AND, ARG_PS), IMM32, 0} + u32(0xF0F0) + bytes{group_op(OP_OR, ARG_PS), IMM32, 0}
                           + u32(0x1) + EOT,
         {0xFFFF}, {0xF0F1}},
        {"COMPARE below takes JUMP_BELOW",
         bytes{group_op(OP_COMPARE, ARG_PS), IMM32, 0} + u32(5) + jump(OP_JUMP_BELOW, 23) + set_ps(1, 0xBAD)
             + set_ps(2, 1) + EOT,
         {3, 0, 0}, {3, 0, 1}},
        {"COMPARE equal does not take JUMP_ABOVE",
         bytes{group_op(OP_COMPARE, ARG_PS), IMM32, 0} + u32(5) + jump(OP_JUMP_ABOVE, 23) + set_ps(1, 0xD0)
             + set_ps(2, 1) + EOT,
         {5, 0, 0}, {5, 0xD0, 1}},
        {"TEST with no common bit sets equal",
         bytes{group_op(OP_TEST, ARG_PS), IMM32, 0} + u32(0x0F) + jump(OP_JUMP_NOT_EQUAL, 23) + set_ps(1, 0xE)
             + set_ps(2, 1) + EOT,
         {0xF0, 0, 0}, {0xF0, 0xE, 1}},
        {"PLL and MC spaces",
         bytes{group_op(OP_MOVE, ARG_PLL), IMM32, 0x0A} + u32(5)
             + bytes{group_op(OP_MOVE, ARG_MC), attr(ARG_PLL, ALIGN_DWORD), 0x12, 0x0A} + EOT,
         {}, {}, {}, {"PW 000A=5", "PR 000A=5", "MW 0012=5"}},
        {"register block is added to REG operands",
         bytes{OP_SET_REG_BLOCK} + u16(0x100) + bytes{MOVE_REG, IMM32} + u16(0x20) + u32(1) + EOT, {}, {}, {},
         {"W 0120=1"}},
        {"FB index 255 with FB base 0", bytes{MOVE_FB, IMM32, 255} + u32(7)
                                            + bytes{MOVE_PS, attr(ARG_FB, ALIGN_DWORD), 0, 255} + EOT,
         {0}, {7}},
        {"FB beyond the scratch buffer is refused",
         bytes{OP_SET_FB_BASE, IMM32} + u32(20480 - 4) + bytes{MOVE_FB, IMM32, 0} + u32(1)
             + bytes{MOVE_FB, IMM32, 1} + u32(2) + bytes{MOVE_PS, attr(ARG_FB, ALIGN_DWORD), 0, 1}
             + bytes{MOVE_PS, attr(ARG_FB, ALIGN_DWORD), 1, 0} + EOT,
         {9, 0}, {0, 1}, {}, {}, "DRM Error ATOM: fb write beyond scratch region: 20480 vs. 20480\n"},
        {"SWITCH on a byte reads byte cases",
         bytes{OP_SWITCH, attr(ARG_PS, ALIGN_BYTE0), 0, CASE_MAGIC, 1} + u16(27) + bytes{CASE_MAGIC, 2} + u16(35)
             + u16(CASE_END) + set_ps(1, 0xF) + EOT + set_ps(1, 0xA) + EOT + set_ps(1, 0xB) + EOT,
         {0x302, 0}, {0x302, 0xB}},
        {"SWITCH with no match goes on after the list",
         bytes{OP_SWITCH, attr(ARG_PS, ALIGN_BYTE0), 0, CASE_MAGIC, 1} + u16(27) + bytes{CASE_MAGIC, 2} + u16(35)
             + u16(CASE_END) + set_ps(1, 0xF) + EOT + set_ps(1, 0xA) + EOT + set_ps(1, 0xB) + EOT,
         {9, 0}, {9, 0xF}},
        {"a stray byte in a case list is the next opcode",
         bytes{OP_SWITCH, attr(ARG_PS, ALIGN_BYTE0), 0, OP_NOP} + set_ps(1, 1) + EOT, {4, 0}, {4, 1}, {}, {},
         "<6>Bad case.\n"},
        {"REPEAT is skipped with a message", bytes{OP_REPEAT} + set_ps(0, 1) + EOT, {0}, {1}, {}, {},
         "<6>unimplemented!\n"},
        {"PCI registers are not reached",
         bytes{OP_SET_PCI_PORT, 0, MOVE_REG, IMM32} + u16(0x10) + u32(1) + EOT, {}, {}, {}, {},
         "<6>PCI registers are not implemented.\n"},
        {"system I/O registers are not reached",
         bytes{OP_SET_SYSIO_PORT, 0, MOVE_PS, attr(ARG_REG, ALIGN_DWORD), 0} + u16(0x10) + EOT, {5}, {0}, {}, {},
         "<6>SYSIO registers are not implemented.\n"},
        {"a port without its read program reads 0",
         bytes{OP_SET_PORT} + u16(3) + bytes{MOVE_PS, attr(ARG_REG, ALIGN_DWORD), 0} + u16(0x10) + EOT, {5}, {0},
         {}, {}, "<6>Undefined indirect IO read method 3.\n"},
        {"POST_CARD skips its byte, BEEP prints", bytes{OP_POST_CARD, 0xF0, OP_BEEP} + set_ps(0, 1) + EOT, {0},
         {1}, {}, {}, "ATOM BIOS beeped!\n"},
        {"an unknown opcode fails the table", bytes{0xF0}, {}, {}, {}, {}, "unknown opcode 240", -EINVAL},
        {"opcode 0 fails the table", bytes{0}, {}, {}, {}, {}, "unknown opcode 0", -EINVAL},
        {"CTB_DS ends the table", bytes{OP_CTB_DS, 0xF0}, {}, {}},
        {"a jump beyond the image fails the table", jump(OP_JUMP, 0xFFFF), {}, {}, {}, {},
         "DRM Error atombios stuck executing", -EINVAL},
        {"a table that runs off its code into zeros fails", bytes{OP_NOP}, {}, {}, {}, {}, "unknown opcode 0",
         -EINVAL},
    };
    for (const op_case& c : cases) {
        image img;
        img.command(0, c.code, 4);
        ASSERT_NE(parse(img), nullptr) << c.name;
        card.space[0] = c.regs;
        card.log.clear();
        m->clear_board();
        // A copy, since the run writes its results into the block and the cases are const.
        std::vector<uint32_t> params = c.params;
        // The board goes into the failure text because the interpreter prints there why it stopped
        // a table.
        EXPECT_EQ(run(0, params), c.result) << c.name << "\n" << m->board();
        EXPECT_EQ(params, c.expect) << c.name;
        if (!c.log.empty())
            EXPECT_EQ(card.log, c.log) << c.name;
        if (c.message)
            EXPECT_TRUE(contains(m->board(), c.message)) << c.name << "\n" << m->board();
    }
}

TEST_F(AtomInterp, IdOperandsReadTheDataBlockInsideTheImage)
{
    image img;
    // The payload starts behind a 4-byte header, so offset 8 in the data block reaches the second
    // dword, 0xCAFE.
    const uint16_t table = img.data(5, u32(0) + u32(0xCAFE));
    // Data block 255 selects the running command table itself. Its word at offset 0 is its size: 6
    // header bytes, two times 7 bytes of code and the closing EOT make 21.
    img.command(0, bytes{OP_SET_DATA_BLOCK, 5, MOVE_PS, attr(ARG_ID, ALIGN_DWORD), 0} + u16(8)
                       + bytes{OP_SET_DATA_BLOCK, 255, MOVE_PS, attr(ARG_ID, ALIGN_WORD0), 1} + u16(0) + EOT);
    // No data block is set here, and offset 0xFFFE lies beyond the image.
    img.command(1, bytes{MOVE_PS, attr(ARG_ID, ALIGN_DWORD), 0} + u16(0xFFFE) + EOT);
    ASSERT_NE(parse(img), nullptr);
    std::vector<uint32_t> params{0, 0};
    EXPECT_EQ(run(0, params), 0);
    EXPECT_EQ(params, (std::vector<uint32_t>{0xCAFE, 21}))
        << "the data table's dword, then this table's own size from its header";
    EXPECT_NE(table, 0);
    EXPECT_EQ(run(1, params), -EINVAL) << "an ID operand past the image stops the table";
}

TEST_F(AtomInterp, NestedTablesSeeTheirCallersWordsAndStayInsideTheBlock)
{
    image img;
    // Table 0 declares 8 parameter bytes: table 1 sees its words from index 2.
    img.command(0, set_ps(0, 1) + bytes{OP_CALL_TABLE, 1, OP_CALL_TABLE, 40} + EOT, 0, 8);
    // Index 0 here is index 2 of the outer block, as the 8 bytes declared by table 0 are two
    // dwords. Index 200 would land far outside the three-dword block, so that write has to be
    // dropped without failing the table.
    img.command(1, set_ps(0, 2) + set_ps(200, 0xDEAD) + EOT);
    // The 0xBAD write follows the failing call and must not happen, so params[0] keeps the 1 left
    // by the first run.
    img.command(2, bytes{OP_CALL_TABLE, 3} + set_ps(0, 0xBAD) + EOT);
    img.command(3, bytes{0xFF});
    // Each level moves the parameter window on by one dword, so the recursion soon leaves the
    // three-dword block; the run still has to end at the nesting bound.
    img.command(4, bytes{OP_CALL_TABLE, 4} + EOT, 0, 4);
    ASSERT_NE(parse(img), nullptr);

    std::vector<uint32_t> guard(8, 0x5A5A5A5A);
    std::vector<uint32_t> params{0, 0, 0};
    // The size is passed in bytes, 12 here, and it is what bounds the parameter accesses of the
    // nested tables as well.
    EXPECT_EQ(atom_execute_table(ctx, 0, params.data(), params.size() * 4), 0);
    EXPECT_EQ(params, (std::vector<uint32_t>{1, 0, 2})) << "an absent table is skipped";
    EXPECT_EQ(guard, std::vector<uint32_t>(8, 0x5A5A5A5A));

    m->clear_board();
    EXPECT_EQ(run(2, params), -EINVAL) << "a failing nested table fails its caller";
    EXPECT_EQ(params[0], 1u);
    const std::string board = m->board();
    EXPECT_TRUE(contains(board, "stuck executing")) << board;

    m->clear_board();
    EXPECT_EQ(run(4, params), -EINVAL) << "a table calling itself ends at the nesting bound";
    EXPECT_TRUE(contains(m->board(), "nested more than")) << m->board();
}

TEST_F(AtomInterp, IndirectIoProgramsRunForRegisterOperands)
{
    using namespace atom;
    image img;
    // The move instructions take a width, a source bit and a destination bit. The working value
    // starts as 0xCDCDCDCD, so moving 16 bits of index 0x1234 to bit 0 gives 0xCDCD1234, which
    // goes to I/O register 0x40 to select the address before the data is read from 0x44.
    const bytes read_program = bytes{IIO_START, 1, IIO_MOVE_INDEX, 16, 0, 0, IIO_WRITE} + u16(0x40)
                               + bytes{IIO_READ} + u16(0x44) + bytes{IIO_END, 0, 0};
    // The write program of a port has the port's number plus 0x80, so 0x81 pairs with read program
    // 1.
    const bytes write_program = bytes{IIO_START, 0x81, IIO_MOVE_INDEX, 16, 0, 0, IIO_WRITE} + u16(0x40)
                                + bytes{IIO_MOVE_DATA, 32, 0, 0, IIO_WRITE} + u16(0x44) + bytes{IIO_END, 0, 0};
    const bytes end_only{IIO_START, 2, IIO_END, 0, 0};
    const bytes set_byte{IIO_START, 3, IIO_CLEAR, 32, 0, IIO_SET, 8, 16, IIO_END, 0, 0};
    // Takes 8 bits from bit 0 of the index and puts them at bit 8: index 0x1234 turns 0xCDCDCDCD
    // into 0xCDCD34CD.
    const bytes move_index{IIO_START, 4, IIO_MOVE_INDEX, 8, 0, 8, IIO_END, 0, 0};
    // Takes 4 bits from bit 4 of io_attr to bit 0, so 0xA0 puts an A in the lowest digit. The NOP
    // checks that both the index walk and the run step over it.
    const bytes move_attr{IIO_START, 5, IIO_MOVE_ATTR, 4, 4, 0, IIO_NOP, IIO_END, 0, 0};
    // The closing 0 is not a START, which ends the walk over the programs.
    img.data(DATA_INDIRECT_IO_ACCESS, read_program + write_program + end_only + set_byte + move_index + move_attr
                                          + bytes{0});
    // Port 1 routes register operands through programs 0x81 and 1. Port 7 has no write program, so
    // its MOVE prints a message and leaves no entry in the log.
    img.command(0, bytes{OP_SET_PORT} + u16(1) + bytes{MOVE_REG, IMM32} + u16(0x1234) + u32(0xABCD)
                       + bytes{MOVE_PS, attr(ARG_REG, ALIGN_DWORD), 0} + u16(0x55) + bytes{OP_SET_PORT} + u16(7)
                       + bytes{MOVE_REG, IMM32} + u16(0x10) + u32(1) + EOT);
    ASSERT_NE(parse(img), nullptr);

    // Checks all 256 entries, so an operand byte mistaken for a program number would show up as an
    // extra entry.
    for (uint32_t n = 0; n < 256; n++)
        EXPECT_EQ(ctx->iio[n] != 0, n == 1 || n == 0x81 || (n >= 2 && n <= 5)) << n;

    std::vector<uint32_t> params{0};
    EXPECT_EQ(run(0, params), 0);
    // The read gives ABCD because the earlier write left it in register 0x44 of the recorded I/O
    // space.
    EXPECT_EQ(card.log, (std::vector<std::string>{"IW 0040=CDCD1234", "IW 0044=ABCD", "IW 0040=CDCD0055",
                                                  "IR 0044=ABCD"}));
    EXPECT_EQ(params[0], 0xABCDu);
    EXPECT_TRUE(contains(m->board(), "<6>Undefined indirect IO write method 7.\n")) << m->board();

    // A program that only ends returns the working value as it started, which makes the untouched
    // bits visible in the checks below.
    EXPECT_EQ(atom_iio_execute(ctx, ctx->iio[2], 0, 0), 0xCDCDCDCDu);
    // CLEAR wipes all 32 bits, then SET raises 8 bits from bit 16 on.
    EXPECT_EQ(atom_iio_execute(ctx, ctx->iio[3], 0, 0), 0x00FF0000u);
    EXPECT_EQ(atom_iio_execute(ctx, ctx->iio[4], 0x1234, 0), 0xCDCD34CDu);
    ctx->io_attr = 0xA0;
    EXPECT_EQ(atom_iio_execute(ctx, ctx->iio[5], 0, 0), 0xCDCDCDCAu);

    // This family's pair wants the register read before each write.
    ctx->family = CHIP_RV515;
    // Drops the accesses of the first run, because the comparison below covers the whole log.
    card.log.clear();
    atom_iio_execute(ctx, ctx->iio[0x81], 0x10, 0x77);
    EXPECT_EQ(card.log, (std::vector<std::string>{"IR 0040=CDCD0055", "IW 0040=CDCD0010", "IR 0044=ABCD",
                                                  "IW 0044=77"}));
}

TEST_F(AtomInterp, ProgramsWithABadInstructionEndTheIndexAndReadZero)
{
    image img;
    // The walk has to know the length of each instruction to find the END. With 0x33 it can't, so
    // program 2 is not entered in the index and program 3 is never reached.
    img.data(DATA_INDIRECT_IO_ACCESS, bytes{IIO_START, 1, IIO_END, 0, 0, IIO_START, 2, 0x33, IIO_END, 0, 0,
                                            IIO_START, 3, IIO_END, 0, 0});
    ASSERT_NE(parse(img), nullptr);
    EXPECT_NE(ctx->iio[1], 0);
    EXPECT_EQ(ctx->iio[2], 0);
    EXPECT_EQ(ctx->iio[3], 0) << "the walk ends at the program it cannot step over";
    // Run directly, an unknown instruction gives 0.
    EXPECT_EQ(atom_iio_execute(ctx, ctx->iio[1] + 5, 0, 0), 0u);
    EXPECT_TRUE(contains(m->board(), "<6>Unknown IIO opcode.\n"));
}

// A busy-wait step of the machine costs a millisecond here, so a looping
// table reaches five seconds of virtual time in a few thousand passes.
class AtomLoop : public atom_fixture {
protected:
    // Replaces the fixture's SetUp instead of extending it, since the step cost has to be in the
    // config before the machine is built.
    void SetUp() override
    {
        sim::machine_config config;
        config.relax_ns = 1'000'000;
        make_machine(config);
    }
};

TEST_F(AtomLoop, TablesThatLoopForFiveSecondsAreAborted)
{
    struct loop_case {
        const char* name;
        bytes code;
    };
    // The first table jumps to itself at 6. In the second, the jumps at 6, 12 and 9 run in that
    // order and then return to 6, so a detector that only compared a target with the previous one
    // would miss the loop. In the third, the 2-byte delay at 6 is followed by a jump back to it.
    const loop_case cases[] = {
        {"jump to the same target", jump(OP_JUMP, 6)},
        {"a loop whose target changes every pass", jump(OP_JUMP, 12) + jump(OP_JUMP, 6) + jump(OP_JUMP, 9)},
        {"a poll with a delay", bytes{OP_DELAY_MICROSEC, 100} + jump(OP_JUMP, 6)},
    };
    for (const loop_case& c : cases) {
        image img;
        img.command(0, c.code);
        ASSERT_NE(parse(img), nullptr);
        m->clear_board();
        std::vector<uint32_t> params{0};
        // Taken after parsing, so only the run itself counts towards the limits below.
        const uint64_t start = m->now_ns();
        EXPECT_EQ(run(0, params), -EINVAL) << c.name;
        const uint64_t ms = (m->now_ns() - start) / 1'000'000;
        // The lower limit shows that the table was not stopped early; the upper one allows 100 ms
        // for the detector to notice.
        EXPECT_GE(ms, 5000u) << c.name;
        EXPECT_LT(ms, 5100u) << c.name;
        EXPECT_TRUE(contains(m->board(), "DRM Error atombios stuck in loop for more than 5secs aborting\n"
                                         "DRM Error atombios stuck executing"))
            << c.name << "\n" << m->board();
    }
}

TEST_F(AtomLoop, TablesThatCallEachOtherOverAndOverAreAborted)
{
    // No table loops, but each calls the next ten times: 10^15 calls in all.
    image img;
    // Tables 0 to 14 call the next one and table 15 ends the chain. This depth stays within the
    // nesting bound, so the run has to be stopped by the clock.
    for (uint8_t t = 0; t < 15; ++t) {
        bytes code;
        for (int i = 0; i < 10; ++i)
            code = code + bytes{OP_CALL_TABLE, uint8_t(t + 1)};
        img.command(t, code + EOT);
    }
    img.command(15, EOT);
    ASSERT_NE(parse(img), nullptr);
    m->clear_board();
    std::vector<uint32_t> params{0};
    const uint64_t start = m->now_ns();
    EXPECT_EQ(run(0, params), -EINVAL);
    // Five seconds after the last table got further than before: the first
    // pass through the chain reaches new calls at ever longer intervals (the
    // next table down runs whole in between) until one interval passes five
    // seconds, some sixteen seconds in.
    const uint64_t ms = (m->now_ns() - start) / 1'000'000;
    EXPECT_GE(ms, 5000u);
    EXPECT_LT(ms, 20000u);
    EXPECT_TRUE(contains(m->board(), "DRM Error atombios stuck in loop for more than 5secs aborting\n"))
        << m->board();
}

TEST_F(AtomLoop, ALoopThatEndsIsNotStopped)
{
    // ADD and COMPARE take 5 bytes each, so the loop body starts at 6 and its jump at 16. The jump
    // back is taken 999 times and falls through when the count is 1000, well short of the few
    // thousand passes that five seconds take.
    image img;
    // ws[0] counts to 1000, going back to the top each pass.
    img.command(0, bytes{group_op(OP_ADD, ARG_WS), attr(ARG_IMM, ALIGN_WORD0), 0} + u16(1)
                       + bytes{group_op(OP_COMPARE, ARG_WS), attr(ARG_IMM, ALIGN_WORD0), 0} + u16(1000)
                       + jump(OP_JUMP_BELOW, 6) + ps_from_ws(0, 0) + EOT,
                1);
    ASSERT_NE(parse(img), nullptr);
    std::vector<uint32_t> params{0};
    EXPECT_EQ(run(0, params), 0) << m->board();
    EXPECT_EQ(params[0], 1000u);
}

TEST_F(AtomInterp, AsicInitRunsTheImagesPostingTables)
{
    // Unlike in the opcode matrix, log is compared in every case here, so an empty list does mean
    // that no table touched a register.
    struct post_case {
        const char* name;
        uint32_t family;
        uint32_t sclk, mclk;
        bool firmware_info;
        int result;
        std::vector<std::string> log;
    };
    // The logged values are the clocks in hex: 60000 is EA60 and 70000 is 11170. A result of 1
    // marks a post that ran nothing, apart from the negative failure.
    const post_case cases[] = {
        {"posts with the default clocks, fan table before R600", CHIP_RV515, 60000, 70000, true, 0,
         {"W 0100=EA60", "W 0101=11170", "W 0200=0"}},
        {"no fan table from R600 on", CHIP_R600, 60000, 70000, true, 0, {"W 0100=EA60", "W 0101=11170"}},
        {"a memory clock of 0 runs nothing", CHIP_R600, 60000, 0, true, 1, {}},
        {"no firmware info fails", CHIP_R600, 0, 0, false, -EINVAL, {}},
    };
    for (const post_case& c : cases) {
        image img;
        // The two clocks are the dwords at offsets 4 and 8 of the payload. Without the table the
        // case's clock values are not used.
        if (c.firmware_info)
            img.data(DATA_FIRMWARE_INFO, u32(0) + u32(c.sclk) + u32(c.mclk));
        // Copies its first two parameters to registers 0x100 and 0x101, so the log shows what the
        // posting code passed in.
        img.command(CMD_ASIC_INIT, bytes{MOVE_REG, attr(ARG_PS, ALIGN_DWORD)} + u16(0x100) + bytes{0}
                                       + bytes{MOVE_REG, attr(ARG_PS, ALIGN_DWORD)} + u16(0x101) + bytes{1} + EOT);
        // Present in each image, so a missing write to 0x200 means that the table was not called
        // and not that it was absent.
        img.command(CMD_SPEED_FAN_CONTROL, bytes{MOVE_REG, attr(ARG_PS, ALIGN_DWORD)} + u16(0x200) + bytes{0} + EOT);
        ASSERT_NE(parse(img, c.family), nullptr) << c.name;
        card.log.clear();
        EXPECT_EQ(atom_asic_init(ctx), c.result) << c.name;
        EXPECT_EQ(card.log, c.log) << c.name;
    }
}

}  // namespace
