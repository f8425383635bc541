// The GPU model's register file: the registers of the aperture and of the
// spaces behind index/data pairs (PLL, memory controller, PCIE, PCIE port,
// audio endpoints).
// Every register keeps what was last stored in it; a generation gives the
// registers that act a read handler (the value comes from the model's state)
// or a write handler (the write does something), and sets the defaults that
// make the chip read as idle and posted.
//
// Not thread-safe: the device serialises every access.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "host/lib/reg.h"

namespace sim::gpu {

// The Evergreen generation adds the RCU, clock-gating and PIF PHY spaces,
// the families from 51 on the SMC space; the audio endpoints of DCE6 on
// (sim/gpu/audio_dce6.h) keep pin n's register r at n << 8 | r.
enum class space : uint8_t { mmio, pll, mc, pcie, pcie_port, smc, rcu, cg, pif_phy0, pif_phy1, audio_endpoint, didt };

// An index/data pair: the driver writes a register number to the index, then
// reads or writes the data register, which reaches that register of `target`.
struct index_pair {
    index_data port;
    space target;
    uint32_t register_mask;   // the bits of the index that name the register
    uint32_t write_enable;    // index bits without which a data write is dropped; 0: none needed
};

class register_file {
public:
    using read_fn = std::function<uint32_t()>;
    using write_fn = std::function<void(uint32_t value)>;

    // Aperture registers below `direct_bytes` live in a flat array; the rest
    // (beyond the aperture, reached through MM_INDEX) and the indexed spaces
    // are kept sparsely.
    explicit register_file(uint32_t direct_bytes);

    // An access as the driver makes it: handlers run, stuck bits hold.
    uint32_t read(space s, uint32_t reg);
    void write(space s, uint32_t reg, uint32_t value);
    uint32_t read(reg32 r) { return read(space::mmio, r.offset); }
    void write(reg32 r, uint32_t value) { write(space::mmio, r.offset, value); }

    // What the register holds; no handler runs.
    uint32_t get(space s, uint32_t reg) const;
    // The registers of an indexed space in [first, end) that hold a value:
    // every one the driver or the model ever stored into, in order.
    std::vector<uint32_t> held(space s, uint32_t first, uint32_t end) const;
    void set(space s, uint32_t reg, uint32_t value);
    uint32_t get(reg32 r) const { return get(space::mmio, r.offset); }
    void set(reg32 r, uint32_t value) { set(space::mmio, r.offset, value); }

    // A read handler computes what the driver reads; a write handler takes
    // the place of the plain store (it may call set itself).
    void on_read(space s, uint32_t reg, read_fn fn);
    void on_write(space s, uint32_t reg, write_fn fn);
    void on_read(reg32 r, read_fn fn) { on_read(space::mmio, r.offset, std::move(fn)); }
    void on_write(reg32 r, write_fn fn) { on_write(space::mmio, r.offset, std::move(fn)); }
    // A register that keeps what is written and then tells the model: the
    // store, then `fn`.
    void on_store(space s, uint32_t reg, write_fn fn);
    void on_store(reg32 r, write_fn fn) { on_store(space::mmio, r.offset, std::move(fn)); }

    // The handlers a register has now (empty functions for none), for a
    // piece that acts on some accesses and passes the rest on.
    read_fn read_handler(reg32 r);
    write_fn write_handler(reg32 r);
    write_fn write_handler(space s, uint32_t reg);

    void add_pair(const index_pair& pair);

    // Knob: the `mask` bits of the register read as `value` whatever the
    // model holds (a status bit stuck busy, or stuck clear).
    void stick(space s, uint32_t reg, uint32_t mask, uint32_t value);
    void stick(reg32 r, uint32_t mask, uint32_t value) { stick(space::mmio, r.offset, mask, value); }
    void unstick(space s, uint32_t reg);
    // Bits stuck beside those already stuck in the register, and some of the
    // register's stuck bits let go (a hang and the reset that clears it).
    void stick_more(reg32 r, uint32_t mask, uint32_t value);
    void unstick(reg32 r, uint32_t mask);

private:
    struct handlers {
        read_fn read;
        write_fn write;
        bool store_first = false;   // on_store: the value is kept before `write` runs
    };
    struct stuck_bits {
        space s;
        uint32_t reg;
        uint32_t mask;
        uint32_t value;
    };

    static uint64_t key(space s, uint32_t reg) { return uint64_t(s) << 32 | reg; }
    static uint32_t normal(space s, uint32_t reg) { return s == space::mmio ? reg & ~3u : reg; }
    bool direct(space s, uint32_t reg) const { return s == space::mmio && reg / 4 < flat_.size(); }
    handlers* find(space s, uint32_t reg)
    {
        if (!direct(s, reg))
            return find_sparse(s, reg);
        const uint16_t n = flat_slot_[reg / 4];
        return n ? &handlers_[n - 1] : nullptr;
    }
    handlers* find_sparse(space s, uint32_t reg);
    handlers& slot(space s, uint32_t reg);

    std::vector<uint32_t> flat_;
    std::vector<uint16_t> flat_slot_;              // 0: no handlers, else handlers_[n - 1]
    std::unordered_map<uint64_t, uint32_t> sparse_;
    std::unordered_map<uint64_t, uint16_t> sparse_slot_;
    std::vector<handlers> handlers_;
    std::vector<stuck_bits> stuck_;
    int pair_depth_ = 0;
};

}  // namespace sim::gpu
