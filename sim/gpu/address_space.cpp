/*
 * Resolves GPU addresses to VRAM offsets or bus addresses and moves the engines' bytes page by
 * page. VM ids 1 to 15 go through two table levels, whose entries are themselves read at context 0
 * addresses; id 0 tries the VRAM range, then the flat context 0 table, then the generation's own
 * GART. Reads and writes that pass the test guards end in move(), which turns a failed translation
 * into a fault record. A repeated write-back can skip the write by remembering where it landed,
 * and an epoch counter drops that memory when the VRAM range, context 0 or the GART is set.
 */
#include "sim/gpu/address_space.h"

#include <algorithm>
#include <cstring>

#include "asic/r600/regs.h"
#include "sim/host/device_model.h"

namespace sim::gpu {

// Keeps the VRAM pointer without owning it, so the buffer must outlive this object. Until a
// location is set, VRAM starts at address 0. With no VRAM the end stays 0 instead of wrapping
// round, and address 0 then gives outside_vram.
address_space::address_space(model_host& host, uint8_t* vram, uint64_t vram_bytes)
    : host_(host), vram_(vram), vram_bytes_(vram_bytes), vram_end_(vram_bytes ? vram_bytes - 1 : 0)
{
}

void address_space::set_vram_location(uint64_t start, uint64_t end)
{
    vram_start_ = start;
    vram_end_ = end;
    // Landings kept in write-back slots were found under the old range; the new epoch makes
    // landing_stands() reject them.
    ++epoch_;
}

// What an entry with the GART's flag bits makes of an access: system pages
// by bus address, VRAM by its offset from `vram_base`.
translation address_space::vram_or_system(uint64_t entry, uint64_t address, access kind) const
{
    const auto flags = static_cast<uint32_t>(entry);
    if (!r600::GART_ENTRY_VALID.get(flags))
        return {translation::none, 0, fault_reason::invalid_entry};
    if (kind == access::read && !r600::GART_ENTRY_READABLE.get(flags))
        return {translation::none, 0, fault_reason::not_readable};
    if (kind == access::write && !r600::GART_ENTRY_WRITEABLE.get(flags))
        return {translation::none, 0, fault_reason::not_writeable};
    // The entry gives the page and the address its offset in it: an entry address of 0x12345000
    // and an access at 0x7ABC give 0x12345ABC.
    const uint64_t target = (entry & r600::GART_ENTRY_ADDRESS_MASK) + address % PAGE;
    if (r600::GART_ENTRY_SYSTEM.get(flags))
        return {translation::system, target, fault_reason::unmapped};
    // Not yet checked against the VRAM size. context0() takes this target as a VRAM offset as it
    // stands, while client() first subtracts a base.
    return {translation::vram, target, fault_reason::unmapped};
}

translation address_space::context0(uint64_t address, access kind, uint64_t* entry_at, uint64_t* entry_out) const
{
    // With first_page 0x100, address 0x102010 is page 0x102 and uses the third entry of the table.
    const uint64_t page = address / PAGE;
    if (!context0_.enabled || page < context0_.first_page || page > context0_.last_page)
        return {translation::none, 0, fault_reason::unmapped};
    // The table is a VRAM buffer; an entry the memory controller cannot reach
    // is as good as none.
    const uint64_t at = context0_.table + (page - context0_.first_page) * r600::GART_ENTRY_BYTES;
    // The lower bound is tested first so that the subtraction cannot wrap. The last test also
    // rejects an entry that only partly fits in the memory.
    if (at < vram_start_ || at > vram_end_ || at - vram_start_ + r600::GART_ENTRY_BYTES > vram_bytes_)
        return {translation::none, 0, fault_reason::invalid_entry};
    uint64_t entry;
    std::memcpy(&entry, vram_ + (at - vram_start_), sizeof entry);
    // Reported even when the entry then proves invalid or lacks the permission, but left untouched
    // by the early returns above.
    if (entry_at)
        *entry_at = at - vram_start_;
    if (entry_out)
        *entry_out = entry;
    translation t = vram_or_system(entry, address, kind);
    if (t.kind == translation::vram && t.address >= vram_bytes_)
        return {translation::none, 0, fault_reason::outside_vram};
    return t;
}

bool address_space::load_entry(uint64_t address, uint64_t& entry) const
{
    // No VM id is passed, so the tables may lie in VRAM or in pages behind the GART. Nothing is
    // recorded here; client() reports a failure as invalid_entry.
    const translation t = translate(address, access::read);
    if (t.kind == translation::vram && t.address + sizeof entry <= vram_bytes_) {
        std::memcpy(&entry, vram_ + t.address, sizeof entry);
        return true;
    }
    return t.kind == translation::system && host_.dma_read(t.address, &entry, sizeof entry);
}

// Two levels: the directory entry of the page's block names its table, the
// table's entry names the page. Entries point at VRAM by its GPU address.
translation address_space::client(uint64_t address, access kind, uint32_t vmid) const
{
    const vm_client_context& c = clients_[vmid];
    const uint64_t page = address / PAGE;
    if (!c.enabled || page < c.first_page || page > c.last_page)
        return {translation::none, 0, fault_reason::unmapped};
    const uint64_t index = page - c.first_page;
    uint64_t pte;
    // The range check above comes first, so a cached entry cannot serve a page outside the
    // context's range. With the cache off, the end iterator forces a walk.
    const auto cached = cache_entries_ ? cached_[vmid].find(page) : cached_[vmid].end();
    if (cached != cached_[vmid].end()) {
        pte = cached->second;
    } else {
        // With block_size 9 a table covers 512 pages: index 1000 takes directory entry 1 and slot
        // 488 of the table it names.
        uint64_t pde;
        if (!load_entry(c.directory + (index >> c.block_size) * r600::GART_ENTRY_BYTES, pde)
            || !r600::GART_ENTRY_VALID.get(static_cast<uint32_t>(pde)))
            return {translation::none, 0, fault_reason::invalid_entry};
        // Only the valid bit and the address of the directory entry are used; the permissions come
        // from the page's own entry.
        const uint64_t table = pde & r600::GART_ENTRY_ADDRESS_MASK;
        const uint64_t slot = index & ((uint64_t(1) << c.block_size) - 1);
        if (!load_entry(table + slot * r600::GART_ENTRY_BYTES, pte))
            return {translation::none, 0, fault_reason::invalid_entry};
        // Only a valid entry is kept: a miss walks the tables again.
        if (cache_entries_ && r600::GART_ENTRY_VALID.get(static_cast<uint32_t>(pte)))
            cached_[vmid].emplace(page, pte);
    }
    // The cache holds raw entries, so permissions and the VRAM base are applied anew at each
    // access, and one cached entry serves reads and writes alike.
    translation t = vram_or_system(pte, address, kind);
    if (t.kind != translation::vram)
        return t;
    // With a base of 0x80000000, a target of 0x80003010 becomes VRAM offset 0x3010. The comparison
    // comes before the subtraction so that a lower address cannot wrap.
    if (client_vram_base_) {
        if (t.address < *client_vram_base_ || t.address - *client_vram_base_ >= vram_bytes_)
            return {translation::none, 0, fault_reason::outside_vram};
        t.address -= *client_vram_base_;
        return t;
    }
    if (t.address < vram_start_ || t.address > vram_end_ || t.address - vram_start_ >= vram_bytes_)
        return {translation::none, 0, fault_reason::outside_vram};
    t.address -= vram_start_;
    return t;
}

void address_space::cache_client_entries(bool on)
{
    cache_entries_ = on;
    // Cleared when switching either way, so a cache turned on again starts without old entries.
    for (auto& c : cached_)
        c.clear();
}

void address_space::invalidate_client(uint32_t vmid)
{
    if (vmid < NUM_VM_IDS)
        cached_[vmid].clear();
}

void address_space::set_client_context(uint32_t vmid, const vm_client_context& context)
{
    // Cached entries stay, so pages already cached follow the new tables only after
    // invalidate_client(). The epoch need not move, as write-backs use context 0 only.
    if (vmid > 0 && vmid < NUM_VM_IDS)
        clients_[vmid] = context;
}

translation address_space::translate(uint64_t address, access kind, uint32_t vmid) const
{
    if (vmid > 0 && vmid < NUM_VM_IDS)
        return client(address, kind, vmid);
    if (address >= vram_start_ && address <= vram_end_) {
        const uint64_t offset = address - vram_start_;
        // The location may be larger than the memory behind it. An address in that gap is a fault
        // and does not go on to the GART.
        if (offset >= vram_bytes_)
            return {translation::none, 0, fault_reason::outside_vram};
        return {translation::vram, offset, fault_reason::unmapped};
    }
    translation t = context0(address, kind);
    // The generation's GART is asked only about addresses outside context 0's range. An invalid
    // entry or a missing permission inside it is final.
    if (t.kind == translation::none && t.reason == fault_reason::unmapped && gart_)
        t = gart_(address, kind);
    return t;
}

bool address_space::move(const char* engine, uint64_t address, uint8_t* bytes, size_t n, access kind, uint32_t vmid)
{
    bool ok = true;
    while (n) {
        // Neighbouring pages may map to unrelated places, so each piece ends at a page boundary:
        // 0x20 bytes at 0x1FF0 move as 16 and 16.
        const size_t piece = std::min<uint64_t>(n, PAGE - address % PAGE);
        const translation t = translate(address, kind, vmid);
        bool moved = false;
        fault_reason reason = t.reason;
        // The translation speaks for one byte only, so the end of the piece is checked here, which
        // also bounds what the generation's GART returned.
        if (t.kind == translation::vram && t.address + piece <= vram_bytes_) {
            if (kind == access::read)
                std::memcpy(bytes, vram_ + t.address, piece);
            else
                std::memcpy(vram_ + t.address, bytes, piece);
            moved = true;
        } else if (t.kind == translation::vram) {
            reason = fault_reason::outside_vram;
        } else if (t.kind == translation::system) {
            moved = kind == access::read ? host_.dma_read(t.address, bytes, piece)
                                         : host_.dma_write(t.address, bytes, piece);
            // Set whatever the outcome, but read only if the transfer failed.
            reason = fault_reason::bus_refused;
        }
        if (!moved) {
            // Zeroed before the default page is tried, whose contents may then replace the zeros.
            if (kind == access::read)
                std::memset(bytes, 0, piece);
            record(engine, address, kind, reason, vmid);
            if (vmid && vm_fault_)
                vm_fault_({engine, address, kind, reason, packet_, vmid});
            // Only client contexts have a default page. The fault is recorded and the result stays
            // false even when that page serves the access.
            const std::optional<uint64_t> page = vmid && default_page_ ? default_page_(vmid) : std::nullopt;
            if (page) {
                const uint64_t at = *page + address % PAGE;
                if (kind == access::read)
                    host_.dma_read(at, bytes, piece);
                else
                    host_.dma_write(at, bytes, piece);
            }
            // The loop goes on, so pages after a faulting one are still moved.
            ok = false;
        }
        address += piece;
        bytes += piece;
        n -= piece;
    }
    return ok;
}

bool address_space::read(const char* engine, uint64_t address, void* dst, size_t n, uint32_t vmid)
{
    return move(engine, address, static_cast<uint8_t*>(dst), n, access::read, vmid);
}

namespace {

bool inside_one(const std::vector<gpu_range>& ranges, uint64_t address, size_t n)
{
    // The access must fit in a single range; two adjoining ranges do not add up. Comparing
    // remaining lengths avoids overflow in address + n: with start 0x1000 and 0x100 bytes, 0x10
    // bytes at 0x10F0 pass and 0x11 do not.
    return std::any_of(ranges.begin(), ranges.end(), [&](const gpu_range& r) {
        return address >= r.start && address - r.start <= r.bytes && n <= r.bytes - (address - r.start);
    });
}

}  // namespace

bool address_space::read_data(const char* engine, uint64_t address, void* dst, size_t n, uint32_t vmid)
{
    // The guard refuses the access as a whole before any translation, so not even the part inside
    // a named range is read.
    if (!read_guarded_.empty() && read_guarded_ == engine && !inside_one(read_allowed_, address, n)) {
        std::memset(dst, 0, n);
        record(engine, address, access::read, fault_reason::outside_buffers);
        return false;
    }
    return read(engine, address, dst, n, vmid);
}

bool address_space::write(const char* engine, uint64_t address, const void* src, size_t n, uint32_t vmid)
{
    if (!guarded_.empty() && guarded_ == engine && !inside_one(allowed_, address, n)) {
        record(engine, address, access::write, fault_reason::outside_buffers);
        return false;
    }
    // move() takes one pointer for both directions and only reads from it when the access is a
    // write, so casting away const changes nothing.
    return move(engine, address, static_cast<uint8_t*>(const_cast<void*>(src)), n, access::write, vmid);
}

bool address_space::write_back(const char* engine, uint64_t address, uint32_t value, write_back_slot& slot)
{
    // A new address drops the kept landing. The next one is looked up only when the same value is
    // written there again, and not while a write guard is set, since the guard has to see each
    // write.
    if (slot.address != address)
        slot.epoch = 0;
    else if (slot.written && slot.value == value && guarded_.empty()) {
        if (!landing_stands(slot))
            find_landing(address, slot);
        uint32_t held;
        if (slot.epoch) {
            // Something else may have overwritten the place since the last write-back, so the
            // memory itself is compared, not just the slot's value.
            std::memcpy(&held, slot.bytes, sizeof held);
            if (held == value)
                return true;
        }
    }
    slot.address = address;
    slot.value = value;
    // A failed write leaves `written` false, so the next call tries again and records its fault
    // anew.
    slot.written = write(engine, address, &value, sizeof value);
    return slot.written;
}

void address_space::find_landing(uint64_t address, write_back_slot& slot) const
{
    constexpr uint64_t n = sizeof(uint32_t);
    // Each early return below leaves the slot marked as not kept.
    slot.epoch = 0;
    // Four bytes at page offset 4092 still fit; at 4093 they would cross into a page that may map
    // elsewhere.
    if (address % PAGE > PAGE - n)
        return;
    // Outside the VRAM range context0() is called directly, because translate() would not report
    // the entry that has to be compared later.
    slot.through_entry = address < vram_start_ || address > vram_end_;
    const translation t = slot.through_entry ? context0(address, access::write, &slot.entry_at, &slot.entry)
                                             : translate(address, access::write);
    slot.system = t.kind == translation::system;
    if (t.kind == translation::vram && t.address < vram_bytes_ && vram_bytes_ - t.address >= n)
        slot.bytes = vram_ + t.address;
    else if (slot.system && host_.bus_master())
        slot.bytes = host_.ram_at(t.address, n);
    else
        return;   // a fault, the bus refusing, or the generation's own GART: not kept
    // Stamped only when there is a pointer, so a nonzero epoch means that `bytes` can be read.
    if (slot.bytes)
        slot.epoch = epoch_;
}

bool address_space::landing_stands(const write_back_slot& slot) const
{
    // The counter starts at 1 and only moves up, so a slot with epoch 0 does not match.
    if (slot.epoch != epoch_)
        return false;
    // The table lies in VRAM and can be rewritten without any setter being called, which the epoch
    // does not show, so the raw entry is compared.
    if (slot.through_entry) {
        uint64_t entry;
        std::memcpy(&entry, vram_ + slot.entry_at, sizeof entry);
        if (entry != slot.entry)
            return false;
    }
    // Bus mastering is host state outside the epoch, so it is asked each time.
    return !slot.system || host_.bus_master();
}

void address_space::record(const char* engine, uint64_t address, access kind, fault_reason reason, uint32_t vmid)
{
    // Keeps the engine's name as a pointer, so the string must outlive the fault list.
    const fault f{engine, address, kind, reason, packet_, vmid};
    ++fault_count_;
    caught_by_vm_count_ += caught_by_vm(f);
    // Later faults are counted but not stored, so the list holds the earliest ones.
    if (faults_.size() < MAX_FAULTS)
        faults_.push_back(f);
}

void address_space::record_gap(const model_gap& gap)
{
    ++gap_count_;
    if (gaps_.size() < MAX_FAULTS)
        gaps_.push_back(gap);
}

void address_space::guard_writes(std::string engine, std::vector<gpu_range> allowed)
{
    // One engine is guarded at a time: a second call replaces the first, and an empty name means
    // no guard.
    guarded_ = std::move(engine);
    allowed_ = std::move(allowed);
}

void address_space::guard_reads(std::string engine, std::vector<gpu_range> allowed)
{
    read_guarded_ = std::move(engine);
    read_allowed_ = std::move(allowed);
}

void address_space::clear_faults()
{
    // Guards, the current packet and cached entries are left as they are.
    faults_.clear();
    fault_count_ = 0;
    caught_by_vm_count_ = 0;
    gaps_.clear();
    gap_count_ = 0;
}

}  // namespace sim::gpu
