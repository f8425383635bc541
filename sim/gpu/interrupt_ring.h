// The interrupt ring of R600 and later: the GPU writes a 16-byte entry per
// event at its write pointer, reports the pointer (with an overflow flag) in
// a register and, when asked, in memory, and holds its INTx pin asserted
// while the driver's read pointer has not caught up (with MSI enabled, each
// new entry sends the message instead).
//
// Not thread-safe: the device serialises every access.
#pragma once

#include <cstdint>
#include <functional>

namespace sim {
class model_host;
}

namespace sim::gpu {

class address_space;

class interrupt_ring {
public:
    interrupt_ring(address_space& memory, model_host& host) : memory_(memory), host_(host) {}

    // Programming, as the generation's registers deliver it.
    void set_enabled(bool on);
    void set_size(uint32_t bytes);                    // a power of two
    void set_base(uint64_t gpu_address) { base_ = gpu_address; }
    void set_writeback(bool on, uint64_t gpu_address);
    void set_overflow_enabled(bool on) { overflow_enabled_ = on; }
    void clear_overflow();
    void set_interrupts(bool on);                     // the line follows the ring
    void set_rptr(uint32_t bytes);
    void set_wptr(uint32_t bytes);
    // What else the ring needs to deliver (a generation's bus mastering and
    // microcontroller); an event while it says no is lost.
    void set_gate(std::function<bool()> open) { gate_ = std::move(open); }

    // The function's bus-master bit, which every entry's write needs.
    bool may_master_bus() const;

    uint32_t rptr() const { return rptr_; }
    uint32_t wptr() const { return wptr_; }
    bool overflow() const { return overflow_; }

    // An event: the entry goes in when the ring is enabled and its gate open
    // (otherwise it is lost, as on the chip) and the line is raised.
    // The ring id (dword 2) names the ring or queue where sources share an id.
    void push(uint32_t source_id, uint32_t source_data, uint32_t ring_id = 0);
    uint64_t entries_written() const { return written_; }

private:
    static constexpr uint32_t ENTRY_BYTES = 16;

    uint32_t mask() const { return size_ - 1; }
    void write_back();
    void update_line(bool new_entry);

    address_space& memory_;
    model_host& host_;
    bool enabled_ = false;
    bool interrupts_ = false;
    bool overflow_enabled_ = false;
    bool overflow_ = false;
    bool writeback_ = false;
    bool line_ = false;
    uint32_t size_ = ENTRY_BYTES;
    uint64_t base_ = 0;
    uint64_t writeback_address_ = 0;
    uint32_t rptr_ = 0;
    uint32_t wptr_ = 0;
    uint64_t written_ = 0;
    std::function<bool()> gate_;
};

}  // namespace sim::gpu
