// The contract of every command-stream checker, run on one booted board
// against the GPU model: a stream the checker refuses changes nothing (no
// ring write, no fence, every buffer as it was, no model fault), and a
// stream it accepts touches nothing outside the buffers it names (no model
// fault, reads included, and the guard buffers placed around each buffer
// keep their marker) and runs whole: a packet the model did not run is a
// gap in the model, which would leave the property blind there. A wait
// that never holds is a stream a program may write: its engine stays at the
// wait, the driver meets a lockup, and the stream is judged like any other
// once its ring is brought back for the next one.
//
// One harness per board and test: the board boots once, the buffers and
// their guards are created once and refilled between streams, and every
// stream goes through request 102 from a user process, as a program makes it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/vazodu.h"
#include "host/lib/reg.h"
#include "sim/gpu/address_space.h"
#include "tests/device/user_fixture.h"
#include "tools/runner/session.h"

namespace checker_property {

struct buffer_spec {
    uint32_t bytes;    // whole pages
    uint32_t domain;   // VAZODU_GEM_DOMAIN_VRAM or _GTT
};

struct board_setup {
    const char* board;
    const char* engine;   // the model's engine behind the ring ("gfx", "dma", "dma0")
    uint32_t ring;        // VAZODU_RING_*
    std::vector<buffer_spec> buffers;
    // The flags chunk of a stream that gives none (the ring is chosen
    // there), and a one-dword packet the checker accepts on its own.
    std::vector<uint32_t> flags;
    uint32_t nop = 0x80000000;
    // The buffers are mapped at VM addresses (vm_address) and the streams
    // are VM IBs, on the board's own family and VM manager.
    bool vm = false;
    // The family checks no stream (CIK): the chip is the guard. Every
    // stream is accepted; a register write outside the user windows is the
    // model's drop, recorded as a fault with the register kept; `kept` are
    // registers of the kernel's no stream may change, beside the VM set-up.
    bool model_guard = false;
    std::vector<reg32> kept;
};

// One submission: the IB, the buffers its relocation entries name (indices
// into board_setup::buffers, in entry order) and its flags chunk (none when
// empty: board_setup::flags). `valid` marks a stream the generator built to be accepted: its
// refusal breaks the property too.
struct stream {
    std::string name;
    std::vector<uint32_t> ib;
    std::vector<uint32_t> relocs;
    std::vector<uint32_t> flags;
    bool valid = false;
};

struct outcome {
    int result = 0;
    uint32_t dropped = 0;   // register writes the model dropped (model_guard)
    uint64_t caught = 0;    // accesses the client's page tables stopped (VM mode)
    // An accepted stream whose engine held on a wait that never held (a
    // program may write one): the driver met it as a lockup, and the ring
    // was brought back for the next stream.
    bool hung = false;
    std::string problems;   // empty when the property holds
    bool holds() const { return problems.empty(); }
};

// Totals of a run over many streams, to show the streams exercised both
// sides of the checker.
struct tally {
    uint32_t accepted = 0;
    uint32_t refused = 0;
    uint32_t broken = 0;
    uint32_t dropping = 0;   // accepted streams with register writes dropped
    uint32_t caught = 0;     // accepted streams with accesses the VM stopped
    uint32_t hung = 0;       // accepted streams ended as a lockup (outcome::hung)
};

class harness {
public:
    // Marker words: the guards, and the first word of each buffer's fill
    // (buffer i holds FILL + i * 0x10000 + dword index, so copies move
    // recognisable data).
    static constexpr uint32_t GUARD = 0x6A6A6A6A;
    static constexpr uint32_t FILL = 0x5A000000;
    static constexpr uint32_t GUARD_BYTES = 4096;
    // Where buffer i is mapped in VM mode: VM_BASE + i * VM_STRIDE (each
    // mapping followed by unmapped pages).
    static constexpr uint64_t VM_BASE = 0x10000000;
    static constexpr uint64_t VM_STRIDE = 0x100000;

    explicit harness(board_setup setup);
    ~harness();
    harness(const harness&) = delete;
    harness& operator=(const harness&) = delete;

    // False (with the reason in the log) when the board did not come up or
    // the buffers could not be placed with their guards.
    bool ready() const { return ready_; }
    std::string log() const;

    // Submits the stream and judges what the model did; `meanwhile`, when
    // given, runs once an accepted stream is on its ring, before the wait
    // for it to finish (a stream that waits for the test).
    outcome run(const stream& s, const std::function<void()>& meanwhile = nullptr);
    // Runs every stream, one EXPECT per broken one (named), and returns the
    // totals.
    tally run_all(const std::vector<stream>& streams);

    // The GPU address each buffer starts at (its VM address in VM mode),
    // the bytes it holds now, its size.
    uint64_t address(uint32_t buffer) const;
    const uint8_t* contents(uint32_t buffer) const { return maps_[buffer]; }
    uint8_t* contents(uint32_t buffer) { return maps_[buffer]; }
    uint32_t bytes(uint32_t buffer) const { return setup_.buffers[buffer].bytes; }
    vazodu_device* rdev() const { return rdev_; }
    sim::gpu::device& gpu();
    // Runs `s`, an end of pipe selecting the GPU clock into `offset` of
    // `buffer`: it must be accepted, hold, and leave there a count between
    // the driver's readings of the counter before and after it.
    void expect_clock_end_of_pipe(const stream& s, uint32_t buffer, uint32_t offset);
    // The user process the streams come from (for the requests that make it
    // the owner of a feature its streams use).
    user_test::display_client& client() { return *client_; }

private:
    struct placed {
        uint32_t handle;
        uint64_t gpu;
        uint8_t* map;
    };

    bool place_buffers();
    bool map_for_vm();
    void refill();
    struct entry {
        uint32_t handle;
        uint32_t domain;
    };
    int submit(const std::vector<uint32_t>& ib, const std::vector<entry>& relocs, const std::vector<uint32_t>& flags);
    bool wait_idle(const stream& s);
    std::string end_lockup(uint32_t resets, uint64_t fence);
    std::vector<sim::gpu::gpu_range> driver_ranges() const;
    bool buffers_as_filled() const;
    std::string guards_broken() const;
    std::string faults_text();
    std::string gaps_text();

    board_setup setup_;
    std::unique_ptr<runner::session> own_;
    runner::session* session_ = nullptr;
    vazodu_device* rdev_ = nullptr;
    std::unique_ptr<user_test::display_client> client_;
    std::vector<placed> buffers_;
    std::vector<placed> guards_;   // two per buffer: before, after
    std::vector<uint8_t*> maps_;
    bool dirty_ = true;
    bool ready_ = false;
    // Request 102's blocks in user memory, made once.
    uint32_t* ib_ = nullptr;
    uint32_t* relocs_ = nullptr;
    uint32_t* flags_ = nullptr;
    uint8_t* headers_ = nullptr;
    uint64_t* chunk_array_ = nullptr;
    uint8_t* request_ = nullptr;
};

// A row of the short-form sweep: an opcode with the first payload dword
// that picks its operands (selects, memory or register space, a compare).
struct short_form {
    uint32_t opcode;
    uint32_t first;
    const char* what;
};

// Every type 3 opcode `allowed` lets through, with payload 0 `first` (what a
// packet whose first operand is tested needs), then each row of `selects`,
// at each payload length from one dword up to `longest`, the rest 0: a form
// the checker accepts must run whole on the model, as every accepted stream
// must. A row's walk ends at its first form that does, since a longer one
// carries every operand the shorter did. Returns the forms accepted.
uint32_t expect_short_forms_run(harness& h, const std::function<bool(uint32_t)>& allowed, uint32_t first,
                                const std::vector<short_form>& selects, uint32_t longest);

}  // namespace checker_property
