// A bounded mutation run: random byte changes to a valid image that uses
// every kind of table the interpreter reads, each parsed and run. Under the
// sanitizers every run must end (the loop detector on the machine's clock
// stops what would spin), read nothing outside the image and report failure
// as a negative value.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <vector>

#include "tests/display/atom_fixture.h"

namespace {

using namespace atom;
using namespace atom_test;

constexpr uint8_t IMM32 = attr(ARG_IMM, ALIGN_DWORD);

// An image whose tables between them use every operand kind, the indirect
// I/O programs, SWITCH, a counting loop, nested calls and the scratch buffer.
image sample_image()
{
    image img("MUTATION.SAMPLE");
    img.data(DATA_FIRMWARE_INFO, u32(0) + u32(50000) + u32(60000) + u32(0x1234));
    img.data(DATA_VRAM_USAGE_BY_FIRMWARE, u32(0) + u16(4) + u16(0));
    img.data(DATA_INDIRECT_IO_ACCESS,
             bytes{IIO_START, 1, IIO_MOVE_INDEX, 16, 0, 0, IIO_WRITE} + u16(0x40) + bytes{IIO_READ} + u16(0x44)
                 + bytes{IIO_END, 0, 0, IIO_START, 0x81, IIO_MOVE_INDEX, 16, 0, 0, IIO_WRITE} + u16(0x40)
                 + bytes{IIO_MOVE_DATA, 32, 0, 0, IIO_MOVE_ATTR, 4, 0, 28, IIO_SET, 1, 3, IIO_CLEAR, 2, 5, IIO_WRITE}
                 + u16(0x44) + bytes{IIO_END, 0, 0, 0});
    img.data(5, u32(0xA5A5) + u32(0x5A5A));
    // ASIC_Init: registers, work space, a counted loop, SWITCH, calls.
    img.command(CMD_ASIC_INIT,
                bytes{group_op(OP_MOVE, ARG_REG), attr(ARG_PS, ALIGN_DWORD)} + u16(0x100) + bytes{0}
                    + bytes{group_op(OP_MOVE, ARG_WS), IMM32, 0} + u32(0)
                    + bytes{group_op(OP_ADD, ARG_WS), attr(ARG_IMM, ALIGN_WORD0), 0} + u16(1)          // 18
                    + bytes{group_op(OP_COMPARE, ARG_WS), attr(ARG_IMM, ALIGN_WORD0), 0} + u16(40)
                    + bytes{OP_JUMP_BELOW} + u16(18)
                    + bytes{OP_SWITCH, attr(ARG_WS, ALIGN_BYTE0), 0, CASE_MAGIC, 40} + u16(41) + u16(CASE_END)
                    + bytes{OP_EOT}                                                                      // 40
                    + bytes{OP_CALL_TABLE, 1, OP_CALL_TABLE, 2, OP_SET_DATA_BLOCK, 5}                    // 41
                    + bytes{group_op(OP_MOVE, ARG_PS), attr(ARG_ID, ALIGN_DWORD), 1} + u16(4)
                    + bytes{OP_DELAY_MICROSEC, 10, OP_DELAY_MILLISEC, 1, OP_EOT},
                2, 8);
    img.command(1, bytes{OP_SET_PORT} + u16(1) + bytes{group_op(OP_MOVE, ARG_REG), IMM32} + u16(0x20) + u32(7)
                       + bytes{group_op(OP_OR, ARG_PS), attr(ARG_REG, ALIGN_WORD8, 1), 0} + u16(0x21)
                       + bytes{OP_SET_PORT} + u16(0)
                       + bytes{group_op(OP_MOVE, ARG_FB), IMM32, 3} + u32(9)
                       + bytes{group_op(OP_SHL, ARG_FB), attr(ARG_IMM, ALIGN_BYTE0), 3, 2}
                       + bytes{group_op(OP_MASK, ARG_PLL), attr(ARG_FB, ALIGN_WORD0), 4} + u16(0xFF00) + bytes{3}
                       + bytes{group_op(OP_DIV, ARG_MC), attr(ARG_PS, ALIGN_DWORD), 6, 0, OP_EOT},
                0, 4);
    img.command(2, bytes{group_op(OP_SHIFT_LEFT, ARG_PS), attr(ARG_IMM, ALIGN_BYTE8), 0, 3}
                       + bytes{group_op(OP_CLEAR, ARG_WS), attr(ARG_WS, ALIGN_WORD16), 0}
                       + bytes{group_op(OP_TEST, ARG_PS), IMM32, 1} + u32(0x80) + bytes{OP_JUMP_EQUAL} + u16(30)
                       + bytes{group_op(OP_XOR, ARG_PS), IMM32, 1} + u32(0xFF) + bytes{OP_EOT},  // 30
                1);
    return img;
}

// One cpu_relax step costs 10 ms, so a spinning table reaches the detector's
// five seconds in a few hundred passes.
class AtomMutation : public atom_fixture {
protected:
    void SetUp() override
    {
        sim::machine_config config;
        config.relax_ns = 10'000'000;
        make_machine(config);
    }
};

TEST_F(AtomMutation, RandomByteChangesNeverCrashHangOrSucceedFalsely)
{
    const image base = sample_image();
    ASSERT_NE(parse(base), nullptr);
    std::vector<uint32_t> params(16, 0);
    ASSERT_EQ(run(CMD_ASIC_INIT, params), 0) << m->board();
    ASSERT_EQ(params[1], 0xA5A5u) << "the sample runs to its end";
    ASSERT_EQ(atom_asic_init(ctx), 0);

    std::mt19937 random(14);
    const uint32_t used = base.next;   // the bytes the tables occupy
    int refused = 0, failed = 0;
    for (int i = 0; i < 3000; i++) {
        image img = base;
        const int flips = 1 + int(random() % 4);
        for (int f = 0; f < flips; f++) {
            const uint32_t at = random() % used;
            img.b[at] = random() % 3 ? uint8_t(random()) : uint8_t(img.b[at] ^ (1u << (random() % 8)));
        }
        // Some images end right after their tables, so a read past the
        // tables is a read past the image.
        if (i % 2)
            img.b.resize(used);
        m->clear_board();
        if (!parse(img)) {
            refused++;
            continue;
        }
        for (int table : {0, 1, 2}) {
            std::vector<uint32_t> block(16, 0);
            const int r = run(table, block);
            EXPECT_TRUE(r == 0 || r == -EINVAL) << "mutation " << i << " table " << table << ": " << r;
            failed += r != 0;
        }
        const int posted = atom_asic_init(ctx);
        EXPECT_TRUE(posted == 0 || posted == 1 || posted == -EINVAL) << "mutation " << i;
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(failed, 0);
}

}  // namespace
