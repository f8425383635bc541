// A command processor: an engine that reads PM4 packets from its ring and
// from indirect buffers and runs them, synchronously and to completion, when
// the driver writes the ring's write pointer. Type 0 packets write registers,
// type 2 is filler, type 3 packets go to a handler per opcode, in a table the
// generations fill and extend. Every word is fetched, and every write made,
// through the GPU's address translation.
//
// Not thread-safe: the device serialises every access.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace sim::gpu {

class address_space;
class command_processor;

// A type 3 packet's handler gets the payload (count + 1 words).
using packet_fn = void (*)(command_processor& cp, std::span<const uint32_t> payload);

// Interrupts an engine can raise; the generation decides whether they are
// enabled and which interrupt-ring source they become.
enum class cp_interrupt : uint8_t { ring, ib1, ib2, end_of_pipe };

class command_processor {
public:
    struct hooks {
        std::function<void(uint32_t reg, uint32_t value)> write_register;
        std::function<void(cp_interrupt what)> interrupt;
    };

    command_processor(const char* name, address_space& memory, hooks h);

    // Ring programming.
    void set_ring(uint64_t gpu_address, uint32_t bytes);
    void set_rptr(uint32_t dwords);
    void set_rptr_writeback(bool on, uint64_t gpu_address);
    // The kick: runs every whole packet up to the new write pointer.
    void set_wptr(uint32_t dwords);
    void set_halted(bool halted);
    // Knob: a stalled engine takes no packet until released.
    void set_stalled(bool stalled);

    uint32_t rptr() const { return rptr_; }
    uint32_t wptr() const { return wptr_; }
    bool halted() const { return halted_; }
    bool stalled() const { return stalled_; }
    // Stopped on a stream it cannot decode, until the ring is programmed again.
    bool hung() const { return hung_; }

    // The type 3 table.
    void set_packet(uint8_t opcode, packet_fn fn) { type3_[opcode] = fn; }
    packet_fn packet(uint8_t opcode) const { return type3_[opcode]; }

    // For packet handlers.
    const char* name() const { return name_; }
    address_space& memory() { return memory_; }
    void write_register(uint32_t reg, uint32_t value) { hooks_.write_register(reg, value); }
    void interrupt(cp_interrupt what) { hooks_.interrupt(what); }
    void indirect_buffer(uint64_t gpu_address, uint32_t dwords);
    // Records a command the engine cannot run (the packet is skipped).
    void bad_packet();

private:
    static constexpr int MAX_LEVEL = 2;

    void run();
    // Runs the whole packets of `words`; the number of words they used.
    uint32_t execute(std::span<const uint32_t> words, uint64_t gpu_address, bool wraps);
    bool fetch(uint64_t gpu_address, uint32_t dwords, std::vector<uint32_t>& out);
    void write_back_rptr();

    const char* name_;
    address_space& memory_;
    hooks hooks_;
    std::array<packet_fn, 256> type3_{};

    uint64_t base_ = 0;
    uint32_t mask_ = 0;            // ring dwords - 1
    uint32_t rptr_ = 0;
    uint32_t wptr_ = 0;
    bool writeback_ = false;
    uint64_t writeback_address_ = 0;
    bool halted_ = true;
    bool stalled_ = false;
    bool hung_ = false;
    bool running_ = false;
    int level_ = 0;                 // 0 the ring, 1 and 2 nested indirect buffers
    uint64_t packet_address_ = 0;   // of the packet being run, for the fault record
    std::vector<uint32_t> words_[MAX_LEVEL + 1];
};

// The packets of R600 and later that every command processor generation
// shares: NOP, INDIRECT_BUFFER, MEM_WRITE, EVENT_WRITE_EOP, CP_DMA,
// SET_CONFIG_REG.
void add_common_packets(command_processor& cp);

}  // namespace sim::gpu
