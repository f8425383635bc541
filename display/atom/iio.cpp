// The indirect I/O programs: the image's own recipes for reaching a
// register behind an index/data pair, run for each REG operand of a table
// that selected an indirect port.
#include "display/atom/atom.h"
#include "display/atom/atom_bytecode.h"
#include "device/vazodu.h"
#include "host/log.h"

using namespace atom;

namespace {

constexpr uint32_t IIO_TEMP_START = 0xCDCDCDCD;

uint32_t field_mask(uint8_t count)
{
    return 0xFFFFFFFFu >> ((32u - count) & 31u);
}

uint32_t move_field(uint32_t temp, uint32_t source, uint8_t count, uint8_t src_shift, uint8_t dst_shift)
{
    const uint32_t mask = field_mask(count);
    return (temp & ~(mask << (dst_shift & 31u))) | (((source >> (src_shift & 31u)) & mask) << (dst_shift & 31u));
}

}  // namespace

uint32_t atom_iio_execute(atom_interp_context* ctx, uint32_t offset, uint32_t index, uint32_t data)
{
    const byte_reader image = atom_image(ctx);
    atom_card_callbacks* card = ctx->card;
    uint32_t temp = IIO_TEMP_START;
    uint64_t p = offset;
    // Every instruction moves on by its length, so a program ends at its END,
    // at a byte that is no instruction, or at the end of the image.
    for (;;) {
        const uint8_t op = image.u8(p);
        if (op > IIO_END || op == IIO_START || !image.has(p, iio_length[op])) {
            print_log("<6>Unknown IIO opcode.\n");
            return 0;
        }
        const uint8_t a = image.u8(p + 1);
        const uint8_t b = image.u8(p + 2);
        const uint8_t c = op >= IIO_MOVE_INDEX && op <= IIO_MOVE_DATA ? image.u8(p + 3) : 0;
        const uint16_t reg = static_cast<uint16_t>(a | (b << 8));
        switch (op) {
        case IIO_NOP:
            break;
        case IIO_READ:
            temp = card->ioreg_read(card, reg);
            break;
        case IIO_WRITE:
            // This family's index/data pair wants the register read before
            // it is written.
            if (ctx->family == CHIP_RV515)
                (void)card->ioreg_read(card, reg);
            card->ioreg_write(card, reg, temp);
            break;
        case IIO_CLEAR:
            temp &= ~(field_mask(a) << (b & 31u));
            break;
        case IIO_SET:
            temp |= field_mask(a) << (b & 31u);
            break;
        case IIO_MOVE_INDEX:
            temp = move_field(temp, index, a, b, c);
            break;
        case IIO_MOVE_ATTR:
            temp = move_field(temp, ctx->io_attr, a, b, c);
            break;
        case IIO_MOVE_DATA:
            temp = move_field(temp, data, a, b, c);
            break;
        case IIO_END:
            return temp;
        }
        p += iio_length[op];
    }
}
