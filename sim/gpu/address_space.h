// The GPU's view of memory. Every engine access goes through here: an
// address inside the VRAM location reaches VRAM (BAR 0's bytes), one inside
// the VM context 0 range is looked up in the GART table (64-bit entries, as
// R600 and later program it), and a generation may add its own GART. An
// access made for VM context 1 to 15 (an IB run under a VM id) is looked up
// in that context's page directory and page tables instead, both read from
// memory at the time of the access. An access that lands nowhere, or on an
// entry that is invalid or lacks the permission, moves nothing and is
// recorded as a fault that tests can read (for a VM context, at the address
// the engine used). A generation whose chip caches the client contexts'
// entries turns the cache on: a page's entry is then read from the tables
// once and kept until the driver invalidates that context, so an entry
// changed without an invalidation is not seen.
//
// Not thread-safe: the device serialises every access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {
class model_host;
}

namespace sim::gpu {

enum class access : uint8_t { read, write };

enum class fault_reason : uint8_t {
    unmapped,         // neither VRAM nor a GART range
    outside_vram,     // in the VRAM location but beyond the memory the board has
    invalid_entry,    // the GART entry's valid bit is clear
    not_readable,     // the entry lacks the permission
    not_writeable,
    bus_refused,      // the host refused the DMA (bus mastering off, no memory there)
    outside_buffers,  // a guarded engine reached outside the buffers a test named
    forbidden_register,  // an indirect buffer wrote a register user streams may not set (the address is the register)
};

// A packet an engine met and did not run: the model has no handler for it,
// or the handler cannot take its operands. No memory was touched, so it is
// kept apart from the faults: on a stream a checker accepted it is a gap in
// the model, not a leak of the stream.
struct model_gap {
    const char* engine;
    uint64_t packet;    // GPU address of the packet (of the message, for UVD)
    uint32_t header;    // its first word
    uint32_t opcode;    // the type 3 opcode, DMA command, SDMA opcode or message type
    uint32_t vmid = 0;
    // What was not run when it is no packet of its own (an operation a
    // register write started); null for a packet.
    const char* what = nullptr;
};

// A run of GPU addresses.
struct gpu_range {
    uint64_t start;
    uint64_t bytes;
};

struct fault {
    const char* engine;
    uint64_t address;
    access kind;
    fault_reason reason;
    uint64_t packet = 0;   // GPU address of the packet being run, 0 for none
    uint32_t vmid = 0;     // the VM context the access was made in
};

// A client context's page tables stopped the access (no entry, an invalid
// one, or one without the permission): the VM keeping an IB in, so nothing
// outside its mappings was touched.
inline bool caught_by_vm(const fault& f)
{
    switch (f.reason) {
    case fault_reason::unmapped:
    case fault_reason::invalid_entry:
    case fault_reason::not_readable:
    case fault_reason::not_writeable:
        return f.vmid != 0;
    default:
        return false;
    }
}

// Where one byte of an access lands.
struct translation {
    enum kind_t : uint8_t { vram, system, none } kind;
    uint64_t address;        // offset in VRAM or bus address
    fault_reason reason;     // when none
};

// Where an engine's 32-bit write-back (its read pointer) last went, kept by
// the engine for address_space::write_back.
struct write_back_slot {
    uint64_t address = 0;
    uint32_t value = 0;
    bool written = false;        // the last write-back reached memory
    // Where it lands, once looked up (epoch 0: not looked up, or not kept):
    // the bytes, and what the way there went through.
    uint64_t epoch = 0;
    uint8_t* bytes = nullptr;
    bool through_entry = false;  // a GART entry, at `entry_at` in VRAM
    uint64_t entry_at = 0;
    uint64_t entry = 0;
    bool system = false;         // the bus: bus mastering must still be on
};

// The flat one-level page table of VM context 0.
struct vm_context {
    bool enabled = false;
    uint64_t first_page = 0;   // GPU page numbers of the mapped range, inclusive
    uint64_t last_page = 0;
    uint64_t table = 0;        // GPU address of the table (in VRAM)
};

// A VM context of 1 to 15: a directory of page tables, each of
// 2^block_size 64-bit entries, over the range of pages it maps. Directory
// and table entries hold the address in bits 39-12 and the flags of the
// GART entry (valid, system, readable, writeable) in the low bits.
struct vm_client_context {
    bool enabled = false;
    uint64_t first_page = 0;   // inclusive
    uint64_t last_page = 0;
    uint64_t directory = 0;    // GPU address of the page directory
    uint32_t block_size = 9;
};

inline constexpr uint32_t NUM_VM_IDS = 16;

class address_space {
public:
    // A generation's own GART: a translation, or kind none with its reason
    // (unmapped when the address is not in its range).
    using gart_fn = std::function<translation(uint64_t address, access kind)>;

    // `host` carries the DMA of system pages.
    address_space(model_host& host, uint8_t* vram, uint64_t vram_bytes);

    // VRAM's place in the GPU address space, both ends inclusive.
    void set_vram_location(uint64_t start, uint64_t end);
    // An integrated chip whose client entries name its carved-out VRAM by
    // the carve-out's system address: VRAM offset 0 is at `base` in them
    // (unset: VRAM's GPU address, as the discrete chips).
    void set_client_vram_base(uint64_t base) { client_vram_base_ = base; }
    void set_context0(const vm_context& context)
    {
        context0_ = context;
        ++epoch_;
    }
    void set_gart(gart_fn fn)
    {
        gart_ = std::move(fn);
        ++epoch_;
    }
    // Contexts 1 to 15; id 0 is the GART above.
    void set_client_context(uint32_t vmid, const vm_client_context& context);
    // Told of every fault of a VM context 1 to 15 (the chip latches it).
    void on_vm_fault(std::function<void(const fault& f)> fn) { vm_fault_ = std::move(fn); }
    // Where a faulting access of a client context goes instead, on a chip
    // that sends it to a default page: that page's bus address for the
    // context, or nothing (the access moves nothing, reads read 0).
    void set_client_default_page(std::function<std::optional<uint64_t>(uint32_t vmid)> fn)
    {
        default_page_ = std::move(fn);
    }
    // The client contexts' entry cache (off: every access walks the tables),
    // and the invalidation of one context's cached entries.
    void cache_client_entries(bool on);
    void invalidate_client(uint32_t vmid);

    translation translate(uint64_t address, access kind, uint32_t vmid = 0) const;
    // Moves n bytes; false when any page faulted (that page's bytes read as
    // 0 and are not written; the fault is recorded).
    bool read(const char* engine, uint64_t address, void* dst, size_t n, uint32_t vmid = 0);
    bool write(const char* engine, uint64_t address, const void* src, size_t n, uint32_t vmid = 0);
    // A 32-bit write an engine makes again and again to one place (its read
    // pointer written back), under VM context 0. Memory that already holds
    // the value, reached the way the last write went, is left as it is: a
    // write of the same bytes to the same place would change nothing anyone
    // can see. Anything else is a plain write (and `slot` remembers it).
    bool write_back(const char* engine, uint64_t address, uint32_t value, write_back_slot& slot);
    // A read of the data a packet names (not of the packets themselves):
    // subject to the read guard below.
    bool read_data(const char* engine, uint64_t address, void* dst, size_t n, uint32_t vmid = 0);
    // The packet an engine runs now, for the fault record (0: none).
    void set_packet(uint64_t gpu_address) { packet_ = gpu_address; }
    uint64_t packet() const { return packet_; }

    void record(const char* engine, uint64_t address, access kind, fault_reason reason, uint32_t vmid = 0);
    void record_gap(const model_gap& gap);
    // Knob for tests: while set, a write of `engine` that does not lie wholly
    // inside one of the named ranges moves nothing and is a fault.
    void guard_writes(std::string engine, std::vector<gpu_range> allowed);
    void unguard_writes() { guarded_.clear(); }
    // Knob for tests: while set, a data read of `engine` that does not lie
    // wholly inside one of the named ranges moves nothing (reads as 0) and
    // is a fault.
    void guard_reads(std::string engine, std::vector<gpu_range> allowed);
    void unguard_reads() { read_guarded_.clear(); }
    // The first faults since the last clear (at most 64 are kept); the count
    // covers them all.
    const std::vector<fault>& faults() const { return faults_; }
    uint64_t fault_count() const { return fault_count_; }
    // Of those, the accesses of a VM context 1 to 15 that its page tables
    // stopped (caught_by_vm).
    uint64_t caught_by_vm_count() const { return caught_by_vm_count_; }
    // The first packets not run since the last clear (at most 64 are kept);
    // the count covers them all.
    const std::vector<model_gap>& gaps() const { return gaps_; }
    uint64_t gap_count() const { return gap_count_; }
    // Clears the faults and the packets not run.
    void clear_faults();

private:
    static constexpr uint64_t PAGE = 4096;
    static constexpr size_t MAX_FAULTS = 64;

    // The entry it read is reported through `entry_at` (its VRAM offset) and
    // `entry` when they are given.
    translation context0(uint64_t address, access kind, uint64_t* entry_at = nullptr, uint64_t* entry = nullptr) const;
    // Where a 4-byte write-back at `address` lands, into `slot` (epoch 0
    // when it is not kept: a fault, a page crossed, the generation's own GART).
    void find_landing(uint64_t address, write_back_slot& slot) const;
    bool landing_stands(const write_back_slot& slot) const;
    translation client(uint64_t address, access kind, uint32_t vmid) const;
    // A directory or table entry at a GPU address of VM context 0.
    bool load_entry(uint64_t address, uint64_t& entry) const;
    translation vram_or_system(uint64_t entry, uint64_t address, access kind) const;
    bool move(const char* engine, uint64_t address, uint8_t* bytes, size_t n, access kind, uint32_t vmid);

    model_host& host_;
    uint8_t* vram_;
    uint64_t vram_bytes_;
    uint64_t vram_start_ = 0;
    uint64_t vram_end_ = 0;
    // Moves on whenever the way to memory under context 0 may change (VRAM
    // placed, context 0 or the GART programmed).
    uint64_t epoch_ = 1;
    std::optional<uint64_t> client_vram_base_;
    vm_context context0_;
    vm_client_context clients_[NUM_VM_IDS];
    std::function<void(const fault&)> vm_fault_;
    std::function<std::optional<uint64_t>(uint32_t)> default_page_;
    bool cache_entries_ = false;
    // Page-table entries by page, per context, while the cache is on.
    mutable std::unordered_map<uint64_t, uint64_t> cached_[NUM_VM_IDS];
    gart_fn gart_;
    std::vector<fault> faults_;
    uint64_t fault_count_ = 0;
    uint64_t caught_by_vm_count_ = 0;
    std::vector<model_gap> gaps_;
    uint64_t gap_count_ = 0;
    std::string guarded_;
    std::vector<gpu_range> allowed_;
    std::string read_guarded_;
    std::vector<gpu_range> read_allowed_;
    uint64_t packet_ = 0;
};

}  // namespace sim::gpu
