/*
 * Stores register values and routes accesses to them. read and write bring the address to its
 * normal form, look up the register's handlers and run them or fall back to storage; a read then
 * lays the stuck bits over the result. get and set go straight to storage, which lets a handler
 * touch its own register without calling itself. Aperture registers sit in arrays indexed by word,
 * the others in hash maps keyed by space and register. Index/data pairs are ordinary handlers that
 * forward to read and write of the target space.
 */
#include "sim/gpu/registers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sim::gpu {

// Both arrays have one entry per 32-bit register and start at zero, which means value 0 and no
// handlers.
register_file::register_file(uint32_t direct_bytes) : flat_(direct_bytes / 4), flat_slot_(direct_bytes / 4) {}

register_file::handlers* register_file::find_sparse(space s, uint32_t reg)
{
    auto it = sparse_slot_.find(key(s, reg));
    return it != sparse_slot_.end() ? &handlers_[it->second - 1] : nullptr;
}

// Finds the register's handlers or appends an empty set. The returned reference holds only until
// the next new slot, because growing the vector can move its elements.
register_file::handlers& register_file::slot(space s, uint32_t reg)
{
    if (handlers* h = find(s, reg))
        return *h;
    // Slot numbers are 16 bits and start at 1, so 65535 is the last that fits; one more would wrap
    // to 0, which means no handlers.
    if (handlers_.size() >= UINT16_MAX) {
        std::fputs("sim::gpu: too many register handlers\n", stderr);
        std::abort();
    }
    handlers_.emplace_back();
    const auto n = static_cast<uint16_t>(handlers_.size());
    if (direct(s, reg))
        flat_slot_[reg / 4] = n;
    else
        sparse_slot_[key(s, reg)] = n;
    return handlers_.back();
}

uint32_t register_file::get(space s, uint32_t reg) const
{
    reg = normal(s, reg);
    if (direct(s, reg))
        return flat_[reg / 4];
    auto it = sparse_.find(key(s, reg));
    // A lookup of a register that was never stored adds no entry, so held does not list registers
    // that were merely read.
    return it == sparse_.end() ? 0 : it->second;
}

// Searches the sparse map only, so aperture registers kept in the flat array do not appear. The
// map has no useful order, hence the sort.
std::vector<uint32_t> register_file::held(space s, uint32_t first, uint32_t end) const
{
    std::vector<uint32_t> regs;
    for (const auto& [k, value] : sparse_) {
        const uint32_t reg = uint32_t(k);
        if (k >> 32 == uint64_t(s) && reg >= first && reg < end)
            regs.push_back(reg);
    }
    std::sort(regs.begin(), regs.end());
    return regs;
}

void register_file::set(space s, uint32_t reg, uint32_t value)
{
    reg = normal(s, reg);
    if (direct(s, reg))
        flat_[reg / 4] = value;
    else
        sparse_[key(s, reg)] = value;
}

uint32_t register_file::read(space s, uint32_t reg)
{
    reg = normal(s, reg);
    const handlers* h = find(s, reg);
    uint32_t value = h && h->read ? h->read() : direct(s, reg) ? flat_[reg / 4] : get(s, reg);
    // Stuck bits cover a handler's result as well as a stored value. Entries apply in the order
    // they were added, so the later one wins where masks overlap. Mask 0x80 with value 0x80 turns
    // 0x01 into 0x81.
    for (const stuck_bits& b : stuck_)
        if (b.s == s && b.reg == reg)
            value = (value & ~b.mask) | (b.value & b.mask);
    return value;
}

void register_file::write(space s, uint32_t reg, uint32_t value)
{
    reg = normal(s, reg);
    const handlers* h = find(s, reg);
    if (!h || !h->write || h->store_first) {
        if (direct(s, reg))
            flat_[reg / 4] = value;
        else
            sparse_[key(s, reg)] = value;
    }
    if (h && h->write)
        h->write(value);
}

void register_file::on_read(space s, uint32_t reg, read_fn fn)
{
    slot(s, normal(s, reg)).read = std::move(fn);
}

void register_file::on_write(space s, uint32_t reg, write_fn fn)
{
    handlers& h = slot(s, normal(s, reg));
    h.write = std::move(fn);
    // Reset explicitly, because the slot may have held an on_store handler before.
    h.store_first = false;
}

void register_file::on_store(space s, uint32_t reg, write_fn fn)
{
    handlers& h = slot(s, normal(s, reg));
    h.write = std::move(fn);
    h.store_first = true;
}

register_file::read_fn register_file::read_handler(reg32 r)
{
    const handlers* h = find(space::mmio, normal(space::mmio, r.offset));
    return h ? h->read : read_fn();
}

register_file::write_fn register_file::write_handler(reg32 r)
{
    return write_handler(space::mmio, r.offset);
}

register_file::write_fn register_file::write_handler(space s, uint32_t reg)
{
    reg = normal(s, reg);
    const handlers* h = find(s, reg);
    if (!h || !h->write)
        return write_fn();
    if (!h->store_first)
        return h->write;
    // The store is wrapped in with the handler, so a caller that passes a write on gets the same
    // effect as write; the bare handler would lose the value.
    return [this, s, reg, act = h->write](uint32_t value) {
        set(s, reg, value);
        act(value);
    };
}

void register_file::add_pair(const index_pair& pair)
{
    // The data register of a pair that points at itself (MM_DATA through
    // MM_INDEX) reads and keeps its own value rather than recursing.
    auto target = [this, pair](uint32_t* reg, bool for_write) {
        const uint32_t index = get(pair.port.index);
        *reg = index & pair.register_mask;
        if (for_write && pair.write_enable && !(index & pair.write_enable))
            return false;
        // The depth is shared by all pairs: while one access is being forwarded, a nested data
        // read returns the stored value and a nested data write is dropped.
        return pair_depth_ == 0;
    };
    on_read(pair.port.data, [this, pair, target]() {
        uint32_t reg;
        if (!target(&reg, false))
            return get(pair.port.data);
        ++pair_depth_;
        const uint32_t value = read(pair.target, reg);
        --pair_depth_;
        return value;
    });
    on_write(pair.port.data, [this, pair, target](uint32_t value) {
        uint32_t reg;
        if (!target(&reg, true))
            return;
        ++pair_depth_;
        write(pair.target, reg, value);
        --pair_depth_;
    });
}

// Replaces whatever was stuck in the register before, whereas stick_more keeps the earlier
// entries.
void register_file::stick(space s, uint32_t reg, uint32_t mask, uint32_t value)
{
    reg = normal(s, reg);
    unstick(s, reg);
    stuck_.push_back({s, reg, mask, value});
}

void register_file::unstick(space s, uint32_t reg)
{
    reg = normal(s, reg);
    std::erase_if(stuck_, [&](const stuck_bits& b) { return b.s == s && b.reg == reg; });
}

void register_file::stick_more(reg32 r, uint32_t mask, uint32_t value)
{
    stuck_.push_back({space::mmio, normal(space::mmio, r.offset), mask, value});
}

void register_file::unstick(reg32 r, uint32_t mask)
{
    const uint32_t reg = normal(space::mmio, r.offset);
    // Narrows each entry's mask, so an entry of 0x88 from which 0x80 is let go still holds 0x08.
    // Entries left with no bits are removed afterwards.
    for (stuck_bits& b : stuck_)
        if (b.s == space::mmio && b.reg == reg)
            b.mask &= ~mask;
    std::erase_if(stuck_, [](const stuck_bits& b) { return b.mask == 0; });
}

}  // namespace sim::gpu
