/*
 * Models a port expander whose pins choose the slaves on a DDC line. After a write address the
 * first byte sets the register pointer, and further bytes go to that same register without
 * advancing it; reads use the pointer left by earlier writes.
 */
#include "sim/monitor/i2c_router.h"

namespace sim {

std::vector<i2c_slave*> i2c_router::selected() const
{
    std::vector<i2c_slave*> on;
    for (const path& p : paths_)
        if ((pins() & p.mask) == p.value)
            on.push_back(p.slave);
    return on;
}

bool i2c_router::start(uint8_t addr7, bool read)
{
    addressed_ = addr7 == addr_ && !(read && nak_reads_);
    if (addressed_ && !read)
        pointer_set_ = false;
    return addressed_;
}

bool i2c_router::write_byte(uint8_t byte)
{
    if (!addressed_)
        return false;
    if (!pointer_set_) {
        if (byte >= regs_.size())
            return false;
        pointer_ = byte;
        pointer_set_ = true;
        return true;
    }
    // The pins' levels are not a latch: a write there is taken and dropped.
    if (pointer_ != INPUT)
        regs_[pointer_] = byte;
    ++writes_;
    return true;
}

uint8_t i2c_router::read_byte()
{
    if (!addressed_)
        return 0xFF;
    // INPUT is computed from the pins, each inverted where POLARITY has its bit set.
    return pointer_ == INPUT ? uint8_t(pins() ^ regs_[POLARITY]) : regs_[pointer_];
}

void i2c_router::stop()
{
    addressed_ = false;
}

}  // namespace sim
