// A command processor: an engine that reads packets from its ring and from
// indirect buffers and runs them, synchronously and to completion, when the
// driver writes the ring's write pointer. In the PM4 format type 0 packets
// write registers, type 2 is filler, type 3 packets go to a handler per
// opcode, in a table the generations fill and extend; in the DMA format the
// header's command picks the handler. Every word is fetched, and every write
// made, through the GPU's address translation, under the VM id of the
// indirect buffer being run (0 on the ring).
//
// A packet that must wait (a semaphore not yet signalled, a poll not yet
// met) holds the engine at that packet, on the ring or inside the indirect
// buffers it called: the read pointer stays at the ring's packet, each
// buffer keeps its place, and the next kick tries the held packet again and
// goes on from there once it passes. The device kicks a held engine again on
// its clock (device::add_engine).
//
// Not thread-safe: the device serialises every access.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "sim/gpu/address_space.h"

namespace sim::gpu {

class command_processor;

// A type 3 packet's handler gets the payload (count + 1 words); a DMA
// packet's handler gets the whole packet, header first.
using packet_fn = void (*)(command_processor& cp, std::span<const uint32_t> payload);

// DMA packets carry their command in the header's top four bits; SDMA
// packets (CIK) their opcode in the low eight, with lengths that may depend
// on words after the header.
enum class packet_format : uint8_t { pm4, dma, sdma };

// The length in words of the DMA packet with this header, 0 for a command
// the engine does not know.
using dma_length_fn = uint32_t (*)(uint32_t header);
// The length in words of the SDMA packet at the start of `words` (which may
// hold only part of it: then at least one more than it holds, so the engine
// waits for the rest), 0 for an opcode the engine does not know.
using sdma_length_fn = uint32_t (*)(std::span<const uint32_t> words);

// What a chip that guards its VM indirect buffers itself reports.
enum class vm_violation : uint8_t { register_write, unknown_opcode };

// Interrupts an engine can raise; the generation decides whether they are
// enabled and which interrupt-ring source they become.
enum class cp_interrupt : uint8_t { ring, ib1, ib2, end_of_pipe, trap };

class command_processor {
public:
    struct hooks {
        std::function<void(uint32_t reg, uint32_t value)> write_register;
        std::function<void(cp_interrupt what)> interrupt;
        // Optional: reads for polls, and the news that a semaphore was
        // signalled (engines waiting on one try again).
        std::function<uint32_t(uint32_t reg)> read_register;
        std::function<void()> signalled;
        // Optional: the engine stopped at a packet that must wait.
        std::function<void()> held;
    };

    command_processor(const char* name, address_space& memory, hooks h);

    // Ring programming.
    void set_ring(uint64_t gpu_address, uint32_t bytes);
    void set_rptr(uint32_t dwords);
    // The read pointer is written back as dwords, or as bytes (shift 2).
    void set_rptr_writeback(bool on, uint64_t gpu_address, uint32_t shift = 0);
    // The kick: runs every whole packet up to the new write pointer.
    void set_wptr(uint32_t dwords);
    void set_halted(bool halted);
    // Knob: a stalled engine takes no packet until released.
    void set_stalled(bool stalled);
    // A power-gated engine takes no packet until its power is back (the
    // generation's gating model decides).
    void set_power_gated(bool gated);
    // Runs what is on the ring again (an engine held by a packet that must
    // wait tries that packet again, where it stopped).
    void kick() { run(); }
    void on_held(std::function<void()> fn) { hooks_.held = std::move(fn); }
    // The type 0 header of the families before R600: the register in bits
    // 0-12, and bit 15 writes every payload word to that one register.
    void set_pre_r600_type0(bool on) { pre_r600_type0_ = on; }
    void set_format(packet_format format, dma_length_fn length = nullptr)
    {
        format_ = format;
        dma_length_ = length;
    }
    void set_sdma_format(sdma_length_fn length)
    {
        format_ = packet_format::sdma;
        sdma_length_ = length;
    }
    // A PM4 header word that is one dword of filler whatever its count says
    // (CIK's NOP word); 0 for none.
    void set_filler(uint32_t word) { filler_ = word; }

    uint32_t rptr() const { return rptr_; }
    uint32_t wptr() const { return wptr_; }
    bool halted() const { return halted_; }
    bool stalled() const { return stalled_; }
    bool power_gated() const { return power_gated_; }
    // Stopped on a stream it cannot decode, until the ring is programmed again.
    bool hung() const { return hung_; }
    // Held by a packet that must wait.
    bool waiting() const { return waiting_; }

    // State a generation's packets keep beside the registers (the draw
    // engine's index and indirect-draw bases), owned by the engine. One
    // record per type: a generation that takes over another's packets keeps
    // its own record beside theirs.
    template <class T>
    void set_context(std::shared_ptr<T> context)
    {
        for (context_slot& s : contexts_)
            if (s.tag == context_tag<T>()) {
                s.record = std::move(context);
                return;
            }
        contexts_.push_back({context_tag<T>(), std::move(context)});
    }
    // The engine's record of type T; null when it has none.
    template <class T>
    T* context() const
    {
        for (const context_slot& s : contexts_)
            if (s.tag == context_tag<T>())
                return static_cast<T*>(s.record.get());
        return nullptr;
    }

    // The type 3 table, or in the DMA format the table by command.
    void set_packet(uint8_t opcode, packet_fn fn) { type3_[opcode] = fn; }
    packet_fn packet(uint8_t opcode) const { return type3_[opcode]; }

    // For packet handlers.
    const char* name() const { return name_; }
    address_space& memory() { return memory_; }
    // The GPU address of the packet being run.
    uint64_t packet_address() const { return packet_address_; }
    // Memory under the VM id of what runs (reads of the data packets name,
    // which a test may guard: address_space::guard_reads).
    bool read(uint64_t gpu_address, void* dst, size_t n);
    bool write(uint64_t gpu_address, const void* src, size_t n);
    uint32_t vmid() const { return vmid_[level_]; }
    // Memory of the kernel's address space (VM id 0), whatever runs: what a
    // block behind the CP fetches from buffers the driver gave it. No packet
    // names it, so no read guard charges it to the stream being run.
    bool read_kernel(uint64_t gpu_address, void* dst, size_t n)
    {
        return memory_.read(name_, gpu_address, dst, n, 0);
    }
    // A copy between two GPU addresses, in pieces through the model's buffer.
    void copy(uint64_t src, uint64_t dst, uint64_t bytes);
    // Reads [gpu_address, gpu_address + bytes) as an engine fetches what it
    // does not keep (indices, vertices, texels); the first read that faults
    // ends it (false).
    bool read_range(uint64_t gpu_address, uint64_t bytes);
    void write_register(uint32_t reg, uint32_t value) { hooks_.write_register(reg, value); }
    // A register write a packet makes (type 0, SET_* and register operands).
    // While the IB guard is on, one made from an indirect buffer to a
    // register the generation's filter does not let user streams set is a
    // recorded fault and moves nothing.
    using register_filter = bool (*)(uint32_t family, uint32_t reg);
    void set_ib_register_filter(register_filter filter, uint32_t family)
    {
        ib_filter_ = filter;
        ib_filter_family_ = family;
    }
    void guard_ib_registers(bool on) { ib_guard_ = on; }
    // A chip that guards its VM indirect buffers itself (CIK checks no
    // stream): a register write the filter refuses from an IB under a VM id
    // above 0 is always dropped and recorded, and the generation hears of it
    // and of an opcode the engine does not know there.
    void on_vm_violation(std::function<void(vm_violation)> fn) { vm_violation_ = std::move(fn); }
    // Inside an indirect buffer run under a VM id above 0.
    bool in_vm_ib() const { return level_ > 0 && vmid() > 0; }
    bool packet_write_register(uint32_t reg, uint32_t value);
    uint32_t read_register(uint32_t reg) { return hooks_.read_register ? hooks_.read_register(reg) : 0; }
    // A packet's register operand, taken 64 bits wide: one past the register
    // space (set_register_bytes; unbounded until set) is a bad packet and
    // moves nothing, never an alias of a register inside it.
    void set_register_bytes(uint64_t bytes) { register_bytes_ = bytes; }
    bool operand_read(uint64_t reg, uint32_t* value);
    bool operand_write(uint64_t reg, uint32_t value);
    void interrupt(cp_interrupt what) { hooks_.interrupt(what); }
    // A generation that routes the engine's interrupts its own way.
    void on_interrupt(std::function<void(cp_interrupt what)> fn) { hooks_.interrupt = std::move(fn); }
    // A generation that looks at the engine's register writes on their way.
    void on_register_write(std::function<void(uint32_t reg, uint32_t value)> fn)
    {
        hooks_.write_register = std::move(fn);
    }
    // Runs an indirect buffer under a VM id (an IB inside one keeps its id).
    void indirect_buffer(uint64_t gpu_address, uint32_t dwords, uint32_t vmid = 0);
    // Semaphores: a counter in memory that a signal raises and a wait takes
    // one from; a wait at zero holds the engine.
    void semaphore_signal(uint64_t gpu_address);
    void semaphore_wait(uint64_t gpu_address);
    // The packet being run must wait: the engine stops at it and runs it
    // again on the next kick (inside its indirect buffers too).
    void hold();
    // The `dwords` after the packet being run are passed over unrun (a
    // conditional execution whose test failed); no further than the end of
    // the words fetched with it.
    void skip(uint32_t dwords) { skip_ = dwords; }
    // Records the packet being run as one the model did not run (a model
    // gap, apart from the faults); the packet is skipped.
    void bad_packet();
    // Records an operation a register write started that the model does not
    // run (`what` says which), at the packet that wrote the register (none
    // for a write through the register aperture).
    void operation_not_run(const char* what);

private:
    static constexpr int MAX_LEVEL = 2;

    void run();
    // Runs the whole packets of `words` from word `at`; where it stopped
    // (the words used, or the packet that must wait).
    uint32_t execute(std::span<const uint32_t> words, uint64_t gpu_address, bool wraps, uint32_t at = 0);
    // The length in words of the packet at the start of `words`, 0 when it
    // cannot be decoded.
    uint32_t packet_length(std::span<const uint32_t> words) const;
    void unknown_opcode();
    void run_packet(std::span<const uint32_t> packet);
    bool fetch(uint64_t gpu_address, uint32_t dwords, std::vector<uint32_t>& out);
    void write_back_rptr();
    // Forgets where a held engine stopped (the ring programmed again).
    void release_hold();

    const char* name_;
    address_space& memory_;
    hooks hooks_;
    std::array<packet_fn, 256> type3_{};

    uint64_t base_ = 0;
    uint32_t mask_ = 0;            // ring dwords - 1
    uint32_t rptr_ = 0;
    uint32_t wptr_ = 0;
    bool writeback_ = false;
    uint32_t writeback_shift_ = 0;
    uint64_t writeback_address_ = 0;
    write_back_slot written_back_;
    bool halted_ = true;
    bool stalled_ = false;
    bool power_gated_ = false;
    bool hung_ = false;
    bool running_ = false;
    bool waiting_ = false;
    uint64_t register_bytes_ = uint64_t(1) << 32;
    struct context_slot {
        const void* tag;
        std::shared_ptr<void> record;
    };
    template <class T>
    static const void* context_tag()
    {
        static const char tag = 0;
        return &tag;
    }
    std::vector<context_slot> contexts_;
    register_filter ib_filter_ = nullptr;
    uint32_t ib_filter_family_ = 0;
    bool ib_guard_ = false;
    packet_format format_ = packet_format::pm4;
    bool pre_r600_type0_ = false;
    dma_length_fn dma_length_ = nullptr;
    sdma_length_fn sdma_length_ = nullptr;
    uint32_t filler_ = 0;
    std::function<void(vm_violation)> vm_violation_;
    int level_ = 0;                 // 0 the ring, 1 and 2 nested indirect buffers
    uint32_t vmid_[MAX_LEVEL + 1] = {};
    uint64_t packet_address_ = 0;   // of the packet being run, for the fault record
    uint32_t skip_ = 0;             // dwords to pass over after the packet being run
    uint32_t packet_header_ = 0;
    std::vector<uint32_t> words_[MAX_LEVEL + 1];
    // Where a held engine stopped inside its indirect buffers: the buffer
    // each level runs and the packet it was at (the call of the level below,
    // or the held packet). The fetched words stay in words_.
    struct ib_place {
        uint64_t gpu_address = 0;
        uint32_t dwords = 0;
        uint32_t vmid = 0;
        uint32_t at = 0;
    };
    ib_place places_[MAX_LEVEL + 1];
    int held_level_ = 0;        // the level of the held packet, 0 the ring
    bool resuming_ = false;     // going back down to the held packet
};

// A packet that sets a run of registers: payload 0 is the first one's dword
// offset from `base`, the values follow (an offset alone sets none). A
// register past 32 bits is a packet the engine cannot run.
void set_register_run(command_processor& cp, uint64_t base, std::span<const uint32_t> p);
// The handler of a SET_* packet whose window starts at `Base`.
template <uint32_t Base>
void set_registers_from(command_processor& cp, std::span<const uint32_t> p)
{
    set_register_run(cp, Base, p);
}

// The packets of R600 and later that every command processor generation
// shares: NOP, INDIRECT_BUFFER, MEM_WRITE, EVENT_WRITE_EOP, CP_DMA,
// SET_CONFIG_REG.
void add_common_packets(command_processor& cp);

}  // namespace sim::gpu
