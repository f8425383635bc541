/*
 * Serves i2c register access: a write's first byte sets the pointer, which later writes and reads
 * advance.
 */
#include "sim/gpu/dvo_transmitter.h"

namespace sim::gpu {

bool dvo_transmitter::start(uint8_t addr7, bool read)
{
    if (addr7 != ADDRESS)
        return false;
    pointer_next_ = !read;
    return true;
}

bool dvo_transmitter::write_byte(uint8_t byte)
{
    if (pointer_next_) {
        pointer_ = byte;
        pointer_next_ = false;
    } else {
        // The 8-bit pointer wraps from 255 to 0, staying inside the 256 registers.
        regs_[pointer_++] = byte;
    }
    return true;
}

uint8_t dvo_transmitter::read_byte()
{
    return regs_[pointer_++];
}

}  // namespace sim::gpu
