/*
 * Queues events for the driver in a ring in GPU memory and derives the interrupt from the ring's
 * state. push stores an entry, advances the write pointer, reports it and signals; the setters for
 * the pointers and enables recompute the line through update_line. Both pointers are byte offsets,
 * kept below the ring size and aligned to an entry.
 */
#include "sim/gpu/interrupt_ring.h"

#include "asic/r600/regs.h"
#include "host/pci_regs.h"
#include "sim/gpu/address_space.h"
#include "sim/host/device_model.h"
#include "sim/host/machine.h"

namespace sim::gpu {

namespace {
constexpr const char* ENGINE = "ih";
}

void interrupt_ring::set_enabled(bool on)
{
    enabled_ = on;
    update_line(false);
}

void interrupt_ring::set_size(uint32_t bytes)
{
    // A size of 0 would make the mask all ones, so the ring holds at least one entry.
    size_ = bytes < ENTRY_BYTES ? ENTRY_BYTES : bytes;
    rptr_ &= mask();
    wptr_ &= mask();
}

void interrupt_ring::set_writeback(bool on, uint64_t gpu_address)
{
    writeback_ = on;
    writeback_address_ = gpu_address;
}

void interrupt_ring::clear_overflow()
{
    // The flag goes from the written-back pointer too, or the driver would
    // see the same overflow again.
    if (overflow_) {
        overflow_ = false;
        write_back();
    }
    update_line(false);
}

void interrupt_ring::set_interrupts(bool on)
{
    interrupts_ = on;
    update_line(false);
}

void interrupt_ring::set_rptr(uint32_t bytes)
{
    // In a 64-byte ring 0x57 wraps to 0x17 and aligns down to 0x10.
    rptr_ = bytes & mask() & ~(ENTRY_BYTES - 1);
    update_line(false);
}

void interrupt_ring::set_wptr(uint32_t bytes)
{
    wptr_ = bytes & mask() & ~(ENTRY_BYTES - 1);
    update_line(false);
}

bool interrupt_ring::may_master_bus() const
{
    return PCI_COMMAND_MASTER.get(host_.config(0).get(PCI_COMMAND.offset, sizeof(uint16_t)));
}

void interrupt_ring::push(uint32_t source_id, uint32_t source_data, uint32_t ring_id)
{
    if (!enabled_ || (gate_ && !gate_()))
        return;
    // One slot stays free because equal pointers mean empty: a 64-byte ring with rptr 0 and wptr
    // 48 is already full.
    const uint32_t next = (wptr_ + ENTRY_BYTES) & mask();
    if (next == rptr_) {
        // Full: without overflow reporting the entry is dropped; with it the
        // oldest entry is overwritten and the flag tells the driver.
        if (!overflow_enabled_)
            return;
        overflow_ = true;
    }
    const uint32_t entry[4] = {r600::IH_ENTRY_SOURCE_ID.make(source_id), r600::IH_ENTRY_SOURCE_DATA.make(source_data),
                               ring_id & 0xFF, 0};
    // The entry goes to memory before the pointer that announces it, so a driver following the
    // pointer finds it there.
    memory_.write(ENGINE, base_ + wptr_, entry, sizeof entry);
    wptr_ = next;
    ++written_;
    write_back();
    update_line(true);
}

void interrupt_ring::write_back()
{
    if (!writeback_)
        return;
    const uint32_t value = wptr_ | r600::IH_RB_OVERFLOW.make(overflow_);
    memory_.write(ENGINE, writeback_address_, &value, sizeof value);
}

void interrupt_ring::update_line(bool new_entry)
{
    // An overflowing push leaves the pointers equal, so the flag alone has to keep the line high.
    const bool high = enabled_ && interrupts_ && (rptr_ != wptr_ || overflow_);
    if (high && new_entry && host_.msi_enabled())
        host_.send_msi();
    if (high != line_)
        host_.set_intx(high);
    line_ = high;
}

}  // namespace sim::gpu
