// An i2c router: an 8-pin i2c port expander whose pins switch a mux in front
// of a connector's DDC (or clock/data) lines. Four registers behind a
// register pointer (the first byte a master writes): 0 the pins' levels, 1
// the output latch, 2 the input polarity, 3 the direction (a set bit is an
// input, pulled up). Power-on: every pin an input, the output latch all ones.
//
// The mux has paths, each selected while the pins match its pattern; a DDC
// line puts the slaves of the selected path on its wire (selected()).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/monitor/i2c_slave.h"

namespace sim {

class i2c_router : public i2c_slave {
public:
    enum reg : uint8_t { INPUT = 0, OUTPUT = 1, POLARITY = 2, CONFIG = 3 };

    explicit i2c_router(uint8_t addr7) : addr_(addr7) {}

    // A path of the mux: the slave is on the wire while (pins() & mask) == value.
    void add_path(uint8_t mask, uint8_t value, i2c_slave& slave) { paths_.push_back({mask, value, &slave}); }
    // The slaves the pins select now.
    std::vector<i2c_slave*> selected() const;

    // The levels on the pins: outputs drive the latch, inputs float high.
    uint8_t pins() const { return uint8_t((regs_[OUTPUT] & ~regs_[CONFIG]) | regs_[CONFIG]); }
    uint8_t reg_value(reg r) const { return regs_[r]; }
    // Knob: the router does not acknowledge its address for a read (writes still land).
    void nak_reads(bool nak) { nak_reads_ = nak; }
    uint8_t address() const { return addr_; }
    uint32_t writes() const { return writes_; }

    bool start(uint8_t addr7, bool read) override;
    bool write_byte(uint8_t byte) override;
    uint8_t read_byte() override;
    void stop() override;

private:
    struct path {
        uint8_t mask;
        uint8_t value;
        i2c_slave* slave;
    };

    uint8_t addr_;
    std::array<uint8_t, 4> regs_{0xFF, 0xFF, 0x00, 0xFF};
    std::vector<path> paths_;
    bool addressed_ = false;
    bool pointer_set_ = false;
    uint8_t pointer_ = 0;
    uint32_t writes_ = 0;   // register writes taken
    bool nak_reads_ = false;
};

}  // namespace sim
